// AND's pass asks first the operand that answered false for the last record it found false. Over
// random conjunctions evaluated record after record (so that the hint forms and goes stale), it
// gives what the written order gives and what asking every operand through its own call gives:
// truth, value, condition and errors. The operands mix comparisons answered in place (pieces of
// a date and whole fields against text constants, case twins, Thai texts, nulls) with operands
// that are not (a division that raises where I is 0, LIKE, null tests, nested OR, number
// comparisons, prefix comparisons), and the constants change between records as a parameter's
// value does (another text, a number, null). The hinted pass gives the same again when the
// comparisons ask their shape's parts at every row instead of the answer worked out with it.
#include "ExprTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace exprtest;

namespace {

const char* const kPieces[] = {"0", "3", "a", "A", " ", "\xA1", "\xD3", "\xE0", "\xED"};

std::string RandomText(std::mt19937& random, size_t maxLength) { return RandomTextOf(random, maxLength, kPieces); }

// A tree and the constants whose values the records change, as a parameter's value changes.
struct Tree {
    TKVXExpression Expression;
    std::vector<TKVXExprNode*> Constants;
};

class Builder {
public:
    Builder(std::mt19937 random, Tree& tree) : random_(random), tree_(tree) {}

    P Text(const std::string& text) {
        P c = C(exprtest::Text(text));
        tree_.Constants.push_back(c.get());
        return c;
    }

    P Comparison(P operand, P constant, bool partial = false) {
        static const KVXExprOperator kOperators[] = {keoEqual, keoEqual, keoEqual, keoNotEqual, keoLess};
        const KVXExprOperator op = partial ? KVXExprOperator{keoEqual} : kOperators[random_() % std::size(kOperators)];
        const bool ignoreCase = random_() % 3 == 0;
        if (random_() % 2 == 0) std::swap(operand, constant);
        return std::make_unique<TKVXExprNodeComparison>(op, std::move(operand), std::move(constant), true, ignoreCase,
                                                        partial);
    }

    P Atom(int depth) {
        switch (random_() % 13) {
        case 0:
        case 1:
        case 2:
        case 3: {
            // A piece of the date, as the monthly report reads it.
            const int32_t from = static_cast<int32_t>(1 + random_() % 8), count = static_cast<int32_t>(random_() % 4);
            return Comparison(S(keoSubstring, F("D"), C(from), C(count)), Text(RandomText(random_, 3)));
        }
        case 4: return Comparison(F(random_() % 2 ? "T" : "N"), Text(RandomText(random_, 4)));
        case 5: return Comparison(F("T"), Text(RandomText(random_, 2)), true);
        case 6:
        case 7: return Cmp(keoGreater, A(keoDiv, C(1), F("I")), C(0)); // raises where I is 0
        case 8: return Cmp(random_() % 2 ? keoGreater : keoEqual, F("I"), C(static_cast<int32_t>(random_() % 3)));
        case 9: return B(random_() % 2 ? keoIsNull : keoIsNotNull, F("N"));
        case 10: return B(keoLike, F("N"), C("%a%"));
        default:
            if (depth > 0) return Comparison(F("N"), Text("a"));
            return B(random_() % 2 ? keoOr : keoAnd, Atom(depth + 1), Atom(depth + 1));
        }
    }

    void Build(RecordCursor& cursor) {
        P root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        const int operands = 2 + static_cast<int>(random_() % 4);
        for (int k = 0; k < operands; ++k) root->AddChild(Atom(0));
        tree_.Expression.Cursor = &cursor;
        tree_.Expression.SetRoot(std::move(root));
    }

private:
    std::mt19937 random_;
    Tree& tree_;
};

// Truth, value and condition of the tree for the current record, or the error.
std::string Outcome(TKVXExpression& e) {
    std::string truth, value, condition, message;
    const int32_t error = NativeErrorOf(
        [&] {
            const int8_t t = e.Root->Truth();
            truth = t < 0 ? "N" : t > 0 ? "T" : "F";
            value = exprtest::Truth(e.Root->GetValue());
            condition = e.EvaluateBoolean() ? "T" : "F";
        },
        &message);
    if (error) return "error " + std::to_string(error) + " " + message;
    return truth + value + condition;
}

struct Switches {
    ~Switches() {
        TKVXExprNodeBoolean::ConjunctsInWrittenOrder = false;
        TKVXExprNodeBoolean::ConjunctsThroughCalls = false;
        TKVXExprNodeComparison::InPlaceFormAskedPerRow = false;
    }
};

// What the records set: the fields, and now and then a constant's value.
void NextRecord(std::mt19937& random, RecordCursor& cursor, Tree& hinted, Tree& written, Tree& perRow) {
    // Mostly dates of one month and another, so that one operand keeps failing.
    static const char* const kDates[] = {"15/03/2568", "15/04/2568", "01/04/2568", "30/03/2567"};
    const uint32_t pick = random() % 12;
    cursor.Set("D", pick == 0 ? Null(btString) : Text(pick == 1 ? RandomText(random, 10) : kDates[random() % 4]));
    cursor.Set("T", random() % 8 == 0 ? Null(btString) : Text(RandomText(random, 6)));
    cursor.Set("N", random() % 8 == 0 ? Null(btString) : Text(RandomText(random, 4)));
    cursor.Set("I", random() % 6 == 0 ? Int(0) : Int(static_cast<int32_t>(1 + random() % 3)));
    if (hinted.Constants.empty() || random() % 6 != 0) return;
    const size_t k = random() % hinted.Constants.size();
    TKVXVariant v;
    switch (random() % 4) {
    case 0: v = Int(static_cast<int32_t>(random() % 4)); break;
    case 1: v = Null(btString); break;
    default: v = Text(RandomText(random, 3)); break;
    }
    hinted.Constants[k]->Value = v;
    written.Constants[k]->Value = v;
    perRow.Constants[k]->Value = v;
}

TEST(ConjunctionFirstFalseOracle, HintedPassGivesWhatTheWrittenOrderAndCallsGive) {
    Switches restore;
    RecordCursor cursor;
    cursor.Field("D", kftString, 10).Field("T", kftString, 8).Field("N", kftString, 4).Field("I", kftInteger).Open();
    std::mt19937 random(2568);
    int64_t falseOnes = 0, errors = 0, trueOnes = 0, nullOnes = 0;
    for (int t = 0; t < 1500; ++t) {
        // Two copies of one random tree: one evaluated with the hint, one without (each keeps
        // its own hint state as a statement would).
        Tree hinted, written, perRow;
        const std::mt19937 shape(static_cast<uint32_t>(random()));
        Builder(shape, hinted).Build(cursor);
        Builder(shape, written).Build(cursor);
        Builder(shape, perRow).Build(cursor);
        for (int row = 0; row < 40; ++row) {
            NextRecord(random, cursor, hinted, written, perRow);
            const std::string withHint = Outcome(hinted.Expression);
            TKVXExprNodeComparison::InPlaceFormAskedPerRow = true;
            const std::string askedPerRow = Outcome(perRow.Expression);
            TKVXExprNodeComparison::InPlaceFormAskedPerRow = false;
            TKVXExprNodeBoolean::ConjunctsInWrittenOrder = true;
            const std::string inOrder = Outcome(written.Expression);
            TKVXExprNodeBoolean::ConjunctsInWrittenOrder = false;
            TKVXExprNodeBoolean::ConjunctsThroughCalls = true;
            const std::string calls = Outcome(written.Expression);
            TKVXExprNodeBoolean::ConjunctsThroughCalls = false;
            ASSERT_EQ(inOrder, calls) << "tree " << t << " row " << row;
            ASSERT_EQ(withHint, inOrder) << "tree " << t << " row " << row;
            ASSERT_EQ(askedPerRow, withHint) << "tree " << t << " row " << row;
            falseOnes += withHint == "FFF";
            trueOnes += withHint == "TTT";
            nullOnes += withHint == "NNF";
            errors += withHint.rfind("error", 0) == 0;
        }
    }
    EXPECT_GT(falseOnes, 20000);
    EXPECT_GT(trueOnes, 500);
    EXPECT_GT(nullOnes, 50);
    EXPECT_GT(errors, 1000);
}

// The cases the hint must not change: an operand before the hinted one that raises, reads a null
// (compared raw: below every text), or stops being read in place when its constant becomes a
// number.
TEST(ConjunctionFirstFalseOracle, OperandsBeforeTheHintedOneStillDecide) {
    Switches restore;
    RecordCursor cursor;
    cursor.Field("D", kftString, 10).Field("I", kftInteger).Open();
    auto month = [] { return Cmp(keoEqual, S(keoSubstring, F("D"), C(4), C(2)), C("03")); };
    struct Step {
        const char* Date;
        int32_t I;
        std::string Expected;
    };
    struct Case {
        const char* Name;
        std::function<P()> First;
        std::vector<Step> Steps;
    };
    const std::vector<Case> cases = {
        {"division",
         [] { return Cmp(keoGreater, A(keoDiv, C(1), F("I")), C(0)); },
         {{"15/04/2568", 1, "FFF"}, {"15/04/2568", 0, "error"}, {"15/03/2568", 1, "TTT"}}},
        {"null piece",
         [] { return Cmp(keoEqual, S(keoSubstring, F("D"), C(7), C(4)), C("2568")); },
         {{"15/04/2568", 1, "FFF"}, {nullptr, 1, "FFF"}, {"15/04/2567", 1, "FFF"}, {"15/03/2568", 1, "TTT"}}},
    };
    for (const Case& c : cases) {
        P root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        root->AddChild(c.First());
        root->AddChild(month());
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(root));
        for (const Step& step : c.Steps) {
            cursor.Set("D", step.Date ? Text(step.Date) : Null(btString));
            cursor.Set("I", Int(step.I));
            const std::string got = Outcome(e);
            TKVXExprNodeBoolean::ConjunctsThroughCalls = true;
            const std::string calls = Outcome(e);
            TKVXExprNodeBoolean::ConjunctsThroughCalls = false;
            const std::string where = std::string(c.Name) + " " + (step.Date ? step.Date : "null");
            EXPECT_EQ(got, calls) << where;
            EXPECT_EQ(got.substr(0, step.Expected.size()), step.Expected) << where;
        }
    }
    // A constant that becomes a number: the operand before the hinted one no longer answers in
    // place, and what it gives then decides as in the written order.
    P root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
    P year = C("2568");
    TKVXExprNode* yearConstant = year.get();
    root->AddChild(Cmp(keoEqual, S(keoSubstring, F("D"), C(7), C(4)), std::move(year)));
    root->AddChild(month());
    TKVXExpression e;
    e.Cursor = &cursor;
    e.SetRoot(std::move(root));
    cursor.Set("D", Text("15/04/2568"));
    cursor.Set("I", Int(1));
    ASSERT_EQ(Outcome(e), "FFF");
    yearConstant->Value = Int(2568);
    const std::string hinted = Outcome(e);
    TKVXExprNodeBoolean::ConjunctsThroughCalls = true;
    EXPECT_EQ(hinted, Outcome(e));
}

// Only an equality or inequality of texts answers as the hinted operand: a prefix comparison or
// an order that answered false for one record must answer the next by its own rule, also when
// AND's pass asks it first. Each case forms the hint on its comparison, then reads records where
// its answer differs from what an equality of the texts would give; the inequality is the case
// that does answer first.
TEST(ConjunctionFirstFalseOracle, OnlyEqualitiesOfTextsAnswerAsTheHintedOperand) {
    Switches restore;
    RecordCursor cursor;
    cursor.Field("D", kftString, 10).Field("T", kftString, 8).Open();
    struct Step {
        const char* T;
        const char* Expected;
    };
    struct Case {
        const char* Name;
        std::function<P()> Second;
        std::vector<Step> Steps;
    };
    const std::vector<Case> cases = {
        {"prefix",
         [] { return std::make_unique<TKVXExprNodeComparison>(keoEqual, F("T"), C("ab"), true, false, true); },
         {{"x", "FFF"}, {"abc", "TTT"}, {"x", "FFF"}, {"ab", "TTT"}}},
        {"order", [] { return Cmp(keoLess, F("T"), C("m")); }, {{"z", "FFF"}, {"z", "FFF"}, {"b", "TTT"}, {"m", "FFF"}}},
        {"inequality", [] { return Cmp(keoNotEqual, F("T"), C("m")); }, {{"m", "FFF"}, {"b", "TTT"}, {"m", "FFF"}}},
    };
    for (const bool perRow : {false, true})
        for (const Case& c : cases) {
            P root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
            root->AddChild(Cmp(keoEqual, S(keoSubstring, F("D"), C(7), C(4)), C("2568")));
            root->AddChild(c.Second());
            TKVXExpression e;
            e.Cursor = &cursor;
            e.SetRoot(std::move(root));
            cursor.Set("D", Text("15/03/2568"));
            for (const Step& step : c.Steps) {
                cursor.Set("T", Text(step.T));
                TKVXExprNodeComparison::InPlaceFormAskedPerRow = perRow;
                const std::string got = Outcome(e);
                TKVXExprNodeComparison::InPlaceFormAskedPerRow = false;
                EXPECT_EQ(got, step.Expected) << c.Name << " " << step.T << (perRow ? " asked per row" : "");
            }
        }
}

} // namespace
