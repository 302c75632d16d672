// Helpers shared by the fuzz targets: memory that faults one byte past (or before) the bytes under
// test (from tests/support), a reader over the fuzzer's input, and the one way a target reports a
// disagreement.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/guarded_bytes.h"

namespace fuzz {

// Prints what disagreed and aborts, which libFuzzer reports as a crash and keeps as an artifact.
[[noreturn]] inline void Disagree(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::fputs("DISAGREEMENT: ", stderr);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
    va_end(arguments);
    std::abort();
}

// Memory that faults one byte past (or before) the bytes under test: the tests' one copy.
using GuardedRegion = support::GuardedBytes;

// Takes the fuzzer's input apart front to back; past the end every read gives 0.
class InputReader {
public:
    InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Remaining() const { return size_ - at_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t Word() {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    // The next count bytes (fewer if the input runs out); the reader moves past them.
    const uint8_t* Take(size_t& count) {
        if (count > Remaining()) count = Remaining();
        const uint8_t* taken = data_ + at_;
        at_ += count;
        return taken;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace fuzz
