// When the multi-threaded program's team gains: the numbers it fills its Team's rule with once
// (scan/team.h), which the read loop and the scan read. Waking a sleeping team and joining it costs
// about 0.1 to 0.4 ms (more on a busy machine), and the next read runs slower after a team scanned the
// buffer (its bytes sit in the other cores' caches), while one thread scans a pass streamed into its
// cache. One thread scans the exact regime at several GB/s for a rare pattern, the line regimes at
// well under 1 GB/s, so the size from which a team pays differs by regime. Measured on the 1 GiB word
// list, 15 CPUs (a shared machine, load 8 to 13; own clocks of 3 alternating rounds, ms, Mirelund_MONAD
// against Mirelund): a team lost to one thread in the exact regime at 4 MB passes and drew at 7 MB (rare
// word), and won from 10 MB on. In the wildcards regime the cheap patterns decide: out^^^^^^^^^^^^^ize*
// at 1537 KB 202-235 against 315-511, at 4097 KB 256-428 against 296-382, at 6145 KB 264-411 against
// 353-508, at 8193 KB 266-530 against 201-335, at 12289 KB 193-246 against 120-123; psyched^^^^^^ize^
// at 1537 KB 197-209 against 315-401 (*ing won from 4 MB on). In the fuzzy regime 3 psychedlicize won
// from 1.5 MB on (1537 KB: 449-537 against 289-437), 1 psychedlicize drew at 1537 KB (336-384 against
// 335-420) and won at 4097 KB (335-379 against 289-359). doc/BENCHMARKS.md has the figures. The final
// chunk follows the same rule as a pass's chunk.
#pragma once

#include <cstdint>

#include "scan/team.h"

// Smallest chunk (bytes of complete lines in a full pass, or of the final chunk) scanned by a team.
inline constexpr uint32_t ExactTeamChunkBytes = 8u << 20;
inline constexpr uint32_t WildcardsTeamChunkBytes = 8u << 20;
inline constexpr uint32_t FuzzyTeamChunkBytes = 4u << 20;
// Smallest room that is faulted in by a team before the first read.
inline constexpr uint64_t TeamTouchBytes = 8u << 20;
// Smallest read of a full pass that the team makes in parts: one thread copies 8 MiB from the page
// cache in about 1.5 ms, against a wake-up of the team of 0.1 to 0.4 ms.
inline constexpr uint64_t TeamFillBytes = 8u << 20;

inline constexpr TeamRule MeasuredTeamRule{ExactTeamChunkBytes, WildcardsTeamChunkBytes, FuzzyTeamChunkBytes,
                                           TeamFillBytes, TeamTouchBytes};
