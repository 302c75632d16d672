// The records' two forms: the frame made once a run, and the copies of xgrams into a batch between
// its head and its tail. dump_record.h gives the rules.
#include "scan/dump_record.h"

#include <cassert>
#include <cstring>

#include "match/limits.h"

namespace {

// The largest record: a decorated xgram of the longest line any regime writes, with the longest
// pattern and the longest file name that can be opened at all. Every record fits in one batch, with
// room for the copies' overshoot behind it.
constexpr size_t LargestRecordBytes = 1 + MaxPatternLength + 2 + MaxWildcardXgramLength + 2 + (PATH_MAX - 1) + 3;
constexpr uint32_t Overshoot = RecordCopyOvershoot;
using record_copies::CopiedInSteps;
using record_copies::CopyInSteps;
static_assert(LargestRecordBytes + Overshoot <= RecordBatchBytes, "a record must fit in one batch");

uint8_t* Append(uint8_t* out, const void* bytes, size_t length) {
    std::memcpy(out, bytes, length);
    return out + length;
}

// A record's bytes.
inline uint32_t RecordLength(const RecordFrame& frame, uint32_t length) {
    return frame.HeadLength + length + frame.TailLength;
}

// Whether a record of recordLength bytes behind used bytes of a batch may be copied in steps: every
// step's overshoot stays inside the batch. Only a batch's last records miss it.
inline bool StepsFit(uint32_t used, uint32_t recordLength) {
    return uint64_t{used} + recordLength + Overshoot <= RecordBatchBytes;
}

// The record appended byte by byte, for a batch's last bytes.
uint8_t* AppendRecord(uint8_t* out, const RecordFrame& frame, const uint8_t* xgram, uint32_t length) {
    out = Append(out, frame.Head, frame.HeadLength);
    out = Append(out, xgram, length);
    return Append(out, frame.Tail, frame.TailLength);
}

}  // namespace

void SetRecordFrame(RunSettings& settings) {
    RecordFrame& frame = settings.Frame;
    frame = RecordFrame{};
    if (!settings.PatternSourceInfo || settings.SearchRegime == Regime::Fuzzy) return;
    assert(settings.TextualFileNameLength < PATH_MAX);
    const size_t nameLength = settings.TextualFileNameLength < PATH_MAX ? settings.TextualFileNameLength : PATH_MAX - 1;
    uint8_t* end = frame.Head;
    *end++ = '[';
    end = Append(end, settings.PatternBuffer, static_cast<size_t>(settings.PatternLength));
    end = Append(end, "] ", 2);
    frame.HeadLength = static_cast<uint32_t>(end - frame.Head);
    end = Append(frame.Tail, " /", 2);
    end = Append(end, settings.TextualFileName, nameLength);
    end = Append(end, "/\r\n", 3);
    frame.TailLength = static_cast<uint32_t>(end - frame.Tail);
}

void WriteRecordNearTheEnd(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length) {
    const RecordFrame& frame = settings.Frame;
    const uint32_t recordLength = RecordLength(frame, length);
    if (uint64_t{batch.Used} + recordLength > RecordBatchBytes) FlushRecords(settings, batch);
    if (StepsFit(batch.Used, recordLength)) {
        WriteRecord(settings, batch, xgram, length);
        return;
    }
    uint8_t* out = AppendRecord(batch.Bytes + batch.Used, frame, xgram, length);
    batch.Used = static_cast<uint32_t>(out - batch.Bytes);
}

namespace {

// Copies a frame's head or tail of at most 16 bytes in one 16-byte step: up to 16 bytes more at both
// ends, which the frame's arrays and a record's overshoot room allow.
inline uint8_t* CopyOneStep(uint8_t* to, const uint8_t* from, uint32_t length) {
#ifdef __SSE2__
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
#else
    std::memcpy(to, from, length);
#endif
    return to + length;
}

// WriteRecords for one frame size: with ShortFrame (head and tail of at most 16 bytes each: the
// plain form, and the decorated one of short patterns and names) the frame takes one step a side.
template <bool ShortFrame>
void WriteSpans(const RunSettings& settings, RecordBatch& batch, const uint8_t* text, uint64_t readable,
                const XgramSpan* spans, uint32_t count) {
    const RecordFrame& frame = settings.Frame;
    // The batch's fill in a register: its stores could alias batch.Used.
    uint32_t used = batch.Used;
    for (uint32_t s = 0; s < count; ++s) {
        const uint8_t* xgram = text + spans[s].Start;
        const uint32_t length = spans[s].Length;
        const uint32_t recordLength = RecordLength(frame, length);
        if (uint64_t{used} + recordLength > RecordBatchBytes) {
            batch.Used = used;
            FlushRecords(settings, batch);
            used = batch.Used;
        }
        uint8_t* out = batch.Bytes + used;
        // Steps need room for their overshoot in the batch, and in the text behind the xgram.
        if (StepsFit(used, recordLength) && spans[s].Start + uint64_t{CopiedInSteps(length)} <= readable) {
            out = ShortFrame ? CopyOneStep(out, frame.Head, frame.HeadLength)
                             : CopyInSteps(out, frame.Head, frame.HeadLength);
            out = CopyInSteps(out, xgram, length);
            out = ShortFrame ? CopyOneStep(out, frame.Tail, frame.TailLength)
                             : CopyInSteps(out, frame.Tail, frame.TailLength);
        } else {
            out = AppendRecord(out, frame, xgram, length);
        }
        used = static_cast<uint32_t>(out - batch.Bytes);
    }
    batch.Used = used;
}

}  // namespace

void WriteRecords(const RunSettings& settings, RecordBatch& batch, const uint8_t* text, uint64_t readable,
                  const XgramSpan* spans, uint32_t count) {
    if (settings.Frame.HeadLength <= 16 && settings.Frame.TailLength <= 16)
        WriteSpans<true>(settings, batch, text, readable, spans, count);
    else
        WriteSpans<false>(settings, batch, text, readable, spans, count);
}
