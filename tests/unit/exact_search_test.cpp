#include "match/exact_search.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The leftmost window equal to the pattern, tried one position after another.
int64_t NaiveFind(const uint8_t* text, uint32_t n, const uint8_t* pattern, uint32_t m) {
    for (uint64_t i = 0; i + m <= n; ++i) {
        if (std::memcmp(text + i, pattern, m) == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

// Memory between two inaccessible pages: a range copied against either page faults on the first
// read one byte outside it, with or without a sanitizer.
class GuardedRegion {
public:
    explicit GuardedRegion(size_t capacity) {
        Page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        Usable = (capacity + Page - 1) / Page * Page;
        void* base = mmap(nullptr, Usable + 2 * Page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
        Base = static_cast<uint8_t*>(base);
        if (mprotect(Base, Page, PROT_NONE) != 0 || mprotect(Base + Page + Usable, Page, PROT_NONE) != 0) {
            throw std::runtime_error("mprotect failed");
        }
    }
    ~GuardedRegion() { munmap(Base, Usable + 2 * Page); }
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

    // Copies bytes so that the last one lies right before the rear guard page.
    const uint8_t* PlaceAgainstEnd(const Bytes& bytes) {
        uint8_t* place = Base + Page + Usable - bytes.size();
        if (!bytes.empty()) std::memcpy(place, bytes.data(), bytes.size());
        return place;
    }

    // Copies bytes so that the first one lies right behind the front guard page, followed by
    // `behind`: bytes the search must not take into account.
    const uint8_t* PlaceAgainstStart(const Bytes& bytes, const Bytes& behind) {
        uint8_t* place = Base + Page;
        if (!bytes.empty()) std::memcpy(place, bytes.data(), bytes.size());
        if (!behind.empty()) std::memcpy(place + bytes.size(), behind.data(), behind.size());
        return place;
    }

private:
    size_t Page = 0;
    size_t Usable = 0;
    uint8_t* Base = nullptr;
};

constexpr size_t LongestText = 8192;

// Runs the search with the text against each guard page and the pattern against the rear one, and
// returns the offset found with the text against the rear page (-1 for none). With the text against
// the front page, a copy of the pattern sits right behind the range, where no hit may come from.
int64_t GuardedFind(const Bytes& text, const Bytes& pattern) {
    static GuardedRegion TextRegion(LongestText + 2 * MaxPatternLength);
    static GuardedRegion PatternRegion(MaxPatternLength);
    const auto n = static_cast<uint32_t>(text.size());
    const auto m = static_cast<uint32_t>(pattern.size());
    const uint8_t* p = PatternRegion.PlaceAgainstEnd(pattern);

    const uint8_t* front = TextRegion.PlaceAgainstStart(text, pattern);
    const uint8_t* frontHit = Pelorin_Quad7Strider(front, p, n, m);
    const int64_t frontOffset = frontHit == nullptr ? -1 : frontHit - front;

    const uint8_t* rear = TextRegion.PlaceAgainstEnd(text);
    const uint8_t* rearHit = Pelorin_Quad7Strider(rear, p, n, m);
    const int64_t rearOffset = rearHit == nullptr ? -1 : rearHit - rear;

    EXPECT_EQ(frontOffset, rearOffset) << "the bytes around the range changed the answer";
    return rearOffset;
}

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Filler(size_t n) { return Bytes(n, '-'); }

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// m distinct-looking bytes, high ones included, never the filler '-'.
Bytes PatternOfLength(uint32_t m) {
    Bytes pattern(m);
    for (uint32_t k = 0; k < m; ++k) {
        uint8_t byte = static_cast<uint8_t>(k * 37 + 11);
        pattern[k] = byte == '-' ? 0xFE : byte;
    }
    return pattern;
}

Bytes WithLastByte(Bytes bytes, uint8_t last) {
    bytes.back() = last;
    return bytes;
}

struct EdgeCase {
    std::string Name;
    Bytes Pattern;
    Bytes Text;
    int64_t Expected;  // offset of the leftmost occurrence, -1 for none
};

std::ostream& operator<<(std::ostream& out, const EdgeCase& c) {
    return out << c.Name << " (m=" << c.Pattern.size() << ", n=" << c.Text.size() << ")";
}

const Bytes Accented12 = B("\xc3\xa9\xc3\xa8\xc3\xaa\xc3\xab\xc3\xaf\xc3\xae");
const Bytes Digits10 = B("0123456789");
const Bytes Digits11 = B("0123456789A");

const EdgeCase EdgeCases[] = {
    {"PatternLongerThanRange", B("abcde"), B("abcd"), -1},
    {"PairLongerThanRange", B("ab"), B("a"), -1},
    {"PairIsWholeRange", B("ab"), B("ab"), 0},
    {"TripleIsWholeRange", B("abc"), B("abc"), 0},
    {"QuadrupletsAreWholeRange", B("abcdefgh"), B("abcdefgh"), 0},
    {"WholeRangeDiffersInLastByte", B("abcdefgh"), B("abcdefgX"), -1},
    {"LongestPatternIsWholeRange", PatternOfLength(126), PatternOfLength(126), 0},
    {"FourBytePattern", B("abcd"), B("abcXabc abcd"), 8},
    {"FourBytePatternBehindItsPrefix", B("abcd"), Cat({Filler(1000), B("abcabcd"), Filler(10)}), 1003},
    {"OverlapOfOneByte", B("aaaa"), B("aaaaaaa"), 0},
    {"OverlapOfAPeriod", B("abab"), B("xababab"), 1},
    {"PairBehindACopyOfItsFirstByte", B("ab"), B("aab"), 1},
    {"TripleBehindACopyOfItsFirstByte", B("aab"), B("aaab"), 1},
    {"QuadrupletsBehindACopyOfTheirFirstByte", B("aaab"), B("aaaaab"), 2},
    {"RepeatedPairsShortRange", B("xyzabcxyzab"), B("xyzabcxyzaxyzabcxyzab"), 10},
    {"RepeatedPairsLongRange", B("xyzabcxyzab"), Cat({Filler(1000), B("xyzabcxyzaxyzabxyzabcxyzab"), Filler(40)}),
     1015},
    {"HighBytesPair", B("\xc3\xa9"), B("caf\xc3\xa8 caf\xc3\xa9"), 9},
    {"HighBytesTriple", B("\xff\x80\xff"), B("\xff\x80\x80\xff\x80\xff"), 3},
    {"HighBytesQuadruplets", B("caf\xc3\xa9"), B("caf\xc3\xa8"
                                                 "caf\xc3\xa9"),
     5},
    {"HighBytesNextByte", B("caf\xc3\xa9"), Cat({Filler(1200), B("caf\xc3\xa8"
                                                                 "caf\xc3\xa9"),
                                                 Filler(5)}),
     1205},
    {"HighBytesPairTable", Accented12, Cat({Filler(1500), WithLastByte(Accented12, 0xad), Accented12, Filler(3)}),
     1512},
    {"LineEndPair", B("\r\n"), B("ab\rc\r\n"), 4},
    {"LineEndInsideQuadruplets", B("a\r\nb"), B("a\r\na\nb\na\r\nb"), 7},
    {"LineEndInsideNextByte", B("x\r\ny\r\n"), Cat({Filler(1000), B("x\r\ny\nx\r\ny\r\n"), Filler(9)}), 1005},
    {"LineEndInsidePairTable", B("first line\r\nsecond"),
     Cat({Filler(2000), B("first line\nsecond"), B("first line\r\nsecond"), Filler(1)}), 2017},
    {"EndsAtLastByteNextByte961", Digits10, Cat({Filler(951), Digits10}), 951},
    {"EndsAtLastByteNextByte4", B("wxyz"), Cat({Filler(4996), B("wxyz")}), 4996},
    {"EndsAtLastByteNextByte4Of961", B("wxyz"), Cat({Filler(957), B("wxyz")}), 957},
    {"EndsAtLastBytePairTable961", Digits11, Cat({Filler(950), Digits11}), 950},
    {"EndsAtLastBytePairTableLongest", PatternOfLength(126), Cat({Filler(3000), PatternOfLength(126)}), 3000},
    {"EndsAtLastByteQuadruplets960", Digits10, Cat({Filler(950), Digits10}), 950},
    {"EndsAtLastByteQuadruplets960Of11", Digits11, Cat({Filler(949), Digits11}), 949},
    {"EndsAtLastBytePair", B("ab"), Cat({Filler(3000), B("ab")}), 3000},
    {"StartsAtFirstByteNextByte", B("abcde"), Cat({B("abcde"), Filler(2000), B("abcde")}), 0},
    {"StartsAtFirstBytePairTable", Digits11, Cat({Digits11, Filler(2000)}), 0},
    {"PrefixAtEndNextByte", Digits10, Cat({Filler(3000), B("012345678")}), -1},
    {"PrefixAtEndPairTable", Digits11, Cat({Filler(3000), Digits10}), -1},
    {"OffByOneAtEndNextByte", Digits10, Cat({Filler(1000), WithLastByte(Digits10, '8')}), -1},
    {"OffByOneAtEndPairTable", Digits11, Cat({Filler(1000), WithLastByte(Digits11, 'B')}), -1},
};

class ExactSearchEdgeCase : public testing::TestWithParam<EdgeCase> {};

TEST_P(ExactSearchEdgeCase, FindsTheLeftmostOccurrence) {
    const EdgeCase& c = GetParam();
    BuildSkipTables(c.Pattern.data(), static_cast<uint32_t>(c.Pattern.size()));
    EXPECT_EQ(GuardedFind(c.Text, c.Pattern), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Named, ExactSearchEdgeCase, testing::ValuesIn(EdgeCases),
                         [](const testing::TestParamInfo<EdgeCase>& info) { return info.param.Name; });

// The guard pages really fault: without this, the guarded runs above could not catch an over-read.
TEST(ExactSearchGuard, ByteBehindTheRangeIsUnreadable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GuardedRegion region(16);
    const uint8_t* rear = region.PlaceAgainstEnd(B("abcd"));
    const uint8_t* front = region.PlaceAgainstStart(B("abcd"), {});
    EXPECT_DEATH(
        {
            volatile uint8_t beyond = rear[4];
            (void)beyond;
        },
        "");
    EXPECT_DEATH(
        {
            volatile uint8_t before = front[-1];
            (void)before;
        },
        "");
}

// Random patterns and texts compared with the naive search. Small alphabets (drawn from all byte
// values, NUL, CR, LF and high bytes among them) make partial and overlapping matches frequent;
// planted copies put hits at the start, at the end and in between. Each case is searched again
// from one byte behind every hit, as the slice scan does, so one text yields many ranges.
TEST(ExactSearchRandom, AgreesWithNaiveSearch) {
    std::mt19937 random(20240611);
    auto uniform = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(random); };

    const uint32_t ThresholdLengths[] = {2, 3, 4, 5, 10, 11, 12};
    const uint32_t ThresholdRanges[] = {959, 960, 961, 962};
    uint64_t noHit = 0, hitAtStart = 0, hitAtEndShortPattern = 0, hitAtEndLongPattern = 0;

    for (int caseIndex = 0; caseIndex < 12000; ++caseIndex) {
        const uint32_t m = uniform(0, 1) ? ThresholdLengths[uniform(0, 6)] : uniform(2, MaxPatternLength);
        uint32_t n;
        switch (uniform(0, 5)) {
        case 0: n = m - uniform(0, 1); break;  // the whole range, or one byte short of the pattern
        case 1:
        case 2: n = ThresholdRanges[uniform(0, 3)]; break;
        default: n = uniform(0, 1) ? uniform(m, 1200) : uniform(m, 4000); break;
        }

        const uint32_t alphabetSize = uniform(0, 3) == 0 ? 256 : uniform(1, 4);
        Bytes alphabet(256);
        for (uint32_t b = 0; b < 256; ++b) alphabet[b] = static_cast<uint8_t>(b);
        std::shuffle(alphabet.begin(), alphabet.end(), random);
        alphabet.resize(alphabetSize);
        auto draw = [&] { return alphabet[uniform(0, alphabetSize - 1)]; };

        Bytes pattern(m), text(n);
        for (uint8_t& b : pattern) b = draw();
        for (uint8_t& b : text) b = draw();
        if (n >= m) {
            const uint32_t plants = uniform(0, 3);
            for (uint32_t k = 0; k < plants; ++k) {
                const uint32_t where = uniform(0, 2);
                const uint32_t at = where == 0 ? 0 : where == 1 ? n - m : uniform(0, n - m);
                std::copy(pattern.begin(), pattern.end(), text.begin() + at);
            }
        }
        BuildSkipTables(pattern.data(), m);
        SCOPED_TRACE(testing::Message() << "case " << caseIndex << ": m=" << m << " n=" << n
                                        << " alphabet=" << alphabetSize);

        for (uint32_t from = 0, searches = 0; from <= n && searches < 8; ++searches) {
            const Bytes range(text.begin() + from, text.end());
            const auto length = static_cast<uint32_t>(range.size());
            const int64_t expected = NaiveFind(range.data(), length, pattern.data(), m);
            ASSERT_EQ(GuardedFind(range, pattern), expected) << "searching from " << from;
            if (expected < 0) {
                ++noHit;
                break;
            }
            if (expected == 0) ++hitAtStart;
            if (length > 960 && expected == length - m) ++(m <= 10 ? hitAtEndShortPattern : hitAtEndLongPattern);
            from += static_cast<uint32_t>(expected) + 1;
        }
    }
    // The generator must reach the outcomes that matter, or the agreement above proves little.
    EXPECT_GT(noHit, 1000u);
    EXPECT_GT(hitAtStart, 1000u);
    EXPECT_GT(hitAtEndShortPattern, 100u);
    EXPECT_GT(hitAtEndLongPattern, 100u);
}

}  // namespace
