// Where the reads stand in the textual file, where a buffer is placed for a read from a file offset,
// the one-read stream reads, and the page-cache probe that chooses between the readers. Main thread,
// but for RangeIsCached, which any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/run_settings.h"

// Where the reads stand in the textual file. Every reader moves Next by the bytes it reads; the
// stream's position moves only with the stream's own reads (ReadExactly): the other readers read
// through the descriptor at their offsets (pread), so the stream is put where the next read of its
// own must start.
struct FilePositions {
    uint64_t Next = 0;    // file offset of the next byte to read
    uint64_t Stream = 0;  // the stream's position
};

// Reads exactly count bytes at positions.Next through the stream, or reports why not: a file that
// shrank or a read error must not let stale buffer bytes be scanned as if they were the file.
bool ReadExactly(const RunSettings& settings, FilePositions& positions, uint8_t* into, size_t count);

// Where the buffer starts for a read from fileOffset behind carryOverLength kept bytes: the place
// in the room's first page at which buffer + carryOverLength and fileOffset share their page offset
// (the kernel copies page-cache data about twice as fast then; direct reads need it).
uint8_t* PlaceBuffer(uint8_t* room, uint64_t fileOffset, uint32_t carryOverLength);

// Whether the first and the last page of the count bytes at offset are in the page cache, asked of
// cachestat(2), which neither reads nor maps the file; where the kernel lacks it, of mincore over a
// mapping of the page (a read with RWF_NOWAIT that misses starts the kernel's read-ahead there, which
// the next probe then finds). Parallel reads of a file that is not cached are slower than one read,
// which the kernel's read-ahead for a sequential stream serves best: on the 1 GiB list evicted from the
// cache, 15 threads' preads took 626-656 ms, one read 310-382 ms. The last page is the one the
// previous read's read-ahead is least likely to have brought in; the first one tells a file's last
// page, which other programs look at more often than the rest, from the pass before it.
bool RangeIsCached(int descriptor, uint64_t offset, size_t count);
// The same, asked of cachestat alone: known is false where the kernel cannot answer without a mapping
// (which sets the file's access time unless its descriptor was opened with O_NOATIME).
bool RangeIsCachedUnmapped(int descriptor, uint64_t offset, size_t count, bool& known);
