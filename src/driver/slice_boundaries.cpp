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

void BeginStreamedCut(StreamedCut& cut, uint32_t bytes) { cut = {bytes, 0, 0, 0, 0, 0, false}; }

uint32_t StreamedCutNeeds(const StreamedCut& cut) { return cut.HandedOut; }

bool NextStreamedRange(StreamedCut& cut, const uint8_t* held, uint32_t origin, uint32_t arrived, int& slice,
                       SliceRange& range) {
    const uint64_t e = NominalSliceLength(cut.Bytes);
    const uint64_t windowBytes = BoundaryWindow(cut.Bytes);
    while (!cut.Failed) {
        if (cut.Slice < SLICE_COUNT - 1) {
            // The window that ends this slice, cut at the buffer's end (only the fifteenth reaches it).
            const uint64_t first = (cut.Slice + 1) * e - 1;
            uint64_t last = (cut.Slice + 1) * e + windowBytes - 2;
            if (last >= cut.Bytes) last = cut.Bytes - 1;
            if (first < cut.HandedOut) {
                // The window begins inside the line that ended the previous slice (nothing of this
                // slice is handed out yet, since a range of it ends before its window): the previous
                // window held no LF before that line's, which therefore is this window's first LF too,
                // and the slice is empty. Known without reading the bytes, which may be let go.
                cut.Slice += 1;
                cut.SliceStart = cut.LineFeedFree = cut.HandedOut;
                cut.WindowSearched = 0;
                continue;
            }
            const uint64_t from = first > cut.WindowSearched ? first : cut.WindowSearched;
            const uint64_t to = last + 1 < arrived ? last + 1 : arrived;
            if (from < to) {
                const auto* lineFeed =
                    static_cast<const uint8_t*>(std::memchr(held + (from - origin), '\n', to - from));
                if (lineFeed != nullptr) {
                    const auto end = static_cast<uint32_t>(lineFeed - held) + origin;
                    slice = cut.Slice;
                    range = {cut.HandedOut, end};
                    cut.Slice += 1;
                    cut.SliceStart = cut.HandedOut = cut.LineFeedFree = end + 1;
                    cut.WindowSearched = 0;
                    return true;
                }
                cut.WindowSearched = to;
            }
            if (cut.WindowSearched > last) {
                cut.Failed = true;
                return false;
            }
        }
        // The slice's end has not arrived: every LF that has (none lies in its window yet) ends one
        // of its lines.
        const uint32_t from = cut.HandedOut > cut.LineFeedFree ? cut.HandedOut : cut.LineFeedFree;
        if (from >= arrived) return false;
        const auto* lineFeed = static_cast<const uint8_t*>(memrchr(held + (from - origin), '\n', arrived - from));
        cut.LineFeedFree = arrived;
        if (lineFeed == nullptr) return false;
        const auto end = static_cast<uint32_t>(lineFeed - held) + origin;
        slice = cut.Slice;
        range = {cut.HandedOut, end};
        cut.HandedOut = end + 1;
        return true;
    }
    return false;
}

bool EndStreamedCut(const StreamedCut& cut, uint32_t& carryOverLength) {
    // With the whole buffer in and nothing more to hand out, every window was found or failed, and
    // slice 15 has been handed out up to the buffer's last LF (the last range ended there, or its
    // slice is still empty and the fifteenth boundary is that LF): the carry-over lies behind
    // HandedOut. Slice 15 needs two bytes at least, as CutSlices requires.
    if (cut.Failed || cut.Slice != SLICE_COUNT - 1) return false;
    carryOverLength = cut.Bytes - cut.HandedOut;
    return cut.SliceStart + 1 < cut.HandedOut;
}
