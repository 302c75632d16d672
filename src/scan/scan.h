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
#include "match/levenshtein.h"
#include "match/wildcard.h"

inline constexpr int SLICE_COUNT = 16;

// Inclusive byte offsets into the Master-Buffer. An empty slice has Start == End + 1.
struct SliceRange {
    uint32_t Start;
    uint32_t End;
};
struct SliceTable {
    const uint8_t* Buffer;  // where the Master-Buffer starts in this pass
    SliceRange Slice[SLICE_COUNT];
};

struct SliceCounters {
    uint64_t Total;    // xgrams seen by the line scan (wildcards and fuzzy)
    uint64_t Checked;  // xgrams handed to a matcher
    uint64_t Dumped;   // records written
};

// Records are gathered per slice and handed to the dump stream whole, batch by batch, so that threads
// meet on the stream's lock once per batch rather than once per record. A batch holds only whole
// records; a slice's records stay in file order.
inline constexpr uint32_t RecordBatchBytes = 128 * 1024;
struct RecordBatch {
    uint32_t Used;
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
// matcher state, adding to counters, and writes a record for every accepted xgram. For a slice, end
// is an LF; for the final chunk it need not be, and the end of the range then ends the last line.
// All records of the range have reached the dump stream when it returns.
void ScanRange(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end);

// The two regimes' scans behind ScanRange.
void ExactScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end);
void LineScan(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
              uint32_t start, uint32_t end);

// Scans the 16 slices of a full pass, each with its own workspace; returns when all are done.
// Defined by each program: in parallel (Mirelund) or one after another (Mirelund_MONAD).
void ScanSlices(const RunSettings& settings, const SliceTable& table);

// Appends one record for xgram[0..length) (without its CR and LF; it may hold NUL bytes) to the
// workspace's batch: "[pattern] xgram /file/\r\n" when settings.PatternSourceInfo is set outside the
// fuzzy regime, "xgram\r\n" otherwise. A full batch is written first.
void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length);

// Hands the batch's records to the dump stream in one write and empties it.
void FlushRecords(const RunSettings& settings, RecordBatch& batch);
