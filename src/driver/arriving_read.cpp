#include "driver/arriving_read.h"

#include <cstdio>
#include <cstring>

#include "driver/clock.h"
#include "driver/slice_boundaries.h"
#include "scan/scan.h"

namespace {

// The piece in which a pass that the team scans as it arrives is read: a quarter of the pass within
// 128 KiB to 32 MiB, but at least a 256th of the pass, and a multiple of DirectAlignment. The larger
// the read the nearer the device's rate: on the 1 GiB word list evicted from the cache, direct reads
// of 2, 8 and 64 MiB one at a time took 355-405, 285-318 and 263-267 ms (shared machine, load 4-6).
// The team has work from the first piece on, and the scan of a pass's last piece goes on while the
// next pass's first pieces are read.
uint64_t ArrivingPieceBytes(uint64_t passBytes) {
    uint64_t piece = passBytes / 4;
    piece = piece < (128u << 10) ? (128u << 10) : piece > (32u << 20) ? (32u << 20) : piece;
    if (piece < passBytes / 256 + 1) piece = passBytes / 256 + 1;
    return (piece + DirectAlignment - 1) / DirectAlignment * DirectAlignment;
}

// The pieces the device works on at once, at most. Two keep the device busy while the main thread,
// woken by a read's end, begins the next one: each read's end waits for a CPU to wake that thread,
// which on a busy machine takes a while. The device itself reads no faster at a greater depth
// (bench/direct_floor.cpp: 16 MiB reads at depth 2-4 against 64 MiB one at a time), and a virtual
// disk may end every queued read at once, so that a deeper queue only makes larger batches.
constexpr unsigned ArrivingReadsInFlight = 2;
// Reads that have ended but whose bytes are not cut yet stay in flight beside those begun after them.
static_assert(2 * ArrivingReadsInFlight <= MaxReadsInFlight);

// The bytes of the pass begun so far: those in, and those the reads in flight ask for.
uint64_t BegunBytes(const PassRun& read) { return read.Arrived + BytesInFlight(*read.Readers); }

// The next piece's length: a piece long but ending on the device's alignment in the file, so that
// every read but a pass's first starts on it; a rest of less than an eighth of a piece behind it goes
// with it, as a read of its own would cost a round trip to the device for a few bytes.
size_t NextPieceLength(const PassRun& read, uint64_t pieceBytes) {
    const uint64_t toBoundary = pieceBytes - read.Positions->Next % DirectAlignment;
    const uint64_t left = read.Bytes - BegunBytes(read);
    return static_cast<size_t>(left < toBoundary + pieceBytes / 8 ? left : toBoundary);
}

// Begins the read of the next piece of piece bytes, behind the bytes begun so far.
void BeginArrivingPiece(PassRun& read, size_t piece) {
    FilePositions& positions = *read.Positions;
    const int64_t t0 = ClockReading();
    BeginFileRead(*read.Readers, read.Buffer + BegunBytes(read), positions.Next, piece);
    read.ReadEnd = ClockReading();
    read.ReadClocks += read.ReadEnd - t0;
    positions.Next += piece;
}

// Begins pieces until the device works on ArrivingReadsInFlight or the whole pass is begun.
void BeginArrivingPieces(PassRun& read, uint64_t pieceBytes) {
    while (PendingReads(*read.Readers) < ArrivingReadsInFlight && read.Readers->InFlight < MaxReadsInFlight &&
           BegunBytes(read) < read.Bytes)
        BeginArrivingPiece(read, NextPieceLength(read, pieceBytes));
}

// Waits for the oldest piece in flight: its bytes join Arrived. False when its read fails.
bool CompleteArrivingPiece(PassRun& read) {
    const uint64_t before = BytesInFlight(*read.Readers);
    const int64_t t0 = ClockReading();
    const bool ok = CompleteFileRead(*read.Readers);
    read.ReadEnd = ClockReading();
    read.ReadClocks += read.ReadEnd - t0;
    read.Arrived += static_cast<uint32_t>(before - BytesInFlight(*read.Readers));
    return ok;
}

// Once a full pass is read and cut: where the next pass is a full one that the team scans as it
// arrives too, moves the carry-over to the next buffer's front and begins the next pass's first
// pieces behind it while the team scans this pass's last parts, each as soon as the parts that start
// before the memory it writes have been scanned (AwaitScannedBefore). Records nothing of the next
// pass: its parts are cut when its own scan begins, which completes those reads.
void ReadNextPassAhead(PassRun& read, PassStream& pass, uint64_t pieceBytes) {
    if (read.FinalChunk) return;
    const RunSettings& settings = *read.Settings;
    const uint32_t carryOverLength = read.CarryOverLength;
    const uint64_t nextRequest = read.Bytes - carryOverLength;
    if (read.RemainingAfter < nextRequest || ChoosePassReader(settings, read.ProgramTeam, *read.Positions, nextRequest,
                                                              nextRequest, 0) != PassReader::Arriving)
        return;
    uint8_t* const next = PlaceBuffer(settings.MasterBuffer, read.Positions->Next, carryOverLength);
    PassRun ahead{read.Settings, read.ProgramTeam, read.Readers, read.Positions,
                  next,          carryOverLength,  read.Bytes,   false};
    for (unsigned p = 0; p < ArrivingReadsInFlight && BegunBytes(ahead) < ahead.Bytes; ++p) {
        const size_t piece = NextPieceLength(ahead, pieceBytes);
        AwaitScannedBefore(pass, (next + BegunBytes(ahead) + piece + DirectAlignment) - read.Buffer);
        if (p == 0) std::memmove(next, read.Buffer + nextRequest, carryOverLength);
        BeginArrivingPiece(ahead, piece);
    }
    read.Next.Buffer = next;
    read.Next.Arrived = static_cast<uint32_t>(BegunBytes(ahead));  // the next feed completes the reads
    read.Next.ReadClocks = ahead.ReadClocks;
    read.Next.ReadEnd = ahead.ReadEnd;
    read.Next.Failed = false;  // a read begun fails, if at all, when the next feed completes it
}

}  // namespace

void FeedArrivingRead(void* context, PassStream& pass, int) {
    auto& read = *static_cast<PassRun*>(context);
    const uint64_t pieceBytes = ArrivingPieceBytes(read.Bytes);
    // The bytes the previous pass began reading ahead are counted in Arrived, the reads still in flight.
    read.Arrived -= static_cast<uint32_t>(BytesInFlight(*read.Readers));
    if (read.FinalChunk) {
        uint32_t scanned = 0;
        BeginArrivingPieces(read, pieceBytes);
        while (read.Arrived < read.Bytes) {
            const uint32_t pieceStart = read.Arrived;
            if (!CompleteArrivingPiece(read)) {
                read.Outcome = StreamedPass::ReadFailed;
                return;
            }
            BeginArrivingPieces(read, pieceBytes);  // the device's next work first, then the cut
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
    // The bytes in at the start (the carry-over, and the first pieces where the previous pass read
    // them ahead, once completed) are cut before the next read.
    for (;;) {
        BeginArrivingPieces(read, pieceBytes);  // the device's next work first, then the cut
        int slice;
        SliceRange range;
        while (NextStreamedRange(cut, read.Buffer, 0, read.Arrived, slice, range))
            OfferRange(pass, slice, range.Start, range.End);
        if (read.Arrived >= read.Bytes) break;
        if (!CompleteArrivingPiece(read)) {
            read.Outcome = StreamedPass::ReadFailed;
            return;
        }
    }
    read.Outcome = EndStreamedCut(cut, read.CarryOverLength) ? StreamedPass::Cut : StreamedPass::TooLongLine;
    if (read.Outcome != StreamedPass::Cut) return;
    read.CarryOver = read.Buffer + (read.Bytes - read.CarryOverLength);
    ReadNextPassAhead(read, pass, pieceBytes);
}
