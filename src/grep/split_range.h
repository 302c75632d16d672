// --split K/N, for engines that spread one file over several machines: the byte range of the file
// that holds the lines starting in its K-th of N equal parts. A part's lines are those whose first
// byte lies in it; a part's start is moved to the byte after the first LF at or after (start - 1),
// so that the N ranges put together in order are the file, each line in exactly one.
#pragma once

#include <cstdint>
#include <string>

struct SplitPart {
    long Part = 0, Parts = 0;  // --split K/N: 1 <= K <= N; 0: the whole file
};

// Returns "" with [first, first + count) the K-th range of the file at path, or the reason
// (strerror) where the file cannot be opened. Requires 1 <= split.Part <= split.Parts and size to be
// the file's size in bytes. Reads the file with pread from each of the two boundaries up to the LF
// after it, a read that fails counting as the file's end; writes nothing but first and count and
// locals: threads may call it at once.
std::string SplitRange(const std::string& path, uint64_t size, const SplitPart& split, uint64_t& first,
                       uint64_t& count);
