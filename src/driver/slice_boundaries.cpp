#include "driver/slice_boundaries.h"

#include <cstring>

bool FindCarryOver(const uint8_t* buffer, uint32_t bytes, uint32_t& carryOverLength) {
    if (buffer[bytes - 1] == '\n') {
        carryOverLength = 0;
        return true;
    }
    const auto* lastLineFeed = static_cast<const uint8_t*>(memrchr(buffer, '\n', bytes - 1));
    if (lastLineFeed == nullptr) return false;
    carryOverLength = bytes - 1 - static_cast<uint32_t>(lastLineFeed - buffer);
    return true;
}

bool CutSlices(const uint8_t* buffer, uint32_t bytes, uint32_t carryOverLength, SliceTable& table) {
    // 64-bit window arithmetic: near the largest buffers 15 * e + W passes 2^31, and a long carry-over
    // can put a window's start behind the chunk's last LF.
    const uint64_t e = NominalSliceLength(bytes);
    const uint64_t window = BoundaryWindow(bytes);
    const uint64_t chunkLastLineFeed = uint64_t{bytes} - carryOverLength - 1;
    table.Slice[0].Start = 0;
    for (int i = 1; i < SLICE_COUNT; ++i) {
        const uint64_t first = i * e - 1;
        uint64_t last = i * e + window - 2;
        if (last > chunkLastLineFeed) last = chunkLastLineFeed;
        if (first > last) return false;
        const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(buffer + first, '\n', last - first + 1));
        if (lineFeed == nullptr) return false;
        const auto offset = static_cast<uint32_t>(lineFeed - buffer);
        table.Slice[i - 1].End = offset;
        table.Slice[i].Start = offset + 1;
    }
    table.Slice[SLICE_COUNT - 1].End = static_cast<uint32_t>(chunkLastLineFeed);
    return table.Slice[SLICE_COUNT - 1].Start < table.Slice[SLICE_COUNT - 1].End;
}
