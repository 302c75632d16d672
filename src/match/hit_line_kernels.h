// Internal to the exact search's hit lines (hit_lines.cpp): what the files that build the hit-line
// kernels for one instruction set (hit_lines_avx2.cpp, hit_lines_avx512.cpp, over hit_line_blocks.h)
// share with the rest. Data and declarations only, no inline code: the builds are compiled with
// different instruction sets and must share nothing that one of them could compile for its own.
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

// The hit lines of one build of the kernels: FindHitLines's work for a range longer than
// QuadrupletScanMaxLength (exact_search_state.h), any m, into a sink with room for one line at least.
struct HitLineKernels {
    void (*Find)(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink);
};
// The kernels built for AVX2 and for AVX-512, or nullptr when this build has none. They never ask
// the processor: the run's level does (HitLineKernelsFor).
const HitLineKernels* Avx2HitLineKernels();
const HitLineKernels* Avx512HitLineKernels();
// The kernels of the highest build at most `level`, or nullptr (then every range is searched line
// by line); BuildSkipTables keeps them for the run.
const HitLineKernels* HitLineKernelsFor(SimdLevel level);

// The hit lines from offset `from` on (no line before it starts behind floor, and none from floor to
// `from` holds a hit), one search of the rest of the range per line (compiled once, in hit_lines.cpp):
// where the kernels hand over what their blocks leave.
void SearchHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t from, uint32_t floor,
                    LineSink& sink);
