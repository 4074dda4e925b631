// Functions: string functions, mathematical functions with their domain errors, date functions,
// CAST with its sizes, CASE in both forms, ROWNUM, MIMETOBIN, and the types and sizes that
// the planner reads.
#include "ExprTestSupport.h"

#include <cmath>
#include <functional>

using namespace exprtest;

namespace {

// A null `count` pointer means the two-argument form, and the node then has no third child. That
// is not the same as passing `CNull()`, which adds a child whose value is null and makes the
// evaluation fail with 30016.
P Substring(P s, P start, P count = nullptr) {
    auto n = S(keoSubstring, std::move(s), std::move(start));
    if (count) n->AddChild(std::move(count));
    return n;
}

TEST(Functions, StringFunctions) {
    struct Case {
        const char* text;
        // A builder rather than a finished node, so each tree is made only when its own row of the
        // table runs.
        std::function<P()> build;
        const char* expected;
    };
    // Positions count from 1. A start of 0 is read as the first character without shortening the
    // count, so (0, 3) gives "abc" and not "ab". A start past the end or a negative count gives an
    // empty text and no error, and a count of 99 stops at the end of the text. LENGTH turns a null
    // into 0, while UPPER and SUBSTRING keep it null.
    const Case cases[] = {
        {"SUBSTRING('abcdef' FROM 2 FOR 3)", [] { return Substring(C("abcdef"), C(2), C(3)); }, "bcd"},
        {"SUBSTRING('abcdef', 0, 3)", [] { return Substring(C("abcdef"), C(0), C(3)); }, "abc"},
        {"SUBSTRING('abcdef', 5)", [] { return Substring(C("abcdef"), C(5)); }, "ef"},
        {"SUBSTRING('abc', 9, 2)", [] { return Substring(C("abc"), C(9), C(2)); }, ""},
        {"SUBSTRING('abc', 2, -1)", [] { return Substring(C("abc"), C(2), C(-1)); }, ""},
        {"SUBSTRING('abc', 2, 99)", [] { return Substring(C("abc"), C(2), C(99)); }, "bc"},
        {"SUBSTRING(12345, 2, 2)", [] { return Substring(C(12345), C(2), C(2)); }, "23"},
        {"SUBSTRING(NULL, 1, 2)", [] { return Substring(C(Null(btString)), C(1), C(2)); }, "<null>"},
        {"POS('c', 'abcabc')", [] { return S(keoPos, C("c"), C("abcabc")); }, "3"},
        {"POS('x', 'abc')", [] { return S(keoPos, C("x"), C("abc")); }, "0"},
        {"POS wide", [] { return S(keoPos, C("c"), C(WText(u"abc"))); }, "3"},
        {"LENGTH('abc')", [] { return S(keoLength, C("abc")); }, "3"},
        {"LENGTH(NULL)", [] { return S(keoLength, C(Null(btString))); }, "0"},
        {"LENGTH(123)", [] { return S(keoLength, C(123)); }, "3"},
        {"UPPER('aBc')", [] { return S(keoUpper, C("aBc")); }, "ABC"},
        {"LOWER('aBc')", [] { return S(keoLower, C("aBc")); }, "abc"},
        {"UPPER(NULL)", [] { return S(keoUpper, C(Null(btString))); }, "<null>"},
        {"UPPER wide", [] { return S(keoUpper, C(WText(u"ab"))); }, "AB"},
        {"TRIM", [] { return S(keoTrim, C(" \t a b \r\n")); }, "a b"},
        {"LTRIM", [] { return S(keoLTrim, C("  a ")); }, "a "},
        {"RTRIM", [] { return S(keoRTrim, C("  a ")); }, "  a"},
        {"TRIM of blanks only", [] { return S(keoTrim, C("   ")); }, ""},
    };
    // `Shown` writes a null as "<null>", so a null result cannot pass for the empty text that
    // other rows expect.
    for (const Case& c : cases) EXPECT_EQ(Shown(Eval(c.build())), c.expected) << c.text;

    // POS and the start and count of SUBSTRING do not take nulls.
    EXPECT_EQ(NativeErrorOf([] { S(keoPos, C(Null(btString)), C("abc"))->GetValue(); }), 30016);
    EXPECT_EQ(NativeErrorOf([] { Substring(C("abc"), CNull())->GetValue(); }), 30016);
    // The count is present but null here, which is an error, whereas leaving it out means "to the
    // end of the text".
    EXPECT_EQ(NativeErrorOf([] { Substring(C("abc"), C(1), CNull())->GetValue(); }), 30016);
}

// What an evaluation gives, as text: the value's type, size and bytes, or the error.
static std::string Outcome(const std::function<TKVXVariant()>& eval) {
    // An error becomes part of the outcome, so two ways of evaluating also agree when both fail
    // with the same message. It also keeps the exception from skipping the caller's next line,
    // which resets a static switch.
    try {
        const TKVXVariant v = eval();
        // Type and size go in front because the text alone is not enough: the integer 12 and the
        // text "12" are shown alike.
        return std::to_string(v.BaseType) + ":" + std::to_string(v.Size) + ":" + Shown(v);
    } catch (const std::exception& e) {
        // A value's outcome starts with its type as a number, so no value can be mistaken for an
        // error.
        return std::string("error ") + e.what();
    }
}

// SUBSTRING cuts an ANSI text from its operand's bytes; every operand, start and count gives the
// value (type, size, bytes) and error that the copies through strings give.
TEST(Functions, SubstringPiecesEqualTheCopiedOnes) {
    // Beside ANSI texts (empty, with bytes above 127, and 41 characters long) there are operands
    // that are no ANSI text at all: wide text, numbers and nulls. They must come out the same
    // whichever way the switch is set.
    std::vector<TKVXVariant> operands{Text("abcdef"), Text(""), Text("\xA1\xA2\xA3 x"), Text(std::string(40, 'q') + "z"),
                                      WText(u"abc"), Int(12345), Dbl(2.5), Null(btString), Null(btInteger)};
    // A text whose buffer holds more than the text: read up to its terminator.
    TKVXVariant padded;
    // The 6 counts a, b, a zero, c, d and the literal's own closing zero. The text therefore ends
    // after two bytes although the buffer goes on, and a cut that trusted the buffer's size would
    // let "cd" through.
    padded.SetBuffer("ab\0cd", 6, btString, true);
    operands.push_back(padded);
    // Each of these serves both as a start and as a count. They lie before, inside and past the
    // end of the texts, and the 64-bit, floating point, text and null ones bring the conversion to
    // an integer, with its errors, into the comparison.
    std::vector<TKVXVariant> bounds{Int(-2), Int(0), Int(1), Int(2), Int(5), Int(7), Int(60), Int64(3), Dbl(2.0),
                                    Text("2"), Text("x"), Null()};
    int32_t compared = 0;
    for (const TKVXVariant& operand : operands)
        for (const TKVXVariant& start : bounds)
            for (size_t c = 0; c <= bounds.size(); ++c) {
                // The index one past the last bound stands for a SUBSTRING without a count, which
                // is why the loop runs to `<=`. The null bound is a separate case.
                const bool hasCount = c < bounds.size();
                auto eval = [&] {
                    // A new node for every call, so nothing kept by the evaluation through copies
                    // can reach the direct one.
                    P node = hasCount ? Substring(C(operand), C(start), C(bounds[c])) : Substring(C(operand), C(start));
                    // Twice, so that a kept value is reused as it would be row by row.
                    node->GetValue();
                    // The result is a variant of its own because the node is destroyed when the
                    // lambda returns.
                    return TKVXVariant(node->GetValue());
                };
                // The switch is static and so applies to every string function node, not only to
                // this one. It is set to true just for the reference outcome and must be back at
                // false before the direct evaluation, or both sides would take the same path and
                // the comparison would prove nothing.
                TKVXExprNodeStringFunction::TextPiecesThroughCopies = true;
                const std::string before = Outcome(eval);
                TKVXExprNodeStringFunction::TextPiecesThroughCopies = false;
                EXPECT_EQ(Outcome(eval), before) << Shown(operand) << " from " << Shown(start) << " for "
                                               << (hasCount ? Shown(bounds[c]) : "-");
                ++compared;
            }
    // Ten operands, twelve starts and thirteen counts (the twelve bounds and "no count") make 1560
    // comparisons. Adding an operand or a bound means changing these factors too.
    EXPECT_EQ(compared, 10 * 12 * 13);
}

// Texts added with "+" or concatenated are joined directly; every pair and triple of operands
// gives the value and error that the value's Add (copies through strings) gives.
TEST(Functions, JoinedTextsEqualTheCopiedOnes) {
    TKVXVariant padded;
    padded.SetBuffer("ab\0cd", 6, btString, true);
    // As with SUBSTRING, the operands that are no ANSI text (wide, numeric, null) matter as much
    // as the texts, since mixing them in one chain must not change the type, the value or the
    // error.
    const std::vector<TKVXVariant> operands{Text("abc"), Text(""), Text("\xA1\xA2"), Text(std::string(200, 'q')),
                                            padded, Null(btString), WText(u"w"), Int(7), Dbl(0.5), Null()};
    int32_t compared = 0;
    for (const TKVXVariant& a : operands)
        for (const TKVXVariant& b : operands)
            for (size_t c = 0; c <= operands.size(); ++c) {
                // "+" is built as an arithmetic node and concatenation as a string node, yet the
                // one switch on the arithmetic class is set for both.
                for (const KVXExprOperator op : {keoAdd, keoConcat}) {
                    auto eval = [&] {
                        auto node = op == keoAdd ? A(op) : S(op);
                        node->AddChild(C(a));
                        node->AddChild(C(b));
                        // At the last index no third child is added, which leaves a pair. The
                        // other indexes give triples, where the result of the first join is itself
                        // joined again.
                        if (c < operands.size()) node->AddChild(C(operands[c]));
                        // This first result is thrown away: the second evaluation is the one
                        // compared, so whatever the node keeps between rows is put to use.
                        node->GetValue();
                        return TKVXVariant(node->GetValue());
                    };
                    TKVXExprNodeArithmetic::ConcatenationThroughCopies = true;
                    const std::string before = Outcome(eval);
                    TKVXExprNodeArithmetic::ConcatenationThroughCopies = false;
                    EXPECT_EQ(Outcome(eval), before) << ExprOperatorName(op) << " " << Shown(a) << ", " << Shown(b)
                                                   << (c < operands.size() ? ", " + Shown(operands[c]) : "");
                    ++compared;
                }
            }
    // Two operators, ten first and ten second operands, and eleven choices for the third (ten
    // values or none): 2200 comparisons.
    EXPECT_EQ(compared, 2 * 10 * 10 * 11);
}

TEST(Functions, MathematicalFunctions) {
    struct Case {
        const char* text;
        std::function<P()> build;
        // Integer results are compared as doubles as well, so the type needs a check of its own: 9
        // and 9.0 would look the same here.
        double expected;
        KVXBaseType type;
    };
    // ROUND takes an exact half to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2,
    // while -2.6 simply goes to the nearest, -3. ABS and SQR keep an integer operand an integer.
    // POWER and SQRT give a float even when the operands and the result are whole numbers.
    const Case cases[] = {
        {"ROUND(2.5)", [] { return A(keoRound, C(2.5)); }, 2, btInteger},
        {"ROUND(3.5)", [] { return A(keoRound, C(3.5)); }, 4, btInteger},
        {"ROUND(-2.5)", [] { return A(keoRound, C(-2.5)); }, -2, btInteger},
        {"ROUND(-2.6)", [] { return A(keoRound, C(-2.6)); }, -3, btInteger},
        {"ROUND(2.4999)", [] { return A(keoRound, C(2.4999)); }, 2, btInteger},
        {"CEIL(1.2)", [] { return A(keoCeil, C(1.2)); }, 2, btInteger},
        {"FLOOR(-1.2)", [] { return A(keoFloor, C(-1.2)); }, -2, btInteger},
        {"SIGN(-7)", [] { return A(keoSign, C(-7)); }, -1, btInteger},
        {"SIGN(0)", [] { return A(keoSign, C(0.0)); }, 0, btInteger},
        {"POWER(2, 10)", [] { return A(keoPower, C(2), C(10)); }, 1024, btFloat},
        {"ABS(-5)", [] { return A(keoAbs, C(-5)); }, 5, btInteger},
        {"ABS(-2.5)", [] { return A(keoAbs, C(-2.5)); }, 2.5, btFloat},
        {"SQR(-3)", [] { return A(keoSqr, C(-3)); }, 9, btInteger},
        {"SQRT(16)", [] { return A(keoSqrt, C(16)); }, 4, btFloat},
        {"EXP(0)", [] { return A(keoExp, C(0)); }, 1, btFloat},
        {"LOG(1)", [] { return A(keoLog, C(1)); }, 0, btFloat},
        {"ACOS(1)", [] { return A(keoAcos, C(1)); }, 0, btFloat},
        {"COS(0)", [] { return A(keoCos, C(0)); }, 1, btFloat},
    };
    for (const Case& c : cases) {
        TKVXVariant v = Eval(c.build());
        EXPECT_EQ(v.BaseType, c.type) << c.text;
        EXPECT_DOUBLE_EQ(v.GetAsDouble(), c.expected) << c.text;
    }
    // ABS and SQR hand a null on, unlike SIN, which refuses it in the table of faults below.
    EXPECT_TRUE(Eval(A(keoAbs, CNull())).IsNull());
    EXPECT_TRUE(Eval(A(keoSqr, CNull())).IsNull());
    // The upper bound is exclusive, so RAND(5) may give 0 to 4. The draws are random, so only
    // their range is tested.
    for (int i = 0; i < 50; ++i) {
        const int32_t r = Eval(A(keoRand, C(5))).VariantAsInteger();
        EXPECT_TRUE(r >= 0 && r < 5) << r;
    }

    // Outside the domain: engine errors, never a NaN or an infinity.
    struct Fault {
        const char* text;
        std::function<P()> build;
        const char* message;
    };
    // Most rows share the code 30492, so the whole message is compared to tell the kinds of fault
    // apart. The integer overflows come from the 32-bit result: 65536 squared is 4294967296, and
    // the absolute value of INT32_MIN is 2147483648, one more than the largest integer. EXP(1000)
    // is too large for a double.
    const Fault faults[] = {
        {"SQRT(-1)", [] { return A(keoSqrt, C(-1)); }, "Invalid floating point operation - Native error: 30492"},
        {"LOG(0)", [] { return A(keoLog, C(0)); }, "Floating point division by zero - Native error: 30492"},
        {"LOG(-1)", [] { return A(keoLog, C(-1)); }, "Invalid floating point operation - Native error: 30492"},
        {"ACOS(2)", [] { return A(keoAcos, C(2)); }, "Invalid floating point operation - Native error: 30492"},
        {"ASIN(-1.5)", [] { return A(keoAsin, C(-1.5)); }, "Invalid floating point operation - Native error: 30492"},
        {"EXP(1000)", [] { return A(keoExp, C(1000)); }, "Floating point overflow - Native error: 30492"},
        {"POWER(-8, 0.5)", [] { return A(keoPower, C(-8), C(0.5)); },
         "Invalid floating point operation - Native error: 30492"},
        {"POWER(0, -1)", [] { return A(keoPower, C(0), C(-1)); },
         "Floating point division by zero - Native error: 30492"},
        {"CEIL(3e9)", [] { return A(keoCeil, C(3e9)); }, "Integer overflow - Native error: 30492"},
        {"ROUND(-3e9)", [] { return A(keoRound, C(-3e9)); }, "Integer overflow - Native error: 30492"},
        {"FLOOR(1e300)", [] { return A(keoFloor, C(1e300)); }, "Integer overflow - Native error: 30492"},
        {"SQR(65536)", [] { return A(keoSqr, C(65536)); }, "Integer overflow - Native error: 30492"},
        {"ABS(INT_MIN)", [] { return A(keoAbs, C(INT32_MIN)); }, "Integer overflow - Native error: 30492"},
        {"SIN(NULL)", [] { return A(keoSin, CNull()); }, "Value is Null - Native error: 30016"},
    };
    for (const Fault& f : faults) EXPECT_EQ(EngineMessageOf([&] { f.build()->GetValue(); }), f.message) << f.text;
}

TEST(Functions, DateFunctionsReadTheClock) {
    TKVXVariant now = Eval(std::make_unique<TKVXExprNodeDateFunction>(keoNow));
    EXPECT_EQ(now.BaseType, btDateTime);
    // Time stamps count in days, so 1/24 allows one hour between the two readings of the clock.
    EXPECT_NEAR(now.VariantAsTimeStampFloat(), fw::Now(), 1.0 / 24);
    TKVXVariant today = Eval(std::make_unique<TKVXExprNodeDateFunction>(keoCurrentDate));
    EXPECT_EQ(today.BaseType, btDate);
    // The whole part of the day count is the date and the fraction is the time of day, hence the
    // floor.
    EXPECT_EQ(today.VariantAsDateFloat(), std::floor(fw::Now()));
    EXPECT_EQ(Eval(std::make_unique<TKVXExprNodeDateFunction>(keoCurrentTime)).BaseType, btTime);
}

// A pattern of day, month and year, or hours and minutes, for TODATE and TOSTRING.
class TestPattern : public TKVXDatePattern {
public:
    // One flag decides all four answers, so the parser, the formatter, the type and the length
    // stay consistent with each other.
    explicit TestPattern(bool timeOnly) : timeOnly_(timeOnly) {}
    double Parse(const std::string& text) override { return timeOnly_ ? fw::StrToTime(text) : fw::StrToDate(text); }
    std::string Format(double d) override { return timeOnly_ ? fw::FormatDateTime("hh:nn", d) : fw::DateToStr(d); }
    KVXFieldType Kind() override { return timeOnly_ ? kftTime : kftDate; }
    // The longest text that `Format` gives: 5 for "10:30" and 10 for "31/12/2024". TOSTRING
    // reports it as its data size.
    int32_t MaxLength() override { return timeOnly_ ? 5 : 10; }

private:
    bool timeOnly_;
};

TEST(Functions, ToDateAndToStringThroughAPattern) {
    auto toDate = [](const TKVXVariant& text, bool timeOnly) {
        auto n = std::make_unique<TKVXExprNodeDateFunction>(keoToDate, std::make_unique<TestPattern>(timeOnly));
        n->AddChild(C(text));
        return n;
    };
    auto date = toDate(Text("31/12/2024"), false);
    EXPECT_EQ(date->GetValue().BaseType, btDate);
    // The type comes from the pattern's `Kind`, so the same TODATE node class gives a date here
    // and a time with the other pattern below.
    EXPECT_EQ(date->GetDataType(), kftDate);
    EXPECT_EQ(date->GetValue().VariantAsDateFloat(), fw::EncodeDate(2024, 12, 31));
    auto time = toDate(Text("10:30"), true);
    EXPECT_EQ(time->GetValue().BaseType, btTime);
    EXPECT_EQ(time->GetDataType(), kftTime);
    EXPECT_TRUE(toDate(Null(btString), false)->GetValue().IsNull());

    auto toString = std::make_unique<TKVXExprNodeDateFunction>(keoToString, std::make_unique<TestPattern>(false));
    // This moves the date node into the new tree and leaves `date` empty, so its own checks have
    // to come before this line. The text then makes a round trip: parsed by the inner pattern,
    // formatted again by the outer one.
    toString->AddChild(std::move(date));
    EXPECT_EQ(Shown(toString->GetValue()), "31/12/2024");
    EXPECT_EQ(toString->GetDataType(), kftString);
    EXPECT_EQ(toString->GetDataSize(), 10);
}

TEST(Functions, Cast) {
    // A null `length` means that the CAST names no size, and the size is then worked out from the
    // operand.
    auto cast = [](P operand, KVXFieldType type, P length = nullptr) {
        return std::make_unique<TKVXExprNodeCast>(std::move(operand), type, std::move(length));
    };
    auto c12 = cast(C(12), kftString);
    EXPECT_EQ(Shown(c12->GetValue()), "12");
    EXPECT_EQ(c12->GetValue().BaseType, btString);
    // The size is the room an integer may need, not the length of this value: "-2147483648" has 11
    // characters, "12" only two.
    EXPECT_EQ(c12->GetDataSize(), 11);
    auto cut = cast(C("abcdef"), kftString, C(3));
    EXPECT_EQ(Shown(cut->GetValue()), "abc");
    // A given length both cuts the value and becomes the reported size.
    EXPECT_EQ(cut->GetDataSize(), 3);
    auto wide = cast(C("abcdef"), kftWideString, C(2));
    EXPECT_EQ(wide->GetValue().BaseType, btWideString);
    EXPECT_EQ(Shown(wide->GetValue()), "ab");
    EXPECT_EQ(cast(C(2.5), kftString)->GetDataSize(), 26);
    // Without a length, a text operand passes on its own size.
    EXPECT_EQ(cast(C("abcdef"), kftString)->GetDataSize(), 6);
    auto toInt = cast(C("42"), kftInteger);
    EXPECT_EQ(toInt->GetValue().BaseType, btInteger);
    EXPECT_EQ(toInt->GetValue().VariantAsInteger(), 42);
    EXPECT_EQ(toInt->GetDataSize(), 0);
    auto nullCast = cast(CNull(), kftString);
    EXPECT_TRUE(nullCast->GetValue().IsNull());
    // The null still carries the type it was cast to.
    EXPECT_EQ(nullCast->GetValue().BaseType, btString);

    // Nothing is evaluated here: building the node is enough to have an unsuitable target type
    // refused.
    EXPECT_EQ(EngineMessageOf([&] { cast(C(1), kftBlob); }),
              "Cannot convert an expression to specified type: 'BLOB' - Native error: 30077");
    // The message names the type the lookup came back with, 'Unknown', and not the name that was
    // asked for.
    EXPECT_EQ(EngineMessageOf([&] { cast(C(1), FieldTypeFromName("NUMBER")); }),
              "Cannot convert an expression to specified type: 'Unknown' - Native error: 30077");
    EXPECT_EQ(NativeErrorOf([&] { cast(C("x"), kftInteger)->GetValue(); }), 30051);
}

TEST(Functions, CaseBothForms) {
    auto simple = [](const TKVXVariant& input) {
        auto n = std::make_unique<TKVXExprNodeCase>();
        n->SetInput(C(input));
        n->AddWhen(C("ABC"), C(1));
        return n;
    };
    // "abc" matches WHEN "ABC", so the simple form compares texts without regard to case.
    EXPECT_EQ(Shown(simple(Text("abc"))->GetValue()), "1");
    // Nothing matched and there is no ELSE, so the result is null.
    EXPECT_EQ(Shown(simple(Text("zzz"))->GetValue()), "<null>");

    // A null input matches a null WHEN value.
    auto nulls = std::make_unique<TKVXExprNodeCase>();
    nulls->SetInput(CNull());
    nulls->AddWhen(C(1), C("one"));
    nulls->AddWhen(CNull(), C("none"));
    EXPECT_EQ(Shown(nulls->GetValue()), "none");

    // A matched branch with a null result stays null: ELSE decides only when nothing matched.
    auto searched = [](int32_t a) {
        // Without `SetInput` the node is a searched CASE, and each WHEN is a condition of its own.
        auto n = std::make_unique<TKVXExprNodeCase>();
        n->AddWhen(Cmp(keoEqual, C(a), C(1)), CNull());
        n->AddWhen(Cmp(keoEqual, C(a), C(3)), C(3));
        n->SetElse(C(2));
        return n;
    };
    // With 1 the first branch matches and its null is the answer, although an ELSE of 2 exists.
    // With 5 no branch matches, and only then is the 2 used.
    EXPECT_EQ(Shown(searched(1)->GetValue()), "<null>");
    EXPECT_EQ(Shown(searched(3)->GetValue()), "3");
    EXPECT_EQ(Shown(searched(5)->GetValue()), "2");

    // A condition that is null is not true: the next one is tried.
    auto nullCondition = std::make_unique<TKVXExprNodeCase>();
    // LIKE on a null text is the null condition here.
    nullCondition->AddWhen(B(keoLike, C(Null(btString)), C("x")), C(1));
    nullCondition->AddWhen(Cmp(keoEqual, C(1), C(1)), C(2));
    EXPECT_EQ(Shown(nullCondition->GetValue()), "2");

    // Type: the common type of the results; size: results of another type become CASTs.
    auto mixed = std::make_unique<TKVXExprNodeCase>();
    mixed->AddWhen(Cmp(keoEqual, C(1), C(1)), C(12345));
    mixed->SetElse(C("ab"));
    EXPECT_EQ(mixed->GetDataType(), kftString);
    // The integer branch, cast to text, needs up to 11 characters. That exceeds the 2 of "ab", and
    // it does not depend on 12345 having only five.
    EXPECT_EQ(mixed->GetDataSize(), 11);
    EXPECT_TRUE(mixed->ThenList[0]->IsCast());
    EXPECT_EQ(mixed->GetValue().BaseType, btString);
    EXPECT_EQ(Shown(mixed->GetValue()), "12345");
}

TEST(Functions, RowNumAndMimeToBin) {
    TKVXExprNodeSystem rownum;
    // Every evaluation advances the counter, so this node must be evaluated exactly once per row:
    // a second reading gives the next number.
    EXPECT_EQ(rownum.GetValue().VariantAsInteger(), 1);
    EXPECT_EQ(rownum.GetValue().VariantAsInteger(), 2);
    EXPECT_EQ(rownum.GetDataType(), kftInteger);

    TKVXExprNodeBlob blob(C("aGVsbG8="));
    EXPECT_EQ(Shown(blob.GetValue()), "hello");
    EXPECT_EQ(blob.GetDataType(), kftString);
}

TEST(Functions, TypesAndSizes) {
    RecordCursor cursor;
    // The declared text sizes, 10 and 8, are the ones the expected sizes below are built from.
    cursor.Field("S", kftString, 10).Field("W", kftWideString, 8).Field("I", kftSmallInt).Field("M", kftMemo).Open();
    struct Case {
        const char* text;
        std::function<P()> build;
        KVXFieldType type;
        // 0 for types without a length of their own, and for a memo, whose length is not bounded
        // by the field.
        int32_t size;
    };
    // Sizes are upper bounds worked out without evaluating. `s || i` is 10 + 6, because a small
    // integer needs up to six characters ("-32768"). SUBSTRING keeps the operand's size whatever
    // its start and count are, so cutting two characters from "abc" still reports 3. Negation
    // keeps the small integer type, while adding 1 widens it to an integer.
    const Case cases[] = {
        {"s", [] { return F("S"); }, kftString, 10},
        {"'abc'", [] { return C("abc"); }, kftString, 3},
        {"12", [] { return C(12); }, kftInteger, 0},
        {"s || 'abc'", [] { return S(keoConcat, F("S"), C("abc")); }, kftString, 13},
        {"s || i", [] { return S(keoConcat, F("S"), F("I")); }, kftString, 16},
        {"s + 'ab'", [] { return A(keoAdd, F("S"), C("ab")); }, kftString, 12},
        {"i + 1", [] { return A(keoAdd, F("I"), C(1)); }, kftInteger, 0},
        {"i * 2.5", [] { return A(keoMul, F("I"), C(2.5)); }, kftFloat, 0},
        {"-i", [] { return A(keoNeg, F("I")); }, kftSmallInt, 0},
        {"UPPER(s)", [] { return S(keoUpper, F("S")); }, kftString, 10},
        {"UPPER(m)", [] { return S(keoUpper, F("M")); }, kftString, 0},
        {"TRIM(w)", [] { return S(keoTrim, F("W")); }, kftWideString, 8},
        {"SUBSTRING(s, 2)", [] { return Substring(F("S"), C(2)); }, kftString, 10},
        {"SUBSTRING('ab' || 'c', 1, 2)", [] { return Substring(C(Text("abc")), C(1), C(2)); }, kftString, 3},
        {"LENGTH(s)", [] { return S(keoLength, F("S")); }, kftInteger, 0},
        {"s = 'a'", [] { return Cmp(keoEqual, F("S"), C("a")); }, kftString, 0},
        {"SQRT(i)", [] { return A(keoSqrt, F("I")); }, kftFloat, 0},
        {"ROUND(2.5)", [] { return A(keoRound, C(2.5)); }, kftInteger, 0},
    };
    // No field has been given a value yet: type and size come from the field definitions and
    // constants alone, as a planner needs them before any row is read.
    for (const Case& c : cases) {
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(c.build());
        EXPECT_EQ(e.GetDataType(), c.type) << c.text;
        EXPECT_EQ(e.GetDataSize(), c.size) << c.text;
    }
    // Concatenation wraps operands of another type in CASTs so that it yields text.
    TKVXExpression e;
    e.Cursor = &cursor;
    // Unlike the rows of the table, this expression is also evaluated, so the fields need values
    // now.
    cursor.Set("I", Int(7));
    cursor.Set("S", Text("x"));
    e.SetRoot(S(keoConcat, F("I"), F("S")));
    // Again 6 + 10: the order of the operands does not matter to the size.
    EXPECT_EQ(e.GetDataSize(), 16);
    EXPECT_TRUE(e.Root->Child(0)->IsCast());
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), "7x");
    // Adding a BLOB and an integer has no common type, and asking for the type is enough to raise
    // the error, with no evaluation.
    EXPECT_EQ(NativeErrorOf([] {
                  TKVXVariant blob;
                  blob.SetBuffer("x", 2, btBlob, true);
                  A(keoAdd, C(blob), C(1))->GetDataType();
              }),
              30283);
}

} // namespace
