/*
 * Sorts inputs into those that can be read by name and those that must be copied first, makes that
 * copy in blocks, and probes a file's start for a NUL byte. The copy loop and its writes consult
 * gCaughtSignal, so that an interrupted call is not simply repeated after a stopping signal.
 */
#include "grep/spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "grep/file_search.h"
#include "grep/signals.h"

namespace {

// grep decides that a file is binary from its first buffer (a NUL byte in it); its first read is 96 KiB.
constexpr size_t kBinaryProbeBytes = 96 * 1024;

// Writes all of bytes[0..n) to fd; false on an error (errno says which).
bool WriteAll(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t wrote = write(fd, bytes, n);
        // SIGCHLD leaves gCaughtSignal at 0, so a write interrupted without a stopping signal is
        // tried again.
        if (wrote < 0 && errno == EINTR && gCaughtSignal == 0) continue;
        if (wrote <= 0) return false;
        // A write may take fewer bytes than asked; the loop goes on with the rest.
        bytes += wrote;
        n -= static_cast<size_t>(wrote);
    }
    return true;
}

}  // namespace

std::string CheckFile(const std::string& path, uint64_t& size, bool& spool) {
    spool = path == "-";
    if (spool) return "";
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "Is a directory";
    spool = !S_ISREG(status.st_mode);
    // Returns before the open below, since opening a FIFO for reading can block until a writer
    // comes; size stays unset.
    if (spool) return "";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    close(fd);
    size = static_cast<uint64_t>(status.st_size);
    return "";
}

std::string AbsolutePath(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr) return name;
    return std::string(here) + "/" + name;
}

std::string CopyInto(const std::string& path, const std::string& to, uint64_t first, uint64_t count) {
    const int in = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return std::strerror(errno);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::string error;
    if (out < 0) error = "cannot spool into " + to + ": " + std::strerror(errno);
    // Seeks only for a nonzero offset: a pipe cannot seek, and standard input is then read from
    // its current position.
    if (out >= 0 && first > 0 && lseek(in, static_cast<off_t>(first), SEEK_SET) < 0) error = std::strerror(errno);
    static std::vector<char> block(kBlockBytes);
    // A failed open of the output or a failed seek has already set error, so nothing is read.
    while (error.empty() && count > 0 && gCaughtSignal == 0) {
        const ssize_t got = read(in, block.data(), count < block.size() ? count : block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = std::strerror(errno);
        // End of input before count bytes is no error; the copy is just shorter.
        if (got <= 0) break;
        if (!WriteAll(out, block.data(), static_cast<size_t>(got)))
            error = "cannot spool into " + to + ": " + std::strerror(errno) +
                    " (set TMPDIR to a file system with room for the input)";
        // UINT64_MAX stands for no limit and is never counted down.
        if (count != UINT64_MAX) count -= static_cast<uint64_t>(got);
    }
    if (out >= 0) close(out);
    if (in != STDIN_FILENO) close(in);
    return error;
}

bool StartsBinary(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    static std::vector<char> probe(kBinaryProbeBytes);
    const ssize_t got = pread(fd, probe.data(), probe.size(), 0);
    close(fd);
    // Only the bytes just read are searched, because the shared buffer may still hold an earlier
    // file's bytes; an empty file gives false.
    return got > 0 && std::memchr(probe.data(), '\0', static_cast<size_t>(got)) != nullptr;
}
