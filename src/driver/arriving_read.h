// The cold read that the team scans while its bytes arrive: where the team scans a pass (or the
// final chunk) whose bytes are not in the page cache, the main thread reads it in file order into
// the buffer (file_readers.h: straight from the device where it may) and offers each range of
// complete lines as soon as the cut knows it; the team's other threads scan meanwhile
// (ScanArrivingPass), and a cut full pass reads the next one's first piece ahead. FeedArrivingRead
// runs on the main thread inside ScanArrivingPass; ArrivingRead is its state.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "driver/file_readers.h"
#include "driver/team_fill.h"
#include "driver/window_stream.h"

struct ArrivingPass;

// The read of a pass (or of the final chunk) that the team scans while its bytes arrive: the main
// thread reads it in pieces into the buffer, in file order, and offers each range of complete lines
// as soon as the cut knows it (OfferRange); the other threads scan the ranges' parts meanwhile.
//
// State after each piece:
//   Arrived     the pass's bytes in the buffer: the carry-over's at the start, then each piece's
//               (as a feed starts, also those of the reads still in flight that a pass began ahead).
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
    // The next pass's first pieces, begun while the team scans this pass's last parts (ReadAhead), where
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

// Whether a full pass or the final chunk of bytes is read in pieces and scanned by the team as they
// arrive: where the team scans it, the dump can take a failing pass's records back, and the bytes are
// not in the page cache (cached bytes are read by the threads that scan them, TeamReadsAsItScans).
// chunkBytes is what the team's rule weighs, readBytes what is still to be read.
bool TeamScansAsItArrives(const RunSettings& settings, const ProgramThreading& threading, const FilePositions& positions,
                          uint64_t chunkBytes, uint64_t readBytes, int64_t dumpMark);

// The feed of ScanArrivingPass: a full pass cut as the streamed cut cuts it, or the final chunk in
// ranges that end at the last LF of each piece and, at its end, its last line.
void FeedArrivingRead(void* context, ArrivingPass& pass);
