// AND answers its operands in one pass of its own (comparisons of ANSI texts read in place
// without their calls): over random conjunctions and records it gives what asking every operand
// through its own call gives, as truth, as value and as a filter's condition, with the same
// errors. The operands mix pieces and whole fields against constants (Thai texts, case twins, an
// ignored control, nulls, parameter buffers with bytes after the terminator, wide constants), all
// six operators with and without case, two fields, prefix comparisons, numbers, null tests, LIKE
// (null on a null field), nested OR and AND, and a division that raises; each tree is evaluated
// over many records so that what a comparison keeps of its operands' shapes is reused.
#include "ExprTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using namespace exprtest;

namespace {

const char* const kPieces[] = {"0", "3", "a", "A", " ", "\x01", "\xA1", "\xD2", "\xD3", "\xE0", "\xE8", "\xED"};

std::string RandomText(std::mt19937& random, size_t maxLength) { return RandomTextOf(random, maxLength, kPieces); }

// A text constant: plain, as a parameter's buffer (bytes after the terminator), wide, or null.
P TextConstant(std::mt19937& random, const std::string& text) {
    switch (random() % 8) {
    case 0: {
        TKVXVariant v;
        std::string buffer = text + std::string(1, '\0') + RandomText(random, 5);
        v.SetBuffer(buffer.data(), static_cast<int32_t>(buffer.size()), btString, true);
        return C(v);
    }
    case 1: return C(WText(std::u16string(text.begin(), text.end())));
    case 2: return C(Null(btString));
    default: return C(Text(text));
    }
}

const KVXExprOperator kOperators[] = {keoEqual, keoEqual, keoNotEqual, keoNotEqual, keoLess, keoGreaterOrEqual};

P TextComparison(std::mt19937& random, P operand, P constant, bool partial = false) {
    const KVXExprOperator op = partial ? KVXExprOperator{keoEqual} : kOperators[random() % std::size(kOperators)];
    const bool raw = random() % 2 == 0, ignoreCase = random() % 3 == 0;
    if (random() % 2 == 0) std::swap(operand, constant);
    return std::make_unique<TKVXExprNodeComparison>(op, std::move(operand), std::move(constant), raw, ignoreCase,
                                                    partial);
}

P Atom(std::mt19937& random, int depth) {
    switch (random() % 12) {
    case 0:
    case 1:
    case 2: {
        // A piece of the date, as the tax report reads it.
        const int32_t from = static_cast<int32_t>(random() % 9), count = static_cast<int32_t>(random() % 5);
        P piece = S(keoSubstring, F("D"), C(from), C(count));
        return TextComparison(random, std::move(piece), TextConstant(random, RandomText(random, 4)));
    }
    case 3:
    case 4: return TextComparison(random, F(random() % 2 ? "T" : "D"), TextConstant(random, RandomText(random, 8)));
    case 5: return TextComparison(random, F("T"), F("N"));
    case 6: return TextComparison(random, F("T"), C(Text(RandomText(random, 3))), true);
    case 7: return Cmp(random() % 2 ? keoGreater : keoEqual, F("I"), C(static_cast<int32_t>(random() % 4)));
    case 8: return B(random() % 2 ? keoIsNull : keoIsNotNull, F(random() % 2 ? "T" : "D"));
    case 9: return Cmp(keoGreater, A(keoDiv, C(1), F("I")), C(0)); // raises where I is 0
    case 10: return B(keoLike, F("N"), C(random() % 2 ? "%a%" : "3%")); // null where N is
    default:
        if (depth > 1) return Cmp(keoEqual, F("N"), C(Text("a")));
        return B(random() % 2 ? keoOr : keoAnd, Atom(random, depth + 1), Atom(random, depth + 1));
    }
}

std::string Outcome(TKVXExpression& e, bool throughCalls) {
    TKVXExprNodeBoolean::ConjunctsThroughCalls = throughCalls;
    std::string truth, value, condition;
    std::string message;
    const int32_t error = NativeErrorOf(
        [&] {
            const int8_t t = e.Root->Truth();
            truth = t < 0 ? "N" : t > 0 ? "T" : "F";
            value = Truth(e.Root->GetValue());
            condition = e.EvaluateBoolean() ? "T" : "F";
        },
        &message);
    TKVXExprNodeBoolean::ConjunctsThroughCalls = false;
    if (error) return "error " + std::to_string(error) + " " + message;
    return truth + value + condition;
}

TEST(ConjunctionPassOracle, OnePassGivesWhatCallsGive) {
    RecordCursor cursor;
    cursor.Field("D", kftString, 10).Field("T", kftString, 8).Field("N", kftString, 4).Field("I", kftInteger).Open();
    std::mt19937 random(2568);
    int32_t trueOnes = 0, falseOnes = 0, nullOnes = 0, errors = 0;
    for (int tree = 0; tree < 3000; ++tree) {
        P root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        const int operands = 1 + static_cast<int>(random() % 4);
        for (int k = 0; k < operands; ++k) root->AddChild(Atom(random, 0));
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(root));
        for (int row = 0; row < 20; ++row) {
            const std::string date = random() % 2 ? "15/03/2568" : RandomText(random, 10);
            cursor.Set("D", random() % 10 == 0 ? Null(btString) : Text(date));
            cursor.Set("T", random() % 8 == 0 ? Null(btString) : Text(RandomText(random, 8)));
            cursor.Set("N", random() % 8 == 0 ? Null(btString) : Text(RandomText(random, 4)));
            cursor.Set("I", random() % 8 == 0 ? Null(btInteger) : Int(static_cast<int32_t>(random() % 4)));
            const std::string calls = Outcome(e, true);
            const std::string pass = Outcome(e, false);
            ASSERT_EQ(pass, calls) << "tree " << tree << " row " << row;
            if (calls == "TTT") ++trueOnes;
            if (calls == "FFF") ++falseOnes;
            if (calls == "NNF") ++nullOnes;
            if (calls.rfind("error", 0) == 0) ++errors;
        }
    }
    // The cases must reach every outcome.
    EXPECT_GT(trueOnes, 2000);
    EXPECT_GT(falseOnes, 10000);
    EXPECT_GT(nullOnes, 200);
    EXPECT_GT(errors, 100);
}

} // namespace
