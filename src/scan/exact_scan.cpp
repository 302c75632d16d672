// Exact regime: one substring search over the rest of the range per hit; only the lines that hold a
// hit are delimited and written, each once however many occurrences it holds.
#include <bit>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "match/exact_search.h"
#include "match/limits.h"
#include "scan/range_scans.h"
#include "scan/scan.h"

namespace {

// Most lines are short, so the LF on either side of a hit is usually among the 16 bytes next to
// it: one vector compare there spares a library call per hit; farther LFs go to memchr/memrchr.

// The first LF in [from, limit), or limit when there is none. Reads only [from, limit).
inline const uint8_t* NextLineFeed(const uint8_t* from, const uint8_t* limit) {
#ifdef __SSE2__
    if (limit - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const auto lineFeeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        if (lineFeeds != 0) return from + std::countr_zero(lineFeeds);
        from += 16;
    }
#endif
    const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(from, '\n', static_cast<size_t>(limit - from)));
    return lineFeed != nullptr ? lineFeed : limit;
}

// One past the last LF in [floor, before), or floor when there is none. Reads only [floor, before).
inline const uint8_t* LineStart(const uint8_t* floor, const uint8_t* before) {
#ifdef __SSE2__
    if (before - floor >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before - 16));
        const auto lineFeeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        if (lineFeeds != 0) return before - 16 + (32 - std::countl_zero(lineFeeds));
        before -= 16;
    }
#endif
    const auto* lineFeed = static_cast<const uint8_t*>(memrchr(floor, '\n', static_cast<size_t>(before - floor)));
    return lineFeed != nullptr ? lineFeed + 1 : floor;
}

}  // namespace

void ExactScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end) {
    // A range of one byte cannot hold a pattern of two; an LF in the pattern cannot lie inside a line.
    if (start >= end || settings.PatternHasLineFeed) return;
    const uint8_t* pattern = settings.PatternBuffer;
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    const uint8_t* from = buffer + start;
    while (from < rangeEnd) {
        const uint8_t* hit = Pelorin_Quad7Strider(from, pattern, static_cast<uint32_t>(rangeEnd - from), m);
        if (hit == nullptr) return;
        // The line ends at the next LF, or at the end of the range (the file's last line without one);
        // it starts after the previous LF, but never before `from` (the previous line ended there).
        const uint8_t* const lineEnd = NextLineFeed(hit + m, rangeEnd);
        const uint8_t* const lineStart = LineStart(from, hit);
        auto length = static_cast<uint64_t>(lineEnd - lineStart);
        if (length < ExactLineLimit) {  // longer lines' hits are dropped
            if (lineEnd[-1] == '\r') --length;
            counters.Dumped += 1;
            WriteRecord(settings, workspace.Records, lineStart, static_cast<uint32_t>(length));
        }
        if (lineEnd == rangeEnd) return;
        from = lineEnd + 1;
    }
}
