// Internal to the line scan: the one choice, by the instruction sets this file is compiled for, of
// the primitives the block kernels (line_kernels.h) are written over. Each target's header defines
// one struct Simd with the same operations (and says which of the optional ones it has); a new
// target is one header here and its entries in the list of paths (line_paths.h).
#pragma once

#if defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)
#include "scan/line_simd_avx512.h"
#elif defined(__AVX2__)
#include "scan/line_simd_avx2.h"
#elif defined(__SSE2__)
#include "scan/line_simd_sse2.h"
#else
#include "scan/line_simd_portable.h"
#endif
