#include "driver/warm_read.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "driver/clock.h"
#include "driver/file_readers.h"
#include "driver/read_loop.h"
#include "scan/scan.h"

static_assert(WarmHeadBytes > ExactLineLimit && WarmHeadBytes > WildcardsLineBound && WarmHeadBytes > FuzzyLineBound,
              "a line cut to a slot's head is still over every regime's line limit");

namespace {

// Where the slots begin in the room: behind the page within which the buffer's start floats and a
// head's worth of carry-over.
constexpr uint64_t WarmRingStart = MasterBufferSlack + WarmHeadBytes;

// The buffer offset at which piece k begins (Bytes for k == Pieces).
uint32_t WarmPieceStart(const WarmRead& read, uint32_t k) {
    if (k == 0) return read.Front;
    const uint64_t pieceBytes = read.Layout.PieceBytes;
    const uint64_t at = read.FileOffset / pieceBytes * pieceBytes + k * pieceBytes - read.FileOffset;
    return static_cast<uint32_t>(read.Front + at < read.Bytes ? read.Front + at : read.Bytes);
}

}  // namespace

// Pieces of a quarter of the bytes within 16 KiB to 256 KiB (two of them fit in a core's L2 cache,
// 512 KiB here, until they are scanned), but at least a 512th of them, so that a pass's ranges stay
// within the scan's parts; a multiple of the page. Slots where the buffer holds two of them for every
// thread behind its front (the carry-over's room: a page for the buffer's start and a head).
WarmLayout ChooseWarmLayout(uint32_t masterBufferBytes, int threads, uint64_t bytes, uint32_t front) {
    const uint64_t toRead = bytes - front;
    uint64_t piece = toRead / 4;
    piece = piece < (16u << 10) ? (16u << 10) : piece > (256u << 10) ? (256u << 10) : piece;
    if (piece < toRead / 512 + 1) piece = toRead / 512 + 1;
    piece = (piece + 4095) / 4096 * 4096;
    WarmLayout layout{piece, 0, 0, MasterBufferSlack + bytes};
    // A slot: its head, the piece and the page within which the piece's start floats.
    const uint64_t slotBytes = WarmHeadBytes + piece + 4096;
    if (front > WarmHeadBytes || threads < 1 || masterBufferBytes < WarmRingStart) return layout;
    const uint64_t fit = (masterBufferBytes - WarmRingStart) / (static_cast<uint64_t>(threads) * slotBytes);
    if (fit < 2) return layout;
    layout.SlotsPerThread = static_cast<uint32_t>(fit < MostWarmSlotsPerThread ? fit : MostWarmSlotsPerThread);
    layout.SlotBytes = slotBytes;
    layout.RoomBytes = WarmRingStart + static_cast<uint64_t>(threads) * layout.SlotsPerThread * slotBytes;
    return layout;
}

void BeginWarmRead(WarmRead& read) {
    read.Layout = ChooseWarmLayout(read.Settings->MasterBufferBytes, read.Threads, read.Bytes, read.Front);
    const uint64_t toRead = read.Bytes - read.Front;
    const uint64_t pieceBytes = read.Layout.PieceBytes;
    const uint64_t base = read.FileOffset / pieceBytes * pieceBytes;
    read.Pieces = static_cast<uint32_t>((read.FileOffset + toRead - base + pieceBytes - 1) / pieceBytes);
    assert(read.Pieces <= MaxWarmPieces);
    read.HeldAt = read.Buffer;
    read.HeldOrigin = 0;
    if (!read.FinalChunk) BeginStreamedCut(read.Cut, static_cast<uint32_t>(read.Bytes));
}

namespace {

// The offset from the buffer at which the scan finds the pass's byte at offset (at or behind the
// head of the last piece cut; a byte before a head that was cut short, the head's first).
uint32_t HeldOffset(const WarmRead& read, uint32_t offset) {
    const uint32_t from = offset > read.HeldOrigin ? offset : read.HeldOrigin;
    return static_cast<uint32_t>(read.HeldAt - read.Buffer) + (from - read.HeldOrigin);
}

// In slots: copies the part of a line that crosses into piece k (the bytes from needed on, the first
// one not handed out, to the piece's start) into its slot's head, at most WarmHeadBytes of it, from
// the last piece's slot (or the buffer's front), which holds them there; piece k is held from then on.
void HoldWarmPiece(WarmRead& read, uint32_t k, uint32_t start, uint32_t needed) {
    if (read.Layout.SlotsPerThread == 0) return;  // in place: the buffer holds the pass as it is
    const uint32_t crossing = start - needed;
    const uint32_t head = crossing < WarmHeadBytes ? crossing : WarmHeadBytes;
    uint8_t* const to = read.At[k] - head;
    std::memcpy(to, read.HeldAt + (start - head - read.HeldOrigin), head);
    read.HeldAt = to;
    read.HeldOrigin = start - head;
}

// Offers the ranges the cut knows once piece k has arrived.
void CutWarmPiece(WarmRead& read, PassStream& pass, uint32_t k) {
    const uint32_t start = WarmPieceStart(read, k);
    const uint32_t end = WarmPieceStart(read, k + 1);
    const bool last = k + 1 == read.Pieces;
    if (read.FinalChunk) {
        HoldWarmPiece(read, k, start, read.Offered);
        const auto* lineFeed =
            static_cast<const uint8_t*>(memrchr(read.HeldAt + (start - read.HeldOrigin), '\n', end - start));
        if (lineFeed != nullptr) {
            const auto at = static_cast<uint32_t>(lineFeed - read.HeldAt) + read.HeldOrigin;
            read.PartsOffered = OfferRange(pass, FinalChunkSlice, HeldOffset(read, read.Offered), HeldOffset(read, at));
            read.Offered = at + 1;
        }
        if (last && read.Offered < read.Bytes)
            read.PartsOffered = OfferRange(pass, FinalChunkSlice, HeldOffset(read, read.Offered),
                                           HeldOffset(read, static_cast<uint32_t>(read.Bytes - 1)));
        return;
    }
    HoldWarmPiece(read, k, start, StreamedCutNeeds(read.Cut));
    // The cut reads only the bytes that arrived since its last call (the first call: from the pass's
    // start), so a head cut short leaves it nothing to miss.
    int slice;
    SliceRange range;
    while (NextStreamedRange(read.Cut, read.HeldAt, read.HeldOrigin, end, slice, range))
        read.PartsOffered = OfferRange(pass, slice, HeldOffset(read, range.Start), HeldOffset(read, range.End));
    if (!last) return;
    read.Outcome = EndStreamedCut(read.Cut, read.CarryOverLength) ? StreamedPass::Cut : StreamedPass::TooLongLine;
    const auto carryOverStart = static_cast<uint32_t>(read.Bytes - read.CarryOverLength);
    read.CarryOverAt = carryOverStart >= read.HeldOrigin ? read.HeldAt + (carryOverStart - read.HeldOrigin) : nullptr;
}

// Cuts the pieces that have arrived behind those cut, unless another thread is cutting: that one
// looks again once it lets the cut go, and so finds every piece that arrived while it held it.
void AdvanceWarmCut(WarmRead& read, PassStream& pass) {
    for (;;) {
        if (read.CutLock.test_and_set(std::memory_order_seq_cst)) return;
        uint32_t k = read.CutPieces.load(std::memory_order_relaxed);
        while (k < read.Pieces && read.Arrived[k].load(std::memory_order_seq_cst) != 0) {
            const uint32_t first = read.PartsOffered;
            if (!read.ReadFailed.load(std::memory_order_relaxed)) CutWarmPiece(read, pass, k);
            if (k + 1 == read.Pieces) read.ReadEnd = ClockReading();
            read.Parts[k] = {first, read.PartsOffered};
            read.Done[k].store(1, std::memory_order_release);
            read.Done[k].notify_all();
            read.CutPieces.store(++k, std::memory_order_relaxed);
        }
        read.CutLock.clear(std::memory_order_seq_cst);
        if (k >= read.Pieces || read.Arrived[k].load(std::memory_order_seq_cst) == 0) return;
    }
}

int64_t Nanoseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Scans the parts of piece k once they are cut; wait: whether to wait for the cut, else only a
// piece already cut is scanned. Returns whether it was.
bool ScanWarmPiece(WarmRead& read, PassStream& pass, int thread, uint32_t k, bool wait) {
    if (read.Done[k].load(std::memory_order_acquire) == 0) {
        if (!wait) return false;
        do read.Done[k].wait(0, std::memory_order_acquire);
        while (read.Done[k].load(std::memory_order_acquire) == 0);
    }
    ScanOfferedParts(pass, thread, read.Parts[k].First, read.Parts[k].End);
    return true;
}

// The most pieces a thread reads before it waits for the cut of the first of them. Normally a piece
// is cut while the next one is read, and one or two are held; a thread that stalls while it reads a
// piece (a busy machine takes its CPU away for milliseconds) holds up the cut behind it, and the
// others read on meanwhile rather than sleep and wait to be woken, which on a busy machine waits for
// a CPU again.
inline constexpr uint32_t MaxHeldPieces = 8;
static_assert(MostWarmSlotsPerThread <= MaxHeldPieces, "a thread holds at most a piece a slot");

}  // namespace

namespace {

// Where thread's next piece k goes: its place in the buffer, or the thread's next slot, placed so
// that the piece's start shares its file offset's place within a page.
uint8_t* WarmPiecePlace(const WarmRead& read, int thread, uint32_t slot, uint32_t k) {
    const uint32_t start = WarmPieceStart(read, k);
    if (read.Layout.SlotsPerThread == 0) return read.Buffer + start;
    uint8_t* const head = read.Settings->MasterBuffer + WarmRingStart +
                          (static_cast<uint64_t>(thread) * read.Layout.SlotsPerThread + slot) * read.Layout.SlotBytes;
    const uint64_t fileOffset = read.FileOffset + (start - read.Front);
    uint8_t* const earliest = head + WarmHeadBytes;
    return earliest + ((fileOffset - reinterpret_cast<uintptr_t>(earliest)) & 4095);
}

}  // namespace

void FeedWarmRead(void* context, PassStream& pass, int thread) {
    auto& read = *static_cast<WarmRead*>(context);
    FileReaders readers{-1, fileno(read.Settings->TextualFile)};  // through the page cache
    int64_t readNanos = 0;
    bool reads = false;
    uint32_t held[MaxHeldPieces];  // pieces read and not yet scanned, in file order
    uint32_t heldCount = 0;
    // In slots: the piece last read into each of the thread's slots (Pieces: none yet), taken in turn.
    uint32_t inSlot[MostWarmSlotsPerThread];
    for (uint32_t& piece : inSlot) piece = read.Pieces;
    uint32_t nextSlot = 0;
    for (;;) {
        const uint32_t k = read.NextPiece.fetch_add(1, std::memory_order_relaxed);
        if (k >= read.Pieces) break;
        reads = true;
        if (!read.ReadFailed.load(std::memory_order_relaxed)) {
            const uint32_t slot = nextSlot;
            if (read.Layout.SlotsPerThread != 0) {
                nextSlot = (nextSlot + 1) % read.Layout.SlotsPerThread;
                // The slot goes once its piece is scanned (this thread's to scan, the oldest first) and
                // the next piece is cut, which copied the line crossing into it out of this slot. That
                // piece is an earlier one than k, as the slots are taken in turn: no thread waits for
                // a piece taken after its own.
                const uint32_t before = inSlot[slot];
                if (before != read.Pieces) {
                    while (heldCount > 0 && held[0] <= before) {
                        ScanWarmPiece(read, pass, thread, held[0], true);
                        for (uint32_t i = 1; i < heldCount; ++i) held[i - 1] = held[i];
                        --heldCount;
                    }
                    std::atomic<uint8_t>& nextCut = read.Done[before + 1];
                    while (nextCut.load(std::memory_order_acquire) == 0) nextCut.wait(0, std::memory_order_acquire);
                }
                inSlot[slot] = k;
            }
            const uint32_t start = WarmPieceStart(read, k);
            uint8_t* const into = WarmPiecePlace(read, thread, slot, k);
            read.At[k] = into;
            const int64_t t0 = Nanoseconds();
            const bool ok = ReadFileBytes(readers, into, read.FileOffset + (start - read.Front),
                                          WarmPieceStart(read, k + 1) - start);
            readNanos += Nanoseconds() - t0;
            if (!ok) read.ReadFailed.store(true, std::memory_order_relaxed);
        }
        read.Arrived[k].store(1, std::memory_order_seq_cst);
        AdvanceWarmCut(read, pass);
        held[heldCount++] = k;
        // Scan what is cut, the oldest piece first; with MaxHeldPieces held, wait for the oldest one's cut.
        uint32_t scanned = 0;
        while (scanned < heldCount &&
               ScanWarmPiece(read, pass, thread, held[scanned], heldCount - scanned == MaxHeldPieces))
            ++scanned;
        for (uint32_t i = scanned; i < heldCount; ++i) held[i - scanned] = held[i];
        heldCount -= scanned;
    }
    for (uint32_t i = 0; i < heldCount; ++i) ScanWarmPiece(read, pass, thread, held[i], true);
    if (!reads) return;
    read.ReadNanos.fetch_add(readNanos, std::memory_order_relaxed);
    read.Readers.fetch_add(1, std::memory_order_relaxed);
}

void EndWarmRead(const WarmRead& read, PassRun& run, int64_t& warmNanos) {
    const int readers = read.Readers.load(std::memory_order_relaxed);
    if (readers > 0) warmNanos += read.ReadNanos.load(std::memory_order_relaxed) / readers;
    run.Positions->Next += read.Bytes - read.Front;
    run.Outcome = read.ReadFailed.load(std::memory_order_relaxed) ? StreamedPass::ReadFailed : read.Outcome;
    run.CarryOverLength = read.CarryOverLength;
    run.ReadEnd = read.ReadEnd;
    if (run.FinalChunk || run.Outcome != StreamedPass::Cut) return;
    if (read.CarryOverAt != nullptr) {
        run.CarryOver = read.CarryOverAt;
        return;
    }
    // The carry-over was cut to a slot's head: read it again, into the place the next pass's buffer
    // takes, so that moving it there moves nothing. The slots are free once the scan has returned.
    const RunSettings& settings = *read.Settings;
    const uint64_t next = read.FileOffset + (read.Bytes - read.Front);
    uint8_t* const place = PlaceBuffer(settings.MasterBuffer, next, read.CarryOverLength);
    FileReaders cached{-1, fileno(settings.TextualFile)};
    if (!ReadFileBytes(cached, place, next - read.CarryOverLength, read.CarryOverLength))
        run.Outcome = StreamedPass::ReadFailed;
    run.CarryOver = place;
}
