// The kernels' primitives with AVX-512 (BW: 64-byte compares into masks; VBMI and VBMI2: a
// block's LF positions packed into one vector; BMI2; simd.h). Besides the common operations it
// has two optional groups, which the kernels take where a target says it has them:
//   MaskCompares    a compare gives its mask at once: the pieces' probes join in one vector by the
//                   unsigned minimum (PieceCandidatesAtOnce), and up to four pieces' first two bytes
//                   are compared against an xgram's first 16 bytes at once (FourPiecesPlaces)
//   PacksLineFeeds  a block's LF positions packed into the low lanes give the lengths of the lines
//                   that lie wholly inside it (LinesWithin, AdmittedBehindFirst)
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "match/simd_bytes16.h"

namespace {

struct Simd : Sse2Bytes16 {
    static constexpr bool MaskCompares = true;
    static constexpr bool PacksLineFeeds = true;
    static constexpr bool HitLineBlocks = true;  // see simd_sse2.h

    // Bit i is set when (block[i] | orBits) == value, for the 64 bytes block[0..64).
    static uint64_t ByteMask64(const uint8_t* block, uint8_t orBits, uint8_t value) {
        const __m512i bytes = _mm512_loadu_si512(block);
        return _mm512_cmpeq_epi8_mask(_mm512_or_si512(bytes, _mm512_set1_epi8(static_cast<char>(orBits))),
                                      _mm512_set1_epi8(static_cast<char>(value)));
    }
    static int BitCount(uint64_t mask) { return __builtin_popcountll(mask); }

    // 64-byte vectors; a compare gives its mask at once (Lanes), joined by the mask operations.
    using Vector = __m512i;
    static constexpr int Width = 64;
    static Vector Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static Vector Broadcast(uint8_t b) { return _mm512_set1_epi8(static_cast<char>(b)); }
    using Lanes = __mmask64;
    static Lanes Equal(Vector a, Vector b) { return _mm512_cmpeq_epi8_mask(a, b); }
    static Lanes Both(Lanes a, Lanes b) { return a & b; }
    static Lanes Either(Lanes a, Lanes b) { return a | b; }
    static uint64_t Bits(Lanes a) { return a; }

    // Bit b set where w[b + nearAt] == nearByte and w[b + farAt] == farByte, for b = 0..63: the
    // exact search's two-byte screen over 64 windows, the second compare masked by the first.
    static uint64_t PairMask64(const uint8_t* w, uint32_t nearAt, uint32_t farAt, Vector nearByte, Vector farByte) {
        return _mm512_mask_cmpeq_epi8_mask(Equal(Load(w + nearAt), nearByte), Load(w + farAt), farByte);
    }

    // ---- MaskCompares
    // Bit i set when some piece's first, second and last bytes stand at block[i], block[i + 1] and
    // block[i + lastOffset[piece]]: a byte is zero where all three agree, so the pieces join by the
    // unsigned minimum and the compare port takes one mask.
    static uint64_t PieceCandidatesAtOnce(const uint8_t* block, const Vector* first, const Vector* second,
                                          const Vector* last, const int32_t* lastOffset, uint32_t count) {
        __m512i missing = _mm512_set1_epi8(-1);
        for (uint32_t i = 0; i < count; ++i) {
            __m512i differ = _mm512_xor_si512(Load(block), first[i]);
            differ = _mm512_ternarylogic_epi64(differ, Load(block + 1), second[i], 0xF6);  // a | (b ^ c)
            differ = _mm512_ternarylogic_epi64(differ, Load(block + lastOffset[i]), last[i], 0xF6);
            missing = _mm512_min_epu8(missing, differ);
        }
        return _mm512_testn_epi8_mask(missing, missing);
    }
    // Up to four pieces at once, 16 lanes each: bit 16 i + o set where xgram[o] and xgram[o + 1] are
    // piece i's first two bytes (firstLanes and secondLanes as PatternCut holds them, 64-byte aligned).
    static uint64_t FourPiecesPlaces(const uint8_t* xgram, const uint8_t* firstLanes, const uint8_t* secondLanes) {
        const __m128i here = Load16(xgram);
        const __m128i next = Load16(xgram + 1);
        return _mm512_cmpeq_epi8_mask(_mm512_maskz_broadcast_i32x4(0xFFFF, here), _mm512_load_si512(firstLanes)) &
               _mm512_cmpeq_epi8_mask(_mm512_maskz_broadcast_i32x4(0xFFFF, next), _mm512_load_si512(secondLanes));
    }

    // ---- PacksLineFeeds
    // Lane i holds i: compressed by a block's LF mask, the LFs' places in the block.
    static __m512i LaneIndices() {
        return _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46, 45, 44, 43, 42,
                               41, 40, 39, 38, 37, 36, 35, 34, 33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20,
                               19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    }
    // The length rule of LinesWithin, set up once per range: lengths shortest .. longest.
    struct LengthBounds {
        __m512i Lanes, LaneBelow, Shortest, Span;
        uint64_t AnyShortEnough;
    };
    static LengthBounds LengthBoundsFor(uint32_t shortest, uint32_t longest) {
        const __m512i lanes = LaneIndices();
        return {lanes, _mm512_sub_epi8(lanes, _mm512_set1_epi8(1)),
                _mm512_set1_epi8(static_cast<char>(shortest < 64 ? shortest : 64)),
                _mm512_set1_epi8(static_cast<char>(shortest < 64 ? longest + 1 - shortest : 0)),
                shortest < 64 ? ~uint64_t{0} : 0};
    }
    // The block's LF positions packed into the low lanes of one vector; each lane but the first less
    // the lane below gives the length of a line that lies wholly in the block (at most 62 bytes, so a
    // byte holds it). Bit j is set for the LFs j (1 <= j < count, count the mask's bits) whose lines'
    // raw lengths lie within the bounds.
    static uint64_t LinesWithin(uint64_t lineFeeds, int count, const LengthBounds& bounds) {
        const __m512i ends = _mm512_maskz_compress_epi8(lineFeeds, bounds.Lanes);
        const __m512i lengths =
            _mm512_sub_epi8(_mm512_sub_epi8(ends, _mm512_maskz_permutexvar_epi8(~uint64_t{0}, bounds.LaneBelow, ends)),
                            _mm512_set1_epi8(1));
        return _mm512_cmple_epu8_mask(_mm512_sub_epi8(lengths, bounds.Shortest), bounds.Span) &
               (count == 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1) & ~uint64_t{1} & bounds.AnyShortEnough;
    }
    // The bits of mask put into the places of the set bits of places, lowest first (PDEP): lane j of
    // a packed LF vector is the LF at the j-th set bit of the block's mask.
    static uint64_t Deposit(uint64_t mask, uint64_t places) { return _pdep_u64(mask, places); }
    // How many of the lines ended by the block's LFs behind the first (lineFeeds has two or more) lie
    // in shortest .. shortest + span once a CR before the LF is dropped: the packed LF positions, lane j
    // less lane j - 1, less one, is the raw length of the line ended by LF j; less one more where the
    // byte before that LF is a CR.
    static uint64_t AdmittedBehindFirst(uint64_t lineFeeds, uint64_t carriageReturns, uint32_t shortest,
                                        uint64_t span) {
        const __m512i lanes = LaneIndices();
        const __m512i one = _mm512_set1_epi8(1);
        const __m512i ends = _mm512_maskz_compress_epi8(lineFeeds, lanes);
        const __m512i rawLengths = _mm512_sub_epi8(
            _mm512_sub_epi8(ends, _mm512_maskz_permutexvar_epi8(~uint64_t{0}, _mm512_sub_epi8(lanes, one), ends)), one);
        // (The masked form of the permutes: GCC 12 warns of the plain one's undefined source.)
        const __m512i crBefore =
            _mm512_maskz_permutexvar_epi8(~uint64_t{0}, _mm512_sub_epi8(ends, one), _mm512_movm_epi8(carriageReturns));
        const __m512i lengths = _mm512_add_epi8(rawLengths, crBefore);  // a CR's lane is -1
        // Lanes 1 .. count - 1 (pext of a mask by itself: its bit count of low bits).
        const uint64_t lanesBehindFirst = _pext_u64(lineFeeds, lineFeeds) & ~uint64_t{1};
        const uint64_t inside = _mm512_mask_cmple_epu8_mask(
            lanesBehindFirst, _mm512_sub_epi8(lengths, _mm512_set1_epi8(static_cast<char>(shortest))),
            _mm512_set1_epi8(static_cast<char>(span)));
        return static_cast<uint64_t>(BitCount(inside));
    }
};

}  // namespace
