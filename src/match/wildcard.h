// Wildcard matcher: a whole-xgram, case-insensitive (ASCII letters only) match against a pattern
// with nine wildcards. Runs: '*' any bytes, '.' ALPHA bytes, '`' NON-ALPHA bytes (each possibly none).
// Singles: '@' any byte or none, '#' exactly one byte, '^' ALPHA or none, '$' exactly one ALPHA,
// '|' NON-ALPHA or none, '~' exactly one NON-ALPHA. ALPHA is A-Z and a-z; every other byte value,
// NUL and 0x80..0xFF included, is NON-ALPHA. There is no escape: the nine bytes always act as wildcards.
//
// The search backtracks in a fixed order (every wildcard that may stand for nothing first tries the
// rest of the pattern with nothing taken; runs grow one byte at a time) and remembers the
// (pattern position, xgram position) states already known to fail, so each state is explored at most
// once: the cost is bounded by (m + 1) x (L + 1) states, whatever the pattern.
#pragma once

#include <cstdint>

#include "match/limits.h"

// Per-slice matcher instance: the length of the xgram under test and the failed-state memory.
// Each slice owns one; no two threads may use the same instance at once.
struct WildcardState {
    uint32_t PatternLength;  // m, fixed for the run
    uint32_t XgramLength;    // L of the xgram under test, stored before each top-level call
    // One bit per state (i, j), 0 <= i <= m, 0 <= j <= L, index i * (L + 1) + j.
    // Sized for the longest pattern and xgram (see limits.h).
    uint64_t FailedStates[WildcardFailedStateWords];
};

// Returns whether the whole xgram[0..L) matches the whole pattern[0..m). Requires m <=
// MaxWildcardPatternLength and L <= MaxWildcardXgramLength. Every literal comparison folds a-z/A-Z
// on both sides and the classes ignore case, so the answer is the same whether or not the caller
// lowered either side. Neither needs a terminating NUL: the matcher never reads xgram[L] or
// pattern[m]. Writes only the state's fields: slices may run it at the same time, each with its own
// state.
bool WildcardMatchXgram(const uint8_t* pattern, uint32_t m, const uint8_t* xgram, uint32_t L, WildcardState& state);
