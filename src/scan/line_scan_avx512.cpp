// The line scan's block kernels built for AVX-512 (BW: one 64-byte compare into a mask per probe;
// VBMI and VBMI2: a block's LF positions packed into one vector; BMI2): this file alone is compiled
// with those instructions; the list of paths runs them only at the AVX-512 level.
#if defined(__AVX512BW__) && defined(__AVX512VBMI2__) && defined(__POPCNT__) && defined(__BMI__) && defined(__BMI2__)
#include "scan/line_kernels.h"

const LineScanKernels* Avx512LineScanKernels() { return &ThisBuildsKernels; }
#else
#include "scan/line_paths.h"

const LineScanKernels* Avx512LineScanKernels() { return nullptr; }
#endif
