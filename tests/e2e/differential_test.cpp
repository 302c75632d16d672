// Differential test of whole runs: seeded random files (words, LF and CR LF mixed, empty lines, lone
// CR lines, CR CR LF, NUL and high bytes, long lines at every length limit, with and without a final
// LF) and random patterns in all three regimes, run by Mirelund_MONAD and by Mirelund with 1, 2, 3, 5,
// 12, 16, 17, 40 and 64 threads through Master-Buffers of odd and even sizes, checked against a model of the run
// written here from the rules: the read loop with its boundary windows (and so its too-long-line
// failures, which small buffers meet), the line limits of each regime, and plain matchers.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_support.h"
#include "match/limits.h"
#include "support/line_rules.h"
#include "support/slice_rules.h"

namespace e2e {
namespace {

using namespace std::string_literals;

constexpr std::string_view kWildcardBytes = "*@#^$|~`.";

// ---- The model --------------------------------------------------------------------------------

enum class Regime { Exact, Wildcards, Fuzzy };

struct Search {
    std::optional<std::string> Distance;  // fuzzy: the first parameter as typed
    std::string Pattern;                  // as typed
    std::string FileArgument;             // relative to the run's own subdirectory

    Regime Kind() const {
        if (Distance) return Regime::Fuzzy;
        return Pattern.find_first_of(kWildcardBytes) != std::string::npos ? Regime::Wildcards : Regime::Exact;
    }
    std::vector<std::string> Args(int kilobytes) const {
        std::vector<std::string> args;
        if (Distance) args.push_back(*Distance);
        args.insert(args.end(), {Pattern, FileArgument, std::to_string(kilobytes)});
        return args;
    }
};

bool Alpha(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
// One line of the file (its bytes before the LF, a CR included) as the run treats it.
struct LineVerdict {
    size_t End = 0;  // offset one past the line's last byte, where its LF is (or the file ends)
    bool Counted = false, Checked = false;
    std::optional<std::string> Record;
};

std::vector<LineVerdict> JudgeLines(const Search& search, std::string_view content, bool kilobytesEven) {
    const Regime regime = search.Kind();
    const bool withSource = kilobytesEven && regime != Regime::Fuzzy;
    const std::string shownPattern = regime == Regime::Wildcards ? Lowered(search.Pattern) : search.Pattern;
    const uint32_t k = search.Distance ? static_cast<uint32_t>(std::stoi(*search.Distance)) : 0;
    std::vector<LineVerdict> verdicts;
    for (size_t begin = 0; begin < content.size();) {
        size_t end = content.find('\n', begin);
        if (end == std::string_view::npos) end = content.size();  // the last line without LF is a line
        const std::string_view raw = content.substr(begin, end - begin);
        const std::string_view xgram = WithoutCr(raw);
        LineVerdict verdict;
        verdict.End = end;
        bool hit = false;
        switch (regime) {
            case Regime::Exact:
                // No line holds an LF, so a pattern with one finds nothing; hits in lines of
                // ExactLineLimit bytes or more are dropped.
                hit = raw.size() < ExactLineLimit && search.Pattern.find('\n') == std::string::npos &&
                      raw.find(search.Pattern) != std::string_view::npos;
                break;
            case Regime::Wildcards:
            case Regime::Fuzzy: {
                const bool fuzzy = regime == Regime::Fuzzy;
                const support::LineVerdict judged = support::JudgeLine({fuzzy, search.Pattern, k}, raw);
                verdict.Counted = true;
                verdict.Checked = judged.Checked;
                hit = judged.Hit;
                break;
            }
        }
        if (hit)
            verdict.Record = withSource ? SourceRecord(shownPattern, xgram, search.FileArgument) : PlainRecord(xgram);
        verdicts.push_back(std::move(verdict));
        begin = end + 1;
    }
    return verdicts;
}

// What the read loop does to the file: the full passes it makes, whether one of them fails with a
// too long line, and how many leading bytes of the file were scanned (all of them, or the chunks of
// the passes before the failing one).
struct ReadLoopResult {
    size_t Passes = 0;
    bool TooLongLine = false;
    size_t ScannedBytes = 0;
};

ReadLoopResult ModelReadLoop(std::string_view content, uint64_t bufferBytes) {
    ReadLoopResult result;
    result.ScannedBytes = content.size();
    if (content.size() < bufferBytes) return result;  // one final chunk, no pass that can fail
    uint64_t remaining = content.size(), nextRead = 0, carryOver = 0;
    for (;;) {
        const uint64_t request = bufferBytes - carryOver;
        const uint64_t bufferStart = nextRead - carryOver;  // file offset of the buffer's first byte
        const std::string_view buffer = content.substr(bufferStart, bufferBytes);
        nextRead += request;
        remaining -= request;
        ++result.Passes;
        auto fail = [&] {
            result.TooLongLine = true;
            result.ScannedBytes = bufferStart;
            return result;
        };
        // The boundary search by the plain rules: the carry-over, the 16 windows, slice 15's length.
        const auto* bytes = reinterpret_cast<const uint8_t*>(buffer.data());
        const support::RuleCut cut = support::CutByTheRules(bytes, bufferBytes);
        if (!cut.Ok) return fail();
        carryOver = cut.CarryOver;
        if (remaining < bufferBytes - carryOver) return result;
    }
}

struct Expectation {
    int ExitCode = 0;
    std::string Out;                   // normalized
    std::vector<std::string> Records;  // file order
};

Expectation Expect(const Search& search, const std::vector<LineVerdict>& verdicts, std::string_view content,
                   int kilobytes) {
    const ReadLoopResult loop = ModelReadLoop(content, uint64_t(kilobytes) * 1024);
    Expectation expected;
    uint64_t total = 0, checked = 0;
    for (const LineVerdict& verdict : verdicts) {
        if (loop.TooLongLine && verdict.End >= loop.ScannedBytes) break;
        total += verdict.Counted;
        checked += verdict.Checked;
        if (verdict.Record) expected.Records.push_back(*verdict.Record);
    }
    expected.Out = SetupLines(std::to_string(kilobytes)) + ProgressLines(loop.Passes);
    if (loop.TooLongLine) {
        expected.ExitCode = 1;
        expected.Out += kTooLongLine;
    } else if (search.Kind() == Regime::Exact) {
        expected.Out += ExactReport(expected.Records.size());
    } else {
        expected.Out += LineScanReport(total, checked, expected.Records.size());
    }
    return expected;
}

// ---- Generated files and patterns -------------------------------------------------------------

// Short: no line longer than 20 bytes, so no pass of any buffer fails. Long: lines at every length
// limit. WindowSeam: many lines of 55 and 56 bytes, whose LF can fall on the last byte of the 56-byte
// boundary window of a 1 KB buffer, or (56 only) on the byte just behind it.
enum class LineMix { Short, Long, WindowSeam };
enum class Aim { Anywhere, LastLine, AcrossLineFeed, LongLineEnd };

class Generator {
public:
    explicit Generator(uint64_t seed) : random_(seed) {}

    size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        return items[Below(items.size())];
    }

    // A short line: at most 20 bytes before the LF, CR included, so that no boundary window of a
    // 1 KB buffer (56 bytes) can miss its LF.
    std::string ShortLine() {
        static const std::vector<std::string> words = {
            "ramjet",   "RamJet", "ramjets", "outsize", "outsized", "Psyche", "psychic", "metal",
            "fatigue",  "a",      "ab",      "abc",     "x*y",      "a.b",    "12-34",   "caf\xC3\xA9",
            "\xE9\xC9", "\xFF",   "n\0l"s,   "\0"s,     "TAB\tx",   "[{]}",   "ize"};
        std::string line;
        switch (Below(10)) {
            case 0: break;                 // empty line
            case 1: line = "\r"; break;    // lone CR: an empty xgram
            case 2: line = "\r\r"; break;  // CR CR LF keeps one CR
            default: {
                const size_t count = 1 + Below(3);
                for (size_t w = 0; w < count; ++w) {
                    if (w != 0) line += Pick<std::string>({" ", "-", "", "  "});
                    line += Pick(words);
                }
                if (Chance(0.3)) line += "\r";
            }
        }
        if (line.size() > 20) line.resize(20);
        return line;
    }

    // A line of exactly `length` bytes before the LF, a CR counted, ending with a hit word.
    std::string LongLine(size_t length) {
        const bool withCr = Chance(0.5);
        std::string line;
        while (line.size() < length)
            line += Pick<std::string>({"Lorem ", "ipsum ", "DOLOR ", "\xC3\xA9t\xC3\xA9 ", "\0 "s});
        const std::string tail = "ramjet"s + (withCr ? "\r" : "");
        line.resize(length >= tail.size() ? length - tail.size() : 0);
        line += tail;
        line.resize(length);
        return line;
    }

    // Files with long lines mix in lines around the fuzzy limits and around the boundary windows of
    // the 1, 2, 3 and 7 KB buffers (56, 140, 224 and 504 bytes) throughout, and lines of 500 bytes and
    // more (up to past the exact and wildcards limits) only after a random point, so that buffers
    // fail in later passes too.
    std::string File(size_t targetBytes, LineMix mix, int ending) {
        const bool longLines = mix == LineMix::Long;
        constexpr size_t fuzzy = FuzzyLineBound, exact = ExactLineLimit, wildcards = WildcardsLineBound;
        static const std::vector<size_t> medium = {55,  56,  57,  fuzzy - 3, fuzzy - 2, fuzzy - 1, fuzzy, fuzzy + 1,
                                                   139, 140, 141, 223,       224,       225,       503,   504};
        static const std::vector<size_t> huge = {500,       3000,          5000,      exact - 2,     exact - 1, exact,
                                                 exact + 1, wildcards - 1, wildcards, wildcards + 1, 25000};
        const size_t hugeFrom = Below(targetBytes / 2 + 1);
        std::string content;
        while (content.size() < targetBytes) {
            if (mix == LineMix::WindowSeam && Chance(0.1))
                content += LongLine(Below(3) == 0 ? 56 : 55);
            else if (longLines && Chance(0.01))
                content += LongLine(Pick(medium));
            else if (longLines && content.size() >= hugeFrom && Chance(0.005))
                content += LongLine(Pick(huge));
            else
                content += ShortLine();
            content += "\n";
        }
        if (content.empty()) return content;
        switch (ending) {
            case 0: content.resize(targetBytes); break;  // cut anywhere, often inside a line
            case 1: break;                               // a final LF
            case 2: content.back() = '\r'; break;        // a last line ending in a CR at end of file
            case 3: content.pop_back(); break;           // a last line without LF
            default:
                // After the first pass of a 1 KB buffer the rest fills the buffer exactly: one more
                // full pass, then nothing is left.
                content.resize(content.rfind('\n', 1023) + 1 + 1024);
        }
        return content;
    }

    // The xgram of a random line of the file (at most its last maxLength bytes), or a stretch of
    // one; NUL bytes (impossible in a command-line argument) replaced.
    std::string PieceOf(std::string_view content, size_t maxLength, bool wholeLine, char forNul = 'x',
                        bool lastLine = false) {
        if (content.empty()) return "ramjet";
        const size_t at = lastLine ? content.size() - 1 : Below(content.size());
        size_t lineEnd = content.find('\n', at);
        if (lineEnd == std::string_view::npos) lineEnd = content.size();
        const size_t before = at == 0 ? std::string_view::npos : content.rfind('\n', at - 1);
        const size_t lineBegin = before == std::string_view::npos ? 0 : before + 1;
        std::string_view line = WithoutCr(content.substr(lineBegin, lineEnd - lineBegin));
        if (line.size() > maxLength) line = line.substr(line.size() - maxLength);  // long lines end in hits
        std::string piece(line);
        if (!wholeLine && !piece.empty()) {
            const size_t begin = Below(piece.size());
            piece = piece.substr(begin, 1 + Below(piece.size() - begin));
        }
        std::replace(piece.begin(), piece.end(), '\0', forNul);
        return piece;
    }

    // A pattern aimed anywhere in the file, or at one of the places where a rule decides: the last
    // line (no LF after it, or a CR just before the end of the file), bytes around an LF (which lie
    // in no line) and the hit word that ends every long line (hits in lines over a limit vanish).
    Search ExactSearch(std::string_view content, Aim aim) {
        std::string pattern;
        switch (aim) {
            case Aim::LastLine: pattern = PieceOf(content, 12, false, '\xC3', true); break;
            case Aim::AcrossLineFeed: {
                const size_t at = content.find('\n', content.empty() ? 0 : Below(content.size()));
                pattern = at == std::string_view::npos || at < 2 ? "jet\nRam" : std::string(content.substr(at - 2, 5));
                std::replace(pattern.begin(), pattern.end(), '\0', 'x');
                break;
            }
            case Aim::LongLineEnd: pattern = Pick<std::string>({"ramjet", "jet\r", "ramje"}); break;
            case Aim::Anywhere:
                switch (Below(4)) {
                    case 0: pattern = "ramjet\r"; break;  // a CR at the end matches the one before an LF
                    case 1: pattern = "f\xC3\xA9"; break;
                    default: pattern = PieceOf(content, 12, false, '\xC3');
                }
        }
        std::erase_if(pattern, [](char c) { return kWildcardBytes.find(c) != std::string_view::npos; });
        if (pattern.size() < 2) pattern = "ramjet";
        return {std::nullopt, pattern, ""};
    }

    Search WildcardsSearch(std::string_view content, Aim aim) {
        static const std::vector<std::string> generic = {
            "*",      "*ramjet*", "*a*", "#*", "^^^^", "*`*", "~", "@", "*\r", ".", "*ize", "out^^^^^^^^^^^^^ize*",
            "$$$$$$", "*|",       "*~*~"};
        if (aim == Aim::LongLineEnd) return {std::nullopt, Pick<std::string>({"*ramjet", "*|", "*jet\r"}), ""};
        if (aim != Aim::LastLine && Chance(0.25)) return {std::nullopt, Pick(generic), ""};
        const bool wholeLine = Chance(0.6);
        std::string pattern;
        // A NUL in the line becomes a tilde: one NON-ALPHA byte, as a NUL is.
        const std::string source = PieceOf(content, 100, wholeLine, '~', aim == Aim::LastLine);
        for (const char c : source) {
            const double roll = std::uniform_real_distribution<double>(0, 1)(random_);
            const auto b = static_cast<uint8_t>(c);
            if (roll < 0.1) {
                // Mostly a wildcard that admits the byte it replaces; now and then one that refuses it.
                const bool admits = !Chance(0.1);
                pattern += Alpha(b) == admits ? Pick<std::string>({"$", "^", "#", "@"}) : Pick<std::string>({"~", "|"});
            } else if (roll < 0.16) {
                pattern += Pick<std::string>({"*", ".", "`"});
                pattern += c;
            } else {
                pattern += Alpha(b) && Chance(0.3) ? static_cast<char>(b ^ 0x20) : c;  // flip the case
            }
        }
        // The tail of a longer line needs a leading star to match it.
        if (!wholeLine || source.size() == 100 || Chance(0.2)) pattern = "*" + pattern;
        if (!wholeLine || Chance(0.2)) pattern += "*";
        if (pattern.find_first_of(kWildcardBytes) == std::string::npos) pattern += "@";
        if (pattern.size() > MaxPatternLength) pattern.resize(MaxPatternLength);
        return {std::nullopt, pattern, ""};
    }

    Search FuzzySearch(std::string_view content, Aim aim) {
        const std::string distance = Pick<std::string>({"0", "1", "2", "3", "-1"});
        if (aim == Aim::LongLineEnd) return {"-1", "ramjet", ""};  // every line within the limits is written
        if (aim != Aim::LastLine && Chance(0.1)) return {distance, "", ""};
        std::string pattern = PieceOf(content, MaxPatternLength, Chance(0.8), 'x', aim == Aim::LastLine);
        for (size_t edits = Below(3); edits > 0 && !pattern.empty(); --edits) {
            const size_t at = Below(pattern.size());
            switch (Below(3)) {
                case 0: pattern.erase(at, 1); break;
                case 1: pattern.insert(at, 1, 'q'); break;
                default: pattern[at] = 'Z'; break;
            }
        }
        if (pattern.size() > MaxPatternLength) pattern.resize(MaxPatternLength);
        return {distance, pattern, ""};
    }

private:
    std::mt19937_64 random_;
};

// ---- Running and comparing ---------------------------------------------------------------------

// Where two long byte strings first differ, with a little context, instead of both in full.
std::string FirstDifference(std::string_view actual, std::string_view expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    auto around = [at](std::string_view s) {
        const size_t from = at < 40 ? 0 : at - 40;
        return testing::PrintToString(std::string(s.substr(from, 80)));
    };
    return "sizes " + std::to_string(actual.size()) + " (actual) and " + std::to_string(expected.size()) +
           " (expected), first difference at byte " + std::to_string(at) + "\n  actual:   " + around(actual) +
           "\n  expected: " + around(expected);
}

std::string Joined(const std::vector<std::string>& records) {
    std::string joined;
    for (const std::string& record : records) joined += record;
    return joined;
}

struct DifferentialCase {
    const char* Name;
    Regime Kind;
    uint64_t Seed;
    size_t FileBytes;
    LineMix Lines;
    int Ending;  // 0 cut anywhere, 1 final LF, 2 final CR, 3 no final LF, 4 a second 1 KB pass ends the file
    Aim FirstAim;
};

void PrintTo(const DifferentialCase& c, std::ostream* out) { *out << c.Name; }

class DifferentialTest : public E2eTest, public testing::WithParamInterface<DifferentialCase> {};

TEST_P(DifferentialTest, BothProgramsAtEveryBufferAndTeamSizeMatchTheModel) {
    const DifferentialCase& param = GetParam();
    SCOPED_TRACE("seed " + std::to_string(param.Seed));
    Generator generator(param.Seed);
    // Two files, each searched once: the first with a pattern aimed as the case says, the second with
    // one drawn from its last line.
    std::vector<std::string> contents;
    std::vector<Search> searches;
    for (int s = 0; s < 2; ++s) {
        contents.push_back(generator.File(param.FileBytes, param.Lines, param.Ending));
        const std::string name = "text" + std::to_string(s) + ".wrd";
        WriteFile(name, contents.back());
        const Aim aim = s == 0 ? param.FirstAim : Aim::LastLine;
        switch (param.Kind) {
            case Regime::Exact: searches.push_back(generator.ExactSearch(contents.back(), aim)); break;
            case Regime::Wildcards: searches.push_back(generator.WildcardsSearch(contents.back(), aim)); break;
            case Regime::Fuzzy: searches.push_back(generator.FuzzySearch(contents.back(), aim)); break;
        }
        searches.back().FileArgument = "../" + name;
        ASSERT_EQ(searches.back().Kind(), param.Kind) << testing::PrintToString(searches.back().Pattern);
    }
    // Odd and even sizes give both record forms; files with long lines also go through buffers whose
    // windows take any line the regimes test.
    // Files of more than a megabyte go through buffers of a megabyte too, whose passes the team
    // scans in parts in the line regimes (and whose final chunk too, when it is large enough).
    std::vector<int> kilobytes = {1, 2, 3, 7, 64};
    if (param.Lines == LineMix::Long || param.FileBytes > 1000000) kilobytes.insert(kilobytes.end(), {1024, 1025});
    const std::vector<std::optional<int>> teams = {std::nullopt, 1, 2, 3, 5, 12, 16, 17, 40, 64};  // nullopt: MONAD

    std::vector<Invocation> runs;
    std::vector<Expectation> expected;
    for (size_t s = 0; s < searches.size(); ++s) {
        for (const bool even : {false, true}) {
            const std::vector<LineVerdict> verdicts = JudgeLines(searches[s], contents[s], even);
            for (const int kb : kilobytes) {
                if ((kb % 2 == 0) != even) continue;
                const Expectation expectation = Expect(searches[s], verdicts, contents[s], kb);
                for (const std::optional<int>& team : teams) {
                    const Program* program = team ? &Mirelund() : &Monad();
                    runs.emplace_back(program, searches[s].Args(kb),
                                      std::to_string(s) + "-" + std::to_string(kb) + "KB-" + program->Name +
                                          (team ? "-" + std::to_string(*team) : ""),
                                      team);
                    runs.back().TimeLimitSeconds = 30;
                    expected.push_back(expectation);
                }
            }
        }
    }

    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir + " pattern " + testing::PrintToString(runs[r].Args[runs[r].Args.size() - 3]));
        EXPECT_EQ(outcomes[r].ExitCode, expected[r].ExitCode);
        const std::string out = Normalized(outcomes[r], runs[r]);
        EXPECT_TRUE(out == expected[r].Out) << "stdout: " << FirstDifference(out, expected[r].Out);
        ASSERT_TRUE(outcomes[r].Dump.has_value()) << "no Mirelund.txt";
        // Every team size writes the records in file order, as the single-thread program does.
        const std::string want = Joined(expected[r].Records);
        EXPECT_TRUE(*outcomes[r].Dump == want) << "dump in file order: " << FirstDifference(*outcomes[r].Dump, want);
    }
}

// Short-line files of sizes from empty to many passes of the largest buffer, some exactly one buffer
// long, two with a final chunk of 1024 KB buffers large enough for the team; long-line files once
// within one 64 KB buffer and once over a full 1024 KB pass; files of lines at the 1 KB window's seam.
INSTANTIATE_TEST_SUITE_P(
    Generated, DifferentialTest,
    testing::Values(
        DifferentialCase{"exact_short_refill", Regime::Exact, 11, 2100, LineMix::Short, 4, Aim::Anywhere},
        DifferentialCase{"exact_short_7KB", Regime::Exact, 12, 7 * 1024, LineMix::Short, 0, Aim::Anywhere},
        DifferentialCase{"exact_short_150KB", Regime::Exact, 13, 150000, LineMix::Short, 2, Aim::AcrossLineFeed},
        DifferentialCase{"exact_long_60KB", Regime::Exact, 14, 60000, LineMix::Long, 1, Aim::LongLineEnd},
        DifferentialCase{"exact_long_1300KB", Regime::Exact, 15, 1300000, LineMix::Long, 3, Aim::LongLineEnd},
        DifferentialCase{"wildcards_short_empty", Regime::Wildcards, 21, 0, LineMix::Short, 0, Aim::Anywhere},
        DifferentialCase{"wildcards_short_64KB", Regime::Wildcards, 22, 64 * 1024, LineMix::Short, 0, Aim::Anywhere},
        DifferentialCase{"wildcards_short_120KB", Regime::Wildcards, 23, 120000, LineMix::Short, 3, Aim::Anywhere},
        DifferentialCase{"wildcards_long_60KB", Regime::Wildcards, 24, 60000, LineMix::Long, 2, Aim::LongLineEnd},
        DifferentialCase{"wildcards_long_1300KB", Regime::Wildcards, 25, 1300000, LineMix::Long, 1, Aim::LongLineEnd},
        DifferentialCase{"fuzzy_short_3KB", Regime::Fuzzy, 31, 3 * 1024, LineMix::Short, 0, Aim::Anywhere},
        DifferentialCase{"fuzzy_short_40KB", Regime::Fuzzy, 32, 40000, LineMix::Short, 1, Aim::Anywhere},
        DifferentialCase{"fuzzy_short_150KB", Regime::Fuzzy, 33, 150000, LineMix::Short, 2, Aim::Anywhere},
        DifferentialCase{"fuzzy_long_60KB", Regime::Fuzzy, 34, 60000, LineMix::Long, 3, Aim::LongLineEnd},
        DifferentialCase{"fuzzy_long_1300KB", Regime::Fuzzy, 35, 1300000, LineMix::Long, 0, Aim::LongLineEnd},
        DifferentialCase{"wildcards_short_1900KB", Regime::Wildcards, 26, 1900000, LineMix::Short, 3, Aim::LastLine},
        DifferentialCase{"fuzzy_short_1900KB", Regime::Fuzzy, 36, 1900000, LineMix::Short, 2, Aim::Anywhere},
        DifferentialCase{"exact_window_seam", Regime::Exact, 41, 30000, LineMix::WindowSeam, 2, Aim::AcrossLineFeed},
        DifferentialCase{"wildcards_window_seam", Regime::Wildcards, 42, 30000, LineMix::WindowSeam, 3, Aim::Anywhere},
        DifferentialCase{"fuzzy_window_seam", Regime::Fuzzy, 43, 30000, LineMix::WindowSeam, 0, Aim::Anywhere}),
    [](const testing::TestParamInfo<DifferentialCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace e2e
