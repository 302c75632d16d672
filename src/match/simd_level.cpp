#include "match/simd_level.h"

#include <cstring>

const char* SimdLevelName(SimdLevel level) {
    switch (level) {
#define MIRELUND_LEVEL_NAME(Level, name, cpu, features) \
    case SimdLevel::Level: return name;
        MIRELUND_SIMD_TARGETS(MIRELUND_LEVEL_NAME)
#undef MIRELUND_LEVEL_NAME
    }
    return "?";
}

namespace {

SimdLevel AskTheProcessor() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();  // may run before the run time's own initialiser (from a static initialiser)
#endif
    // Each target in rising order, as long as the processor has its features.
    SimdLevel level = SimdLevels[0];
#define MIRELUND_LEVEL_CHECK(Level, name, cpu, features) \
    if (!(cpu)) return level;                            \
    level = SimdLevel::Level;
    MIRELUND_SIMD_TARGETS(MIRELUND_LEVEL_CHECK)
#undef MIRELUND_LEVEL_CHECK
    return level;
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
