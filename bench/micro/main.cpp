// Entry of the matcher microbenchmarks (the benches target links Google Benchmark without its main):
// names the paths this machine runs and the ones it lacks, then runs the benchmarks.
#include <benchmark/benchmark.h>

#include "support/path_report.h"

int main(int argc, char** argv) {
    support::PrintOnce(support::PathReport);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
