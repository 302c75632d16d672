// Inputs shared by the matcher microbenchmarks: a word list and a text made of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The lines of /usr/share/dict/american-english-insane when it is readable (sorted, as installed);
// otherwise 600,000 pseudo-random lower-case words from a fixed seed, sorted.
const std::vector<std::string>& SortedWords();

// The same words in a fixed pseudo-random order.
const std::vector<std::string>& ShuffledWords();

// The first `bytes` bytes of the shuffled words joined by LF: text with the letter statistics of words
// but without the long shared prefixes of a sorted list.
std::vector<uint8_t> WordText(size_t bytes);

}  // namespace bench
