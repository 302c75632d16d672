// The cold-read floor: how long one thread needs to read a file straight from the device (O_DIRECT)
// into a buffer on 2 MiB pages, in reads of ReadKB, nothing scanned. The file should not be in the
// page cache (bench/cold.py evicts it first); O_DIRECT reads the device either way.
//
// Usage: direct_floor textualfile [ReadKB=65536] [Depth=1] [Queue=aio]
// Depth 1 reads one pread at a time into one buffer. Depth N keeps N reads in flight with Linux
// native AIO (io_submit, io_getevents through syscall(2)) into N slots of one buffer, resubmitting
// each slot as soon as its read ends, in file order. Queue "uring" keeps them in flight on an
// io_uring instead (as the Mirelund programs do), at any depth, 1 included.
// Prints "bench-floor ms: T" and the bytes read. Status 1 when the file system refuses O_DIRECT, the
// buffer cannot be had, the kernel refuses AIO or a read fails.
//
// Built by bench/cold.py: g++ -O2 -std=c++20 bench/direct_floor.cpp -o direct_floor
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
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

// The same reads on an io_uring of depth entries (set up through syscall(2), one submission and one
// wait per read, as file_readers.cpp makes them); the bytes read, or -1.
long long ReadOnRing(int fd, char* buffer, size_t readBytes, unsigned depth) {
    io_uring_params params = {};
    const int ring = static_cast<int>(syscall(__NR_io_uring_setup, depth, &params));
    if (ring < 0 || (params.features & IORING_FEAT_SINGLE_MMAP) == 0) {
        std::perror("io_uring_setup");
        return -1;
    }
    const size_t ringsBytes = std::max(params.sq_off.array + params.sq_entries * sizeof(unsigned),
                                       params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe));
    auto* rings = static_cast<char*>(
        mmap(nullptr, ringsBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
    auto* entries =
        static_cast<io_uring_sqe*>(mmap(nullptr, params.sq_entries * sizeof(io_uring_sqe), PROT_READ | PROT_WRITE,
                                        MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES));
    if (rings == MAP_FAILED || entries == MAP_FAILED) {
        std::perror("mmap");
        return -1;
    }
    auto* submitTail = reinterpret_cast<unsigned*>(rings + params.sq_off.tail);
    const unsigned submitMask = *reinterpret_cast<unsigned*>(rings + params.sq_off.ring_mask);
    auto* submitArray = reinterpret_cast<unsigned*>(rings + params.sq_off.array);
    auto* completeHead = reinterpret_cast<unsigned*>(rings + params.cq_off.head);
    auto* completeTail = reinterpret_cast<unsigned*>(rings + params.cq_off.tail);
    const unsigned completeMask = *reinterpret_cast<unsigned*>(rings + params.cq_off.ring_mask);
    auto* completions = reinterpret_cast<io_uring_cqe*>(rings + params.cq_off.cqes);
    long long next = 0, total = 0;
    unsigned inFlight = 0;
    bool ended = false;
    auto submit = [&](unsigned slot) {
        const unsigned tail = *submitTail;
        io_uring_sqe& entry = entries[tail & submitMask];
        std::memset(&entry, 0, sizeof entry);
        entry.opcode = IORING_OP_READ;
        entry.fd = fd;
        entry.addr = reinterpret_cast<uint64_t>(buffer + slot * readBytes);
        entry.len = static_cast<uint32_t>(readBytes);
        entry.off = static_cast<uint64_t>(next);
        entry.user_data = slot;
        submitArray[tail & submitMask] = tail & submitMask;
        __atomic_store_n(submitTail, tail + 1, __ATOMIC_RELEASE);
        if (syscall(__NR_io_uring_enter, ring, 1, 0, 0, nullptr, 0) != 1) return false;
        next += static_cast<long long>(readBytes);
        ++inFlight;
        return true;
    };
    for (unsigned slot = 0; slot < depth; ++slot)
        if (!submit(slot)) {
            std::perror("io_uring_enter");
            return -1;
        }
    while (inFlight != 0) {
        unsigned head = *completeHead;
        if (head == __atomic_load_n(completeTail, __ATOMIC_ACQUIRE)) {
            syscall(__NR_io_uring_enter, ring, 0, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
            continue;
        }
        const io_uring_cqe completion = completions[head & completeMask];
        __atomic_store_n(completeHead, head + 1, __ATOMIC_RELEASE);
        --inFlight;
        if (completion.res < 0) {
            std::fprintf(stderr, "read: %s\n", std::strerror(-completion.res));
            return -1;
        }
        total += completion.res;
        if (static_cast<size_t>(completion.res) < readBytes) ended = true;
        if (!ended && !submit(static_cast<unsigned>(completion.user_data))) {
            std::perror("io_uring_enter");
            return -1;
        }
    }
    close(ring);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: direct_floor textualfile [ReadKB=65536] [Depth=1] [Queue=aio|uring]\n");
        return 1;
    }
    const size_t readBytes = (argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 65536) << 10;
    const unsigned depth = argc > 3 ? static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)) : 1;
    const bool ring = argc > 4 && std::strcmp(argv[4], "uring") == 0;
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
    if (ring || depth > 1) {
        total = ring ? ReadOnRing(fd, static_cast<char*>(buffer), readBytes, depth)
                     : ReadInFlight(fd, static_cast<char*>(buffer), readBytes, depth);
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
