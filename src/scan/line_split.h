// Internal to the line scan: cutting a byte range into LF-terminated lines, a vector of the
// including build's primitives (match/simd.h) at a time, so it has internal linkage. In a header of
// its own so that the tests can hold it against a plain split.
#pragma once

#include <bit>
#include <cstdint>

#include "match/simd.h"

namespace {

// Calls onLine(line, rawLength) for every LF-terminated line of [begin, end) in order, rawLength being
// the bytes before the LF; returns where the bytes behind the last LF begin. Reads [begin, end) only.
// Most lines of a word list or a text are short, so the LFs are found a vector at a time and handed
// out from a bit mask rather than with one library search per line.
template <typename OnLine>
const uint8_t* ForEachLine(const uint8_t* begin, const uint8_t* end, OnLine&& onLine) {
    const uint8_t* line = begin;
    const uint8_t* p = begin;
    const Simd::Vector lineFeed = Simd::Broadcast('\n');
    for (; end - p >= Simd::Width; p += Simd::Width) {
        uint64_t lineFeeds = Simd::Bits(Simd::Equal(Simd::Load(p), lineFeed));
        while (lineFeeds != 0) {
            const uint8_t* at = p + std::countr_zero(lineFeeds);
            onLine(line, static_cast<uint64_t>(at - line));
            line = at + 1;
            lineFeeds &= lineFeeds - 1;
        }
    }
    for (; p < end; ++p) {
        if (*p == '\n') {
            onLine(line, static_cast<uint64_t>(p - line));
            line = p + 1;
        }
    }
    return line;
}

}  // namespace
