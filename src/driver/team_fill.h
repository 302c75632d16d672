// The Whole reader (pass_stream.h): a full pass or the final chunk read before its scan starts, in
// one read through the stream or in page-aligned parts by the team at once (pread at each part's
// offset), and then cut whole, so that nothing of a pass that cannot be cut reaches the dump (the
// reader of passes whose records could not be taken back). Main thread; FillPass runs the team itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/pass_stream.h"
#include "scan/scan.h"
#include "scan/slice_table.h"

// Whether FillPass reads the count bytes at positions.Next with the team: where there is a team, the
// read gains from it (its rule's FillBytes), the file has a descriptor and the bytes are in the page
// cache (parallel reads of bytes that are not are slower than one read).
bool TeamFills(const RunSettings& settings, const Team* team, const FilePositions& positions, size_t count);
// Reads the count bytes of a full pass or of the final chunk: in page-aligned parts by the team, each
// thread with pread at its part's offset, where TeamFills; else through the stream in one read.
bool FillPass(const RunSettings& settings, const Team* team, FilePositions& positions, uint8_t* into, size_t count);

// The Whole reader's state: the pass and, once it is read and cut, its slices.
struct WholeRead {
    PassRun* Run;
    SliceTable Table;
};

// Reads run's pass or final chunk (FillPass; the clock ticks of a full pass's read in ReadClocks)
// and cuts a full pass into its slices. False with run.Outcome set when the read fails or the pass
// cannot be cut (a too long line); nothing has been scanned then.
bool ReadWholePass(WholeRead& read);
// The feed of ScanStream once ReadWholePass has succeeded: offers each slice (or the final chunk) whole.
void FeedWholeRead(void* context, PassStream& stream, int thread);
