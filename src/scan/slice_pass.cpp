// The scan of a full pass or of the final chunk: its ranges cut into parts, the parts scanned in file
// order on the calling thread or taken by the team's threads as they come free, each part's records
// handed to the turn (record_order.h) and its counts added to its range's counters at the end; and
// the serial scan of one part of a slice that the read loop hands out while the pass arrives.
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
constexpr uint32_t MaxPartsPerSlice = MaxParts / SLICE_COUNT;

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
        const auto* lineFeed = static_cast<const uint8_t*>(std::memchr(buffer + nominalEnd, '\n', end - nominalEnd + 1));
        if (lineFeed == nullptr) break;
        const auto at = static_cast<uint32_t>(lineFeed - buffer);
        if (at >= end) break;
        Parts[PartCount++] = {from, at, range, {}};
        from = at + 1;
    }
    Parts[PartCount++] = {from, end, range, {}};
}

uint32_t PartsFor(const RunSettings& settings, uint64_t rangeBytes, uint32_t most) {
    const uint64_t smallest = settings.SearchRegime == Regime::Exact ? ExactPartBytes : LinePartBytes;
    const uint64_t parts = rangeBytes / smallest;
    return parts < 1 ? 1 : parts > most ? most : static_cast<uint32_t>(parts);
}

void ScanPart(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, uint32_t p) {
    Part& part = Parts[p];
    workspace.Records.Part = static_cast<int32_t>(p);
    ScanRange(settings, buffer, workspace, part.Counters, part.Start, part.End);
    EndPart(settings, workspace.Records, p);
}

struct TeamScan {
    const RunSettings* Settings;
    const uint8_t* Buffer;
    std::atomic<uint32_t> NextPart{0};
};

// Each thread takes the next part in file order as it comes free: the parts still scanning stay
// close behind the turn, so little waits in the holds.
void ScanPartsOfTeam(void* context, int thread, int) {
    auto& scan = *static_cast<TeamScan*>(context);
    SliceWorkspace* const workspace = TeamWorkspace(thread);
    if (workspace == nullptr) return;  // the other threads take its share
    for (;;) {
        const uint32_t p = scan.NextPart.fetch_add(1, std::memory_order_relaxed);
        if (p >= PartCount) return;
        ScanPart(*scan.Settings, scan.Buffer, *workspace, p);
    }
}

void AddPartCounters();

// Scans Parts[0 .. PartCount) and adds each part's counts to its range's counters.
void ScanParts(const RunSettings& settings, const uint8_t* buffer, const Team* team) {
    BeginPass(PartCount);
    if (team != nullptr && PrepareTeamWorkspaces(team->MaxThreads(), settings.SearchRegime)) {
        TeamScan scan{&settings, buffer};
        team->Run(ScanPartsOfTeam, &scan);
    } else {
        for (uint32_t p = 0; p < PartCount; ++p) {
            const int range = Parts[p].Range;
            ScanPart(settings, buffer, SliceWorkspaces()[range == FinalChunkRange ? 0 : range], p);
        }
    }
    EndPass();
    AddPartCounters();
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

// The parts of a pass that is scanned while its bytes arrive: ArrivingPass::Published counts the
// parts of Parts[] that are cut and may be taken, with ArrivalEnded set once the feed has offered
// its last range. Only the feed's thread writes Parts[] and Published; the release store of
// Published pairs with the takers' acquire loads, so a taker sees every part it may take whole.
constexpr uint32_t ArrivalEnded = 1u << 31;

// The nominal bytes of a part of a pass that arrives in ranges: small enough that the team has work
// while the reads go on, large enough that half of MaxParts covers the pass.
uint64_t ArrivingPartBytes(const RunSettings& settings, uint64_t passBytes) {
    const uint64_t smallest = settings.SearchRegime == Regime::Exact ? ExactPartBytes : LinePartBytes;
    const uint64_t share = passBytes / (MaxParts / 2);
    return share > smallest ? share : smallest;
}

}  // namespace

struct ArrivingPass {
    const RunSettings* Settings;
    const uint8_t* Buffer;
    const Team* TeamOf;  // null: every range is scanned on the feed's thread as it is offered
    uint64_t PartBytes;
    uint32_t ExtraParts;  // parts beyond one a range that the ranges still to come may take
    std::atomic<uint32_t> Published{0};
    std::atomic<uint32_t> NextPart{0};
    // Scanned[p] is set (release) once part p's scan has ended, for AwaitScannedBefore.
    std::atomic<uint8_t> Scanned[MaxParts] = {};
};

namespace {

void ScanPublishedPart(ArrivingPass& pass, SliceWorkspace& workspace, uint32_t p) {
    ScanPart(*pass.Settings, pass.Buffer, workspace, p);
    pass.Scanned[p].store(1, std::memory_order_release);
    pass.Scanned[p].notify_all();
}

// Takes the next part in file order as it is published, until the feed has ended and every part is
// taken. Thread 0 runs the feed first and then takes parts with the others.
void ScanArrivingParts(ArrivingPass& pass, SliceWorkspace& workspace) {
    for (;;) {
        const uint32_t p = pass.NextPart.fetch_add(1, std::memory_order_relaxed);
        uint32_t published = pass.Published.load(std::memory_order_acquire);
        while (p >= (published & ~ArrivalEnded)) {
            if ((published & ArrivalEnded) != 0) return;
            pass.Published.wait(published, std::memory_order_acquire);
            published = pass.Published.load(std::memory_order_acquire);
        }
        ScanPublishedPart(pass, workspace, p);
    }
}

struct ArrivingScan {
    ArrivingPass* Pass;
    PassFeed Feed;
    void* FeedContext;
};

void ScanArrivingPassOfTeam(void* context, int thread, int) {
    auto& scan = *static_cast<ArrivingScan*>(context);
    ArrivingPass& pass = *scan.Pass;
    if (thread == 0) {
        scan.Feed(scan.FeedContext, pass);
        // The turn runs over every part of the pass: the numbers no range took end empty at once.
        const uint32_t parts = pass.Published.load(std::memory_order_relaxed);
        pass.Published.store(parts | ArrivalEnded, std::memory_order_release);
        pass.Published.notify_all();
        SliceWorkspace& own = *TeamWorkspace(0);
        for (uint32_t p = parts; p < MaxParts; ++p) {
            own.Records.Part = static_cast<int32_t>(p);
            EndPart(*pass.Settings, own.Records, p);
        }
    }
    SliceWorkspace* const workspace = TeamWorkspace(thread);
    if (workspace != nullptr) ScanArrivingParts(pass, *workspace);
}

}  // namespace

void OfferRange(ArrivingPass& pass, int s, uint32_t start, uint32_t end) {
    if (pass.TeamOf == nullptr) {
        ScanSerialPart(*pass.Settings, pass.Buffer, s, start, end);
        return;
    }
    assert(PartCount < MaxParts);
    const uint64_t bytes = uint64_t{end} + 1 - start;
    const uint64_t wanted = (bytes + pass.PartBytes - 1) / pass.PartBytes;
    // Every range takes one part; the parts beyond that come out of what MaxArrivingRanges leaves.
    const uint64_t extra = wanted - 1 < pass.ExtraParts ? wanted - 1 : pass.ExtraParts;
    const uint32_t before = PartCount;
    CutRange(pass.Buffer, start, end, static_cast<uint32_t>(extra + 1), s);
    pass.ExtraParts -= PartCount - before - 1;
    pass.Published.store(PartCount, std::memory_order_release);
    pass.Published.notify_all();
}

void AwaitScannedBefore(ArrivingPass& pass, int64_t offset) {
    if (pass.TeamOf == nullptr) return;  // every range was scanned as it was offered
    // Parts are cut in file order: those that start before offset are the first ones. The feed's
    // thread scans parts no other thread has taken yet itself (a team of one has no other), and waits
    // only for parts another thread is scanning.
    SliceWorkspace& own = *TeamWorkspace(0);
    for (uint32_t p = 0; p < PartCount && static_cast<int64_t>(Parts[p].Start) < offset; ++p) {
        while (pass.Scanned[p].load(std::memory_order_acquire) == 0) {
            const uint32_t q = pass.NextPart.fetch_add(1, std::memory_order_relaxed);
            if (q >= PartCount) {  // every part is taken: no number beyond them is ever scanned
                pass.Scanned[p].wait(0, std::memory_order_acquire);
                break;
            }
            ScanPublishedPart(pass, own, q);
        }
    }
}

void ScanArrivingPass(const RunSettings& settings, const uint8_t* buffer, uint64_t passBytes, const Team* team,
                      PassFeed feed, void* context) {
    PartCount = 0;
    ArrivingPass pass{&settings, buffer, nullptr, ArrivingPartBytes(settings, passBytes), MaxParts - MaxArrivingRanges};
    if (team == nullptr || !PrepareTeamWorkspaces(team->MaxThreads(), settings.SearchRegime)) {
        feed(context, pass);
        return;
    }
    pass.TeamOf = team;
    BeginPass(MaxParts);
    ArrivingScan scan{&pass, feed, context};
    team->Run(ScanArrivingPassOfTeam, &scan);
    EndPass();
    AddPartCounters();
}

void OfferOwnRange(ArrivingPass& pass, int s, uint32_t start, uint32_t end) {
    if (pass.TeamOf == nullptr) {
        ScanSerialPart(*pass.Settings, pass.Buffer, s, start, end);
        return;
    }
    assert(PartCount < MaxParts);
    Parts[PartCount++] = {start, end, s, {}};
}

uint32_t OfferedParts(const ArrivingPass&) { return PartCount; }

void ScanOwnParts(ArrivingPass& pass, int thread, uint32_t first, uint32_t end) {
    if (pass.TeamOf == nullptr) return;  // each range was scanned as it was offered
    SliceWorkspace& workspace = *TeamWorkspace(thread);
    for (uint32_t p = first; p < end; ++p) ScanPart(*pass.Settings, pass.Buffer, workspace, p);
}

namespace {

struct ReadByTeamScan {
    ArrivingPass* Pass;
    TeamPassFeed Feed;
    void* FeedContext;
};

void ScanPassReadByTeamOfTeam(void* context, int thread, int) {
    auto& scan = *static_cast<ReadByTeamScan*>(context);
    if (TeamWorkspace(thread) != nullptr) scan.Feed(scan.FeedContext, *scan.Pass, thread);
}

}  // namespace

void ScanPassReadByTeam(const RunSettings& settings, const uint8_t* buffer, uint64_t passBytes, const Team* team,
                        TeamPassFeed feed, void* context) {
    PartCount = 0;
    ArrivingPass pass{&settings, buffer, nullptr, ArrivingPartBytes(settings, passBytes), 0};
    if (team == nullptr || !PrepareTeamWorkspaces(team->MaxThreads(), settings.SearchRegime)) {
        feed(context, pass, 0);
        return;
    }
    pass.TeamOf = team;
    BeginPass(MaxParts);
    ReadByTeamScan scan{&pass, feed, context};
    team->Run(ScanPassReadByTeamOfTeam, &scan);
    // The turn runs over every part number: those no range took end empty.
    SliceWorkspace& own = *TeamWorkspace(0);
    for (uint32_t p = PartCount; p < MaxParts; ++p) {
        own.Records.Part = static_cast<int32_t>(p);
        EndPart(settings, own.Records, p);
    }
    EndPass();
    AddPartCounters();
}

void ScanSerialPart(const RunSettings& settings, const uint8_t* buffer, int s, uint32_t start, uint32_t end) {
    SliceWorkspace& workspace = SliceWorkspaces()[s == FinalChunkSlice ? 0 : s];
    ScanRange(settings, buffer, workspace, s == FinalChunkSlice ? FinalChunkCounters() : workspace.Counters, start,
              end);
    FlushRecords(settings, workspace.Records);  // outside a scan of parts the batch goes to the dump
}

void ScanPass(const RunSettings& settings, const SliceTable& table, const Team* team) {
    PartCount = 0;
    for (int s = 0; s < SLICE_COUNT; ++s) {
        const SliceRange& slice = table.Slice[s];
        const uint64_t bytes = uint64_t{slice.End} + 1 - slice.Start;
        CutRange(table.Buffer, slice.Start, slice.End, team != nullptr ? PartsFor(settings, bytes, MaxPartsPerSlice) : 1, s);
    }
    ScanParts(settings, table.Buffer, team);
}

void ScanFinalChunk(const RunSettings& settings, const uint8_t* buffer, uint64_t length, const Team* team) {
    assert(length >= 1);
    PartCount = 0;
    CutRange(buffer, 0, static_cast<uint32_t>(length - 1), team != nullptr ? PartsFor(settings, length, MaxParts) : 1,
             FinalChunkRange);
    ScanParts(settings, buffer, team);
}
