// Passes large enough for a team: every team size writes the dump of the single-thread program byte
// for byte, also when most lines are hits, so that later slices fill their batches long before their
// turn and hold them in their stores.
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "programs/team_rule.h"
#include "scan/scan.h"

namespace e2e {
namespace {

using TeamOrderTest = E2eTest;

// Lines of 1 to 40 letters over a small alphabet, about half of them holding "ing"; the line ending
// alternates between LF and CR LF. Ends without an LF, so the final chunk holds a last line.
std::string HitDenseLines(uint32_t seed, size_t bytes) {
    std::mt19937 random(seed);
    std::string content;
    content.reserve(bytes + 64);
    while (content.size() < bytes) {
        const size_t length = 1 + random() % 40;
        std::string line;
        for (size_t i = 0; i < length; ++i) line.push_back("abgiInN"[random() % 7]);
        if (random() % 2 == 0) line.insert(random() % (line.size() + 1), "ing");
        content += line;
        content += random() % 3 == 0 ? "\r\n" : "\n";
    }
    content += "last line with ing";
    return content;
}

// Kilobytes of a buffer whose passes take a team, odd for plain records or even for decorated ones,
// and at least 4 MiB: with about half the lines hits, every slice then fills more than one record
// batch per pass.
int TeamKilobytes(uint32_t teamChunkBytes, bool even) {
    const uint32_t bytes = teamChunkBytes > (4u << 20) ? teamChunkBytes : (4u << 20);
    const int kilobytes = static_cast<int>(bytes / 1024) + 64;
    return (kilobytes % 2 == 0) == even ? kilobytes : kilobytes + 1;
}

TEST_F(TeamOrderTest, EveryTeamSizeWritesTheSingleThreadDump) {
    struct Case {
        std::string Name;
        std::vector<std::string> Args;  // the pattern arguments, before the file and the buffer size
        uint32_t TeamChunkBytes;
    };
    const std::vector<Case> cases = {
        {"exact", {"ing"}, ExactTeamChunkBytes},
        {"wildcards", {"*ing*"}, LineTeamChunkBytes},
        {"fuzzy", {"30", "bing"}, LineTeamChunkBytes},
    };
    std::vector<Invocation> runs;
    std::vector<std::string> names;
    for (const Case& c : cases) {
        // About three and a half buffers: three full passes and a final chunk.
        const size_t kilobytes = TeamKilobytes(c.TeamChunkBytes, false);
        WriteFile(c.Name + ".txt", HitDenseLines(static_cast<uint32_t>(kilobytes), kilobytes * 1024 * 7 / 2));
        for (const bool even : {false, true}) {
            std::vector<std::string> args = c.Args;
            args.push_back("../" + c.Name + ".txt");
            args.push_back(std::to_string(TeamKilobytes(c.TeamChunkBytes, even)));
            const std::string base = c.Name + (even ? "-decorated" : "-plain");
            runs.emplace_back(&Monad(), args, base + "-monad");
            for (const int team : {1, 3, 16, 40}) runs.emplace_back(&Mirelund(), args, base + "-" + std::to_string(team), team);
        }
    }
    for (Invocation& run : runs) run.TimeLimitSeconds = 300;
    const std::vector<Outcome> outcomes = RunAll(runs);

    const std::string* reference = nullptr;
    std::string referenceOut;
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        ASSERT_EQ(outcomes[r].ExitCode, 0) << outcomes[r].Out;
        ASSERT_TRUE(outcomes[r].Dump.has_value());
        if (runs[r].Binary == &Monad()) {
            reference = &*outcomes[r].Dump;
            referenceOut = Normalized(outcomes[r], runs[r]);
            // Most lines are hits: on average every slice of each of the three full passes fills more
            // than one record batch, so later slices hold batches in their stores.
            EXPECT_GT(reference->size(), size_t{3} * SLICE_COUNT * RecordBatchBytes);
            continue;
        }
        EXPECT_TRUE(*outcomes[r].Dump == *reference) << "dump differs from Mirelund_MONAD's";
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), referenceOut);
    }
}

// A write that fails, to the dump or to a slice's store, fails the run after the pass that met it,
// as a full disk does without a team. The stores are files: a process that may open only a few
// more descriptors cannot make them, while the single-thread program, which needs none, runs.
TEST_F(TeamOrderTest, FailedWritesToTheDumpOrAStoreFailTheRun) {
    const int kilobytes = TeamKilobytes(ExactTeamChunkBytes, false);
    WriteFile("dense.txt", HitDenseLines(3, static_cast<size_t>(kilobytes) * 1024 * 5 / 2));
    const std::vector<std::string> args = {"ing", "../dense.txt", std::to_string(kilobytes)};
    // prlimit runs the program with at most eight descriptors: standard streams, the two files and
    // a few stores.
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
    for (size_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        EXPECT_EQ(outcomes[r].ExitCode, 1);
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), failed);
    }
    EXPECT_EQ(outcomes[2].ExitCode, 0) << outcomes[2].Out;
    EXPECT_NE(outcomes[2].Out.find("Mirelund: Done.\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e
