// Wildcards and fuzzy regimes: the range is cut into xgrams (lines without LF and one CR before it),
// each counted in Total, and those within the regime's length limits are tested. The paths of
// line_paths.h differ in how they find the lines worth testing; LineScan picks one per range.
#include <cstring>

#include "scan/line_kernels.h"
#include "scan/line_split.h"
#include "scan/range_scans.h"

namespace {

bool IsRunWildcard(uint8_t b) { return b == '*' || b == '.' || b == '`'; }
bool IsOptionalWildcard(uint8_t b) { return b == '@' || b == '^' || b == '|'; }
bool IsOneByteWildcard(uint8_t b) { return b == '#' || b == '$' || b == '~'; }
// A literal worth searching for: not a wildcard, and not an LF, which no xgram holds.
bool IsSearchableLiteral(uint8_t b) {
    return !IsRunWildcard(b) && !IsOptionalWildcard(b) && !IsOneByteWildcard(b) && b != '\n';
}

// every-line: the plain walk, each line cut out and judged in turn.
void EveryLineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                   SliceCounters& counters, uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    auto walk = [&](auto& judge) {
        const uint8_t* tail = ForEachLine(buffer + start, rangeEnd, [&](const uint8_t* line, uint64_t rawLength) {
            judge.CountAndTest(line, rawLength);
        });
        // Bytes behind the range's last LF (only the final chunk has any) are the file's last line.
        if (tail < rangeEnd) judge.CountAndTest(tail, static_cast<uint64_t>(rangeEnd - tail));
    };
    if (settings.SearchRegime == Regime::Fuzzy) {
        FuzzyJudge judge = MakeFuzzyJudge(settings, workspace, counters, Judging::Plain);
        walk(judge);
    } else {
        // The wildcard matcher folds letters in every comparison and its classes ignore case, so the
        // xgram needs no lowered copy: the answers are those for the lowered xgram.
        WildcardJudge judge = MakeWildcardJudge(settings, workspace, counters, Judging::Plain);
        walk(judge);
    }
}

bool TakesLineRegimes(const RunSettings& settings) { return settings.SearchRegime != Regime::Exact; }
bool TakesFuzzy(const RunSettings& settings) { return settings.SearchRegime == Regime::Fuzzy; }
bool TakesFuzzyPieces(const RunSettings& settings) {
    return TakesFuzzy(settings) && PatternPieces::CountFor(static_cast<uint32_t>(settings.PatternLength),
                                                           static_cast<uint32_t>(settings.AtMostLevenshteinDistance)) != 0;
}
template <WildcardAnchor Anchor>
bool TakesAnchor(const RunSettings& settings) {
    return settings.SearchRegime == Regime::Wildcards &&
           PlanWildcardScan(settings.PatternBuffer, static_cast<uint32_t>(settings.PatternLength)).Anchor == Anchor;
}
// The entries of a build chosen at run time: they take what the baseline's take, where the machine
// has the build's instructions, and call through its kernels.
template <const LineScanKernels* (*Build)(), bool (*Takes)(const RunSettings&)>
bool TakesWith(const RunSettings& settings) {
    return Build() != nullptr && Takes(settings);
}
template <const LineScanKernels* (*Build)(), LineScanFunction LineScanKernels::*Kernel>
void ScanWith(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end) {
    (Build()->*Kernel)(settings, buffer, workspace, counters, start, end);
}

// How common a byte is in the lines of a word list (case folded, as the wildcards regime compares
// letters), as a rank: higher is more common. Letters by their share of the installed
// american-english-insane list; the order alone matters, and every choice gives the same answers.
uint32_t FoldedByteCommonness(uint8_t b) {
    static constexpr char LettersByFrequency[] = "esainortlcudmphgbyfkvwzxjq";
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b + ('a' - 'A'));
    if (b >= 'a' && b <= 'z') return 200 - 4 * static_cast<uint32_t>(std::strchr(LettersByFrequency, b) - LettersByFrequency);
    if (b == ' ' || b == '\'' || b == '-' || b == '.') return 150;
    if (b >= '0' && b <= '9') return 100;
    if (b >= 0x21 && b < 0x7F) return 50;
    return 20;  // control bytes, NUL and bytes from 0x80 up
}

// The anchor's probes (WildcardPlan): the least common of literal[0..n) (the first on a tie) and
// the farther of the two ends from it.
void ChooseProbes(const uint8_t* literal, uint32_t n, uint32_t& nearOffset, uint32_t& farOffset) {
    uint32_t rarest = 0;
    for (uint32_t i = 1; i < n; ++i)
        if (FoldedByteCommonness(literal[i]) < FoldedByteCommonness(literal[rarest])) rarest = i;
    const uint32_t end = rarest >= n - 1 - rarest ? 0 : n - 1;
    nearOffset = rarest < end ? rarest : end;
    farOffset = rarest < end ? end : rarest;
}

}  // namespace

WildcardPlan PlanWildcardScan(const uint8_t* pattern, uint32_t m) {
    WildcardPlan plan{};
    bool anyRun = false;
    for (uint32_t i = 0; i < m; ++i) {
        anyRun = anyRun || IsRunWildcard(pattern[i]);
        plan.ShortestXgram += !IsRunWildcard(pattern[i]) && !IsOptionalWildcard(pattern[i]);
    }
    plan.LongestXgram = anyRun ? UINT32_MAX : m;

    uint32_t prefix = 0;
    while (prefix < m && IsSearchableLiteral(pattern[prefix])) ++prefix;
    uint32_t suffix = 0;
    while (suffix < m && IsSearchableLiteral(pattern[m - 1 - suffix])) ++suffix;
    uint32_t innerStart = 0;
    uint32_t inner = 0;
    for (uint32_t i = prefix; i < m - suffix;) {
        uint32_t run = 0;
        while (i + run < m - suffix && IsSearchableLiteral(pattern[i + run])) ++run;
        if (run > inner) {
            innerStart = i;
            inner = run;
        }
        i += run + 1;
    }

    // An anchor at either end is tested once per line, an inner run at every byte: an end wins
    // unless the inner run is longer by two bytes or more.
    const uint32_t anchored = prefix >= suffix ? prefix : suffix;
    auto allStars = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            if (pattern[i] != '*') return false;
        return from < to;
    };
    if (anchored != 0 && (anchored + 1 >= inner || inner < 2)) {
        if (prefix >= suffix) {
            plan.Anchor = WildcardAnchor::Prefix;
            plan.LiteralStart = 0;
            plan.LiteralLength = prefix;
            plan.AnchorDecides = allStars(prefix, m);
        } else {
            plan.Anchor = WildcardAnchor::Suffix;
            plan.LiteralStart = m - suffix;
            plan.LiteralLength = suffix;
            plan.AnchorDecides = allStars(0, m - suffix);
        }
    } else if (inner >= 2) {
        plan.Anchor = WildcardAnchor::Inner;
        plan.LiteralStart = innerStart;
        plan.LiteralLength = inner;
        plan.AnchorDecides = allStars(0, innerStart) && allStars(innerStart + inner, m);
    }
    if (plan.Anchor != WildcardAnchor::None)
        ChooseProbes(pattern + plan.LiteralStart, plan.LiteralLength, plan.ProbeNear, plan.ProbeFar);
    return plan;
}

const LineScanPath LineScanPaths[LineScanPathCount] = {
    {"every-line", TakesLineRegimes, EveryLineScan},
    {"wildcards-prefix", TakesAnchor<WildcardAnchor::Prefix>, ThisBuildsKernels.Prefix},
    {"wildcards-suffix", TakesAnchor<WildcardAnchor::Suffix>, ThisBuildsKernels.Suffix},
    {"wildcards-inner", TakesAnchor<WildcardAnchor::Inner>, ThisBuildsKernels.Inner},
    {"fuzzy-window", TakesFuzzy, ThisBuildsKernels.FuzzyWindow},
    {"fuzzy-pieces", TakesFuzzyPieces, ThisBuildsKernels.FuzzyPieces},
    {"wildcards-prefix-avx2",
      TakesWith<Avx2LineScanKernels, TakesAnchor<WildcardAnchor::Prefix>>,
      ScanWith<Avx2LineScanKernels, &LineScanKernels::Prefix>},
    {"wildcards-suffix-avx2",
      TakesWith<Avx2LineScanKernels, TakesAnchor<WildcardAnchor::Suffix>>,
      ScanWith<Avx2LineScanKernels, &LineScanKernels::Suffix>},
    {"wildcards-inner-avx2",
      TakesWith<Avx2LineScanKernels, TakesAnchor<WildcardAnchor::Inner>>,
      ScanWith<Avx2LineScanKernels, &LineScanKernels::Inner>},
    {"fuzzy-window-avx2",
      TakesWith<Avx2LineScanKernels, TakesFuzzy>,
      ScanWith<Avx2LineScanKernels, &LineScanKernels::FuzzyWindow>},
    {"fuzzy-pieces-avx2",
      TakesWith<Avx2LineScanKernels, TakesFuzzyPieces>,
      ScanWith<Avx2LineScanKernels, &LineScanKernels::FuzzyPieces>},
    {"wildcards-prefix-avx512",
      TakesWith<Avx512LineScanKernels, TakesAnchor<WildcardAnchor::Prefix>>,
      ScanWith<Avx512LineScanKernels, &LineScanKernels::Prefix>},
    {"wildcards-suffix-avx512",
      TakesWith<Avx512LineScanKernels, TakesAnchor<WildcardAnchor::Suffix>>,
      ScanWith<Avx512LineScanKernels, &LineScanKernels::Suffix>},
    {"wildcards-inner-avx512",
      TakesWith<Avx512LineScanKernels, TakesAnchor<WildcardAnchor::Inner>>,
      ScanWith<Avx512LineScanKernels, &LineScanKernels::Inner>},
    {"fuzzy-window-avx512",
      TakesWith<Avx512LineScanKernels, TakesFuzzy>,
      ScanWith<Avx512LineScanKernels, &LineScanKernels::FuzzyWindow>},
    {"fuzzy-pieces-avx512",
      TakesWith<Avx512LineScanKernels, TakesFuzzyPieces>,
      ScanWith<Avx512LineScanKernels, &LineScanKernels::FuzzyPieces>},
};

void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end) {
    for (int path = LineScanPathCount - 1; path >= 0; --path) {
        if (LineScanPaths[path].Takes(settings)) {
            LineScanPaths[path].Scan(settings, buffer, workspace, counters, start, end);
            return;
        }
    }
}
