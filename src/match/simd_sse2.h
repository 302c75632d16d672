// The kernels' primitives with SSE2, the x86-64 baseline (simd.h): 16-byte compares.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "match/simd_bytes16.h"

namespace {

struct Simd : Sse2Bytes16 {
    static constexpr bool MaskCompares = false;    // see simd_avx512.h
    static constexpr bool PacksLineFeeds = false;  // see simd_avx512.h
    // Whether the exact search's hit-line kernels (hit_line_blocks.h) are built for this target: they count
    // and find bits in every block, which without POPCNT and BMI costs more than the search line by line.
    static constexpr bool HitLineBlocks = false;

    // Bit i is set when (block[i] | orBits) == value, for the 64 bytes block[0..64).
    static uint64_t ByteMask64(const uint8_t* block, uint8_t orBits, uint8_t value) {
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
        const __m128i folding = _mm_set1_epi8(static_cast<char>(orBits));
        uint64_t mask = 0;
        for (int quarter = 0; quarter < 4; ++quarter) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * quarter));
            const auto bits =
                static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, folding), wanted)));
            mask |= uint64_t{bits} << (16 * quarter);
        }
        return mask;
    }
#ifdef __POPCNT__
    static int BitCount(uint64_t mask) { return __builtin_popcountll(mask); }
#else
    // Without the instruction the builtin is a library call per block; this is a dozen operations.
    static int BitCount(uint64_t mask) {
        mask -= (mask >> 1) & 0x5555555555555555;
        mask = (mask & 0x3333333333333333) + ((mask >> 2) & 0x3333333333333333);
        mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0F;
        return static_cast<int>((mask * 0x0101010101010101) >> 56);
    }
#endif

    using Vector = __m128i;
    static constexpr int Width = 16;
    static Vector Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static Vector Broadcast(uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); }
    using Lanes = Vector;
    static Lanes Equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
    static Lanes Both(Lanes a, Lanes b) { return _mm_and_si128(a, b); }
    static Lanes Either(Lanes a, Lanes b) { return _mm_or_si128(a, b); }
    static uint64_t Bits(Lanes a) { return static_cast<uint32_t>(_mm_movemask_epi8(a)); }

    // Bit b set where w[b + nearAt] == nearByte and w[b + farAt] == farByte, for b = 0..63: the
    // exact search's two-byte screen over 64 windows. The four quarters are joined first, so a
    // block without a candidate (the usual case) costs one movemask and one branch.
    static uint64_t PairMask64(const uint8_t* w, uint32_t nearAt, uint32_t farAt, Vector nearByte, Vector farByte) {
        Lanes pairs[4];
        for (int q = 0; q < 4; ++q)
            pairs[q] = Both(Equal(Load(w + 16 * q + nearAt), nearByte), Equal(Load(w + 16 * q + farAt), farByte));
        if (Bits(Either(Either(pairs[0], pairs[1]), Either(pairs[2], pairs[3]))) == 0) return 0;
        return Bits(pairs[0]) | Bits(pairs[1]) << 16 | Bits(pairs[2]) << 32 | Bits(pairs[3]) << 48;
    }
};

}  // namespace
