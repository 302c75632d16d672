// The wait for a new second, used to lighten the truncation of an earlier run's dump. Taking the
// dump truncates Mirelund.txt, and releasing its cached pages is most of the truncation's processor
// time (the rest of its wait is the file system freeing, and maybe discarding, blocks). Before the
// second changes nothing may happen that a user sees: a run refused later (a too-long pattern, a
// textual file that cannot be opened, a dump locked by another run) must leave the dump as it was.
// So the wait only drops the old dump's clean cached pages, range by range: its bytes, size, times
// and lock stay as they are, no page is written, and a range with a dirty page or one under
// write-back is left alone (dropping it would start the write of bytes the truncation discards).
#pragma once

#include <cstdint>
#include <ctime>

// Returns once the wall clock's whole-second reading has changed (at most about one second), as
// WaitForNextSecond does. Until then it drops the clean cached pages of a regular Mirelund.txt in the
// current directory, DropStepBytes at a time (opened read-only and without blocking; nothing else is
// opened, made or locked), and sleeps in short steps once nothing is left to drop. Where the kernel
// cannot tell a range's dirty pages, it drops nothing. Any one thread; nothing else drops the old dump. It
// may end one step (3-5 ms here) after the second changes, never later.
void WaitForNextSecondDroppingOldDump();

// The same wait, until the reading differs from first (the caller's, taken where its wait began: it
// may have done a little work since). Where step is given, step(context) is called once after each range
// dropped and in place of each sleep for as long as it returns true: other work set-up does within
// the wait, in steps short enough (a few milliseconds) that the wait still ends one step after the
// second changes at most. Any one thread.
void WaitForSecondAfterDroppingOldDump(std::time_t first, bool (*step)(void* context), void* context);

inline constexpr uint64_t DropStepBytes = 32u << 20;
