// The entry point of both programs. Compiled with OpenMP it is Mirelund, which lends the layers
// below a team of the run time's default size, with the numbers of when it gains (team_rule.h);
// compiled without it is Mirelund_MONAD, which reads and scans everything on the main thread. Both
// run the same read loop; nothing else differs between the two: the records, their order in the dump
// and every count are the same.
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "programs/team_rule.h"
#include "scan/team.h"

#ifdef _OPENMP
#include <omp.h>

#ifdef MIRELUND_LLVM_OPENMP
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// LLVM's OpenMP run time: how long a worker spins for more work before it sleeps.
extern "C" void kmp_set_blocktime(int milliseconds);
#endif

namespace {

int MaxThreads() { return omp_get_max_threads(); }

// One parallel region of the default size; no thread count is requested.
void RunWithTeam(TeamWork work, void* context) {
#pragma omp parallel
    work(context, omp_get_thread_num(), omp_get_num_threads());
}

const Team OpenMpTeam{MaxThreads, RunWithTeam, MeasuredTeamRule};

#ifdef MIRELUND_LLVM_OPENMP
// LLVM's run time registers the process at its first call in /dev/shm/__KMP_REGISTERED_LIB_<pid>_<uid>
// (older versions: ..._<pid>), a file it creates, then sizes and maps; a normal exit removes it. A
// process killed between the creation and the sizing leaves an empty file, and the run time of a
// later process that gets the same pid maps it and dies of SIGBUS. No live process can own a file
// named with this process's pid before this process registers, so an empty one is removed first.
void RemoveStaleRunTimeRegistration() {
    const std::string stem = "/dev/shm/__KMP_REGISTERED_LIB_" + std::to_string(getpid());
    for (const std::string& name : {stem + "_" + std::to_string(getuid()), stem}) {
        struct stat status;
        if (lstat(name.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0 &&
            status.st_uid == getuid())
            unlink(name.c_str());
    }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef MIRELUND_LLVM_OPENMP
    RemoveStaleRunTimeRegistration();
    // Workers sleep as soon as a region ends: spinning through the main thread's work between
    // regions would take the CPUs that other programs need on a busy machine.
    kmp_set_blocktime(0);
#endif
    // The run time learns the machine on first use, a few milliseconds for LLVM's (libgomp does it as
    // it loads): here, before the run's clock starts, rather than inside the thread lines, which are
    // made now and printed by set-up.
    char threadLines[160];
    std::snprintf(threadLines, sizeof threadLines,
                  "omp_get_num_procs( ) = %d\nomp_get_max_threads( ) = %d\n"
                  "Enforcing HEXADECAD i.e. hexadecuple-threads ...\n",
                  omp_get_num_procs(), omp_get_max_threads());
    return RunMirelund(argc, argv, ProgramThreading{threadLines, &OpenMpTeam});
}

#else

int main(int argc, char** argv) {
    return RunMirelund(argc, argv, ProgramThreading{"Enforcing MONAD i.e. single-thread ...\n", nullptr});
}

#endif
