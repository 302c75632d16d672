// Test support: the Wagner-Fischer edit distance (insert, delete, substitute one byte: cost 1; bytes
// compared as they are), the oracle of the fuzzy regime. WagnerFischerRows keeps every row, for tests
// that check the matcher's reused rows; WagnerFischerDistance keeps two, for plain distances and
// the microbenchmark's baseline. Both take each row from the one above with NextWagnerFischerRow.
// Used by the unit tests, the fuzz target, the end-to-end model and the microbenchmark.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

// row = the distances of a[0..i) (i >= 1, x = a[i - 1]) to b[0..j), j = 0..|b|, from the row above.
inline void NextWagnerFischerRow(const std::vector<uint32_t>& above, std::vector<uint32_t>& row, uint32_t i, char x,
                                 std::string_view b) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
        row[j] = std::min({above[j] + 1, row[j - 1] + 1, above[j - 1] + (x != b[j - 1] ? 1u : 0u)});
}

// rows[i][j]: the distance between a[0..i) and b[0..j).
inline std::vector<std::vector<uint32_t>> WagnerFischerRows(std::string_view a, std::string_view b) {
    std::vector<std::vector<uint32_t>> rows(a.size() + 1, std::vector<uint32_t>(b.size() + 1));
    for (size_t j = 0; j <= b.size(); ++j) rows[0][j] = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= a.size(); ++i)
        NextWagnerFischerRow(rows[i - 1], rows[i], static_cast<uint32_t>(i), a[i - 1], b);
    return rows;
}

inline uint32_t WagnerFischerDistance(std::string_view a, std::string_view b) {
    std::vector<uint32_t> previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<uint32_t>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        NextWagnerFischerRow(previous, current, static_cast<uint32_t>(i), a[i - 1], b);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

}  // namespace support
