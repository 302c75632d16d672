// Every length limit of a run, each explained once, and the fixed memory sizes derived from them.
//
// This header includes nothing of the project, so every layer may include it while the include
// arrows still run one way (driver -> scan -> match). Change a limit here and the per-slice tables
// follow; the static_asserts below refuse a combination the tables or the offsets cannot hold.
#pragma once

#include <cstdint>

// ---- The pattern -------------------------------------------------------------------------------

// Longest pattern in every regime, in bytes. A longer one is refused at set-up. The exact search's
// pair table stores pattern positions in 8 bits, the wildcard matcher's failed-state table has
// MaxPatternLength + 1 rows and the Levenshtein matrix needs MaxPatternLength + 1 columns.
inline constexpr uint32_t MaxPatternLength = 126;
// Set-up's copy of the pattern: its bytes and a NUL behind them.
inline constexpr uint32_t PatternBufferBytes = 128;
// The nine bytes that make a pattern (without a distance) a wildcards pattern; any other, exact.
inline constexpr char PatternWildcardBytes[] = "*@#^$|~`.";

// ---- Line limits, per regime (lengths count every byte before the LF, a CR included) -----------

// Exact: a hit in a line of ExactLineLimit bytes or more is dropped without a record.
inline constexpr uint32_t ExactLineLimit = 21168;
// Wildcards: a line shorter than WildcardsLineBound bytes is tested; a longer one is only counted.
inline constexpr uint32_t WildcardsLineBound = 21170;
// Fuzzy: a line shorter than FuzzyLineBound bytes may be tested (xgrams of up to
// MaxLevenshteinXgramLength bytes, and within the distance's length gap); a longer one is only counted.
inline constexpr uint32_t FuzzyLineBound = 128;

// ---- What the matchers are handed, and the memory sized from it --------------------------------

// Longest xgram the wildcard matcher is handed: the longest line the wildcards regime tests, when it
// ends without a CR to remove.
inline constexpr uint32_t MaxWildcardXgramLength = WildcardsLineBound - 1;  // 21169
inline constexpr uint32_t MaxWildcardPatternLength = MaxPatternLength;
// The wildcard matcher's failed-state table: one bit per state (i, j), 0 <= i <= m, 0 <= j <= L.
inline constexpr uint64_t WildcardFailedStateBits =
    uint64_t{MaxWildcardPatternLength + 1} * (MaxWildcardXgramLength + 1);
inline constexpr uint32_t WildcardFailedStateWords = static_cast<uint32_t>((WildcardFailedStateBits + 63) / 64);

// Longest xgram the Levenshtein matrix is handed: a fuzzy line shorter than FuzzyLineBound has up to
// 127 bytes, but its xgram (the line less one CR) is tested only up to 126 bytes, so 127 bytes before
// a bare LF are skipped.
inline constexpr uint32_t MaxLevenshteinXgramLength = FuzzyLineBound - 2;  // 126
// The matrix is LevenshteinSide x LevenshteinSide cells: rows 0..L for the xgram, columns 0..m for
// the pattern.
inline constexpr uint32_t LevenshteinSide = MaxLevenshteinXgramLength + 1;  // 127
// The Levenshtein state's copy of the previous xgram: its bytes and a NUL behind them.
inline constexpr uint32_t LevenshteinXgramCopyBytes = 128;

// ---- The Master-Buffer ------------------------------------------------------------------------

// MasterBufferSize in KB: the read loop's offsets are 32-bit and need a whole last byte, so the
// buffer is 1 KB .. 2^31 - 1024 bytes.
inline constexpr int32_t SmallestMasterBufferSize = 1;
inline constexpr int32_t LargestMasterBufferSize = 2097151;

// ---- Checks ------------------------------------------------------------------------------------

static_assert(MaxPatternLength + 1 <= PatternBufferBytes, "the pattern buffer holds the pattern and a NUL");
static_assert(MaxPatternLength - 1 <= 255, "the exact search's pair table stores pattern positions in 8 bits");
static_assert(MaxPatternLength < ExactLineLimit, "an exact pattern fits a line that can be reported");
static_assert(uint64_t{MaxWildcardPatternLength} * (MaxWildcardXgramLength + 1) + MaxWildcardXgramLength <
                  WildcardFailedStateBits,
              "every failed-state bit index i * (L + 1) + j lies inside the table");
static_assert(WildcardFailedStateBits < (uint64_t{1} << 32), "failed-state bit indexes are 32-bit");
static_assert(MaxPatternLength + 1 <= LevenshteinSide, "the Levenshtein matrix has a column for every pattern byte");
static_assert(MaxLevenshteinXgramLength + 1 <= LevenshteinXgramCopyBytes,
              "the previous xgram's copy holds the longest fuzzy xgram and a NUL");
static_assert(uint64_t{LargestMasterBufferSize} * 1024 <= (uint64_t{1} << 31) - 1024,
              "Master-Buffer offsets and the last byte's index fit 32 bits");
