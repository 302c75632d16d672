#include "match/wildcard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_bytes.h"
#include "support/wildcard_reference.h"

using namespace std::string_literals;

namespace {

using support::GuardedBytes;
using support::Printable;

WildcardState State;  // one instance, reused by every test as a slice reuses its own
GuardedBytes PatternBytes(MaxWildcardPatternLength);
GuardedBytes XgramBytes(MaxWildcardXgramLength);

bool Match(const std::string& pattern, const std::string& xgram) {
    const uint8_t* p = PatternBytes.PlaceAtEnd(pattern);
    const uint8_t* x = XgramBytes.PlaceAtEnd(xgram);
    return WildcardMatchXgram(p, static_cast<uint32_t>(pattern.size()), x, static_cast<uint32_t>(xgram.size()), State);
}

struct NamedCase {
    std::string Pattern;
    std::string Xgram;
    bool Matches;
};

TEST(WildcardMatch, NamedCases) {
    const std::string usage = "out^^^^^^^^^^^^^ize*";
    const std::vector<NamedCase> cases = {
        // Empty xgram: only items that may stand for nothing.
        {"*", "", true},
        {".", "", true},
        {"`", "", true},
        {"@", "", true},
        {"^", "", true},
        {"|", "", true},
        {"*.`@^|", "", true},
        {"#", "", false},
        {"$", "", false},
        {"~", "", false},
        {"a", "", false},
        {"*a", "", false},
        {"@^|#", "", false},
        // A lone star takes anything.
        {"*", "abc", true},
        {"*", "\0\xE9\x7F"s, true},
        {"**", "xyz", true},
        {"a**b", "a--b", true},
        // Trailing at and hash.
        {"abc@", "abc", true},
        {"abc@", "abcd", true},
        {"abc@", "abcde", false},
        {"abc#", "abcd", true},
        {"abc#", "abc", false},
        // Dot and backtick runs.
        {"ab.", "ab", true},
        {"ab.", "abxyz", true},
        {"ab.", "ab1", false},
        {"ab.", "abXyZ", true},
        {"a`b", "ab", true},
        {"a`b", "a-b", true},
        {"a`b", "a 1 b", true},
        {"a`b", "axb", false},
        {"a`b", "a\0\xFF\x80[b"s, true},
        {"a`b", "a-x-b", false},
        // Class singles; NUL and bytes above 0x7F are NON-ALPHA.
        {"$", "1", false},
        {"$", "q", true},
        {"$", "\xE9", false},
        {"~", "\xE9", true},
        {"~", "\0"s, true},
        {"~", "a", false},
        {"^", "1", false},
        {"|", "\0"s, true},
        // No escape: wildcard bytes in the pattern never match as themselves.
        {"a.b", "a.b", false},
        {"a*b", "a*b", true},
        {"#", "#", true},
        {"$", "$", false},
        {"~", "~", true},
        // Case folds for ASCII letters only.
        {"A", "a", true},
        {"a", "A", true},
        {"\xE9", "\xC9", false},
        {"\xE9", "\xE9", true},
        {"[", "[", true},
        {"[", "{", false},
        {"{", "[", false},
        {"\0"s, "\0"s, true},
        // Pairs of optional singles.
        {"@@", "x", true},
        {"@@", "abc", false},
        {"^^", "1", false},
        {"||", "a", false},
        {"^^", "ab", true},
        // The usage example: at most thirteen letters between out and ize, anything after.
        {usage, "outhyperbolize", true},
        {usage, "outsize", true},
        {usage, "outsized", true},
        {usage, "outstrategize", true},
        {usage, "outtyrannize", true},
        {usage, "outize", true},
        {usage, "outabcdefghijklmize", true},
        {usage, "outabcdefghijklmnize", false},
        {usage, "outsizing", false},
        {usage, "out-of-size", false},
        {usage, "inside", false},
        {usage, "outsiz", false},
    };
    for (const NamedCase& c : cases) {
        SCOPED_TRACE("pattern \"" + Printable(c.Pattern) + "\" xgram \"" + Printable(c.Xgram) + "\"");
        EXPECT_EQ(Match(c.Pattern, c.Xgram), c.Matches);
    }
}

TEST(WildcardMatch, AgreesWithReferenceOnRandomInputs) {
    std::mt19937 random(20240611);
    const std::string patternAlphabet = "aAbB1-\xE9\xC9*.`@^|#$~*.@";
    const std::string xgramAlphabet = "aAbBzZ1- .*[{\xE9\xC9\x7F"s + '\0';
    auto pick = [&](const std::string& alphabet) {
        return alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    };
    int matches = 0;
    const int trials = 60000;
    for (int trial = 0; trial < trials; ++trial) {
        const bool large = trial % 20 == 0;
        const auto m = std::uniform_int_distribution<size_t>(0, large ? 40 : 9)(random);
        const auto n = std::uniform_int_distribution<size_t>(0, large ? 90 : 12)(random);
        std::string pattern;
        std::string xgram;
        for (size_t i = 0; i < m; ++i) pattern += pick(patternAlphabet);
        for (size_t j = 0; j < n; ++j) xgram += pick(xgramAlphabet);
        const bool expected = support::ReferenceWildcardMatch(pattern, xgram);
        matches += expected;
        if (Match(pattern, xgram) != expected) {
            ADD_FAILURE() << "pattern \"" << Printable(pattern) << "\" xgram \"" << Printable(xgram) << "\" expected "
                          << expected;
            break;
        }
    }
    // Both answers must be well represented, or the comparison proves little.
    EXPECT_GT(matches, trials / 20);
    EXPECT_LT(matches, trials - trials / 20);
}

TEST(WildcardMatch, PathologicalPatternsAnswerCorrectly) {
    std::string stars;
    for (int r = 0; r < 8; ++r) stars += "*a";
    stars += "b";
    EXPECT_FALSE(Match(stars, std::string(40, 'a')));
    EXPECT_FALSE(Match(stars, std::string(MaxWildcardXgramLength, 'a')));
    EXPECT_TRUE(Match(stars, std::string(MaxWildcardXgramLength - 1, 'a') + "b"));
    EXPECT_FALSE(Match(stars, std::string(7, 'a') + "b"));

    // These pass every check made before the search (each stretch can be placed, the lengths fit) and
    // fail only at the last byte, after every way of placing the runs was tried: C(21170, 8) ways
    // without the failed-state memory.
    EXPECT_FALSE(Match(stars + ".", std::string(MaxWildcardXgramLength - 2, 'a') + "b1"));
    EXPECT_TRUE(Match(stars + ".", std::string(MaxWildcardXgramLength - 2, 'a') + "bz"));

    // Optional singles blow up as well: 2^60 paths, one of which reaches the b.
    EXPECT_FALSE(Match(std::string(60, '@') + "b^", std::string(60, 'a') + "b1"));
    EXPECT_TRUE(Match(std::string(60, '@') + "b|", std::string(60, 'a') + "b1"));
    EXPECT_TRUE(Match(std::string(60, '^') + "b", std::string(60, 'a') + "b"));

    // Longest pattern against the longest xgram, mixing all run kinds.
    std::string mixed;
    while (mixed.size() + 3 <= MaxWildcardPatternLength) mixed += "*.`";
    EXPECT_EQ(mixed.size(), MaxWildcardPatternLength);
    EXPECT_TRUE(Match(mixed, std::string(MaxWildcardXgramLength, 'a')));
    mixed[MaxWildcardPatternLength / 2] = '~';  // one NON-ALPHA byte needed somewhere: explores everything
    EXPECT_FALSE(Match(mixed, std::string(MaxWildcardXgramLength, 'a')));
    EXPECT_FALSE(Match(stars + "*", std::string(MaxWildcardXgramLength, 'a')));
}

}  // namespace
