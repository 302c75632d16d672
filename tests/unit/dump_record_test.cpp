// The record batch's bound (and WriteRecords, the exact scan's way to the same records): a batch filled to exactly RecordBatchBytes is not written early, and a
// record one byte too large for the room left sends the batch to the dump first. Both record forms,
// since the form with the pattern and the file name computes its length from four parts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "scan/scan.h"
#include "support/guarded_bytes.h"
#include "support/stream_content.h"

namespace {

using support::StreamContent;

struct RecordForm {
    const char* Name;
    bool WithSource;
    size_t Overhead;  // record bytes besides the xgram's
};

const char FileName[] = "words.txt";

RunSettings RecordSettings(Regime regime, const char* pattern, bool withSource, FILE* dump) {
    RunSettings settings;
    settings.SearchRegime = regime;
    std::memcpy(settings.PatternBuffer, pattern, std::strlen(pattern) + 1);
    settings.PatternLength = static_cast<int32_t>(std::strlen(pattern));
    settings.PatternSourceInfo = withSource;
    settings.TextualFileName = FileName;
    settings.TextualFileNameLength = sizeof FileName - 1;
    settings.DumpFile = dump;
    SetRecordFrame(settings);
    return settings;
}

TEST(RecordBatch, FullBatchStaysUntilARecordNoLongerFits) {
    static RecordBatch batch;  // 128 KB: kept off the stack
    const RecordForm forms[] = {
        {"plain", false, 2},                                             // xgram CR LF
        {"with source", true, 1 + 3 + 2 + 2 + sizeof FileName - 1 + 3},  // [pat] xgram /words.txt/ CR LF
    };
    for (const RecordForm& form : forms) {
        for (size_t over : {0, 1}) {  // the last record fits exactly, or is one byte too long
            SCOPED_TRACE(testing::Message() << form.Name << ", " << over << " byte(s) over");
            FILE* dump = std::tmpfile();
            ASSERT_NE(dump, nullptr);
            const RunSettings settings = RecordSettings(Regime::Wildcards, "ab*", form.WithSource, dump);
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

// WriteRecords copies xgrams in 16-byte steps: its records must be WriteRecord's, byte for byte, in
// both forms, for xgrams of every length around the steps (NUL, CR and high bytes in them), those
// whose steps would pass the end of the text (against an inaccessible page) included, and across
// batches that fill up on the way; decorated with short and long patterns and file names (the
// record's frame is copied in steps too: in one step a side when both its parts have at most 16
// bytes, so heads and tails of 16 and 17 bytes are among them).
TEST(RecordBatch, WriteRecordsGivesWriteRecordsBytes) {
    static RecordBatch batch;
    std::mt19937 random(2112);
    std::string text(3000, ' ');
    for (char& c : text) c = "ab\r\n\0\xff"[random() % 6];
    static support::GuardedBytes region(text.size());
    const uint8_t* bytes = region.PlaceAtEnd(text);
    std::vector<XgramSpan> spans;
    for (uint32_t length = 0; length <= 40; ++length) {
        spans.push_back({static_cast<uint32_t>(random() % (text.size() - length)), length});
        spans.push_back({static_cast<uint32_t>(text.size() - length), length});  // ends at the text's end
    }
    struct Frame {
        bool WithSource;
        const char* Pattern;  // its head is the pattern's bytes and 3
        const char* Name;     // its tail is the name's bytes and 5
    };
    const Frame frames[] = {
        {false, "ab", "words.txt"},
        {true, "ab", "words.txt"},
        {true, "ab0123456789abcdefghijklmnopqrstuvwxyz", "/a/directory/of/some/length/and/a/file/name.txt"},
        {true, "ab01234567890", "words01.txt"},    // 16 and 16
        {true, "ab012345678901", "words012.txt"},  // 17 and 17
        {true, "ab", "words012.txt"},              // 5 and 17
        {true, "ab012345678901", "words.txt"},     // 17 and 14
    };
    for (size_t form = 0; form < std::size(frames); ++form) {
        const bool withSource = frames[form].WithSource;
        for (const uint32_t startUsed : {0u, RecordBatchBytes - 300}) {  // a batch that fills up on the way
            SCOPED_TRACE(testing::Message() << "form " << form << ", from " << startUsed);
            std::string got[2];
            for (int way = 0; way < 2; ++way) {
                FILE* dump = std::tmpfile();
                ASSERT_NE(dump, nullptr);
                RunSettings settings = RecordSettings(Regime::Exact, frames[form].Pattern, withSource, dump);
                settings.TextualFileName = frames[form].Name;
                settings.TextualFileNameLength = std::strlen(frames[form].Name);
                SetRecordFrame(settings);
                batch.Used = startUsed;
                std::memset(batch.Bytes, '=', startUsed);
                if (way == 0) {
                    for (const XgramSpan& span : spans) WriteRecord(settings, batch, bytes + span.Start, span.Length);
                } else {
                    WriteRecords(settings, batch, bytes, text.size(), spans.data(),
                                 static_cast<uint32_t>(spans.size()));
                }
                FlushRecords(settings, batch);
                got[way] = support::StreamContent(dump);
                std::fclose(dump);
            }
            EXPECT_EQ(support::Printable(got[1]), support::Printable(got[0]));
        }
    }
}

}  // namespace
