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

#include "scan/scan.h"

// What a wildcard pattern tells about the xgrams it can match, worked out from the pattern alone.
// The anchor is a run of literal bytes that every match holds: at the xgram's start (Prefix), at its
// end (Suffix) or anywhere (Inner); None when the pattern has no literal worth searching for.
enum class WildcardAnchor : uint8_t { None, Prefix, Suffix, Inner };
struct WildcardPlan {
    WildcardAnchor Anchor;
    uint32_t LiteralStart;   // the anchor's bytes are pattern[LiteralStart .. LiteralStart + LiteralLength)
    uint32_t LiteralLength;  // 0 with no anchor
    // The two literal bytes the fast paths probe for, as offsets into the anchor (ProbeNear <=
    // ProbeFar < LiteralLength; equal for a one-byte anchor): the least common byte, and of the
    // anchor's two ends the one farther from it, whose byte is least tied to it.
    uint32_t ProbeNear;
    uint32_t ProbeFar;
    // Every other pattern byte is a star: holding the anchor where it says is the whole match.
    bool AnchorDecides;
    // Lengths an xgram may have and still match: one byte per literal, hash, dollar and tilde at the
    // least; one per pattern byte at the most when no star, dot or backtick can take more.
    uint32_t ShortestXgram;
    uint32_t LongestXgram;  // UINT32_MAX when a run wildcard makes it unbounded
};

// Reads pattern[0..m) (lowered or not; 1 <= m <= MaxPatternLength) only. Prefers an anchor at
// either end (one line start or end to test per line) over an inner run, and an inner run only
// from two bytes on.
WildcardPlan PlanWildcardScan(const uint8_t* pattern, uint32_t m);

// One path: its name (for test messages and the microbenchmarks), whether it takes a run's
// settings, and the scan with LineScan's contract (range_scans.h).
using LineScanFunction = void (*)(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                                  SliceCounters& counters, uint32_t start, uint32_t end);
struct LineScanPath {
    const char* Name;
    bool (*Takes)(const RunSettings& settings);
    LineScanFunction Scan;
};

// The fast paths of one build of the block kernels (line_kernels.h).
struct LineScanKernels {
    LineScanFunction Prefix, Suffix, Inner, FuzzyWindow, FuzzyPieces;
};
// The kernels built for AVX2 (line_scan_avx2.cpp) and for AVX-512BW (line_scan_avx512.cpp), or
// nullptr when this build or this machine has none: their entries below then take no settings.
const LineScanKernels* Avx2LineScanKernels();
const LineScanKernels* Avx512LineScanKernels();

// The paths, the plain walk first: it takes every wildcards and fuzzy run and is the one LineScan
// falls back on. LineScan runs the last entry that takes the settings. Each fast path comes three
// times, as built for the baseline (SSE2 on x86-64), for AVX2 and for AVX-512BW (the last two taken
// only where the machine has them):
//   every-line        both regimes    every line cut out and judged in turn
//   wildcards-prefix  wildcards       the plan anchors a literal at the xgram's start: probed at each line start
//   wildcards-suffix  wildcards       anchored at the xgram's end: probed before each LF (and each CR LF)
//   wildcards-inner   wildcards       an inner literal of two bytes or more: probed at every byte
//   fuzzy-window      fuzzy           only lines within the length window reach the distance test
//   fuzzy-pieces      fuzzy, when the pattern cuts into pieces: the pieces searched for at every
//                     byte, only lines around a candidate judged
inline constexpr int LineScanPathCount = 16;
extern const LineScanPath LineScanPaths[LineScanPathCount];
