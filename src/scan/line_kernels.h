// Internal to the line scan: the judges of one line (shared by every path) and the block kernels of
// the fast paths. Included by line_scan.cpp (the baseline build, SSE2 on x86-64), line_scan_avx2.cpp
// and line_scan_avx512.cpp (compiled for AVX2, for AVX-512BW), so everything here has internal
// linkage and uses compiler builtins, never an inline function of another header that the builds
// could share.
//
// The fast paths walk the range 64 bytes at a time. Total and Checked come from the block's LF mask
// (every LF is a line; an LF right behind another LF, or at the range's start, ends an empty line;
// only the first LF of a block can end a line as long as the wildcards bound). Lines are cut out
// only where the block holds a candidate. Near the range's ends, where a block's tests would read
// outside the range, the lines are judged one by one as the plain walk does:
//
//   start      head (suffix tests read up to 3 bytes back)       vector end            end
//   | one by one |  64-byte blocks: LFs counted, candidates judged  | one by one + tail |
//
// A line belongs to the part that holds its LF (the tail, a last line without LF, to the last part),
// so no line is judged twice and none is missed.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__) || defined(__AVX512BW__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scan/line_paths.h"
#include "scan/scan.h"

namespace {

bool IsAlpha(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
uint8_t Folded(uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; }

bool FoldedEqual(const uint8_t* a, const uint8_t* b, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (Folded(a[i]) != Folded(b[i])) return false;
    return true;
}

// Bit i is set when (block[i] | orBits) == value, for the 64 bytes block[0..64): with orBits 0x20 and
// a lower-case letter as value it finds that letter in either case, with orBits 0 the byte itself.
// Reads exactly block[0..64).
inline uint64_t ByteMask64(const uint8_t* block, uint8_t orBits, uint8_t value) {
#if defined(__AVX512BW__)
    const __m512i bytes = _mm512_loadu_si512(block);
    return _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(static_cast<char>(orBits))),
                                  _mm512_set1_epi8(static_cast<char>(value)));
#elif defined(__AVX2__)
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
    const __m256i folding = _mm256_set1_epi8(static_cast<char>(orBits));
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
    const auto lowBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(low, folding), wanted)));
    const auto highBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(high, folding), wanted)));
    return lowBits | uint64_t{highBits} << 32;
#elif defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
    const __m128i folding = _mm_set1_epi8(static_cast<char>(orBits));
    uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, folding), wanted)));
        mask |= uint64_t{bits} << (16 * part);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= uint64_t{(block[i] | orBits) == value} << i;
    return mask;
#endif
}

#ifdef __POPCNT__
inline int BitCount(uint64_t mask) { return __builtin_popcountll(mask); }
#else
// Without the instruction the builtin is a library call per block; this is a dozen operations.
inline int BitCount(uint64_t mask) {
    mask -= (mask >> 1) & 0x5555555555555555;
    mask = (mask & 0x3333333333333333) + ((mask >> 2) & 0x3333333333333333);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0F;
    return static_cast<int>((mask * 0x0101010101010101) >> 56);
}
#endif
inline int LowestBit(uint64_t mask) { return __builtin_ctzll(mask); }      // mask != 0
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
    void TestCounted(const uint8_t* line, uint64_t rawLength) {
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
        TestCounted(line, rawLength);
    }
};

enum class Judging : bool { Plain, WithFilters };

// Plain: every checked xgram goes to the matcher (the plan's window and deciding anchor unused).
WildcardJudge MakeWildcardJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                                Judging judging) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const WildcardPlan plan = judging == Judging::Plain ? WildcardPlan{WildcardAnchor::None, 0, 0, false, 0, UINT32_MAX}
                                                        : PlanWildcardScan(settings.PatternBuffer, m);
    return {settings, workspace, counters, plan, settings.PatternBuffer, m};
}

// A cheap necessary condition of the fuzzy test. Cut the pattern into k + 1 pieces: an alignment
// with at most k edits leaves at least one piece untouched, so that piece stands in the xgram
// exactly, moved by at most k bytes from its place in the pattern (each edit before it moves it by
// one at most). Used when every piece has three bytes or more: shorter pieces stand in most lines
// of a word list by chance, and the distance test, seeing fewer of the sorted lines, reuses fewer
// rows, which costs more than the filter saves.
struct PatternPieces {
    static constexpr uint32_t MostPieces = 16;
    uint32_t Count = 0;  // 0: no condition
    uint32_t Start[MostPieces] = {};
    uint32_t Length[MostPieces] = {};
    // Where every piece's places lie within an xgram's first 16 bytes, one 16-byte compare per piece
    // finds them: bit o of Places[i] is set for the places o that piece i may take.
    bool FitSixteen = false;
    uint32_t Places[MostPieces] = {};
#ifdef __SSE2__
    __m128i FirstBytes[MostPieces] = {};  // each piece's first byte, and its second, in every lane
    __m128i SecondBytes[MostPieces] = {};
#endif
#ifdef __AVX512BW__
    // Up to four pieces at once: 16 lanes per piece, bit 16 i + o for piece i at place o.
    static constexpr uint32_t PiecesAtOnce = 4;
    __m512i FirstBytesAll = _mm512_setzero_si512();
    __m512i SecondBytesAll = _mm512_setzero_si512();
    uint64_t PlacesAll = 0;
    uint64_t InsideByLength[MaxLevenshteinXgramLength + 1] = {};  // the places that keep each piece inside
#endif

    PatternPieces(const uint8_t* pattern, uint32_t m, uint32_t k) {
        if (k >= MostPieces || m < 3 * (k + 1)) return;
        Count = k + 1;
        FitSixteen = true;
        for (uint32_t i = 0; i < Count; ++i) {
            Start[i] = i * m / Count;
            Length[i] = (i + 1) * m / Count - Start[i];
            const uint32_t lowest = Start[i] > k ? Start[i] - k : 0;
            const uint32_t highest = Start[i] + k;
            FitSixteen = FitSixteen && highest < 15;
            if (highest < 15) Places[i] = ((uint32_t{2} << highest) - 1) & ~((uint32_t{1} << lowest) - 1);
#ifdef __SSE2__
            FirstBytes[i] = _mm_set1_epi8(static_cast<char>(pattern[Start[i]]));
            SecondBytes[i] = _mm_set1_epi8(static_cast<char>(pattern[Start[i] + 1]));
#endif
        }
#ifdef __AVX512BW__
        if (FitSixteen && Count <= PiecesAtOnce) {
            alignas(64) uint8_t first[64] = {};
            alignas(64) uint8_t second[64] = {};
            for (uint32_t i = 0; i < Count; ++i) {
                std::memset(first + 16 * i, pattern[Start[i]], 16);
                std::memset(second + 16 * i, pattern[Start[i] + 1], 16);
                PlacesAll |= uint64_t{Places[i]} << (16 * i);
            }
            FirstBytesAll = _mm512_load_si512(first);
            SecondBytesAll = _mm512_load_si512(second);
            for (uint32_t L = 0; L <= MaxLevenshteinXgramLength; ++L) {
                for (uint32_t i = 0; i < Count; ++i) {
                    if (L < Length[i]) continue;
                    const uint32_t last = L - Length[i] < 15 ? L - Length[i] : 15;
                    InsideByLength[L] |= ((uint64_t{2} << last) - 1) << (16 * i);
                }
            }
        }
#endif
    }
    // Whether some piece of pattern stands in xgram[0..L) within k bytes of its place. May read up
    // to readableEnd (from 17 bytes before it on, only xgram[0..L)).
    bool MayMatch(const uint8_t* pattern, uint32_t k, const uint8_t* xgram, uint32_t L,
                  const uint8_t* readableEnd) const {
        if (Count == 0) return true;
#ifdef __SSE2__
        if (FitSixteen && readableEnd - xgram >= 17) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xgram));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(xgram + 1));
#ifdef __AVX512BW__
            if (Count <= PiecesAtOnce) {
                uint64_t places = _mm512_cmpeq_epi8_mask(_mm512_maskz_broadcast_i32x4(0xFFFF, here), FirstBytesAll) &
                                  _mm512_cmpeq_epi8_mask(_mm512_maskz_broadcast_i32x4(0xFFFF, next), SecondBytesAll) & PlacesAll &
                                  InsideByLength[L];
                for (; places != 0; places &= places - 1) {
                    const int bit = LowestBit(places);
                    const uint32_t i = static_cast<uint32_t>(bit) >> 4;
                    const uint32_t at = static_cast<uint32_t>(bit) & 15;
                    if (std::memcmp(xgram + at + 2, pattern + Start[i] + 2, Length[i] - 2) == 0) return true;
                }
                return false;
            }
#endif
            // First every piece's places whose first two bytes agree, without a branch; most xgrams
            // have none at all.
            uint32_t places[MostPieces];
            uint32_t any = 0;
            for (uint32_t i = 0; i < Count; ++i) {
                const __m128i firstTwo = _mm_and_si128(_mm_cmpeq_epi8(here, FirstBytes[i]), _mm_cmpeq_epi8(next, SecondBytes[i]));
                // Places o <= L - n keep the piece inside the xgram.
                const uint32_t inside = L >= Length[i] ? (uint32_t{2} << (L - Length[i] < 31 ? L - Length[i] : 31)) - 1 : 0;
                places[i] = static_cast<uint32_t>(_mm_movemask_epi8(firstTwo)) & Places[i] & inside;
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
#else
        (void)readableEnd;
#endif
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
    // A line the caller has counted in Total.
    void TestCounted(const uint8_t* line, uint64_t rawLength) {
        if (!InWindow(rawLength) || rawLength == 0) return;
        auto length = static_cast<uint32_t>(rawLength);
        if (line[length - 1] == '\r') --length;
        // 127 bytes before a bare LF are longer than Longest and skipped like every over-long line.
        if (length < Shortest || length > Longest) return;
        Counters.Checked += 1;
        if (!Pieces.MayMatch(Settings.TypedPattern, Bound, line, length, ReadableEnd)) return;
        if (BoundedLevenshtein(line, length, Settings.TypedPattern, PatternLength, Bound, Workspace.Levenshtein)) {
            WriteRecord(Settings, Workspace.Records, line, length);
            Counters.Dumped += 1;
        }
    }
    void CountAndTest(const uint8_t* line, uint64_t rawLength) {
        Counters.Total += 1;
        TestCounted(line, rawLength);
    }
};

FuzzyJudge MakeFuzzyJudge(const RunSettings& settings, SliceWorkspace& workspace, SliceCounters& counters,
                          Judging judging) {
    const auto m = static_cast<uint32_t>(settings.PatternLength);
    const auto k = static_cast<uint32_t>(settings.AtMostLevenshteinDistance);
    const uint64_t longest = uint64_t{m} + k;
    return {settings, workspace, counters, m, k, m > k ? m - k : 0,
            static_cast<uint32_t>(longest < MaxLevenshteinXgramLength ? longest : MaxLevenshteinXgramLength),
            judging == Judging::Plain ? PatternPieces(nullptr, 0, 0) : PatternPieces(settings.TypedPattern, m, k)};
}

// Judges the lines whose LFs lie in [from, end) one by one, the first having begun at line, byte by
// byte (the parts given to it are short); for the range's last part (end is the range's end) also
// the bytes behind the last LF, the file's last line. Returns where the line behind the last LF begins.
enum class Part : bool { Inner, Last };
template <typename Judge>
const uint8_t* JudgeOneByOne(Judge& judge, const uint8_t* line, const uint8_t* from, const uint8_t* end, Part part) {
    for (const uint8_t* p = from; p < end; ++p) {
        if (*p == '\n') {
            judge.CountAndTest(line, static_cast<uint64_t>(p - line));
            line = p + 1;
        }
    }
    if (part == Part::Last && line < end) judge.CountAndTest(line, static_cast<uint64_t>(end - line));
    return line;
}

// Judges the lines of the wildcards candidates in the block p[0..64) (candidates, not 0), each line
// once and in order, and returns where the next inner candidate's line may begin (the prefix and
// suffix paths pass it on unread). A candidate's line begins at it (prefix) or behind the block's LF
// before it (at blockLineStart without one) and ends at it (suffix) or at the first LF from it; a
// line whose LF lies behind vectorEnd is left to the last part. Out of line: most blocks hold no
// candidate, and the loop over the blocks, free of calls, keeps its constants and state in registers.
template <WildcardAnchor Anchor>
[[gnu::noinline]] const uint8_t* JudgeWildcardCandidates(WildcardJudge& judge, const uint8_t* p, uint64_t candidates,
                                                         uint64_t lineFeeds, const uint8_t* blockLineStart,
                                                         const uint8_t* vectorEnd, const uint8_t* judgedUntil) {
    while (candidates != 0) {
        const int bit = LowestBit(candidates);
        candidates &= candidates - 1;
        const uint8_t* const at = p + bit;
        if constexpr (Anchor == WildcardAnchor::Inner) {
            if (at < judgedUntil) continue;
        }
        const uint8_t* line = at;
        if constexpr (Anchor != WildcardAnchor::Prefix) {
            const uint64_t before = BitsBelow(lineFeeds, bit);
            line = before != 0 ? p + 64 - BitsAboveHighest(before) : blockLineStart;
        }
        const uint8_t* lineEnd = at;
        if constexpr (Anchor != WildcardAnchor::Suffix) {
            const uint64_t after = BitsFrom(lineFeeds, bit);
            if (after != 0) {
                lineEnd = p + LowestBit(after);
            } else {
                const void* found = std::memchr(p + 64, '\n', static_cast<size_t>(vectorEnd - (p + 64)));
                // A line whose LF lies behind the blocks is judged with the last part.
                lineEnd = found != nullptr ? static_cast<const uint8_t*>(found) : vectorEnd;
            }
            if (lineEnd >= vectorEnd) {
                judgedUntil = vectorEnd;
                continue;
            }
            judgedUntil = lineEnd + 1;
        }
        judge.TestCounted(line, static_cast<uint64_t>(lineEnd - line));
    }
    return judgedUntil;
}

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

    // Prefix and inner candidates: the positions holding the literal's first and last bytes (the
    // rest is for the judge). Suffix candidates: the LFs behind its last two bytes, or behind those
    // and a CR. (A one-byte literal is probed twice.)
    ByteProbe first{};
    ByteProbe second{};
    const ByteProbe carriageReturn = ProbeFor(-1, '\r');
    int32_t behind = 0;
    int32_t ahead = 0;
    if constexpr (Anchor == WildcardAnchor::Suffix) {
        first = ProbeFor(-1, literal[n - 1]);
        second = ProbeFor(n >= 2 ? -2 : -1, literal[n >= 2 ? n - 2 : n - 1]);
        behind = 3;
    } else {
        first = ProbeFor(0, literal[0]);
        second = ProbeFor(n - 1, literal[n - 1]);
        ahead = n - 1;
    }
    const ByteProbe firstAfterCr{first.Offset - 1, first.OrBits, first.Value};
    const ByteProbe secondAfterCr{second.Offset - 1, second.OrBits, second.Value};

    const uint8_t* const rangeBegin = buffer + start;
    const uint8_t* const rangeEnd = buffer + uint64_t{end} + 1;
    const auto rangeBytes = static_cast<uint64_t>(rangeEnd - rangeBegin);
    const uint8_t* const vectorBegin = rangeBegin + (rangeBytes < uint64_t(behind) ? rangeBytes : behind);
    const auto vectorRoom = static_cast<uint64_t>(rangeEnd - vectorBegin);
    const uint64_t blocks = vectorRoom >= uint64_t(64 + ahead) ? (vectorRoom - ahead) / 64 : 0;
    const uint8_t* const vectorEnd = vectorBegin + 64 * blocks;

    // previous: the LF mask of the block before p. When it holds an LF, the line running into block p
    // began behind its highest one, at most 64 bytes back, and so no line that ends in block p
    // reaches the wildcards bound; when it holds none, lineStart says where that line began.
    // A block behind one without LF, without LF itself or holding a candidate takes the careful
    // branch; the others (nearly all of a word list) only count their lines.
    const uint8_t* lineStart = JudgeOneByOne(judge, rangeBegin, rangeBegin, vectorBegin, Part::Inner);
    uint64_t previous = lineStart == vectorBegin ? uint64_t{1} << 63 : 0;
    static_assert(WildcardsLineBound >= 128, "a line ending behind a block with an LF is shorter than 128 bytes");
    const uint8_t* judgedUntil = vectorBegin;  // inner: candidates before it are judged
    uint64_t total = 0;
    uint64_t checked = 0;
    // The candidates of block p, whose LF mask and line starts are given.
    auto candidatesOf = [&](const uint8_t* p, uint64_t lineFeeds, uint64_t lineStarts) {
        uint64_t candidates = Probe(p, first) & Probe(p, second);
        if constexpr (Anchor == WildcardAnchor::Prefix) candidates &= lineStarts;
        if constexpr (Anchor == WildcardAnchor::Suffix) {
            candidates = lineFeeds & (candidates | (Probe(p, carriageReturn) & Probe(p, firstAfterCr) &
                                                    Probe(p, secondAfterCr)));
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
                judgedUntil = JudgeWildcardCandidates<Anchor>(judge, p, candidates, lineFeeds, blockLineStart,
                                                              vectorEnd, judgedUntil);
            lineStart = blockLineStart;
        }
        previous = lineFeeds;
    };
    // Two blocks a step, one test for both; an odd last block alone.
    const uint8_t* p = vectorBegin;
    for (; vectorEnd - p >= 128; p += 128) {
        const uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        const uint64_t nextLineFeeds = ByteMask64(p + 64, 0, '\n');
        const uint64_t lineStarts = (lineFeeds << 1) | (previous >> 63);
        const uint64_t nextLineStarts = (nextLineFeeds << 1) | (lineFeeds >> 63);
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
        const uint64_t lineStarts = (lineFeeds << 1) | (previous >> 63);
        total += static_cast<uint64_t>(BitCount(lineFeeds));
        checked += static_cast<uint64_t>(BitCount(lineFeeds & ~lineStarts));
        settle(p, lineFeeds, candidatesOf(p, lineFeeds, lineStarts));
    }
    if (previous != 0) lineStart = vectorEnd - BitsAboveHighest(previous);
    counters.Total += total;
    counters.Checked += checked;
    JudgeOneByOne(judge, lineStart, vectorEnd, rangeEnd, Part::Last);
}

// fuzzy-window: the blocks' LF masks give Total and every line's length; only lines within the
// window of the distance bound are looked at.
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
#if defined(__AVX512VBMI2__) && defined(__AVX512VBMI__) && defined(__BMI2__)
    // The block's LF positions packed into the low lanes of one vector; each lane but the first less
    // the lane below gives the length of a line that lies wholly in the block (at most 62 bytes, so
    // a byte holds it). Those inside the window are judged, found again in the mask with PDEP; the
    // first LF's line, which may have begun blocks back, is measured from lineStart.
    const __m512i lanes = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45,
                                          44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26,
                                          25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6,
                                          5, 4, 3, 2, 1, 0);
    const __m512i laneBelow = _mm512_sub_epi8(lanes, _mm512_set1_epi8(1));
    const __m512i shortest = _mm512_set1_epi8(static_cast<char>(judge.Shortest < 64 ? judge.Shortest : 64));
    const __m512i span = _mm512_set1_epi8(static_cast<char>(judge.Shortest < 64 ? judge.Longest + 1 - judge.Shortest : 0));
    const uint64_t nothingShortEnough = judge.Shortest < 64 ? ~uint64_t{0} : 0;
    for (const uint8_t* p = rangeBegin; p < vectorEnd; p += 64) {
        const uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        if (lineFeeds == 0) continue;
        const int count = BitCount(lineFeeds);
        total += static_cast<uint64_t>(count);
        const __m512i ends = _mm512_maskz_compress_epi8(lineFeeds, lanes);
        const __m512i lengths =
            _mm512_sub_epi8(_mm512_sub_epi8(ends, _mm512_maskz_permutexvar_epi8(~uint64_t{0}, laneBelow, ends)),
                            _mm512_set1_epi8(1));
        const uint64_t inside = _mm512_cmple_epu8_mask(_mm512_sub_epi8(lengths, shortest), span) &
                                (count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1) & ~uint64_t{1} &
                                nothingShortEnough;
        const uint8_t* const firstEnd = p + LowestBit(lineFeeds);
        judge.TestCounted(lineStart, static_cast<uint64_t>(firstEnd - lineStart));
        // Lane j holds the block's LF number j: its place is the j-th set bit of the mask.
        for (uint64_t left = inside; left != 0; left &= left - 1) {
            const uint64_t lane = uint64_t{1} << LowestBit(left);
            const int end = LowestBit(_pdep_u64(lane, lineFeeds));
            const int below = LowestBit(_pdep_u64(lane >> 1, lineFeeds));
            judge.TestCounted(p + below + 1, static_cast<uint64_t>(end - below - 1));
        }
        lineStart = p + 64 - BitsAboveHighest(lineFeeds);
    }
#else
    // A block's lines inside the window are noted without a branch (which lines are is as good as
    // random), then judged.
    const uint8_t* windowLines[64];
    const uint8_t* windowLineEnds[64];
    for (const uint8_t* p = rangeBegin; p < vectorEnd; p += 64) {
        uint64_t lineFeeds = ByteMask64(p, 0, '\n');
        total += static_cast<uint64_t>(BitCount(lineFeeds));
        int noted = 0;
        while (lineFeeds != 0) {
            const uint8_t* const at = p + LowestBit(lineFeeds);
            windowLines[noted] = lineStart;
            windowLineEnds[noted] = at;
            noted += judge.InWindow(static_cast<uint64_t>(at - lineStart));
            lineStart = at + 1;
            lineFeeds &= lineFeeds - 1;
        }
        for (int i = 0; i < noted; ++i)
            judge.TestCounted(windowLines[i], static_cast<uint64_t>(windowLineEnds[i] - windowLines[i]));
    }
#endif
    counters.Total += total;
    JudgeOneByOne(judge, lineStart, vectorEnd, rangeEnd, Part::Last);
}

// This build's fast paths, for the list in line_scan.cpp.
constexpr LineScanKernels ThisBuildsKernels = {AnchoredWildcardScan<WildcardAnchor::Prefix>,
                                               AnchoredWildcardScan<WildcardAnchor::Suffix>,
                                               AnchoredWildcardScan<WildcardAnchor::Inner>, FuzzyWindowScan};

}  // namespace
