/*
 * Reads a pass's bytes into its buffer before the scan starts, then cuts them into slices and
 * offers these to the scan. The read is split among the team's threads with pread when the bytes
 * are cached and numerous enough, and otherwise goes through ReadExactly. ReadWholePass must
 * succeed before FeedWholeRead runs, because the feed takes its slices from the table filled
 * there.
 */
#include "driver/team_fill.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "driver/clock.h"
#include "driver/slice_boundaries.h"

namespace {

struct TeamFill {
    int Descriptor;
    uint8_t* Into;
    uint64_t FileOffset;
    uint64_t Bytes;
    std::atomic<bool> Failed{false};
};

// Where thread i's part of the fill begins, as an offset into it: parts begin on page boundaries of
// the file (and so of the buffer, which shares the file's offset within a page).
uint64_t FillPartStart(const TeamFill& fill, int i, int threads) {
    if (i == 0) return 0;
    if (i == threads) return fill.Bytes;
    const uint64_t nominal = fill.FileOffset + fill.Bytes * static_cast<uint64_t>(i) / static_cast<uint64_t>(threads);
    // Rounds up to a page of the file, then turns back into an offset in the fill. With FileOffset
    // 1000, Bytes 20000 and 4 threads, part 1 has nominal 6000, rounded to 8192, so it begins at
    // 7192.
    const uint64_t aligned = ((nominal + 4095) & ~uint64_t{4095}) - fill.FileOffset;
    // In a short fill the rounding can pass the end; such parts start and end at Bytes and read
    // nothing.
    return aligned < fill.Bytes ? aligned : fill.Bytes;
}

void ReadFillPart(void* context, int thread, int threads) {
    auto& fill = *static_cast<TeamFill*>(context);
    uint64_t at = FillPartStart(fill, thread, threads);
    const uint64_t end = FillPartStart(fill, thread + 1, threads);
    while (at < end) {
        const ssize_t got = pread(fill.Descriptor, fill.Into + at, end - at, static_cast<off_t>(fill.FileOffset + at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {  // an error, or the file ends before its measured size
            fill.Failed.store(true, std::memory_order_relaxed);
            return;
        }
        // pread may return fewer bytes than asked, so the loop goes on behind those it got.
        at += static_cast<uint64_t>(got);
    }
}

}  // namespace

bool TeamFills(const RunSettings& settings, const Team* team, const FilePositions& positions, size_t count) {
    const int descriptor = fileno(settings.TextualFile);
    return team != nullptr && descriptor >= 0 && count >= team->Rule.FillBytes &&
           RangeIsCached(descriptor, positions.Next, count);
}

bool FillPass(const RunSettings& settings, const Team* team, FilePositions& positions, uint8_t* into, size_t count) {
    if (!TeamFills(settings, team, positions, count)) return ReadExactly(settings, positions, into, count);
    TeamFill fill{fileno(settings.TextualFile), into, positions.Next, count};
    team->Run(ReadFillPart, &fill);
    // pread leaves the descriptor's own offset alone, so the position is advanced here by hand.
    positions.Next += count;
    return !fill.Failed.load(std::memory_order_relaxed);
}

bool ReadWholePass(WholeRead& read) {
    PassRun& run = *read.Run;
    const RunSettings& settings = *run.Settings;
    const int64_t t0 = ClockReading();
    // Arrived bytes already stand at the buffer's front; the read fills only the rest behind them.
    const bool readOk =
        FillPass(settings, run.ProgramTeam, *run.Positions, run.Buffer + run.Arrived, run.Bytes - run.Arrived);
    run.ReadEnd = ClockReading();
    run.ReadClocks += run.ReadEnd - t0;
    if (!readOk) {
        run.Outcome = StreamedPass::ReadFailed;
        return false;
    }
    run.Arrived = static_cast<uint32_t>(run.Bytes);
    if (run.FinalChunk) return true;
    const auto bytes = static_cast<uint32_t>(run.Bytes);
    // The order matters: CutSlices needs the carry-over length that FindCarryOver sets.
    if (!FindCarryOver(run.Buffer, bytes, run.CarryOverLength) ||
        !CutSlices(run.Buffer, bytes, run.CarryOverLength, read.Table)) {
        run.Outcome = StreamedPass::TooLongLine;
        return false;
    }
    run.CarryOver = run.Buffer + (bytes - run.CarryOverLength);
    return true;
}

void FeedWholeRead(void* context, PassStream& stream, int) {
    auto& read = *static_cast<WholeRead*>(context);
    const PassRun& run = *read.Run;
    if (run.FinalChunk) {
        OfferRange(stream, FinalChunkSlice, 0, static_cast<uint32_t>(run.Bytes - 1));
        return;
    }
    for (int s = 0; s < SLICE_COUNT; ++s) {
        const SliceRange& slice = read.Table.Slice[s];
        // An empty slice has Start equal to End + 1, while a one-byte slice has them equal and is
        // offered.
        if (slice.Start <= slice.End) OfferRange(stream, s, slice.Start, slice.End);  // empty slices give none
    }
}
