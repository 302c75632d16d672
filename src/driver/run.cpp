// One run, from the command line to the report.
#include <cstdint>

#include "driver/driver.h"
#include "driver/read_loop.h"
#include "driver/report.h"
#include "driver/setup.h"

int RunMirelund(int argc, char** argv, const ProgramThreading& threading) {
    RunSettings settings;
    const SetUpOutcome setUp = SetUpRun(argc, argv, threading, settings);
    if (!setUp.Proceed) return setUp.Status;
    int64_t freadClocks = 0;
    if (const int status = RunReadLoop(settings, threading, freadClocks); status != 0) return status;
    return ReportRun(settings, freadClocks);
}
