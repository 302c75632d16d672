// The entry point of both programs. Compiled with OpenMP it is Mirelund, which scans the 16 slices
// of every full pass in one parallel region; compiled without it is Mirelund_MONAD, which scans them
// one after another on the main thread. Nothing else differs between the two.
#include <cstdio>

#include "driver/driver.h"
#include "scan/scan.h"

#ifdef _OPENMP
#include <omp.h>

static void PrintThreadInformation() {
    std::printf("omp_get_num_procs( ) = %d\n", omp_get_num_procs());
    std::printf("omp_get_max_threads( ) = %d\n", omp_get_max_threads());
    std::printf("Enforcing HEXADECAD i.e. hexadecuple-threads ...\n");
}

// The team has the run time's default size; with T threads each takes a contiguous block of slices.
void ScanSlices(const RunSettings& settings, const SliceTable& table) {
    SliceWorkspace* workspaces = SliceWorkspaces();
#pragma omp parallel
    {
#pragma omp for schedule(static) nowait
        for (int s = 0; s < SLICE_COUNT; ++s)
            ScanRange(settings, table.Buffer, workspaces[s], workspaces[s].Counters, table.Slice[s].Start,
                      table.Slice[s].End);
    }
}

#else

static void PrintThreadInformation() { std::printf("Enforcing MONAD i.e. single-thread ...\n"); }

// Slices in ascending order, each to completion: the dump lists the records in file order.
void ScanSlices(const RunSettings& settings, const SliceTable& table) {
    SliceWorkspace* workspaces = SliceWorkspaces();
    for (int s = 0; s < SLICE_COUNT; ++s)
        ScanRange(settings, table.Buffer, workspaces[s], workspaces[s].Counters, table.Slice[s].Start,
                      table.Slice[s].End);
}

#endif

int main(int argc, char** argv) { return RunMirelund(argc, argv, ProgramThreading{PrintThreadInformation, ScanSlices}); }
