// The readers of the textual file: direct reads at any offset and length give the file's bytes (the
// rounding only re-reads bytes around them), and a direct read that is refused gets the same bytes
// through the page cache.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "driver/file_readers.h"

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
    } cases[] = {{0, 1}, {0, 4096}, {1, 4095}, {4095, 2}, {5000, 70000}, {8192, 65536}, {100, content.size() - 100},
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
    const int direct = open(file.Path.c_str(), O_RDONLY | O_DIRECT);
    if (direct < 0) GTEST_SKIP() << "/var/tmp refuses O_DIRECT here";
    close(direct);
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
}

// tmpfs refuses O_DIRECT on older kernels and takes it from Linux 6.6 on: the bytes are right either way.
TEST(FileReaders, TmpfsGivesTheSameBytesWhetherItTakesDirectReadsOrNot) {
    if (access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no writable /dev/shm";
    const std::string content = RandomBytes(300000);
    FileOn file("/dev/shm", content);
    ExpectEveryRangeRead(content, file.File, true, -1);
}

}  // namespace
