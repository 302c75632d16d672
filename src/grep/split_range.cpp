/*
 * Finds both ends of a part with one rule, so the end of part K is the same offset as the start of
 * part K + 1 and neighbouring ranges neither overlap nor leave a gap.
 */
#include "grep/split_range.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string SplitRange(const std::string& path, uint64_t size, const SplitPart& split, uint64_t& first,
                       uint64_t& count) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    auto lineStartFrom = [&](uint64_t at) -> uint64_t {
        if (at == 0 || at >= size) return at >= size ? size : 0;
        char block[65536];
        // The search starts one byte early so that a line starting exactly at the boundary stays
        // in this part: for "ab\ncd\n" (size 6) in two parts, the boundary is 3, the LF is at 2
        // and the result is 3.
        for (uint64_t offset = at - 1; offset < size;) {
            const ssize_t got = pread(fd, block, sizeof block, static_cast<off_t>(offset));
            if (got <= 0) return size;
            const void* lf = std::memchr(block, '\n', static_cast<size_t>(got));
            if (lf != nullptr) return offset + static_cast<uint64_t>(static_cast<const char*>(lf) - block) + 1;
            offset += static_cast<uint64_t>(got);
        }
        return size;
    };
    const uint64_t k = static_cast<uint64_t>(split.Part), n = static_cast<uint64_t>(split.Parts);
    // The product is taken in 128 bits because size * part can exceed 64 bits.
    const auto boundary = [&](uint64_t part) { return static_cast<uint64_t>((unsigned __int128)size * part / n); };
    first = lineStartFrom(boundary(k - 1));
    const uint64_t end = k == n ? size : lineStartFrom(boundary(k));
    // A line that spans a whole part moves both ends to the same offset, which leaves the part
    // empty.
    count = end > first ? end - first : 0;
    close(fd);
    return "";
}
