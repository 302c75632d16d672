// Slice scanning: the per-slice workspaces, the scan of one byte range of the Master-Buffer in the
// run's regime, and the dump records.
//
// A full Master-Buffer is cut into SLICE_COUNT line-aligned slices; slice s of every pass is scanned
// with SliceWorkspace s, whichever thread runs it, and the final chunk with slice 0's matcher state
// and its own counters. A scan writes only its workspace, the counters it is given and (through its
// workspace's record batch) the shared dump stream; everything else it reads is read-only.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "driver/slice_boundaries.h"
#include "match/levenshtein.h"
#include "match/wildcard.h"

struct SliceCounters {
    uint64_t Total;    // xgrams seen by the line scan (wildcards and fuzzy)
    uint64_t Checked;  // xgrams handed to a matcher
    uint64_t Dumped;   // records written
};

// Records are gathered per slice in a batch and reach the dump whole, batch by batch. A batch holds
// only whole records (the largest record, a decorated xgram of the longest line with a pattern and a
// file name of the longest length, fits with room to spare); a slice's records stay in file order.
inline constexpr uint32_t RecordBatchBytes = 128 * 1024;
struct RecordBatch {
    uint32_t Used;
    int32_t Slice;  // the slice whose records it gathers: decides when they may reach the dump
    uint8_t Bytes[RecordBatchBytes];
};

struct alignas(64) SliceWorkspace {
    SliceCounters Counters;
    LevenshteinState Levenshtein;
    WildcardState Wildcard;
    RecordBatch Records;
};

// The 16 workspaces and the final chunk's counters, in static storage for the whole run.
SliceWorkspace* SliceWorkspaces();
SliceCounters& FinalChunkCounters();

// Zeroes the counters of all 16 workspaces and of the final chunk. Set-up, main thread.
void ResetSliceCounters();
// Sets row 0 and column 0 of every workspace's Levenshtein matrix. Set-up, main thread.
void InitLevenshteinBorders();

// Scans buffer[start..end] (inclusive; start == end + 1 is empty) with the workspace's
// matcher state, adding to counters, and adds a record for every accepted xgram to the workspace's
// batch. For a slice, end is an LF; for the final chunk it need not be, and the end of the range then
// ends the last line. The records still in the batch when it returns are the caller's to hand on:
// ScanSlice ends the slice, the final chunk flushes them.
void ScanRange(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end);

// The dump in file order. Within a full pass the slices take turns at the dump in ascending order:
// the slice whose turn it is writes its batches straight to the dump as it scans; a later slice that
// fills its batch before its turn moves the batch to a store of its own (an unnamed temporary file
// in the dump's directory, gone when the process ends however it ends) and keeps scanning. When a
// slice ends, its turn passes on; whoever holds the turn copies a finished slice's store and batch
// into the dump, so the dump receives slice 0's records, then slice 1's, and so on, whatever the
// team size and the order in which the threads finish. Memory stays at one batch per slice.
//
// BeginPass: before the scan of a pass, on the main thread. Hands the turn to slice 0.
void BeginPass();
// EndSlice: after slice s of the pass is scanned, by the thread that scanned it: writes its records
// and passes the turn on if the turn is its own, else leaves them for the turn to reach.
void EndSlice(const RunSettings& settings, int s);
// ScanSlice: scans slice s of table with workspace s and ends the slice (its records wait for or take
// their turn). Any thread; each slice once per pass.
void ScanSlice(const RunSettings& settings, const SliceTable& table, int s);
// ScanSlicesInOrder: slices 0 to 15 one after another on the calling thread.
void ScanSlicesInOrder(const RunSettings& settings, const SliceTable& table);
// DumpWriteFailed: whether a write to the dump or to a slice's store has failed so far (a full disk,
// an I/O error, a store that could not be made). Main thread, outside a pass.
bool DumpWriteFailed(const RunSettings& settings);

// Appends one record for xgram[0..length) (without its CR and LF; it may hold NUL bytes) to the
// batch: "[pattern] xgram /file/\r\n" when settings.PatternSourceInfo is set outside the fuzzy
// regime, "xgram\r\n" otherwise. A full batch is handed on first (FlushRecords).
void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length);

// Hands the batch's records on and empties it: to the dump when its slice holds the turn (or outside
// a pass), else to its slice's store.
void FlushRecords(const RunSettings& settings, RecordBatch& batch);
