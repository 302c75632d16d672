#include "driver/arriving_read.h"

#include <cstdio>
#include <cstring>

#include "driver/clock.h"
#include "driver/slice_boundaries.h"
#include "scan/scan.h"

namespace {

// The piece in which a pass that the team scans as it arrives is read: a quarter of the pass within
// 128 KiB to 32 MiB, but at least a 256th of the pass, and a multiple of DirectAlignment. A direct read
// waits for the device, one at a time, and the larger the read the nearer the device's rate: on the
// 1 GiB word list evicted from the cache, direct reads of 2, 8 and 64 MiB took 355-405, 285-318 and
// 263-267 ms (shared machine, load 4-6); and every read's end has to wake the main thread before the
// next one starts, which on a busy machine waits for a CPU. The team has work from the first piece on,
// and the scan of a pass's last piece goes on while the next pass's first piece is read.
uint64_t ArrivingPieceBytes(uint64_t passBytes) {
    uint64_t piece = passBytes / 4;
    piece = piece < (128u << 10) ? (128u << 10) : piece > (32u << 20) ? (32u << 20) : piece;
    if (piece < passBytes / 256 + 1) piece = passBytes / 256 + 1;
    return (piece + DirectAlignment - 1) / DirectAlignment * DirectAlignment;
}

// Reads the next piece, a piece long but ending on the device's alignment in the file, so that every
// read but a pass's first starts on it. False when the read fails.
bool ReadArrivingPiece(PassRun& read, uint64_t pieceBytes) {
    FilePositions& positions = *read.Positions;
    const uint64_t toBoundary = pieceBytes - positions.Next % DirectAlignment;
    const uint64_t left = read.Bytes - read.Arrived;
    const size_t piece = static_cast<size_t>(left < toBoundary ? left : toBoundary);
    const int64_t t0 = ClockReading();
    const bool ok = ReadFileBytes(*read.Readers, read.Buffer + read.Arrived, positions.Next, piece);
    read.ReadEnd = ClockReading();
    read.ReadClocks += read.ReadEnd - t0;
    positions.Next += piece;
    read.Arrived += static_cast<uint32_t>(piece);
    return ok;
}

// Once a full pass is read and cut: where the next pass is a full one that the team scans as it
// arrives too, moves the carry-over to the next buffer's front and reads the next pass's first piece
// behind it while the team scans this pass's last parts, as soon as the parts that start before the
// memory it writes have been scanned (AwaitScannedBefore). Records nothing of the next pass: its
// parts are cut when its own scan begins.
void ReadNextPassAhead(PassRun& read, PassStream& pass, uint64_t pieceBytes) {
    if (read.FinalChunk) return;
    const RunSettings& settings = *read.Settings;
    const uint32_t carryOverLength = read.CarryOverLength;
    const uint64_t nextRequest = read.Bytes - carryOverLength;
    if (read.RemainingAfter < nextRequest ||
        ChoosePassReader(settings, read.ProgramTeam, *read.Positions, nextRequest, nextRequest, 0) !=
            PassReader::Arriving)
        return;
    uint8_t* const next = PlaceBuffer(settings.MasterBuffer, read.Positions->Next, carryOverLength);
    AwaitScannedBefore(pass, (next + carryOverLength + pieceBytes + DirectAlignment) - read.Buffer);
    std::memmove(next, read.Buffer + nextRequest, carryOverLength);
    PassRun ahead{read.Settings, read.ProgramTeam, read.Readers, read.Positions, next, carryOverLength, read.Bytes, false};
    read.Next.Failed = !ReadArrivingPiece(ahead, pieceBytes);
    read.Next.Buffer = next;
    read.Next.Arrived = ahead.Arrived;
    read.Next.ReadClocks = ahead.ReadClocks;
    read.Next.ReadEnd = ahead.ReadEnd;
}

}  // namespace

void FeedArrivingRead(void* context, PassStream& pass, int) {
    auto& read = *static_cast<PassRun*>(context);
    const uint64_t pieceBytes = ArrivingPieceBytes(read.Bytes);
    if (read.FinalChunk) {
        uint32_t scanned = 0;
        while (read.Arrived < read.Bytes) {
            const uint32_t pieceStart = read.Arrived;
            if (!ReadArrivingPiece(read, pieceBytes)) {
                read.Outcome = StreamedPass::ReadFailed;
                return;
            }
            const auto* lineFeed =
                static_cast<const uint8_t*>(memrchr(read.Buffer + pieceStart, '\n', read.Arrived - pieceStart));
            if (lineFeed == nullptr) continue;
            const auto end = static_cast<uint32_t>(lineFeed - read.Buffer);
            OfferRange(pass, FinalChunkSlice, scanned, end);
            scanned = end + 1;
        }
        if (scanned < read.Bytes) OfferRange(pass, FinalChunkSlice, scanned, static_cast<uint32_t>(read.Bytes - 1));
        return;
    }
    StreamedCut cut;
    BeginStreamedCut(cut, static_cast<uint32_t>(read.Bytes));
    // The bytes in at the start (the carry-over, and the first piece where the previous pass read it
    // ahead) are cut before the first read.
    for (;;) {
        int slice;
        SliceRange range;
        while (NextStreamedRange(cut, read.Buffer, 0, read.Arrived, slice, range))
            OfferRange(pass, slice, range.Start, range.End);
        if (read.Arrived >= read.Bytes) break;
        if (!ReadArrivingPiece(read, pieceBytes)) {
            read.Outcome = StreamedPass::ReadFailed;
            return;
        }
    }
    read.Outcome = EndStreamedCut(cut, read.CarryOverLength) ? StreamedPass::Cut : StreamedPass::TooLongLine;
    if (read.Outcome != StreamedPass::Cut) return;
    read.CarryOver = read.Buffer + (read.Bytes - read.CarryOverLength);
    ReadNextPassAhead(read, pass, pieceBytes);
}
