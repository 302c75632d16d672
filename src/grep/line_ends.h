// The dump's records as lines, for mirelund-grep: every record ends with CR LF, and a line printed
// for the user ends with LF alone. Both operations run over explicit byte ranges at memory speed:
// with AVX-512 (VBMI2) at the AVX-512 level or SSSE3 from the AVX2 level on (match/simd_level.h),
// picked once at the first call, and a plain loop elsewhere. They write nothing but `out` and locals: threads may call them at once.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies in[0..n) to out, leaving out every CR directly followed by an LF inside in[0..n); returns
// the number of bytes written. A CR at in[n - 1] is copied: a caller that reads a stream in blocks
// holds such a CR back and puts it before the next block. Requires room for n + 64 bytes at out
// (the wide stores write up to 64 bytes past the end of what they keep) and out not inside in.
size_t DropCrBeforeLf(const char* in, size_t n, char* out);

// The number of LF bytes in in[0..n).
uint64_t CountLineFeeds(const char* in, size_t n);

// The implementations, each usable where LineEndsPathSupported says so; the two calls above take
// the fastest. For the tests, which check each against the others.
enum class LineEndsPath { Plain, Ssse3, Avx512 };
bool LineEndsPathSupported(LineEndsPath path);
size_t DropCrBeforeLfWith(LineEndsPath path, const char* in, size_t n, char* out);
uint64_t CountLineFeedsWith(LineEndsPath path, const char* in, size_t n);
