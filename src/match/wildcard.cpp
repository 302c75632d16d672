// Wildcard matcher: backtracking in the fixed order of the header, with a bit per (i, j) state that
// records "explored and failed".
//
// Why one bit is enough: from state (i, j) the search moves only to (i + 1, j) (the empty choice),
// (i, j + 1) (a run takes a byte) or (i + 1, j + 1), so i or j strictly grows and no state can be met
// again while it is still being explored. A state met a second time was therefore explored to the end
// already, and since the first success anywhere ends the whole search, it failed.
//
// Only states whose pattern byte may stand for nothing (star, dot, backtick, at, caret, bar) branch,
// so only they carry a bit. Between two such states the pattern is a stretch of literals, hashes,
// dollars and tildes, each taking exactly one byte: the search walks such a stretch in place, without
// a call and without touching the table. A stretch is only ever entered at its first position, from
// at most two states, so every state costs O(1) a bounded number of times: O(m x L) per xgram.
//
// Before any of that, WildcardMatchXgram checks conditions every match must meet (the leading and
// trailing stretches, the inner stretches in order, the longest length), so that the typical xgram
// of a word list is refused in a few comparisons and the table is cleared only for the rest.
#include "match/wildcard.h"

#include <cstring>
#include <initializer_list>

namespace {

// The recursive step: whether pattern[i..m) matches xgram[j..L), with m and L taken from the state.
// Only WildcardMatchXgram (after clearing the state's memory) and TryRest call it.
bool WildcardMatch(const uint8_t* pattern, uint32_t i, const uint8_t* xgram, uint32_t j, WildcardState& state);

enum ByteKind : uint8_t {
    Literal,
    Star,      // *  any run, possibly empty
    Dot,       // .  ALPHA run, possibly empty
    Backtick,  // `  NON-ALPHA run, possibly empty
    At,        // @  any byte or none
    Caret,     // ^  ALPHA byte or none
    Bar,       // |  NON-ALPHA byte or none
    Hash,      // #  exactly one byte
    Dollar,    // $  exactly one ALPHA byte
    Tilde,     // ~  exactly one NON-ALPHA byte
};

// The kinds up to Bar branch (they may take nothing); the others take exactly one byte.
constexpr bool Branches(uint8_t kind) { return kind >= Star && kind <= Bar; }

struct ByteTables {
    uint8_t Kind[256];
    uint8_t Folded[256];  // a-z to A-Z, every other byte unchanged
    uint8_t Alpha[256];   // 1 for A-Z and a-z, 0 for every other byte
    bool Admits[10][2];   // by kind and Alpha of the xgram byte: the class test of a wildcard
};

constexpr ByteTables MakeByteTables() {
    ByteTables t{};
    for (int c = 0; c < 256; ++c) {
        t.Kind[c] = Literal;
        t.Folded[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c);
        t.Alpha[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    }
    t.Kind[static_cast<uint8_t>('*')] = Star;
    t.Kind[static_cast<uint8_t>('.')] = Dot;
    t.Kind[static_cast<uint8_t>('`')] = Backtick;
    t.Kind[static_cast<uint8_t>('@')] = At;
    t.Kind[static_cast<uint8_t>('^')] = Caret;
    t.Kind[static_cast<uint8_t>('|')] = Bar;
    t.Kind[static_cast<uint8_t>('#')] = Hash;
    t.Kind[static_cast<uint8_t>('$')] = Dollar;
    t.Kind[static_cast<uint8_t>('~')] = Tilde;
    for (uint8_t kind : {Star, At, Hash}) t.Admits[kind][0] = t.Admits[kind][1] = true;
    for (uint8_t kind : {Dot, Caret, Dollar}) t.Admits[kind][1] = true;
    for (uint8_t kind : {Backtick, Bar, Tilde}) t.Admits[kind][0] = true;
    return t;
}

constexpr ByteTables Tables = MakeByteTables();

// Whether the one-byte pattern item p (of the given kind) accepts the xgram byte x.
// For the branching kinds this is the class test of the byte they take.
inline bool Accepts(uint8_t kind, uint8_t p, uint8_t x) {
    if (kind == Literal) return Tables.Folded[p] == Tables.Folded[x];
    return Tables.Admits[kind][Tables.Alpha[x]];
}

// Tests and sets the failed-state bit of (i, j); returns whether it was already set.
inline bool SeenBefore(WildcardState& state, uint32_t i, uint32_t j) {
    const uint32_t bit = i * (state.XgramLength + 1) + j;
    uint64_t& word = state.FailedStates[bit >> 6];
    const uint64_t mask = uint64_t{1} << (bit & 63);
    const bool seen = (word & mask) != 0;
    word |= mask;
    return seen;
}

// Walks the stretch of one-byte items from (i, j) up to the next branching position or the pattern's
// end; returns false when a byte is refused or the xgram runs out, else the position reached.
inline bool WalkStretch(const uint8_t* pattern, uint32_t m, const uint8_t* xgram, uint32_t L, uint32_t& i,
                        uint32_t& j) {
    while (i < m) {
        const uint8_t p = pattern[i];
        const uint8_t kind = Tables.Kind[p];
        if (Branches(kind)) return true;
        if (j == L || !Accepts(kind, p, xgram[j])) return false;
        ++i;
        ++j;
    }
    return true;
}

// "Try empty" from a branching item at i - 1: whether pattern[i..m) matches xgram[j..L). The stretch
// of one-byte items is walked here, so the only call made is into the next branching state, and only
// when that state has not failed before.
inline bool TryRest(const uint8_t* pattern, uint32_t i, const uint8_t* xgram, uint32_t j, WildcardState& state) {
    const uint32_t m = state.PatternLength;
    const uint32_t L = state.XgramLength;
    if (!WalkStretch(pattern, m, xgram, L, i, j)) return false;
    if (i == m) return j == L;
    if (SeenBefore(state, i, j)) return false;
    return WildcardMatch(pattern, i, xgram, j, state);
}

bool WildcardMatch(const uint8_t* pattern, uint32_t i, const uint8_t* xgram, uint32_t j, WildcardState& state) {
    const uint32_t m = state.PatternLength;
    const uint32_t L = state.XgramLength;
    // The entry state is neither tested nor marked here: the callers in this file mark it before the
    // call, and no state can be met again inside its own exploration anyway. Every later branching
    // state of this loop is tested and marked.
    bool entry = true;
    while (i < m) {
        const uint8_t p = pattern[i];
        const uint8_t kind = Tables.Kind[p];
        if (!Branches(kind)) {
            if (j == L || !Accepts(kind, p, xgram[j])) return false;
            ++i;
            ++j;
            entry = false;
            continue;
        }
        if (!entry && SeenBefore(state, i, j)) return false;
        entry = false;
        if (TryRest(pattern, i + 1, xgram, j, state)) return true;
        if (j == L || !Accepts(kind, p, xgram[j])) return false;
        ++j;
        if (kind >= At) ++i;  // at, caret and bar take one byte at most; runs stay on their item
    }
    return j == L;
}

}  // namespace

bool WildcardMatchXgram(const uint8_t* pattern, uint32_t m, const uint8_t* xgram, uint32_t L, WildcardState& state) {
    state.PatternLength = m;
    state.XgramLength = L;

    // The leading stretch of one-byte items: most xgrams of a word list fail here, before any memory
    // is touched.
    uint32_t i = 0;
    uint32_t j = 0;
    if (!WalkStretch(pattern, m, xgram, L, i, j)) return false;
    if (i == m) return j == L;
    const uint32_t firstBranch = i;

    // Conditions every match must meet, checked before the search; on a word list they refuse most
    // xgrams in a few comparisons. First the trailing stretch of one-byte items: it takes exactly its
    // length in bytes at the xgram's end, whatever the wildcards before it do.
    uint32_t lastBranch = m - 1;
    while (!Branches(Tables.Kind[pattern[lastBranch]])) --lastBranch;
    const uint32_t tail = m - 1 - lastBranch;
    if (L - j < tail) return false;
    const uint32_t tailStart = L - tail;
    for (uint32_t t = 0; t < tail; ++t) {
        const uint8_t p = pattern[lastBranch + 1 + t];
        if (!Accepts(Tables.Kind[p], p, xgram[tailStart + t])) return false;
    }

    // Then the inner stretches: each takes a block of bytes of its own length, in pattern order, between
    // the leading and the trailing stretch. Placing each one at its leftmost possible start finds such
    // blocks whenever a match exists. The same pass notes whether a run wildcard lifts the longest length.
    bool anyRun = false;
    bool onlyStars = true;
    uint32_t stretchStart = firstBranch;
    uint32_t nextFree = j;  // first xgram byte not taken by a placed stretch
    for (uint32_t p = firstBranch; p <= lastBranch; ++p) {
        const uint8_t kind = Tables.Kind[pattern[p]];
        if (!Branches(kind)) continue;
        anyRun = anyRun || kind < At;
        onlyStars = onlyStars && kind == Star;
        const uint32_t length = p - stretchStart;
        if (length != 0) {
            const uint8_t* stretch = pattern + stretchStart;
            bool placed = false;
            for (; nextFree + length <= tailStart; ++nextFree) {
                uint32_t t = 0;
                while (t < length && Accepts(Tables.Kind[stretch[t]], stretch[t], xgram[nextFree + t])) ++t;
                if (t == length) {
                    placed = true;
                    break;
                }
            }
            if (!placed) return false;
            nextFree += length;
        }
        stretchStart = p + 1;
    }
    // Without a run every item takes one byte at most. (The shortest length, one byte per one-byte
    // item, holds already: the stretches were placed side by side.)
    if (!anyRun && L > m) return false;
    // When every branching item is a star, the stretches so placed are a match: the stars take the
    // bytes between them, whatever they are ("*", "*ing", "ab*cd*": the hit-dense patterns).
    if (onlyStars) return true;

    // Only rows firstBranch..lastBranch ever carry a bit; clear just those words.
    const uint32_t stride = L + 1;
    const uint32_t firstWord = firstBranch * stride >> 6;
    const uint32_t lastWord = (lastBranch * stride + L) >> 6;
    std::memset(&state.FailedStates[firstWord], 0, (lastWord - firstWord + 1) * sizeof(uint64_t));

    SeenBefore(state, i, j);
    return WildcardMatch(pattern, i, xgram, j, state);
}
