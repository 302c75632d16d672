/*
 * Builds the benchmark inputs in a chain: the sorted list is loaded on first use, the shuffled
 * list is a permuted copy of it, and the text walks the shuffled list. Both lists are
 * function-local statics, so references to them stay valid between calls, while each text is built
 * anew.
 */
#include "word_source.h"

#include <algorithm>
#include <fstream>
#include <random>

#include "match/limits.h"

namespace bench {

namespace {

std::vector<std::string> LoadWords() {
    std::vector<std::string> words;
    std::ifstream dict("/usr/share/dict/american-english-insane", std::ios::binary);
    for (std::string line; std::getline(dict, line);)
        if (!line.empty() && line.size() <= MaxLevenshteinXgramLength) words.push_back(line);
    // A missing file yields no words and takes the same fallback as a list of 100000 words or
    // fewer.
    if (words.size() > 100000) return words;
    words.clear();
    std::mt19937_64 random(20240601);
    std::uniform_int_distribution<int> length(2, 14);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (int i = 0; i < 600000; ++i) {
        std::string word(static_cast<size_t>(length(random)), 'a');
        for (char& c : word) c = static_cast<char>(letter(random));
        words.push_back(word);
    }
    std::sort(words.begin(), words.end());
    return words;
}

}  // namespace

const std::vector<std::string>& SortedWords() {
    static const std::vector<std::string> words = LoadWords();
    return words;
}

const std::vector<std::string>& ShuffledWords() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> shuffled = SortedWords();
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
        return shuffled;
    }();
    return words;
}

std::vector<uint8_t> WordText(size_t bytes) {
    std::vector<uint8_t> text;
    text.reserve(bytes + 128);
    const auto& words = ShuffledWords();
    // The index wraps, so a text longer than the list repeats it.
    for (size_t i = 0; text.size() < bytes; i = (i + 1) % words.size()) {
        text.insert(text.end(), words[i].begin(), words[i].end());
        text.push_back('\n');
    }
    // Cuts the overshoot, perhaps inside a word: "ab", "cde" at 5 bytes give "ab", LF, "cd", with
    // no final LF.
    text.resize(bytes);
    return text;
}

}  // namespace bench
