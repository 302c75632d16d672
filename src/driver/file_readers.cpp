#include "driver/file_readers.h"

#include <fcntl.h>
#include <unistd.h>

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
    return readers;
}

void CloseFileReaders(FileReaders& readers) {
    if (readers.Direct >= 0) close(readers.Direct);
    readers.Direct = -1;
}

namespace {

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

}  // namespace

bool ReadFileBytes(FileReaders& readers, uint8_t* into, uint64_t offset, size_t count) {
    if (count == 0) return true;
    if (readers.Direct >= 0) {
        const uint64_t lead = offset % DirectAlignment;
        const uint64_t length = (lead + count + DirectAlignment - 1) / DirectAlignment * DirectAlignment;
        const ssize_t got = ReadFully(readers.Direct, into - lead, offset - lead, length);
        if (got >= 0) return static_cast<uint64_t>(got) >= lead + count;
        if (errno != EINVAL) return false;
        close(readers.Direct);  // refused: from here on through the page cache
        readers.Direct = -1;
    }
    size_t got = 0;
    while (got < count) {
        const ssize_t read = pread(readers.Buffered, into + got, count - got, static_cast<off_t>(offset + got));
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return false;
        got += static_cast<size_t>(read);
    }
    return true;
}
