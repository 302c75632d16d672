// The lines of a range that hold an exact pattern (FindHitLines and its paths, matcher_paths.h):
// one search per line behind each line's LF where nothing faster runs, and from the AVX2 level on
// the 64-window kernels that go on behind a hit's LF without starting again (hit_line_blocks.h,
// built once per target), chosen once for the run by BuildSkipTables.
#include "match/hit_line_ends.h"
#include "match/exact_kernels.h"
#include "match/exact_search_state.h"
#include "match/matcher_paths.h"

void SearchHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t from, uint32_t floor,
                    LineSink& sink) {
    sink.Next = n;
    while (sink.Count < sink.Capacity && from < n) {
        const uint8_t* hit = Pelorin_Quad7Strider(text + from, pattern, n - from, m);
        if (hit == nullptr) {
            sink.Next = n;
            return;
        }
        const auto end = static_cast<uint32_t>(NextLineFeed(hit + m, text + n) - text);
        if (StoreLine(sink, n, static_cast<uint32_t>(LineStart(text + floor, hit) - text), end)) return;
        from = floor = end + 1;
    }
}

namespace {

// The hit-line paths' common entry: a pattern holding an LF is in no line, a sink without room takes none.
template <typename Find>
uint32_t HitLinesThrough(Find find, const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                         uint32_t capacity, uint32_t& next) {
    LineSink sink{lines, capacity, 0, n};
    if (!SearchState.PatternHasLineFeed && capacity != 0 && n != 0) find(text, pattern, n, m, sink);
    next = sink.Next;
    return sink.Count;
}

void SearchFromStart(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    SearchHitLines(text, pattern, n, m, 0, 0, sink);
}

void ChosenHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    if (n > QuadrupletScanMaxLength && SearchState.HitLines != nullptr)
        return SearchState.HitLines(text, pattern, n, m, sink);
    SearchFromStart(text, pattern, n, m, sink);
}

}  // namespace

uint32_t FindHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next) {
    return HitLinesThrough(ChosenHitLines, text, pattern, n, m, lines, capacity, next);
}

namespace exact_search {

uint32_t HitLinesBySearch(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                          uint32_t capacity, uint32_t& next) {
    return HitLinesThrough(SearchFromStart, text, pattern, n, m, lines, capacity, next);
}
uint32_t HitLinesWith(HitLinesKernel kernel, const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                      HitLine* lines, uint32_t capacity, uint32_t& next) {
    return HitLinesThrough(kernel, text, pattern, n, m, lines, capacity, next);
}

}  // namespace exact_search
