// The two scans behind ScanRange, one per kind of regime; internal to the slice scanning. Both take
// the range and the workspace as ScanRange does.
#pragma once

#include <cstdint>

#include "scan/scan.h"

// Exact regime: one substring search over the rest of the range per hit; each line holding a hit is
// written once. Changes only Dumped.
void ExactScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end);
// Wildcards and fuzzy regimes: cuts the range into xgrams, counts each in Total and tests those
// within the regime's length limits.
void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end);
