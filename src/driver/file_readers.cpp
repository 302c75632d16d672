#include "driver/file_readers.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <string>

FileReaders OpenFileReaders(const RunSettings& settings) {
    FileReaders readers;
    readers.Buffered = fileno(settings.TextualFile);
    if (readers.Buffered < 0 || !settings.RoomTakesDirectReads) return readers;
    // Opened again through the descriptor, not the name: the same file even if the name has moved.
    const std::string path = "/proc/self/fd/" + std::to_string(readers.Buffered);
    readers.Direct = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    aio_context_t queue = 0;
    if (readers.Direct >= 0 && syscall(SYS_io_setup, MaxReadsInFlight, &queue) == 0) {
        readers.Queue = queue;
        readers.Queues = true;
    }
    return readers;
}

namespace {

// Takes the events of queued reads that have ended, waiting for at least one; each names its slot.
void TakeEvents(FileReaders& readers) {
    io_event events[MaxReadsInFlight];
    long got;
    do {
        got = syscall(SYS_io_getevents, readers.Queue, 1, MaxReadsInFlight, events, nullptr);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        // Nothing else fails with a live context and a queued read (EFAULT and EINVAL are ours to
        // avoid); should it, every read still queued counts as failed rather than waited for forever.
        for (FileReaders::Begun& read : readers.Reads)
            if (read.Submitted && !read.Done) read = {read.Into, read.Offset, read.Count, true, true, -EIO};
        return;
    }
    for (long e = 0; e < got; ++e) {
        FileReaders::Begun& read = readers.Reads[events[e].data];
        read.Done = true;
        read.Result = events[e].res;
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
    if (readers.Queue != 0) syscall(SYS_io_destroy, readers.Queue);
    readers.Queue = 0;
    readers.Queues = false;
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
    if (!readers.Queues || readers.Direct < 0 || count == 0) return;
    const RoundedRead rounded = Rounded(offset, count);
    iocb block = {};  // the kernel copies it at the submission
    block.aio_data = slot;
    block.aio_lio_opcode = IOCB_CMD_PREAD;
    block.aio_fildes = static_cast<uint32_t>(readers.Direct);
    block.aio_buf = reinterpret_cast<uint64_t>(into - rounded.Lead);
    block.aio_nbytes = rounded.Length;
    block.aio_offset = static_cast<int64_t>(offset - rounded.Lead);
    iocb* const blocks[1] = {&block};
    if (syscall(SYS_io_submit, readers.Queue, 1, blocks) == 1) {
        read.Submitted = true;
        return;
    }
    // Refused (EAGAIN: the kernel's limits; ENOSYS, EPERM: no AIO here; EINVAL: settled by the read
    // itself): this read and every later one are made whole when completed. The queue stays open for
    // the reads it holds, until CloseFileReaders.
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
    for (unsigned r = 0; r < readers.InFlight; ++r) bytes += readers.Reads[(readers.Oldest + r) % MaxReadsInFlight].Count;
    return bytes;
}

unsigned PendingReads(const FileReaders& readers) {
    unsigned pending = 0;
    for (unsigned r = 0; r < readers.InFlight; ++r) pending += !readers.Reads[(readers.Oldest + r) % MaxReadsInFlight].Done;
    return pending;
}
