// Every path of the line scan (scan/line_paths.h) that takes a run's settings, against the line rules
// (tests/support/line_rules.h): the same Total, Checked and Dumped and the same records, with the
// range's last byte right before an inaccessible page and its first right after one.
#include "scan/line_paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_bytes.h"
#include "support/wildcard_reference.h"
#include "support/line_rules.h"
#include "support/line_scan_runner.h"

using namespace std::string_literals;

namespace {

// Every path that takes the runner's settings over bytes as a range of their own against the rear
// guard, then against the front guard with an LF and the pattern behind the range.
class LineScanHarness {
public:
    LineScanHarness() : region_(64 * 1024) {}

    void Use(const support::LineRules& rules) { runner_.Use(rules); }
    const RunSettings& Settings() const { return runner_.Settings(); }
    support::LineScanOutcome Run(const LineScanPath& path, const uint8_t* buffer, uint32_t start, uint32_t end) {
        return runner_.Run(path, buffer, start, end);
    }

    void ExpectEveryPathAgrees(const std::string& bytes) {
        const support::LineRules& rules = runner_.Rules();
        const support::RuleScan expected = support::ScanByTheRules(rules, bytes);
        int taken = 0;
        for (const LineScanPath& path : LineScanPaths) {
            // The paths this machine lacks are named by the report (SimdLevel tests).
            if (!LineScanPathRuns(path, MachineSimdLevel()) || !path.Takes(Settings())) continue;
            ++taken;
            SCOPED_TRACE(testing::Message()
                         << path.Name << ", pattern \"" << support::Printable(rules.Pattern) << "\" k " << rules.K
                         << ", " << bytes.size() << " bytes \"" << support::Printable(bytes.substr(0, 200)) << "\"");
            const auto last = static_cast<uint32_t>(bytes.size() - 1);
            Check(Run(path, region_.PlaceAtEnd(bytes), 0, last), expected, "against the rear guard");
            const std::vector<uint8_t> asBytes(bytes.begin(), bytes.end());
            Check(Run(path, region_.PlaceAtStart(asBytes, rules.Pattern + "\n" + rules.Pattern), 0, last), expected,
                  "against the front guard");
        }
        EXPECT_GE(taken, 1) << "the plain walk takes every wildcards and fuzzy run";
    }

    bool Failed() const { return testing::Test::HasFailure(); }

private:
    static void Check(const support::LineScanOutcome& got, const support::RuleScan& expected, const char* where) {
        EXPECT_EQ(got.Counts.Total, expected.Counts.Total) << where;
        EXPECT_EQ(got.Counts.Checked, expected.Counts.Checked) << where;
        EXPECT_EQ(got.Counts.Dumped, expected.Counts.Dumped) << where;
        EXPECT_EQ(support::Printable(got.Records), support::Printable(expected.Records)) << where;
    }

    support::LineScanRunner runner_;
    support::GuardedBytes region_;
};

support::LineRules Wildcards(std::string pattern) { return {false, std::move(pattern), 0}; }
support::LineRules Fuzzy(uint32_t k, std::string pattern) { return {true, std::move(pattern), k}; }
// n bytes running through the letters, so that every piece of the pattern differs from the others.
std::string Letters(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>('a' + i * 7 % 26);
    return bytes;
}

// Patterns for every plan: an anchored prefix (one byte, several, deciding alone or not), a suffix
// (with a CR as its last literal byte too), an inner run, none at all; fuzzy bounds around the
// pattern's length and a negative one.
const support::LineRules RuleCases[] = {
    Wildcards("out^^^^^^^^^^^^^ize*"),
    Wildcards("psyched^^^^^^ize^"),
    Wildcards("*ing"),
    Wildcards("ab*"),
    Wildcards("a*"),
    Wildcards("a@"),
    Wildcards("*A\r"),
    Wildcards("*b"),
    Wildcards("#in*g~"),
    Wildcards("*tion*"),
    Wildcards("$$ab.cd*"),
    Wildcards("^^|"),
    Wildcards("*"),
    Wildcards("\xe9*"),
    Wildcards("*\0x"s),
    Wildcards("x\ny*"),
    // Every xgram matches: the path that writes every line within the bound.
    Wildcards("**"),
    Wildcards("^*|@.`"),
    // A suffix probed at its first byte, 64 bytes before the LF: its tests read 65 bytes back, which
    // from a 64-byte boundary after the front guard reach the range's first byte and no further.
    Wildcards("*" + std::string(63, 'e') + "q"),
    Fuzzy(0, "ab"),
    Fuzzy(1, "psychedlicize"),
    Fuzzy(3, "abc"),
    Fuzzy(2, "a"),
    Fuzzy(uint32_t(-1), "xy"),
    Fuzzy(1, std::string(126, 'y')),
    Fuzzy(2, "psychedlicize"),
    Fuzzy(3, "abingxtion"),
    Fuzzy(1, "abab"),
    // Pieces of every count the fuzzy paths unroll for and beyond, of 3 to 126 bytes, with a high
    // byte and a CR inside.
    Fuzzy(0, Letters(126)),
    Fuzzy(3,
          "psyc\xe9"
          "edlicize"),
    Fuzzy(4, Letters(63) + "\r"),
    Fuzzy(15, Letters(65)),
};

// Lines of every length up to two blocks and a little more, so that every LF position and every
// line length meets a block seam; each line built to match or nearly match the pattern.
std::string LinesOfEveryLength(const std::string& pattern, char filler) {
    std::string bytes;
    for (size_t length = 0; length <= 140; ++length) {
        std::string line(length, filler);
        if (length >= 3) line.replace(length - 3, 3, "ing");
        if (length >= pattern.size() && length % 3 == 0) line.replace(0, pattern.size(), pattern);
        if (length % 5 == 1) line.back() = '\r';
        bytes += line + "\n";
    }
    return bytes;
}

TEST(LineScanPaths, SeedCasesAgreeWithTheRules) {
    LineScanHarness harness;
    const std::string crCr = "abing\r\r\n\r\n\r\nAbIng\r\n\n\n";
    const std::string odd = "a\0b\n\xe9\xc9ing\n\xffing\r\nout\xe9ize\nOUTsize\r\n*a\r\r\nx\ny\n"s;
    for (const support::LineRules& rules : RuleCases) {
        harness.Use(rules);
        for (char filler : {'x', 'y', '\0'}) harness.ExpectEveryPathAgrees(LinesOfEveryLength(rules.Pattern, filler));
        harness.ExpectEveryPathAgrees(crCr);
        harness.ExpectEveryPathAgrees(odd + odd + odd + odd);
        // A last line without LF, as the final chunk may end; and a range that is one LF.
        harness.ExpectEveryPathAgrees(std::string(70, 'a') + "\n" + rules.Pattern);
        harness.ExpectEveryPathAgrees("\n");
        harness.ExpectEveryPathAgrees(rules.Pattern);
        if (harness.Failed()) return;
    }
}

TEST(LineScanPaths, LengthBoundsAgreeWithTheRules) {
    LineScanHarness harness;
    // The wildcards bound: 21169 bytes tested, 21170 only counted, also as a block's first LF after a
    // line that began several blocks back.
    for (const support::LineRules& rules : {Wildcards("*ing"), Wildcards("ab*"), Wildcards("*tion*"), Wildcards("*")}) {
        harness.Use(rules);
        for (uint32_t length : {WildcardsLineBound - 2, WildcardsLineBound - 1, WildcardsLineBound}) {
            // Matches each of the three patterns: "ab", then filler, then "tioning".
            const std::string line = "ab" + std::string(length - 9, 'q') + "tioning";
            harness.ExpectEveryPathAgrees("ab\n" + line + "\nabing\n" + line + "\r\n");
            // The same lengths with nothing to judge near their LF, which the fast paths then only
            // count, followed by short lines, so that the LF lies inside the blocks.
            std::string quiet(length, 'q');
            for (int i = 0; i < 40; ++i) quiet += "\nzz";
            harness.ExpectEveryPathAgrees("zz\n" + quiet + "\n");
        }
    }
    // Fuzzy: 126 bytes and a CR are tested, 127 before a bare LF or with a CR and 128 only counted.
    harness.Use(Fuzzy(2, std::string(126, 'y')));
    const std::string y126(126, 'y');
    harness.ExpectEveryPathAgrees(y126 + "\n" + y126 + "\r\n" + y126 + "y\n" + y126 + "y\r\n" + y126 + "yy\n" +
                                  std::string(125, 'y') + "\n");
    // The plain walk and the fast paths on a range that begins and ends mid-block in a long run of
    // short lines.
    harness.Use(Fuzzy(1, "ab"));
    harness.ExpectEveryPathAgrees(std::string(7, 'z') + "\nab\na\nb\nabc\n\r\n" + std::string(300, '\n') + "ba\n");
}

// Near misses of the pattern, each a line: every single deletion, insertion and substitution, and
// runs of deletions or insertions at the front and the back, which move the pieces of the pattern
// the farthest that the bound allows (the fuzzy filters must keep every such hit).
TEST(LineScanPaths, FuzzyNearMissesAgreeWithTheRules) {
    LineScanHarness harness;
    for (const std::string& pattern : {std::string("abcdefghijklm"), Letters(65)}) {
        std::string lines;
        for (size_t at = 0; at <= pattern.size(); ++at) {
            if (at < pattern.size()) lines += pattern.substr(0, at) + pattern.substr(at + 1) + "\n";
            lines += pattern.substr(0, at) + "x" + pattern.substr(at) + "\n";
            if (at < pattern.size()) lines += pattern.substr(0, at) + "x" + pattern.substr(at + 1) + "\n";
        }
        for (size_t run = 1; run <= 5; ++run) {
            lines += pattern.substr(run) + "\n" + pattern.substr(0, pattern.size() - run) + "\n";
            lines += std::string(run, 'x') + pattern + "\n" + pattern + std::string(run, 'x') + "\r\n";
            lines += std::string(run, 'x') + pattern.substr(run) + "\n";
        }
        // Each line again behind a long one, so that the pieces' candidates meet lines that begin in an
        // earlier block.
        std::string behindLong;
        for (size_t at = 0, next; at < lines.size(); at = next + 1) {
            next = lines.find('\n', at);
            behindLong += std::string(100 + at % 64, 'q') + lines.substr(at, next + 1 - at);
        }
        for (uint32_t k : {0u, 1u, 2u, 3u, 5u, 15u}) {
            harness.Use(Fuzzy(k, pattern));
            harness.ExpectEveryPathAgrees(lines);
            harness.ExpectEveryPathAgrees(behindLong);
            // One substitution in every piece of k + 1 but one: only that piece is left to find the hit.
            std::string brokenPieces;
            for (uint32_t kept = 0; kept <= k; ++kept) {
                std::string line = pattern;
                for (uint32_t piece = 0; piece <= k; ++piece)
                    if (piece != kept) line[(2 * piece + 1) * pattern.size() / (2 * (k + 1))] = 'X';
                brokenPieces += line + "\n";
            }
            harness.ExpectEveryPathAgrees(brokenPieces + behindLong.substr(0, 200) + brokenPieces);
        }
    }
}

// Lines just inside and just outside the fuzzy length window, with and without a CR, their LFs
// (and a CR before an LF) moved across every place of a block and its seam: the counters of the
// paths that take Checked from the LF and CR positions.
TEST(LineScanPaths, FuzzyWindowEdgesAtEveryBlockPlace) {
    LineScanHarness harness;
    // The last window reaches 62 bytes, the longest line that fits inside a block.
    for (const support::LineRules& rules : {Fuzzy(1, "psychedlicize"), Fuzzy(3, Letters(16)), Fuzzy(1, Letters(60)),
                                            Fuzzy(0, Letters(62)), Fuzzy(0, Letters(64))}) {
        harness.Use(rules);
        const size_t m = rules.Pattern.size();
        std::string lines;
        for (size_t length : {m - rules.K - 1, m - rules.K, m + rules.K, m + rules.K + 1}) {
            const std::string xgram =
                length <= m ? rules.Pattern.substr(0, length) : rules.Pattern + std::string(length - m, 'z');
            lines += xgram + "\n" + xgram + "\r\n\r\n";
        }
        for (size_t shift = 0; shift <= 64; ++shift) {
            harness.ExpectEveryPathAgrees(std::string(shift, 'q') + "\n" + lines + lines);
            if (harness.Failed()) return;
        }
    }
}

// Random lines from a vocabulary that makes hits common, in ranges of every size around the blocks.
TEST(LineScanPaths, RandomRangesAgreeWithTheRules) {
    LineScanHarness harness;
    std::mt19937 random(20261221);
    const std::vector<std::string> pieces = {"a",  "b",  "ab", "ing", "ING",  "tion",    "out", "ize", "x", "\r",
                                             "\n", "\n", "\n", "\0"s, "\xe9", "psyched", "y",   "~",   " "};
    for (int round = 0; round < 1500; ++round) {
        const support::LineRules& rules = RuleCases[random() % std::size(RuleCases)];
        harness.Use(rules);
        std::string bytes;
        const size_t target = 1 + random() % (round % 10 == 0 ? 3000 : 200);
        while (bytes.size() < target) bytes += random() % 7 == 0 ? rules.Pattern : pieces[random() % pieces.size()];
        harness.ExpectEveryPathAgrees(bytes);
        if (harness.Failed()) return;
    }
}

TEST(LineScanPaths, EmptyRangeChangesNothing) {
    LineScanHarness harness;
    const uint8_t bytes[] = {'a', 'b', '\n'};
    for (const support::LineRules& rules : {Wildcards("ab*"), Fuzzy(1, "ab")}) {
        harness.Use(rules);
        for (const LineScanPath& path : LineScanPaths) {
            if (!LineScanPathRuns(path, MachineSimdLevel()) || !path.Takes(harness.Settings())) continue;
            const support::LineScanOutcome outcome = harness.Run(path, bytes, 3, 2);
            EXPECT_EQ(outcome.Counts, support::LineCounts{}) << path.Name;
            EXPECT_EQ(outcome.Records, "") << path.Name;
        }
    }
}

// The plan behind the wildcards paths: which literal it searches for, and the length window.
TEST(WildcardPlan, FindsTheLiteralEveryMatchHolds) {
    struct Case {
        const char* Pattern;
        WildcardAnchor Anchor;
        const char* Literal;
        bool Decides;
        uint32_t Shortest, Longest;
    };
    const Case cases[] = {
        {"out^^^^^^^^^^^^^ize*", WildcardAnchor::Prefix, "out", false, 6, UINT32_MAX},
        {"psyched^^^^^^ize^", WildcardAnchor::Prefix, "psyched", false, 10, 17},
        {"*ing", WildcardAnchor::Suffix, "ing", true, 3, UINT32_MAX},
        {"ab**", WildcardAnchor::Prefix, "ab", true, 2, UINT32_MAX},
        {"*tion*", WildcardAnchor::Inner, "tion", true, 4, UINT32_MAX},
        {"a*lengthy*", WildcardAnchor::Inner, "lengthy", false, 8, UINT32_MAX},
        {"ab*lengthy*", WildcardAnchor::Inner, "lengthy", false, 9, UINT32_MAX},
        {"#ab$cd~", WildcardAnchor::Inner, "ab", false, 7, 7},
        {"^^|@", WildcardAnchor::None, "", false, 0, 4},
        {"*x*", WildcardAnchor::None, "", false, 1, UINT32_MAX},
        {"a\nb*", WildcardAnchor::Prefix, "a", false, 3, UINT32_MAX},
    };
    for (const Case& c : cases) {
        const auto* pattern = reinterpret_cast<const uint8_t*>(c.Pattern);
        const WildcardPlan plan = PlanWildcardScan(pattern, static_cast<uint32_t>(std::strlen(c.Pattern)));
        SCOPED_TRACE(support::Printable(c.Pattern));
        EXPECT_EQ(plan.Anchor, c.Anchor);
        EXPECT_EQ(std::string(c.Pattern + plan.LiteralStart, plan.LiteralLength), c.Literal);
        EXPECT_EQ(plan.AnchorDecides, c.Decides);
        EXPECT_EQ(plan.ShortestXgram, c.Shortest);
        EXPECT_EQ(plan.LongestXgram, c.Longest);
        // The kernels read the probed bytes at these offsets into the anchor, so they must lie in it.
        if (plan.Anchor != WildcardAnchor::None) {
            EXPECT_LE(plan.ProbeNear, plan.ProbeFar);
            EXPECT_LT(plan.ProbeFar, plan.LiteralLength);
        }
    }
}

// The plan says every xgram matches exactly when the reference matcher takes each of a few xgrams
// that every other pattern of up to three items refuses one of: the empty xgram (the line of one CR),
// one letter, one digit, NUL, a high byte, a CR, letters and digits in turn.
TEST(WildcardPlan, EveryXgramMatchesExactlyWhenTheReferenceTakesAll) {
    const std::string items = "*.`@^|#$~a\r";
    const std::string xgrams[] = {""s, "a"s, "Z"s, "1"s, "\0"s, "\xff"s, "\r"s, "a1b2c3d4e5"s, "\xe9\0z\rQ"s};
    std::vector<std::string> patterns;
    for (char a : items) {
        patterns.push_back(std::string(1, a));
        for (char b : items) {
            patterns.push_back(std::string{a, b});
            for (char c : items) patterns.push_back(std::string{a, b, c});
        }
    }
    int every = 0;
    for (const std::string& pattern : patterns) {
        bool takesAll = true;
        for (const std::string& xgram : xgrams) takesAll = takesAll && support::ReferenceWildcardMatch(pattern, xgram);
        const WildcardPlan plan =
            PlanWildcardScan(reinterpret_cast<const uint8_t*>(pattern.data()), static_cast<uint32_t>(pattern.size()));
        EXPECT_EQ(plan.EveryXgramMatches, takesAll) << support::Printable(pattern);
        every += takesAll;
    }
    EXPECT_GT(every, 100);  // "*", "**", "^*|" and the like are among them
}

}  // namespace
