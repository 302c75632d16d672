#include "driver/memory_limit.h"

#include <gtest/gtest.h>

#include <cstdio>

TEST(MemoryLimit, StatValueReadsMeminfoAndGroupStatLines) {
    const char* meminfo = "MemTotal:       24576000 kB\nMemFree:  100 kB\nMemAvailable:   2048 kB\n";
    EXPECT_EQ(StatValue(meminfo, "MemAvailable"), 2048u * 1024);
    EXPECT_EQ(StatValue(meminfo, "MemTotal"), 24576000ull * 1024);
    EXPECT_EQ(StatValue(meminfo, "Mem"), UINT64_MAX);  // a prefix of a key is not the key
    EXPECT_EQ(StatValue("anon 4096\nfile 8192\nfile_mapped 1\n", "file"), 8192u);
    EXPECT_EQ(StatValue("cache 12\n", "file"), UINT64_MAX);
    EXPECT_EQ(StatValue("file x12\n", "file"), UINT64_MAX);
    EXPECT_EQ(StatValue("file 99999999999999999999999\n", "file"), UINT64_MAX);
}

TEST(MemoryLimit, GroupRoomIsTheLimitLessWhatCannotBeReclaimed) {
    EXPECT_EQ(GroupRoom("max\n", 1000, 0), UINT64_MAX);
    EXPECT_EQ(GroupRoom("", 1000, 0), UINT64_MAX);
    EXPECT_EQ(GroupRoom("1000\n", 300, 100), 800u);  // the page cache can be reclaimed
    EXPECT_EQ(GroupRoom("1000", 1500, 100), 0u);     // over the limit: no room, not a wrap
    EXPECT_EQ(GroupRoom("1000", 50, 100), 1000u);    // cache counted above usage: nothing held
}

TEST(MemoryLimit, UsableMemoryLiesBetweenNothingAndTheMachinesMemory) {
    // Whatever this machine's groups say, a running process has some room, and never more than the
    // machine's memory: MemAvailable bounds it even where no group sets a limit.
    FILE* file = std::fopen("/proc/meminfo", "rb");
    if (file == nullptr) GTEST_SKIP() << "no /proc/meminfo";
    char text[8192];
    const size_t got = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const uint64_t total = StatValue(std::string_view(text, got), "MemTotal");
    ASSERT_NE(total, UINT64_MAX);
    const uint64_t usable = UsableMemoryBytes();
    EXPECT_GT(usable, 0u);
    EXPECT_LE(usable, total);
}
