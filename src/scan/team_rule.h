// When a full pass gains from a thread team. Waking a sleeping team and joining it costs about
// 0.1 to 0.4 ms (more on a busy machine), and the next read runs slower after a team scanned the
// buffer (its bytes sit in the other cores' caches). One thread scans the exact regime at several
// GB/s for a rare pattern, the line regimes at well under 1 GB/s, so the size from which a team pays
// differs by regime. Measured on the 1 GiB word list, 15 CPUs: a team lost to one thread in the
// exact regime at 4 MB passes and drew at 7 MB (rare word), and won from 10 MB on; in the line
// regimes it won by 2x and more from 0.5 MB passes on an idle machine, and drew at 1.5 MB passes
// with every CPU busy with other work. doc/BENCHMARKS.md has the figures.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "scan/scan.h"

// Smallest chunk (bytes of complete lines in a full pass) that is scanned by a team.
inline constexpr uint32_t ExactTeamChunkBytes = 8u << 20;
inline constexpr uint32_t LineTeamChunkBytes = 768u << 10;

// Smallest room that is faulted in by a team before the first read.
inline constexpr uint64_t TeamTouchBytes = 8u << 20;

inline bool PassGainsFromTeam(Regime regime, const SliceTable& table) {
    const uint64_t chunkBytes = uint64_t{table.Slice[SLICE_COUNT - 1].End} + 1;
    return chunkBytes >= (regime == Regime::Exact ? ExactTeamChunkBytes : LineTeamChunkBytes);
}
