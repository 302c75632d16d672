// Test support: the slice boundary rules written out plainly, the reference the real cut is
// compared with. For a full Master-Buffer of `bytes` bytes (e = bytes / 16, W = 28 x (e / 24)):
//   - the carry-over is everything behind the buffer's last LF; no LF at all is a too long line;
//   - boundary i (1..15) is the first LF among the W bytes from offset i x e - 1, never past the
//     chunk's last LF; none there is a too long line;
//   - slice i runs from behind boundary i (0 for slice 0) to boundary i + 1 (the chunk's last LF
//     for slice 15), and slice 15 needs at least two bytes.
// Offsets are 64-bit and the bytes are read one at a time, so the reference shares neither the
// code's 32-bit types nor its library searches. It reads only the windows and the bytes behind the
// last LF, so a buffer mapped lazily stays mostly untouched. Used by the unit tests, the fuzz
// target and the end-to-end model of the read loop.
#pragma once

#include <cstdint>

namespace support {

inline constexpr int RuleSliceCount = 16;

struct RuleSlice {
    uint64_t Start = 0;
    uint64_t End = 0;  // inclusive; an empty slice has Start == End + 1
};

struct RuleCut {
    bool HasLineFeed = false;  // false: no LF in the buffer, a too long line
    uint64_t CarryOver = 0;    // bytes behind the last LF, when there is one
    bool Ok = false;           // every boundary found and slice 15 at least two bytes long
    RuleSlice Slice[RuleSliceCount] = {};
};

inline RuleCut CutByTheRules(const uint8_t* buffer, uint64_t bytes) {
    RuleCut cut;
    uint64_t lastLineFeed = bytes;
    for (uint64_t p = bytes; p-- > 0;) {
        if (buffer[p] == '\n') {
            lastLineFeed = p;
            break;
        }
    }
    if (lastLineFeed == bytes) return cut;
    cut.HasLineFeed = true;
    cut.CarryOver = bytes - 1 - lastLineFeed;
    const uint64_t e = bytes / RuleSliceCount, w = 28 * (e / 24);
    uint64_t start = 0;
    for (uint64_t i = 1; i < RuleSliceCount; ++i) {
        uint64_t found = bytes;
        for (uint64_t p = i * e - 1; p < i * e - 1 + w && p <= lastLineFeed; ++p) {
            if (buffer[p] == '\n') {
                found = p;
                break;
            }
        }
        if (found == bytes) return cut;
        cut.Slice[i - 1] = {start, found};
        start = found + 1;
    }
    cut.Slice[RuleSliceCount - 1] = {start, lastLineFeed};
    cut.Ok = start < lastLineFeed;
    return cut;
}

}  // namespace support
