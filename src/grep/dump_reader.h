// Reading a program's dump while it grows, giving its read pages back to TMPDIR, and printing its
// records as grep prints lines (CR LF becomes LF): whole, counted, or only the file's name.
//
// What the front end may read of a dump, and when. The programs append whole records in file order
// (Mirelund_MONAD always; Mirelund keeps them in order too), so the file next in turn is read while
// its program runs (as soon as the last read found bytes, else every 20 ms): its lines reach a pipe
// early, and -l, -q, -L and -m stop its program once they have seen enough. Those records are final
// while the program succeeds. A pass that fails (a too long line, a failed read) cuts the dump back
// to the pass's start: the lines already printed from that pass stay printed, and the error message
// and status 2 follow them. Behind what has reached standard output the dump's pages are punched
// out (FALLOC_FL_PUNCH_HOLE), so TMPDIR holds only the hits not yet printed. The dump is read to its
// end only after the program has ended and its console log ends with the report's last line.
//
// Every function is called by the one thread (grep/run.h) for the search next in turn only, and
// writes to standard output through out alone.
#pragma once

#include <cstddef>
#include <string>

#include "grep/file_search.h"
#include "grep/options.h"
#include "grep/output.h"

// Reads what the program has added to its dump since the last call and prints it as the listing
// asks. A CR at the end of one read waits at the front of the next, where its LF may be; once the
// program has ended (final) nothing waits. Returns false on a read error; sets gotAny to whether
// anything was read, and StoppedAtMatch when enough was seen. Opens the dump at the first call
// where the program has made it; punches out what has been printed (a regular dump only).
bool Drain(Search& search, const Options& options, Output& out, bool final, bool& gotAny);

// One record line[0..n) (its LF left out), read line by line. Returns false once the file's search
// has seen enough: -l, -L, -q at the first selected line, -m at its count, a binary file's first.
bool TakeLine(Search& search, const Options& options, Output& out, const char* line, size_t n);

// Whether every record of this search is looked at one by one (else blocks are printed or counted).
bool LineByLine(const Options& options, const Search& search);

// A file name as it is printed (coloured with --color).
void AppendName(Output& out, const Options& options, const std::string& name);

// The file name and its separator before a line or a count: ":" (coloured), or a NUL with -Z;
// nothing where the search is not Named.
void AppendPrefix(Output& out, const Options& options, const Search& search);
