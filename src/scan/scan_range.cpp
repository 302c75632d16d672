// The scan of one byte range in the run's regime.
#include "scan/range_scans.h"
#include "scan/scan.h"

void ScanRange(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end) {
    if (settings.SearchRegime == Regime::Exact)
        ExactScan(settings, buffer, workspace, counters, start, end);
    else
        LineScan(settings, buffer, workspace, counters, start, end);
}
