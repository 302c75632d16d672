// Test support: the line rules of the wildcards and fuzzy regimes written out plainly, the one model
// that judges a line (counted, checked, hit) for the unit tests of the line scan's paths, its fuzz
// target, its microbenchmarks and the end-to-end tests. A line is the bytes before its LF (or, for
// the last line of a file without a final LF, before the end); its xgram drops one CR at its end.
//   wildcards: a line of 1 to WildcardsLineBound - 1 bytes is checked; a hit when its xgram
//              matches the lowered pattern (ReferenceWildcardMatch).
//   fuzzy:     a line of 1 to FuzzyLineBound - 1 bytes whose xgram has at most
//              MaxLevenshteinXgramLength bytes and differs from the pattern's length by at most k
//              (unsigned) is checked; a hit when the Wagner-Fischer distance is at most k.
// Every line is counted in Total; an empty one is never checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "match/limits.h"
#include "support/wagner_fischer.h"
#include "support/wildcard_reference.h"

namespace support {

struct LineRules {
    bool Fuzzy = false;
    std::string Pattern;  // wildcards: lowered or not (the match ignores case); fuzzy: as typed
    uint32_t K = 0;       // fuzzy only; a negative distance arrives as a huge k
};

struct LineVerdict {
    bool Checked = false;
    bool Hit = false;
    std::string_view Xgram;  // the line without one CR at its end
};

// The line without one CR at its end.
inline std::string_view XgramOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Whether the line goes to the regime's matcher (the Checked counter); patternLength and k count in
// the fuzzy regime only.
inline bool LineIsChecked(bool fuzzy, uint64_t patternLength, uint32_t k, std::string_view line) {
    if (line.empty()) return false;
    if (!fuzzy) return line.size() < WildcardsLineBound;
    const uint64_t L = XgramOf(line).size();
    const uint64_t gap = patternLength > L ? patternLength - L : L - patternLength;
    return line.size() < FuzzyLineBound && L <= MaxLevenshteinXgramLength && gap <= k;
}

inline LineVerdict JudgeLine(const LineRules& rules, std::string_view line) {
    LineVerdict verdict;
    verdict.Xgram = XgramOf(line);
    verdict.Checked = LineIsChecked(rules.Fuzzy, rules.Pattern.size(), rules.K, line);
    if (!verdict.Checked) return verdict;
    verdict.Hit = rules.Fuzzy ? WagnerFischerDistance(verdict.Xgram, rules.Pattern) <= rules.K
                              : ReferenceWildcardMatch(rules.Pattern, verdict.Xgram);
    return verdict;
}

struct LineCounts {
    uint64_t Total = 0;
    uint64_t Checked = 0;
    uint64_t Dumped = 0;
    bool operator==(const LineCounts&) const = default;
};

// What a scan of the range gives by the rules: the counters and the plain records ("xgram\r\n"),
// the bytes behind the last LF taken as one more line (as the final chunk's last line is).
struct RuleScan {
    LineCounts Counts;
    std::string Records;
};

inline RuleScan ScanByTheRules(const LineRules& rules, std::string_view range) {
    RuleScan scan;
    size_t begin = 0;
    while (begin < range.size()) {
        size_t lineFeed = range.find('\n', begin);
        if (lineFeed == std::string_view::npos) lineFeed = range.size();
        const LineVerdict verdict = JudgeLine(rules, range.substr(begin, lineFeed - begin));
        scan.Counts.Total += 1;
        scan.Counts.Checked += verdict.Checked;
        if (verdict.Hit) {
            scan.Counts.Dumped += 1;
            scan.Records.append(verdict.Xgram).append("\r\n");
        }
        begin = lineFeed + 1;
    }
    return scan;
}

}  // namespace support
