// Field and variant conversions as one table of cases each.
#include "VectorDataSet.h"

#include "platform/fw/Currency.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"

#include <functional>
#include <gtest/gtest.h>

using namespace fw;
using fwtest::VectorDataSet;

namespace {

// The result of an action, or "error: <message>".
std::string Try(const std::function<std::string()>& action) {
    // The action's own failure becomes its result, so a row that expects an error is compared as
    // text just like a row that expects a value.
    try {
        return action();
    } catch (const std::exception& e) {
        // The prefix keeps a message apart from a converted value of the same wording. An
        // exception not derived from std::exception passes through and ends the test.
        return std::string("error: ") + e.what();
    }
}

// Spells a bool as text, so that null checks, Boolean reads and comparisons fit the text column of
// the tables.
std::string B(bool v) { return v ? "true" : "false"; }

// One row of the table: which field to use, how to write it, how to read it back as text, and the
// text that must come out. Both steps run inside one Try, so the expected text may be an error
// raised by either of them.
struct Case {
    const char* field;
    std::function<void(TField*)> set; // nullptr: leave the value as the previous case left it
    // Turns what it reads into text itself, which lets one table check strings, numbers, null
    // flags, display texts and variant type names.
    std::function<std::string(TField*)> get;
    // A std::string and not a plain pointer, because the ftBytes row expects zero bytes inside its
    // text: "ab" followed by two zeros, four bytes in all.
    std::string expected;
};

} // namespace

// Runs the rows against one record that has a field for each type under test. The rows depend on
// their order: a row without a setter reads what the rows above left in the field, so moving,
// removing or inserting a row can change the result of those after it.
TEST(FieldConversion, TableOfCases) {
    VectorDataSet ds;
    // The size drives the cutting rows: of "Hello World!" the first ten characters stay, "Hello
    // Worl".
    ds.AddFieldDef("S", ftString, 10);
    ds.AddFieldDef("FC", ftFixedChar, 6);
    ds.AddFieldDef("I", ftInteger);
    ds.AddFieldDef("SI", ftSmallint);
    ds.AddFieldDef("W", ftWord);
    ds.AddFieldDef("L", ftLargeint);
    ds.AddFieldDef("F", ftFloat);
    ds.AddFieldDef("C", ftCurrency);
    // The 4 matches the four decimal places the rows expect: 1.23456 reads back as 1.2346, and the
    // exact half 0.00005 goes to the even neighbour, 0.
    ds.AddFieldDef("BCD", ftBCD, 4);
    ds.AddFieldDef("B", ftBoolean);
    ds.AddFieldDef("D", ftDate);
    ds.AddFieldDef("T", ftTime);
    ds.AddFieldDef("DT", ftDateTime);
    ds.AddFieldDef("TS", ftTimeStamp);
    ds.AddFieldDef("WS", ftWideString, 5);
    // Fixed length: "ab" is filled up with zero bytes to four. The ftVarBytes field below has the
    // same size but keeps the length it was given, so "x" stays one byte and "abcdef" is cut to
    // "abcd".
    ds.AddFieldDef("BY", ftBytes, 4);
    ds.AddFieldDef("VB", ftVarBytes, 4);
    ds.AddFieldDef("G", ftGuid, 38);
    ds.AddFieldDef("LS", ftString, 300); // longer than a value read on the stack
    ds.Open();
    // The one appended record is not posted. It stays current for the whole table, which is what
    // lets a value live on from one row to the next.
    ds.Append();

    // S, I, F and V take a value and return a setter for it. The setter captures the value by
    // copy, because it runs in the loop long after the factory call and its argument are gone.
    auto S = [](const std::string& v) { return [v](TField* f) { f->SetAsString(v); }; };
    auto I = [](int32_t v) { return [v](TField* f) { f->SetAsInteger(v); }; };
    auto F = [](double v) { return [v](TField* f) { f->SetAsFloat(v); }; };
    auto V = [](Variant v) { return [v](TField* f) { f->SetValue(v); }; };
    // Already a setter itself, so the rows name it without calling it, unlike the four factories
    // above.
    auto Clear = [](TField* f) { f->Clear(); };
    auto AsS = [](TField* f) { return f->AsString(); };
    auto AsI = [](TField* f) { return std::to_string(f->AsInteger()); };
    // Doubles are compared through their text, so the rows state the digits a user would see: 1.0
    // / 3 gives fifteen of them, 0.333333333333333.
    auto AsF = [](TField* f) { return FloatToStr(f->AsFloat()); };
    auto AsC = [](TField* f) { return CurrToStr(f->AsCurrency()); };
    auto AsB = [](TField* f) { return B(f->AsBoolean()); };
    auto Null = [](TField* f) { return B(f->IsNull()); };
    auto Disp = [](TField* f) { return f->DisplayText(); };
    // Names the type of the variant the field hands out, not the field's own type: the ftBCD field
    // answers "Currency" and the wide string field "OleStr".
    auto VType = [](TField* f) { return Variant::TypeName(f->Value().VarType()); };
    // In code page 874 a Thai character is one byte, so substr(0, 10) in the expected column cuts
    // whole characters. On the UTF-8 literal, with three bytes to a Thai character, the same cut
    // would split one.
    const std::string thai = os::Utf8ToCp874("ภาษีมูลค่าเพิ่ม");

    const Case cases[] = {
        // Strings: cut to the size, numbers through text.
        {"S", S("Hello World!"), AsS, "Hello Worl"},
        {"LS", S(std::string(299, 'a') + "bc"), AsS, std::string(299, 'a') + "b"},
        {"LS", nullptr, Null, "false"},
        {"LS", Clear, Null, "true"},
        {"S", S(thai), AsS, thai.substr(0, 10)},
        {"S", I(42), AsS, "42"},
        {"S", nullptr, AsI, "42"},
        {"S", S("12x"), AsI, "error: '12x' is not a valid integer value"},
        {"S", S("2.5"), AsF, "2.5"},
        {"S", S("yes"), AsB, "true"},
        {"S", [](TField* f) { f->SetAsBoolean(false); }, AsS, "F"},
        {"S", S(""), Null, "false"}, // an empty text is a value
        {"S", Clear, Null, "true"},
        {"S", V(Variant(3.25)), AsS, "3.25"},
        {"FC", S("ab  "), AsS, "ab"},
        // Integers: range per type, text parsed, floats rounded half to even.
        {"I", S("123"), AsI, "123"},
        {"I", S("abc"), AsI, "error: 'abc' is not a valid integer value for field 'I'"},
        {"I", F(2.5), AsI, "2"},
        {"I", F(3.5), AsI, "4"},
        {"I", F(-2.5), AsI, "-2"},
        {"I", nullptr, AsB, "error: Cannot access field 'I' as type Boolean"},
        {"I", S(""), Null, "true"},
        {"I", nullptr, AsI, "0"},
        {"I", V(Variant("77")), AsI, "77"},
        {"I", V(Variant::Null()), Null, "true"},
        {"I", I(5), VType, "Integer"},
        {"SI", I(70000), AsS, "error: 70000 is not a valid value for field 'SI'. The allowed range is -32768 to 32767"},
        {"SI", I(-32768), AsS, "-32768"},
        {"W", I(-1), AsS, "error: -1 is not a valid value for field 'W'. The allowed range is 0 to 65535"},
        {"W", I(65535), AsI, "65535"},
        {"L", S("9223372036854775807"), AsS, "9223372036854775807"},
        {"L", nullptr, VType, "Int64"},
        {"L", S("9223372036854775808"), AsS,
         "error: '9223372036854775808' is not a valid integer value for field 'L'"},
        // Floats.
        {"F", S("1.5e3"), AsS, "1500"},
        {"F", S("1,5"), AsS, "error: '1,5' is not a valid floating point value for field 'F'"},
        {"F", F(0.1), AsS, "0.1"},
        {"F", F(1.0 / 3), AsS, "0.333333333333333"},
        {"F", F(2.5), AsI, "2"},
        {"F", nullptr, VType, "Double"},
        {"F", nullptr, AsB, "error: Cannot access field 'F' as type Boolean"},
        // Currency amounts held as doubles, read back rounded half to even at four places with
        // the double scaled exactly (2.50005 is stored a little below the half, -1.00005 a
        // little beyond it); exact halves are in the text cases below.
        {"C", F(2.50005), AsC, "2.5"},
        {"C", F(2.50015), AsC, "2.5002"},
        {"C", F(-1.00005), AsC, "-1.0001"},
        {"C", F(1234.5), AsS, "1234.5"},
        {"C", nullptr, Disp, "\xDF" "1,234.50"},
        {"C", F(-3), Disp, "-\xDF" "3.00"},
        {"C", [](TField* f) { f->SetAsCurrency(StrToCurr("0.00015")); }, AsC, "0.0002"},
        {"BCD", S("1.23456"), AsS, "1.2346"},
        {"BCD", S("0.00005"), AsS, "0"},
        {"BCD", S("0.00015"), AsS, "0.0002"},
        {"BCD", nullptr, VType, "Currency"},
        // Booleans: the display texts, prefixes without case.
        {"B", S("t"), AsB, "true"},
        {"B", nullptr, AsS, "True"},
        {"B", S("fa"), AsS, "False"},
        {"B", S("maybe"), AsS, "error: 'maybe' is not a valid boolean value for field 'B'"},
        {"B", nullptr, AsI, "error: Cannot access field 'B' as type Integer"},
        {"B", [](TField* f) {
             // The new texts stay on the field for the rows below, which is why the next one
             // expects "Yes" for true where earlier rows expect "True". The cast is needed because
             // the setting belongs to the Boolean field class.
             static_cast<TBooleanField*>(f)->SetDisplayValues("Yes;No");
             // "N" is enough to choose "No", as the texts are matched by prefix.
             f->SetAsString("N");
         },
         AsS, "No"},
        {"B", V(Variant(true)), AsS, "Yes"},
        // Dates and times (dd/mm/yyyy, hh:nn:ss).
        {"D", S("31/12/2023"), AsS, "31/12/2023"},
        {"D", nullptr, AsF, FloatToStr(EncodeDate(2023, 12, 31))},
        {"D", S("31/02/2023"), AsS, "error: '31/02/2023' is not a valid date"},
        {"D", [](TField* f) { f->SetAsDateTime(EncodeDate(2024, 2, 29) + 0.75); }, AsS, "29/02/2024"},
        {"D", nullptr, AsF, FloatToStr(EncodeDate(2024, 2, 29))},
        {"D", nullptr, VType, "Date"},
        {"T", S("13:45:10"), AsS, "13:45:10"},
        {"T", S("25:00:00"), AsS, "error: '25:00:00' is not a valid time"},
        {"T", F(0.5), AsS, "12:00:00"},
        {"DT", S("01/01/2000 12:00:00"), AsF, "36526.5"},
        {"DT", nullptr, AsS, "01/01/2000 12:00:00"},
        {"DT", F(36526), AsS, "01/01/2000"},
        {"DT", V(Variant("15/06/1999 08:30:00")), AsS, "15/06/1999 08:30:00"},
        {"TS", F(36526.75), AsS, "01/01/2000 18:00:00"},
        {"TS", nullptr, [](TField* f) {
             // The value left by the row above is 36526.75: day 36526 is 1 January 2000, and 0.75
             // of a day is 18 hours.
             TSQLTimeStamp ts = f->AsSQLTimeStamp();
             return std::to_string(ts.Year) + "-" + std::to_string(ts.Month) + "-" + std::to_string(ts.Day) + " " +
                    std::to_string(ts.Hour);
         },
         "2000-1-1 18"},
        // Wide strings keep the size in characters.
        {"WS", S("abcdefg"), AsS, "abcde"},
        {"WS", S(thai), AsS, thai.substr(0, 5)},
        {"WS", nullptr, VType, "OleStr"},
        // Bytes.
        {"BY", S("ab"), AsS, std::string("ab\0\0", 4)},
        {"VB", S("abcdef"), AsS, "abcd"},
        {"VB", S("x"), [](TField* f) { return std::to_string(f->Value().ArrayCount()); }, "1"},
        {"G", S("{00000000-0000-0000-0000-000000000000}"), AsS, "{00000000-0000-0000-0000-000000000000}"},
    };
    for (const Case& c : cases) {
        TField* f = ds.FieldByName(c.field);
        std::string got = Try([&] {
            // A setter that throws skips the read, so the row for 70000 in the ftSmallint field
            // yields the range message and not the older value. A nullptr in the table makes an
            // empty std::function, which tests false here.
            if (c.set) c.set(f);
            return c.get(f);
        });
        // Compares whole strings with their lengths, so the zero bytes of the ftBytes row count
        // too.
        EXPECT_EQ(got, c.expected) << "field " << c.field;
    }
}

// Converts variants directly, without a dataset. Each row builds its own variant, so unlike the
// field table these rows may be reordered freely.
TEST(FieldConversion, VariantCases) {
    struct VCase {
        const char* what;
        // Holds the conversion back until Try calls it. Done while the table is being built, a
        // failing conversion would throw outside Try.
        std::function<std::string()> run;
        std::string expected;
    };
    // Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -3.5 gives -4. The double 0.00025
    // gives 0.0003 and not 0.0002, because it is stored slightly above the half. 1 << 40 does not
    // fit 32 bits and must be reported as an overflow, not cut.
    const VCase cases[] = {
        {"text to integer rounds", [] { return std::to_string(Variant("12.5").AsInteger()); }, "12"},
        {"double to integer half even", [] { return std::to_string(Variant(2.5).AsInteger()); }, "2"},
        {"double to integer half even up", [] { return std::to_string(Variant(3.5).AsInteger()); }, "4"},
        {"true is -1", [] { return std::to_string(Variant(true).AsInteger()); }, "-1"},
        {"null to integer",
         [] { return std::to_string(Variant::Null().AsInteger()); },
         "error: Could not convert variant of type (Null) into type (Integer)"},
        {"empty to integer", [] { return std::to_string(Variant().AsInteger()); }, "0"},
        {"text to double", [] { return FloatToStr(Variant("abc").AsDouble()); },
         "error: Could not convert variant of type (String) into type (Double)"},
        {"currency text", [] { return Variant(StrToCurr("1.50")).AsString(); }, "1.5"},
        {"currency to integer half even", [] { return std::to_string(Variant(StrToCurr("2.5")).AsInteger()); }, "2"},
        {"double to currency", [] { return CurrToStr(Variant(0.00025).AsCurrency()); }, "0.0003"},
        {"currency half to integer", [] { return std::to_string(Variant(StrToCurr("-3.5")).AsInteger()); }, "-4"},
        {"VarToStr of Null", [] { return VarToStr(Variant::Null()); }, ""},
        {"date text", [] { return Variant::FromDate(36526.5).AsString(); }, "01/01/2000 12:00:00"},
        {"boolean text", [] { return Variant("False").AsBoolean() ? std::string("T") : std::string("F"); }, "F"},
        {"overflow", [] { return std::to_string(Variant(int64_t{1} << 40).AsInteger()); },
         "error: Overflow while converting variant of type (Int64) into type (Integer)"},
        {"wide to ANSI", [] { return Variant(std::u16string(u"\u0E01x")).AsString(); }, "\xA1x"},
        {"array element", [] { return VarArrayOf({1, "two"})[1].AsString(); }, "two"},
        {"equality across types", [] { return B(Variant(2) == Variant(2.0)); }, "true"},
        {"null equals only null", [] { return B(Variant::Null() == Variant(0)); }, "false"},
    };
    for (const VCase& c : cases) EXPECT_EQ(Try(c.run), c.expected) << c.what;
}

// Uses text input because a decimal half such as 1.00005 can be written exactly there, while a
// double holds only something near it.
TEST(FieldConversion, CurrencyTextRoundsHalfToEven) {
    struct CCase {
        const char* text;
        const char* expected;
    };
    // Counted in steps of 0.0001, 1.00005 is 10000.5 and goes to the even 10000, while 1.00015 is
    // 10001.5 and goes to 10002. A digit beyond the half decides against the even rule:
    // 1.000050001 goes up to 1.0001. 922337203685477.5807 is the largest signed 64-bit integer
    // divided by 10000, the top of the range.
    const CCase cases[] = {
        {"1.00005", "1"},          {"1.00015", "1.0002"},       {"1.000050001", "1.0001"},
        {"-2.50005", "-2.5"},      {"-2.50015", "-2.5002"},     {"922337203685477.5807", "922337203685477.5807"},
        {"1e-5", "0"},             {"1.5e-4", "0.0002"},        {"12", "12"},
    };
    for (const CCase& c : cases) EXPECT_EQ(CurrToStr(StrToCurr(c.text)), c.expected) << c.text;
    // One step of 0.0001 above the largest amount must throw rather than wrap round to a negative
    // one.
    EXPECT_THROW(StrToCurr("922337203685477.5808"), EConvertError);
    EXPECT_THROW(StrToCurr("1.2.3"), EConvertError);
}
