// Program entry and run set-up: banner, parameters, pattern intake and regime, Master-Buffer,
// textual file and dump file. Everything fixed here goes into RunSettings before the read loop.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/clock.h"
#include "driver/decimal.h"
#include "driver/driver.h"
#include "driver/file_readers.h"
#include "driver/memory_limit.h"
#include "driver/messages.h"
#include "driver/old_dump_cache.h"
#include "driver/read_loop.h"
#include "driver/room.h"
#include "driver/setup.h"
#include "match/limits.h"
#include "match/simd_level.h"
#include "scan/fast_paths.h"
#include "scan/scan.h"

namespace {

// Wildcard bytes: their presence in a three-parameter pattern selects the wildcards regime.
constexpr char WildcardBytes[] = "*@#^$|~`.";

void PrintUsage() {
    const int quote = 34;
    std::printf("Usage: Mirelund [AtMostLevenshteinDistance] string textualfile MasterBufferSize\n");
    std::printf(
        "Note0: MasterBufferSize is in KB, consider 1024, 3072, 7168 or bigger. One additional flag was mapped on this value: all dump\n");
    std::printf(
        "       lines (except fuzzy's) will have/lack pattern-source info when the number is even/odd respectively, see Examples #5 and #6.\n");
    std::printf(
        "Note1: There are three regimes: exact, wildcards and fuzzy searches. First two kick in when 3 parameters are given, fuzzy when 4.\n");
    std::printf(
        "Note2: What decides whether exact or wildcards? Of course presence of at least one wildcard. To see exact search see Example #4.\n");
    std::printf("Note3: Exact search hits with 'Pelorin_Quad7Strider'.\n");
    std::printf(
        "Note4: Incoming string is automatically lowercased for wildcards searches i.e. they are case insensitive.\n");
    std::printf(
        "Note5: Incoming string could be up to 21168/126 chars for exact&wildcards/Levenshtein respectively.\n");
    std::printf("Note6: Incoming textualfile could be bigger than 4GB.\n");
    std::printf("Note7: Each line should end with [CR]LF, that is Windows or/and UNIX style.\n");
    std::printf("Note8: The dump goes to Mirelund.txt file.\n");
    std::printf("Note9: Seven+two wildcards are available:\n");
    std::printf("       wildcard '*' any character(s) or empty,\n");
    std::printf("       wildcard '.' any ALPHA character(s) or empty,\n");
    std::printf("       wildcard '`' any NON-ALPHA character(s) or empty,\n");
    std::printf("       wildcard '@'/'#' any character {or empty}/{and not empty},\n");
    std::printf("       wildcard '^'/'$' any ALPHA character {or empty}/{and not empty},\n");
    std::printf("       wildcard '|'/'~' any NON-ALPHA character {or empty}/{and not empty}.\n");
    std::printf("Example1: E:\\>Mirelund 0 ramjet TOLBRECK_English_Wordlist.wrd 1536\n");
    std::printf("Example2: E:\\>Mirelund 3 psychedlicize TOLBRECK_English_Wordlist.wrd 1536\n");
    std::printf("Example3: E:\\>Mirelund %cpsyched^^^^^^ize^%c TOLBRECK_English_Wordlist.wrd 1536\n", quote, quote);
    std::printf("Example4: E:\\>Mirelund %cmetal fatigue%c enwiki-20121201-pages-articles.xml 7168\n", quote, quote);
    std::printf("Example5: E:\\>Mirelund %cout^^^^^^^^^^^^^ize*%c TOLBRECK_English_Wordlist.wrd 1536\n", quote, quote);
    std::printf("          E:\\>type Mirelund.txt\n");
    std::printf("          [out^^^^^^^^^^^^^ize*] outhyperbolize /TOLBRECK_English_Wordlist.wrd/\n");
    std::printf("          [out^^^^^^^^^^^^^ize*] outsize /TOLBRECK_English_Wordlist.wrd/\n");
    std::printf("          [out^^^^^^^^^^^^^ize*] outsized /TOLBRECK_English_Wordlist.wrd/\n");
    std::printf("          [out^^^^^^^^^^^^^ize*] outstrategize /TOLBRECK_English_Wordlist.wrd/\n");
    std::printf("          [out^^^^^^^^^^^^^ize*] outtyrannize /TOLBRECK_English_Wordlist.wrd/\n");
    std::printf("Example6: E:\\>Mirelund %cout^^^^^^^^^^^^^ize*%c TOLBRECK_English_Wordlist.wrd 1537\n", quote, quote);
    std::printf("          E:\\>type Mirelund.txt\n");
    std::printf("          outhyperbolize\n");
    std::printf("          outsize\n");
    std::printf("          outsized\n");
    std::printf("          outstrategize\n");
    std::printf("          outtyrannize\n");
}

// Copies the pattern argument into PatternBuffer, lowered; false when it exceeds MaxPatternLength.
bool TakePatternIn(const char* argument, RunSettings& settings) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(argument);
    int32_t length = 0;
    for (; bytes[length] != '\0'; ++length) {
        if (length == static_cast<int32_t>(MaxPatternLength)) return false;
        const uint8_t c = bytes[length];
        settings.PatternBuffer[length] = (c >= 'A' && c <= 'Z') ? static_cast<uint8_t>(c + 32) : c;
    }
    settings.PatternBuffer[length] = '\0';
    settings.PatternLength = length;
    settings.TypedPattern = bytes;
    return true;
}

bool HasWildcard(const uint8_t* pattern, int32_t length) {
    for (int32_t i = 0; i < length; ++i)
        if (pattern[i] != '\0' && std::strchr(WildcardBytes, pattern[i]) != nullptr) return true;
    return false;
}

// Opens the textual file and measures it. Only a regular file has a size to stream: a directory
// cannot be read, a FIFO would block the open itself, so both are refused before opening.
bool OpenTextualFile(RunSettings& settings, struct stat& identity) {
    struct stat named;
    if (stat(settings.TextualFileName, &named) != 0 || !S_ISREG(named.st_mode)) return false;
    FILE* file = std::fopen(settings.TextualFileName, "rb");
    if (file == nullptr) return false;
    // Measured by fstat: a seek to the end would read the file's last block (a read from the disk
    // where the file is not cached, and its access time set, before the run may still be refused).
    if (fstat(fileno(file), &identity) != 0 || !S_ISREG(identity.st_mode) || identity.st_size < 0) {
        std::fclose(file);
        return false;
    }
    settings.TextualFile = file;
    settings.FileSize = static_cast<uint64_t>(identity.st_size);
    return true;
}

SetUpOutcome Stop(Failure failure, const char* fileName = nullptr) { return {false, Fail(failure, fileName)}; }

// ext4 marks a file truncated to length 0 for a write-back forced at its next close (auto_da_alloc,
// a guard for programs that replace a file by truncating and rewriting it), so the dump's close at
// the run's end would start the write-back of the whole dump and allocate its blocks: 0.9 s of a
// 2.8 GB dump here. Any close of the file clears the mark, so the dump is opened once more through
// its descriptor and closed at once, while it is still empty. Its flock belongs to the first open
// and stays; on other file systems this opens and closes a file, nothing more.
void ClearWriteBackAtClose(int fd) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    int again = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (again < 0) again = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (again >= 0) close(again);
}

// Opens Mirelund.txt for the run alone: created when missing, locked, then truncated. It is opened
// without truncating, so that a run that finds another run's lock on it (flock, held until that run
// exits or closes the dump) is refused and leaves that run's records as they are. Only a regular
// file is locked and truncated: a dump sent to a device (a link to /dev/null) may serve many runs
// at once, and truncating a device does nothing. A file system without flock gets no lock.
SetUpOutcome OpenDumpFile(RunSettings& settings) {
    const int fd = open("Mirelund.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Stop(Failure::CantOpenDump);
    auto refuse = [fd](Failure failure) {
        close(fd);
        return Stop(failure);
    };
    struct stat opened;
    if (fstat(fd, &opened) != 0) return refuse(Failure::CantOpenDump);
    if (S_ISREG(opened.st_mode)) {
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return refuse(Failure::DumpInUse);
        if (ftruncate(fd, 0) != 0) return refuse(Failure::CantOpenDump);
        ClearWriteBackAtClose(fd);
    }
    settings.DumpFile = fdopen(fd, "wb");
    if (settings.DumpFile == nullptr) return refuse(Failure::CantOpenDump);
    SetRecordFrame(settings);
    return {true, 0};
}

// Takes the parameters in, as set-up has always taken them, into settings: the pattern (lowered
// unless exact) and the regime, the exact search's tables or the line scan's plan, the scan cost, the
// buffer size and the records' form. Returns the refusal that the first parameter it cannot take
// calls for, which set-up prints in its place after the wait, or nothing.
std::optional<Failure> TakeParameters(int argc, char** argv, RunSettings& settings) {
    const bool fuzzy = argc - 1 == 4;
    const int first = fuzzy ? 2 : 1;  // argv index of the pattern
    settings.TextualFileName = argv[first + 1];
    settings.TextualFileNameLength = std::strlen(settings.TextualFileName);
    if (!TakePatternIn(argv[first], settings)) return Failure::PatternTooLong;

    if (fuzzy) {
        settings.SearchRegime = Regime::Fuzzy;
        settings.AtMostLevenshteinDistance = ParseDecimalArgument(argv[1]);
    } else if (HasWildcard(settings.PatternBuffer, settings.PatternLength)) {
        settings.SearchRegime = Regime::Wildcards;
    } else {
        settings.SearchRegime = Regime::Exact;
        if (settings.PatternLength < 2) return Failure::ExactPatternTooShort;
        std::memcpy(settings.PatternBuffer, settings.TypedPattern, static_cast<size_t>(settings.PatternLength) + 1);
    }
    // The one place the run's SIMD level is taken: the machine's, which MIRELUND_SIMD (a testing aid)
    // can only lower. Every fast path of the run is chosen from it here.
    ChooseFastPaths(settings, LoweredSimdLevel(MachineSimdLevel(), std::getenv("MIRELUND_SIMD")));
    settings.Cost = RateScanCost(settings);

    settings.LineBound = fuzzy ? FuzzyLineBound : WildcardsLineBound;
    const int32_t masterBufferSize = ParseDecimalArgument(argv[argc - 1]);
    if (masterBufferSize < SmallestMasterBufferSize || masterBufferSize > LargestMasterBufferSize)
        return Failure::BufferSizeOutOfRange;
    settings.MasterBufferBytes = static_cast<uint32_t>(masterBufferSize) << 10;
    settings.PatternSourceInfo = (masterBufferSize & 1) == 0;
    return std::nullopt;
}

}  // namespace

SetUpOutcome SetUpRun(int argc, char** argv, const ProgramThreading& threading, RunSettings& settings) {
    ResetSliceCounters();
    std::printf(
        "Mirelund, a superfast exact & wildcards & Levenshtein Distance (Wagner-Fischer) searcher, revision "
        "1-++fix+nowait, written from scratch by the Mirelund developers.\n");
    const int parameters = argc - 1;
    if (parameters != 3 && parameters != 4) {
        PrintUsage();
        return {false, 0};
    }
    // The banner must reach a log before the wait: a run stopped within that second keeps it.
    std::fflush(stdout);
    // Taken in now and quietly: what they refuse is printed after the wait, in its place.
    const std::optional<Failure> refusal = TakeParameters(argc, argv, settings);
    InitLevenshteinBorders();  // the workspaces' first touch (1 ms here), out of the run's clock
    // The team's threads are made now, before the wait, not inside the run's clock (about 2 ms for 15
    // threads here): the run time keeps them for every later region.
    if (threading.ProgramTeam != nullptr) threading.ProgramTeam->Run([](void*, int, int) {}, nullptr);
    // The wait drops an old dump's clean cached pages, which spares the dump's truncation most of its
    // work, and makes the room the run will read into, faulted in as the read loop would (room.h).
    MasterRoom room;
    WaitForNextSecondMakingRoom(std::time(nullptr), settings, !refusal.has_value(), threading.ProgramTeam, room);
    settings.RunStartClock = ClockReading();
    if (refusal.has_value() && *refusal != Failure::BufferSizeOutOfRange) return Stop(*refusal);
    std::fputs(threading.ThreadLines, stdout);
    if (refusal.has_value()) return Stop(*refusal);

    // The size the allocation line shows, as it always has: the buffer's bytes and one behind them,
    // plus up to 64 in front, where the buffer's start is moved to the first 64-byte boundary strictly
    // above the allocation's address (64 + 1 = 65). The room allocated is larger.
    const size_t shownBytes = size_t{settings.MasterBufferBytes} + 65;
    std::printf("Allocating Master-Buffer %luKB ... ", static_cast<unsigned long>(shownBytes >> 10));
    std::fflush(stdout);
    // Under overcommit malloc grants any size, and a room beyond what the memory cgroups (or the
    // machine) leave this process would get it killed by the kernel as the reads fault the room in,
    // without a message and with nothing read: such a room is refused here instead. A room made
    // within the wait counts its resident bytes as still free, as they were before it.
    const uint64_t allocationBytes = RoomAllocationBytes(settings.MasterBufferBytes);
    if (const uint64_t usable = UsableMemoryBytes();
        allocationBytes > usable && (room.Allocation == nullptr || allocationBytes > usable + ResidentRoomBytes(room)))
        return Stop(Failure::AllocationDenied);
    if (room.Allocation == nullptr && !AllocateRoom(settings.MasterBufferBytes, room))
        return Stop(Failure::AllocationDenied);
    std::printf("OK\n");
    // The room starts on the first 64-byte boundary strictly above the allocation's address. Never
    // freed: it lives for the whole run.
    settings.MasterBuffer = static_cast<uint8_t*>(room.Allocation) + 64;
    settings.RoomTakesDirectReads = room.TakesDirectReads;
    settings.RoomTouchedBytes = room.TouchedBytes;

    struct stat textualIdentity;
    if (!OpenTextualFile(settings, textualIdentity))
        return Stop(Failure::CantOpenTextualFile, settings.TextualFileName);
    // Taking the dump truncates it: when it is the textual file itself (by any path or link), that
    // would destroy the input before a byte of it was read.
    struct stat dumpIdentity;
    if (stat("Mirelund.txt", &dumpIdentity) == 0 && dumpIdentity.st_dev == textualIdentity.st_dev &&
        dumpIdentity.st_ino == textualIdentity.st_ino) {
        return Stop(Failure::TextualFileIsDump, settings.TextualFileName);
    }
    return OpenDumpFile(settings);
}
