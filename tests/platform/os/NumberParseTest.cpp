/*
 * Checks the number parsers and the currency and rounding helpers against tables of expected
 * results. RunParserTables feeds three tables to TryStrToInt64, TryStrToFloat and TryStrToCurr; it
 * runs once under the current locale and once under a German one, and the results must not differ.
 * The later tests print currency with CurrToStr and pin RoundHalfEven. Currency is an int64_t
 * scaled by 10,000, so 12.5 is 125000.
 */
#include "platform/os/NumberText.h"

#include <clocale>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace {

struct IntCase {
    const char* text;
    std::optional<int64_t> expected;  // nullopt: refused
};

// Blanks around the number are allowed, inside it they are not. Decimal text must fit int64_t, but
// hex text may fill all 64 bits and is taken as two's complement, so $FFFFFFFFFFFFFFFF is -1.
// Leading hex zeros do not count towards that limit, while $10000000000000000, 2 to the 64th, is
// refused.
const IntCase kIntCases[] = {
    {"0", 0},
    {"42", 42},
    {"  -17  ", -17},
    {"+8", 8},
    {"\t12\r\n", 12},
    {"9223372036854775807", INT64_MAX},
    {"-9223372036854775808", INT64_MIN},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775809", std::nullopt},
    {"99999999999999999999", std::nullopt},
    {"$FF", 255},
    {"0x1f", 31},
    {"0X1F", 31},
    {"-$10", -16},
    {"$7FFFFFFFFFFFFFFF", INT64_MAX},
    {"$FFFFFFFFFFFFFFFF", -1},
    {"$000000000000000001", 1},
    {"$10000000000000000", std::nullopt},
    {"$", std::nullopt},
    {"0x", std::nullopt},
    {"$G", std::nullopt},
    {"", std::nullopt},
    {"   ", std::nullopt},
    {"-", std::nullopt},
    {"1 2", std::nullopt},
    {"12a", std::nullopt},
    {"1.0", std::nullopt},
    {"1e3", std::nullopt},
    {"--1", std::nullopt},
    {"\xA1", std::nullopt},
};

struct FloatCase {
    const char* text;
    std::optional<double> expected;
};

// Too large a value is refused, while one too small becomes zero. A digit is needed on at least
// one side of the point, and after an E. Words for NaN and infinity are refused, so the NAN and
// INF that FloatToStrGeneral prints do not parse back.
const FloatCase kFloatCases[] = {
    {"0", 0.0},
    {"1.5", 1.5},
    {"-1.5", -1.5},
    {"+2.25", 2.25},
    {"  3.125  ", 3.125},
    {".5", 0.5},
    {"5.", 5.0},
    {"1E20", 1e20},
    {"1e-5", 1e-5},
    {"-2.5E+3", -2500.0},
    {"0.1", 0.1},
    {"123456789012345678901234567890", 123456789012345678901234567890.0},
    {"1.7976931348623157E308", 1.7976931348623157e308},
    {"4.9E-324", 4.9e-324},
    {"1E-400", 0.0},       // below the smallest subnormal: zero
    {"1E400", std::nullopt},  // overflow
    {"1E999999999999999999999", std::nullopt},
    {"1E-999999999999999999999", 0.0},
    {"1,5", std::nullopt},
    {"1.5x", std::nullopt},
    {"1.5 x", std::nullopt},
    {"1..5", std::nullopt},
    {".", std::nullopt},
    {"", std::nullopt},
    {"E5", std::nullopt},
    {"1E", std::nullopt},
    {"1E+", std::nullopt},
    {"+-1", std::nullopt},
    {"nan", std::nullopt},
    {"NAN", std::nullopt},
    {"inf", std::nullopt},
    {"-INF", std::nullopt},
    {"infinity", std::nullopt},
    {"0x1p3", std::nullopt},
    {"1 000", std::nullopt},
};

struct CurrCase {
    const char* text;
    std::optional<int64_t> expected;  // scaled by 10,000
};

// The decimal text itself is rounded, not a double made from it: 0.00015 scales to exactly 1.5 and
// goes to the even 2. At the top, 922337203685477.58075 scales to 9223372036854775807.5, whose
// even neighbour is one more than INT64_MAX, so it is refused.
const CurrCase kCurrCases[] = {
    {"0", 0},
    {"12.5", 125000},
    {"-12.5", -125000},
    {"1.23455", 12346},   // exact half, odd neighbour below: up
    {"1.23445", 12344},   // exact half, even neighbour below: stays
    {"1.234451", 12345},  // above the half
    {"0.00005", 0},
    {"0.00015", 2},
    {"-0.00015", -2},
    {"0.000049999", 0},
    {"2.675", 26750},
    {"1E-4", 1},
    {"5E-5", 0},
    {"1.5E2", 1500000},
    {"922337203685477.5807", INT64_MAX},
    {"-922337203685477.5808", INT64_MIN},
    {"922337203685477.58075", std::nullopt},  // rounds past the top
    {"922337203685477.5808", std::nullopt},
    {"1E15", std::nullopt},
    {"0E999999", 0},
    {"1E-999999", 0},
    {"000000000000000000000000012.5", 125000},
    {"abc", std::nullopt},
    {"1.2.3", std::nullopt},
    {"nan", std::nullopt},
    {"", std::nullopt},
};

void RunParserTables() {
    for (const auto& c : kIntCases) {
        int64_t value = 12345;
        bool ok = os::TryStrToInt64(c.text, value);
        EXPECT_EQ(ok, c.expected.has_value()) << "int \"" << c.text << "\"";
        // Both are tested so that a text wrongly accepted does not dereference an empty optional.
        // After a refusal the value is not looked at.
        if (ok && c.expected) {
            EXPECT_EQ(value, *c.expected) << "int \"" << c.text << "\"";
        }
    }
    for (const auto& c : kFloatCases) {
        double value = -777;
        bool ok = os::TryStrToFloat(c.text, value);
        EXPECT_EQ(ok, c.expected.has_value()) << "float \"" << c.text << "\"";
        if (ok && c.expected) {
            // Exact equality: parsing must give the same double as the compiler's literal.
            EXPECT_EQ(value, *c.expected) << "float \"" << c.text << "\"";
        }
    }
    for (const auto& c : kCurrCases) {
        int64_t value = 12345;
        bool ok = os::TryStrToCurr(c.text, value);
        EXPECT_EQ(ok, c.expected.has_value()) << "currency \"" << c.text << "\"";
        if (ok && c.expected) {
            EXPECT_EQ(value, *c.expected) << "currency \"" << c.text << "\"";
        }
    }
}

TEST(NumberParse, Tables) { RunParserTables(); }

TEST(NumberParse, TablesUnderADecimalCommaLocale) {
    std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // A failed switch leaves the locale as it was, so the skip has nothing to restore.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    RunParserTables();
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(NumberParse, NegativeZeroKeepsItsSign) {
    double value = 1;
    ASSERT_TRUE(os::TryStrToFloat("-0", value));
    // -0.0 equals 0.0, so a comparison could not see the sign.
    EXPECT_TRUE(std::signbit(value));
}

TEST(CurrencyText, HalfToEvenAndNoTrailingZeros) {
    const struct {
        int64_t scaled;
        const char* text;
    } cases[] = {
        {0, "0"},
        {125000, "12.5"},
        {-125000, "-12.5"},
        {10000, "1"},
        {1, "0.0001"},
        {-1, "-0.0001"},
        {12340, "1.234"},
        {INT64_MAX, "922337203685477.5807"},
        {INT64_MIN, "-922337203685477.5808"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::CurrToStr(c.scaled), c.text) << c.scaled;
}

TEST(CurrencyText, RoundHalfEvenAtFourPlaces) {
    // A currency double rounded to four places, then printed: exact halves go to the even digit.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        // Exact binary halves at the fifth place go to the even neighbour.
        {0.03125, "0.0312"},
        {0.09375, "0.0938"},
        {0.15625, "0.1562"},
        {-0.21875, "-0.2188"},
        // A double is rounded by its true value: 0.00015 lies just below the half, 0.00025 above.
        {0.00015, "0.0001"},
        {0.00025, "0.0003"},
        {12.34565, "12.3456"},
        {2.5, "2.5"},
        {1e12 + 0.5, "1000000000000.5"},
    };
    for (const auto& c : cases) {
        double rounded = os::RoundHalfEven(c.value, 4);
        // rounded * 10000 may miss a whole number by a tiny binary error, and a bare cast would
        // then cut off almost a full unit; llround takes the nearest. 0.03125 becomes 0.0312, then
        // 312, then "0.0312".
        EXPECT_EQ(os::CurrToStr(static_cast<int64_t>(std::llround(rounded * 10000))), c.text) << c.value;
    }
}

// Negative decimals round left of the point: 1235 at -1 is 123.5 tens and goes to the even 124,
// giving 1240. 4503599627370497 is 2 to the 52nd plus 1, where doubles have no fraction left;
// adding a half would already give 4503599627370498, so it must come back untouched.
TEST(Rounding, HalfToEven) {
    const struct {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {-2.5, 0, -2.0},
        {-3.5, 0, -4.0},
        {0.5, 0, 0.0},
        {1.5, 0, 2.0},
        {2.4999999999999996, 0, 2.0},
        {0.125, 2, 0.12},
        {0.375, 2, 0.38},
        {2.675, 2, 2.67},  // the double is just below 2.675
        {1.00005, 4, 1.0001},  // the double lies just above the half
        {0.00015, 4, 0.0001},  // and this one just below
        {1234.5, -1, 1230.0},
        {1235.0, -1, 1240.0},
        {1e300, 4, 1e300},
        {4503599627370497.0, 0, 4503599627370497.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(os::RoundHalfEven(c.value, c.decimals), c.expected) << c.value << " at " << c.decimals;
    // NaN does not equal itself and -0.0 equals 0.0, so the table's comparison could check neither
    // result.
    EXPECT_TRUE(std::isnan(os::RoundHalfEven(std::numeric_limits<double>::quiet_NaN(), 2)));
    EXPECT_TRUE(std::signbit(os::RoundHalfEven(-0.4, 0)));
}

} // namespace
