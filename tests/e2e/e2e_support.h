// End-to-end harness: runs the real Mirelund and Mirelund_MONAD programs in a fresh directory.
//
// Every test gets its own temporary directory (kept and printed when the test fails, removed when
// it passes). Each program run gets a subdirectory of it, so its Mirelund.txt is its own. A run
// waits for the next wall-clock second before it starts its work, so a test starts all its runs at
// once with RunAll and waits for them together; CTest then runs the small tests side by side.
//
// The programs' output is compared byte for byte after Normalized() has replaced the three parts
// that legitimately vary: the banner's credit clause, the thread lines (checked exactly, then
// replaced), and the timing figures of the progress and "Performance" lines (checked to be
// comma-grouped numbers, then replaced by '#'/N). Anything else that differs stays and shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wagner_fischer.h"
#include "support/wildcard_reference.h"

namespace e2e {

struct Program {
    const char* Name;
    const char* Path;
    bool MultiThreaded;  // Mirelund: OpenMP thread lines; Mirelund_MONAD: the single-thread line
};

const Program& Mirelund();
const Program& Monad();
// Both programs, Mirelund_MONAD first (its records come in file order).
std::vector<const Program*> BothPrograms();

struct Invocation {
    Invocation(const Program* binary, std::vector<std::string> args, std::string subdir,
               std::optional<int> threads = std::nullopt)
        : Binary(binary), Args(std::move(args)), Subdir(std::move(subdir)), Threads(threads) {}

    const Program* Binary = nullptr;
    std::vector<std::string> Args;  // the parameters after the program name
    std::string Subdir;             // working directory, relative to the test directory; created
    std::optional<int> Threads;     // OMP_NUM_THREADS; every other OMP_ variable is always unset
    int TimeLimitSeconds = 60;      // the run is killed (SIGKILL) after this and marked TimedOut
    bool StderrExpected = false;    // the two programs never write to stderr; other commands may
};

struct Outcome {
    std::string Out;
    std::string Err;
    int ExitCode = -1;  // the exit status, or -1 when the process did not exit normally
    int Signal = 0;     // the terminating signal, if any
    bool TimedOut = false;
    std::optional<std::string> Dump;  // Mirelund.txt of the run's directory, if it is a regular file
};

// Reads a whole file; nullopt when it cannot be opened.
std::optional<std::string> ReadFile(const std::filesystem::path& path);

// One case run by both programs, each in its own directory "<Name>-<program>".
struct Scenario {
    Scenario(std::string name, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> files,
             std::string expectedOut, int expectedExit = 0, std::optional<std::string> expectedDump = std::nullopt,
             std::function<void(const std::filesystem::path&)> prepare = nullptr)
        : Name(std::move(name)),
          Args(std::move(args)),
          Files(std::move(files)),
          ExpectedOut(std::move(expectedOut)),
          ExpectedExit(expectedExit),
          ExpectedDump(std::move(expectedDump)),
          Prepare(std::move(prepare)) {}

    std::string Name;
    std::vector<std::string> Args;
    std::vector<std::pair<std::string, std::string>> Files;  // written into the run's directory first
    std::string ExpectedOut;                                 // normalized stdout
    int ExpectedExit = 0;
    std::optional<std::string> ExpectedDump;  // nullopt: no regular Mirelund.txt afterwards
    std::function<void(const std::filesystem::path& runDir)> Prepare = nullptr;  // after the files
};

class E2eTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& Dir() const { return directory_; }
    std::filesystem::path PathOf(const std::string& relative) const { return directory_ / relative; }
    // Writes bytes exactly as given; creates the parent directories.
    void WriteFile(const std::string& relative, std::string_view bytes) const;
    // Starts every invocation at once and waits for all of them; results in the same order.
    std::vector<Outcome> RunAll(const std::vector<Invocation>& invocations) const;
    // Runs every scenario with both programs at once and checks exit status, stdout and dump.
    // Returns the outcomes in scenario order, MONAD first, for further checks.
    std::vector<Outcome> RunScenarios(const std::vector<Scenario>& scenarios) const;

private:
    std::filesystem::path directory_;
};

// ---- Expected console text --------------------------------------------------------------------

inline constexpr std::string_view kBannerPrefix =
    "Mirelund, a superfast exact & wildcards & Levenshtein Distance (Wagner-Fischer) searcher, "
    "revision 1-++fix+nowait, ";

// The exact thread lines for a run of this program with this OMP_NUM_THREADS.
std::string ThreadLines(const Program& program, std::optional<int> threads);
// stdout with the banner replaced by "<banner>\n", the thread lines by "<threads>\n", progress
// rates by "##,###,###,###" and the Performance figures by "N" (each only when well-formed).
std::string Normalized(const Outcome& outcome, const Invocation& invocation);

// Comma-grouped decimal, "1,234,567".
std::string Grouped(uint64_t value);
// "<banner>\n<threads>\nAllocating Master-Buffer <kb>KB ... OK\n", normalized form.
std::string SetupLines(const std::string& kilobytes);
// The progress lines of this many full passes, normalized form, spinner | / - \ from the first.
std::string ProgressLines(size_t passes);
// The report from its leading "\n" to "Mirelund: Done.\n", normalized form.
std::string ExactReport(uint64_t dumped);
std::string LineScanReport(uint64_t total, uint64_t checked, uint64_t dumped);

inline constexpr std::string_view kTooLongLine =
    "\nMirelund: Failure! Too long line encountered. Increase Master-Buffer size.\n";

// ---- Records and the reference model ----------------------------------------------------------

std::string PlainRecord(std::string_view xgram);
std::string SourceRecord(std::string_view pattern, std::string_view xgram, std::string_view fileName);

// The lines of a file as the programs see them: split at LF, no empty line after a final LF, a
// last line without LF included. Each line keeps every byte before its LF (a CR too).
std::vector<std::string> SplitLines(std::string_view content);
// The line without one CR at its end.
std::string_view WithoutCr(std::string_view line);
// A -> a .. Z -> z, every other byte unchanged.
std::string Lowered(std::string_view bytes);
// The oracles, one copy each in tests/support: the Wagner-Fischer distance (fuzzy regime) and the
// wildcard matcher's plain dynamic programme (wildcards regime).
using support::ReferenceWildcardMatch;
using support::WagnerFischerDistance;

// Lines of 1 to 40 letters over a small alphabet, about half of them holding "ing"; the line ending
// alternates between LF and CR LF. Ends without an LF, so the final chunk holds a last line.
std::string HitDenseLines(uint32_t seed, size_t bytes);
// The same, but one line in eight holds "ing" and no other can (no "g" among the letters).
std::string SparseHitLines(uint32_t seed, size_t bytes);

// Returns just after the wall clock's second has changed: runs started now all wait almost a whole
// second for the same next second, so they start their work together, and a reader of their first
// line has long quit by then.
void WaitForSecondStart();

// The number of full passes the read loop makes over this content with this buffer (the buffer is
// refilled behind the carry-over while the rest still fills it). Assumes no pass fails.
size_t FullPassCount(std::string_view content, uint64_t bufferBytes);

}  // namespace e2e
