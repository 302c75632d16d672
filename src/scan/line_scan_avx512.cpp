// The line scan's block kernels built for AVX-512BW (one 64-byte compare into a mask per probe):
// this file alone is compiled with those instructions, and the list of paths takes it only on a
// machine that has them.
#if defined(__AVX512BW__) && defined(__POPCNT__) && defined(__BMI__)
#include "scan/line_kernels.h"

const LineScanKernels* Avx512LineScanKernels() {
    static const bool machineHasThem = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                       __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
    return machineHasThem ? &ThisBuildsKernels : nullptr;
}
#else
#include "scan/line_paths.h"

const LineScanKernels* Avx512LineScanKernels() { return nullptr; }
#endif
