// Internal to the line scan: its paths, each listed once below with the inputs it takes. Every path
// gives the counters (Total, Checked, Dumped) and the records of the plain walk over every line for
// the same range; they differ only in how much of the range they look at byte by byte.
//
// The counters come from the LF positions alone (Total: the LFs, plus a last line without one;
// Checked: the lines the regime's length rules let through to its matcher), so a path that finds
// the candidate lines another way still counts every line it never hands to a matcher.
//
// The unit tests, the fuzz target and the microbenchmarks run every entry that takes their inputs
// against the reference of the line rules (tests/support/line_rules.h).
#pragma once

#include <cstdint>
#include <iterator>

#include "scan/scan.h"

// The fast paths of one build of the block kernels (line_kernels.h).
struct LineScanKernels {
    LineScanFunction Prefix, Suffix, Inner, Every, FuzzyWindow, FuzzyPieces;
};
// The kernels built for each target of the list (BaselineLineScanKernels, Avx2LineScanKernels, ...),
// one file each, generated from line_scan_target.cpp.in. They never ask the processor: the level
// does (LineScanPathRuns).
#define MIRELUND_LINE_SCAN_BUILD(Level, name, cpu, features) const LineScanKernels* Level##LineScanKernels();
MIRELUND_SIMD_TARGETS(MIRELUND_LINE_SCAN_BUILD)
#undef MIRELUND_LINE_SCAN_BUILD

// One path: its name (for test messages and the microbenchmarks), the SIMD level it needs, the build
// of the kernels it calls (nullptr: none, the plain walk), whether it takes a run's settings (from
// their regime, plan and cut), and the scan with LineScan's contract (range_scans.h).
struct LineScanPath {
    const char* Name;
    SimdLevel Level;
    const LineScanKernels* (*Build)();
    bool (*Takes)(const RunSettings& settings);
    LineScanFunction Scan;
};

// The paths, the plain walk first: it takes every wildcards and fuzzy run and is the one set-up
// falls back on. ChooseLineScan takes the last entry that runs at the run's level and takes the
// settings. Each fast path comes once per target of the list, its name ending in the target's
// ("-sse2", "-avx2", "-avx512" on x86-64), and runs only at its level or above:
//   every-line        both regimes    every line cut out and judged in turn
//   wildcards-prefix  wildcards       the plan anchors a literal at the xgram's start: probed at each line start
//   wildcards-suffix  wildcards       anchored at the xgram's end: probed before each LF (and each CR LF)
//   wildcards-inner   wildcards       an inner literal of two bytes or more: probed at every byte
//   wildcards-every   wildcards, when the plan says every xgram matches ("*"): every line within the
//                     bound written as a record, no matcher called
//   fuzzy-window      fuzzy           only lines within the length window reach the distance test
//   fuzzy-pieces      fuzzy, when the pattern cuts into pieces: the pieces searched for at every
//                     byte, only lines around a candidate judged
inline constexpr int LineScanPathCount = 1 + 6 * static_cast<int>(std::size(SimdLevels));
extern const LineScanPath LineScanPaths[LineScanPathCount];

// Whether the path's level is at most `level`.
bool LineScanPathRuns(const LineScanPath& path, SimdLevel level);
// Whether the path runs on this machine (for the tests, fuzz targets and microbenchmarks).
inline bool Runs(const LineScanPath& path) { return LineScanPathRuns(path, MachineSimdLevel()); }

// Set-up, once per run of the wildcards or fuzzy regime (the pattern, regime and distance already
// in the settings): fills Plan and Cut, then ChosenLineScan with the path LineScan runs for every range.
void ChooseLineScan(RunSettings& settings, SimdLevel level);
