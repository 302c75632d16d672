// The old dump's cached pages dropped within the wait for a new second (room.h, the wait), which
// lightens the truncation of an earlier run's dump. Taking the dump truncates Mirelund.txt, and
// releasing its cached pages is most of the truncation's processor time (the rest of its wait is the
// file system freeing, and maybe discarding, blocks). Before the second changes nothing may happen
// that a user sees: a run refused later (a too-long pattern, a textual file that cannot be opened, a
// dump locked by another run) must leave the dump as it was. So the wait only drops the old dump's
// clean cached pages, range by range: its bytes, size, times and lock stay as they are, no page is
// written, and a range with a dirty page or one under write-back is left alone (dropping it would
// start the write of bytes the truncation discards).
#pragma once

#include <cstdint>

// The drop in steps of DropStepBytes, between which the wait looks at the clock. BeginOldDumpDrop opens
// a regular Mirelund.txt of the current directory, read-only and without blocking (nothing else is
// opened, made or locked); each DropOldDumpStep drops the clean cached pages of its next range and
// says whether any range is left (3-5 ms a step here); EndOldDumpDrop closes it. Where the kernel
// cannot tell a range's dirty pages, nothing is dropped. One thread.
struct OldDumpDrop {
    int Descriptor = -1;  // -1: no regular Mirelund.txt with bytes
    uint64_t Size = 0;
    uint64_t Offset = 0;  // the next range's start
};
OldDumpDrop BeginOldDumpDrop();
bool DropOldDumpStep(OldDumpDrop& drop);
void EndOldDumpDrop(OldDumpDrop& drop);

inline constexpr uint64_t DropStepBytes = 32u << 20;
