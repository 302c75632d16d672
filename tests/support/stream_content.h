// Reads everything written so far to a stream that is open for update, and leaves it at its end for
// the writes that follow (the unit tests' dumps are std::tmpfile()s).
#pragma once

#include <cstdio>
#include <string>

namespace support {

inline std::string StreamContent(FILE* stream) {
    std::fflush(stream);
    std::string content;
    std::rewind(stream);
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0) content.append(block, got);
    std::fseek(stream, 0, SEEK_END);
    return content;
}

}  // namespace support
