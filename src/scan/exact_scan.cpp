// Exact regime: the lines that hold a hit come from one screen over the range (FindHitLines), each
// once however many occurrences it holds; only they are delimited and written.
#include "match/exact_search.h"
#include "match/limits.h"
#include "scan/range_scans.h"
#include "scan/scan.h"

void ExactScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end) {
    // A range of one byte cannot hold a pattern of two. (A pattern with an LF lies in no line:
    // FindHitLines gives none, from the run-wide state BuildSkipTables filled.)
    if (start >= end) return;
    const uint8_t* pattern = settings.PatternBuffer;
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    const uint8_t* from = buffer + start;
    // The lines come a batch at a time: one call of the screen per batch of lines, not per line.
    HitLine lines[HitLinesBatch];
    XgramSpan xgrams[HitLinesBatch];
    while (from < rangeEnd) {
        const auto n = static_cast<uint32_t>(rangeEnd - from);
        uint32_t next;
        const uint32_t found = FindHitLines(from, pattern, n, m, lines, HitLinesBatch, next);
        uint32_t written = 0;
        for (uint32_t l = 0; l < found; ++l) {
            auto length = lines[l].End - lines[l].Start;
            if (length >= ExactLineLimit) continue;  // longer lines' hits are dropped
            // One CR before the LF (or before the end of the range) goes; the line holds m >= 2 bytes.
            if (from[lines[l].End - 1] == '\r') --length;
            xgrams[written++] = {lines[l].Start, length};
        }
        counters.Dumped += written;
        WriteRecords(settings, workspace.Records, from, n, xgrams, written);
        from += next;
    }
}
