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
// thread takes the next piece in file order, preads it into its place in the buffer and scans the
// ranges of complete lines that end in it (and the line that crosses into it) once they are cut. The
// cut follows the bytes arrived in file order, as the streamed cut does: whichever thread finds the
// cut free cuts every piece that has arrived behind the pieces cut so far (a piece's ranges as the
// streamed cut hands them out over the bytes up to its end; the final chunk's up to the piece's last
// LF, and at its end its last line), so no thread waits for another's read to cut; a thread that has
// read pieces not yet cut reads more, up to MaxHeldPieces, before it waits for the first one's cut. Pieces end on
// multiples of PieceBytes in the file; a pass's first piece begins behind the carry-over, which is in
// the buffer already.
//
// State:
//   NextPiece   the next piece no thread has taken.
//   Arrived[k]  piece k is read (or its read failed, or was not made after a failure).
//   CutLock     held by the thread that cuts; only it touches Cut, Offered, PartsOffered, Outcome,
//               CarryOverLength and ReadEnd, and offers ranges.
//   CutPieces   the pieces cut so far, in file order; Parts[k] the parts of piece k's ranges, set
//               before Done[k] (release) lets piece k's reader scan them.
//   ReadFailed  a piece's read failed (an error, or the file ends before its measured size): no
//               piece is read or cut after that; the pass reports the failure.
//   ReadNanos   nanoseconds the threads spent in their reads, summed; Readers the threads that read.
inline constexpr uint32_t MaxWarmPieces = 520;
struct WarmRead {
    const RunSettings* Settings;
    uint8_t* Buffer;
    uint64_t Bytes;       // the pass's bytes (MasterBufferBytes) or the final chunk's length
    uint32_t Front;       // the bytes in at the start: the carry-over
    uint64_t FileOffset;  // the file offset of the buffer's byte Front
    bool FinalChunk;
    uint64_t PieceBytes = 0;
    uint32_t Pieces = 0;
    std::atomic<uint32_t> NextPiece{0};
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
    uint32_t Offered = 0;       // the final chunk: the first byte not offered
    uint32_t PartsOffered = 0;  // the stream's parts so far, as OfferRange counts them
    StreamedPass Outcome = StreamedPass::Cut;
    uint32_t CarryOverLength = 0;
    int64_t ReadEnd = 0;  // the clock once the last piece is cut
};

// Sizes the pieces of read, made from run's pass (its buffer, bytes and carry-over), before ScanStream.
void BeginWarmRead(WarmRead& read);
// The feed of ScanStream (context: the WarmRead), on every thread of the team.
void FeedWarmRead(void* context, PassStream& stream, int thread);
// After ScanStream: hands the outcome to run (a failed read wins over a too long line), moves the
// file position past the pass, and adds the time the run waited for its reads to warmNanos: the
// threads' read time, summed, over the number of threads that read.
void EndWarmRead(const WarmRead& read, PassRun& run, int64_t& warmNanos);
