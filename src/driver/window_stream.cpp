#include "driver/window_stream.h"

#include <cstring>

#include "driver/clock.h"
#include "driver/read_loop.h"
#include "driver/slice_boundaries.h"

namespace {

// The next piece of a streamed read with left bytes to go: up to the next multiple of
// StreamPieceBytes in the file, so that the pieces of every pass fall on the same pages.
size_t PieceBytes(const FilePositions& positions, uint64_t left) {
    const uint64_t toBoundary = StreamPieceBytes - positions.Next % StreamPieceBytes;
    return static_cast<size_t>(left < toBoundary ? left : toBoundary);
}

// Before the next piece's read from fileOffset: when the bytes the scan has let go of (those before
// needed) fill at least a piece of the window's front and the bytes still needed are at most
// StreamKeptBytes, moves those to the room's first page, placed as PlaceBuffer places a buffer, so
// that the read lands on the pages the last pieces used, which are still in the cache. A move copies
// at most a sixteenth of a piece and comes at most once a piece; a longer kept part (a long line)
// waits, and the window grows behind it until the line is handed out.
void MoveWindow(StreamWindow& window, uint8_t* room, uint64_t fileOffset, uint32_t needed) {
    const uint32_t front = needed - window.Origin;
    const uint32_t kept = window.Arrived - needed;
    if (front < StreamPieceBytes || kept > StreamKeptBytes) return;
    uint8_t* const to = PlaceBuffer(room, fileOffset, kept);
    std::memmove(to, window.At + front, kept);
    window.At = to;
    window.Origin = needed;
}

// Reads the next piece of a streamed pass or final chunk of length bytes into the window, first
// moving it when the bytes before needed may go; the read's clock ticks are added to freadClocks and
// the clock after it is left in readEnd. Returns false when the read fails.
bool ReadPiece(const RunSettings& settings, FilePositions& positions, StreamWindow& window, uint64_t length,
               uint32_t needed, int64_t& freadClocks, int64_t& readEnd) {
    MoveWindow(window, settings.MasterBuffer, positions.Next, needed);
    const size_t piece = PieceBytes(positions, length - window.Arrived);
    const int64_t t0 = ClockReading();
    const bool readOk = ReadExactly(settings, positions, window.At + (window.Arrived - window.Origin), piece);
    readEnd = ClockReading();
    freadClocks += readEnd - t0;
    window.Arrived += static_cast<uint32_t>(piece);
    return readOk;
}

// A full pass behind the carry-over, read in pieces into the window and cut as it arrives.
StreamedPass StreamWindowPass(PassRun& run, PassStream& stream, StreamWindow& window) {
    const RunSettings& settings = *run.Settings;
    const uint32_t bufferBytes = settings.MasterBufferBytes;
    StreamedCut cut;
    BeginStreamedCut(cut, bufferBytes);
    while (window.Arrived < bufferBytes) {
        if (!ReadPiece(settings, *run.Positions, window, bufferBytes, StreamedCutNeeds(cut), run.ReadClocks,
                       run.ReadEnd))
            return StreamedPass::ReadFailed;
        MoveStreamWindow(stream, window.At, window.Origin);
        int slice;
        SliceRange range;
        while (NextStreamedRange(cut, window.At, window.Origin, window.Arrived, slice, range))
            OfferRange(stream, slice, range.Start, range.End);
    }
    if (!EndStreamedCut(cut, run.CarryOverLength)) return StreamedPass::TooLongLine;
    run.CarryOver = window.At + (bufferBytes - run.CarryOverLength - window.Origin);
    return StreamedPass::Cut;
}

// The final chunk's rest behind the carry-over, read in pieces into the window; its complete lines
// offered as they arrive, then its last line.
StreamedPass StreamWindowFinalChunk(PassRun& run, PassStream& stream, StreamWindow& window) {
    const RunSettings& settings = *run.Settings;
    const uint64_t length = run.Bytes;
    uint32_t scanned = 0;  // the pass offset of the first byte not offered
    int64_t untimed = 0, readEnd = 0;
    while (window.Arrived < length) {
        const uint32_t pieceStart = window.Arrived;
        if (!ReadPiece(settings, *run.Positions, window, length, scanned, untimed, readEnd))
            return StreamedPass::ReadFailed;
        MoveStreamWindow(stream, window.At, window.Origin);
        const auto* lineFeed = static_cast<const uint8_t*>(
            memrchr(window.At + (pieceStart - window.Origin), '\n', window.Arrived - pieceStart));
        if (lineFeed == nullptr) continue;
        const auto end = static_cast<uint32_t>(lineFeed - window.At) + window.Origin;
        OfferRange(stream, FinalChunkSlice, scanned, end);
        scanned = end + 1;
    }
    if (scanned < length) OfferRange(stream, FinalChunkSlice, scanned, static_cast<uint32_t>(length - 1));
    return StreamedPass::Cut;
}

}  // namespace

void FeedWindowRead(void* context, PassStream& stream, int) {
    auto& read = *static_cast<WindowRead*>(context);
    read.Run->Outcome = read.Run->FinalChunk ? StreamWindowFinalChunk(*read.Run, stream, read.Window)
                                             : StreamWindowPass(*read.Run, stream, read.Window);
}
