// Inputs nobody meant to search: an executable, CR-only line ends, distances far beyond any line,
// patterns made only of wildcards. Each run must end normally with exactly the records the rules
// give, computed here line by line.
#include <string>
#include <vector>

#include "e2e_support.h"
#include "match/limits.h"
#include "support/line_rules.h"

namespace e2e {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// The exact regime's records and count for content held in one final chunk.
struct Expected {
    std::string Dump;
    uint64_t Total = 0, Checked = 0, Dumped = 0;
};

Expected ExactHits(std::string_view content, std::string_view pattern) {
    Expected expected;
    for (const std::string& line : SplitLines(content)) {
        if (line.find(pattern) == std::string::npos || line.size() >= ExactLineLimit) continue;
        expected.Dump += PlainRecord(WithoutCr(line));
        ++expected.Dumped;
    }
    return expected;
}

// Lines containing the lowered pattern, as the wildcard pattern "*word*" selects them.
Expected WildcardContainsHits(std::string_view content, std::string_view word) {
    Expected expected;
    for (const std::string& line : SplitLines(content)) {
        ++expected.Total;
        if (!support::LineIsChecked(false, 0, 0, line)) continue;
        ++expected.Checked;
        const std::string_view xgram = WithoutCr(line);
        if (Lowered(xgram).find(Lowered(word)) == std::string::npos) continue;
        expected.Dump += PlainRecord(xgram);
        ++expected.Dumped;
    }
    return expected;
}

Expected FuzzyHits(std::string_view content, std::string_view pattern, uint32_t k) {
    Expected expected;
    for (const std::string& line : SplitLines(content)) {
        ++expected.Total;
        if (!support::LineIsChecked(true, pattern.size(), k, line)) continue;
        const std::string_view xgram = WithoutCr(line);
        ++expected.Checked;
        if (WagnerFischerDistance(xgram, pattern) > k) continue;
        expected.Dump += PlainRecord(xgram);
        ++expected.Dumped;
    }
    return expected;
}

using BadInputTest = E2eTest;

TEST_F(BadInputTest, AnExecutableIsSearchedLikeAnyTextInEveryRegime) {
    const std::optional<std::string> binary = ReadFile(Monad().Path);
    ASSERT_TRUE(binary.has_value());
    // A buffer larger than the program, so the whole file is one final chunk: its records come in
    // file order from both programs, and no line is too long for the boundary search.
    const std::string size = std::to_string(binary->size() / 1024 * 2 + 1);
    const Files files = {{"program.bin", *binary}};
    const Expected exact = ExactHits(*binary, "GLIBC");
    const Expected wildcards = WildcardContainsHits(*binary, "glibc");
    const Expected fuzzy = FuzzyHits(*binary, "ELF", 5);
    ASSERT_GT(exact.Dumped, 0u) << "the fixture should hold hits";
    ASSERT_GT(fuzzy.Dumped, 0u) << "the fixture should hold hits";
    RunScenarios({
        {"exact", {"GLIBC", "program.bin", size}, files, SetupLines(size) + ExactReport(exact.Dumped), 0, exact.Dump},
        {"wildcards",
         {"*glibc*", "program.bin", size},
         files,
         SetupLines(size) + LineScanReport(wildcards.Total, wildcards.Checked, wildcards.Dumped),
         0,
         wildcards.Dump},
        {"fuzzy",
         {"5", "ELF", "program.bin", size},
         files,
         SetupLines(size) + LineScanReport(fuzzy.Total, fuzzy.Checked, fuzzy.Dumped),
         0,
         fuzzy.Dump},
    });
}

TEST_F(BadInputTest, CarriageReturnOnlyLineEndsMakeOneLine) {
    // Only LF ends a line: a file with CR-only line ends is one line (its last CR dropped at the end
    // of the file), and one larger than the buffer stops the run as a too-long line.
    const std::string small = "alpha\rbeta ramjet\rgamma\r";
    std::string large;
    while (large.size() < 3000) large += "ramjet word\r";
    RunScenarios({
        {"small",
         {"ramjet", "cr.txt", "1"},
         {{"cr.txt", small}},
         SetupLines("1") + ExactReport(1),
         0,
         PlainRecord("alpha\rbeta ramjet\rgamma")},
        {"larger-than-buffer",
         {"ramjet", "cr.txt", "1"},
         {{"cr.txt", large}},
         SetupLines("1") + std::string(ProgressLines(1)) + std::string(kTooLongLine),
         1,
         ""},
    });
}

TEST_F(BadInputTest, DistancesBeyondEveryLineAcceptAllTestableLines) {
    // -1 and 2147483647 are bounds beyond any line; 99999999999 saturates to 2147483647. Every line up
    // to MaxLevenshteinXgramLength bytes is tested and written; the 200-byte line and the empty one
    // are only counted.
    const std::string longest(MaxLevenshteinXgramLength, 'y');
    const std::string content =
        "a\nramjet\n\nsomething else entirely\n" + std::string(200, 'z') + "\n\r\n" + longest + "\n";
    const std::string written = PlainRecord("a") + PlainRecord("ramjet") + PlainRecord("something else entirely") +
                                PlainRecord("") + PlainRecord(longest);
    const Files files = {{"k.txt", content}};
    const std::string expectedOut = SetupLines("1") + LineScanReport(7, 5, 5);
    RunScenarios({
        {"minus-one", {"-1", "ramjet", "k.txt", "1"}, files, expectedOut, 0, written},
        {"int-max", {"2147483647", "ramjet", "k.txt", "1"}, files, expectedOut, 0, written},
        {"beyond-int", {"99999999999", "ramjet", "k.txt", "1"}, files, expectedOut, 0, written},
    });
}

TEST_F(BadInputTest, PatternsOfWildcardsOnly) {
    const std::string content = "a\nab\nabc\n1\n\r\n\nx y\n";
    const Files files = {{"w.txt", content}};
    auto report = [](uint64_t dumped) { return SetupLines("1") + LineScanReport(7, 6, dumped); };
    RunScenarios({
        // Every xgram, the empty one of the lone CR line too.
        {"star",
         {"*", "w.txt", "1"},
         files,
         report(6),
         0,
         PlainRecord("a") + PlainRecord("ab") + PlainRecord("abc") + PlainRecord("1") + PlainRecord("") +
             PlainRecord("x y")},
        // One or two bytes of any kind.
        {"hash-at", {"#@", "w.txt", "1"}, files, report(3), 0, PlainRecord("a") + PlainRecord("ab") + PlainRecord("1")},
        // Exactly one NON-ALPHA byte.
        {"tilde", {"~", "w.txt", "1"}, files, report(1), 0, PlainRecord("1")},
        // Letters only, or nothing.
        {"dot",
         {".", "w.txt", "1"},
         files,
         report(4),
         0,
         PlainRecord("a") + PlainRecord("ab") + PlainRecord("abc") + PlainRecord("")},
    });
}

}  // namespace
}  // namespace e2e
