// Bounded Levenshtein test: accepts an xgram whose edit distance to the pattern is at most k
// (insert, delete, substitute one byte: cost 1; bytes compared as unsigned values, case-sensitive).
//
// Wagner-Fischer over a fixed LevenshteinSide x LevenshteinSide matrix per slice (see limits.h),
// rows indexed by the xgram and columns by the pattern. Two things keep it fast on sorted word
// lists: the rows of a prefix shared with the previous xgram are reused instead of recomputed
// (ResumeRow), and a row whose last column minus the bytes still to come exceeds k cuts the xgram
// off early.
#pragma once

#include <cstdint>

#include "match/limits.h"

// Per-slice state. Invariant between calls: for every row 1 <= i < ResumeRow, row i of the matrix is
// the Wagner-Fischer row of the first i bytes of PreviousXgram against the pattern, columns 0..m.
struct LevenshteinState {
    int32_t LevenshteinMatrix[LevenshteinSide * LevenshteinSide];  // row-major, cell (i, j) at i * side + j
    uint8_t PreviousXgram[LevenshteinXgramCopyBytes];  // the last xgram tested in this range, NUL-terminated
    uint32_t PreviousXgramLength;   // its length in bytes (it may hold NUL bytes of its own)
    uint32_t ResumeRow;             // first row that is not known to be valid for the next xgram
};

// Sets cell (i, 0) = i and cell (0, j) = j for i, j in 0..LevenshteinSide - 1; these cells never change afterwards.
void InitMatrixBorders(LevenshteinState& state);

// Forgets the previous xgram (PreviousXgram all zero, ResumeRow 1): called at the start of every range,
// so that rows are never reused across a slice border or a pass.
void ResetPrefixReuse(LevenshteinState& state);

// Returns whether the edit distance between xgram[0..L) and pattern[0..m) is at most k, k compared
// as unsigned (a negative bound arrives as a huge k and accepts everything). Requires L <=
// MaxLevenshteinXgramLength, m <= MaxPatternLength, the borders initialised, and (for speed only)
// |m - L| <= k. Reads xgram[0..L) and pattern[0..m) only. Updates the matrix rows, ResumeRow and
// PreviousXgram (always a copy of this xgram afterwards, accepted or not). One state per slice; no
// sharing.
bool BoundedLevenshtein(const uint8_t* xgram, uint32_t L, const uint8_t* pattern, uint32_t m, uint32_t k,
                        LevenshteinState& state);
