// Dump records and their order: batches of whole records, the turn that lets one part of a scan at a
// time write to the dump, and the holds (memory, then stores) that keep a later part's batches until
// its turn. record_order.h gives the rules.
#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <linux/limits.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "match/limits.h"
#include "scan/record_order.h"
#include "scan/scan.h"

namespace {

// The largest record: a decorated xgram of the longest line any regime writes, with the longest
// pattern and the longest file name that can be opened at all. Every record fits in one batch.
constexpr size_t LargestRecordBytes = 1 + MaxPatternLength + 2 + MaxWildcardXgramLength + 2 + (PATH_MAX - 1) + 3;
static_assert(LargestRecordBytes <= RecordBatchBytes, "a record must fit in one batch");

// Outside a scan every batch may write to the dump.
constexpr int AnyTurn = -1;

// One batch a part held before its turn: in a chain of memory chunks, or at an offset of a store.
constexpr uint32_t NoChunk = UINT32_MAX;
struct HeldBatch {
    uint32_t FirstChunk;  // NoChunk: in Stores[Store]
    uint32_t Length;
    int Store;
    uint64_t Offset;
};

struct PartHold {
    std::vector<HeldBatch> Batches;  // in file order
    bool Lost;                       // a batch could be held nowhere: nothing of it or behind it is written
};

// The turn protocol.
// - Turn is the part whose records may go to the dump now (AnyTurn outside a scan). Only the thread
//   that holds the turn writes to the dump: the thread scanning part Turn, or the thread that has
//   just passed the turn to an ended part and writes that part's records for it.
// - Turn changes only under Lock: BeginPass sets it to 0 before the team starts; the holder sets it
//   to the next part after writing its own records, and to AnyTurn after the last part. A part that
//   ends without the turn sets Ended under Lock, so that exactly one of the two sees the other: the
//   ending part sees the turn, or the holder passing the turn sees Ended and writes the part's
//   records itself.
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
    bool Stopped = false;  // a part was lost or a dump write failed: nothing more goes to the dump
    std::atomic<bool> CopyFailed{false};   // held records could not be copied into the dump
    std::atomic<bool> StoreFailed{false};  // a batch could be held nowhere
};

PassOrder Order;

// Held batches in memory: chunks of one region reserved at first use, its pages made as they are
// first written, so that what a run holds in memory never passes the bound however many parts hold
// short batches, and nothing is allocated per batch. A batch takes as many chunks as it needs,
// chained through NextChunk.
constexpr uint32_t HoldChunkBytes = 16 * 1024;
constexpr uint32_t HoldChunks = static_cast<uint32_t>(MemoryHoldBytes / HoldChunkBytes);
struct MemoryHold {
    std::mutex Lock;  // guards everything below
    uint8_t* Region = nullptr;
    uint32_t NextChunk[HoldChunks];
    uint32_t FreeChunk = NoChunk;  // head of the free chunks' chain
    uint32_t Unused = 0;           // chunks from here on never used
    uint32_t InUse = 0;
    uint32_t Bound = HoldChunks;   // chunks that may be in use at once
};

MemoryHold Memory;

// Temporary files for batches that memory cannot hold: the dump's directory first, then the
// system's. A store that fails once (cannot be made, a write fails) is not tried again.
struct Store {
    const char* Directory;
    int Descriptor = -1;
    bool Usable = true;
    uint64_t End = 0;  // bytes reserved by this scan's batches, from offset 0
};

std::mutex StoreLock;  // guards Stores
Store Stores[2] = {{"."}, {SystemTemporaryDirectory}};

uint8_t* Append(uint8_t* out, const void* bytes, size_t length) {
    std::memcpy(out, bytes, length);
    return out + length;
}

// Checked in a debug build: only the holder of the turn writes the dump.
void AssertHoldsTurn([[maybe_unused]] int part) {
    assert(Order.Turn.load(std::memory_order_relaxed) == AnyTurn ||
           Order.Turn.load(std::memory_order_relaxed) == part);
}

void WriteToDump(const RunSettings& settings, int part, const uint8_t* bytes, size_t count) {
    AssertHoldsTurn(part);
    if (count == 0 || Order.Stopped) return;
    if (std::fwrite(bytes, 1, count, settings.DumpFile) != count) Order.Stopped = true;
}

// An unnamed file in directory: gone with the last descriptor. Where the file system cannot make one
// unnamed, a named one is made and unlinked at once.
int MakeStore(const char* directory) {
    int fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char name[PATH_MAX];
    std::snprintf(name, sizeof name, "%s/Mirelund.txt.XXXXXX", directory);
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

bool HoldInMemory(const RecordBatch& batch, PartHold& hold) {
    const uint32_t chunks = (batch.Used + HoldChunkBytes - 1) / HoldChunkBytes;
    uint32_t chain[RecordBatchBytes / HoldChunkBytes];
    {
        const std::lock_guard<std::mutex> guard(Memory.Lock);
        if (Memory.InUse + chunks > Memory.Bound) return false;
        if (Memory.Region == nullptr) {
            void* region = mmap(nullptr, MemoryHoldBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) return false;
            Memory.Region = static_cast<uint8_t*>(region);
        }
        for (uint32_t c = 0; c < chunks; ++c) {
            if (Memory.FreeChunk != NoChunk) {
                chain[c] = Memory.FreeChunk;
                Memory.FreeChunk = Memory.NextChunk[chain[c]];
            } else {
                chain[c] = Memory.Unused++;
            }
            if (c != 0) Memory.NextChunk[chain[c - 1]] = chain[c];
        }
        Memory.NextChunk[chain[chunks - 1]] = NoChunk;
        Memory.InUse += chunks;
    }
    for (uint32_t c = 0; c < chunks; ++c) {
        const uint32_t from = c * HoldChunkBytes;
        const uint32_t length = batch.Used - from < HoldChunkBytes ? batch.Used - from : HoldChunkBytes;
        std::memcpy(Memory.Region + uint64_t{chain[c]} * HoldChunkBytes, batch.Bytes + from, length);
    }
    hold.Batches.push_back({chain[0], batch.Used, 0, 0});
    return true;
}

// Writes a batch held in memory into the dump and frees its chunks. Only the holder of the turn calls it.
void ReleaseChunks(const RunSettings& settings, int part, const HeldBatch& held) {
    uint32_t chunk = held.FirstChunk;
    uint32_t last = chunk;
    uint32_t chunks = 0;
    for (uint32_t from = 0; from < held.Length; from += HoldChunkBytes) {
        const uint32_t length = held.Length - from < HoldChunkBytes ? held.Length - from : HoldChunkBytes;
        WriteToDump(settings, part, Memory.Region + uint64_t{chunk} * HoldChunkBytes, length);
        last = chunk;
        ++chunks;
        // The chain is the holder's until it is freed below: no lock needed to follow it.
        chunk = Memory.NextChunk[chunk];
    }
    const std::lock_guard<std::mutex> guard(Memory.Lock);
    Memory.NextChunk[last] = Memory.FreeChunk;
    Memory.FreeChunk = held.FirstChunk;
    Memory.InUse -= chunks;
}

bool HoldInStore(const RecordBatch& batch, PartHold& hold) {
    for (int s = 0; s < 2; ++s) {
        int fd;
        uint64_t offset;
        {
            const std::lock_guard<std::mutex> guard(StoreLock);
            Store& store = Stores[s];
            if (!store.Usable) continue;
            if (store.Descriptor < 0) store.Descriptor = MakeStore(store.Directory);
            if (store.Descriptor < 0) {
                store.Usable = false;
                continue;
            }
            fd = store.Descriptor;
            offset = store.End;
            store.End += batch.Used;
        }
        if (WriteAll(fd, batch.Bytes, batch.Used, offset)) {
            hold.Batches.push_back({NoChunk, batch.Used, s, offset});
            return true;
        }
        const std::lock_guard<std::mutex> guard(StoreLock);
        Stores[s].Usable = false;
    }
    return false;
}

// Keeps a batch of a part that does not hold the turn. Only the part's scanner calls it.
void HoldBatch(const RecordBatch& batch) {
    PartHold& hold = Order.Holds[batch.Part];
    if (hold.Lost) return;
    if (HoldInMemory(batch, hold) || HoldInStore(batch, hold)) return;
    hold.Lost = true;
    Order.StoreFailed.store(true, std::memory_order_relaxed);
}

// Copies length bytes at offset of a store into the dump behind what it holds, in the kernel where
// it can, then frees their space in the store.
void CopyFromStore(const RunSettings& settings, int part, const HeldBatch& held) {
    AssertHoldsTurn(part);
    if (Order.Stopped) return;
    FILE* dump = settings.DumpFile;
    if (std::fflush(dump) != 0) {
        Order.Stopped = true;
        return;
    }
    int fd;
    {
        const std::lock_guard<std::mutex> guard(StoreLock);
        fd = Stores[held.Store].Descriptor;
    }
    auto from = static_cast<off_t>(held.Offset);
    uint64_t left = held.Length;
    while (left != 0) {
        const ssize_t copied = copy_file_range(fd, &from, fileno(dump), nullptr, left, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
        left -= static_cast<uint64_t>(copied);
    }
    // Where the kernel cannot copy between these files, through a buffer.
    static thread_local uint8_t Bounce[64 * 1024];
    while (left != 0) {
        const ssize_t got = pread(fd, Bounce, left < sizeof Bounce ? left : sizeof Bounce, from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0 || std::fwrite(Bounce, 1, static_cast<size_t>(got), dump) != static_cast<size_t>(got)) {
            Order.CopyFailed.store(true, std::memory_order_relaxed);
            Order.Stopped = true;
            break;
        }
        from += got;
        left -= static_cast<uint64_t>(got);
    }
    fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(held.Offset), held.Length);
}

// Writes everything part p holds, in order, and frees it. Only the holder of the turn calls it.
void ReleaseHold(const RunSettings& settings, int p) {
    PartHold& hold = Order.Holds[p];
    for (const HeldBatch& held : hold.Batches) {
        if (held.FirstChunk == NoChunk)
            CopyFromStore(settings, p, held);
        else
            ReleaseChunks(settings, p, held);
    }
    hold.Batches.clear();
    if (hold.Lost) Order.Stopped = true;
}

}  // namespace

void BeginPass(uint32_t parts) {
    assert(parts <= MaxParts);
    Order.Parts = parts;
    for (uint32_t p = 0; p < parts; ++p) {
        Order.Ended[p] = false;
        Order.Holds[p].Lost = false;
    }
    Order.Turn.store(0, std::memory_order_release);
}

void EndPart(const RunSettings& settings, RecordBatch& batch, uint32_t p) {
    const int part = static_cast<int>(p);
    if (batch.Used != 0 && Order.Turn.load(std::memory_order_acquire) != part) {
        HoldBatch(batch);
        batch.Used = 0;
    }
    {
        const std::lock_guard<std::mutex> guard(Order.Lock);
        if (Order.Turn.load(std::memory_order_relaxed) != part) {
            Order.Ended[p] = true;  // whoever passes the turn to p writes its records
            return;
        }
    }
    ReleaseHold(settings, part);
    WriteToDump(settings, part, batch.Bytes, batch.Used);
    batch.Used = 0;
    // Pass the turn on, writing the records of every later part that has already ended.
    for (uint32_t next = p + 1;; ++next) {
        bool ended;
        {
            const std::lock_guard<std::mutex> guard(Order.Lock);
            const bool passEnded = next == Order.Parts;
            Order.Turn.store(passEnded ? AnyTurn : static_cast<int>(next), std::memory_order_release);
            if (passEnded) return;
            ended = Order.Ended[next];
        }
        if (!ended) return;
        ReleaseHold(settings, static_cast<int>(next));
    }
}

void EndPass() {
    assert(Order.Turn.load(std::memory_order_relaxed) == AnyTurn);
    const std::lock_guard<std::mutex> guard(StoreLock);
    for (Store& store : Stores) {
        if (store.Descriptor >= 0 && store.End != 0 && ftruncate(store.Descriptor, 0) != 0) store.Usable = false;
        store.End = 0;
    }
}

void SetMemoryHoldBound(uint64_t bytes) {
    const uint64_t chunks = bytes / HoldChunkBytes;
    Memory.Bound = chunks < HoldChunks ? static_cast<uint32_t>(chunks) : HoldChunks;
}

void ResetRecordOrder() {
    Order.Stopped = false;
    Order.CopyFailed.store(false, std::memory_order_relaxed);
    Order.StoreFailed.store(false, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(StoreLock);
    for (Store& store : Stores) {
        if (store.Descriptor >= 0) close(store.Descriptor);
        store.Descriptor = -1;
        store.Usable = true;
        store.End = 0;
    }
}

int64_t DumpMark(const RunSettings& settings) {
    struct stat status;
    if (fstat(fileno(settings.DumpFile), &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return ftello(settings.DumpFile);
}

void TakeBackRecords(const RunSettings& settings, int64_t mark) {
    assert(mark >= 0 && Order.Turn.load(std::memory_order_relaxed) == AnyTurn);
    FILE* dump = settings.DumpFile;
    // Everything before the mark goes out first; what the stream could not write (a full disk) is
    // dropped, so that nothing of it lands behind the mark later.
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
    return std::ferror(settings.DumpFile) != 0 || Order.CopyFailed.load(std::memory_order_relaxed);
}

bool StoreWriteFailed() { return Order.StoreFailed.load(std::memory_order_relaxed); }

void FlushRecords(const RunSettings& settings, RecordBatch& batch) {
    if (batch.Used == 0) return;
    const int turn = Order.Turn.load(std::memory_order_acquire);
    if (turn == AnyTurn || turn == batch.Part) {
        // The turn came while this part was scanning: what it held goes first.
        if (turn != AnyTurn) ReleaseHold(settings, batch.Part);
        WriteToDump(settings, batch.Part, batch.Bytes, batch.Used);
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

namespace {

// Copies length bytes from `from` to `to` in 16-byte steps, at least two of them (most xgrams are
// shorter than 32 bytes, so their copy takes no branch on their length): so up to 31 bytes more at
// both ends. Requires from[0..CopiedInSteps(length)) readable and to[0..the same) writable.
inline uint8_t* CopyInSteps(uint8_t* to, const uint8_t* from, uint32_t length) {
#ifdef __SSE2__
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)));
    for (uint32_t k = 32; k < length; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    return to + length;
#else
    return Append(to, from, length);
#endif
}

// The bytes CopyInSteps reads and writes for an xgram of length bytes.
inline uint32_t CopiedInSteps(uint32_t length) { return length <= 32 ? 32 : (length + 15) & ~uint32_t{15}; }

}  // namespace

void WriteRecords(const RunSettings& settings, RecordBatch& batch, const uint8_t* text, uint64_t readable,
                  const XgramSpan* spans, uint32_t count) {
    const bool withSource = settings.PatternSourceInfo && settings.SearchRegime != Regime::Fuzzy;
    if (withSource && settings.TextualFileNameLength >= PATH_MAX) {  // no such file opens; kept whole all the same
        for (uint32_t s = 0; s < count; ++s) WriteRecord(settings, batch, text + spans[s].Start, spans[s].Length);
        return;
    }
    // A decorated record's bytes around the xgram, "[pattern] " and " /file/\r\n", made once a call
    // and copied in steps as the xgram is (room behind each for a step's overshoot); a plain record
    // has "\r\n" behind its xgram.
    uint8_t head[1 + MaxPatternLength + 2 + 32];
    uint8_t tail[2 + PATH_MAX + 3 + 32];
    uint32_t headLength = 0;
    uint32_t tailLength = 2;
    if (withSource) {
        uint8_t* end = head;
        *end++ = '[';
        end = Append(end, settings.PatternBuffer, static_cast<size_t>(settings.PatternLength));
        end = Append(end, "] ", 2);
        headLength = static_cast<uint32_t>(end - head);
        end = Append(tail, " /", 2);
        end = Append(end, settings.TextualFileName, settings.TextualFileNameLength);
        end = Append(end, "/\r\n", 3);
        tailLength = static_cast<uint32_t>(end - tail);
    }
    const uint32_t frame = headLength + tailLength;
    // The batch's fill in a register: its stores could alias batch.Used.
    uint32_t used = batch.Used;
    for (uint32_t s = 0; s < count; ++s) {
        const uint8_t* xgram = text + spans[s].Start;
        const uint32_t length = spans[s].Length;
        // Room for the copies' overshoot, in the source and in the batch.
        const uint32_t copied = CopiedInSteps(length);
        if (uint64_t{used} + frame + copied + 32 > RecordBatchBytes) {
            batch.Used = used;
            FlushRecords(settings, batch);
            used = batch.Used;
        }
        if (spans[s].Start + uint64_t{copied} > readable || uint64_t{used} + frame + copied + 32 > RecordBatchBytes) {
            batch.Used = used;
            WriteRecord(settings, batch, xgram, length);
            used = batch.Used;
            continue;
        }
        uint8_t* out = batch.Bytes + used;
        if (withSource) {
            out = CopyInSteps(out, head, headLength);
            out = CopyInSteps(out, xgram, length);
            out = CopyInSteps(out, tail, tailLength);
        } else {
            out = CopyInSteps(out, xgram, length);
            std::memcpy(out, "\r\n", 2);
            out += 2;
        }
        used = static_cast<uint32_t>(out - batch.Bytes);
    }
    batch.Used = used;
}
