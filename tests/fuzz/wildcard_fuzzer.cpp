// The wildcard matcher against the plain dynamic programme over what the nine wildcards mean
// (tests/support/wildcard_reference.h).
//
// Input layout: pattern length, mode, split of the rest, then the pattern bytes and the bytes of two
// xgrams. In the mapped modes bytes are drawn from small vocabularies (wildcards, letters of both
// cases, digits, punctuation next to the letter ranges, 0xC9/0xE9, NUL) so that matches are common;
// in the raw mode they are used as they come. Each xgram lies right before an inaccessible page, as
// does the pattern, and one matcher state serves every call (as one slice's does in a run): the
// first xgram, the second, then the first again.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "match/wildcard.h"
#include "support/wildcard_reference.h"

namespace {

constexpr size_t MaxXgram = 4096;

uint8_t Lowered(uint8_t b) { return b >= 'A' && b <= 'Z' ? static_cast<uint8_t>(b + 32) : b; }

std::string_view View(const std::vector<uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

constexpr uint8_t PatternVocabulary[32] = {'*', '*', '.', '`', '@', '#', '^',  '$',  '|',  '~', '*',
                                           '.', '@', '^', '|', '#', 'a', 'b',  'A',  'B',  'a', 'b',
                                           '1', '-', ' ', '[', '{', 'z', 0xE9, 0xC9, 0x00, '~'};
constexpr uint8_t XgramVocabulary[16] = {'a', 'b', 'A', 'B', 'a',  'b',  '1',  '-',
                                         ' ', '[', '{', 'z', 0xE9, 0xC9, 0x00, '*'};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static WildcardState state;
    static fuzz::GuardedRegion patternRegion(MaxWildcardPatternLength);
    static fuzz::GuardedRegion xgramRegion(MaxXgram);

    fuzz::InputReader input(data, size);
    size_t m = input.Byte() % (MaxWildcardPatternLength + 1);
    const uint8_t mode = input.Byte();
    const uint16_t splitField = input.Word();
    const bool raw = (mode & 3) == 3;
    const bool lowerFirst = (mode & 4) != 0;  // as the line scan hands them over; otherwise the matcher folds

    const uint8_t* patternSource = input.Take(m);
    std::vector<uint8_t> pattern(patternSource, patternSource + m);
    for (uint8_t& b : pattern) {
        if (!raw) b = PatternVocabulary[b % 32];
        if (lowerFirst) b = Lowered(b);
    }
    size_t rest = input.Remaining();
    if (rest > 2 * MaxXgram) rest = 2 * MaxXgram;
    const uint8_t* xgramSource = input.Take(rest);
    size_t split = splitField % (rest + 1);
    if (split > MaxXgram) split = MaxXgram;
    if (rest - split > MaxXgram) rest = split + MaxXgram;
    std::vector<uint8_t> xgrams[2] = {std::vector<uint8_t>(xgramSource, xgramSource + split),
                                      std::vector<uint8_t>(xgramSource + split, xgramSource + rest)};
    for (std::vector<uint8_t>& xgram : xgrams) {
        for (uint8_t& b : xgram) {
            if (!raw) b = XgramVocabulary[b % 16];
            if (lowerFirst) b = Lowered(b);
        }
    }

    const uint8_t* guardedPattern = patternRegion.PlaceAtEnd(pattern.data(), m);
    const bool expected[2] = {support::ReferenceWildcardMatch(View(pattern), View(xgrams[0])),
                              support::ReferenceWildcardMatch(View(pattern), View(xgrams[1]))};
    for (int call : {0, 1, 0}) {
        const std::vector<uint8_t>& xgram = xgrams[call];
        const uint8_t* guardedXgram = xgramRegion.PlaceAtEnd(xgram.data(), xgram.size());
        const bool matched = WildcardMatchXgram(guardedPattern, static_cast<uint32_t>(m), guardedXgram,
                                                static_cast<uint32_t>(xgram.size()), state);
        if (matched != expected[call])
            fuzz::Disagree("wildcard m=%zu L=%zu (xgram %d): matcher says %d, reference %d", m, xgram.size(), call,
                           matched, expected[call]);
    }
    return 0;
}
