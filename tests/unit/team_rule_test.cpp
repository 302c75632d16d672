// The team rule: the cost set-up rates for a pattern, and the team that a chunk of each regime and
// cost gets under the program's measured numbers, on both sides of every threshold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "programs/team_rule.h"
#include "scan/fast_paths.h"
#include "scan/team.h"

namespace {

RunSettings SettingsFor(Regime regime, const std::string& pattern, int32_t distance = 0) {
    RunSettings settings;
    settings.SearchRegime = regime;
    std::memcpy(settings.PatternBuffer, pattern.c_str(), pattern.size() + 1);
    settings.PatternLength = static_cast<int32_t>(pattern.size());
    settings.TypedPattern = settings.PatternBuffer;
    settings.AtMostLevenshteinDistance = distance;
    ChooseFastPaths(settings, SimdLevel::Baseline);
    return settings;
}

TEST(TeamRuleTest, SetUpRatesShortLiteralsHeavy) {
    const struct {
        Regime SearchRegime;
        const char* Pattern;
        int32_t Distance;
        ScanCost Expected;
    } cases[] = {
        {Regime::Exact, "ramjet", 0, ScanCost::Light},
        {Regime::Exact, "ramj", 0, ScanCost::Light},
        {Regime::Exact, "ing", 0, ScanCost::Heavy},
        {Regime::Exact, "in", 0, ScanCost::Heavy},
        {Regime::Wildcards, "psyched^^^^^^ize^", 0, ScanCost::Light},     // a 7-byte prefix
        {Regime::Wildcards, "*bing", 0, ScanCost::Light},                 // a 4-byte suffix
        {Regime::Wildcards, "out^^^^^^^^^^^^^ize*", 0, ScanCost::Light},  // the matcher decides
        {Regime::Wildcards, "*ing", 0, ScanCost::Heavy},                  // a 3-byte suffix decides
        {Regime::Wildcards, "out*", 0, ScanCost::Heavy},
        {Regime::Wildcards, "*", 0, ScanCost::Heavy},  // no anchor: every line is a record
        {Regime::Wildcards, "^^^^", 0, ScanCost::Heavy},
        {Regime::Fuzzy, "psychedlicize", 1, ScanCost::Light},   // pieces of 6 and 7 bytes
        {Regime::Fuzzy, "psychedelicize", 2, ScanCost::Light},  // 4, 5 and 5
        {Regime::Fuzzy, "psychedlicize", 3, ScanCost::Heavy},   // 3, 3, 3 and 4
        {Regime::Fuzzy, "bing", 2, ScanCost::Heavy},            // too short to cut: every line is tested
        {Regime::Fuzzy, "psychedlicize", -1, ScanCost::Heavy},  // every line within the bound matches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Pattern) + " k=" + std::to_string(c.Distance));
        EXPECT_EQ(RateScanCost(SettingsFor(c.SearchRegime, c.Pattern, c.Distance)), c.Expected);
    }
}

TEST(TeamRuleTest, TheTeamScansFromTheThresholdOfTheRegimeAndCost) {
    const Team team{nullptr, nullptr, MeasuredTeamRule};
    const struct {
        Regime SearchRegime;
        ScanCost Cost;
        uint64_t Threshold;
    } cases[] = {
        {Regime::Exact, ScanCost::Light, 8u << 20},     {Regime::Exact, ScanCost::Heavy, 8u << 20},
        {Regime::Wildcards, ScanCost::Light, 8u << 20}, {Regime::Wildcards, ScanCost::Heavy, 4u << 20},
        {Regime::Fuzzy, ScanCost::Light, 8u << 20},     {Regime::Fuzzy, ScanCost::Heavy, 4u << 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.SearchRegime)) + "/" + std::to_string(static_cast<int>(c.Cost)));
        EXPECT_EQ(ScanningTeam(&team, c.SearchRegime, c.Cost, c.Threshold - 1), nullptr);
        EXPECT_EQ(ScanningTeam(&team, c.SearchRegime, c.Cost, c.Threshold), &team);
        EXPECT_EQ(ScanningTeam(&team, c.SearchRegime, c.Cost, uint64_t{1} << 31), &team);
        EXPECT_EQ(ScanningTeam(&team, c.SearchRegime, c.Cost, 0), nullptr);
        EXPECT_EQ(ScanningTeam(nullptr, c.SearchRegime, c.Cost, c.Threshold), nullptr) << "Mirelund_MONAD";
    }
}

}  // namespace
