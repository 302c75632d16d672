// Test support: the lists of paths (match/matcher_paths.h, scan/line_paths.h) split by what this
// machine runs and what it lacks, printed by the unit tests, the fuzz targets and the
// microbenchmarks, so that a log tells which SIMD levels a green run covered.
#pragma once

#include <cstdio>
#include <string>

#include "match/matcher_paths.h"
#include "match/simd_level.h"
#include "scan/line_paths.h"

namespace support {

// "ran: a, b; lacks: c (avx512)" for one list, from each path's name, level and presence in the build;
// a path of a level the machine has that this build lacks (a target without such a kernel) is named
// after "not built".
template <typename Path>
std::string SplitByLevel(const Path* paths, size_t count) {
    std::string ran, lacks, absent;
    for (size_t i = 0; i < count; ++i) {
        std::string& into = Runs(paths[i]) ? ran : paths[i].Level > MachineSimdLevel() ? lacks : absent;
        into += (into.empty() ? "" : ", ") + std::string(paths[i].Name);
        if (&into == &lacks) into += std::string(" (") + SimdLevelName(paths[i].Level) + ")";
    }
    return "ran: " + (ran.empty() ? std::string("none") : ran) +
           "; lacks: " + (lacks.empty() ? std::string("none") : lacks) +
           (absent.empty() ? std::string() : "; not built: " + absent);
}

inline std::string LevelLine() {
    std::string levels;
    for (const SimdLevel level : SimdLevels) levels += std::string(levels.empty() ? "" : " ") + SimdLevelName(level);
    return std::string("SIMD levels of this build: ") + levels +
           "\nSIMD level of this machine and build: " + SimdLevelName(MachineSimdLevel()) + "\n";
}
inline std::string ExactPathsReport() {
    return "  exact search paths " + SplitByLevel(ExactSearchPaths, std::size(ExactSearchPaths)) +
           "\n  hit-line paths " + SplitByLevel(HitLinesPaths, std::size(HitLinesPaths)) + "\n";
}
inline std::string LineScanPathsReport() {
    return "  line scan paths " + SplitByLevel(LineScanPaths, std::size(LineScanPaths)) + "\n";
}
// Every list of paths and this machine's SIMD level, one line a list.
inline std::string PathReport() { return LevelLine() + ExactPathsReport() + LineScanPathsReport(); }

// Prints the report `make` gives to stderr, the first time only (a fuzz target calls it for every
// input); one report per kind of `make`.
template <typename Make>
void PrintOnce(Make make) {
    static const bool printed = [&] {
        std::fputs(make().c_str(), stderr);
        return true;
    }();
    (void)printed;
}

}  // namespace support
