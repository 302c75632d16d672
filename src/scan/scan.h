// Slice scanning: the workspaces, the scan of one full pass or of the final chunk, the scan of one
// byte range in the run's regime, and the dump records in file order.
//
// The driver calls ScanPass once per full pass and ScanFinalChunk once for the final chunk. Without
// a team each slice (and the final chunk) is one range, scanned in file order on the calling thread
// with SliceWorkspace s for slice s (slice 0's for the final chunk). With a team every slice, and
// the final chunk, is cut at LFs into parts, each a range of its own; the team's threads take the
// parts in file order as they come free, each thread with a workspace of its own (the matcher state
// is reset at the start of every range, so which workspace scans a part changes nothing). A part's
// counts are added to its slice's counters (the final chunk's to its own) when the scan ends, so
// the counters mean what they mean without a team. The records reach the dump in file order either
// way (record_order.h states how), byte for byte the same.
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

// Scans the 16 slices of table (table.Buffer holds the pass) and writes their records to the dump,
// in file order. team: the team to scan with, or null for the calling thread alone. Returns when
// every slice is scanned and every record is written or failed (StoreWriteFailed, DumpWriteFailed).
// Main thread. Costs beside the scan: with a team, about 1,024 parts, so one atomic claim, one lock
// and, for a part that ends before its turn, one copy of its last batch per part.
void ScanPass(const RunSettings& settings, const SliceTable& table, const Team* team);
// Scans the final chunk buffer[0 .. length) (length >= 1; it need not end with an LF, the end of the
// chunk then ends its last line) with the final chunk's counters, as ScanPass does a slice.
void ScanFinalChunk(const RunSettings& settings, const uint8_t* buffer, uint64_t length, const Team* team);

// Scans buffer[start..end] of slice s (0..15) with SliceWorkspace s, or of the final chunk
// (FinalChunkSlice) with SliceWorkspace 0 and the final chunk's counters, on the calling thread
// outside a scan of the team, and writes its records to the dump before it returns. A slice scanned
// in several such parts, in file order, one after the other, gives the records and counts of the
// slice scanned whole, provided each part but the final chunk's last ends at an LF (ScanRange
// starts every range afresh). Reads only buffer[start..end] (the range scans' tests put each range
// against guard pages at both ends), so buffer may be any memory that holds the part, such as the
// read loop's window over a pass. Main thread.
inline constexpr int FinalChunkSlice = -1;
void ScanSerialPart(const RunSettings& settings, const uint8_t* buffer, int s, uint32_t start, uint32_t end);

// A pass (or the final chunk) scanned while its bytes arrive. ScanArrivingPass runs feed(context,
// pass) on the calling thread, which reads the pass's passBytes into buffer and, as soon as a range of
// complete lines is known, offers it (OfferRange: slice s 0..15 or FinalChunkSlice, buffer[start..end]
// inclusive, ending at an LF but for the final chunk's last range; ranges in file order, each slice's
// covering it once, as the streamed cut hands them out; at most MaxArrivingRanges of them). With a
// team, the other threads take the ranges' parts in file order as they are offered while the feed
// reads on, and the calling thread joins them once the feed returns; without one (or where the
// team's workspaces are denied) each range is scanned at once on the calling thread. Records reach
// the dump in file order and the counters are those of ScanPass / ScanFinalChunk over the same bytes.
// The feed must not write bytes of a range it has offered. Main thread, outside a scan.
inline constexpr uint32_t MaxArrivingRanges = 320;
struct ArrivingPass;
using PassFeed = void (*)(void* context, ArrivingPass& pass);
void ScanArrivingPass(const RunSettings& settings, const uint8_t* buffer, uint64_t passBytes, const Team* team,
                      PassFeed feed, void* context);
void OfferRange(ArrivingPass& pass, int s, uint32_t start, uint32_t end);
// From the feed, once it has offered its last range: returns when every part that starts before
// buffer + offset has been scanned, so that the feed may write there (the next pass's first read)
// while the team still scans the parts behind it.
void AwaitScannedBefore(ArrivingPass& pass, int64_t offset);

// A pass (or the final chunk) whose bytes are read by the threads that scan them, each range just
// before its scan, so that it is scanned while in that core's cache. ScanPassReadByTeam runs
// feed(context, pass, thread) on every thread of the team that has a workspace, the calling one as
// thread 0 (without a team, or where the team's workspaces are denied, once on the calling thread
// as thread 0). The feeds offer ranges one at a time, in file order (the feed orders them):
// OfferOwnRange makes buffer[start..end] of slice s (0..15, or FinalChunkSlice) one part, as
// OfferRange states a range, without a team scanning it at once. OfferedParts counts the parts so far;
// the feed that offered parts [first .. end) scans them with ScanOwnParts(pass, thread, first, end),
// once another feed may offer. At most MaxParts ranges. Records reach the dump in file order and the
// counters are those of ScanPass / ScanFinalChunk over the same bytes. Main thread, outside a scan.
using TeamPassFeed = void (*)(void* context, ArrivingPass& pass, int thread);
void ScanPassReadByTeam(const RunSettings& settings, const uint8_t* buffer, uint64_t passBytes, const Team* team,
                        TeamPassFeed feed, void* context);
void OfferOwnRange(ArrivingPass& pass, int s, uint32_t start, uint32_t end);
uint32_t OfferedParts(const ArrivingPass& pass);
void ScanOwnParts(ArrivingPass& pass, int thread, uint32_t first, uint32_t end);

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
