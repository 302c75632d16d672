// The slice boundary search (FindCarryOver, then CutSlices) against the rules written out plainly
// (tests/support/slice_rules.h),
// and against the invariants of a slice table: slices in order, each line-aligned, together covering
// the chunk exactly once, and a failure exactly when the rules give one.
//
// Input layout: buffer size choice (3 bytes), line length scale, filler byte, flags, then one byte
// per line giving its length. The buffer is filled line by line (LF after each), repeating the
// lengths when the flags say so, else leaving the rest as one long partial line; it lies right
// before an inaccessible page, so a window that reads past the buffer faults. The same buffer is cut
// once more as it arrives (StreamedCut), in pieces the size field and the flags choose, into memory
// that lets go of every byte handed out (overwritten with LFs, and again with bytes without LF), and
// must give the same answer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/slice_boundaries.h"
#include "fuzz_support.h"
#include "support/slice_rules.h"
#include "support/streamed_cut.h"

namespace {

constexpr uint32_t MaxBuffer = 64 * 1024;

// What any successful table must satisfy, stated without the window rules.
void CheckTableInvariants(const std::vector<uint8_t>& buffer, uint32_t carryOver, const SliceTable& table) {
    const auto chunkEnd = static_cast<uint32_t>(buffer.size() - carryOver - 1);
    if (buffer[chunkEnd] != '\n') fuzz::Disagree("slices: the chunk does not end with an LF");
    uint32_t next = 0;  // the first byte no slice has covered yet
    for (int s = 0; s < SLICE_COUNT; ++s) {
        const SliceRange& slice = table.Slice[s];
        if (slice.Start != next) fuzz::Disagree("slices: slice %d starts at %u, not at %u", s, slice.Start, next);
        if (slice.End + 1 < slice.Start) fuzz::Disagree("slices: slice %d ends at %u before it starts", s, slice.End);
        if (slice.End + 1 == slice.Start) {
            if (s == SLICE_COUNT - 1) fuzz::Disagree("slices: slice 15 is empty");
            continue;
        }
        if (buffer[slice.End] != '\n') fuzz::Disagree("slices: slice %d ends at %u, which is no LF", s, slice.End);
        next = slice.End + 1;
    }
    if (next != chunkEnd + 1) fuzz::Disagree("slices cover up to %u, the chunk up to %u", next, chunkEnd + 1);
    if (table.Slice[SLICE_COUNT - 1].Start >= table.Slice[SLICE_COUNT - 1].End)
        fuzz::Disagree("slices: slice 15 holds fewer than two bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::GuardedRegion region(MaxBuffer);

    fuzz::InputReader input(data, size);
    const uint8_t sizeChoice = input.Byte();
    const uint16_t sizeField = input.Word();
    // Mostly whole KB as in a run (1 KB, with its window shorter than a slice, is the sharpest);
    // sometimes any size the functions accept.
    const uint32_t bytes = sizeChoice < 192 ? 1024u * (1 + sizeChoice % 64) : 1024u + sizeField % (MaxBuffer - 1023);
    const uint32_t scale = 1 + input.Byte();
    uint8_t filler = input.Byte();
    if (filler == '\n') filler = 'x';
    const uint8_t flags = input.Byte();
    size_t lineCount = input.Remaining();
    const uint8_t* lengths = input.Take(lineCount);

    std::vector<uint8_t> buffer(bytes, filler);
    size_t at = 0;
    for (size_t line = 0; lineCount != 0 && at < bytes; ++line) {
        if (line == lineCount && (flags & 1) == 0) break;
        at += (size_t{lengths[line % lineCount]} * scale) >> 3;
        if (at < bytes) buffer[at++] = '\n';
    }

    const support::RuleCut expected = support::CutByTheRules(buffer.data(), buffer.size());
    const std::vector<uint32_t> pieces = {1u + sizeField % 4096u, 1u + (flags >> 1)};
    const support::StreamedOutcome streamed =
        support::CutAsItArrives(buffer.data(), bytes, (sizeField * 7u) % bytes, pieces);
    if (!streamed.Error.empty()) fuzz::Disagree("streamed cut of %u bytes: %s", bytes, streamed.Error.c_str());
    if (streamed.Ok != expected.Ok)
        fuzz::Disagree("streamed cut of %u bytes: cut %d, the rules %d", bytes, streamed.Ok, expected.Ok);
    for (int s = 0; streamed.Ok && s < SLICE_COUNT; ++s) {
        if (streamed.Table.Slice[s].Start != expected.Slice[s].Start ||
            streamed.Table.Slice[s].End != expected.Slice[s].End)
            fuzz::Disagree("streamed slice %d of %u bytes: %u..%u, the rules %llu..%llu", s, bytes,
                           streamed.Table.Slice[s].Start, streamed.Table.Slice[s].End,
                           static_cast<unsigned long long>(expected.Slice[s].Start),
                           static_cast<unsigned long long>(expected.Slice[s].End));
    }
    const uint8_t* guarded = region.PlaceAtEnd(buffer.data(), bytes);
    uint32_t carryOver = 0xFFFFFFFFu;
    const bool found = FindCarryOver(guarded, bytes, carryOver);
    if (found != expected.HasLineFeed)
        fuzz::Disagree("carry-over of %u bytes: found an LF %d, the rules %d", bytes, found, expected.HasLineFeed);
    if (!found) return 0;
    if (carryOver != expected.CarryOver)
        fuzz::Disagree("carry-over of %u bytes: %u, the rules %llu", bytes, carryOver,
                       static_cast<unsigned long long>(expected.CarryOver));

    SliceTable table{};
    const bool cut = CutSlices(guarded, bytes, carryOver, table);
    if (cut != expected.Ok) fuzz::Disagree("slices of %u bytes: cut %d, the rules %d", bytes, cut, expected.Ok);
    if (!cut) return 0;
    CheckTableInvariants(buffer, carryOver, table);
    for (int s = 0; s < SLICE_COUNT; ++s) {
        if (table.Slice[s].Start != expected.Slice[s].Start || table.Slice[s].End != expected.Slice[s].End)
            fuzz::Disagree("slice %d of %u bytes: %u..%u, the rules %llu..%llu", s, bytes, table.Slice[s].Start,
                           table.Slice[s].End, static_cast<unsigned long long>(expected.Slice[s].Start),
                           static_cast<unsigned long long>(expected.Slice[s].End));
    }
    return 0;
}
