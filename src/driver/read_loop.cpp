// The read loop; read_loop.h draws the Master-Buffer and states what each step leaves behind.
#include <cstdio>
#include <cstring>

#include "driver/clock.h"
#include "driver/driver.h"
#include "driver/number_format.h"
#include "driver/messages.h"
#include "driver/read_loop.h"
#include "driver/slice_boundaries.h"
#include "scan/scan.h"

namespace {

// Reads exactly count bytes or reports why not: a file that shrank or a read error must not let
// stale buffer bytes be scanned as if they were the file.
bool ReadExactly(const RunSettings& settings, uint8_t* into, size_t count) {
    return std::fread(into, 1, count, settings.TextualFile) == count && std::ferror(settings.TextualFile) == 0;
}

// Where the buffer starts for a read from fileOffset behind carryOverLength kept bytes: the place
// in the room's first page at which buffer + carryOverLength and fileOffset share their page offset.
uint8_t* PlaceBuffer(uint8_t* room, uint64_t fileOffset, uint32_t carryOverLength) {
    const uint64_t wanted = fileOffset - carryOverLength - reinterpret_cast<uintptr_t>(room);
    return room + (wanted & (MasterBufferSlack - 1));
}

}  // namespace

void TouchRoom(uint8_t* room, uint64_t bytes) {
    for (uint64_t at = 0; at < bytes; at += 4096) room[at] = 0;
}

int RunReadLoop(const RunSettings& settings, const ProgramThreading& threading, int64_t& freadClocks) {
    static const char* const Spinner[4] = {"|", "/", "-", "\\"};
    uint8_t* buffer = PlaceBuffer(settings.MasterBuffer, 0, 0);
    const uint32_t bufferBytes = settings.MasterBufferBytes;
    uint64_t remainingBytes = settings.FileSize;
    uint32_t carryOverLength = 0;
    freadClocks = 0;
    uint32_t spinnerCounter = 0;
    SliceTable table;

    // Fault in the part of the room the first read fills before it starts, so that every read,
    // the first one included, only copies.
    const uint64_t firstRead = settings.FileSize < bufferBytes ? settings.FileSize : bufferBytes;
    threading.TouchRoom(settings.MasterBuffer, firstRead + MasterBufferSlack);

    if (settings.FileSize >= bufferBytes) {
        for (;;) {
            const uint32_t request = bufferBytes - carryOverLength;
            const int64_t t0 = ClockReading();
            const bool readOk = ReadExactly(settings, buffer + carryOverLength, request);
            const int64_t t1 = ClockReading();
            freadClocks += t1 - t0;
            if (!readOk) return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
            remainingBytes -= request;

            char rate[GroupedBufferBytes];
            const auto ticks = static_cast<uint64_t>(t1 - settings.RunStartClock + 1);
            FormatGroupedPadded((settings.FileSize - remainingBytes) / ticks, rate);
            std::printf("%s; %s bytes/clock\r", Spinner[spinnerCounter & 3], rate + 12);
            std::fflush(stdout);
            spinnerCounter = (spinnerCounter & 3) + 1;

            if (!FindCarryOver(buffer, bufferBytes, carryOverLength)) return Fail(Failure::TooLongLine);
            if (!CutSlices(buffer, bufferBytes, carryOverLength, table)) return Fail(Failure::TooLongLine);
            table.Buffer = buffer;
            BeginPass();
            threading.ScanSlices(settings, table);
            // A full disk shows here already; no point scanning gigabytes more into a broken dump.
            if (DumpWriteFailed(settings)) return Fail(Failure::CantWriteDump);
            uint8_t* const next = PlaceBuffer(settings.MasterBuffer, settings.FileSize - remainingBytes, carryOverLength);
            std::memmove(next, buffer + (bufferBytes - carryOverLength), carryOverLength);
            buffer = next;
            if (remainingBytes < bufferBytes - carryOverLength) break;
        }
    }

    // The final chunk: the carry-over plus the rest of the file. Its last line may lack an LF; the
    // end of the chunk ends it then.
    if (remainingBytes != 0 && !ReadExactly(settings, buffer + carryOverLength, remainingBytes))
        return Fail(Failure::CantReadTextualFile, settings.TextualFileName);
    const uint64_t finalChunkLength = carryOverLength + remainingBytes;
    if (finalChunkLength != 0) {
        SliceWorkspace& workspace = SliceWorkspaces()[0];
        ScanRange(settings, buffer, workspace, FinalChunkCounters(), 0, static_cast<uint32_t>(finalChunkLength - 1));
        FlushRecords(settings, workspace.Records);
    }
    return 0;
}
