// The command line of mirelund-grep: its options, the checks of their values and of how they
// combine, and the --help and --version texts.
#pragma once

#include <string>
#include <vector>

#include "grep/search_plan.h"
#include "grep/split_range.h"

enum class Listing { Lines, Count, FileNames, FilesWithout, Quiet };

struct Options {
    Listing Output = Listing::Lines;
    int WithFileName = -1;  // -1: on for several files and for files found by -r, as grep does; 0 -h; 1 -H
    PatternFlags Flags;
    SearchPlan Plan;
    long Jobs = 0;       // -j; 0: chosen per file size
    long BufferKb = 0;   // 0: chosen from the file size
    long MaxCount = -1;  // -m; -1: no limit
    int Recursive = 0;   // 1 -r (symbolic links named on the command line only), 2 -R (all)
    bool OnlyMatching = false, NoMessages = false, Text = false, Color = false, NullAfterName = false;
    bool Progress = false;
    std::string Label = "(standard input)";
    bool ImplicitDirectory = false;  // -r without FILE: "." searched, its names printed without "./"
    int NoMatchStatus = 1;
    std::vector<std::string> Patterns;
    std::vector<std::string> Files;
    SplitPart Split;  // --split K/N
};

// Fills options from argv with getopt_long (so it moves optind and sets opterr) and plans the
// pattern (grep/search_plan.h). Returns 0 to go on; -1 once --help or --version is printed on
// standard output (the exit status is then 0); or, once a usage error is printed on standard error,
// the status of a usage error (2, or that of --usage-error-status). Reads TERM and whether standard
// output is a terminal for --color=auto. Called once, from the one thread, before anything else.
int ParseCommandLine(int argc, char** argv, Options& options);
