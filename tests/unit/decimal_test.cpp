/*
 * Checks that ParseDecimalArgument skips leading whitespace, takes an optional sign, reads digits
 * up to the first other byte and clamps values beyond int32_t to the nearer limit.
 */
#include "driver/decimal.h"

#include <gtest/gtest.h>

namespace {

TEST(DecimalArgument, FollowsAtoiRulesWithSaturation) {
    struct Case {
        const char* Text;
        // The minimum is written -2147483647 - 1, since 2147483648 does not fit a 32-bit int.
        int32_t Value;
    };
    // A sign must touch its digits: " - 5" gives 0, not -5.
    const Case cases[] = {
        {"1536", 1536},
        {"1536abc", 1536},
        {"  \t\n 42", 42},
        {"+7", 7},
        {"-1", -1},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {" - 5", 0},
        {"0x10", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},  // glibc's atoi gives -2147483648 here
        {"4294968320", 2147483647},  // and 1024 here: a silent 1 MB buffer
        {"4294967297", 2147483647},  // and 1 here
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"-99999999999", -2147483647 - 1},
        {"000000000000000000001", 1},
    };
    // The quotes keep empty and blank texts visible in a failure message.
    for (const Case& c : cases) EXPECT_EQ(ParseDecimalArgument(c.Text), c.Value) << '"' << c.Text << '"';
}

}  // namespace
