// The parallel-read floor: how long T threads need to read a file from the page cache (or the disk)
// into an already touched buffer, each with pread at its own offset, in equal page-aligned parts.
//
// Usage: pread_floor textualfile threads [BufferKB=whole file] [PieceKB]
// The file passes through the buffer as a search pass would: BufferKB at a time (the last pass
// shorter); each pass is cut into `threads` page-aligned parts, one per thread, and every thread
// waits for the others at the end of a pass. The buffer is written once before the clock starts,
// so no read pays for a first touch. With PieceKB the threads take pieces of PieceKB in file order
// instead (no pass ends), each preading its piece into the next of two slots of its own, touched
// before the clock too: the copy without the buffer's write-back, as the Warm reader's slots read
// (BufferKB is then unused). Prints "bench-floor ms: T/T" (the same figure twice: all of it is
// reading) and the bytes read. A short read or an error ends the run with status 1.
//
// Built by bench/cores.py: g++ -O2 -std=c++20 -pthread bench/pread_floor.cpp -o pread_floor
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t PageBytes = 4096;

size_t RoundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s textualfile threads [BufferKB=whole file] [PieceKB]\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::fprintf(stderr, "pread_floor: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    const size_t fileBytes = static_cast<size_t>(st.st_size);
    const long threadsArg = std::strtol(argv[2], nullptr, 10);
    if (threadsArg < 1 || threadsArg > 1024) {
        std::fprintf(stderr, "pread_floor: threads must be 1 to 1024\n");
        return 2;
    }
    const size_t threads = static_cast<size_t>(threadsArg);
    size_t bufferBytes = argc >= 4 ? std::strtoul(argv[3], nullptr, 10) << 10 : fileBytes;
    const size_t pieceBytes = argc == 5 ? RoundUp(std::strtoul(argv[4], nullptr, 10) << 10, PageBytes) : 0;
    if (argc == 5 && pieceBytes == 0) {
        std::fprintf(stderr, "pread_floor: PieceKB must be 1 or more\n");
        return 2;
    }
    if (pieceBytes != 0) bufferBytes = threads * 2 * pieceBytes;  // the slots, two a thread
    bufferBytes = RoundUp(bufferBytes < fileBytes ? bufferBytes : fileBytes, PageBytes);
    if (bufferBytes == 0) bufferBytes = PageBytes;

    char* buffer = static_cast<char*>(std::aligned_alloc(PageBytes, bufferBytes));
    if (buffer == nullptr) {
        std::fprintf(stderr, "pread_floor: cannot allocate %zu bytes\n", bufferBytes);
        return 1;
    }
    std::memset(buffer, 1, bufferBytes);  // every page touched before the clock starts

    std::atomic<bool> failed{false};
    std::atomic<size_t> nextPiece{0};
    auto readAll = [&](char* into, size_t count, size_t offset) {
        for (size_t done = 0; done < count;) {
            const ssize_t got = pread(fd, into + done, count - done, static_cast<off_t>(offset + done));
            if (got <= 0) {
                failed = true;
                return;
            }
            done += static_cast<size_t>(got);
        }
    };
    auto pieceWorker = [&](size_t index) {
        for (size_t turn = 0;; ++turn) {
            const size_t offset = nextPiece.fetch_add(1) * pieceBytes;
            if (offset >= fileBytes) return;
            const size_t count = fileBytes - offset < pieceBytes ? fileBytes - offset : pieceBytes;
            readAll(buffer + (index * 2 + turn % 2) * pieceBytes, count, offset);
        }
    };
    std::barrier passEnd(static_cast<std::ptrdiff_t>(threads));
    auto passWorker = [&](size_t index) {
        for (size_t passStart = 0; passStart < fileBytes; passStart += bufferBytes) {
            const size_t passBytes = fileBytes - passStart < bufferBytes ? fileBytes - passStart : bufferBytes;
            const size_t part = RoundUp((passBytes + threads - 1) / threads, PageBytes);
            const size_t begin = index * part < passBytes ? index * part : passBytes;
            const size_t end = begin + part < passBytes ? begin + part : passBytes;
            readAll(buffer + begin, end - begin, passStart + begin);
            passEnd.arrive_and_wait();
        }
    };
    const auto start = std::chrono::steady_clock::now();
    auto worker = [&](size_t index) {
        if (pieceBytes != 0)
            pieceWorker(index);
        else
            passWorker(index);
    };
    std::vector<std::thread> team;
    for (size_t i = 1; i < threads; ++i) team.emplace_back(worker, i);
    worker(0);
    for (auto& t : team) t.join();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (failed) {
        std::fprintf(stderr, "pread_floor: a read of %s failed or came up short\n", argv[1]);
        return 1;
    }
    if (pieceBytes != 0)
        std::printf("threads: %zu, pieces: %zu bytes into two slots a thread, read: %zu bytes\n", threads, pieceBytes,
                    fileBytes);
    else
        std::printf("threads: %zu, buffer: %zu bytes, read: %zu bytes\n", threads, bufferBytes, fileBytes);
    std::printf("bench-floor ms: %.1f/%.1f\n", ms, ms);
    std::free(buffer);
    close(fd);
    return 0;
}
