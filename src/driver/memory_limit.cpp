/*
 * Takes the least of the kernel's MemAvailable figure and the room left in the memory cgroups that
 * the process belongs to, v1 or v2. Small /proc and cgroup files are read whole into strings, then
 * cut up and parsed through string views, which are valid only while those strings live.
 * UINT64_MAX stands for "no limit known" throughout, so a source that cannot be read drops out of
 * each std::min. No state is kept: a call reads the files afresh.
 */
#include "driver/memory_limit.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Reads a small text file whole (the /proc and cgroup files are a few KB at most); "" where it cannot.
std::string ReadSmallFile(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char block[4096];
    // Reads until fread gives nothing instead of asking for the size first, since /proc files
    // report a size of 0.
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0 && text.size() < (1u << 20)) text.append(block, got);
    std::fclose(file);
    return text;
}

bool ParseUnsigned(std::string_view digits, uint64_t& value) {
    if (digits.empty()) return false;
    value = 0;
    for (char c : digits) {
        // One foreign character refuses the whole text, so "max" is no number; value then keeps
        // the digits before it.
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Tested before multiplying, so value cannot wrap: after 1844674407370955161 a 5 still
        // fits (UINT64_MAX), a 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The room of the group at dir and of each ancestor up to root (the mount point), the least of them.
// v2 names its files memory.max, memory.current and memory.stat's "file"; v1 memory.limit_in_bytes,
// memory.usage_in_bytes and memory.stat's "cache".
uint64_t HierarchyRoom(const std::string& root, std::string dir, bool v2) {
    uint64_t least = UINT64_MAX;
    for (;;) {
        const std::string base = root + dir + (dir.empty() || dir.back() == '/' ? "" : "/");
        const std::string limit = ReadSmallFile(base + (v2 ? "memory.max" : "memory.limit_in_bytes"));
        // A group without a readable limit file sets no bound, which lets the caller try mount
        // points that may not exist.
        if (!limit.empty()) {
            uint64_t usage = 0;
            ParseUnsigned(Trim(ReadSmallFile(base + (v2 ? "memory.current" : "memory.usage_in_bytes"))), usage);
            uint64_t cache = StatValue(ReadSmallFile(base + "memory.stat"), v2 ? "file" : "cache");
            // Left at UINT64_MAX, an unknown cache would cancel the whole usage in GroupRoom and
            // overstate the room.
            if (cache == UINT64_MAX) cache = 0;
            least = std::min(least, GroupRoom(limit, usage, cache));
        }
        if (dir.empty() || dir == "/") break;
        // Drops the last component ("/a/b" becomes "/a"), so dir shortens each time and the loop
        // ends.
        const size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    }
    return least;
}

}  // namespace

uint64_t StatValue(std::string_view text, std::string_view key) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without the npos case, end + 1 would wrap to 0 and scan an unterminated last line
        // forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t gap = line.find_first_of(" \t:");
        // The whole key must match: "file" does not take the line of "file_mapped".
        if (gap == std::string_view::npos || line.substr(0, gap) != key) continue;
        line = Trim(line.substr(gap + (line[gap] == ':' ? 1 : 0)));
        uint64_t scale = 1;
        // "MemAvailable:   2048 kB" leaves "2048" here and returns 2097152.
        if (line.size() >= 2 && line.substr(line.size() - 2) == "kB") {
            scale = 1024;
            line = Trim(line.substr(0, line.size() - 2));
        }
        uint64_t value = 0;
        if (!ParseUnsigned(line, value) || value > UINT64_MAX / scale) return UINT64_MAX;
        return value * scale;
    }
    return UINT64_MAX;
}

uint64_t GroupRoom(std::string_view limit, uint64_t usage, uint64_t cache) {
    uint64_t bytes = 0;
    if (!ParseUnsigned(Trim(limit), bytes)) return UINT64_MAX;  // "max", or nothing readable
    // Page cache is charged to the group but can be reclaimed: limit 1000, usage 700, cache 300
    // leave 600. The counts come from separate reads, so cache may exceed usage; held is then 0.
    const uint64_t held = usage > cache ? usage - cache : 0;
    return bytes > held ? bytes - held : 0;
}

uint64_t UsableMemoryBytes() {
    uint64_t least = StatValue(ReadSmallFile("/proc/meminfo"), "MemAvailable");
    // /proc/self/cgroup: "0::/path" for v2, "N:memory:/path" (among others) for v1.
    const std::string groups = ReadSmallFile("/proc/self/cgroup");
    std::string_view rest = groups;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t first = line.find(':');
        // Only the first two colons split the line, so a path may itself contain colons.
        const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (controllers.empty()) {
            least = std::min(least, HierarchyRoom("/sys/fs/cgroup", path, true));
            least = std::min(least, HierarchyRoom("/sys/fs/cgroup/unified", path, true));
        } else if (controllers == "memory" || controllers.find("memory,") == 0 ||
                   controllers.find(",memory") != std::string_view::npos) {
            least = std::min(least, HierarchyRoom("/sys/fs/cgroup/memory", path, false));
        }
    }
    return least;
}
