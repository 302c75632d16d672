// The wait for a new second with an old dump in the directory: it drops the clean cached pages of a
// regular Mirelund.txt and changes nothing else of it, does not block on a FIFO named Mirelund.txt,
// and makes no dump where there is none.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

#include "driver/cache_stat.h"
#include "driver/old_dump_cache.h"
#include "driver/room.h"

namespace {

namespace fs = std::filesystem;

// Runs each test in a directory of its own, and returns to the one it came from.
class OldDumpDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::current_path();
        char name[] = "/tmp/old_dump_cache_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(home_);
        fs::remove_all(dir_);
    }
    fs::path home_, dir_;
};

// The run's wait for a new second, with parameters refused, so that it makes no room.
void WaitAsARunDoes() {
    static RunSettings settings;
    MasterRoom room;
    WaitForNextSecondMakingRoom(std::time(nullptr), settings, false, nullptr, room);
}

// Cached pages of the file, or -1 where the kernel cannot count them.
int64_t CachedPages(const char* path) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return -1;
    PageCacheCounts counts;
    const bool counted = CountCachedPages(fd, 0, 0, counts);
    close(fd);
    return counted ? static_cast<int64_t>(counts.Cached) : -1;
}

TEST_F(OldDumpDirectory, CleanOldDumpLosesItsCachedPagesAndKeepsEverythingElse) {
    // Three drop steps and a bit, so that the steps' ends are met; written back, then read into the cache.
    std::string bytes(3 * DropStepBytes + 12345, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    {
        const int fd = open("Mirelund.txt", O_WRONLY | O_CREAT | O_TRUNC, 0640);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ASSERT_EQ(fsync(fd), 0);
        close(fd);
    }
    struct stat before;
    ASSERT_EQ(stat("Mirelund.txt", &before), 0);
    if (CachedPages("Mirelund.txt") < 0) GTEST_SKIP() << "the kernel has no cachestat";
    // The second may change before the first step; a few waits give the drop its chance.
    int64_t cached = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string back(bytes.size(), '\0');
        FILE* read = std::fopen("Mirelund.txt", "rb");
        ASSERT_EQ(std::fread(back.data(), 1, back.size(), read), back.size());
        std::fclose(read);
        ASSERT_EQ(back, bytes);
        ASSERT_GT(CachedPages("Mirelund.txt"), 0);
        WaitAsARunDoes();
        cached = CachedPages("Mirelund.txt");
        if (cached == 0) break;
    }
    EXPECT_EQ(cached, 0);
    struct stat after;
    ASSERT_EQ(stat("Mirelund.txt", &after), 0);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    std::string back(bytes.size() + 1, '\0');
    FILE* read = std::fopen("Mirelund.txt", "rb");
    EXPECT_EQ(std::fread(back.data(), 1, back.size(), read), bytes.size());
    std::fclose(read);
    back.resize(bytes.size());
    EXPECT_EQ(back, bytes);
}

TEST_F(OldDumpDirectory, WaitEndsWithTheSecondWhateverMirelundTxtIs) {
    struct Case {
        const char* Name;
        void (*Make)();
        bool Exists;
    };
    const Case cases[] = {
        {"missing", [] {}, false},
        {"empty", [] { close(open("Mirelund.txt", O_WRONLY | O_CREAT, 0644)); }, true},
        // Opening a FIFO for reading blocks until a writer comes: the wait must not open it.
        {"fifo", [] { mkfifo("Mirelund.txt", 0644); }, true},
        {"directory", [] { mkdir("Mirelund.txt", 0755); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all("Mirelund.txt");
        c.Make();
        struct stat before = {};
        const bool existed = lstat("Mirelund.txt", &before) == 0;
        ASSERT_EQ(existed, c.Exists);
        // In a child with an alarm, so that a wait that blocks fails the case instead of the run.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(3);
            const std::time_t start = std::time(nullptr);
            WaitAsARunDoes();
            _exit(std::time(nullptr) != start ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        struct stat after = {};
        EXPECT_EQ(lstat("Mirelund.txt", &after) == 0, c.Exists);
        if (existed) {
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
}

}  // namespace
