// The entry point of both programs. Compiled with OpenMP it is Mirelund, which scans the 16 slices
// of a full pass in one parallel region when the pass is large enough to gain from a team; compiled
// without it is Mirelund_MONAD, which scans them one after another on the main thread. Nothing else
// differs between the two: the records, their order in the dump and every count are the same.
#include <cstdint>
#include <cstdio>

#include "driver/driver.h"
#include "driver/read_loop.h"
#include "scan/scan.h"
#include "scan/team_rule.h"

#ifdef _OPENMP
#include <omp.h>

#ifdef MIRELUND_LLVM_OPENMP
// LLVM's OpenMP run time: how long a worker spins for more work before it sleeps.
extern "C" void kmp_set_blocktime(int milliseconds);
#endif

namespace {

void PrintThreadInformation() {
    std::printf("omp_get_num_procs( ) = %d\n", omp_get_num_procs());
    std::printf("omp_get_max_threads( ) = %d\n", omp_get_max_threads());
    std::printf("Enforcing HEXADECAD i.e. hexadecuple-threads ...\n");
}

// The team has the run time's default size; with T threads each takes a contiguous block of slices.
// A pass too small to pay for waking a team is scanned by the main thread alone, in slice order,
// as a region whose fork the run time declines would be.
void ScanSlicesWithTeam(const RunSettings& settings, const SliceTable& table) {
    if (!PassGainsFromTeam(settings.SearchRegime, table)) {
        ScanSlicesInOrder(settings, table);
        return;
    }
#pragma omp parallel
    {
#pragma omp for schedule(static) nowait
        for (int s = 0; s < SLICE_COUNT; ++s) ScanSlice(settings, table, s);
    }
}

// Faulting pages in scales with threads; a small room is not worth a team.
void TouchRoomWithTeam(uint8_t* room, uint64_t bytes) {
    if (bytes < TeamTouchBytes) {
        TouchRoom(room, bytes);
        return;
    }
    const auto pages = static_cast<int64_t>((bytes + 4095) / 4096);
#pragma omp parallel for schedule(static)
    for (int64_t page = 0; page < pages; ++page) room[page * 4096] = 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef MIRELUND_LLVM_OPENMP
    // Workers sleep as soon as a pass is scanned: spinning through the next read would slow the
    // read, and on a busy machine it takes the CPUs the other programs and the team need.
    kmp_set_blocktime(0);
#endif
    // The run time learns the machine on first use, a few milliseconds for LLVM's (libgomp does it as
    // it loads): here, before the run's clock starts, rather than inside the thread lines.
    (void)omp_get_num_procs();
    return RunMirelund(argc, argv, ProgramThreading{PrintThreadInformation, ScanSlicesWithTeam, TouchRoomWithTeam});
}

#else

namespace {
void PrintThreadInformation() { std::printf("Enforcing MONAD i.e. single-thread ...\n"); }
}  // namespace

int main(int argc, char** argv) {
    return RunMirelund(argc, argv, ProgramThreading{PrintThreadInformation, ScanSlicesInOrder, TouchRoom});
}

#endif
