// The read loop driven directly, on the main thread and with a team: a multi-pass run through tiny
// buffers loses and doubles no line, and reads that come up short or fail stop the run instead of
// scanning stale bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"
#include "driver/file_readers.h"
#include "driver/number_format.h"
#include "driver/read_loop.h"
#include "driver/report.h"
#include "driver/room.h"
#include "driver/slice_boundaries.h"
#include "driver/warm_read.h"
#include "scan/scan.h"
#include "support/line_rules.h"

namespace {

// The single-thread program's threading: no team.
const ProgramThreading InOrder{"", nullptr};

// A team of five plain threads that scans everything, however small, in parts, faults the room in
// whatever its size, and reads a pass that is read whole before its scan in page-aligned parts from
// 2 KiB on, leaving smaller ones to the stream: the stream must go on where the team's reads ended.
void RunOnFiveThreads(TeamWork work, void* context) {
    constexpr int threads = 5;
    std::vector<std::thread> team;
    for (int t = 1; t < threads; ++t) team.emplace_back(work, context, t, threads);
    work(context, 0, threads);
    for (std::thread& thread : team) thread.join();
}
int FiveThreads() { return 5; }
const Team FiveThreadTeam{FiveThreads, RunOnFiveThreads, {{{0, 0}, {0, 0}, {0, 0}}, 2048, 0}};
const ProgramThreading WithTeam{"", &FiveThreadTeam};

struct Threading {
    const char* Name;
    const ProgramThreading* Program;
};
const Threading kThreadings[] = {{"main thread", &InOrder}, {"team of five", &WithTeam}};

std::string ReadAll(FILE* file) {
    std::string content;
    std::rewind(file);
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) content.append(block, got);
    return content;
}

// Settings of a wildcards run with the pattern "*" (every xgram matches) and plain records.
struct StarRun {
    RunSettings Settings;
    std::vector<uint8_t> Buffer;
    std::string DumpPath;

    // directRoom: the room as set-up makes it where reads may go straight from the device into it.
    StarRun(FILE* textual, uint64_t fileSize, uint32_t kilobytes, bool directRoom = false)
        : Buffer(directRoom ? 0 : MasterBufferRoomBytes(kilobytes * 1024) + 64) {
        ResetSliceCounters();
        InitLevenshteinBorders();
        Settings.SearchRegime = Regime::Wildcards;
        Settings.PatternBuffer[0] = '*';
        Settings.PatternLength = 1;
        Settings.TypedPattern = Settings.PatternBuffer;
        Settings.LineBound = WildcardsLineBound;
        Settings.PatternSourceInfo = false;
        Settings.MasterBufferBytes = kilobytes * 1024;
        Settings.MasterBuffer = Buffer.data() + 64;
        if (directRoom) {
            EXPECT_EQ(posix_memalign(&Aligned, 2u << 20, MasterBufferRoomBytes(kilobytes * 1024) + 64 + DirectReadTail),
                      0);
            Settings.MasterBuffer = static_cast<uint8_t*>(Aligned) + 64;
            Settings.RoomTakesDirectReads = true;
        }
        Settings.TextualFileName = "input.txt";
        Settings.TextualFileNameLength = 9;
        Settings.TextualFile = textual;
        Settings.FileSize = fileSize;
        char path[] = "/tmp/mirelund-read-loop-XXXXXX";
        const int fd = mkstemp(path);
        DumpPath = path;
        Settings.DumpFile = fdopen(fd, "wb");
    }
    ~StarRun() {
        std::remove(DumpPath.c_str());
        std::free(Aligned);
    }
    void* Aligned = nullptr;

    int Run(std::string& output, const ProgramThreading& threading = InOrder) {
        testing::internal::CaptureStdout();
        int64_t freadClocks = 0;
        int status = RunReadLoop(Settings, threading, freadClocks);
        if (status == 0) status = ReportRun(Settings, freadClocks);
        output = testing::internal::GetCapturedStdout();
        return status;
    }
    std::string Dump() const {
        FILE* file = std::fopen(DumpPath.c_str(), "rb");
        std::string content = ReadAll(file);
        std::fclose(file);
        return content;
    }
};

FILE* TemporaryFileWith(const std::string& content) {
    FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    return file;
}

// What the dump must hold: every line once, in file order (one thread), CR and LF replaced by CR LF;
// empty lines are skipped, and the last line counts even without an LF.
std::string ExpectedRecords(const std::string& content) {
    std::string records;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        const bool terminated = end != std::string::npos;
        if (!terminated) end = content.size();
        std::string line = content.substr(start, end - start);
        if (!line.empty()) {
            if (line.back() == '\r') line.pop_back();
            records += line + "\r\n";
        }
        start = end + 1;
    }
    return records;
}

TEST(ReadLoop, EveryLineReachesTheDumpOnceThroughTinyBuffers) {
    std::mt19937 random(7);
    for (uint32_t kilobytes : {1u, 2u, 3u}) {
        for (int round = 0; round < 6; ++round) {
            std::string content;
            const size_t size = 5000 + random() % 40000;
            while (content.size() < size) {
                // Lines well inside the boundary window (56 bytes for 1 KB), so no pass can fail.
                const int length = static_cast<int>(random() % (kilobytes == 1 ? 20 : 40));
                for (int i = 0; i < length; ++i) content += static_cast<char>('a' + random() % 26);
                if (random() % 5 == 0) content += '\r';
                content += '\n';
            }
            if (round % 2 == 1) content.resize(content.size() - 1 - round);  // a last line without LF
            if (round == 4) content.resize((content.size() / (kilobytes * 1024)) * kilobytes * 1024);  // exact passes
            SCOPED_TRACE(testing::Message()
                         << kilobytes << " KB, round " << round << ", " << content.size() << " bytes");
            // A team whose rule takes the passes whose chunk is at most 12 bytes short of the buffer and
            // leaves the others to the one thread's window: readers of both kinds take turns from pass to
            // pass (the window reads through the stream, the team's threads with pread), and the stream
            // must go on where the team's reads ended.
            const uint64_t most = uint64_t{kilobytes} * 1024 - 12;
            const Team sometimes{FiveThreads, RunOnFiveThreads, {{{most, most}, {most, most}, {most, most}}, most, 0}};
            const ProgramThreading someTeamPasses{"", &sometimes};
            const Threading mixed{"team for some passes", &someTeamPasses};
            for (const Threading* threading : {&kThreadings[0], &kThreadings[1], &mixed}) {
                SCOPED_TRACE(threading->Name);
                FILE* textual = TemporaryFileWith(content);
                StarRun run(textual, content.size(), kilobytes);
                std::string output;
                ASSERT_EQ(run.Run(output, *threading->Program), 0) << output;
                EXPECT_EQ(run.Dump(), ExpectedRecords(content));
                EXPECT_NE(output.find("Mirelund: Done.\n"), std::string::npos);
            }
        }
    }
}

TEST(ReadLoop, FileShorterThanMeasuredStopsTheRun) {
    std::string content;
    for (int i = 0; i < 300; ++i) content += "line " + std::to_string(i) + "\n";
    for (uint64_t claimed : {content.size() + 1, content.size() + 2000}) {
        for (const Threading& threading : kThreadings) {
            SCOPED_TRACE(testing::Message() << claimed << ", " << threading.Name);
            StarRun run(TemporaryFileWith(content), claimed, 1);
            std::string output;
            EXPECT_EQ(run.Run(output, *threading.Program), 1);
            EXPECT_NE(output.find("\nMirelund: Failure! Can't read input.txt file.\n"), std::string::npos) << output;
            EXPECT_EQ(output.find("Done"), std::string::npos);
        }
    }
}

// A file that ends before its measured size, in a full pass or in the final chunk read in pieces:
// the records of the lines that arrived earlier in that pass or chunk are in the dump by then, and
// must be taken back, so that the dump holds the two complete passes' records, as when the failing
// read is the whole pass's single one.
TEST(ReadLoop, ShortReadLateInAPassLeavesTheEarlierPassesRecordsOnly) {
    constexpr uint32_t kilobytes = 1024;
    constexpr size_t bufferBytes = size_t{kilobytes} * 1024;
    std::mt19937 random(11);
    std::string content;
    while (content.size() < 2 * bufferBytes + 3 * StreamPieceBytes)
        content += std::string(1 + random() % 60, static_cast<char>('a' + random() % 26)) + "\n";
    // Two full passes; the second one's chunk ends at the last LF of the file's first two buffers.
    const std::string kept = ExpectedRecords(content.substr(0, content.rfind('\n', 2 * bufferBytes - 1) + 1));
    ASSERT_LT(kept.size(), ExpectedRecords(content).size() - 2 * StreamPieceBytes);
    const struct {
        const char* Name;
        uint64_t Claimed;
    } cases[] = {{"in the third full pass", content.size() + bufferBytes},
                 {"in the final chunk", content.size() + 2000}};
    for (const auto& c : cases) {
        for (const Threading& threading : kThreadings) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << threading.Name);
            StarRun run(TemporaryFileWith(content), c.Claimed, kilobytes);
            std::string output;
            EXPECT_EQ(run.Run(output, *threading.Program), 1);
            EXPECT_NE(output.find("\nMirelund: Failure! Can't read input.txt file.\n"), std::string::npos) << output;
            EXPECT_TRUE(run.Dump() == kept) << "the dump holds " << run.Dump().size() << " bytes, not " << kept.size();
        }
    }
}

// Random lines of 1 to 99 bytes (LF included) up to `bytes`, the last one cut to end with an LF there.
std::string ShortLines(std::mt19937& random, size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += std::string(random() % 98, static_cast<char>('a' + random() % 26)) + "\n";
    lines.resize(bytes);
    lines.back() = '\n';
    return lines;
}

// A line of exactly `bytes` bytes, LF included.
std::string LineOf(size_t bytes, char fill) { return std::string(bytes - 1, fill) + "\n"; }

// Passes read in pieces into a window that moves to the buffer's front once a piece of it has been
// handed out, keeping the part of a line not yet handed out; every line must reach the dump once,
// byte for byte, and be counted. The 4 MiB buffer (slices and pieces of 256 KiB, boundary windows of
// 305,816 bytes) is cut at its last byte in every pass, so a pass offset is a file offset less the
// pass's start, and the pieces end at the multiples of StreamPieceBytes.
TEST(ReadLoop, WindowThatMovesAcrossPiecesLosesAndDoublesNoByte) {
    constexpr uint32_t kilobytes = 4096;
    constexpr size_t bufferBytes = size_t{kilobytes} * 1024;
    constexpr size_t piece = StreamPieceBytes;
    static_assert(bufferBytes == 16 * piece && NominalSliceLength(bufferBytes) == piece);
    std::mt19937 random(17);
    // Lines that reach over a piece's end: from `before` bytes ahead of it, `bytes` long.
    auto acrossPieceEnd = [&](std::string& pass, size_t pieceEnd, size_t before, size_t bytes, char fill) {
        pass += ShortLines(random, pieceEnd - before - pass.size()) + LineOf(bytes, fill);
    };
    // Pass 1: short lines only, over every piece end.
    std::string content = ShortLines(random, bufferBytes);
    // Pass 2: a move that keeps StreamKeptBytes of a line, one that would keep a byte more and waits
    // (the window grows by a piece), and a move again behind it. A line that keeps more than
    // StreamKeptBytes at the piece end before the first two stops a move there, so that at least a
    // piece of the window's front is let go of at theirs.
    std::string pass;
    const size_t blocking = StreamKeptBytes + 600;
    acrossPieceEnd(pass, 2 * piece, blocking, blocking + 3000, 'B');
    acrossPieceEnd(pass, 3 * piece, StreamKeptBytes, StreamKeptBytes + 3000, 'K');
    acrossPieceEnd(pass, 5 * piece, blocking, blocking + 3000, 'B');
    acrossPieceEnd(pass, 6 * piece, StreamKeptBytes + 1, StreamKeptBytes + 4000, 'W');
    acrossPieceEnd(pass, 7 * piece, 100, 21000, 'M');  // a checked line, which reaches over two reads' ends
    content += pass + ShortLines(random, bufferBytes - pass.size());
    // Pass 3: a line longer than a piece that covers the search point 5e - 1 and ends on its window's
    // last byte: the window grows over the line, moves once it is handed out, then moves as before.
    const uint64_t e = NominalSliceLength(bufferBytes), w = BoundaryWindow(bufferBytes);
    pass = ShortLines(random, 5 * e - 64) + LineOf(w + 62, 'L');
    ASSERT_GT(w + 62, piece);
    content += pass + ShortLines(random, bufferBytes - pass.size());
    // The final chunk, read in pieces into its window too, with a line across a piece end and a last
    // line without LF.
    pass.clear();
    acrossPieceEnd(pass, 2 * piece, StreamKeptBytes - 1, 20000, 'F');
    content += pass + ShortLines(random, 3 * piece + 777 - pass.size()) + "end without LF";

    const support::RuleScan expected = support::ScanByTheRules({false, "*", 0}, content);
    char total[GroupedBufferBytes], checked[GroupedBufferBytes], dumped[GroupedBufferBytes];
    const std::string counters =
        std::string("Mirelund: Total/Checked/Dumped xgrams: ") + FormatGrouped(expected.Counts.Total, total) + "/" +
        FormatGrouped(expected.Counts.Checked, checked) + "/" + FormatGrouped(expected.Counts.Dumped, dumped) + "\n";
    StarRun run(TemporaryFileWith(content), content.size(), kilobytes);
    std::string output;
    ASSERT_EQ(run.Run(output), 0) << output;
    EXPECT_NE(output.find(counters), std::string::npos) << output;
    const std::string dump = run.Dump();
    EXPECT_TRUE(dump == expected.Records)
        << "the dump holds " << dump.size() << " bytes, not " << expected.Records.size();
}

// A file written to a disk file system and evicted from the page cache, so that its passes are read
// ahead of their scan; nullptr where the file system keeps it in memory (the caller skips then).
FILE* ColdFileWith(const std::string& content) {
    char path[] = "/var/tmp/mirelund-cold-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return nullptr;
    unlink(path);
    const bool written = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* first = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
    unsigned char resident = 1;
    if (first != MAP_FAILED) {
        mincore(first, 4096, &resident);
        munmap(first, 4096);
    }
    if (!written || (resident & 1) != 0) {
        close(fd);
        return nullptr;
    }
    return fdopen(fd, "rb");
}

// The team that scans a pass while it arrives: every pass and the final chunk are its.
const ProgramThreading TeamAsItArrives{"", &FiveThreadTeam};

// What a run prints after its last progress line, up to the timing figures: the counters or the failure.
std::string Settled(const std::string& output) {
    const size_t last = output.rfind('\r');
    const size_t from = last == std::string::npos ? 0 : last + 1;
    return output.substr(from, output.find("Performance", from) - from);
}

size_t ProgressLineCount(const std::string& output) {
    size_t count = 0;
    for (size_t at = output.find("bytes/clock\r"); at != std::string::npos; at = output.find("bytes/clock\r", at + 1))
        ++count;
    return count;
}

// A run gave what the same file gave alone: the dump byte for byte, as many progress lines, the same
// counters or failure.
void ExpectTheAloneRun(const StarRun& run, const std::string& output, const StarRun& alone,
                       const std::string& aloneOutput) {
    const std::string dump = run.Dump();
    EXPECT_TRUE(dump == alone.Dump()) << "the dump holds " << dump.size() << " bytes, not " << alone.Dump().size();
    EXPECT_EQ(ProgressLineCount(output), ProgressLineCount(aloneOutput));
    EXPECT_EQ(Settled(output), Settled(aloneOutput));
}

// Three passes of a 1 MiB buffer and a final chunk, with the seams of a stream of 256 KiB pieces (the
// first pass's ending on the file's multiples of 256 KiB; its slices are 64 KiB): a slice boundary on
// a piece's last byte, a boundary window that begins on a piece's last byte and finds its LF in the
// next piece, a line longer than a piece in the final chunk, a final chunk without a last LF; and the
// same file with a too long line in the second pass's sixth slice, whose records and the later ones
// never reach the dump.
struct SeamFiles {
    std::string Content, Failing;
};
SeamFiles FilesWithPieceSeams() {
    constexpr size_t bufferBytes = 1u << 20;
    constexpr size_t piece = 256u << 10;
    std::mt19937 random(23);
    // Pass 1: slice 3 ends at the first piece's last byte (4e - 1, an LF there), slice 7's window
    // begins on the second piece's last byte (8e - 1) inside a line whose LF comes in the third piece.
    std::string pass = ShortLines(random, piece);
    pass += ShortLines(random, 2 * piece - 100 - pass.size()) + LineOf(300, 'W');
    std::string content = pass + ShortLines(random, bufferBytes - pass.size());
    // Pass 2 ends inside a line, which the third pass's carry-over keeps.
    content += ShortLines(random, bufferBytes - 40) + std::string(100, 'c') + "\n";
    // The final chunk: a line longer than a piece, and a last line without LF.
    std::string finalChunk = ShortLines(random, 100000) + LineOf(piece / 2 + 70000, 'L');
    content += finalChunk + ShortLines(random, 600000 - finalChunk.size()) + "end without LF";
    std::string failing = content.substr(0, bufferBytes) + ShortLines(random, 5 * 65536 + 1000) + LineOf(200000, 'T') +
                          content.substr(2 * bufferBytes);
    return {content, failing};
}

// Passes that are not in the page cache, read in pieces straight from the device (or through the
// cache, in a room without huge pages) while the team scans what has arrived, at the stream's seams
// (FilesWithPieceSeams; the final chunk's pieces are a quarter of it); the second pass's first piece
// is read while the team scans the first pass's last parts. Each run gives the records, counters,
// progress lines and status of the main thread's run over the cached file.
TEST(ReadLoop, ColdPassesScannedAsTheyArriveGiveTheMainThreadsRun) {
    constexpr uint32_t kilobytes = 1024;
    const SeamFiles files = FilesWithPieceSeams();
    const std::string& content = files.Content;
    const std::string& failing = files.Failing;

    const support::RuleScan expected = support::ScanByTheRules({false, "*", 0}, content);
    for (const std::string* file : {&content, &failing}) {
        SCOPED_TRACE(file == &content ? "every pass cut" : "a too long line in the second pass");
        StarRun warm(TemporaryFileWith(*file), file->size(), kilobytes);
        std::string warmOutput;
        const int warmStatus = warm.Run(warmOutput);
        if (file == &content) {
            ASSERT_EQ(warmStatus, 0) << warmOutput;
            ASSERT_EQ(warm.Dump(), expected.Records);
        } else {
            ASSERT_EQ(warmStatus, 1) << warmOutput;
            ASSERT_NE(warmOutput.find("\nMirelund: Failure! Too long line encountered. Increase Master-Buffer size.\n"),
                      std::string::npos)
                << warmOutput;
        }
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "read straight from the device" : "read through the cache");
            FILE* cold = ColdFileWith(*file);
            if (cold == nullptr) GTEST_SKIP() << "/var/tmp keeps its files in memory here";
            StarRun run(cold, file->size(), kilobytes, direct);
            std::string output;
            EXPECT_EQ(run.Run(output, TeamAsItArrives), warmStatus) << output;
            const std::string dump = run.Dump();
            EXPECT_TRUE(dump == warm.Dump())
                << "the dump holds " << dump.size() << " bytes, not " << warm.Dump().size();
            EXPECT_EQ(ProgressLineCount(output), ProgressLineCount(warmOutput));
            EXPECT_EQ(Settled(output), Settled(warmOutput));
        }
    }
}

// Cold passes whose file ends before its measured size, with reads in flight when the file ends:
// in the third pass (whose pieces were begun while the second pass's last parts were scanned, the
// first of them past the end) and in the final chunk. Each run fails as the main thread's run over
// the cached file does: the same records kept, the same counters, progress lines and status.
TEST(ReadLoop, ColdFilesShorterThanMeasuredFailAsTheMainThreadsRun) {
    constexpr uint32_t kilobytes = 1024;
    const std::string& content = FilesWithPieceSeams().Content;
    for (const uint64_t claimed : {content.size() + (1u << 20), content.size() + 5000}) {
        SCOPED_TRACE(testing::Message() << "claimed " << claimed << " bytes of " << content.size());
        StarRun alone(TemporaryFileWith(content), claimed, kilobytes);
        std::string aloneOutput;
        ASSERT_EQ(alone.Run(aloneOutput), 1);
        ASSERT_NE(aloneOutput.find("\nMirelund: Failure! Can't read input.txt file.\n"), std::string::npos)
            << aloneOutput;
        for (const bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "read straight from the device" : "read through the cache");
            FILE* cold = ColdFileWith(content);
            if (cold == nullptr) GTEST_SKIP() << "/var/tmp keeps its files in memory here";
            StarRun run(cold, claimed, kilobytes, direct);
            std::string output;
            EXPECT_EQ(run.Run(output, TeamAsItArrives), 1) << output;
            ExpectTheAloneRun(run, output, alone, aloneOutput);
        }
    }
}

// Passes and final chunks in the page cache, each piece read by the team's thread that scans it: at
// the seams of FilesWithPieceSeams (1 MiB buffer, pieces of 256 KiB), and in a 4 MiB buffer (slices
// and pieces of 256 KiB, on the file's multiples of it in the first pass) a line longer than a piece
// that covers one whole piece, no LF in it, and a nominal boundary, so that the slice before it ends
// at that line's LF and the next one is empty. Each run gives the records, counters, progress lines
// and status of the main thread's run; a file that ends before its measured size fails the same way.
TEST(ReadLoop, WarmPiecesReadByTheirScanningThreadGiveTheMainThreadsRun) {
    const SeamFiles seams = FilesWithPieceSeams();
    std::mt19937 random(29);
    constexpr size_t piece = 256u << 10;
    std::string longLine = ShortLines(random, 5 * piece - 5000) + LineOf(270u << 10, 'P');
    longLine += ShortLines(random, (4u << 20) * 5 / 2 - longLine.size());
    const struct {
        const char* Name;
        const std::string* Content;
        uint32_t Kilobytes;
        uint64_t Claimed;  // the size the run is told
    } cases[] = {
        {"every pass cut", &seams.Content, 1024, seams.Content.size()},
        {"a too long line in the second pass", &seams.Failing, 1024, seams.Failing.size()},
        {"a line over a whole piece", &longLine, 4096, longLine.size()},
        {"a file shorter than measured, in the third pass", &seams.Content, 1024, seams.Content.size() + (1u << 20)},
        {"a file shorter than measured, in the final chunk", &seams.Content, 1024, seams.Content.size() + 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StarRun alone(TemporaryFileWith(*c.Content), c.Claimed, c.Kilobytes);
        std::string aloneOutput;
        const int aloneStatus = alone.Run(aloneOutput);
        StarRun run(TemporaryFileWith(*c.Content), c.Claimed, c.Kilobytes);
        std::string output;
        EXPECT_EQ(run.Run(output, TeamAsItArrives), aloneStatus) << output;
        ExpectTheAloneRun(run, output, alone, aloneOutput);
    }
}

// A team of two, whose Warm reader reads into slots of its own in a 4 MiB buffer (warm_read.h).
void RunOnTwoThreads(TeamWork work, void* context) {
    std::thread other(work, context, 1, 2);
    work(context, 0, 2);
    other.join();
}
int TwoThreads() { return 2; }
const Team TwoThreadTeam{TwoThreads, RunOnTwoThreads, {{{0, 0}, {0, 0}, {0, 0}}, 2048, 0}};

// Warm passes read into slots, each piece behind a head into which the line crossing into it is
// copied when it is cut: passes through a 4 MiB buffer (slices and pieces of 256 KiB, on the file's
// multiples of it), built pass by pass with chosen carry-overs. Pass 1: an LF on a piece's last byte
// (the next head empty), a checked line of 21,169 bytes 21,000 of which cross a piece's start, a line
// whose crossing part is a byte longer than a head (cut to the head, counted), a line over a whole
// piece and two search points (cut again at the next piece; the slice between is empty). Then
// carry-overs that move the passes' ends against the pieces: one longer than a head (the next pass in
// place), and one longer than a head and the pass's short last piece together, which the slots cannot
// hold whole and which is read again from the file. The final chunk, behind a carry-over that fits a
// head, ends in a line over a whole piece without LF. Each run gives the main thread's records,
// counters, progress lines and status; so do the same file with a too long line in a pass read into
// slots, and the file claimed longer than it is.
TEST(ReadLoop, WarmPiecesReadIntoSlotsGiveTheMainThreadsRun) {
    constexpr uint32_t kilobytes = 4096;
    constexpr size_t bufferBytes = size_t{kilobytes} * 1024;
    const WarmLayout layout = ChooseWarmLayout(bufferBytes, 2, bufferBytes, 0);
    ASSERT_GE(layout.SlotsPerThread, 2u);
    const size_t piece = layout.PieceBytes;
    ASSERT_EQ(piece, NominalSliceLength(bufferBytes));
    std::mt19937 random(31);
    std::string content;
    size_t passStart = 0;  // the file offset of the pass being built
    // Short lines up to the pass's offset `to`, then a line of `bytes` (LF included).
    auto lineAt = [&](size_t to, size_t bytes, char fill) {
        content += ShortLines(random, passStart + to - content.size()) + LineOf(bytes, fill);
    };
    // Ends the pass with `carry` bytes behind its last LF, in a line that ends 1,000 bytes into the next.
    auto endPass = [&](size_t carry) {
        content += ShortLines(random, passStart + bufferBytes - carry - content.size());
        content += std::string(carry + 999, 'c') + "\n";
        passStart += bufferBytes - carry;
    };
    content = ShortLines(random, piece);
    lineAt(2 * piece - 21000, WildcardsLineBound, 'M');
    lineAt(3 * piece - WarmHeadBytes - 1, WarmHeadBytes + 401, 'H');
    lineAt(5 * piece - 5000, 270u << 10, 'P');
    endPass(WarmHeadBytes - 100);
    const size_t secondPass = passStart;
    endPass(200u << 10);  // the next pass in place
    endPass(5000);
    // This pass ends less than a head behind a multiple of the piece, in a carry-over longer than a
    // head and that last piece.
    const size_t lastPiece = (passStart + bufferBytes - 5000) % piece;
    const size_t carry = 100u << 10;
    ASSERT_LT(WarmHeadBytes + lastPiece, carry);
    endPass(carry);
    endPass(5000);
    content += ShortLines(random, 700000) + std::string(2 * piece + WarmHeadBytes, 'F') + " no LF";
    // A line over a search point of the second pass and its whole boundary window.
    const size_t tooLong = secondPass + 5 * piece - 1000;
    const std::string failing = content.substr(0, tooLong) + LineOf(320000, 'T') + content.substr(tooLong + 320000);

    const ProgramThreading twoThreads{"", &TwoThreadTeam};
    const struct {
        const char* Name;
        const std::string* Content;
        uint64_t Claimed;
    } cases[] = {
        {"every pass cut", &content, content.size()},
        {"a too long line", &failing, failing.size()},
        {"a file shorter than measured", &content, content.size() + bufferBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        StarRun alone(TemporaryFileWith(*c.Content), c.Claimed, kilobytes);
        std::string aloneOutput;
        const int aloneStatus = alone.Run(aloneOutput);
        if (c.Content == &content && c.Claimed == content.size()) {
            ASSERT_EQ(aloneStatus, 0) << aloneOutput;
            ASSERT_TRUE(alone.Dump() == support::ScanByTheRules({false, "*", 0}, content).Records);
        } else {
            ASSERT_EQ(aloneStatus, 1) << aloneOutput;
        }
        StarRun run(TemporaryFileWith(*c.Content), c.Claimed, kilobytes);
        std::string output;
        EXPECT_EQ(run.Run(output, twoThreads), aloneStatus) << output;
        ExpectTheAloneRun(run, output, alone, aloneOutput);
    }
}

// A stream whose reads fail after the first block, like a disk with a bad sector.
ssize_t FailingRead(void* cookie, char* into, size_t size) {
    int& reads = *static_cast<int*>(cookie);
    if (reads++ > 0) {
        errno = EIO;
        return -1;
    }
    std::memset(into, 'x', size);
    for (size_t i = 9; i < size; i += 10) into[i] = '\n';
    return static_cast<ssize_t>(size);
}

TEST(ReadLoop, ReadErrorStopsTheRun) {
    int reads = 0;
    cookie_io_functions_t functions{FailingRead, nullptr, nullptr, nullptr};
    FILE* failing = fopencookie(&reads, "rb", functions);
    setvbuf(failing, nullptr, _IONBF, 0);
    StarRun run(failing, 100000, 1);
    std::string output;
    EXPECT_EQ(run.Run(output), 1);
    EXPECT_NE(output.find("\nMirelund: Failure! Can't read input.txt file.\n"), std::string::npos) << output;
}

// Within the wait for a new second, set-up faults in the room the first read fills as the read loop
// reckons it (FirstTouchBytes): with no team the window's part; with the team the front and the
// slots of a cached file, the whole first read of one that is not. The wait ends with the second.
TEST(ReadLoop, WaitForANewSecondMakesTheRoomTheFirstReadFills) {
    constexpr uint32_t bufferBytes = 4u << 20;
    const std::string content(6u << 20, 'x');
    struct Case {
        const char* Name;
        const Team* ProgramTeam;
        bool Cold;
        PassReader Reader;
    };
    const Case cases[] = {{"no team", nullptr, false, PassReader::Window},
                          {"team, cached", &FiveThreadTeam, false, PassReader::Warm},
                          {"team, not cached", &FiveThreadTeam, true, PassReader::Arriving}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        FILE* file = c.Cold ? ColdFileWith(content) : TemporaryFileWith(content);
        if (file == nullptr) GTEST_SKIP() << "/var/tmp keeps its files in memory here";
        const std::string name = "/proc/self/fd/" + std::to_string(fileno(file));
        RunSettings settings;
        std::memcpy(settings.PatternBuffer, "ramjet", 7);
        settings.PatternLength = 6;
        settings.MasterBufferBytes = bufferBytes;
        settings.TextualFileName = name.c_str();
        // From the start of a second, so that the wait is long enough for any touch.
        const std::time_t before = std::time(nullptr);
        while (std::time(nullptr) == before) usleep(1000);
        const std::time_t first = std::time(nullptr);
        MasterRoom room;
        WaitForNextSecondMakingRoom(first, settings, true, c.ProgramTeam, room);
        EXPECT_NE(std::time(nullptr), first);
        ASSERT_NE(room.Allocation, nullptr);
        const uint64_t expected =
            (FirstTouchBytes(bufferBytes, c.ProgramTeam, c.Reader, bufferBytes) + 4095) / 4096 * 4096;
        EXPECT_EQ(room.TouchedBytes, expected);
        EXPECT_GE(ResidentRoomBytes(room), expected);
        std::free(room.Allocation);
        std::fclose(file);
    }
}

}  // namespace
