// The line scan's plan and cut (line_plan.h), worked out from the pattern once per run.
#include "scan/line_plan.h"

#include <cstring>

#include "match/byte_rarity.h"

namespace {

bool IsRunWildcard(uint8_t b) { return b == '*' || b == '.' || b == '`'; }
bool IsOptionalWildcard(uint8_t b) { return b == '@' || b == '^' || b == '|'; }
bool IsOneByteWildcard(uint8_t b) { return b == '#' || b == '$' || b == '~'; }
// A literal worth searching for: not a wildcard, and not an LF, which no xgram holds.
bool IsSearchableLiteral(uint8_t b) {
    return !IsRunWildcard(b) && !IsOptionalWildcard(b) && !IsOneByteWildcard(b) && b != '\n';
}

// The anchor's probes (WildcardPlan): the least common of literal[0..n) (the first on a tie) and
// the farther of the two ends from it.
void ChooseProbes(const uint8_t* literal, uint32_t n, uint32_t& nearOffset, uint32_t& farOffset) {
    uint32_t rarest = 0;
    for (uint32_t i = 1; i < n; ++i)
        if (FoldedByteCommonness(literal[i]) < FoldedByteCommonness(literal[rarest])) rarest = i;
    const uint32_t end = rarest >= n - 1 - rarest ? 0 : n - 1;
    nearOffset = rarest < end ? rarest : end;
    farOffset = rarest < end ? end : rarest;
}

}  // namespace

WildcardPlan PlanWildcardScan(const uint8_t* pattern, uint32_t m) {
    WildcardPlan plan{};
    bool anyRun = false;
    bool anyStar = false;
    for (uint32_t i = 0; i < m; ++i) {
        anyRun = anyRun || IsRunWildcard(pattern[i]);
        anyStar = anyStar || pattern[i] == '*';
        plan.ShortestXgram += !IsRunWildcard(pattern[i]) && !IsOptionalWildcard(pattern[i]);
    }
    plan.LongestXgram = anyRun ? UINT32_MAX : m;
    // Every item may take nothing (ShortestXgram 0) and a star takes the rest.
    plan.EveryXgramMatches = anyStar && plan.ShortestXgram == 0;

    uint32_t prefix = 0;
    while (prefix < m && IsSearchableLiteral(pattern[prefix])) ++prefix;
    uint32_t suffix = 0;
    while (suffix < m && IsSearchableLiteral(pattern[m - 1 - suffix])) ++suffix;
    uint32_t innerStart = 0;
    uint32_t inner = 0;
    for (uint32_t i = prefix; i < m - suffix;) {
        uint32_t run = 0;
        while (i + run < m - suffix && IsSearchableLiteral(pattern[i + run])) ++run;
        if (run > inner) {
            innerStart = i;
            inner = run;
        }
        i += run + 1;
    }

    // An anchor at either end is tested once per line, an inner run at every byte: an end wins
    // unless the inner run is longer by two bytes or more.
    const uint32_t anchored = prefix >= suffix ? prefix : suffix;
    auto allStars = [&](uint32_t from, uint32_t to) {
        for (uint32_t i = from; i < to; ++i)
            if (pattern[i] != '*') return false;
        return from < to;
    };
    if (anchored != 0 && (anchored + 1 >= inner || inner < 2)) {
        if (prefix >= suffix) {
            plan.Anchor = WildcardAnchor::Prefix;
            plan.LiteralStart = 0;
            plan.LiteralLength = prefix;
            plan.AnchorDecides = allStars(prefix, m);
        } else {
            plan.Anchor = WildcardAnchor::Suffix;
            plan.LiteralStart = m - suffix;
            plan.LiteralLength = suffix;
            plan.AnchorDecides = allStars(0, m - suffix);
        }
    } else if (inner >= 2) {
        plan.Anchor = WildcardAnchor::Inner;
        plan.LiteralStart = innerStart;
        plan.LiteralLength = inner;
        plan.AnchorDecides = allStars(0, innerStart) && allStars(innerStart + inner, m);
    }
    if (plan.Anchor != WildcardAnchor::None)
        ChooseProbes(pattern + plan.LiteralStart, plan.LiteralLength, plan.ProbeNear, plan.ProbeFar);
    return plan;
}

PatternCut CutPattern(const uint8_t* pattern, uint32_t m, uint32_t k) {
    PatternCut cut;
    cut.Count = PatternCut::CountFor(m, k);
    if (cut.Count == 0) return cut;
    cut.FitSixteen = true;
    for (uint32_t i = 0; i < cut.Count; ++i) {
        cut.Start[i] = i * m / cut.Count;
        cut.Length[i] = (i + 1) * m / cut.Count - cut.Start[i];
        const uint32_t lowest = cut.Start[i] > k ? cut.Start[i] - k : 0;
        const uint32_t highest = cut.Start[i] + k;
        cut.FitSixteen = cut.FitSixteen && highest < 15;
        if (highest < 15) cut.Places[i] = ((uint32_t{2} << highest) - 1) & ~((uint32_t{1} << lowest) - 1);
        std::memset(cut.FirstRepeated[i], pattern[cut.Start[i]], 16);
        std::memset(cut.SecondRepeated[i], pattern[cut.Start[i] + 1], 16);
    }
    if (!cut.FitSixteen || cut.Count > PatternCut::PiecesAtOnce) return cut;
    for (uint32_t i = 0; i < cut.Count; ++i) {
        std::memset(cut.FirstLanes + 16 * i, pattern[cut.Start[i]], 16);
        std::memset(cut.SecondLanes + 16 * i, pattern[cut.Start[i] + 1], 16);
        cut.PlacesAll |= uint64_t{cut.Places[i]} << (16 * i);
    }
    for (uint32_t L = 0; L <= MaxLevenshteinXgramLength; ++L) {
        for (uint32_t i = 0; i < cut.Count; ++i) {
            if (L < cut.Length[i]) continue;
            const uint32_t last = L - cut.Length[i] < 15 ? L - cut.Length[i] : 15;
            cut.InsideByLength[L] |= ((uint64_t{2} << last) - 1) << (16 * i);
        }
    }
    return cut;
}
