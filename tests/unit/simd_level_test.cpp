// The run's SIMD level: MIRELUND_SIMD can only lower the machine's, and every path of the lists at
// a level the machine has is in the build. Prints which paths this machine runs and which it lacks.
#include "match/simd_level.h"

#include <gtest/gtest.h>

#include "support/path_report.h"

namespace {

TEST(SimdLevel, TheVariableCanOnlyLowerTheLevel) {
    struct Case {
        SimdLevel Machine;
        const char* Request;
        SimdLevel Run;
    };
    const Case cases[] = {
        {SimdLevel::Avx2, nullptr, SimdLevel::Avx2},          {SimdLevel::Avx2, "", SimdLevel::Avx2},
        {SimdLevel::Avx2, "sse2", SimdLevel::Baseline},       {SimdLevel::Avx2, "avx2", SimdLevel::Avx2},
        {SimdLevel::Avx2, "avx512", SimdLevel::Avx2},         {SimdLevel::Avx2, "AVX2 ", SimdLevel::Avx2},
        {SimdLevel::Avx512, "avx2", SimdLevel::Avx2},         {SimdLevel::Avx512, "sse2", SimdLevel::Baseline},
        {SimdLevel::Baseline, "avx512", SimdLevel::Baseline}, {SimdLevel::Baseline, "neon", SimdLevel::Baseline},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LoweredSimdLevel(c.Machine, c.Request), c.Run)
            << SimdLevelName(c.Machine) << " lowered by \"" << (c.Request ? c.Request : "(unset)") << "\"";
}

// A build whose kernels for a level the machine has were compiled without that level's
// instructions would fall back to the baseline without a word: every line scan path up to the
// machine's level must be in the build.
TEST(SimdLevel, EveryPathUpToTheMachinesLevelIsBuilt) {
    std::fputs(support::PathReport().c_str(), stdout);
    for (const LineScanPath& path : LineScanPaths) {
        if (path.Level > MachineSimdLevel()) continue;  // named in the report as lacking
        EXPECT_TRUE(LineScanPathRuns(path, MachineSimdLevel())) << path.Name;
    }
}

}  // namespace
