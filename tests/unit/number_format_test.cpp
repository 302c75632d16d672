/*
 * Checks the two decimal formatters, which write into a buffer the caller owns. One right-aligns
 * the number and returns a pointer to its first digit inside the buffer, the other fills the whole
 * field with leading zeros and returns the buffer's start.
 */
#include "driver/number_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct FormatCase {
    uint64_t Value;
    const char* Grouped;
    const char* Padded;
};

// The progress line shows the padded field from position 12 on: the value's low 11 digits.
const FormatCase Cases[] = {
    {0, "0", "00,000,000,000,000,000,000"},
    {7, "7", "00,000,000,000,000,000,007"},
    {100, "100", "00,000,000,000,000,000,100"},
    {999, "999", "00,000,000,000,000,000,999"},
    {1000, "1,000", "00,000,000,000,000,001,000"},
    {100000, "100,000", "00,000,000,000,000,100,000"},
    {1234567, "1,234,567", "00,000,000,000,001,234,567"},
    {4294967295ull, "4,294,967,295", "00,000,000,004,294,967,295"},
    {4294967296ull, "4,294,967,296", "00,000,000,004,294,967,296"},
    {1000000000000ull, "1,000,000,000,000", "00,000,001,000,000,000,000"},
    {UINT64_MAX, "18,446,744,073,709,551,615", "18,446,744,073,709,551,615"},
};

TEST(NumberFormat, GroupsDigitsInThreesInBothForms) {
    for (const FormatCase& c : Cases) {
        SCOPED_TRACE(c.Value);
        char buffer[GroupedBufferBytes];
        // The fill exposes any byte left unwritten, a missing terminator included.
        std::memset(buffer, 'x', sizeof buffer);
        const char* grouped = FormatGrouped(c.Value, buffer);
        EXPECT_STREQ(grouped, c.Grouped);
        // The widest value takes 20 digits and 6 commas, so 1,000 starts at offset 21.
        EXPECT_EQ(grouped + std::strlen(grouped), buffer + 26) << "the number ends at the field's end";

        // Refilled so that digits left by the first call can't satisfy the padded check.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(FormatGroupedPadded(c.Value, buffer), buffer);
        EXPECT_STREQ(buffer, c.Padded);
    }
}

TEST(NumberFormat, ProgressFieldShowsTheLowElevenDigits) {
    char buffer[GroupedBufferBytes];
    EXPECT_STREQ(FormatGroupedPadded(1234, buffer) + 12, "00,000,001,234");
    // Of the 13 digits, the leading 1 and one zero lie before position 12.
    EXPECT_STREQ(FormatGroupedPadded(1000000000000ull, buffer) + 12, "00,000,000,000");
    EXPECT_STREQ(FormatGroupedPadded(UINT64_MAX, buffer) + 12, "73,709,551,615");
}

TEST(NumberFormat, BuffersAreIndependent) {
    char first[GroupedBufferBytes], second[GroupedBufferBytes];
    const std::string a = FormatGrouped(12345, first);
    FormatGrouped(678, second);
    // Compares text, not pointers: the six characters must survive the second call.
    EXPECT_EQ(a, first + (GroupedBufferBytes - 1 - a.size()));
    EXPECT_STREQ(FormatGrouped(12345, first), "12,345");
}

}  // namespace
