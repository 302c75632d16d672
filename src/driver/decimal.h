// Decimal conversion of a command-line number with atoi's rules on a 32-bit int: leading white
// space, an optional sign, then decimal digits up to the first other character; no digits give 0;
// values beyond the signed 32-bit range give the nearer bound. (glibc's atoi truncates a long
// instead: "4294968320" would give 1024.) Pure; any thread.
#pragma once

#include <cstdint>

int32_t ParseDecimalArgument(const char* text);
