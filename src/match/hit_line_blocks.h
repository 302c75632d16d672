// Internal to the hit lines: the 64-window kernels, written once over the including build's
// primitives (simd.h) and built once per SIMD target (from exact_kernels_target.cpp.in, one file per target in the list),
// so everything here has internal linkage. They go on behind a hit's LF without starting again:
//   m = 2..4  every byte of every window compared, the lines taken from the hit and LF bit masks
//             (ShortHitLines): no branch per hit or per block, which a frequent pattern needs
//   m >= 5    the two-byte screen of the first-occurrence search, the windows that pass verified,
//             the line's bounds from the block's LFs (LongHitLines)
// The windows left when fewer than 64 remain go to SearchHitLines (exact_kernels.h).
#pragma once

#include <bit>
#include <cstdint>

#include "match/exact_search_state.h"
#include "match/hit_line_ends.h"
#include "match/exact_kernels.h"
#include "match/simd.h"

namespace {

// Bit b set where the window at w + b (b = 0..63) holds the M bytes of `bytes` (each in every lane):
// every byte compared, 64 windows at once, so a frequent pattern's hits need no verification.
template <uint32_t M>
[[gnu::always_inline]] inline uint64_t AllBytesAt(const uint8_t* w, const Simd::Vector* bytes) {
    uint64_t mask = 0;
    for (int offset = 0; offset < 64; offset += Simd::Width) {
        Simd::Lanes found = Simd::Equal(Simd::Load(w + offset), bytes[0]);
        for (uint32_t k = 1; k < M; ++k) found = Simd::Both(found, Simd::Equal(Simd::Load(w + offset + k), bytes[k]));
        mask |= Simd::Bits(found) << offset;
    }
    return mask;
}

// Blocks per group: 4 KiB of text, so that the second phase finds the blocks seen in the first level
// of the cache, and one bit each of a 64-bit mark.
constexpr uint32_t GroupBlocks = 64;

// A pattern of M = 2..4 bytes, which is often frequent: every block of 64 windows has its hits (all
// M bytes compared) and its LFs found by vector compares, and the lines that hold a hit come from
// the two masks. The blocks go in groups of up to GroupBlocks, in two phases: the first runs over the
// group's blocks with no branch but the loop's and marks the blocks in which a hit line ends
// (SeeBlock); the second takes the lines from the blocks marked (TakeEndingLines). So a block
// without a hit line costs its compares and a few scalar steps, and the work per line is done only
// for the blocks that end one. When the sink has room for less than a block's lines, the search
// stops at the start of the line then open; the windows left when fewer than 64 remain (or all of
// them, when the sink is that small to begin with) go to SearchHitLines (FinishShortHitLines).
struct ShortLinesState {
    uint32_t I = 0;              // the next block's first window
    uint32_t OpenLine = 0;       // where the line open at block I starts (brought up to date after each group)
    bool OpenHolds = false;      // whether that line holds a hit in a window before I
    uint64_t LastLineFeeds = 0;  // the LF bits of the block before I (none before window 0)
};

// A group's blocks as the first phase leaves them for the second, at their place j in the group (so
// each store's address depends on the loop's count only), with a bit a block in which a hit line ends.
struct GroupBlocksSeen {
    uint64_t Ends[GroupBlocks];           // [j], bit b: the LF at byte b of block j ends a hit line
    uint64_t LineFeeds[GroupBlocks + 1];  // [j + 1], bit b: byte b of block j is an LF; [0]: the block before
};

// The most lines one block of 64 bytes can end: each holds a hit of at least two bytes and its LF.
constexpr uint32_t MostLinesPerBlock = 22;

// The first phase for block j of the group (its hits and LFs). Adding the hits to the complement of
// the LFs, with the carry from the block before, carries each hit up to the first LF behind it (a
// run of non-LF bytes is a run of ones), so the sum's bits at the LFs are the LFs that end a hit
// line; the carry out of the block says that the line still open at its end holds a hit. The block
// is stored whether a line ends in it or not, and marked in `ending` only if one does. Where the open
// line starts is left to the second phase (from the block before's LFs) and to the group's end: no
// step per block for it.
[[gnu::always_inline]] inline void SeeBlock(uint64_t hits, uint64_t lineFeeds, uint32_t j, unsigned char& carry,
                                            GroupBlocksSeen& seen, uint64_t& ending) {
    const uint64_t ends = Simd::AddCarrying(~lineFeeds, hits, carry) & lineFeeds;
    seen.Ends[j] = ends;
    seen.LineFeeds[j + 1] = lineFeeds;
    ending |= uint64_t{ends != 0} << j;
}

// One past the highest set bit of bits, or 0 when none is set: a bit count that needs no zero test.
[[gnu::always_inline]] inline uint32_t PastHighestBit(uint64_t bits) {
    // bits has no bit 63 where it is used (the LFs in front of a bit at most 63), so bits * 2 + 1 keeps them.
    return 63 - static_cast<uint32_t>(std::countl_zero(bits * 2 + 1));
}

// The second phase: the lines of the group's blocks marked in `ending` (the group starts at window
// groupStart), in order, stored from out on; returns the store behind the last. A line starts one
// past the LF in front of its end (PastHighestBit of the LFs below it), else one past the last LF
// of the block before, else (a line longer than a block, or the range's first) one past the LF
// found searching back from there, never below floor (a line start at or before every line of the
// group). The first two are chosen by a mask, not a branch: which one holds is as random as the
// text, and a mispredicted branch a line cost more than the rest of its work.
[[gnu::always_inline]] inline HitLine* TakeEndingLines(const uint8_t* text, uint32_t floor, uint32_t groupStart,
                                                       const GroupBlocksSeen& seen, uint64_t ending, HitLine* out) {
    while (ending != 0) {
        const auto j = static_cast<uint32_t>(std::countr_zero(ending));
        ending &= ending - 1;
        const uint32_t i = groupStart + 64 * j;
        const uint64_t lineFeeds = seen.LineFeeds[j + 1];
        const uint64_t lineFeedsBefore = seen.LineFeeds[j];
        // i - 64 + the place past the last LF of the block before (bit 63 of it comes in as bit 62
        // of the shifted bits); only looked at when that block holds an LF.
        const uint32_t startBefore = i - 64 + 1 + PastHighestBit(lineFeedsBefore >> 1);
        const auto beforeHolds = static_cast<uint32_t>(lineFeedsBefore != 0);
        // The block's first line: its start in the block, or before it.
        const uint64_t ends = seen.Ends[j];
        const auto at = static_cast<uint32_t>(std::countr_zero(ends));
        const uint32_t behind = PastHighestBit(lineFeeds & ((uint64_t{1} << at) - 1));
        const uint32_t inBlock = 0u - static_cast<uint32_t>(behind != 0);
        uint32_t start = ((i + behind) & inBlock) | (startBefore & ~inBlock);
        if ((behind | beforeHolds) == 0) [[unlikely]] {                  // one test: which half is random
            const uint32_t searched = i >= floor + 64 ? i - 64 : floor;  // the block before holds no LF
            start = static_cast<uint32_t>(LineStart(text + floor, text + searched) - text);
        }
        *out++ = {start, i + at};
        // Every later line starts in the block, behind the LF of the one before. The second is stored
        // whether the block ends one or not (as ending at bit 63 when it does not; the group's room,
        // the most lines a block can end, holds it) and counted only if it does: whether a block ends
        // one line or two is as random as the text. A third and more take the loop.
        uint64_t later = ends & (ends - 1);
        const auto second = static_cast<uint32_t>(std::countr_zero(later | uint64_t{1} << 63));
        *out = {i + PastHighestBit(lineFeeds & ((uint64_t{1} << second) - 1)), i + second};
        out += later != 0;
        later &= later - 1;
        while (later != 0) {
            const auto next = static_cast<uint32_t>(std::countr_zero(later));
            *out++ = {i + PastHighestBit(lineFeeds & ((uint64_t{1} << next) - 1)), i + next};
            later &= later - 1;
        }
    }
    return out;
}

// After a group's first phase: where the line open at s.I starts, from the last block's LFs, else
// searched back to floor (the line open at the group's start).
inline void FindOpenLine(const uint8_t* text, uint32_t floor, ShortLinesState& s) {
    if (s.LastLineFeeds != 0)
        s.OpenLine = s.I - static_cast<uint32_t>(std::countl_zero(s.LastLineFeeds));
    else
        s.OpenLine = static_cast<uint32_t>(LineStart(text + floor, text + s.I) - text);
}

// How many blocks of 64 windows of an M-byte pattern start at or behind window i in text[0..n).
inline uint32_t BlocksLeft(uint32_t i, uint32_t n, uint32_t m) {
    return uint64_t{i} + m + 63 <= n ? (n - m - 63 - i) / 64 + 1 : 0;
}

// After the blocks: the open line, when it holds a hit, ends at the first LF from s.I on (no window
// before s.I reaches it); then the stop for a sink without room, or the rest to SearchHitLines.
void FinishShortHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, ShortLinesState s,
                         LineSink& sink) {
    if (s.OpenHolds) {
        const auto end = static_cast<uint32_t>(NextLineFeed(text + s.I, text + n) - text);
        if (StoreLine(sink, n, s.OpenLine, end)) return;
        s.OpenLine = s.I = end + 1;
    }
    if (sink.Count != 0 && sink.Count + MostLinesPerBlock > sink.Capacity) {
        sink.Next = s.OpenLine;  // the open line holds no hit before s.I: searched again from its start
        return;
    }
    SearchHitLines(text, pattern, n, m, s.I, s.OpenLine, sink);
}

// Both phases over the blocks behind window 0, group by group; stops when fewer than 64 windows are
// left or the sink may lack room for a block's lines. A group holds no more blocks than the sink has
// room for the most lines of, so the first phase tests nothing but its end.
template <uint32_t M>
void ShortHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, LineSink& sink) {
    Simd::Vector bytes[M];
    for (uint32_t k = 0; k < M; ++k) bytes[k] = Simd::Broadcast(pattern[k]);
    const Simd::Vector lineFeed = Simd::Broadcast('\n');
    ShortLinesState s;
    GroupBlocksSeen seen;
    unsigned char carry = 0;
    uint32_t count = sink.Count;  // kept out of memory: the stores into the lines could alias it
    for (;;) {
        uint32_t blocks = BlocksLeft(s.I, n, M);
        const uint32_t fit = (sink.Capacity - count) / MostLinesPerBlock;
        if (blocks > fit) blocks = fit;
        if (blocks > GroupBlocks) blocks = GroupBlocks;
        if (blocks == 0) break;
        const uint32_t groupStart = s.I;
        const uint32_t floor = s.OpenLine;
        seen.LineFeeds[0] = s.LastLineFeeds;
        uint64_t ending = 0;
        const uint8_t* w = text + groupStart;
        for (uint32_t j = 0; j != blocks; ++j, w += 64) {
            PrefetchAhead(w);
            const uint64_t hits = AllBytesAt<M>(w, bytes);
            const uint64_t lineFeeds = AllBytesAt<1>(w, &lineFeed);
            SeeBlock(hits, lineFeeds, j, carry, seen, ending);
        }
        s.I = groupStart + 64 * blocks;
        s.LastLineFeeds = seen.LineFeeds[blocks];
        FindOpenLine(text, floor, s);
        count = static_cast<uint32_t>(TakeEndingLines(text, floor, groupStart, seen, ending, sink.Lines + count) -
                                      sink.Lines);
    }
    sink.Count = count;
    s.OpenHolds = carry != 0;
    FinishShortHitLines(text, pattern, n, M, s, sink);
}

// Longer patterns: the 64-window screen, the windows that pass verified, and the screen not left
// after a hit: the block's LFs give the line's bounds and its other candidates up to its LF are
// dropped. Only a line that starts before the block or ends beyond it is searched for (then the
// screen goes on behind its LF). The windows left when fewer than 64 remain go to SearchHitLines.
void LongHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    const uint32_t nearAt =
        SearchState.ScreenNear < m ? SearchState.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = SearchState.ScreenFar < m ? SearchState.ScreenFar : m - 1;
    const Simd::Vector nearByte = Simd::Broadcast(pattern[nearAt]);
    const Simd::Vector farByte = Simd::Broadcast(pattern[farAt]);
    const Simd::Vector lineFeed = Simd::Broadcast('\n');
    uint32_t floor = 0;  // where the next line may start at the earliest
    uint32_t i = 0;
    const uint64_t lastBlock = uint64_t{n} - m - 63;  // the last block start inside the range (when n >= m + 63)
    while (uint64_t{n} >= uint64_t{m} + 63 && i <= lastBlock) {
        // Blocks without a candidate, the usual case for a long pattern, in a loop of their own.
        uint64_t candidates;
        for (;; i += 64) {
            PrefetchAhead(text + i);
            candidates = Simd::PairMask64(text + i, nearAt, farAt, nearByte, farByte);
            if (candidates != 0 || i + uint64_t{64} > lastBlock) break;
        }
        uint64_t hits = 0;
        while (candidates != 0) {
            const auto b = static_cast<uint32_t>(std::countr_zero(candidates));
            hits |= uint64_t{CandidateMatches(text, pattern, n, m, i + b)} << b;
            candidates &= candidates - 1;
        }
        const uint64_t lineFeeds = hits != 0 ? AllBytesAt<1>(text + i, &lineFeed) : 0;
        uint32_t next = i + 64;
        while (hits != 0) {
            const auto b = static_cast<uint32_t>(std::countr_zero(hits));
            const uint64_t before = lineFeeds & ((uint64_t{1} << b) - 1);
            const uint64_t behind = lineFeeds & ~before;  // no LF lies inside a window
            // One past the last LF in front of the hit; a line that starts before the block is searched.
            const uint32_t start = before != 0 ? i + 64 - static_cast<uint32_t>(std::countl_zero(before))
                                               : static_cast<uint32_t>(LineStart(text + floor, text + i + b) - text);
            if (behind == 0) {
                // The line ends beyond the block (no window reaches past its LF, which is no pattern byte).
                const auto end = static_cast<uint32_t>(NextLineFeed(text + i + 64, text + n) - text);
                if (StoreLine(sink, n, start, end)) return;
                floor = next = end + 1;
                break;
            }
            const uint64_t lineFeedBit = behind & (~behind + 1);  // the first LF behind the hit
            const uint32_t end = i + static_cast<uint32_t>(std::countr_zero(lineFeedBit));
            if (StoreLine(sink, n, start, end)) return;
            floor = end + 1;
            hits &= ~(lineFeedBit | (lineFeedBit - 1));  // the hits up to that LF are in this line
        }
        i = next;
    }
    SearchHitLines(text, pattern, n, m, i, floor, sink);
}

void ThisBuildsHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    switch (m) {
        case 2: return ShortHitLines<2>(text, pattern, n, sink);
        case 3: return ShortHitLines<3>(text, pattern, n, sink);
        case 4: return ShortHitLines<4>(text, pattern, n, sink);
        default: return LongHitLines(text, pattern, n, m, sink);
    }
}

}  // namespace
