// Start-up of Mirelund on LLVM's OpenMP run time, which registers every process in a file
// /dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid> that it creates, then sizes and maps. A process killed
// between the creation and the sizing leaves an empty file behind, and the run time of a later
// process that gets the same pid maps that file and dies of SIGBUS at its first read of it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e_support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::string RegistrationFile(pid_t pid) {
    return "/dev/shm/__KMP_REGISTERED_LIB_" + std::to_string(pid) + "_" + std::to_string(getuid());
}

class OpenMpRuntimeTest : public E2eTest {};

TEST_F(OpenMpRuntimeTest, EmptyRegistrationLeftByAKilledProcessWithTheSamePidIsNoCrash) {
    const std::optional<std::string> binary = ReadFile(Mirelund().Path);
    ASSERT_TRUE(binary.has_value());
    if (binary->find("libomp.so") == std::string::npos) GTEST_SKIP() << "Mirelund does not run on LLVM's run time";
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";

    WriteFile("words.txt", "ramjet\nother\nramjets\n");
    const std::string out = PathOf("out.txt").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // What a process killed at the wrong moment leaves behind, under the pid this run will have.
        const int stale = open(RegistrationFile(getpid()).c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        const int console = open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (stale < 0 || console < 0 || chdir(Dir().c_str()) != 0) _exit(126);
        close(stale);
        dup2(console, STDOUT_FILENO);
        execl(Mirelund().Path, Mirelund().Path, "ramjet", "words.txt", "1537", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    unlink(RegistrationFile(child).c_str());  // in case the run left it

    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::optional<std::string> console = ReadFile(out);
    ASSERT_TRUE(console.has_value());
    EXPECT_NE(console->find("Mirelund: Done.\n"), std::string::npos) << *console;
    EXPECT_EQ(ReadFile(PathOf("Mirelund.txt")), std::optional<std::string>("ramjet\r\nramjets\r\n"));
}

}  // namespace
}  // namespace e2e
