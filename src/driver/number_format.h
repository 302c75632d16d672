// Comma-grouped decimal numbers, as every number shown to the user is printed.
// Both formatters write only into the caller's buffer of at least GroupedBufferBytes bytes, keep no
// state and may run on any thread.
#pragma once

#include <cstdint>

inline constexpr int GroupedBufferBytes = 27;  // a 26-character field and its NUL: 2^64 - 1 needs all 26

// Writes value right-aligned with a comma before every group of three digits (never a leading one)
// and returns a pointer to its first character; the NUL is at buffer[26]. 1234567 gives "1,234,567".
char* FormatGrouped(uint64_t value, char* buffer);

// Fills all 26 positions: zero-padded to 20 digits, grouped as dd,ddd,ddd,ddd,ddd,ddd,ddd. Returns
// buffer. The progress line shows buffer + 12, the value's low 11 digits: 1234 gives 00,000,001,234.
char* FormatGroupedPadded(uint64_t value, char* buffer);
