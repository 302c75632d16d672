// Every line-scan path (scan/line_paths.h) over the word list (sorted and shuffled) as one 4 MiB
// range, beside the plain walk it replaces and the floor of every line scan: finding the LFs alone
// (16-byte compares and a bit count). Before timing, each path must give the plain walk's counters and records.
// Figures in bytes per second (Google Benchmark's bytes_per_second), so that paths compare as ratios.
#include <benchmark/benchmark.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <string>
#include <vector>

#include "support/line_rules.h"
#include "support/line_scan_runner.h"
#include "word_source.h"

namespace {

constexpr size_t RangeBytes = 4 << 20;

// The words joined by LF, cut behind the last LF that fits, as a slice is.
std::vector<uint8_t> RangeOf(const std::vector<std::string>& words) {
    std::vector<uint8_t> bytes;
    for (const std::string& word : words) {
        if (bytes.size() + word.size() + 1 > RangeBytes) break;
        bytes.insert(bytes.end(), word.begin(), word.end());
        bytes.push_back('\n');
    }
    return bytes;
}
// Sorted, as the list is installed (its first 4 MiB end in the middle of the alphabet, so a prefix
// such as psyched meets no line of its letter there), and shuffled, where every prefix meets its
// share of lines, as in the whole list.
enum Order { Sorted, Shuffled };
const std::vector<uint8_t>& WordRange(Order order) {
    static const std::vector<uint8_t> sorted = RangeOf(bench::SortedWords());
    static const std::vector<uint8_t> shuffled = RangeOf(bench::ShuffledWords());
    return order == Sorted ? sorted : shuffled;
}

struct Case {
    const char* Name;
    support::LineRules Rules;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"out^^^^^^^^^^^^^ize*", {false, "out^^^^^^^^^^^^^ize*", 0}},
        {"psyched^^^^^^ize^", {false, "psyched^^^^^^ize^", 0}},
        {"*ing", {false, "*ing", 0}},
        {"*tion*", {false, "*tion*", 0}},
        {"zzq*", {false, "zzq*", 0}},  // matches no line: the fast path's floor
        {"* (every line)", {false, "*", 0}},
        {"^^^^^ (no literal)", {false, "^^^^^", 0}},
        {"1 psychedlicize", {true, "psychedlicize", 1}},
        {"3 psychedlicize", {true, "psychedlicize", 3}},
        {"2 misunderstanding", {true, "misunderstanding", 2}},
        {"3 zzzzqqqqxxxxjj", {true, "zzzzqqqqxxxxjj", 3}},  // matches no line: the fuzzy pieces' floor
    };
    return cases;
}

support::LineScanRunner& Runner() {
    static support::LineScanRunner runner;
    return runner;
}

void LineScanPathOnWords(benchmark::State& state) {
    const Case& c = Cases()[static_cast<size_t>(state.range(0))];
    const LineScanPath& path = LineScanPaths[state.range(1)];
    support::LineScanRunner& runner = Runner();
    runner.Use(c.Rules);
    if (!LineScanPathRuns(path, MachineSimdLevel()) || !path.Takes(runner.Settings())) {
        state.SkipWithError("the path does not take this pattern or does not run here");
        return;
    }
    const auto order = static_cast<Order>(state.range(2));
    state.SetLabel(std::string(c.Name) + " / " + path.Name + (order == Sorted ? " / sorted" : " / shuffled"));
    const std::vector<uint8_t>& range = WordRange(order);
    const auto end = static_cast<uint32_t>(range.size() - 1);
    const support::LineScanOutcome plain = runner.Run(LineScanPaths[0], range.data(), 0, end);
    const support::LineScanOutcome fast = runner.Run(path, range.data(), 0, end);
    if (fast.Counts != plain.Counts || fast.Records != plain.Records) {
        state.SkipWithError("the path's counters or records differ from the plain walk's");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(runner.Run(path, range.data(), 0, end).Counts.Total);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * range.size()));
    state.counters["dumped"] = static_cast<double>(plain.Counts.Dumped);
}

// Every case with every path that runs here and takes it; the others are left out of the list (the
// paths this machine lacks are named at the start, main.cpp).
void EveryTakingPath(benchmark::internal::Benchmark* benchmark) {
    support::LineScanRunner& runner = Runner();
    for (size_t c = 0; c < Cases().size(); ++c) {
        runner.Use(Cases()[c].Rules);
        for (int path = 0; path < LineScanPathCount; ++path)
            if (LineScanPathRuns(LineScanPaths[path], MachineSimdLevel()) &&
                LineScanPaths[path].Takes(runner.Settings()))
                for (const Order order : {Sorted, Shuffled}) benchmark->Args({static_cast<int64_t>(c), path, order});
    }
}

// The floor: the LFs of the range counted 16 bytes at a time (each compare's -1 lanes summed in
// byte counters, added up every 255 blocks before they can wrap).
void LineFeedsOnly(benchmark::State& state) {
    const std::vector<uint8_t>& range = WordRange(Sorted);
    for (auto _ : state) {
        uint64_t lineFeeds = 0;
        size_t p = 0;
#ifdef __SSE2__
        const __m128i lineFeed = _mm_set1_epi8('\n');
        while (p + 16 <= range.size()) {
            __m128i counts = _mm_setzero_si128();
            for (int block = 0; block < 255 && p + 16 <= range.size(); ++block, p += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(range.data() + p));
                counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(bytes, lineFeed));
            }
            const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            lineFeeds += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
        }
#endif
        for (; p < range.size(); ++p) lineFeeds += range[p] == '\n';
        benchmark::DoNotOptimize(lineFeeds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * range.size()));
}

}  // namespace

BENCHMARK(LineScanPathOnWords)
    ->ArgNames({"case", "path", "order"})
    ->Apply(EveryTakingPath)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LineFeedsOnly)->Unit(benchmark::kMillisecond);
