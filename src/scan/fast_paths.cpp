// Set-up's one choice of the fast paths (fast_paths.h).
#include "scan/fast_paths.h"

#include "match/exact_search.h"
#include "scan/line_paths.h"

void ChooseFastPaths(RunSettings& settings, SimdLevel level) {
    settings.Simd = level;
    if (settings.SearchRegime == Regime::Exact)
        BuildSkipTables(settings.PatternBuffer, static_cast<uint32_t>(settings.PatternLength), level);
    else
        ChooseLineScan(settings, level);
}
