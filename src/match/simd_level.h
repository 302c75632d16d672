// The instruction-set levels the fast paths are built for, and the one place the processor is asked
// which it has. Set-up takes the run's level once (MachineSimdLevel, lowered by the MIRELUND_SIMD
// environment variable, a testing aid) and every fast path of the run is chosen from it then; no
// scan asks again. The tests, fuzz targets and microbenchmarks run every path whose level the
// machine has and name the ones it lacks.
//
// Adding a level: one entry here (in rising order), its test in simd_level.cpp, its kernels' build.
#pragma once

#include <cstdint>

// Whether this build holds the x86-64 code above the baseline: the exact search's screens and
// kernels (exact_kernels_avx2.cpp, exact_kernels_avx512.cpp) and the line scan's AVX2 and AVX-512 files.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define MIRELUND_X86_KERNELS 1
#endif

enum class SimdLevel : uint8_t {
    Baseline,  // what every build of the target has: SSE2 on x86-64
    Avx2,      // AVX2 with POPCNT, BMI1 and BMI2
    Avx512,    // the above with AVX-512 F, BW, VBMI and VBMI2
};
inline constexpr SimdLevel SimdLevels[] = {SimdLevel::Baseline, SimdLevel::Avx2, SimdLevel::Avx512};

// "sse2", "avx2" or "avx512": the names MIRELUND_SIMD takes and the tests print.
const char* SimdLevelName(SimdLevel level);

// The highest level this build and this processor both have; the processor is asked on the first
// call only.
SimdLevel MachineSimdLevel();

// The run's level: `machine`, lowered to the level `request` names when it names a lower one.
// nullptr, an empty text, an unknown name or a higher level leave `machine` as it is: the variable
// can only take a run down to paths the processor has.
SimdLevel LoweredSimdLevel(SimdLevel machine, const char* request);
