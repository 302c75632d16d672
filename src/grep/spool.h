// The file a program is given: the checks made before any run, and the copy (spool) of standard
// input, a FIFO or a device, or of a --split range, into the search's private directory. Each
// function returns "" or the reason in a grep user's words (strerror, or a message that says what
// to do). Called by the one thread only: CopyInto and StartsBinary reuse one buffer each.
#pragma once

#include <cstdint>
#include <string>

// The checks the programs would make with a vaguer message, and the ones a grep user expects, on
// path as given ("-" is standard input). Sets spool for standard input, FIFOs and devices (to be
// copied first), else size to the regular file's size; a directory is an error here (-r expands
// them). Reads the file's status and opens it once to see that it may be read.
std::string CheckFile(const std::string& path, uint64_t& size, bool& spool);

// name made absolute against the current directory, since the program runs elsewhere.
std::string AbsolutePath(const std::string& name);

// Copies from path (standard input when path is "-") to the regular file to, from byte offset first
// on and at most count bytes (all when count is UINT64_MAX). Stops early, with "", once a signal
// is caught (grep/signals.h).
std::string CopyInto(const std::string& path, const std::string& to, uint64_t first, uint64_t count);

// Whether the file's first 96 KiB hold a NUL, as grep decides that a file is binary; false where it
// cannot be read.
bool StartsBinary(const std::string& path);
