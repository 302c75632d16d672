// Bounded Levenshtein test over a fixed per-slice Wagner-Fischer matrix, with reuse of the rows of the
// prefix shared with the previous xgram and an early cut-off per row.
#include "match/levenshtein.h"

#include <algorithm>
#include <cstring>

void InitMatrixBorders(LevenshteinState& state) {
    for (uint32_t i = 0; i < LevenshteinSide; ++i) {
        state.LevenshteinMatrix[i * LevenshteinSide] = static_cast<int32_t>(i);
        state.LevenshteinMatrix[i] = static_cast<int32_t>(i);
    }
}

void ResetPrefixReuse(LevenshteinState& state) {
    std::memset(state.PreviousXgram, 0, sizeof state.PreviousXgram);
    state.PreviousXgramLength = 0;
    state.ResumeRow = 1;
}

bool BoundedLevenshtein(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                        LevenshteinState& state) {
    // Prefix mark e: one past the length of the prefix shared with the previous xgram (NUL bytes inside
    // either count as ordinary bytes, since both lengths are known).
    const uint32_t shared = std::min(L, state.PreviousXgramLength);
    uint32_t e = 1;
    while (e - 1 < shared && state.PreviousXgram[e - 1] == xgram[e - 1]) ++e;

    // Rows below R hold the distances of this xgram's own prefixes already.
    const uint32_t R = std::min(state.ResumeRow, e);
    state.ResumeRow = R;

    int32_t* const matrix = state.LevenshteinMatrix;
    bool accepted = true;
    if (R <= L) {
        for (uint32_t i = R; i <= L; ++i) {
            int32_t* const row = matrix + i * LevenshteinSide;
            const int32_t* const above = row - LevenshteinSide;
            const uint8_t x = xgram[i - 1];
            int32_t left = row[0];
            int32_t diagonal = above[0];
            for (uint32_t j = 1; j <= m; ++j) {
                const int32_t up = above[j];
                // Neighbouring cells differ by at most one, so an equal byte's diagonal never exceeds
                // 1 + min(left, up): this is the diagonal for equal bytes and the full minimum otherwise.
                const int32_t cell =
                    std::min(diagonal + static_cast<int32_t>(x != pattern[j - 1]), std::min(left, up) + 1);
                row[j] = cell;
                left = cell;
                diagonal = up;
            }
            // Each byte still to come can lower the last column by one at most.
            const int32_t bound = left - static_cast<int32_t>(L - i);
            if (bound >= 0 && static_cast<uint32_t>(bound) > k) {
                state.ResumeRow = i;  // this row is recomputed by the next xgram that reaches it
                accepted = false;
                break;
            }
        }
        if (accepted) state.ResumeRow = L + 1;
    }
    if (accepted) accepted = static_cast<uint32_t>(matrix[L * LevenshteinSide + m]) <= k;

    if (L != 0) std::memcpy(state.PreviousXgram, xgram, L);
    state.PreviousXgram[L] = 0;
    state.PreviousXgramLength = L;
    return accepted;
}
