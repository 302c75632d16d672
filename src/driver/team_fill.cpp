#include "driver/team_fill.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

bool ReadExactly(const RunSettings& settings, FilePositions& positions, uint8_t* into, size_t count) {
    FILE* file = settings.TextualFile;
    if (positions.Stream != positions.Next && fseeko(file, static_cast<off_t>(positions.Next), SEEK_SET) != 0)
        return false;
    positions.Stream = positions.Next;
    const bool ok = std::fread(into, 1, count, file) == count && std::ferror(file) == 0;
    positions.Next += count;
    positions.Stream = positions.Next;
    return ok;
}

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
    const uint64_t aligned = ((nominal + 4095) & ~uint64_t{4095}) - fill.FileOffset;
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
        at += static_cast<uint64_t>(got);
    }
}

// Whether the page holding offset is in the page cache (RangeIsCached).
bool PageIsCached(int descriptor, uint64_t offset) {
    void* const page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, descriptor, static_cast<off_t>(offset & ~uint64_t{4095}));
    // A file that cannot be mapped is taken at its word as cached, as it always was.
    if (page == MAP_FAILED) return true;
    unsigned char resident = 0;
    const int status = mincore(page, 4096, &resident);
    munmap(page, 4096);
    return status != 0 || (resident & 1) != 0;
}

}  // namespace

bool RangeIsCached(int descriptor, uint64_t offset, size_t count) {
    return PageIsCached(descriptor, offset + count - 1) && PageIsCached(descriptor, offset);
}

bool FillPass(const RunSettings& settings, const ProgramThreading& threading, FilePositions& positions, uint8_t* into,
              size_t count) {
    const int descriptor = fileno(settings.TextualFile);
    if (threading.ProgramTeam == nullptr || descriptor < 0 || !threading.FillGainsFromTeam(count) ||
        !RangeIsCached(descriptor, positions.Next, count))
        return ReadExactly(settings, positions, into, count);
    TeamFill fill{descriptor, into, positions.Next, count};
    threading.ProgramTeam->Run(ReadFillPart, &fill);
    positions.Next += count;
    return !fill.Failed.load(std::memory_order_relaxed);
}

const Team* TeamFor(const RunSettings& settings, const ProgramThreading& threading, uint64_t chunkBytes) {
    const Team* team = threading.ProgramTeam;
    return team != nullptr && threading.ScanGainsFromTeam(settings.SearchRegime, chunkBytes) ? team : nullptr;
}
