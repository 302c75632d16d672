#include <cstring>

#include "scan/scan.h"

namespace {

uint8_t* Append(uint8_t* out, const void* bytes, size_t length) {
    std::memcpy(out, bytes, length);
    return out + length;
}

// Writes a record too large for any batch in pieces, holding the stream's lock so it stays whole.
void WriteLargeRecord(const RunSettings& settings, bool withSource, const uint8_t* xgram, uint32_t length) {
    FILE* dump = settings.DumpFile;
    flockfile(dump);
    if (withSource) {
        fwrite_unlocked("[", 1, 1, dump);
        fwrite_unlocked(settings.PatternBuffer, 1, static_cast<size_t>(settings.PatternLength), dump);
        fwrite_unlocked("] ", 1, 2, dump);
    }
    fwrite_unlocked(xgram, 1, length, dump);
    if (withSource) {
        fwrite_unlocked(" /", 1, 2, dump);
        fwrite_unlocked(settings.TextualFileName, 1, settings.TextualFileNameLength, dump);
        fwrite_unlocked("/\r\n", 1, 3, dump);
    } else {
        fwrite_unlocked("\r\n", 1, 2, dump);
    }
    funlockfile(dump);
}

}  // namespace

void FlushRecords(const RunSettings& settings, RecordBatch& batch) {
    if (batch.Used == 0) return;
    fwrite(batch.Bytes, 1, batch.Used, settings.DumpFile);
    batch.Used = 0;
}

void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length) {
    const bool withSource = settings.PatternSourceInfo && settings.Regime != Regime::Fuzzy;
    const auto patternLength = static_cast<size_t>(settings.PatternLength);
    const size_t recordLength =
        withSource ? 1 + patternLength + 2 + length + 2 + settings.TextualFileNameLength + 3 : size_t{length} + 2;
    if (batch.Used + recordLength > RecordBatchBytes) {
        FlushRecords(settings, batch);
        if (recordLength > RecordBatchBytes) {
            WriteLargeRecord(settings, withSource, xgram, length);
            return;
        }
    }
    uint8_t* out = batch.Bytes + batch.Used;
    if (withSource) {
        *out++ = '[';
        out = Append(out, settings.PatternBuffer, patternLength);
        out = Append(out, "] ", 2);
        out = Append(out, xgram, length);
        out = Append(out, " /", 2);
        out = Append(out, settings.TextualFileName, settings.TextualFileNameLength);
        out = Append(out, "/\r\n", 3);
    } else {
        out = Append(out, xgram, length);
        out = Append(out, "\r\n", 2);
    }
    batch.Used = static_cast<uint32_t>(out - batch.Bytes);
}
