// Exact search, the first occurrence: four left-to-right window scans that share one window check
// and three skip tables, the 16-window screen (SSE2) and the 32-window screen (AVX2) in front of
// them, and the dispatcher Pelorin_Quad7Strider that chooses among them by the range's length and
// the run's level. The lines that hold the pattern are hit_lines.cpp's.
//
// Every scan below tries windows in ascending order and moves past a window only when a table entry
// or a byte already read proves that none of the windows it steps over can match, so each returns
// the leftmost occurrence. No scan ever reads text[n]: the window scans stop while the byte behind
// the window still exists, and the last window, which has none, is checked on its own.
#include "match/exact_search_state.h"
#include "match/byte_rarity.h"
#include "match/matcher_paths.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// The screens above SSE2 are compiled for their instruction sets on their own (target attributes)
// and chosen from the run's level, so the build itself still needs nothing beyond SSE2.
#ifdef MIRELUND_X86_KERNELS
#include <immintrin.h>
#endif

ExactSearchState SearchState{};

namespace {

// The strategies are also exported one by one for the tests (matcher_paths.h). Forcing
// them inline keeps the dispatcher's code what it was without those extra callers: the screen
// inlined into Pelorin_Quad7Strider and the four window scans into ScanWindows.
#define MIRELUND_STRATEGY [[gnu::always_inline]] inline

// Up to this pattern length the byte behind the window gives the better shift (most bytes are absent
// from a short pattern, so it skips m + 1). A longer pattern holds most of the text's common bytes,
// which shrinks single-byte shifts, while most byte pairs stay absent from it and still skip m - 1.
constexpr uint32_t NextByteScanMaxPattern = 10;

inline uint32_t Load32(const uint8_t* p) {
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;  // little-endian target: byte k of the value is p[k]
}

inline uint32_t Load16(const uint8_t* p) {
    uint16_t value;
    std::memcpy(&value, p, sizeof value);
    return value;  // p[0] + 256 * p[1] on a little-endian target
}

// Whether the window at w equals the pattern: its first four bytes in one compare against
// patternQuad, then bytes 4..m-1 in ascending order up to the first difference.
inline bool WindowMatches(const uint8_t* w, const uint8_t* pattern, uint32_t m, uint32_t patternQuad) {
    if (Load32(w) != patternQuad) return false;
    for (uint32_t k = 4; k < m; ++k) {
        if (w[k] != pattern[k]) return false;
    }
    return true;
}

// m = 2 or 3: first and last bytes tested as one packed value, the middle byte after it. m is a
// template argument so that the last byte's offset is a constant in the loop.
template <uint32_t m>
MIRELUND_STRATEGY const uint8_t* PairScan(const uint8_t* text, const uint8_t* pattern, uint32_t n) {
    const uint8_t first = pattern[0];
    const uint32_t packed = uint32_t{first} * 256 + pattern[m - 1];
    const uint8_t middle = pattern[1];  // only compared when m = 3
    const size_t lastStart = n - m;
    for (size_t i = 0; i <= lastStart;) {
        if (uint32_t{text[i]} * 256 + text[i + m - 1] == packed && (m == 2 || text[i + 1] == middle)) {
            return text + i;
        }
        // A window can start at i + 1 only if that byte is the pattern's first. Kept a branch, not a
        // conditional move: the test is seldom true, and a predicted branch lets the next windows'
        // loads start before this one's byte arrives.
        if (__builtin_expect(text[i + 1] == first, 0)) {
            i += 1;
        } else {
            i += 2;
        }
    }
    return nullptr;
}

// m >= 4: no table; shifts come from the bytes already compared. Chosen for n <= 960.
MIRELUND_STRATEGY const uint8_t* QuadrupletScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    const uint8_t first = pattern[0];
    const uint32_t patternQuad = Load32(pattern);
    const size_t lastStart = n - m;
    for (size_t i = 0; i <= lastStart;) {
        const uint32_t window = Load32(text + i);
        if (window == patternQuad) {
            // Compare bytes 1..m-1; the next possible start is the first matched byte equal to the
            // pattern's first byte, or the first difference when no such byte precedes it.
            const uint8_t* w = text + i;
            uint32_t shift = 0;
            uint32_t k = 1;
            for (; k < m && w[k] == pattern[k]; ++k) {
                if (shift == 0 && w[k] == first) shift = k;
            }
            if (k == m) return w;
            i += shift != 0 ? shift : k;
        } else if (static_cast<uint8_t>(window >> 8) == first) {
            i += 1;
        } else if (static_cast<uint8_t>(window >> 16) == first) {
            i += 2;
        } else if (static_cast<uint8_t>(window >> 24) == first) {
            i += 3;
        } else {
            i += 4;
        }
    }
    return nullptr;
}

// The window at n - m has no byte behind it, so the table scans stop before it and check it here,
// and only when the last shift landed on it exactly.
inline const uint8_t* LastWindow(const uint8_t* text, const uint8_t* pattern, uint32_t m, uint32_t patternQuad,
                                 size_t i, size_t lastStart) {
    if (i == lastStart && WindowMatches(text + lastStart, pattern, m, patternQuad)) return text + lastStart;
    return nullptr;
}

// m >= 4: shift by the byte just behind the window. Chosen for m 4..10 and n >= 961.
MIRELUND_STRATEGY const uint8_t* NextByteScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    const uint32_t patternQuad = Load32(pattern);
    const size_t lastStart = n - m;
    size_t i = 0;
    while (i < lastStart) {
        if (WindowMatches(text + i, pattern, m, patternQuad)) return text + i;
        i += SearchState.SkipByNextByte[text[i + m]];
    }
    return LastWindow(text, pattern, m, patternQuad, i, lastStart);
}

// m >= 4: shift by the window's last two bytes (chosen for m >= 11 and n >= 961); the window is compared only when that
// pair's rightmost occurrence in the pattern is the pattern's own last pair.
MIRELUND_STRATEGY const uint8_t* PairTableScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    const uint32_t patternQuad = Load32(pattern);
    const uint32_t lastPair = m - 2;
    const uint32_t absentPair = m - 1;
    const size_t lastStart = n - m;
    size_t i = 0;
    while (i < lastStart) {
        const uint32_t e = SearchState.PairRightmost[Load16(text + i + m - 2)];
        if (e == lastPair) {
            if (WindowMatches(text + i, pattern, m, patternQuad)) return text + i;
            const uint32_t byLast = SearchState.SkipByLastByte[text[i + m - 1]];
            const uint32_t byNext = SearchState.SkipByNextByte[text[i + m]];
            i += byLast > byNext ? byLast : byNext;
        } else if (e == absentPair) {
            i += absentPair;
        } else {
            i += lastPair - e;
        }
    }
    return LastWindow(text, pattern, m, patternQuad, i, lastStart);
}

}  // namespace

namespace {

// The two positions of the least common bytes (the earlier position on a tie), in ascending order.
void ChooseScreenPositions(const uint8_t* pattern, uint32_t m) {
    uint32_t rarest = 0;
    for (uint32_t j = 1; j < m; ++j)
        if (ByteCommonness(pattern[j]) < ByteCommonness(pattern[rarest])) rarest = j;
    uint32_t other = rarest == 0 ? 1 : 0;
    for (uint32_t j = 0; j < m; ++j)
        if (j != rarest && ByteCommonness(pattern[j]) < ByteCommonness(pattern[other])) other = j;
    SearchState.ScreenNear = rarest < other ? rarest : other;
    SearchState.ScreenFar = rarest < other ? other : rarest;
}

}  // namespace

void BuildSkipTables(const uint8_t* pattern, uint32_t m, SimdLevel level) {
    for (uint32_t& entry : SearchState.SkipByLastByte) entry = m;
    for (uint32_t& entry : SearchState.SkipByNextByte) entry = m + 1;
    for (uint32_t j = 0; j + 1 < m; ++j) SearchState.SkipByLastByte[pattern[j]] = m - 1 - j;
    for (uint32_t j = 0; j < m; ++j) SearchState.SkipByNextByte[pattern[j]] = m - j;
    std::memset(SearchState.PairRightmost, static_cast<int>(m - 1), sizeof SearchState.PairRightmost);
    for (uint32_t j = 0; j + 1 < m; ++j) {
        SearchState.PairRightmost[pattern[j] + 256u * pattern[j + 1]] = static_cast<uint8_t>(j);
    }
    SearchState.Level = level;
    SearchState.HitLines = HitLineKernelsFor(level);
    ChooseScreenPositions(pattern, m);
    const uint32_t headBytes = m < 8 ? m : 8;
    SearchState.PatternHead = 0;
    for (uint32_t t = 0; t < headBytes; ++t) SearchState.PatternHead |= uint64_t{pattern[t]} << (8 * t);
    SearchState.PatternHeadMask = headBytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * headBytes)) - 1;
    SearchState.PatternHasLineFeed = std::memchr(pattern, '\n', m) != nullptr;
}

namespace {

// The four window scans, chosen by the pattern and range lengths.
const uint8_t* ScanWindows(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    if (m > n) return nullptr;
    if (m == 2) return PairScan<2>(text, pattern, n);
    if (m == 3) return PairScan<3>(text, pattern, n);
    if (n <= QuadrupletScanMaxLength) return QuadrupletScan(text, pattern, n, m);
    if (m <= NextByteScanMaxPattern) return NextByteScan(text, pattern, n, m);
    return PairTableScan(text, pattern, n, m);
}

#ifdef __SSE2__
// Long ranges, 16 windows at a time: a window can only match where its bytes at SearchState.ScreenNear and
// SearchState.ScreenFar equal the pattern's, which two vector compares test for 16 windows at once; the few
// windows that pass are verified in ascending order, so the first verified one is the leftmost
// occurrence. The block loop stops while a block's last window still lies inside the range (every
// load then does too, since SearchState.ScreenFar <= m - 1); the fewer than 16 windows left are the window
// scans' (a range of at most m + 14 bytes).
MIRELUND_STRATEGY const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    const uint32_t nearAt =
        SearchState.ScreenNear < m ? SearchState.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = SearchState.ScreenFar < m ? SearchState.ScreenFar : m - 1;
    const __m128i nearByte = _mm_set1_epi8(static_cast<char>(pattern[nearAt]));
    const __m128i farByte = _mm_set1_epi8(static_cast<char>(pattern[farAt]));
    uint32_t i = 0;
    for (; uint64_t{i} + m + 15 <= n; i += 16) {
        const __m128i nears = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + nearAt));
        const __m128i fars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i + farAt));
        auto candidates = static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(nears, nearByte), _mm_cmpeq_epi8(fars, farByte))));
        while (candidates != 0) {
            const uint32_t at = i + static_cast<uint32_t>(std::countr_zero(candidates));
            if (CandidateMatches(text, pattern, n, m, at)) return text + at;
            candidates &= candidates - 1;
        }
    }
    return ScanWindows(text + i, pattern, n - i, m);
}
#endif

#ifdef MIRELUND_X86_KERNELS
// Bytes 0xFF where the window at w + b (b = 0..31) has the pattern's bytes at nearAt and farAt.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WideCandidates(const uint8_t* w, uint32_t nearAt,
                                                                          uint32_t farAt, __m256i nearByte,
                                                                          __m256i farByte) {
    const __m256i nears = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + nearAt));
    const __m256i fars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + farAt));
    return _mm256_and_si256(_mm256_cmpeq_epi8(nears, nearByte), _mm256_cmpeq_epi8(fars, farByte));
}

// The first window at or after `from` among the candidates of bits 0..63 (window from + bit) that
// verifies, or nullptr.
inline const uint8_t* FirstVerified(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t from,
                                    uint64_t candidates) {
    while (candidates != 0) {
        const uint32_t at = from + static_cast<uint32_t>(std::countr_zero(candidates));
        if (CandidateMatches(text, pattern, n, m, at)) return text + at;
        candidates &= candidates - 1;
    }
    return nullptr;
}

// The screen of BlockFilterScan with 32-byte vectors, two of them a step (64 windows, one branch
// when none passes), then one, then the 16-window screen for the rest. Same windows, same order.
[[gnu::target("avx2")]] const uint8_t* WideBlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n,
                                                           uint32_t m) {
    const uint32_t nearAt =
        SearchState.ScreenNear < m ? SearchState.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = SearchState.ScreenFar < m ? SearchState.ScreenFar : m - 1;
    const __m256i nearByte = _mm256_set1_epi8(static_cast<char>(pattern[nearAt]));
    const __m256i farByte = _mm256_set1_epi8(static_cast<char>(pattern[farAt]));
    uint32_t i = 0;
    for (; uint64_t{i} + m + 63 <= n; i += 64) {
        // The range comes from memory (a Master-Buffer is larger than the caches): asking for the
        // line 2 KB ahead keeps more loads in flight than the hardware's own prefetch here, which
        // took the 1 GiB word list's rare-pattern scan from about 170 to about 135 ms on one core.
        // A hint only: it never faults, so it may point past the range (computed as an integer).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(text + i) + PrefetchDistance),
                     _MM_HINT_T0);
        const __m256i low = WideCandidates(text + i, nearAt, farAt, nearByte, farByte);
        const __m256i high = WideCandidates(text + i + 32, nearAt, farAt, nearByte, farByte);
        const __m256i either = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(either, either)) continue;
        const uint64_t candidates = static_cast<uint32_t>(_mm256_movemask_epi8(low)) |
                                    uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(high))} << 32;
        if (const uint8_t* hit = FirstVerified(text, pattern, n, m, i, candidates)) return hit;
    }
    for (; uint64_t{i} + m + 31 <= n; i += 32) {
        const uint64_t candidates =
            static_cast<uint32_t>(_mm256_movemask_epi8(WideCandidates(text + i, nearAt, farAt, nearByte, farByte)));
        if (const uint8_t* hit = FirstVerified(text, pattern, n, m, i, candidates)) return hit;
    }
    return BlockFilterScan(text + i, pattern, n - i, m);
}
#endif

}  // namespace

const uint8_t* Pelorin_Quad7Strider(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
#ifdef MIRELUND_X86_KERNELS
    if (n > QuadrupletScanMaxLength && m <= n && SearchState.Level >= SimdLevel::Avx2)
        return WideBlockFilterScan(text, pattern, n, m);
#endif
#ifdef __SSE2__
    if (n > QuadrupletScanMaxLength && m <= n) return BlockFilterScan(text, pattern, n, m);
#endif
    return ScanWindows(text, pattern, n, m);
}

// The strategies on their own, for the tests: thin calls into the functions above, which the
// dispatcher keeps calling directly.
namespace exact_search {

const uint8_t* PairScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return m == 2 ? ::PairScan<2>(text, pattern, n) : ::PairScan<3>(text, pattern, n);
}
const uint8_t* QuadrupletScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::QuadrupletScan(text, pattern, n, m);
}
const uint8_t* NextByteScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::NextByteScan(text, pattern, n, m);
}
const uint8_t* PairTableScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::PairTableScan(text, pattern, n, m);
}
const uint8_t* WindowScans(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ScanWindows(text, pattern, n, m);
}

#ifdef __SSE2__
const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::BlockFilterScan(text, pattern, n, m);
}
#endif
#ifdef MIRELUND_X86_KERNELS
const uint8_t* WideBlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::WideBlockFilterScan(text, pattern, n, m);
}
#endif

}  // namespace exact_search
