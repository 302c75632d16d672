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

// What the two programs do differently, as data: the thread-information lines printed during set-up,
// and the team (none in Mirelund_MONAD), which carries the numbers of when a read or a scan gains
// from it (scan/team.h).
struct ProgramThreading {
    const char* ThreadLines;  // printed as they are, LF-terminated
    const Team* ProgramTeam;  // null: every read and scan on the main thread
};

// The whole program behind main(): set-up, the read loop, the report, each returning the exit status
// when the run ends there. The settings are set-up's, read-only from the read loop on.
int RunMirelund(int argc, char** argv, const ProgramThreading& threading);
