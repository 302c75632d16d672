// The Warm reader (pass_stream.h), the read by the threads that scan: where the team scans a pass (or
// the final chunk) whose bytes are in the page cache, each thread of the team preads the next piece
// in file order and scans the ranges that end in it while they are in its core's cache
// (PartsGo::ToTheirReader); the cut follows the bytes arrived. FeedWarmRead runs on every thread of
// the team inside ScanStream; WarmRead is the state they share during it, each field's protocol below.
#pragma once

#include <atomic>
#include <cstdint>

#include "driver/pass_stream.h"
#include "driver/slice_boundaries.h"
#include "scan/scan.h"

// A full pass (or the final chunk) in the page cache, read by the team's threads that scan it: each
// thread takes the next piece in file order, preads it and scans the ranges of complete lines that
// end in it (and the line that crosses into it) once they are cut. The cut follows the bytes arrived
// in file order, as the streamed cut does: whichever thread finds the cut free cuts every piece that
// has arrived behind the pieces cut so far (a piece's ranges as the streamed cut hands them out over
// the bytes up to its end; the final chunk's up to the piece's last LF, and at its end its last
// line), so no thread waits for another's read to cut; a thread that has read pieces not yet cut
// reads more, up to MaxHeldPieces (in slots: one a slot), before it waits for the first one's cut. Pieces end on multiples
// of PieceBytes in the file; a pass's first piece begins behind the carry-over, which is in the
// buffer already.
//
// Where a piece lands (WarmLayout):
//   slots     each thread reads its pieces into a few slots of its own in the room, in turn, so
//             that a read copies into memory its core's cache still holds (the pass's bytes do not
//             come to their place in the buffer: a 64 MiB pass would go out to memory and come back
//             for every byte). A slot is WarmHeadBytes of head, then the piece, placed so that it
//             shares its file offset's place within a page:
//
//     room |slack|front: carry-over|slot t0.0|slot t0.1|...|slot t1.0|...   (each slot: |head|piece|)
//
//             When piece k is cut, the part of a line that crosses into it (the bytes behind the
//             last LF handed out, which lie in piece k - 1's slot or, for a pass's first piece, are the
//             carry-over at the buffer's front) is copied into its head, so that its ranges are
//             contiguous; a part longer than WarmHeadBytes is cut to its last WarmHeadBytes, which
//             changes nothing of the scan (a line that long is over every regime's line limit: it is
//             counted once and yields no record). A slot is read into again once its piece is
//             scanned and the next piece is cut (its head copied out). A carry-over that was cut so is
//             read again from the file at the pass's end.
//   in place  each piece at its place in the buffer, behind the carry-over: where the room has no
//             two slots for every thread, or the carry-over is longer than a head.
//
// State:
//   NextPiece   the next piece no thread has taken.
//   At[k]       where piece k's first byte lies; set by its reader before Arrived[k].
//   Arrived[k]  piece k is read (or its read failed, or was not made after a failure).
//   CutLock     held by the thread that cuts; only it touches Cut, Offered, PartsOffered, Outcome,
//               CarryOverLength, CarryOverAt, ReadEnd, HeldAt and HeldOrigin, copies heads and
//               offers ranges.
//   HeldAt, HeldOrigin  where the last piece cut lies with the head before it: the pass offset
//               HeldOrigin at HeldAt (the buffer's front, origin 0, before the first piece; the
//               buffer itself in place).
//   CutPieces   the pieces cut so far, in file order; Parts[k] the parts of piece k's ranges, set
//               before Done[k] (release) lets piece k's reader scan them and piece k - 1's slot go.
//   ReadFailed  a piece's read failed (an error, or the file ends before its measured size): no
//               piece is read or cut after that; the pass reports the failure.
//   ReadNanos   nanoseconds the threads spent in their reads, summed; Readers the threads that read.
inline constexpr uint32_t MaxWarmPieces = 520;
// The head of a slot: the most of a line crossing into a piece that is copied before it. Longer than
// every regime's line limit (match/limits.h), so a line cut to it is still over the limit.
inline constexpr uint32_t WarmHeadBytes = 32u << 10;
// The most slots a thread reads into in turn: room for pieces read ahead of their cut, which a busy
// machine needs (a thread that loses its CPU while it reads holds up the cut behind it). Beside 15
// and 30 busy loops on 15 CPUs, ramjet took 100-113 and 309-430 ms with 8 slots against 101-186 and
// 617-1,381 with 4; idle the two drew (doc/BENCHMARKS.md, the warm path).
inline constexpr uint32_t MostWarmSlotsPerThread = 8;

// How the pieces of bytes (behind front bytes of carry-over) lie for a team of threads.
struct WarmLayout {
    uint64_t PieceBytes;
    uint32_t SlotsPerThread;  // 0: in place
    uint64_t SlotBytes;
    uint64_t RoomBytes;  // the bytes of the room the pass writes, from the room's start
};
WarmLayout ChooseWarmLayout(uint32_t masterBufferBytes, int threads, uint64_t bytes, uint32_t front);

struct WarmRead {
    const RunSettings* Settings;
    uint8_t* Buffer;
    uint64_t Bytes;       // the pass's bytes (MasterBufferBytes) or the final chunk's length
    uint32_t Front;       // the bytes in at the start: the carry-over
    uint64_t FileOffset;  // the file offset of the buffer's byte Front
    bool FinalChunk;
    int Threads;  // the team's size at most
    WarmLayout Layout = {};
    uint32_t Pieces = 0;
    std::atomic<uint32_t> NextPiece{0};
    uint8_t* At[MaxWarmPieces] = {};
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
    const uint8_t* HeldAt = nullptr;
    uint32_t HeldOrigin = 0;
    uint32_t Offered = 0;       // the final chunk: the first byte not offered
    uint32_t PartsOffered = 0;  // the stream's parts so far, as OfferRange counts them
    StreamedPass Outcome = StreamedPass::Cut;
    uint32_t CarryOverLength = 0;
    const uint8_t* CarryOverAt = nullptr;  // null: the carry-over was cut to a head, read it again
    int64_t ReadEnd = 0;                   // the clock once the last piece is cut
};

// Sizes the pieces of read and places them, made from run's pass (its buffer, bytes and carry-over)
// and the team's size, before ScanStream.
void BeginWarmRead(WarmRead& read);
// The feed of ScanStream (context: the WarmRead), on every thread of the team.
void FeedWarmRead(void* context, PassStream& stream, int thread);
// After ScanStream: hands the outcome to run (a failed read wins over a too long line), puts the
// carry-over where run.CarryOver says (reading it again from the file where it was cut to a head),
// moves the file position past the pass, and adds the time the run waited for its reads to
// warmNanos: the threads' read time, summed, over the number of threads that read.
void EndWarmRead(const WarmRead& read, PassRun& run, int64_t& warmNanos);
