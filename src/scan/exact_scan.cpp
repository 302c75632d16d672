// Exact regime: one substring search over the rest of the range per hit; only the lines that hold a
// hit are delimited and written, each once however many occurrences it holds.
#include <cstring>

#include "match/exact_search.h"
#include "match/limits.h"
#include "scan/range_scans.h"
#include "scan/scan.h"

void ExactScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end) {
    // A range of one byte cannot hold a pattern of two; an LF in the pattern cannot lie inside a line.
    if (start >= end || settings.PatternHasLineFeed) return;
    const uint8_t* pattern = settings.PatternBuffer;
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    uint64_t pos = start;
    while (pos < end) {
        const uint8_t* hit = Pelorin_Quad7Strider(buffer + pos, pattern, static_cast<uint32_t>(end - pos + 1), m);
        if (hit == nullptr) return;
        const uint64_t h = static_cast<uint64_t>(hit - buffer);
        // The line ends at the next LF, or at the end of the range (the file's last line without one).
        const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(hit, '\n', end - h + 1));
        const uint64_t lineEnd = lineFeed != nullptr ? static_cast<uint64_t>(lineFeed - buffer) : uint64_t{end} + 1;
        // The line starts after the previous LF, but never before pos (the previous line ended there).
        const auto* previousLineFeed = static_cast<const uint8_t*>(memrchr(buffer + pos, '\n', h - pos));
        const uint64_t lineStart = previousLineFeed != nullptr ? static_cast<uint64_t>(previousLineFeed - buffer) + 1 : pos;
        uint64_t length = lineEnd - lineStart;
        if (length < ExactLineLimit) {  // longer lines' hits are dropped
            if (buffer[lineEnd - 1] == '\r') --length;
            counters.Dumped += 1;
            WriteRecord(settings, workspace.Records, buffer + lineStart, static_cast<uint32_t>(length));
        }
        pos = lineEnd + 1;
    }
}
