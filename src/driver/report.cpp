#include "driver/report.h"

#include <cstdio>

#include "driver/clock.h"
#include "driver/messages.h"
#include "driver/number_format.h"
#include "scan/scan.h"

int ReportRun(const RunSettings& settings, int64_t freadClocks) {
    std::fclose(settings.TextualFile);
    // Records go out unchecked as they are written; the stream's error state and the close (which
    // writes what is still buffered) tell whether all of them reached the file.
    const bool dumpFailed = DumpWriteFailed(settings);
    const bool closeFailed = std::fclose(settings.DumpFile) != 0;
    if (dumpFailed || closeFailed) return Fail(Failure::CantWriteDump);
    const int64_t runEndClock = ClockReading();
    const auto elapsedClocks = static_cast<uint64_t>(runEndClock - settings.RunStartClock + 1);
    std::printf("\n");

    const SliceCounters sum = SummedCounters();

    char first[GroupedBufferBytes], second[GroupedBufferBytes], third[GroupedBufferBytes];
    if (settings.SearchRegime == Regime::Exact) {
        std::printf("Mirelund: Dumped xgrams: %s\n", FormatGrouped(sum.Dumped, first));
    } else {
        std::printf("Mirelund: Total/Checked/Dumped xgrams: %s/%s/%s\n", FormatGrouped(sum.Total, first),
                    FormatGrouped(sum.Checked, second), FormatGrouped(sum.Dumped, third));
    }
    std::printf("Mirelund: Performance: %s KB/clock\n",
                FormatGrouped((settings.FileSize >> 10) / elapsedClocks, first));
    if (settings.SearchRegime != Regime::Exact)
        std::printf("Mirelund: Performance: %s xgrams/clock\n", FormatGrouped(sum.Total / elapsedClocks, first));
    std::printf("Mirelund: Performance: Total/fread() clocks: %s/%s\n", FormatGrouped(elapsedClocks, first),
                FormatGrouped(static_cast<uint64_t>(freadClocks), second));
    // In 64 bits: no wrap-around however long the reads took, and elapsedClocks is at least 1.
    const uint64_t readPercent = static_cast<uint64_t>(freadClocks) * 100 / elapsedClocks;
    std::printf("Mirelund: Performance: I/O time, i.e. fread() time, is %s percents\n",
                FormatGrouped(readPercent, first));
    std::printf("Mirelund: Done.\n");
    return 0;
}
