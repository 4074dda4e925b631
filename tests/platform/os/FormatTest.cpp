#include "platform/os/Format.h"
#include "platform/os/NumberText.h"

#include <clocale>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

struct FormatCase {
    const char* format;
    std::initializer_list<os::FormatArg> args;
    const char* expected;
};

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

TEST(Format, MismatchRaises) {
    EXPECT_THROW(os::Format("Field #%d not found", {"x"}), os::FormatError);
    EXPECT_THROW(os::Format("%s %s", {"only one"}), os::FormatError);
    EXPECT_THROW(os::Format("%f", {1}), os::FormatError);
    EXPECT_THROW(os::Format("%y", {1}), os::FormatError);
    EXPECT_THROW(os::Format("trailing %", {1}), os::FormatError);
    EXPECT_THROW(os::Format("% bytes", {}), os::FormatError);
}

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

TEST(NumberText, IgnoresTheProcessLocale) {
    // A locale with a decimal comma, when the machine has one; the text must not change.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(os::FloatToStrGeneral(2.5), "2.5");
    EXPECT_EQ(os::Format("%.2f", {2.5}), "2.50");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!switched) GTEST_SKIP() << "no decimal-comma locale installed";
}

} // namespace
