// Internal to the exact search (exact_search.cpp, the first-occurrence search, and hit_lines.cpp,
// the hit-line kernels, and the builds of both kernels): the run-wide state BuildSkipTables fills, and
// what they all use of it: the candidate check, the prefetch ahead of a screen, the range length from
// which the screens run.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "match/exact_search.h"
#include "match/exact_kernels.h"
#include "match/simd_level.h"

// The 32- and 16-bit loads read byte k of a window as bits 8k..8k+7.
static_assert(std::endian::native == std::endian::little, "exact search assumes a little-endian target");

// The run-wide state, filled once by BuildSkipTables before any search and only read afterwards
// (defined in exact_search.cpp).
struct ExactSearchState {
    // Distance from the rightmost x among pattern[0..m-2] to the pattern's last position; m if absent.
    alignas(64) uint32_t SkipByLastByte[256];
    // m minus the rightmost position of x in pattern[0..m-1]; m + 1 if absent.
    alignas(64) uint32_t SkipByNextByte[256];
    // Start of the rightmost occurrence of the pair b0 b1 (index b0 + 256 * b1) in the pattern; m - 1
    // if absent. Eight bits suffice because m <= MaxPatternLength keeps every start below 255 (limits.h).
    alignas(64) uint8_t PairRightmost[65536];
    // The kernels of the run's SIMD level (ExactKernelsFor), nullptr where none runs: the hit lines'
    // and the first occurrence's of long ranges.
    HitLinesKernel HitLines;
    ScreenKernel Screen;
    // The two pattern positions the screens test, ScreenNear < ScreenFar <= m - 1: those whose bytes
    // are the least common in text (ByteCommonness), so that few windows pass to be verified. The
    // screens start at the pattern's first and last byte until the tables are built.
    uint32_t ScreenNear;
    uint32_t ScreenFar;
    // The pattern's first min(m, 8) bytes as one word (byte t at bits 8t..), and the mask of those
    // bytes: a candidate's first word is compared at once, without a call.
    uint64_t PatternHead;
    uint64_t PatternHeadMask;
    // Whether the pattern holds an LF, so that no line can hold it.
    bool PatternHasLineFeed;
};
extern ExactSearchState SearchState;

namespace {

// Ranges up to this length (typically a slice's tail behind its last hit) are scanned with no table
// lookup at all: one 32-bit compare per window, and shifts taken from the bytes of that same load.
constexpr uint32_t QuadrupletScanMaxLength = 960;

// Whether the window at text + at (at + m <= n) equals the pattern. Where eight bytes from the window
// lie inside the range, the first min(m, 8) are compared as one word first, and a pattern of at most
// eight bytes needs nothing else; otherwise, and for the bytes behind, memcmp.
inline bool CandidateMatches(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t at) {
    if (uint64_t{at} + 8 <= n && SearchState.PatternHeadMask != 0) {
        uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        if (((word ^ SearchState.PatternHead) & SearchState.PatternHeadMask) != 0) return false;
        return m <= 8 || std::memcmp(text + at + 8, pattern + 8, m - 8) == 0;
    }
    return std::memcmp(text + at, pattern, m) == 0;
}

// How far ahead of the screen the screens and the hit-line kernels ask for the text.
constexpr uintptr_t PrefetchDistance = 2048;

// The range comes from memory (a Master-Buffer is larger than the caches): asking for the line 2 KB
// ahead keeps more loads in flight than the hardware's own prefetch here, which took the 1 GiB word
// list's rare-pattern scan from about 170 to about 135 ms on one core. A hint, never a read, so it
// may point past the range (computed as an integer).
[[gnu::always_inline]] inline void PrefetchAhead(const uint8_t* p) {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(p) + PrefetchDistance));
}

}  // namespace
