// Test helpers: bytes placed so that their last one sits just before an inaccessible page, so that
// reading one byte past the end crashes, sanitizer or not; and a printable form of bytes for messages.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

class GuardedBytes {
public:
    explicit GuardedBytes(size_t capacity) {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (capacity + page - 1) / page * page;
        void* region = mmap(nullptr, usable_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) throw std::runtime_error("mmap failed");
        base_ = static_cast<uint8_t*>(region);
        if (mprotect(base_ + usable_, page, PROT_NONE) != 0) throw std::runtime_error("mprotect failed");
        mapped_ = usable_ + page;
    }
    ~GuardedBytes() { munmap(base_, mapped_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    // Copies bytes so that they end at the guard page; returns where they start.
    const uint8_t* Place(const std::string& bytes) {
        uint8_t* at = base_ + usable_ - bytes.size();
        if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
        return at;
    }

private:
    uint8_t* base_ = nullptr;
    size_t usable_ = 0;
    size_t mapped_ = 0;
};

// Printable ASCII as it is, every other byte as \xHH.
inline std::string Printable(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
