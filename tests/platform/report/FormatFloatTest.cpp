#include "platform/os/FormatFloat.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct MaskCase {
    const char* mask;
    double value;
    const char* expected;
};

TEST(FormatFloat, MasksOfTheLayouts) {
    const MaskCase cases[] = {
        // Amounts of the documents and reports.
        {"##,###,##0.00", 262.15, "262.15"},
        {"###,###,##0.00", 1234567.891, "1,234,567.89"},
        {"##,###,##0.00", 3050.5, "3,050.50"},
        {"##,###,##0.00", 0, "0.00"},
        {"###,###,##0.00", 123456789012.345, "123,456,789,012.35"},
        // The bill lists drop the leading zero below one baht.
        {"###,###,###.00", 0.5, ".50"},
        {"###,###,###.00", 0, ".00"},
        {"###,###,###.00", 1000, "1,000.00"},
        // The tax reports keep two integer digits.
        {"##,###,#00.00", 5, "05.00"},
        {"##,###,#00.00", 0, "00.00"},
        {"##,###,#00.00", 1234.5, "1,234.50"},
        // The text read back for the amount in words: no separators.
        {"########0.00", 3050.5, "3050.50"},
        {"#######0.00", 1234567.005, "1234567.00"},  // stored as 1234567.00499...
        {"########0.00", 0.004, "0.00"},
        // Negatives without a negative section take a leading minus.
        {"##,###,##0.00", -1250, "-1,250.00"},
        {"###,###,##0.00", -0.5, "-0.50"},
        {"###,###,###.00", -0.5, "-.50"},
        // Line numbers, counts and marks.
        {"0", 3, "3"},
        {"#,##0", 1234567, "1,234,567"},
        {"#,##0.##", 1250.5, "1,250.5"},
        {"#,##0.##", 3050, "3,050"},
        {"0.##", 5, "5"},
        {"#", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(os::FormatFloat(c.mask, c.value), c.expected) << c.mask << " " << c.value;
}

TEST(FormatFloat, RoundsHalvesAwayFromZeroOnTheDecimalExpansion) {
    const MaskCase cases[] = {
        {"0.00", 0.125, "0.13"},     // exactly half: away from zero, not to even
        {"0.00", -0.125, "-0.13"},
        {"0.00", 0.375, "0.38"},
        {"0", 2.5, "3"},
        {"0", 7.5, "8"},
        {"0", -2.5, "-3"},
        {"0.00", 2.675, "2.67"},     // stored as 2.67499999999999982...
        {"0.00", 1.005, "1.00"},     // stored as 1.00499999999999989...
        {"0.00", 1.015, "1.01"},     // stored as 1.01499999999999990...
        {"0.00", 0.285, "0.28"},
        {"0.00", 9.995, "9.99"},     // stored below the half
        {"0.00", 99.995, "100.00"},  // stored above it: the carry runs into a new digit
        {"0.00", 0.995, "0.99"},
        {"#,##0.00", 999999.995, "999,999.99"},  // stored as 999999.99499...
        {"#,##0.00", 999999.996, "1,000,000.00"},
        // Rounded to nothing: never "-0.00".
        {"0.00", -0.001, "0.00"},
        {"##,###,##0.00", -0.004, "0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::FormatFloat(c.mask, c.value), c.expected) << c.mask << " " << c.value;
}

TEST(FormatFloat, SectionsLiteralsAndExponents) {
    const MaskCase cases[] = {
        {"#,##0.00;(#,##0.00)", -1250.5, "(1,250.50)"},
        {"#,##0.00;(#,##0.00)", 1250.5, "1,250.50"},
        {"#,##0.00;(#,##0.00);'ไม่มี'", 0, "ไม่มี"},
        {"#,##0.00;(#,##0.00);'-'", -0.001, "-"},  // rounds to zero: the zero section
        {"#,##0.00;;'zero'", 0.001, "zero"},
        {"#,##0.00;", -5, "-5.00"},                 // an empty negative section
        {"'฿ '#,##0.00", 12, "฿ 12.00"},
        {"#,##0.00 \"บาท\"", 1500, "1,500.00 บาท"},
        {"0.00 บาท", 7, "7.00 บาท"},
        {"0.00E+00", 12345, "1.23E+04"},
        {"0.00E-00", 0.000123, "1.23E-04"},
        {"0.00E-00", 12345, "1.23E04"},
        {"0.0E+0", 9.96, "1.0E+1"},  // the carry moves the exponent
        {"0.00E+00", 0, "0.00E+00"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::FormatFloat(c.mask, c.value), c.expected) << c.mask << " " << c.value;
}

TEST(FormatFloat, EmptyMaskAndNonFiniteValuesGiveTheGeneralText) {
    EXPECT_EQ(os::FormatFloat("", 1.5), "1.5");
    EXPECT_EQ(os::FormatFloat("", 12), "12");
    EXPECT_EQ(os::FormatFloat("#,##0.00", std::numeric_limits<double>::quiet_NaN()), "NAN");
    EXPECT_EQ(os::FormatFloat("#,##0.00", -std::numeric_limits<double>::infinity()), "-INF");
}

TEST(FormatFloat, TheTwoAmountMasksAgreeOnEveryAmount) {
    // "###,###,##0.00" and "##,###,##0.00" are the same mask written twice; they must print
    // every amount the same (the first placeholder takes any excess digits).
    for (double v = -12345678.9; v < 98765432.1; v += 1234567.891)
        EXPECT_EQ(os::FormatFloat("###,###,##0.00", v), os::FormatFloat("##,###,##0.00", v)) << v;
    EXPECT_EQ(os::FormatFloat("##,###,##0.00", 1234567890123.0), "1,234,567,890,123.00");
}

} // namespace
