// The holds of the dump's records: memory chunks, the wait for room, the stores, and the writes of
// held records into the dump. record_holds.h gives the rules.
#include "scan/record_holds.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <linux/limits.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "scan/scan.h"

namespace {

// Held batches in memory: chunks of one region reserved at first use, its pages made as they are
// first written, so that what a run holds in memory never passes the bound however many parts hold
// short batches, and nothing is allocated per batch. A batch takes as many chunks as it needs,
// chained through NextChunk; chunks taken from the region's unused end lie side by side, and are
// written together.
constexpr uint32_t HoldChunkBytes = 16 * 1024;
constexpr uint32_t HoldChunks = static_cast<uint32_t>(MemoryHoldBytes / HoldChunkBytes);
constexpr uint32_t MostChunksOfABatch = RecordBatchBytes / HoldChunkBytes;
// A batch that waits for room, on its scanner's stack while it waits: woken alone, when the chunks
// freed make room for it or when the turn reaches its part.
struct Waiter {
    int32_t Part;
    uint32_t Chunks;
    std::condition_variable Wake;
    Waiter* Next;
};

struct MemoryHold {
    std::mutex Lock;  // guards everything below
    uint8_t* Region = nullptr;
    uint32_t NextChunk[HoldChunks];
    uint32_t FreeChunk = NoChunk;  // head of the free chunks' chain
    uint32_t Unused = 0;           // chunks from here on never used
    uint32_t InUse = 0;
    uint32_t Bound = HoldChunks;                     // chunks that may be in use at once
    std::chrono::steady_clock::time_point LastMove;  // of the last free, turn passed, dump write begun or ended
    bool DumpWriting = false;                        // a write to the dump is under way: a move in progress
    Waiter* Waiting = nullptr;                       // the batches waiting for room
};

MemoryHold Memory;

// Temporary files for batches that memory cannot hold: the dump's directory first, then the
// system's. A store that fails once (cannot be made, a write fails) is not tried again; nor is the
// one in the dump's directory once its space cannot be freed.
struct Store {
    const char* Directory;
    int Descriptor = -1;
    bool Usable = true;
    uint64_t End = 0;         // bytes reserved by this scan's batches, from offset 0
    uint64_t BlockBytes = 1;  // the file system's block: each batch starts on one (StoreSpan)
};
constexpr int DumpDirectoryStore = 0;

std::mutex StoreLock;  // guards Stores
Store Stores[2] = {{"."}, {SystemTemporaryDirectory}};
std::atomic<uint64_t> Stored{0};

// The copy of a store's bytes into the dump where the kernel cannot copy between them. Only the
// holder of the turn copies, so one buffer serves every thread.
uint8_t Bounce[64 * 1024];

// Frees the chains of held[0..count) (all in memory). Wakes the batches that wait for room.
void FreeChunks(const HeldBatch* held, size_t count) {
    const std::lock_guard<std::mutex> guard(Memory.Lock);
    for (size_t b = 0; b < count; ++b) {
        // The chain is the holder's until it is freed here.
        uint32_t last = held[b].FirstChunk;
        uint32_t chunks = 1;
        while (Memory.NextChunk[last] != NoChunk) {
            last = Memory.NextChunk[last];
            ++chunks;
        }
        Memory.NextChunk[last] = Memory.FreeChunk;
        Memory.FreeChunk = held[b].FirstChunk;
        Memory.InUse -= chunks;
    }
    Memory.LastMove = std::chrono::steady_clock::now();
    uint32_t room = Memory.Bound - Memory.InUse;
    for (Waiter* waiter = Memory.Waiting; waiter != nullptr && room != 0; waiter = waiter->Next) {
        if (waiter->Chunks > room) continue;
        room -= waiter->Chunks;
        waiter->Wake.notify_one();
    }
}

// Enters and leaves the list of waiting batches. Under Memory.Lock.
void Unlist(Waiter& waiter) {
    Waiter** link = &Memory.Waiting;
    while (*link != &waiter) link = &(*link)->Next;
    *link = waiter.Next;
}

enum class MemoryOutcome { Held, TurnCame, Full };

MemoryOutcome HoldInMemory(const RecordBatch& batch, std::vector<HeldBatch>& held, bool (*turnCame)(int32_t)) {
    const uint32_t chunks = (batch.Used + HoldChunkBytes - 1) / HoldChunkBytes;
    uint32_t chain[MostChunksOfABatch];
    {
        std::unique_lock<std::mutex> lock(Memory.Lock);
        if (chunks > Memory.Bound) return MemoryOutcome::Full;  // no wait makes room for it
        if (Memory.InUse + chunks > Memory.Bound) {
            // Waiting pays only while the turn moves: when nothing has moved for a while (the
            // turn's part is long to scan, or nobody scans it), the batch goes into a store at once.
            constexpr auto patience = std::chrono::microseconds(StoreWaitMicroseconds);
            if (!Memory.DumpWriting && std::chrono::steady_clock::now() - Memory.LastMove >= patience)
                return MemoryOutcome::Full;
            Waiter waiter{batch.Part, chunks, {}, Memory.Waiting};
            Memory.Waiting = &waiter;
            MemoryOutcome outcome = MemoryOutcome::Held;
            while (Memory.InUse + chunks > Memory.Bound) {
                if (turnCame(batch.Part)) {
                    outcome = MemoryOutcome::TurnCame;
                    break;
                }
                // While a dump write lasts its move does not age: the batch looks again a patience
                // later (a deadline behind LastMove would have passed, and the wait would spin on
                // Memory.Lock, which the writer needs to free room, for as long as the write lasts).
                const auto now = std::chrono::steady_clock::now();
                const auto deadline = Memory.DumpWriting ? now + patience : Memory.LastMove + patience;
                if (waiter.Wake.wait_until(lock, deadline) == std::cv_status::timeout && !Memory.DumpWriting &&
                    std::chrono::steady_clock::now() - Memory.LastMove >= patience) {
                    outcome = MemoryOutcome::Full;
                    break;
                }
            }
            Unlist(waiter);
            if (outcome != MemoryOutcome::Held) return outcome;
        }
        if (Memory.Region == nullptr) {
            void* region = mmap(nullptr, MemoryHoldBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (region == MAP_FAILED) return MemoryOutcome::Full;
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
    held.push_back({chain[0], batch.Used, 0, 0});
    return MemoryOutcome::Held;
}

// The store's room a batch of length bytes takes: whole blocks, so that freeing it once it is in the
// dump frees whole blocks and leaves no partial block allocated behind (each would be freed, and on a
// file system mounted with discard discarded, one by one when the store is emptied).
uint64_t StoreSpan(const Store& store, uint64_t length) {
    return (length + store.BlockBytes - 1) / store.BlockBytes * store.BlockBytes;
}

// The block size of a store's file system (st_blksize), 1 where it cannot be had.
uint64_t BlockBytesOf(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_blksize <= 0 || status.st_blksize > (1 << 20)) return 1;
    return static_cast<uint64_t>(status.st_blksize);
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

bool HoldInStore(const RecordBatch& batch, std::vector<HeldBatch>& held) {
    for (int s = 0; s < 2; ++s) {
        int fd;
        uint64_t offset;
        {
            const std::lock_guard<std::mutex> guard(StoreLock);
            Store& store = Stores[s];
            if (!store.Usable) continue;
            if (store.Descriptor < 0) {
                store.Descriptor = MakeStore(store.Directory);
                if (store.Descriptor >= 0) store.BlockBytes = BlockBytesOf(store.Descriptor);
            }
            if (store.Descriptor < 0) {
                store.Usable = false;
                continue;
            }
            fd = store.Descriptor;
            offset = store.End;
            store.End += StoreSpan(store, batch.Used);
        }
        if (WriteAll(fd, batch.Bytes, batch.Used, offset)) {
            Stored.fetch_add(batch.Used, std::memory_order_relaxed);
            held.push_back({NoChunk, batch.Used, s, offset});
            return true;
        }
        const std::lock_guard<std::mutex> guard(StoreLock);
        Stores[s].Usable = false;
    }
    return false;
}

// Copies a batch held in a store into the dump behind what it holds, in the kernel where it can
// (when write is set), then frees its space in the store. False when the copy failed.
bool CopyFromStore(int dump, const HeldBatch& held, bool write) {
    int fd;
    uint64_t span;
    {
        const std::lock_guard<std::mutex> guard(StoreLock);
        fd = Stores[held.Store].Descriptor;
        span = StoreSpan(Stores[held.Store], held.Length);
    }
    bool copied = true;
    auto from = static_cast<off_t>(held.Offset);
    uint64_t left = write ? held.Length : 0;
    while (left != 0) {
        const ssize_t wrote = copy_file_range(fd, &from, dump, nullptr, left, 0);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        left -= static_cast<uint64_t>(wrote);
    }
    // Where the kernel cannot copy between these files, through a buffer.
    while (left != 0) {
        const ssize_t got = pread(fd, Bounce, left < sizeof Bounce ? left : sizeof Bounce, from);
        if (got < 0 && errno == EINTR) continue;
        iovec iov = {Bounce, static_cast<size_t>(got)};
        if (got <= 0 || !WriteGathered(dump, &iov, 1)) {
            copied = false;
            break;
        }
        from += got;
        left -= static_cast<uint64_t>(got);
    }
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(held.Offset),
                  static_cast<off_t>(span)) != 0 &&
        held.Store == DumpDirectoryStore) {
        // Its batches would take room beside the dump until the scan ends: later ones go elsewhere.
        const std::lock_guard<std::mutex> guard(StoreLock);
        Stores[DumpDirectoryStore].Usable = false;
    }
    return copied;
}

}  // namespace

HoldOutcome HoldRecords(const RecordBatch& batch, std::vector<HeldBatch>& held, bool (*turnCame)(int32_t part)) {
    switch (HoldInMemory(batch, held, turnCame)) {
        case MemoryOutcome::Held: return HoldOutcome::Held;
        case MemoryOutcome::TurnCame: return HoldOutcome::TurnCame;
        case MemoryOutcome::Full: break;
    }
    return HoldInStore(batch, held) ? HoldOutcome::Held : HoldOutcome::Lost;
}

void DumpGather::Begin(int dump, bool notes) {
    assert(pieces_ == 0 && unfreedCount_ == 0);
    dump_ = dump;
    notes_ = notes;
    failed_ = false;
}

// Writes the pieces gathered, where anything may be written, and frees their memory batches: each
// write a move while it lasts (NoteDumpWrite), so that the waiters wait for the room it frees rather
// than go to a store, however long the kernel holds it.
bool DumpGather::WriteGatheredPieces() {
    if (pieces_ != 0 && dump_ >= 0 && !failed_) {
        if (notes_) NoteDumpWrite(true);
        if (!WriteGathered(dump_, iov_, pieces_)) failed_ = true;
        if (notes_) NoteDumpWrite(false);
    }
    pieces_ = 0;
    bytes_ = 0;
    if (unfreedCount_ != 0) FreeChunks(unfreed_, static_cast<size_t>(unfreedCount_));
    unfreedCount_ = 0;
    return !failed_;
}

void DumpGather::AddHeld(std::vector<HeldBatch>& held) {
    for (const HeldBatch& batch : held) {
        if (batch.FirstChunk == NoChunk) {
            WriteGatheredPieces();
            const bool write = dump_ >= 0 && !failed_;
            if (notes_) NoteDumpWrite(true);
            if (!CopyFromStore(dump_, batch, write)) failed_ = true;
            if (notes_) NoteDumpWrite(false);
            continue;
        }
        if (pieces_ + static_cast<int>(MostChunksOfABatch) > Pieces || bytes_ + batch.Length > WriteBytes ||
            unfreedCount_ == Pieces)
            WriteGatheredPieces();
        // The chain is the holder's until it is freed: chunks side by side go out as one piece.
        uint32_t chunk = batch.FirstChunk;
        for (uint32_t from = 0; from < batch.Length; from += HoldChunkBytes) {
            const uint32_t length = batch.Length - from < HoldChunkBytes ? batch.Length - from : HoldChunkBytes;
            uint8_t* bytes = Memory.Region + uint64_t{chunk} * HoldChunkBytes;
            if (pieces_ != 0 && static_cast<uint8_t*>(iov_[pieces_ - 1].iov_base) + iov_[pieces_ - 1].iov_len == bytes)
                iov_[pieces_ - 1].iov_len += length;
            else
                iov_[pieces_++] = {bytes, length};
            chunk = Memory.NextChunk[chunk];
        }
        bytes_ += batch.Length;
        unfreed_[unfreedCount_++] = batch;
    }
    held.clear();
}

void DumpGather::AddBytes(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    if (pieces_ == Pieces || (bytes_ != 0 && bytes_ + count > WriteBytes)) WriteGatheredPieces();
    iov_[pieces_++] = {const_cast<uint8_t*>(bytes), count};
    bytes_ += count;
}

bool DumpGather::Flush() { return WriteGatheredPieces(); }

bool DumpGather::Stop() {
    const bool wrote = WriteGatheredPieces();
    dump_ = -1;
    return wrote;
}

bool WriteHeld(int dump, std::vector<HeldBatch>& held, bool write) {
    DumpGather gather;
    gather.Begin(write ? dump : -1, true);
    gather.AddHeld(held);
    return gather.Flush();
}

void NoteTurnMoved(int32_t turn) {
    const std::lock_guard<std::mutex> guard(Memory.Lock);
    Memory.LastMove = std::chrono::steady_clock::now();
    for (Waiter* waiter = Memory.Waiting; waiter != nullptr; waiter = waiter->Next)
        if (waiter->Part == turn) waiter->Wake.notify_one();
}

void NoteDumpWrite(bool begins) {
    const std::lock_guard<std::mutex> guard(Memory.Lock);
    Memory.DumpWriting = begins;
    Memory.LastMove = std::chrono::steady_clock::now();
}

void EmptyStores() {
    const std::lock_guard<std::mutex> guard(StoreLock);
    for (Store& store : Stores) {
        if (store.Descriptor >= 0 && store.End != 0 && ftruncate(store.Descriptor, 0) != 0) store.Usable = false;
        store.End = 0;
    }
}

uint64_t StoredBytes() { return Stored.load(std::memory_order_relaxed); }

void SetMemoryHoldBound(uint64_t bytes) {
    const uint64_t chunks = bytes / HoldChunkBytes;
    Memory.Bound = chunks < HoldChunks ? static_cast<uint32_t>(chunks) : HoldChunks;
}

void ResetHolds() {
    Stored.store(0, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> guard(StoreLock);
    for (Store& store : Stores) {
        if (store.Descriptor >= 0) close(store.Descriptor);
        store.Descriptor = -1;
        store.Usable = true;
        store.End = 0;
    }
}

bool WriteGathered(int fd, iovec* iov, int count) {
    while (count != 0) {
        const ssize_t wrote = writev(fd, iov, count < IOV_MAX ? count : IOV_MAX);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        auto left = static_cast<size_t>(wrote);
        while (count != 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count != 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return true;
}
