// The 16 slice workspaces and the final chunk's counters, in static storage for the whole run.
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
