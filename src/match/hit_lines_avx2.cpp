// The hit-line kernels built for AVX2 (32-byte compares, POPCNT, BMI1, BMI2): this file alone is
// compiled with those instructions; the run takes them only at the AVX2 level (HitLineKernelsFor).
#if defined(__AVX2__) && defined(__POPCNT__) && defined(__BMI__) && defined(__BMI2__)
#include "match/hit_line_blocks.h"

const HitLineKernels* Avx2HitLineKernels() { return &ThisBuildsHitLineKernels; }
#else
#include "match/hit_line_kernels.h"

const HitLineKernels* Avx2HitLineKernels() { return nullptr; }
#endif
