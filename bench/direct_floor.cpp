// The cold-read floor: how long one thread needs to read a file straight from the device (O_DIRECT)
// into a buffer on 2 MiB pages, in reads of ReadKB, nothing scanned. The file should not be in the
// page cache (bench/cold.py evicts it first); O_DIRECT reads the device either way.
//
// Usage: direct_floor textualfile [ReadKB=65536] [Depth=1]
// Depth 1 reads one pread at a time into one buffer. Depth N keeps N reads in flight with Linux
// native AIO (io_submit, io_getevents through syscall(2)) into N slots of one buffer, resubmitting
// each slot as soon as its read ends, in file order.
// Prints "bench-floor ms: T" and the bytes read. Status 1 when the file system refuses O_DIRECT, the
// buffer cannot be had, the kernel refuses AIO or a read fails.
//
// Built by bench/cold.py: g++ -O2 -std=c++20 bench/direct_floor.cpp -o direct_floor
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads the whole file with depth reads of readBytes in flight; the bytes read, or -1.
long long ReadInFlight(int fd, char* buffer, size_t readBytes, unsigned depth) {
    aio_context_t context = 0;
    if (syscall(SYS_io_setup, depth, &context) != 0) {
        std::perror("io_setup");
        return -1;
    }
    std::vector<iocb> blocks(depth);
    long long next = 0;   // the file offset of the next read to submit
    long long total = 0;  // the bytes read
    unsigned inFlight = 0;
    bool ended = false;  // a read came back short: the file ends there
    auto submit = [&](unsigned slot) {
        iocb& block = blocks[slot];
        std::memset(&block, 0, sizeof block);
        block.aio_fildes = static_cast<uint32_t>(fd);
        block.aio_lio_opcode = IOCB_CMD_PREAD;
        block.aio_buf = reinterpret_cast<uint64_t>(buffer + slot * readBytes);
        block.aio_nbytes = readBytes;
        block.aio_offset = next;
        block.aio_data = slot;
        iocb* list[1] = {&block};
        if (syscall(SYS_io_submit, context, 1, list) != 1) return false;
        next += static_cast<long long>(readBytes);
        ++inFlight;
        return true;
    };
    for (unsigned slot = 0; slot < depth; ++slot)
        if (!submit(slot)) {
            std::perror("io_submit");
            return -1;
        }
    while (inFlight != 0) {
        io_event event;
        const long got = syscall(SYS_io_getevents, context, 1, 1, &event, nullptr);
        if (got != 1) continue;  // EINTR
        --inFlight;
        if (event.res < 0) {
            std::fprintf(stderr, "read: %s\n", std::strerror(static_cast<int>(-event.res)));
            return -1;
        }
        total += event.res;
        if (static_cast<size_t>(event.res) < readBytes) ended = true;
        if (!ended && !submit(static_cast<unsigned>(event.data))) {
            std::perror("io_submit");
            return -1;
        }
    }
    syscall(SYS_io_destroy, context);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: direct_floor textualfile [ReadKB=65536] [Depth=1]\n");
        return 1;
    }
    const size_t readBytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65536) << 10;
    const unsigned depth = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
    constexpr size_t HugePage = 2u << 20;
    const size_t bufferBytes = (readBytes * (depth ? depth : 1) + HugePage - 1) / HugePage * HugePage;
    void* buffer = nullptr;
    if (readBytes == 0 || depth == 0 || posix_memalign(&buffer, HugePage, bufferBytes) != 0) return 1;
    madvise(buffer, bufferBytes, MADV_HUGEPAGE);
    std::memset(buffer, 0, bufferBytes);  // faulted in before the clock starts
    const int fd = open(argv[1], O_RDONLY | O_DIRECT);
    if (fd < 0) {
        std::perror("open O_DIRECT");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    long long total = 0;
    if (depth > 1) {
        total = ReadInFlight(fd, static_cast<char*>(buffer), readBytes, depth);
        if (total < 0) return 1;
    } else {
        for (;;) {
            const ssize_t got = pread(fd, buffer, readBytes, static_cast<off_t>(total));
            if (got < 0) {
                std::perror("pread");
                return 1;
            }
            total += got;
            if (static_cast<size_t>(got) < readBytes) break;
        }
    }
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("bench-floor ms: %.1f\nbytes: %lld\n", ms, total);
    return 0;
}
