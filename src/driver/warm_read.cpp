#include "driver/warm_read.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "driver/clock.h"
#include "driver/file_readers.h"
#include "scan/scan.h"

namespace {

// The buffer offset at which piece k begins (Bytes for k == Pieces).
uint32_t WarmPieceStart(const WarmRead& read, uint32_t k) {
    if (k == 0) return read.Front;
    const uint64_t at = read.FileOffset / read.PieceBytes * read.PieceBytes + k * read.PieceBytes - read.FileOffset;
    return static_cast<uint32_t>(read.Front + at < read.Bytes ? read.Front + at : read.Bytes);
}

}  // namespace

// Pieces of a quarter of the bytes within 16 KiB to 256 KiB (two of them fit in a core's L2 cache,
// 512 KiB here, until they are scanned), but at least a 512th of them, so that a pass's ranges stay
// within the scan's parts; a multiple of the page.
void BeginWarmRead(WarmRead& read) {
    const uint64_t toRead = read.Bytes - read.Front;
    uint64_t piece = toRead / 4;
    piece = piece < (16u << 10) ? (16u << 10) : piece > (256u << 10) ? (256u << 10) : piece;
    if (piece < toRead / 512 + 1) piece = toRead / 512 + 1;
    read.PieceBytes = (piece + 4095) / 4096 * 4096;
    const uint64_t base = read.FileOffset / read.PieceBytes * read.PieceBytes;
    read.Pieces = static_cast<uint32_t>((read.FileOffset + toRead - base + read.PieceBytes - 1) / read.PieceBytes);
    assert(read.Pieces <= MaxWarmPieces);
    if (!read.FinalChunk) BeginStreamedCut(read.Cut, static_cast<uint32_t>(read.Bytes));
}

namespace {

// Offers the ranges the cut knows once piece k has arrived.
void CutWarmPiece(WarmRead& read, PassStream& pass, uint32_t k) {
    const uint32_t start = WarmPieceStart(read, k);
    const uint32_t end = WarmPieceStart(read, k + 1);
    const bool last = k + 1 == read.Pieces;
    if (read.FinalChunk) {
        const auto* lineFeed = static_cast<const uint8_t*>(memrchr(read.Buffer + start, '\n', end - start));
        if (lineFeed != nullptr) {
            const auto at = static_cast<uint32_t>(lineFeed - read.Buffer);
            read.PartsOffered = OfferRange(pass, FinalChunkSlice, read.Offered, at);
            read.Offered = at + 1;
        }
        if (last && read.Offered < read.Bytes)
            read.PartsOffered = OfferRange(pass, FinalChunkSlice, read.Offered, static_cast<uint32_t>(read.Bytes - 1));
        return;
    }
    int slice;
    SliceRange range;
    while (NextStreamedRange(read.Cut, read.Buffer, 0, end, slice, range))
        read.PartsOffered = OfferRange(pass, slice, range.Start, range.End);
    if (last)
        read.Outcome = EndStreamedCut(read.Cut, read.CarryOverLength) ? StreamedPass::Cut : StreamedPass::TooLongLine;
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

}  // namespace

void FeedWarmRead(void* context, PassStream& pass, int thread) {
    auto& read = *static_cast<WarmRead*>(context);
    FileReaders readers{-1, fileno(read.Settings->TextualFile)};  // through the page cache
    int64_t readNanos = 0;
    bool reads = false;
    uint32_t held[MaxHeldPieces];  // pieces read and not yet scanned, in file order
    uint32_t heldCount = 0;
    for (;;) {
        const uint32_t k = read.NextPiece.fetch_add(1, std::memory_order_relaxed);
        if (k >= read.Pieces) break;
        reads = true;
        if (!read.ReadFailed.load(std::memory_order_relaxed)) {
            const uint32_t start = WarmPieceStart(read, k);
            const int64_t t0 = Nanoseconds();
            const bool ok = ReadFileBytes(readers, read.Buffer + start, read.FileOffset + (start - read.Front),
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
    run.CarryOver = read.Buffer + (read.Bytes - read.CarryOverLength);
    run.ReadEnd = read.ReadEnd;
}
