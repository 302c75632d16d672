// Internal to the kernels: the one choice, by the instruction sets the including file is compiled
// for, of the primitives that the line scan's block kernels (scan/line_kernels.h) and the exact
// search's kernels (match/hit_line_blocks.h, match/exact_screens.h) are written over. Each target's
// header defines one struct Simd with the same operations (and says which of the optional ones it
// has); a new target is one header here and its entries in the lists of paths (scan/line_paths.h,
// match/matcher_paths.h) with the files that build its kernels.
#pragma once

#if defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)
#include "match/simd_avx512.h"
#elif defined(__AVX2__)
#include "match/simd_avx2.h"
#elif defined(__SSE2__)
#include "match/simd_sse2.h"
#else
#include "match/simd_portable.h"
#endif
