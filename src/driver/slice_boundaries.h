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
#pragma once

#include <cstdint>

#include "scan/slice_table.h"

inline uint32_t NominalSliceLength(uint32_t masterBufferBytes) { return masterBufferBytes / SLICE_COUNT; }
inline uint32_t BoundaryWindow(uint32_t masterBufferBytes) { return 28 * (NominalSliceLength(masterBufferBytes) / 24); }

// Finds the buffer's last LF and returns the number of bytes behind it in carryOverLength.
// Returns false (too long line) when no byte of buffer[0..bytes) is an LF. Requires bytes >= 1.
bool FindCarryOver(const uint8_t* buffer, uint32_t bytes, uint32_t& carryOverLength);

// Fills table with the 16 slices of the chunk buffer[0 .. bytes - carryOverLength - 1], which ends
// with an LF. Returns false (too long line) when a boundary window holds no LF, or when slice 15
// would hold fewer than two bytes. Reads at most 15 windows; requires bytes >= 1024.
bool CutSlices(const uint8_t* buffer, uint32_t bytes, uint32_t carryOverLength, SliceTable& table);
