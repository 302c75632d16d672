#include "grep/split_range.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The oracle, one byte at a time: part k of n holds the lines whose first byte lies in
// [size * (k-1) / n, size * k / n); its range runs from its first line start to the next part's.
uint64_t FirstLineStartFrom(const std::string& bytes, uint64_t at) {
    for (uint64_t i = at; i < bytes.size(); ++i) {
        if (i == 0 || bytes[i - 1] == '\n') return i;
    }
    return bytes.size();
}

struct Range {
    uint64_t First, Count;
};

Range ExpectedRange(const std::string& bytes, long part, long parts) {
    const uint64_t size = bytes.size();
    const auto boundary = [&](long k) { return static_cast<uint64_t>((unsigned __int128)size * k / parts); };
    const uint64_t first = FirstLineStartFrom(bytes, boundary(part - 1));
    const uint64_t end = part == parts ? size : FirstLineStartFrom(bytes, boundary(part));
    return {first, end - first};
}

std::string WriteTemporaryFile(const std::string& bytes) {
    std::string path = ::testing::TempDir() + "split_range_XXXXXX";
    const int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each part's range is the oracle's, and the ranges put together in order are the file. Lines longer
// than the 64 KiB read from a boundary put the LF after it in a later read; a file without a last LF,
// lines of LF only, and more parts than bytes leave parts empty.
TEST(SplitRange, EveryPartHoldsTheLinesThatStartInIt) {
    const std::string longLine(70000, 'x');
    const std::vector<std::string> files = {
        "",
        "one line, no line end",
        "\n",
        "\n\n\n\n\n",
        "a\nbb\nccc\ndddd\n",
        "a\nbb\nccc\ndddd",
        longLine + "\nshort\n" + longLine + "\n",
        "s\n" + longLine + longLine + "\nt",
    };
    for (size_t f = 0; f < files.size(); ++f) {
        const std::string& bytes = files[f];
        const std::string path = WriteTemporaryFile(bytes);
        for (const long parts : {1L, 2L, 3L, 4L, 7L, 9L, 50L}) {
            std::string joined;
            for (long part = 1; part <= parts; ++part) {
                SCOPED_TRACE("file " + std::to_string(f) + ", part " + std::to_string(part) + "/" +
                             std::to_string(parts));
                uint64_t first = UINT64_MAX, count = UINT64_MAX;
                ASSERT_EQ(SplitRange(path, bytes.size(), SplitPart{part, parts}, first, count), "");
                const Range expected = ExpectedRange(bytes, part, parts);
                EXPECT_EQ(first, expected.First);
                EXPECT_EQ(count, expected.Count);
                if (first <= bytes.size()) joined += bytes.substr(first, count);
            }
            EXPECT_EQ(joined, bytes) << "file " << f << " in " << parts << " parts";
        }
        unlink(path.c_str());
    }
}

TEST(SplitRange, AFileThatCannotBeOpenedIsReported) {
    uint64_t first = 0, count = 0;
    EXPECT_EQ(SplitRange("/nonexistent/split_range", 10, SplitPart{1, 2}, first, count), "No such file or directory");
}

}  // namespace
