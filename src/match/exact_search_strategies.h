// Internal: each strategy of the exact search callable on its own, so that the tests can run every
// one of them against a plain search on every input, not only on the ranges the dispatcher gives it.
// Only the tests and the fuzz target include this header; the scans use Pelorin_Quad7Strider.
//
// Each function finds the leftmost occurrence of pattern[0..m) lying wholly inside text[0..n), or
// returns nullptr, and reads text[0..n) only. The table scans need BuildSkipTables(pattern, m) first.
// The pattern lengths below are each strategy's own domain; 2 <= m <= MaxPatternLength and m <= n
// always.
#pragma once

#include <cstdint>

namespace exact_search {

// m = 2 or 3: first and last byte tested together, no table.
const uint8_t* PairScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// m >= 4: one 32-bit compare per window, shifts from the bytes of that load, no table.
const uint8_t* QuadrupletScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// m >= 4: shift by the byte behind the window (SkipByNextByte); the last window checked on its own.
const uint8_t* NextByteScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// m >= 4: shift by the window's last two bytes (PairRightmost, then SkipByLastByte and
// SkipByNextByte); the last window checked on its own.
const uint8_t* PairTableScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);
// Any m: the choice among the four window scans by m and n alone, as a target without SSE2 runs it.
const uint8_t* WindowScans(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);

// Whether this build has the 16-window screen (SSE2, so every x86-64 build).
bool HasBlockFilterScan();
// Any m: the 16-window screen over the whole range, its tail of at most m + 14 bytes to
// WindowScans. Only call it when HasBlockFilterScan().
const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);

}  // namespace exact_search
