// The judgement of one line and the plain walk (line_judges.h), compiled once at the baseline; the
// pieces' 16-byte compares come from the baseline's primitives (match/simd.h), where it has them.
#include "scan/line_judges.h"

#include <cstring>

#include "match/simd.h"
#include "scan/line_split.h"

namespace {

// Maps only the bytes a-z, so 'a' (97) becomes 'A' (65); every other byte, those from 0x80 up
// included, is compared as it stands.
uint8_t Folded(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }

// Reads n bytes on both sides with no length test of its own, so the caller must know that n bytes
// lie there. With n of 0 it returns true.
bool FoldedEqual(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (Folded(a[i]) != Folded(b[i])) return false;
    return true;
}

// Whether xgram[0..L) matches: the plan's tests first, the matcher where they cannot decide.
[[gnu::always_inline]] inline bool Matches(const WildcardJudge& judge, const uint8_t* xgram, uint32_t L) {
    const WildcardPlan& plan = judge.Plan;
    // Comes first because the prefix and suffix cases below read the literal's n bytes without
    // testing L against n again; they rely on the plan's ShortestXgram being no shorter than its
    // literal.
    if (L < plan.ShortestXgram || L > plan.LongestXgram) return false;
    if (plan.EveryXgramMatches) return true;
    if (!plan.AnchorDecides)
        return WildcardMatchXgram(judge.Pattern, judge.PatternLength, xgram, L, judge.Workspace.Wildcard);
    const uint8_t* literal = judge.Pattern + plan.LiteralStart;
    const uint32_t n = plan.LiteralLength;
    switch (plan.Anchor) {
        case WildcardAnchor::Prefix: return FoldedEqual(xgram, literal, n);
        case WildcardAnchor::Suffix: return FoldedEqual(xgram + L - n, literal, n);
        default:
            // Adding n to at, rather than subtracting it from L, keeps the unsigned bound from
            // wrapping when n exceeds L: the loop then makes no pass. With L = 5 and n = 3 it
            // tries offsets 0, 1 and 2.
            for (uint32_t at = 0; at + n <= L; ++at)
                if (FoldedEqual(xgram + at, literal, n)) return true;
            return false;
    }
}

[[gnu::always_inline]] inline void WildcardTestChecked(WildcardJudge& judge, const uint8_t* line, uint64_t rawLength) {
    // The bound is tested on the 64-bit length before it is narrowed, and the zero test guards the
    // read of line[length - 1]. A line holding just a CR passes with a raw length of 1 and is
    // matched as an empty xgram, whereas a line without a byte is skipped.
    if (rawLength == 0 || rawLength >= judge.Settings.LineBound) return;
    auto length = static_cast<uint32_t>(rawLength);
    if (line[length - 1] == '\r') --length;
    if (Matches(judge, line, length)) {
        judge.Counters.Dumped += 1;
        WriteRecord(judge.Settings, judge.Workspace.Records, line, length);
    }
}

// Total counts the line whatever its length, Checked only one of admissible length. The test is
// made here, ahead of the same one in WildcardTestChecked, because that function also serves lines
// whose counting is done elsewhere and so touches neither count.
[[gnu::always_inline]] inline void WildcardCountAndTest(WildcardJudge& judge, const uint8_t* line, uint64_t rawLength) {
    judge.Counters.Total += 1;
    if (rawLength == 0 || rawLength >= judge.Settings.LineBound) return;
    judge.Counters.Checked += 1;
    WildcardTestChecked(judge, line, rawLength);
}

// ---- The fuzzy pieces: whether some piece of pattern stands in xgram[0..L) within k bytes of its
// place. May read up to readableEnd (from 17 bytes before it on, only xgram[0..L)).

// Every piece's places in the xgram's first 16 bytes whose first two bytes agree, without a branch
// (most xgrams have none at all), then the rest of each piece at those places.
template <typename S>
[[gnu::always_inline]] inline bool InFirstSixteen(const PatternPieces& pieces, const uint8_t* pattern,
                                                  const uint8_t* xgram, uint32_t L) {
    const auto here = S::Load16(xgram);
    // The second load, one byte further on, lines up each place's following byte with the place
    // itself, so both bytes are compared at once. It reaches xgram[16], which is why MayMatch asks
    // for 17 readable bytes.
    const auto next = S::Load16(xgram + 1);
    uint32_t places[PatternPieces::MostPieces];
    uint32_t any = 0;
    for (uint32_t i = 0; i < pieces.Count; ++i) {
        const uint32_t firstTwo =
            S::BothEqualBits16(here, S::Load16(pieces.FirstRepeated[i]), next, S::Load16(pieces.SecondRepeated[i]));
        // Places o <= L - n keep the piece inside the xgram.
        const uint32_t n = pieces.Length[i];
        // Sets bits 0 to L - n: with L = 10 and n = 4, (2 << 6) - 1 = 127, the places 0 to 6. From
        // L - n = 31 on, the shift drops the only bit and subtracting 1 from zero gives all ones.
        // A piece longer than the xgram gets no place. The mask also discards agreements with
        // bytes loaded from beyond the xgram.
        const uint32_t inside = L >= n ? (uint32_t{2} << (L - n < 31 ? L - n : 31)) - 1 : 0;
        places[i] = firstTwo & pieces.Places[i] & inside;
        any |= places[i];
    }
    if (any == 0) return false;
    for (uint32_t i = 0; i < pieces.Count; ++i) {
        // Each pass takes the lowest place left, and left & (left - 1) clears it.
        for (uint32_t left = places[i]; left != 0; left &= left - 1) {
            const auto at = static_cast<uint32_t>(__builtin_ctz(left));
            // The first two bytes are known to agree, so the compare starts at the third; a piece
            // must therefore have at least two bytes. This compare is exact, with no folding of
            // letters.
            if (std::memcmp(xgram + at + 2, pattern + pieces.Start[i] + 2, pieces.Length[i] - 2) == 0) return true;
        }
    }
    return false;
}

// The same for up to four pieces in one compare, through the build's FourPiecesPlaces.
bool InFirstSixteenAtOnce(const PatternPieces& pieces, FourPiecesPlacesFunction fourPiecesPlaces,
                          const uint8_t* pattern, const uint8_t* xgram, uint32_t L) {
    const PatternCut& cut = pieces.Cut;
    // Each piece owns 16 bits of the mask, one per place. L indexes InsideByLength without a test
    // here, so it relies on Admits having held the length to judge.Longest.
    uint64_t places = fourPiecesPlaces(xgram, cut.FirstLanes, cut.SecondLanes) & cut.PlacesAll & cut.InsideByLength[L];
    for (; places != 0; places &= places - 1) {
        const int bit = __builtin_ctzll(places);
        // The bit number splits into piece and place: bit 37 is piece 2 (37 >> 4) at place 5 (37 &
        // 15).
        const uint32_t i = static_cast<uint32_t>(bit) >> 4;
        const uint32_t at = static_cast<uint32_t>(bit) & 15;
        if (std::memcmp(xgram + at + 2, pattern + pieces.Start[i] + 2, pieces.Length[i] - 2) == 0) return true;
    }
    return false;
}

// Each piece at each of its places, byte by byte.
bool ByteByByte(const PatternPieces& pieces, const uint8_t* pattern, uint32_t k, const uint8_t* xgram, uint32_t L) {
    for (uint32_t i = 0; i < pieces.Count; ++i) {
        const uint32_t n = pieces.Length[i];
        // Has to precede the bounds below, where L - n would wrap for a piece longer than the
        // xgram.
        if (n > L) continue;
        const uint8_t* piece = pattern + pieces.Start[i];
        const uint32_t lowest = pieces.Start[i] > k ? pieces.Start[i] - k : 0;
        // The window is k bytes either side of the piece's own place, cut to the xgram. For a
        // piece starting at 6 with n = 4, k = 2 and L = 11, the places are 4 to 7, since 8 would
        // run past the end. Where lowest exceeds highest the loop makes no pass.
        const uint32_t highest = pieces.Start[i] + k < L - n ? pieces.Start[i] + k : L - n;
        for (uint32_t at = lowest; at <= highest; ++at) {
            if (xgram[at] == piece[0] && xgram[at + 1] == piece[1] &&
                std::memcmp(xgram + at + 2, piece + 2, n - 2) == 0)
                return true;
        }
    }
    return false;
}

// A filter ahead of the distance test: false drops the line, true only means that the distance
// must still be computed.
[[gnu::always_inline]] inline bool MayMatch(const FuzzyJudge& judge, const uint8_t* xgram, uint32_t L) {
    const PatternPieces& pieces = judge.Pieces;
    // No pieces means no condition. Without this line the searches below would find nothing and
    // reject every line, those of the plain walk included.
    if (pieces.Count == 0) return true;
    const uint8_t* const pattern = judge.Settings.TypedPattern;
    if constexpr (Simd::HasBytes16) {
        if (pieces.FitSixteen && judge.ReadableEnd - xgram >= 17) {
            if (judge.FourPiecesPlaces != nullptr && pieces.Count <= PatternPieces::PiecesAtOnce)
                return InFirstSixteenAtOnce(pieces, judge.FourPiecesPlaces, pattern, xgram, L);
            return InFirstSixteen<Simd>(pieces, pattern, xgram, L);
        }
    }
    return ByteByByte(pieces, pattern, judge.Bound, xgram, L);
}

// Whether a line of this raw length is Checked: its xgram (one CR before the LF dropped) lies in
// the window; 127 bytes before a bare LF are longer than Longest and skipped like every over-long
// line. Sets length to the xgram's length when it is.
[[gnu::always_inline]] inline bool Admits(const FuzzyJudge& judge, const uint8_t* line, uint64_t rawLength,
                                          uint32_t& length) {
    // The tests on the raw length come before the narrowing to 32 bits and before the read of the
    // last byte, which needs a line that is not empty.
    if (!InWindow(judge, rawLength) || rawLength == 0) return false;
    length = static_cast<uint32_t>(rawLength);
    if (line[length - 1] == '\r') --length;
    // The window applies to the length without the CR. With Shortest 6 and Longest 10, a raw
    // length of 11 can be admitted if it ends in CR but not otherwise, and a raw length of 6 that
    // ends in CR leaves 5 and is refused.
    return length >= judge.Shortest && length <= judge.Longest;
}

// An admitted xgram that is already counted as Checked: the pieces, then the distance test.
[[gnu::always_inline]] inline void Judge(FuzzyJudge& judge, const uint8_t* xgram, uint32_t length) {
    if (!MayMatch(judge, xgram, length)) return;
    if (BoundedLevenshtein(xgram, length, judge.Settings.TypedPattern, judge.PatternLength, judge.Bound,
                           judge.Workspace.Levenshtein)) {
        WriteRecord(judge.Settings, judge.Workspace.Records, xgram, length);
        judge.Counters.Dumped += 1;
    }
}

// For lines already counted as Checked: Admits runs again because it yields the xgram's length,
// but no count other than Dumped changes. FuzzyTestCounted is the variant for lines counted in
// Total only.
[[gnu::always_inline]] inline void FuzzyTestChecked(FuzzyJudge& judge, const uint8_t* line, uint64_t rawLength) {
    uint32_t length = 0;
    if (Admits(judge, line, rawLength, length)) Judge(judge, line, length);
}

[[gnu::always_inline]] inline void FuzzyTestCounted(FuzzyJudge& judge, const uint8_t* line, uint64_t rawLength) {
    uint32_t length = 0;
    if (!Admits(judge, line, rawLength, length)) return;
    judge.Counters.Checked += 1;
    Judge(judge, line, length);
}

[[gnu::always_inline]] inline void FuzzyCountAndTest(FuzzyJudge& judge, const uint8_t* line, uint64_t rawLength) {
    judge.Counters.Total += 1;
    FuzzyTestCounted(judge, line, rawLength);
}

// Fills only the first Count entries of each array from the cut, so loops over the pieces must
// stop at Count. The repeated bytes are copied 16 at a time, the width InFirstSixteen loads.
PatternPieces PiecesOf(const PatternCut& cut) {
    PatternPieces pieces{cut};
    pieces.Count = cut.Count;
    pieces.FitSixteen = cut.FitSixteen;
    for (uint32_t i = 0; i < cut.Count; ++i) {
        pieces.Start[i] = cut.Start[i];
        pieces.Length[i] = cut.Length[i];
        pieces.Places[i] = cut.Places[i];
        std::memcpy(pieces.FirstRepeated[i], cut.FirstRepeated[i], 16);
        std::memcpy(pieces.SecondRepeated[i], cut.SecondRepeated[i], 16);
    }
    return pieces;
}

// The plain walk's cut: no pieces, no condition.
const PatternCut NoCut{};

// The line may begin before from, but the bytes between the two are not searched, so they must
// hold no LF. Returns the start of the line still open at end, for the caller to carry on with.
// For "ab\ncd" it judges "ab" and returns the address of "cd".
template <auto countAndTest, typename Judge>
const uint8_t* OneByOne(Judge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end, Stretch stretch) {
    for (const uint8_t* p = from; p < end; ++p) {
        if (*p == '\n') {
            countAndTest(judge, line, static_cast<uint64_t>(p - line));
            line = p + 1;
        }
    }
    // Only the last stretch may judge a line without an LF; elsewhere its remainder is still to
    // come. When the text ends in an LF, line equals end and no extra empty line is counted.
    if (stretch == Stretch::Last && line < end) countAndTest(judge, line, static_cast<uint64_t>(end - line));
    return line;
}

}  // namespace

// The members offer other callers the same judgement that is inlined in this file: TestChecked for
// lines already counted, CountAndTest for lines not yet counted.
void WildcardJudge::TestChecked(const uint8_t* line, uint64_t rawLength) {
    WildcardTestChecked(*this, line, rawLength);
}
void WildcardJudge::CountAndTest(const uint8_t* line, uint64_t rawLength) {
    WildcardCountAndTest(*this, line, rawLength);
}

WildcardJudge MakeWildcardJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                                Judging judging) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    // The plain plan has no anchor and lets no shortcut decide, so each line of admissible length
    // goes to the matcher.
    const WildcardPlan plan = judging == Judging::Plain
                                  ? WildcardPlan{WildcardAnchor::None, 0, 0, 0, 0, false, false, 0, UINT32_MAX}
                                  : settings.Plan;
    return {settings, workspace, counters, plan, settings.PatternBuffer, m};
}

void FuzzyJudge::TestChecked(const uint8_t* line, uint64_t rawLength) { FuzzyTestChecked(*this, line, rawLength); }
void FuzzyJudge::TestCounted(const uint8_t* line, uint64_t rawLength) { FuzzyTestCounted(*this, line, rawLength); }
void FuzzyJudge::CountAndTest(const uint8_t* line, uint64_t rawLength) { FuzzyCountAndTest(*this, line, rawLength); }

FuzzyJudge MakeFuzzyJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                          Judging judging) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const auto k = static_cast<uint32_t>(settings.AtMostLevenshteinDistance);
    // Lengths that differ by more than k cannot be within distance k, so the window is m - k to m
    // + k: 17 to 23 for m = 20 and k = 3. The sum is taken in 64 bits so that it cannot wrap
    // before it is capped, and the lower end stops at 0 when k reaches m.
    const uint64_t longest = uint64_t{m} + k;
    return {settings,
            workspace,
            counters,
            m,
            k,
            m > k ? m - k : 0,
            static_cast<uint32_t>(longest < MaxLevenshteinXgramLength ? longest : MaxLevenshteinXgramLength),
            PiecesOf(judging == Judging::Plain ? NoCut : settings.Cut)};
}

// Adds to Checked and Dumped but not to Total, which must have been counted for these lines
// already. Each end is exclusive: the address of the line's LF, not the byte after it.
void TestCountedLines(FuzzyJudge& judge, const uint8_t* const* lines, const uint8_t* const* ends, int count) {
    for (int i = 0; i < count; ++i) FuzzyTestCounted(judge, lines[i], static_cast<uint64_t>(ends[i] - lines[i]));
}

namespace {

// The two overloads let JudgeCandidates serve either judge. Both leave Total and Checked alone, so
// the lines of candidates must be counted elsewhere.
[[gnu::always_inline]] inline void TestCheckedOf(WildcardJudge& judge, const uint8_t* line, uint64_t rawLength) {
    WildcardTestChecked(judge, line, rawLength);
}
[[gnu::always_inline]] inline void TestCheckedOf(FuzzyJudge& judge, const uint8_t* line, uint64_t rawLength) {
    FuzzyTestChecked(judge, line, rawLength);
}

}  // namespace

// Judges the lines of one 64-byte block's candidates, lowest bit first. A candidate marks the
// line's first byte for Prefix, its LF for Suffix and some byte within it for Inner. The result
// must be passed back in with the next block, so that a line reaching across blocks is judged
// once.
template <WildcardAnchor Anchor, typename Judge>
const uint8_t* JudgeCandidates(Judge& judge, const uint8_t* p, uint64_t candidates, uint64_t lineFeeds,
                               const uint8_t* blockLineStart, const uint8_t* vectorEnd, const uint8_t* judgedUntil) {
    while (candidates != 0) {
        const int bit = __builtin_ctzll(candidates);
        candidates &= candidates - 1;
        const uint8_t* const at = p + bit;
        if constexpr (Anchor == WildcardAnchor::Inner) {
            // Several candidates can fall in one line; skipping those before judgedUntil keeps its
            // record from being written twice.
            if (at < judgedUntil) continue;
        }
        const uint8_t* line = at;
        if constexpr (Anchor != WildcardAnchor::Prefix) {
            // Keeps the LFs below the candidate; the highest of them ends the previous line. With
            // LFs at bits 9 and 30 and a candidate at 20, clz is 54 and the line starts at p + 10.
            // With none below, the line began in an earlier block or at this block's start, which
            // blockLineStart tells.
            const uint64_t before = lineFeeds & ((uint64_t{1} << bit) - 1);
            line = before != 0 ? p + 64 - __builtin_clzll(before) : blockLineStart;
        }
        const uint8_t* lineEnd = at;
        if constexpr (Anchor != WildcardAnchor::Suffix) {
            // Keeps the LFs from the candidate's own bit upwards, the lowest of which ends the
            // line: bit 30 in the example above. The own bit counts because a Prefix candidate may
            // sit on the LF of an empty line.
            const uint64_t after = lineFeeds & ~((uint64_t{1} << bit) - 1);
            if (after != 0) {
                lineEnd = p + __builtin_ctzll(after);
            } else {
                // Requires p + 64 <= vectorEnd, since the difference becomes an unsigned size.
                const void* found = std::memchr(p + 64, '\n', static_cast<size_t>(vectorEnd - (p + 64)));
                // A line whose LF lies behind the blocks is judged with the last stretch.
                lineEnd = found != nullptr ? static_cast<const uint8_t*>(found) : vectorEnd;
            }
            if (lineEnd >= vectorEnd) {
                // Marks everything up to vectorEnd as dealt with, so further Inner candidates in
                // this open line do not repeat the search for its LF.
                judgedUntil = vectorEnd;
                continue;
            }
            judgedUntil = lineEnd + 1;
        }
        TestCheckedOf(judge, line, static_cast<uint64_t>(lineEnd - line));
    }
    return judgedUntil;
}

// The template's body is visible only in this source file, so callers elsewhere can link to just
// the pairs instantiated here; a new pair of anchor and judge needs its own instantiation.
template const uint8_t* JudgeCandidates<WildcardAnchor::Prefix, WildcardJudge>(WildcardJudge&, const uint8_t*, uint64_t,
                                                                               uint64_t, const uint8_t*, const uint8_t*,
                                                                               const uint8_t*);
template const uint8_t* JudgeCandidates<WildcardAnchor::Suffix, WildcardJudge>(WildcardJudge&, const uint8_t*, uint64_t,
                                                                               uint64_t, const uint8_t*, const uint8_t*,
                                                                               const uint8_t*);
template const uint8_t* JudgeCandidates<WildcardAnchor::Inner, WildcardJudge>(WildcardJudge&, const uint8_t*, uint64_t,
                                                                              uint64_t, const uint8_t*, const uint8_t*,
                                                                              const uint8_t*);
template const uint8_t* JudgeCandidates<WildcardAnchor::Inner, FuzzyJudge>(FuzzyJudge&, const uint8_t*, uint64_t,
                                                                           uint64_t, const uint8_t*, const uint8_t*,
                                                                           const uint8_t*);

// Adds each line to Total as well, so a stretch handed to either overload must not hold lines that
// have been counted before.
const uint8_t* JudgeOneByOne(WildcardJudge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end,
                             Stretch stretch) {
    return OneByOne<WildcardCountAndTest>(judge, line, from, end, stretch);
}
const uint8_t* JudgeOneByOne(FuzzyJudge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end,
                             Stretch stretch) {
    return OneByOne<FuzzyCountAndTest>(judge, line, from, end, stretch);
}

// The per-line calls inline here: every line is judged.
void EveryLineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                   SliceCounters& counters, uint32_t start, uint32_t end) {
    // The workspace outlives the call and its Levenshtein part is handed to every distance test,
    // so it is reset before this range's first line.
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    // The end is inclusive: start == end is a range of one byte. Widening before the addition
    // keeps an end of UINT32_MAX from wrapping to 0.
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    auto walk = [&](auto& judge, auto countAndTest) {  // countAndTest: a lambda, so that it inlines
        const uint8_t* tail = ForEachLine(buffer + start, rangeEnd, [&](const uint8_t* line, uint64_t rawLength) {
            countAndTest(judge, line, rawLength);
        });
        // Bytes behind the range's last LF (only the final chunk has any) are the file's last line.
        if (tail < rangeEnd) countAndTest(judge, tail, static_cast<uint64_t>(rangeEnd - tail));
    };
    if (settings.SearchRegime == Regime::Fuzzy) {
        // Plain judging gives the judge no pieces, so every admitted line goes straight to the
        // distance test.
        FuzzyJudge judge = MakeFuzzyJudge(settings, workspace, counters, Judging::Plain);
        walk(judge,
             [](FuzzyJudge& j, const uint8_t* line, uint64_t rawLength) { FuzzyCountAndTest(j, line, rawLength); });
    } else {
        // The wildcard matcher folds letters in every comparison and its classes ignore case, so the
        // xgram needs no lowered copy: the answers are those for the lowered xgram.
        WildcardJudge judge = MakeWildcardJudge(settings, workspace, counters, Judging::Plain);
        walk(judge, [](WildcardJudge& j, const uint8_t* line, uint64_t rawLength) {
            WildcardCountAndTest(j, line, rawLength);
        });
    }
}
