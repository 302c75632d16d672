// WildcardMatchXgram over a word list with the usage patterns, and on pathological cases whose plain
// backtracking would take exponential time (the failed-state memory bounds them). Before timing, the
// word-list cases must accept as many words as the tests' reference matcher (tests/support).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "match/wildcard.h"
#include "support/wildcard_reference.h"
#include "word_source.h"

namespace {

const char* const UsagePatterns[] = {"out^^^^^^^^^^^^^ize*", "*ing", "psyched^^^^^^ize^"};

uint8_t Lower(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

std::string Lowered(const std::string& s) {
    std::string out = s;
    for (char& c : out) c = static_cast<char>(Lower(static_cast<uint8_t>(c)));
    return out;
}

WildcardState SharedState;  // about 336 KB: kept out of the stack

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

size_t CountMatches(const std::string& pattern, const std::vector<std::string>& words) {
    size_t accepted = 0;
    for (const auto& w : words)
        accepted += WildcardMatchXgram(Bytes(pattern), static_cast<uint32_t>(pattern.size()), Bytes(w),
                                       static_cast<uint32_t>(w.size()), SharedState);
    return accepted;
}

void UsagePatternWords(benchmark::State& state) {
    const std::string pattern = UsagePatterns[state.range(0)];
    const auto& source = state.range(1) ? bench::SortedWords() : bench::ShuffledWords();
    std::vector<std::string> words;
    words.reserve(source.size());
    size_t bytes = 0;
    size_t expected = 0;
    for (const auto& w : source) {
        words.push_back(Lowered(w));
        bytes += w.size();
        expected += support::ReferenceWildcardMatch(pattern, words.back());
    }
    const size_t accepted = CountMatches(pattern, words);
    if (accepted != expected) {
        state.SkipWithError("WildcardMatchXgram accepts other words than the reference matcher");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(CountMatches(pattern, words));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["accepted"] = static_cast<double>(accepted);
}

struct Pathological {
    const char* name;
    std::string pattern;
    std::string xgram;
};

// None of them matches, and none can be refused by a literal fixed at either end or by the lengths:
// only the search itself proves the failure, so every path is tried (once each, with the memory).
const std::vector<Pathological>& PathologicalCases() {
    static const std::vector<Pathological> cases = [] {
        std::string stars126;
        while (stars126.size() < 122) stars126 += "*a";
        stars126 += "*ab*";
        return std::vector<Pathological>{
            {"*a*a*a*a*ab* vs b + 40 a", "*a*a*a*a*ab*", "b" + std::string(40, 'a')},
            {"*a x6 b* vs b + 200 a", "*a*a*a*a*a*ab*", "b" + std::string(200, 'a')},
            {"40 x @, b@ vs b + 40 a", std::string(40, '@') + "b@", "b" + std::string(40, 'a')},
            {"126-byte *a...*ab* vs b + 2000 a", stars126, "b" + std::string(2000, 'a')},
            {"126-byte *a...*ab* vs b + 21168 a", stars126, "b" + std::string(MaxWildcardXgramLength - 1, 'a')},
        };
    }();
    return cases;
}

void PathologicalPattern(benchmark::State& state) {
    const auto& c = PathologicalCases()[static_cast<size_t>(state.range(0))];
    state.SetLabel(c.name);
    const auto m = static_cast<uint32_t>(c.pattern.size());
    const auto L = static_cast<uint32_t>(c.xgram.size());
    if (WildcardMatchXgram(Bytes(c.pattern), m, Bytes(c.xgram), L, SharedState)) {
        state.SkipWithError("a pathological case matched");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(WildcardMatchXgram(Bytes(c.pattern), m, Bytes(c.xgram), L, SharedState));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * L);
}

}  // namespace

BENCHMARK(UsagePatternWords)
    ->ArgNames({"pattern", "sorted"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PathologicalPattern)->ArgName("case")->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
