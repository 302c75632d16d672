// The turn of the dump, driven from one thread: the parts of a scan end in every order of a small
// scan and in random orders of a large one, their records held in memory or in the stores, and the
// dump always holds them in part order. Where a batch can be held nowhere, the dump is a prefix of
// the full result and the failure is reported.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "scan/record_order.h"
#include "scan/scan.h"
#include "support/stream_content.h"

namespace {

using support::StreamContent;

// One scan of parts whose records are known: part p writes RecordsOf(p) records of 20,000 bytes or
// so, which fill a batch every six records, so most parts hand on whole batches before they end.
class OrderedScan {
public:
    explicit OrderedScan(uint32_t parts) : parts_(parts), batches_(parts) {
        settings_.SearchRegime = Regime::Wildcards;
        settings_.PatternBuffer[0] = '*';
        settings_.PatternLength = 1;
        settings_.TextualFileName = "words.txt";
        settings_.TextualFileNameLength = 9;
        settings_.DumpFile = std::tmpfile();
        for (uint32_t p = 0; p < parts; ++p) {
            for (uint32_t r = 0; r < RecordsOf(p); ++r) expected_ += Xgram(p, r) + "\r\n";
            batches_[p].Part = static_cast<int32_t>(p);
        }
    }
    ~OrderedScan() { std::fclose(settings_.DumpFile); }

    // Scans and ends the parts one after another in the given order, one part's records written
    // before the next part starts (a part never holds the turn while it scans, unless it is next).
    void EndInOrder(const std::vector<uint32_t>& order) {
        BeginPass(parts_);
        for (const uint32_t p : order) {
            RecordBatch& batch = batches_[p];
            batch.Used = 0;
            for (uint32_t r = 0; r < RecordsOf(p); ++r) {
                const std::string xgram = Xgram(p, r);
                WriteRecord(settings_, batch, reinterpret_cast<const uint8_t*>(xgram.data()),
                            static_cast<uint32_t>(xgram.size()));
            }
            EndPart(settings_, batch, p);
        }
        EndPass();
    }

    const RunSettings& Settings() const { return settings_; }
    const std::string& Expected() const { return expected_; }
    std::string Dump() { return StreamContent(settings_.DumpFile); }

private:
    static uint32_t RecordsOf(uint32_t p) { return (p * 7) % 16; }  // 0 to 15: empty parts too
    static std::string Xgram(uint32_t p, uint32_t r) {
        return std::to_string(p) + ":" + std::to_string(r) + std::string(20000 + (p * 31 + r * 17) % 997, 'x');
    }

    uint32_t parts_;
    RunSettings settings_;
    std::vector<RecordBatch> batches_;
    std::string expected_;
};

struct Hold {
    const char* Name;
    uint64_t MemoryBound;
};
const Hold kHolds[] = {{"in memory", MemoryHoldBytes}, {"in the stores", 0}, {"in both", 300000}};

TEST(RecordOrder, EveryOrderOfEndingGivesTheDumpInPartOrder) {
    for (const Hold& hold : kHolds) {
        SCOPED_TRACE(hold.Name);
        ResetRecordOrder();
        SetMemoryHoldBound(hold.MemoryBound);
        // Every order of five parts.
        std::vector<uint32_t> order(5);
        std::iota(order.begin(), order.end(), 0u);
        do {
            OrderedScan scan(5);
            scan.EndInOrder(order);
            ASSERT_TRUE(scan.Dump() == scan.Expected()) << testing::PrintToString(order);
        } while (std::next_permutation(order.begin(), order.end()));
        // Random orders of a large scan.
        std::mt19937 random(11);
        order.resize(300);
        std::iota(order.begin(), order.end(), 0u);
        for (int round = 0; round < 3; ++round) {
            std::shuffle(order.begin(), order.end(), random);
            OrderedScan scan(300);
            scan.EndInOrder(order);
            ASSERT_TRUE(scan.Dump() == scan.Expected()) << "round " << round;
            EXPECT_FALSE(StoreWriteFailed());
            EXPECT_FALSE(DumpWriteFailed(scan.Settings()));
        }
    }
    SetMemoryHoldBound(MemoryHoldBytes);
}

// No file can be opened any more, so no store can be made: the later parts' full batches are lost,
// and the dump must stop at the first lost batch, whatever was held behind it.
TEST(RecordOrder, BatchesHeldNowhereLeaveAPrefixAndAFailure) {
    ResetRecordOrder();
    // Room in memory for one full batch, and then for the short last batches of later parts: those
    // are held after an earlier part's batch was lost, and must not reach the dump either.
    SetMemoryHoldBound(200000);
    std::string dump, expected;
    bool storeFailed = false;
    {
        OrderedScan scan(64);
        rlimit previous;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
        const int lowestFree = dup(0);
        ASSERT_GE(lowestFree, 0);
        close(lowestFree);
        rlimit none = previous;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        // Parts 1 to 63 end in turn, all before part 0: each holds all its records.
        std::vector<uint32_t> order(64);
        std::iota(order.begin(), order.end(), 1u);
        order.back() = 0;
        scan.EndInOrder(order);
        setrlimit(RLIMIT_NOFILE, &previous);
        dump = scan.Dump();
        expected = scan.Expected();
        storeFailed = StoreWriteFailed();
    }
    ResetRecordOrder();
    SetMemoryHoldBound(MemoryHoldBytes);
    EXPECT_TRUE(storeFailed);
    EXPECT_LT(dump.size(), expected.size());
    EXPECT_GT(dump.size(), 100000u) << "the batch held before the first loss reaches the dump";
    EXPECT_TRUE(expected.compare(0, dump.size(), dump) == 0) << "the dump is a prefix of the full result";
}

}  // namespace
