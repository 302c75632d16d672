// The read loop: streams the textual file through the one Master-Buffer.
//
// The room set-up allocates holds the buffer of MasterBufferBytes and a slack of one page before it:
//
//   room  buffer start (floats within the first page)
//   |     |
//   |slack|<------------------------------ MasterBufferBytes ------------------------------>|+1
//         | slice 0 | slice 1 | ... | slice 15 | carry-over: the partial line behind the last LF |
//         '----------------- chunk: complete lines ------'
//
// Each full pass fills the whole buffer: the carry-over of the previous pass is already at the
// buffer's front, and the fill appends MasterBufferBytes - CarryOverLength bytes behind it, in one
// read, or in pieces scanned as they arrive into a window at the buffer's front (below), or, where the program's team gains from it, in
// page-aligned parts that the team's threads
// read at once with pread at their file offsets (the stream is put where its next read of its own
// must start; bytes that are not in the page cache are read in one read, which the kernel's
// read-ahead serves faster). The pass then finds the last LF, cuts the chunk into 16 line-aligned slices, has
// them scanned (ScanPass: by the team in parts where it gains), and moves the carry-over to the
// front of the next pass's buffer. The buffer's start is chosen for every pass so that the read's
// target and the file position it reads from share their offset within a page (the kernel copies
// page-cache data about twice as fast then); slices are offsets from the pass's start, so what each
// slice sees does not depend on where the start lies. When the rest of the file no longer fills the
// buffer behind the carry-over, it is read once more (by the team where it gains) and the
// carry-over and the rest are scanned as the final chunk (ScanFinalChunk: by the team in parts where it
// gains, else on the main thread as its pieces arrive).
//
// State after each step of a full pass:
//   RemainingBytes    file bytes not yet requested by a read: FileSize at the start, less each
//                     pass's request; the final chunk reads all of it.
//   CarryOverLength   bytes behind the chunk's last LF: 0 before the first pass; after the last-LF
//                     search, the partial line that the next pass keeps; always below
//                     MasterBufferBytes (a buffer without an LF fails the run).
//   FreadClocks       clock ticks spent in the full passes' fills, the whole fill however it is
//                     read, only its read calls when it is read in pieces, their share of each
//                     thread's time when the team's threads read them (not the final chunk's read).
// A pass runs while RemainingBytes >= MasterBufferBytes - CarryOverLength: the next read fills the
// buffer again.
//
// Where neither the read nor the scan takes the team (always in Mirelund_MONAD), a pass is read in
// pieces of StreamPieceBytes (ending on multiples of it in the file) and each slice's complete lines
// are scanned as soon as they have arrived, while they are still in the core's cache, instead of
// once the whole buffer is in. The slices are those of the whole buffer (slice_boundaries.h: a
// boundary is known once an LF of its window has arrived), each scanned with its own workspace in
// ranges that end at LFs, one after the other in file order, so the records and the counters are
// the same; the final chunk is read and scanned the same way. The progress line still follows the
// pass's last read, FreadClocks still counts the read calls alone.
//
// Such a pass is not read into the next place of the buffer but into a window at the buffer's front
// that is reused, so that every read copies into pages still in the cache: the window holds the
// pass's bytes [Origin .. arrived) from its start, offsets stay the pass's (0 .. MasterBufferBytes)
// for the cut and the slices, and a range is handed to the scan as a range of the window.
//
//   before a piece's read, when the handed-out front is at least a piece and the kept part is short:
//   room |slack|<- handed out: let go ->|kept|           (window at Origin)
//   room |sl|kept|<- next piece ->|                      (moved: Origin = the first byte still needed)
//        '-- the window's start floats in the first page: kept's end shares the file's page offset
//
// State after each step of a streamed pass:
//   Origin            the pass offset at the window's start: 0 when the pass begins (the carry-over
//                     at the front), then, at each move, the first byte the cut still needs.
//   arrived           the pass's bytes read so far; the window holds arrived - Origin bytes.
//   move              before each piece's read: when at least StreamPieceBytes of the window's front
//                     are handed out and at most StreamKeptBytes behind them still needed (the part
//                     of a line), those move to the room's first page, placed as a buffer is placed;
//                     so a move copies at most a sixteenth of the bytes read between two moves, and
//                     the window spans less than StreamWindowBytes. A longer kept part (a long line)
//                     stays where it is and the window grows behind it, never beyond the room (it
//                     holds at most MasterBufferBytes - Origin bytes from the first page on), until
//                     the line is handed out and a move comes again.
//   after the pass    the carry-over is the window's last bytes, moved to the next pass's buffer.
// Only the pages of StreamWindowBytes are faulted in before the first read where the passes stream;
// the pages a long line grows into fault in when they are read into.
//
// Where the team scans a pass (or the final chunk) whose first and last pages are not in the page
// cache, the pass is read ahead of its scan instead: the main thread reads it in pieces of a quarter
// of the buffer into the buffer itself (not a window; straight from the device where file_readers.h
// allows), cuts it as it arrives (StreamedCut) and offers each range of complete lines to the team,
// whose other threads scan them meanwhile (ScanArrivingPass). When such a pass is cut and the next one
// streams too, the main thread moves the carry-over and reads the next pass's first piece once the
// parts that lie where they go are scanned, while the team scans the last parts. FreadClocks counts
// the read calls. The state of such a read is ArrivingRead's, in arriving_read.h.
//
// Where the team scans a pass (or the final chunk) whose first and last pages are in the page cache,
// each piece is read by the thread that then scans it, so that it is scanned while it is in that
// core's cache, not read back from memory after the whole fill: the team's threads take pieces of up
// to 256 KiB in file order, each preads its piece into its place in the buffer, the cut follows the
// bytes arrived in file order (StreamedCut, made by whichever thread finds it free, for every piece
// that has arrived behind those cut) and each thread scans the ranges that end in its own pieces
// (ScanPassReadByTeam). FreadClocks counts the threads' time in their reads, summed, over the number
// of threads that read: the time the pass waited for its bytes. The state is WarmRead's, in warm_read.h.
//
// A pass that fails (a too long line, a failed read) has scanned its first slices before its end
// was read: their records are in the dump already. The pass marks the dump's length at its start
// and cuts the dump back to it when it fails (ftruncate, and the stream put there), so the dump keeps
// the earlier passes' records only, as when the pass is read whole before its scan; the final
// chunk's read failure does the same. This costs nothing while no pass fails. Holding a pass's
// records until its end instead would hold up to a whole pass of them (decorated records can
// outgrow the buffer) in memory or in temporary files, and copy every record once more in every
// hit-dense pass. A dump that is not a regular file (a
// device) cannot be cut back, so its passes are read whole and then scanned. A read failure is
// reported over a too long line as before: a pass whose cut has failed scans no more, but its
// reads go on to its end.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "scan/team.h"

// The room's slack before the buffer: one page, within which the buffer's start floats.
inline constexpr uint32_t MasterBufferSlack = 4096;
// The piece in which a pass that is scanned as it arrives is read: small enough that its bytes are
// still in the core's L2 cache (1.25 MiB here) when the scan reaches them, large enough that the
// read calls cost little beside the copies. Measured on one core of a shared machine (load 3 to 7),
// the 1 GiB word list, 65535 KB, scan medians of 5 alternating rounds (ms beside the reads, for
// pieces of 128 KiB, 256 KiB, 512 KiB, 1 MiB; one read of the whole pass): ramjet 91, 104, 108,
// 114; 140; psyched^^^^^^ize^ 206, 161, 199, 234; 242; *zqx* 226, 157, 178, 208; 242. Hit-dense
// scans (*ing) are bound by the matcher, not by memory, and drew at every size.
inline constexpr uint64_t StreamPieceBytes = 256u << 10;
// The most bytes a streamed read's window moves to its front (the part of a line not yet handed
// out): a sixteenth of a piece, and so of the bytes read between two moves.
inline constexpr uint32_t StreamKeptBytes = StreamPieceBytes / 16;
// The bytes of the room's buffer that a streamed read's window uses while its lines are shorter than
// StreamKeptBytes: it moves once a piece of its front is let go of, so it holds less than a piece of
// let-go bytes, the kept bytes and the piece being read.
inline constexpr uint64_t StreamWindowBytes = 2 * StreamPieceBytes + StreamKeptBytes;
// Bytes of the room for a buffer of masterBufferBytes: the slack, the buffer and one byte behind it.
inline uint64_t MasterBufferRoomBytes(uint32_t masterBufferBytes) {
    return uint64_t{masterBufferBytes} + MasterBufferSlack + 1;
}

// Writes one byte in every page of room[0..bytes), so that the pages exist before a read copies into
// them: with the team where its rule's TouchBytes says so, else on the calling thread.
void TouchRoom(const Team* team, uint8_t* room, uint64_t bytes);

// From a completed set-up: faults in the room the first read fills (where it goes through the
// window, the part the window uses), streams settings.TextualFile through the Master-Buffer, one
// pass stream a full pass (pass_stream.h) and then the final chunk, with threading's team where its
// rule says the team gains. Returns 0 when the whole file is scanned, with the passes' read clock
// ticks in freadClocks, or 1 after a failure's message (a too long line, a failed read, a failed
// write, records that could wait nowhere).
int RunReadLoop(const RunSettings& settings, const ProgramThreading& threading, int64_t& freadClocks);
