// When the multi-threaded program's team gains: the numbers it fills its Team's rule with once
// (scan/team.h), which the read loop and the scan read. Waking a sleeping team and joining it costs
// about 0.1 to 0.4 ms a pass (more on a busy machine), and the next read runs slower after a team
// scanned the buffer (its bytes sit in the other cores' caches), while one thread scans a pass
// streamed into its cache. So the team pays from the chunk whose scan on one thread takes long
// against that: the costlier a byte's scan, the smaller the chunk. Set-up rates the pattern's cost
// once (RateScanCost: Heavy where a literal of at most 3 bytes lets many lines reach the costly
// step). Measured on the 1 GiB word list, 15 CPUs, a shared machine at load 10 to 90, the team at
// every size against Mirelund_MONAD (own clocks, medians of 3 alternating rounds; the tables are in
// doc/BENCHMARKS.md, "The team rule by the pattern's cost"):
// - fuzzy, Heavy (3 psychedlicize, pieces of 3 bytes): the team lost at 1025 KB (1.45x) and won
//   from 1281 KB on (0.71-0.94x up to 6145 KB); Light (1 psychedlicize, pieces of 6 and 7 bytes) lost
//   up to 3073 KB (0.91-1.65x), and at 4097 KB ran 0.80-1.08x in four runs, so it keeps 4 MiB;
// - wildcards, Heavy (out^^^^^^^^^^^^^ize*, *ing: 3-byte anchors) lost at 1025 KB (out: 1.12x)
//   and won from 1281 KB on (0.41-0.91x); Light (psyched^^^^^^ize^) lost at 1537 KB (1.28x) and
//   won from 2049 KB on (0.47-0.65x);
// - exact: the rare ramjet drew or lost up to 6145 KB (0.80-1.83x) and won from 8193 KB (0.76x;
//   0.31x at 16385 KB), the frequent ing (Heavy) varied from 0.75 to 1.23x up to 4097 KB, so both
//   keep 8 MiB.
// The final chunk follows the same rule as a pass's chunk.
#pragma once

#include <cstdint>

#include "scan/team.h"

// Smallest chunk (bytes of complete lines in a full pass, or of the final chunk) scanned by a team,
// per regime for a Light and a Heavy pattern.
inline constexpr uint32_t ExactTeamChunkBytes = 8u << 20;
inline constexpr uint32_t HeavyExactTeamChunkBytes = 8u << 20;
inline constexpr uint32_t WildcardsTeamChunkBytes = 2u << 20;
inline constexpr uint32_t HeavyWildcardsTeamChunkBytes = 3u << 19;  // 1.5 MiB
inline constexpr uint32_t FuzzyTeamChunkBytes = 4u << 20;
inline constexpr uint32_t HeavyFuzzyTeamChunkBytes = 3u << 19;  // 1.5 MiB
// Smallest room that is faulted in by a team before the first read.
inline constexpr uint64_t TeamTouchBytes = 8u << 20;
// Smallest read of a full pass that the team makes in parts: one thread copies 8 MiB from the page
// cache in about 1.5 ms, against a wake-up of the team of 0.1 to 0.4 ms.
inline constexpr uint64_t TeamFillBytes = 8u << 20;

inline constexpr TeamRule MeasuredTeamRule{{{ExactTeamChunkBytes, HeavyExactTeamChunkBytes},
                                            {WildcardsTeamChunkBytes, HeavyWildcardsTeamChunkBytes},
                                            {FuzzyTeamChunkBytes, HeavyFuzzyTeamChunkBytes}},
                                           TeamFillBytes,
                                           TeamTouchBytes};
