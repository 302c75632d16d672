// The line scan's block kernels built for AVX2 (32-byte compares, POPCNT, BMI1): this file alone is
// compiled with those instructions; the list of paths runs them only at the AVX2 level or above.
#if defined(__AVX2__) && defined(__POPCNT__) && defined(__BMI__)
#include "scan/line_kernels.h"

const LineScanKernels* Avx2LineScanKernels() { return &ThisBuildsKernels; }
#else
#include "scan/line_paths.h"

const LineScanKernels* Avx2LineScanKernels() { return nullptr; }
#endif
