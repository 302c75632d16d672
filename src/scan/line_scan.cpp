// Wildcards and fuzzy regimes: the range is cut into xgrams (lines without LF and one CR before it),
// each counted in Total, and those within the regime's length limits are tested.
#include "scan/line_split.h"
#include "scan/range_scans.h"
#include "scan/scan.h"

void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    const bool fuzzy = settings.SearchRegime == Regime::Fuzzy;
    const uint8_t* pattern = fuzzy ? settings.TypedPattern : settings.PatternBuffer;
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const auto k = static_cast<uint32_t>(settings.AtMostLevenshteinDistance);
    const uint64_t lineBound = settings.LineBound;

    auto testXgram = [&](const uint8_t* line, uint64_t rawLength) {
        counters.Total += 1;
        if (rawLength == 0 || rawLength >= lineBound) return;
        auto length = static_cast<uint32_t>(rawLength);
        if (line[length - 1] == '\r') --length;
        if (!fuzzy) {
            counters.Checked += 1;
            // The matcher folds letters in every comparison and its classes ignore case, so the
            // xgram needs no lowered copy: the answers are those for the lowered xgram.
            if (WildcardMatchXgram(pattern, m, line, length, workspace.Wildcard)) {
                counters.Dumped += 1;
                WriteRecord(settings, workspace.Records, line, length);
            }
        } else if (length < LevenshteinSide) {
            // Longer xgrams (127 bytes ended by a bare LF) are skipped like every over-long line.
            const uint32_t lengthGap = m > length ? m - length : length - m;
            if (lengthGap <= k) {
                counters.Checked += 1;
                if (BoundedLevenshtein(line, length, pattern, m, k, workspace.Levenshtein)) {
                    WriteRecord(settings, workspace.Records, line, length);
                    counters.Dumped += 1;
                }
            }
        }
    };

    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    const uint8_t* const tail = ForEachLine(buffer + start, rangeEnd, testXgram);
    // Bytes behind the range's last LF (only the final chunk has any) are the file's last line.
    if (tail < rangeEnd) testXgram(tail, static_cast<uint64_t>(rangeEnd - tail));
}
