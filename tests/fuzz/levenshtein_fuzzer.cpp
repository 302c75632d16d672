// The bounded Levenshtein test, every path of the one list in match/matcher_paths.h (the dispatcher,
// the bit-parallel rows, the Wagner-Fischer matrix), each fed the same sequence of xgrams through a
// state of its own as a slice scan feeds it, against a full Wagner-Fischer matrix computed from
// scratch for each xgram.
//
// Input layout: k, alphabet, pattern length, the pattern, then records of (flags, new length, new
// bytes). Each xgram keeps a prefix of the one before it (as neighbours in a sorted word list do),
// chosen by the flags, and appends the new bytes; 126 bytes at most. Flags also start a new range
// (prefix reuse forgotten) and apply the line scan's length filter (|m - L| > k skips the call).
// After every call each state must still hold what the header promises: the borders, a copy of the
// xgram, and rows 1 .. ResumeRow - 1 (of the path's own kind) equal to the rows of that xgram's own
// prefixes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "match/levenshtein.h"
#include "match/matcher_paths.h"
#include "support/wagner_fischer.h"

namespace {

constexpr uint32_t MaxLength = MaxLevenshteinXgramLength;
static_assert(MaxLength == MaxPatternLength, "one length bound serves the xgrams and the pattern here");

std::string_view View(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr uint8_t Alphabet[6] = {'a', 'b', 'A', 0x00, 0xE9, 'c'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t PathCount = std::size(DistancePaths);
    static LevenshteinState states[PathCount];  // about 70 KB each: static, off the stack
    static const bool bordersSet = [] {
        for (LevenshteinState& state : states) InitMatrixBorders(state);
        return true;
    }();
    (void)bordersSet;
    static fuzz::GuardedRegion patternRegion(MaxLength);
    static fuzz::GuardedRegion xgramRegion(MaxLength);

    fuzz::InputReader input(data, size);
    const uint8_t kChoice = input.Byte();
    // Mostly small bounds; some around the length limit; some huge (a negative bound as typed).
    const uint32_t k = kChoice < 192   ? kChoice % 8
                       : kChoice < 224 ? 100u + (kChoice - 192)
                                       : 0xFFFFFFFFu - (kChoice - 224);
    const uint8_t alphabetChoice = input.Byte();
    const bool raw = alphabetChoice >= 240;
    const uint32_t alphabetSize = 1 + alphabetChoice % 6;
    auto map = [&](uint8_t b) { return raw ? b : Alphabet[b % alphabetSize]; };

    size_t m = input.Byte() % (MaxLength + 1);
    const uint8_t* patternSource = input.Take(m);
    std::vector<uint8_t> pattern(m);
    for (size_t j = 0; j < m; ++j) pattern[j] = map(patternSource[j]);
    const uint8_t* guardedPattern = patternRegion.PlaceAtEnd(pattern.data(), m);

    for (size_t p = 0; p < PathCount; ++p) ResetPrefixReuse(states[p]);
    std::vector<uint8_t> previous;
    int calls = 0;
    while (input.Remaining() >= 2) {
        const uint8_t flags = input.Byte();
        size_t added = input.Byte() % 32;
        const uint8_t* addedBytes = input.Take(added);
        if ((flags & 1) != 0) {
            for (size_t p = 0; p < PathCount; ++p) ResetPrefixReuse(states[p]);
            previous.clear();
        }
        std::vector<uint8_t> xgram(previous.begin(),
                                   previous.begin() + static_cast<ptrdiff_t>((flags >> 2) % (previous.size() + 1)));
        for (size_t t = 0; t < added && xgram.size() < MaxLength; ++t) xgram.push_back(map(addedBytes[t]));
        const auto L = static_cast<uint32_t>(xgram.size());
        const uint32_t lengthGap = L > m ? L - static_cast<uint32_t>(m) : static_cast<uint32_t>(m) - L;
        if ((flags & 2) != 0 && lengthGap > k) continue;  // the line scan would not call

        const auto rows = support::WagnerFischerRows(View(xgram), View(pattern));
        const bool expected = rows[L][m] <= k;
        const uint8_t* guardedXgram = xgramRegion.PlaceAtEnd(xgram.data(), L);
        ++calls;
        for (size_t p = 0; p < PathCount; ++p) {
            const DistancePath& path = DistancePaths[p];
            if (m < path.SmallestPattern || m > path.LargestPattern) continue;
            LevenshteinState& state = states[p];
            const bool accepted = path.Test(guardedXgram, L, guardedPattern, static_cast<uint32_t>(m), k, state);
            if (accepted != expected)
                fuzz::Disagree("levenshtein %s call %d: L=%u m=%zu k=%u distance=%u, accepted=%d", path.Name, calls, L,
                               m, k, rows[L][m], accepted);

            if (state.PreviousXgramLength != L || (L != 0 && std::memcmp(state.PreviousXgram, xgram.data(), L) != 0) ||
                state.PreviousXgram[L] != 0)
                fuzz::Disagree("levenshtein %s call %d: PreviousXgram is not a copy of the xgram", path.Name, calls);
            if (state.ResumeRow < 1 || state.ResumeRow > L + 1)
                fuzz::Disagree("levenshtein %s call %d: ResumeRow %u outside 1..%u", path.Name, calls, state.ResumeRow,
                               L + 1);
            const DistanceRows kept = RowsKept(path, static_cast<uint32_t>(m));
            for (uint32_t i = 1; i < state.ResumeRow; ++i) {
                for (uint32_t j = 0; j <= m; ++j) {
                    const uint32_t cell = KeptCell(state, kept, i, j);
                    if (cell != rows[i][j])
                        fuzz::Disagree("levenshtein %s call %d: row %u (ResumeRow %u) cell %u is %u, should be %u",
                                       path.Name, calls, i, state.ResumeRow, j, cell, rows[i][j]);
                }
                if (kept != DistanceRows::Matrix && state.RowLastColumn[i] != rows[i][m])
                    fuzz::Disagree("levenshtein %s call %d: row %u last column %u, should be %u", path.Name, calls, i,
                                   state.RowLastColumn[i], rows[i][m]);
            }
        }
        previous = xgram;
    }

    for (size_t p = 0; p < PathCount; ++p) {
        for (uint32_t i = 0; i < LevenshteinSide; ++i) {
            if (states[p].LevenshteinMatrix[i * LevenshteinSide] != static_cast<int32_t>(i) ||
                states[p].LevenshteinMatrix[i] != static_cast<int32_t>(i))
                fuzz::Disagree("levenshtein %s: border cell %u was overwritten", DistancePaths[p].Name, i);
        }
    }
    return 0;
}
