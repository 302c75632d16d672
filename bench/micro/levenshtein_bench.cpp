// Every path of the bounded Levenshtein test (match/matcher_paths.h: the dispatcher, the bit-parallel
// rows, and the Wagner-Fischer matrix that they replace for patterns up to 64 bytes) over a word
// list, as the fuzzy line scan calls it: only the words that pass the length filter |m - L| <= k, in
// list order, with the prefix reuse reset once per pass (one range). Sorted lists share long
// prefixes with their neighbours, so rows are reused; shuffled lists barely. The tests' plain
// two-row Wagner-Fischer (tests/support) over the same words is the baseline, and every path must
// accept the same number of words. Arguments: pattern (0 psychedlicize, 1 ramjet, 2 a phrase of 89
// bytes against 90-byte runs of words), k, sorted (1) or shuffled (0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "match/levenshtein.h"
#include "match/matcher_paths.h"
#include "support/wagner_fischer.h"
#include "word_source.h"

namespace {

// Pattern 2 stands for a phrase longer than one machine word: 90 bytes of the shuffled words' text,
// matched against the 90-byte line of every run of words from that text (its "lines" below).
constexpr size_t PhraseLength = 90;

std::string Phrase(const std::vector<uint8_t>& text, size_t at) {
    std::string phrase(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + PhraseLength));
    for (char& c : phrase) c = c == '\n' ? ' ' : c;
    return phrase;
}

const std::vector<std::string>& Phrases(bool sorted) {
    static const auto make = [](bool sorting) {
        const std::vector<uint8_t> text = bench::WordText(size_t{1} << 19);
        std::vector<std::string> phrases;
        for (size_t at = 0; at + PhraseLength <= text.size(); ++at)
            if (at == 0 || text[at - 1] == '\n') phrases.push_back(Phrase(text, at));
        if (sorting) std::sort(phrases.begin(), phrases.end());
        return phrases;
    };
    static const std::vector<std::string> shuffled = make(false), ordered = make(true);
    return sorted ? ordered : shuffled;
}

std::string PatternNumber(int64_t index) {
    if (index == 0) return "psychedlicize";
    if (index == 1) return "ramjet";
    std::string phrase = Phrases(false)[1000];
    phrase[10] = 'Q';  // two edits away from one line at least
    phrase.erase(40, 1);
    return phrase;
}

std::vector<std::string> Candidates(const std::string& pattern, uint32_t k, bool sorted) {
    const auto& words = pattern.size() > 64 ? Phrases(sorted) : sorted ? bench::SortedWords() : bench::ShuffledWords();
    std::vector<std::string> kept;
    for (const auto& w : words) {
        const size_t gap = w.size() > pattern.size() ? w.size() - pattern.size() : pattern.size() - w.size();
        if (gap <= k) kept.push_back(w);
    }
    return kept;
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

size_t PlainAccepted(const std::vector<std::string>& words, const std::string& pattern, uint32_t k) {
    size_t accepted = 0;
    for (const auto& w : words) accepted += support::WagnerFischerDistance(w, pattern) <= k;
    return accepted;
}

LevenshteinState SharedState;  // 64 KB: kept out of the stack

size_t BoundedAccepted(const DistancePath& path, const std::vector<std::string>& words, const std::string& pattern,
                       uint32_t k) {
    ResetPrefixReuse(SharedState);
    size_t accepted = 0;
    for (const auto& w : words)
        accepted += path.Test(Bytes(w), static_cast<uint32_t>(w.size()), Bytes(pattern),
                              static_cast<uint32_t>(pattern.size()), k, SharedState);
    return accepted;
}

void SetCounters(benchmark::State& state, const std::vector<std::string>& words, size_t accepted) {
    size_t bytes = 0;
    for (const auto& w : words) bytes += w.size();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["words"] = static_cast<double>(words.size());
    state.counters["accepted"] = static_cast<double>(accepted);
}

void DistancePathWords(benchmark::State& state, const DistancePath& path) {
    const std::string pattern = PatternNumber(state.range(0));
    const auto k = static_cast<uint32_t>(state.range(1));
    if (pattern.size() < path.SmallestPattern || pattern.size() > path.LargestPattern) {
        state.SkipWithError("the path does not take this pattern length");
        return;
    }
    const auto words = Candidates(pattern, k, state.range(2) != 0);
    InitMatrixBorders(SharedState);
    const size_t accepted = BoundedAccepted(path, words, pattern, k);
    if (accepted != PlainAccepted(words, pattern, k)) {
        state.SkipWithError("the path accepts other words than the plain distance");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(BoundedAccepted(path, words, pattern, k));
    SetCounters(state, words, accepted);
}

void PlainWagnerFischerWords(benchmark::State& state) {
    const std::string pattern = PatternNumber(state.range(0));
    const auto k = static_cast<uint32_t>(state.range(1));
    const auto words = Candidates(pattern, k, state.range(2) != 0);
    size_t accepted = 0;
    for (auto _ : state) benchmark::DoNotOptimize(accepted = PlainAccepted(words, pattern, k));
    SetCounters(state, words, accepted);
}

void Arguments(benchmark::internal::Benchmark* b) {
    b->ArgNames({"pattern", "k", "sorted"});
    for (int64_t pattern : {0, 1, 2})
        for (int64_t k : {1, 3})
            for (int64_t sorted : {1, 0}) b->Args({pattern, k, sorted});
}

}  // namespace

// One benchmark per path, named after it ("Matrix" is the Wagner-Fischer path that the bit-parallel
// rows replace for these patterns).
const bool PathsRegistered = [] {
    for (const DistancePath& path : DistancePaths)
        benchmark::RegisterBenchmark((std::string(path.Name) + "Words").c_str(), DistancePathWords, path)
            ->Apply(Arguments)
            ->Unit(benchmark::kMillisecond);
    return true;
}();
BENCHMARK(PlainWagnerFischerWords)->Apply(Arguments)->Unit(benchmark::kMillisecond);
