// The exact search's kernels built for AVX-512 (BW: 64-byte compares into masks; with VBMI, VBMI2
// and BMI2 as the line scan's build has them): the hit lines and the first-occurrence screen. This
// file alone is compiled with those instructions; the run takes them only at the AVX-512 level
// (ExactKernelsFor).
#if defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)
#include "match/exact_screens.h"
#include "match/hit_line_blocks.h"

const ExactKernels* Avx512ExactKernels() {
    static constexpr ExactKernels kernels = {ThisBuildsHitLines, ThisBuildsScreenKernel};
    return &kernels;
}
#else
#include "match/exact_kernels.h"

const ExactKernels* Avx512ExactKernels() { return nullptr; }
#endif
