// The page cache's counts for a range of an open file, from cachestat(2) (Linux 6.5 on), which
// neither reads nor maps the file and so changes nothing of it, its access time included.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#ifndef SYS_cachestat
#define SYS_cachestat 451  // the same number on every architecture that has it
#endif

// In pages, as the kernel's struct cachestat (linux/mman.h).
struct PageCacheCounts {
    uint64_t Cached;
    uint64_t Dirty;
    uint64_t Writeback;
    uint64_t Evicted;
    uint64_t RecentlyEvicted;
};

// The counts of the pages holding descriptor's bytes [offset, offset + length); false where the
// kernel cannot count them (no cachestat, or a file it does not count for). Any thread.
inline bool CountCachedPages(int descriptor, uint64_t offset, uint64_t length, PageCacheCounts& counts) {
    struct {
        uint64_t Offset;
        uint64_t Length;
    } range = {offset, length};
    counts = {};
    return syscall(SYS_cachestat, descriptor, &range, &counts, 0) == 0;
}
