#include "scan/scan.h"

namespace {
SliceWorkspace Workspaces[SLICE_COUNT];
SliceCounters FinalCounters;
}  // namespace

SliceWorkspace* SliceWorkspaces() { return Workspaces; }
SliceCounters& FinalChunkCounters() { return FinalCounters; }

void ResetSliceCounters() {
    for (int s = 0; s < SLICE_COUNT; ++s) {
        Workspaces[s].Counters = {};
        Workspaces[s].Records.Used = 0;
        Workspaces[s].Records.Slice = s;
    }
    FinalCounters = {};
}

void InitLevenshteinBorders() {
    for (SliceWorkspace& workspace : Workspaces) InitMatrixBorders(workspace.Levenshtein);
}

void ScanRange(const RunSettings& settings, const uint8_t* buffer, SliceWorkspace& workspace, SliceCounters& counters,
               uint32_t start, uint32_t end) {
    if (settings.Regime == Regime::Exact)
        ExactScan(settings, buffer, workspace, counters, start, end);
    else
        LineScan(settings, buffer, workspace, counters, start, end);
}
