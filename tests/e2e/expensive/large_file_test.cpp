// A sparse file over 4 GiB, searched through a 64 MiB Master-Buffer: sizes, offsets and counts
// must not wrap at 2^31 or 2^32.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "e2e_support.h"

namespace e2e {
namespace {

constexpr uint64_t kLineSpacing = uint64_t{1} << 19;  // one LF every 512 KiB; the holes read as NUL
constexpr uint64_t kFileSize = (uint64_t{1} << 32) + (uint64_t{1} << 20) + 64;

struct Placed {
    uint64_t Offset;
    std::string Bytes;
};

// The hit lines: one ending just before and one starting at 2^31 and 2^32 (both pass seams of the
// 64 MiB buffer), and the file's last line, which has no LF.
std::vector<Placed> HitLines(std::vector<std::string>& xgrams) {
    xgrams = {"ramjet before 2^31", "ramjet after 2^31", "ramjet before 2^32", "ramjet after 2^32",
              "ramjet at the very end"};
    std::vector<Placed> placed;
    for (int power : {31, 32}) {
        const uint64_t seam = uint64_t{1} << power;
        const std::string& before = xgrams[power == 31 ? 0 : 2];
        const std::string& after = xgrams[power == 31 ? 1 : 3];
        placed.push_back({seam - before.size() - 2, "\n" + before + "\n"});
        placed.push_back({seam, after + "\n"});
    }
    placed.push_back({kFileSize - xgrams[4].size() - 1, "\n" + xgrams[4]});
    return placed;
}

// Writes the sparse file; returns an empty string on success, else why it could not be made.
std::string WriteSparseFile(const std::string& path, const std::vector<Placed>& hits) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    std::string why;
    auto put = [&](uint64_t offset, std::string_view bytes) {
        if (why.empty() &&
            pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) != static_cast<ssize_t>(bytes.size())) {
            why = std::string("pwrite: ") + std::strerror(errno);
        }
    };
    for (uint64_t lf = kLineSpacing - 1; lf < kFileSize; lf += kLineSpacing) put(lf, "\n");
    for (const Placed& hit : hits) put(hit.Offset, hit.Bytes);
    if (why.empty() && ftruncate(fd, static_cast<off_t>(kFileSize)) != 0)
        why = std::string("ftruncate: ") + std::strerror(errno);
    struct stat status {};
    if (why.empty() && fstat(fd, &status) == 0 &&
        static_cast<uint64_t>(status.st_blocks) * 512 > (uint64_t{256} << 20)) {
        why = "the file system does not keep the file sparse";
    }
    close(fd);
    if (!why.empty()) unlink(path.c_str());
    return why;
}

using LargeFileTest = E2eTest;

TEST_F(LargeFileTest, HitsAroundTwoToThe31And32AndAtTheEndOfAFileOver4GiB) {
    std::vector<std::string> xgrams;
    const std::vector<Placed> hits = HitLines(xgrams);
    const std::string why = WriteSparseFile(PathOf("big.bin").string(), hits);
    if (!why.empty()) GTEST_SKIP() << "cannot make a sparse file of " << kFileSize << " bytes here: " << why;

    std::vector<Invocation> runs = {{&Monad(), {"ramjet", "../big.bin", "65536"}, "monad"},
                                    {&Mirelund(), {"ramjet", "../big.bin", "65537"}, "mirelund"}};
    for (Invocation& run : runs) run.TimeLimitSeconds = 180;
    const std::vector<Outcome> outcomes = RunAll(runs);

    std::string withSource, plain;
    for (const std::string& xgram : xgrams) {
        withSource += SourceRecord("ramjet", xgram, "../big.bin");
        plain += PlainRecord(xgram);
    }
    const size_t passes = static_cast<size_t>(kFileSize >> 26);  // every buffer ends on an LF
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        EXPECT_EQ(outcomes[r].ExitCode, 0);
        EXPECT_EQ(Normalized(outcomes[r], runs[r]),
                  SetupLines(runs[r].Args[2]) + ProgressLines(passes) + ExactReport(xgrams.size()));
        ASSERT_TRUE(outcomes[r].Dump.has_value());
        EXPECT_TRUE(*outcomes[r].Dump == (r == 0 ? withSource : plain)) << "records differ in file order";
    }
}

}  // namespace
}  // namespace e2e
