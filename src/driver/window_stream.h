// The Window reader (pass_stream.h): the one thread's stream. Where the team does not scan (always in
// Mirelund_MONAD), a full pass or the final chunk is read through the stream in pieces of
// StreamPieceBytes into a window at the buffer's front and each slice's complete lines are offered,
// and so scanned on this thread, as they arrive (read_loop.h draws the window and its moves). Main
// thread only.
#pragma once

#include <cstdint>

#include "driver/pass_stream.h"
#include "scan/scan.h"

// The memory a streamed pass (or the streamed final chunk) is read into: its bytes [Origin ..
// Arrived) at At[0 ..). It starts as the pass's buffer with Origin 0 and stays within the room: At
// lies in the room's first page and never holds more than MasterBufferBytes - Origin bytes.
struct StreamWindow {
    uint8_t* At;
    uint32_t Origin;
    uint32_t Arrived;
};

// The Window reader's state: the pass and its window, which starts as the pass's buffer.
struct WindowRead {
    PassRun* Run;
    StreamWindow Window;
};

// The feed of ScanStream, without a team. A full pass: reads it behind the carry-over in pieces into
// the window and offers each slice's complete lines as soon as they have arrived (StreamedCut), with
// the reads' clock ticks in run.ReadClocks and the clock after the last read in run.ReadEnd; the pass
// ends Cut with the carry-over (the window's last bytes) when it is read and cut as a whole read
// would cut it, else with the failure (a failed read wins over a too long line, as it does when the
// whole pass is read first). The final chunk: reads its rest in pieces (not timed) and offers its
// complete lines as they arrive, then its last line, which need not end with an LF.
void FeedWindowRead(void* context, PassStream& stream, int thread);
