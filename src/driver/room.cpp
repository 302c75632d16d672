// The Master-Buffer's room and its first touch within the wait for a new second; room.h gives the
// rules.
#include "driver/room.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/file_positions.h"
#include "driver/file_readers.h"
#include "driver/memory_limit.h"
#include "driver/old_dump_cache.h"
#include "driver/pass_stream.h"
#include "driver/read_loop.h"

namespace {

constexpr uint64_t HugePageBytes = 2u << 20;
constexpr uint64_t PageBytes = 4096;
// The pages a thread touches between two looks at whether the wait has ended: one huge page.
constexpr uint64_t PagesPerLook = HugePageBytes / PageBytes;

// The Master-Buffer's allocation, held for the whole run (never freed).
void* HeldAllocation = nullptr;

// Whether the kernel gives huge pages to a region that asks for them: not where they are off.
bool HugePagesGranted() {
    FILE* mode = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "rb");
    if (mode == nullptr) return false;
    char text[128] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, mode);
    std::fclose(mode);
    return got > 0 && std::strstr(text, "[never]") == nullptr;
}

// The textual file, opened to be measured and probed without changing anything of it, its access
// time included: read-only, without blocking, and with O_NOATIME where the kernel lets this user.
struct TextualProbe {
    int Descriptor = -1;
    bool NoAccessTime = false;
    uint64_t Size = 0;
    uint64_t FirstRead = 0;  // the bytes the first read asks for
};

bool OpenTextualProbe(const char* name, TextualProbe& probe) {
    struct stat named;
    // A FIFO would block the open, a device may act on it: only a regular file is opened.
    if (stat(name, &named) != 0 || !S_ISREG(named.st_mode)) return false;
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    probe.Descriptor = open(name, flags | O_NOATIME);
    probe.NoAccessTime = probe.Descriptor >= 0;
    if (probe.Descriptor < 0 && errno == EPERM) probe.Descriptor = open(name, flags);
    struct stat opened;
    if (probe.Descriptor < 0 || fstat(probe.Descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    probe.Size = static_cast<uint64_t>(opened.st_size);
    return true;
}

// Whether the first read's bytes are in the page cache, without a mapping where the descriptor would
// let one set the access time; unknown is taken as cached, whose touch is the smaller.
bool FirstReadIsCached(void* context) {
    const auto& probe = *static_cast<const TextualProbe*>(context);
    bool known = false;
    const bool cached = RangeIsCachedUnmapped(probe.Descriptor, 0, probe.FirstRead, known);
    if (known) return cached;
    return !probe.NoAccessTime || RangeIsCached(probe.Descriptor, 0, probe.FirstRead);
}

// Whether the dump will be one that a failing pass's records can be taken back from (DumpMark):
// Mirelund.txt is missing (set-up makes it a regular file) or a regular file.
bool DumpCanBeCutBack() {
    struct stat named;
    return stat("Mirelund.txt", &named) == 0 ? S_ISREG(named.st_mode) : errno == ENOENT;
}

// The room's pages to fault in within the wait, and how far the touch got.
struct EarlyTouch {
    std::time_t First;
    uint8_t* Room = nullptr;  // the allocation + 64, where the read loop's touch starts
    uint64_t Pages = 0;
    uint64_t Next = 0;  // the waiting thread's next page where it touches them alone
    int Threads = 0;    // the team's size in the wait's Run (1: the waiting thread alone)
    std::atomic<bool> WaitEnded{false};
    std::atomic<int> SharesDone{0};
};

// One step of the waiting thread's own touch; false once every page is touched.
bool TouchStep(EarlyTouch& touch) {
    const uint64_t end = touch.Next + PagesPerLook < touch.Pages ? touch.Next + PagesPerLook : touch.Pages;
    for (; touch.Next < end; ++touch.Next) touch.Room[touch.Next * PageBytes] = 0;
    return touch.Next < touch.Pages;
}

// The wait itself: until the second after touch.First, the old dump's drop in steps and, where the
// waiting thread touches the room itself, a step of the touch after each; a short sleep once
// neither is left.
void WaitTouching(EarlyTouch& touch, bool touches) {
    OldDumpDrop drop = BeginOldDumpDrop();
    bool dropping = true;
    bool touching = touches && touch.Next < touch.Pages;
    while (std::time(nullptr) == touch.First) {
        if (dropping) dropping = DropOldDumpStep(drop);
        if (touching) touching = TouchStep(touch);
        if (!dropping && !touching) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EndOldDumpDrop(drop);
}

// Thread 0 waits (and, in a team of one, touches between its steps); threads 1 .. threads - 1 touch
// one contiguous share of the pages each until they are done or the wait has ended.
void WaitBesideTouch(void* context, int thread, int threads) {
    auto& touch = *static_cast<EarlyTouch*>(context);
    if (thread == 0) {
        touch.Threads = threads;
        WaitTouching(touch, threads == 1);
        touch.WaitEnded.store(true, std::memory_order_relaxed);
        return;
    }
    const auto touchers = static_cast<uint64_t>(threads - 1);
    const uint64_t first = touch.Pages * static_cast<uint64_t>(thread - 1) / touchers;
    const uint64_t end = touch.Pages * static_cast<uint64_t>(thread) / touchers;
    for (uint64_t page = first; page < end; ++page) {
        if ((page - first) % PagesPerLook == 0 && touch.WaitEnded.load(std::memory_order_relaxed)) return;
        touch.Room[page * PageBytes] = 0;
    }
    touch.SharesDone.fetch_add(1, std::memory_order_relaxed);
}

// The bytes of the room that the read loop will fault in before the first read, as it will reckon
// them (FirstTouchBytes), for the file the probe measured; 0 where the team's fill will.
uint64_t EarlyTouchBytes(const RunSettings& settings, const Team* team, TextualProbe& probe) {
    probe.FirstRead = probe.Size < settings.MasterBufferBytes ? probe.Size : settings.MasterBufferBytes;
    const PassReader reader = PassReaderByRule(settings, team, probe.FirstRead, probe.FirstRead,
                                               DumpCanBeCutBack() ? 0 : -1, true, FirstReadIsCached, &probe);
    // The Whole reader's pass is faulted in by the team's fill, or on one thread by a touch of the
    // whole buffer, which is left to the read loop.
    return reader == PassReader::Whole ? 0 : FirstTouchBytes(settings.MasterBufferBytes, team, reader, probe.FirstRead);
}

}  // namespace

uint64_t RoomAllocationBytes(uint32_t masterBufferBytes) {
    return MasterBufferRoomBytes(masterBufferBytes) + 64 + DirectReadTail;
}

bool AllocateRoom(uint32_t masterBufferBytes, MasterRoom& room) {
    const uint64_t bytes = RoomAllocationBytes(masterBufferBytes);
    // On a huge page boundary, so that the room can lie on huge pages from its first byte.
    if (posix_memalign(&HeldAllocation, HugePageBytes, bytes) != 0) return false;
    room.Allocation = HeldAllocation;
    room.Bytes = bytes;
    // Only a hint. With huge pages the room is faulted in (TouchRoom, before the first read) a few
    // times faster than page by page, the reads' copies meet fewer TLB misses, and reads straight
    // from the device run at its rate (into 4 KiB pages, several times slower).
    room.TakesDirectReads =
        madvise(room.Allocation, (bytes + PageBytes - 1) & ~(PageBytes - 1), MADV_HUGEPAGE) == 0 && HugePagesGranted();
    return true;
}

void WaitForNextSecondMakingRoom(std::time_t first, const RunSettings& settings, bool accepted, const Team* team,
                                 MasterRoom& room) {
    EarlyTouch touch{first};
    TextualProbe probe;
    // Nothing beyond what this process may use is allocated, let alone touched, before the
    // allocation's own check after the wait.
    if (accepted && RoomAllocationBytes(settings.MasterBufferBytes) <= UsableMemoryBytes() &&
        OpenTextualProbe(settings.TextualFileName, probe) && AllocateRoom(settings.MasterBufferBytes, room)) {
        touch.Room = static_cast<uint8_t*>(room.Allocation) + 64;
        touch.Pages = (EarlyTouchBytes(settings, team, probe) + PageBytes - 1) / PageBytes;
    }
    if (probe.Descriptor >= 0) close(probe.Descriptor);
    // The team touches where the read loop's touch would take it (TouchRoom): a small room, or none,
    // is touched by the waiting thread between its steps.
    if (team == nullptr || touch.Pages == 0 || touch.Pages * PageBytes < team->Rule.TouchBytes) {
        touch.Threads = 1;
        WaitTouching(touch, true);
    } else {
        team->Run(WaitBesideTouch, &touch);
    }
    const bool done = touch.Threads == 1 ? touch.Next == touch.Pages
                                         : touch.SharesDone.load(std::memory_order_relaxed) == touch.Threads - 1;
    room.TouchedBytes = done ? touch.Pages * PageBytes : 0;
}

uint64_t ResidentRoomBytes(const MasterRoom& room) {
    if (room.Allocation == nullptr) return 0;
    const uint64_t pages = (room.Bytes + PageBytes - 1) / PageBytes;
    std::vector<unsigned char> resident(pages);
    if (mincore(room.Allocation, pages * PageBytes, resident.data()) != 0) return 0;
    uint64_t bytes = 0;
    for (const unsigned char page : resident) bytes += (page & 1) * PageBytes;
    return bytes;
}
