// The turn of the dump, driven from one thread: the parts of a scan end in every order of a small
// scan and in random orders of a large one, their records held in memory or in the stores, and the
// dump always holds them in part order. Where a batch can be held nowhere, the dump is a prefix of
// the full result and the failure is reported.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>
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
    explicit OrderedScan(uint32_t parts, FILE* dump = std::tmpfile()) : parts_(parts), batches_(parts) {
        settings_.SearchRegime = Regime::Wildcards;
        settings_.PatternBuffer[0] = '*';
        settings_.PatternLength = 1;
        settings_.TextualFileName = "words.txt";
        settings_.TextualFileNameLength = 9;
        settings_.DumpFile = dump;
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
            WriteRecordsOf(p, batch);
            EndPart(settings_, batch, p);
        }
        EndPass();
    }

    // Scans the parts with threads that take them in ascending order as they come free, as the team
    // does: the parts behind the turn fill the hold, and wait for room or for their turn.
    void EndByThreads(int threads) {
        BeginPass(parts_);
        std::atomic<uint32_t> next{0};
        std::vector<std::thread> team;
        for (int t = 0; t < threads; ++t) {
            team.emplace_back([&, t] {
                RecordBatch& batch = batches_[parts_ + static_cast<uint32_t>(t)];
                for (uint32_t p = next.fetch_add(1); p < parts_; p = next.fetch_add(1)) {
                    batch.Part = static_cast<int32_t>(p);
                    batch.Used = 0;
                    WriteRecordsOf(p, batch);
                    EndPart(settings_, batch, p);
                }
            });
        }
        for (std::thread& thread : team) thread.join();
        EndPass();
    }
    // Room for the batches of that many threads, behind the parts' own.
    void AddThreadBatches(int threads) { batches_.resize(parts_ + static_cast<uint32_t>(threads)); }

    const RunSettings& Settings() const { return settings_; }
    const std::string& Expected() const { return expected_; }
    std::string Dump() { return StreamContent(settings_.DumpFile); }

private:
    void WriteRecordsOf(uint32_t p, RecordBatch& batch) {
        for (uint32_t r = 0; r < RecordsOf(p); ++r) {
            const std::string xgram = Xgram(p, r);
            WriteRecord(settings_, batch, reinterpret_cast<const uint8_t*>(xgram.data()),
                        static_cast<uint32_t>(xgram.size()));
        }
    }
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

// The write calls this process has made so far (/proc/self/io), -1 where the kernel does not count them.
int64_t WriteCalls() {
    FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr) return -1;
    char line[128];
    int64_t calls = -1;
    while (calls < 0 && std::fgets(line, sizeof line, io) != nullptr)
        if (std::strncmp(line, "syscw: ", 7) == 0) calls = std::strtoll(line + 7, nullptr, 10);
    std::fclose(io);
    return calls;
}

// Part 0 ends last: its scanner passes the turn over every other part, which have all ended and hold
// their records in memory, and writes them behind its own in large writes (one a part, 16 KiB each
// for a dense warm pass, took twice as long), in part order.
TEST(RecordOrder, AHandOverOverEndedPartsWritesTheirRecordsTogether) {
    ResetRecordOrder();
    if (WriteCalls() < 0) GTEST_SKIP() << "no count of write calls in /proc/self/io";
    constexpr uint32_t parts = 40;  // about 6 MB of records: all held in memory
    std::vector<uint32_t> order(parts);
    std::iota(order.begin(), order.end(), 1u);
    order.back() = 0;
    OrderedScan scan(parts);
    const int64_t before = WriteCalls();
    scan.EndInOrder(order);
    const int64_t calls = WriteCalls() - before;
    const std::string dump = scan.Dump();
    ASSERT_TRUE(dump == scan.Expected());
    EXPECT_EQ(StoredBytes(), 0u);
    // Every write but the last carries more than WriteBytes less one batch.
    const int64_t most = static_cast<int64_t>(dump.size() / (DumpGather::WriteBytes - RecordBatchBytes)) + 1;
    EXPECT_LE(calls, most) << "the held records of " << parts << " parts, " << dump.size() << " bytes";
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

// Threads that take the parts in order, as the team does, outrun the turn: with room in memory for a
// few batches, the later parts wait for room or for their own turn, and the dump is in part order.
TEST(RecordOrder, PartsThatOutrunTheHoldWaitForRoomOrTheirTurn) {
    for (const uint64_t bound : {uint64_t{4} * RecordBatchBytes, uint64_t{300000}}) {
        SCOPED_TRACE(bound);
        ResetRecordOrder();
        SetMemoryHoldBound(bound);
        OrderedScan scan(300);
        scan.AddThreadBatches(8);
        scan.EndByThreads(8);
        EXPECT_TRUE(scan.Dump() == scan.Expected());
        EXPECT_FALSE(StoreWriteFailed());
        EXPECT_FALSE(DumpWriteFailed(scan.Settings()));
    }
    SetMemoryHoldBound(MemoryHoldBytes);
}

// The stores hold every batch (no room in memory) until a write to them fails (a file size limit):
// that batch is lost, the dump stops at it, a prefix of the full result, and the failure is told.
TEST(RecordOrder, AFailedStoreWriteLeavesAPrefixAndAFailure) {
    ResetRecordOrder();
    SetMemoryHoldBound(0);
    std::string dump, expected;
    bool storeFailed = false;
    {
        OrderedScan scan(64);
        rlimit previous;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        rlimit small = previous;
        small.rlim_cur = 1u << 20;  // each store takes a MiB, then its writes fail
        void (*const handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        std::vector<uint32_t> order(64);
        std::iota(order.begin(), order.end(), 1u);
        order.back() = 0;
        scan.EndInOrder(order);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, handler);
        dump = scan.Dump();
        expected = scan.Expected();
        storeFailed = StoreWriteFailed();
        EXPECT_GE(StoredBytes(), uint64_t{1} << 20) << "the stores held batches up to their limit";
    }
    ResetRecordOrder();
    SetMemoryHoldBound(MemoryHoldBytes);
    EXPECT_TRUE(storeFailed);
    EXPECT_LT(dump.size(), expected.size());
    EXPECT_GE(dump.size(), size_t{1} << 20) << "what the stores held before the loss reaches the dump";
    EXPECT_TRUE(expected.compare(0, dump.size(), dump) == 0) << "the dump is a prefix of the full result";
}

// A dump that takes no write (a full device) while later parts are held in memory at the bound: every
// held batch is freed all the same, so the next scan has the whole hold for itself again.
TEST(RecordOrder, AFailedDumpWriteAtTheHoldsBoundFreesTheHold) {
    ResetRecordOrder();
    SetMemoryHoldBound(4 * RecordBatchBytes);
    {
        FILE* full = std::fopen("/dev/full", "wb");
        ASSERT_NE(full, nullptr);
        OrderedScan scan(300, full);
        scan.AddThreadBatches(8);
        scan.EndByThreads(8);
        EXPECT_TRUE(DumpWriteFailed(scan.Settings()));
        EXPECT_FALSE(StoreWriteFailed());
    }
    // Each odd part ends before the even one ahead of it, so it holds its batches, which fit into
    // the hold only if the failed scan freed it.
    ResetRecordOrder();
    OrderedScan scan(300);
    std::vector<uint32_t> order(300);
    for (uint32_t p = 0; p < 300; ++p) order[p] = p ^ 1;
    scan.EndInOrder(order);
    EXPECT_TRUE(scan.Dump() == scan.Expected());
    EXPECT_EQ(StoredBytes(), 0u) << "the failed scan left the hold in use";
    SetMemoryHoldBound(MemoryHoldBytes);
}

// A batch that finds the hold full while a dump write lasts waits for the room the write frees, and
// waits asleep: a write held open here for 400 ms costs the waiting thread little processor time
// (it once spun on the hold's lock for as long as the write lasted).
TEST(RecordOrder, ABatchWaitingThroughALongDumpWriteSleeps) {
    ResetRecordOrder();
    SetMemoryHoldBound(RecordBatchBytes);  // room for one full batch
    static RecordBatch first, second;      // 128 KB each: kept off the stack
    for (RecordBatch* batch : {&first, &second}) {
        batch->Used = RecordBatchBytes;
        std::memset(batch->Bytes, batch == &first ? 'a' : 'b', RecordBatchBytes);
    }
    first.Part = 1;
    second.Part = 2;
    bool (*const turnNeverComes)(int32_t) = [](int32_t) { return false; };
    std::vector<HeldBatch> heldFirst, heldSecond;
    ASSERT_EQ(HoldRecords(first, heldFirst, turnNeverComes), HoldOutcome::Held);
    NoteDumpWrite(true);
    std::atomic<int64_t> waiterMicros{-1};
    HoldOutcome outcome = HoldOutcome::Lost;
    std::thread waiter([&] {
        outcome = HoldRecords(second, heldSecond, turnNeverComes);
        rusage usage;
        getrusage(RUSAGE_THREAD, &usage);
        waiterMicros = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * int64_t{1000000} + usage.ru_utime.tv_usec +
                       usage.ru_stime.tv_usec;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    FILE* dump = std::tmpfile();
    ASSERT_NE(dump, nullptr);
    EXPECT_TRUE(WriteHeld(fileno(dump), heldFirst, true));  // the write ends and frees the first batch's room
    waiter.join();
    EXPECT_EQ(outcome, HoldOutcome::Held);
    EXPECT_LT(waiterMicros.load(), 100000) << "the waiting batch used the processor while the write lasted";
    EXPECT_TRUE(WriteHeld(fileno(dump), heldSecond, true));
    EXPECT_EQ(StreamContent(dump), std::string(RecordBatchBytes, 'a') + std::string(RecordBatchBytes, 'b'));
    std::fclose(dump);
    ResetRecordOrder();
    SetMemoryHoldBound(MemoryHoldBytes);
}

}  // namespace
