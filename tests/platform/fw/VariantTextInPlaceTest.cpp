// A variant made a text or a number where it stands (SetString, SetInteger, SetDouble) must be,
// in everything it reports, the variant made anew, whatever it held before (numbers, dates,
// nulls, wide texts, arrays, texts shorter and longer than the new one, a part of its own text).
// The readers that take a value where it stands give what the general readers give for the types
// they are used on.
#include "platform/fw/Variant.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using fw::Variant;

// Everything a variant reports about itself, as text.
std::string State(const Variant& v) {
    std::string s = "var " + std::to_string(v.VarType()) + " array " + std::to_string(v.IsArray()) + " count " +
                    std::to_string(v.ArrayCount()) + " ordinal " + std::to_string(v.OrdinalValue()) + " double " +
                    std::to_string(v.DoubleValue()) + " ref " + std::to_string(v.StringRef() != nullptr);
    if (!v.IsNull() && !v.IsArray()) s += " text '" + v.AsString() + "' bytes '" + v.AsBytes() + "'";
    return s;
}

const std::string longText(70, 'w');

// Values a variant may hold before it is set where it stands.
std::vector<std::pair<std::string, Variant>> Before() {
    return {
        {"empty", Variant()},
        {"null", Variant::Null()},
        {"integer", Variant(-7)},
        {"wide integer", Variant::FromInt64(1LL << 40)},
        {"double", Variant(2.5)},
        {"date", Variant::FromDate(45000.25)},
        {"currency", Variant(fw::Currency::FromScaled(12345))},
        {"boolean", Variant(true)},
        {"wide text", Variant(std::u16string(u"abc"))},
        {"array", fw::VarArrayOf({Variant(1), Variant("x")})},
        {"byte array", Variant::ByteArray("\x01\x02")},
        {"short text", Variant("ab")},
        {"long text", Variant(longText + "z")},
        {"empty text", Variant(std::string())},
    };
}

TEST(VariantTextInPlaceTest, TextSetInPlaceIsTheTextMadeAnew) {
    const std::vector<std::pair<std::string, Variant>> before = Before();
    const std::vector<std::string> texts = {"", "q", "ข้าวสาร", longText, longText + longText, "ab"};
    for (const auto& [what, start] : before) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(what + " then '" + text.substr(0, 10) + "' (" + std::to_string(text.size()) + ")");
            Variant v = start;
            v.SetString(text);
            const Variant made(text);
            EXPECT_EQ(State(v), State(made));
            EXPECT_TRUE(v == made);
            ASSERT_NE(v.StringRef(), nullptr);
            EXPECT_EQ(*v.StringRef(), text);
            // Set again over itself, then over a part of its own text.
            v.SetString(*v.StringRef());
            EXPECT_EQ(State(v), State(made));
            if (text.size() > 2) {
                v.SetString(std::string_view(*v.StringRef()).substr(1, text.size() - 2));
                EXPECT_EQ(State(v), State(Variant(text.substr(1, text.size() - 2))));
            }
        }
    }
}

TEST(VariantTextInPlaceTest, NumbersSetInPlaceAreTheNumbersMadeAnew) {
    for (const auto& [what, start] : Before()) {
        for (const int i : {0, -7, 2147483647, -2147483647 - 1}) {
            SCOPED_TRACE(what + " then " + std::to_string(i));
            Variant v = start;
            v.SetInteger(i);
            EXPECT_EQ(State(v), State(Variant(i)));
            EXPECT_TRUE(v == Variant(i));
        }
        for (const double d : {0.0, -0.125, 1e300}) {
            SCOPED_TRACE(what + " then " + std::to_string(d));
            Variant v = start;
            v.SetDouble(d);
            EXPECT_EQ(State(v), State(Variant(d)));
            EXPECT_TRUE(v == Variant(d));
            // A text set after the number is the text made anew.
            v.SetString("after");
            EXPECT_EQ(State(v), State(Variant("after")));
        }
    }
}

TEST(VariantTextInPlaceTest, ReadersInPlaceGiveTheGeneralReadersAnswer) {
    for (const Variant& v : {Variant(0), Variant(-2147483647 - 1), Variant(2147483647), Variant::FromInt64(-(1LL << 50)),
                             Variant::FromInt64(1LL << 62), Variant::FromSmallint(-3), Variant::FromLongWord(4000000000u)}) {
        SCOPED_TRACE(v.VarType());
        EXPECT_EQ(v.OrdinalValue(), v.AsInt64());
        EXPECT_EQ(v.StringRef(), nullptr);
    }
    for (const double d : {0.0, -0.125, 1e300, 123456.75}) EXPECT_EQ(Variant(d).DoubleValue(), Variant(d).AsDouble());
    const Variant text("x1");
    EXPECT_EQ(*text.StringRef(), text.AsString());
    EXPECT_EQ(Variant(std::u16string(u"x")).StringRef(), nullptr);
}

} // namespace
