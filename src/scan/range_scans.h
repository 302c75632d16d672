// The two scans behind ScanRange, one per kind of regime; internal to the slice scanning. Both take
// the range and the workspace as ScanRange does.
#pragma once

#include <cstdint>

#include "scan/scan.h"

// Exact regime: the lines that hold a hit, a batch at a time from one screen over the range
// (FindHitLines); each is written once. Changes only Dumped.
void ExactScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end);
// Wildcards and fuzzy regimes: cuts the range into xgrams, counts each in Total and tests those
// within the regime's length limits.
void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end);
