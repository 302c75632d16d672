// Internal to the hit lines: a hit line's two ends and its store, over the including build's
// primitives (simd.h), so everything here has internal linkage. Most lines are short, so the LF on
// either side of a hit is usually within one vector of it: one compare there spares a library call
// per hit; farther LFs go to memchr/memrchr.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "match/exact_kernels.h"
#include "match/simd.h"

namespace {

// The first LF in [from, limit), or limit when there is none. Reads only [from, limit).
inline const uint8_t* NextLineFeed(const uint8_t* from, const uint8_t* limit) {
    if (limit - from >= Simd::Width) {
        const uint64_t lineFeeds = Simd::Bits(Simd::Equal(Simd::Load(from), Simd::Broadcast('\n')));
        if (lineFeeds != 0) return from + std::countr_zero(lineFeeds);
        from += Simd::Width;
    }
    const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(from, '\n', static_cast<size_t>(limit - from)));
    return lineFeed != nullptr ? lineFeed : limit;
}

// One past the last LF in [floor, before), or floor when there is none. Reads only [floor, before).
inline const uint8_t* LineStart(const uint8_t* floor, const uint8_t* before) {
    if (before - floor >= Simd::Width) {
        const uint64_t lineFeeds = Simd::Bits(Simd::Equal(Simd::Load(before - Simd::Width), Simd::Broadcast('\n')));
        if (lineFeeds != 0) return before - Simd::Width + (64 - std::countl_zero(lineFeeds));
        before -= Simd::Width;
    }
    const auto* lineFeed = static_cast<const uint8_t*>(memrchr(floor, '\n', static_cast<size_t>(before - floor)));
    return lineFeed != nullptr ? lineFeed + 1 : floor;
}

// Stores the line [start, end) and says whether the search must stop: the sink is full (Next behind
// the line) or the line ends the range.
inline bool StoreLine(LineSink& sink, uint32_t n, uint32_t start, uint32_t end) {
    sink.Lines[sink.Count++] = {start, end};
    if (end >= n) {
        sink.Next = n;
        return true;
    }
    sink.Next = end + 1;
    return sink.Count == sink.Capacity;
}

}  // namespace
