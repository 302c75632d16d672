// Cutting a full Master-Buffer into line-aligned slices. Pure functions over the buffer's bytes, so
// every seam can be tested without a file.
//
//   0                                    last LF             MasterBufferBytes-1
//   | slice 0 | slice 1 | ... | slice 15 |  carry-over (partial line)  |
//   '-------------- chunk ---------------'
//
// Slice i - 1 ends at the first LF found in a window of BoundaryWindow bytes that begins on the last
// byte of its nominal extent (offset i * NominalSliceLength - 1), never looking past the chunk's last
// LF. When one line covers a whole nominal slice two searches find the same LF and the slice between
// them is empty (Start == End + 1).
//
// The same cut can be made while the buffer is still being read (StreamedCut): a boundary is known
// as soon as an LF of its window has arrived (every LF lies at or before the chunk's last LF, so the
// window's limit there changes nothing), a window that has arrived whole without one fails, and
// the complete lines of a slice can be handed out before its end is known, in ranges that end at
// LFs. Only slice 15's end, the chunk's last LF, waits for the buffer's last byte. The cut reads no
// byte before the first one it has not handed out (StreamedCutNeeds), so the bytes may arrive in a
// window of memory that lets go of the handed-out ones: offsets stay the pass's offsets, the
// window holds the pass's bytes from some origin on.
#pragma once

#include <cstdint>

#include "scan/slice_table.h"

constexpr uint32_t NominalSliceLength(uint32_t masterBufferBytes) { return masterBufferBytes / SLICE_COUNT; }
constexpr uint32_t BoundaryWindow(uint32_t masterBufferBytes) {
    return 28 * (NominalSliceLength(masterBufferBytes) / 24);
}

// Finds the buffer's last LF and returns the number of bytes behind it in carryOverLength.
// Returns false (too long line) when no byte of buffer[0..bytes) is an LF. Requires bytes >= 1.
bool FindCarryOver(const uint8_t* buffer, uint32_t bytes, uint32_t& carryOverLength);

// Fills table with the 16 slices of the chunk buffer[0 .. bytes - carryOverLength - 1], which ends
// with an LF. Returns false (too long line) when a boundary window holds no LF, or when slice 15
// would hold fewer than two bytes. Reads at most 15 windows; requires bytes >= 1024.
bool CutSlices(const uint8_t* buffer, uint32_t bytes, uint32_t carryOverLength, SliceTable& table);

// A full pass cut into its slices while its bytes arrive in buffer[0 .. arrived), arrived growing
// from call to call up to bytes. Internal state; only the functions below touch it.
struct StreamedCut {
    uint32_t Bytes;           // the buffer's MasterBufferBytes
    int Slice;                // the slice whose lines are handed out now
    uint32_t SliceStart;      // where it starts
    uint32_t HandedOut;       // its bytes before this offset are handed out
    uint32_t LineFeedFree;    // buffer[HandedOut .. LineFeedFree) holds no LF
    uint64_t WindowSearched;  // the window that ends this slice holds no LF before this offset
    bool Failed;              // a boundary window holds no LF: a too long line
};

// Starts the cut of a buffer of bytes (>= 1024) of which nothing has been handed out.
void BeginStreamedCut(StreamedCut& cut, uint32_t bytes);
// The first byte the cut still reads: it never reads a byte before it again, so those may be let go
// (a window's origin may move up to it).
uint32_t StreamedCutNeeds(const StreamedCut& cut);
// Hands out the next range of complete lines of one slice within the pass's bytes [0 .. arrived),
// which held[0 ..) holds from pass offset origin on (origin <= StreamedCutNeeds(cut)): slice and
// range.Start .. range.End (pass offsets, inclusive, never empty, ending at an LF). Ranges come in
// file order and cover each slice of CutSlices exactly once; empty slices give none. Returns false
// when nothing more can be handed out until more bytes arrive, or once a boundary window has arrived
// whole without an LF (the cut has failed; nothing is handed out after that). Reads only the bytes
// from StreamedCutNeeds(cut) to arrived, each window byte and each other byte about once over the
// whole pass.
bool NextStreamedRange(StreamedCut& cut, const uint8_t* held, uint32_t origin, uint32_t arrived, int& slice,
                       SliceRange& range);
// Once the whole buffer has arrived and NextStreamedRange has returned false: returns true with the
// bytes behind the chunk's last LF in carryOverLength when the pass is cut as CutSlices cuts it,
// false (too long line) where FindCarryOver or CutSlices fails. Reads no byte: the cut has seen the
// last LF (it ends the last range handed out, or the fifteenth boundary).
bool EndStreamedCut(const StreamedCut& cut, uint32_t& carryOverLength);
