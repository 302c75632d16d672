// The pass stream: a full pass or the final chunk scanned while its bytes arrive. Without a team each
// offered range is scanned at once on the feed's thread; with one, the ranges are cut into parts,
// taken by the team's threads in file order or scanned by the thread that read them, each part's
// records handed to the turn (record_order.h) and its counts added to its range's counters at the end.
#include <atomic>
#include <cassert>
#include <cstring>

#include "scan/record_order.h"
#include "scan/scan.h"
#include "scan/workspaces.h"

namespace {

// The smallest part the team is given: enough work to pay for claiming it and ending it (an atomic
// claim, a lock, perhaps a copy of the last batch), which cost about a microsecond. The exact regime
// scans a rare word at several GB/s, the line regimes at well under 1 GB/s.
constexpr uint64_t ExactPartBytes = 256u << 10;
constexpr uint64_t LinePartBytes = 32u << 10;

// The range of the final chunk, in Part::Range.
constexpr int FinalChunkRange = FinalChunkSlice;

struct alignas(64) Part {
    uint32_t Start, End;  // inclusive, as a range scan takes them
    int Range;            // the slice it belongs to, or FinalChunkRange
    SliceCounters Counters;
};

Part Parts[MaxParts];
uint32_t PartCount = 0;

// Cuts buffer[start..end] into at most parts parts, each ending at an LF but the last, which ends
// at end; nominally equal, each part ends at the first LF at or after its nominal end. A range
// without an LF (or with only one long line) stays one part. Appends to Parts.
void CutRange(const uint8_t* buffer, uint32_t start, uint32_t end, uint32_t parts, int range) {
    if (start > end) return;
    const uint64_t length = uint64_t{end} - start + 1;
    uint32_t from = start;
    for (uint32_t i = 1; i < parts; ++i) {
        const uint64_t nominalEnd = start + length * i / parts - 1;
        if (nominalEnd < from) continue;
        const auto* lineFeed =
            static_cast<const uint8_t*>(std::memchr(buffer + nominalEnd, '\n', end - nominalEnd + 1));
        if (lineFeed == nullptr) break;
        const auto at = static_cast<uint32_t>(lineFeed - buffer);
        if (at >= end) break;
        Parts[PartCount++] = {from, at, range, {}};
        from = at + 1;
    }
    Parts[PartCount++] = {from, end, range, {}};
}

void ScanPart(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, uint32_t p) {
    Part& part = Parts[p];
    workspace.Records.Part = static_cast<int32_t>(p);
    ScanRange(settings, buffer, workspace, part.Counters, part.Start, part.End);
    EndPart(settings, workspace.Records, p);
}

// Adds each of Parts[0 .. PartCount)'s counts to its range's counters.
void AddPartCounters() {
    for (uint32_t p = 0; p < PartCount; ++p) {
        const Part& part = Parts[p];
        SliceCounters& counters =
            part.Range == FinalChunkRange ? FinalChunkCounters() : SliceWorkspaces()[part.Range].Counters;
        counters.Total += part.Counters.Total;
        counters.Checked += part.Counters.Checked;
        counters.Dumped += part.Counters.Dumped;
    }
}

// The parts of a stream whose parts go in file order: PassStream::Published counts the
// parts of Parts[] that are cut and may be taken, with ArrivalEnded set once the feed has offered
// its last range. Only the feed's thread writes Parts[] and Published; the release store of
// Published pairs with the takers' acquire loads, so a taker sees every part it may take whole.
constexpr uint32_t ArrivalEnded = 1u << 31;

// The nominal bytes of a part of a pass that arrives in ranges: small enough that the team has work
// while the reads go on, large enough that half of MaxParts covers the pass.
uint64_t StreamPartBytes(const RunSettings& settings, uint64_t passBytes) {
    const uint64_t smallest = settings.SearchRegime == Regime::Exact ? ExactPartBytes : LinePartBytes;
    const uint64_t share = passBytes / (MaxParts / 2);
    return share > smallest ? share : smallest;
}

}  // namespace

// State of one stream: Held and Origin say where a range's bytes lie (Held[offset - Origin]; a team's
// stream never moves them, Origin 0); TeamOf is null where every range is scanned on the feed's thread
// as it is offered; PartBytes and ExtraParts size the parts (PartsGo::InFileOrder); Published,
// NextPart and Scanned (below) are the team's protocol.
struct PassStream {
    const RunSettings* Settings;
    const uint8_t* Held;
    uint32_t Origin;
    const Team* TeamOf;
    PartsGo Go;
    uint64_t PartBytes;
    uint32_t ExtraParts;  // parts beyond one a range that the ranges still to come may take
    std::atomic<uint32_t> Published{0};
    std::atomic<uint32_t> NextPart{0};
};

namespace {
// Scanned[p] is set (release) once part p of the team's stream in file order has been scanned, for
// AwaitScannedBefore; cleared by ScanStream before the team starts (kept out of PassStream, so that a
// stream without a team, one a pass at small buffers, clears nothing).
std::atomic<uint8_t> Scanned[MaxParts];
}  // namespace

namespace {

void ScanPublishedPart(PassStream& stream, SliceWorkspace& workspace, uint32_t p) {
    ScanPart(*stream.Settings, stream.Held, workspace, p);
    Scanned[p].store(1, std::memory_order_release);
    Scanned[p].notify_all();
}

// Takes the next part in file order as it is published, until the feed has ended and every part is
// taken. Thread 0 runs the feed first and then takes parts with the others.
void ScanPublishedParts(PassStream& stream, SliceWorkspace& workspace) {
    for (;;) {
        const uint32_t p = stream.NextPart.fetch_add(1, std::memory_order_relaxed);
        uint32_t published = stream.Published.load(std::memory_order_acquire);
        while (p >= (published & ~ArrivalEnded)) {
            if ((published & ArrivalEnded) != 0) return;
            stream.Published.wait(published, std::memory_order_acquire);
            published = stream.Published.load(std::memory_order_acquire);
        }
        ScanPublishedPart(stream, workspace, p);
    }
}

// The turn runs over every part number of the stream: the numbers no range took end empty at once.
void EndUntakenParts(PassStream& stream, uint32_t parts) {
    SliceWorkspace& own = *TeamWorkspace(0);
    for (uint32_t p = parts; p < MaxParts; ++p) {
        own.Records.Part = static_cast<int32_t>(p);
        EndPart(*stream.Settings, own.Records, p);
    }
}

struct StreamScan {
    PassStream* Stream;
    StreamFeed Feed;
    void* FeedContext;
};

void ScanInFileOrderOfTeam(void* context, int thread, int) {
    auto& scan = *static_cast<StreamScan*>(context);
    PassStream& stream = *scan.Stream;
    if (thread == 0) {
        scan.Feed(scan.FeedContext, stream, 0);
        const uint32_t parts = stream.Published.load(std::memory_order_relaxed);
        stream.Published.store(parts | ArrivalEnded, std::memory_order_release);
        stream.Published.notify_all();
        EndUntakenParts(stream, parts);
    }
    SliceWorkspace* const workspace = TeamWorkspace(thread);
    if (workspace != nullptr) ScanPublishedParts(stream, *workspace);
}

void ScanByReaderOfTeam(void* context, int thread, int) {
    auto& scan = *static_cast<StreamScan*>(context);
    if (TeamWorkspace(thread) != nullptr) scan.Feed(scan.FeedContext, *scan.Stream, thread);
}

// Without a team, the batch that holds records of the stream's ranges not yet in the dump: the
// ranges' records leave in full batches rather than one write a range (a stream of pieces of 256 KiB
// wrote a few KiB at a time). When the next range is another workspace's, the batch is gathered, not
// written, so that the slices of a small pass leave in one write (a 64 KB buffer wrote each slice's
// few hundred bytes on their own); a batch written whole goes behind what was gathered. Everything
// reaches the dump before the stream returns (FlushPendingRecords), so the records keep file order
// and a pass's records are in the dump when the driver marks or cuts it.
RecordBatch* PendingRecords = nullptr;

void FlushPendingRecords(const RunSettings& settings) {
    if (PendingRecords != nullptr) FlushRecords(settings, *PendingRecords);  // behind what was gathered
    WriteGatheredRecords();
    PendingRecords = nullptr;
}

// Scans buffer[start..end] of slice s (0..15) with SliceWorkspace s, or of the final chunk
// (FinalChunkSlice) with SliceWorkspace 0 and the final chunk's counters, on the calling thread
// outside a scan of the team; its records follow those of the ranges before it (PendingRecords). A
// slice scanned in several such ranges, in file order, gives the records and counts of the slice
// scanned whole, as each range but the final chunk's last ends at an LF (ScanRange starts every range
// afresh).
void ScanAtOnce(const RunSettings& settings, const uint8_t* buffer, int s, uint32_t start, uint32_t end) {
    SliceWorkspace& workspace = SliceWorkspaces()[s == FinalChunkSlice ? 0 : s];
    if (PendingRecords != &workspace.Records) {
        if (PendingRecords != nullptr) GatherRecords(settings, *PendingRecords);
        // A batch that holds records here has them gathered: they leave before it takes more.
        if (workspace.Records.Used != 0) WriteGatheredRecords();
    }
    ScanRange(settings, buffer, workspace, s == FinalChunkSlice ? FinalChunkCounters() : workspace.Counters, start,
              end);
    PendingRecords = &workspace.Records;
}

}  // namespace

uint32_t OfferRange(PassStream& stream, int s, uint32_t start, uint32_t end) {
    if (stream.TeamOf == nullptr) {
        ScanAtOnce(*stream.Settings, stream.Held, s, start - stream.Origin, end - stream.Origin);
        return 0;
    }
    assert(PartCount < MaxParts);
    if (stream.Go == PartsGo::ToTheirReader) {
        Parts[PartCount++] = {start, end, s, {}};
        return PartCount;
    }
    const uint64_t bytes = uint64_t{end} + 1 - start;
    const uint64_t wanted = (bytes + stream.PartBytes - 1) / stream.PartBytes;
    // Every range takes one part; the parts beyond that come out of what MaxStreamRanges leaves.
    const uint64_t extra = wanted - 1 < stream.ExtraParts ? wanted - 1 : stream.ExtraParts;
    const uint32_t before = PartCount;
    CutRange(stream.Held, start, end, static_cast<uint32_t>(extra + 1), s);
    stream.ExtraParts -= PartCount - before - 1;
    stream.Published.store(PartCount, std::memory_order_release);
    stream.Published.notify_all();
    return PartCount;
}

void MoveStreamWindow(PassStream& stream, const uint8_t* at, uint32_t origin) {
    assert(stream.TeamOf == nullptr);
    stream.Held = at;
    stream.Origin = origin;
}

void AwaitScannedBefore(PassStream& stream, int64_t offset) {
    if (stream.TeamOf == nullptr) return;  // every range was scanned as it was offered
    // Parts are cut in file order: those that start before offset are the first ones. The feed's
    // thread scans parts no other thread has taken yet itself (a team of one has no other), and waits
    // only for parts another thread is scanning.
    SliceWorkspace& own = *TeamWorkspace(0);
    for (uint32_t p = 0; p < PartCount && static_cast<int64_t>(Parts[p].Start) < offset; ++p) {
        while (Scanned[p].load(std::memory_order_acquire) == 0) {
            const uint32_t q = stream.NextPart.fetch_add(1, std::memory_order_relaxed);
            if (q >= PartCount) {  // every part is taken: no number beyond them is ever scanned
                Scanned[p].wait(0, std::memory_order_acquire);
                break;
            }
            ScanPublishedPart(stream, own, q);
        }
    }
}

void ScanOfferedParts(PassStream& stream, int thread, uint32_t first, uint32_t end) {
    if (stream.TeamOf == nullptr) return;  // each range was scanned as it was offered
    SliceWorkspace& workspace = *TeamWorkspace(thread);
    for (uint32_t p = first; p < end; ++p) ScanPart(*stream.Settings, stream.Held, workspace, p);
}

void ScanStream(const RunSettings& settings, const uint8_t* buffer, uint64_t bytes, const Team* team, PartsGo parts,
                StreamFeed feed, void* context) {
    PartCount = 0;
    PassStream stream{&settings,
                      buffer,
                      0,
                      nullptr,
                      parts,
                      StreamPartBytes(settings, bytes),
                      parts == PartsGo::InFileOrder ? MaxParts - MaxStreamRanges : 0};
    if (team == nullptr || !PrepareTeamWorkspaces(team->MaxThreads(), settings.SearchRegime)) {
        feed(context, stream, 0);
        FlushPendingRecords(settings);
        return;
    }
    stream.TeamOf = team;
    BeginPass(MaxParts);
    StreamScan scan{&stream, feed, context};
    if (parts == PartsGo::InFileOrder) {
        for (std::atomic<uint8_t>& scanned : Scanned) scanned.store(0, std::memory_order_relaxed);
        team->Run(ScanInFileOrderOfTeam, &scan);
    } else {
        team->Run(ScanByReaderOfTeam, &scan);
        EndUntakenParts(stream, PartCount);
    }
    EndPass();
    AddPartCounters();
}
