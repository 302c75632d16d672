// What the line scan works out from the pattern alone, once per run at set-up (ChooseFastPaths,
// fast_paths.h), and keeps in RunSettings: the wildcards regime's plan and the fuzzy regime's cut of
// the pattern into pieces. Neither holds anything of an instruction set: the block kernels of every
// build read them as they are.
#pragma once

#include <cstdint>

#include "match/limits.h"

// What a wildcard pattern tells about the xgrams it can match.
// The anchor is a run of literal bytes that every match holds: at the xgram's start (Prefix), at its
// end (Suffix) or anywhere (Inner); None when the pattern has no literal worth searching for.
enum class WildcardAnchor : uint8_t { None, Prefix, Suffix, Inner };
struct WildcardPlan {
    WildcardAnchor Anchor;
    uint32_t LiteralStart;   // the anchor's bytes are pattern[LiteralStart .. LiteralStart + LiteralLength)
    uint32_t LiteralLength;  // 0 with no anchor
    // The two literal bytes the fast paths probe for, as offsets into the anchor (ProbeNear <=
    // ProbeFar < LiteralLength; equal for a one-byte anchor): the least common byte, and of the
    // anchor's two ends the one farther from it, whose byte is least tied to it.
    uint32_t ProbeNear;
    uint32_t ProbeFar;
    // Every other pattern byte is a star: holding the anchor where it says is the whole match.
    bool AnchorDecides;
    // The pattern matches every xgram, of any length and bytes, the empty one too: it holds a star and
    // nothing but items that may take nothing ("*", "**", "^*|", "*@."), so the star takes the whole
    // xgram. Any other pattern refuses some xgram the wildcards bound lets through: a one-byte item
    // refuses the empty xgram (the line of one CR), and without a star, no more than 126 items cover
    // a line of letters and digits in turn.
    bool EveryXgramMatches;
    // Lengths an xgram may have and still match: one byte per literal, hash, dollar and tilde at the
    // least; one per pattern byte at the most when no star, dot or backtick can take more.
    uint32_t ShortestXgram;
    uint32_t LongestXgram;  // UINT32_MAX when a run wildcard makes it unbounded
};

// Reads pattern[0..m) (lowered or not; 1 <= m <= MaxPatternLength) only. Prefers an anchor at
// either end (one line start or end to test per line) over an inner run, and an inner run only
// from two bytes on.
WildcardPlan PlanWildcardScan(const uint8_t* pattern, uint32_t m);

// A cheap necessary condition of the fuzzy test. Cut the pattern into k + 1 pieces: an alignment
// with at most k edits leaves at least one piece untouched, so that piece stands in the xgram
// exactly, moved by at most k bytes from its place in the pattern (each edit before it moves it by
// one at most). Used when every piece has three bytes or more: shorter pieces stand in most lines
// of a word list by chance, and the distance test, seeing fewer of the sorted lines, reuses fewer
// rows, which costs more than the filter saves.
struct PatternCut {
    static constexpr uint32_t MostPieces = 16;
    // Up to this many pieces are tested at once by a 64-byte compare: 16 lanes per piece.
    static constexpr uint32_t PiecesAtOnce = 4;
    uint32_t Count = 0;  // 0: no condition
    uint32_t Start[MostPieces] = {};
    uint32_t Length[MostPieces] = {};
    // Where every piece's places lie within an xgram's first 16 bytes, one 16-byte compare per piece
    // finds them: bit o of Places[i] is set for the places o that piece i may take.
    bool FitSixteen = false;
    uint32_t Places[MostPieces] = {};
    // Each piece's first (second) byte 16 times over, for the 16-byte compares of those places.
    alignas(16) uint8_t FirstRepeated[MostPieces][16] = {};
    alignas(16) uint8_t SecondRepeated[MostPieces][16] = {};
    // With FitSixteen and at most PiecesAtOnce pieces: lanes 16 i .. 16 i + 15 hold piece i's first
    // (second) byte, bit 16 i + o of PlacesAll is Places[i]'s bit o, and InsideByLength[L] has the
    // places that keep each piece inside an xgram of L bytes.
    alignas(64) uint8_t FirstLanes[64] = {};
    alignas(64) uint8_t SecondLanes[64] = {};
    uint64_t PlacesAll = 0;
    uint64_t InsideByLength[MaxLevenshteinXgramLength + 1] = {};

    // How many pieces a pattern of m bytes is cut into for the bound k: 0 when the pieces would be
    // shorter than three bytes or too many.
    static uint32_t CountFor(uint32_t m, uint32_t k) { return k < MostPieces && m >= 3 * (k + 1) ? k + 1 : 0; }
};

// The cut of pattern[0..m) for the bound k (compared as unsigned); Count 0 when CountFor gives 0.
PatternCut CutPattern(const uint8_t* pattern, uint32_t m, uint32_t k);
