// The hit-line kernels built for AVX-512 (BW: 64-byte compares into masks; with VBMI, VBMI2 and BMI2
// as the line scan's build has them): this file alone is compiled with those instructions; the run
// takes them only at the AVX-512 level (HitLineKernelsFor).
#if defined(__AVX512BW__) && defined(__AVX512VBMI__) && defined(__AVX512VBMI2__) && defined(__BMI2__)
#include "match/hit_line_blocks.h"

const HitLineKernels* Avx512HitLineKernels() { return &ThisBuildsHitLineKernels; }
#else
#include "match/hit_line_kernels.h"

const HitLineKernels* Avx512HitLineKernels() { return nullptr; }
#endif
