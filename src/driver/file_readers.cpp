#include "driver/file_readers.h"

#include <fcntl.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// Sets up the ring of MaxReadsInFlight entries, or leaves readers.Ring at -1 where the kernel refuses.
void OpenRing(FileReaders& readers) {
    io_uring_params params = {};
    const int ring = static_cast<int>(syscall(__NR_io_uring_setup, MaxReadsInFlight, &params));
    if (ring < 0) return;
    // One mapping holds both queues' rings where the kernel says so (IORING_FEAT_SINGLE_MMAP, since 5.4).
    const size_t submitBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t completeBytes = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const size_t ringsBytes = submitBytes > completeBytes ? submitBytes : completeBytes;
    const size_t entriesBytes = params.sq_entries * sizeof(io_uring_sqe);
    void* rings =
        (params.features & IORING_FEAT_SINGLE_MMAP) == 0
            ? MAP_FAILED
            : mmap(nullptr, ringsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING);
    void* entries = rings == MAP_FAILED ? MAP_FAILED
                                        : mmap(nullptr, entriesBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                                               ring, IORING_OFF_SQES);
    if (entries == MAP_FAILED) {
        if (rings != MAP_FAILED) munmap(rings, ringsBytes);
        close(ring);
        return;
    }
    auto* const at = static_cast<uint8_t*>(rings);
    readers.Ring = ring;
    readers.Queues = true;
    readers.Queue = {reinterpret_cast<unsigned*>(at + params.sq_off.tail),
                     reinterpret_cast<const unsigned*>(at + params.sq_off.ring_mask),
                     reinterpret_cast<unsigned*>(at + params.sq_off.array),
                     entries,
                     reinterpret_cast<unsigned*>(at + params.cq_off.head),
                     reinterpret_cast<const unsigned*>(at + params.cq_off.tail),
                     reinterpret_cast<const unsigned*>(at + params.cq_off.ring_mask),
                     at + params.cq_off.cqes,
                     rings,
                     ringsBytes,
                     entriesBytes};
}

void CloseRing(FileReaders& readers) {
    if (readers.Ring < 0) return;
    munmap(readers.Queue.Entries, readers.Queue.EntriesBytes);
    munmap(readers.Queue.Rings, readers.Queue.RingsBytes);
    close(readers.Ring);
    readers.Ring = -1;
    readers.Queues = false;
}

}  // namespace

FileReaders OpenFileReaders(const RunSettings& settings) {
    FileReaders readers;
    readers.Buffered = fileno(settings.TextualFile);
    if (readers.Buffered < 0 || !settings.RoomTakesDirectReads) return readers;
    // Opened again through the descriptor, not the name: the same file even if the name has moved.
    const std::string path = "/proc/self/fd/" + std::to_string(readers.Buffered);
    readers.Direct = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (readers.Direct >= 0) OpenRing(readers);
    return readers;
}

namespace {

// Takes the completions of queued reads that have ended, waiting for at least one; each names its
// slot. The kernel writes a completion before it moves the completion queue's tail (acquire here);
// the head moves on once it is read (release), so that the kernel may reuse the entry.
void TakeEvents(FileReaders& readers) {
    auto& queue = readers.Queue;
    for (;;) {
        const unsigned tail = __atomic_load_n(queue.CompleteTail, __ATOMIC_ACQUIRE);
        unsigned head = *queue.CompleteHead;
        if (head != tail) {
            for (; head != tail; ++head) {
                const auto& completion =
                    static_cast<const io_uring_cqe*>(queue.Completions)[head & *queue.CompleteMask];
                FileReaders::Begun& read = readers.Reads[completion.user_data];
                read.Done = true;
                read.Result = completion.res;
            }
            __atomic_store_n(queue.CompleteHead, head, __ATOMIC_RELEASE);
            return;
        }
        const long entered = syscall(__NR_io_uring_enter, readers.Ring, 0, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
        if (entered < 0 && errno != EINTR) {
            // Nothing else fails with a live ring and a queued read; should it, every read still
            // queued counts as failed rather than waited for forever.
            for (FileReaders::Begun& read : readers.Reads)
                if (read.Submitted && !read.Done) read = {read.Into, read.Offset, read.Count, true, true, -EIO};
            return;
        }
    }
}

// Reads until count bytes are in or the file ends; the number read, or -1 with errno.
ssize_t ReadFully(int descriptor, uint8_t* into, uint64_t offset, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t read = pread(descriptor, into + got, count - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read < 0) return -1;
        if (read == 0) break;
        got += static_cast<size_t>(read);
        // A direct read ends short only at the file's end (or unaligned, which a further direct
        // read could not continue from).
        if (got % DirectAlignment != 0) break;
    }
    return static_cast<ssize_t>(got);
}

// The read through the page cache, the fallback of every direct read.
bool ReadBuffered(const FileReaders& readers, uint8_t* into, uint64_t offset, size_t count) {
    size_t got = 0;
    while (got < count) {
        const ssize_t read = pread(readers.Buffered, into + got, count - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return false;
        got += static_cast<size_t>(read);
    }
    return true;
}

void TurnDirectReadsOff(FileReaders& readers) {
    // Reads still queued hold the file themselves: closing the descriptor does not disturb them.
    if (readers.Direct >= 0) close(readers.Direct);
    readers.Direct = -1;
}

// The rounded direct read of count bytes at offset: from lead bytes before them, length bytes.
struct RoundedRead {
    uint64_t Lead;
    uint64_t Length;
};
RoundedRead Rounded(uint64_t offset, size_t count) {
    const uint64_t lead = offset % DirectAlignment;
    return {lead, (lead + count + DirectAlignment - 1) / DirectAlignment * DirectAlignment};
}

// What a direct read of the rounded range that came back with got (bytes, or -errno) leaves: the bytes
// asked for are in (true), the file ends before them or the device failed (false), or the read was
// refused (EINVAL: the direct reader is turned off and the read is made through the page cache).
bool SettleDirectRead(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count, int64_t got) {
    const RoundedRead rounded = Rounded(offset, count);
    if (got >= 0) return static_cast<uint64_t>(got) >= rounded.Lead + count;
    if (got != -EINVAL) {
        errno = static_cast<int>(-got);
        return false;
    }
    TurnDirectReadsOff(readers);  // refused: from here on through the page cache
    return ReadBuffered(readers, into, offset, count);
}

// ReadFileBytes, beside reads in flight.
bool MakeRead(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count) {
    if (count == 0) return true;
    if (readers.Direct >= 0) {
        const RoundedRead rounded = Rounded(offset, count);
        const ssize_t got = ReadFully(readers.Direct, into - rounded.Lead, offset - rounded.Lead, rounded.Length);
        return SettleDirectRead(readers, into, offset, count, got >= 0 ? got : -errno);
    }
    return ReadBuffered(readers, into, offset, count);
}

}  // namespace

void CloseFileReaders(FileReaders& readers) {
    // The reads still queued write into memory the caller frees next: wait for them.
    for (; readers.InFlight != 0; --readers.InFlight, readers.Oldest = (readers.Oldest + 1) % MaxReadsInFlight) {
        FileReaders::Begun& read = readers.Reads[readers.Oldest];
        while (read.Submitted && !read.Done) TakeEvents(readers);
    }
    CloseRing(readers);
    TurnDirectReadsOff(readers);
}

bool ReadFileBytes(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count) {
    assert(readers.InFlight == 0);
    return MakeRead(readers, into, offset, count);
}

void BeginFileRead(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count) {
    assert(readers.InFlight < MaxReadsInFlight);
    const unsigned slot = (readers.Oldest + readers.InFlight) % MaxReadsInFlight;
    FileReaders::Begun& read = readers.Reads[slot];
    read = {into, offset, count, false, false, 0};
    ++readers.InFlight;
    // A ring entry's length has 32 bits: a longer read is made when completed.
    if (!readers.Queues || readers.Direct < 0 || count == 0 || count > (size_t{1} << 30)) return;
    const RoundedRead rounded = Rounded(offset, count);
    // The entry is written before the submission queue's tail moves past it (release).
    auto& queue = readers.Queue;
    const unsigned tail = *queue.SubmitTail;
    const unsigned index = tail & *queue.SubmitMask;
    io_uring_sqe& entry = static_cast<io_uring_sqe*>(queue.Entries)[index];
    entry = {};
    entry.opcode = IORING_OP_READ;
    entry.fd = readers.Direct;
    entry.addr = reinterpret_cast<uint64_t>(into - rounded.Lead);
    entry.len = static_cast<uint32_t>(rounded.Length);
    entry.off = offset - rounded.Lead;
    entry.user_data = slot;
    queue.SubmitArray[index] = index;
    __atomic_store_n(queue.SubmitTail, tail + 1, __ATOMIC_RELEASE);
    long entered;
    do {
        entered = syscall(__NR_io_uring_enter, readers.Ring, 1, 0, 0, nullptr, 0);
    } while (entered < 0 && errno == EINTR);
    if (entered == 1) {
        read.Submitted = true;
        return;
    }
    // Refused (EAGAIN, EBUSY: the kernel's limits; ENOSYS, EPERM: no ring here): the entry is taken
    // back, and this read and every later one are made whole when completed. The ring stays open for
    // the reads it holds, until CloseFileReaders.
    __atomic_store_n(queue.SubmitTail, tail, __ATOMIC_RELEASE);
    readers.Queues = false;
}

bool CompleteFileRead(FileReaders& readers) {
    assert(readers.InFlight != 0);
    FileReaders::Begun& read = readers.Reads[readers.Oldest];
    while (read.Submitted && !read.Done) TakeEvents(readers);
    readers.Oldest = (readers.Oldest + 1) % MaxReadsInFlight;
    --readers.InFlight;
    if (!read.Submitted) return MakeRead(readers, read.Into, read.Offset, read.Count);
    const int64_t got = read.Result;
    // A read the ring gave up on rather than failed (it retries such reads itself, but should one
    // come back so) is made as ReadFileBytes makes it.
    if (got == -EAGAIN || got == -EINTR || got == -ECANCELED)
        return MakeRead(readers, read.Into, read.Offset, read.Count);
    // A direct read may end short of the rounded range on an aligned byte before the file's end (the
    // kernel may split large reads): the rest is read as ReadFileBytes reads it, and where the file
    // ends there, that read says so.
    const RoundedRead rounded = Rounded(read.Offset, read.Count);
    if (got > 0 && static_cast<uint64_t>(got) < rounded.Lead + read.Count && got % DirectAlignment == 0) {
        const uint64_t done = static_cast<uint64_t>(got) > rounded.Lead ? static_cast<uint64_t>(got) - rounded.Lead : 0;
        return MakeRead(readers, read.Into + done, read.Offset + done, read.Count - done);
    }
    return SettleDirectRead(readers, read.Into, read.Offset, read.Count, got);
}

uint64_t BytesInFlight(const FileReaders& readers) {
    uint64_t bytes = 0;
    for (unsigned r = 0; r < readers.InFlight; ++r)
        bytes += readers.Reads[(readers.Oldest + r) % MaxReadsInFlight].Count;
    return bytes;
}

unsigned PendingReads(const FileReaders& readers) {
    unsigned pending = 0;
    for (unsigned r = 0; r < readers.InFlight; ++r)
        pending += !readers.Reads[(readers.Oldest + r) % MaxReadsInFlight].Done;
    return pending;
}
