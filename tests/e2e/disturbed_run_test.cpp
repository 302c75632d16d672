// Runs disturbed from outside: a console reader that quits after the first line, and a second run
// started in the same directory. Neither may cost the run a record or mix two runs' records.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "programs/team_rule.h"

namespace e2e {
namespace {

// Lines of 1 to 40 letters, about a third holding "ing" and a third "tion", ending in LF or CR LF.
std::string WordLines(uint32_t seed, size_t bytes) {
    std::mt19937 random(seed);
    std::string content;
    content.reserve(bytes + 64);
    while (content.size() < bytes) {
        std::string line;
        for (size_t length = 1 + random() % 40; line.size() < length;) line.push_back("abgiInNotT"[random() % 10]);
        const uint32_t kind = random() % 3;
        if (kind < 2) line.insert(random() % (line.size() + 1), kind == 0 ? "ing" : "tion");
        content += line;
        content += random() % 3 == 0 ? "\r\n" : "\n";
    }
    return content;
}

// bash runs the program into `head -n 1` and exits with the program's own status.
const Program& Piped(const Program& program) {
    static const Program mirelund{"Mirelund", "/bin/bash", true};
    static const Program monad{"Mirelund_MONAD", "/bin/bash", false};
    return program.MultiThreaded ? mirelund : monad;
}

std::vector<std::string> PipedArgs(const Program& program, const std::vector<std::string>& args) {
    std::vector<std::string> wrapped = {"-c", "\"$0\" \"$@\" | head -n 1; exit \"${PIPESTATUS[0]}\"", program.Path};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
}

using ConsoleReaderTest = E2eTest;

// A reader that quits (`| head -n 1`) once had the next console write kill the run with SIGPIPE
// (status 141, an empty dump). Every regime, with passes that take a team: the dump must be that of
// the same run with a console that stays, and the status 0.
TEST_F(ConsoleReaderTest, ReaderThatQuitsAfterTheBannerCostsNoRecord) {
    const int kilobytes = static_cast<int>(ExactTeamChunkBytes / 1024) + 65;  // odd: plain records
    WriteFile("words.txt", WordLines(7, static_cast<size_t>(kilobytes) * 1024 * 7 / 2));
    const std::vector<std::vector<std::string>> patterns = {{"ing"}, {"*tion*"}, {"2", "bing"}};
    std::vector<Invocation> runs;
    for (size_t p = 0; p < patterns.size(); ++p) {
        std::vector<std::string> args = patterns[p];
        args.push_back("../words.txt");
        args.push_back(std::to_string(kilobytes));
        for (const Program* program : BothPrograms()) {
            const std::string name = std::to_string(p) + "-" + program->Name;
            runs.emplace_back(program, args, name + "-console");
            runs.emplace_back(&Piped(*program), PipedArgs(*program, args), name + "-head");
        }
    }
    for (Invocation& run : runs) run.TimeLimitSeconds = 300;
    WaitForSecondStart();
    const std::vector<Outcome> outcomes = RunAll(runs);

    for (size_t r = 0; r < runs.size(); r += 2) {
        SCOPED_TRACE(runs[r + 1].Subdir);
        const Outcome& console = outcomes[r];
        const Outcome& head = outcomes[r + 1];
        ASSERT_EQ(console.ExitCode, 0) << console.Out;
        ASSERT_TRUE(console.Dump.has_value());
        EXPECT_GT(console.Dump->size(), size_t{1} << 16) << "the fixture should hold hits in every pass";
        EXPECT_EQ(head.ExitCode, 0);
        EXPECT_EQ(head.Out.rfind(kBannerPrefix, 0), 0u) << head.Out;
        EXPECT_EQ(head.Out.find('\n'), head.Out.size() - 1) << "head passes the banner line alone";
        EXPECT_TRUE(head.Dump == console.Dump) << "the dump differs from the run's without head";
        // Both programs write the same records in the same order.
        EXPECT_TRUE(console.Dump == outcomes[r % 4 == 0 ? r + 2 : r - 2].Dump);
    }
}

using SharedDirectoryTest = E2eTest;

// Two runs started together in one directory once both wrote Mirelund.txt, mixing their records
// and cutting some in two, and both said "Done". One must win the dump and complete; the other is
// refused before it writes a byte, with its own message and status 1.
TEST_F(SharedDirectoryTest, SecondRunIsRefusedAndTheFirstKeepsItsDump) {
    const int kilobytes = static_cast<int>(WildcardsTeamChunkBytes / 1024) + 65;
    WriteFile("words.txt", WordLines(11, size_t{8} << 20));
    const std::vector<std::string> ing = {"*ing*", "../words.txt", std::to_string(kilobytes)};
    const std::vector<std::string> tion = {"*tion*", "../words.txt", std::to_string(kilobytes)};
    struct Pair {
        const Program* First;
        const Program* Second;
    };
    const std::vector<Pair> pairs = {
        {&Mirelund(), &Mirelund()}, {&Monad(), &Monad()}, {&Mirelund(), &Monad()}, {&Monad(), &Mirelund()}};
    std::vector<Invocation> runs = {{&Monad(), ing, "alone-ing"}, {&Monad(), tion, "alone-tion"}};
    for (size_t p = 0; p < pairs.size(); ++p) {
        const std::string shared = "shared-" + std::to_string(p);
        runs.emplace_back(pairs[p].First, ing, shared);
        runs.emplace_back(pairs[p].Second, tion, shared);
    }
    for (Invocation& run : runs) run.TimeLimitSeconds = 120;
    WaitForSecondStart();
    const std::vector<Outcome> outcomes = RunAll(runs);

    ASSERT_EQ(outcomes[0].ExitCode, 0);
    ASSERT_EQ(outcomes[1].ExitCode, 0);
    const std::string refused =
        SetupLines(std::to_string(kilobytes)) + "Mirelund: Can't lock Mirelund.txt file, another run is writing it.\n";
    size_t refusals = 0;
    for (size_t r = 2; r < runs.size(); r += 2) {
        SCOPED_TRACE(runs[r].Subdir);
        if (outcomes[r].ExitCode == 0 && outcomes[r + 1].ExitCode == 0) {
            // On a busy machine one run can finish before the other opens the dump: then the later
            // run's dump is the one left, and it must be that run's alone, never a mixture.
            EXPECT_TRUE(outcomes[r].Dump == outcomes[0].Dump || outcomes[r].Dump == outcomes[1].Dump)
                << "both runs completed and the dump is neither's alone";
            continue;
        }
        ++refusals;
        const bool ingWon = outcomes[r].ExitCode == 0;
        const size_t winner = ingWon ? r : r + 1;
        const size_t loser = ingWon ? r + 1 : r;
        EXPECT_EQ(outcomes[winner].ExitCode, 0);
        EXPECT_NE(outcomes[winner].Out.find("\nMirelund: Done.\n"), std::string::npos) << outcomes[winner].Out;
        EXPECT_EQ(outcomes[loser].ExitCode, 1);
        EXPECT_EQ(Normalized(outcomes[loser], runs[loser]), refused);
        EXPECT_TRUE(outcomes[winner].Dump == outcomes[ingWon ? 0 : 1].Dump)
            << "the dump is not the winner's alone (" << runs[winner].Args[0] << ")";
    }
    if (refusals == 0) std::printf("note: every pair ran one after the other; no refusal was exercised\n");
}

}  // namespace
}  // namespace e2e
