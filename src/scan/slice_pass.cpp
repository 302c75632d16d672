// The pass over the slices of a full Master-Buffer as the core runs it: one slice after another on
// the calling thread. The multi-threaded program runs the same ScanSlice calls in a parallel region.
#include "scan/scan.h"

void ScanSlice(const RunSettings& settings, const SliceTable& table, int s) {
    SliceWorkspace& workspace = SliceWorkspaces()[s];
    ScanRange(settings, table.Buffer, workspace, workspace.Counters, table.Slice[s].Start, table.Slice[s].End);
    EndSlice(settings, s);
}

void ScanSlicesInOrder(const RunSettings& settings, const SliceTable& table) {
    for (int s = 0; s < SLICE_COUNT; ++s) ScanSlice(settings, table, s);
}
