// The read loop: streams the textual file through the one Master-Buffer, one pass stream a pass.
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
// buffer's front, and the pass's reader appends MasterBufferBytes - CarryOverLength bytes behind it
// while the streamed cut follows them and the scan takes each range of complete lines as soon as it
// is known (pass_stream.h: which reader a pass gets, and the stream's steps). The buffer's start is
// chosen for every pass so that the read's target and the file position it reads from share their
// offset within a page (PlaceBuffer); slices are offsets from the pass's start, so what each slice
// sees does not depend on where the start lies. When the rest of the file no longer fills the buffer
// behind the carry-over, the carry-over and the rest are read and scanned the same way as the final
// chunk, whose last line may lack an LF.
//
// The loop's state, kept in RunReadLoop:
//   RemainingBytes    file bytes not yet requested by a read: FileSize at the start, less each
//                     pass's request; the final chunk reads all of it.
//   CarryOverLength   bytes behind the chunk's last LF: 0 before the first pass; after a pass, the
//                     partial line that the next pass keeps; always below MasterBufferBytes (a
//                     buffer without an LF fails the run).
//   buffer            where the next pass's buffer starts; the carry-over moves there after a pass,
//                     unless the pass read the next one's first piece ahead (readAhead), which put
//                     the carry-over in place itself.
//   FreadClocks       clock ticks the full passes waited for their reads: the read calls of a pass
//                     read in pieces by the main thread, the whole read of a pass read before its
//                     scan, and, where the team's threads read, their read time summed over the
//                     number of threads that read (not the final chunk's read).
// A pass runs while RemainingBytes >= MasterBufferBytes - CarryOverLength: the next read fills the
// buffer again. The positions in the file are FilePositions' (file_positions.h), the readers'
// descriptors FileReaders' (file_readers.h), each reader's own state in its own header.
//
// The Window reader (window_stream.h; always in Mirelund_MONAD, in Mirelund wherever the team does
// not scan) reads a pass in pieces of StreamPieceBytes (ending on multiples of it in the file), and
// each slice's complete lines are scanned as soon as they have arrived, while they are still in the
// core's cache. It does not read into the next place of the buffer but into a window at the buffer's
// front that is reused, so that every read copies into pages still in the cache: the window holds
// the pass's bytes [Origin .. arrived) from its start, offsets stay the pass's (0 ..
// MasterBufferBytes) for the cut and the slices, and the scan reads a range in the window
// (MoveStreamWindow tells it where the window lies).
//
//   before a piece's read, when the handed-out front is at least a piece and the kept part is short:
//   room |slack|<- handed out: let go ->|kept|           (window at Origin)
//   room |sl|kept|<- next piece ->|                      (moved: Origin = the first byte still needed)
//        '-- the window's start floats in the first page: kept's end shares the file's page offset
//
// State after each step of a window pass:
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
// Only the pages of StreamWindowBytes are faulted in before the first read where the first pass goes
// through the window; the pages a long line grows into fault in when they are read into.
//
// A pass that fails (a too long line, a failed read) has scanned its first slices before its end
// was read: their records are in the dump already. The pass stream marks the dump's length at the
// pass's start and cuts the dump back to it when the pass fails (ftruncate, and the stream put
// there), so the dump keeps the earlier passes' records only, as when the pass is read whole before
// its scan; the final chunk's read failure does the same. This costs nothing while no pass fails.
// Holding a pass's records until its end instead would hold up to a whole pass of them (decorated
// records can outgrow the buffer) in memory or in temporary files, and copy every record once more
// in every hit-dense pass. A dump that is not a regular file (a device) cannot be cut back, so its
// passes are read whole and cut before their scan (the Whole reader). A read failure is reported
// over a too long line as before: a pass whose cut has failed scans no more, but its reads go on to
// its end.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "driver/pass_stream.h"
#include "scan/team.h"

// The room's slack before the buffer: one page, within which the buffer's start floats.
inline constexpr uint32_t MasterBufferSlack = 4096;
// The piece in which the Window reader reads: small enough that its bytes are
// still in the core's L2 cache (1.25 MiB here) when the scan reaches them, large enough that the
// read calls cost little beside the copies. Measured on one core of a shared machine (load 3 to 7),
// the 1 GiB word list, 65535 KB, scan medians of 5 alternating rounds (ms beside the reads, for
// pieces of 128 KiB, 256 KiB, 512 KiB, 1 MiB; one read of the whole pass): ramjet 91, 104, 108,
// 114; 140; psyched^^^^^^ize^ 206, 161, 199, 234; 242; *zqx* 226, 157, 178, 208; 242. Hit-dense
// scans (*ing) are bound by the matcher, not by memory, and drew at every size.
inline constexpr uint64_t StreamPieceBytes = 256u << 10;
// The most bytes the Window reader's window moves to its front (the part of a line not yet handed
// out): a sixteenth of a piece, and so of the bytes read between two moves.
inline constexpr uint32_t StreamKeptBytes = StreamPieceBytes / 16;
// The bytes of the room's buffer that the Window reader's window uses while its lines are shorter than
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

// The bytes of the room, from its start, that are faulted in before the first read of firstRead bytes
// (the file's, up to a buffer's worth) when firstReader reads it: where it goes through the window,
// the part the window uses; where the Warm reader's threads read into slots, the front and the slots;
// else the room the read fills. (Where the team fills the first pass whole, each thread's read faults
// its own stretch in instead: the read loop touches nothing then.)
uint64_t FirstTouchBytes(uint32_t masterBufferBytes, const Team* team, PassReader firstReader, uint64_t firstRead);

// From a completed set-up: faults in the room the first read fills (FirstTouchBytes), less what set-up
// faulted in already within the wait for a new second (settings.RoomTouchedBytes), streams
// settings.TextualFile through the Master-Buffer, one pass stream a full pass (pass_stream.h) and then
// the final chunk, with threading's team where its rule says the team gains. Returns 0 when the whole file is scanned, with the passes' read clock
// ticks in freadClocks, or 1 after a failure's message (a too long line, a failed read, a failed
// write, records that could wait nowhere).
int RunReadLoop(const RunSettings& settings, const ProgramThreading& threading, int64_t& freadClocks);
