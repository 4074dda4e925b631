// Operators: the null truth table, comparisons, IN / BETWEEN / LIKE / IS NULL, arithmetic with
// its errors (division by zero, integer overflow refused), concatenation, and the evaluation
// order of the trees the parser builds for precedence and associativity.
#include "ExprTestSupport.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>

using namespace exprtest;

namespace {

class Operators : public ::testing::Test {
protected:
    Operators() {
        cursor.Field("A", kftInteger).Field("B", kftInteger).Field("S", kftString, 10).Field("N", kftString, 10).Open();
    }

    // Evaluates a condition bound to the cursor's record with the given A and B (nullopt: null).
    std::string Run(std::function<P()> build, std::optional<int32_t> a, std::optional<int32_t> b) {
        cursor.Set("A", a ? Int(*a) : Null());
        cursor.Set("B", b ? Int(*b) : Null());
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(build());
        // true lets a null come back as N; with false it would read F, as
        // NullConditionRejectsAndMissingTreeRaises shows, and null could not be told from false.
        return Truth(*e.ExpressionEvaluate(true));
    }

    RecordCursor cursor;
};

TEST_F(Operators, NullTruthTable) {
    struct Case {
        const char* text;
        std::function<P()> build;
        std::optional<int32_t> a, b;
        const char* expected;
    };
    const std::optional<int32_t> null;
    auto aEq1 = [] { return Cmp(keoEqual, F("A"), C(1)); };
    auto bEq2 = [] { return Cmp(keoEqual, F("B"), C(2)); };
    // LIKE refuses numbers, so A is first turned into text by a concatenation of one term. With A
    // null that text is null and LIKE answers null, which supplies the null operand that
    // comparisons cannot give.
    auto aLikeX = [] { return B(keoLike, S(keoConcat, F("A")), C("x%")); };
    // A null inside an IN list counts as no match: 2 IN (1, NULL) is F and its NOT IN is T, where
    // standard SQL would answer unknown. A null tested value, or the null lower bound of BETWEEN,
    // does give N. For false AND null, b is 3, so b = 2 is F and settles the AND on either side.
    const Case cases[] = {
        // Comparisons are never null: raw null comparison makes every operator but <> false.
        {"a = 1", aEq1, null, 0, "F"},
        {"a <> 1", [] { return Cmp(keoNotEqual, F("A"), C(1)); }, null, 0, "T"},
        {"a <> NULL", [] { return Cmp(keoNotEqual, F("A"), CNull()); }, 5, 0, "T"},
        {"a = NULL", [] { return Cmp(keoEqual, F("A"), CNull()); }, null, 0, "F"},
        {"a < 1", [] { return Cmp(keoLess, F("A"), C(1)); }, null, 0, "F"},
        {"a >= 1", [] { return Cmp(keoGreaterOrEqual, F("A"), C(1)); }, null, 0, "F"},
        {"a <= b, both null", [] { return Cmp(keoLessOrEqual, F("A"), F("B")); }, null, null, "F"},
        {"a = b, both null, nulls ordered", [] { return Cmp(keoEqual, F("A"), F("B"), false); }, null, null, "T"},
        {"a < 1, nulls ordered", [] { return Cmp(keoLess, F("A"), C(1), false); }, null, 0, "T"},
        // NOT, AND, OR follow three-valued logic.
        {"NOT (a LIKE 'x%')", [&] { return B(keoNot, aLikeX()); }, null, 0, "N"},
        {"a = 1 AND b = 2", [&] { return B(keoAnd, aEq1(), bEq2()); }, null, 2, "F"},
        {"true AND null", [&] { return B(keoAnd, bEq2(), aLikeX()); }, null, 2, "N"},
        {"false AND null", [&] { return B(keoAnd, bEq2(), aLikeX()); }, null, 3, "F"},
        {"null AND false", [&] { return B(keoAnd, aLikeX(), bEq2()); }, null, 3, "F"},
        {"a LIKE 'x%' OR b = 2, b = 3", [&] { return B(keoOr, aLikeX(), bEq2()); }, null, 3, "N"},
        {"a LIKE 'x%' OR b = 2, b = 2", [&] { return B(keoOr, aLikeX(), bEq2()); }, null, 2, "T"},
        // Predicates.
        {"a IN (1, 2)", [] { return B(keoIn, F("A"), C(1), C(2)); }, null, 0, "N"},
        {"a NOT IN (1, 2)", [] { return B(keoNotIn, F("A"), C(1), C(2)); }, null, 0, "N"},
        {"2 IN (1, NULL)", [] { return B(keoIn, C(2), C(1), CNull()); }, 0, 0, "F"},
        {"2 NOT IN (1, NULL)", [] { return B(keoNotIn, C(2), C(1), CNull()); }, 0, 0, "T"},
        {"a BETWEEN 1 AND 3", [] { return B(keoBetween, F("A"), C(1), C(3)); }, null, 0, "N"},
        {"2 BETWEEN a AND 3", [] { return B(keoBetween, C(2), F("A"), C(3)); }, null, 0, "N"},
        {"a NOT BETWEEN 1 AND 3", [] { return B(keoNotBetween, F("A"), C(1), C(3)); }, null, 0, "N"},
        {"a IS NULL", [] { return B(keoIsNull, F("A")); }, null, 0, "T"},
        {"a IS NOT NULL", [] { return B(keoIsNotNull, F("A")); }, null, 0, "F"},
        {"a IS NULL, a = 0", [] { return B(keoIsNull, F("A")); }, 0, 0, "F"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.build, c.a, c.b), c.expected) << c.text;
}

TEST_F(Operators, NullConditionRejectsAndMissingTreeRaises) {
    cursor.Set("A", Null());
    TKVXExpression e;
    e.Cursor = &cursor;
    // With A null, LIKE is null and NOT keeps it null, so this checks that neither EvaluateBoolean
    // nor ExpressionEvaluate(false) lets a negated null through as true.
    e.SetRoot(B(keoNot, B(keoLike, S(keoConcat, F("A")), C("x%"))));
    EXPECT_FALSE(e.EvaluateBoolean());
    EXPECT_EQ(Truth(*e.ExpressionEvaluate(false)), "F");

    // An expression without a tree answers ExpressionEvaluate with a null pointer but raises in
    // EvaluateBoolean, so a caller of the first must check the pointer before using it.
    TKVXExpression empty;
    EXPECT_EQ(empty.ExpressionEvaluate(true), nullptr);
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetDataType(), kftNone);
    EXPECT_EQ(empty.GetDataSize(), 0);
    EXPECT_EQ(EngineMessageOf([&] { empty.EvaluateBoolean(); }), "Value is Null - Native error: 30110");
}

TEST(OperatorCases, ComparisonsAndPredicates) {
    struct Case {
        const char* text;
        P node;
        const char* expected;
    };
    // IN and BETWEEN ignore case while = and LIKE keep it. BETWEEN does not reorder its bounds, so
    // 5 is not between 7 and 3. As texts "2" would sort after "10"; the T for 2 < 10 shows that
    // numbers are compared as numbers.
    Case cases[] = {
        {"'abc' IN ('ABC')", B(keoIn, C("abc"), C("ABC")), "T"},
        {"'abc' = 'ABC'", Cmp(keoEqual, C("abc"), C("ABC")), "F"},
        {"'abc' = 'ABC' ignoring case", std::make_unique<TKVXExprNodeComparison>(keoEqual, C("abc"), C("ABC"), true, true),
         "T"},
        {"'abc' LIKE 'A%'", B(keoLike, C("abc"), C("A%")), "F"},
        {"'abc' LIKE 'a_c'", B(keoLike, C("abc"), C("a_c")), "T"},
        {"'abc' NOT LIKE 'a%'", B(keoNotLike, C("abc"), C("a%")), "F"},
        {"'b' BETWEEN 'A' AND 'C'", B(keoBetween, C("b"), C("A"), C("C")), "T"},
        {"5 BETWEEN 7 AND 3", B(keoBetween, C(5), C(7), C(3)), "F"},
        {"5 BETWEEN 5 AND 5", B(keoBetween, C(5), C(5), C(5)), "T"},
        {"5 NOT BETWEEN 7 AND 3", B(keoNotBetween, C(5), C(7), C(3)), "T"},
        {"2 < 10 (numbers, not text)", Cmp(keoLess, C(2), C(10)), "T"},
        {"2.5 > 2", Cmp(keoGreater, C(2.5), C(2)), "T"},
        {"3 IN (1 2 3)", B(keoIn, C(3), C(1), C(2), C(3)), "T"},
        {"1 = 1 IS NOT NULL", B(keoIsNotNull, Cmp(keoEqual, C(1), C(1))), "T"},
    };
    for (Case& c : cases) EXPECT_EQ(Truth(c.node->GetValue()), c.expected) << c.text;

    // LIKE takes no numbers: it raises 30120 instead of turning 1 and 2 into text.
    EXPECT_EQ(NativeErrorOf([] { B(keoLike, C(1), C(2))->GetValue(); }), 30120);
    TKVXVariant blob;
    blob.SetBuffer("x", 2, btBlob, true);
    EXPECT_EQ(NativeErrorOf([&] { Cmp(keoEqual, C(1), C(blob))->GetValue(); }), 30044);
}

TEST(OperatorCases, PrefixComparisonNeedsTheWholePrefix) {
    // name = 'AB*' with partial comparison: names beginning with "AB"; a shorter name never.
    struct Case {
        const char* value;
        bool matches;
    } cases[] = {{"ABC", true}, {"AB", true}, {"A", false}, {"", false}, {"ABX", true}, {"AC", false}};
    for (const Case& c : cases) {
        // The three flags are raw nulls, ignoring case and partial comparison, in that order. "A"
        // is false because the value must hold the whole prefix, although it agrees with "AB" as
        // far as it goes.
        TKVXExprNodeComparison cmp(keoEqual, C(Text(c.value)), C("AB"), true, false, true);
        EXPECT_EQ(Truth(cmp.GetValue()), c.matches ? "T" : "F") << c.value;
    }
}

TEST(OperatorCases, ArithmeticTreesAsTheParserBuildsThem) {
    // a - b - c is ADD(a, -b, -c); a * b / c is DIV(MUL(a, b), c); 2 + 3 * 4 is ADD(2, MUL(3, 4)).
    EXPECT_EQ(Eval(A(keoAdd, C(10), A(keoNeg, C(3)), A(keoNeg, C(2)))).VariantAsInteger(), 5);
    // 7 * 3 is 21, and 21 / 2 gives 10; dividing first would give 7 * 1 = 7.
    EXPECT_EQ(Eval(A(keoDiv, A(keoMul, C(7), C(3)), C(2))).VariantAsInteger(), 10);
    EXPECT_EQ(Eval(A(keoAdd, C(2), A(keoMul, C(3), C(4)))).VariantAsInteger(), 14);

    // Two integers divide as integers and drop the fraction toward zero: 7 / 2 is 3 and -7 / 2 is
    // -3, not -4. One floating-point operand is enough to make the result 3.5.
    TKVXVariant intDiv = Eval(A(keoDiv, C(7), C(2)));
    EXPECT_EQ(intDiv.BaseType, btInteger);
    EXPECT_EQ(intDiv.VariantAsInteger(), 3);
    EXPECT_EQ(Eval(A(keoDiv, C(-7), C(2))).VariantAsInteger(), -3);
    TKVXVariant floatDiv = Eval(A(keoDiv, C(7.0), C(2)));
    EXPECT_EQ(floatDiv.BaseType, btFloat);
    EXPECT_EQ(floatDiv.GetAsDouble(), 3.5);
}

TEST(OperatorCases, ArithmeticFaultsAreEngineErrors) {
    struct Case {
        const char* text;
        std::function<P()> build;
        const char* message;
    };
    // 2147483646 + 2 is 2147483648, one past the 32-bit maximum; -2147483647 - 2 is -2147483649,
    // one below the minimum; 65536 * 65536 is 2^32, whose low 32 bits are all zero, so a wrapped
    // product would look like a plain 0. The negated minimum has no positive counterpart in 32
    // bits.
    const Case cases[] = {
        {"1 / 0", [] { return A(keoDiv, C(1), C(0)); }, "Division error: Division by zero - Native error: 30128"},
        {"1.0 / 0", [] { return A(keoDiv, C(1.0), C(0)); },
         "Division error: Floating point division by zero - Native error: 30128"},
        {"2147483646 + 2", [] { return A(keoAdd, C(2147483646), C(2)); }, "Integer overflow - Native error: 30492"},
        {"-2147483647 - 2", [] { return A(keoAdd, C(-2147483647), A(keoNeg, C(2))); },
         "Integer overflow - Native error: 30492"},
        {"65536 * 65536", [] { return A(keoMul, C(65536), C(65536)); }, "Integer overflow - Native error: 30492"},
        {"large * large", [] { return A(keoMul, C(Int64(INT64_MAX / 2)), C(3)); },
         "Integer overflow - Native error: 30492"},
        {"-(INT_MIN)", [] { return A(keoNeg, C(INT32_MIN)); }, "Integer overflow - Native error: 30492"},
        {"'a' * 2", [] { return A(keoMul, C("a"), C(Bool(true))); },
         "Not numeric argument in numeric operator '*' - Native error: 30126"},
    };
    for (const Case& c : cases) EXPECT_EQ(EngineMessageOf([&] { c.build()->GetValue(); }), c.message) << c.text;

    // The same sums within range, and in 64 bits.
    EXPECT_EQ(Eval(A(keoAdd, C(2147483646), C(1))).VariantAsInteger(), 2147483647);
    // One 64-bit operand moves the whole sum to 64 bits, so 2147483647 + 2 reaches 2147483649,
    // which two 32-bit operands would refuse.
    EXPECT_EQ(Eval(A(keoAdd, C(Int64(2147483647)), C(2))).VariantAsInt64(), 2147483649LL);
}

TEST_F(Operators, NullsInSumsAndConcatenations) {
    cursor.Set("A", Null());
    cursor.Set("N", Null(btString));
    cursor.Set("S", Text("b"));
    auto value = [&](P node) {
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(node));
        return Shown(*e.ExpressionEvaluate(true));
    };
    // A null term makes a numeric sum null wherever it stands.
    EXPECT_EQ(value(A(keoAdd, C(1), F("A"))), "<null>");
    EXPECT_EQ(value(A(keoAdd, F("A"), C(1))), "<null>");
    EXPECT_EQ(value(A(keoMul, F("A"), C(2))), "<null>");
    EXPECT_EQ(value(A(keoNeg, F("A"))), "<null>");
    // Text skips nulls.
    EXPECT_EQ(value(S(keoConcat, C("a"), F("N"))), "a");
    EXPECT_EQ(value(S(keoConcat, F("N"), C("a"))), "a");
    // With no text at all among the terms the result is null, not an empty text.
    EXPECT_EQ(value(S(keoConcat, F("N"), F("N"))), "<null>");
    EXPECT_EQ(value(S(keoConcat, C("x"), F("S"), C(1))), "xb1");
    EXPECT_EQ(value(S(keoConcat, F("N"), C(1), C(2))), "12");
    EXPECT_EQ(value(A(keoAdd, F("S"), C("c"))), "bc");
}

// Two ANSI texts are compared in the collation directly; every pair, operator and case setting
// gives what the value's Compare gives (Thai, case, an ignored control character, blanks, a text
// whose buffer holds more than the text, texts against numbers and nulls).
TEST(TextComparisons, EqualTheValueCompare) {
    TKVXVariant padded;
    // The length 6 covers the text ab, its terminator, zz and the literal's own final zero, so a
    // comparison that used the buffer's size instead of stopping at the terminator would see a
    // different text.
    padded.SetBuffer("ab\0zz", 6, btString, true);
    // "\x01" "a" is written in two parts because "\x01a" would be read as the one character 0x1A.
    // The list has 15 entries, which the count at the end relies on.
    const std::vector<TKVXVariant> values{Text("a"), Text("A"), Text("ab"), Text("a "), Text(""), Text("\x01" "a"),
                                          Text("\xA1"), Text("\xA1\xD2"), Text("\xE0\xA1"), Text("2568"), Text("10"),
                                          padded, Null(btString), Int(10), WText(u"a")};
    int32_t compared = 0;
    for (const TKVXVariant& l : values)
        for (const TKVXVariant& r : values)
            for (const KVXExprOperator op : {keoEqual, keoNotEqual, keoLess, keoGreaterOrEqual})
                for (const bool ignoreCase : {false, true})
                    for (const bool raw : {false, true}) {
                        // Each call builds a new node, so the second way cannot reuse a value that
                        // the first computed.
                        auto eval = [&] {
                            P node = std::make_unique<TKVXExprNodeComparison>(op, C(l), C(r), raw, ignoreCase);
                            try {
                                return Truth(node->GetValue());
                            } catch (const std::exception& e) {
                                // An error is turned into text, so the two ways must fail with the
                                // same message, not merely both fail.
                                return std::string("error ") + e.what();
                            }
                        };
                        TKVXExprNodeComparison::TextsThroughValueCompare = true;
                        const std::string before = eval();
                        TKVXExprNodeComparison::TextsThroughValueCompare = false;
                        EXPECT_EQ(eval(), before) << Shown(l) << " " << ExprOperatorName(op) << " " << Shown(r)
                                                  << (ignoreCase ? " case-blind" : "") << (raw ? " raw" : "");
                        ++compared;
                    }
    EXPECT_EQ(compared, 15 * 15 * 4 * 2 * 2);
}

// A field's text, or a piece of it, compared with a constant in place: every length of the field's
// text (a terminator at each byte of a 20-byte field, none at all), every piece and every constant
// around it gives what the value's Compare gives.
TEST(TextComparisons, FieldPiecesEqualTheValueCompare) {
    RecordCursor cursor;
    cursor.Field("L", kftString, 20).Open();
    // As long as the field, so the last length leaves no room for a terminator and the comparison
    // must stop at the field's size.
    const std::string full = "0123456789abcdefghij";
    // Each pair is a start counted from 1 and a length. Some run past the end of a short text, and
    // {5, 0} asks for an empty piece.
    const std::vector<std::pair<int32_t, int32_t>> pieces{{1, 1}, {1, 8}, {3, 8}, {1, 16}, {2, 15}, {9, 9}, {1, 20}, {5, 0}};
    int32_t compared = 0;
    for (size_t length = 0; length <= full.size(); ++length) {
        cursor.Set("L", Text(full.substr(0, length)));
        for (const auto& [from, count] : pieces) {
            // Works out the piece without the engine. With length 5, {3, 8} leaves min(8, 5 - 2) =
            // 3 characters, "234". A start past the text gives an empty piece; that test comes
            // first because length - (from - 1) is unsigned and would wrap.
            const std::string piece = from - 1 < static_cast<int32_t>(length)
                                          ? full.substr(static_cast<size_t>(from - 1),
                                                        std::min<size_t>(static_cast<size_t>(count), length - static_cast<size_t>(from - 1)))
                                          : std::string();
            // The constants are the exact piece, one character more, the piece without its first
            // character (or "0" when it is empty), and two fixed ones, so both equal and nearly
            // equal texts occur.
            for (const std::string& constant : {piece, piece + "x", piece.empty() ? std::string("0") : piece.substr(1),
                                                full.substr(0, 12), full}) {
                for (const bool whole : {false, true}) {
                    auto eval = [&] {
                        TKVXExpression e;
                        e.Cursor = &cursor;
                        P operand = F("L");
                        // For the whole field the piece only supplies the constants; otherwise the
                        // field is wrapped in a substring, whose count goes in as a third child
                        // after text and start.
                        if (!whole) {
                            operand = S(keoSubstring, std::move(operand), C(from));
                            operand->AddChild(C(count));
                        }
                        e.SetRoot(Cmp(keoEqual, std::move(operand), C(Text(constant))));
                        return e.EvaluateBoolean();
                    };
                    TKVXExprNodeComparison::TextsThroughValueCompare = true;
                    const bool before = eval();
                    TKVXExprNodeComparison::TextsThroughValueCompare = false;
                    EXPECT_EQ(eval(), before) << length << " " << (whole ? "field" : "piece") << " " << from << ","
                                              << count << " = '" << constant << "'";
                    ++compared;
                }
            }
        }
    }
    EXPECT_EQ(compared, 21 * 8 * 5 * 2);
}

// A product of two floating-point values is multiplied in place: over random products of float
// fields and constants (zeros of both signs, NaN, infinities, values whose product overflows,
// nulls) mixed with integers, texts and nested products, each row gives the value (type, null,
// bytes) or the error that the value's Multiply gives.
std::string ProductOutcome(TKVXExprNode& root, bool throughValues) {
    // The flag is static, so it holds for the nested products in the tree too; it is cleared at
    // the end, after an engine error as well.
    TKVXExprNodeArithmetic::ProductsThroughValues = throughValues;
    std::string shown;
    std::string message;
    const int32_t error = NativeErrorOf(
        [&] {
            const TKVXVariant& v = root.GetValue();
            // Type, size and bytes are compared, not numbers, because 0.0 == -0.0 would hide a
            // lost sign and NaN never equals itself.
            shown = std::to_string(v.BaseType) + (v.IsNull() ? " null" : " size " + std::to_string(v.Size) + " ");
            for (int32_t i = 0; !v.IsNull() && i < v.Size; ++i) {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%02x", v.Buffer[i]);
                shown += hex;
            }
        },
        &message);
    TKVXExprNodeArithmetic::ProductsThroughValues = false;
    if (error) return "error " + std::to_string(error) + " " + message;
    return shown;
}

TEST(Products, InPlaceGivesWhatTheValueMultiplyGives) {
    RecordCursor cursor;
    cursor.Field("Q", kftFloat).Field("P", kftFloat).Field("I", kftInteger).Field("S", kftString, 6).Open();
    // 1e200 * 1e155 passes the largest double (about 1.8e308), 1e-310 is already below the normal
    // range, and zero times infinity gives NaN, so plain random draws reach the special results.
    const double doubles[] = {0.0, -0.0, 1.0, -2.5, 3.75, 1e-310, 1e200, -1e200, 1e155, 0.1,
                              std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max()};
    std::mt19937 random(2568);
    auto randomDouble = [&] { return doubles[random() % std::size(doubles)]; };
    // A std::function, since a lambda held by auto could not call itself by name. Products nest
    // until depth 2, where F("Q") ends the recursion, so a tree has at most eight factors.
    std::function<P(int)> operand = [&](int depth) -> P {
        switch (random() % 9) {
        case 0:
        case 1:
        case 2: return F("Q");
        case 3: return F("P");
        case 4: return C(randomDouble());
        case 5: return random() % 2 ? F("I") : C(static_cast<int32_t>(random() % 7) - 3);
        // Texts that read as a number, 2.5 and 4, and texts that do not, x and ab, take the
        // product off the path for two floating-point values.
        case 6: return random() % 2 ? F("S") : C(random() % 2 ? "2.5" : "x");
        case 7: return C(Null(btFloat));
        default: return depth < 2 ? A(keoMul, operand(depth + 1), operand(depth + 1)) : F("Q");
        }
    };
    int32_t products = 0, nulls = 0, errors = 0;
    for (int tree = 0; tree < 2000; ++tree) {
        P root = A(keoMul, operand(0), operand(0));
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(root));
        // One tree serves ten rows, so a result left over from the row before, such as a null,
        // would show in the next.
        for (int row = 0; row < 10; ++row) {
            cursor.Set("Q", random() % 10 == 0 ? Null(btFloat) : Dbl(randomDouble()));
            cursor.Set("P", random() % 10 == 0 ? Null(btFloat) : Dbl(randomDouble()));
            cursor.Set("I", random() % 10 == 0 ? Null() : Int(static_cast<int32_t>(random() % 100) - 50));
            cursor.Set("S", Text(random() % 2 ? "4" : "ab"));
            const std::string values = ProductOutcome(*e.Root, true);
            ASSERT_EQ(ProductOutcome(*e.Root, false), values) << "tree " << tree << " row " << row;
            // Errors are sorted out first, because an error's message might itself contain the
            // text " null".
            if (values.rfind("error", 0) == 0)
                ++errors;
            else if (values.find(" null") != std::string::npos)
                ++nulls;
            else
                ++products;
        }
    }
    // The cases reach every outcome.
    EXPECT_GT(products, 5000);
    EXPECT_GT(nulls, 1000);
    EXPECT_GT(errors, 100);
}

} // namespace
