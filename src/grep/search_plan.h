// How mirelund-grep serves one grep pattern with the programs, and which of their records it keeps.
//
// The programs know three regimes: exact (a case-sensitive substring of 2 to 126 bytes without a
// wildcard byte), wildcards (the whole line, ASCII letters in either case) and fuzzy. A grep user's
// fixed string (-F, or -i, -x, -w on a pattern without wildcard bytes, or a literal of 1 or more than
// 126 bytes) is served in two steps: the program searches a part of it that it can search, and the
// front end keeps only the records (lines without their line end) that hold the whole string as grep
// would select them. The part is the string's longest run free of wildcard bytes, at most 126 bytes:
// searched exactly when it has 2 bytes or more and case matters, else as the wildcard pattern
// "*run*" (at most 124 bytes of run, or "*" where the string has no byte outside the wildcards).
// Every line that holds the string holds the part, so the prefilter loses no line the programs
// test; lines the programs skip (longer than their bound, and empty lines in the wildcards regime)
// stay unselected.
//
// Pure functions over explicit byte ranges; they write nothing but their outputs: threads may call
// them at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct PatternFlags {
    bool Fixed = false;       // -F: the pattern's bytes as they are
    bool IgnoreCase = false;  // -i: ASCII letters in either case
    bool WholeLine = false;   // -x
    bool WholeWord = false;   // -w: letters, digits and '_' are word bytes (grep in the C locale)
    long Distance = -1;       // -k; -1: not fuzzy
};

struct SearchPlan {
    std::string ProgramPattern;  // the pattern argument the program is given
    long Distance = -1;          // -k, passed on before the pattern
    bool Literal = false;        // the hits are the occurrences of Text (-o and --color may show them)
    bool Filtered = false;       // a record is printed only when LineSelected says so
    std::string Text;            // Literal: the fixed string
    bool IgnoreCase = false, WholeLine = false, WholeWord = false;
};

#include "match/limits.h"

// The bytes that make a pattern a wildcard pattern for the programs.
inline constexpr std::string_view kWildcardBytes = PatternWildcardBytes;

// Fills plan for the pattern; returns "" or, for a pattern that cannot be served, the reason in a
// grep user's words (one line, without the program's name).
std::string PlanSearch(std::string_view pattern, const PatternFlags& flags, SearchPlan& plan);

// Whether the record line[0..n) (without its line end) is selected by the plan.
bool LineSelected(const SearchPlan& plan, const char* line, size_t n);

// The first hit of a Literal plan in line[from..n) as grep -o would print it (with -x the whole
// line, with -w only a hit between non-word bytes): true with [begin, end), or false.
bool NextHit(const SearchPlan& plan, const char* line, size_t n, size_t from, size_t& begin, size_t& end);
