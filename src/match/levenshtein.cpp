// Bounded Levenshtein test: the reuse of a shared prefix's rows and the cut-off, around the ways of
// computing a row (bit-parallel in one word up to 64 pattern bytes, in two beyond, Wagner-Fischer
// cells for the empty pattern).
#include "match/levenshtein.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "match/matcher_paths.h"

// The prefix comparison below reads eight bytes as one word, byte k as bits 8k..8k+7.
static_assert(std::endian::native == std::endian::little, "the prefix comparison assumes a little-endian target");

void InitMatrixBorders(LevenshteinState& state) {
    for (uint32_t i = 0; i < LevenshteinSide; ++i) {
        state.LevenshteinMatrix[i * LevenshteinSide] = static_cast<int32_t>(i);
        state.LevenshteinMatrix[i] = static_cast<int32_t>(i);
    }
}

void ResetPrefixReuse(LevenshteinState& state) {
    std::memset(state.PreviousXgram, 0, sizeof state.PreviousXgram);
    state.PreviousXgramLength = 0;
    state.PreviousHead = 0;
    state.ResumeRow = 1;
    state.MatchMasksBuilt = false;
}

namespace {

inline uint64_t Load64(const uint8_t* p) {
    uint64_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// The first min(L, 8) bytes of the xgram as one word, zeros above; never reads xgram[L].
inline uint64_t HeadWord(const uint8_t* xgram, uint32_t L) {
    if (L >= 8) return Load64(xgram);
    if (L >= 4) return Load32(xgram) | uint64_t{Load32(xgram + L - 4)} << (8 * (L - 4));  // overlap: same bytes
    uint64_t head = 0;
    for (uint32_t at = 0; at < L; ++at) head |= uint64_t{xgram[at]} << (8 * at);
    return head;
}

// How many leading bytes of xgram[0..L) are known to equal the previous xgram's, counting no further
// than `limit` (the rows past it are not reused anyway): the shared prefix's length, or `limit` if
// that is shorter. NUL bytes inside either count as ordinary bytes, since both lengths are known.
// The first eight bytes come from the head words (a word stored by the last call loads back at
// once, where bytes stored one way and loaded another would wait for the stores); the rest, when
// the limit reaches past them, eight bytes a step from PreviousXgram. Never reads xgram[L] or beyond.
inline uint32_t SharedPrefixLength(const uint8_t* xgram, uint32_t L, uint64_t head, uint32_t limit,
                                   const LevenshteinState& state) {
    const uint32_t shared = std::min({L, state.PreviousXgramLength, limit});
    const uint64_t difference = head ^ state.PreviousHead;
    if (difference != 0) {
        const uint32_t first = static_cast<uint32_t>(std::countr_zero(difference)) / 8;
        if (first < 8) return std::min(first, shared);
    }
    if (shared <= 8) return shared;
    for (uint32_t common = 8; common < shared; common += 8) {
        // The last step's load moves back so that it stays inside xgram[0..L).
        const uint32_t at = std::min(common, L - 8);
        const uint64_t seen = common - at;  // bytes of this load below `common`, all equal already
        const uint64_t ahead = (Load64(xgram + at) ^ Load64(state.PreviousXgram + at)) >> (8 * seen) << (8 * seen);
        if (ahead != 0) return std::min(at + static_cast<uint32_t>(std::countr_zero(ahead)) / 8, shared);
    }
    return shared;
}

// Makes PreviousXgram a copy of xgram[0..L) with a NUL behind, in word moves whose number depends on
// L alone (L clusters around the pattern's length, so the branches are predicted): the head word
// first (zeros behind a short xgram), then the bytes behind it. Never reads xgram[L] or beyond.
inline void KeepXgram(const uint8_t* xgram, uint32_t L, uint64_t head, LevenshteinState& state) {
    uint8_t* const copy = state.PreviousXgram;
    std::memcpy(copy, &head, sizeof head);
    if (L > 8) {
        for (uint32_t at = 8; at + 8 < L; at += 8) std::memcpy(copy + at, xgram + at, 8);
        std::memcpy(copy + L - 8, xgram + L - 8, 8);  // the last 8 bytes, overlapping the step before
    }
    copy[L] = 0;
    state.PreviousXgramLength = L;
    state.PreviousHead = head;
}

// Whether row i's last column can no longer come down to k: each byte still to come lowers it by
// one at most. 64-bit, so that a huge k never wraps.
inline bool OutOfReach(uint32_t lastColumn, uint32_t i, uint32_t L, uint32_t k) {
    return uint64_t{lastColumn} > uint64_t{L - i} + k;
}

// Rows R..L by Wagner-Fischer cells; returns D(L, m) <= k, or false at the cut-off.
[[gnu::always_inline]] inline bool MatrixRows(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m,
                                              uint32_t k, uint32_t R, LevenshteinState& state) {
    int32_t* const matrix = state.LevenshteinMatrix;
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
            const int32_t cell = std::min(diagonal + static_cast<int32_t>(x != pattern[j - 1]), std::min(left, up) + 1);
            row[j] = cell;
            left = cell;
            diagonal = up;
        }
        if (OutOfReach(static_cast<uint32_t>(left), i, L, k)) {
            state.ResumeRow = i;  // this row is recomputed by the next xgram that reaches it
            return false;
        }
    }
    state.ResumeRow = L + 1;
    return static_cast<uint32_t>(matrix[L * LevenshteinSide + m]) <= k;
}

// The rows and masks of one bit-parallel width: 64-bit words, or 128-bit ones for longer patterns.
template <class Word>
struct BitRows {
    Word* Plus;
    Word* Minus;
    Word* Masks;
};
template <class Word>
inline BitRows<Word> RowsOf(LevenshteinState& state) {
    if constexpr (sizeof(Word) == sizeof(uint64_t)) {
        return {state.RowPlus, state.RowMinus, state.MatchMasks};
    } else {
        return {state.WideRowPlus, state.WideRowMinus, state.WideMatchMasks};
    }
}

template <class Word>
void BuildMatchMasks(const uint8_t* pattern, uint32_t m, BitRows<Word> rows, LevenshteinState& state) {
    std::memset(rows.Masks, 0, 256 * sizeof(Word));
    for (uint32_t j = 0; j < m; ++j) rows.Masks[pattern[j]] |= Word{1} << j;
    rows.Plus[0] = ~Word{0};  // D(0, j) = j: every vertical difference is +1
    rows.Minus[0] = 0;
    state.RowLastColumn[0] = m;
    state.MatchMasksBuilt = true;
}

// Rows R..L as bit vectors (1 <= m <= the bits of Word); returns D(L, m) <= k, or false at the
// cut-off. Each row from the one above: the horizontal differences come out of one addition whose
// carries run along the pattern's matches, then the vertical ones from them. Bits at m and above
// hold garbage that never reaches the bits below (carries and shifts run upwards only); only bit
// m - 1 is read.
template <class Word>
[[gnu::always_inline]] inline bool BitParallelRows(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m,
                                                   uint32_t k, uint32_t R, LevenshteinState& state) {
    const BitRows<Word> rows = RowsOf<Word>(state);
    if (!state.MatchMasksBuilt) BuildMatchMasks(pattern, m, rows, state);
    const Word lastBit = Word{1} << (m - 1);
    Word plus = rows.Plus[R - 1];
    Word minus = rows.Minus[R - 1];
    uint32_t lastColumn = state.RowLastColumn[R - 1];
    for (uint32_t i = R; i <= L; ++i) {
        const Word equal = rows.Masks[xgram[i - 1]];
        const Word vertical = equal | minus;
        const Word horizontal = (((equal & plus) + plus) ^ plus) | equal;
        Word horizontalPlus = minus | ~(horizontal | plus);
        Word horizontalMinus = plus & horizontal;
        lastColumn += (horizontalPlus & lastBit) != 0;
        lastColumn -= (horizontalMinus & lastBit) != 0;
        // Column 0 is D(i, 0) = i: its horizontal difference is +1, shifted in at bit 0.
        horizontalPlus = (horizontalPlus << 1) | 1;
        horizontalMinus <<= 1;
        plus = horizontalMinus | ~(vertical | horizontalPlus);
        minus = horizontalPlus & vertical;
        rows.Plus[i] = plus;
        rows.Minus[i] = minus;
        state.RowLastColumn[i] = lastColumn;
        if (OutOfReach(lastColumn, i, L, k)) {
            state.ResumeRow = i;  // this row is recomputed by the next xgram that reaches it
            return false;
        }
    }
    state.ResumeRow = L + 1;
    return lastColumn <= k;
}

using RowsFunction = bool (*)(const uint8_t*, uint32_t, const uint8_t*, uint32_t, uint32_t, uint32_t,
                              LevenshteinState&);

// The reuse around either way of computing rows: rows below R = min(ResumeRow, shared prefix + 1)
// hold this xgram's own prefixes already; rows R..L are computed (none when R = L + 1, an xgram equal
// to the previous one or a prefix of it); the xgram is kept for the next call.
template <RowsFunction Rows>
[[gnu::always_inline]] inline bool ReusingRows(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m,
                                               uint32_t k, LevenshteinState& state) {
    const uint64_t head = HeadWord(xgram, L);
    const uint32_t common = SharedPrefixLength(xgram, L, head, state.ResumeRow - 1, state);
    const uint32_t R = common + 1;  // = min(ResumeRow, one past the whole shared prefix)
    state.ResumeRow = R;
    const bool accepted = Rows(xgram, L, pattern, m, k, R, state);
    KeepXgram(xgram, L, head, state);
    return accepted;
}

}  // namespace

bool BoundedLevenshtein(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                        LevenshteinState& state) {
    // m - 1 wraps for m = 0, which goes to the matrix.
    if (m - 1 < BitParallelPatternLimit) return ReusingRows<BitParallelRows<uint64_t>>(xgram, L, pattern, m, k, state);
    if (m - 1 < WideBitParallelPatternLimit)
        return ReusingRows<BitParallelRows<LevenshteinWideWord>>(xgram, L, pattern, m, k, state);
    return ReusingRows<MatrixRows>(xgram, L, pattern, m, k, state);
}

namespace levenshtein_paths {

bool BitParallel(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                 LevenshteinState& state) {
    return ReusingRows<BitParallelRows<uint64_t>>(xgram, L, pattern, m, k, state);
}
bool WideBitParallel(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                     LevenshteinState& state) {
    return ReusingRows<BitParallelRows<LevenshteinWideWord>>(xgram, L, pattern, m, k, state);
}
bool Matrix(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k, LevenshteinState& state) {
    return ReusingRows<MatrixRows>(xgram, L, pattern, m, k, state);
}

}  // namespace levenshtein_paths
