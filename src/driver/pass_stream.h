// The pass stream: one full pass (or the final chunk) read by the reader its bytes call for and
// scanned through the scan's one door (ScanStream, scan/scan.h) as they arrive:
//
//   readers  the bytes come into the buffer behind the carry-over, in file order
//   cut      the streamed cut follows them (slice_boundaries.h): a boundary is known once an LF of
//            its window has arrived; each range of complete lines is offered as soon as it is known
//   parts    without a team each range is scanned at once; with one it is cut into parts
//   scan     the team's threads take the parts in file order, or the thread that read them scans them
//   turn     the parts' records reach the dump in file order (scan/record_order.h)
//
// The readers, one file each, each a feed of ScanStream:
//   Window    window_stream.h: one thread, through the stream in 256 KiB pieces into a window at the
//             buffer's front (always in Mirelund_MONAD; in Mirelund wherever the team does not scan)
//   Arriving  arriving_read.h: the team scans, the bytes are not in the page cache: the main thread
//             reads ahead of the scan, straight from the device where it may (file_readers.h)
//   Warm      warm_read.h: the team scans, the bytes are in the page cache: each thread reads the
//             pieces it then scans, into slots of its own where the buffer holds them (the fuzzy
//             regime only there: the team's fill wins over pieces read to their place)
//   Whole     team_fill.h: read whole before its scan (by the team where it gains), then cut: the
//             fuzzy regime's warm team passes where the buffer holds no slots, a final chunk the team
//             scans that has nothing left to read, and every pass where the dump cannot take a failing
//             pass's records back (a device) or the file has no descriptor
#pragma once

#include <cstdint>

#include "driver/file_positions.h"
#include "driver/file_readers.h"
#include "scan/run_settings.h"
#include "scan/team.h"

// How a pass read in pieces ended: cut as a whole read would cut it, or failed (a too long line, a
// failed read); a failing pass's records are taken back before StreamPass returns.
enum class StreamedPass { Cut, TooLongLine, ReadFailed };

enum class PassReader { Window, Arriving, Warm, Whole };

// The reader of a full pass (chunkBytes: the bytes to read, or the final chunk's length) with readBytes
// still to read, at positions.Next; dumpMark as DumpMark gives it (-1: the dump cannot be cut back).
PassReader ChoosePassReader(const RunSettings& settings, const Team* programTeam, const FilePositions& positions,
                            uint64_t chunkBytes, uint64_t readBytes, int64_t dumpMark);

// ChoosePassReader's rule, for a file with a descriptor or without one (hasDescriptor), the page-cache
// probe of the bytes to read given as cached(context), which is called only where the rule needs it.
PassReader PassReaderByRule(const RunSettings& settings, const Team* programTeam, uint64_t chunkBytes,
                            uint64_t readBytes, int64_t dumpMark, bool hasDescriptor, bool (*cached)(void* context),
                            void* context);

// One pass as the read loop hands it to a reader, and what the reader hands back; the same fields
// for every reader, each of which keeps its own further state in its own file.
struct PassRun {
    const RunSettings* Settings;
    const Team* ProgramTeam;  // the program's team, null in Mirelund_MONAD
    FileReaders* Readers;
    FilePositions* Positions;
    uint8_t* Buffer;  // the pass's buffer, placed for its first read (PlaceBuffer)
    // The pass's bytes in the buffer: the carry-over's at the start (and the first piece where the
    // last pass read it ahead), then each read's.
    uint32_t Arrived;
    uint64_t Bytes;  // the pass's bytes (MasterBufferBytes) or the final chunk's length
    bool FinalChunk;
    uint64_t RemainingAfter = 0;  // file bytes no read has asked for once this pass is read
    bool FirstPieceIn = false;    // the last pass read this one's first piece ahead (Arriving)
    // Out: how the pass ended; the bytes behind the chunk's last LF and where they lie once it is
    // cut; the clock ticks the pass waited for its reads (not counted for the final chunk); the
    // clock after its last read.
    StreamedPass Outcome = StreamedPass::Cut;
    uint32_t CarryOverLength = 0;
    const uint8_t* CarryOver = nullptr;
    int64_t ReadClocks = 0;
    int64_t ReadEnd = 0;
    // Out, Arriving only: the next pass's first pieces, begun while the team scans this pass's last
    // parts, where the next pass is a full pass read the same way: Next.Buffer is then set, the
    // carry-over in place at its front.
    struct ReadAheadPiece {
        uint8_t* Buffer = nullptr;
        uint32_t Arrived = 0;
        int64_t ReadClocks = 0;
        int64_t ReadEnd = 0;
        bool Failed = false;
    };
    ReadAheadPiece Next = {};
};

// Reads and scans run's pass (or final chunk) with the reader ChoosePassReader names for it, taking
// its records back when it fails. warmNanos carries the Warm reader's read time below a whole clock
// from pass to pass.
void StreamPass(PassRun& run, int64_t dumpMark, int64_t& warmNanos);
