// A parameter's typed setters make the new value in the old one's place; what a parameter then
// holds and reports (type, value, text, nullness, being bound) must be what the value made aside
// and moved over the old one gave. Sequences go through every pair of kinds: numbers, short and
// long texts (past a text's own store), the empty text, nulls and values of other setters.
#include "platform/fw/ParamValueRemake.h"
#include "platform/fw/Params.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using fw::TParam;

struct Step {
    std::string what;
    std::function<void(TParam&)> set;
};

// What the parameter reports.
std::string State(const TParam& p) {
    const fw::Variant v = p.Value();
    std::string s = "type " + std::to_string(p.DataType()) + " var " + std::to_string(v.VarType()) + " bound " +
                    std::to_string(p.Bound()) + " null " + std::to_string(p.IsNull());
    if (!p.IsNull()) s += " text '" + p.AsString() + "'";
    return s;
}

class ParamSettersTest : public ::testing::Test {
protected:
    ~ParamSettersTest() override { fw::ParamValuesMovedOver = false; }
};

TEST_F(ParamSettersTest, ValuesMadeInPlaceMatchValuesMovedOver) {
    const std::string longText(70, 'w');
    const std::vector<Step> steps = {
        {"integer", [](TParam& p) { p.SetAsInteger(7); }},
        {"integer again", [](TParam& p) { p.SetAsInteger(-2147483647 - 1); }},
        {"long text", [&](TParam& p) { p.SetAsString(longText); }},
        {"short text", [](TParam& p) { p.SetAsString("ab"); }},
        {"float", [](TParam& p) { p.SetAsFloat(2.5); }},
        {"empty text", [](TParam& p) { p.SetAsString(""); }},
        {"null", [](TParam& p) { p.Clear(); }},
        {"float again", [](TParam& p) { p.SetAsFloat(-0.125); }},
        {"long text again", [&](TParam& p) { p.SetAsString(longText + "z"); }},
        {"its own text", [](TParam& p) { p.SetAsString(p.AsString()); }},
        {"wide integer", [](TParam& p) { p.SetAsLargeInt(1LL << 40); }},
        {"integer after wide", [](TParam& p) { p.SetAsInteger(3); }},
        {"currency", [](TParam& p) { p.SetAsCurrency(fw::Currency::FromScaled(12345)); }},
        {"text after currency", [](TParam& p) { p.SetAsString("ข้าว"); }},
        {"wide text", [](TParam& p) { p.SetAsWideString(u"wide"); }},
        {"date", [](TParam& p) { p.SetAsDateTime(45000.5); }},
        {"text after date", [&](TParam& p) { p.SetAsString(longText.substr(3)); }},
        {"integer last", [](TParam& p) { p.SetAsInteger(0); }},
    };
    // Every step after every other, on a parameter and on its twin set the former way.
    for (size_t first = 0; first < steps.size(); ++first) {
        for (size_t second = 0; second < steps.size(); ++second) {
            SCOPED_TRACE(steps[first].what + " then " + steps[second].what);
            TParam inPlace, movedOver;
            fw::ParamValuesMovedOver = false;
            steps[first].set(inPlace);
            steps[second].set(inPlace);
            fw::ParamValuesMovedOver = true;
            steps[first].set(movedOver);
            steps[second].set(movedOver);
            fw::ParamValuesMovedOver = false;
            EXPECT_EQ(State(inPlace), State(movedOver));
            EXPECT_TRUE(inPlace.Value() == movedOver.Value() || inPlace.IsNull());
            EXPECT_TRUE(inPlace.IsEqual(movedOver));
        }
    }
    // The setters' own results, whichever way they are made.
    TParam p;
    p.SetAsString(longText);
    p.SetAsInteger(42);
    EXPECT_EQ(p.DataType(), fw::ftInteger);
    EXPECT_EQ(p.ValueRef().VarType(), fw::varInteger);
    EXPECT_EQ(p.AsInteger(), 42);
    p.SetAsFloat(1.75);
    EXPECT_EQ(p.DataType(), fw::ftFloat);
    EXPECT_EQ(p.AsFloat(), 1.75);
    p.SetAsString(longText);
    EXPECT_EQ(p.DataType(), fw::ftString);
    EXPECT_EQ(p.AsString(), longText);
    EXPECT_TRUE(p.Bound());
}

} // namespace
