// The Master-Buffer's room: its allocation, and its first touch made within the wait for a new second.
//
// Every run waits for the wall clock's next second before its clock starts (half a second on average).
// Set-up takes the parameters in before the wait, quietly, and where they are accepted the wait
// prepares the room the way the run will find it: where the memory this process may use holds it
// (UsableMemoryBytes; nothing is allocated otherwise), the room is allocated with the huge-page hint
// and its first bytes, those the read loop would fault in before the first read (FirstTouchBytes),
// are faulted in: by the team's threads beside the wait where there is a team, else by the waiting
// thread between its steps. The textual file is only measured and asked whether its first read is
// in the page cache, opened read-only without touching its access time (O_NOATIME where the file is
// this user's, and cachestat, which neither reads nor maps it; where neither can be had, the smaller
// touch of a file in the page cache is made). Nothing a user sees changes: the messages are printed
// after the wait in their order, the allocation is refused in its place (the room's resident bytes
// counted as still free), and a run refused later has only touched memory it gives back at its exit.
// A small room, or one that the read loop would not touch with the team, is touched by the waiting
// thread between its steps (TouchRoom's rule).
// The wait ends when the second changes, not when the touch does: a touch not done by then is
// counted as nothing, and the read loop touches the room as it would have.
#pragma once

#include <cstdint>
#include <ctime>

#include "driver/driver.h"

// The room for a buffer of masterBufferBytes: MasterBufferRoomBytes, 64 bytes before it (where the
// buffer's room starts) and DirectReadTail behind it, on a huge-page boundary, with the huge-page hint.
struct MasterRoom {
    void* Allocation = nullptr;  // null: none yet (or refused)
    uint64_t Bytes = 0;
    bool TakesDirectReads = false;  // the hint was taken and the kernel grants huge pages
    uint64_t TouchedBytes = 0;      // bytes from the room's start (Allocation + 64) faulted in already
};

uint64_t RoomAllocationBytes(uint32_t masterBufferBytes);

// Allocates the room for masterBufferBytes (never freed: it lives for the whole run); false where
// posix_memalign refuses.
bool AllocateRoom(uint32_t masterBufferBytes, MasterRoom& room);

// Returns once the wall clock's whole-second reading differs from first (the caller's, taken where
// its wait began; at most one step after, a few ms), dropping an old dump's clean cached pages
// meanwhile (old_dump_cache.h), and, where accepted (the parameters in settings are those the run
// will take: the regime, the scan cost, MasterBufferBytes, TextualFileName), makes the room as the
// header says, into room. Main thread, before the read loop; the team (null: none) as the read loop
// will have it.
void WaitForNextSecondMakingRoom(std::time_t first, const RunSettings& settings, bool accepted, const Team* team,
                                 MasterRoom& room);

// The room's bytes in memory (mincore), counted as free by the allocation's check after the wait.
uint64_t ResidentRoomBytes(const MasterRoom& room);
