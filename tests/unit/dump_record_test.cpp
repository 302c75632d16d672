// The record batch's bound: a batch filled to exactly RecordBatchBytes is not written early, and a
// record one byte too large for the room left sends the batch to the dump first. Both record forms,
// since the form with the pattern and the file name computes its length from four parts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "scan/scan.h"
#include "support/stream_content.h"

namespace {

using support::StreamContent;

struct RecordForm {
    const char* Name;
    bool WithSource;
    size_t Overhead;  // record bytes besides the xgram's
};

TEST(RecordBatch, FullBatchStaysUntilARecordNoLongerFits) {
    static RecordBatch batch;  // 128 KB: kept off the stack
    const char fileName[] = "words.txt";
    const RecordForm forms[] = {
        {"plain", false, 2},                                             // xgram CR LF
        {"with source", true, 1 + 3 + 2 + 2 + sizeof fileName - 1 + 3},  // [pat] xgram /words.txt/ CR LF
    };
    for (const RecordForm& form : forms) {
        for (size_t over : {0, 1}) {  // the last record fits exactly, or is one byte too long
            SCOPED_TRACE(testing::Message() << form.Name << ", " << over << " byte(s) over");
            FILE* dump = std::tmpfile();
            ASSERT_NE(dump, nullptr);
            RunSettings settings;
            settings.SearchRegime = Regime::Wildcards;
            std::memcpy(settings.PatternBuffer, "ab*", 4);
            settings.PatternLength = 3;
            settings.PatternSourceInfo = form.WithSource;
            settings.TextualFileName = fileName;
            settings.TextualFileNameLength = sizeof fileName - 1;
            settings.DumpFile = dump;
            batch.Used = 0;

            // Records of 1000 bytes, then one that leaves 0 bytes of room, or needs one more than is left.
            std::string expected;
            auto write = [&](const std::string& xgram) {
                WriteRecord(settings, batch, reinterpret_cast<const uint8_t*>(xgram.data()),
                            static_cast<uint32_t>(xgram.size()));
                expected += form.WithSource ? "[ab*] " + xgram + " /words.txt/\r\n" : xgram + "\r\n";
            };
            const std::string filler(1000 - form.Overhead, 'f');
            while (batch.Used + 2000 <= RecordBatchBytes) write(filler);
            const size_t room = RecordBatchBytes - batch.Used;
            write(std::string(room - form.Overhead + over, 'l'));

            const std::string written = StreamContent(dump);
            if (over == 0) {
                EXPECT_EQ(batch.Used, RecordBatchBytes) << "an exactly full batch holds every record";
                EXPECT_EQ(written.size(), 0u) << "an exactly full batch must not be written early";
            } else {
                EXPECT_EQ(written.size(), RecordBatchBytes - room) << "the batch goes out before the record";
                EXPECT_EQ(batch.Used, room + 1) << "the record starts the next batch";
            }
            FlushRecords(settings, batch);
            EXPECT_EQ(batch.Used, 0u);
            EXPECT_EQ(StreamContent(dump), expected) << "every record whole and in order";
            std::fclose(dump);
        }
    }
}

}  // namespace
