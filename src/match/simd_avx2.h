// The kernels' primitives with AVX2 and POPCNT (simd.h): 32-byte compares.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "match/simd_bytes16.h"

namespace {

struct Simd : Sse2Bytes16 {
    static constexpr bool MaskCompares = false;    // see simd_avx512.h
    static constexpr bool PacksLineFeeds = false;  // see simd_avx512.h
    static constexpr bool HitLineBlocks = true;    // see simd_sse2.h

    // Bit i is set when (block[i] | orBits) == value, for the 64 bytes block[0..64).
    static uint64_t ByteMask64(const uint8_t* block, uint8_t orBits, uint8_t value) {
        const __m256i wanted = _mm256_set1_epi8(static_cast<char>(value));
        const __m256i folding = _mm256_set1_epi8(static_cast<char>(orBits));
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 32));
        const auto lowBits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(low, folding), wanted)));
        const auto highBits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_or_si256(high, folding), wanted)));
        return lowBits | uint64_t{highBits} << 32;
    }
    static int BitCount(uint64_t mask) { return __builtin_popcountll(mask); }

    using Vector = __m256i;
    static constexpr int Width = 32;
    static Vector Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static Vector Broadcast(uint8_t b) { return _mm256_set1_epi8(static_cast<char>(b)); }
    using Lanes = Vector;
    static Lanes Equal(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    static Lanes Both(Lanes a, Lanes b) { return _mm256_and_si256(a, b); }
    static Lanes Either(Lanes a, Lanes b) { return _mm256_or_si256(a, b); }
    static uint64_t Bits(Lanes a) { return static_cast<uint32_t>(_mm256_movemask_epi8(a)); }

    // Bit b set where w[b + nearAt] == nearByte and w[b + farAt] == farByte, for b = 0..63: the
    // exact search's two-byte screen over 64 windows. A block without a candidate (the usual case)
    // costs one test and one branch, no movemask.
    static uint64_t PairMask64(const uint8_t* w, uint32_t nearAt, uint32_t farAt, Vector nearByte, Vector farByte) {
        const Lanes low = Both(Equal(Load(w + nearAt), nearByte), Equal(Load(w + farAt), farByte));
        const Lanes high = Both(Equal(Load(w + 32 + nearAt), nearByte), Equal(Load(w + 32 + farAt), farByte));
        const Lanes either = Either(low, high);
        if (_mm256_testz_si256(either, either)) return 0;
        return Bits(low) | Bits(high) << 32;
    }
};

}  // namespace
