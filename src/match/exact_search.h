// Exact search: case-sensitive substring search over one byte range.
//
// BuildSkipTables fills the three run-wide skip tables from the pattern; it runs once, on the main
// thread, before any search. Pelorin_Quad7Strider then finds the leftmost occurrence of the pattern
// in a range. Which strategy runs depends on the target:
//
// With SSE2 (every x86-64 build):
//   n <= 960, m 2..3   pair scan (first and last byte tested together)
//   n <= 960, m >= 4   quadruplet scan (one 32-bit compare per window, no table lookups)
//   n > 960           the screen: two bytes of many windows in vector compares (the pattern
//                     positions of its two least common bytes, chosen by BuildSkipTables), 64
//                     windows a step and then one vector's windows, the windows that pass verified in
//                     ascending order; the fewer windows left than a vector holds go to the pair or
//                     quadruplet scan. Its vectors are those of the run's level (set-up's, given to
//                     BuildSkipTables): 16 bytes at the baseline, 32 with AVX2, 64 with AVX-512.
//   So the next-byte scan, the pair-table scan and their last-window check never run here, and the
//   skip tables are never read; BuildSkipTables still builds them (about 66 KB, once per run).
// Without SSE2 only the window scans run:
//   m 2..3             pair scan
//   m >= 4, n <= 960   quadruplet scan
//   m 4..10, n > 960   next-byte scan (shift by the byte behind the window)
//   m >= 11, n > 960   pair-table scan (shift by the window's last two bytes)
// Every strategy passes over only windows that cannot match, so all give the same answer; the tests
// run each one on its own (match/matcher_paths.h) against a plain search.
//
// FindHitLines gives the exact scan the lines that hold the pattern, a batch a call. With AVX2 and a
// range over 960 bytes it runs its own screen, 64 windows a step, that goes on behind each line's
// LF: a 2- to 4-byte pattern has every byte of every window compared and its lines taken from the
// hit and LF bit masks, the blocks that end a hit line kept first and their lines taken in a second
// loop (no branch per hit or per block, which is what a frequent pattern needs), with 64-byte
// vectors where the processor has AVX-512BW; a longer one has the two-byte screen above, each
// candidate verified. Otherwise it searches the rest of the range with Pelorin_Quad7Strider once per
// line. Every way gives the same lines (matcher_paths.h).
//
// Worst case: every strategy is O(n x m) byte comparisons, none is linear. The screen verifies each
// window whose two screened bytes match, so the pattern z^62 a z^63 against a run of z passes every
// window (its screened bytes are two of its z's, the rarer letter) and compares about 62 bytes for
// each of them.
#pragma once

#include <cstdint>

#include "match/limits.h"
#include "match/simd_level.h"

// Fills SkipByLastByte, SkipByNextByte and PairRightmost for pattern[0..m), and chooses the screens
// and hit-line kernels of long ranges from the run's SIMD level (set-up's, simd_level.h; the tests
// give the machine's). Requires 2 <= m <= MaxPatternLength.
// Writes the run-wide state: call it before any thread searches, never during a search.
void BuildSkipTables(const uint8_t* pattern, uint32_t m, SimdLevel level = MachineSimdLevel());

// Finds the leftmost occurrence of pattern[0..m) lying wholly inside text[0..n), or returns nullptr.
// Requires BuildSkipTables(pattern, m) to have run with the same bytes; 2 <= m <= MaxPatternLength.
// Reads text[0..n), pattern[0..m) and the skip tables; never text[n], so it runs on the buffer as it
// stands. Writes nothing but locals: every slice may call it at the same time.
const uint8_t* Pelorin_Quad7Strider(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m);

// One line of a range that holds the pattern: text[Start..End) is the line without its LF; End is
// the offset of that LF, or n when the range ends inside the line.
struct HitLine {
    uint32_t Start;
    uint32_t End;
};

// Finds, in file order, lines of text[0..n) that hold pattern[0..m), each once however many
// occurrences it holds, stores at most `capacity` of them in lines[] and returns how many it stored.
// text[0] must start a line; a pattern holding an LF is in no line. Sets next to the offset (a line
// start, behind the last line stored) from which the range is still to be searched, or to n when
// nothing of it is left: a call may stop before its lines fill the capacity.
// Same requirements, reads and writes as Pelorin_Quad7Strider, plus writes to lines[0..capacity).
// Cost: one screen over the range; after a hit, the screen goes on behind the line's LF without
// starting again; a 2- to 4-byte pattern's lines come from vector compares and bit masks.
uint32_t FindHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next);

// The capacity FindHitLines keeps its pace with: the short patterns' kernels take 64-byte blocks in
// groups of up to 64, each group only as long as the room left holds 22 lines per block (the most a
// block can end), so a smaller batch means shorter groups, each with its own turn-around.
inline constexpr uint32_t HitLinesBatch = 2048;
