// The signals mirelund-grep handles: INT, TERM, HUP and PIPE stop the run, CHLD only wakes it. The
// handler notes the first stopping signal's number in gCaughtSignal and writes a byte to
// gWakePipe[1]; the event loop (grep/run.h) wakes from its poll on gWakePipe[0], stops the children,
// removes their directories and ends with ReRaise. The handler is the only other writer of these
// two: the one thread reads gCaughtSignal between its steps and drains the pipe after each poll.
#pragma once

#include <signal.h>

extern volatile sig_atomic_t gCaughtSignal;
extern int gWakePipe[2];  // non-blocking, closed on exec
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD};

// Makes gWakePipe and installs the handler for kHandledSignals; false (with errno) where it cannot.
bool InstallSignalHandlers();

// Ends the process as the signal would have, after the clean-up.
[[noreturn]] void ReRaise(int signal);
