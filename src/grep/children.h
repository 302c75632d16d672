// The runs of the programs, one per file, each in a private temporary directory under TMPDIR (so the
// dump Mirelund.txt of the current directory is never touched): the choice of program and
// Master-Buffer, the spool, the start (an argv, never a shell), the console log run.log, and the
// stop. Every function is called by the one thread of the event loop (grep/run.h); none blocks but
// StopChild and StopAll, which wait for the children they stop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "grep/file_search.h"
#include "grep/options.h"

// Starts the program on the search's file in a fresh temporary directory; its console output goes
// to run.log there, its standard input is /dev/null, its standard error is ours, and the signals
// the front end handles are at their defaults. Sets Started, and Pid once a child runs, else Error;
// sets Directory, Path (absolute, or the spool), Spooled, Binary, MultiThreaded, Program, and the
// dump as a FIFO (Dump, DumpIsFifo) where TMPDIR may not hold every hit. besideOthers: other files
// are searched at the same time; sideBySide: at most this many runs at once share the memory.
// Under --progress a note on standard error says where memory made the Master-Buffer smaller.
void Start(Search& search, const Options& options, bool besideOthers, long sideBySide);

// Closes the search's dump and removes its directory with all it holds; nothing where it has none.
void RemoveDirectory(Search& search);

// The last part of run.log, at most this many bytes: where the failure message or the report is.
std::string LogTail(const Search& search, size_t most);

// The program's failure message from run.log: its last line that begins "Mirelund: " (lines end
// with LF or with the progress line's CR), the file named as the user named it, with a hint for
// a full TMPDIR or a too small Master-Buffer; "" where there is none.
std::string FailureMessage(const Search& search);

// The program's file name, without its directory.
std::string ProgramName(const Search& search);

// --progress: copies what the program printed since the last call to standard error; with
// several files each line (ended by LF or the progress line's CR) after "NAME: ".
void ForwardProgress(Search& search, bool withName);

// Notes every child that has ended (Ended, Status); never waits.
void Reap(std::vector<Search>& searches);

// Stops one child, if it runs: SIGTERM, then waits for it.
void StopChild(Search& search);

// Stops every running child and removes every temporary directory.
void StopAll(std::vector<Search>& searches);
