// Entry of the matcher microbenchmarks (the benches target links Google Benchmark without its main).
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
