// The memory this process may still take: the least of the kernel's MemAvailable and, for every
// memory cgroup the process lies in (v2 or v1, the group and each of its ancestors), the group's limit
// less what the group holds that cannot be reclaimed (its usage less its page cache). A process that
// faults in more than this is likely to be killed by the kernel rather than refused by malloc, since
// allocations succeed under overcommit; set-up and the front end compare a Master-Buffer with it first.
// Reads /proc/meminfo, /proc/self/cgroup and the group files under /sys/fs/cgroup once per call;
// returns UINT64_MAX where none of them says anything. Safe to call from any thread; costs a few reads.
#pragma once

#include <cstdint>
#include <string_view>

uint64_t UsableMemoryBytes();

// The pure parts, for tests.
// "Key: N kB" or "key N" lines: the value of the first line whose first word is key (without the colon),
// times 1024 where the line ends in "kB"; UINT64_MAX where the key is absent or its value is not a number.
uint64_t StatValue(std::string_view text, std::string_view key);
// The room a group leaves: limit less (usage less cache), 0 where that is negative; UINT64_MAX where the
// limit is "max" or absent (v1 writes an unset limit as a number near 2^63: kept as it is, larger than any RAM).
uint64_t GroupRoom(std::string_view limit, uint64_t usage, uint64_t cache);
