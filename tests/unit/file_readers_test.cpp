// The readers of the textual file: direct reads at any offset and length give the file's bytes (the
// rounding only re-reads bytes around them), also while several are in flight; a direct read that is
// refused gets the same bytes through the page cache; and where the kernel refuses the reads' queue
// (io_uring), every read is made when it is completed, with the same bytes and outcomes. The
// page-cache probe that chooses between the readers tells cached bytes from evicted ones, with
// cachestat or, where the kernel refuses it, through a mapping.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "driver/file_positions.h"
#include "driver/file_readers.h"
#include "support/refused_syscall.h"

namespace {

struct FileOn {
    explicit FileOn(const std::string& directory, const std::string& content) {
        Path = directory + "/mirelund-readers-XXXXXX";
        const int fd = mkstemp(Path.data());
        EXPECT_GE(fd, 0) << Path;
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        fdatasync(fd);
        close(fd);
        File = std::fopen(Path.c_str(), "rb");
    }
    ~FileOn() {
        std::fclose(File);
        std::remove(Path.c_str());
    }
    std::string Path;
    FILE* File = nullptr;
};

// A room as set-up makes it: on a huge page boundary, the buffer 64 bytes in, a tail behind it.
struct Room {
    explicit Room(size_t bytes) : Bytes(bytes + 2 * DirectAlignment + DirectReadTail) {
        EXPECT_EQ(posix_memalign(&Memory, 2u << 20, Bytes), 0);
        madvise(Memory, Bytes, MADV_HUGEPAGE);
    }
    ~Room() { std::free(Memory); }
    uint8_t* At() const { return static_cast<uint8_t*>(Memory); }
    void* Memory = nullptr;
    size_t Bytes;
};

// Whether the file system of path opens files for direct reads; the tests of those skip where not.
bool TakesDirectReads(const std::string& path) {
    const int direct = open(path.c_str(), O_RDONLY | O_DIRECT);
    if (direct >= 0) close(direct);
    return direct >= 0;
}

std::string RandomBytes(size_t size) {
    std::mt19937 random(3);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
    return bytes;
}

// Reads the cases' ranges through readers into a room in which each byte lands at the memory that
// shares its file offset within a page, as the read loop places its buffer.
// expectDirect: 1 the direct reader must be open, 0 it must not, -1 either (the file system decides).
void ExpectEveryRangeRead(const std::string& content, FILE* file, bool direct, int expectDirect) {
    RunSettings settings;
    settings.TextualFile = file;
    settings.RoomTakesDirectReads = direct;
    FileReaders readers = OpenFileReaders(settings);
    if (expectDirect >= 0) {
        EXPECT_EQ(readers.Direct >= 0, expectDirect == 1);
    }
    const struct {
        uint64_t Offset;
        size_t Count;
    } cases[] = {{0, 1},
                 {0, 4096},
                 {1, 4095},
                 {4095, 2},
                 {5000, 70000},
                 {8192, 65536},
                 {100, content.size() - 100},
                 {content.size() - 7, 7}};
    Room room(content.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.Offset << ", count " << c.Count);
        std::memset(room.At(), '#', room.Bytes);
        uint8_t* const into = room.At() + DirectAlignment + c.Offset;  // shares the offset's page offset
        ASSERT_TRUE(ReadFileBytes(readers, into, c.Offset, c.Count));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(into), c.Count), content.substr(c.Offset, c.Count));
        // Whatever lands around the bytes asked for is the file's own bytes or untouched.
        for (uint8_t* at = room.At(); at < room.At() + room.Bytes; ++at) {
            const int64_t fileOffset = (at - room.At()) - static_cast<int64_t>(DirectAlignment);
            if (*at == '#' || fileOffset < 0 || fileOffset >= static_cast<int64_t>(content.size())) continue;
            ASSERT_EQ(*at, static_cast<uint8_t>(content[fileOffset])) << "at file offset " << fileOffset;
        }
    }
    // Past the file's end a read fails rather than leaving stale bytes.
    EXPECT_FALSE(ReadFileBytes(readers, room.At() + DirectAlignment + content.size() - 10, content.size() - 10, 11));
    CloseFileReaders(readers);
}

TEST(FileReaders, DirectReadsGiveTheFilesBytesAtAnyOffsetAndLength) {
    const std::string content = RandomBytes(300000);
    FileOn file("/var/tmp", content);
    if (!TakesDirectReads(file.Path)) GTEST_SKIP() << "/var/tmp refuses O_DIRECT here";
    ExpectEveryRangeRead(content, file.File, true, 1);
    ExpectEveryRangeRead(content, file.File, false, 0);
}

// A direct read the kernel refuses with EINVAL (as a file system without direct reads does; here the
// memory does not share the file offset's page offset) is read through the cache, and so is every
// read after it.
TEST(FileReaders, ARefusedDirectReadFallsBackToTheCache) {
    const std::string content = RandomBytes(100000);
    FileOn file("/var/tmp", content);
    RunSettings settings;
    settings.TextualFile = file.File;
    settings.RoomTakesDirectReads = true;
    FileReaders readers = OpenFileReaders(settings);
    if (readers.Direct < 0) GTEST_SKIP() << "/var/tmp refuses O_DIRECT here";
    Room room(content.size());
    uint8_t* const into = room.At() + DirectAlignment + 5000 + 1;
    ASSERT_TRUE(ReadFileBytes(readers, into, 5000, 30000));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(into), 30000), content.substr(5000, 30000));
    EXPECT_LT(readers.Direct, 0);
    ASSERT_TRUE(ReadFileBytes(readers, room.At() + 8192, 8192, 4096));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room.At() + 8192), 4096), content.substr(8192, 4096));
    CloseFileReaders(readers);

    // The same refusal of a read kept in flight (the kernel ends it with EINVAL), beside one that is not
    // refused: each gets its bytes, and the readers read through the cache from then on.
    readers = OpenFileReaders(settings);
    std::memset(room.At(), '#', room.Bytes);
    BeginFileRead(readers, into, 5000, 30000);
    BeginFileRead(readers, room.At() + DirectAlignment + 40960, 40960, 8192);
    ASSERT_TRUE(CompleteFileRead(readers));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(into), 30000), content.substr(5000, 30000));
    ASSERT_TRUE(CompleteFileRead(readers));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room.At() + DirectAlignment + 40960), 8192),
              content.substr(40960, 8192));
    EXPECT_LT(readers.Direct, 0);
    CloseFileReaders(readers);
}

// tmpfs refuses O_DIRECT on older kernels and takes it from Linux 6.6 on: the bytes are right either way.
TEST(FileReaders, TmpfsGivesTheSameBytesWhetherItTakesDirectReadsOrNot) {
    if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
    const std::string content = RandomBytes(300000);
    FileOn file("/dev/shm", content);
    ExpectEveryRangeRead(content, file.File, true, -1);
}

// The pieces of a stream as the cold read begins them, up to MaxReadsInFlight at once: the first at
// an unaligned offset, the others on the alignment, of lengths that end on it or not; each completed
// oldest first, some begun only after an older one is complete, and the last one crossing the
// file's end, which fails while every earlier one succeeds. Returns the reads that were queued.
unsigned ExpectPiecesInFlightRead(const std::string& content, FILE* file) {
    RunSettings settings;
    settings.TextualFile = file;
    settings.RoomTakesDirectReads = true;
    FileReaders readers = OpenFileReaders(settings);
    Room room(content.size() + 8192);
    std::memset(room.At(), '#', room.Bytes);
    uint8_t* const base = room.At() + DirectAlignment;  // file offset o lands at base + o
    const uint64_t start = 777;
    const size_t pieces[] = {DirectAlignment * 5 - start, 70000, DirectAlignment * 3, 12345 * 4, 100000};
    uint64_t begun = start, completed = start;
    unsigned queued = 0;
    size_t next = 0;
    const size_t count = sizeof pieces / sizeof pieces[0];
    while (completed < content.size() - 1000) {
        // Two at a time in flight while the first pieces are read, then as many as may be.
        const unsigned depth = next < 3 ? 2 : MaxReadsInFlight;
        while (readers.InFlight < depth && begun < content.size() - 1000) {
            const size_t piece = next < count ? pieces[next] : content.size() - 1000 - begun;
            BeginFileRead(readers, base + begun, begun, piece);
            queued += readers.Reads[(readers.Oldest + readers.InFlight - 1) % MaxReadsInFlight].Submitted;
            begun += piece;
            ++next;
        }
        EXPECT_EQ(BytesInFlight(readers), begun - completed);
        const size_t piece = readers.Reads[readers.Oldest].Count;
        EXPECT_TRUE(CompleteFileRead(readers)) << "the read at " << completed;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(base + completed), piece), content.substr(completed, piece))
            << "the read at " << completed;
        completed += piece;
    }
    // Beyond the file's end: the read fails, the one before it in flight does not.
    BeginFileRead(readers, base + completed, completed, 500);
    BeginFileRead(readers, base + completed + 500, completed + 500, 2000);
    EXPECT_TRUE(CompleteFileRead(readers));
    EXPECT_FALSE(CompleteFileRead(readers));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(base + start), completed + 500 - start),
              content.substr(start, completed + 500 - start));
    // A read left in flight is waited for when the readers close.
    BeginFileRead(readers, base + 8192, 8192, 65536);
    CloseFileReaders(readers);
    EXPECT_EQ(readers.InFlight, 0u);
    return queued;
}

TEST(FileReaders, ReadsInFlightGiveTheFilesBytesOldestFirst) {
    const std::string content = RandomBytes(600000);
    FileOn file("/var/tmp", content);
    if (!TakesDirectReads(file.Path)) GTEST_SKIP() << "/var/tmp refuses O_DIRECT here";
    const unsigned queued = ExpectPiecesInFlightRead(content, file.File);
    io_uring_params params = {};
    const int probe = static_cast<int>(syscall(__NR_io_uring_setup, 1, &params));
    if (probe < 0) {
        std::printf("note: the kernel refuses io_uring here (%s); the reads were made when completed\n",
                    std::strerror(errno));
        return;
    }
    close(probe);
    EXPECT_GT(queued, 0u) << "the kernel grants a ring, but no read was queued";
}

// Runs checks in a child process in which the kernel refuses the call number syscall with error, and
// returns the child's exit status: 0 where its checks passed, 1 where they failed, 2 where no seccomp
// filter could be set. A read waited for forever ends the child, and the checks fail.
int InChildRefusing(long syscall, int error, const std::function<void()>& checks) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        alarm(60);
        if (!support::RefuseSyscall(syscall, error)) _exit(2);
        checks();
        std::fflush(stdout);
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    return WEXITSTATUS(status);
}

// The kernel refusing the ring at its set-up (no io_uring built in, io_uring forbidden, no memory
// for it) or at a submission (its limits): the readers queue nothing and the same pieces give the same bytes
// and the same failure at the file's end. Each refusal runs in a child process of its own, which the
// refusal cannot outlive; exit status 2 tells that the child could not make the kernel refuse (no seccomp filters here).
TEST(FileReaders, ReadsWhoseQueueTheKernelRefusesAreMadeWhenCompleted) {
    const std::string content = RandomBytes(600000);
    FileOn file("/var/tmp", content);
    if (!TakesDirectReads(file.Path)) GTEST_SKIP() << "/var/tmp refuses O_DIRECT here";
    const struct {
        const char* Name;
        long Syscall;
        int Error;
    } refusals[] = {{"io_uring_setup ENOSYS", __NR_io_uring_setup, ENOSYS},
                    {"io_uring_setup EPERM", __NR_io_uring_setup, EPERM},
                    {"io_uring_setup ENOMEM", __NR_io_uring_setup, ENOMEM},
                    {"io_uring_enter EAGAIN", __NR_io_uring_enter, EAGAIN},
                    {"io_uring_enter EBUSY", __NR_io_uring_enter, EBUSY}};
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        const int status = InChildRefusing(refusal.Syscall, refusal.Error, [&] {
            const unsigned queued = ExpectPiecesInFlightRead(content, file.File);
            EXPECT_EQ(queued, 0u) << "a read was queued though the kernel refuses";
        });
        if (status == 2) GTEST_SKIP() << "no seccomp filter can be set here";
        EXPECT_EQ(status, 0) << "the child's checks failed (above)";
    }
}

// Cached after a read, not after an eviction; where the kernel refuses cachestat, the probe that
// may map the file still tells them apart and the one that may not says it cannot.
TEST(FileReaders, PageCacheProbeTellsCachedBytesFromEvictedOnes) {
    const std::string content = RandomBytes(3 * 65536 + 123);
    FileOn file("/var/tmp", content);
    const int fd = fileno(file.File);
    auto probe = [&](bool& known) {
        std::string back(content.size(), '\0');
        EXPECT_EQ(pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
        const bool cached = RangeIsCached(fd, 0, content.size());
        const bool cachedUnmapped = RangeIsCachedUnmapped(fd, 0, content.size(), known);
        EXPECT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
        const bool evicted = !RangeIsCached(fd, 0, content.size());
        bool knownEvicted = false;
        const bool evictedUnmapped = !RangeIsCachedUnmapped(fd, 0, content.size(), knownEvicted);
        EXPECT_TRUE(cached);
        EXPECT_TRUE(evicted);
        EXPECT_EQ(known, knownEvicted);
        if (known) {
            EXPECT_TRUE(cachedUnmapped && evictedUnmapped);
        }
    };
    bool known = false;
    probe(known);
    if (!known) GTEST_SKIP() << "the kernel has no cachestat";
    // 451: cachestat's number on every architecture.
    const int status = InChildRefusing(451, ENOSYS, [&] {
        bool refusedKnown = true;
        probe(refusedKnown);
        EXPECT_FALSE(refusedKnown);
    });
    if (status == 2) GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(status, 0) << "the child's checks failed (above)";
}

}  // namespace
