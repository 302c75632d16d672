// Exact search over a text of words: every path of match/matcher_paths.h that runs here (the
// dispatcher, each screen beside the one it replaces, each window scan), beside glibc memmem and the
// standard Boyer-Moore-Horspool searcher. Arguments: pattern length m, whether the pattern is
// present (once, just before the end, so every search crosses the whole text), and the text length
// n (1 MiB, or 960 bytes: the longest range of the quadruplet scan).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "match/exact_search.h"
#include "match/matcher_paths.h"
#include "word_source.h"

namespace {

struct Case {
    std::vector<uint8_t> text;
    std::string pattern;
};

// A pattern of m bytes that occurs only near the end of the text, or nowhere.
Case MakeCase(uint32_t m, bool present, size_t n) {
    Case c{bench::WordText(n), {}};
    auto occurs = [&](const std::string& p, size_t limit) {
        return memmem(c.text.data(), limit, p.data(), p.size()) != nullptr;
    };
    if (present) {
        // The last m bytes before a small tail; shifted left until no earlier copy exists.
        for (size_t start = n - m - 8; start > 0 && start + 4096 > n; --start) {
            std::string p(c.text.begin() + static_cast<long>(start), c.text.begin() + static_cast<long>(start + m));
            if (!occurs(p, start + m - 1)) {
                c.pattern = p;
                return c;
            }
        }
    }
    std::mt19937 random(m);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::string p(m, 'a');
        for (char& ch : p) ch = static_cast<char>(letter(random));
        if (!occurs(p, n)) {
            c.pattern = p;
            break;
        }
    }
    // Short patterns: every pair of letters occurs somewhere; '#' never occurs in word text.
    if (c.pattern.empty()) c.pattern = std::string(m - 1, 'q') + "#";
    if (present) std::memcpy(c.text.data() + n - m - 8, c.pattern.data(), m);
    return c;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Every searcher must agree with memmem before its time means anything.
bool Agrees(const Case& c, const uint8_t* found) {
    return found == memmem(c.text.data(), c.text.size(), c.pattern.data(), c.pattern.size());
}

void SearchPath(benchmark::State& state, const ExactSearchPath& path) {
    const auto m = static_cast<uint32_t>(state.range(0));
    const Case c = MakeCase(m, state.range(1) != 0, static_cast<size_t>(state.range(2)));
    const auto n = static_cast<uint32_t>(c.text.size());
    if (!Applies(path, m, n)) {
        state.SkipWithError("the path does not take this pattern length");
        return;
    }
    BuildSkipTables(Bytes(c.pattern), m);
    if (!Agrees(c, path.Search(c.text.data(), Bytes(c.pattern), n, m))) {
        state.SkipWithError("the path disagrees with memmem");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(path.Search(c.text.data(), Bytes(c.pattern), n, m));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void Memmem(benchmark::State& state) {
    const auto m = static_cast<uint32_t>(state.range(0));
    const Case c = MakeCase(m, state.range(1) != 0, static_cast<size_t>(state.range(2)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(memmem(c.text.data(), c.text.size(), c.pattern.data(), m));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

void Horspool(benchmark::State& state) {
    const auto m = static_cast<uint32_t>(state.range(0));
    const Case c = MakeCase(m, state.range(1) != 0, static_cast<size_t>(state.range(2)));
    const std::boyer_moore_horspool_searcher searcher(Bytes(c.pattern), Bytes(c.pattern) + m);
    const uint8_t* end = c.text.data() + c.text.size();
    auto search = [&] {
        const uint8_t* at = std::search(c.text.data(), end, searcher);
        return at == end ? nullptr : at;
    };
    if (!Agrees(c, search())) {
        state.SkipWithError("boyer_moore_horspool_searcher disagrees with memmem");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(search());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.text.size()));
}

void Arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"m", "present", "n"});
    for (int64_t n : {int64_t{1} << 20, int64_t{960}})
        for (int64_t m : {int64_t{2}, int64_t{4}, int64_t{8}, int64_t{16}, int64_t{MaxPatternLength}})
            for (int64_t present : {0, 1})
                if (m < n) b->Args({m, present, n});
}

}  // namespace

// One benchmark per path that runs here, named after it, over the pattern lengths it takes.
const bool PathsRegistered = [] {
    for (const ExactSearchPath& path : ExactSearchPaths) {
        if (path.Level > MachineSimdLevel()) continue;
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(path.Name, SearchPath, path);
        b->ArgNames({"m", "present", "n"});
        for (int64_t n : {int64_t{1} << 20, int64_t{960}})
            for (int64_t m : {int64_t{2}, int64_t{4}, int64_t{8}, int64_t{16}, int64_t{MaxPatternLength}})
                for (int64_t present : {0, 1})
                    if (m < n && m >= path.SmallestPattern && m <= path.LargestPattern) b->Args({m, present, n});
    }
    return true;
}();

BENCHMARK(Memmem)->Apply(Arguments);
BENCHMARK(Horspool)->Apply(Arguments);

// ---- Lines that hold the pattern ----------------------------------------------------------------
// Every hit-line path over 1 MiB of words (in the cache, so the figures are the
// paths' work, not the memory's), HitLinesBatch lines a call at most, as the exact scan does:
// a rare pattern, and frequent ones whose lines the scan writes by the hundred thousand.
// HitLinesBySearch is the way the exact scan found its lines before the screen kept going after a hit.
namespace {

// 1 MiB of the shuffled words (the word list's letters and line lengths), cut behind its last LF.
const std::vector<uint8_t>& WordRange() {
    static const std::vector<uint8_t> range = [] {
        std::vector<uint8_t> bytes = bench::WordText(size_t{1} << 20);
        while (!bytes.empty() && bytes.back() != '\n') bytes.pop_back();
        return bytes;
    }();
    return range;
}

const char* const HitLinePatterns[] = {"ramjet", "ing", "es", "tion"};

// All hit lines of the range through one path, as (start, end) pairs.
std::vector<HitLine> AllHitLines(const HitLinesPath& path, const std::vector<uint8_t>& range, const std::string& p) {
    std::vector<HitLine> all;
    static HitLine lines[HitLinesBatch];
    const auto m = static_cast<uint32_t>(p.size());
    for (uint32_t from = 0; from < range.size();) {
        const auto n = static_cast<uint32_t>(range.size() - from);
        uint32_t next;
        const uint32_t found = path.Find(range.data() + from, Bytes(p), n, m, lines, HitLinesBatch, next);
        for (uint32_t l = 0; l < found; ++l) all.push_back({from + lines[l].Start, from + lines[l].End});
        from += next;
    }
    return all;
}

void HitLines(benchmark::State& state, const HitLinesPath& path) {
    const std::string pattern = HitLinePatterns[state.range(0)];
    const std::vector<uint8_t>& range = WordRange();
    BuildSkipTables(Bytes(pattern), static_cast<uint32_t>(pattern.size()));
    const std::vector<HitLine> lines = AllHitLines(path, range, pattern);
    const std::vector<HitLine> reference = AllHitLines(HitLinesPaths[1], range, pattern);
    const bool same = lines.size() == reference.size() &&
                      std::equal(lines.begin(), lines.end(), reference.begin(),
                                 [](HitLine a, HitLine b) { return a.Start == b.Start && a.End == b.End; });
    if (!same) {
        state.SkipWithError("the path's lines differ from HitLinesBySearch's");
        return;
    }
    static HitLine batch[HitLinesBatch];
    const auto m = static_cast<uint32_t>(pattern.size());
    for (auto _ : state) {
        // As AllHitLines, without keeping the lines.
        uint64_t sum = 0;
        for (uint32_t from = 0; from < range.size();) {
            const auto n = static_cast<uint32_t>(range.size() - from);
            uint32_t next;
            const uint32_t found = path.Find(range.data() + from, Bytes(pattern), n, m, batch, HitLinesBatch, next);
            for (uint32_t l = 0; l < found; ++l) sum += batch[l].End - batch[l].Start;
            from += next;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * range.size()));
    state.counters["lines"] = static_cast<double>(lines.size());
    state.SetLabel(pattern);
}

const bool HitLinePathsRegistered = [] {
    for (const HitLinesPath& path : HitLinesPaths) {
        if (!Runs(path)) continue;
        benchmark::internal::Benchmark* b = benchmark::RegisterBenchmark(path.Name, HitLines, path);
        b->ArgName("pattern")->DenseRange(0, std::size(HitLinePatterns) - 1);
    }
    return true;
}();

}  // namespace
