// Slice scanning: the workspaces, the pass stream (the door through which the driver has every
// pass and the final chunk scanned), the scan of one byte range in the run's regime, and the dump
// records in file order.
//
// The driver hands each full pass, and the final chunk, to ScanStream with a feed of its own (the
// reader of that pass) and the team, if the team's rule says it gains. The feed reads the bytes and
// offers each range of complete lines as soon as the cut knows it (OfferRange); the scan takes it
// from there. Without a team each range is scanned at once on the feed's thread, with SliceWorkspace
// s for slice s (slice 0's for the final chunk), in file order. With a team every range is cut at
// LFs into parts, each a range of its own, which the team's threads take in file order as they are
// offered, or which the thread that read them scans (ScanOfferedParts), each thread with a workspace
// of its own (the matcher state is reset at the start of every range, so which workspace scans a part
// changes nothing). A part's counts are added to its slice's counters (the final chunk's to its own)
// when the pass ends, so the counters mean what they mean without a team. The records reach the dump
// in file order either way (record_order.h states how), byte for byte the same.
#pragma once

#include <cstdint>

#include "match/levenshtein.h"
#include "match/wildcard.h"
#include "scan/dump_record.h"
#include "scan/run_settings.h"
#include "scan/slice_table.h"
#include "scan/team.h"

struct SliceCounters {
    uint64_t Total;    // xgrams seen by the line scan (wildcards and fuzzy)
    uint64_t Checked;  // xgrams handed to a matcher
    uint64_t Dumped;   // records written
};

struct alignas(64) SliceWorkspace {
    SliceCounters Counters;
    LevenshteinState Levenshtein;
    WildcardState Wildcard;
    RecordBatch Records;
};

// The 16 slice workspaces and the final chunk's counters, in static storage for the whole run.
SliceWorkspace* SliceWorkspaces();
SliceCounters& FinalChunkCounters();

// Zeroes the counters of all 16 workspaces and of the final chunk. Set-up, main thread.
void ResetSliceCounters();
// Sets row 0 and column 0 of every workspace's Levenshtein matrix. Set-up, main thread.
void InitLevenshteinBorders();
// The sum of the 16 slices' counters and the final chunk's. Main thread, after the last scan.
SliceCounters SummedCounters();

// The door: a full pass (or the final chunk) of bytes in buffer, scanned while its bytes arrive.
// ScanStream runs feed(context, stream, thread), which reads the bytes into buffer and offers each
// range of complete lines as soon as it is known: OfferRange(stream, s, start, end), slice s 0..15 or
// FinalChunkSlice, buffer[start..end] inclusive, ending at an LF but for the final chunk's last range;
// ranges in file order, each slice's covering it once, as the streamed cut hands them out. The feed
// must not write bytes of a range it has offered. Records reach the dump in file order, and the
// counters are those of the same bytes scanned slice by slice on one thread. Main thread, outside a
// scan. Where the parts go (team: the one the rule chose for these bytes, or null):
//   - no team (or the team's workspaces are denied): feed runs once, as thread 0, on the calling
//     thread, and OfferRange scans each range at once;
//   - PartsGo::InFileOrder: feed runs on thread 0 alone; the other threads take the ranges' parts in
//     file order as they are offered, while the feed reads on, and thread 0 joins them once the feed
//     returns; at most MaxStreamRanges ranges;
//   - PartsGo::ToTheirReader: feed runs on every thread that has a workspace; each range offered is
//     one part, and the feed that read its bytes scans it: ScanOfferedParts(stream, thread, first,
//     end), parts [first .. end) numbered as OfferRange counts them, once another feed may offer.
//     The feeds order their offers among themselves.
enum class PartsGo : uint8_t { InFileOrder, ToTheirReader };
inline constexpr int FinalChunkSlice = -1;
inline constexpr uint32_t MaxStreamRanges = 320;
struct PassStream;
using StreamFeed = void (*)(void* context, PassStream& stream, int thread);
void ScanStream(const RunSettings& settings, const uint8_t* buffer, uint64_t bytes, const Team* team, PartsGo parts,
                StreamFeed feed, void* context);
// Offers a range (above); returns the parts offered so far in this stream (0 without a team).
uint32_t OfferRange(PassStream& stream, int s, uint32_t start, uint32_t end);
// Without a team only: the stream's bytes from pass offset origin on now lie at at[0 ..) (a window
// over the pass that moved); later ranges are read there. Reads only buffer[start..end] of a range,
// so the window may let go of the bytes before its next range.
void MoveStreamWindow(PassStream& stream, const uint8_t* at, uint32_t origin);
void ScanOfferedParts(PassStream& stream, int thread, uint32_t first, uint32_t end);
// PartsGo::InFileOrder, from the feed once it has offered its last range: returns when every part
// that starts before buffer + offset has been scanned, so that the feed may write there (the next
// pass's first read) while the team still scans the parts behind it. Without a team at once.
void AwaitScannedBefore(PassStream& stream, int64_t offset);

// The dump's length with every record handed on so far, a mark to take records back to; -1 when the
// dump is not a regular file, which cannot be cut back. TakeBackRecords cuts the dump back to the
// mark and puts its stream there: every record written since is gone, none before it. Main thread,
// outside a scan.
int64_t DumpMark(const RunSettings& settings);
void TakeBackRecords(const RunSettings& settings, int64_t mark);

// DumpWriteFailed: whether a write to the dump, or a copy of held records into it, has failed so far
// (a full disk, an I/O error). StoreWriteFailed: whether records that had to wait for their turn
// could be kept neither in memory nor in a temporary file (record_order.h); nothing behind them
// reached the dump. Main thread, outside a scan.
bool DumpWriteFailed(const RunSettings& settings);
bool StoreWriteFailed();
// Where a temporary file is made when the dump's directory cannot hold one: named by the failure.
inline constexpr const char* SystemTemporaryDirectory = "/tmp";

// Scans buffer[start..end] (inclusive; start == end + 1 is empty) with the workspace's
// matcher state, adding to counters, and adds a record for every accepted xgram to the workspace's
// batch. For a slice or a part, end is an LF; for the final chunk's last part it need not be, and the
// end of the range then ends the last line. The records still in the batch when it returns are the
// caller's to hand on. Threads may scan different ranges at once with different workspaces.
void ScanRange(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end);
