// Start of a run: usage text, thread lines, how each program is linked, and every refusal before
// the first read (each leaves an existing Mirelund.txt as it was).
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "e2e_support.h"
#include "match/limits.h"

namespace e2e {
namespace {

const char* const kUsage =
    "Usage: Mirelund [AtMostLevenshteinDistance] string textualfile MasterBufferSize\n"
    "Note0: MasterBufferSize is in KB, consider 1024, 3072, 7168 or bigger. One additional flag was mapped on this "
    "value: all dump\n"
    "       lines (except fuzzy's) will have/lack pattern-source info when the number is even/odd respectively, see "
    "Examples #5 and #6.\n"
    "Note1: There are three regimes: exact, wildcards and fuzzy searches. First two kick in when 3 parameters are "
    "given, fuzzy when 4.\n"
    "Note2: What decides whether exact or wildcards? Of course presence of at least one wildcard. To see exact "
    "search see Example #4.\n"
    "Note3: Exact search hits with 'Pelorin_Quad7Strider'.\n"
    "Note4: Incoming string is automatically lowercased for wildcards searches i.e. they are case insensitive.\n"
    "Note5: Incoming string could be up to 21168/126 chars for exact&wildcards/Levenshtein respectively.\n"
    "Note6: Incoming textualfile could be bigger than 4GB.\n"
    "Note7: Each line should end with [CR]LF, that is Windows or/and UNIX style.\n"
    "Note8: The dump goes to Mirelund.txt file.\n"
    "Note9: Seven+two wildcards are available:\n"
    "       wildcard '*' any character(s) or empty,\n"
    "       wildcard '.' any ALPHA character(s) or empty,\n"
    "       wildcard '`' any NON-ALPHA character(s) or empty,\n"
    "       wildcard '@'/'#' any character {or empty}/{and not empty},\n"
    "       wildcard '^'/'$' any ALPHA character {or empty}/{and not empty},\n"
    "       wildcard '|'/'~' any NON-ALPHA character {or empty}/{and not empty}.\n"
    "Example1: E:\\>Mirelund 0 ramjet TOLBRECK_English_Wordlist.wrd 1536\n"
    "Example2: E:\\>Mirelund 3 psychedlicize TOLBRECK_English_Wordlist.wrd 1536\n"
    "Example3: E:\\>Mirelund \"psyched^^^^^^ize^\" TOLBRECK_English_Wordlist.wrd 1536\n"
    "Example4: E:\\>Mirelund \"metal fatigue\" enwiki-20121201-pages-articles.xml 7168\n"
    "Example5: E:\\>Mirelund \"out^^^^^^^^^^^^^ize*\" TOLBRECK_English_Wordlist.wrd 1536\n"
    "          E:\\>type Mirelund.txt\n"
    "          [out^^^^^^^^^^^^^ize*] outhyperbolize /TOLBRECK_English_Wordlist.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outsize /TOLBRECK_English_Wordlist.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outsized /TOLBRECK_English_Wordlist.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outstrategize /TOLBRECK_English_Wordlist.wrd/\n"
    "          [out^^^^^^^^^^^^^ize*] outtyrannize /TOLBRECK_English_Wordlist.wrd/\n"
    "Example6: E:\\>Mirelund \"out^^^^^^^^^^^^^ize*\" TOLBRECK_English_Wordlist.wrd 1537\n"
    "          E:\\>type Mirelund.txt\n"
    "          outhyperbolize\n"
    "          outsize\n"
    "          outsized\n"
    "          outstrategize\n"
    "          outtyrannize\n";

using UsageTest = E2eTest;

TEST_F(UsageTest, WrongParameterCountPrintsBannerAndUsageOnly) {
    const std::vector<std::vector<std::string>> argLists = {
        {}, {"ramjet"}, {"ramjet", "words.txt"}, {"1", "ramjet", "words.txt", "1536", "extra"}};
    std::vector<Scenario> scenarios;
    for (const std::vector<std::string>& args : argLists) {
        scenarios.push_back({"params-" + std::to_string(args.size()),
                             args,
                             {{"words.txt", "ramjet\n"}},
                             std::string("<banner>\n") + kUsage,
                             0,
                             std::nullopt});
    }
    RunScenarios(scenarios);
}

using ThreadLinesTest = E2eTest;

TEST_F(ThreadLinesTest, EachProgramPrintsItsOwnThreadLines) {
    // Normalized() accepts only the exact thread lines, so a mismatch keeps them visible here.
    std::vector<Invocation> runs = {
        {&Monad(), {"ramjet", "words.txt", "1"}, "monad"},
        {&Monad(), {"ramjet", "words.txt", "1"}, "monad-3", 3},
        {&Mirelund(), {"ramjet", "words.txt", "1"}, "default"},
        {&Mirelund(), {"ramjet", "words.txt", "1"}, "threads-3", 3},
        {&Mirelund(), {"ramjet", "words.txt", "1"}, "threads-32", 32},
    };
    for (const Invocation& run : runs) WriteFile(run.Subdir + "/words.txt", "ramjet\n");
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        EXPECT_EQ(outcomes[r].ExitCode, 0);
        EXPECT_EQ(Normalized(outcomes[r], runs[r]), SetupLines("1") + ExactReport(1));
        EXPECT_NE(outcomes[r].Out.find(ThreadLines(*runs[r].Binary, runs[r].Threads)), std::string::npos);
    }
}

using WaitTest = E2eTest;

// A run waits for the wall clock's next second after the banner. A log must already hold the banner
// then: a run stopped during the wait (SIGKILL, so no exit-time flush) leaves exactly that line.
TEST_F(WaitTest, LogHoldsTheBannerWhileTheRunWaits) {
    for (const Program* program : BothPrograms()) {
        SCOPED_TRACE(program->Name);
        bool caughtInWait = false;
        // An attempt counts only when the program was still waiting when the log was read: it
        // starts just after a second begins, and the log is read once it holds anything (a
        // sanitized build on a busy machine can take hundreds of milliseconds to print), at most
        // 800 ms later.
        for (int attempt = 0; attempt < 5 && !caughtInWait; ++attempt) {
            const std::string log = (Dir() / (std::string(program->Name) + std::to_string(attempt) + ".log")).string();
            const std::time_t second = std::time(nullptr);
            while (std::time(nullptr) == second) std::this_thread::sleep_for(std::chrono::milliseconds(1));

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_addchdir_np(&actions, Dir().c_str());
            std::vector<std::string> args = {program->Name, "ramjet", "missing.txt", "1537"};
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            char* noEnvironment[] = {nullptr};
            pid_t pid = 0;
            const int rc = posix_spawn(&pid, program->Path, &actions, nullptr, argv.data(), noEnvironment);
            posix_spawn_file_actions_destroy(&actions);
            ASSERT_EQ(rc, 0) << std::strerror(rc);

            std::optional<std::string> early;
            for (int waited = 0; waited < 800; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                early = ReadFile(log);
                if (early.has_value() && !early->empty()) break;
            }
            int status = 0;
            // A log still empty says nothing (a sanitized build on a busy machine may not have
            // printed yet): that attempt does not count either.
            const bool printed = early.has_value() && !early->empty();
            const bool stillRunning = waitpid(pid, &status, WNOHANG) == 0;
            caughtInWait = stillRunning && printed;
            if (stillRunning) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            if (!caughtInWait) continue;
            ASSERT_TRUE(early.has_value());
            const std::optional<std::string> after = ReadFile(log);
            for (const std::optional<std::string>& text : {early, after}) {
                EXPECT_EQ(text->rfind(kBannerPrefix, 0), 0u) << *text;
                EXPECT_EQ(text->find('\n'), text->size() - 1) << "the banner line alone: " << *text;
            }
        }
        EXPECT_TRUE(caughtInWait) << "no attempt caught the program in its wait for the next second";
    }
}

// The DT_NEEDED entries of a 64-bit ELF file, from its dynamic section.
std::vector<std::string> NeededLibraries(const char* path) {
    std::vector<std::string> needed;
    const std::optional<std::string> image = ReadFile(path);
    if (!image || image->size() < sizeof(Elf64_Ehdr)) {
        ADD_FAILURE() << "cannot read " << path;
        return needed;
    }
    const char* bytes = image->data();
    Elf64_Ehdr header;
    std::memcpy(&header, bytes, sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) {
        ADD_FAILURE() << path << " is not a 64-bit ELF file";
        return needed;
    }
    auto section = [&](size_t index) {
        Elf64_Shdr s;
        std::memcpy(&s, bytes + header.e_shoff + index * header.e_shentsize, sizeof s);
        return s;
    };
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr dynamic = section(i);
        if (dynamic.sh_type != SHT_DYNAMIC) continue;
        const Elf64_Shdr strings = section(dynamic.sh_link);
        for (size_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            std::memcpy(&entry, bytes + dynamic.sh_offset + at, sizeof entry);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED) needed.emplace_back(bytes + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needed;
}

bool NamesOpenMpRuntime(const std::vector<std::string>& libraries) {
    for (const std::string& library : libraries) {
        if (library.find("gomp") != std::string::npos || library.find("libomp") != std::string::npos ||
            library.find("iomp") != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(LinkingTest, OnlyMirelundLinksAnOpenMpRuntime) {
    const std::vector<std::string> multi = NeededLibraries(MIRELUND_BIN);
    const std::vector<std::string> single = NeededLibraries(MIRELUND_MONAD_BIN);
    ASSERT_FALSE(single.empty()) << "no DT_NEEDED entries found in " << MIRELUND_MONAD_BIN;
    EXPECT_TRUE(NamesOpenMpRuntime(multi)) << "Mirelund needs: " << testing::PrintToString(multi);
    EXPECT_FALSE(NamesOpenMpRuntime(single)) << "Mirelund_MONAD needs: " << testing::PrintToString(single);
}

// ---- Refusals before the first read -----------------------------------------------------------

constexpr std::string_view kOldDump = "old record ramjet\r\n";

class RefusalTest : public E2eTest {
protected:
    // Every case runs in a directory holding words.txt and an old Mirelund.txt; each must print
    // exactly its message, exit 1 and leave Mirelund.txt as it was.
    void ExpectRefused(std::vector<Scenario> cases) const {
        for (Scenario& scenario : cases) {
            scenario.Files = {{"words.txt", "ramjet\nramjet*\n"}, {"Mirelund.txt", std::string(kOldDump)}};
            scenario.ExpectedExit = 1;
            scenario.ExpectedDump = std::string(kOldDump);
        }
        RunScenarios(cases);
    }
};

TEST_F(RefusalTest, PatternLengthOutsideItsLimits) {
    const std::string tooLong = "<banner>\nMirelund: Incoming xgram exceeding the limit.\n";
    const std::string tooShort = "<banner>\nMirelund: Incoming xgram should be longer than 1 char.\n";
    ExpectRefused({
        {"exact-127", {std::string(MaxPatternLength + 1, 'r'), "words.txt", "1536"}, {}, tooLong},
        {"wildcards-127", {std::string(MaxPatternLength, 'r') + "*", "words.txt", "1536"}, {}, tooLong},
        {"fuzzy-127", {"3", std::string(MaxPatternLength + 1, 'r'), "words.txt", "1536"}, {}, tooLong},
        {"exact-empty", {"", "words.txt", "1536"}, {}, tooShort},
        {"exact-one-byte", {"r", "words.txt", "1536"}, {}, tooShort},
    });
}

TEST_F(RefusalTest, TextualFileThatCannotBeRead) {
    const std::string setup = SetupLines("1536");
    ExpectRefused({
        {"missing", {"ramjet", "missing.txt", "1536"}, {}, setup + "Mirelund: Can't open missing.txt file.\n"},
        {"directory",
         {"ramjet", "adir", "1536"},
         {},
         setup + "Mirelund: Can't open adir file.\n",
         1,
         {},
         [](const std::filesystem::path& dir) { std::filesystem::create_directory(dir / "adir"); }},
        {"fifo",
         {"1", "ramjet", "afifo", "1536"},
         {},
         setup + "Mirelund: Can't open afifo file.\n",
         1,
         {},
         [](const std::filesystem::path& dir) { ASSERT_EQ(mkfifo((dir / "afifo").c_str(), 0600), 0); }},
    });
}

TEST_F(RefusalTest, TextualFileThatIsTheDumpFile) {
    const std::string setup = SetupLines("1536");
    auto message = [&](const std::string& name) {
        return setup + "Mirelund: Can't search " + name + " file, it is the dump file Mirelund.txt.\n";
    };
    ExpectRefused({
        {"by-name", {"ramjet", "Mirelund.txt", "1536"}, {}, message("Mirelund.txt")},
        {"other-path",
         {"ramjet", "sub/../Mirelund.txt", "1536"},
         {},
         message("sub/../Mirelund.txt"),
         1,
         {},
         [](const std::filesystem::path& dir) { std::filesystem::create_directory(dir / "sub"); }},
        {"hard-link",
         {"ramjet*", "hard.txt", "1536"},
         {},
         message("hard.txt"),
         1,
         {},
         [](const std::filesystem::path& dir) {
             std::filesystem::create_hard_link(dir / "Mirelund.txt", dir / "hard.txt");
         }},
        {"symbolic-link",
         {"2", "ramjet", "sym.txt", "1536"},
         {},
         message("sym.txt"),
         1,
         {},
         [](const std::filesystem::path& dir) { std::filesystem::create_symlink("Mirelund.txt", dir / "sym.txt"); }},
    });
}

TEST_F(RefusalTest, MasterBufferSizeOutsideOneTo2097151) {
    const std::string refused = "<banner>\n<threads>\nMirelund: MasterBufferSize should be from 1 to 2097151 (KB).\n";
    ExpectRefused({
        {"zero", {"ramjet", "words.txt", "0"}, {}, refused},
        {"minus-one", {"ramjet", "words.txt", "-1"}, {}, refused},
        {"2097152", {"ramjet*", "words.txt", "2097152"}, {}, refused},
        {"4194305", {"ramjet", "words.txt", "4194305"}, {}, refused},  // wraps to 1 KB if only the bytes are tested
        {"beyond-32-bits", {"ramjet", "words.txt", "4294968320"}, {}, refused},  // truncates to 1024 without clamping
        {"letters", {"ramjet", "words.txt", "abc"}, {}, refused},
        {"empty", {"ramjet", "words.txt", ""}, {}, refused},
        {"fuzzy-zero", {"1", "ramjet", "words.txt", "0"}, {}, refused},
    });
}

// A memory cgroup of its own for the runs of one test: made beside the test's own group (v1) or
// below it (v2, where the parent hands the memory controller down), removed when the test ends.
// Needs root and a writable cgroup file system; Path() is empty where none could be made.
class MemoryGroup {
public:
    explicit MemoryGroup(uint64_t limitBytes) {
        const std::optional<std::string> self = ReadFile("/proc/self/cgroup");
        if (!self) return;
        std::string v1, v2;
        size_t at = 0;
        while (at < self->size()) {
            size_t end = self->find('\n', at);
            if (end == std::string::npos) end = self->size();
            const std::string line = self->substr(at, end - at);
            at = end + 1;
            const size_t first = line.find(':'), second = line.find(':', first + 1);
            if (second == std::string::npos) continue;
            const std::string controllers = line.substr(first + 1, second - first - 1);
            if (controllers == "memory") v1 = line.substr(second + 1);
            if (controllers.empty()) v2 = line.substr(second + 1);
        }
        const std::string leaf = "/mirelund-test-" + std::to_string(getpid());
        if (!v1.empty() && TryMake("/sys/fs/cgroup/memory" + v1 + leaf, "memory.limit_in_bytes", limitBytes)) return;
        if (!v2.empty() && std::filesystem::exists("/sys/fs/cgroup/cgroup.controllers"))
            TryMake("/sys/fs/cgroup" + v2 + leaf, "memory.max", limitBytes);
    }
    ~MemoryGroup() {
        if (!path_.empty()) rmdir(path_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    bool TryMake(const std::string& dir, const char* limitFile, uint64_t limitBytes) {
        if (mkdir(dir.c_str(), 0755) != 0) return false;
        FILE* limit = std::fopen((dir + "/" + limitFile).c_str(), "w");
        const bool set =
            limit != nullptr && std::fprintf(limit, "%llu\n", static_cast<unsigned long long>(limitBytes)) > 0;
        if (limit == nullptr || std::fclose(limit) != 0 || !set) {
            rmdir(dir.c_str());
            return false;
        }
        path_ = dir;
        return true;
    }
    std::string path_;
};

// Under overcommit the allocation of any room succeeds; a room beyond the group's limit would have
// Mirelund killed (status 137, no message) as its team faults it in. It is refused before the first
// read instead, by both programs, as an allocation failure; a room within the limit runs.
TEST_F(RefusalTest, MasterBufferBeyondTheMemoryLimit) {
    MemoryGroup group(256u << 20);
    if (group.Path().empty()) GTEST_SKIP() << "no memory cgroup could be made here (needs root and cgroup v1 or v2)";
    const Program shell{"sh", "/bin/sh", false};
    // The shell moves itself into the group, then becomes the program.
    const std::string enter = "echo $$ > '" + group.Path() + "/cgroup.procs' && exec \"$0\" \"$@\"";
    std::vector<Invocation> runs;
    for (const Program* program : BothPrograms()) {
        for (const char* kilobytes : {"524288", "4097"}) {
            Invocation run(&shell, {"-c", enter, program->Path, "ramjet", "words.txt", kilobytes},
                           std::string(program->Name) + "-" + kilobytes);
            runs.push_back(run);
            WriteFile(run.Subdir + "/words.txt", "ramjet\nramjet*\n");
            WriteFile(run.Subdir + "/Mirelund.txt", kOldDump);
        }
    }
    const std::vector<Outcome> outcomes = RunAll(runs);
    for (size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE(runs[r].Subdir);
        const Outcome& outcome = outcomes[r];
        if (runs[r].Args[5] == "524288") {
            EXPECT_EQ(outcome.ExitCode, 1) << "signal " << outcome.Signal;
            EXPECT_NE(outcome.Out.find("Allocating Master-Buffer 524288KB ... \nMirelund: Needed memory allocation "
                                       "denied!\n\n"),
                      std::string::npos)
                << outcome.Out;
            EXPECT_EQ(outcome.Out.find("OK\n"), std::string::npos) << outcome.Out;
            EXPECT_EQ(outcome.Dump, std::string(kOldDump));
        } else {
            EXPECT_EQ(outcome.ExitCode, 0) << "signal " << outcome.Signal << "\n" << outcome.Out;
            EXPECT_EQ(outcome.Dump, PlainRecord("ramjet") + PlainRecord("ramjet*"));
        }
    }
}

// A room within the limit that the wait for a new second faulted in is not refused for the memory it
// holds now: the group's usage then includes the room, and the check counts it as still free.
TEST_F(RefusalTest, RoomMadeWithinTheWaitIsNotCountedAgainstTheLimit) {
#if defined(__SANITIZE_THREAD__)
    constexpr bool threadSanitizer = true;
#elif defined(__has_feature)
    constexpr bool threadSanitizer = __has_feature(thread_sanitizer);
#else
    constexpr bool threadSanitizer = false;
#endif
    if (threadSanitizer) GTEST_SKIP() << "ThreadSanitizer's shadow of the touched room outgrows the group";
    MemoryGroup group(128u << 20);
    if (group.Path().empty()) GTEST_SKIP() << "no memory cgroup could be made here (needs root and cgroup v1 or v2)";
    const Program shell{"sh", "/bin/sh", false};
    const std::string enter = "echo $$ > '" + group.Path() + "/cgroup.procs' && exec \"$0\" \"$@\"";
    // A sparse file of 64 MiB is not in the page cache: the team reads it straight from the device,
    // so the wait faults in the whole first read's room, about half the group.
    Invocation run(&shell, {"-c", enter, Mirelund().Path, "ramjet", "holes.txt", "65537"}, "holes");
    std::filesystem::create_directories(Dir() / run.Subdir);
    const std::string holes = (Dir() / run.Subdir / "holes.txt").string();
    const int fd = open(holes.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{64} << 20), 0);
    close(fd);
    WaitForSecondStart();  // a whole second's wait, so that the room is made within it
    const Outcome outcome = RunAll({run})[0];
    EXPECT_EQ(outcome.ExitCode, 0) << "signal " << outcome.Signal << "\n" << outcome.Out;
    EXPECT_NE(outcome.Out.find("Allocating Master-Buffer 65537KB ... OK\n"), std::string::npos) << outcome.Out;
    EXPECT_EQ(outcome.Dump, std::string());
}

// Where the parameters are accepted, the wait for a new second allocates the room, probes the textual
// file and faults in what the first read fills (a cached file: the front and the slots; one that is
// not: the whole first read). A run refused after the wait prints exactly its messages and leaves
// the dump as it was, and the textual file's access time too: it was opened, measured, never read.
TEST_F(RefusalTest, RefusedAfterTheWaitMadeTheRoom) {
    const std::string words = HitDenseLines(3, size_t{17} << 20);
    const std::string kilobytes = "16385";
    const std::string inUse =
        SetupLines(kilobytes) + "Mirelund: Can't lock Mirelund.txt file, another run is writing it.\n";
    std::vector<int> locks;
    const timespec longAgo[2] = {{978307200, 0}, {0, UTIME_OMIT}};  // accessed 2001-01-01, mtime kept
    auto lockDump = [&](const std::filesystem::path& dir, bool evicted) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / "words.txt").c_str(), longAgo, 0), 0);
        if (evicted) {
            const int fd = open((dir / "words.txt").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            fdatasync(fd);
            posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            close(fd);
        }
        const int dump = open((dir / "Mirelund.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(dump, 0);
        ASSERT_EQ(flock(dump, LOCK_EX | LOCK_NB), 0);
        locks.push_back(dump);
    };
    std::vector<Scenario> cases = {
        {"in-use-cached",
         {"ramjet", "words.txt", kilobytes},
         {},
         inUse,
         1,
         std::string(kOldDump),
         [&](const std::filesystem::path& dir) { lockDump(dir, false); }},
        {"in-use-not-cached",
         {"*ing", "words.txt", kilobytes},
         {},
         inUse,
         1,
         std::string(kOldDump),
         [&](const std::filesystem::path& dir) { lockDump(dir, true); }},
        {"textual-is-dump",
         {"2", "ramjet", "hard.txt", kilobytes},
         {{"Mirelund.txt", words}},
         SetupLines(kilobytes) + "Mirelund: Can't search hard.txt file, it is the dump file Mirelund.txt.\n",
         1,
         words,
         [](const std::filesystem::path& dir) {
             std::filesystem::create_hard_link(dir / "Mirelund.txt", dir / "hard.txt");
         }},
    };
    for (Scenario& scenario : cases)
        if (scenario.Files.empty()) scenario.Files = {{"words.txt", words}, {"Mirelund.txt", std::string(kOldDump)}};
    WaitForSecondStart();  // a whole second's wait, so that the room is made within it
    RunScenarios(cases);
    for (const int lock : locks) close(lock);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Dir())) {
        if (entry.path().filename() != "words.txt") continue;
        struct stat status;
        ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_atim.tv_sec, longAgo[0].tv_sec) << entry.path() << " was read";
    }
}

using AcceptedSetupTest = E2eTest;

TEST_F(AcceptedSetupTest, PatternsAtTheirLimits) {
    const std::string longest(MaxPatternLength, 'r');
    const std::vector<std::pair<std::string, std::string>> words = {{"words.txt", longest + "\nramjet\nr\n"}};
    const std::string setup = SetupLines("1537");
    RunScenarios({
        {"exact-126", {longest, "words.txt", "1537"}, words, setup + ExactReport(1), 0, PlainRecord(longest)},
        {"wildcards-126",
         {std::string(MaxPatternLength - 1, 'r') + "*", "words.txt", "1537"},
         words,
         setup + LineScanReport(3, 3, 1),
         0,
         PlainRecord(longest)},
        {"fuzzy-126",
         {"0", longest, "words.txt", "1537"},
         words,
         setup + LineScanReport(3, 1, 1),
         0,
         PlainRecord(longest)},
        {"lone-star",
         {"*", "words.txt", "1537"},
         words,
         setup + LineScanReport(3, 3, 3),
         0,
         PlainRecord(longest) + PlainRecord("ramjet") + PlainRecord("r")},
        {"fuzzy-one-byte",
         {"0", "r", "words.txt", "1537"},
         words,
         setup + LineScanReport(3, 1, 1),
         0,
         PlainRecord("r")},
    });
}

TEST_F(AcceptedSetupTest, MasterBufferSizeIsReadLikeAtoiAndSetsTheRecordForm) {
    const std::vector<std::pair<std::string, std::string>> words = {{"words.txt", "ramjet\n"}};
    const std::string sourceRecord = SourceRecord("ramjet", "ramjet", "words.txt");
    RunScenarios({
        {"trailing-letters",
         {"ramjet", "words.txt", "1536abc"},
         words,
         SetupLines("1536") + ExactReport(1),
         0,
         sourceRecord},
        {"leading-blank",
         {"ramjet", "words.txt", " 1536"},
         words,
         SetupLines("1536") + ExactReport(1),
         0,
         sourceRecord},
        {"odd", {"ramjet", "words.txt", "1537"}, words, SetupLines("1537") + ExactReport(1), 0, PlainRecord("ramjet")},
        // 2 GB that is never touched: the file is empty.
        {"largest",
         {"ramjet", "words.txt", "2097151"},
         {{"words.txt", ""}},
         SetupLines("2097151") + ExactReport(0),
         0,
         ""},
    });
}

}  // namespace
}  // namespace e2e
