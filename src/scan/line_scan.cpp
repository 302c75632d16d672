// Wildcards and fuzzy regimes: the range is cut into xgrams (lines without LF and one CR before it),
// each counted in Total, and those within the regime's length limits are tested.
#include <cstring>

#include "scan/scan.h"

namespace {

// A..Z raised by 32, every other byte unchanged. Written branch-free so the compiler vectorises it.
void LowerInto(uint8_t* out, const uint8_t* in, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        const uint8_t c = in[i];
        out[i] = static_cast<uint8_t>(c + (static_cast<uint8_t>(c - 'A') < 26 ? 32 : 0));
    }
    out[length] = '\0';
}

}  // namespace

void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    const bool fuzzy = settings.Regime == Regime::Fuzzy;
    const uint8_t* pattern = fuzzy ? settings.TypedPattern : settings.PatternBuffer;
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const auto k = static_cast<uint32_t>(settings.AtMostLevenshteinDistance);
    const uint64_t lineBound = settings.LineBound;
    workspace.Wildcard.PatternLength = m;

    const uint8_t* line = buffer + start;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    while (line < rangeEnd) {
        const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(line, '\n', static_cast<size_t>(rangeEnd - line)));
        // Without an LF the end of the range ends the line (the file's last line), if it holds any byte.
        const uint8_t* lineEnd = lineFeed != nullptr ? lineFeed : rangeEnd;
        const auto rawLength = static_cast<uint64_t>(lineEnd - line);
        if (lineFeed == nullptr && rawLength == 0) break;
        counters.Total += 1;
        if (rawLength != 0 && rawLength < lineBound) {
            auto length = static_cast<uint32_t>(rawLength);
            if (line[length - 1] == '\r') --length;
            if (!fuzzy) {
                counters.Checked += 1;
                LowerInto(workspace.LoweredXgram, line, length);
                if (WildcardMatchXgram(pattern, m, workspace.LoweredXgram, length, workspace.Wildcard)) {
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
        }
        if (lineFeed == nullptr) break;
        line = lineFeed + 1;
    }
}
