// The Arriving reader (pass_stream.h): the cold read that the team scans while its bytes arrive.
// Where the team scans a pass (or the final chunk) whose bytes are not in the page cache, the main
// thread reads it in file order into the buffer (file_readers.h: straight from the device where it
// may) and offers each range of complete lines as soon as the cut knows it; the team's other threads
// scan meanwhile (PartsGo::InFileOrder), and a cut full pass begins the next one's first pieces ahead.
// FeedArrivingRead runs on the main thread inside ScanStream.
//
// State after each piece (in the PassRun):
//   Arrived     the pass's bytes in the buffer: the carry-over's at the start, then each piece's
//               (as a feed starts, also those of the reads still in flight that a pass began ahead).
//   Positions   Next: the file offset of the pass's next byte (the stream's position stays).
//   ReadClocks  the clock ticks the main thread waited in the reads; ReadEnd the clock after the last.
// and, for the final chunk, the pass offset of the first byte not yet offered (local to the feed).
#pragma once

#include "driver/pass_stream.h"
#include "scan/scan.h"

// The feed of ScanStream (context: the PassRun): a full pass cut as the streamed cut cuts it, or the
// final chunk in ranges that end at the last LF of each piece and, at its end, its last line. Once a
// full pass is cut, where the next pass is a full pass read this way too, it moves the carry-over to
// the next buffer's front and begins the next pass's first pieces behind it (run.Next).
void FeedArrivingRead(void* context, PassStream& stream, int thread);
