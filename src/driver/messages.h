// Every message a run prints when it cannot go on, and the one way to print it.
//
// Each message is one line beginning "Mirelund: ", on standard output. A message that can follow a
// line the program left open begins with a line feed, so that it stands on a line of its own: the
// progress line ends in a carriage return, and the allocation line "Allocating Master-Buffer ... "
// waits for its "OK". The messages before the allocation line, and those after its "OK" but before
// the first read, begin without one.
#pragma once

#include <cstdint>

enum class Failure : uint8_t {
    PatternTooLong,        // set-up: the pattern exceeds 126 bytes
    ExactPatternTooShort,  // set-up: an exact pattern of fewer than two bytes
    BufferSizeOutOfRange,  // set-up: MasterBufferSize outside 1 .. 2097151 (KB)
    AllocationDenied,      // set-up: the Master-Buffer could not be allocated (after the allocation line)
    CantOpenTextualFile,   // set-up: missing, unreadable, not a regular file, or not measurable
    TextualFileIsDump,     // set-up: the textual file is Mirelund.txt itself, which opening would truncate
    CantOpenDump,          // set-up: Mirelund.txt cannot be created or truncated
    DumpInUse,             // set-up: another run holds the lock on Mirelund.txt and is writing it
    TooLongLine,           // read loop: a full pass cannot be cut into line-aligned slices
    CantReadTextualFile,   // read loop: a read came up short or failed
    CantWriteDump,         // read loop or report: a write to the dump failed
    CantWriteStore,        // read loop: records waiting for their turn fit neither memory nor a temporary file
};

// Prints the failure's message and returns the exit status of a failed run, 1. fileName is the
// textualfile argument for the messages that name it (the system's temporary directory for
// CantWriteStore).
int Fail(Failure failure, const char* fileName = nullptr);
