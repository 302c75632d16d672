// The instruction-set levels the fast paths are built for, and the one place the processor is asked
// which it has. The levels are the SIMD targets of the one list (match/simd_targets.cmake, expanded
// here through the generated match/simd_targets.h), in rising order, the baseline first. Set-up takes
// the run's level once (MachineSimdLevel, lowered by the MIRELUND_SIMD environment variable, a testing
// aid) and every fast path of the run is chosen from it then; no scan asks again. The tests, fuzz
// targets and microbenchmarks run every path whose level the machine has and name the ones it lacks.
#pragma once

#include <cstdint>

#include "match/simd_targets.h"

enum class SimdLevel : uint8_t {
#define MIRELUND_LEVEL_ENTRY(Level, name, cpu, features) Level,
    MIRELUND_SIMD_TARGETS(MIRELUND_LEVEL_ENTRY)
#undef MIRELUND_LEVEL_ENTRY
};
inline constexpr SimdLevel SimdLevels[] = {
#define MIRELUND_LEVEL_ENTRY(Level, name, cpu, features) SimdLevel::Level,
    MIRELUND_SIMD_TARGETS(MIRELUND_LEVEL_ENTRY)
#undef MIRELUND_LEVEL_ENTRY
};

// The target's name ("sse2", "avx2", "avx512" on x86-64): the names MIRELUND_SIMD takes and the tests print.
const char* SimdLevelName(SimdLevel level);

// The highest level this build and this processor both have: the last target whose features the processor has,
// and those of every target before it. The processor is asked on the first call only.
SimdLevel MachineSimdLevel();

// The run's level: `machine`, lowered to the level `request` names when it names a lower one.
// nullptr, an empty text, an unknown name or a higher level leave `machine` as it is: the variable
// can only take a run down to paths the processor has.
SimdLevel LoweredSimdLevel(SimdLevel machine, const char* request);
