// Bounded Levenshtein test: accepts an xgram whose edit distance to the pattern is at most k
// (insert, delete, substitute one byte: cost 1; bytes compared as unsigned values, case-sensitive).
//
// Rows are indexed by the xgram's bytes: row i holds the distances of the first i bytes of the xgram
// to every prefix of the pattern. Two paths compute them, chosen by the pattern length m:
//   1 <= m <= 64   bit-parallel rows: a row is two 64-bit words of vertical differences (bit j set
//                  when the distance to pattern[0..j] is one more, or one less, than to pattern[0..j))
//                  and its last column, each taken from the row above in about fifteen word
//                  operations, using the pattern's per-byte match masks;
//   65 <= m <= 126 the same rows in 128-bit words (two machine words, the addition's carry between);
//   m = 0          Wagner-Fischer over a fixed LevenshteinSide x LevenshteinSide matrix (which also
//                  serves the tests as the reference path for every m).
// Both keep two things that make sorted word lists fast: the rows of a prefix shared with the
// previous xgram are reused instead of recomputed (ResumeRow), and a row whose last column minus the
// bytes still to come exceeds k cuts the xgram off. Both give the same answers and leave the same
// ResumeRow and PreviousXgram behind; each path is callable on its own (match/matcher_paths.h).
#pragma once

#include <cstdint>

#include "match/limits.h"

// Longest pattern of the one-word bit-parallel path: one bit per pattern byte in a 64-bit word.
inline constexpr uint32_t BitParallelPatternLimit = 64;
// The two-word path's rows: one bit per pattern byte in 128 bits.
using LevenshteinWideWord = unsigned __int128;
inline constexpr uint32_t WideBitParallelPatternLimit = 128;
static_assert(MaxPatternLength <= WideBitParallelPatternLimit, "two words hold every pattern");

// Per-slice state. Invariant between calls: for every row 1 <= i < ResumeRow, row i (of the path
// that the pattern length chooses) is the row of the first i bytes of PreviousXgram against the
// pattern given since the last ResetPrefixReuse.
struct LevenshteinState {
    int32_t LevenshteinMatrix[LevenshteinSide * LevenshteinSide];  // row-major, cell (i, j) at i * side + j
    // Bit-parallel rows, 0..L: bit j of RowPlus (RowMinus) set when D(i, j + 1) - D(i, j) is +1 (-1);
    // RowLastColumn is D(i, m). Row 0 is set with the masks.
    uint64_t RowPlus[LevenshteinSide];
    uint64_t RowMinus[LevenshteinSide];
    uint32_t RowLastColumn[LevenshteinSide];
    // Bit j of MatchMasks[b] set when pattern[j] == b; built by the first bit-parallel call after
    // ResetPrefixReuse, from that call's pattern (2 KB cleared and m bits set, once per range).
    uint64_t MatchMasks[256];
    // The same for 65 <= m <= 126, in 128-bit words.
    LevenshteinWideWord WideRowPlus[LevenshteinSide];
    LevenshteinWideWord WideRowMinus[LevenshteinSide];
    LevenshteinWideWord WideMatchMasks[256];
    bool MatchMasksBuilt;  // the masks (of the path the pattern length chooses) and row 0 are set
    uint8_t PreviousXgram[LevenshteinXgramCopyBytes];  // the last xgram tested in this range, NUL-terminated
    uint32_t PreviousXgramLength;                      // its length in bytes (it may hold NUL bytes of its own)
    uint64_t PreviousHead;  // its first min(length, 8) bytes as one word (byte t at bits 8t..), zeros above
    uint32_t ResumeRow;     // first row that is not known to be valid for the next xgram
};

// Sets cell (i, 0) = i and cell (0, j) = j for i, j in 0..LevenshteinSide - 1; these cells never change afterwards.
void InitMatrixBorders(LevenshteinState& state);

// Forgets the previous xgram (PreviousXgram all zero, ResumeRow 1) and the pattern's match masks:
// called at the start of every range, so that rows are never reused across a slice border or a
// pass, and whenever the pattern changes.
void ResetPrefixReuse(LevenshteinState& state);

// Returns whether the edit distance between xgram[0..L) and pattern[0..m) is at most k, k compared
// as unsigned (a negative bound arrives as a huge k and accepts everything). Requires L <=
// MaxLevenshteinXgramLength, m <= MaxPatternLength, the borders initialised, the same pattern bytes
// in every call since the last ResetPrefixReuse, and (for speed only) |m - L| <= k. Reads
// xgram[0..L) and pattern[0..m) only. Updates the rows, ResumeRow and PreviousXgram (always a copy of
// this xgram afterwards, accepted or not). One state per slice; no sharing. Costs one row per byte
// behind the prefix shared with the previous xgram, up to the cut-off: about fifteen word operations
// a row (on one word for m <= 64, on two beyond), m cells a row for m = 0 (none).
bool BoundedLevenshtein(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                        LevenshteinState& state);
