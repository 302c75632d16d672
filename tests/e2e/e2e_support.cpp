/*
 * Runs the programs under test as child processes in a scratch directory and turns what they leave
 * into values a test can compare exactly. RunAll starts its invocations side by side, collects
 * output and exit status, then reads each run's Mirelund.txt; RunScenarios adds fixture files and
 * expectations on top. Normalized swaps the console text that varies with machine and timing for
 * placeholders, and the builders of expected text emit the same placeholders, so both sides must
 * change together. The remaining helpers form records, split lines, generate seeded input and
 * predict buffer passes.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <thread>

extern char** environ;

namespace e2e {
namespace fs = std::filesystem;

const Program& Mirelund() {
    static const Program program{"Mirelund", MIRELUND_BIN, true};
    return program;
}

const Program& Monad() {
    static const Program program{"Mirelund_MONAD", MIRELUND_MONAD_BIN, false};
    return program;
}

// RunScenarios lays out its runs in this order, so for each scenario the Monad outcome comes
// directly before the Mirelund one.
std::vector<const Program*> BothPrograms() { return {&Monad(), &Mirelund()}; }

// Returns nullopt when the file can't be opened and an empty string when it is empty, so a caller
// can tell a missing dump from an empty one.
std::optional<std::string> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void E2eTest::SetUp() {
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both fall back to /tmp. mkdtemp overwrites the six X's in
    // place, so afterwards this string holds the real directory name.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/mirelund-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "mkdtemp " << pattern << ": " << std::strerror(errno);
    // Set only once the directory exists; TearDown takes an empty directory_ to mean there is
    // nothing to remove.
    directory_ = pattern;
}

void E2eTest::TearDown() {
    if (directory_.empty()) return;
    // A failed test keeps its inputs and dumps on disk and prints where they are.
    if (HasFailure()) {
        std::cout << "[ kept     ] " << directory_.string() << "\n";
        return;
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(directory_, ignored);
}

void E2eTest::WriteFile(const std::string& relative, std::string_view bytes) const {
    const fs::path path = directory_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the stream, so a write error that shows up only then, such as a full disk,
    // is still caught by the check below.
    out.close();
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

namespace {

std::vector<std::string> ChildEnvironment(std::optional<int> threads) {
    std::vector<std::string> variables;
    // Every OpenMP setting is the test's to give, libgomp's own GOMP_ ones (affinity, spin) included.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "OMP_", 4) != 0 && std::strncmp(*entry, "GOMP_", 5) != 0) {
            variables.emplace_back(*entry);
        }
    }
    // Without a thread count the variable stays unset and the OpenMP runtime picks its own
    // default, which ThreadLines expects to equal the processor count.
    if (threads) variables.push_back("OMP_NUM_THREADS=" + std::to_string(*threads));
    return variables;
}

// Builds the null-terminated pointer array that posix_spawn takes for argv and envp. The pointers
// refer to the strings' own buffers, so the vector passed in must outlive the result and stay
// unchanged while it is in use.
std::vector<char*> PointersOf(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Parent-side state of one child. A descriptor of -1 means that stream is closed; a run is
// finished only when both are -1 and Reaped is true.
struct LiveRun {
    pid_t Pid = -1;
    int Fds[2] = {-1, -1};  // stdout, stderr read ends
    bool Reaped = false;
    std::chrono::steady_clock::time_point Deadline;
};

}  // namespace

// Outcomes are returned in the order of the invocations. Invocations that share a Subdir really do
// run in the same directory at the same time, and each then reports the one dump left there.
std::vector<Outcome> E2eTest::RunAll(const std::vector<Invocation>& invocations) const {
    std::vector<Outcome> outcomes(invocations.size());
    std::vector<LiveRun> live(invocations.size());
    const auto start = std::chrono::steady_clock::now();

    for (size_t r = 0; r < invocations.size(); ++r) {
        const Invocation& run = invocations[r];
        const fs::path workDir = directory_ / run.Subdir;
        fs::create_directories(workDir);

        int outPipe[2], errPipe[2];
        // Close-on-exec keeps children from inheriting pipe ends that belong to other runs. The
        // dup2 actions below create descriptors 1 and 2 without that flag, so the child keeps just
        // those two.
        if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
            return outcomes;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

        std::vector<std::string> argv{run.Binary->Path};
        argv.insert(argv.end(), run.Args.begin(), run.Args.end());
        std::vector<std::string> envp = ChildEnvironment(run.Threads);
        std::vector<char*> argvPointers = PointersOf(argv);
        std::vector<char*> envpPointers = PointersOf(envp);

        const int rc =
            posix_spawn(&live[r].Pid, run.Binary->Path, &actions, nullptr, argvPointers.data(), envpPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copies of the write ends: while one is open, read never
        // reports end of file and the loop below would not finish.
        close(outPipe[1]);
        close(errPipe[1]);
        live[r].Fds[0] = outPipe[0];
        live[r].Fds[1] = errPipe[0];
        // Limits count from the common start, not from each spawn, so time spent starting earlier
        // runs is included.
        live[r].Deadline = start + std::chrono::seconds(run.TimeLimitSeconds);
        if (rc != 0) {
            ADD_FAILURE() << "posix_spawn " << run.Binary->Path << ": " << std::strerror(rc);
            // There is no child to wait for. Marking the run reaped keeps waitpid and kill away
            // from its Pid, and its pipes reach end of file by themselves as the write ends are
            // closed.
            live[r].Reaped = true;
        }
    }

    for (;;) {
        std::vector<pollfd> polled;
        // Parallel to polled: entry p tells which run and stream polled[p] belongs to. Both are
        // rebuilt each round because closed descriptors drop out.
        std::vector<std::pair<size_t, int>> owners;  // (run, 0 = stdout / 1 = stderr)
        for (size_t r = 0; r < live.size(); ++r) {
            for (int k = 0; k < 2; ++k) {
                if (live[r].Fds[k] >= 0) {
                    polled.push_back({live[r].Fds[k], POLLIN, 0});
                    owners.emplace_back(r, k);
                }
            }
        }
        const bool allReaped = std::all_of(live.begin(), live.end(), [](const LiveRun& l) { return l.Reaped; });
        // Both conditions are needed: a child can exit with output still in the pipe, and it can
        // close its output and keep running.
        if (polled.empty() && allReaped) break;

        // The 20 ms limit brings the loop back to waitpid and the deadlines even when no child
        // writes. With no pipe left to poll, the sleep stops the loop from spinning.
        if (!polled.empty())
            poll(polled.data(), polled.size(), 20);
        else
            usleep(20000);
        for (size_t p = 0; p < polled.size(); ++p) {
            // A hang-up also sets revents, and the read must still happen then, to drain what is
            // left and to see the end of file. Each round takes at most one chunk per stream, so a
            // chatty run can't hold up the others.
            if (polled[p].revents == 0) continue;
            auto [r, k] = owners[p];
            char chunk[65536];
            const ssize_t got = read(polled[p].fd, chunk, sizeof chunk);
            if (got > 0) {
                (k == 0 ? outcomes[r].Out : outcomes[r].Err).append(chunk, static_cast<size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                close(polled[p].fd);
                live[r].Fds[k] = -1;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        for (size_t r = 0; r < live.size(); ++r) {
            if (live[r].Reaped) continue;
            int status = 0;
            // WNOHANG returns 0 while the child is running, so one slow run doesn't block reading
            // from the rest.
            const pid_t done = waitpid(live[r].Pid, &status, WNOHANG);
            if (done == live[r].Pid) {
                live[r].Reaped = true;
                if (WIFEXITED(status)) outcomes[r].ExitCode = WEXITSTATUS(status);
                if (WIFSIGNALED(status)) outcomes[r].Signal = WTERMSIG(status);
            } else if (now > live[r].Deadline && !outcomes[r].TimedOut) {
                // Set before the kill so the signal is sent once. The run is not finished here: a
                // later round reaps it and records SIGKILL as its Signal.
                outcomes[r].TimedOut = true;
                kill(live[r].Pid, SIGKILL);
            }
        }
    }

    for (size_t r = 0; r < invocations.size(); ++r) {
        const fs::path dump = directory_ / invocations[r].Subdir / "Mirelund.txt";
        std::error_code error;
        // symlink_status doesn't follow links, so a symbolic link named Mirelund.txt leaves Dump
        // unset, as a missing file does. The dumps are read only after every run has ended.
        if (fs::is_regular_file(fs::symlink_status(dump, error))) outcomes[r].Dump = ReadFile(dump);
        if (outcomes[r].TimedOut) {
            ADD_FAILURE() << invocations[r].Binary->Name << " in " << invocations[r].Subdir << " was killed after "
                          << invocations[r].TimeLimitSeconds << " s";
        }
        // A timed-out run also has Signal set, from the kill above, and was already reported.
        if (outcomes[r].Signal != 0 && !outcomes[r].TimedOut) {
            ADD_FAILURE() << invocations[r].Binary->Name << " in " << invocations[r].Subdir << " died of signal "
                          << outcomes[r].Signal << " (" << strsignal(outcomes[r].Signal) << ")";
        }
        if (!outcomes[r].Err.empty() && !invocations[r].StderrExpected) {
            ADD_FAILURE() << invocations[r].Binary->Name << " in " << invocations[r].Subdir
                          << " wrote to stderr: " << outcomes[r].Err;
        }
    }
    return outcomes;
}

// Runs each scenario with both programs, each in its own subdirectory named after scenario and
// program, and holds both to the same expected exit status, text and dump.
std::vector<Outcome> E2eTest::RunScenarios(const std::vector<Scenario>& scenarios) const {
    std::vector<Invocation> runs;
    // Parallel to runs; the pointers refer to elements of the caller's vector.
    std::vector<const Scenario*> scenarioOf;
    for (const Scenario& scenario : scenarios) {
        for (const Program* program : BothPrograms()) {
            runs.push_back({program, scenario.Args, scenario.Name + "-" + program->Name});
            runs.back().TimeLimitSeconds = 20;
            scenarioOf.push_back(&scenario);
            for (const auto& [name, content] : scenario.Files) WriteFile(runs.back().Subdir + "/" + name, content);
            // WriteFile creates the directory only when the scenario has files, and Prepare needs
            // it in either case. Prepare comes last so it can act on the files already written.
            fs::create_directories(directory_ / runs.back().Subdir);
            if (scenario.Prepare) scenario.Prepare(directory_ / runs.back().Subdir);
        }
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        EXPECT_EQ(outcomes[r].ExitCode, scenarioOf[r]->ExpectedExit);
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), scenarioOf[r]->ExpectedOut);
        EXPECT_EQ(outcomes[r].Dump, scenarioOf[r]->ExpectedDump);
    }
    return outcomes;
}

// ---- Expected console text --------------------------------------------------------------------

namespace {

// Counts the processors this process may run on, which the children inherit and libgomp's
// omp_get_num_procs also goes by. Under a restricted affinity mask the online count would be too
// high, so it serves only as the fallback.
int AvailableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    return CPU_COUNT(&set);
}

// The length of the comma-grouped number at the start of text, as FormatGrouped prints it (no
// leading zero, no leading comma, groups of three), or 0 when there is none.
size_t GroupedNumberLength(std::string_view text) {
    // False past the end of text, so the lookaheads below need no bounds checks of their own.
    auto digit = [&](size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    if (!digit(0)) return 0;
    if (text[0] == '0') return digit(1) || (text.size() > 1 && text[1] == ',') ? 0 : 1;
    size_t length = 1;
    while (length < 3 && digit(length)) ++length;
    // Takes a comma only with three digits after it: for "1,234,567" length goes 1, 5, 9. A digit
    // or comma left over rejects the whole number, so "1234" stops at 3 and "12,34" at 2, and both
    // return 0.
    while (length < text.size() && text[length] == ',' && digit(length + 1) && digit(length + 2) && digit(length + 3)) {
        length += 4;
    }
    return digit(length) || (length < text.size() && text[length] == ',') ? 0 : length;
}

// Replaces, in every line "<prefix>N1/N2/...<suffix>" with `count` well-formed numbers, each
// number by "N".
void MaskNumbers(std::string& text, std::string_view prefix, int count, std::string_view suffix) {
    // The prefix stays in the text after a replacement, so the search resumes one character
    // further on to avoid finding it again.
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
        size_t cursor = at + prefix.size();
        std::string masked(prefix);
        bool wellFormed = true;
        for (int n = 0; n < count && wellFormed; ++n) {
            if (n > 0) {
                wellFormed = cursor < text.size() && text[cursor] == '/';
                cursor += 1;
                masked += '/';
            }
            // The check on wellFormed also guards substr, which throws when cursor lies beyond the
            // end of the text.
            const size_t length = wellFormed ? GroupedNumberLength(std::string_view(text).substr(cursor)) : 0;
            wellFormed = wellFormed && length > 0;
            cursor += length;
            masked += 'N';
        }
        // A malformed number or another suffix leaves the line as it was, so it later fails the
        // comparison with the expected text. With count 2, "1,234/56" followed by the suffix
        // becomes "N/N".
        if (!wellFormed || text.compare(cursor, suffix.size(), suffix) != 0) continue;
        text.replace(at, cursor - at, masked);
    }
}

// Replaces the rate of every progress line "S; dd,ddd,ddd,ddd bytes/clock\r" by '#' digits.
void MaskProgressRates(std::string& text) {
    // In the shape, '?' stands for a spinner character and '9' for any digit; the rest must match
    // literally. The spinner itself is not masked, so its sequence is still compared.
    constexpr std::string_view shape = "?; 99,999,999,999 bytes/clock\r";
    for (size_t at = 0; at + shape.size() <= text.size(); ++at) {
        bool matches = std::string_view("|/-\\").find(text[at]) != std::string_view::npos;
        for (size_t k = 1; k < shape.size() && matches; ++k) {
            matches = shape[k] == '9' ? text[at + k] >= '0' && text[at + k] <= '9' : text[at + k] == shape[k];
        }
        if (!matches) continue;
        for (size_t k = 1; k < shape.size(); ++k) {
            if (shape[k] == '9') text[at + k] = '#';
        }
        // Masking keeps the length, so this jumps to the line's last character and the loop's own
        // increment steps past it.
        at += shape.size() - 1;
    }
}

}  // namespace

// Must match the program's output exactly, since Normalized looks for this text as a whole; a
// wrong processor or thread count therefore stays visible in the comparison.
std::string ThreadLines(const Program& program, std::optional<int> threads) {
    if (!program.MultiThreaded) return "Enforcing MONAD i.e. single-thread ...\n";
    const int processors = AvailableProcessors();
    return "omp_get_num_procs( ) = " + std::to_string(processors) + "\n" +
           "omp_get_max_threads( ) = " + std::to_string(threads ? *threads : processors) + "\n" +
           "Enforcing HEXADECAD i.e. hexadecuple-threads ...\n";
}

std::string Normalized(const Outcome& outcome, const Invocation& invocation) {
    std::string text = outcome.Out;
    const size_t bannerEnd = text.find('\n');
    // The first line is replaced only if it starts with the prefix, has more text after it and
    // ends in a full stop. A damaged banner stays in place and fails the comparison.
    if (bannerEnd != std::string::npos && text.compare(0, kBannerPrefix.size(), kBannerPrefix) == 0 &&
        bannerEnd > kBannerPrefix.size() && text[bannerEnd - 1] == '.') {
        text.replace(0, bannerEnd + 1, "<banner>\n");
    }
    const std::string threadLines = ThreadLines(*invocation.Binary, invocation.Threads);
    const size_t threadsAt = text.find(threadLines);
    if (threadsAt != std::string::npos) text.replace(threadsAt, threadLines.size(), "<threads>\n");

    MaskProgressRates(text);
    // This call and the next share a prefix and differ in suffix, so each leaves the other's line
    // alone.
    MaskNumbers(text, "Mirelund: Performance: ", 1, " KB/clock\n");
    MaskNumbers(text, "Mirelund: Performance: ", 1, " xgrams/clock\n");
    MaskNumbers(text, "Mirelund: Performance: Total/fread() clocks: ", 2, "\n");
    MaskNumbers(text, "Mirelund: Performance: I/O time, i.e. fread() time, is ", 1, " percents\n");
    return text;
}

std::string Grouped(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // before index 1 (six left) and one before index 4 (three left).
        if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

std::string SetupLines(const std::string& kilobytes) {
    return "<banner>\n<threads>\nAllocating Master-Buffer " + kilobytes + "KB ... OK\n";
}

// One line per full buffer pass, with the spinner starting over after four. The lines end in CR
// alone, which is why the reports below open with a line feed.
std::string ProgressLines(size_t passes) {
    static const char spinner[4] = {'|', '/', '-', '\\'};
    std::string lines;
    for (size_t pass = 0; pass < passes; ++pass) {
        lines += spinner[pass % 4];
        lines += "; ##,###,###,### bytes/clock\r";
    }
    return lines;
}

namespace {
std::string ReportTail(bool withXgramRate) {
    std::string tail = "Mirelund: Performance: N KB/clock\n";
    if (withXgramRate) tail += "Mirelund: Performance: N xgrams/clock\n";
    tail +=
        "Mirelund: Performance: Total/fread() clocks: N/N\n"
        "Mirelund: Performance: I/O time, i.e. fread() time, is N percents\n"
        "Mirelund: Done.\n";
    return tail;
}
}  // namespace

// The counts here are real numbers, which Normalized doesn't mask, so a wrong total fails the
// test; only the timings in the tail are placeholders.
std::string ExactReport(uint64_t dumped) {
    return "\nMirelund: Dumped xgrams: " + Grouped(dumped) + "\n" + ReportTail(false);
}

std::string LineScanReport(uint64_t total, uint64_t checked, uint64_t dumped) {
    return "\nMirelund: Total/Checked/Dumped xgrams: " + Grouped(total) + "/" + Grouped(checked) + "/" +
           Grouped(dumped) + "\n" + ReportTail(true);
}

// ---- Records and the reference model ----------------------------------------------------------

std::string PlainRecord(std::string_view xgram) { return std::string(xgram) + "\r\n"; }

// Pattern "*ing*", xgram "bing" and file "words.txt" give "[*ing*] bing /words.txt/" and CR LF.
std::string SourceRecord(std::string_view pattern, std::string_view xgram, std::string_view fileName) {
    std::string record = "[";
    record.append(pattern).append("] ").append(xgram).append(" /").append(fileName).append("/\r\n");
    return record;
}

std::vector<std::string> SplitLines(std::string_view content) {
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin < content.size()) {
        size_t lf = content.find('\n', begin);
        // A last line without LF still counts, while a final LF adds no empty line: "a\n\nb" and
        // "a\n\nb\n" both give "a", "" and "b". A CR before the LF stays in the line.
        if (lf == std::string_view::npos) lf = content.size();
        lines.emplace_back(content.substr(begin, lf - begin));
        begin = lf + 1;
    }
    return lines;
}

// Drops one CR at most, so a line ending in two keeps the first. The result views the caller's
// bytes and must not outlive them.
std::string_view WithoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Changes ASCII capitals only, whatever the locale; bytes from 128 up pass through unchanged.
std::string Lowered(std::string_view bytes) {
    std::string lowered(bytes);
    for (char& c : lowered) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte >= 'A' && byte <= 'Z') c = static_cast<char>(byte + 32);
    }
    return lowered;
}

namespace {
std::string LinesWithIng(uint32_t seed, size_t bytes, const char* alphabet, uint32_t ingOneIn) {
    // The standard fixes mt19937's sequence, and plain remainders are used rather than library
    // distributions, whose results may differ between implementations, so a seed gives the same
    // content everywhere.
    std::mt19937 random(seed);
    const size_t letters = std::strlen(alphabet);
    std::string content;
    // The loop overshoots by at most 44 bytes (a 40-letter line, "ing" and CR LF, begun one byte
    // short) and the closing line adds 18, so 64 spare bytes avoid a reallocation.
    content.reserve(bytes + 64);
    while (content.size() < bytes) {
        const size_t length = 1 + random() % 40;
        std::string line;
        for (size_t i = 0; i < length; ++i) line.push_back(alphabet[random() % letters]);
        if (random() % ingOneIn == 0) line.insert(random() % (line.size() + 1), "ing");
        content += line;
        content += random() % 3 == 0 ? "\r\n" : "\n";
    }
    // The content ends in a hit without a line feed, so the unterminated last line is exercised
    // too.
    content += "last line with ing";
    return content;
}
}  // namespace

// Returns shortly after the clock moves to a new second, so what starts next has nearly a whole
// second before the following tick. The wait can take up to a second.
void WaitForSecondStart() {
    const std::time_t second = std::time(nullptr);
    while (std::time(nullptr) == second) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// About half the lines get an inserted "ing", and this alphabet can also form one by chance. The
// sparse alphabet has no g, so its hits come only from the insertion, about one line in eight.
std::string HitDenseLines(uint32_t seed, size_t bytes) { return LinesWithIng(seed, bytes, "abgiInN", 2); }
std::string SparseHitLines(uint32_t seed, size_t bytes) { return LinesWithIng(seed, bytes, "abdeiInN", 8); }

// Counts the passes that fill the whole buffer when the partial line after the last LF is carried
// to the front of the next pass; a shorter rest is not counted. For "ab\ncd\nef\ng" and a 4-byte
// buffer, each pass carries one byte, the reads take 4, 3 and 3 bytes, and the result is 3.
size_t FullPassCount(std::string_view content, uint64_t bufferBytes) {
    uint64_t remaining = content.size();
    uint64_t consumed = 0;  // file offset of the next read
    uint64_t carryOver = 0;
    size_t passes = 0;
    if (remaining < bufferBytes) return 0;
    for (;;) {
        const uint64_t requested = bufferBytes - carryOver;
        // Can't wrap below zero: the checks before the loop and at its end let a pass begin only
        // if enough bytes remain to fill the buffer.
        remaining -= requested;
        consumed += requested;
        ++passes;
        // The carried bytes lie directly before the newly read ones in the file, so the buffer
        // equals the last bufferBytes bytes up to consumed.
        const std::string_view buffer = content.substr(consumed - bufferBytes, bufferBytes);
        const size_t lastLf = buffer.rfind('\n');
        if (lastLf == std::string_view::npos) return passes;  // the pass fails; callers avoid this
        carryOver = bufferBytes - 1 - lastLf;
        if (remaining < bufferBytes - carryOver) return passes;
    }
}

}  // namespace e2e
