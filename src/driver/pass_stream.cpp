#include "driver/pass_stream.h"

#include <cstdio>

#include "driver/arriving_read.h"
#include "driver/team_fill.h"
#include "driver/warm_read.h"
#include "driver/window_stream.h"
#include "scan/scan.h"

PassReader PassReaderByRule(const RunSettings& settings, const Team* programTeam, uint64_t chunkBytes,
                            uint64_t readBytes, int64_t dumpMark, bool hasDescriptor, bool (*cached)(void* context),
                            void* context) {
    // A pass whose first slices are scanned before its end is read must be able to take their records
    // back when it fails; a dump that is not a regular file cannot be cut back.
    if (dumpMark < 0) return PassReader::Whole;
    if (ScanningTeam(programTeam, settings.SearchRegime, settings.Cost, chunkBytes) == nullptr)
        return PassReader::Window;
    if (readBytes == 0 || !hasDescriptor) return PassReader::Whole;
    if (!cached(context)) return PassReader::Arriving;
    // The fuzzy regime only where the threads read into slots of their own: with the pieces read to
    // their place in the buffer `3 psychedlicize` ran 9-24 % slower than the team's fill in every
    // round measured, into slots 1.3-2x faster (doc/BENCHMARKS.md, the warm pass).
    if (settings.SearchRegime == Regime::Fuzzy &&
        ChooseWarmLayout(settings.MasterBufferBytes, programTeam->MaxThreads(), readBytes, 0).SlotsPerThread == 0)
        return PassReader::Whole;
    return PassReader::Warm;
}

namespace {

// The probe of ChoosePassReader: the pass's bytes at the read position.
struct PassProbe {
    int Descriptor;
    uint64_t Offset;
    uint64_t Bytes;
};

bool PassIsCached(void* context) {
    const auto& probe = *static_cast<const PassProbe*>(context);
    return RangeIsCached(probe.Descriptor, probe.Offset, static_cast<size_t>(probe.Bytes));
}

}  // namespace

PassReader ChoosePassReader(const RunSettings& settings, const Team* programTeam, const FilePositions& positions,
                            uint64_t chunkBytes, uint64_t readBytes, int64_t dumpMark) {
    PassProbe probe{fileno(settings.TextualFile), positions.Next, readBytes};
    return PassReaderByRule(settings, programTeam, chunkBytes, readBytes, dumpMark, probe.Descriptor >= 0, PassIsCached,
                            &probe);
}

void StreamPass(PassRun& run, int64_t dumpMark, int64_t& warmNanos) {
    const RunSettings& settings = *run.Settings;
    const uint64_t readBytes = run.Bytes - run.Arrived;
    const uint64_t chunkBytes = run.FinalChunk ? run.Bytes : readBytes;
    // A pass whose first piece the last pass read ahead is read the way that one was.
    const PassReader reader =
        run.FirstPieceIn ? PassReader::Arriving
                         : ChoosePassReader(settings, run.ProgramTeam, *run.Positions, chunkBytes, readBytes, dumpMark);
    const Team* const team = reader == PassReader::Window ? nullptr
                             : run.FirstPieceIn
                                 ? run.ProgramTeam
                                 : ScanningTeam(run.ProgramTeam, settings.SearchRegime, settings.Cost, chunkBytes);
    auto scan = [&](PartsGo parts, StreamFeed feed, void* context) {
        ScanStream(settings, run.Buffer, run.Bytes, team, parts, feed, context);
    };
    switch (reader) {
        case PassReader::Window: {
            WindowRead read{&run, {run.Buffer, 0, run.Arrived}};
            scan(PartsGo::InFileOrder, FeedWindowRead, &read);
            break;
        }
        case PassReader::Arriving: scan(PartsGo::InFileOrder, FeedArrivingRead, &run); break;
        case PassReader::Warm: {
            WarmRead read{&settings,           run.Buffer,     run.Bytes,         run.Arrived,
                          run.Positions->Next, run.FinalChunk, team->MaxThreads()};
            BeginWarmRead(read);
            scan(PartsGo::ToTheirReader, FeedWarmRead, &read);
            EndWarmRead(read, run, warmNanos);
            run.ReadClocks = warmNanos / 1000000;
            warmNanos %= 1000000;
            break;
        }
        case PassReader::Whole: {
            WholeRead read{&run, {}};
            if (ReadWholePass(read)) scan(PartsGo::InFileOrder, FeedWholeRead, &read);
            break;
        }
    }
    if (run.Outcome != StreamedPass::Cut && dumpMark >= 0) TakeBackRecords(settings, dumpMark);
}
