// Dump records and their order: batches of whole records, the turn that lets one slice of a pass at a
// time write to the dump, and the stores that hold a later slice's batches until its turn.
#include <fcntl.h>
#include <linux/limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "match/limits.h"
#include "scan/scan.h"

namespace {

// The largest record: a decorated xgram of the longest line any regime writes, with the longest
// pattern and the longest file name that can be opened at all. Every record fits in one batch.
constexpr size_t LargestRecordBytes = 1 + MaxPatternLength + 2 + MaxWildcardXgramLength + 2 + (PATH_MAX - 1) + 3;
static_assert(LargestRecordBytes <= RecordBatchBytes, "a record must fit in one batch");

// Outside a pass every batch may write to the dump.
constexpr int AnyTurn = -1;

// Where a slice keeps the batches it filled before its turn: an unnamed file, made on first use.
struct SliceStore {
    int Descriptor = -1;
    uint64_t Bytes = 0;  // held for the current pass, from offset 0
};

struct PassOrder {
    std::atomic<int> Turn{AnyTurn};  // the slice that may write to the dump now
    std::mutex Lock;                 // makes "pass the turn" and "end a slice" exclusive
    bool Ended[SLICE_COUNT] = {};    // under Lock: the slice is scanned and its records wait
    SliceStore Stores[SLICE_COUNT];
    std::atomic<bool> Failed{false};  // a store could not be made, written or copied
};

PassOrder Order;

uint8_t* Append(uint8_t* out, const void* bytes, size_t length) {
    std::memcpy(out, bytes, length);
    return out + length;
}

void WriteToDump(const RunSettings& settings, const uint8_t* bytes, size_t count) {
    if (count != 0) std::fwrite(bytes, 1, count, settings.DumpFile);
}

// An unnamed file in the dump's directory (the current one): gone with the last descriptor. Where the
// file system cannot make one unnamed, a named one is made and unlinked at once.
int MakeStore() {
    int fd = open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char name[] = "./Mirelund.txt.XXXXXX";
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0) unlink(name);
    return fd;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count, uint64_t offset) {
    while (count != 0) {
        const ssize_t wrote = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        count -= static_cast<size_t>(wrote);
        offset += static_cast<uint64_t>(wrote);
    }
    return true;
}

void HoldBatch(RecordBatch& batch) {
    SliceStore& store = Order.Stores[batch.Slice];
    if (store.Descriptor < 0) store.Descriptor = MakeStore();
    if (store.Descriptor < 0 || !WriteAll(store.Descriptor, batch.Bytes, batch.Used, store.Bytes)) {
        Order.Failed.store(true, std::memory_order_relaxed);
        return;
    }
    store.Bytes += batch.Used;
}

// Copies a slice's store into the dump behind what the dump holds, in the kernel where it can, and
// empties the store for the next pass. Only the holder of the turn calls it.
void ReleaseStore(const RunSettings& settings, SliceStore& store) {
    if (store.Bytes == 0) return;
    FILE* dump = settings.DumpFile;
    std::fflush(dump);
    const int out = fileno(dump);
    off_t from = 0;
    uint64_t left = store.Bytes;
    while (left != 0) {
        const ssize_t copied = copy_file_range(store.Descriptor, &from, out, nullptr, left, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
        left -= static_cast<uint64_t>(copied);
    }
    // Where the kernel cannot copy between these files, through a buffer.
    static thread_local uint8_t Bounce[64 * 1024];
    while (left != 0) {
        const ssize_t got = pread(store.Descriptor, Bounce, left < sizeof Bounce ? left : sizeof Bounce, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || std::fwrite(Bounce, 1, static_cast<size_t>(got), dump) != static_cast<size_t>(got)) {
            Order.Failed.store(true, std::memory_order_relaxed);
            break;
        }
        from += got;
        left -= static_cast<uint64_t>(got);
    }
    store.Bytes = 0;
}

// Writes everything slice s holds: its store, then its batch. Only the holder of the turn calls it.
void ReleaseSlice(const RunSettings& settings, int s) {
    RecordBatch& batch = SliceWorkspaces()[s].Records;
    ReleaseStore(settings, Order.Stores[s]);
    WriteToDump(settings, batch.Bytes, batch.Used);
    batch.Used = 0;
}

}  // namespace

void BeginPass() {
    for (bool& ended : Order.Ended) ended = false;
    Order.Turn.store(0, std::memory_order_release);
}

void EndSlice(const RunSettings& settings, int s) {
    {
        const std::lock_guard<std::mutex> guard(Order.Lock);
        if (Order.Turn.load(std::memory_order_relaxed) != s) {
            Order.Ended[s] = true;  // whoever passes the turn to s writes its records
            return;
        }
    }
    ReleaseSlice(settings, s);
    // Pass the turn on, writing the records of every later slice that has already ended.
    for (int next = s + 1;; ++next) {
        bool ended;
        {
            const std::lock_guard<std::mutex> guard(Order.Lock);
            const bool passEnded = next == SLICE_COUNT;
            Order.Turn.store(passEnded ? AnyTurn : next, std::memory_order_release);
            if (passEnded) return;
            ended = Order.Ended[next];
        }
        if (!ended) return;
        ReleaseSlice(settings, next);
    }
}

bool DumpWriteFailed(const RunSettings& settings) {
    return std::ferror(settings.DumpFile) != 0 || Order.Failed.load(std::memory_order_relaxed);
}

void FlushRecords(const RunSettings& settings, RecordBatch& batch) {
    if (batch.Used == 0) return;
    const int turn = Order.Turn.load(std::memory_order_acquire);
    if (turn == AnyTurn || turn == batch.Slice) {
        // The turn came while this slice was scanning: what it held goes first.
        if (turn != AnyTurn) ReleaseStore(settings, Order.Stores[batch.Slice]);
        WriteToDump(settings, batch.Bytes, batch.Used);
    } else {
        HoldBatch(batch);
    }
    batch.Used = 0;
}

void WriteRecord(const RunSettings& settings, RecordBatch& batch, const uint8_t* xgram, uint32_t length) {
    const bool withSource = settings.PatternSourceInfo && settings.SearchRegime != Regime::Fuzzy;
    const auto patternLength = static_cast<size_t>(settings.PatternLength);
    const size_t recordLength =
        withSource ? 1 + patternLength + 2 + length + 2 + settings.TextualFileNameLength + 3 : size_t{length} + 2;
    if (batch.Used + recordLength > RecordBatchBytes) FlushRecords(settings, batch);
    uint8_t* out = batch.Bytes + batch.Used;
    if (withSource) {
        *out++ = '[';
        out = Append(out, settings.PatternBuffer, patternLength);
        out = Append(out, "] ", 2);
        out = Append(out, xgram, length);
        out = Append(out, " /", 2);
        out = Append(out, settings.TextualFileName, settings.TextualFileNameLength);
        out = Append(out, "/\r\n", 3);
    } else {
        out = Append(out, xgram, length);
        out = Append(out, "\r\n", 2);
    }
    batch.Used = static_cast<uint32_t>(out - batch.Bytes);
}
