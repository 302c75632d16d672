// The lines of a range that hold an exact pattern (FindHitLines and its paths, matcher_paths.h):
// one search per line behind each line's LF where nothing faster runs, and from the AVX2 level on
// the 64-window kernels that go on behind a hit's LF without starting again, the short patterns'
// taking their lines from bit masks (with 64-byte vectors at the AVX-512 level).
#include "match/exact_search_state.h"
#include "match/matcher_paths.h"

namespace {

// Most lines are short, so the LF on either side of a hit is usually among the 16 bytes next to
// it: one vector compare there spares a library call per hit; farther LFs go to memchr/memrchr.

// The first LF in [from, limit), or limit when there is none. Reads only [from, limit).
inline const uint8_t* NextLineFeed(const uint8_t* from, const uint8_t* limit) {
#ifdef __SSE2__
    if (limit - from >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const auto lineFeeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        if (lineFeeds != 0) return from + std::countr_zero(lineFeeds);
        from += 16;
    }
#endif
    const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(from, '\n', static_cast<size_t>(limit - from)));
    return lineFeed != nullptr ? lineFeed : limit;
}

// One past the last LF in [floor, before), or floor when there is none. Reads only [floor, before).
inline const uint8_t* LineStart(const uint8_t* floor, const uint8_t* before) {
#ifdef __SSE2__
    if (before - floor >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(before - 16));
        const auto lineFeeds = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
        if (lineFeeds != 0) return before - 16 + (32 - std::countl_zero(lineFeeds));
        before -= 16;
    }
#endif
    const auto* lineFeed = static_cast<const uint8_t*>(memrchr(floor, '\n', static_cast<size_t>(before - floor)));
    return lineFeed != nullptr ? lineFeed + 1 : floor;
}

// Where a hit-line search stores its lines, and where it stopped: Next is the offset of a line start
// from which the range is still to be searched, or n when nothing of it is left.
struct LineSink {
    HitLine* Lines;
    uint32_t Capacity;
    uint32_t Count;
    uint32_t Next;
};

// Stores the line [start, end) and says whether the search must stop: the sink is full (Next behind
// the line) or the line ends the range.
inline bool StoreLine(LineSink& sink, uint32_t n, uint32_t start, uint32_t end) {
    sink.Lines[sink.Count++] = {start, end};
    if (end >= n) {
        sink.Next = n;
        return true;
    }
    sink.Next = end + 1;
    return sink.Count == sink.Capacity;
}

// The hit lines from offset `from` on (no line before it starts behind floor, and none from floor to
// `from` holds a hit), one search of the rest of the range per line.
void HitLinesBySearch(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t from,
                      uint32_t floor, LineSink& sink) {
    sink.Next = n;
    while (sink.Count < sink.Capacity && from < n) {
        const uint8_t* hit = Pelorin_Quad7Strider(text + from, pattern, n - from, m);
        if (hit == nullptr) {
            sink.Next = n;
            return;
        }
        const auto end = static_cast<uint32_t>(NextLineFeed(hit + m, text + n) - text);
        if (StoreLine(sink, n, static_cast<uint32_t>(LineStart(text + floor, hit) - text), end)) return;
        from = floor = end + 1;
    }
}

#ifdef MIRELUND_X86_KERNELS
// Bit b set where the window at w + b (b = 0..63) holds the pattern, for a pattern of M = 2..4 bytes:
// every byte compared, 64 windows at once, so a frequent pattern's hits need no verification.
template <uint32_t M>
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t WideHits(const uint8_t* w, const __m256i* bytes) {
    __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), bytes[0]);
    __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32)), bytes[0]);
    for (uint32_t k = 1; k < M; ++k) {
        low = _mm256_and_si256(low, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + k)), bytes[k]));
        high = _mm256_and_si256(
            high, _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32 + k)), bytes[k]));
    }
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// Bit b set where byte w[b] (b = 0..63) is an LF.
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t WideLineFeeds(const uint8_t* w) {
    const __m256i lineFeed = _mm256_set1_epi8('\n');
    const __m256i low = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)), lineFeed);
    const __m256i high = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 32)), lineFeed);
    return static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
}

// Blocks per group: 4 KiB of text, so that the second phase finds the kept blocks in the first level
// of the cache, and few enough that the stack holds them.
constexpr uint32_t GroupBlocks = 64;

// A pattern of M = 2..4 bytes, which is often frequent: every block of 64 windows has its hits (all
// M bytes compared) and its LFs found by vector compares, and the lines that hold a hit come from
// the two masks. The blocks go in groups of up to GroupBlocks, in two phases: the first runs over the
// group's blocks with no branch but the loop's and keeps the blocks in which a hit line ends
// (KeepEndingBlock); the second takes the lines from the blocks kept (TakeKeptLines). So a block
// without a hit line costs its compares and a few scalar steps, and the work per line is done only
// for the blocks that end one. When the sink has room for less than a block's lines, the search
// stops at the start of the line then open; the windows left when fewer than 64 remain (or all of
// them, when the sink is that small to begin with) go to HitLinesBySearch (FinishShortHitLines).
struct ShortLinesState {
    uint32_t I = 0;          // the next block's first window
    uint32_t OpenLine = 0;   // where the line open at block I starts
    bool OpenHolds = false;  // whether that line holds a hit in a window before I
};

// The blocks in which at least one hit line ends, kept by the first phase for the second, each in
// four arrays (one store each, no address arithmetic beyond the index).
struct EndingBlocks {
    uint64_t Ends[GroupBlocks];       // bit b: the LF at I + b ends a hit line
    uint64_t LineFeeds[GroupBlocks];  // bit b: I + b is an LF
    uint32_t I[GroupBlocks];          // the block's first window
    uint32_t OpenLine[GroupBlocks];   // where the line open at the block's start begins
};

// The most lines one block of 64 bytes can end: each holds a hit of at least two bytes and its LF.
constexpr uint32_t MostLinesPerBlock = 22;

// The first phase for block s.I, then s.I moves on by 64. Adding the hits to the complement of the
// LFs, with the carry from the block before, carries each hit up to the first LF behind it (a run of
// non-LF bytes is a run of ones), so the sum's bits at the LFs are the LFs that end a hit line; the
// carry out of the block says that the line still open at its end holds a hit. The block is stored
// at kept[keptCount] whether a line ends in it or not, and kept only if one does. Scalar, so that
// each vector kernel inlines it.
[[gnu::always_inline]] inline void KeepEndingBlock(uint64_t hits, uint64_t lineFeeds, ShortLinesState& s,
                                                   unsigned char& carry, EndingBlocks& kept, uint32_t& keptCount) {
    unsigned long long sum;
    carry = _addcarry_u64(carry, ~lineFeeds, hits, &sum);
    const uint64_t ends = sum & lineFeeds;
    kept.Ends[keptCount] = ends;
    kept.LineFeeds[keptCount] = lineFeeds;
    kept.I[keptCount] = s.I;
    kept.OpenLine[keptCount] = s.OpenLine;
    keptCount += ends != 0;
    if (lineFeeds != 0) s.OpenLine = s.I + 64 - static_cast<uint32_t>(std::countl_zero(lineFeeds));
    s.I += 64;
}

// The second phase: the lines of the kept blocks [0, keptCount), in order, stored from out on;
// returns the store behind the last. A line starts one past the LF in front of its end (at bit
// t < 63, so t + 1 is the highest bit of before * 2 + 1, which is bit 0 when there is none: no zero
// test), or where the line open at the block's start began; chosen by a mask, not a branch, since
// which one it is changes from block to block.
[[gnu::always_inline]] inline HitLine* TakeKeptLines(const EndingBlocks& kept, uint32_t keptCount, HitLine* out) {
    for (uint32_t k = 0; k < keptCount; ++k) {
        const uint32_t i = kept.I[k];
        const uint32_t open = kept.OpenLine[k];
        const uint64_t lineFeeds = kept.LineFeeds[k];
        uint64_t ends = kept.Ends[k];
        do {
            const auto at = static_cast<uint32_t>(std::countr_zero(ends));
            const uint64_t before = lineFeeds & ((uint64_t{1} << at) - 1);
            const uint32_t behind = 63 - static_cast<uint32_t>(std::countl_zero(before * 2 + 1));
            const uint32_t inBlock = static_cast<uint32_t>(behind == 0) - 1;  // all ones when the LF is in the block
            *out++ = {((i + behind) & inBlock) | (open & ~inBlock), i + at};
            ends &= ends - 1;
        } while (ends != 0);
    }
    return out;
}

// How many blocks of 64 windows of an M-byte pattern start at or behind window i in text[0..n).
inline uint32_t BlocksLeft(uint32_t i, uint32_t n, uint32_t m) {
    return uint64_t{i} + m + 63 <= n ? (n - m - 63 - i) / 64 + 1 : 0;
}

// Both phases over the blocks behind s.I, group by group, with blockMasks(i, hits, lineFeeds) giving
// the masks of the block at i; stops when fewer than 64 windows are left or the sink may lack room
// for a block's lines. A group holds no more blocks than the sink has room for the most lines of, so
// the first phase tests nothing but its end. Inlined into each vector kernel with the masks of its
// vectors.
template <typename BlockMasks>
[[gnu::always_inline]] inline void ShortHitLineGroups(uint32_t n, uint32_t m, ShortLinesState& s, LineSink& sink,
                                                      BlockMasks blockMasks) {
    EndingBlocks kept;
    unsigned char carry = 0;
    uint32_t count = sink.Count;  // kept out of memory: the stores into the lines could alias it
    for (;;) {
        uint32_t blocks = BlocksLeft(s.I, n, m);
        const uint32_t fit = (sink.Capacity - count) / MostLinesPerBlock;
        if (blocks > fit) blocks = fit;
        if (blocks > GroupBlocks) blocks = GroupBlocks;
        if (blocks == 0) break;
        const uint32_t groupEnd = s.I + 64 * blocks;
        uint32_t keptCount = 0;
        do {
            uint64_t hits, lineFeeds;
            blockMasks(s.I, hits, lineFeeds);
            KeepEndingBlock(hits, lineFeeds, s, carry, kept, keptCount);
        } while (s.I != groupEnd);
        count = static_cast<uint32_t>(TakeKeptLines(kept, keptCount, sink.Lines + count) - sink.Lines);
    }
    sink.Count = count;
    s.OpenHolds = carry != 0;
}

// After the blocks: the open line, when it holds a hit, ends at the first LF from s.I on (no window
// before s.I reaches it); then the stop for a sink without room, or the rest to HitLinesBySearch.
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
    HitLinesBySearch(text, pattern, n, m, s.I, s.OpenLine, sink);
}

template <uint32_t M>
[[gnu::target("avx2,bmi,bmi2")]] void WideShortHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n,
                                                     LineSink& sink) {
    __m256i bytes[M];
    for (uint32_t k = 0; k < M; ++k) bytes[k] = _mm256_set1_epi8(static_cast<char>(pattern[k]));
    ShortLinesState s;
    // The masks of the block at i (a lambda takes no target from its function: it is given its own,
    // and inlined once ShortHitLineGroups is).
    const auto blockMasks = [&](uint32_t i, uint64_t& hits,
                                uint64_t& lineFeeds) __attribute__((target("avx2,bmi,bmi2"))) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(text + i) + PrefetchDistance),
                     _MM_HINT_T0);
        hits = WideHits<M>(text + i, bytes);
        lineFeeds = WideLineFeeds(text + i);
    };
    ShortHitLineGroups(n, M, s, sink, blockMasks);
    FinishShortHitLines(text, pattern, n, M, s, sink);
}

// The same with 64-byte vectors (AVX-512BW): one compare per pattern byte and one for the LFs a
// block, their masks straight from the compares.
template <uint32_t M>
[[gnu::target("avx512bw,bmi,bmi2")]] void WidestShortHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n,
                                                           LineSink& sink) {
    __m512i bytes[M];
    for (uint32_t k = 0; k < M; ++k) bytes[k] = _mm512_set1_epi8(static_cast<char>(pattern[k]));
    const __m512i lineFeed = _mm512_set1_epi8('\n');
    ShortLinesState s;
    const auto blockMasks = [&](uint32_t i, uint64_t& hits,
                                uint64_t& lineFeeds) __attribute__((target("avx512bw,bmi,bmi2"))) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(text + i) + PrefetchDistance),
                     _MM_HINT_T0);
        const __m512i first = _mm512_loadu_si512(text + i);
        __mmask64 found = _mm512_cmpeq_epi8_mask(first, bytes[0]);
        for (uint32_t k = 1; k < M; ++k)
            found = _mm512_mask_cmpeq_epi8_mask(found, _mm512_loadu_si512(text + i + k), bytes[k]);
        hits = found;
        lineFeeds = _mm512_cmpeq_epi8_mask(first, lineFeed);
    };
    ShortHitLineGroups(n, M, s, sink, blockMasks);
    FinishShortHitLines(text, pattern, n, M, s, sink);
}

// Longer patterns: the 64-window screen of WideBlockFilterScan, the windows that pass verified, and
// the screen not left after a hit: the block's LFs give the line's bounds and its other candidates up
// to its LF are dropped. Only a line that starts before the block or ends beyond it is searched
// for (then the screen goes on behind its LF). The windows left when fewer than 64 remain go to
// HitLinesBySearch.
[[gnu::target("avx2")]] void WideLongHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                                              LineSink& sink) {
    const uint32_t nearAt = SearchState.ScreenNear < m ? SearchState.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = SearchState.ScreenFar < m ? SearchState.ScreenFar : m - 1;
    const __m256i nearByte = _mm256_set1_epi8(static_cast<char>(pattern[nearAt]));
    const __m256i farByte = _mm256_set1_epi8(static_cast<char>(pattern[farAt]));
    uint32_t floor = 0;  // where the next line may start at the earliest
    uint32_t i = 0;
    const uint64_t lastBlock = uint64_t{n} - m - 63;  // the last block start inside the range (when n >= m + 63)
    while (uint64_t{n} >= uint64_t{m} + 63 && i <= lastBlock) {
        // Blocks without a candidate, the usual case for a long pattern, in a loop of their own.
        __m256i low, high;
        for (;; i += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(text + i) + PrefetchDistance),
                         _MM_HINT_T0);
            low = WideCandidates(text + i, nearAt, farAt, nearByte, farByte);
            high = WideCandidates(text + i + 32, nearAt, farAt, nearByte, farByte);
            const __m256i either = _mm256_or_si256(low, high);
            if (!_mm256_testz_si256(either, either) || i + uint64_t{64} > lastBlock) break;
        }
        uint64_t candidates = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                              uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
        uint64_t hits = 0;
        while (candidates != 0) {
            const auto b = static_cast<uint32_t>(std::countr_zero(candidates));
            hits |= uint64_t{CandidateMatches(text, pattern, n, m, i + b)} << b;
            candidates &= candidates - 1;
        }
        const uint64_t lineFeeds = hits != 0 ? WideLineFeeds(text + i) : 0;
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
            const uint64_t lineFeed = behind & (~behind + 1);  // the first LF behind the hit
            const uint32_t end = i + static_cast<uint32_t>(std::countr_zero(lineFeed));
            if (StoreLine(sink, n, start, end)) return;
            floor = end + 1;
            hits &= ~(lineFeed | (lineFeed - 1));  // the hits up to that LF are in this line
        }
        i = next;
    }
    HitLinesBySearch(text, pattern, n, m, i, floor, sink);
}

[[gnu::target("avx2")]] void WideHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                                          LineSink& sink) {
    switch (m) {
    case 2: return WideShortHitLines<2>(text, pattern, n, sink);
    case 3: return WideShortHitLines<3>(text, pattern, n, sink);
    case 4: return WideShortHitLines<4>(text, pattern, n, sink);
    default: return WideLongHitLines(text, pattern, n, m, sink);
    }
}

// AVX-512BW for the short patterns' blocks; longer patterns keep the AVX2 screen (their blocks seldom
// hold a candidate, so the range's reading, not the compares, sets their pace).
void WidestHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    switch (m) {
    case 2: return WidestShortHitLines<2>(text, pattern, n, sink);
    case 3: return WidestShortHitLines<3>(text, pattern, n, sink);
    case 4: return WidestShortHitLines<4>(text, pattern, n, sink);
    default: return WideLongHitLines(text, pattern, n, m, sink);
    }
}
#endif

// The hit-line paths' common entry: a pattern holding an LF is in no line, a sink without room takes none.
template <void (*Find)(const uint8_t*, const uint8_t*, uint32_t, uint32_t, LineSink&)>
uint32_t HitLinesThrough(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                         uint32_t capacity, uint32_t& next) {
    LineSink sink{lines, capacity, 0, n};
    if (!SearchState.PatternHasLineFeed && capacity != 0 && n != 0) Find(text, pattern, n, m, sink);
    next = sink.Next;
    return sink.Count;
}

void SearchFromStart(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    HitLinesBySearch(text, pattern, n, m, 0, 0, sink);
}

void ChosenHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
#ifdef MIRELUND_X86_KERNELS
    if (n > QuadrupletScanMaxLength && SearchState.Level >= SimdLevel::Avx512) return WidestHitLines(text, pattern, n, m, sink);
    if (n > QuadrupletScanMaxLength && SearchState.Level >= SimdLevel::Avx2) return WideHitLines(text, pattern, n, m, sink);
#endif
    SearchFromStart(text, pattern, n, m, sink);
}

}  // namespace

uint32_t FindHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<ChosenHitLines>(text, pattern, n, m, lines, capacity, next);
}

namespace exact_search {

uint32_t HitLinesBySearch(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                          uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<SearchFromStart>(text, pattern, n, m, lines, capacity, next);
}
#ifdef MIRELUND_X86_KERNELS
uint32_t WideHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<::WideHitLines>(text, pattern, n, m, lines, capacity, next);
}
uint32_t WidestHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                        uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<::WidestHitLines>(text, pattern, n, m, lines, capacity, next);
}
#endif

}  // namespace exact_search
