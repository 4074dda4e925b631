// Aggregates over the rows of a group: nulls skipped, empty groups, DISTINCT honoured, the types
// they report, and the refusal of text in SUM and AVG.
#include "ExprTestSupport.h"

#include <cstring>

using namespace exprtest;

namespace {

// Drives aggregate nodes through a cursor whose current record stands for each row in turn. A test
// writes a field, calls AggregateAccumulate once for that row, and reads the result with
// ExpressionEvaluate after the last; AggregateStart must come first and opens each new group.
// Group wraps that cycle for integer values of X, while the tests on text, floats, errors or
// several aggregates at once run it themselves. The fixture's cursor is shared by every expression
// in a test, so a field keeps its last value until it is set again.
class Aggregates : public ::testing::Test {
protected:
    Aggregates() { cursor.Field("X", kftInteger).Field("S", kftString, 5).Field("D", kftFloat).Open(); }

    // Runs a group over the values of X (nullopt: null) and returns the result.
    TKVXVariant Group(KVXExprOperator op, const std::vector<std::optional<int32_t>>& xs, bool distinct = false) {
        TKVXExpression e;
        // The cursor has to be in place before SetRoot, which binds the field references to it.
        e.Cursor = &cursor;
        // COUNT(*) has no argument, so its node gets a null child and counts rows whatever X
        // holds.
        e.SetRoot(std::make_unique<TKVXExprNodeAggregated>(op, op == keoCountAll ? nullptr : F("X"), distinct));
        e.AggregateStart();
        for (const auto& x : xs) {
            cursor.Set("X", x ? Int(*x) : Null());
            e.AggregateAccumulate();
        }
        // Returned as a copy, because the evaluated value is reached through a pointer and the
        // expression ends with this call.
        return TKVXVariant(*e.ExpressionEvaluate(true));
    }

    RecordCursor cursor;
};

TEST_F(Aggregates, NullsAndEmptyGroups) {
    // Two of the three rows hold a value, so AVG is 4 / 2 = 2, not 4 / 3, and only COUNT(*) sees
    // 3.
    const std::vector<std::optional<int32_t>> values{1, std::nullopt, 3};
    struct Case {
        KVXExprOperator op;
        const char* withValues;
        const char* empty;
    } cases[] = {
        {keoSum, "4", "<null>"}, {keoAvg, "2", "<null>"}, {keoMin, "1", "<null>"},
        {keoMax, "3", "<null>"}, {keoCount, "2", "0"},    {keoCountAll, "3", "0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Shown(Group(c.op, values)), c.withValues) << ExprOperatorName(c.op);
        EXPECT_EQ(Shown(Group(c.op, {})), c.empty) << ExprOperatorName(c.op);
        // A group of nulls alone gives what an empty group gives, except that COUNT(*) still
        // counts its two rows.
        EXPECT_EQ(Shown(Group(c.op, {std::nullopt, std::nullopt})), c.op == keoCountAll ? "2" : c.empty)
            << ExprOperatorName(c.op);
    }
    // 3 / 2 must come out as 1.5, so integer operands may not lead to an integer division.
    TKVXVariant avg = Group(keoAvg, {1, 2});
    EXPECT_EQ(avg.BaseType, btFloat);
    EXPECT_EQ(avg.GetAsDouble(), 1.5);
}

TEST_F(Aggregates, DistinctCountsEachValueOnce) {
    // DISTINCT leaves 2 and 3: count 2, sum 5, average 2.5. Without it the five non-null values
    // add up to 12.
    const std::vector<std::optional<int32_t>> values{2, 2, std::nullopt, 3, 2, 3};
    EXPECT_EQ(Shown(Group(keoCount, values, true)), "2");
    EXPECT_EQ(Shown(Group(keoCount, values, false)), "5");
    EXPECT_EQ(Shown(Group(keoSum, values, true)), "5");
    EXPECT_EQ(Shown(Group(keoSum, values, false)), "12");
    EXPECT_EQ(Group(keoAvg, values, true).GetAsDouble(), 2.5);
    EXPECT_EQ(Shown(Group(keoMax, values, true)), "3");
    // A new group forgets the values of the last.
    TKVXExpression e;
    e.Cursor = &cursor;
    e.SetRoot(std::make_unique<TKVXExprNodeAggregated>(keoCount, F("X"), true));
    // Both groups hold the same 7. Were the seen values kept while the count restarted, the second
    // group would give 0.
    for (int group = 0; group < 2; ++group) {
        e.AggregateStart();
        cursor.Set("X", Int(7));
        e.AggregateAccumulate();
        EXPECT_EQ(e.ExpressionEvaluate(true)->VariantAsInteger(), 1);
    }
}

TEST_F(Aggregates, TextAndTypes) {
    TKVXExpression e;
    e.Cursor = &cursor;
    auto minOf = std::make_unique<TKVXExprNodeAggregated>(keoMin, F("S"));
    auto maxOf = std::make_unique<TKVXExprNodeAggregated>(keoMax, F("S"));
    // The tree takes ownership below, so these plain pointers are taken before the moves and stay
    // usable while the expression keeps its root.
    TKVXExprNodeAggregated* mn = minOf.get();
    TKVXExprNodeAggregated* mx = maxOf.get();
    // The AND only holds the two aggregates together and is never evaluated; starting and
    // accumulating on the expression reach both children.
    e.SetRoot(B(keoAnd, std::move(minOf), std::move(maxOf)));
    e.AggregateStart();
    for (const char* s : {"b", "A", "c", "a"}) {
        cursor.Set("S", Text(s));
        e.AggregateAccumulate();
    }
    EXPECT_EQ(Shown(mn->GetValue()), "A");
    EXPECT_EQ(Shown(mx->GetValue()), "c");
    // Without a fresh start MAX would still hold "c" from the group before.
    e.AggregateStart();
    for (const char* s : {"a", "A"}) {
        cursor.Set("S", Text(s));
        e.AggregateAccumulate();
    }
    EXPECT_EQ(Shown(mx->GetValue()), "a"); // equal without regard to case: the first stays
    EXPECT_TRUE(e.ExpressionHasAggregates());

    TKVXExpression sum;
    sum.Cursor = &cursor;
    sum.SetRoot(std::make_unique<TKVXExprNodeAggregated>(keoSum, F("S")));
    sum.AggregateStart();
    cursor.Set("S", Null(btString)); // a null is skipped before its type matters
    EXPECT_EQ(EngineMessageOf([&] { sum.AggregateAccumulate(); }), "");
    cursor.Set("S", Text("x"));
    EXPECT_EQ(EngineMessageOf([&] { sum.AggregateAccumulate(); }),
              "Not numeric argument in numeric operator 'SUM' - Native error: 30132");

    // MIN and MAX are as wide as their argument; the numbers have no size.
    struct TypeCase {
        KVXExprOperator op;
        const char* field;
        KVXFieldType type;
        int32_t size;
    } types[] = {{keoSum, "X", kftLargeInt, 0}, {keoSum, "D", kftFloat, 0},   {keoAvg, "X", kftFloat, 0},
                 {keoMin, "S", kftString, 5},   {keoMax, "S", kftString, 5}, {keoMax, "X", kftInteger, 0},
                 {keoCount, "S", kftInteger, 0}};
    // No group is started here: type and size follow from the operator and its argument alone.
    for (const TypeCase& t : types) {
        TKVXExpression x;
        x.Cursor = &cursor;
        x.SetRoot(std::make_unique<TKVXExprNodeAggregated>(t.op, F(t.field)));
        EXPECT_EQ(x.GetDataType(), t.type) << ExprOperatorName(t.op) << " " << t.field;
        EXPECT_EQ(x.GetDataSize(), t.size) << ExprOperatorName(t.op) << " " << t.field;
    }
}

TEST_F(Aggregates, IntegerSumsRunInSixtyFourBits) {
    // The sum is 4294967296, or 2 to the 32nd, whose low 32 bits are all zero, so a 32-bit total
    // could not pass for it.
    TKVXVariant big = Group(keoSum, {INT32_MAX, INT32_MAX, 2});
    EXPECT_EQ(big.BaseType, btLargeInt);
    EXPECT_EQ(big.VariantAsInt64(), 2LL * INT32_MAX + 2);
    EXPECT_EQ(Group(keoAvg, {INT32_MAX, INT32_MAX}).GetAsDouble(), static_cast<double>(INT32_MAX));

    TKVXExpression e;
    e.Cursor = &cursor;
    // The argument is a constant product, so no field needs setting. Two rows reach INT64_MAX - 1,
    // which still fits, and the third overflows.
    e.SetRoot(std::make_unique<TKVXExprNodeAggregated>(keoSum, A(keoMul, C(Int64(INT64_MAX / 2)), C(1))));
    e.AggregateStart();
    e.AggregateAccumulate();
    e.AggregateAccumulate();
    EXPECT_EQ(EngineMessageOf([&] { e.AggregateAccumulate(); }), "Integer overflow - Native error: 30492");
}

TEST_F(Aggregates, FloatSumsAddEveryValueInTurnAndRefuseAnOverflow) {
    // The sum of FLOAT values, nulls among them, has the bits of adding them one by one in their
    // order (no other association), a FLOAT type, and an AVG over the same sum.
    const std::vector<std::optional<double>> values{0.1, std::nullopt, 1e16, -1e16, 0.2, 3.25, -0.0, 1e-300};
    TKVXExpression sum, avg;
    for (auto [e, op] : {std::pair{&sum, keoSum}, std::pair{&avg, keoAvg}}) {
        e->Cursor = &cursor;
        e->SetRoot(std::make_unique<TKVXExprNodeAggregated>(op, F("D")));
        e->AggregateStart();
    }
    // The expected sum is built by the same left-to-right additions. Order shows in the bits: 0.1
    // is lost when 1e16 is added, so the total ends near 3.45, where a sum cancelling the large
    // pair first would end near 3.55.
    double expected = 0;
    bool first = true;
    int32_t count = 0;
    for (const auto& v : values) {
        cursor.Set("D", v ? Dbl(*v) : Null(btFloat));
        sum.AggregateAccumulate();
        avg.AggregateAccumulate();
        if (!v) continue;
        // The first value is taken as it is rather than added to zero, which would turn a leading
        // -0.0 into 0.0.
        expected = first ? *v : expected + *v;
        first = false;
        ++count;
    }
    const TKVXVariant* got = sum.ExpressionEvaluate(true);
    ASSERT_EQ(got->BaseType, btFloat);
    // Bytes are compared because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(got->Buffer, &expected, sizeof expected), 0) << got->GetAsDouble() << " " << expected;
    EXPECT_EQ(avg.ExpressionEvaluate(true)->GetAsDouble(), expected / count);

    // A sum past the largest FLOAT fails as the addition does, and leaves the sum it had.
    TKVXExpression big;
    big.Cursor = &cursor;
    big.SetRoot(std::make_unique<TKVXExprNodeAggregated>(keoSum, F("D")));
    big.AggregateStart();
    cursor.Set("D", Dbl(1.7e308));
    big.AggregateAccumulate();
    EXPECT_EQ(EngineMessageOf([&] { big.AggregateAccumulate(); }), "Floating point overflow - Native error: 30492");
    EXPECT_EQ(big.ExpressionEvaluate(true)->GetAsDouble(), 1.7e308);
    // Taking away the same amount gives exactly 0 only if the refused row left 1.7e308 behind; an
    // infinite sum would stay infinite.
    cursor.Set("D", Dbl(-1.7e308));
    big.AggregateAccumulate();
    EXPECT_EQ(big.ExpressionEvaluate(true)->GetAsDouble(), 0.0);
}

} // namespace
