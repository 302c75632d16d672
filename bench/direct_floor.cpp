// The cold-read floor: how long one thread needs to read a file straight from the device (O_DIRECT)
// into a buffer on 2 MiB pages, in reads of ReadKB, nothing scanned. The file should not be in the
// page cache (bench/cold.sh evicts it first); O_DIRECT reads the device either way.
//
// Usage: direct_floor textualfile [ReadKB=65536]
// Prints "bench-floor ms: T" and the bytes read. Status 1 when the file system refuses O_DIRECT, the
// buffer cannot be had or a read fails.
//
// Built by bench/cold.sh: g++ -O2 -std=c++20 bench/direct_floor.cpp -o direct_floor
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: direct_floor textualfile [ReadKB=65536]\n");
        return 1;
    }
    const size_t readBytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65536) << 10;
    constexpr size_t HugePage = 2u << 20;
    const size_t bufferBytes = (readBytes + HugePage - 1) / HugePage * HugePage;
    void* buffer = nullptr;
    if (readBytes == 0 || posix_memalign(&buffer, HugePage, bufferBytes) != 0) return 1;
    madvise(buffer, bufferBytes, MADV_HUGEPAGE);
    std::memset(buffer, 0, bufferBytes);  // faulted in before the clock starts
    const int fd = open(argv[1], O_RDONLY | O_DIRECT);
    if (fd < 0) {
        std::perror("open O_DIRECT");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    unsigned long long total = 0;
    for (;;) {
        const ssize_t got = pread(fd, buffer, readBytes, static_cast<off_t>(total));
        if (got < 0) {
            std::perror("pread");
            return 1;
        }
        total += static_cast<unsigned long long>(got);
        if (static_cast<size_t>(got) < readBytes) break;
    }
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("bench-floor ms: %.1f\nbytes: %llu\n", ms, total);
    return 0;
}
