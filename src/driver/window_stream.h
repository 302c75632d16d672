// The single-thread streamed pass: where neither the read nor the scan takes the team (always in
// Mirelund_MONAD), a full pass or the final chunk is read through the stream in pieces of
// StreamPieceBytes into a window at the buffer's front and each slice's complete lines are scanned
// as they arrive (read_loop.h draws the window and its moves). Main thread only. Also where every
// buffer is placed in the room (PlaceBuffer), and the outcome every pass stream reports
// (StreamedPass).
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "driver/team_fill.h"

// How a pass read in pieces ended: cut as a whole read would cut it, or failed (a too long line, a
// failed read), its records to be taken back by the caller.
enum class StreamedPass { Cut, TooLongLine, ReadFailed };

// Whether bytes of a full pass (a buffer's worth) or of the final chunk are read in pieces through
// the stream and scanned as they arrive: where neither the read nor the scan would take the team,
// and the dump can be cut back to take a failing pass's records back (DumpMark).
bool Streams(const RunSettings& settings, const ProgramThreading& threading, uint64_t bytes, int64_t dumpMark);

// Where the buffer starts for a read from fileOffset behind carryOverLength kept bytes: the place
// in the room's first page at which buffer + carryOverLength and fileOffset share their page offset.
uint8_t* PlaceBuffer(uint8_t* room, uint64_t fileOffset, uint32_t carryOverLength);

// The memory a streamed pass (or the streamed final chunk) is read into: its bytes [Origin ..
// Arrived) at At[0 ..). It starts as the pass's buffer with Origin 0 and stays within the room: At
// lies in the room's first page and never holds more than MasterBufferBytes - Origin bytes.
struct StreamWindow {
    uint8_t* At;
    uint32_t Origin;
    uint32_t Arrived;
};

// Reads a full pass behind the carry-over in pieces into the window and scans each slice's complete
// lines as soon as they have arrived (StreamedCut), with the reads' clock ticks added to
// freadClocks and the clock after the last read in readEnd. Returns Cut with the carry-over's length
// when the pass is read and cut as a whole read would cut it (the carry-over is the window's last
// bytes); else the failure (a failed read wins over a too long line, as it does when the whole pass
// is read first), whose records the caller takes back.
StreamedPass StreamPass(const RunSettings& settings, FilePositions& positions, StreamWindow& window,
                        uint32_t& carryOverLength, int64_t& freadClocks, int64_t& readEnd);

// Reads the final chunk's rest behind the carry-over in pieces into the window (not timed) and
// scans its complete lines as they arrive, then its last line, which need not end with an LF.
// Returns false when a read fails; the caller takes the chunk's records back.
bool StreamFinalChunk(const RunSettings& settings, FilePositions& positions, StreamWindow& window,
                      uint64_t remainingBytes);
