// The line-finding floor on one core: one fread loop over the file into a 64 MiB buffer that also
// counts every LF with SSE2 (16-byte compares summed in byte lanes). What a line scan that
// looks at every line costs at least, beside its reads.
//
// Usage: lf_floor textualfile [BufferMiB=64]
// Prints the lines (LFs, plus one for a last line without LF) and "bench-floor ms: TOTAL/READ": the
// whole loop and the fread calls within it (the buffer's first touch falls in the first read, as it
// does in the search programs). TOTAL - READ is the cost of finding the lines.
//
// Built by bench/cores.py: g++ -O2 -std=c++20 bench/lf_floor.cpp -o lf_floor
#include <emmintrin.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Each compare adds 1 (as -1) to a byte counter per lane; every 255 blocks the counters are summed
// with a sum of absolute differences against zero, before a lane can overflow.
uint64_t CountLf(const char* data, size_t n) {
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i zero = _mm_setzero_si128();
    uint64_t count = 0;
    size_t i = 0;
    while (i + 16 <= n) {
        __m128i lanes = zero;
        for (int block = 0; block < 255 && i + 16 <= n; ++block, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lf));
        }
        const __m128i sums = _mm_sad_epu8(lanes, zero);
        count += static_cast<uint64_t>(_mm_cvtsi128_si64(sums)) +
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
    for (; i < n; ++i) count += data[i] == '\n';
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s textualfile [BufferMiB=64]\n", argv[0]);
        return 2;
    }
    const size_t bufferBytes = (argc == 3 ? std::strtoul(argv[2], nullptr, 10) : 64) << 20;
    char* buffer = static_cast<char*>(std::malloc(bufferBytes));
    std::FILE* input = std::fopen(argv[1], "rb");
    if (buffer == nullptr || input == nullptr) {
        std::fprintf(stderr, "lf_floor: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration reading{};
    uint64_t lines = 0;
    char last = '\n';
    const auto start = Clock::now();
    for (;;) {
        const auto before = Clock::now();
        const size_t got = std::fread(buffer, 1, bufferBytes, input);
        reading += Clock::now() - before;
        if (got == 0) break;
        lines += CountLf(buffer, got);
        last = buffer[got - 1];
    }
    const auto total = Clock::now() - start;
    if (std::ferror(input)) {
        std::fprintf(stderr, "lf_floor: cannot read %s\n", argv[1]);
        return 1;
    }
    if (last != '\n') ++lines;
    using Ms = std::chrono::duration<double, std::milli>;
    std::printf("lines: %llu\n", static_cast<unsigned long long>(lines));
    std::printf("bench-floor ms: %.1f/%.1f\n", Ms(total).count(), Ms(reading).count());
    std::fclose(input);
    std::free(buffer);
    return 0;
}
