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
// Direct reads can be kept in flight while the caller goes on (BeginFileRead, CompleteFileRead): an
// io_uring set up through syscall(2) (no library, no thread of ours), so that the device has the next
// read queued while the reading thread waits for a CPU to wake it. Not Linux native AIO: taking its
// context down (io_destroy, or the process's exit) waits for an RCU grace period, 60-90 ms here,
// a fifth of a cold 1 GiB run; a ring closes at once. Where the kernel refuses the ring (ENOSYS,
// EPERM, ENOMEM at its set-up) or a submission (EAGAIN, EBUSY, ...), each read is made whole, one at
// a time, when it is completed, as without a queue.
//
// State: FileReaders::Direct is the O_DIRECT descriptor, -1 from the first refusal on; Buffered is
// the textual file's own descriptor, whose file position pread never moves; Ring the ring's
// descriptor (-1: none) and its mapped queues, Queues whether reads are submitted to it (else they
// are made when completed);
// Reads[Oldest ..] the InFlight begun, uncompleted reads in the order they were begun (a ring), each
// Submitted (the kernel has it; Done once its event came back, with Result the bytes read or -errno)
// or to be made when completed. One thread at a time uses a FileReaders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scan/run_settings.h"

// A multiple of every device's logical block size and of its memory alignment (512 or 4096 bytes).
inline constexpr uint64_t DirectAlignment = 4096;
// Bytes of room behind the room that a direct read's rounded end may write into.
inline constexpr uint64_t DirectReadTail = DirectAlignment;

// Reads begun and not completed at most (a constant so that the queue needs no allocation).
inline constexpr unsigned MaxReadsInFlight = 4;

struct FileReaders {
    int Direct = -1;
    int Buffered = -1;
    // The ring: the submission queue's tail (ours to move), mask and index array with its entries, the
    // completion queue's head (ours to move), tail, mask and entries; the two mappings to undo.
    int Ring = -1;
    bool Queues = false;  // reads are submitted to the ring: granted, and no submission refused yet
    struct {
        unsigned* SubmitTail;
        const unsigned* SubmitMask;
        unsigned* SubmitArray;
        void* Entries;
        unsigned* CompleteHead;
        const unsigned* CompleteTail;
        const unsigned* CompleteMask;
        const void* Completions;
        void* Rings;
        size_t RingsBytes;
        size_t EntriesBytes;
    } Queue = {};
    struct Begun {
        uint8_t* Into;
        uint64_t Offset;
        size_t Count;
        bool Submitted;
        bool Done;
        int64_t Result;
    };
    Begun Reads[MaxReadsInFlight] = {};
    unsigned Oldest = 0;
    unsigned InFlight = 0;
};

// Opens the readers of settings.TextualFile: the direct one only where settings.RoomTakesDirectReads
// and the file system accepts O_DIRECT, and its queue where the kernel grants one. Close with
// CloseFileReaders, which waits for the reads still in flight (so their memory may be freed after).
FileReaders OpenFileReaders(const RunSettings& settings);
void CloseFileReaders(FileReaders& readers);

// Reads the count bytes at file offset into into, or returns false (a read error, or the file ends
// before them). Directly where readers.Direct is open, which requires into and offset to share their
// offset within DirectAlignment and the memory from into's aligned start to into + count's aligned end
// to be writable; a direct read refused turns the direct reader off and reads buffered. Requires no
// read in flight.
bool ReadFileBytes(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count);

// Begins the read that ReadFileBytes(readers, into, offset, count) would make, with its requirements;
// requires fewer than MaxReadsInFlight reads in flight. Where a direct read can be queued, the kernel
// writes the bytes (and the rounding's, which must be the same bytes or unread) while the caller goes
// on: no one may read or write that memory before the read is completed. Otherwise nothing is read yet.
void BeginFileRead(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count);
// Completes the oldest read begun: waits for it (or makes it, where it was not queued) and returns
// what ReadFileBytes would have. Requires a read in flight. The later reads stay in flight.
bool CompleteFileRead(FileReaders& readers);
// The bytes asked for by the reads in flight.
uint64_t BytesInFlight(const FileReaders& readers);
// The reads in flight not yet seen to have ended (a CompleteFileRead that waits takes the ends of
// every queued read that has ended): those the device still works on, or that are made when completed.
unsigned PendingReads(const FileReaders& readers);
