// Speed reference for the fuzzy regime: prints every line whose whole-line edit distance to the
// pattern is at most k (insert, delete, substitute one byte, cost 1; case-sensitive bytes).
//
// The distance is computed with the bit-parallel algorithm of Myers in Hyyrö's formulation for the
// global distance: one 64-bit word holds a column of the dynamic-programming matrix as vertical
// deltas, and row 0 of the matrix (D[0][j] = j) enters as a +1 horizontal delta at every text byte.
// The file is read with fread into one large buffer; the complete lines of each buffer are cut into
// 16 line-aligned slices that 16 threads scan at once; each thread collects its matches and the main
// thread writes them in slice order, so the output is in file order.
//
// Usage: myers_reference k pattern textualfile [BufferMiB=64] [output=Myers.txt]
// Lines are LF-terminated; one CR before the LF is not part of the line. The last line may lack its
// LF. Output lines end with LF. The pattern is 1 to 64 bytes.
//
// Built by bench/run.sh: g++ -O2 -std=c++20 -pthread bench/myers_reference.cpp -o myers_reference
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int SliceCount = 16;

struct Pattern {
    uint64_t Peq[256];  // bit i set where pattern[i] is the byte
    uint32_t Length;    // m, 1..64
    uint64_t HighBit;   // bit m - 1: the last row of the column
};

// Whether the global edit distance between line[0..n) and the pattern is at most k.
bool WithinDistance(const Pattern& p, const uint8_t* line, uint32_t n, uint32_t k) {
    const uint32_t m = p.Length;
    const uint32_t lengthGap = n > m ? n - m : m - n;
    if (lengthGap > k) return false;  // the distance is at least the length difference
    uint64_t vp = m == 64 ? ~uint64_t{0} : (uint64_t{1} << m) - 1;
    uint64_t vn = 0;
    uint32_t score = m;  // D[m][0]
    for (uint32_t j = 0; j < n; ++j) {
        const uint64_t eq = p.Peq[line[j]];
        const uint64_t xv = eq | vn;
        const uint64_t xh = (((eq & vp) + vp) ^ vp) | eq;
        uint64_t hp = vn | ~(xh | vp);
        uint64_t hn = vp & xh;
        if (hp & p.HighBit) ++score;
        if (hn & p.HighBit) --score;
        // Row 0 grows by one per text byte: a +1 horizontal delta enters at the top.
        hp = (hp << 1) | 1;
        hn <<= 1;
        vp = hn | ~(xv | hp);
        vn = hp & xv;
        // D[m][n] >= D[m][j + 1] - (n - j - 1): each further byte lowers the last row by at most 1.
        const uint32_t left = n - j - 1;
        if (score > k + left) return false;
    }
    return score <= k;
}

// Scans text[0..n) line by line and appends matching lines, each with an LF, to out.
// The range ends with an LF, except possibly at the end of the file.
void ScanLines(const Pattern& p, uint32_t k, const uint8_t* text, size_t n, std::string& out) {
    const uint8_t* pos = text;
    const uint8_t* end = text + n;
    while (pos < end) {
        const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(pos, '\n', static_cast<size_t>(end - pos)));
        const uint8_t* lineEnd = lf ? lf : end;
        size_t len = static_cast<size_t>(lineEnd - pos);
        if (len > 0 && pos[len - 1] == '\r') --len;
        if (len <= p.Length + static_cast<size_t>(k) && WithinDistance(p, pos, static_cast<uint32_t>(len), k)) {
            out.append(reinterpret_cast<const char*>(pos), len);
            out.push_back('\n');
        }
        pos = lineEnd + 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s k pattern textualfile [BufferMiB=64] [output=Myers.txt]\n", argv[0]);
        return 2;
    }
    const long kArg = std::strtol(argv[1], nullptr, 10);
    const size_t m = std::strlen(argv[2]);
    if (kArg < 0 || m < 1 || m > 64) {
        std::fprintf(stderr, "myers_reference: k must be >= 0 and the pattern 1 to 64 bytes\n");
        return 2;
    }
    const uint32_t k = static_cast<uint32_t>(kArg > 1000 ? 1000 : kArg);
    const size_t bufferBytes = (argc >= 5 ? std::strtoul(argv[4], nullptr, 10) : 64) << 20;
    const char* outputName = argc >= 6 ? argv[5] : "Myers.txt";
    if (bufferBytes == 0) {
        std::fprintf(stderr, "myers_reference: the buffer must hold at least 1 MiB\n");
        return 2;
    }

    Pattern pattern{};
    pattern.Length = static_cast<uint32_t>(m);
    pattern.HighBit = uint64_t{1} << (m - 1);
    for (size_t i = 0; i < m; ++i) pattern.Peq[static_cast<uint8_t>(argv[2][i])] |= uint64_t{1} << i;

    FILE* input = std::fopen(argv[3], "rb");
    if (!input) {
        std::fprintf(stderr, "myers_reference: cannot open %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    FILE* output = std::fopen(outputName, "wb");
    if (!output) {
        std::fprintf(stderr, "myers_reference: cannot open %s: %s\n", outputName, std::strerror(errno));
        return 1;
    }

    std::vector<uint8_t> buffer(bufferBytes);
    std::vector<std::string> found(SliceCount);
    size_t carry = 0;  // bytes of a partial line kept at the buffer's front
    uint64_t matches = 0;
    for (;;) {
        const size_t got = std::fread(buffer.data() + carry, 1, bufferBytes - carry, input);
        if (std::ferror(input)) {
            std::fprintf(stderr, "myers_reference: read error on %s\n", argv[3]);
            return 1;
        }
        const size_t filled = carry + got;
        const bool atEnd = got < bufferBytes - carry;
        // The complete lines; at the end of the file everything is a line.
        size_t chunk = filled;
        if (!atEnd) {
            const void* last = memrchr(buffer.data(), '\n', filled);
            if (!last) {
                std::fprintf(stderr, "myers_reference: a line is longer than the buffer\n");
                return 1;
            }
            chunk = static_cast<size_t>(static_cast<const uint8_t*>(last) - buffer.data()) + 1;
        }
        // Cut at the first LF at or after each nominal boundary.
        size_t bounds[SliceCount + 1];
        bounds[0] = 0;
        for (int s = 1; s < SliceCount; ++s) {
            size_t at = chunk / SliceCount * static_cast<size_t>(s);
            if (at < bounds[s - 1]) at = bounds[s - 1];
            const void* lf = at < chunk ? std::memchr(buffer.data() + at, '\n', chunk - at) : nullptr;
            bounds[s] = lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - buffer.data()) + 1 : chunk;
        }
        bounds[SliceCount] = chunk;
        std::vector<std::thread> team;
        team.reserve(SliceCount);
        for (int s = 0; s < SliceCount; ++s) {
            found[s].clear();
            team.emplace_back(
                [&, s] { ScanLines(pattern, k, buffer.data() + bounds[s], bounds[s + 1] - bounds[s], found[s]); });
        }
        for (auto& t : team) t.join();
        for (const auto& lines : found) {
            std::fwrite(lines.data(), 1, lines.size(), output);
            for (char c : lines) matches += c == '\n';
        }
        if (atEnd) break;
        carry = filled - chunk;
        std::memmove(buffer.data(), buffer.data() + chunk, carry);
    }
    std::fclose(input);
    if (std::fclose(output) != 0) {
        std::fprintf(stderr, "myers_reference: cannot write %s\n", outputName);
        return 1;
    }
    std::fprintf(stderr, "myers_reference: %llu lines\n", static_cast<unsigned long long>(matches));
    return 0;
}
