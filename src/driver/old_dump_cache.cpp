// The wait for a new second that drops an old dump's clean cached pages. old_dump_cache.h gives the
// rules.
#include "driver/old_dump_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

#ifndef SYS_cachestat
#define SYS_cachestat 451  // the same number on every architecture that has it
#endif

// The kernel's cachestat(2) range and counts (in pages), as in linux/mman.h.
struct CacheRange {
    uint64_t Offset;
    uint64_t Length;
};
struct CacheCounts {
    uint64_t Cached;
    uint64_t Dirty;
    uint64_t Writeback;
    uint64_t Evicted;
    uint64_t RecentlyEvicted;
};

// The old dump, read-only, when Mirelund.txt is a regular file with bytes; -1 otherwise. A FIFO or a
// device is never opened: opening may block or act on the device.
int OpenOldDump(uint64_t& size) {
    struct stat named;
    if (stat("Mirelund.txt", &named) != 0 || !S_ISREG(named.st_mode) || named.st_size <= 0) return -1;
    const int fd = open("Mirelund.txt", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        close(fd);
        return -1;
    }
    size = static_cast<uint64_t>(opened.st_size);
    return fd;
}

// Drops the cached pages of fd's bytes [offset, offset + length) when none of them is dirty or under
// write-back. False when the kernel cannot count them: then nothing more is tried.
bool DropCleanRange(int fd, uint64_t offset, uint64_t length) {
    CacheRange range = {offset, length};
    CacheCounts counts = {};
    if (syscall(SYS_cachestat, fd, &range, &counts, 0) != 0) return false;
    if (counts.Cached != 0 && counts.Dirty == 0 && counts.Writeback == 0)
        posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    return true;
}

}  // namespace

void WaitForNextSecondDroppingOldDump() {
    const std::time_t first = std::time(nullptr);
    uint64_t size = 0;
    int dump = OpenOldDump(size);
    uint64_t offset = 0;
    while (std::time(nullptr) == first) {
        if (dump >= 0 && offset < size) {
            const uint64_t length = size - offset < DropStepBytes ? size - offset : DropStepBytes;
            offset = DropCleanRange(dump, offset, length) ? offset + length : size;
            continue;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (dump >= 0) close(dump);
}
