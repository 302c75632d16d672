#include "driver/slice_boundaries.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "match/limits.h"
#include "support/slice_rules.h"
#include "support/streamed_cut.h"

namespace {

// The table the plain rules give, in the code's types, or nothing when they give a too long line.
struct ReferenceCut {
    bool Ok;
    uint32_t CarryOver;
    SliceTable Table;
};

ReferenceCut CutByTheRules(const std::vector<uint8_t>& buffer) {
    const support::RuleCut rules = support::CutByTheRules(buffer.data(), buffer.size());
    ReferenceCut cut{};
    cut.Ok = rules.Ok;
    cut.CarryOver = static_cast<uint32_t>(rules.CarryOver);
    for (int i = 0; i < SLICE_COUNT; ++i)
        cut.Table.Slice[i] = {static_cast<uint32_t>(rules.Slice[i].Start), static_cast<uint32_t>(rules.Slice[i].End)};
    return cut;
}

bool Cut(const std::vector<uint8_t>& buffer, uint32_t& carry, SliceTable& table) {
    const auto bytes = static_cast<uint32_t>(buffer.size());
    return FindCarryOver(buffer.data(), bytes, carry) && CutSlices(buffer.data(), bytes, carry, table);
}

std::vector<uint8_t> Lines(uint32_t bytes, uint32_t lineLength) {
    std::vector<uint8_t> buffer(bytes, 'a');
    for (uint32_t p = lineLength; p < bytes; p += lineLength + 1) buffer[p] = '\n';
    return buffer;
}

// The cut made as the buffer arrives in these pieces, after `arrived` bytes of carry-over, must give
// the whole buffer's answer (ok, carry, table) and hand out its ranges by their rules.
void ExpectStreamedCutAgrees(const std::vector<uint8_t>& buffer, uint32_t arrived, const std::vector<uint32_t>& pieces,
                             bool ok, uint32_t carry, const SliceTable& table) {
    SCOPED_TRACE(testing::Message() << "streamed after " << arrived << " bytes, first piece " << pieces[0]);
    const support::StreamedOutcome streamed =
        support::CutAsItArrives(buffer.data(), static_cast<uint32_t>(buffer.size()), arrived, pieces);
    ASSERT_EQ(streamed.Error, "");
    ASSERT_EQ(streamed.Ok, ok);
    if (!ok) return;
    EXPECT_EQ(streamed.CarryOver, carry);
    for (int i = 0; i < SLICE_COUNT; ++i) {
        EXPECT_EQ(streamed.Table.Slice[i].Start, table.Slice[i].Start) << "slice " << i;
        EXPECT_EQ(streamed.Table.Slice[i].End, table.Slice[i].End) << "slice " << i;
    }
}

TEST(SliceBoundaries, WindowSizesFollowTheBuffer) {
    EXPECT_EQ(NominalSliceLength(1024), 64u);
    EXPECT_EQ(BoundaryWindow(1024), 56u);
    EXPECT_EQ(NominalSliceLength(1048576), 65536u);
    EXPECT_EQ(BoundaryWindow(1048576), 76440u);
}

TEST(SliceBoundaries, SlicesAreLineAlignedAndCoverTheChunkOnce) {
    for (uint32_t kb : {1u, 2u, 3u, 64u}) {
        for (uint32_t lineLength : {0u, 1u, 9u, 30u}) {
            SCOPED_TRACE(testing::Message() << kb << " KB, lines of " << lineLength);
            const std::vector<uint8_t> buffer = Lines(kb * 1024, lineLength);
            uint32_t carry = 0;
            SliceTable table{};
            ASSERT_TRUE(Cut(buffer, carry, table));
            EXPECT_EQ(table.Slice[0].Start, 0u);
            EXPECT_EQ(table.Slice[15].End, buffer.size() - carry - 1);
            EXPECT_EQ(buffer[table.Slice[15].End], '\n');
            for (int i = 1; i < 16; ++i) {
                EXPECT_EQ(table.Slice[i].Start, table.Slice[i - 1].End + 1);
                EXPECT_EQ(buffer[table.Slice[i - 1].End], '\n');
            }
        }
    }
}

// Each of these buffers hits one seam of the cut; every one is compared with the plain rules.
TEST(SliceBoundaries, SeamsMatchTheRules) {
    struct Seam {
        const char* Name;
        std::vector<uint8_t> Buffer;
        bool Ok;
        int EmptySlice = -1;
    };
    std::vector<Seam> seams;
    {  // An LF exactly on a search point ends the slice at its nominal end.
        std::vector<uint8_t> b = Lines(1024, 200);
        for (int i = 1; i < 16; ++i) b[i * 64 - 1] = '\n';
        seams.push_back({"lf on every search point", b, true});
    }
    {                                              // A line covering a whole nominal slice makes an empty slice.
        std::vector<uint8_t> b = Lines(2048, 20);  // e = 128, W = 140: points 255 and 383 share the LF at 390
        for (int p = 236; p < 390; ++p) b[p] = 'x';
        b[390] = '\n';
        seams.push_back({"line covering a nominal slice", b, true, 2});
    }
    {  // No LF at all.
        seams.push_back({"no line feed", std::vector<uint8_t>(1024, 'a'), false});
    }
    {  // Only the buffer's last byte is an LF: one line, its windows hold no LF.
        std::vector<uint8_t> b(1024, 'a');
        b.back() = '\n';
        seams.push_back({"single line", b, false});
    }
    {  // A line covering search point 3 ending exactly W bytes after it: no LF in the window.
        std::vector<uint8_t> b = Lines(1024, 10);
        for (int p = 150; p <= 191 + 56; ++p) b[p] = 'y';
        b[191 + 56] = '\n';
        seams.push_back({"line ending just past a window", b, false});
    }
    {  // The same line ending on the window's last byte is fine.
        std::vector<uint8_t> b = Lines(1024, 10);
        for (int p = 150; p <= 191 + 55; ++p) b[p] = 'y';
        b[191 + 55] = '\n';
        seams.push_back({"line ending on a window's last byte", b, true});
    }
    {  // The chunk's last complete line covers the 15th search point: slice 15 would be one LF.
        std::vector<uint8_t> b = Lines(1024, 10);
        for (int p = 958; p < 1024; ++p) b[p] = 'z';
        b[970] = '\n';
        seams.push_back({"last line covers the 15th point", b, false});
    }
    {  // The chunk ends with an empty line right behind the 15th boundary.
        std::vector<uint8_t> b(1024, 'q');
        for (int p = 10; p < 950; p += 11) b[p] = '\n';
        for (int p = 950; p < 1024; ++p) b[p] = 'q';
        b[959] = '\n';
        b[960] = '\n';
        seams.push_back({"empty last line behind the 15th boundary", b, false});
    }
    {  // A carry-over longer than a nominal slice puts the 15th window behind the chunk's last LF.
        std::vector<uint8_t> b = Lines(1024, 10);
        for (int p = 850; p < 1024; ++p) b[p] = 'c';
        seams.push_back({"long carry-over", b, false});
    }
    for (const Seam& seam : seams) {
        SCOPED_TRACE(seam.Name);
        const ReferenceCut expected = CutByTheRules(seam.Buffer);
        uint32_t carry = 0;
        SliceTable table{};
        const bool ok = Cut(seam.Buffer, carry, table);
        EXPECT_EQ(ok, seam.Ok);
        ASSERT_EQ(ok, expected.Ok);
        // Cut as it arrives, a byte at a time and in pieces that end exactly at the seams' LFs.
        for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{1}, std::vector<uint32_t>{63, 1, 64}}) {
            ExpectStreamedCutAgrees(seam.Buffer, 0, pieces, ok, carry, table);
        }
        if (!ok) continue;
        EXPECT_EQ(carry, expected.CarryOver);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(table.Slice[i].Start, expected.Table.Slice[i].Start) << "slice " << i;
            EXPECT_EQ(table.Slice[i].End, expected.Table.Slice[i].End) << "slice " << i;
            EXPECT_EQ(table.Slice[i].Start == table.Slice[i].End + 1, i == seam.EmptySlice) << "slice " << i;
        }
    }
}

TEST(SliceBoundaries, RandomBuffersMatchTheRules) {
    std::mt19937 random(20261221);
    for (int round = 0; round < 3000; ++round) {
        const uint32_t bytes = 1024 * (1 + random() % 4);
        const uint32_t meanLine = 1 + random() % 120;
        std::vector<uint8_t> buffer(bytes, 'a');
        for (uint8_t& byte : buffer)
            if (random() % meanLine == 0) byte = '\n';
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << bytes << " bytes, mean line " << meanLine);
        const ReferenceCut expected = CutByTheRules(buffer);
        uint32_t carry = 0;
        SliceTable table{};
        const bool ok = Cut(buffer, carry, table);
        ASSERT_EQ(ok, expected.Ok);
        if (round % 4 == 0) {
            const std::vector<uint32_t> pieces = {1 + static_cast<uint32_t>(random() % 300),
                                                  1 + static_cast<uint32_t>(random() % 7)};
            ExpectStreamedCutAgrees(buffer, static_cast<uint32_t>(random() % bytes), pieces, ok, carry, table);
        }
        if (!ok) continue;
        ASSERT_EQ(carry, expected.CarryOver);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(table.Slice[i].Start, expected.Table.Slice[i].Start) << "slice " << i;
            ASSERT_EQ(table.Slice[i].End, expected.Table.Slice[i].End) << "slice " << i;
        }
    }
}

// The largest Master-Buffer, LargestMasterBufferSize KB = 2^31 - 1024 bytes, where the last window's
// nominal end lies past the buffer (15 e + W > 2^31) and is cut back to the chunk's last LF. The
// buffer is an anonymous mapping that reserves nothing: its untouched pages read as NUL, so only the
// pages the windows read and the few that get an LF become present. An inaccessible page follows it.
class LazyBuffer {
public:
    explicit LazyBuffer(uint64_t bytes) {
        page_ = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        mapped_ = (bytes + page_ - 1) / page_ * page_ + page_;
        void* mapping =
            mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapping != MAP_FAILED) {
            base_ = static_cast<uint8_t*>(mapping) + (mapped_ - page_ - bytes);  // the last byte just before the guard
            if (mprotect(static_cast<uint8_t*>(mapping) + mapped_ - page_, page_, PROT_NONE) != 0) base_ = nullptr;
        }
        mapping_ = mapping;
    }
    ~LazyBuffer() {
        if (mapping_ != MAP_FAILED) munmap(mapping_, mapped_);
    }
    LazyBuffer(const LazyBuffer&) = delete;
    LazyBuffer& operator=(const LazyBuffer&) = delete;

    const uint8_t* Data() const { return base_; }
    // Puts an LF at each offset, after taking back those of the previous call.
    void SetLineFeeds(const std::vector<uint64_t>& offsets) {
        for (uint64_t at : written_) base_[at] = 0;
        written_ = offsets;
        for (uint64_t at : written_) base_[at] = '\n';
    }

private:
    uint64_t page_ = 0, mapped_ = 0;
    void* mapping_ = MAP_FAILED;
    uint8_t* base_ = nullptr;
    std::vector<uint64_t> written_;
};

TEST(SliceBoundaries, LargestBufferIsCutByTheRules) {
    const uint32_t bytes = static_cast<uint32_t>(LargestMasterBufferSize) * 1024;
    const uint64_t e = NominalSliceLength(bytes);
    const uint64_t w = BoundaryWindow(bytes);
    ASSERT_GT(15 * e + w, uint64_t{1} << 31) << "the last window must reach past 2^31 for this test to mean anything";
    LazyBuffer buffer(bytes);
    if (buffer.Data() == nullptr) GTEST_SKIP() << "cannot map " << bytes << " bytes lazily here";

    const uint64_t lastLineFeed = bytes - 1 - 700;  // a carry-over of 700 bytes
    auto withBoundaries = [&](int upTo, std::vector<uint64_t> more) {
        for (int i = 1; i <= upTo; ++i) more.push_back(i * e - 1 + 1000 * i);  // inside window i
        return more;
    };
    struct Case {
        const char* Name;
        std::vector<uint64_t> LineFeeds;
        bool Ok;
        int EmptySlice = -1;
    };
    const std::vector<Case> cases = {
        {"an LF early in every window", withBoundaries(15, {lastLineFeed}), true},
        {"boundary 15 two bytes before the chunk's last LF", withBoundaries(14, {lastLineFeed - 2, lastLineFeed}),
         true},
        {"boundary 15 only at the chunk's last LF", withBoundaries(14, {lastLineFeed}), false},
        {"a line over nominal slice 14 ending on window 14's last byte",
         withBoundaries(13, {14 * e + w - 2, lastLineFeed}), true, 14},
        {"the same line one byte longer", withBoundaries(13, {14 * e + w - 1, lastLineFeed}), false},
        {"a carry-over longer than a nominal slice", withBoundaries(14, {15 * e - 100}), false},
        {"an LF on the buffer's last byte", withBoundaries(15, {uint64_t{bytes} - 1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        buffer.SetLineFeeds(c.LineFeeds);
        const support::RuleCut expected = support::CutByTheRules(buffer.Data(), bytes);
        ASSERT_EQ(expected.Ok, c.Ok) << "the case does not test what its name says";
        uint32_t carry = 0;
        SliceTable table{};
        const bool ok = FindCarryOver(buffer.Data(), bytes, carry) && CutSlices(buffer.Data(), bytes, carry, table);
        EXPECT_EQ(ok, c.Ok);
        if (!ok || !c.Ok) continue;
        EXPECT_EQ(carry, expected.CarryOver);
        for (int i = 0; i < SLICE_COUNT; ++i) {
            EXPECT_EQ(table.Slice[i].Start, expected.Slice[i].Start) << "slice " << i;
            EXPECT_EQ(table.Slice[i].End, expected.Slice[i].End) << "slice " << i;
            EXPECT_EQ(table.Slice[i].Start == table.Slice[i].End + 1, i == c.EmptySlice) << "slice " << i;
        }
    }
}

}  // namespace
