// The read loop; read_loop.h draws the Master-Buffer and states what each step leaves behind.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "driver/clock.h"
#include "driver/driver.h"
#include "driver/file_readers.h"
#include "driver/number_format.h"
#include "driver/messages.h"
#include "driver/read_loop.h"
#include "driver/slice_boundaries.h"
#include "scan/scan.h"

namespace {

// Where the reads stand in the textual file. The stream's position moves only with its own reads; a
// team's reads go through the descriptor at their offsets, so the stream is put where the next read
// of its own must start.
struct FilePositions {
    uint64_t Next = 0;    // file offset of the next byte to read
    uint64_t Stream = 0;  // the stream's position
};

// Reads exactly count bytes at positions.Next through the stream, or reports why not: a file that
// shrank or a read error must not let stale buffer bytes be scanned as if they were the file.
bool ReadExactly(const RunSettings& settings, FilePositions& positions, uint8_t* into, size_t count) {
    FILE* file = settings.TextualFile;
    if (positions.Stream != positions.Next && fseeko(file, static_cast<off_t>(positions.Next), SEEK_SET) != 0)
        return false;
    positions.Stream = positions.Next;
    const bool ok = std::fread(into, 1, count, file) == count && std::ferror(file) == 0;
    positions.Next += count;
    positions.Stream = positions.Next;
    return ok;
}

struct TeamFill {
    int Descriptor;
    uint8_t* Into;
    uint64_t FileOffset;
    uint64_t Bytes;
    std::atomic<bool> Failed{false};
};

// Where thread i's part of the fill begins, as an offset into it: parts begin on page boundaries of
// the file (and so of the buffer, which shares the file's offset within a page).
uint64_t FillPartStart(const TeamFill& fill, int i, int threads) {
    if (i == 0) return 0;
    if (i == threads) return fill.Bytes;
    const uint64_t nominal = fill.FileOffset + fill.Bytes * static_cast<uint64_t>(i) / static_cast<uint64_t>(threads);
    const uint64_t aligned = ((nominal + 4095) & ~uint64_t{4095}) - fill.FileOffset;
    return aligned < fill.Bytes ? aligned : fill.Bytes;
}

void ReadFillPart(void* context, int thread, int threads) {
    auto& fill = *static_cast<TeamFill*>(context);
    uint64_t at = FillPartStart(fill, thread, threads);
    const uint64_t end = FillPartStart(fill, thread + 1, threads);
    while (at < end) {
        const ssize_t got = pread(fill.Descriptor, fill.Into + at, end - at, static_cast<off_t>(fill.FileOffset + at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {  // an error, or the file ends before its measured size
            fill.Failed.store(true, std::memory_order_relaxed);
            return;
        }
        at += static_cast<uint64_t>(got);
    }
}

// Whether the first and the last page of the count bytes at offset are in the page cache (mincore
// over a mapping of the page, which starts no read; a read with RWF_NOWAIT that misses starts the
// kernel's read-ahead there, which the next probe then finds). Parallel reads of a file that is not
// cached are slower than one read, which the kernel's read-ahead for a sequential stream serves best:
// on the 1 GiB list evicted from the cache, 15 threads' preads took 626-656 ms, one read 310-382 ms.
// The last page is the one the previous read's read-ahead is least likely to have brought in; the
// first one tells a file's last page, which other programs look at more often than the rest, from
// the pass before it.
bool PageIsCached(int descriptor, uint64_t offset) {
    void* const page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, descriptor, static_cast<off_t>(offset & ~uint64_t{4095}));
    // A file that cannot be mapped is taken at its word as cached, as it always was.
    if (page == MAP_FAILED) return true;
    unsigned char resident = 0;
    const int status = mincore(page, 4096, &resident);
    munmap(page, 4096);
    return status != 0 || (resident & 1) != 0;
}

bool RangeIsCached(int descriptor, uint64_t offset, size_t count) {
    return PageIsCached(descriptor, offset + count - 1) && PageIsCached(descriptor, offset);
}

// Reads the count bytes of a full pass or of the final chunk: in page-aligned parts by the team,
// each thread with pread at its part's offset, where the program has a team, the read gains from it
// and the bytes are in the page cache; else through the stream in one read.
bool FillPass(const RunSettings& settings, const ProgramThreading& threading, FilePositions& positions, uint8_t* into,
              size_t count) {
    const int descriptor = fileno(settings.TextualFile);
    if (threading.ProgramTeam == nullptr || descriptor < 0 || !threading.FillGainsFromTeam(count) ||
        !RangeIsCached(descriptor, positions.Next, count))
        return ReadExactly(settings, positions, into, count);
    TeamFill fill{descriptor, into, positions.Next, count};
    threading.ProgramTeam->Run(ReadFillPart, &fill);
    positions.Next += count;
    return !fill.Failed.load(std::memory_order_relaxed);
}

const Team* TeamFor(const RunSettings& settings, const ProgramThreading& threading, uint64_t chunkBytes) {
    const Team* team = threading.ProgramTeam;
    return team != nullptr && threading.ScanGainsFromTeam(settings.SearchRegime, chunkBytes) ? team : nullptr;
}

// Whether bytes of a full pass (a buffer's worth) or of the final chunk are read in pieces through
// the stream and scanned as they arrive: where neither the read nor the scan would take the team,
// and the dump can be cut back to take a failing pass's records back (DumpMark).
bool Streams(const RunSettings& settings, const ProgramThreading& threading, uint64_t bytes, int64_t dumpMark) {
    if (dumpMark < 0) return false;
    return threading.ProgramTeam == nullptr ||
           (!threading.ScanGainsFromTeam(settings.SearchRegime, bytes) && !threading.FillGainsFromTeam(bytes));
}

// The next piece of a streamed read with left bytes to go: up to the next multiple of
// StreamPieceBytes in the file, so that the pieces of every pass fall on the same pages.
size_t PieceBytes(const FilePositions& positions, uint64_t left) {
    const uint64_t toBoundary = StreamPieceBytes - positions.Next % StreamPieceBytes;
    return static_cast<size_t>(left < toBoundary ? left : toBoundary);
}

// Where the buffer starts for a read from fileOffset behind carryOverLength kept bytes: the place
// in the room's first page at which buffer + carryOverLength and fileOffset share their page offset.
uint8_t* PlaceBuffer(uint8_t* room, uint64_t fileOffset, uint32_t carryOverLength) {
    const uint64_t wanted = fileOffset - carryOverLength - reinterpret_cast<uintptr_t>(room);
    return room + (wanted & (MasterBufferSlack - 1));
}

// The memory a streamed pass (or the streamed final chunk) is read into: its bytes [Origin ..
// Arrived) at At[0 ..). It starts as the pass's buffer with Origin 0 and stays within the room: At
// lies in the room's first page and never holds more than MasterBufferBytes - Origin bytes.
struct StreamWindow {
    uint8_t* At;
    uint32_t Origin;
    uint32_t Arrived;
};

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

enum class StreamedPass { Cut, TooLongLine, ReadFailed };

// Reads a full pass behind the carry-over in pieces into the window and scans each slice's complete
// lines as soon as they have arrived (StreamedCut), with the reads' clock ticks added to
// freadClocks and the clock after the last read in readEnd. Returns Cut with the carry-over's length
// when the pass is read and cut as a whole read would cut it (the carry-over is the window's last
// bytes); else the failure (a failed read wins over a too long line, as it does when the whole pass
// is read first), whose records the caller takes back.
StreamedPass StreamPass(const RunSettings& settings, FilePositions& positions, StreamWindow& window,
                        uint32_t& carryOverLength, int64_t& freadClocks, int64_t& readEnd) {
    const uint32_t bufferBytes = settings.MasterBufferBytes;
    StreamedCut cut;
    BeginStreamedCut(cut, bufferBytes);
    while (window.Arrived < bufferBytes) {
        if (!ReadPiece(settings, positions, window, bufferBytes, StreamedCutNeeds(cut), freadClocks, readEnd))
            return StreamedPass::ReadFailed;
        int slice;
        SliceRange range;
        while (NextStreamedRange(cut, window.At, window.Origin, window.Arrived, slice, range))
            ScanSerialPart(settings, window.At, slice, range.Start - window.Origin, range.End - window.Origin);
    }
    return EndStreamedCut(cut, carryOverLength) ? StreamedPass::Cut : StreamedPass::TooLongLine;
}

// Reads the final chunk's rest behind the carry-over in pieces into the window (not timed) and
// scans its complete lines as they arrive, then its last line, which need not end with an LF.
// Returns false when a read fails; the caller takes the chunk's records back.
bool StreamFinalChunk(const RunSettings& settings, FilePositions& positions, StreamWindow& window,
                      uint64_t remainingBytes) {
    const uint64_t length = window.Arrived + remainingBytes;
    uint32_t scanned = 0;  // the pass offset of the first byte not scanned
    int64_t untimed = 0, readEnd = 0;
    while (window.Arrived < length) {
        const uint32_t pieceStart = window.Arrived;
        if (!ReadPiece(settings, positions, window, length, scanned, untimed, readEnd)) return false;
        const auto* lineFeed = static_cast<const uint8_t*>(
            memrchr(window.At + (pieceStart - window.Origin), '\n', window.Arrived - pieceStart));
        if (lineFeed == nullptr) continue;
        const auto end = static_cast<uint32_t>(lineFeed - window.At);
        ScanSerialPart(settings, window.At, FinalChunkSlice, scanned - window.Origin, end);
        scanned = window.Origin + end + 1;
    }
    if (scanned < length)
        ScanSerialPart(settings, window.At, FinalChunkSlice, scanned - window.Origin,
                       static_cast<uint32_t>(length - 1 - window.Origin));
    return true;
}

// The read of a pass (or of the final chunk) that the team scans while its bytes arrive: the main
// thread reads it in pieces into the buffer, in file order, and offers each range of complete lines
// as soon as the cut knows it (OfferRange); the other threads scan the ranges' parts meanwhile.
//
// State after each piece:
//   Arrived     the pass's bytes in the buffer: the carry-over's at the start, then each piece's.
//   Positions   Next: the file offset of the pass's next byte (the stream's position stays).
//   ReadClocks  the clock ticks the main thread waited in the reads; ReadEnd the clock after the last.
//   Scanned     the final chunk only: the pass offset of the first byte not yet offered.
struct ArrivingRead {
    const RunSettings* Settings;
    FileReaders* Readers;
    FilePositions* Positions;
    uint8_t* Buffer;
    uint32_t Arrived;
    uint64_t Bytes;   // the pass's bytes (MasterBufferBytes) or the final chunk's length
    bool FinalChunk;
    int64_t ReadClocks = 0;
    int64_t ReadEnd = 0;
    StreamedPass Outcome = StreamedPass::Cut;
    uint32_t CarryOverLength = 0;
    // The next pass's first piece, read while the team scans this pass's last parts (ReadAhead), where
    // the next pass is a full pass that the team scans as it arrives too: Next.Buffer is then set.
    const ProgramThreading* ReadAhead = nullptr;  // null: no read ahead (the final chunk, a test)
    uint64_t RemainingAfter = 0;                  // file bytes no read has asked for once this pass is read
    struct ReadAheadPiece {
        uint8_t* Buffer = nullptr;
        uint32_t Arrived = 0;
        int64_t ReadClocks = 0;
        int64_t ReadEnd = 0;
        bool Failed = false;
    };
    ReadAheadPiece Next = {};
};

bool TeamScansAsItArrives(const RunSettings& settings, const ProgramThreading& threading, const FilePositions& positions,
                          uint64_t chunkBytes, uint64_t readBytes, int64_t dumpMark);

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
bool ReadArrivingPiece(ArrivingRead& read, uint64_t pieceBytes) {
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
void ReadNextPassAhead(ArrivingRead& read, ArrivingPass& pass, uint64_t pieceBytes) {
    if (read.ReadAhead == nullptr) return;
    const RunSettings& settings = *read.Settings;
    const uint32_t carryOverLength = read.CarryOverLength;
    const uint64_t nextRequest = read.Bytes - carryOverLength;
    if (read.RemainingAfter < nextRequest ||
        !TeamScansAsItArrives(settings, *read.ReadAhead, *read.Positions, nextRequest, nextRequest, 0))
        return;
    uint8_t* const next = PlaceBuffer(settings.MasterBuffer, read.Positions->Next, carryOverLength);
    AwaitScannedBefore(pass, (next + carryOverLength + pieceBytes + DirectAlignment) - read.Buffer);
    std::memmove(next, read.Buffer + nextRequest, carryOverLength);
    ArrivingRead ahead{read.Settings, read.Readers, read.Positions, next, carryOverLength, read.Bytes, false};
    read.Next.Failed = !ReadArrivingPiece(ahead, pieceBytes);
    read.Next.Buffer = next;
    read.Next.Arrived = ahead.Arrived;
    read.Next.ReadClocks = ahead.ReadClocks;
    read.Next.ReadEnd = ahead.ReadEnd;
}

// The feed of ScanArrivingPass: a full pass cut as the streamed cut cuts it, or the final chunk in
// ranges that end at the last LF of each piece and, at its end, its last line.
void FeedArrivingRead(void* context, ArrivingPass& pass) {
    auto& read = *static_cast<ArrivingRead*>(context);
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
    if (read.Outcome == StreamedPass::Cut) ReadNextPassAhead(read, pass, pieceBytes);
}

// Whether a full pass or the final chunk of bytes is read in pieces and scanned by the team as they
// arrive: where the team scans it, the dump can take a failing pass's records back, and the bytes are
// not in the page cache (cached bytes are read by the threads that scan them, TeamReadsAsItScans).
// chunkBytes is what the team's rule weighs, readBytes what is still to be read.
bool TeamScansAsItArrives(const RunSettings& settings, const ProgramThreading& threading, const FilePositions& positions,
                          uint64_t chunkBytes, uint64_t readBytes, int64_t dumpMark) {
    if (threading.ProgramTeam == nullptr || dumpMark < 0 || readBytes == 0 ||
        !threading.ScanGainsFromTeam(settings.SearchRegime, chunkBytes))
        return false;
    const int descriptor = fileno(settings.TextualFile);
    return descriptor >= 0 && !RangeIsCached(descriptor, positions.Next, static_cast<size_t>(readBytes));
}

// Whether a full pass or the final chunk of bytes is read by the team's threads that scan it, each
// piece just before its scan (WarmRead): as TeamScansAsItArrives, but for bytes in the page cache.
bool TeamReadsAsItScans(const RunSettings& settings, const ProgramThreading& threading, const FilePositions& positions,
                        uint64_t chunkBytes, uint64_t readBytes, int64_t dumpMark) {
    // Not in the fuzzy regime: there the scan, not the copy, takes the time, and each thread scanning
    // only the pieces it read left the team unevenly loaded: `3 psychedlicize` ran 9-24 % slower than
    // the team's fill in every round measured (doc/BENCHMARKS.md, the warm pass).
    if (threading.ProgramTeam == nullptr || dumpMark < 0 || readBytes == 0 ||
        settings.SearchRegime == Regime::Fuzzy || !threading.ScanGainsFromTeam(settings.SearchRegime, chunkBytes))
        return false;
    const int descriptor = fileno(settings.TextualFile);
    return descriptor >= 0 && RangeIsCached(descriptor, positions.Next, static_cast<size_t>(readBytes));
}

// A full pass (or the final chunk) in the page cache, read by the team's threads that scan it: each
// thread takes the next piece in file order, preads it into its place in the buffer and scans the
// ranges of complete lines that end in it (and the line that crosses into it) once they are cut. The
// cut follows the bytes arrived in file order, as the streamed cut does: whichever thread finds the
// cut free cuts every piece that has arrived behind the pieces cut so far (a piece's ranges as the
// streamed cut hands them out over the bytes up to its end; the final chunk's up to the piece's last
// LF, and at its end its last line), so no thread waits for another's read to cut; a thread that has
// read pieces not yet cut reads more, up to MaxHeldPieces, before it waits for the first one's cut. Pieces end on
// multiples of PieceBytes in the file; a pass's first piece begins behind the carry-over, which is in
// the buffer already.
//
// State:
//   NextPiece   the next piece no thread has taken.
//   Arrived[k]  piece k is read (or its read failed, or was not made after a failure).
//   CutLock     held by the thread that cuts; only it touches Cut, Offered, Outcome, CarryOverLength
//               and ReadEnd, and offers ranges.
//   CutPieces   the pieces cut so far, in file order; Parts[k] the parts of piece k's ranges, set
//               before Done[k] (release) lets piece k's reader scan them.
//   ReadFailed  a piece's read failed (an error, or the file ends before its measured size): no
//               piece is read or cut after that; the pass reports the failure.
//   ReadNanos   nanoseconds the threads spent in their reads, summed; Readers the threads that read.
inline constexpr uint32_t MaxWarmPieces = 520;
struct WarmRead {
    const RunSettings* Settings;
    uint8_t* Buffer;
    uint64_t Bytes;       // the pass's bytes (MasterBufferBytes) or the final chunk's length
    uint32_t Front;       // the bytes in at the start: the carry-over
    uint64_t FileOffset;  // the file offset of the buffer's byte Front
    bool FinalChunk;
    uint64_t PieceBytes = 0;
    uint32_t Pieces = 0;
    std::atomic<uint32_t> NextPiece{0};
    std::atomic<uint8_t> Arrived[MaxWarmPieces] = {};
    std::atomic<uint8_t> Done[MaxWarmPieces] = {};
    struct {
        uint32_t First, End;
    } Parts[MaxWarmPieces] = {};
    std::atomic_flag CutLock{};
    std::atomic<uint32_t> CutPieces{0};
    std::atomic<bool> ReadFailed{false};
    std::atomic<int64_t> ReadNanos{0};
    std::atomic<int> Readers{0};
    StreamedCut Cut{};
    uint32_t Offered = 0;  // the final chunk: the first byte not offered
    StreamedPass Outcome = StreamedPass::Cut;
    uint32_t CarryOverLength = 0;
    int64_t ReadEnd = 0;  // the clock once the last piece is cut
};

// The buffer offset at which piece k begins (Bytes for k == Pieces).
uint32_t WarmPieceStart(const WarmRead& read, uint32_t k) {
    if (k == 0) return read.Front;
    const uint64_t at = read.FileOffset / read.PieceBytes * read.PieceBytes + k * read.PieceBytes - read.FileOffset;
    return static_cast<uint32_t>(read.Front + at < read.Bytes ? read.Front + at : read.Bytes);
}

// Pieces of a quarter of the bytes within 16 KiB to 256 KiB (two of them fit in a core's L2 cache,
// 512 KiB here, until they are scanned), but at least a 512th of them, so that a pass's ranges stay
// within the scan's parts; a multiple of the page.
void BeginWarmRead(WarmRead& read) {
    const uint64_t toRead = read.Bytes - read.Front;
    uint64_t piece = toRead / 4;
    piece = piece < (16u << 10) ? (16u << 10) : piece > (256u << 10) ? (256u << 10) : piece;
    if (piece < toRead / 512 + 1) piece = toRead / 512 + 1;
    read.PieceBytes = (piece + 4095) / 4096 * 4096;
    const uint64_t base = read.FileOffset / read.PieceBytes * read.PieceBytes;
    read.Pieces = static_cast<uint32_t>((read.FileOffset + toRead - base + read.PieceBytes - 1) / read.PieceBytes);
    assert(read.Pieces <= MaxWarmPieces);
    if (!read.FinalChunk) BeginStreamedCut(read.Cut, static_cast<uint32_t>(read.Bytes));
}

// Offers the ranges the cut knows once piece k has arrived.
void CutWarmPiece(WarmRead& read, ArrivingPass& pass, uint32_t k) {
    const uint32_t start = WarmPieceStart(read, k);
    const uint32_t end = WarmPieceStart(read, k + 1);
    const bool last = k + 1 == read.Pieces;
    if (read.FinalChunk) {
        const auto* lineFeed = static_cast<const uint8_t*>(memrchr(read.Buffer + start, '\n', end - start));
        if (lineFeed != nullptr) {
            const auto at = static_cast<uint32_t>(lineFeed - read.Buffer);
            OfferOwnRange(pass, FinalChunkSlice, read.Offered, at);
            read.Offered = at + 1;
        }
        if (last && read.Offered < read.Bytes)
            OfferOwnRange(pass, FinalChunkSlice, read.Offered, static_cast<uint32_t>(read.Bytes - 1));
        return;
    }
    int slice;
    SliceRange range;
    while (NextStreamedRange(read.Cut, read.Buffer, 0, end, slice, range)) OfferOwnRange(pass, slice, range.Start, range.End);
    if (last) read.Outcome = EndStreamedCut(read.Cut, read.CarryOverLength) ? StreamedPass::Cut : StreamedPass::TooLongLine;
}

// Cuts the pieces that have arrived behind those cut, unless another thread is cutting: that one
// looks again once it lets the cut go, and so finds every piece that arrived while it held it.
void AdvanceWarmCut(WarmRead& read, ArrivingPass& pass) {
    for (;;) {
        if (read.CutLock.test_and_set(std::memory_order_seq_cst)) return;
        uint32_t k = read.CutPieces.load(std::memory_order_relaxed);
        while (k < read.Pieces && read.Arrived[k].load(std::memory_order_seq_cst) != 0) {
            const uint32_t first = OfferedParts(pass);
            if (!read.ReadFailed.load(std::memory_order_relaxed)) CutWarmPiece(read, pass, k);
            if (k + 1 == read.Pieces) read.ReadEnd = ClockReading();
            read.Parts[k] = {first, OfferedParts(pass)};
            read.Done[k].store(1, std::memory_order_release);
            read.Done[k].notify_all();
            read.CutPieces.store(++k, std::memory_order_relaxed);
        }
        read.CutLock.clear(std::memory_order_seq_cst);
        if (k >= read.Pieces || read.Arrived[k].load(std::memory_order_seq_cst) == 0) return;
    }
}

int64_t Nanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Scans the parts of piece k once they are cut; wait: whether to wait for the cut, else only a
// piece already cut is scanned. Returns whether it was.
bool ScanWarmPiece(WarmRead& read, ArrivingPass& pass, int thread, uint32_t k, bool wait) {
    if (read.Done[k].load(std::memory_order_acquire) == 0) {
        if (!wait) return false;
        do read.Done[k].wait(0, std::memory_order_acquire);
        while (read.Done[k].load(std::memory_order_acquire) == 0);
    }
    ScanOwnParts(pass, thread, read.Parts[k].First, read.Parts[k].End);
    return true;
}

// The most pieces a thread reads before it waits for the cut of the first of them. Normally a piece
// is cut while the next one is read, and one or two are held; a thread that stalls while it reads a
// piece (a busy machine takes its CPU away for milliseconds) holds up the cut behind it, and the
// others read on meanwhile rather than sleep and wait to be woken, which on a busy machine waits for
// a CPU again.
inline constexpr uint32_t MaxHeldPieces = 8;

// The feed of ScanPassReadByTeam, on every thread of the team.
void FeedWarmRead(void* context, ArrivingPass& pass, int thread) {
    auto& read = *static_cast<WarmRead*>(context);
    FileReaders readers{-1, fileno(read.Settings->TextualFile)};  // through the page cache
    int64_t readNanos = 0;
    bool reads = false;
    uint32_t held[MaxHeldPieces];  // pieces read and not yet scanned, in file order
    uint32_t heldCount = 0;
    for (;;) {
        const uint32_t k = read.NextPiece.fetch_add(1, std::memory_order_relaxed);
        if (k >= read.Pieces) break;
        reads = true;
        if (!read.ReadFailed.load(std::memory_order_relaxed)) {
            const uint32_t start = WarmPieceStart(read, k);
            const int64_t t0 = Nanoseconds();
            const bool ok = ReadFileBytes(readers, read.Buffer + start, read.FileOffset + (start - read.Front),
                                          WarmPieceStart(read, k + 1) - start);
            readNanos += Nanoseconds() - t0;
            if (!ok) read.ReadFailed.store(true, std::memory_order_relaxed);
        }
        read.Arrived[k].store(1, std::memory_order_seq_cst);
        AdvanceWarmCut(read, pass);
        held[heldCount++] = k;
        // Scan what is cut, the oldest piece first; with MaxHeldPieces held, wait for the oldest one's cut.
        uint32_t scanned = 0;
        while (scanned < heldCount &&
               ScanWarmPiece(read, pass, thread, held[scanned], heldCount - scanned == MaxHeldPieces))
            ++scanned;
        for (uint32_t i = scanned; i < heldCount; ++i) held[i - scanned] = held[i];
        heldCount -= scanned;
    }
    for (uint32_t i = 0; i < heldCount; ++i) ScanWarmPiece(read, pass, thread, held[i], true);
    if (!reads) return;
    read.ReadNanos.fetch_add(readNanos, std::memory_order_relaxed);
    read.Readers.fetch_add(1, std::memory_order_relaxed);
}

// Reads and scans a full pass (or the final chunk) of bytes in buffer, of which front are in, with the
// team (WarmRead); adds the time the run waited for its reads to warmNanos: the threads' read time,
// summed, over the number of threads that read.
void ScanWarmRead(const RunSettings& settings, const ProgramThreading& threading, WarmRead& read,
                  int64_t& warmNanos) {
    BeginWarmRead(read);
    ScanPassReadByTeam(settings, read.Buffer, read.Bytes, threading.ProgramTeam, FeedWarmRead, &read);
    const int readers = read.Readers.load(std::memory_order_relaxed);
    if (readers > 0) warmNanos += read.ReadNanos.load(std::memory_order_relaxed) / readers;
}

// The readers for one run of the loop, closed however it ends.
struct RunReaders {
    explicit RunReaders(const RunSettings& settings) : Readers(OpenFileReaders(settings)) {}
    ~RunReaders() { CloseFileReaders(Readers); }
    FileReaders Readers;
};

// The progress line after a full pass's read, t1 the clock at the read's end.
void PrintProgress(const RunSettings& settings, uint64_t remainingBytes, int64_t t1, uint32_t& spinnerCounter) {
    static const char* const Spinner[4] = {"|", "/", "-", "\\"};
    char rate[GroupedBufferBytes];
    const auto ticks = static_cast<uint64_t>(t1 - settings.RunStartClock + 1);
    FormatGroupedPadded((settings.FileSize - remainingBytes) / ticks, rate);
    std::printf("%s; %s bytes/clock\r", Spinner[spinnerCounter & 3], rate + 12);
    std::fflush(stdout);
    spinnerCounter = (spinnerCounter & 3) + 1;
}

}  // namespace

void TouchRoom(uint8_t* room, uint64_t bytes) {
    for (uint64_t at = 0; at < bytes; at += 4096) room[at] = 0;
}

int RunReadLoop(const RunSettings& settings, const ProgramThreading& threading, int64_t& freadClocks) {
    uint8_t* buffer = PlaceBuffer(settings.MasterBuffer, 0, 0);
    const uint32_t bufferBytes = settings.MasterBufferBytes;
    uint64_t remainingBytes = settings.FileSize;
    uint32_t carryOverLength = 0;
    freadClocks = 0;
    uint32_t spinnerCounter = 0;
    FilePositions positions;
    SliceTable table;
    RunReaders readers(settings);
    int64_t warmNanos = 0;  // the warm passes' read time below a whole clock, carried to the next
    // The next pass's first piece where the last pass read it ahead (Arrived: the bytes in its buffer,
    // the carry-over's and the piece's; 0 when none was read ahead).
    struct {
        uint32_t Arrived;
        int64_t ReadClocks;
        int64_t ReadEnd;
        bool Failed;
    } readAhead{};

    // Fault in the part of the room the first read fills before it starts, so that every read,
    // the first one included, only copies; where the reads stream, the part their window uses (a
    // long line's pages beyond it fault in when they are read into).
    const uint64_t firstRead = settings.FileSize < bufferBytes ? settings.FileSize : bufferBytes;
    const bool windowOnly = Streams(settings, threading, firstRead, DumpMark(settings)) && firstRead > StreamWindowBytes;
    threading.TouchRoom(settings.MasterBuffer, (windowOnly ? StreamWindowBytes : firstRead) + MasterBufferSlack);

    if (settings.FileSize >= bufferBytes) {
        for (;;) {
            const uint32_t request = bufferBytes - carryOverLength;
            const int64_t dumpMark = DumpMark(settings);
            int64_t t1 = 0;
            const uint8_t* carryOver;  // where the next pass's carry-over lies once the pass is cut
            if (readAhead.Arrived != 0 ||
                TeamScansAsItArrives(settings, threading, positions, request, request, dumpMark)) {
                ArrivingRead read{&settings, &readers.Readers, &positions, buffer, carryOverLength, bufferBytes, false};
                read.ReadAhead = &threading;
                read.RemainingAfter = remainingBytes - request;
                if (readAhead.Arrived != 0) {  // the previous pass read this one's first piece
                    if (readAhead.Failed) return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
                    read.Arrived = readAhead.Arrived;
                    read.ReadClocks = readAhead.ReadClocks;
                    read.ReadEnd = readAhead.ReadEnd;
                }
                ScanArrivingPass(settings, buffer, bufferBytes, threading.ProgramTeam, FeedArrivingRead, &read);
                freadClocks += read.ReadClocks;
                t1 = read.ReadEnd;
                readAhead = {};
                if (read.Outcome != StreamedPass::Cut) TakeBackRecords(settings, dumpMark);
                if (read.Outcome == StreamedPass::ReadFailed)
                    return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
                remainingBytes -= request;
                PrintProgress(settings, remainingBytes, t1, spinnerCounter);
                if (read.Outcome == StreamedPass::TooLongLine) return Fail(Failure::TooLongLine);
                carryOverLength = read.CarryOverLength;
                carryOver = buffer + (bufferBytes - carryOverLength);
                if (read.Next.Buffer != nullptr) {  // the carry-over is in place, the first piece behind it
                    readAhead = {read.Next.Arrived, read.Next.ReadClocks, read.Next.ReadEnd, read.Next.Failed};
                    buffer = read.Next.Buffer;
                    if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
                    if (DumpWriteFailed(settings)) return Fail(Failure::CantWriteDump);
                    continue;  // the rest of the file fills the next buffer: the read ahead asked for that
                }
            } else if (TeamReadsAsItScans(settings, threading, positions, request, request, dumpMark)) {
                WarmRead read{&settings, buffer, bufferBytes, carryOverLength, positions.Next, false};
                ScanWarmRead(settings, threading, read, warmNanos);
                positions.Next += request;
                freadClocks += warmNanos / 1000000;
                warmNanos %= 1000000;
                if (read.ReadFailed.load(std::memory_order_relaxed) || read.Outcome != StreamedPass::Cut)
                    TakeBackRecords(settings, dumpMark);
                if (read.ReadFailed.load(std::memory_order_relaxed))
                    return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
                remainingBytes -= request;
                PrintProgress(settings, remainingBytes, read.ReadEnd, spinnerCounter);
                if (read.Outcome == StreamedPass::TooLongLine) return Fail(Failure::TooLongLine);
                carryOverLength = read.CarryOverLength;
                carryOver = buffer + (bufferBytes - carryOverLength);
            } else if (Streams(settings, threading, bufferBytes, dumpMark)) {
                StreamWindow window{buffer, 0, carryOverLength};
                const StreamedPass pass = StreamPass(settings, positions, window, carryOverLength, freadClocks, t1);
                // The records of the pass's first slices are in the dump already: a failing pass
                // takes them back, so that the dump holds the earlier passes' records only.
                if (pass != StreamedPass::Cut) TakeBackRecords(settings, dumpMark);
                if (pass == StreamedPass::ReadFailed) return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
                remainingBytes -= request;
                PrintProgress(settings, remainingBytes, t1, spinnerCounter);
                if (pass == StreamedPass::TooLongLine) return Fail(Failure::TooLongLine);
                carryOver = window.At + (bufferBytes - carryOverLength - window.Origin);
            } else {
                const int64_t t0 = ClockReading();
                const bool readOk = FillPass(settings, threading, positions, buffer + carryOverLength, request);
                t1 = ClockReading();
                freadClocks += t1 - t0;
                if (!readOk) return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
                remainingBytes -= request;
                PrintProgress(settings, remainingBytes, t1, spinnerCounter);

                if (!FindCarryOver(buffer, bufferBytes, carryOverLength)) return Fail(Failure::TooLongLine);
                if (!CutSlices(buffer, bufferBytes, carryOverLength, table)) return Fail(Failure::TooLongLine);
                table.Buffer = buffer;
                ScanPass(settings, table, TeamFor(settings, threading, uint64_t{bufferBytes} - carryOverLength));
                carryOver = buffer + (bufferBytes - carryOverLength);
            }
            // A full disk shows here already; no point scanning gigabytes more into a broken dump.
            if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
            if (DumpWriteFailed(settings)) return Fail(Failure::CantWriteDump);
            uint8_t* const next = PlaceBuffer(settings.MasterBuffer, settings.FileSize - remainingBytes, carryOverLength);
            std::memmove(next, carryOver, carryOverLength);
            buffer = next;
            if (remainingBytes < bufferBytes - carryOverLength) break;
        }
    }

    // The final chunk: the carry-over plus the rest of the file. Its last line may lack an LF; the
    // end of the chunk ends it then.
    // Not timed, as the final chunk's read never was; the team reads it where it reads a pass.
    const uint64_t finalChunkLength = carryOverLength + remainingBytes;
    if (remainingBytes != 0) {
        const int64_t dumpMark = DumpMark(settings);
        if (TeamScansAsItArrives(settings, threading, positions, finalChunkLength, remainingBytes, dumpMark)) {
            ArrivingRead read{&settings, &readers.Readers, &positions, buffer, carryOverLength, finalChunkLength, true};
            ScanArrivingPass(settings, buffer, finalChunkLength, threading.ProgramTeam, FeedArrivingRead, &read);
            if (read.Outcome == StreamedPass::ReadFailed) {
                TakeBackRecords(settings, dumpMark);
                return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
            }
            if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
            return 0;
        }
        if (TeamReadsAsItScans(settings, threading, positions, finalChunkLength, remainingBytes, dumpMark)) {
            WarmRead read{&settings, buffer, finalChunkLength, carryOverLength, positions.Next, true};
            ScanWarmRead(settings, threading, read, warmNanos);
            if (read.ReadFailed.load(std::memory_order_relaxed)) {
                TakeBackRecords(settings, dumpMark);
                return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
            }
            if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
            return 0;
        }
        if (Streams(settings, threading, finalChunkLength, dumpMark)) {
            StreamWindow window{buffer, 0, carryOverLength};
            if (!StreamFinalChunk(settings, positions, window, remainingBytes)) {
                TakeBackRecords(settings, dumpMark);
                return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
            }
            if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
            return 0;
        }
        if (!FillPass(settings, threading, positions, buffer + carryOverLength, remainingBytes))
            return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
    }
    if (finalChunkLength != 0) {
        ScanFinalChunk(settings, buffer, finalChunkLength, TeamFor(settings, threading, finalChunkLength));
        if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
    }
    return 0;
}
