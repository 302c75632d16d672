// Test support: whole pages between two inaccessible ones, so that reading one byte past the end
// (or before the start) of the bytes under test faults, with or without a sanitizer:
//   | PROT_NONE | usable pages ... | PROT_NONE |
// PlaceAtEnd puts bytes so that the last one is the last usable byte; PlaceAtStart puts the first
// one right behind the front guard, optionally followed by bytes the code under test must ignore.
// Used by the unit tests and the fuzz targets.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace support {

class GuardedBytes {
public:
    explicit GuardedBytes(size_t capacity) {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page_ - 1) / page_ * page_;
        if (usable_ == 0) usable_ = page_;
        void* mapping = mmap(nullptr, usable_ + 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED) throw std::runtime_error("GuardedBytes: mmap failed");
        base_ = static_cast<uint8_t*>(mapping);
        if (mprotect(base_, page_, PROT_NONE) != 0 || mprotect(base_ + page_ + usable_, page_, PROT_NONE) != 0)
            throw std::runtime_error("GuardedBytes: mprotect failed");
    }
    ~GuardedBytes() { munmap(base_, usable_ + 2 * page_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    size_t Capacity() const { return usable_; }

    // Copies n bytes so that they end at the rear guard page; returns where they start.
    uint8_t* PlaceAtEnd(const void* bytes, size_t n) {
        if (n > usable_) throw std::length_error("GuardedBytes: too many bytes");
        uint8_t* at = base_ + page_ + usable_ - n;
        if (n != 0) std::memcpy(at, bytes, n);
        return at;
    }
    // Copies n bytes so that they start at the front guard page, then `behind` right after them.
    uint8_t* PlaceAtStart(const void* bytes, size_t n, std::string_view behind = {}) {
        if (n + behind.size() > usable_) throw std::length_error("GuardedBytes: too many bytes");
        uint8_t* at = base_ + page_;
        if (n != 0) std::memcpy(at, bytes, n);
        if (!behind.empty()) std::memcpy(at + n, behind.data(), behind.size());
        return at;
    }

    uint8_t* PlaceAtEnd(std::string_view bytes) { return PlaceAtEnd(bytes.data(), bytes.size()); }
    uint8_t* PlaceAtEnd(const std::vector<uint8_t>& bytes) { return PlaceAtEnd(bytes.data(), bytes.size()); }
    uint8_t* PlaceAtStart(const std::vector<uint8_t>& bytes, std::string_view behind = {}) {
        return PlaceAtStart(bytes.data(), bytes.size(), behind);
    }

private:
    size_t page_ = 0;
    size_t usable_ = 0;
    uint8_t* base_ = nullptr;
};

// Printable ASCII as it is, every other byte as \xHH: for failure messages.
inline std::string Printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

}  // namespace support
