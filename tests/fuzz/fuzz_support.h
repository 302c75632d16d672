// Helpers shared by the fuzz targets: memory that faults one byte past (or before) the bytes under
// test, a reader over the fuzzer's input, and the one way a target reports a disagreement.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

// Whole pages between two inaccessible pages:
//   | PROT_NONE | usable pages ... | PROT_NONE |
// PlaceAtEnd puts bytes so that the last one is the last usable byte: reading one byte too far
// faults even without a sanitizer. PlaceAtStart puts the first byte right behind the front guard, so
// reading before the start faults.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page_ - 1) / page_ * page_;
        void* mapping = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) Disagree("mmap of %zu bytes failed", usable_ + 2 * page_);
        base_ = static_cast<uint8_t*>(mapping);
        if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0)
            Disagree("mprotect failed");
    }
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    size_t Capacity() const { return usable_; }

    uint8_t* PlaceAtEnd(const uint8_t* bytes, size_t n) {
        if (n > usable_) Disagree("%zu bytes do not fit a guarded region of %zu", n, usable_);
        uint8_t* at = base_ + page_ + usable_ - n;
        if (n != 0) std::memcpy(at, bytes, n);
        return at;
    }

    uint8_t* PlaceAtStart(const uint8_t* bytes, size_t n) {
        if (n > usable_) Disagree("%zu bytes do not fit a guarded region of %zu", n, usable_);
        uint8_t* at = base_ + page_;
        if (n != 0) std::memcpy(at, bytes, n);
        return at;
    }

private:
    size_t page_ = 0;
    size_t usable_ = 0;
    uint8_t* base_ = nullptr;
};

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
