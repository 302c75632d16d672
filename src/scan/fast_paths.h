// Set-up's one choice of the fast paths: for the run's regime and SIMD level, the exact search's
// tables and screens (BuildSkipTables) or the line scan's plan, cut and path (ChooseLineScan), all
// kept for the run. No range's scan chooses again.
#pragma once

#include "match/simd_level.h"
#include "scan/run_settings.h"

// Requires the regime, the pattern (and for the fuzzy regime the distance) in the settings; an
// exact pattern of at least two bytes. Writes run-wide state: call it before any thread scans.
void ChooseFastPaths(RunSettings& settings, SimdLevel level);
