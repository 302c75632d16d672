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

// "ran: a, b; lacks: c (avx512)" for one list, from each path's name, level and presence in the build.
template <typename Path, typename Runs>
std::string SplitByLevel(const Path* paths, size_t count, Runs runs) {
    std::string ran, lacks;
    for (size_t i = 0; i < count; ++i) {
        std::string& into = runs(paths[i]) ? ran : lacks;
        into += (into.empty() ? "" : ", ") + std::string(paths[i].Name);
        if (&into == &lacks) into += std::string(" (") + SimdLevelName(paths[i].Level) + ")";
    }
    return "ran: " + (ran.empty() ? std::string("none") : ran) +
           "; lacks: " + (lacks.empty() ? std::string("none") : lacks);
}

inline std::string LevelLine() {
    return std::string("SIMD level of this machine and build: ") + SimdLevelName(MachineSimdLevel()) + "\n";
}
inline std::string ExactPathsReport() {
    const SimdLevel machine = MachineSimdLevel();
    return "  exact search paths " +
           SplitByLevel(ExactSearchPaths, std::size(ExactSearchPaths),
                        [&](const ExactSearchPath& path) { return path.Level <= machine; }) +
           "\n  hit-line paths " +
           SplitByLevel(HitLinesPaths, std::size(HitLinesPaths), [](const HitLinesPath& path) { return Runs(path); }) +
           "\n";
}
inline std::string LineScanPathsReport() {
    const SimdLevel machine = MachineSimdLevel();
    return "  line scan paths " +
           SplitByLevel(LineScanPaths, std::size(LineScanPaths),
                        [&](const LineScanPath& path) { return LineScanPathRuns(path, machine); }) +
           "\n";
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
