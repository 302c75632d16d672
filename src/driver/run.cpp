// One run, from the command line to the report.
#include <signal.h>

#include <cstdint>

#include "driver/driver.h"
#include "driver/read_loop.h"
#include "driver/report.h"
#include "driver/setup.h"

int RunMirelund(int argc, char** argv, const ProgramThreading& threading) {
    // The console is only a view of the run: a reader that quits early (`| head -n 3`) must not
    // kill it. With SIGPIPE ignored, every later write to the console fails quietly with EPIPE,
    // which nothing checks, and the search, the dump and the exit status are those of a run whose
    // reader stayed. A dump that cannot be written still fails the run through its own checks.
    signal(SIGPIPE, SIG_IGN);
    RunSettings settings;
    const SetUpOutcome setUp = SetUpRun(argc, argv, threading, settings);
    if (!setUp.Proceed) return setUp.Status;
    int64_t freadClocks = 0;
    if (const int status = RunReadLoop(settings, threading, freadClocks); status != 0) return status;
    return ReportRun(settings, freadClocks);
}
