// Files streamed through small Master-Buffers (1, 2 and 3 KB: 16 slices of 64, 128 and 192 bytes,
// boundary windows of 56, 140 and 224 bytes) over many passes, checked against a reference that
// reads the lines one by one. Both programs, Mirelund with several team sizes, must write the same
// records (Mirelund_MONAD and a one-thread Mirelund in file order) and print the same report. A 4 MB
// buffer, read in pieces and scanned as they arrive, shows the pieces' seams and failures late in a pass.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>

#include "driver/read_loop.h"
#include "driver/slice_boundaries.h"
#include "e2e_support.h"
#include "match/limits.h"
#include "support/line_rules.h"

namespace e2e {
namespace {

enum class Mode { Exact, Wildcards, Fuzzy };

struct Search {
    Mode Regime;
    std::string Pattern;                                                // as typed
    std::string Distance;                                               // fuzzy only, as typed
    std::function<bool(std::string_view loweredXgram)> WildcardOracle;  // wildcards only
    int Kilobytes;

    std::vector<std::string> Args(const std::string& fileName) const {
        if (Regime == Mode::Fuzzy) return {Distance, Pattern, fileName, std::to_string(Kilobytes)};
        return {Pattern, fileName, std::to_string(Kilobytes)};
    }
};

struct Reference {
    std::vector<std::string> Records;  // in file order
    uint64_t Total = 0, Checked = 0;
};

// Line by line, the way the regimes are defined, with nothing of the programs' slicing.
Reference ReferenceRun(const Search& search, std::string_view content, const std::string& fileName) {
    Reference reference;
    const bool withSource = search.Kilobytes % 2 == 0 && search.Regime != Mode::Fuzzy;
    const std::string shownPattern = search.Regime == Mode::Exact ? search.Pattern : Lowered(search.Pattern);
    for (const std::string& line : SplitLines(content)) {
        const std::string_view xgram = WithoutCr(line);
        bool hit = false;
        switch (search.Regime) {
            case Mode::Exact:
                hit = line.size() < ExactLineLimit && line.find(search.Pattern) != std::string::npos;
                break;
            case Mode::Wildcards:
            case Mode::Fuzzy: {
                const bool fuzzy = search.Regime == Mode::Fuzzy;
                const auto k = fuzzy ? static_cast<uint32_t>(std::stoi(search.Distance)) : 0;
                ++reference.Total;
                if (support::LineIsChecked(fuzzy, search.Pattern.size(), k, line)) {
                    ++reference.Checked;
                    hit = fuzzy ? WagnerFischerDistance(xgram, search.Pattern) <= k
                                : search.WildcardOracle(Lowered(xgram));
                }
                break;
            }
        }
        if (hit) {
            reference.Records.push_back(withSource ? SourceRecord(shownPattern, xgram, fileName) : PlainRecord(xgram));
        }
    }
    return reference;
}

struct Variant {
    const Program* Binary;
    std::optional<int> Threads;
};

const std::vector<Variant>& AllVariants() {
    static const std::vector<Variant> variants = {
        {&Monad(), std::nullopt}, {&Mirelund(), 1}, {&Mirelund(), 3}, {&Mirelund(), 16}, {&Mirelund(), 32}};
    return variants;
}

const std::vector<Variant>& TwoVariants() {
    static const std::vector<Variant> variants = {{&Monad(), std::nullopt}, {&Mirelund(), std::nullopt}};
    return variants;
}

struct Job {
    std::string Name;
    std::string Content;
    Search What;
    std::string ExpectedOut;  // normalized
    int ExpectedExit = 0;
    std::vector<std::string> Records;  // in file order
    const std::vector<Variant>* Variants = &TwoVariants();
};

constexpr const char* kInputName = "input.txt";

std::string StatusLines(const Search& search, const Reference& reference) {
    const uint64_t dumped = reference.Records.size();
    return search.Regime == Mode::Exact ? ExactReport(dumped)
                                        : LineScanReport(reference.Total, reference.Checked, dumped);
}

// The job a complete run gives: every pass's progress line, the report, the reference records.
Job Completes(std::string name, std::string content, Search search, const std::vector<Variant>& variants) {
    const Reference reference = ReferenceRun(search, content, kInputName);
    const std::string out = SetupLines(std::to_string(search.Kilobytes)) +
                            ProgressLines(FullPassCount(content, static_cast<uint64_t>(search.Kilobytes) * 1024)) +
                            StatusLines(search, reference);
    return {std::move(name), std::move(content), std::move(search), out, 0, reference.Records, &variants};
}

// The job of a run that fails on a too long line in pass failingPass, after passes that covered
// earlierLines (whose records stay in the dump).
Job FailsInPass(std::string name, std::string content, Search search, size_t failingPass,
                std::string_view earlierLines) {
    const Reference reference = ReferenceRun(search, earlierLines, kInputName);
    const std::string out =
        SetupLines(std::to_string(search.Kilobytes)) + ProgressLines(failingPass) + std::string(kTooLongLine);
    return {std::move(name), std::move(content), std::move(search), out, 1, reference.Records, &TwoVariants()};
}

class ReadLoopTest : public E2eTest {
protected:
    void RunJobs(const std::vector<Job>& jobs) const {
        std::vector<Invocation> runs;
        std::vector<const Job*> jobOf;
        for (const Job& job : jobs) {
            WriteFile(job.Name + "." + kInputName, job.Content);
            for (const Variant& variant : *job.Variants) {
                std::string subdir = job.Name + "-" + variant.Binary->Name;
                if (variant.Threads) subdir.append("-").append(std::to_string(*variant.Threads));
                std::filesystem::create_directories(PathOf(subdir));
                std::filesystem::create_hard_link(PathOf(job.Name + "." + kInputName),
                                                  PathOf(subdir + "/" + kInputName));
                runs.push_back({variant.Binary, job.What.Args(kInputName), subdir, variant.Threads});
                jobOf.push_back(&job);
            }
        }
        const std::vector<Outcome> outcomes = RunAll(runs);
        for (size_t r = 0; r < runs.size(); ++r) {
            SCOPED_TRACE(runs[r].Subdir);
            const Job& job = *jobOf[r];
            EXPECT_EQ(outcomes[r].ExitCode, job.ExpectedExit);
            EXPECT_EQ(Normalized(outcomes[r], runs[r]), job.ExpectedOut);
            ASSERT_TRUE(outcomes[r].Dump.has_value());
            // Every team size writes the records in file order, as the single-thread program does.
            std::string expected;
            for (const std::string& record : job.Records) expected += record;
            EXPECT_TRUE(*outcomes[r].Dump == expected) << "records differ from the reference in file order";
        }
    }
};

// ---- Generated files over hundreds of passes --------------------------------------------------

// Random lines over a small alphabet, some holding the planted string (inside other text, or alone
// with one byte changed). Lines stay within maxLineBytes, LF included, which keeps every pass of
// the buffers used here clear of the too-long-line failures.
std::string GeneratedLines(uint32_t seed, size_t targetBytes, size_t maxLineBytes, const std::string& planted,
                           std::string_view ending) {
    std::mt19937 random(seed);
    const std::string alphabet = "abcAB -";
    std::string content;
    while (content.size() < targetBytes) {
        std::string line;
        const uint32_t kind = random() % 10;
        if (kind == 0) {
            line = planted;
            line[random() % line.size()] = alphabet[random() % alphabet.size()];
        } else {
            const size_t length = random() % (maxLineBytes - 2);
            for (size_t i = 0; i < length; ++i) line += alphabet[random() % alphabet.size()];
            if (kind == 1 && planted.size() <= maxLineBytes - 3 - line.size()) {
                line.insert(random() % (line.size() + 1), planted);
            }
        }
        const uint32_t end = random() % 20;
        content += line + (end < 16 ? "\n" : end < 19 ? "\r\n" : "\r\r\n");
    }
    content.pop_back();  // the file's end: an LF, nothing, or a CR
    if (content.back() == '\r') content.pop_back();
    content += ending;
    return content;
}

struct SweepCase {
    const char* Name;
    Search What;
    size_t MaxLineBytes;
    std::string Planted;
    std::string Ending;
};

void PrintTo(const SweepCase& sweep, std::ostream* out) { *out << sweep.Name; }

class GeneratedSweepTest : public ReadLoopTest, public testing::WithParamInterface<SweepCase> {};

TEST_P(GeneratedSweepTest, EveryHitWrittenOnceBySixRunsAlike) {
    const SweepCase& sweep = GetParam();
    const size_t bufferBytes = static_cast<size_t>(sweep.What.Kilobytes) * 1024;
    const std::string content = GeneratedLines(1234567u + static_cast<uint32_t>(sweep.What.Kilobytes),
                                               300 * bufferBytes, sweep.MaxLineBytes, sweep.Planted, sweep.Ending);
    const Job job = Completes("sweep", content, sweep.What, AllVariants());
    ASSERT_GE(FullPassCount(content, bufferBytes), 250u);
    ASSERT_GE(job.Records.size(), 200u) << "the generated file holds too few hits to show anything";
    RunJobs({job});
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

INSTANTIATE_TEST_SUITE_P(
    Buffers, GeneratedSweepTest,
    testing::Values(SweepCase{"exact_1KB", {Mode::Exact, "ab", "", nullptr, 1}, 30, "ab", "\r"},
                    SweepCase{"exact_2KB", {Mode::Exact, "bcA-", "", nullptr, 2}, 60, "bcA-", "\n"},
                    SweepCase{"exact_3KB", {Mode::Exact, "abcAbc-Bcab", "", nullptr, 3}, 90, "abcAbc-Bcab", ""},
                    SweepCase{"wildcards_1KB",
                              {Mode::Wildcards, "*Ab*", "", [](std::string_view x) { return Contains(x, "ab"); }, 1},
                              30,
                              "ab",
                              ""},
                    SweepCase{"wildcards_2KB",
                              {Mode::Wildcards, "*b-c", "", [](std::string_view x) { return x.ends_with("b-c"); }, 2},
                              60,
                              "b-c",
                              "\r"},
                    SweepCase{"wildcards_3KB",
                              {Mode::Wildcards, "ab*", "", [](std::string_view x) { return x.starts_with("ab"); }, 3},
                              90,
                              "ab",
                              "\n"},
                    SweepCase{"fuzzy_1KB", {Mode::Fuzzy, "abcab", "1", nullptr, 1}, 30, "abcab", "\n"},
                    SweepCase{"fuzzy_2KB", {Mode::Fuzzy, "aBc-ab", "2", nullptr, 2}, 60, "aBc-ab", ""},
                    SweepCase{"fuzzy_3KB", {Mode::Fuzzy, "abcabcab", "1", nullptr, 3}, 90, "abcabcab", "\r"}),
    [](const testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.Name); });

// ---- Hand-built layouts -----------------------------------------------------------------------

// Lines of exactly `width` bytes (LF included) filling `bytes`; every third one holds ramjet.
std::string FixedLines(size_t bytes, size_t width, int firstNumber = 0) {
    std::string lines;
    for (int number = firstNumber; lines.size() + width <= bytes; ++number) {
        std::string line = (number % 3 == 0 ? "ramjet " : "plain ") + std::to_string(number) + " ";
        line.resize(width - 1, '.');
        lines += line + "\n";
    }
    lines.resize(bytes, 'x');  // a remainder shorter than a line has no LF
    return lines;
}

Search ExactRamjet(int kilobytes) { return {Mode::Exact, "ramjet", "", nullptr, kilobytes}; }
Search WildcardRamjet(int kilobytes) {
    return {Mode::Wildcards, "*RamJet*", "", [](std::string_view x) { return Contains(x, "ramjet"); }, kilobytes};
}
Search FuzzyAll(int kilobytes) { return {Mode::Fuzzy, "ramjet", "-1", nullptr, kilobytes}; }

using BufferEdgeTest = ReadLoopTest;

TEST_F(BufferEdgeTest, FileOfBufferSizeAndOneByteEitherSide) {
    std::string full = FixedLines(1024, 32);
    full.replace(992, 31, "ramjet last line of the buffer.");  // the 32nd line ends at the buffer's end
    std::string noFinalLf = full;
    noFinalLf.back() = 'x';
    std::string crAtEnd = full;
    crAtEnd.back() = '\r';
    std::string eightBuffers;
    for (int block = 0; block < 8; ++block) eightBuffers += FixedLines(1024, 32, block * 32);
    eightBuffers.back() = 'x';  // ends exactly at the end of the eighth full pass, without LF
    const struct {
        const char* Name;
        std::string Content;
        size_t Passes;
    } files[] = {
        {"1023", full.substr(0, 1023), 0}, {"1024-lf", full, 1},          {"1024-no-lf", noFinalLf, 1},
        {"1024-cr", crAtEnd, 1},           {"1025", noFinalLf + "\n", 1},  // the buffer ends inside the last line; its LF is the final chunk
        {"8192-no-lf", eightBuffers, 8},
    };
    std::vector<Job> jobs;
    for (const auto& file : files) {
        EXPECT_EQ(FullPassCount(file.Content, 1024), file.Passes) << file.Name;
        jobs.push_back(Completes(std::string("exact-") + file.Name, file.Content, ExactRamjet(1), TwoVariants()));
        jobs.push_back(
            Completes(std::string("wildcards-") + file.Name, file.Content, WildcardRamjet(1), TwoVariants()));
    }
    RunJobs(jobs);
}

using EmptySliceTest = ReadLoopTest;

TEST_F(EmptySliceTest, LineCoveringANominalSliceLeavesAnEmptySliceAndNoFailure) {
    // Each block fills one buffer exactly and puts one long line across the first search points:
    // 2 KB: offsets 100..260 cover points 127 and 255, whose windows both end the line;
    // 3 KB: offsets 150..400 cover points 191 and 383 likewise.
    auto blocks = [](size_t bufferBytes, size_t longStart, size_t longEnd) {
        std::string content;
        for (int block = 0; block < 10; ++block) {
            std::string head = FixedLines(longStart, 25, block * 200);
            std::string longLine = "long ramjet " + std::to_string(block) + " ";
            longLine.resize(longEnd - longStart, 'L');
            content += head + longLine + "\n" + FixedLines(bufferBytes - longEnd - 1, 25, block * 200 + 10);
            content.back() = '\n';  // the block ends with an LF at the buffer's last byte
        }
        return content + "ramjet tail";
    };
    const std::string twoKb = blocks(2048, 100, 260);
    const std::string threeKb = blocks(3072, 150, 400);
    RunJobs({
        Completes("exact-2KB", twoKb, ExactRamjet(2), AllVariants()),
        Completes("wildcards-2KB", twoKb, WildcardRamjet(2), AllVariants()),
        Completes("fuzzy-2KB", twoKb, FuzzyAll(2), TwoVariants()),
        Completes("exact-3KB", threeKb, ExactRamjet(3), AllVariants()),
        Completes("wildcards-3KB", threeKb, WildcardRamjet(3), TwoVariants()),
        Completes("fuzzy-3KB", threeKb, FuzzyAll(3), TwoVariants()),
    });
}

using TooLongLineTest = ReadLoopTest;

TEST_F(TooLongLineTest, EachFailureStopsTheRunInItsPassAndKeepsEarlierRecords) {
    // Pass 1 is a clean buffer of 32 lines ending at its last byte; pass 2 holds the fault, at
    // buffer offsets equal to file offsets minus 1024. The 1 KB buffer has e = 64 and W = 56.
    const std::string firstPass = FixedLines(1024, 32);
    const std::string after = FixedLines(2048, 32, 500);
    auto line = [](size_t bytesWithLf) {
        std::string text = "ramjet in a long line ";
        text.resize(bytesWithLf - 1, 'y');
        return text + "\n";
    };
    // (a) no LF in the whole buffer.
    const std::string noLineFeed = firstPass + std::string(1500, 'a') + "\n" + after;
    // (b) the line over search point 63 ends W bytes after it (LF at 119); one byte less is fine.
    const std::string windowMissed = firstPass + line(120) + after;
    const std::string windowHit = firstPass + line(119) + after;
    // (c) the chunk's last complete line covers the fifteenth search point, 959: LF at 980, then
    // 43 bytes without LF up to the buffer's end.
    const std::string lastLineOverPoint =
        firstPass + FixedLines(928, 32, 600) + line(53) + std::string(43, 'z') + after;
    // (c) the fifteenth boundary LF (959) is followed only by an empty line (LF at 960).
    const std::string emptyLastLine = firstPass + FixedLines(960, 32, 600) + "\n" + std::string(63, 'z') + after;
    RunJobs({
        FailsInPass("a-no-line-feed", noLineFeed, ExactRamjet(1), 2, firstPass),
        FailsInPass("b-window-missed", windowMissed, ExactRamjet(1), 2, firstPass),
        Completes("b-window-hit", windowHit, ExactRamjet(1), TwoVariants()),
        FailsInPass("c-last-line-over-point", lastLineOverPoint, ExactRamjet(1), 2, firstPass),
        FailsInPass("c-empty-last-line", emptyLastLine, WildcardRamjet(1), 2, firstPass),
    });
}

// A 4 MiB buffer (e = 256 KiB, W = 305,816 bytes) is read in 16 pieces and each slice's lines are
// scanned as the pieces arrive. Pass 2 fails late: its first slices have written their records by
// then, and the dump must keep pass 1's alone. Both programs read and scan the exact regime here
// without a team; Mirelund's team takes the wildcards passes.
TEST_F(TooLongLineTest, FailureLateInAPassReadInPiecesKeepsTheEarlierPassesRecordsOnly) {
    constexpr int kilobytes = 4096;
    constexpr size_t bufferBytes = size_t{kilobytes} * 1024;
    static_assert(bufferBytes >= 16 * StreamPieceBytes);
    const uint64_t e = NominalSliceLength(bufferBytes), w = BoundaryWindow(bufferBytes);
    const std::string firstPass = FixedLines(bufferBytes, 32);
    const std::string after = FixedLines(bufferBytes, 32, 500000);
    auto line = [](uint64_t bytesWithLf) {
        std::string text = "ramjet in a long line ";
        text.resize(bytesWithLf - 1, 'y');
        return text + "\n";
    };
    // (b) the line over search point 14e - 1 ends W bytes after it.
    const size_t longStart = 14 * e - 64;
    const std::string windowMissed =
        firstPass + FixedLines(longStart, 32, 200000) + line(14 * e - 1 + w - longStart + 1) + after;
    // (c) the chunk's last complete line covers the fifteenth search point.
    const std::string lastLineOverPoint =
        firstPass + FixedLines(15 * e - 32, 32, 200000) + line(53) + std::string(e - 21, 'z') + after;
    RunJobs({
        FailsInPass("b-window-missed-exact", windowMissed, ExactRamjet(kilobytes), 2, firstPass),
        FailsInPass("b-window-missed-wildcards", windowMissed, WildcardRamjet(kilobytes), 2, firstPass),
        FailsInPass("c-last-line-over-point", lastLineOverPoint, ExactRamjet(kilobytes), 2, firstPass),
    });
}

using PiecesTest = ReadLoopTest;

// Passes read in pieces give the records and counters of the model: pieces that end exactly at an
// LF (32-byte lines), lines across piece ends (random lengths), and a line longer than a piece that
// covers a search point and ends on its window's last byte.
TEST_F(PiecesTest, SlicesOverManyPiecesGiveTheModelsRecordsAndCounters) {
    constexpr int kilobytes = 4096;
    constexpr size_t bufferBytes = size_t{kilobytes} * 1024;
    const uint64_t e = NominalSliceLength(bufferBytes), w = BoundaryWindow(bufferBytes);
    const std::string fixed = FixedLines(3 * bufferBytes + 12345, 32);
    const std::string random = GeneratedLines(4242, 2 * bufferBytes + 777, 90, "ramjet", "\r");
    const size_t longStart = 5 * e - 64;
    std::string longLine = "ramjet in a long line ";
    longLine.resize(5 * e - 1 + w - 1 - longStart, 'y');
    ASSERT_GT(longLine.size(), StreamPieceBytes);
    const std::string withLongLine = FixedLines(bufferBytes + 640, 32) + FixedLines(longStart - 640, 32, 300000) +
                                     longLine + "\n" + FixedLines(bufferBytes, 30, 400000);
    RunJobs({
        Completes("fixed-exact", fixed, ExactRamjet(kilobytes), TwoVariants()),
        Completes("fixed-wildcards", fixed, WildcardRamjet(kilobytes - 1), TwoVariants()),
        Completes("random-exact", random, ExactRamjet(kilobytes - 1), TwoVariants()),
        Completes("random-fuzzy", random, FuzzyAll(kilobytes), TwoVariants()),
        Completes("long-line-exact", withLongLine, ExactRamjet(kilobytes), TwoVariants()),
        Completes("long-line-wildcards", withLongLine, WildcardRamjet(kilobytes), TwoVariants()),
    });
}

using SkippedLinesTest = ReadLoopTest;

TEST_F(SkippedLinesTest, FuzzyLinesOver126BytesInsidePassesAreSkippedAndTheRunGoesOn) {
    // A 127-byte xgram (bare LF) used to stop the run from a slice; now it only adds to Total.
    const size_t longest = MaxLevenshteinXgramLength;
    std::string content;
    for (int block = 0; block < 40; ++block) {
        content += FixedLines(300, 30, block * 10);
        content += std::string(longest + 1, 'c') + "\n" + FixedLines(60, 30, block * 10 + 5);
        content += std::string(longest, 'b') + "\r\n" + FixedLines(60, 30, block * 10 + 7);
        content += std::string(longest + 1, 'd') + "\r\n";
    }
    RunJobs({Completes("fuzzy-3KB", content, FuzzyAll(3), AllVariants())});
}

}  // namespace
}  // namespace e2e
