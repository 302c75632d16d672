// The line scan's block kernels built for AVX-512 (BW: one 64-byte compare into a mask per probe;
// VBMI and VBMI2: a block's LF positions packed into one vector; BMI2): this file alone is compiled with
// those instructions, and the list of paths takes it only on a machine that has them.
#if defined(__AVX512BW__) && defined(__AVX512VBMI2__) && defined(__POPCNT__) && defined(__BMI__) && defined(__BMI2__)
#include "scan/line_kernels.h"

const LineScanKernels* Avx512LineScanKernels() {
    static const bool machineHasThem = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                       __builtin_cpu_supports("avx512vbmi") &&
                                       __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt") &&
                                       __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return machineHasThem ? &ThisBuildsKernels : nullptr;
}
#else
#include "scan/line_paths.h"

const LineScanKernels* Avx512LineScanKernels() { return nullptr; }
#endif
