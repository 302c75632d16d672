// The line kernels' primitives without any vector instruction (line_simd.h): one byte a lane.
#pragma once

#include <cstdint>

namespace {

struct Simd {
    static constexpr bool HasBytes16 = false;      // no 16-byte compares: the pieces are searched byte by byte
    static constexpr bool MaskCompares = false;    // see line_simd_avx512.h
    static constexpr bool PacksLineFeeds = false;  // see line_simd_avx512.h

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

    // A vector of Width byte lanes and the few operations the pieces' probes need; Bits gives one
    // bit per lane, lane i at bit i.
    using Vector = uint8_t;  // one lane, the "mask" its bit 0
    static constexpr int Width = 1;
    static Vector Load(const uint8_t* p) { return *p; }
    static Vector Broadcast(uint8_t b) { return b; }
    static Vector Equal(Vector a, Vector b) { return a == b; }
    static Vector Both(Vector a, Vector b) { return a & b; }
    static Vector Either(Vector a, Vector b) { return a | b; }
    static uint64_t Bits(Vector a) { return a; }
};

}  // namespace
