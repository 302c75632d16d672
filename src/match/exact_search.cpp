// Exact search: four left-to-right window scans that share one window check and three skip tables.
//
// Every scan below tries windows in ascending order and moves past a window only when a table entry
// or a byte already read proves that none of the windows it steps over can match, so each returns
// the leftmost occurrence. No scan ever reads text[n]: the window scans stop while the byte behind
// the window still exists, and the last window, which has none, is checked on its own.
#include "match/exact_search.h"

#include "match/matcher_paths.h"
#include "match/simd_level.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// The 32-window screen is compiled for AVX2 on its own (a target attribute) and chosen at run time,
// so the build itself still needs nothing beyond SSE2.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define MIRELUND_WIDE_SCREEN 1
// The short patterns' hit lines also have a 64-byte-vector kernel (AVX-512BW), chosen the same way.
#define MIRELUND_WIDEST_SCREEN 1
#endif

// The 32- and 16-bit loads below read byte k of a window as bits 8k..8k+7.
static_assert(std::endian::native == std::endian::little, "exact search assumes a little-endian target");

namespace {

// The strategies are also exported one by one for the tests (matcher_paths.h). Forcing
// them inline keeps the dispatcher's code what it was without those extra callers: the screen
// inlined into Pelorin_Quad7Strider and the four window scans into ScanWindows.
#define MIRELUND_STRATEGY [[gnu::always_inline]] inline

// The run-wide state, filled once by BuildSkipTables before any search and only read afterwards.
struct ExactSearchState {
    // Distance from the rightmost x among pattern[0..m-2] to the pattern's last position; m if absent.
    alignas(64) uint32_t SkipByLastByte[256];
    // m minus the rightmost position of x in pattern[0..m-1]; m + 1 if absent.
    alignas(64) uint32_t SkipByNextByte[256];
    // Start of the rightmost occurrence of the pair b0 b1 (index b0 + 256 * b1) in the pattern; m - 1
    // if absent. Eight bits suffice because m <= MaxPatternLength keeps every start below 255 (limits.h).
    alignas(64) uint8_t PairRightmost[65536];
    // The run's SIMD level: long ranges go to the 32-window screen and the hit lines to the AVX2
    // kernels from Avx2 on, the short patterns' hit lines to the AVX-512BW kernel at Avx512.
    SimdLevel Level;
    // The two pattern positions the screens test, ScreenNear < ScreenFar <= m - 1: those whose bytes
    // are the least common in text (ByteCommonness), so that few windows pass to be verified. The
    // screens start at the pattern's first and last byte until the tables are built.
    uint32_t ScreenNear;
    uint32_t ScreenFar;
    // The pattern's first min(m, 8) bytes as one word (byte t at bits 8t..), and the mask of those
    // bytes: a candidate's first word is compared at once, without a call.
    uint64_t PatternHead;
    uint64_t PatternHeadMask;
    // Whether the pattern holds an LF, so that no line can hold it.
    bool PatternHasLineFeed;
};
ExactSearchState Run{};

// Ranges up to this length (typically a slice's tail behind its last hit) are scanned with no table
// lookup at all: one 32-bit compare per window, and shifts taken from the bytes of that same load.
constexpr uint32_t QuadrupletScanMaxLength = 960;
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
        i += Run.SkipByNextByte[text[i + m]];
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
        const uint32_t e = Run.PairRightmost[Load16(text + i + m - 2)];
        if (e == lastPair) {
            if (WindowMatches(text + i, pattern, m, patternQuad)) return text + i;
            const uint32_t byLast = Run.SkipByLastByte[text[i + m - 1]];
            const uint32_t byNext = Run.SkipByNextByte[text[i + m]];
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

// How common a byte is in the text this program is run on (word lists, prose, logs), as a rank:
// higher is more common. Only the order matters: it picks the bytes the screens test, and every
// choice gives the same answers.
uint32_t ByteCommonness(uint8_t b) {
    static constexpr char LettersByFrequency[] = "etaoinsrhldcumfpgwybvkxjqz";
    if (b == '\n' || b == ' ') return 255;
    if (b >= 'a' && b <= 'z') return 230 - 5 * static_cast<uint32_t>(std::strchr(LettersByFrequency, b) - LettersByFrequency);
    if (b >= 'A' && b <= 'Z')
        return 110 - 2 * static_cast<uint32_t>(std::strchr(LettersByFrequency, b + ('a' - 'A')) - LettersByFrequency);
    if (b >= '0' && b <= '9') return 100;
    if (b == '.' || b == ',' || b == '-' || b == '\'' || b == '"' || b == '\r' || b == '\t') return 120;
    if (b >= 0x21 && b < 0x7F) return 40;  // other punctuation
    if (b >= 0x80) return 30;               // UTF-8 lead and continuation bytes
    return 10;                              // other control bytes, NUL
}

// The two positions of the least common bytes (the earlier position on a tie), in ascending order.
void ChooseScreenPositions(const uint8_t* pattern, uint32_t m) {
    uint32_t rarest = 0;
    for (uint32_t j = 1; j < m; ++j)
        if (ByteCommonness(pattern[j]) < ByteCommonness(pattern[rarest])) rarest = j;
    uint32_t other = rarest == 0 ? 1 : 0;
    for (uint32_t j = 0; j < m; ++j)
        if (j != rarest && ByteCommonness(pattern[j]) < ByteCommonness(pattern[other])) other = j;
    Run.ScreenNear = rarest < other ? rarest : other;
    Run.ScreenFar = rarest < other ? other : rarest;
}

}  // namespace

void BuildSkipTables(const uint8_t* pattern, uint32_t m, SimdLevel level) {
    for (uint32_t& entry : Run.SkipByLastByte) entry = m;
    for (uint32_t& entry : Run.SkipByNextByte) entry = m + 1;
    for (uint32_t j = 0; j + 1 < m; ++j) Run.SkipByLastByte[pattern[j]] = m - 1 - j;
    for (uint32_t j = 0; j < m; ++j) Run.SkipByNextByte[pattern[j]] = m - j;
    std::memset(Run.PairRightmost, static_cast<int>(m - 1), sizeof Run.PairRightmost);
    for (uint32_t j = 0; j + 1 < m; ++j) {
        Run.PairRightmost[pattern[j] + 256u * pattern[j + 1]] = static_cast<uint8_t>(j);
    }
    Run.Level = level;
    ChooseScreenPositions(pattern, m);
    const uint32_t headBytes = m < 8 ? m : 8;
    Run.PatternHead = 0;
    for (uint32_t t = 0; t < headBytes; ++t) Run.PatternHead |= uint64_t{pattern[t]} << (8 * t);
    Run.PatternHeadMask = headBytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * headBytes)) - 1;
    Run.PatternHasLineFeed = std::memchr(pattern, '\n', m) != nullptr;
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
// Whether the window at text + at (at + m <= n) equals the pattern. Where eight bytes from the window
// lie inside the range, the first min(m, 8) are compared as one word first, and a pattern of at most
// eight bytes needs nothing else; otherwise, and for the bytes behind, memcmp.
inline bool CandidateMatches(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, uint32_t at) {
    if (uint64_t{at} + 8 <= n && Run.PatternHeadMask != 0) {
        uint64_t word;
        std::memcpy(&word, text + at, sizeof word);
        if (((word ^ Run.PatternHead) & Run.PatternHeadMask) != 0) return false;
        return m <= 8 || std::memcmp(text + at + 8, pattern + 8, m - 8) == 0;
    }
    return std::memcmp(text + at, pattern, m) == 0;
}

// Long ranges, 16 windows at a time: a window can only match where its bytes at Run.ScreenNear and
// Run.ScreenFar equal the pattern's, which two vector compares test for 16 windows at once; the few
// windows that pass are verified in ascending order, so the first verified one is the leftmost
// occurrence. The block loop stops while a block's last window still lies inside the range (every
// load then does too, since Run.ScreenFar <= m - 1); the fewer than 16 windows left are the window
// scans' (a range of at most m + 14 bytes).
MIRELUND_STRATEGY const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    const uint32_t nearAt = Run.ScreenNear < m ? Run.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = Run.ScreenFar < m ? Run.ScreenFar : m - 1;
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

#ifdef MIRELUND_WIDE_SCREEN
// How far ahead of the screen the wide screens ask for the text (see WideBlockFilterScan).
constexpr uintptr_t PrefetchDistance = 2048;

// The first window at or after `from` among the candidates of bits 0..63 (window from + bit) that
// verifies, or nullptr.
inline const uint8_t* FirstVerified(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                                    uint32_t from, uint64_t candidates) {
    while (candidates != 0) {
        const uint32_t at = from + static_cast<uint32_t>(std::countr_zero(candidates));
        if (CandidateMatches(text, pattern, n, m, at)) return text + at;
        candidates &= candidates - 1;
    }
    return nullptr;
}

// Bytes 0xFF where the window at w + b (b = 0..31) has the pattern's bytes at nearAt and farAt.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WideCandidates(const uint8_t* w, uint32_t nearAt,
                                                                         uint32_t farAt, __m256i nearByte,
                                                                         __m256i farByte) {
    const __m256i nears = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + nearAt));
    const __m256i fars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + farAt));
    return _mm256_and_si256(_mm256_cmpeq_epi8(nears, nearByte), _mm256_cmpeq_epi8(fars, farByte));
}

// The screen of BlockFilterScan with 32-byte vectors, two of them a step (64 windows, one branch
// when none passes), then one, then the 16-window screen for the rest. Same windows, same order.
[[gnu::target("avx2")]] const uint8_t* WideBlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n,
                                                           uint32_t m) {
    const uint32_t nearAt = Run.ScreenNear < m ? Run.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = Run.ScreenFar < m ? Run.ScreenFar : m - 1;
    const __m256i nearByte = _mm256_set1_epi8(static_cast<char>(pattern[nearAt]));
    const __m256i farByte = _mm256_set1_epi8(static_cast<char>(pattern[farAt]));
    uint32_t i = 0;
    for (; uint64_t{i} + m + 63 <= n; i += 64) {
        // The range comes from memory (a Master-Buffer is larger than the caches): asking for the
        // line 2 KB ahead keeps more loads in flight than the hardware's own prefetch here, which
        // took the 1 GiB word list's rare-pattern scan from about 170 to about 135 ms on one core.
        // A hint only: it never faults, so it may point past the range (computed as an integer).
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(text + i) + PrefetchDistance), _MM_HINT_T0);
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

#ifdef MIRELUND_WIDE_SCREEN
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

#ifdef MIRELUND_WIDEST_SCREEN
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

void WidestHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink);
#endif

// Longer patterns: the 64-window screen of WideBlockFilterScan, the windows that pass verified, and
// the screen not left after a hit: the block's LFs give the line's bounds and its other candidates up
// to its LF are dropped. Only a line that starts before the block or ends beyond it is searched
// for (then the screen goes on behind its LF). The windows left when fewer than 64 remain go to
// HitLinesBySearch.
[[gnu::target("avx2")]] void WideLongHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m,
                                              LineSink& sink) {
    const uint32_t nearAt = Run.ScreenNear < m ? Run.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = Run.ScreenFar < m ? Run.ScreenFar : m - 1;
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

#ifdef MIRELUND_WIDEST_SCREEN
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
#endif

// The hit-line paths' common entry: a pattern holding an LF is in no line, a sink without room takes none.
template <void (*Find)(const uint8_t*, const uint8_t*, uint32_t, uint32_t, LineSink&)>
uint32_t HitLinesThrough(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                         uint32_t capacity, uint32_t& next) {
    LineSink sink{lines, capacity, 0, n};
    if (!Run.PatternHasLineFeed && capacity != 0 && n != 0) Find(text, pattern, n, m, sink);
    next = sink.Next;
    return sink.Count;
}

void SearchFromStart(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
    HitLinesBySearch(text, pattern, n, m, 0, 0, sink);
}

void ChosenHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, LineSink& sink) {
#ifdef MIRELUND_WIDEST_SCREEN
    if (n > QuadrupletScanMaxLength && Run.Level >= SimdLevel::Avx512) return WidestHitLines(text, pattern, n, m, sink);
#endif
#ifdef MIRELUND_WIDE_SCREEN
    if (n > QuadrupletScanMaxLength && Run.Level >= SimdLevel::Avx2) return WideHitLines(text, pattern, n, m, sink);
#endif
    SearchFromStart(text, pattern, n, m, sink);
}

}  // namespace

uint32_t FindHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<ChosenHitLines>(text, pattern, n, m, lines, capacity, next);
}

const uint8_t* Pelorin_Quad7Strider(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
#ifdef MIRELUND_WIDE_SCREEN
    if (n > QuadrupletScanMaxLength && m <= n && Run.Level >= SimdLevel::Avx2) return WideBlockFilterScan(text, pattern, n, m);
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

uint32_t HitLinesBySearch(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                          uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<SearchFromStart>(text, pattern, n, m, lines, capacity, next);
}
#ifdef MIRELUND_WIDE_SCREEN
uint32_t WideHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<::WideHitLines>(text, pattern, n, m, lines, capacity, next);
}
#else
uint32_t WideHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                      uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<SearchFromStart>(text, pattern, n, m, lines, capacity, next);
}
#endif
#ifdef MIRELUND_WIDEST_SCREEN
uint32_t WidestHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                        uint32_t capacity, uint32_t& next) {
    return HitLinesThrough<::WidestHitLines>(text, pattern, n, m, lines, capacity, next);
}
#else
uint32_t WidestHitLines(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m, HitLine* lines,
                        uint32_t capacity, uint32_t& next) {
    return WideHitLines(text, pattern, n, m, lines, capacity, next);
}
#endif

#ifdef __SSE2__
const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::BlockFilterScan(text, pattern, n, m);
}
#ifdef MIRELUND_WIDE_SCREEN
const uint8_t* WideBlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ::WideBlockFilterScan(text, pattern, n, m);
}
#else
const uint8_t* WideBlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return BlockFilterScan(text, pattern, n, m);
}
#endif
#else
const uint8_t* WideBlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ScanWindows(text, pattern, n, m);
}
const uint8_t* BlockFilterScan(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    return ScanWindows(text, pattern, n, m);
}
#endif

}  // namespace exact_search
