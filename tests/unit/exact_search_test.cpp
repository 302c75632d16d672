// Every path of the exact search on its own (the list in match/matcher_paths.h), against a naive
// search: the edge-case table, every range length around the screens' steps and random ranges go
// through each one whose pattern lengths allow the case, with the range against an inaccessible page
// on either side.
#include "match/exact_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "match/matcher_paths.h"
#include "support/guarded_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using support::GuardedBytes;

// The leftmost window equal to the pattern, tried one position after another.
int64_t NaiveFind(const uint8_t* text, uint32_t n, const uint8_t* pattern, uint32_t m) {
    for (uint64_t i = 0; i + m <= n; ++i) {
        if (std::memcmp(text + i, pattern, m) == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

// Every path of the exact search, from the one list of them (match/matcher_paths.h).
using Strategy = ExactSearchPath;

constexpr size_t LongestText = 16384;

// Runs one strategy with the text against each guard page and the pattern against the rear one, and
// returns the offset found with the text against the rear page (-1 for none). With the text against
// the front page, a copy of the pattern sits right behind the range, where no hit may come from.
int64_t GuardedFind(const Strategy& strategy, const Bytes& text, const Bytes& pattern) {
    static GuardedBytes TextRegion(LongestText + 2 * MaxPatternLength);
    static GuardedBytes PatternRegion(MaxPatternLength);
    const auto n = static_cast<uint32_t>(text.size());
    const auto m = static_cast<uint32_t>(pattern.size());
    const uint8_t* p = PatternRegion.PlaceAtEnd(pattern);

    const std::string behind(pattern.begin(), pattern.end());
    const uint8_t* front = TextRegion.PlaceAtStart(text, behind);
    const uint8_t* frontHit = strategy.Search(front, p, n, m);
    const int64_t frontOffset = frontHit == nullptr ? -1 : frontHit - front;

    const uint8_t* rear = TextRegion.PlaceAtEnd(text);
    const uint8_t* rearHit = strategy.Search(rear, p, n, m);
    const int64_t rearOffset = rearHit == nullptr ? -1 : rearHit - rear;

    EXPECT_EQ(frontOffset, rearOffset) << strategy.Name << ": the bytes around the range changed the answer";
    return rearOffset;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Filler(size_t n) { return Bytes(n, '-'); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// m distinct-looking bytes, high ones included, never the filler '-'.
Bytes PatternOfLength(uint32_t m) {
    Bytes pattern(m);
    for (uint32_t k = 0; k < m; ++k) {
        uint8_t byte = static_cast<uint8_t>(k * 37 + 11);
        pattern[k] = byte == '-' ? 0xFE : byte;
    }
    return pattern;
}

Bytes WithLastByte(Bytes bytes, uint8_t last) {
    bytes.back() = last;
    return bytes;
}

struct EdgeCase {
    std::string Name;
    Bytes Pattern;
    Bytes Text;
    int64_t Expected;  // offset of the leftmost occurrence, -1 for none
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& c) {
    return out << c.Name << " (m=" << c.Pattern.size() << ", n=" << c.Text.size() << ")";
}

const Bytes Accented12 = B("\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab\xc3\xaf\xc3\xae");
const Bytes Digits10 = B("0123456789");
const Bytes Digits11 = B("0123456789A");
const Bytes EveryWindowPasses = Cat({Bytes(MaxPatternLength - 2, 'a'), B("ba")});
// The screen tests two of the z's (rarer than a), which every window of a run of z has.
const Bytes RareBytesEverywhere = Cat({Bytes(62, 'z'), B("a"), Bytes(63, 'z')});

const EdgeCase EdgeCases[] = {
    {"PatternLongerThanRange", B("abcde"), B("abcd"), -1},
    {"PairLongerThanRange", B("ab"), B("a"), -1},
    {"PairIsWholeRange", B("ab"), B("ab"), 0},
    {"TripleIsWholeRange", B("abc"), B("abc"), 0},
    {"QuadrupletsAreWholeRange", B("abcdefgh"), B("abcdefgh"), 0},
    {"WholeRangeDiffersInLastByte", B("abcdefgh"), B("abcdefgX"), -1},
    {"LongestPatternIsWholeRange", PatternOfLength(MaxPatternLength), PatternOfLength(MaxPatternLength), 0},
    {"FourBytePattern", B("abcd"), B("abcXabc abcd"), 8},
    {"FourBytePatternBehindItsPrefix", B("abcd"), Cat({Filler(1000), B("abcabcd"), Filler(10)}), 1003},
    {"OverlapOfOneByte", B("aaaa"), B("aaaaaaa"), 0},
    {"OverlapOfAPeriod", B("abab"), B("xababab"), 1},
    {"PairBehindACopyOfItsFirstByte", B("ab"), B("aab"), 1},
    {"TripleBehindACopyOfItsFirstByte", B("aab"), B("aaab"), 1},
    {"QuadrupletsBehindACopyOfTheirFirstByte", B("aaab"), B("aaaaab"), 2},
    {"RepeatedPairsShortRange", B("xyzabcxyzab"), B("xyzabcxyzaxyzabcxyzab"), 10},
    {"RepeatedPairsLongRange", B("xyzabcxyzab"), Cat({Filler(1000), B("xyzabcxyzaxyzabxyzabcxyzab"), Filler(40)}),
     1015},
    {"HighBytesPair", B("\xc3\xa9"), B("caf\xc3\xa8 caf\xc3\xa9"), 9},
    {"HighBytesTriple", B("\xff\x80\xff"), B("\xff\x80\x80\xff\x80\xff"), 3},
    {"HighBytesQuadruplets", B("caf\xc3\xa9"),
     B("caf\xc3\xa8"
       "caf\xc3\xa9"),
     5},
    {"HighBytesShortPatternLongRange", B("caf\xc3\xa9"),
     Cat({Filler(1200),
          B("caf\xc3\xa8"
            "caf\xc3\xa9"),
          Filler(5)}),
     1205},
    {"HighBytesLongPatternLongRange", Accented12,
     Cat({Filler(1500), WithLastByte(Accented12, 0xad), Accented12, Filler(3)}), 1512},
    {"LineEndPair", B("\r\n"), B("ab\rc\r\n"), 4},
    {"LineEndInsideQuadruplets", B("a\r\nb"), B("a\r\na\nb\na\r\nb"), 7},
    {"LineEndInsideShortPatternLongRange", B("x\r\ny\r\n"), Cat({Filler(1000), B("x\r\ny\nx\r\ny\r\n"), Filler(9)}),
     1005},
    {"LineEndInsideLongPatternLongRange", B("first line\r\nsecond"),
     Cat({Filler(2000), B("first line\nsecond"), B("first line\r\nsecond"), Filler(1)}), 2017},
    {"EndsAtLastByteOf961WithPatternOf10", Digits10, Cat({Filler(951), Digits10}), 951},
    {"EndsAtLastByteOf5000WithPatternOf4", B("wxyz"), Cat({Filler(4996), B("wxyz")}), 4996},
    {"EndsAtLastByteOf961WithPatternOf4", B("wxyz"), Cat({Filler(957), B("wxyz")}), 957},
    {"EndsAtLastByteOf961WithPatternOf11", Digits11, Cat({Filler(950), Digits11}), 950},
    {"EndsAtLastByteOf3126WithLongestPattern", PatternOfLength(MaxPatternLength),
     Cat({Filler(3000), PatternOfLength(MaxPatternLength)}), 3000},
    {"EndsAtLastByteOf960WithPatternOf10", Digits10, Cat({Filler(950), Digits10}), 950},
    {"EndsAtLastByteOf960WithPatternOf11", Digits11, Cat({Filler(949), Digits11}), 949},
    {"EndsAtLastByteOf3002WithPatternOf2", B("ab"), Cat({Filler(3000), B("ab")}), 3000},
    {"StartsAtFirstByteShortPatternLongRange", B("abcde"), Cat({B("abcde"), Filler(2000), B("abcde")}), 0},
    {"StartsAtFirstByteLongPatternLongRange", Digits11, Cat({Digits11, Filler(2000)}), 0},
    {"PrefixAtEndShortPatternLongRange", Digits10, Cat({Filler(3000), B("012345678")}), -1},
    {"PrefixAtEndLongPatternLongRange", Digits11, Cat({Filler(3000), Digits10}), -1},
    {"OffByOneAtEndShortPatternLongRange", Digits10, Cat({Filler(1000), WithLastByte(Digits10, '8')}), -1},
    {"OffByOneAtEndLongPatternLongRange", Digits11, Cat({Filler(1000), WithLastByte(Digits11, 'B')}), -1},
    // Every window's first and last bytes match, and (second pair) every window passes the screen's
    // two rarest bytes, so every window is verified.
    {"EveryWindowPassesTheScreen", EveryWindowPasses, Bytes(3000, 'a'), -1},
    {"EveryWindowPassesTheRareByteScreen", RareBytesEverywhere, Bytes(3000, 'z'), -1},
    {"EveryWindowPassesTheRareByteScreenHitAtEnd", RareBytesEverywhere, Cat({Bytes(3000, 'z'), RareBytesEverywhere}),
     3000},
    {"EveryWindowPassesTheScreenHitAtEnd", EveryWindowPasses, Cat({Bytes(3000, 'a'), EveryWindowPasses}), 3000},
};

class ExactSearchEdgeCase : public testing::TestWithParam<EdgeCase> {};

TEST_P(ExactSearchEdgeCase, EveryStrategyFindsTheLeftmostOccurrence) {
    const EdgeCase& c = GetParam();
    const auto m = static_cast<uint32_t>(c.Pattern.size());
    const auto n = static_cast<uint32_t>(c.Text.size());
    ASSERT_EQ(NaiveFind(c.Text.data(), n, c.Pattern.data(), m), c.Expected) << "the row itself is wrong";
    // The dispatcher at every level the machine has (the tables built for that level), the other
    // paths as they are.
    for (const SimdLevel level : SimdLevels) {
        if (level > MachineSimdLevel()) break;
        BuildSkipTables(c.Pattern.data(), m, level);
        for (const Strategy& strategy : ExactSearchPaths) {
            if (!Applies(strategy, m, n)) continue;
            EXPECT_EQ(GuardedFind(strategy, c.Text, c.Pattern), c.Expected)
                << strategy.Name << " at the " << SimdLevelName(level) << " level";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Named, ExactSearchEdgeCase, testing::ValuesIn(EdgeCases),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.Name; });

// The screens step 16, 32 and 64 windows at a time and hand the rest on: every range length from m
// to m + 140, with the one occurrence at every position (and a near miss, its last byte changed, or
// nothing), finds exactly that occurrence through every path, so no window is lost or read twice at
// a step's seam and no load reaches past either end.
TEST(ExactSearchVectorSeams, EveryRangeLengthAndHitPosition) {
    for (const uint32_t m : {2u, 3u, 4u, 11u, 33u, 64u, MaxPatternLength}) {
        const Bytes pattern = PatternOfLength(m);
        BuildSkipTables(pattern.data(), m);
        for (uint32_t n = m; n <= m + 140; ++n) {
            for (uint32_t at = 0; at + m <= n + 1; ++at) {
                const bool planted = at + m <= n;  // at = n - m + 1 stands for "no occurrence"
                Bytes text = Filler(n);
                if (planted) std::copy(pattern.begin(), pattern.end(), text.begin() + at);
                if (planted && at % 3 == 1) text[at + m - 1] ^= 1;  // a near miss instead
                const int64_t expected = NaiveFind(text.data(), n, pattern.data(), m);
                for (const Strategy& strategy : ExactSearchPaths) {
                    if (!Applies(strategy, m, n)) continue;
                    ASSERT_EQ(GuardedFind(strategy, text, pattern), expected)
                        << strategy.Name << " m=" << m << " n=" << n << " at=" << at;
                }
            }
        }
    }
}

// The guard pages really fault: without this, the guarded runs above could not catch an over-read.
TEST(ExactSearchGuard, ByteBehindTheRangeIsUnreadable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedBytes region(16);
    const uint8_t* rear = region.PlaceAtEnd(B("abcd"));
    const uint8_t* front = region.PlaceAtStart(B("abcd"));
    EXPECT_DEATH(
        {
            volatile uint8_t beyond = rear[4];
            (void)beyond;
        },
        "");
    EXPECT_DEATH(
        {
            volatile uint8_t before = front[-1];
            (void)before;
        },
        "");
}

// Random patterns and texts compared with the naive search, through every strategy. Small alphabets
// (drawn from all byte values, NUL, CR, LF and high bytes among them) make partial and overlapping
// matches frequent; planted copies put hits at the start, at the end and in between. Each case is
// searched again from one byte behind every hit, as the slice scan does, so one text yields many
// ranges.
TEST(ExactSearchRandom, AgreesWithNaiveSearch) {
    std::mt19937 random(20240611);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };

    const uint32_t ThresholdLengths[] = {2, 3, 4, 5, 10, 11, 12};
    const uint32_t ThresholdRanges[] = {959, 960, 961, 962};
    uint64_t noHit = 0, hitAtStart = 0, hitAtEndShortPattern = 0, hitAtEndLongPattern = 0;

    for (int caseIndex = 0; caseIndex < 12000; ++caseIndex) {
        const uint32_t m = uniform(0, 1) ? ThresholdLengths[uniform(0, 6)] : uniform(2, MaxPatternLength);
        uint32_t n;
        switch (uniform(0, 5)) {
            case 0: n = m - uniform(0, 1); break;  // the whole range, or one byte short of the pattern
            case 1:
            case 2: n = ThresholdRanges[uniform(0, 3)]; break;
            default: n = uniform(0, 1) ? uniform(m, 1200) : uniform(m, 4000); break;
        }

        const uint32_t alphabetSize = uniform(0, 3) == 0 ? 256 : uniform(1, 4);
        Bytes alphabet(256);
        for (uint32_t b = 0; b < 256; ++b) alphabet[b] = static_cast<uint8_t>(b);
        std::shuffle(alphabet.begin(), alphabet.end(), random);
        alphabet.resize(alphabetSize);
        auto draw = [&] { return alphabet[uniform(0, alphabetSize - 1)]; };

        Bytes pattern(m), text(n);
        for (uint8_t& b : pattern) b = draw();
        for (uint8_t& b : text) b = draw();
        if (n >= m) {
            const uint32_t plants = uniform(0, 3);
            for (uint32_t k = 0; k < plants; ++k) {
                const uint32_t where = uniform(0, 2);
                const uint32_t at = where == 0 ? 0 : where == 1 ? n - m : uniform(0, n - m);
                std::copy(pattern.begin(), pattern.end(), text.begin() + at);
            }
        }
        BuildSkipTables(pattern.data(), m);
        SCOPED_TRACE(testing::Message() << "case " << caseIndex << ": m=" << m << " n=" << n
                                        << " alphabet=" << alphabetSize);

        for (uint32_t from = 0, searches = 0; from <= n && searches < 8; ++searches) {
            const Bytes range(text.begin() + from, text.end());
            const auto length = static_cast<uint32_t>(range.size());
            const int64_t expected = NaiveFind(range.data(), length, pattern.data(), m);
            for (const Strategy& strategy : ExactSearchPaths) {
                if (!Applies(strategy, m, length)) continue;
                ASSERT_EQ(GuardedFind(strategy, range, pattern), expected)
                    << strategy.Name << " searching from " << from;
            }
            if (expected < 0) {
                ++noHit;
                break;
            }
            if (expected == 0) ++hitAtStart;
            if (length > 960 && expected == length - m) ++(m <= 10 ? hitAtEndShortPattern : hitAtEndLongPattern);
            from += static_cast<uint32_t>(expected) + 1;
        }
    }
    // The generator must reach the outcomes that matter, or the agreement above proves little.
    EXPECT_GT(noHit, 1000u);
    EXPECT_GT(hitAtStart, 1000u);
    EXPECT_GT(hitAtEndShortPattern, 100u);
    EXPECT_GT(hitAtEndLongPattern, 100u);
}

// ---- Lines that hold the pattern -----------------------------------------------------------------

// The lines of text (each ended by its LF or by the end) that hold the pattern, as (start, end).
std::vector<std::pair<uint32_t, uint32_t>> NaiveHitLines(const Bytes& text, const Bytes& pattern) {
    std::vector<std::pair<uint32_t, uint32_t>> lines;
    const auto n = static_cast<uint32_t>(text.size());
    for (uint32_t start = 0; start < n;) {
        uint32_t end = start;
        while (end < n && text[end] != '\n') ++end;
        if (NaiveFind(text.data() + start, end - start, pattern.data(), static_cast<uint32_t>(pattern.size())) >= 0)
            lines.emplace_back(start, end);
        start = end + 1;
    }
    return lines;
}

// Every hit line of the text through one path, at most `capacity` lines a call and resumed where the
// call says, as the exact scan does, with the text against the rear guard page and, a copy of the pattern behind
// it, against the front one; both must agree. The lines go to an array of exactly `capacity` (a store
// beyond it is a heap overflow under AddressSanitizer).
std::vector<std::pair<uint32_t, uint32_t>> GuardedHitLines(const HitLinesPath& path, const Bytes& text,
                                                           const Bytes& pattern, uint32_t capacity) {
    static GuardedBytes TextRegion(LongestText + 2 * MaxPatternLength);
    static GuardedBytes PatternRegion(MaxPatternLength);
    const auto m = static_cast<uint32_t>(pattern.size());
    const uint8_t* p = PatternRegion.PlaceAtEnd(pattern);
    auto collect = [&](const uint8_t* at) {
        std::vector<std::pair<uint32_t, uint32_t>> all;
        std::vector<HitLine> lines(capacity);
        for (uint32_t from = 0; from < text.size();) {
            const auto n = static_cast<uint32_t>(text.size() - from);
            uint32_t next = 0;
            const uint32_t found = path.Find(at + from, p, n, m, lines.data(), capacity, next);
            EXPECT_LE(found, capacity) << path.Name;
            for (uint32_t l = 0; l < found; ++l) all.emplace_back(from + lines[l].Start, from + lines[l].End);
            // The search goes on at a line start behind the last line, and never stands still.
            EXPECT_TRUE(next == n || (next > 0 && at[from + next - 1] == '\n')) << path.Name << " next " << next;
            EXPECT_TRUE(found == 0 || next == n || next > lines[found - 1].End) << path.Name;
            if (next == 0) break;
            from += next;
        }
        return all;
    };
    const auto rear = collect(TextRegion.PlaceAtEnd(text));
    const auto front = collect(TextRegion.PlaceAtStart(text, std::string(pattern.begin(), pattern.end())));
    EXPECT_EQ(front, rear) << path.Name << ": the bytes around the range changed the answer";
    return rear;
}

void ExpectEveryPathFindsTheHitLines(const Bytes& text, const Bytes& pattern) {
    const auto expected = NaiveHitLines(text, pattern);
    // FindHitLines at every level the machine has; the other paths at the machine's.
    for (const SimdLevel level : SimdLevels) {
        if (level > MachineSimdLevel()) break;
        BuildSkipTables(pattern.data(), static_cast<uint32_t>(pattern.size()), level);
        for (const HitLinesPath& path : HitLinesPaths) {
            if (!Runs(path) || (level != MachineSimdLevel() && path.Find != FindHitLines)) continue;
            for (const uint32_t capacity : {1u, 3u, 64u, 256u, HitLinesBatch}) {
                ASSERT_EQ(GuardedHitLines(path, text, pattern, capacity), expected)
                    << path.Name << " at the " << SimdLevelName(level) << " level, capacity " << capacity
                    << " m=" << pattern.size() << " n=" << text.size();
            }
        }
    }
}

// Lines of every length from m to m + 70 (across the 16-, 32- and 64-byte steps of the screens and of
// the line-end compares), each holding the pattern at its start, at its end, twice or not at all,
// some with a CR before the LF, the last one with or without LF; and ranges that start or end with
// a hit. Every path must give each hit line once, with its bounds.
TEST(HitLines, EveryLineLengthAndHitPlace) {
    for (const uint32_t m : {2u, 3u, 4u, 8u, 11u, 33u}) {
        const Bytes pattern = PatternOfLength(m);
        for (uint32_t length = m; length <= m + 70; ++length) {
            Bytes text;
            for (uint32_t line = 0; line < 9; ++line) {
                Bytes bytes = Filler(length);
                const uint32_t place = (line + length) % 5;
                if (place == 1) std::copy(pattern.begin(), pattern.end(), bytes.begin());
                if (place == 2) std::copy(pattern.begin(), pattern.end(), bytes.end() - m);
                if (place == 3 && length >= 2 * m) {
                    std::copy(pattern.begin(), pattern.end(), bytes.begin());
                    std::copy(pattern.begin(), pattern.end(), bytes.end() - m);
                }
                if (line % 3 == 2) bytes.push_back('\r');
                text.insert(text.end(), bytes.begin(), bytes.end());
                if (line < 8 || length % 2 == 0) text.push_back('\n');
            }
            ExpectEveryPathFindsTheHitLines(text, pattern);
            // The range's first and last bytes are those of a hit.
            ExpectEveryPathFindsTheHitLines(Cat({pattern, B("\n"), text, pattern}), pattern);
        }
    }
}

// The densest hit lines (the pattern and its LF, line after line, so a block ends the most lines it
// can), hit lines behind runs of 0 to 64 empty lines (blocks that end up to 64 lines, none or some
// of them hit lines), and hit lines longer than a block (an LF alone in its block, at every place),
// over several groups of blocks, with every batch size.
TEST(HitLines, DenseLinesAndRunsOfEmptyLines) {
    for (const uint32_t m : {2u, 3u, 4u, 5u}) {
        const Bytes pattern = PatternOfLength(m);
        Bytes densest;
        while (densest.size() + m + 1 <= LongestText) densest = Cat({densest, pattern, B("\n")});
        ExpectEveryPathFindsTheHitLines(densest, pattern);
        Bytes runs;
        for (uint32_t run = 0; run <= 64; ++run) {
            runs = Cat({runs, Bytes(run, '\n'), pattern, B("\n"), Filler(run % 7), B("\n")});
            if (run % 3 == 0) runs = Cat({runs, Filler(run), pattern, Filler(1), pattern, B("\r\n")});
        }
        ExpectEveryPathFindsTheHitLines(runs, pattern);
        Bytes longLines;
        for (uint32_t place = 0; place < 64; ++place) {
            // An LF at `place` of a block of its own, then a hit line that ends in the next block.
            const size_t lineFeedAt = (longLines.size() / 64 + 1) * 64 + place;
            longLines =
                Cat({longLines, Filler(lineFeedAt - longLines.size()), B("\n"), Filler(63 - place), pattern, B("\n")});
        }
        ASSERT_LE(longLines.size(), LongestText);
        ExpectEveryPathFindsTheHitLines(longLines, pattern);
    }
}

// Random ranges of a small alphabet with LF, CR, NUL and high bytes among it, so that lines are short
// and hits frequent (several a line, partial ones across an LF); now and then a pattern holding an
// LF, which no line holds.
TEST(HitLines, AgreeWithANaiveLineSplit) {
    std::mt19937 random(1917);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };
    const uint8_t letters[] = {'\n', 'a', 'b', '\r', 0, 0xFF, 0x80, 'a'};
    for (int round = 0; round < 1500; ++round) {
        const uint32_t alphabet = uniform(3, 8);
        const uint32_t m = uniform(0, 3) == 0 ? uniform(2, 40) : uniform(2, 5);
        Bytes pattern(m), text(uniform(0, 3) == 0 ? uniform(0, 200) : uniform(900, 4000));
        for (uint8_t& b : pattern) b = letters[uniform(1, alphabet - 1)];  // no LF
        if (uniform(0, 20) == 0) pattern[uniform(0, m - 1)] = '\n';
        for (uint8_t& b : text) b = uniform(0, 4) == 0 ? '\n' : letters[uniform(0, alphabet - 1)];
        for (uint32_t plants = uniform(0, 6); plants > 0 && text.size() >= m; --plants)
            std::copy(pattern.begin(), pattern.end(),
                      text.begin() + uniform(0, static_cast<uint32_t>(text.size()) - m));
        SCOPED_TRACE(testing::Message() << "round " << round);
        ExpectEveryPathFindsTheHitLines(text, pattern);
    }
}

}  // namespace
