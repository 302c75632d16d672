// The turn of the dump: which part of a scan may write to it now, the hand-over from part to part,
// and the dump's writes, marks and failures. record_order.h gives the rules.
#include "scan/record_order.h"

#include <sys/stat.h>
#include <stdio_ext.h>

#include <atomic>
#include <cassert>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// Outside a scan every batch may write to the dump.
constexpr int AnyTurn = -1;

struct PartHold {
    std::vector<HeldBatch> Batches;  // in file order
    bool Lost;                       // a batch could be held nowhere: nothing of it or behind it is written
};

// The turn protocol.
// - Turn is the part whose records may go to the dump now (AnyTurn outside a scan). Only the thread
//   that holds the turn writes to the dump: the thread scanning part Turn, or the thread that has
//   just passed the turn to an ended part and writes that part's records for it.
// - Turn changes only under Lock: BeginPass sets it to 0 before the team starts; the holder moves it
//   on when its own part ends: over the parts that have ended at once, gathering their records
//   behind its own (Gather), and to a part that has not ended, or AnyTurn after the last part, only
//   once everything gathered is in the dump. A part that ends without the turn sets Ended under Lock,
//   so that exactly one of the two sees the other: the ending part sees the turn, or the holder
//   passing the turn sees Ended and writes the part's records itself. Every move of the turn to a
//   part that has not ended wakes the batches that wait for room in memory, which also wait for their
//   own part's turn (record_holds.h); no batch waits for an ended part.
// - Holds[p] belongs to part p's scanner until Ended[p] is set, then to whoever passes the turn to p;
//   Lock orders the two. Stopped is read and written by holders of the turn only.
// - FlushRecords and EndPart read Turn without Lock. A part can only gain the turn while it scans,
//   never lose it, so a stale read only sends a batch into the hold, which the part writes itself
//   at its next flush or its end. The acquire load pairs with the release stores of the hand-over:
//   the new holder sees every dump write and Stopped as the previous holder left them.
struct PassOrder {
    std::atomic<int> Turn{AnyTurn};
    std::mutex Lock;
    uint32_t Parts = 0;
    bool Ended[MaxParts] = {};
    PartHold Holds[MaxParts];
    bool Stopped = false;                  // a part was lost or a dump write failed: nothing more goes to the dump
    std::atomic<bool> DumpFailed{false};   // a write to the dump failed
    std::atomic<bool> StoreFailed{false};  // a batch could be held nowhere
};

PassOrder Order;

bool TurnCame(int32_t part) { return Order.Turn.load(std::memory_order_acquire) == part; }

// Checked in a debug build: only the holder of the turn writes the dump.
void AssertHoldsTurn([[maybe_unused]] int part) {
    assert(Order.Turn.load(std::memory_order_relaxed) == AnyTurn || Order.Turn.load(std::memory_order_relaxed) == part);
}

void StopDump() {
    Order.Stopped = true;
    Order.DumpFailed.store(true, std::memory_order_relaxed);
}

// The dump's records go to its descriptor, in the writes they come in, at the stream's place: the
// stream (opened by set-up, closed by the report) buffers none of them, and what it might buffer (a
// test reads a dump back through it) is flushed first, which puts the descriptor where the stream is.
// -1 when the dump is stopped or the flush fails.
int DumpDescriptor(const RunSettings& settings) {
    if (Order.Stopped) return -1;
    if (std::fflush(settings.DumpFile) != 0) {
        StopDump();
        return -1;
    }
    return fileno(settings.DumpFile);
}

// The holder's writes: the records of the parts it writes for, its own part's and those of the ended
// parts it passes the turn over, gathered into large writes. Everything gathered is in the dump before
// the turn goes to a part that has not ended (whose scanner may then write at once), and before
// EndPart or FlushRecords return (the holder's batch is its workspace's). Only the holder of the turn
// uses it (outside a scan, the one thread that writes); GatherPart is the part whose turn it is.
DumpGather Gather;
int GatherPart = AnyTurn;

void BeginGather(const RunSettings& settings, int part) {
    GatherPart = part;
    Gather.Begin(DumpDescriptor(settings), Order.Turn.load(std::memory_order_relaxed) != AnyTurn);
}

void FlushGather() {
    AssertHoldsTurn(GatherPart);
    if (!Gather.Flush()) StopDump();
}

// Gathers everything part p holds, in order, behind what the gather has. Only the holder of the turn
// calls it, for p its own part or an ended part it has passed the turn to. A part that lost a batch
// stops the dump behind what it held before the loss.
void GatherHold(int p) {
    AssertHoldsTurn(p);
    GatherPart = p;
    PartHold& hold = Order.Holds[p];
    if (!hold.Batches.empty()) Gather.AddHeld(hold.Batches);
    if (!hold.Lost) return;
    if (!Gather.Stop()) StopDump();
    Order.Stopped = true;
}

// Keeps a batch of a part that does not hold the turn. Only the part's scanner calls it. True when
// the part gained the turn instead, while the batch waited for room: the batch is not held then.
bool HoldBatch(const RecordBatch& batch) {
    PartHold& hold = Order.Holds[batch.Part];
    if (hold.Lost) return false;
    switch (HoldRecords(batch, hold.Batches, TurnCame)) {
        case HoldOutcome::Held: return false;
        case HoldOutcome::TurnCame: return true;
        case HoldOutcome::Lost: break;
    }
    hold.Lost = true;
    Order.StoreFailed.store(true, std::memory_order_relaxed);
    return false;
}

}  // namespace

void BeginPass(uint32_t parts) {
    assert(parts <= MaxParts && GatheredCount == 0);
    Order.Parts = parts;
    for (uint32_t p = 0; p < parts; ++p) {
        Order.Ended[p] = false;
        Order.Holds[p].Lost = false;
    }
    Order.Turn.store(0, std::memory_order_release);
}

void EndPart(const RunSettings& settings, RecordBatch& batch, uint32_t p) {
    const int part = static_cast<int>(p);
    if (batch.Used != 0 && Order.Turn.load(std::memory_order_acquire) != part && !HoldBatch(batch)) batch.Used = 0;
    {
        const std::lock_guard<std::mutex> guard(Order.Lock);
        if (Order.Turn.load(std::memory_order_relaxed) != part) {
            Order.Ended[p] = true;  // whoever passes the turn to p writes its records
            return;
        }
    }
    BeginGather(settings, part);
    GatherHold(part);
    Gather.AddBytes(batch.Bytes, batch.Used);
    // Pass the turn on, gathering the records of every later part that has already ended. The turn
    // moves over an ended part at once (no thread scans it, none waits for it); before it goes to a
    // part that has not ended, what was gathered is written.
    for (uint32_t next = p + 1;; ++next) {
        const bool passEnded = next == Order.Parts;
        bool ended = false;
        if (!passEnded) {
            const std::lock_guard<std::mutex> guard(Order.Lock);
            ended = Order.Ended[next];
            if (ended) Order.Turn.store(static_cast<int>(next), std::memory_order_release);
        }
        if (!ended) {
            FlushGather();
            {
                const std::lock_guard<std::mutex> guard(Order.Lock);
                Order.Turn.store(passEnded ? AnyTurn : static_cast<int>(next), std::memory_order_release);
                if (!passEnded) ended = Order.Ended[next];  // it may have ended while the gather was written
            }
            if (passEnded) break;
            NoteTurnMoved(static_cast<int32_t>(next));
            if (!ended) break;
        }
        GatherHold(static_cast<int>(next));
    }
    batch.Used = 0;
}

void EndPass() {
    assert(Order.Turn.load(std::memory_order_relaxed) == AnyTurn);
    EmptyStores();
}

void ResetRecordOrder() {
    Order.Stopped = false;
    Order.DumpFailed.store(false, std::memory_order_relaxed);
    Order.StoreFailed.store(false, std::memory_order_relaxed);
    ResetHolds();
}

namespace {

// The batches GatherRecords has added to the open gather outside a scan, in order; emptied once the
// gather is written.
RecordBatch* GatheredBatches[DumpGather::Pieces];
int GatheredCount = 0;

void WriteGatheredOutside() {
    FlushGather();
    for (int b = 0; b < GatheredCount; ++b) GatheredBatches[b]->Used = 0;
    GatheredCount = 0;
}

}  // namespace

void GatherRecords(const RunSettings& settings, RecordBatch& batch) {
    assert(Order.Turn.load(std::memory_order_relaxed) == AnyTurn);
    if (batch.Used == 0) return;
    if (GatheredCount == DumpGather::Pieces) WriteGatheredOutside();
    if (GatheredCount == 0) BeginGather(settings, AnyTurn);
    Gather.AddBytes(batch.Bytes, batch.Used);
    GatheredBatches[GatheredCount++] = &batch;
}

void WriteGatheredRecords() {
    if (GatheredCount != 0) WriteGatheredOutside();
}

void FlushRecords(const RunSettings& settings, RecordBatch& batch) {
    if (batch.Used == 0) return;
    const int turn = Order.Turn.load(std::memory_order_acquire);
    if (turn == AnyTurn && GatheredCount != 0) {  // the gathered records go first, in the same write
        Gather.AddBytes(batch.Bytes, batch.Used);
        WriteGatheredOutside();
        batch.Used = 0;
        return;
    }
    // A part without the turn holds the batch, unless the turn comes while it waits for room.
    if (turn != AnyTurn && turn != batch.Part && !HoldBatch(batch)) {
        batch.Used = 0;
        return;
    }
    BeginGather(settings, batch.Part);
    // The turn came while this part was scanning: what it held goes first.
    if (turn != AnyTurn) GatherHold(batch.Part);
    Gather.AddBytes(batch.Bytes, batch.Used);
    FlushGather();
    batch.Used = 0;
}

int64_t DumpMark(const RunSettings& settings) {
    struct stat status;
    if (fstat(fileno(settings.DumpFile), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return ftello(settings.DumpFile);
}

void TakeBackRecords(const RunSettings& settings, int64_t mark) {
    assert(mark >= 0 && Order.Turn.load(std::memory_order_relaxed) == AnyTurn);
    FILE* dump = settings.DumpFile;
    // Nothing is buffered in the stream; whatever is there is dropped, so that nothing lands behind
    // the mark later.
    std::fflush(dump);
    __fpurge(dump);
    const int fd = fileno(dump);
    struct stat status;
    // Never lengthened: a dump that a failed write left shorter than the mark keeps what it has.
    if (fstat(fd, &status) != 0 || status.st_size < mark) return;
    if (status.st_size > mark && ftruncate(fd, static_cast<off_t>(mark)) != 0) return;
    fseeko(dump, static_cast<off_t>(mark), SEEK_SET);
}

bool DumpWriteFailed(const RunSettings& settings) {
    return std::ferror(settings.DumpFile) != 0 || Order.DumpFailed.load(std::memory_order_relaxed);
}

bool StoreWriteFailed() { return Order.StoreFailed.load(std::memory_order_relaxed); }
