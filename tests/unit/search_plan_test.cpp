// The front end's plan for a grep pattern: what the program is asked, and which records it keeps.
// The selection is checked against a plain oracle (every start position, compared byte by byte) on
// lines that put the string at the line's edges, beside word bytes and in either case.
#include "grep/search_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct PlanCase {
    std::string Pattern;
    PatternFlags Flags;
    std::string ProgramPattern;
    bool Filtered;
};

TEST(SearchPlanTest, AsksTheProgramForAPartItCanSearch) {
    PatternFlags fixed, fixedCase, caseOnly, word, fuzzy;
    fixed.Fixed = true;
    fixedCase.Fixed = fixedCase.IgnoreCase = true;
    caseOnly.IgnoreCase = true;
    word.WholeWord = true;
    fuzzy.Distance = 2;
    const std::string longRun(130, 'q');
    std::string starredRun(1, '*');
    starredRun.append(124, 'q').push_back('*');
    const std::vector<PlanCase> cases = {
        {"ramjet", {}, "ramjet", false},              // the exact regime as it is
        {"out^^ize*", {}, "out^^ize*", false},        // wildcards as they are
        {"out^^ize*", caseOnly, "out^^ize*", false},  // which ignore case already
        {"ramjet", fuzzy, "ramjet", false},
        {"example.com", fixed, "example", true},  // the longest run free of wildcard bytes
        {"a.bc", fixed, "bc", true},
        {"a.b", fixed, "*a*", true},  // no run of two: the wildcards regime
        {"...", fixed, "*", true},
        {"r", {}, "*r*", true},  // one byte: the exact regime refuses it
        {"Ramjet", caseOnly, "*Ramjet*", true},
        {"example.com", fixedCase, "*example*", true},
        {"ramjet", word, "ramjet", true},
        {longRun, fixed, longRun.substr(0, 126), true},  // longer than the programs take
        {longRun, fixedCase, starredRun, true},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.Pattern);
        SearchPlan plan;
        ASSERT_EQ(PlanSearch(c.Pattern, c.Flags, plan), "");
        EXPECT_EQ(plan.ProgramPattern, c.ProgramPattern);
        EXPECT_EQ(plan.Filtered, c.Filtered);
    }
}

TEST(SearchPlanTest, RefusesWhatCannotBeServed) {
    PatternFlags fuzzyCase, plain;
    fuzzyCase.Distance = 1;
    fuzzyCase.IgnoreCase = true;
    SearchPlan plan;
    EXPECT_NE(PlanSearch("a\nb", plain, plan), "");
    EXPECT_NE(PlanSearch("", plain, plan), "");
    EXPECT_NE(PlanSearch("ramjet", fuzzyCase, plan), "");
    EXPECT_NE(PlanSearch(std::string(127, 'a') + "*", plain, plan), "");
}

bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// grep -F's selection, spelled out.
bool OracleSelects(const std::string& line, const std::string& text, const PatternFlags& flags) {
    auto same = [&](size_t at) {
        for (size_t i = 0; i < text.size(); ++i) {
            const char a = line[at + i], b = text[i];
            if (flags.IgnoreCase ? Lower(a) != Lower(b) : a != b) return false;
        }
        return true;
    };
    if (flags.WholeLine) return line.size() == text.size() && same(0);
    for (size_t at = 0; at + text.size() <= line.size(); ++at) {
        if (!same(at)) continue;
        const size_t end = at + text.size();
        if (!flags.WholeWord || ((at == 0 || !IsWord(line[at - 1])) && (end == line.size() || !IsWord(line[end]))))
            return true;
    }
    return false;
}

TEST(SearchPlanTest, SelectsTheLinesGrepSelects) {
    const std::vector<std::string> texts = {"foo", "a.b", "$5", "Foo_1", "x"};
    std::vector<std::string> lines;
    for (const std::string& text : texts) {
        std::string upper = text;
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        for (const std::string& form : {text, upper}) {
            for (const char* before : {"", " ", "_", "z", "\xE9", "."})
                for (const char* after : {"", " ", "_", "9", "-"}) lines.push_back(before + form + std::string(after));
            lines.push_back(form + "x " + form);  // the first occurrence is bound, the second free
        }
    }
    lines.push_back("");
    for (const std::string& text : texts) {
        for (int mask = 0; mask < 8; ++mask) {
            PatternFlags flags;
            flags.Fixed = true;
            flags.IgnoreCase = mask & 1;
            flags.WholeWord = mask & 2;
            flags.WholeLine = mask & 4;
            SearchPlan plan;
            ASSERT_EQ(PlanSearch(text, flags, plan), "");
            for (const std::string& line : lines) {
                SCOPED_TRACE("'" + text + "' in '" + line + "', flags " + std::to_string(mask));
                // An unfiltered plan leaves the choice to the exact regime: a case-sensitive substring.
                const bool selected = plan.Filtered ? LineSelected(plan, line.data(), line.size())
                                                    : line.find(plan.ProgramPattern) != std::string::npos;
                EXPECT_EQ(selected, OracleSelects(line, text, flags));
            }
        }
    }
}

TEST(SearchPlanTest, HitsAreWhatGrepOPrints) {
    PatternFlags flags;
    flags.Fixed = flags.IgnoreCase = flags.WholeWord = true;
    SearchPlan plan;
    ASSERT_EQ(PlanSearch("ab", flags, plan), "");
    const std::string line = "abab AB xab ab_ Ab";
    std::vector<std::string> hits;
    size_t begin = 0, end = 0;
    for (size_t from = 0; NextHit(plan, line.data(), line.size(), from, begin, end); from = end)
        hits.push_back(line.substr(begin, end - begin));
    EXPECT_EQ(hits, (std::vector<std::string>{"AB", "Ab"}));
}

}  // namespace
