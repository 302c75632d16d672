// Every path of the bounded Levenshtein test (the list in match/matcher_paths.h) against a worked
// sequence of xgrams whose reused rows are known, a table of bounds and empty sides, and sorted and
// shuffled xgram sequences checked against a full Wagner-Fischer matrix, rows kept for reuse included.
#include "match/levenshtein.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "match/matcher_paths.h"
#include "support/guarded_bytes.h"
#include "support/wagner_fischer.h"

using namespace std::string_literals;

namespace {

using support::GuardedBytes;
using support::Printable;

GuardedBytes PatternBytes(LevenshteinSide);
GuardedBytes XgramBytes(LevenshteinSide);

LevenshteinState& FreshState() {
    static LevenshteinState state;
    std::memset(&state, 0x5A, sizeof state);  // garbage everywhere the borders do not cover
    InitMatrixBorders(state);
    ResetPrefixReuse(state);
    return state;
}

// The xgram's last byte against the rear guard page, or (atFront) its first byte after the front one.
bool Accepts(const DistancePath& path, const std::string& xgram, const std::string& pattern, uint32_t k,
             LevenshteinState& state, bool atFront = false) {
    const uint8_t* p = PatternBytes.PlaceAtEnd(pattern);
    const uint8_t* x = atFront ? XgramBytes.PlaceAtStart(xgram.data(), xgram.size()) : XgramBytes.PlaceAtEnd(xgram);
    return path.Test(x, static_cast<uint32_t>(xgram.size()), p, static_cast<uint32_t>(pattern.size()), k, state);
}

bool Takes(const DistancePath& path, size_t m) { return m >= path.SmallestPattern && m <= path.LargestPattern; }

TEST(BoundedLevenshtein, WorkedSequenceReusesAndCutsRows) {
    struct Step {
        std::string Xgram;
        bool Accepted;
        uint32_t ResumeRowAfter;
    };
    // xyzwv of the sequence is dropped by the caller's length filter and never arrives here.
    const std::vector<Step> steps = {
        {"abd", true, 4},   {"abde", false, 4}, {"abx", true, 4}, {"xyz", false, 2},
        {"xyzw", false, 3}, {"ab", true, 3},    {"abc", true, 4},
    };
    for (const DistancePath& path : DistancePaths) {
        SCOPED_TRACE(path.Name);
        LevenshteinState& state = FreshState();
        for (const Step& step : steps) {
            SCOPED_TRACE(step.Xgram);
            EXPECT_EQ(Accepts(path, step.Xgram, "abc", 1, state), step.Accepted);
            EXPECT_EQ(state.ResumeRow, step.ResumeRowAfter);
            EXPECT_EQ(state.PreviousXgramLength, step.Xgram.size());
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(state.PreviousXgram), step.Xgram.size() + 1),
                      step.Xgram + '\0');
        }
    }
}

TEST(BoundedLevenshtein, SameXgramTwiceGivesTheSameAnswer) {
    for (const DistancePath& path : DistancePaths) {
        SCOPED_TRACE(path.Name);
        LevenshteinState& state = FreshState();
        EXPECT_TRUE(Accepts(path, "abd", "abc", 1, state));
        EXPECT_EQ(state.ResumeRow, 4u);
        EXPECT_TRUE(Accepts(path, "abd", "abc", 1, state));  // every row reused
        EXPECT_EQ(state.ResumeRow, 4u);
        EXPECT_FALSE(Accepts(path, "xyz", "abc", 1, state));
        EXPECT_EQ(state.ResumeRow, 2u);
        EXPECT_FALSE(Accepts(path, "xyz", "abc", 1, state));  // the cut-off row again
        EXPECT_EQ(state.ResumeRow, 2u);
    }
}

TEST(BoundedLevenshtein, BoundsAndEmptySides) {
    struct Case {
        std::string Xgram;
        std::string Pattern;
        uint32_t K;
        bool Accepted;
    };
    const uint32_t negative = static_cast<uint32_t>(-1);
    const std::vector<Case> cases = {
        // k = 0 is byte-for-byte, case-for-case equality.
        {"RamJet", "RamJet", 0, true},
        {"ramjet", "RamJet", 0, false},
        {"RamJe", "RamJet", 0, false},
        {"RamJet", "ramjet", 2, true},
        {"RamJet", "ramjet", 1, false},
        // Bytes above 0x7F and NUL are ordinary bytes.
        {"\xE9\0b"s, "\xE9\0b"s, 0, true},
        {"\xC9\0b"s, "\xE9\0b"s, 0, false},
        {"\0\0"s, "\0"s, 1, true},
        // Empty xgram: accepted exactly when m <= k; empty pattern: when L <= k.
        {"", "abc", 3, true},
        {"", "abc", 2, false},
        {"", "", 0, true},
        {"abcd", "", 4, true},
        {"abcd", "", 3, false},
        // k = m: every xgram of the same length is within reach.
        {"xyz", "abc", 3, true},
        {"xyz", "abc", 2, false},
        // A negative bound accepts everything; so does the largest positive one.
        {std::string(MaxLevenshteinXgramLength, 'x'), std::string(MaxPatternLength, 'y'), negative, true},
        {"", std::string(MaxPatternLength, 'y'), negative, true},
        {std::string(64, 'x'), std::string(64, 'y'), 0x7FFFFFFF, true},
        // The pattern's last byte is the word's top bit at m = 64, and beyond the word at 65.
        {std::string(64, 'a'), std::string(63, 'a') + 'b', 0, false},
        {std::string(64, 'a'), std::string(63, 'a') + 'b', 1, true},
        {std::string(63, 'a'), std::string(63, 'a') + 'b', 0, false},
        {std::string(63, 'a'), std::string(63, 'a') + 'b', 1, true},
        {std::string(65, 'a'), std::string(64, 'a') + 'b', 0, false},
        {std::string(65, 'a'), std::string(64, 'a') + 'b', 1, true},
        {std::string(63, 'a') + 'b', std::string(63, 'a') + 'b', 0, true},
        // The longest xgram against a pattern of 64: 62 insertions.
        {std::string(31, 'q') + std::string(64, 'p') + std::string(31, 'q'), std::string(64, 'p'), 62, true},
        {std::string(31, 'q') + std::string(64, 'p') + std::string(31, 'q'), std::string(64, 'p'), 61, false},
        {std::string(1, '\xFF') + std::string(62, '\0') + '\x80', std::string(64, '\0'), 2, true},
        {std::string(1, '\xFF') + std::string(62, '\0') + '\x80', std::string(64, '\0'), 1, false},
    };
    for (const DistancePath& path : DistancePaths) {
        for (const Case& c : cases) {
            if (!Takes(path, c.Pattern.size())) continue;
            SCOPED_TRACE(std::string(path.Name) + ": xgram \"" + Printable(c.Xgram) + "\" pattern \"" +
                         Printable(c.Pattern) + "\" k " + std::to_string(c.K));
            EXPECT_EQ(Accepts(path, c.Xgram, c.Pattern, c.K, FreshState()), c.Accepted);
            EXPECT_EQ(Accepts(path, c.Xgram, c.Pattern, c.K, FreshState(), true), c.Accepted) << "at the front page";
        }
    }
}

// Sorted lists of xgrams sharing prefixes, many near the pattern, checked against a full matrix: the
// answer, and the reuse invariant that every row below ResumeRow is that xgram's own row.
TEST(BoundedLevenshtein, AgreesWithFullMatrixOnSortedSequences) {
    std::mt19937 random(7031);
    const std::string alphabet = "abcAB\x80\xFF"s + '\0';
    auto byte = [&] { return alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)]; };
    auto upTo = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n)(random); };
    const uint32_t bounds[] = {0, 1, 2, 3, 4, static_cast<uint32_t>(-1)};

    for (const DistancePath& path : DistancePaths) {
        SCOPED_TRACE(path.Name);
        LevenshteinState& state = FreshState();
        int accepted = 0;
        int tested = 0;
        for (int sequence = 0; sequence < 160; ++sequence) {
            const uint32_t k = bounds[sequence % 6];
            // Short patterns, the longest, any, and those around the bit-parallel word's 64 bits.
            const size_t m = sequence % 10 == 0  ? MaxPatternLength
                             : sequence % 5 == 1 ? 62 + upTo(3)
                                                 : upTo(sequence % 3 == 0 ? MaxPatternLength : 12);
            if (!Takes(path, m)) continue;
            const DistanceRows rows = RowsKept(path, static_cast<uint32_t>(m));
            std::string pattern;
            for (size_t j = 0; j < m; ++j) pattern += byte();

            std::vector<std::string> xgrams;
            for (int w = 0; w < 60; ++w) {
                std::string x;
                if (w % 2 == 0) {
                    x = pattern;  // a few edits away from the pattern
                    for (size_t edits = upTo(5); edits > 0; --edits) {
                        const size_t at = upTo(x.size());
                        switch (upTo(2)) {
                            case 0: x.insert(at, 1, byte()); break;
                            case 1:
                                if (at < x.size()) x.erase(at, 1);
                                break;
                            default:
                                if (at < x.size()) x[at] = byte();
                                break;
                        }
                    }
                } else if (!xgrams.empty()) {
                    x = xgrams[upTo(xgrams.size() - 1)];  // shares a prefix with an earlier one
                    x.resize(upTo(x.size()));
                    for (size_t more = upTo(4); more > 0; --more) x += byte();
                }
                if (x.size() > MaxLevenshteinXgramLength) x.resize(MaxLevenshteinXgramLength);
                xgrams.push_back(x);
                if (upTo(9) == 0) xgrams.push_back(x);  // the same xgram twice
            }
            std::sort(xgrams.begin(), xgrams.end(), [](const std::string& a, const std::string& b) {
                return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                    [](char p, char q) { return uint8_t(p) < uint8_t(q); });
            });
            if (sequence % 4 == 0) std::shuffle(xgrams.begin(), xgrams.end(), random);
            ResetPrefixReuse(state);

            for (const std::string& x : xgrams) {
                const auto full = support::WagnerFischerRows(x, pattern);
                const bool expected = full[x.size()][m] <= k;
                const bool got = Accepts(path, x, pattern, k, state);
                ++tested;
                accepted += expected;
                const std::string where =
                    "xgram \"" + Printable(x) + "\" pattern \"" + Printable(pattern) + "\" k " + std::to_string(k);
                ASSERT_EQ(got, expected) << where;
                ASSERT_GE(state.ResumeRow, 1u) << where;
                ASSERT_LE(state.ResumeRow, x.size() + 1) << where;
                for (uint32_t i = 1; i < state.ResumeRow; ++i) {
                    for (uint32_t j = 0; j <= m; ++j) {
                        ASSERT_EQ(KeptCell(state, rows, i, j), full[i][j]) << where << " row " << i << " column " << j;
                    }
                    if (rows != DistanceRows::Matrix) {
                        ASSERT_EQ(state.RowLastColumn[i], full[i][m]) << where << " row " << i;
                    }
                }
            }
        }
        EXPECT_GT(accepted, tested / 10);
        EXPECT_LT(accepted, tested - tested / 10);
    }
}

}  // namespace
