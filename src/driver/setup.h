// Run set-up: the banner, the parameter count (the usage text otherwise), the parameters taken in
// quietly (the pattern and the regime, the exact search's tables or the line scan's plan, the buffer
// size) and the matrices' borders, the wait for a new second, within which the room is made
// (room.h), and the start clock; then, in their order, the parameters' refusals, the thread lines,
// the Master-Buffer, the textual file and its size, the dump file. Everything it fixes goes into the
// caller's RunSettings, which nothing changes afterwards. The dump is the run's alone: it is locked
// (flock) before it is truncated, and a run that finds it locked by another is refused with
// Mirelund.txt untouched.
#pragma once

#include "driver/driver.h"

struct SetUpOutcome {
    bool Proceed;  // set-up is complete: the read loop may start
    int Status;    // otherwise the exit status: 0 after the usage text, 1 after a failure's message
};

SetUpOutcome SetUpRun(int argc, char** argv, const ProgramThreading& threading, RunSettings& settings);
