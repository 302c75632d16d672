// When the multi-threaded program's team gains. Waking a sleeping team and joining it costs about
// 0.1 to 0.4 ms (more on a busy machine), and the next read runs slower after a team scanned the
// buffer (its bytes sit in the other cores' caches). One thread scans the exact regime at several
// GB/s for a rare pattern, the line regimes at well under 1 GB/s, so the size from which a team pays
// differs by regime. Measured on the 1 GiB word list, 15 CPUs: a team lost to one thread in the
// exact regime at 4 MB passes and drew at 7 MB (rare word), and won from 10 MB on; in the line
// regimes it won by 2x and more from 0.5 MB passes on an idle machine, and drew at 1.5 MB passes
// with every CPU busy with other work. doc/BENCHMARKS.md has the figures. The final chunk follows
// the same rule as a pass's chunk.
#pragma once

#include <cstdint>

#include "scan/run_settings.h"

// Smallest chunk (bytes of complete lines in a full pass, or of the final chunk) scanned by a team.
inline constexpr uint32_t ExactTeamChunkBytes = 8u << 20;
inline constexpr uint32_t LineTeamChunkBytes = 768u << 10;

// Smallest room that is faulted in by a team before the first read.
inline constexpr uint64_t TeamTouchBytes = 8u << 20;

// Smallest read of a full pass that the team makes in parts: one thread copies 8 MiB from the page
// cache in about 1.5 ms, against a wake-up of the team of 0.1 to 0.4 ms.
inline constexpr uint64_t TeamFillBytes = 8u << 20;

inline bool ScanGainsFromTeam(Regime regime, uint64_t chunkBytes) {
    return chunkBytes >= (regime == Regime::Exact ? ExactTeamChunkBytes : LineTeamChunkBytes);
}

inline bool FillGainsFromTeam(uint64_t bytes) { return bytes >= TeamFillBytes; }
