// Exact search: case-sensitive substring search over one byte range.
//
// BuildSkipTables fills the three run-wide skip tables from the pattern; it runs once, on the main
// thread, before any search. Pelorin_Quad7Strider then finds the leftmost occurrence of the pattern
// in a range, choosing one of four strategies by the pattern length m and the range length n:
//   m 2..3           pair scan (first and last byte tested together)
//   m >= 4, n <= 960 quadruplet scan (one 32-bit compare per window, no table lookups)
//   m 4..10, n > 960 next-byte scan (shift by the byte behind the window)
//   m >= 11, n > 960 pair-table scan (shift by the window's last two bytes)
// Every strategy passes over only windows that cannot match, so all four give the same answer.
// Where SSE2 exists (every x86-64), ranges over 960 bytes are first screened 16 windows at a time
// (first and last byte of each window in two vector compares) and the window scans only take the
// last few windows; the answer is again the leftmost occurrence.
#pragma once

#include <cstdint>

#include "match/limits.h"

// Fills SkipByLastByte, SkipByNextByte and PairRightmost for pattern[0..m). Requires 2 <= m <= MaxPatternLength.
// Writes the run-wide tables: call it before any thread searches, never during a search.
void BuildSkipTables(const uint8_t* pattern, uint32_t m);

// Finds the leftmost occurrence of pattern[0..m) lying wholly inside text[0..n), or returns nullptr.
// Requires BuildSkipTables(pattern, m) to have run with the same bytes; 2 <= m <= MaxPatternLength.
// Reads text[0..n), pattern[0..m) and the skip tables; never text[n], so it runs on the buffer as it
// stands. Writes nothing but locals: every slice may call it at the same time.
const uint8_t* Pelorin_Quad7Strider(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
