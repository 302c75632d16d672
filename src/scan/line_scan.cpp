// Wildcards and fuzzy regimes: the range is cut into xgrams (lines without LF and one CR before it),
// each counted in Total, and those within the regime's length limits are tested. The paths of
// line_paths.h differ in how they find the lines worth testing; set-up picks one for the run
// (ChooseLineScan) and every range runs it.
#include "scan/line_judges.h"
#include "scan/line_paths.h"
#include "scan/range_scans.h"

namespace {

// What each path takes, from the plan and the cut set-up has put into the settings.
bool TakesLineRegimes(const RunSettings& settings) { return settings.SearchRegime != Regime::Exact; }
bool TakesFuzzy(const RunSettings& settings) { return settings.SearchRegime == Regime::Fuzzy; }
bool TakesFuzzyPieces(const RunSettings& settings) { return TakesFuzzy(settings) && settings.Cut.Count != 0; }
bool TakesEveryXgram(const RunSettings& settings) {
    return settings.SearchRegime == Regime::Wildcards && settings.Plan.EveryXgramMatches;
}
template <WildcardAnchor Anchor>
bool TakesAnchor(const RunSettings& settings) {
    return settings.SearchRegime == Regime::Wildcards && settings.Plan.Anchor == Anchor;
}
// The entries of a build of the kernels compiled in a file of its own: they call through its table.
template <const LineScanKernels* (*Build)(), LineScanFunction LineScanKernels::*Kernel>
void ScanWith(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end) {
    (Build()->*Kernel)(settings, buffer, workspace, counters, start, end);
}

// The entries of one build of the kernels at its level, in the order of the table's fields.
#define MIRELUND_KERNEL_ENTRIES(suffix, level, build)                                                         \
    {"wildcards-prefix" suffix, level, build, TakesAnchor<WildcardAnchor::Prefix>,                            \
     ScanWith<build, &LineScanKernels::Prefix>},                                                              \
        {"wildcards-suffix" suffix, level, build, TakesAnchor<WildcardAnchor::Suffix>,                        \
         ScanWith<build, &LineScanKernels::Suffix>},                                                          \
        {"wildcards-inner" suffix, level, build, TakesAnchor<WildcardAnchor::Inner>,                          \
         ScanWith<build, &LineScanKernels::Inner>},                                                           \
        {"wildcards-every" suffix, level, build, TakesEveryXgram, ScanWith<build, &LineScanKernels::Every>},  \
        {"fuzzy-window" suffix, level, build, TakesFuzzy, ScanWith<build, &LineScanKernels::FuzzyWindow>}, {  \
        "fuzzy-pieces" suffix, level, build, TakesFuzzyPieces, ScanWith<build, &LineScanKernels::FuzzyPieces> \
    }

}  // namespace

const LineScanPath LineScanPaths[LineScanPathCount] = {
    {"every-line", SimdLevel::Baseline, nullptr, TakesLineRegimes, EveryLineScan},
#define MIRELUND_TARGET_ENTRIES(Level, name, cpu, features) \
    MIRELUND_KERNEL_ENTRIES("-" name, SimdLevel::Level, Level##LineScanKernels),
    MIRELUND_SIMD_TARGETS(MIRELUND_TARGET_ENTRIES)
#undef MIRELUND_TARGET_ENTRIES
};

bool LineScanPathRuns(const LineScanPath& path, SimdLevel level) { return path.Level <= level; }

void ChooseLineScan(RunSettings& settings, SimdLevel level) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    settings.Plan = WildcardPlan{};
    settings.Cut = PatternCut{};
    if (settings.SearchRegime == Regime::Wildcards && m != 0)
        settings.Plan = PlanWildcardScan(settings.PatternBuffer, m);
    if (settings.SearchRegime == Regime::Fuzzy)
        settings.Cut = CutPattern(settings.TypedPattern, m, static_cast<uint32_t>(settings.AtMostLevenshteinDistance));
    settings.ChosenLineScan = EveryLineScan;
    for (int path = LineScanPathCount - 1; path >= 0; --path) {
        if (LineScanPathRuns(LineScanPaths[path], level) && LineScanPaths[path].Takes(settings)) {
            settings.ChosenLineScan = LineScanPaths[path].Scan;
            return;
        }
    }
}

void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end) {
    // Settings that never went through set-up (some tests build their own) get the plain walk.
    const LineScanFunction scan = settings.ChosenLineScan != nullptr ? settings.ChosenLineScan : EveryLineScan;
    scan(settings, buffer, workspace, counters, start, end);
}
