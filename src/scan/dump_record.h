// The dump's records: their two forms, the batch that gathers a range's records, and the hand-on of
// a batch to the dump in file order (record_order.h). A record is "[pattern] xgram /file/\r\n" when
// settings.PatternSourceInfo is set outside the fuzzy regime, "xgram\r\n" otherwise. The bytes around
// the xgram (settings.Frame) are made once a run by SetRecordFrame, so that writing a record costs
// the copy of its bytes and one test of the batch's room, whatever its form.
#pragma once

#include <cstdint>

#include "scan/run_settings.h"

// Records are gathered per range in a batch and reach the dump whole, batch by batch. A batch holds
// only whole records (the largest record, a decorated xgram of the longest line with a pattern and a
// file name of the longest length, fits with room to spare); a range's records stay in file order.
inline constexpr uint32_t RecordBatchBytes = 128 * 1024;
struct RecordBatch {
    uint32_t Used;
    int32_t Part;  // the part of the scan whose records it gathers: decides when they may reach the dump
    uint8_t Bytes[RecordBatchBytes];
};

// Makes settings.Frame for the pattern, the file name and the record form settings hold. Set-up calls
// it once, when the dump is opened; the plain form needs no call (a RunSettings starts with it).
// Requires settings.TextualFileNameLength < PATH_MAX, as every file that opens has.
void SetRecordFrame(RunSettings& settings);

// Appends one record for xgram[0..length) (without its CR and LF; it may hold NUL bytes) to the
// batch, framed by settings.Frame. A full batch is handed on first (FlushRecords).
void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length);

// One xgram of a range for WriteRecords: Length bytes from offset Start.
struct XgramSpan {
    uint32_t Start;
    uint32_t Length;
};

// Appends the records of text + spans[0..count) in that order, byte for byte those WriteRecord gives.
// May read bytes of text[0..readable) beyond an xgram (it copies in 16-byte steps, at least two,
// where they lie inside); requires every xgram inside text[0..readable). Cost: two vector copies per
// xgram shorter than 33 bytes, one pass over the spans' bytes.
void WriteRecords(const RunSettings& settings, RecordBatch& batch, const uint8_t* text, uint64_t readable,
                  const XgramSpan* spans, uint32_t count);

// Hands the batch's records on and empties it: to the dump when its part holds the turn (or outside
// a scan), else into the part's hold until its turn comes (record_order.h).
void FlushRecords(const RunSettings& settings, RecordBatch& batch);
