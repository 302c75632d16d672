// Internal to the line scan: the block kernels of the fast paths, over this build's primitives
// (match/simd.h), calling the judges of one line (line_judges.h, compiled once) for the candidate
// lines and the short stretches. Included by the files built once per SIMD target (generated from
// line_scan_target.cpp.in, each compiled with its target's instruction sets), so everything
// here has internal linkage and uses compiler builtins, never an inline function of another header
// that the builds could share. The wildcard plan and the fuzzy cut come ready from the run's
// settings (line_plan.h).
//
// The fast paths walk the range 64 bytes at a time. Total and Checked come from the block's LF mask
// (every LF is a line; an LF right behind another LF, or at the range's start, ends an empty line;
// only the first LF of a block can end a line as long as the wildcards bound). Lines are cut out
// only where the block holds a candidate. Near the range's ends, where a block's tests would read
// outside the range, the lines are judged one by one as the plain walk does; the range's three
// stretches:
//
//   start   head (to a cache line; suffix tests read back to a probe and a CR)   vector end   end
//   | one by one |  64-byte blocks: LFs counted, candidates judged  | one by one + tail |
//
// A line belongs to the stretch that holds its LF (the tail, a last line without LF, to the last one),
// so no line is judged twice and none is missed; only the line that runs from the head into the
// blocks, counted there, is judged before them when a prefix or inner candidate could hide in its head.
//
// Its length (over 500 lines) has a reason: the kernels share the stretch walk and the block helpers
// above, and every build includes them as one unit with internal linkage; split into headers of their
// own, each would have to carry the same rule of internal linkage and the same helpers.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "match/simd.h"
#include "scan/line_judges.h"
#include "scan/line_paths.h"
#include "scan/scan.h"

namespace {

// Bit i is set when (block[i] | orBits) == value, for the 64 bytes block[0..64): with orBits 0x20 and
// a lower-case letter as value it finds that letter in either case, with orBits 0 the byte itself.
// Reads exactly block[0..64).
inline uint64_t ByteMask64(const uint8_t* block, uint8_t orBits, uint8_t value) {
    return Simd::ByteMask64(block, orBits, value);
}
inline int BitCount(uint64_t mask) { return Simd::BitCount(mask); }
// The line starts of a block from its LF mask and the mask of the block before: bit i is set when
// the byte before i is an LF (one double shift).
inline uint64_t LineStartsOf(uint64_t lineFeeds, uint64_t lineFeedsBefore) {
    return static_cast<uint64_t>(((static_cast<unsigned __int128>(lineFeeds) << 64) | lineFeedsBefore) >> 63);
}
inline int LowestBit(uint64_t mask) { return __builtin_ctzll(mask); }         // mask != 0
inline int BitsAboveHighest(uint64_t mask) { return __builtin_clzll(mask); }  // mask != 0
inline uint64_t BitsBelow(uint64_t mask, int bit) { return mask & ((uint64_t{1} << bit) - 1); }
inline uint64_t BitsFrom(uint64_t mask, int bit) { return mask & ~((uint64_t{1} << bit) - 1); }

// One byte test of a candidate position: the byte at the offset equals the literal byte, in either
// case when it is a letter.
struct ByteProbe {
    int32_t Offset;
    uint8_t OrBits;
    uint8_t Value;
};

ByteProbe ProbeFor(int32_t offset, uint8_t literal) {
    if (IsAlpha(literal)) return {offset, 0x20, static_cast<uint8_t>(literal | 0x20)};
    return {offset, 0, literal};
}

inline uint64_t Probe(const uint8_t* block, const ByteProbe& probe) {
    return ByteMask64(block + probe.Offset, probe.OrBits, probe.Value);
}

// How far ahead of the blocks the wildcards scans ask for the bytes to come (a hint, never a read):
// 4 KiB, as for the fuzzy pieces.
inline constexpr int WildcardPrefetchDistance = 4096;

// wildcards-prefix, -suffix and -inner: the blocks' LF masks give the counts, the probes of the
// anchor's bytes the candidate lines, which alone are cut out and judged.
template <WildcardAnchor Anchor>
void AnchoredWildcardScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                          SliceCounters& counters, uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    WildcardJudge judge = MakeWildcardJudge(settings, workspace, counters, Judging::WithFilters);
    const uint8_t* const literal = judge.Pattern + judge.Plan.LiteralStart;
    const auto n = static_cast<int32_t>(judge.Plan.LiteralLength);
    const uint64_t lineBound = settings.LineBound;

    // Prefix and inner candidates: the literal's starts that hold its two probed bytes (the rest is
    // for the judge). Suffix candidates: the LFs with those bytes where the literal would end right
    // before them, or before a CR before them. (A one-byte literal is probed twice.)
    const auto nearOffset = static_cast<int32_t>(judge.Plan.ProbeNear);
    const auto farOffset = static_cast<int32_t>(judge.Plan.ProbeFar);
    ByteProbe first{};
    ByteProbe second{};
    const ByteProbe carriageReturn = ProbeFor(-1, '\r');
    int32_t behind = 0;
    int32_t ahead = 0;
    if constexpr (Anchor == WildcardAnchor::Suffix) {
        first = ProbeFor(farOffset - n, literal[farOffset]);
        second = ProbeFor(nearOffset - n, literal[nearOffset]);
        behind = n - nearOffset + 1;
    } else {
        first = ProbeFor(nearOffset, literal[nearOffset]);
        second = ProbeFor(farOffset, literal[farOffset]);
        ahead = farOffset;
    }
    const ByteProbe firstAfterCr{first.Offset - 1, first.OrBits, first.Value};
    const ByteProbe secondAfterCr{second.Offset - 1, second.OrBits, second.Value};

    const uint8_t* const rangeBegin = buffer + start;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    const auto rangeBytes = static_cast<uint64_t>(rangeEnd - rangeBegin);
    // The blocks start on a 64-byte boundary of memory, so that the block's own load never straddles
    // two cache lines; the head before it (at most 63 bytes more) is judged one by one.
    const uint64_t headBytes = behind + (uint64_t{0} - reinterpret_cast<uintptr_t>(rangeBegin + behind)) % 64;
    const uint8_t* const vectorBegin = rangeBegin + (rangeBytes < headBytes ? rangeBytes : headBytes);
    const auto vectorRoom = static_cast<uint64_t>(rangeEnd - vectorBegin);
    const uint64_t blocks = vectorRoom >= uint64_t(64 + ahead) ? (vectorRoom - ahead) / 64 : 0;
    const uint8_t* const vectorEnd = vectorBegin + 64 * blocks;

    // previous: the LF mask of the block before p. When it holds an LF, the line running into block p
    // began behind its highest one, at most 64 bytes back, and so no line that ends in block p
    // reaches the wildcards bound; when it holds none, lineStart says where that line began.
    // A block behind one without LF, without LF itself or holding a candidate takes the careful
    // branch; the others (nearly all of a word list) only count their lines.
    const uint8_t* lineStart = JudgeOneByOne(judge, rangeBegin, rangeBegin, vectorBegin, Stretch::Inner);
    uint64_t previous = lineStart == vectorBegin ? uint64_t{1} << 63 : 0;
    static_assert(WildcardsLineBound >= 128, "a line ending behind a block with an LF is shorter than 128 bytes");
    const uint8_t* judgedUntil = vectorBegin;  // inner: candidates before it are judged
    // A line that begins in the head and ends in the blocks is counted there by its LF, and a suffix
    // candidate there is its LF; but its start, or a literal in its head, lies before the blocks,
    // so a prefix or inner candidate of its own could be missed: it is judged here, once, and the
    // inner candidates in it are passed over. (One whose LF lies behind the blocks is the last stretch's.)
    if constexpr (Anchor != WildcardAnchor::Suffix) {
        if (previous == 0 && vectorBegin < vectorEnd) {
            if (const void* found = std::memchr(vectorBegin, '\n', static_cast<size_t>(vectorEnd - vectorBegin))) {
                const auto* lineFeed = static_cast<const uint8_t*>(found);
                judge.TestChecked(lineStart, static_cast<uint64_t>(lineFeed - lineStart));
                judgedUntil = lineFeed + 1;
            }
        }
    }
    uint64_t total = 0;
    uint64_t checked = 0;
    // The candidates of block p, whose LF mask and line starts are given.
    auto candidatesOf = [&](const uint8_t* p, uint64_t lineFeeds, uint64_t lineStarts) {
        uint64_t candidates = Probe(p, first) & Probe(p, second);
        if constexpr (Anchor == WildcardAnchor::Prefix) candidates &= lineStarts;
        if constexpr (Anchor == WildcardAnchor::Suffix) {
            candidates = lineFeeds &
                         (candidates | (Probe(p, carriageReturn) & Probe(p, firstAfterCr) & Probe(p, secondAfterCr)));
        }
        return candidates;
    };
    // Block p once its lines are counted: the careful branch where it needs one, then previous.
    auto settle = [&](const uint8_t* p, uint64_t lineFeeds, uint64_t candidates) {
        if ((candidates != 0) | (previous == 0) | (lineFeeds == 0)) {
            // Where the line running into the block began; only the block's first LF can end a
            // line longer than 63 bytes.
            const uint8_t* const blockLineStart = previous != 0 ? p - BitsAboveHighest(previous) : lineStart;
            if (lineFeeds != 0 && static_cast<uint64_t>(p + LowestBit(lineFeeds) - blockLineStart) >= lineBound)
                checked -= 1;
            if (candidates != 0)
                judgedUntil =
                    JudgeCandidates<Anchor>(judge, p, candidates, lineFeeds, blockLineStart, vectorEnd, judgedUntil);
            lineStart = blockLineStart;
        }
        previous = lineFeeds;
    };
    // Two blocks a step, one test for both; an odd last block alone.
    const uint8_t* p = vectorBegin;
    for (; vectorEnd - p >= 128; p += 128) {
        __builtin_prefetch(p + WildcardPrefetchDistance);
        __builtin_prefetch(p + WildcardPrefetchDistance + 64);
        const uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        const uint64_t nextLineFeeds = ByteMask64(p + 64, 0, '\n');
        const uint64_t lineStarts = LineStartsOf(lineFeeds, previous);
        const uint64_t nextLineStarts = LineStartsOf(nextLineFeeds, lineFeeds);
        total += static_cast<uint64_t>(BitCount(lineFeeds) + BitCount(nextLineFeeds));
        checked += static_cast<uint64_t>(BitCount(lineFeeds & ~lineStarts) + BitCount(nextLineFeeds & ~nextLineStarts));
        const uint64_t candidates = candidatesOf(p, lineFeeds, lineStarts);
        const uint64_t nextCandidates = candidatesOf(p + 64, nextLineFeeds, nextLineStarts);
        if (((candidates | nextCandidates) != 0) | (previous == 0) | (lineFeeds == 0) | (nextLineFeeds == 0))
            [[unlikely]] {
            settle(p, lineFeeds, candidates);
            settle(p + 64, nextLineFeeds, nextCandidates);
        } else {
            previous = nextLineFeeds;
        }
    }
    if (p < vectorEnd) {
        const uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        const uint64_t lineStarts = LineStartsOf(lineFeeds, previous);
        total += static_cast<uint64_t>(BitCount(lineFeeds));
        checked += static_cast<uint64_t>(BitCount(lineFeeds & ~lineStarts));
        settle(p, lineFeeds, candidatesOf(p, lineFeeds, lineStarts));
    }
    if (previous != 0) lineStart = vectorEnd - BitsAboveHighest(previous);
    counters.Total += total;
    counters.Checked += checked;
    JudgeOneByOne(judge, lineStart, vectorEnd, rangeEnd, Stretch::Last);
}

// wildcards-every: the plan says every xgram matches (WildcardPlan::EveryXgramMatches), so every
// line the bound lets through is a record and no matcher is called. The blocks' LF masks give the
// lines; each LF ends one, from behind the LF before it (the first of a block from where the line
// running into it began, maybe blocks back). A line of 1 .. LineBound - 1 bytes (its CR included) is
// Checked and Dumped, its xgram noted as a span without a branch, and the spans go to WriteRecords
// in groups, which may copy in steps up to the range's end. The tail is judged one by one, by the
// judge, whose plan decides without the matcher too.
inline constexpr uint32_t EverySpansAtOnce = 256;
void EveryXgramScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                    SliceCounters& counters, uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    WildcardJudge judge = MakeWildcardJudge(settings, workspace, counters, Judging::WithFilters);
    const uint8_t* const rangeBegin = buffer + start;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    const uint8_t* const vectorEnd = rangeBegin + (static_cast<uint64_t>(rangeEnd - rangeBegin) & ~uint64_t{63});
    const uint64_t readable = uint64_t{end} + 1;  // from buffer on
    const uint64_t longestRaw = uint64_t{settings.LineBound} - 1;
    XgramSpan spans[EverySpansAtOnce];
    uint32_t noted = 0;
    const uint8_t* lineStart = rangeBegin;
    uint64_t total = 0;
    uint64_t admittedLines = 0;
    for (const uint8_t* p = rangeBegin; p < vectorEnd; p += 64) {
        __builtin_prefetch(p + WildcardPrefetchDistance);
        uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        if (lineFeeds == 0) continue;
        total += static_cast<uint64_t>(BitCount(lineFeeds));
        if (noted > EverySpansAtOnce - 64) {
            WriteRecords(settings, workspace.Records, buffer, readable, spans, noted);
            noted = 0;
        }
        do {
            const uint8_t* const at = p + LowestBit(lineFeeds);
            const auto rawLength = static_cast<uint64_t>(at - lineStart);
            // 1 .. LineBound - 1 bytes; an empty line has no byte before its LF to test for a CR.
            const bool admitted = rawLength - 1 < longestRaw;
            const uint64_t cr = admitted && at[-1] == '\r';
            spans[noted] = {static_cast<uint32_t>(lineStart - buffer), static_cast<uint32_t>(rawLength - cr)};
            noted += admitted;
            admittedLines += admitted;
            lineStart = at + 1;
            lineFeeds &= lineFeeds - 1;
        } while (lineFeeds != 0);
    }
    if (noted != 0) WriteRecords(settings, workspace.Records, buffer, readable, spans, noted);
    counters.Total += total;
    counters.Checked += admittedLines;
    counters.Dumped += admittedLines;
    JudgeOneByOne(judge, lineStart, vectorEnd, rangeEnd, Stretch::Last);
}

// fuzzy-window: the blocks' LF masks give Total and every line's length; only lines within the
// window of the distance bound are looked at, a block's in one call of the judge.
template <typename S = Simd>
void FuzzyWindowScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                     SliceCounters& counters, uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    FuzzyJudge judge = MakeFuzzyJudge(settings, workspace, counters, Judging::WithFilters);
    const uint8_t* const rangeBegin = buffer + start;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    judge.ReadableEnd = rangeEnd;
    const uint8_t* const vectorEnd = rangeBegin + (static_cast<uint64_t>(rangeEnd - rangeBegin) & ~uint64_t{63});
    const uint8_t* lineStart = rangeBegin;
    uint64_t total = 0;
    // A block's lines inside the window, judged in one call (TestCountedLines).
    const uint8_t* windowLines[64];
    const uint8_t* windowLineEnds[64];
    if constexpr (S::PacksLineFeeds) {
        // The lines that lie wholly in a block, their lengths from the packed LF positions: those
        // inside the window are judged, found again in the mask by their LF's number; the first
        // LF's line, which may have begun blocks back, is measured from lineStart.
        const typename S::LengthBounds bounds = S::LengthBoundsFor(judge.Shortest, judge.Longest);
        for (const uint8_t* p = rangeBegin; p < vectorEnd; p += 64) {
            const uint64_t lineFeeds = ByteMask64(p, 0, '\n');
            if (lineFeeds == 0) continue;
            const int count = BitCount(lineFeeds);
            total += static_cast<uint64_t>(count);
            const uint64_t inside = S::LinesWithin(lineFeeds, count, bounds);
            const uint8_t* const firstEnd = p + LowestBit(lineFeeds);
            windowLines[0] = lineStart;
            windowLineEnds[0] = firstEnd;
            int noted = InWindow(judge, static_cast<uint64_t>(firstEnd - lineStart));
            for (uint64_t left = inside; left != 0; left &= left - 1) {
                const uint64_t lane = uint64_t{1} << LowestBit(left);
                windowLines[noted] = p + LowestBit(S::Deposit(lane >> 1, lineFeeds)) + 1;
                windowLineEnds[noted] = p + LowestBit(S::Deposit(lane, lineFeeds));
                ++noted;
            }
            if (noted != 0) TestCountedLines(judge, windowLines, windowLineEnds, noted);
            lineStart = p + 64 - BitsAboveHighest(lineFeeds);
        }
    } else {
        // A block's lines inside the window are noted without a branch (which lines are is as good as
        // random), then judged.
        for (const uint8_t* p = rangeBegin; p < vectorEnd; p += 64) {
            uint64_t lineFeeds = ByteMask64(p, 0, '\n');
            total += static_cast<uint64_t>(BitCount(lineFeeds));
            int noted = 0;
            while (lineFeeds != 0) {
                const uint8_t* const at = p + LowestBit(lineFeeds);
                windowLines[noted] = lineStart;
                windowLineEnds[noted] = at;
                noted += InWindow(judge, static_cast<uint64_t>(at - lineStart));
                lineStart = at + 1;
                lineFeeds &= lineFeeds - 1;
            }
            if (noted != 0) TestCountedLines(judge, windowLines, windowLineEnds, noted);
        }
    }
    counters.Total += total;
    JudgeOneByOne(judge, lineStart, vectorEnd, rangeEnd, Stretch::Last);
}

// A distance w >= 1 back from an LF, as the LF masks below test it: the shifts that spread a mask's
// bits over w places (each step doubles the places or adds the rest; a step of 0 changes nothing,
// so that every window takes the same six steps, without a branch), or Whole where w >= 63 reaches
// every byte of the block before the LF.
struct BackWindow {
    uint32_t Steps[6] = {};
    bool Whole = false;
    explicit BackWindow(uint32_t w) : Whole(w >= 63) {
        if (Whole) return;
        uint32_t places = 1;
        for (uint32_t& step : Steps) {
            step = places < w - places ? places : w - places;
            places += step;
        }
    }
};
// The windows of the length rule: an xgram of Shortest .. Longest bytes ends at an LF e when the LF
// before lies Shortest + 1 .. Longest + 1 bytes back (one more with a CR before e). So: no LF within
// Shortest (Shortest + 1) bytes back, and one within Longest + 1 (Longest + 2).
struct LengthWindows {
    BackWindow NoneWithin, SomeWithin, NoneWithinCr, SomeWithinCr;
    explicit LengthWindows(const FuzzyJudge& judge)
        : NoneWithin(judge.Shortest),
          SomeWithin(judge.Longest + 1),
          NoneWithinCr(judge.Shortest + 1),
          SomeWithinCr(judge.Longest + 2) {}
};
// Bit e set when some bit of lineFeeds lies within the window's bytes before e (in the block), from
// after = lineFeeds << 1 (bit e set when an LF lies 1 byte before e).
inline uint64_t LineFeedWithin(uint64_t after, const BackWindow& window) {
    if (window.Whole) return ~uint64_t{0};
    for (const uint32_t step : window.Steps) after |= after << step;
    return after;
}

// How many of the lines whose LFs lie in the block p[0..64) (lineFeeds, not 0) the judge admits,
// from the LF and CR positions alone: carriageReturns marks the block's CRs, crCarry whether the
// byte before the block is one (0 before the range), lineStart is where the line of the first LF
// began. Requires judge.Shortest >= 1, so that an empty line (whose LF follows an LF, never a CR)
// falls below the window by its length alone. Every LF but the first has the LF before it in the
// block.
template <typename S = Simd>
inline uint64_t AdmittedInBlock(const FuzzyJudge& judge, const LengthWindows& windows, const uint8_t* p,
                                uint64_t lineFeeds, uint64_t carriageReturns, uint64_t crCarry,
                                const uint8_t* lineStart) {
    const uint64_t span = uint64_t{judge.Longest} - judge.Shortest;
    // The first LF's line may have begun blocks back; lengths below Shortest wrap above any span.
    const int first = LowestBit(lineFeeds);
    const auto firstRaw = static_cast<uint64_t>(p + first - lineStart);
    const uint64_t crBeforeFirst = (((carriageReturns << 1) | crCarry) >> first) & 1;
    const uint64_t admitted = firstRaw - crBeforeFirst - judge.Shortest <= span;
    const uint64_t behindFirst = lineFeeds & (lineFeeds - 1);
    if (behindFirst == 0 || judge.Shortest > 62) return admitted;  // a line inside a block has 62 bytes at most
    if constexpr (S::PacksLineFeeds) {
        (void)windows;
        return admitted + S::AdmittedBehindFirst(lineFeeds, carriageReturns, judge.Shortest, span);
    } else {
        // The length rule as a test of the LF mask shifted back (LengthWindows), for all LFs at once;
        // the windows of a line with a CR only where the block holds one (a CR before the first LF
        // is counted above).
        const uint64_t after = lineFeeds << 1;
        const uint64_t plain = ~LineFeedWithin(after, windows.NoneWithin) & LineFeedWithin(after, windows.SomeWithin);
        if (carriageReturns == 0) [[likely]]
            return admitted + static_cast<uint64_t>(BitCount(behindFirst & plain));
        const uint64_t crBefore = carriageReturns << 1;  // bit e: the byte before e is a CR
        const uint64_t withCr =
            ~LineFeedWithin(after, windows.NoneWithinCr) & LineFeedWithin(after, windows.SomeWithinCr);
        return admitted + static_cast<uint64_t>(BitCount(behindFirst & ((plain & ~crBefore) | (withCr & crBefore))));
    }
}

// The first, second and last bytes of each piece, in every lane of a vector of this build's width,
// and where the last lies behind the first.
struct PieceProbes {
    using Vector = Simd::Vector;
    static constexpr int Width = Simd::Width;
    Vector First[PatternPieces::MostPieces];
    Vector Second[PatternPieces::MostPieces];
    Vector Last[PatternPieces::MostPieces];
    int32_t LastOffset[PatternPieces::MostPieces];
};

// Bit i set when some piece's first, second and last bytes stand at block[i], block[i + 1] and
// block[i + its last offset]. Reads block[0 .. 64 + the largest last offset). The compares are
// joined in vectors, one mask taken at the end (with AVX-512: a byte is zero where all three
// bytes agree, so the pieces join by the unsigned minimum, and the compare port takes one mask).
template <typename S = Simd>
inline uint64_t PieceCandidates(const uint8_t* block, const PieceProbes& probes, uint32_t count) {
    if constexpr (S::MaskCompares) {
        return S::PieceCandidatesAtOnce(block, probes.First, probes.Second, probes.Last, probes.LastOffset, count);
    } else {
        uint64_t mask = 0;
        for (int offset = 0; offset < 64; offset += S::Width) {
            const uint8_t* const at = block + offset;
            typename S::Vector found = S::Broadcast(0);
            for (uint32_t i = 0; i < count; ++i) {
                const typename S::Vector firstTwo =
                    S::Both(S::Equal(S::Load(at), probes.First[i]), S::Equal(S::Load(at + 1), probes.Second[i]));
                found =
                    S::Either(found, S::Both(firstTwo, S::Equal(S::Load(at + probes.LastOffset[i]), probes.Last[i])));
            }
            mask |= S::Bits(found) << offset;
        }
        return mask;
    }
}

// The judge's compare of up to four pieces at once where this build's primitives have one.
template <typename S = Simd>
FourPiecesPlacesFunction ThisBuildsFourPiecesPlaces() {
    if constexpr (S::MaskCompares) return S::FourPiecesPlaces;
    return nullptr;
}

// fuzzy-pieces: every line the distance test may accept holds one of the pattern's pieces exactly
// (PatternPieces), so the blocks are searched for the pieces at once (each piece's first, second and
// last bytes at every position) and only the line around a candidate is cut out and judged. Total
// and Checked come from the blocks' LF and CR positions (the pieces make the window's lower end at
// least 3 bytes, as AdmittedInBlock requires). Candidates are taken in order and each line once, so
// the records keep the file's order. Near the range's end, where a piece's last byte would lie
// outside the range, the lines are judged one by one.
// How far ahead of the block the scan asks for the bytes to come: 4 KiB measured best of 1, 4, 8
// and 16 KiB (doc/BENCHMARKS.md, "Prefetch distances").
inline constexpr int PiecesPrefetchDistance = 4096;
// FixedCount: the number of pieces when the build unrolls the probes for it, 0 for any number.
template <uint32_t FixedCount>
void FuzzyPiecesScanOf(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                       SliceCounters& counters, uint32_t start, uint32_t end) {
    FuzzyJudge judge = MakeFuzzyJudge(settings, workspace, counters, Judging::WithFilters);
    judge.FourPiecesPlaces = ThisBuildsFourPiecesPlaces();
    const PatternPieces& pieces = judge.Pieces;
    const uint32_t count = FixedCount != 0 ? FixedCount : pieces.Count;
    const uint8_t* const pattern = settings.TypedPattern;
    PieceProbes probes;
    int32_t ahead = 0;  // the farthest byte a probe reads behind the block's end
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* const piece = pattern + pieces.Start[i];
        const auto last = static_cast<int32_t>(pieces.Length[i] - 1);
        probes.First[i] = Simd::Broadcast(piece[0]);
        probes.Second[i] = Simd::Broadcast(piece[1]);
        probes.Last[i] = Simd::Broadcast(piece[last]);
        probes.LastOffset[i] = last;
        ahead = last > ahead ? last : ahead;
    }

    const uint8_t* const rangeBegin = buffer + start;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    judge.ReadableEnd = rangeEnd;
    const auto rangeBytes = static_cast<uint64_t>(rangeEnd - rangeBegin);
    const uint64_t blocks = rangeBytes >= uint64_t(64 + ahead) ? (rangeBytes - ahead) / 64 : 0;
    const uint8_t* const vectorEnd = rangeBegin + 64 * blocks;

    const LengthWindows windows(judge);
    const uint8_t* lineStart = rangeBegin;    // where the line running into the next block began
    const uint8_t* judgedUntil = rangeBegin;  // candidates before it lie in lines already judged
    uint64_t crCarry = 0;                     // whether the byte before the block is a CR (none before the range)
    uint64_t total = 0;
    uint64_t checked = 0;
    for (const uint8_t* p = rangeBegin; p < vectorEnd; p += 64) {
        // A hint, never a read (no fault behind the range): a pass coming from memory after its read
        // otherwise keeps the loop waiting, the hardware's own prefetching alone not far enough ahead.
        __builtin_prefetch(p + PiecesPrefetchDistance);
        const uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        const uint64_t carriageReturns = ByteMask64(p, 0, '\r');
        uint64_t candidates = PieceCandidates(p, probes, count);
        const uint8_t* const blockLineStart = lineStart;
        if (lineFeeds != 0) {
            total += static_cast<uint64_t>(BitCount(lineFeeds));
            checked += AdmittedInBlock(judge, windows, p, lineFeeds, carriageReturns, crCarry, lineStart);
            lineStart = p + 64 - BitsAboveHighest(lineFeeds);
        }
        crCarry = carriageReturns >> 63;
        if (candidates != 0) [[unlikely]]
            judgedUntil = JudgeCandidates<WildcardAnchor::Inner>(judge, p, candidates, lineFeeds, blockLineStart,
                                                                 vectorEnd, judgedUntil);
    }
    counters.Total += total;
    counters.Checked += checked;
    JudgeOneByOne(judge, lineStart, vectorEnd, rangeEnd, Stretch::Last);
}

void FuzzyPiecesScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace,
                     SliceCounters& counters, uint32_t start, uint32_t end) {
    ResetPrefixReuse(workspace.Levenshtein);
    if (start > end) return;
    switch (settings.Cut.Count) {
        case 1: return FuzzyPiecesScanOf<1>(settings, buffer, workspace, counters, start, end);
        case 2: return FuzzyPiecesScanOf<2>(settings, buffer, workspace, counters, start, end);
        case 3: return FuzzyPiecesScanOf<3>(settings, buffer, workspace, counters, start, end);
        case 4: return FuzzyPiecesScanOf<4>(settings, buffer, workspace, counters, start, end);
        default: return FuzzyPiecesScanOf<0>(settings, buffer, workspace, counters, start, end);
    }
}

// This build's fast paths, for the list in line_scan.cpp.
constexpr LineScanKernels ThisBuildsKernels = {AnchoredWildcardScan<WildcardAnchor::Prefix>,
                                               AnchoredWildcardScan<WildcardAnchor::Suffix>,
                                               AnchoredWildcardScan<WildcardAnchor::Inner>,
                                               EveryXgramScan,
                                               FuzzyWindowScan<>,
                                               FuzzyPiecesScan};

}  // namespace
