// Internal to the exact search: what the files that build its kernels for one target (generated from
// exact_kernels_target.cpp.in, one per target of the list, over hit_line_blocks.h and exact_screens.h) share with
// the rest. Data and declarations only, no inline code: the builds are compiled with different instruction sets
// and must share nothing that one of them could compile for its own.
#pragma once

#include <cstdint>

#include "match/exact_search.h"
#include "match/simd_level.h"

// Where a hit-line search stores its lines, and where it stopped: Next is the offset of a line start
// from which the range is still to be searched, or n when nothing of it is left.
struct LineSink {
    HitLine* Lines;
    uint32_t Capacity;
    uint32_t Count;
    uint32_t Next;
};

using HitLinesKernel = void (*)(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink);
using ScreenKernel = const uint8_t* (*)(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);

// The kernels of one build, each for a range longer than QuadrupletScanMaxLength (exact_search_state.h):
//   HitLines  FindHitLines's work, any m, into a sink with room for one line at least; nullptr where
//             the target has none (Simd::HitLineBlocks; then every range is searched line by line)
//   Screen    Pelorin_Quad7Strider's work, any m (m > n included); nullptr where the target has none
//             (one byte a lane; then the window scans take every range)
struct ExactKernels {
    HitLinesKernel HitLines;
    ScreenKernel Screen;
};
// The kernels built for each target (BaselineExactKernels, Avx2ExactKernels, ...). They never ask the
// processor: the run's level does (ExactKernelsFor).
#define MIRELUND_EXACT_KERNELS_BUILD(Level, name, cpu, features) const ExactKernels* Level##ExactKernels();
MIRELUND_SIMD_TARGETS(MIRELUND_EXACT_KERNELS_BUILD)
#undef MIRELUND_EXACT_KERNELS_BUILD
// The kernels of the highest build at most `level`; BuildSkipTables keeps them for the run.
const ExactKernels& ExactKernelsFor(SimdLevel level);

// The hit lines from offset `from` on (no line before it starts behind floor, and none from floor to
// `from` holds a hit), one search of the rest of the range per line (compiled once, in hit_lines.cpp):
// where the hit-line kernels hand over what their blocks leave.
void SearchHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t from, uint32_t floor,
                    LineSink& sink);
// The four window scans, chosen by m and n (any m, m > n included; compiled once, in
// exact_search.cpp): where the screens hand over the windows left when fewer than a step remain.
const uint8_t* ScanWindows(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
