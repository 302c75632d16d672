// The holds of the dump's records, internal to the turn (record_order.h): where a part that ends or
// fills a batch before its turn keeps its records until the turn reaches it, and how they then reach
// the dump.
//
// First in memory, up to MemoryHoldBytes for all parts together (in chunks of 16 KiB). A batch that
// finds memory full waits for room while the turn moves (the holder writes to the dump, which frees
// held records' memory, or passes the turn on), and until its own part gains the turn, whereupon it
// is not held at all; only when nothing has moved for StoreWaitMicroseconds and no write to the dump
// is under way (the turn's part is long to scan and writes nothing, or nobody scans it: the unit
// tests drive a scan from one thread) does it go into a temporary
// file (a store): in the dump's directory, then, where that directory cannot hold one (no
// file can be made there, or a write fails: full, read-only), in SystemTemporaryDirectory. A store is
// unnamed where the file system allows it, and named and unlinked at once otherwise: it is gone when
// the process ends, however it ends. Held records reach the dump in large writes (a part's memory
// chunks in one gathered write); a store's are copied in the kernel where it can, and their space in
// the store is freed at once (each batch takes whole blocks of the store, so that freeing it leaves
// nothing allocated behind), so that a store in the dump's directory takes no more than one batch
// of room beside the dump; where the file system cannot free it, that store takes no more batches.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

#include "scan/dump_record.h"

// Records held in memory, at most, for all the parts of a scan together: 12 MiB, counted in chunks
// of 16 KiB. With the team's record batches (128 KiB a thread) and its workspaces, a run stays
// within its buffer and 32 MiB up to teams of 64 threads. A hit-dense pass needs no more: its parts
// wait for room instead (writing the dump is what bounds that search).
inline constexpr uint64_t MemoryHoldBytes = 12u << 20;
// How long a batch waits for room in memory when nothing moves, before it goes into a store.
inline constexpr int64_t StoreWaitMicroseconds = 1000;

// One batch a part held before its turn: in a chain of memory chunks, or at an offset of a store.
struct HeldBatch {
    uint32_t FirstChunk;  // NoChunk: in a store
    uint32_t Length;
    int Store;
    uint64_t Offset;
};
inline constexpr uint32_t NoChunk = UINT32_MAX;

enum class HoldOutcome { Held, TurnCame, Lost };
// Keeps the batch's records behind what held keeps (the part's earlier batches), as above; gives
// TurnCame, holding nothing, when turnCame(batch.Part) becomes true while it waits for room, and Lost
// when the batch can be held nowhere. By the part's scanner only.
HoldOutcome HoldRecords(const RecordBatch& batch, std::vector<HeldBatch>& held, bool (*turnCame)(int32_t part));
// The holder of the turn's writes to the dump: the records of consecutive parts gathered into large
// writes (a dump written 16 KiB at a time, a part's records each, took about twice the time of
// writes of 128 KiB and more, doc/BENCHMARKS.md), in the order they are added: held batches, whose
// memory chunks are freed once their write is done (a store's batch is copied in the kernel behind
// what was gathered before it), and bytes that stay where they are until Flush returns. Once a write
// fails, or Stop is called, nothing more is written, and held batches are only freed. By the holder
// of the turn only, one gather at a time; Begin to Flush holds no lock.
class DumpGather {
public:
    // Starts a gather into descriptor dump (negative: nothing is written). notes: the batches may wait
    // for room meanwhile (a scan of parts), so that each write is noted as a move (NoteDumpWrite).
    void Begin(int dump, bool notes);
    // Adds what held keeps, in order, and empties it.
    void AddHeld(std::vector<HeldBatch>& held);
    // Adds bytes[0..count), which must stay unchanged until the next Flush.
    void AddBytes(const uint8_t* bytes, size_t count);
    // Writes everything added and frees the held batches. False when a write to the dump failed
    // (now or before, since Begin): what reached it is a prefix of what was added.
    bool Flush();
    // Writes everything added, then nothing more until the next Begin (the dump is stopped).
    bool Stop();

    // A flush comes before a write would exceed WriteBytes or the pieces a gathered write may take.
    static constexpr size_t WriteBytes = 1u << 20;
    static constexpr int Pieces = 128;

private:
    bool WriteGatheredPieces();
    int dump_ = -1;
    bool notes_ = false;
    bool failed_ = false;
    iovec iov_[Pieces];
    int pieces_ = 0;
    size_t bytes_ = 0;
    HeldBatch unfreed_[Pieces];  // the memory batches of the pieces, freed once they are written
    int unfreedCount_ = 0;
};
// Writes what held keeps to the dump (descriptor dump) in order, when write is set, and frees it all:
// a gather of its own. False when a write to the dump failed: what reached it is a prefix of what
// held keeps. By the holder of the turn only.
bool WriteHeld(int dump, std::vector<HeldBatch>& held, bool write);
// The turn has moved to part turn: wakes its batch if it waits for room. By the holder of the turn,
// after it passed the turn on.
void NoteTurnMoved(int32_t turn);
// A write to the dump begins (begins set) or has ended: for the batches that wait for room, a move
// that lasts as long as the write, so that they go on waiting while the holder of the turn writes
// (its writes are what frees room; the kernel may hold a write long when the dirty pages are many, or
// the dump is a FIFO) rather than put their records through a store as well. By the holder of the
// turn, a call that ends after each that begins; DumpGather notes its own writes.
void NoteDumpWrite(bool begins);
// After a scan: the stores emptied for the next one. Main thread.
void EmptyStores();
// Bytes written into the stores since the last ResetHolds: what memory could not hold.
uint64_t StoredBytes();

// The bound on records held in memory, MemoryHoldBytes unless a test lowers it to reach the stores.
// Main thread, outside a scan.
void SetMemoryHoldBound(uint64_t bytes);
// The stores closed (to be made again when needed) and usable again, StoredBytes zero. Main thread,
// outside a scan.
void ResetHolds();

// Writes iov[0..count) whole to descriptor fd, however the kernel splits the writes. False when a
// write fails; iov is changed.
bool WriteGathered(int fd, iovec* iov, int count);
