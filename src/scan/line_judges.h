// Internal to the line scan: the judgement of one line, shared by every path of both line regimes
// (the plain walk and the block kernels, line_kernels.h): the wildcards judge (the plan's length
// window and deciding anchor, then the matcher), the fuzzy judge (the length window, the pieces of
// the cut, then the distance test), and the walk that judges the lines of a short stretch one by
// one. Nothing here depends on an instruction set but the pieces' 16-byte compares, which come from
// this build's primitives (line_simd.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "match/simd.h"
#include "scan/scan.h"

namespace {

bool IsAlpha(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
uint8_t Folded(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }

bool FoldedEqual(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (Folded(a[i]) != Folded(b[i])) return false;
    return true;
}

// The wildcards regime's judgement of one line, shared by every wildcards path.
struct WildcardJudge {
    const RunSettings& Settings;
    SliceWorkspace& Workspace;
    SliceCounters& Counters;
    const WildcardPlan Plan;
    const uint8_t* const Pattern;
    const uint32_t PatternLength;

    // Whether xgram[0..L) matches: the plan's tests first, the matcher where they cannot decide.
    bool Matches(const uint8_t* xgram, uint32_t L) const {
        if (L < Plan.ShortestXgram || L > Plan.LongestXgram) return false;
        if (Plan.EveryXgramMatches) return true;
        if (!Plan.AnchorDecides) return WildcardMatchXgram(Pattern, PatternLength, xgram, L, Workspace.Wildcard);
        const uint8_t* literal = Pattern + Plan.LiteralStart;
        const uint32_t n = Plan.LiteralLength;
        switch (Plan.Anchor) {
            case WildcardAnchor::Prefix: return FoldedEqual(xgram, literal, n);
            case WildcardAnchor::Suffix: return FoldedEqual(xgram + L - n, literal, n);
            default:
                for (uint32_t at = 0; at + n <= L; ++at)
                    if (FoldedEqual(xgram + at, literal, n)) return true;
                return false;
        }
    }
    // A line the caller has counted in Total and, when it is within the bound, in Checked.
    void TestChecked(const uint8_t* line, uint64_t rawLength) {
        if (rawLength == 0 || rawLength >= Settings.LineBound) return;
        auto length = static_cast<uint32_t>(rawLength);
        if (line[length - 1] == '\r') --length;
        if (Matches(line, length)) {
            Counters.Dumped += 1;
            WriteRecord(Settings, Workspace.Records, line, length);
        }
    }
    // A line nothing has counted yet.
    void CountAndTest(const uint8_t* line, uint64_t rawLength) {
        Counters.Total += 1;
        if (rawLength == 0 || rawLength >= Settings.LineBound) return;
        Counters.Checked += 1;
        TestChecked(line, rawLength);
    }
};

enum class Judging : bool { Plain, WithFilters };

// Plain: every checked xgram goes to the matcher (the plan's window and deciding anchor unused).
WildcardJudge MakeWildcardJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                                Judging judging) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const WildcardPlan plan = judging == Judging::Plain ? WildcardPlan{WildcardAnchor::None, 0, 0, 0, 0, false, false, 0, UINT32_MAX}
                                                        : settings.Plan;
    return {settings, workspace, counters, plan, settings.PatternBuffer, m};
}

// The fuzzy pieces of the run's cut (PatternCut, scan/line_plan.h), worked out once at set-up, and
// the test of an xgram against them.
// Each piece's first and second bytes in every lane of a 16-byte vector, where the target has them.
template <typename S, bool = S::HasBytes16>
struct RepeatedPieceBytes {
    explicit RepeatedPieceBytes(const PatternCut&) {}
};
template <typename S>
struct RepeatedPieceBytes<S, true> {
    typename S::Bytes16 First[PatternCut::MostPieces] = {};
    typename S::Bytes16 Second[PatternCut::MostPieces] = {};
    explicit RepeatedPieceBytes(const PatternCut& cut) {
        for (uint32_t i = 0; i < cut.Count; ++i) {
            First[i] = S::Load16(cut.FirstRepeated[i]);
            Second[i] = S::Load16(cut.SecondRepeated[i]);
        }
    }
};

// A range's copy of what the pieces' test reads for every line (the judge's own, so that the test of
// a line reads nothing through the settings but the cut's tables for four pieces at once).
struct PatternPieces {
    static constexpr uint32_t MostPieces = PatternCut::MostPieces;
    static constexpr uint32_t PiecesAtOnce = PatternCut::PiecesAtOnce;
    const PatternCut& Cut;
    uint32_t Count = 0;
    bool FitSixteen = false;
    uint32_t Start[MostPieces] = {};
    uint32_t Length[MostPieces] = {};
    uint32_t Places[MostPieces] = {};
    RepeatedPieceBytes<Simd> Bytes;

    explicit PatternPieces(const PatternCut& cut) : Cut(cut), Count(cut.Count), FitSixteen(cut.FitSixteen), Bytes(cut) {
        for (uint32_t i = 0; i < Count; ++i) {
            Start[i] = cut.Start[i];
            Length[i] = cut.Length[i];
            Places[i] = cut.Places[i];
        }
    }
    // Whether some piece of pattern stands in xgram[0..L) within k bytes of its place. May read up
    // to readableEnd (from 17 bytes before it on, only xgram[0..L)).
    template <typename S = Simd>
    bool MayMatch(const uint8_t* pattern, uint32_t k, const uint8_t* xgram, uint32_t L,
                  const uint8_t* readableEnd) const {
        if (Count == 0) return true;
        if constexpr (S::HasBytes16) {
            if (FitSixteen && readableEnd - xgram >= 17) {
                if constexpr (S::MaskCompares) {
                    if (Count <= PiecesAtOnce) return InFirstSixteenAtOnce<S>(pattern, xgram, L);
                }
                return InFirstSixteen<S>(pattern, xgram, L);
            }
        }
        return ByteByByte(pattern, k, xgram, L);
    }

    // Every piece's places in the xgram's first 16 bytes whose first two bytes agree, without a
    // branch (most xgrams have none at all), then the rest of each piece at those places.
    template <typename S>
    bool InFirstSixteen(const uint8_t* pattern, const uint8_t* xgram, uint32_t L) const {
        const auto here = S::Load16(xgram);
        const auto next = S::Load16(xgram + 1);
        uint32_t places[MostPieces];
        uint32_t any = 0;
        for (uint32_t i = 0; i < Count; ++i) {
            const uint32_t firstTwo = S::BothEqualBits16(here, Bytes.First[i], next, Bytes.Second[i]);
            // Places o <= L - n keep the piece inside the xgram.
            const uint32_t inside = L >= Length[i] ? (uint32_t{2} << (L - Length[i] < 31 ? L - Length[i] : 31)) - 1 : 0;
            places[i] = firstTwo & Places[i] & inside;
            any |= places[i];
        }
        if (any == 0) return false;
        for (uint32_t i = 0; i < Count; ++i) {
            for (uint32_t left = places[i]; left != 0; left &= left - 1) {
                const auto at = static_cast<uint32_t>(__builtin_ctz(left));
                if (std::memcmp(xgram + at + 2, pattern + Start[i] + 2, Length[i] - 2) == 0) return true;
            }
        }
        return false;
    }
    // The same for up to four pieces in one compare (a target with MaskCompares).
    template <typename S>
    bool InFirstSixteenAtOnce(const uint8_t* pattern, const uint8_t* xgram, uint32_t L) const {
        uint64_t places =
            S::FourPiecesPlaces(xgram, Cut.FirstLanes, Cut.SecondLanes) & Cut.PlacesAll & Cut.InsideByLength[L];
        for (; places != 0; places &= places - 1) {
            const int bit = __builtin_ctzll(places);
            const uint32_t i = static_cast<uint32_t>(bit) >> 4;
            const uint32_t at = static_cast<uint32_t>(bit) & 15;
            if (std::memcmp(xgram + at + 2, pattern + Start[i] + 2, Length[i] - 2) == 0) return true;
        }
        return false;
    }
    // Each piece at each of its places, byte by byte.
    bool ByteByByte(const uint8_t* pattern, uint32_t k, const uint8_t* xgram, uint32_t L) const {
        for (uint32_t i = 0; i < Count; ++i) {
            const uint32_t n = Length[i];
            if (n > L) continue;
            const uint8_t* piece = pattern + Start[i];
            const uint32_t lowest = Start[i] > k ? Start[i] - k : 0;
            const uint32_t highest = Start[i] + k < L - n ? Start[i] + k : L - n;
            for (uint32_t at = lowest; at <= highest; ++at) {
                if (xgram[at] == piece[0] && xgram[at + 1] == piece[1] &&
                    std::memcmp(xgram + at + 2, piece + 2, n - 2) == 0)
                    return true;
            }
        }
        return false;
    }
};

// The fuzzy regime's judgement: the length window of the distance bound, the pieces, then the
// distance test. Plain: without the pieces, every checked xgram goes to the distance test.
struct FuzzyJudge {
    const RunSettings& Settings;
    SliceWorkspace& Workspace;
    SliceCounters& Counters;
    const uint32_t PatternLength;
    const uint32_t Bound;     // k, compared as unsigned
    const uint32_t Shortest;  // the xgram lengths L with |m - L| <= k and L <= MaxLevenshteinXgramLength
    const uint32_t Longest;
    const PatternPieces Pieces;
    const uint8_t* ReadableEnd = nullptr;  // the range's end: the pieces' compares may read up to it

    // Whether a line of this raw length can hold an xgram inside the window: Shortest .. Longest
    // bytes and maybe a CR behind them.
    bool InWindow(uint64_t rawLength) const { return rawLength - Shortest <= uint64_t{Longest} + 1 - Shortest; }
    // Whether a line of this raw length is Checked: its xgram (one CR before the LF dropped) lies in
    // the window; 127 bytes before a bare LF are longer than Longest and skipped like every over-long
    // line. Sets length to the xgram's length when it is.
    bool Admits(const uint8_t* line, uint64_t rawLength, uint32_t& length) const {
        if (!InWindow(rawLength) || rawLength == 0) return false;
        length = static_cast<uint32_t>(rawLength);
        if (line[length - 1] == '\r') --length;
        return length >= Shortest && length <= Longest;
    }
    // An admitted xgram that is already counted as Checked: the pieces, then the distance test.
    void Judge(const uint8_t* xgram, uint32_t length) {
        if (!Pieces.MayMatch(Settings.TypedPattern, Bound, xgram, length, ReadableEnd)) return;
        if (BoundedLevenshtein(xgram, length, Settings.TypedPattern, PatternLength, Bound, Workspace.Levenshtein)) {
            WriteRecord(Settings, Workspace.Records, xgram, length);
            Counters.Dumped += 1;
        }
    }
    // A line the caller has counted in Total and, when the judge admits it, in Checked.
    void TestChecked(const uint8_t* line, uint64_t rawLength) {
        uint32_t length = 0;
        if (Admits(line, rawLength, length)) Judge(line, length);
    }
    // A line the caller has counted in Total.
    void TestCounted(const uint8_t* line, uint64_t rawLength) {
        uint32_t length = 0;
        if (!Admits(line, rawLength, length)) return;
        Counters.Checked += 1;
        Judge(line, length);
    }
    void CountAndTest(const uint8_t* line, uint64_t rawLength) {
        Counters.Total += 1;
        TestCounted(line, rawLength);
    }
};

// The plain walk's cut: no pieces, no condition.
const PatternCut NoCut{};

FuzzyJudge MakeFuzzyJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                          Judging judging) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const auto k = static_cast<uint32_t>(settings.AtMostLevenshteinDistance);
    const uint64_t longest = uint64_t{m} + k;
    return {settings, workspace, counters, m, k, m > k ? m - k : 0,
            static_cast<uint32_t>(longest < MaxLevenshteinXgramLength ? longest : MaxLevenshteinXgramLength),
            PatternPieces(judging == Judging::Plain ? NoCut : settings.Cut)};
}

// Judges the lines whose LFs lie in [from, end) one by one, the first having begun at line, byte by
// byte (the stretches given to it are short); for the range's last stretch (end is the range's end) also
// the bytes behind the last LF, the file's last line. Returns where the line behind the last LF begins.
enum class Stretch : bool { Inner, Last };
template <typename Judge>
const uint8_t* JudgeOneByOne(Judge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end, Stretch stretch) {
    for (const uint8_t* p = from; p < end; ++p) {
        if (*p == '\n') {
            judge.CountAndTest(line, static_cast<uint64_t>(p - line));
            line = p + 1;
        }
    }
    if (stretch == Stretch::Last && line < end) judge.CountAndTest(line, static_cast<uint64_t>(end - line));
    return line;
}

}  // namespace
