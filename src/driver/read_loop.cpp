// The read loop; read_loop.h draws the Master-Buffer and states what each step leaves behind. Each way
// of reading a pass has its own file: team_fill.h (the whole pass before its scan), window_stream.h
// (streamed on one thread), arriving_read.h (cold, scanned by the team as it arrives), warm_read.h
// (warm, read by the threads that scan it).
#include <cstdio>
#include <cstring>

#include "driver/arriving_read.h"
#include "driver/clock.h"
#include "driver/driver.h"
#include "driver/file_readers.h"
#include "driver/number_format.h"
#include "driver/messages.h"
#include "driver/read_loop.h"
#include "driver/slice_boundaries.h"
#include "driver/team_fill.h"
#include "driver/warm_read.h"
#include "driver/window_stream.h"
#include "scan/scan.h"

namespace {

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
