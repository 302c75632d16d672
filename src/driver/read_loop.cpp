// The read loop; read_loop.h draws the Master-Buffer and states what each step leaves behind. Each
// pass, and the final chunk, is one pass stream (pass_stream.h), which picks its reader.
#include <cstdio>
#include <cstring>

#include "driver/driver.h"
#include "driver/file_positions.h"
#include "driver/file_readers.h"
#include "driver/messages.h"
#include "driver/number_format.h"
#include "driver/pass_stream.h"
#include "driver/read_loop.h"
#include "driver/team_fill.h"
#include "driver/warm_read.h"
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

struct RoomTouch {
    uint8_t* Room;
    uint64_t Pages;
};

// Thread t of threads touches its share of the pages, one contiguous run each.
void TouchRoomPart(void* context, int thread, int threads) {
    const auto& touch = *static_cast<RoomTouch*>(context);
    const uint64_t first = touch.Pages * static_cast<uint64_t>(thread) / static_cast<uint64_t>(threads);
    const uint64_t end = touch.Pages * static_cast<uint64_t>(thread + 1) / static_cast<uint64_t>(threads);
    for (uint64_t page = first; page < end; ++page) touch.Room[page * 4096] = 0;
}

// The failure a run's records met so far, if any (a full disk shows here already; no point scanning
// gigabytes more into a broken dump).
int DumpStatus(const RunSettings& settings) {
    if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
    if (DumpWriteFailed(settings)) return Fail(Failure::CantWriteDump);
    return 0;
}

}  // namespace

void TouchRoom(const Team* team, uint8_t* room, uint64_t bytes) {
    // Faulting pages in scales with threads; a small room is not worth a team.
    if (team == nullptr || bytes < team->Rule.TouchBytes) {
        for (uint64_t at = 0; at < bytes; at += 4096) room[at] = 0;
        return;
    }
    RoomTouch touch{room, (bytes + 4095) / 4096};
    team->Run(TouchRoomPart, &touch);
}

uint64_t FirstTouchBytes(uint32_t masterBufferBytes, const Team* team, PassReader firstReader, uint64_t firstRead) {
    if (firstReader == PassReader::Window && firstRead > StreamWindowBytes)
        return StreamWindowBytes + MasterBufferSlack;
    // The Warm reader's threads read into slots of their own where the room holds them (warm_read.h).
    if (firstReader == PassReader::Warm)
        return ChooseWarmLayout(masterBufferBytes, team->MaxThreads(), firstRead, 0).RoomBytes;
    return firstRead + MasterBufferSlack;
}

int RunReadLoop(const RunSettings& settings, const ProgramThreading& threading, int64_t& freadClocks) {
    const Team* const team = threading.ProgramTeam;
    const uint32_t bufferBytes = settings.MasterBufferBytes;
    uint8_t* buffer = PlaceBuffer(settings.MasterBuffer, 0, 0);
    uint64_t remainingBytes = settings.FileSize;
    uint32_t carryOverLength = 0;
    freadClocks = 0;
    uint32_t spinnerCounter = 0;
    FilePositions positions;
    RunReaders readers(settings);
    int64_t warmNanos = 0;                // the warm passes' read time below a whole clock, carried to the next
    PassRun::ReadAheadPiece readAhead{};  // the next pass's first piece, where the last pass read it

    // Fault in the part of the room the first read fills before it starts, so that every read,
    // the first one included, only copies; where the reads go through the window, the part it uses
    // (a long line's pages beyond it fault in when they are read into). Where the team fills the first
    // pass before its scan (Whole), each thread's read of its one stretch of the room faults those
    // pages in, in parallel, as a touch by the team would; the Warm reader's threads read small pieces
    // side by side, which would meet at the same huge pages' faults, so the team touches the room first.
    // Set-up has faulted in the room's first RoomTouchedBytes within the wait already (room.h).
    const uint64_t firstRead = settings.FileSize < bufferBytes ? settings.FileSize : bufferBytes;
    const PassReader firstReader =
        ChoosePassReader(settings, team, positions, firstRead, firstRead, DumpMark(settings));
    const uint64_t touched = FirstTouchBytes(bufferBytes, team, firstReader, firstRead);
    if (touched > settings.RoomTouchedBytes &&
        (firstReader != PassReader::Whole || !TeamFills(settings, team, positions, firstRead)))
        TouchRoom(team, settings.MasterBuffer + settings.RoomTouchedBytes, touched - settings.RoomTouchedBytes);

    while (remainingBytes >= bufferBytes - carryOverLength) {
        const uint32_t request = bufferBytes - carryOverLength;
        PassRun run{&settings, team, &readers.Readers, &positions, buffer, carryOverLength, bufferBytes, false};
        run.RemainingAfter = remainingBytes - request;
        if (readAhead.Buffer != nullptr) {  // the last pass read this one's first piece
            if (readAhead.Failed) return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
            run.FirstPieceIn = true;
            run.Arrived = readAhead.Arrived;
            run.ReadClocks = readAhead.ReadClocks;
            run.ReadEnd = readAhead.ReadEnd;
        }
        StreamPass(run, DumpMark(settings), warmNanos);
        freadClocks += run.ReadClocks;
        if (run.Outcome == StreamedPass::ReadFailed)
            return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
        remainingBytes -= request;
        PrintProgress(settings, remainingBytes, run.ReadEnd, spinnerCounter);
        if (run.Outcome == StreamedPass::TooLongLine) return Fail(Failure::TooLongLine);
        if (const int status = DumpStatus(settings); status != 0) return status;
        carryOverLength = run.CarryOverLength;
        readAhead = run.Next;
        if (readAhead.Buffer != nullptr) {  // the carry-over is in place, the first piece behind it
            buffer = readAhead.Buffer;
        } else {
            uint8_t* const next =
                PlaceBuffer(settings.MasterBuffer, settings.FileSize - remainingBytes, carryOverLength);
            std::memmove(next, run.CarryOver, carryOverLength);
            buffer = next;
        }
    }

    // The final chunk: the carry-over plus the rest of the file. Its last line may lack an LF; the
    // end of the chunk ends it then. Its read is not timed, as it never was.
    const uint64_t finalChunkLength = carryOverLength + remainingBytes;
    if (finalChunkLength == 0) return 0;
    PassRun run{&settings, team, &readers.Readers, &positions, buffer, carryOverLength, finalChunkLength, true};
    StreamPass(run, DumpMark(settings), warmNanos);
    if (run.Outcome == StreamedPass::ReadFailed) return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
    if (StoreWriteFailed()) return Fail(Failure::CantWriteStore, SystemTemporaryDirectory);
    return 0;
}
