/*
 * Checks the text that os::Format and the float-to-text functions produce. Tables pin exact
 * outputs and the formats that must raise; the random test sets os::FloatTextByRoundingOnly to get
 * reference texts, then clears it and expects the same texts again. The last test repeats two
 * conversions under a decimal-comma locale. The flag and the locale both outlive a test, so a test
 * that changes one puts it back.
 */
#include "platform/os/Format.h"
#include "platform/os/NumberText.h"

#include <clocale>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace {

// An initializer_list does not own its elements. Here they live as long as the array initialised
// in place with them; a FormatCase copied out to outlive that array would dangle.
struct FormatCase {
    const char* format;
    std::initializer_list<os::FormatArg> args;
    const char* expected;
};

// Precision means minimum digits for %d (42 at .5 gives 00042), maximum length for %s and decimals
// for %f, which defaults to two. %1:s picks an argument by index, and %*d takes its width from the
// arguments, so 4 and 3 give a 3 padded to four characters.
TEST(Format, CasesAsTheFrameworkPrintsThem) {
    const FormatCase cases[] = {
        {"%.5d", {30001}, "30001"},
        {"%.5d", {42}, "00042"},
        {"%5d", {2011}, " 2011"},
        {"%5d", {-7}, "   -7"},
        {"%-5d|", {7}, "7    |"},
        {"%.3d", {-5}, "-005"},
        {"Table '%s' not found", {"invoice"}, "Table 'invoice' not found"},
        {"%.2s", {"abcdef"}, "ab"},
        {"%x", {255}, "FF"},
        {"%u", {4000000000u}, "4000000000"},
        {"%d%%", {50}, "50%"},
        {"%1:s-%0:s", {"a", "b"}, "b-a"},
        {"%*d", {4, 3}, "   3"},
        {"%f", {1.5}, "1.50"},
        {"%.3f", {-0.0004}, "0.000"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%g", {1e20}, "1E20"},
        {"%e", {1.0}, "1.00000000000000E+000"},
        {"%d", {std::numeric_limits<long long>::min()}, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(os::Format(c.format, c.args), c.expected) << c.format;
    }
}

// Arguments must match in type as well as number: an integer is not converted for %f, nor text for
// %d.
TEST(Format, MismatchRaises) {
    EXPECT_THROW(os::Format("Field #%d not found", {"x"}), os::FormatError);
    EXPECT_THROW(os::Format("%s %s", {"only one"}), os::FormatError);
    EXPECT_THROW(os::Format("%f", {1}), os::FormatError);
    EXPECT_THROW(os::Format("%y", {1}), os::FormatError);
    EXPECT_THROW(os::Format("trailing %", {1}), os::FormatError);
    EXPECT_THROW(os::Format("% bytes", {}), os::FormatError);
}

// Fifteen significant digits are kept, so 0.1 + 0.2, really 0.30000000000000004, prints as 0.3. A
// 15-digit whole number stays plain, but 1e15 has sixteen and turns to exponent form; on the small
// side 0.0001 is still plain and 1e-5 is not.
TEST(NumberText, GeneralFloatText) {
    struct {
        double v;
        const char* expected;
    } cases[] = {
        {1e20, "1E20"},
        {1.0 / 3.0, "0.333333333333333"},
        {1e-5, "1E-5"},
        {0.0001, "0.0001"},
        {0, "0"},
        {-2.5, "-2.5"},
        {100, "100"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1.5e-7, "1.5E-7"},
        {0.1 + 0.2, "0.3"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases) EXPECT_EQ(os::FloatToStrGeneral(c.v), c.expected) << c.v;
}

// A short value's text comes from its shortest round-trip digits; every value must print exactly
// as rounding it at the asked precision prints it: prices and quantities, whole numbers, values
// one unit off a short decimal, random bit patterns (subnormals among them) and the edges.
TEST(NumberText, ShortValuesPrintAsTheirRounding) {
    std::mt19937_64 rng(20261216);
    std::vector<double> values = {0.5, 1e15, 999999999999999.0, 9.99999999999999e14, 0.1 + 0.2, 1.0 / 3,
                                  std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(), 5e-324, 1e-300, 123456789012345678.0,
                                  0.000123, 1e-4, 9.5e-5, 99999.995, 0.015, 2.675};
    std::uniform_int_distribution<int64_t> cents(-100000000, 100000000);
    std::uniform_int_distribution<int> scale(0, 6);
    for (int i = 0; i < 20000; ++i) {
        const double money = static_cast<double>(cents(rng)) / std::pow(10.0, scale(rng));
        values.push_back(money);
        values.push_back(std::nextafter(money, 1e300));
        values.push_back(static_cast<double>(cents(rng)) * std::pow(10.0, scale(rng) * 3));
        uint64_t bits = rng();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        if (std::isfinite(any)) values.push_back(any);
    }
    for (int precision : {1, 2, 4, 7, 12, 14, 15, 16, 18}) {
        for (double v : values) {
            os::FloatTextByRoundingOnly = true;
            const std::string general = os::FloatToStrGeneral(v, precision, 2);
            const std::string exponent = os::FloatToStrExponent(v, precision, 3);
            // Cleared before the ASSERTs, because a failed ASSERT leaves the function at once and
            // would carry the flag into later tests.
            os::FloatTextByRoundingOnly = false;
            ASSERT_EQ(os::FloatToStrGeneral(v, precision, 2), general) << v << " at " << precision;
            ASSERT_EQ(os::FloatToStrExponent(v, precision, 3), exponent) << v << " at " << precision;
        }
    }
}

TEST(NumberText, IgnoresTheProcessLocale) {
    // A locale with a decimal comma, when the machine has one; the text must not change.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, because a later setlocale call may overwrite the string that previous points to.
    std::string saved = previous ? previous : "C";
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(os::FloatToStrGeneral(2.5), "2.5");
    EXPECT_EQ(os::Format("%.2f", {2.5}), "2.50");
    // The checks above are EXPECTs, so a failed one still gets here and the locale is restored,
    // also ahead of the skip.
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) GTEST_SKIP() << "no decimal-comma locale installed";
}

} // namespace
