// Exact search against a naive search: the leftmost occurrence, from every path of the one list in
// match/matcher_paths.h (the dispatcher, the window scans, the no-SSE2 dispatch and the screens, each
// over the pattern lengths it takes and where this machine runs it), with the range's last byte
// right before an inaccessible page and, in a second call, its first byte right after one; and the
// lines that hold the pattern, from every hit-line path, against a split of the range at its LFs.
//
// Input layout: m, alphabet size, alphabet base, flags, range length (2 bytes), planting position
// (2 bytes), then the pattern's m bytes and the bytes that are repeated to fill the range. Bytes are
// mapped onto a small alphabet (often 1 to 8 values, placed anywhere in 0..255, LF and CR included)
// so that partial matches and overlaps are common; the pattern can also be planted in the range.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "support/path_report.h"
#include "match/exact_search.h"
#include "match/matcher_paths.h"

namespace {

// Long enough for the short patterns' kernels to take two whole groups of 64 blocks in one call.
constexpr size_t MaxRange = 8192;

const uint8_t* NaiveSearch(const uint8_t* text, size_t n, const uint8_t* pattern, size_t m) {
    for (size_t i = 0; i + m <= n; ++i) {
        size_t k = 0;
        while (k < m && text[i + k] == pattern[k]) ++k;
        if (k == m) return text + i;
    }
    return nullptr;
}

// Whether pattern[0..m) occurs in text[start..end).
bool LineHolds(const uint8_t* text, size_t start, size_t end, const uint8_t* pattern, size_t m) {
    return NaiveSearch(text + start, end - start, pattern, m) != nullptr;
}

// Every hit-line path against a split of the range at its LFs: the lines that hold the pattern, in
// order, each once, with their bounds, at most `capacity` lines a call, resumed where the call says
// (with dispatcherOnly, FindHitLines alone).
void CheckHitLines(const uint8_t* text, size_t n, const uint8_t* pattern, size_t m, uint32_t capacity,
                   bool dispatcherOnly) {
    std::vector<HitLine> expected;
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end < n && text[end] != '\n') ++end;
        if (LineHolds(text, start, end, pattern, m))
            expected.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
        start = end + 1;
    }
    static HitLine lines[HitLinesBatch];
    for (const HitLinesPath& path : HitLinesPaths) {
        if (!Runs(path) || (dispatcherOnly && path.Find != FindHitLines)) continue;
        size_t next = 0;  // index into expected
        for (size_t from = 0; from < n;) {
            const auto left = static_cast<uint32_t>(n - from);
            uint32_t resume = 0;
            const uint32_t found =
                path.Find(text + from, pattern, left, static_cast<uint32_t>(m), lines, capacity, resume);
            for (uint32_t l = 0; l < found; ++l, ++next) {
                if (next >= expected.size() || from + lines[l].Start != expected[next].Start ||
                    from + lines[l].End != expected[next].End)
                    fuzz::Disagree("hit lines %s m=%zu n=%zu: line %zu at %zu..%zu is not the next hit line", path.Name,
                                   m, n, next, from + lines[l].Start, from + lines[l].End);
            }
            if (resume != left &&
                (resume == 0 || text[from + resume - 1] != '\n' || (found != 0 && resume <= lines[found - 1].End)))
                fuzz::Disagree("hit lines %s m=%zu n=%zu: goes on at %zu, not at a line start behind its lines",
                               path.Name, m, n, from + resume);
            from += resume;
        }
        if (next != expected.size())
            fuzz::Disagree("hit lines %s m=%zu n=%zu: %zu lines found, %zu hold the pattern", path.Name, m, n, next,
                           expected.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Which paths this machine runs and which it lacks, once.
    support::PrintOnce([] { return support::LevelLine() + support::ExactPathsReport(); });
    static fuzz::GuardedRegion textRegion(MaxRange);
    static fuzz::GuardedRegion patternRegion(MaxPatternLength);

    fuzz::InputReader input(data, size);
    size_t m = 2 + input.Byte() % (MaxPatternLength - 1);
    const uint8_t alphabetChoice = input.Byte();
    const uint32_t alphabetSize = alphabetChoice < 192 ? 1 + alphabetChoice % 8 : 256;
    const uint8_t alphabetBase = input.Byte();
    const uint8_t flags = input.Byte();
    const uint16_t lengthField = input.Word();
    const uint16_t plantField = input.Word();
    auto map = [&](uint8_t b) { return static_cast<uint8_t>(alphabetBase + b % alphabetSize); };

    const uint8_t* patternSource = input.Take(m);
    if (m < 2) return 0;
    std::vector<uint8_t> pattern(patternSource, patternSource + m);
    for (uint8_t& b : pattern) b = map(b);

    size_t seedLength = input.Remaining();
    const uint8_t* seed = input.Take(seedLength);
    // Either as long as the rest of the input, or a chosen length filled by repeating it (long ranges
    // across the 960/961 threshold from short inputs).
    const size_t n = (flags & 8) != 0 ? lengthField % (MaxRange + 1) : (seedLength < MaxRange ? seedLength : MaxRange);
    std::vector<uint8_t> text(n);
    for (size_t i = 0; i < n; ++i) text[i] = map(seedLength != 0 ? seed[i % seedLength] : 0);
    if (n >= m) {
        const size_t positions = n - m + 1;
        if ((flags & 1) != 0) std::memcpy(&text[plantField % positions], pattern.data(), m);
        // A near miss: the pattern with its last byte changed, somewhere before.
        if ((flags & 4) != 0) {
            const size_t at = (plantField / 7) % positions;
            std::memcpy(&text[at], pattern.data(), m);
            text[at + m - 1] = static_cast<uint8_t>(text[at + m - 1] + 1);
        }
        // The last window, which the table scans check on their own.
        if ((flags & 2) != 0) std::memcpy(&text[n - m], pattern.data(), m);
    }

    const uint8_t* guardedPattern = patternRegion.PlaceAtEnd(pattern.data(), m);
    const uint8_t* expected = NaiveSearch(text.data(), n, pattern.data(), m);
    const ptrdiff_t expectedOffset = expected != nullptr ? expected - text.data() : -1;

    // Every path at the machine's level; the two dispatchers, which take their screens from the
    // level, at every lower level too (the tables built for each).
    for (const SimdLevel level : SimdLevels) {
        if (level > MachineSimdLevel()) break;
        const bool dispatchersOnly = level != MachineSimdLevel();
        BuildSkipTables(guardedPattern, static_cast<uint32_t>(m), level);
        for (const ExactSearchPath& strategy : ExactSearchPaths) {
            if (dispatchersOnly && strategy.Search != Pelorin_Quad7Strider) continue;
            if (!Applies(strategy, static_cast<uint32_t>(m), static_cast<uint32_t>(n))) continue;
            for (int placement = 0; placement < 2; ++placement) {
                const uint8_t* guardedText =
                    placement == 0 ? textRegion.PlaceAtEnd(text.data(), n) : textRegion.PlaceAtStart(text.data(), n);
                const uint8_t* found =
                    strategy.Search(guardedText, guardedPattern, static_cast<uint32_t>(n), static_cast<uint32_t>(m));
                const ptrdiff_t foundOffset = found != nullptr ? found - guardedText : -1;
                if (foundOffset != expectedOffset)
                    fuzz::Disagree(
                        "exact search %s at the %s level m=%zu n=%zu: found at %td, leftmost occurrence at %td",
                        strategy.Name, SimdLevelName(level), m, n, foundOffset, expectedOffset);
            }
        }
        // A few lines a call, the exact scan's batch, or one between (groups of blocks cut short by the room).
        const uint32_t capacity = (flags & 16) != 0 ? 1 + plantField % 40 : (flags & 32) != 0 ? HitLinesBatch : 256;
        CheckHitLines(textRegion.PlaceAtEnd(text.data(), n), n, guardedPattern, m, capacity, dispatchersOnly);
        CheckHitLines(textRegion.PlaceAtStart(text.data(), n), n, guardedPattern, m, capacity, dispatchersOnly);
    }
    return 0;
}
