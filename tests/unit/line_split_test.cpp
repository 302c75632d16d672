// The line scan's splitter (16 bytes at a time where SSE2 exists, then byte by byte) against a plain
// split, with the range's last byte right before an inaccessible page or its first right after one:
// the same lines in the same order, the same tail behind the last LF, and no read outside the range.
#include "scan/line_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "support/guarded_bytes.h"

using namespace std::string_literals;

namespace {

struct Split {
    std::vector<std::pair<uint64_t, uint64_t>> Lines;  // (offset, bytes before the LF)
    uint64_t Tail = 0;                                 // offset of the bytes behind the last LF
    bool operator==(const Split&) const = default;
};

Split PlainSplit(const std::string& bytes) {
    Split split;
    uint64_t line = 0;
    for (uint64_t p = 0; p < bytes.size(); ++p) {
        if (bytes[p] == '\n') {
            split.Lines.emplace_back(line, p - line);
            line = p + 1;
        }
    }
    split.Tail = line;
    return split;
}

Split SplitAt(const uint8_t* begin, size_t n) {
    Split split;
    const uint8_t* tail = ForEachLine(begin, begin + n, [&](const uint8_t* line, uint64_t rawLength) {
        split.Lines.emplace_back(static_cast<uint64_t>(line - begin), rawLength);
    });
    split.Tail = static_cast<uint64_t>(tail - begin);
    return split;
}

void ExpectSameSplit(support::GuardedBytes& region, const std::string& bytes) {
    SCOPED_TRACE(testing::Message() << bytes.size() << " bytes \"" << support::Printable(bytes) << "\"");
    const Split expected = PlainSplit(bytes);
    EXPECT_EQ(SplitAt(region.PlaceAtEnd(bytes), bytes.size()), expected) << "against the rear guard";
    // Against the front guard, with an LF right behind the range that must not count.
    const std::vector<uint8_t> asBytes(bytes.begin(), bytes.end());
    EXPECT_EQ(SplitAt(region.PlaceAtStart(asBytes, "\n"), bytes.size()), expected) << "against the front guard";
}

TEST(LineSplit, BlockSeamsMatchAPlainSplit) {
    support::GuardedBytes region(4096);
    // Around the 16-byte blocks: LFs on a block's first and last byte, in the byte-by-byte rest, a
    // range that ends with an LF, a range of LFs only, and none at all.
    for (size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 100}) {
        std::string none(n, 'a');
        ExpectSameSplit(region, none);
        ExpectSameSplit(region, std::string(n, '\n'));
        for (size_t at : {size_t{0}, size_t{15}, size_t{16}, n - 1, n - 2}) {
            if (at >= n) continue;
            std::string one = none;
            one[at] = '\n';
            ExpectSameSplit(region, one);
        }
    }
    ExpectSameSplit(region, std::string("ab\r\ncd\n\n\r\n") + std::string(20, 'x') + "\n\xff\0y"s);
}

TEST(LineSplit, RandomRangesMatchAPlainSplit) {
    support::GuardedBytes region(4096);
    std::mt19937 random(20261221);
    for (int round = 0; round < 3000; ++round) {
        const size_t n = random() % (round % 10 == 0 ? 4096 : 80);
        const uint32_t meanLine = 1 + random() % 40;
        std::string bytes(n, '\0');
        for (char& b : bytes) b = random() % meanLine == 0 ? '\n' : static_cast<char>(random() % 256);
        ExpectSameSplit(region, bytes);
        if (HasFailure()) break;
    }
}

}  // namespace
