// Internal to the line scan: the judgement of one line, shared by every path of both line regimes
// and compiled once (line_judges.cpp): the wildcards judge (the plan's length window and deciding
// anchor, then the matcher), the fuzzy judge (the length window, the pieces of the cut, then the
// distance test), the walk that judges the lines of a short stretch one by one, and the plain walk
// over every line. The block kernels of every build (line_kernels.h) call them where a line is a
// candidate; the plain walk, which judges every line, lives with them so that they inline into it.
//
// The per-target builds include this header, so it holds data and declarations only, and inline
// code in an anonymous namespace: nothing that one build could compile for its own instruction set
// and another then call.
#pragma once

#include <cstdint>

#include "scan/line_paths.h"
#include "scan/scan.h"

// The wildcards regime's judgement of one line, shared by every wildcards path.
struct WildcardJudge {
    const RunSettings& Settings;
    SliceWorkspace& Workspace;
    SliceCounters& Counters;
    const WildcardPlan Plan;
    const uint8_t* const Pattern;
    const uint32_t PatternLength;

    // A line the caller has counted in Total and, when it is within the bound, in Checked.
    void TestChecked(const uint8_t* line, uint64_t rawLength);
    // A line nothing has counted yet.
    void CountAndTest(const uint8_t* line, uint64_t rawLength);
};

// Plain: every checked line goes to the matcher (the plan's window and deciding anchor unused).
enum class Judging : bool { Plain, WithFilters };
WildcardJudge MakeWildcardJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                                Judging judging);

// A range's copy of what the pieces' test reads for every line (PatternCut, line_plan.h): the judge's
// own, so that the test of a line reads nothing through the settings but the cut's tables for four
// pieces at once.
struct PatternPieces {
    static constexpr uint32_t MostPieces = PatternCut::MostPieces;
    static constexpr uint32_t PiecesAtOnce = PatternCut::PiecesAtOnce;
    const PatternCut& Cut;
    uint32_t Count = 0;
    bool FitSixteen = false;
    uint32_t Start[MostPieces] = {};
    uint32_t Length[MostPieces] = {};
    uint32_t Places[MostPieces] = {};
    alignas(16) uint8_t FirstRepeated[MostPieces][16] = {};
    alignas(16) uint8_t SecondRepeated[MostPieces][16] = {};
};

// Bit 16 i + o set where xgram[o] and xgram[o + 1] are piece i's first two bytes, for up to four
// pieces (PatternCut's FirstLanes and SecondLanes): a build whose primitives compare 64 bytes into a
// mask gives the judge its own (line_kernels.h), the others none.
using FourPiecesPlacesFunction = uint64_t (*)(const uint8_t* xgram, const uint8_t* firstLanes,
                                              const uint8_t* secondLanes);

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
    FourPiecesPlacesFunction FourPiecesPlaces = nullptr;

    // A line the caller has counted in Total and, when the judge admits it, in Checked.
    void TestChecked(const uint8_t* line, uint64_t rawLength);
    // A line the caller has counted in Total.
    void TestCounted(const uint8_t* line, uint64_t rawLength);
    void CountAndTest(const uint8_t* line, uint64_t rawLength);
};

FuzzyJudge MakeFuzzyJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                          Judging judging);
// The lines lines[i] .. ends[i] (i < count; ends[i] its LF), counted in Total: each as TestCounted,
// a block's lines in one call.
void TestCountedLines(FuzzyJudge& judge, const uint8_t* const* lines, const uint8_t* const* ends, int count);

// Judges the lines of the candidates in the block p[0..64) (candidates, not 0), each line once and
// in order, with a judge whose lines are already counted in Total and Checked, and returns where the
// next inner candidate's line may begin (the prefix and suffix paths pass it on unread). A
// candidate's line begins at it (prefix) or behind the block's LF before it (at blockLineStart
// without one) and ends at it (suffix) or at the first LF from it; a line whose LF lies behind
// vectorEnd is left to the last stretch. The fuzzy pieces' candidates lie anywhere in their lines,
// as an inner anchor's do. One call per block that holds a candidate (most blocks hold none, and the
// kernels' loop over the blocks, free of calls, keeps its constants and state in registers); the
// judge inlines into it. Built for the anchors of the wildcards regime and for Inner with the fuzzy
// judge.
template <WildcardAnchor Anchor, typename Judge>
const uint8_t* JudgeCandidates(Judge& judge, const uint8_t* p, uint64_t candidates, uint64_t lineFeeds,
                               const uint8_t* blockLineStart, const uint8_t* vectorEnd, const uint8_t* judgedUntil);

// Judges the lines whose LFs lie in [from, end) one by one, the first having begun at line, byte by
// byte (the stretches given to it are short); for the range's last stretch (end is the range's end) also
// the bytes behind the last LF, the file's last line. Returns where the line behind the last LF begins.
enum class Stretch : bool { Inner, Last };
const uint8_t* JudgeOneByOne(WildcardJudge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end,
                             Stretch stretch);
const uint8_t* JudgeOneByOne(FuzzyJudge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end,
                             Stretch stretch);

// every-line: the plain walk, each line cut out and judged in turn (LineScan's contract).
void EveryLineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                   SliceCounters& counters, uint32_t start, uint32_t end);

namespace {

inline bool IsAlpha(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Whether a line of this raw length can hold an xgram inside the fuzzy judge's window: Shortest ..
// Longest bytes and maybe a CR behind them. The kernels test it before a call for most lines.
inline bool InWindow(const FuzzyJudge& judge, uint64_t rawLength) {
    return rawLength - judge.Shortest <= uint64_t{judge.Longest} + 1 - judge.Shortest;
}

}  // namespace
