// Passes and final chunks large enough for a team: every team size writes the dump of the
// single-thread program byte for byte, from the page cache and from the disk, also when most lines are hits, so that later parts fill their
// batches long before their turn and hold them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "programs/team_rule.h"
#include "scan/scan.h"

namespace e2e {
namespace {

using TeamOrderTest = E2eTest;

// Kilobytes of a buffer whose passes take a team, odd for plain records or even for decorated ones,
// and at least 4 MiB: with about half the lines hits, every slice then fills more than one record
// batch per pass.
int TeamKilobytes(uint32_t teamChunkBytes, bool even) {
    const uint32_t bytes = teamChunkBytes > (4u << 20) ? teamChunkBytes : (4u << 20);
    const int kilobytes = static_cast<int>(bytes / 1024) + 64;
    return (kilobytes % 2 == 0) == even ? kilobytes : kilobytes + 1;
}

// Writes the file's pages out and drops them from the page cache (where its file system keeps any).
void EvictFromPageCache(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0) << path;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

// Every run completed, and each Mirelund run wrote the dump and the console of the Mirelund_MONAD run
// before it in runs; each of those dumps is larger than leastDumpBytes (the fixture's hits).
void ExpectTheSingleThreadDumps(const std::vector<Invocation>& runs, const std::vector<Outcome>& outcomes,
                                size_t leastDumpBytes) {
    const std::string* reference = nullptr;
    std::string referenceOut;
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        ASSERT_EQ(outcomes[r].ExitCode, 0) << outcomes[r].Out;
        ASSERT_TRUE(outcomes[r].Dump.has_value());
        if (runs[r].Binary == &Monad()) {
            reference = &*outcomes[r].Dump;
            referenceOut = Normalized(outcomes[r], runs[r]);
            EXPECT_GT(reference->size(), leastDumpBytes) << "the fixture should hold hits in every pass";
            continue;
        }
        EXPECT_TRUE(*outcomes[r].Dump == *reference) << "dump differs from Mirelund_MONAD's";
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), referenceOut);
    }
}

TEST_F(TeamOrderTest, EveryTeamSizeWritesTheSingleThreadDump) {
    struct Case {
        std::string Name;
        std::vector<std::string> Args;  // the pattern arguments, before the file and the buffer size
        uint32_t TeamChunkBytes;
        bool FinalChunkOnly;  // the file is one final chunk, large enough for the team
    };
    const std::vector<Case> cases = {
        {"exact", {"ing"}, ExactTeamChunkBytes, false},
        {"wildcards", {"*ing*"}, HeavyWildcardsTeamChunkBytes, false},
        {"fuzzy", {"30", "bing"}, HeavyFuzzyTeamChunkBytes, false},
        {"exact-final", {"ing"}, ExactTeamChunkBytes, true},
    };
    std::vector<Invocation> runs;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        // About three and a half buffers: three full passes and a final chunk (in the line regimes
        // large enough for the team). Or a file of 1.5 team chunks in a buffer twice as large.
        const size_t kilobytes = TeamKilobytes(c.TeamChunkBytes, false);
        const size_t fileBytes = c.FinalChunkOnly ? c.TeamChunkBytes / 2 * 3 : kilobytes * 1024 * 7 / 2;
        WriteFile(c.Name + ".txt", HitDenseLines(static_cast<uint32_t>(kilobytes), fileBytes));
        for (const bool even : {false, true}) {
            std::vector<std::string> args = c.Args;
            args.push_back("../" + c.Name + ".txt");
            const int bufferKilobytes = TeamKilobytes(c.TeamChunkBytes, even) * (c.FinalChunkOnly ? 2 : 1);
            args.push_back(std::to_string(bufferKilobytes));
            const std::string base = c.Name + (even ? "-decorated" : "-plain");
            runs.emplace_back(&Monad(), args, base + "-monad");
            for (const int team : {1, 2, 3, 5, 12, 15, 16, 17, 40, 64})
                runs.emplace_back(&Mirelund(), args, base + "-" + std::to_string(team), team);
            // The same file out of the page cache, under the same name from the runs' directories:
            // its passes are read ahead of their scan, straight from the device where it allows.
            for (const int team : {1, 2, 15, 64})
                runs.emplace_back(&Mirelund(), args, "cold/" + base + "-" + std::to_string(team), team);
        }
        std::filesystem::create_directories(PathOf("cold"));
        std::filesystem::copy_file(PathOf(c.Name + ".txt"), PathOf("cold/" + c.Name + ".txt"));
        EvictFromPageCache(PathOf("cold/" + c.Name + ".txt"));
    }
    for (Invocation& run : runs) run.TimeLimitSeconds = 300;
    const std::vector<Outcome> outcomes = RunAll(runs);

    // Most lines are hits: on average every slice of each of the three full passes fills more than
    // one record batch, so later parts hold batches (a final chunk alone, many).
    ExpectTheSingleThreadDumps(runs, outcomes, size_t{3} * SLICE_COUNT * RecordBatchBytes);
}

// Passes whose records outgrow the memory hold many times over: every line is a record of "*", and
// one pass of 16 MiB gives more than 16 MiB of them, so the parts behind the turn fill the hold and
// wait for room (or go to a store). Both record forms, teams of 1, 2, 15 and 64, against
// Mirelund_MONAD; a dump that takes no write (a full device) fails the run alike, also while records
// wait at the hold's bound.
TEST_F(TeamOrderTest, HitDensePassesThatOutgrowTheHoldsWriteTheSingleThreadDump) {
    WriteFile("all.txt", HitDenseLines(8, size_t{40} << 20));
    std::vector<Invocation> runs;
    for (const bool even : {false, true}) {
        const std::string kilobytes = std::to_string(16 * 1024 + (even ? 2 : 1));
        const std::vector<std::string> args = {"*", "../all.txt", kilobytes};
        const std::string form = even ? "decorated" : "plain";
        runs.emplace_back(&Monad(), args, form + "-monad");
        for (const int team : {1, 2, 15, 64})
            runs.emplace_back(&Mirelund(), args, form + "-" + std::to_string(team), team);
        const std::string full = form + "-full";
        std::filesystem::create_directories(PathOf(full));
        std::filesystem::create_symlink("/dev/full", PathOf(full + "/Mirelund.txt"));
        runs.emplace_back(&Mirelund(), args, full, 15);
    }
    for (Invocation& run : runs) run.TimeLimitSeconds = 300;
    const std::vector<Outcome> outcomes = RunAll(runs);

    const size_t perForm = runs.size() / 2;
    for (size_t r = 0; r < runs.size(); ++r) {
        const size_t monad = r - r % perForm;
        SCOPED_TRACE(runs[r].Subdir);
        if (r % perForm == perForm - 1) {
            EXPECT_EQ(outcomes[r].ExitCode, 1);
            EXPECT_NE(outcomes[r].Out.find("\nMirelund: Failure! Can't write Mirelund.txt file.\n"), std::string::npos)
                << outcomes[r].Out;
            continue;
        }
        ASSERT_EQ(outcomes[r].ExitCode, 0) << outcomes[r].Out;
        ASSERT_TRUE(outcomes[r].Dump.has_value());
        if (r == monad) {
            EXPECT_GT(outcomes[r].Dump->size(), size_t{40} << 20) << "every line is a record";
            continue;
        }
        EXPECT_TRUE(*outcomes[r].Dump == *outcomes[monad].Dump) << "dump differs from Mirelund_MONAD's";
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), Normalized(outcomes[monad], runs[monad]));
    }
}

// Passes just below and just above each threshold the pattern's cost picks (one thread, then the
// team): every team size writes the single-thread dump byte for byte at both sizes.
TEST_F(TeamOrderTest, ChunksAroundTheCostsThresholdsWriteTheSingleThreadDump) {
    struct Case {
        std::string Name;
        std::vector<std::string> Args;  // the pattern arguments, before the file and the buffer size
        uint32_t TeamChunkBytes;        // the threshold of the pattern's regime and cost
    };
    const std::vector<Case> cases = {
        {"wildcards-heavy", {"*ing"}, HeavyWildcardsTeamChunkBytes},
        {"fuzzy-heavy", {"3", "bingbing"}, HeavyFuzzyTeamChunkBytes},
    };
    std::vector<Invocation> runs;
    for (const Case& c : cases) {
        const int threshold = static_cast<int>(c.TeamChunkBytes / 1024);
        // Odd sizes (plain records): a buffer 1 KB under the threshold holds a chunk under it, one
        // 3 KB over it a chunk over it (the carry-over behind the last LF is shorter than a line).
        for (const int kilobytes : {threshold - 1, threshold + 3}) {
            const std::string name = c.Name + "-" + std::to_string(kilobytes);
            WriteFile(name + ".txt",
                      HitDenseLines(static_cast<uint32_t>(kilobytes), static_cast<size_t>(kilobytes) * 1024 * 7 / 2));
            std::vector<std::string> args = c.Args;
            args.push_back("../" + name + ".txt");
            args.push_back(std::to_string(kilobytes));
            runs.emplace_back(&Monad(), args, name + "-monad");
            for (const int team : {2, 15, 16})
                runs.emplace_back(&Mirelund(), args, name + "-" + std::to_string(team), team);
        }
    }
    for (Invocation& run : runs) run.TimeLimitSeconds = 300;
    const std::vector<Outcome> outcomes = RunAll(runs);

    ExpectTheSingleThreadDumps(runs, outcomes, size_t{8} << 10);
}

// A write to the dump that fails fails the run after the pass that met it, as a full disk does
// without a team. Records that wait for their turn stay in memory up to a bound: a process that may
// open only a few more descriptors, and so could make no temporary file, completes the same search
// as the single-thread program, with the same dump.
TEST_F(TeamOrderTest, FailedWritesToTheDumpFailTheRunAndWaitingRecordsNeedNoFile) {
    const int kilobytes = TeamKilobytes(ExactTeamChunkBytes, false);
    WriteFile("dense.txt", HitDenseLines(3, static_cast<size_t>(kilobytes) * 1024 * 5 / 2));
    const std::vector<std::string> args = {"ing", "../dense.txt", std::to_string(kilobytes)};
    // prlimit runs the program with at most eight descriptors: standard streams, the two files and
    // a few more.
    auto limited = [&](const Program& program) {
        std::vector<std::string> wrapped = {"--nofile=8:8", program.Path};
        wrapped.insert(wrapped.end(), args.begin(), args.end());
        return wrapped;
    };
    static const Program limitedMirelund{"Mirelund", "/usr/bin/prlimit", true};
    static const Program limitedMonad{"Mirelund_MONAD", "/usr/bin/prlimit", false};
    std::vector<Invocation> runs = {{&Mirelund(), args, "full-disk", 16},
                                    {&limitedMirelund, limited(Mirelund()), "no-store", 16},
                                    {&limitedMonad, limited(Monad()), "no-store-monad"}};
    std::filesystem::create_directories(PathOf("full-disk"));
    std::filesystem::create_symlink("/dev/full", PathOf("full-disk/Mirelund.txt"));
    for (Invocation& run : runs) run.TimeLimitSeconds = 300;
    const std::vector<Outcome> outcomes = RunAll(runs);

    const std::string failed = SetupLines(std::to_string(kilobytes)) + ProgressLines(1) +
                               "\nMirelund: Failure! Can't write Mirelund.txt file.\n";
    EXPECT_EQ(outcomes[0].ExitCode, 1);
    EXPECT_EQ(Normalized(outcomes[0], runs[0]), failed);
    for (size_t r = 1; r < 3; ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        EXPECT_EQ(outcomes[r].ExitCode, 0) << outcomes[r].Out;
        EXPECT_NE(outcomes[r].Out.find("Mirelund: Done.\n"), std::string::npos);
    }
    ASSERT_TRUE(outcomes[1].Dump && outcomes[2].Dump);
    EXPECT_TRUE(*outcomes[1].Dump == *outcomes[2].Dump) << "dump differs from Mirelund_MONAD's";
}

}  // namespace
}  // namespace e2e
