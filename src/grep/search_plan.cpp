/*
 * Turns a pattern and its flags into a SearchPlan, then checks lines against that plan. PlanSearch
 * either hands the pattern on as it is (a distance or wildcard search) or, for a literal, derives
 * a ProgramPattern that may select too many lines and sets Filtered when they need a second check.
 * LineSelected and NextHit make that check against Text, so they rely on a plan that PlanSearch
 * filled without an error.
 */
#include "grep/search_plan.h"

#include <cstring>

#include "match/limits.h"

namespace {

unsigned char Fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

// ASCII only: bytes from 0x80 up, such as those of UTF-8 letters, count as word boundaries.
bool IsWordByte(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// Both at and text must have m readable bytes; the callers check the length first.
bool SameBytes(const SearchPlan& plan, const char* at, const char* text, size_t m) {
    if (!plan.IgnoreCase) return std::memcmp(at, text, m) == 0;
    for (size_t i = 0; i < m; ++i)
        if (Fold(static_cast<unsigned char>(at[i])) != Fold(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// The first occurrence of the plan's Text in line[from..n), or n.
size_t FindText(const SearchPlan& plan, const char* line, size_t n, size_t from) {
    const size_t m = plan.Text.size();
    // from > n is tested first because n - from is unsigned and would wrap.
    if (from > n || n - from < m) return n;
    if (!plan.IgnoreCase) {
        const void* at = memmem(line + from, n - from, plan.Text.data(), m);
        return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - line) : n;
    }
    const unsigned char first = Fold(static_cast<unsigned char>(plan.Text[0]));
    for (size_t i = from; i + m <= n; ++i) {
        if (Fold(static_cast<unsigned char>(line[i])) == first && SameBytes(plan, line + i, plan.Text.data(), m))
            return i;
    }
    return n;
}

// The longest run of pattern bytes that holds no wildcard byte (the first of the longest).
std::string_view LongestPlainRun(std::string_view pattern) {
    std::string_view best;
    size_t start = 0;
    // The extra step at i == size closes a run that reaches the end of the pattern.
    for (size_t i = 0; i <= pattern.size(); ++i) {
        if (i == pattern.size() || kWildcardBytes.find(pattern[i]) != std::string_view::npos) {
            if (i - start > best.size()) best = pattern.substr(start, i - start);
            start = i + 1;
        }
    }
    return best;
}

}  // namespace

// Returns an empty string on success, otherwise the message for the user; plan is then only partly
// filled.
std::string PlanSearch(std::string_view pattern, const PatternFlags& flags, SearchPlan& plan) {
    plan = SearchPlan{};
    plan.Distance = flags.Distance;
    if (pattern.find('\n') != std::string_view::npos)
        return "a pattern with a line feed stands for several patterns, which are not searched together: "
               "run mirelund-grep once per pattern";
    const bool wildcards = pattern.find_first_of(kWildcardBytes) != std::string_view::npos;
    if (flags.Distance >= 0 || (wildcards && !flags.Fixed)) {
        // The programs' own regimes: a whole line, so -x and -w add nothing; wildcards ignore case.
        if (flags.Distance >= 0 && (flags.Fixed || flags.IgnoreCase || flags.WholeWord))
            return "-k compares whole lines by their distance to PATTERN: -F, -i and -w do not apply to it";
        if (pattern.empty()) return "-k needs a PATTERN of at least one byte";
        if (pattern.size() > MaxPatternLength)
            return "PATTERN has " + std::to_string(pattern.size()) + " bytes; with -k or a wildcard byte it may have " +
                   std::to_string(MaxPatternLength) + " at most (-F searches a fixed string of any length)";
        plan.ProgramPattern = std::string(pattern);
        return "";
    }
    if (pattern.empty())
        return "an empty pattern selects every line, which the programs do not search for: use cat, or grep ''";
    plan.Literal = true;
    plan.Text = std::string(pattern);
    plan.IgnoreCase = flags.IgnoreCase;
    plan.WholeLine = flags.WholeLine;
    plan.WholeWord = flags.WholeWord && !flags.WholeLine;  // as grep: -x wins
    const std::string_view run = LongestPlainRun(pattern);
    // A run of one byte, or one whose case is ignored, goes between stars instead, since wildcard
    // patterns ignore case: -i with Foo gives *Foo*.
    const bool exact = run.size() >= 2 && !flags.IgnoreCase;
    if (exact) {
        // Cutting the run loses no line, as a line that holds Text also holds each part of it; the
        // extra lines are dropped by the filter.
        plan.ProgramPattern = std::string(run.substr(0, MaxPatternLength));
    } else {
        constexpr size_t kMostRun = MaxPatternLength - 2;  // room for the two stars
        plan.ProgramPattern.assign(1, '*');
        plan.ProgramPattern.append(run.substr(0, kMostRun));
        if (!run.empty()) plan.ProgramPattern.push_back('*');
    }
    // Plain foo is passed unchanged and needs no filter; x becomes *x* and does.
    plan.Filtered = plan.IgnoreCase || plan.WholeLine || plan.WholeWord || !exact || plan.ProgramPattern != plan.Text;
    return "";
}

// Pass the whole line and move from, rather than a slice, because the word test also looks at the
// byte before from. On false, begin and end are unchanged.
bool NextHit(const SearchPlan& plan, const char* line, size_t n, size_t from, size_t& begin, size_t& end) {
    const size_t m = plan.Text.size();
    if (plan.WholeLine) {
        // A whole-line hit starts at 0, so a further call with from past it ends the search.
        if (from != 0 || n != m || !SameBytes(plan, line, plan.Text.data(), m)) return false;
        begin = 0;
        end = n;
        return true;
    }
    // An occurrence that fails the word test is retried one byte on: -w cat in "concat cat"
    // rejects 3 and returns 7 to 10.
    for (size_t at = FindText(plan, line, n, from); at < n; at = FindText(plan, line, n, at + 1)) {
        const bool bounded =
            !plan.WholeWord || ((at == 0 || !IsWordByte(static_cast<unsigned char>(line[at - 1]))) &&
                                (at + m == n || !IsWordByte(static_cast<unsigned char>(line[at + m]))));
        if (bounded) {
            begin = at;
            end = at + m;
            return true;
        }
    }
    return false;
}

bool LineSelected(const SearchPlan& plan, const char* line, size_t n) {
    if (!plan.Filtered) return true;
    size_t begin = 0, end = 0;
    return NextHit(plan, line, n, 0, begin, end);
}
