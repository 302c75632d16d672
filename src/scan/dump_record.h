// The dump's records: their two forms, the batch that gathers a range's records, and the hand-on of
// a batch to the dump in file order (record_order.h). A record is "[pattern] xgram /file/\r\n" when
// settings.PatternSourceInfo is set outside the fuzzy regime, "xgram\r\n" otherwise. The bytes around
// the xgram (settings.Frame) are made once a run by SetRecordFrame, so that writing a record costs
// the copy of its bytes and one test of the batch's room, whatever its form.
#pragma once

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
// batch, framed by settings.Frame. A full batch is handed on first (FlushRecords). Inline, for the
// line scans' every hit: the batch's room tested once, the frame copied in steps, the xgram in one or
// two overlapping copies; a batch's last records go the long way (WriteRecordNearTheEnd).
inline void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length);

// The bytes of room behind a record that its copies in steps may write over.
inline constexpr uint32_t RecordCopyOvershoot = 32;
// WriteRecord where the record and the copies' overshoot may not fit into the batch's room.
void WriteRecordNearTheEnd(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length);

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

// Outside a scan of parts, for the one thread that writes: the records of several batches leave in
// one write. GatherRecords adds the batch's records to the dump's next write and leaves the batch as
// it is: its bytes must stay unchanged, and nothing be added to it, until they are written. They are
// written, in the order they were gathered, by WriteGatheredRecords or ahead of the next batch that
// FlushRecords hands on, and then every gathered batch is empty.
void GatherRecords(const RunSettings& settings, RecordBatch& batch);
void WriteGatheredRecords();

// ---- WriteRecord, inline ------------------------------------------------------------------------

namespace record_copies {

// Copies length bytes from `from` to `to` in 16-byte steps, at least two of them (most xgrams, and
// the frames of short patterns and names, are shorter than 32 bytes, so their copy takes no branch
// on their length): so up to 31 bytes more at both ends. Requires from[0..CopiedInSteps(length))
// readable and to[0..the same) writable.
inline uint8_t* CopyInSteps(uint8_t* to, const uint8_t* from, uint32_t length) {
#ifdef __SSE2__
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
    for (uint32_t k = 32; k < length; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
#else
    std::memcpy(to, from, length);
#endif
    return to + length;
}

// The bytes CopyInSteps reads and writes for length bytes.
inline uint32_t CopiedInSteps(uint32_t length) { return length <= 32 ? 32 : (length + 15) & ~uint32_t{15}; }

// Copies exactly from[0..length), reading nothing beyond: up to 32 bytes in two overlapping copies
// of one width, longer ones through memcpy.
inline uint8_t* CopyExactly(uint8_t* to, const uint8_t* from, uint32_t length) {
    if (length >= 16 && length <= 32) {
#ifdef __SSE2__
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + length - 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), head);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + length - 16), tail);
#else
        std::memcpy(to, from, length);
#endif
    } else if (length >= 8 && length < 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4 && length < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else if (length != 0 && length < 4) {
        to[0] = from[0];
        to[length / 2] = from[length / 2];
        to[length - 1] = from[length - 1];
    } else if (length > 32) {
        std::memcpy(to, from, length);
    }
    return to + length;
}

}  // namespace record_copies

inline void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length) {
    const RecordFrame& frame = settings.Frame;
    const uint32_t used = batch.Used;
    if (uint64_t{used} + frame.HeadLength + length + frame.TailLength + RecordCopyOvershoot > RecordBatchBytes)
        [[unlikely]] {
        WriteRecordNearTheEnd(settings, batch, xgram, length);
        return;
    }
    uint8_t* out = batch.Bytes + used;
    out = record_copies::CopyInSteps(out, frame.Head, frame.HeadLength);
    out = record_copies::CopyExactly(out, xgram, length);  // the bytes beyond the xgram may be unreadable
    out = record_copies::CopyInSteps(out, frame.Tail, frame.TailLength);
    batch.Used = static_cast<uint32_t>(out - batch.Bytes);
}
