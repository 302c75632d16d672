// A file out of the page cache where the kernel refuses the reads' queue (io_uring): Mirelund
// reads its passes one read at a time then, and still writes Mirelund_MONAD's dump and output, on
// teams of 2 and 15, whether the queue is refused at its set-up or at every submission.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "programs/team_rule.h"
#include "support/refused_syscall.h"

namespace e2e {
namespace {

using ColdReadTest = E2eTest;

// Writes the file's pages out and drops them from the page cache; false where its first or last
// page stays there (a file system that keeps its files in memory).
bool EvictedFromPageCache(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    struct stat status {};
    fstat(fd, &status);
    bool cold = true;
    for (const off_t page : {off_t{0}, (status.st_size - 1) / 4096 * 4096}) {
        void* const mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, page);
        unsigned char resident = 1;
        if (mapped != MAP_FAILED) {
            mincore(mapped, 4096, &resident);
            munmap(mapped, 4096);
        }
        cold = cold && (resident & 1) == 0;
    }
    close(fd);
    return cold;
}

// Runs Mirelund as RunAll would, in a child that makes the kernel refuse syscall with error first.
// Exit status 125 of the child: the refusal could not be set.
pid_t StartRefusing(const Invocation& run, const std::filesystem::path& dir, long syscall, int error) {
    std::filesystem::create_directories(dir / run.Subdir);
    const pid_t child = fork();
    if (child != 0) return child;
    alarm(static_cast<unsigned>(run.TimeLimitSeconds));  // kept across exec: a hung run ends
    if (chdir((dir / run.Subdir).c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    for (const char* name : {"OMP_PROC_BIND", "OMP_PLACES", "OMP_DYNAMIC", "OMP_WAIT_POLICY", "OMP_THREAD_LIMIT"})
        unsetenv(name);
    setenv("OMP_NUM_THREADS", std::to_string(*run.Threads).c_str(), 1);
    if (!support::RefuseSyscall(syscall, error)) _exit(125);
    std::vector<char*> argv = {const_cast<char*>(run.Binary->Path)};
    for (const std::string& arg : run.Args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(run.Binary->Path, argv.data());
    _exit(127);
}

TEST_F(ColdReadTest, AQueueTheKernelRefusesReadsOneAtATimeWithTheSameOutcome) {
    // Three full passes of a buffer the team scans, and a final chunk the team scans too.
    const int kilobytes = static_cast<int>(ExactTeamChunkBytes / 1024) + 65;
    WriteFile("lines.txt", HitDenseLines(31, static_cast<size_t>(kilobytes) * 1024 * 7 / 2));
    const std::vector<std::string> args = {"ing", "../lines.txt", std::to_string(kilobytes)};
    const std::vector<Outcome> reference = RunAll({Invocation(&Monad(), args, "monad")});
    ASSERT_EQ(reference[0].ExitCode, 0) << reference[0].Out;
    ASSERT_TRUE(reference[0].Dump.has_value());
    const std::string referenceOut = Normalized(reference[0], Invocation(&Monad(), args, "monad"));

    const struct {
        const char* Name;
        long Syscall;
        int Error;
    } refusals[] = {{"io_uring_setup-ENOSYS", __NR_io_uring_setup, ENOSYS},
                    {"io_uring_enter-EAGAIN", __NR_io_uring_enter, EAGAIN}};
    for (const auto& refusal : refusals) {
        for (const int team : {2, 15}) {
            Invocation run(&Mirelund(), args, std::string(refusal.Name) + "-" + std::to_string(team), team);
            SCOPED_TRACE(run.Subdir);
            // Direct reads leave the file out of the cache, but another program may have read it.
            if (!EvictedFromPageCache(PathOf("lines.txt"))) GTEST_SKIP() << "the file system keeps the file in memory";
            const pid_t child = StartRefusing(run, Dir(), refusal.Syscall, refusal.Error);
            ASSERT_GT(child, 0);
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "no seccomp filter can be set here";
            Outcome outcome;
            outcome.ExitCode = WEXITSTATUS(status);
            outcome.Out = ReadFile(PathOf(run.Subdir + "/stdout.txt")).value_or("");
            outcome.Err = ReadFile(PathOf(run.Subdir + "/stderr.txt")).value_or("");
            outcome.Dump = ReadFile(PathOf(run.Subdir + "/Mirelund.txt"));
            EXPECT_EQ(outcome.ExitCode, 0) << outcome.Out;
            EXPECT_EQ(outcome.Err, "");
            ASSERT_TRUE(outcome.Dump.has_value());
            EXPECT_TRUE(*outcome.Dump == *reference[0].Dump) << "dump differs from Mirelund_MONAD's";
            EXPECT_EQ(Normalized(outcome, run), referenceOut);
        }
    }
}

}  // namespace
}  // namespace e2e
