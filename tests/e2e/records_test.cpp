// What a run writes for small files that fit in one Master-Buffer: the regime each pattern
// selects, the two record forms, line ends, line-length limits, the last line of a file, the
// report's counts and a dump that cannot be written.
#include <filesystem>

#include "e2e_support.h"
#include "match/limits.h"

namespace e2e {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

using RegimeTest = E2eTest;

TEST_F(RegimeTest, PatternSelectsTheRegimeAndItsCaseRules) {
    const Files words = {{"words.txt",
                          "ramjet\r\n"
                          "RamJet\n"
                          "Ramjets and ramjet\n"
                          "outside\n"
                          "OUTPOST\n"
                          "out*\n"
                          "metal fatigue test\n"
                          "metal  fatigue\n"}};
    const std::string setup = SetupLines("1536");
    auto record = [](std::string_view pattern, std::string_view xgram) {
        return SourceRecord(pattern, xgram, "words.txt");
    };
    RunScenarios({
        {"exact",
         {"ramjet", "words.txt", "1536"},
         words,
         setup + ExactReport(2),
         0,
         record("ramjet", "ramjet") + record("ramjet", "Ramjets and ramjet")},
        {"exact-case-sensitive",
         {"RamJet", "words.txt", "1536"},
         words,
         setup + ExactReport(1),
         0,
         record("RamJet", "RamJet")},
        {"exact-with-blank",
         {"metal fatigue", "words.txt", "1536"},
         words,
         setup + ExactReport(1),
         0,
         record("metal fatigue", "metal fatigue test")},
        // The pattern in the record is the lowered one; the xgram keeps its case.
        {"wildcards-lowered",
         {"RamJet*", "words.txt", "1536"},
         words,
         setup + LineScanReport(8, 8, 3),
         0,
         record("ramjet*", "ramjet") + record("ramjet*", "RamJet") + record("ramjet*", "Ramjets and ramjet")},
        {"wildcards",
         {"out*", "words.txt", "1536"},
         words,
         setup + LineScanReport(8, 8, 3),
         0,
         record("out*", "outside") + record("out*", "OUTPOST") + record("out*", "out*")},
        // Fuzzy: the star is a literal, only 4-byte xgrams pass the length filter at k = 0.
        {"fuzzy-literal-star",
         {"0", "out*", "words.txt", "1536"},
         words,
         setup + LineScanReport(8, 1, 1),
         0,
         PlainRecord("out*")},
        // Fuzzy compares the pattern as typed, case-sensitively: RamJet, not ramjet.
        {"fuzzy-case-sensitive",
         {"0", "RamJet", "words.txt", "1536"},
         words,
         setup + LineScanReport(8, 2, 1),
         0,
         PlainRecord("RamJet")},
        // No line holds an LF, so an exact pattern with one finds nothing (it must not match across lines).
        {"exact-with-line-feed", {"ramjet\nRamJet", "words.txt", "1536"}, words, setup + ExactReport(0), 0, ""},
        // A CR at the pattern's end matches the CR before the LF, which the record drops.
        {"exact-with-carriage-return",
         {"jet\r", "words.txt", "1536"},
         words,
         setup + ExactReport(1),
         0,
         record("jet\r", "ramjet")},
    });
}

using RecordTest = E2eTest;

TEST_F(RecordTest, RecordFormsFollowParityAndRegime) {
    using namespace std::string_literals;
    const std::string content =
        "alpha ramjet\r\n"
        "beta ramjet\n"
        "gamma ramjet\r\r\n"
        "del\0ta ramjet\0x\n"s
        "no hit\n"
        "\n"
        "\r\n";
    const Files files = {{"rec.txt", content}};
    const std::vector<std::string> hits = {"alpha ramjet", "beta ramjet", "gamma ramjet\r", "del\0ta ramjet\0x"s};
    // The lone CR line is an empty xgram, tested like any other; the empty line is only counted.
    const std::vector<std::string> everyTested = {hits[0], hits[1], hits[2], hits[3], "no hit", ""};
    auto records = [](const std::vector<std::string>& xgrams, std::string_view pattern) {
        std::string dump;
        for (const std::string& xgram : xgrams) {
            dump += pattern.empty() ? PlainRecord(xgram) : SourceRecord(pattern, xgram, "./rec.txt");
        }
        return dump;
    };
    RunScenarios({
        {"exact-even",
         {"ramjet", "./rec.txt", "1536"},
         files,
         SetupLines("1536") + ExactReport(4),
         0,
         records(hits, "ramjet")},
        {"exact-odd",
         {"ramjet", "./rec.txt", "1537"},
         files,
         SetupLines("1537") + ExactReport(4),
         0,
         records(hits, "")},
        {"wildcards-even",
         {"*RAMJET*", "./rec.txt", "1536"},
         files,
         SetupLines("1536") + LineScanReport(7, 6, 4),
         0,
         records(hits, "*ramjet*")},
        {"wildcards-odd",
         {"*RAMJET*", "./rec.txt", "1537"},
         files,
         SetupLines("1537") + LineScanReport(7, 6, 4),
         0,
         records(hits, "")},
        // Fuzzy records are always plain; k = -1 is a huge bound that accepts every tested xgram.
        {"fuzzy-even",
         {"-1", "x", "./rec.txt", "1536"},
         files,
         SetupLines("1536") + LineScanReport(7, 6, 6),
         0,
         records(everyTested, "")},
        {"fuzzy-odd",
         {"-1", "x", "./rec.txt", "1537"},
         files,
         SetupLines("1537") + LineScanReport(7, 6, 6),
         0,
         records(everyTested, "")},
    });
}

using LastLineTest = E2eTest;

TEST_F(LastLineTest, LastLineWithoutLineFeedIsALineAndNothingFollowsAFinalLineFeed) {
    const std::vector<std::pair<std::string, std::string>> endings = {
        {"no-lf", "a\nramjet"}, {"cr-at-end", "a\nramjet\r"}, {"final-lf", "a\nramjet\n"}, {"empty", ""}};
    const std::string setup = SetupLines("1537");
    std::vector<Scenario> scenarios;
    for (const auto& [name, content] : endings) {
        const Files files = {{"end.txt", content}};
        const bool empty = content.empty();
        const std::string both = empty ? "" : PlainRecord("a") + PlainRecord("ramjet");
        scenarios.push_back({"exact-" + name,
                             {"ramjet", "end.txt", "1537"},
                             files,
                             setup + ExactReport(empty ? 0 : 1),
                             0,
                             empty ? "" : PlainRecord("ramjet")});
        scenarios.push_back({"wildcards-" + name,
                             {"*", "end.txt", "1537"},
                             files,
                             setup + (empty ? LineScanReport(0, 0, 0) : LineScanReport(2, 2, 2)),
                             0,
                             both});
        scenarios.push_back({"fuzzy-" + name,
                             {"-1", "x", "end.txt", "1537"},
                             files,
                             setup + (empty ? LineScanReport(0, 0, 0) : LineScanReport(2, 2, 2)),
                             0,
                             both});
    }
    const std::vector<Outcome> outcomes = RunScenarios(scenarios);
    // An empty file divides nothing: both rates are 0.
    for (size_t r = 0; r < outcomes.size(); ++r) {
        if (scenarios[r / 2].Name.ends_with("-empty")) {
            SCOPED_TRACE(scenarios[r / 2].Name);
            EXPECT_NE(outcomes[r].Out.find("Mirelund: Performance: 0 KB/clock\n"), std::string::npos);
            if (!scenarios[r / 2].Name.starts_with("exact")) {
                EXPECT_NE(outcomes[r].Out.find("Mirelund: Performance: 0 xgrams/clock\n"), std::string::npos);
            }
        }
    }
}

using LineLimitTest = E2eTest;

TEST_F(LineLimitTest, EachRegimeTestsLinesUpToItsLimitAndSkipsLongerOnes) {
    auto filled = [](std::string head, size_t length, char filler) {
        head.resize(length, filler);
        return head;
    };
    // Exact: a hit counts in a line of up to ExactLineLimit - 1 bytes before its LF, a CR included.
    const size_t exactLongest = ExactLineLimit - 1;
    const std::string exactLongestCr = filled("ramjet", exactLongest - 1, 'a') + "\r";
    const std::string exactLongestPlain = filled("ramjet", exactLongest, 'b');
    const std::string exactContent = exactLongestCr + "\n" + exactLongestPlain + "\n" +
                                     filled("ramjet", exactLongest, 'c') + "\r\n" +
                                     filled("ramjet", ExactLineLimit, 'd') + "\nramjet tail\n";
    // Wildcards: raw lengths up to WildcardsLineBound - 1 are tested, longer ones only counted.
    const size_t wildLongest = WildcardsLineBound - 1;
    const std::string wildLongestPlain = filled("ramjet", wildLongest, 'a');
    const std::string wildLongestCr = filled("ramjet", wildLongest - 1, 'b');
    const std::string wildContent = wildLongestPlain + "\n" + wildLongestCr + "\r\n" +
                                    filled("ramjet", WildcardsLineBound, 'c') + "\n" +
                                    filled("ramjet", wildLongest, 'd') + "\r\nramjet\n";
    // Fuzzy: xgrams of up to MaxLevenshteinXgramLength bytes are tested; longer ones are skipped, and
    // the run goes on.
    const size_t fuzzyLongest = MaxLevenshteinXgramLength;
    const std::string fuzzyContent = std::string(fuzzyLongest, 'a') + "\n" + std::string(fuzzyLongest, 'b') + "\r\n" +
                                     std::string(fuzzyLongest + 1, 'c') + "\n" + std::string(fuzzyLongest + 1, 'd') +
                                     "\r\n" + std::string(200, 'e') + "\nshort\n";
    const std::string setup = SetupLines("1537");
    RunScenarios({
        {"exact",
         {"ramjet", "long.txt", "1537"},
         {{"long.txt", exactContent}},
         setup + ExactReport(3),
         0,
         PlainRecord(WithoutCr(exactLongestCr)) + PlainRecord(exactLongestPlain) + PlainRecord("ramjet tail")},
        {"wildcards",
         {"ramjet*", "long.txt", "1537"},
         {{"long.txt", wildContent}},
         setup + LineScanReport(5, 3, 3),
         0,
         PlainRecord(wildLongestPlain) + PlainRecord(wildLongestCr) + PlainRecord("ramjet")},
        {"fuzzy",
         {"-1", "x", "long.txt", "1537"},
         {{"long.txt", fuzzyContent}},
         setup + LineScanReport(6, 3, 3),
         0,
         PlainRecord(std::string(fuzzyLongest, 'a')) + PlainRecord(std::string(fuzzyLongest, 'b')) +
             PlainRecord("short")},
    });
}

using DumpFailureTest = E2eTest;

TEST_F(DumpFailureTest, DumpThatCannotBeWrittenFailsTheRun) {
    auto toDevFull = [](const std::filesystem::path& dir) {
        std::filesystem::create_symlink("/dev/full", dir / "Mirelund.txt");
    };
    const std::string failure = "\nMirelund: Failure! Can't write Mirelund.txt file.\n";
    const Files few = {{"words.txt", "ramjet\nno\nramjet again\n"}};
    RunScenarios({
        {"exact", {"ramjet", "words.txt", "1536"}, few, SetupLines("1536") + failure, 1, std::nullopt, toDevFull},
        {"wildcards", {"ramjet*", "words.txt", "1536"}, few, SetupLines("1536") + failure, 1, std::nullopt, toDevFull},
        {"fuzzy", {"-1", "ramjet", "words.txt", "1536"}, few, SetupLines("1536") + failure, 1, std::nullopt, toDevFull},
    });
}

TEST_F(DumpFailureTest, WriteFailureDuringThePassesFailsTheRun) {
    // Records far beyond one stdio buffer, so writes fail while passes go on; the run may stop at
    // the first failed write or at the end, but it must say so once, after the progress lines.
    std::string manyHits;
    for (int line = 0; line < 320; ++line) manyHits += "ramjet line " + std::to_string(1000 + line) + " padding..\n";
    const size_t passes = FullPassCount(manyHits, 1024);
    ASSERT_GT(passes, 4u);
    std::vector<Invocation> runs;
    for (const Program* program : BothPrograms()) {
        runs.push_back({program, {"ramjet", "words.txt", "1"}, program->Name});
        WriteFile(runs.back().Subdir + "/words.txt", manyHits);
        std::filesystem::create_symlink("/dev/full", PathOf(runs.back().Subdir + "/Mirelund.txt"));
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        EXPECT_EQ(outcomes[r].ExitCode, 1);
        const std::string out = Normalized(outcomes[r], runs[r]);
        bool matched = false;
        for (size_t shown = 1; shown <= passes; ++shown) {
            matched = matched || out == SetupLines("1") + ProgressLines(shown) +
                                            "\nMirelund: Failure! Can't write Mirelund.txt file.\n";
        }
        EXPECT_TRUE(matched) << out;
    }
}

using UsageExampleTest = E2eTest;

TEST_F(UsageExampleTest, FiveWordsOfTheUsageText) {
    const Files words = {{"TOLBRECK_English_Wordlist.wrd",
                          "about\r\n"
                          "outcompetitivenessize\r\n"  // fifteen letters between out and ize
                          "outhyperbolize\r\n"
                          "outline\r\n"
                          "out-size\r\n"  // the caret takes letters only
                          "outsize\r\n"
                          "outsized\r\n"
                          "outstrategize\r\n"
                          "outtyrannize\r\n"
                          "realize\r\n"}};
    const std::vector<std::string> hits = {"outhyperbolize", "outsize", "outsized", "outstrategize", "outtyrannize"};
    std::string withSource, plain;
    for (const std::string& hit : hits) {
        withSource += SourceRecord("out^^^^^^^^^^^^^ize*", hit, "TOLBRECK_English_Wordlist.wrd");
        plain += PlainRecord(hit);
    }
    RunScenarios({
        {"even",
         {"out^^^^^^^^^^^^^ize*", "TOLBRECK_English_Wordlist.wrd", "1536"},
         words,
         SetupLines("1536") + LineScanReport(10, 10, 5),
         0,
         withSource},
        {"odd",
         {"out^^^^^^^^^^^^^ize*", "TOLBRECK_English_Wordlist.wrd", "1537"},
         words,
         SetupLines("1537") + LineScanReport(10, 10, 5),
         0,
         plain},
    });
}

}  // namespace
}  // namespace e2e
