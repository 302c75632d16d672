// The exact search's kernels built for AVX2 (32-byte compares, POPCNT, BMI1, BMI2): the hit lines
// and the first-occurrence screen. This file alone is compiled with those instructions; the run
// takes them only at the AVX2 level (ExactKernelsFor).
#if defined(__AVX2__) && defined(__POPCNT__) && defined(__BMI__) && defined(__BMI2__)
#include "match/exact_screens.h"
#include "match/hit_line_blocks.h"

const ExactKernels* Avx2ExactKernels() {
    static constexpr ExactKernels kernels = {ThisBuildsHitLines, ThisBuildsScreenKernel};
    return &kernels;
}
#else
#include "match/exact_kernels.h"

const ExactKernels* Avx2ExactKernels() { return nullptr; }
#endif
