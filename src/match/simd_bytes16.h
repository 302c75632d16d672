// What every x86-64 target's primitives share (simd.h): the 16-byte compares (SSE2) and the add
// with carry.
#pragma once

#include <emmintrin.h>
#include <immintrin.h>

#include <cstdint>

namespace {

// The 16-byte compares of the fuzzy pieces, which every x86-64 build has, and the ADC.
struct Sse2Bytes16 {
    // a + b + carry, the carry out of bit 63 left in carry (0 or 1): one ADC.
    static uint64_t AddCarrying(uint64_t a, uint64_t b, unsigned char& carry) {
        unsigned long long sum;
        carry = _addcarry_u64(carry, a, b, &sum);
        return sum;
    }

    static constexpr bool HasBytes16 = true;
    using Bytes16 = __m128i;
    static Bytes16 Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    // Bit o set where here[o] == first[o] and next[o] == second[o].
    static uint32_t BothEqualBits16(Bytes16 here, Bytes16 first, Bytes16 next, Bytes16 second) {
        return static_cast<uint32_t>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second))));
    }
};

}  // namespace
