/*
 * Strips the CR from CR LF pairs and counts LFs, each in three interchangeable versions: a plain
 * loop, 16 bytes a step and 64 bytes a step. The public calls go through FastestPath, which
 * settles on one version for the whole process, while the With calls let the caller pick. The wide
 * versions take whole steps and leave the tail to the plain ones, so all of them give the same
 * bytes and counts.
 */
#include "grep/line_ends.h"

#include <array>
#include <cstring>

#include "match/simd_level.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define MIRELUND_LINE_ENDS_X86 1
#endif

namespace {

// One record at a time: fine for long lines, a call per record for short ones. The plain paths
// also finish the wide ones, and stay out of line: clang 14 fails to compile this loop once it is
// inlined into a function built for AVX-512.
__attribute__((noinline)) size_t DropPlain(const char* in, size_t n, char* out) {
    size_t written = 0;
    const char* at = in;
    const char* const end = in + n;
    while (at < end) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        if (lf == nullptr) {
            std::memcpy(out + written, at, static_cast<size_t>(end - at));
            return written + static_cast<size_t>(end - at);
        }
        size_t kept = static_cast<size_t>(lf - at);
        // The test of kept stops lf[-1] from reaching before in or into the line before. Only the
        // one CR next to the LF goes: "ab" CR CR LF becomes "ab" CR LF.
        if (kept > 0 && lf[-1] == '\r') --kept;
        std::memcpy(out + written, at, kept);
        written += kept;
        out[written++] = '\n';
        at = lf + 1;
    }
    return written;
}

__attribute__((noinline)) uint64_t CountPlain(const char* in, size_t n) {
    uint64_t count = 0;
    for (size_t i = 0; i < n; ++i) count += in[i] == '\n';
    return count;
}

#ifdef MIRELUND_LINE_ENDS_X86

// For each mask of 8 bytes to leave out, the shuffle that packs the kept ones to the front.
constexpr std::array<uint64_t, 256> kPackShuffles = [] {
    std::array<uint64_t, 256> shuffles{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint64_t shuffle = 0;
        unsigned kept = 0;
        for (unsigned byte = 0; byte < 8; ++byte) {
            // kept counts the places filled so far. For mask 4 byte 2 is left out: the shuffle's
            // bytes are 0, 1, 3, 4, 5, 6, 7 and one filler.
            if ((mask >> byte & 1) == 0) shuffle |= uint64_t{byte} << (8 * kept++);
        }
        // An index with its top bit set makes the shuffle write a zero. These zeros lie past the
        // kept bytes, where the next store may cover them.
        for (; kept < 8; ++kept) shuffle |= uint64_t{0x80} << (8 * kept);
        shuffles[mask] = shuffle;
    }
    return shuffles;
}();

// 16 bytes a step: the CRs before an LF as a bit mask, each half packed by a table shuffle.
__attribute__((target("ssse3"))) size_t DropSsse3(const char* in, size_t n, char* out) {
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), eight = _mm_set1_epi8(8);
    size_t i = 0, written = 0;
    // 17 and not 16, as next reads one byte further than bytes. With n = 33 steps run at 0 and 16,
    // and one byte is left for DropPlain.
    for (; i + 17 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 1));
        // A CR in the step's last place is judged by the byte after the step, so a pair split
        // between two steps is still found; its LF is copied by whatever handles the next bytes.
        const __m128i crBeforeLf = _mm_and_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(next, lf));
        const unsigned drop = static_cast<unsigned>(_mm_movemask_epi8(crBeforeLf));
        if (drop == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written), bytes);
            written += 16;
            continue;
        }
        const unsigned low = drop & 0xff, high = drop >> 8;
        const __m128i lowShuffle = _mm_cvtsi64_si128(static_cast<long long>(kPackShuffles[low]));
        // The table counts from byte 0, so the high half adds 8 to its indexes; a filler of 0x80
        // becomes 0x88 and still gives zero.
        const __m128i highShuffle = _mm_add_epi8(_mm_cvtsi64_si128(static_cast<long long>(kPackShuffles[high])), eight);
        // Eight bytes are stored whatever is kept, but written grows by the kept ones alone, so
        // the next store overwrites the surplus: with one CR dropped from the low half, the high
        // half lands 7 bytes on.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), _mm_shuffle_epi8(bytes, lowShuffle));
        written += 8 - static_cast<size_t>(__builtin_popcount(low));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + written), _mm_shuffle_epi8(bytes, highShuffle));
        written += 8 - static_cast<size_t>(__builtin_popcount(high));
    }
    return written + DropPlain(in + i, n - i, out + written);
}

__attribute__((target("ssse3"))) uint64_t CountSsse3(const char* in, size_t n) {
    const __m128i lf = _mm_set1_epi8('\n');
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const unsigned lineFeeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
        count += static_cast<uint64_t>(__builtin_popcount(lineFeeds));
    }
    return count + CountPlain(in + i, n - i);
}

// 64 bytes a step: the kept bytes packed by one compress instruction.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,popcnt"))) size_t DropAvx512(const char* in, size_t n, char* out) {
    const __m512i cr = _mm512_set1_epi8('\r'), lf = _mm512_set1_epi8('\n');
    size_t i = 0, written = 0;
    for (; i + 65 <= n; i += 64) {
        const __m512i bytes = _mm512_loadu_si512(in + i);
        const __m512i next = _mm512_loadu_si512(in + i + 1);
        const __mmask64 keep = ~(_mm512_cmpeq_epi8_mask(bytes, cr) & _mm512_cmpeq_epi8_mask(next, lf));
        // The compress moves the kept bytes to the front and zeroes the rest of the 64; written
        // then steps over the kept ones only, 62 when two CRs go.
        _mm512_storeu_si512(out + written, _mm512_maskz_compress_epi8(keep, bytes));
        written += static_cast<size_t>(__builtin_popcountll(keep));
    }
    return written + DropPlain(in + i, n - i, out + written);
}

__attribute__((target("avx512f,avx512bw,popcnt"))) uint64_t CountAvx512(const char* in, size_t n) {
    const __m512i lf = _mm512_set1_epi8('\n');
    uint64_t count = 0;
    size_t i = 0;
    for (; i + 64 <= n; i += 64)
        count += static_cast<uint64_t>(__builtin_popcountll(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(in + i), lf)));
    return count + CountPlain(in + i, n - i);
}

#endif

LineEndsPath FastestPath() {
    // A function's static is set up once even when threads arrive together; the widest supported
    // version wins.
    static const LineEndsPath fastest = LineEndsPathSupported(LineEndsPath::Avx512)  ? LineEndsPath::Avx512
                                        : LineEndsPathSupported(LineEndsPath::Ssse3) ? LineEndsPath::Ssse3
                                                                                     : LineEndsPath::Plain;
    return fastest;
}

}  // namespace

bool LineEndsPathSupported(LineEndsPath path) {
    switch (path) {
        case LineEndsPath::Plain: return true;
#ifdef MIRELUND_LINE_ENDS_X86
        // From the one level the processor is asked for (every AVX2 processor has SSSE3).
        case LineEndsPath::Ssse3: return MachineSimdLevel() >= SimdLevel::Avx2;
        case LineEndsPath::Avx512: return MachineSimdLevel() >= SimdLevel::Avx512;
#endif
        // Where the wide paths are not built in, both of their names end here, so FastestPath
        // falls to Plain.
        default: return false;
    }
}

// The path is not checked: one the processor lacks would run instructions it does not know, so ask
// LineEndsPathSupported first.
size_t DropCrBeforeLfWith(LineEndsPath path, const char* in, size_t n, char* out) {
#ifdef MIRELUND_LINE_ENDS_X86
    if (path == LineEndsPath::Avx512) return DropAvx512(in, n, out);
    if (path == LineEndsPath::Ssse3) return DropSsse3(in, n, out);
#endif
    (void)path;
    return DropPlain(in, n, out);
}

uint64_t CountLineFeedsWith(LineEndsPath path, const char* in, size_t n) {
#ifdef MIRELUND_LINE_ENDS_X86
    if (path == LineEndsPath::Avx512) return CountAvx512(in, n);
    if (path == LineEndsPath::Ssse3) return CountSsse3(in, n);
#endif
    (void)path;
    return CountPlain(in, n);
}

size_t DropCrBeforeLf(const char* in, size_t n, char* out) { return DropCrBeforeLfWith(FastestPath(), in, n, out); }

uint64_t CountLineFeeds(const char* in, size_t n) { return CountLineFeedsWith(FastestPath(), in, n); }
