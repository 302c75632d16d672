// The kernels' primitives without any vector instruction (simd.h): one byte a lane.
#pragma once

#include <cstdint>

namespace {

struct Simd {
    static constexpr bool HasBytes16 = false;      // no 16-byte compares: the pieces are searched byte by byte
    static constexpr bool MaskCompares = false;    // see simd_avx512.h
    static constexpr bool PacksLineFeeds = false;  // see simd_avx512.h
    static constexpr bool HitLineBlocks = false;   // see simd_sse2.h

    // Bit i is set when (block[i] | orBits) == value, for the 64 bytes block[0..64).
    static uint64_t ByteMask64(const uint8_t* block, uint8_t orBits, uint8_t value) {
        uint64_t mask = 0;
        for (int i = 0; i < 64; ++i) mask |= uint64_t{(block[i] | orBits) == value} << i;
        return mask;
    }
    // Without the instruction the builtin is a library call per block; this is a dozen operations.
    static int BitCount(uint64_t mask) {
        mask -= (mask >> 1) & 0x5555555555555555;
        mask = (mask & 0x3333333333333333) + ((mask >> 2) & 0x3333333333333333);
        mask = (mask + (mask >> 4)) & 0x0F0F0F0F0F0F0F0F;
        return static_cast<int>((mask * 0x0101010101010101) >> 56);
    }

    // a + b + carry, the carry out of bit 63 left in carry (0 or 1).
    static uint64_t AddCarrying(uint64_t a, uint64_t b, unsigned char& carry) {
        uint64_t sum;
        const bool first = __builtin_add_overflow(a, b, &sum);
        const bool second = __builtin_add_overflow(sum, uint64_t{carry}, &sum);
        carry = static_cast<unsigned char>(first | second);
        return sum;
    }

    // A vector of Width byte lanes and the few operations the pieces' probes and the hit lines
    // need; a compare gives Lanes (here 0 or 1), Bits one bit per lane, lane i
    // at bit i.
    using Vector = uint8_t;  // one lane, the "mask" its bit 0
    static constexpr int Width = 1;
    static Vector Load(const uint8_t* p) { return *p; }
    static Vector Broadcast(uint8_t b) { return b; }
    using Lanes = Vector;
    static Lanes Equal(Vector a, Vector b) { return a == b; }
    static Lanes Both(Lanes a, Lanes b) { return a & b; }
    static Lanes Either(Lanes a, Lanes b) { return a | b; }
    static uint64_t Bits(Lanes a) { return a; }

    // Bit b set where w[b + nearAt] == nearByte and w[b + farAt] == farByte, for b = 0..63: the
    // exact search's two-byte screen over 64 windows.
    static uint64_t PairMask64(const uint8_t* w, uint32_t nearAt, uint32_t farAt, Vector nearByte, Vector farByte) {
        uint64_t mask = 0;
        for (uint32_t b = 0; b < 64; ++b) mask |= uint64_t{w[b + nearAt] == nearByte && w[b + farAt] == farByte} << b;
        return mask;
    }
};

}  // namespace
