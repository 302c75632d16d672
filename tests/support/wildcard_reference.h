// Test support: the wildcard oracle, a plain dynamic programme over what the nine wildcards mean.
// match[i][j] says whether pattern[i..) matches xgram[j..) as a whole, filled from the ends
// backwards, one row per pattern byte. Letters compare with A-Z/a-z folded; ALPHA is A-Z and a-z,
// every other byte is NON-ALPHA. Used by the unit tests, the fuzz target, the end-to-end model and
// the microbenchmark's check.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace support {

inline bool ReferenceWildcardMatch(std::string_view pattern, std::string_view xgram) {
    auto alpha = [](uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); };
    auto folded = [](uint8_t b) { return b >= 'a' && b <= 'z' ? static_cast<uint8_t>(b - 32) : b; };
    const size_t m = pattern.size(), L = xgram.size();
    std::vector<char> next(L + 1, 0), current(L + 1, 0);  // rows i + 1 and i
    next[L] = 1;
    for (size_t i = m; i-- > 0;) {
        const auto p = static_cast<uint8_t>(pattern[i]);
        for (size_t j = L + 1; j-- > 0;) {
            const bool more = j < L;
            const auto x = more ? static_cast<uint8_t>(xgram[j]) : uint8_t{0};
            const bool isAlpha = more && alpha(x), isOther = more && !alpha(x);
            bool result = false;
            switch (p) {
                case '*': result = next[j] || (more && current[j + 1]); break;
                case '.': result = next[j] || (isAlpha && current[j + 1]); break;
                case '`': result = next[j] || (isOther && current[j + 1]); break;
                case '@': result = next[j] || (more && next[j + 1]); break;
                case '^': result = next[j] || (isAlpha && next[j + 1]); break;
                case '|': result = next[j] || (isOther && next[j + 1]); break;
                case '#': result = more && next[j + 1]; break;
                case '$': result = isAlpha && next[j + 1]; break;
                case '~': result = isOther && next[j + 1]; break;
                default: result = more && folded(p) == folded(x) && next[j + 1]; break;
            }
            current[j] = result;
        }
        std::swap(next, current);
    }
    return next[0] != 0;
}

}  // namespace support
