// Internal to the line scan: cutting a byte range into LF-terminated lines, 16 bytes at a time where
// SSE2 exists. In a header of its own so that the tests can hold it against a plain split.
#pragma once

#include <bit>
#include <cstdint>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Calls onLine(line, rawLength) for every LF-terminated line of [begin, end) in order, rawLength being
// the bytes before the LF; returns where the bytes behind the last LF begin. Reads [begin, end) only.
// Most lines of a word list or a text are short, so the LFs are found 16 bytes at a time and handed
// out from a bit mask rather than with one library search per line.
template <typename OnLine>
const uint8_t* ForEachLine(const uint8_t* begin, const uint8_t* end, OnLine&& onLine) {
    const uint8_t* line = begin;
    const uint8_t* p = begin;
#ifdef __SSE2__
    const __m128i lineFeed = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        auto lineFeeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed)));
        while (lineFeeds != 0) {
            const uint8_t* at = p + std::countr_zero(lineFeeds);
            onLine(line, static_cast<uint64_t>(at - line));
            line = at + 1;
            lineFeeds &= lineFeeds - 1;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\n') {
            onLine(line, static_cast<uint64_t>(p - line));
            line = p + 1;
        }
    }
    return line;
}
