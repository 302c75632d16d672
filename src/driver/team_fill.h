// Where the reads stand in the textual file, the page-cache probe, and the whole-pass reads: a full
// pass or the final chunk read in one read through the stream, or in page-aligned parts by the team
// at once (pread at each part's offset), before its scan starts. Called from the main thread only;
// FillPass runs the team itself. The other readers (window_stream.h, arriving_read.h, warm_read.h)
// move FilePositions::Next by the bytes they read and use RangeIsCached to choose between them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver.h"

// Where the reads stand in the textual file. The stream's position moves only with its own reads; a
// team's reads go through the descriptor at their offsets, so the stream is put where the next read
// of its own must start.
struct FilePositions {
    uint64_t Next = 0;    // file offset of the next byte to read
    uint64_t Stream = 0;  // the stream's position
};

// Reads exactly count bytes at positions.Next through the stream, or reports why not: a file that
// shrank or a read error must not let stale buffer bytes be scanned as if they were the file.
bool ReadExactly(const RunSettings& settings, FilePositions& positions, uint8_t* into, size_t count);

// Whether the first and the last page of the count bytes at offset are in the page cache (mincore
// over a mapping of the page, which starts no read; a read with RWF_NOWAIT that misses starts the
// kernel's read-ahead there, which the next probe then finds). Parallel reads of a file that is not
// cached are slower than one read, which the kernel's read-ahead for a sequential stream serves best:
// on the 1 GiB list evicted from the cache, 15 threads' preads took 626-656 ms, one read 310-382 ms.
// The last page is the one the previous read's read-ahead is least likely to have brought in; the
// first one tells a file's last page, which other programs look at more often than the rest, from
// the pass before it.
bool RangeIsCached(int descriptor, uint64_t offset, size_t count);

// Reads the count bytes of a full pass or of the final chunk: in page-aligned parts by the team,
// each thread with pread at its part's offset, where the program has a team, the read gains from it
// and the bytes are in the page cache; else through the stream in one read.
bool FillPass(const RunSettings& settings, const ProgramThreading& threading, FilePositions& positions, uint8_t* into,
              size_t count);

// The team that scans chunkBytes of complete lines, where the program's rule says the scan gains from
// it; else nullptr (the scan runs on the main thread).
const Team* TeamFor(const RunSettings& settings, const ProgramThreading& threading, uint64_t chunkBytes);
