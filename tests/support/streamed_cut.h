// Test support: the slice cut made while the buffer arrives (StreamedCut), driven over a buffer in
// pieces and turned back into a slice table, with every rule of its ranges checked on the way. The
// bytes that have not arrived yet are LFs in the copy the cut reads, so a cut that looks ahead of
// the arrival finds boundaries that are not there and disagrees with the whole-buffer cut. Used by
// the unit tests and the slice boundaries fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/slice_boundaries.h"

namespace support {

struct StreamedOutcome {
    bool Ok = false;  // EndStreamedCut's answer
    uint32_t CarryOver = 0;
    SliceTable Table{};  // the slices the ranges covered (an empty slice: Start == End + 1)
    std::string Error;   // the first broken rule of the ranges, or empty
};

// Cuts buffer[0 .. bytes) arriving after its first `arrived` bytes (a carry-over) in pieces whose
// sizes cycle through pieces (each >= 1).
inline StreamedOutcome CutAsItArrives(const uint8_t* buffer, uint32_t bytes, uint32_t arrived,
                                      const std::vector<uint32_t>& pieces) {
    StreamedOutcome outcome;
    std::vector<uint8_t> seen(bytes, '\n');
    for (uint32_t i = 0; i < arrived; ++i) seen[i] = buffer[i];
    StreamedCut cut;
    BeginStreamedCut(cut, bytes);
    uint32_t next = 0;  // the first byte no range has covered
    int lastSlice = 0;
    bool started[SLICE_COUNT] = {};
    auto fail = [&](const std::string& error) {
        if (outcome.Error.empty()) outcome.Error = error;
    };
    for (size_t p = 0;; ++p) {
        int slice = -1;
        SliceRange range{};
        while (NextStreamedRange(cut, seen.data(), arrived, slice, range)) {
            const std::string where = "range " + std::to_string(range.Start) + ".." + std::to_string(range.End) +
                                      " of slice " + std::to_string(slice) + " at " + std::to_string(arrived);
            if (slice < lastSlice || slice >= SLICE_COUNT) fail(where + ": slices out of order");
            if (range.Start != next || range.End < range.Start) fail(where + ": not the next bytes in order");
            if (range.End >= arrived || buffer[range.End] != '\n') fail(where + ": does not end at an arrived LF");
            if (!outcome.Error.empty()) return outcome;
            for (int s = lastSlice + 1; s <= slice; ++s) outcome.Table.Slice[s] = {next, next - 1};  // empty until seen
            if (!started[slice]) outcome.Table.Slice[slice].Start = range.Start;
            started[slice] = true;
            outcome.Table.Slice[slice].End = range.End;
            lastSlice = slice;
            next = range.End + 1;
        }
        if (arrived == bytes) break;
        const uint32_t piece = pieces[p % pieces.size()];
        const uint32_t to = bytes - arrived < piece ? bytes : arrived + piece;
        for (; arrived < to; ++arrived) seen[arrived] = buffer[arrived];
    }
    outcome.Ok = EndStreamedCut(cut, seen.data(), outcome.CarryOver);
    for (int s = lastSlice + 1; s < SLICE_COUNT; ++s) outcome.Table.Slice[s] = {next, next - 1};
    if (outcome.Ok && next != bytes - outcome.CarryOver)
        fail("the ranges end at " + std::to_string(next) + ", not at the chunk's end");
    return outcome;
}

}  // namespace support
