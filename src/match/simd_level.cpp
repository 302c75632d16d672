// The processor's instruction sets, asked once (simd_level.h).
#include "match/simd_level.h"

#include <cstring>

const char* SimdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Avx2: return "avx2";
        case SimdLevel::Avx512: return "avx512";
        default: return "sse2";
    }
}

namespace {

SimdLevel AskTheProcessor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();  // may run before the run time's own initialiser (from a static initialiser)
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
                      __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    if (!avx2) return SimdLevel::Baseline;
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
    return avx512 ? SimdLevel::Avx512 : SimdLevel::Avx2;
#else
    return SimdLevel::Baseline;
#endif
}

}  // namespace

SimdLevel MachineSimdLevel() {
    static const SimdLevel level = AskTheProcessor();
    return level;
}

SimdLevel LoweredSimdLevel(SimdLevel machine, const char* request) {
    if (request == nullptr) return machine;
    for (const SimdLevel level : SimdLevels)
        if (std::strcmp(request, SimdLevelName(level)) == 0) return level < machine ? level : machine;
    return machine;
}
