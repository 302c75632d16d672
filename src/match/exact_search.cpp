// Exact search, the first occurrence: four left-to-right window scans that share one window check
// and three skip tables, the screen in front of them (exact_screens.h, built once per target of the
// list from exact_kernels_target.cpp.in, the run's build chosen once by BuildSkipTables), and the dispatcher Pelorin_Quad7Strider that chooses between the
// screen and the window scans by the range's length. The lines that hold the pattern are
// hit_lines.cpp's.
//
// Every scan below tries windows in ascending order and moves past a window only when a table entry
// or a byte already read proves that none of the windows it steps over can match, so each returns
// the leftmost occurrence. No scan ever reads text[n]: the window scans stop while the byte behind
// the window still exists, and the last window, which has none, is checked on its own.
#include "match/exact_search_state.h"
#include "match/byte_rarity.h"
#include "match/matcher_paths.h"

ExactSearchState SearchState{};

namespace {

// The strategies are also exported one by one for the tests (matcher_paths.h). Forcing
// them inline keeps the dispatcher's code what it was without those extra callers: the four window
// scans inlined into ScanWindows.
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
    const ExactKernels& kernels = ExactKernelsFor(level);
    SearchState.HitLines = kernels.HitLines;
    SearchState.Screen = kernels.Screen;
    ChooseScreenPositions(pattern, m);
    const uint32_t headBytes = m < 8 ? m : 8;
    SearchState.PatternHead = 0;
    for (uint32_t t = 0; t < headBytes; ++t) SearchState.PatternHead |= uint64_t{pattern[t]} << (8 * t);
    SearchState.PatternHeadMask = headBytes == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * headBytes)) - 1;
    SearchState.PatternHasLineFeed = std::memchr(pattern, '\n', m) != nullptr;
}

// The four window scans, chosen by the pattern and range lengths.
const uint8_t* ScanWindows(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    if (m > n) return nullptr;
    if (m == 2) return PairScan<2>(text, pattern, n);
    if (m == 3) return PairScan<3>(text, pattern, n);
    if (n <= QuadrupletScanMaxLength) return QuadrupletScan(text, pattern, n, m);
    if (m <= NextByteScanMaxPattern) return NextByteScan(text, pattern, n, m);
    return PairTableScan(text, pattern, n, m);
}

namespace {

// The builds of the kernels, one per target, each with the level it needs, in rising order.
struct ExactKernelsBuild {
    SimdLevel Level;
    const ExactKernels* (*Build)();
};
constexpr ExactKernelsBuild ExactKernelsBuilds[] = {
#define MIRELUND_EXACT_KERNELS_BUILD(Level, name, cpu, features) {SimdLevel::Level, Level##ExactKernels},
    MIRELUND_SIMD_TARGETS(MIRELUND_EXACT_KERNELS_BUILD)
#undef MIRELUND_EXACT_KERNELS_BUILD
};

}  // namespace

const ExactKernels& ExactKernelsFor(SimdLevel level) {
    const ExactKernels* chosen = ExactKernelsBuilds[0].Build();
    for (const ExactKernelsBuild& build : ExactKernelsBuilds)
        if (build.Level <= level) chosen = build.Build();
    return *chosen;
}

const uint8_t* Pelorin_Quad7Strider(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    if (n > QuadrupletScanMaxLength && m <= n && SearchState.Screen != nullptr)
        return SearchState.Screen(text, pattern, n, m);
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

}  // namespace exact_search
