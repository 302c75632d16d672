// Test support: the slice cut made while the buffer arrives (StreamedCut), driven over a buffer in
// pieces and turned back into a slice table, with every rule of its ranges checked on the way. The
// bytes that have not arrived yet are LFs in the window the cut reads, so a cut that looks ahead of
// the arrival finds boundaries that are not there and disagrees with the whole-buffer cut; the bytes
// it has let go of are overwritten, so a cut that reads one of them again disagrees too. Used by the
// unit tests and the slice boundaries fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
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
// sizes cycle through pieces (each >= 1), in a window that lets go of every byte handed out after
// each range and before each piece arrives (as the read loop's window does, only far more often):
// what it holds moves to its front and the memory before it holds letGoFill, so a cut that reads a
// byte it has let go of sees that instead.
inline StreamedOutcome CutInMovingWindow(const uint8_t* buffer, uint32_t bytes, uint32_t arrived,
                                         const std::vector<uint32_t>& pieces, uint8_t letGoFill) {
    StreamedOutcome outcome;
    // memory[0 .. bytes): let go; the window from memory + bytes on holds the pass's bytes from origin.
    std::vector<uint8_t> memory(2 * size_t{bytes}, '\n');
    std::fill(memory.begin(), memory.begin() + bytes, letGoFill);
    uint8_t* const held = memory.data() + bytes;
    uint32_t origin = 0;
    for (uint32_t i = 0; i < arrived; ++i) held[i] = buffer[i];
    StreamedCut cut;
    BeginStreamedCut(cut, bytes);
    uint32_t next = 0;  // the first byte no range has covered
    int lastSlice = 0;
    bool started[SLICE_COUNT] = {};
    auto fail = [&](const std::string& error) {
        if (outcome.Error.empty()) outcome.Error = error;
    };
    // Lets go of the bytes before the first one the cut still needs: the window's bytes move to its
    // front and the bytes behind those that have arrived are LFs again.
    auto letGo = [&]() {
        const uint32_t needs = StreamedCutNeeds(cut);
        if (needs < origin || needs > arrived) {
            fail("the cut needs byte " + std::to_string(needs) + ", outside " + std::to_string(origin) + ".." +
                 std::to_string(arrived));
            return false;
        }
        std::memmove(held, held + (needs - origin), arrived - needs);
        std::fill(held + (arrived - needs), held + (arrived - origin), uint8_t{'\n'});
        origin = needs;  // the bytes before it now lie in memory[0 .. bytes), which holds letGoFill
        return true;
    };
    for (size_t p = 0;; ++p) {
        int slice = -1;
        SliceRange range{};
        while (NextStreamedRange(cut, held, origin, arrived, slice, range)) {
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
            if (!letGo()) return outcome;
        }
        if (arrived == bytes) break;
        if (!letGo()) return outcome;
        const uint32_t piece = pieces[p % pieces.size()];
        const uint32_t to = bytes - arrived < piece ? bytes : arrived + piece;
        for (; arrived < to; ++arrived) held[arrived - origin] = buffer[arrived];
    }
    outcome.Ok = EndStreamedCut(cut, outcome.CarryOver);
    for (int s = lastSlice + 1; s < SLICE_COUNT; ++s) outcome.Table.Slice[s] = {next, next - 1};
    if (outcome.Ok && next != bytes - outcome.CarryOver)
        fail("the ranges end at " + std::to_string(next) + ", not at the chunk's end");
    return outcome;
}

// The cut in a moving window twice, its let-go bytes all LFs and then all bytes without one; the
// two must agree (else Error says so), and the first is returned.
inline StreamedOutcome CutAsItArrives(const uint8_t* buffer, uint32_t bytes, uint32_t arrived,
                                      const std::vector<uint32_t>& pieces) {
    StreamedOutcome outcome = CutInMovingWindow(buffer, bytes, arrived, pieces, '\n');
    const StreamedOutcome other = CutInMovingWindow(buffer, bytes, arrived, pieces, 'x');
    if (outcome.Error.empty() && !other.Error.empty()) outcome.Error = "with let-go bytes without LF: " + other.Error;
    bool same = outcome.Ok == other.Ok && (!outcome.Ok || outcome.CarryOver == other.CarryOver);
    for (int s = 0; same && outcome.Ok && s < SLICE_COUNT; ++s)
        same = outcome.Table.Slice[s].Start == other.Table.Slice[s].Start &&
               outcome.Table.Slice[s].End == other.Table.Slice[s].End;
    if (outcome.Error.empty() && !same) outcome.Error = "the let-go bytes change the cut";
    return outcome;
}

}  // namespace support
