// When a full pass gains from a thread team. Waking a sleeping team and joining it costs about
// 0.1 to 0.4 ms on the machines we measured (more on a busy one); a pass whose scan takes one
// thread less than a few times that is scanned faster by the main thread alone. One thread scans
// the exact regime at several GB/s (a rare pattern) and the line regimes at well under 1 GB/s, so
// the size from which a team pays differs by regime. The figures behind these sizes are in
// doc/BENCHMARKS.md.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "scan/scan.h"

// Smallest chunk (bytes of complete lines in a full pass) that is scanned by a team.
inline constexpr uint32_t ExactTeamChunkBytes = 12u << 20;
inline constexpr uint32_t LineTeamChunkBytes = 2u << 20;

// Smallest room that is faulted in by a team before the first read.
inline constexpr uint64_t TeamTouchBytes = 8u << 20;

inline bool PassGainsFromTeam(Regime regime, const SliceTable& table) {
    const uint64_t chunkBytes = uint64_t{table.Slice[SLICE_COUNT - 1].End} + 1;
    return chunkBytes >= (regime == Regime::Exact ? ExactTeamChunkBytes : LineTeamChunkBytes);
}
