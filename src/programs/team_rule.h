// When the multi-threaded program's team gains: the numbers it fills its Team's rule with once
// (scan/team.h), which the read loop and the scan read. Waking a sleeping team and joining it costs
// about 0.1 to 0.4 ms a pass on an idle machine, and several ms beside one busy process per CPU (a
// pass waits for its slowest thread), while one thread scans a pass streamed into its cache. So the
// team pays from the chunk whose scan on one thread takes long against that: the costlier a byte's
// scan, the smaller the chunk. Set-up rates the pattern's cost once (RateScanCost: Heavy where a
// literal of at most 3 bytes lets many lines reach the costly step). Measured on the 1 GiB word
// list, 15 CPUs, a shared machine (load 5 to 90), the team at every size against Mirelund_MONAD,
// own clocks, medians of 2-3 alternating rounds (doc/BENCHMARKS.md, "The team rule by the
// pattern's cost"):
// - idle, the Heavy *ing and 3 psychedlicize won from 1281 KB on (0.41-0.94x), the Light
//   out^^^^^^^^^^^^^ize* and psyched^^^^^^ize^ from 1.5-2 MiB; but beside 15 busy loops the team
//   lost at 1537 KB (*ing 1.56x, out^^^^^^^^^^^^^ize* 3.5x) and, for the Light patterns, at 4097 KB
//   (1.6x, 2.1x), where *ing won (0.78x; 0.44x idle): wildcards Heavy 4 MiB, Light 8 MiB;
// - fuzzy: idle, the Heavy 3 psychedlicize won from 1281 KB (0.71-0.94x), the Light 1 psychedlicize
//   only at 4097 KB or more and not reliably (0.80-1.08x); beside the busy loops the team lost at
//   1537 KB (3 psychedlicize 2.6x) and at 4097 KB (1 psychedlicize 1.1-2.3x): Heavy 4 MiB, Light
//   8 MiB. Both follow one thread's scan time of a pass: the team paid from about 2 ms of it;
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
inline constexpr uint32_t WildcardsTeamChunkBytes = 8u << 20;
inline constexpr uint32_t HeavyWildcardsTeamChunkBytes = 4u << 20;
inline constexpr uint32_t FuzzyTeamChunkBytes = 8u << 20;
inline constexpr uint32_t HeavyFuzzyTeamChunkBytes = 4u << 20;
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
