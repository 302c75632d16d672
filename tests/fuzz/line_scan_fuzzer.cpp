// Every path of the line scan that takes the settings (scan/line_paths.h) against the line rules
// (tests/support/line_rules.h): the same Total, Checked, Dumped and records.
//
// Input layout: mode, distance, pattern length, the pattern bytes, with mode bit 4 a long run's
// three bytes (length, filler, place), then the range. Mode bit 0 picks the fuzzy regime; bits 1-2
// == 3 use the bytes as they come, otherwise they are drawn from small vocabularies (wildcards,
// letters of both cases, LF and CR often, NUL, and pairs of bytes that differ only in bit 0x20:
// '[' '{', '_' DEL, 0xC9 0xE9, CR '-') so that the patterns have literals and hits are common; bit 3
// puts the range against the front guard page (with an LF and the pattern behind it that must not
// count), otherwise against the rear one. Bit 4 puts a run without LF into the range, of a length
// around 16 KiB or the wildcards bound (WildcardsLineBound), so that lines longer than any input
// reach the kernels. In the wildcards regime, bits 5-6 == 3 make the pattern one of those every
// xgram matches: its bytes drawn from the wildcards that may take nothing, one of them a star. The
// distance runs 0-19 (past the most pieces the cut takes), from 250 on negative.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "support/path_report.h"
#include "support/line_rules.h"
#include "support/line_scan_runner.h"

namespace {

constexpr size_t MaxRange = 8192;
// The long run's lengths: around 16 KiB, and around the wildcards bound (a line of WildcardsLineBound
// - 1 bytes is tested, one of WildcardsLineBound only counted; a CR before the LF is not the xgram's).
constexpr uint32_t LongRuns[] = {16383,
                                 16384,
                                 16385,
                                 16447,
                                 16448,
                                 WildcardsLineBound - 4,
                                 WildcardsLineBound - 3,
                                 WildcardsLineBound - 2,
                                 WildcardsLineBound - 1,
                                 WildcardsLineBound,
                                 WildcardsLineBound + 1,
                                 40000};
constexpr size_t LongestRun = 40000;

constexpr uint8_t PatternVocabulary[32] = {'*',  '.', '`',  '@', '#', '^', '$', '|', '~', '*',  'a',
                                           'b',  'B', 'i',  'n', 'g', 'a', '[', '{', '_', 0x7F, 0xC9,
                                           0xE9, '-', '\r', 'i', 'n', 'g', 'o', 'u', 't', 'z'};
constexpr uint8_t RangeVocabulary[32] = {'a',  'b',  'B',  'i',  'n', 'g', 'a', 'b', '\n', '\n', '\n',
                                         '\n', '\r', 0x00, 0xE9, 'x', 'g', '[', '{', '_',  0x7F, 0xC9,
                                         '-',  '\r', 'o',  'u',  't', 'z', 'e', 'A', 'N',  '\n'};

std::string Printable(const std::string& bytes) { return support::Printable(bytes.substr(0, 120)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Which paths this machine runs and which it lacks, once.
    support::PrintOnce([] { return support::LevelLine() + support::LineScanPathsReport(); });
    static support::LineScanRunner runner;
    static fuzz::GuardedRegion region(MaxRange + LongestRun + 2 * MaxPatternLength + 1);

    fuzz::InputReader input(data, size);
    const uint8_t mode = input.Byte();
    const uint8_t distance = input.Byte();
    const bool fuzzy = (mode & 1) != 0;
    const bool raw = (mode & 6) == 6;
    const bool atFront = (mode & 8) != 0;
    const bool longRun = (mode & 16) != 0;
    size_t m = 1 + input.Byte() % MaxPatternLength;
    const uint8_t* patternSource = input.Take(m);
    if (m == 0) return 0;
    std::string pattern(reinterpret_cast<const char*>(patternSource), m);
    for (char& b : pattern)
        if (!raw) b = static_cast<char>(PatternVocabulary[static_cast<uint8_t>(b) % 32]);
    if (!fuzzy && (mode & 0x60) == 0x60) {
        for (char& b : pattern) b = "*.`@^|"[static_cast<uint8_t>(b) % 6];
        pattern[pattern.size() / 2] = '*';
    }
    // The wildcards regime needs a wildcard in the pattern; distances 250 and up stand for a negative one.
    if (!fuzzy && pattern.find_first_of("*.`@#^$|~") == std::string::npos) pattern.back() = '*';
    support::LineRules rules{fuzzy, pattern, distance >= 250 ? uint32_t(-1) - (distance - 250) : distance % 20};
    // The long run: its length, its byte (a range byte or one of the pattern's, never an LF) and
    // where it goes in the range.
    uint32_t runLength = 0;
    uint8_t filler = 'a';
    uint8_t place = 0;
    if (longRun) {
        runLength = LongRuns[input.Byte() % std::size(LongRuns)];
        const uint8_t fillerChoice = input.Byte();
        filler = (fillerChoice & 1) != 0 ? static_cast<uint8_t>(pattern[(fillerChoice >> 1) % m])
                                         : RangeVocabulary[(fillerChoice >> 1) % 32];
        if (filler == '\n') filler = 'a';
        place = input.Byte();
    }

    size_t n = input.Remaining() < MaxRange ? input.Remaining() : MaxRange;  // before the long run
    const uint8_t* rangeSource = input.Take(n);
    if (n == 0) return 0;
    std::string range(reinterpret_cast<const char*>(rangeSource), n);
    for (char& b : range)
        if (!raw) b = static_cast<char>(RangeVocabulary[static_cast<uint8_t>(b) % 32]);
    if (longRun) {
        range.insert(range.size() * place / 256, runLength, static_cast<char>(filler));
        n = range.size();
    }

    runner.Use(rules);
    const support::RuleScan expected = support::ScanByTheRules(rules, range);
    const std::vector<uint8_t> bytes(range.begin(), range.end());
    for (const LineScanPath& path : LineScanPaths) {
        if (!LineScanPathRuns(path, MachineSimdLevel()) || !path.Takes(runner.Settings())) continue;
        const uint8_t* placed = atFront ? region.PlaceAtStart(bytes, "\n" + pattern) : region.PlaceAtEnd(bytes);
        const support::LineScanOutcome got = runner.Run(path, placed, 0, static_cast<uint32_t>(n - 1));
        if (got.Counts != expected.Counts || got.Records != expected.Records)
            fuzz::Disagree(
                "%s, %s pattern \"%s\" k %u, %zu bytes \"%s\": Total/Checked/Dumped %llu/%llu/%llu, "
                "the rules %llu/%llu/%llu; records %s",
                path.Name, fuzzy ? "fuzzy" : "wildcards", Printable(pattern).c_str(), rules.K, n,
                Printable(range).c_str(), (unsigned long long)got.Counts.Total, (unsigned long long)got.Counts.Checked,
                (unsigned long long)got.Counts.Dumped, (unsigned long long)expected.Counts.Total,
                (unsigned long long)expected.Counts.Checked, (unsigned long long)expected.Counts.Dumped,
                got.Records == expected.Records ? "the same" : "differ");
    }
    return 0;
}
