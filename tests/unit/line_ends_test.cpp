#include "grep/line_ends.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// The oracles: a CR is left out exactly when the next byte is an LF.
std::string WithoutCrBeforeLf(const std::string& bytes) {
    std::string kept;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (!(bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) kept += bytes[i];
    }
    return kept;
}

std::vector<LineEndsPath> SupportedPaths() {
    std::vector<LineEndsPath> paths;
    for (const LineEndsPath path : {LineEndsPath::Plain, LineEndsPath::Ssse3, LineEndsPath::Avx512}) {
        if (LineEndsPathSupported(path)) paths.push_back(path);
    }
    return paths;
}

std::string Dropped(LineEndsPath path, const std::string& bytes) {
    std::vector<char> out(bytes.size() + 64, '?');
    const size_t written = DropCrBeforeLfWith(path, bytes.data(), bytes.size(), out.data());
    return std::string(out.data(), written);
}

// Seams of the wide steps: CR LF pairs across 8, 16 and 64-byte steps, CR CR LF, LF CR, CRs
// without LF, a CR as the very last byte (kept: its LF would be in the next block), NUL bytes.
TEST(LineEnds, EachPathDropsExactlyTheCrsBeforeAnLf) {
    std::vector<std::string> inputs = {
        "", "\r", "\n", "\r\n", "\n\r", "a\r\r\n", "\r\r\r", "x\r", std::string(3, '\0')};
    for (size_t length : {7u, 8u, 15u, 16u, 17u, 63u, 64u, 65u, 129u}) {
        for (size_t at = 0; at + 1 < length; ++at) {
            std::string bytes(length, 'w');
            bytes[at] = '\r';
            bytes[at + 1] = '\n';
            inputs.push_back(bytes);
        }
        inputs.push_back(std::string(length, '\r'));
        std::string pairs;
        while (pairs.size() < length) pairs += "\r\n";
        inputs.push_back(pairs);
    }
    std::mt19937 random(19);
    for (int i = 0; i < 2000; ++i) {
        std::string bytes(random() % 300, 'a');
        for (char& c : bytes) c = "\r\n\r\nab\0"[random() % 7];
        inputs.push_back(bytes);
    }
    for (const LineEndsPath path : SupportedPaths()) {
        for (const std::string& bytes : inputs) {
            ASSERT_EQ(Dropped(path, bytes), WithoutCrBeforeLf(bytes))
                << "path " << int(path) << ", " << bytes.size() << " bytes";
            ASSERT_EQ(CountLineFeedsWith(path, bytes.data(), bytes.size()),
                      static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n')))
                << "path " << int(path);
        }
    }
    EXPECT_EQ(Dropped(LineEndsPath::Plain, "ramjet\r\nscramjets\r\n"), "ramjet\nscramjets\n");
}

}  // namespace
