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

void WriteRecords(const RunSettings& settings, RecordBatch& batch, const uint8_t* text, uint64_t readable,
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
            out = CopyInSteps(out, frame.Head, frame.HeadLength);
            out = CopyInSteps(out, xgram, length);
            out = CopyInSteps(out, frame.Tail, frame.TailLength);
        } else {
            out = AppendRecord(out, frame, xgram, length);
        }
        used = static_cast<uint32_t>(out - batch.Bytes);
    }
    batch.Used = used;
}
