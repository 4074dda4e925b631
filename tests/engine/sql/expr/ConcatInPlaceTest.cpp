// A concatenation ("+" or "||" of texts) whose operands read as ANSI text in place is joined in
// one pass: over random concatenations and records it gives the value (text, type, null) that
// joining through copies gives. The operands mix pieces of a date field with every kind of bound
// (before the start, past the end, zero or negative count, no count), whole fields (null, empty), Thai texts with marks and
// leading vowels, text constants (empty, null, a parameter's buffer with bytes after the
// terminator, wide) and a number, and each concatenation is evaluated over many records.
// BETWEEN over such texts, compared in the collation directly, against the value's Compare.
#include "ExprTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace exprtest;

namespace {

const char* const kPieces[] = {"0", "3", "/", "a", "A", " ", "\x01", "\xA1", "\xD2", "\xE0", "\xE8", "\xED"};

std::string RandomText(std::mt19937& random, size_t maxLength) { return RandomTextOf(random, maxLength, kPieces); }

P Operand(std::mt19937& random) {
    switch (random() % 10) {
    case 0:
    case 1:
    case 2:
    case 3: {
        // A piece of the date, as the stock card joins them (now and then from before the first
        // character, or of a negative count); a concatenation of several such pieces reads the
        // field's text once.
        const int32_t from = static_cast<int32_t>(random() % 13) - 1, count = static_cast<int32_t>(random() % 6) - 1;
        if (random() % 4 == 0) return S(keoSubstring, F("D"), C(from));
        return S(keoSubstring, F("D"), C(from), C(count));
    }
    case 4: return F(random() % 2 ? "T" : "D");
    case 5: {
        TKVXVariant v;
        std::string buffer = RandomText(random, 3) + std::string(1, '\0') + RandomText(random, 4);
        v.SetBuffer(buffer.data(), static_cast<int32_t>(buffer.size()), btString, true);
        return C(v);
    }
    case 6: return C(random() % 3 ? Text(RandomText(random, 3)) : Null(btString));
    case 7: return C(WText(u"w"));
    case 8: return C(static_cast<int32_t>(random() % 9));
    default: return C(Text(RandomText(random, 2)));
    }
}

std::string Outcome(TKVXExpression& e, bool throughCopies) {
    TKVXExprNodeArithmetic::ConcatenationThroughCopies = throughCopies;
    std::string shown;
    std::string message;
    const int32_t error = NativeErrorOf(
        [&] {
            const TKVXVariant& v = e.Root->GetValue();
            shown = std::to_string(v.BaseType) + (v.IsNull() ? " null" : " '" + Shown(v) + "'");
        },
        &message);
    TKVXExprNodeArithmetic::ConcatenationThroughCopies = false;
    if (error) return "error " + std::to_string(error) + " " + message;
    return shown;
}

TEST(ConcatInPlace, OnePassGivesWhatCopiesGive) {
    RecordCursor cursor;
    cursor.Field("D", kftString, 10).Field("T", kftString, 8).Open();
    std::mt19937 random(2569);
    int32_t texts = 0, nulls = 0;
    for (int concat = 0; concat < 3000; ++concat) {
        P root = std::make_unique<TKVXExprNodeStringFunction>(keoConcat);
        const int operands = 1 + static_cast<int>(random() % 5);
        for (int k = 0; k < operands; ++k) root->AddChild(Operand(random));
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(root));
        for (int row = 0; row < 12; ++row) {
            const std::string date = random() % 2 ? "15/03/2568" : RandomText(random, 10);
            cursor.Set("D", random() % 10 == 0 ? Null(btString) : Text(date));
            cursor.Set("T", random() % 8 == 0 ? Null(btString) : Text(RandomText(random, 8)));
            const std::string copies = Outcome(e, true);
            ASSERT_EQ(Outcome(e, false), copies) << "concatenation " << concat << " row " << row;
            if (copies.find(" null") != std::string::npos)
                ++nulls;
            else
                ++texts;
        }
    }
    // The cases must reach both outcomes.
    EXPECT_GT(texts, 10000);
    EXPECT_GT(nulls, 100);
}

// BETWEEN over ANSI texts compares them in the collation itself, and keeps no copy of its low
// bound when the high one is a constant: over random bounds (constants, fields, null, wide, case
// twins, Thai texts) and operands (concatenations, fields) it gives what the value's Compare and
// a copied low bound give.
TEST(ConcatInPlace, BetweenTextsGiveWhatTheValueCompareGives) {
    RecordCursor cursor;
    cursor.Field("D", kftString, 10).Field("T", kftString, 8).Open();
    std::mt19937 random(2570);
    int32_t inside = 0, outside = 0, nulls = 0;
    auto bound = [&]() -> P {
        switch (random() % 6) {
        case 0: return F("T");
        case 1: return C(WText(u"03"));
        case 3: return C(Text(random() % 2 ? "AB" : "ab")); // a case twin of some records' D
        case 2: return C(random() % 4 ? Text(RandomText(random, 6)) : Null(btString));
        default: return Operand(random);
        }
    };
    for (int tree = 0; tree < 3000; ++tree) {
        P operand = random() % 2 ? F("D") : S(keoConcat, Operand(random), Operand(random), Operand(random));
        P root = B(random() % 3 ? keoBetween : keoNotBetween, std::move(operand), bound(), bound());
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(root));
        for (int row = 0; row < 12; ++row) {
            const std::string date = random() % 3 == 0 ? "Ab" : random() % 2 ? "15/03/2568" : RandomText(random, 10);
            cursor.Set("D", random() % 10 == 0 ? Null(btString) : Text(date));
            cursor.Set("T", random() % 8 == 0 ? Null(btString) : Text(RandomText(random, 8)));
            TKVXExprNodeComparison::TextsThroughValueCompare = true;
            const std::string before = Truth(e.Root->GetValue());
            TKVXExprNodeComparison::TextsThroughValueCompare = false;
            ASSERT_EQ(Truth(e.Root->GetValue()), before) << "tree " << tree << " row " << row;
            ++(before == "T" ? inside : before == "F" ? outside : nulls);
        }
    }
    EXPECT_GT(inside, 1000);
    EXPECT_GT(outside, 1000);
    EXPECT_GT(nulls, 1000);
}

} // namespace
