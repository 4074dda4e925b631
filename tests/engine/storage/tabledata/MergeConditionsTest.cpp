// Merging the key conditions of one index: every merge must keep exactly the records that both
// conditions keep, and "empty" must mean that no record passes both.
#include "TableDataTestSupport.h"

#include <random>
#include <set>

using namespace tabledatatest;

namespace {

// Keys (A, B) of a two-column index, nulls included.
std::vector<std::pair<std::optional<int32_t>, std::optional<int32_t>>> KeySpace() {
    // Null and three values for each column give 16 keys, enough to have a key below, on and above
    // a bound of 2 in either column.
    std::vector<std::optional<int32_t>> values = {std::nullopt, 1, 2, 3};
    std::vector<std::pair<std::optional<int32_t>, std::optional<int32_t>>> keys;
    for (auto a : values)
        for (auto b : values) keys.emplace_back(a, b);
    return keys;
}

// Checks merges against a plain model: a condition stands for the set of sample records it lets
// through. The records live only in these buffers and are never inserted into the table; the index
// supplies just the key columns and their order.
class MergeTest : public ::testing::Test {
protected:
    MergeTest() : fx({"A", "B"}, {{"IAB", {"A", "B"}, {}}}), cursor(*fx.table, fx.session) {
        indexId = fx.IndexId("IAB");
        for (const auto& key : KeySpace()) {
            std::vector<uint8_t> record(static_cast<size_t>(cursor.RecordBufferSize));
            cursor.ClearRecord(record.data());
            cursor.SetInt(0, key.first, record.data());
            cursor.SetInt(1, key.second, record.data());
            // The position in this list identifies a record in all the sets below, so the list
            // must not change once the fixture is built.
            records.push_back(std::move(record));
        }
    }

    // Builds a condition on A alone or on A and B. A missing b means a shorter key, not a key with
    // a null in B.
    std::unique_ptr<TKVXScanSearchCondition> Condition(KVXSearchOperator op, int32_t a, std::optional<int32_t> b) {
        auto c = std::make_unique<TKVXScanSearchCondition>();
        c->Operator = op;
        c->KeyBufferSize = cursor.RecordBufferSize;
        uint8_t* key = c->NewKey(c->KeyBufferSize);
        cursor.ClearRecord(key);
        cursor.SetInt(0, a, key);
        // The count says how many leading columns take part in the comparison; B stays cleared in
        // the buffer and is not looked at when the count is 1.
        c->KeyFieldCount = 1;
        if (b) {
            cursor.SetInt(1, *b, key);
            c->KeyFieldCount = 2;
        }
        c->IndexId = indexId;
        return c;
    }

    // Asks the table about each record in turn, so the result does not depend on any merging and
    // can serve as the expected answer.
    std::set<size_t> Passing(const TKVXScanSearchCondition& c) {
        std::set<size_t> out;
        for (size_t i = 0; i < records.size(); ++i)
            if (fx.table->KeyConditionHolds(c, records[i].data())) out.insert(i);
        return out;
    }

    std::string Describe(const TKVXScanSearchCondition& c) {
        // Indexed by the operator's value, so the order must follow the enumeration. A bound on
        // both columns reads like ">=(2,3)" in a failure message.
        static const char* ops[] = {"?", "=", "<", ">", "<=", ">="};
        std::string s = std::string(ops[c.Operator]) + "(" + std::to_string(*cursor.Int(0, c.KeyBuffer));
        if (c.KeyFieldCount == 2) s += "," + std::to_string(*cursor.Int(1, c.KeyBuffer));
        return s + ")";
    }

    TableFixture fx;
    TestCursor cursor;
    int32_t indexId = -1;
    std::vector<std::vector<uint8_t>> records;
};

std::set<size_t> Intersect(const std::set<size_t>& x, const std::set<size_t>& y) {
    std::set<size_t> out;
    for (size_t i : x)
        if (y.count(i)) out.insert(i);
    return out;
}

} // namespace

// Every operator pair, every key order and every key field count relation of two conditions.
TEST_F(MergeTest, EveryPairKeepsExactlyTheIntersection) {
    std::vector<std::unique_ptr<TKVXScanSearchCondition>> conditions;
    // Five operators, three values of A and four forms of B (absent, 1, 2, 3) make 60 conditions,
    // hence 3600 ordered pairs, each condition with itself included.
    for (KVXSearchOperator op = ksoEqual; op <= ksoGreaterOrEqual; ++op) {
        for (int32_t a = 1; a <= 3; ++a) {
            conditions.push_back(Condition(op, a, std::nullopt));
            for (int32_t b = 1; b <= 3; ++b) conditions.push_back(Condition(op, a, b));
        }
    }
    int merges = 0, empties = 0, boths = 0;
    for (const auto& a : conditions) {
        for (const auto& b : conditions) {
            TKVXScanSearchCondition merged;
            // The merge writes its result into its first argument, so it works on a copy and *a
            // stays intact for the comparison.
            merged.Assign(*a);
            const KVXMergeOutcome outcome = fx.table->MergeConditionPair(merged, *b);
            const std::set<size_t> both = Intersect(Passing(*a), Passing(*b));
            const std::string pair = Describe(*a) + " and " + Describe(*b);
            switch (outcome) {
            case KVXMergeOutcome::Empty:
                ++empties;
                // Empty is a firm claim that no record passes both. The reverse is not demanded: a
                // pair without common records may also come back as Both.
                EXPECT_TRUE(both.empty()) << pair << " reported empty";
                break;
            case KVXMergeOutcome::Both:
                ++boths;
                // Both means the two conditions stay side by side, so the first must still let
                // through the same records as before.
                EXPECT_EQ(Passing(merged), Passing(*a)) << pair << " changed A without merging";
                break;
            // Any other outcome claims that one condition now replaces the two, so it must pass
            // their intersection, no more and no less.
            default: ++merges; EXPECT_EQ(Passing(merged), both) << pair << " merged into " << Describe(merged);
            }
        }
    }
    // Each kind of outcome must have occurred, or one of the checks above would have passed
    // without ever running.
    EXPECT_GT(merges, 0);
    EXPECT_GT(empties, 0);
    EXPECT_GT(boths, 0);
}

// An equality on the first column against a bound on both columns with the same first value:
// records with that first value lie on both sides of the bound.
TEST_F(MergeTest, ShorterEqualityAgainstLongerBoundIsNotEmpty) {
    for (KVXSearchOperator op : {ksoLess, ksoGreater}) {
        auto eq = Condition(ksoEqual, 2, std::nullopt);
        // Against A = 2, the bound < (2,2) keeps (2,1) and the bound > (2,2) keeps (2,3), while
        // (2,2) fails both. Neither condition can stand in for the other, so both must remain.
        auto bound = Condition(op, 2, 2);
        TKVXScanSearchCondition a;
        a.Assign(*eq);
        EXPECT_EQ(fx.table->MergeConditionPair(a, *bound), KVXMergeOutcome::Both);
        // The same pair with its arguments swapped, since the merge treats its first argument as
        // the target.
        TKVXScanSearchCondition b;
        b.Assign(*bound);
        EXPECT_EQ(fx.table->MergeConditionPair(b, *eq), KVXMergeOutcome::Both);
        EXPECT_FALSE(Intersect(Passing(*eq), Passing(*bound)).empty());
    }
}

TEST_F(MergeTest, ContradictionsAndMeetingBounds) {
    // A = 1 and A = 2: nothing.
    {
        TKVXScanSearchConditionArray list;
        list.Add(*Condition(ksoEqual, 1, std::nullopt));
        list.Add(*Condition(ksoEqual, 2, std::nullopt));
        // Starts as the opposite of the expected answer, here and in the blocks below, so a call
        // that never sets the flag fails the test.
        bool empty = false;
        fx.table->MergeConditions(list, empty);
        EXPECT_TRUE(empty);
        EXPECT_EQ(list.Count(), 2); // left as it was
    }
    // A > 2 and A < 1: nothing.
    {
        TKVXScanSearchConditionArray list;
        list.Add(*Condition(ksoGreater, 2, std::nullopt));
        list.Add(*Condition(ksoLess, 1, std::nullopt));
        bool empty = false;
        fx.table->MergeConditions(list, empty);
        EXPECT_TRUE(empty);
    }
    // A >= 2 and A <= 2: one equality.
    {
        // Only A = 2 satisfies both inclusive bounds, so the two become a single equality on one
        // column.
        TKVXScanSearchConditionArray list;
        list.Add(*Condition(ksoGreaterOrEqual, 2, std::nullopt));
        list.Add(*Condition(ksoLessOrEqual, 2, std::nullopt));
        bool empty = true;
        fx.table->MergeConditions(list, empty);
        EXPECT_FALSE(empty);
        ASSERT_EQ(list.Count(), 1);
        EXPECT_EQ(list[0]->Operator, ksoEqual);
        EXPECT_EQ(list[0]->KeyFieldCount, 1);
    }
    // Duplicates go; expression conditions stay behind the key conditions.
    {
        TestExpression e(cursor.FieldDefs.operator*(), {});
        TKVXScanSearchConditionArray list;
        // The expression goes in first on purpose: after the merge it has to stand behind the one
        // key condition left of the two equal ones.
        list.AddExpression(&e);
        list.Add(*Condition(ksoGreater, 1, 2));
        list.Add(*Condition(ksoGreater, 1, 2));
        bool empty = true;
        fx.table->MergeConditions(list, empty);
        EXPECT_FALSE(empty);
        ASSERT_EQ(list.Count(), 2);
        EXPECT_EQ(list[0]->Operator, ksoGreater);
        EXPECT_EQ(list[1]->Expression, &e);
    }
}

// Random lists of conditions: the merged list keeps exactly the records the whole list keeps.
TEST_F(MergeTest, RandomListsKeepTheirConjunction) {
    std::mt19937 rng(4711);
    for (int round = 0; round < 3000; ++round) {
        TKVXScanSearchConditionArray list;
        const int n = 2 + static_cast<int>(rng() % 4);
        for (int i = 0; i < n; ++i) {
            const auto op = static_cast<KVXSearchOperator>(1 + rng() % 5);
            const int32_t a = 1 + static_cast<int32_t>(rng() % 3);
            std::optional<int32_t> b;
            // About half of the conditions name both columns, so short and long keys mix within
            // one list.
            if (rng() % 2) b = 1 + static_cast<int32_t>(rng() % 3);
            list.Add(*Condition(op, a, b));
        }
        std::set<size_t> expected;
        for (size_t r = 0; r < records.size(); ++r) expected.insert(r);
        // Worked out before the merge, because MergeConditions changes the list itself.
        for (int32_t i = 0; i < list.Count(); ++i) expected = Intersect(expected, Passing(*list[i]));
        bool empty = false;
        fx.table->MergeConditions(list, empty);
        // When the conditions contradict each other the list is no merged result, so only the
        // claim that nothing passes is checked.
        if (empty) {
            EXPECT_TRUE(expected.empty()) << "round " << round;
            continue;
        }
        std::set<size_t> merged;
        for (size_t r = 0; r < records.size(); ++r) merged.insert(r);
        for (int32_t i = 0; i < list.Count(); ++i) merged = Intersect(merged, Passing(*list[i]));
        EXPECT_EQ(merged, expected) << "round " << round;
        // Merging may shorten the list or leave its length, but must not add conditions.
        EXPECT_LE(list.Count(), n);
    }
}
