// The run driver: set-up from the command line, the read loop over the Master-Buffer, the report.
//
// RunMirelund is the whole program behind main(): set-up (setup.h) fixes everything a run needs in
// RunSettings, the read loop (read_loop.h) streams the textual file through the Master-Buffer and
// has each full buffer scanned as 16 slices and the rest as one final chunk, and the report
// (report.h) closes the files and prints the totals. The exit status is 0 after the usage text or a
// completed run, 1 after any failure, each of which prints one message (messages.h).
#pragma once

#include <cstdint>

#include "scan/run_settings.h"
#include "scan/team.h"

// What the two programs do differently: the thread-information lines printed during set-up, the
// team (none in Mirelund_MONAD) and the rule of when a read or a scan gains from it, and how the
// Master-Buffer's room is faulted in before the first read.
struct ProgramThreading {
    void (*PrintThreadInformation)();
    const Team* ProgramTeam;  // null: every read and scan on the main thread
    // Whether the scan of chunkBytes of complete lines (a full pass's chunk, or the final chunk)
    // gains from the team. Unused without a team.
    bool (*ScanGainsFromTeam)(Regime regime, uint64_t chunkBytes);
    // Whether a full pass's read of bytes gains from the team. Unused without a team.
    bool (*FillGainsFromTeam)(uint64_t bytes);
    void (*TouchRoom)(uint8_t* room, uint64_t bytes);
};

// The whole program behind main(): set-up, the read loop, the report, each returning the exit status
// when the run ends there. The settings are set-up's, read-only from the read loop on.
int RunMirelund(int argc, char** argv, const ProgramThreading& threading);
