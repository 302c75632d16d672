// An old dump's clean cached pages dropped within the wait for a new second. old_dump_cache.h gives
// the rules.
#include "driver/old_dump_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/cache_stat.h"

namespace {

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
    PageCacheCounts counts;
    if (!CountCachedPages(fd, offset, length, counts)) return false;
    if (counts.Cached != 0 && counts.Dirty == 0 && counts.Writeback == 0)
        posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_DONTNEED);
    return true;
}

}  // namespace

OldDumpDrop BeginOldDumpDrop() {
    OldDumpDrop drop;
    drop.Descriptor = OpenOldDump(drop.Size);
    return drop;
}

bool DropOldDumpStep(OldDumpDrop& drop) {
    if (drop.Descriptor < 0 || drop.Offset >= drop.Size) return false;
    const uint64_t length = drop.Size - drop.Offset < DropStepBytes ? drop.Size - drop.Offset : DropStepBytes;
    drop.Offset = DropCleanRange(drop.Descriptor, drop.Offset, length) ? drop.Offset + length : drop.Size;
    return drop.Offset < drop.Size;
}

void EndOldDumpDrop(OldDumpDrop& drop) {
    if (drop.Descriptor >= 0) close(drop.Descriptor);
    drop.Descriptor = -1;
}
