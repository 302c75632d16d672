// The line scan's block kernels built for AVX2 (32-byte compares, POPCNT, BMI1): this file alone is
// compiled with those instructions, and the list of paths takes it only on a machine that has them.
#if defined(__AVX2__) && defined(__POPCNT__) && defined(__BMI__)
#include "scan/line_kernels.h"

const LineScanKernels* Avx2LineScanKernels() {
    static const bool machineHasThem = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                                       __builtin_cpu_supports("bmi");
    return machineHasThem ? &ThisBuildsKernels : nullptr;
}
#else
#include "scan/line_paths.h"

const LineScanKernels* Avx2LineScanKernels() { return nullptr; }
#endif
