// The exact scan's way from a hit to its record: the line around each hit found on both sides (by a
// vector compare next to the hit, by the library beyond), one record per line however many hits it
// holds, one CR dropped, lines of ExactLineLimit bytes or more dropped, the last line without an LF
// ended by the range. Ranges of generated lines of every short length, against a model of the line
// rules, with the range against an inaccessible page on either side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "driver/driver.h"
#include "match/exact_search.h"
#include "scan/range_scans.h"
#include "scan/scan.h"
#include "support/guarded_bytes.h"

namespace {

using support::GuardedBytes;
using support::Printable;

// The records the line rules give for text[from..): every line holding the pattern, shorter than
// ExactLineLimit with its CR, without one CR before its end, followed by CR LF.
std::string ModelRecords(const std::string& text, size_t from, const std::string& pattern, uint64_t& dumped) {
    std::string records;
    dumped = 0;
    for (size_t at = from; at < text.size();) {
        size_t lineFeed = text.find('\n', at);
        if (lineFeed == std::string::npos) lineFeed = text.size();
        std::string line = text.substr(at, lineFeed - at);
        if (line.find(pattern) != std::string::npos && line.size() < ExactLineLimit) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            records += line + "\r\n";
            ++dumped;
        }
        at = lineFeed + 1;
    }
    return records;
}

struct ScanResult {
    std::string Records;
    uint64_t Dumped;
};

ScanResult Scan(const uint8_t* buffer, size_t from, size_t n, const std::string& pattern, FILE* dump) {
    static SliceWorkspace workspace;  // its batch is 128 KB: kept off the stack
    RunSettings settings;
    settings.SearchRegime = Regime::Exact;
    std::memcpy(settings.PatternBuffer, pattern.data(), pattern.size());
    settings.PatternLength = static_cast<int32_t>(pattern.size());
    settings.DumpFile = dump;
    workspace.Records.Used = 0;
    workspace.Records.Part = 0;
    SliceCounters counters{};
    ExactScan(settings, buffer, workspace, counters, static_cast<uint32_t>(from), static_cast<uint32_t>(n - 1));
    return {std::string(reinterpret_cast<const char*>(workspace.Records.Bytes), workspace.Records.Used),
            counters.Dumped};
}

TEST(ExactScan, RecordsEveryLineHoldingAHitAgainstTheLineRules) {
    std::mt19937 random(1717);
    auto upTo = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(random); };
    static GuardedBytes region(2 * ExactLineLimit + 4096);
    FILE* dump = std::tmpfile();
    ASSERT_NE(dump, nullptr);
    const std::string patterns[] = {"ab", "a\rb", "abba", "babbaabbab", std::string(40, 'a') + 'b'};
    for (int round = 0; round < 400; ++round) {
        const std::string& pattern = patterns[round % 5];
        // Lines of 0 to 40 bytes from a small alphabet (CR included), hits planted at their start,
        // their end or anywhere; a CR before some LFs; now and then a line around the length limit.
        std::string text;
        const uint32_t lines = 1 + upTo(30);
        for (uint32_t l = 0; l < lines; ++l) {
            std::string line;
            const uint32_t length = round % 40 == 7 && l == 1 ? ExactLineLimit - 2 + upTo(2) : upTo(40);
            for (uint32_t b = 0; b < length; ++b) line += "ab\rx"[upTo(3)];
            if (upTo(2) == 0 && line.size() >= pattern.size()) {
                const uint32_t where = upTo(2);
                const size_t at = where == 0   ? 0
                                  : where == 1 ? line.size() - pattern.size()
                                               : upTo(static_cast<uint32_t>(line.size() - pattern.size()));
                line.replace(at, pattern.size(), pattern);
            }
            if (upTo(3) == 0) line += '\r';
            text += line;
            if (l + 1 < lines || upTo(1) == 0) text += '\n';  // the last line may end the range without LF
        }
        if (text.size() < 2) continue;
        BuildSkipTables(reinterpret_cast<const uint8_t*>(pattern.data()), static_cast<uint32_t>(pattern.size()));
        // The range starts at the text's start or after one of its first LFs, as a slice does.
        size_t from = 0;
        for (uint32_t skip = upTo(2); skip > 0 && from < text.size(); --skip) {
            const size_t lineFeed = text.find('\n', from);
            if (lineFeed == std::string::npos || lineFeed + 1 >= text.size()) break;
            from = lineFeed + 1;
        }
        uint64_t expectedDumped = 0;
        const std::string expected = ModelRecords(text, from, pattern, expectedDumped);
        SCOPED_TRACE(testing::Message() << "round " << round << " pattern \"" << Printable(pattern) << "\" from "
                                        << from << " text \"" << Printable(text.substr(0, 300)) << "\"");
        for (const bool atEnd : {true, false}) {
            const uint8_t* buffer = atEnd ? region.PlaceAtEnd(text) : region.PlaceAtStart(text.data(), text.size());
            const ScanResult got = Scan(buffer, from, text.size(), pattern, dump);
            ASSERT_EQ(Printable(got.Records), Printable(expected)) << (atEnd ? "against the rear page" : "front page");
            ASSERT_EQ(got.Dumped, expectedDumped);
        }
    }
    std::fclose(dump);
}

}  // namespace
