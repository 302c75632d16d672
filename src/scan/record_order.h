// The dump in file order, internal to the scan (and reached by the unit tests): the parts of one scan
// take turns at the dump in ascending order, whatever order the threads end them in: part i writes
// once parts 0 .. i - 1 have ended and their records are in the dump.
//
// The part whose turn it is writes its batches straight to the dump as it scans. A later part that
// fills a batch before its turn keeps it in a hold (record_holds.h: memory, waiting for room, then
// the stores). When a part ends, the turn passes on; whoever holds the turn writes a finished part's
// held records into the dump and frees them.
//
// A batch that can be held nowhere is lost: the scan goes on, but when the turn reaches that part,
// what the part held before it is written and nothing more, of that part or any later one, so the
// dump stays a prefix of the full result; StoreWriteFailed() then tells the driver. A failed write
// to the dump stops the dump the same way.
#pragma once

#include <cstdint>

#include "scan/record_holds.h"
#include "scan/scan.h"

// Parts of one scan at most: 64 per slice, or 1,024 of the final chunk.
inline constexpr uint32_t MaxParts = 1024;

// Before the scan of parts 0 .. parts - 1, on the main thread: hands the turn to part 0.
void BeginPass(uint32_t parts);
// After part p is scanned, by the thread that scanned it, with the batch that gathered its records
// (batch.Part == p): writes its records and passes the turn on if the turn is p's, else holds the
// batch and leaves everything for the turn to reach. Empties the batch.
void EndPart(const RunSettings& settings, RecordBatch& batch, uint32_t p);
// After every part has ended, on the main thread: the turn is free again (any batch may write), and
// the stores are emptied for the next scan.
void EndPass();

// Forgets a stopped dump, the failures and the stores (closed, to be made again when needed), as at
// the start of a run. A run never needs it; tests start each case with it. Main thread, outside a scan.
void ResetRecordOrder();
