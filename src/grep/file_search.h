// What the modules of mirelund-grep share: its own name and the programs', the block size of its
// reads and writes, the file size from which a file is no longer read whole, and one file's search
// (Search), the state the modules hand each other. The whole front end runs on one thread
// (grep/run.h), so no field here is ever touched by two threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

constexpr const char* kName = "mirelund-grep";
constexpr const char* kMultiThreaded = "Mirelund";
constexpr const char* kSingleThread = "Mirelund_MONAD";
constexpr size_t kBlockBytes = 1 << 20;  // the dump is read and standard output written in blocks of this size
constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr uint64_t kReadWholeBelow = 8 * kMegabyte;  // smaller files are read whole by Mirelund_MONAD

struct Search {
    std::string Name;      // as given (or --label for standard input): in every line and message printed
    std::string Path;      // what the program is given: absolute, since it runs elsewhere
    std::string Error;     // found before any run (missing, a directory, ...)
    bool Named = false;    // its name goes before its lines and counts
    bool Spooled = false;  // standard input, a FIFO or a device: copied into the directory first
    std::string Program;   // the program's path
    std::string Directory;
    pid_t Pid = -1;
    bool Started = false, Ended = false;
    bool MultiThreaded = false;  // counted among the runs that scan rather than wait
    int Status = 0;
    off_t LogForwarded = 0;  // --progress: bytes of run.log already copied to standard error
    std::string LogPartial;  // --progress with file names: the unfinished line
    // The dump as it grows (grep/dump_reader.h says what may be read of it, and when). Read
    // only while the search is the next to report.
    int Dump = -1;
    off_t DumpRead = 0;           // the dump's bytes read so far
    off_t DumpPunched = 0;        // the dump's bytes given back to TMPDIR so far
    bool DumpIsFifo = false;      // TMPDIR had no room for all the hits: the dump is a FIFO read here
    bool HeldCr = false;          // the last byte read was a CR, not yet known to end a record
    bool LineStart = true;        // the next byte printed begins a line (its file name goes first)
    char Last = '\n';             // the last byte printed
    std::string Partial;          // line by line: the record begun in the last block read
    uint64_t Records = 0;         // -c without a filter: the LFs read
    uint64_t Selected = 0;        // the lines selected, line by line
    bool Matched = false;         // a line was selected
    bool Binary = false;          // a NUL in the file's first 96 KiB, or in a selected line
    bool BinaryMatched = false;   // a line of a binary file was selected and not printed (no -a)
    bool StoppedAtMatch = false;  // the program was stopped once enough was read of its dump
};
