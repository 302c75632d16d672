// mirelund-grep: the two search programs with a grep user's interface. For each file it runs
// Mirelund or Mirelund_MONAD (an argv, never a shell) in a private temporary directory, so that the
// dump Mirelund.txt of the current directory is never touched, then prints the dump's records as
// lines on standard output (CR LF becomes LF), counts them or names the file, in the order the
// files were given, and exits as grep does: 0 a line matched, 1 none, 2 an error. The pattern is
// planned once, before any run (grep/search_plan.h): a fixed string the programs cannot search as
// it stands is searched by a part of it, and the front end keeps the records that hold all of it.
// Standard input, FIFOs and devices are first copied (spooled) into the private directory.
//
// The modules, one header each: grep/options.h (the command line), grep/search_plan.h (how a
// pattern is served), grep/run.h (the event loop over all files), grep/children.h (the programs'
// runs), grep/spool.h (what a program is given), grep/split_range.h (--split), grep/dump_reader.h
// (what may be read of a dump and when, and the printing), grep/output.h, grep/signals.h,
// grep/line_ends.h; grep/file_search.h holds what they share.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grep/file_search.h"
#include "grep/options.h"
#include "grep/run.h"
#include "grep/signals.h"

int main(int argc, char** argv) {
    Options options;
    const int parsed = ParseCommandLine(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (options.MaxCount == 0) return options.NoMatchStatus;  // grep -m 0 reads nothing
    if (!InstallSignalHandlers()) {
        std::fprintf(stderr, "%s: cannot set up the signal handling: %s\n", kName, std::strerror(errno));
        return 2;
    }
    return Run(options);
}
