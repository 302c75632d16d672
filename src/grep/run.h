// The run over all files, as an event loop on one thread: up to -j children at a time, each with
// its console output in its directory's run.log; a file's results are printed when all earlier
// files are, and a file is started only while fewer than -j files wait to be printed, so at most -j
// dumps are on disk. Signals (INT, TERM, HUP, PIPE) only note their number and wake the loop
// through a pipe (grep/signals.h); the loop then stops the children (SIGTERM, then waits for each),
// removes every temporary directory and re-raises the signal. A reader that goes away (| head)
// ends the run that way, silently.
#pragma once

#include "grep/options.h"

// Searches options.Files (with -r, the regular files under them) and prints the results in the
// order the files were given. Returns the exit status as grep gives it: 0 a line matched, 1 none
// (or --no-match-status), 2 an error; or ends the process as a caught signal would have.
// Requires InstallSignalHandlers to have run. Called once.
int Run(const Options& options);
