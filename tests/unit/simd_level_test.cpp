// The run's SIMD level: MIRELUND_SIMD can only lower the machine's, and every target of the list up
// to the machine's level has its paths in every list of paths, built and run. Prints which paths this
// machine runs and which it lacks.
#include "match/simd_level.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "support/path_report.h"

namespace {

TEST(SimdLevel, TheVariableCanOnlyLowerTheLevel) {
    for (const SimdLevel machine : SimdLevels) {
        for (const SimdLevel request : SimdLevels) {
            const SimdLevel lower = request < machine ? request : machine;
            EXPECT_EQ(LoweredSimdLevel(machine, SimdLevelName(request)), lower)
                << SimdLevelName(machine) << " lowered by \"" << SimdLevelName(request) << "\"";
            std::string shouted = SimdLevelName(request);
            for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(LoweredSimdLevel(machine, (shouted + " ").c_str()), machine) << shouted;
        }
        for (const char* unknown : {static_cast<const char*>(nullptr), "", "neon2", "sse"})
            EXPECT_EQ(LoweredSimdLevel(machine, unknown), machine) << (unknown ? unknown : "(unset)");
    }
}

// Every block kernel of the line scan is built for every target.
bool Built(const LineScanPath&) { return true; }

// The paths of one list that run a target's kernels: each named after its target and, up to the
// machine's level, run wherever the build has it. Gives how many the target at `level` has.
template <typename Path, size_t Count>
int PathsOfTarget(const Path (&paths)[Count], SimdLevel level) {
    const std::string suffix = std::string("-") + SimdLevelName(level);
    int count = 0;
    for (const Path& path : paths) {
        if (path.Build == nullptr || path.Level != level) continue;  // the paths of no target
        ++count;
        EXPECT_TRUE(std::string(path.Name).ends_with(suffix)) << path.Name;
        if (level <= MachineSimdLevel()) {
            EXPECT_EQ(Runs(path), Built(path)) << path.Name;
        }
    }
    return count;
}

// Every target of the list reaches every list of paths: at each level up to the machine's, the line
// scan has its six block kernels, the exact search its screen (where the target has vectors), and the
// hit lines their kernels (where the target has them), each of which runs here. A target left out of
// a list, a list that stops early, or a target's kernels taken for another's would fail.
TEST(SimdLevel, EveryTargetUpToTheMachinesLevelHasItsPathsRun) {
    std::fputs(support::PathReport().c_str(), stdout);
    for (const SimdLevel level : SimdLevels) {
        SCOPED_TRACE(SimdLevelName(level));
        EXPECT_EQ(PathsOfTarget(LineScanPaths, level), 6) << "the six block kernels";
        EXPECT_EQ(PathsOfTarget(ExactSearchPaths, level), 1) << "the screen";
        EXPECT_EQ(PathsOfTarget(HitLinesPaths, level), 1) << "the hit lines";
        // Each target's kernels are its own build, not another's.
        for (const SimdLevel other : SimdLevels) {
            if (other < level) {
                EXPECT_NE(&ExactKernelsFor(other), &ExactKernelsFor(level)) << SimdLevelName(other) << "'s kernels";
            }
        }
    }
}

// The processor's own word, the flags of /proc/cpuinfo: the machine's level is the last target whose
// features are all among them, and those of every target before it. A target the processor has that
// the runs never reach (a wrong check, a walk that stops early) would fail here.
TEST(SimdLevel, TheMachinesLevelIsTheLastTargetTheProcessorHas) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (flags.empty() && std::getline(cpuinfo, line))
        if (line.rfind("flags", 0) == 0) flags = " " + line.substr(line.find(':') + 1) + " ";
    if (flags.empty()) GTEST_SKIP() << "no flags line in /proc/cpuinfo";
    const auto has = [&](std::string feature) {
        // The compiler's names where Linux spells them otherwise.
        if (feature == "bmi") feature = "bmi1";
        if (feature == "avx512vbmi2") feature = "avx512_vbmi2";
        return flags.find(" " + feature + " ") != std::string::npos;
    };
    struct Target {
        SimdLevel Level;
        const char* Features;
    };
    const Target targets[] = {
#define MIRELUND_TARGET_FEATURES(Level, name, cpu, features) {SimdLevel::Level, features},
        MIRELUND_SIMD_TARGETS(MIRELUND_TARGET_FEATURES)
#undef MIRELUND_TARGET_FEATURES
    };
    SimdLevel expected = SimdLevels[0];
    for (const Target& target : targets) {
        std::istringstream features(target.Features);
        bool all = true;
        for (std::string feature; features >> feature;) all = all && has(feature);
        if (!all) break;
        expected = target.Level;
    }
    EXPECT_EQ(MachineSimdLevel(), expected) << "flags:" << flags;
}

}  // namespace
