// Internal to the exact search: the first-occurrence screen, written once over the including build's
// primitives (simd.h) and built once per SIMD target (the files generated from
// exact_kernels_target.cpp.in), so everything here has internal linkage.
//
// A window can only match where its bytes at SearchState.ScreenNear and SearchState.ScreenFar equal
// the pattern's, which vector compares test for many windows at once: 64 windows a step (one branch
// when none passes), then one vector's windows a step; the windows that pass are verified in
// ascending order, so the first verified one is the leftmost occurrence. Each loop stops while its
// step's last window still lies inside the range (every load then does too, since ScreenFar <= m - 1);
// the fewer windows left than a vector holds go to the window scans (ScanWindows).
#pragma once

#include <bit>
#include <cstdint>

#include "match/exact_kernels.h"
#include "match/exact_search_state.h"
#include "match/simd.h"

namespace {

// The first window at or after `from` among the candidates of bits 0..63 (window from + bit) that
// verifies, or nullptr.
[[gnu::always_inline]] inline const uint8_t* FirstVerified(const uint8_t* text, const uint8_t* pattern, uint32_t n,
                                                           uint32_t m, uint32_t from, uint64_t candidates) {
    while (candidates != 0) {
        const uint32_t at = from + static_cast<uint32_t>(std::countr_zero(candidates));
        if (CandidateMatches(text, pattern, n, m, at)) return text + at;
        candidates &= candidates - 1;
    }
    return nullptr;
}

const uint8_t* ThisBuildsScreen(const uint8_t* text, const uint8_t* pattern, uint32_t n, uint32_t m) {
    const uint32_t nearAt =
        SearchState.ScreenNear < m ? SearchState.ScreenNear : 0;  // the tables may be another pattern's
    const uint32_t farAt = SearchState.ScreenFar < m ? SearchState.ScreenFar : m - 1;
    const Simd::Vector nearByte = Simd::Broadcast(pattern[nearAt]);
    const Simd::Vector farByte = Simd::Broadcast(pattern[farAt]);
    uint32_t i = 0;
    for (; uint64_t{i} + m + 63 <= n; i += 64) {
        PrefetchAhead(text + i);
        const uint64_t candidates = Simd::PairMask64(text + i, nearAt, farAt, nearByte, farByte);
        if (candidates == 0) continue;
        if (const uint8_t* hit = FirstVerified(text, pattern, n, m, i, candidates)) return hit;
    }
    if constexpr (Simd::Width < 64) {
        for (; uint64_t{i} + m + Simd::Width - 1 <= n; i += Simd::Width) {
            const Simd::Lanes nears = Simd::Equal(Simd::Load(text + i + nearAt), nearByte);
            const Simd::Lanes fars = Simd::Equal(Simd::Load(text + i + farAt), farByte);
            if (const uint8_t* hit = FirstVerified(text, pattern, n, m, i, Simd::Bits(Simd::Both(nears, fars))))
                return hit;
        }
    }
    return ScanWindows(text + i, pattern, n - i, m);
}

// The screen where the build's vectors hold more than one byte; one byte a lane is no faster than
// the window scans.
constexpr ScreenKernel ThisBuildsScreenKernel = Simd::Width > 1 ? ThisBuildsScreen : nullptr;

}  // namespace
