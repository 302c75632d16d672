// Internal: every path by which the two matchers can reach an answer, each callable on its own and
// listed once below with the inputs and the SIMD level it takes, so that the unit tests, the fuzz
// targets and the microbenchmarks run every entry the machine has against their reference, not only
// the ranges and patterns that the dispatchers happen to give it. Only they and the matchers' own
// sources include this header; the scans call FindHitLines, Pelorin_Quad7Strider and BoundedLevenshtein.
#pragma once

#include <cstdint>

#include "match/exact_kernels.h"
#include "match/exact_search.h"
#include "match/levenshtein.h"
#include "match/limits.h"
#include "match/simd_level.h"

// ---- Exact search -----------------------------------------------------------------------------
// Each function finds the leftmost occurrence of pattern[0..m) lying wholly inside text[0..n), or
// returns nullptr, and reads text[0..n) only. All need BuildSkipTables(pattern, m) first (the table
// scans read its tables, the dispatcher its choice of screen); 2 <= m <= MaxPatternLength.
namespace exact_search {

// m = 2 or 3: first and last byte tested together, no table. Requires m <= n.
const uint8_t* PairScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// m >= 4: one 32-bit compare per window, shifts from the bytes of that load, no table. Requires m <= n.
const uint8_t* QuadrupletScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// m >= 4: shift by the byte behind the window (SkipByNextByte); the last window checked on its own.
// Requires m <= n.
const uint8_t* NextByteScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// m >= 4: shift by the window's last two bytes (PairRightmost, then SkipByLastByte and
// SkipByNextByte); the last window checked on its own. Requires m <= n.
const uint8_t* PairTableScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// Any m: the choice among the four window scans by m and n alone, as a target without SSE2 runs it.
const uint8_t* WindowScans(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);

// Any m: one target's two-byte screen (exact_screens.h) over the whole range, 64 windows and then one
// vector's windows a step, the fewer windows left than a vector holds to WindowScans. Only called at
// the target's level or above, and where the target has a screen (Built).
template <const ExactKernels* (*Build)()>
const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return Build()->Screen(text, pattern, n, m);
}

}  // namespace exact_search

using ExactSearchFunction = const uint8_t* (*)(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);

struct ExactSearchPath {
    const char* Name;
    ExactSearchFunction Search;
    uint32_t SmallestPattern, LargestPattern;
    bool TakesShortRanges;           // handles m > n itself (returns nullptr); the scans require m <= n
    SimdLevel Level;                 // the level it needs
    const ExactKernels* (*Build)();  // the target's kernels it runs, nullptr for the paths of no target
};

// Whether the build has the path: a target's screen where the target has one.
inline bool Built(const ExactSearchPath& path) { return path.Build == nullptr || path.Build()->Screen != nullptr; }

// The dispatcher, the dispatch of the window scans alone, the four window scans over their own
// pattern lengths, and each target's screen, whatever range length the dispatch would give them.
inline constexpr ExactSearchPath ExactSearchPaths[] = {
    {"Pelorin_Quad7Strider", Pelorin_Quad7Strider, 2, MaxPatternLength, true, SimdLevel::Baseline, nullptr},
    {"WindowScans", exact_search::WindowScans, 2, MaxPatternLength, true, SimdLevel::Baseline, nullptr},
    {"PairScan", exact_search::PairScan, 2, 3, false, SimdLevel::Baseline, nullptr},
    {"QuadrupletScan", exact_search::QuadrupletScan, 4, MaxPatternLength, false, SimdLevel::Baseline, nullptr},
    {"NextByteScan", exact_search::NextByteScan, 4, MaxPatternLength, false, SimdLevel::Baseline, nullptr},
    {"PairTableScan", exact_search::PairTableScan, 4, MaxPatternLength, false, SimdLevel::Baseline, nullptr},
#define MIRELUND_SCREEN_PATH(Level, name, cpu, features) \
    {"BlockFilterScan-" name,                            \
     exact_search::BlockFilterScan<Level##ExactKernels>, \
     2,                                                  \
     MaxPatternLength,                                   \
     true,                                               \
     SimdLevel::Level,                                   \
     Level##ExactKernels},
    MIRELUND_SIMD_TARGETS(MIRELUND_SCREEN_PATH)
#undef MIRELUND_SCREEN_PATH
};

// Whether the path runs on this machine (its level is at most the machine's, and the build has it)
// and takes a pattern of m bytes in a range of n.
inline bool Runs(const ExactSearchPath& path) { return path.Level <= MachineSimdLevel() && Built(path); }
inline bool Applies(const ExactSearchPath& path, uint32_t m, uint32_t n) {
    return Runs(path) && m >= path.SmallestPattern && m <= path.LargestPattern && (path.TakesShortRanges || m <= n);
}

// ---- Lines that hold an exact pattern ----------------------------------------------------------
// Each function has FindHitLines's contract; all need BuildSkipTables(pattern, m) first.
namespace exact_search {

// One search of the rest of the range per line (Pelorin_Quad7Strider), resumed behind the line's LF:
// what runs without AVX2, and for ranges of at most 960 bytes.
uint32_t HitLinesBySearch(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                          uint32_t capacity, uint32_t& next);
// One target's kernels of hit_line_blocks.h, 64 windows a step, kept going after a hit behind the
// line's LF: for 2- to 4-byte patterns every byte compared, the blocks that end a hit line kept from
// the hit and LF masks and their lines taken in a second loop; for longer ones the two-byte screen
// and a verification. Only call it at the target's level or above, where the target has them (Built).
uint32_t HitLinesWith(HitLinesKernel kernel, const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                      HitLine* lines, uint32_t capacity, uint32_t& next);
template <const ExactKernels* (*Build)()>
uint32_t HitLineBlocks(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                       uint32_t capacity, uint32_t& next) {
    return HitLinesWith(Build()->HitLines, text, pattern, n, m, lines, capacity, next);
}

}  // namespace exact_search

using HitLinesFunction = uint32_t (*)(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                                      HitLine* lines, uint32_t capacity, uint32_t& next);

struct HitLinesPath {
    const char* Name;
    HitLinesFunction Find;
    SimdLevel Level;                 // the level it needs
    const ExactKernels* (*Build)();  // the target's kernels it runs, nullptr for the paths of no target
};

// The dispatcher and each way it may take, whatever range length the dispatch would give them.
inline constexpr HitLinesPath HitLinesPaths[] = {
    {"FindHitLines", FindHitLines, SimdLevel::Baseline, nullptr},
    {"HitLinesBySearch", exact_search::HitLinesBySearch, SimdLevel::Baseline, nullptr},
#define MIRELUND_HIT_LINES_PATH(Level, name, cpu, features) \
    {"HitLineBlocks-" name, exact_search::HitLineBlocks<Level##ExactKernels>, SimdLevel::Level, Level##ExactKernels},
    MIRELUND_SIMD_TARGETS(MIRELUND_HIT_LINES_PATH)
#undef MIRELUND_HIT_LINES_PATH
};

// Whether the build has the path (a target's kernels where the target has them), and whether it runs
// on this machine.
inline bool Built(const HitLinesPath& path) { return path.Build == nullptr || path.Build()->HitLines != nullptr; }
inline bool Runs(const HitLinesPath& path) { return path.Level <= MachineSimdLevel() && Built(path); }

// ---- Bounded Levenshtein ------------------------------------------------------------------------
// Each function has BoundedLevenshtein's contract for the pattern lengths listed with it, and keeps
// its rows in its own fields of the state: call one path only between two ResetPrefixReuse calls.
namespace levenshtein_paths {

// 1 <= m <= BitParallelPatternLimit: rows as bit vectors of vertical differences in one word.
bool BitParallel(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                 LevenshteinState& state);
// 1 <= m <= MaxPatternLength: the same rows in 128-bit words.
bool WideBitParallel(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                     LevenshteinState& state);
// 0 <= m <= MaxPatternLength: rows of Wagner-Fischer cells in LevenshteinMatrix.
bool Matrix(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k, LevenshteinState& state);

}  // namespace levenshtein_paths

using DistanceFunction = bool (*)(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                                  LevenshteinState& state);

enum class DistanceRows { BitParallel, WideBitParallel, Matrix, ByPatternLength };

struct DistancePath {
    const char* Name;
    DistanceFunction Test;
    uint32_t SmallestPattern, LargestPattern;
    DistanceRows Rows;  // where the rows it keeps live, for the tests that check them
};

inline constexpr DistancePath DistancePaths[] = {
    {"BoundedLevenshtein", BoundedLevenshtein, 0, MaxPatternLength, DistanceRows::ByPatternLength},
    {"BitParallel", levenshtein_paths::BitParallel, 1, BitParallelPatternLimit, DistanceRows::BitParallel},
    {"WideBitParallel", levenshtein_paths::WideBitParallel, 1, MaxPatternLength, DistanceRows::WideBitParallel},
    {"Matrix", levenshtein_paths::Matrix, 0, MaxPatternLength, DistanceRows::Matrix},
};

// Which rows the path keeps for a pattern of m bytes.
inline DistanceRows RowsKept(const DistancePath& path, uint32_t m) {
    if (path.Rows != DistanceRows::ByPatternLength) return path.Rows;
    if (m == 0) return DistanceRows::Matrix;
    return m <= BitParallelPatternLimit ? DistanceRows::BitParallel : DistanceRows::WideBitParallel;
}

// The distance D(i, j) held by the path's row i (1 <= i < ResumeRow, or row 0), 0 <= j <= m.
inline uint32_t KeptCell(const LevenshteinState& state, DistanceRows rows, uint32_t i, uint32_t j) {
    if (rows == DistanceRows::Matrix) return static_cast<uint32_t>(state.LevenshteinMatrix[i * LevenshteinSide + j]);
    const bool wide = rows == DistanceRows::WideBitParallel;
    int64_t cell = i;
    for (uint32_t t = 0; t < j; ++t) {
        const auto plus = static_cast<int64_t>(wide ? (state.WideRowPlus[i] >> t) & 1 : (state.RowPlus[i] >> t) & 1);
        const auto minus = static_cast<int64_t>(wide ? (state.WideRowMinus[i] >> t) & 1 : (state.RowMinus[i] >> t) & 1);
        cell += plus - minus;
    }
    return static_cast<uint32_t>(cell);
}
