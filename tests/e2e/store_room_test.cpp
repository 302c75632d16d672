// Where the dump has little room: Mirelund completes every search that Mirelund_MONAD completes, with
// the same dump, on a 4 MiB file system and in a directory where only Mirelund.txt may be written;
// where the dump itself does not fit, both fail alike and keep a prefix of the full result. These
// cases mount file systems, so they need root; elsewhere they are skipped.
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace e2e {
namespace {

using StoreRoomTest = E2eTest;

// Mount points made by a test, undone (lazily, in reverse order) when it ends.
class Mounts {
public:
    ~Mounts() {
        for (auto point = points_.rbegin(); point != points_.rend(); ++point) umount2(point->c_str(), MNT_DETACH);
    }
    // errno on failure, 0 on success.
    int Mount(const char* source, const std::filesystem::path& target, const char* type, unsigned long flags,
              const char* options = nullptr) {
        if (mount(source, target.c_str(), type, flags, options) != 0) return errno;
        if ((flags & MS_REMOUNT) == 0) points_.push_back(target);
        return 0;
    }

private:
    std::vector<std::filesystem::path> points_;
};

// The full result of a plain-record search: every line of the file is a record of '*'.
std::string EveryLineAsRecord(const std::string& content) {
    std::string records;
    for (const std::string& line : SplitLines(content)) records += PlainRecord(WithoutCr(line));
    return records;
}

bool IsPrefix(const std::string& part, const std::string& whole) { return whole.compare(0, part.size(), part) == 0; }

TEST_F(StoreRoomTest, LittleRoomForTheDumpTakesTheSearchesOfTheSingleThreadProgram) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system and a read-only directory needs root";
    // About 5 MiB of hit-dense lines, whose records of "*" do not fit into 4 MiB; and 24 MiB of lines
    // of which one in eight is a hit, whose records fill most of it. One pass of 20 MiB takes most of
    // the second: its later slices' records wait for their turn, megabytes of them.
    const std::string dense = HitDenseLines(5, 5u << 20);
    WriteFile("dense.txt", dense);
    WriteFile("sparse.txt", SparseHitLines(6, 24u << 20));
    struct Case {
        std::string Name;
        std::vector<std::string> Args;
        bool SmallFileSystem;  // else a read-only directory with a writable Mirelund.txt
        bool DumpFits;
    };
    const std::vector<Case> cases = {
        {"tmpfs-ing", {"*ing*", "../sparse.txt", "20481"}, true, true},
        {"tmpfs-all", {"*", "../dense.txt", "1025"}, true, false},
        {"readonly-ing", {"*ing*", "../sparse.txt", "20481"}, false, true},
        {"readonly-exact", {"ing", "../sparse.txt", "20481"}, false, true},
    };

    Mounts mounts;
    std::vector<Invocation> runs;
    std::vector<size_t> caseOf;
    for (size_t c = 0; c < cases.size(); ++c) {
        for (const std::optional<int> team : {std::optional<int>(), std::optional<int>(16), std::optional<int>(64)}) {
            const std::string subdir = cases[c].Name + "-" + (team ? std::to_string(*team) : std::string("monad"));
            const std::filesystem::path dir = PathOf(subdir);
            std::filesystem::create_directories(dir);
            int failed;
            if (cases[c].SmallFileSystem) {
                failed = mounts.Mount("tmpfs", dir, "tmpfs", 0, "size=4m");
            } else {
                // Mirelund.txt is a bind mount of a file elsewhere, over a directory mounted read-only.
                WriteFile(subdir + "-dump/Mirelund.txt", "");
                WriteFile(subdir + "/Mirelund.txt", "");
                failed = mounts.Mount(dir.c_str(), dir, nullptr, MS_BIND);
                if (failed == 0) failed = mounts.Mount(nullptr, dir, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
                if (failed == 0)
                    failed = mounts.Mount(PathOf(subdir + "-dump/Mirelund.txt").c_str(), dir / "Mirelund.txt", nullptr,
                                          MS_BIND);
            }
            if (failed == EPERM) GTEST_SKIP() << "mount refused: " << std::strerror(failed);
            ASSERT_EQ(failed, 0) << subdir << ": " << std::strerror(failed);
            runs.emplace_back(team ? &Mirelund() : &Monad(), cases[c].Args, subdir, team);
            runs.back().TimeLimitSeconds = 120;
            caseOf.push_back(c);
        }
    }
    // The read-only directories refuse new files, even to root.
    EXPECT_NE(creat(PathOf("readonly-ing-monad/new").c_str(), 0600), 0);

    const std::vector<Outcome> outcomes = RunAll(runs);
    const std::string all = EveryLineAsRecord(dense);
    for (size_t r = 0; r < runs.size(); ++r) {
        const Case& c = cases[caseOf[r]];
        const size_t monad = r - r % 3;  // the case's Mirelund_MONAD run
        SCOPED_TRACE(runs[r].Subdir);
        ASSERT_TRUE(outcomes[r].Dump.has_value());
        if (r == monad) {
            if (c.DumpFits) {
                EXPECT_EQ(outcomes[r].ExitCode, 0) << outcomes[r].Out;
                if (c.SmallFileSystem) {
                    EXPECT_GT(outcomes[r].Dump->size(), size_t{2} << 20) << "the dump fills half the room";
                }
            } else {
                EXPECT_EQ(outcomes[r].ExitCode, 1);
                EXPECT_NE(outcomes[r].Out.find("\nMirelund: Failure! Can't write Mirelund.txt file.\n"),
                          std::string::npos);
            }
        }
        EXPECT_EQ(outcomes[r].ExitCode, outcomes[monad].ExitCode) << outcomes[r].Out;
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), Normalized(outcomes[monad], runs[monad]));
        if (c.DumpFits) {
            EXPECT_TRUE(*outcomes[r].Dump == *outcomes[monad].Dump) << "dump differs from Mirelund_MONAD's";
        } else {
            EXPECT_TRUE(IsPrefix(*outcomes[r].Dump, all)) << "the dump is a prefix of the full result";
            EXPECT_GT(outcomes[r].Dump->size(), size_t{3} << 20);
        }
    }
}

}  // namespace
}  // namespace e2e
