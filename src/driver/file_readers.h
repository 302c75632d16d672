// The readers of the textual file: where the bytes of a pass come from.
//
// A pass whose bytes are not in the page cache is read ahead of its scan, in file order, straight
// from the device into the room (O_DIRECT) where the file system allows it and the room lies on huge
// pages: a buffered read copies every byte once more through the page cache, and a direct read into
// 4 KiB pages runs several times slower than one into 2 MiB pages. A direct read starts on the
// device's alignment (DirectAlignment) at or before the file offset asked for and ends on it at or
// after the bytes asked for: the bytes it reads before them are the pass's own (the carry-over, the
// same bytes the buffer holds there already, or the room's slack before the buffer), the bytes behind
// them land in the room's tail (DirectReadTail) or in the pass's room behind its end. That works
// because the read loop places every buffer so that the memory a byte lands in and the byte's file
// offset share their offset within a page. Where the file system refuses direct reads (tmpfs, some
// network file systems: the open or the first read fails with EINVAL), or the room did not get huge
// pages, the same reads go through the page cache (pread).
//
// State: FileReaders::Direct is the O_DIRECT descriptor, -1 from the first refusal on; Buffered is
// the textual file's own descriptor, whose file position pread never moves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/run_settings.h"

// A multiple of every device's logical block size and of its memory alignment (512 or 4096 bytes).
inline constexpr uint64_t DirectAlignment = 4096;
// Bytes of room behind the room that a direct read's rounded end may write into.
inline constexpr uint64_t DirectReadTail = DirectAlignment;

struct FileReaders {
    int Direct = -1;
    int Buffered = -1;
};

// Opens the readers of settings.TextualFile: the direct one only where settings.RoomTakesDirectReads
// and the file system accepts O_DIRECT. Close with CloseFileReaders.
FileReaders OpenFileReaders(const RunSettings& settings);
void CloseFileReaders(FileReaders& readers);

// Reads the count bytes at file offset into into, or returns false (a read error, or the file ends
// before them). Directly where readers.Direct is open, which requires into and offset to share their
// offset within DirectAlignment and the memory from into's aligned start to into + count's aligned end
// to be writable; a direct read refused turns the direct reader off and reads buffered.
bool ReadFileBytes(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count);
