// The 16 slice workspaces and the final chunk's counters, in static storage for the whole run, and
// the workspaces of the threads of a team larger than 16.
#include "scan/workspaces.h"

#include <sys/mman.h>

#include <vector>

#include "scan/scan.h"

namespace {
SliceWorkspace Workspaces[SLICE_COUNT];
SliceCounters FinalCounters;
std::vector<SliceWorkspace*> ExtraWorkspaces;  // threads 16 and up
}  // namespace

SliceWorkspace* SliceWorkspaces() { return Workspaces; }
SliceCounters& FinalChunkCounters() { return FinalCounters; }

void ResetSliceCounters() {
    for (int s = 0; s < SLICE_COUNT; ++s) {
        Workspaces[s].Counters = {};
        Workspaces[s].Records.Used = 0;
        Workspaces[s].Records.Part = s;
    }
    FinalCounters = {};
}

void InitLevenshteinBorders() {
    for (SliceWorkspace& workspace : Workspaces) InitMatrixBorders(workspace.Levenshtein);
}

SliceCounters SummedCounters() {
    SliceCounters sum = FinalCounters;
    for (const SliceWorkspace& workspace : Workspaces) {
        sum.Total += workspace.Counters.Total;
        sum.Checked += workspace.Counters.Checked;
        sum.Dumped += workspace.Counters.Dumped;
    }
    return sum;
}

bool PrepareTeamWorkspaces(int threads, Regime regime) {
    while (SLICE_COUNT + static_cast<int>(ExtraWorkspaces.size()) < threads) {
        // Anonymous memory comes zeroed and page by page as it is touched: a thread that scans only
        // short lines never touches most of its matcher state.
        void* memory =
            mmap(nullptr, sizeof(SliceWorkspace), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return false;
        auto* workspace = static_cast<SliceWorkspace*>(memory);
        if (regime == Regime::Fuzzy) InitMatrixBorders(workspace->Levenshtein);
        ExtraWorkspaces.push_back(workspace);
    }
    return true;
}

SliceWorkspace* TeamWorkspace(int thread) {
    if (thread < SLICE_COUNT) return &Workspaces[thread];
    const auto extra = static_cast<size_t>(thread - SLICE_COUNT);
    return extra < ExtraWorkspaces.size() ? ExtraWorkspaces[extra] : nullptr;
}
