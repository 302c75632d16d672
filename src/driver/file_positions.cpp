#include "driver/file_positions.h"

#include <sys/mman.h>

#include <cstdio>

#include "driver/cache_stat.h"
#include "driver/read_loop.h"

bool ReadExactly(const RunSettings& settings, FilePositions& positions, uint8_t* into, size_t count) {
    FILE* file = settings.TextualFile;
    if (positions.Stream != positions.Next && fseeko(file, static_cast<off_t>(positions.Next), SEEK_SET) != 0)
        return false;
    positions.Stream = positions.Next;
    const bool ok = std::fread(into, 1, count, file) == count && std::ferror(file) == 0;
    positions.Next += count;
    positions.Stream = positions.Next;
    return ok;
}

uint8_t* PlaceBuffer(uint8_t* room, uint64_t fileOffset, uint32_t carryOverLength) {
    const uint64_t wanted = fileOffset - carryOverLength - reinterpret_cast<uintptr_t>(room);
    return room + (wanted & (MasterBufferSlack - 1));
}

namespace {

// Whether the page holding offset is in the page cache, by cachestat: 1 or 0, -1 where it cannot say.
int PageIsCachedUnmapped(int descriptor, uint64_t offset) {
    PageCacheCounts counts;
    if (!CountCachedPages(descriptor, offset & ~uint64_t{4095}, 4096, counts)) return -1;
    return counts.Cached != 0 ? 1 : 0;
}

// Whether the page holding offset is in the page cache (RangeIsCached).
bool PageIsCached(int descriptor, uint64_t offset) {
    if (const int cached = PageIsCachedUnmapped(descriptor, offset); cached >= 0) return cached == 1;
    void* const page =
        mmap(nullptr, 4096, PROT_READ, MAP_SHARED, descriptor, static_cast<off_t>(offset & ~uint64_t{4095}));
    // A file that cannot be mapped is taken at its word as cached, as it always was.
    if (page == MAP_FAILED) return true;
    unsigned char resident = 0;
    const int status = mincore(page, 4096, &resident);
    munmap(page, 4096);
    return status != 0 || (resident & 1) != 0;
}

}  // namespace

bool RangeIsCached(int descriptor, uint64_t offset, size_t count) {
    return PageIsCached(descriptor, offset + count - 1) && PageIsCached(descriptor, offset);
}

bool RangeIsCachedUnmapped(int descriptor, uint64_t offset, size_t count, bool& known) {
    const int last = PageIsCachedUnmapped(descriptor, offset + count - 1);
    const int first = last == 1 ? PageIsCachedUnmapped(descriptor, offset) : last;
    known = first >= 0;
    return first == 1;
}
