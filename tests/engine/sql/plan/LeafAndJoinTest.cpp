// Table leaves and joins over real tables: conditions placed on a leaf give the same rows through
// indexes as through a full scan; every join kind gives the rows of a nested loop, with duplicate
// and null keys and an ON remainder; the naming, swap and refusal rules of joins; and no plan
// leaves a table in "TEMP" behind.
#include "PlanTestSupport.h"

#include <random>

using namespace plantest;

namespace {

class LeafAndJoinTest : public PlanTest {};

// 10,000 random rows, nulls included, in one table with indexes (A; B descending; A, B; C, A
// descending) and in one without; each condition must find the same rows in both.
TEST_F(LeafAndJoinTest, ConditionsFindTheSameRowsThroughIndexesAsThroughAFullScan) {
    std::mt19937 random(28);
    std::vector<std::vector<Value>> rows;
    auto maybe = [&](int32_t range) -> Value {
        if (random() % 20 == 0) return std::nullopt;
        return static_cast<int32_t>(random() % static_cast<uint32_t>(range));
    };
    for (int32_t i = 0; i < 10000; ++i) rows.push_back({i, maybe(50), maybe(100), maybe(7)});
    MakeTable("INDEXED", {"ID", "A", "B", "C"}, rows, {{"A", ""}, {"B", "B"}, {"A;B", ""}, {"C;A", "A"}});
    MakeTable("PLAIN", {"ID", "A", "B", "C"}, rows);

    const char* conditions[] = {
        "A = 7", "A < 5", "A <= 5", "A > 45", "A >= 45", "B < 10", "B >= 95", "A BETWEEN 3 AND 6",
        "A IS NULL", "B IS NOT NULL", "A = 3 AND B = 40", "A = 3 AND B > 50", "A > 47 AND B = 2",
        "A IS NULL AND B = 5", "C = 2 AND A = 10", "C = 4 AND A > 40", "A = 1 OR B = 99",
        "A = 2 AND (B = 3 OR C = 1)", "A = NULL", "A = 5.5", "A > 4.5", "A <= 4.5 AND C = 0",
        "5 = A", "10 > A AND A >= 8",
    };
    const size_t temp = TempTables();
    for (const char* text : conditions) {
        SCOPED_TRACE(text);
        std::vector<Row> found[2];
        int k = 0;
        for (const char* table : {"INDEXED", "PLAIN"}) {
            auto leaf = Leaf(table);
            TKVXFields all = Items("ID");
            leaf->SetSelectList(all, -1, false);
            leaf->AoSetFilter(Condition(text));
            leaf->Prepare(true);
            found[k++] = Sorted(Rows(*leaf));
        }
        EXPECT_EQ(found[0], found[1]);
        // The reference for a few conditions, straight from the generated rows.
        if (std::string(text) == "A = NULL" || std::string(text) == "A = 5.5") {
            EXPECT_TRUE(found[0].empty());
        }
        if (std::string(text) == "A IS NULL AND B = 5") {
            size_t n = 0;
            for (const auto& r : rows) n += !r[1] && r[2] == 5;
            EXPECT_EQ(found[0].size(), n);
        }
    }
    EXPECT_EQ(TempTables(), temp);
}

struct JoinCase {
    const char* name;
    KVXJoinType type;
    const char* remainder; // over the join's columns, or nullptr
};

// L(K, V) and R(K, W): small random tables with repeated and null keys.
class JoinOracleTest : public PlanTest {
protected:
    void SetUp() override {
        std::mt19937 random(7);
        auto key = [&]() -> Value {
            if (random() % 6 == 0) return std::nullopt;
            return static_cast<int32_t>(random() % 6);
        };
        for (int32_t i = 0; i < 25; ++i) left.push_back({key(), i});
        for (int32_t i = 0; i < 15; ++i) right.push_back({key(), 100 + i});
        MakeTable("L", {"K", "V"}, left);
        MakeTable("R", {"K", "W"}, right);
    }

    // The nested loop: pairs with equal, non-null keys passing the remainder; the preserved
    // sides' rows without such a pair once with the other side null.
    std::vector<Row> Reference(KVXJoinType type, bool remainder) {
        std::vector<Row> out;
        std::vector<bool> rightUsed(right.size(), false);
        for (const auto& l : left) {
            bool used = false;
            for (size_t j = 0; j < right.size(); ++j) {
                const auto& r = right[j];
                if (type != kjtCross) {
                    if (!l[0] || !r[0] || *l[0] != *r[0]) continue;
                    if (remainder && !(*r[1] - 100 < *l[1])) continue;
                }
                out.push_back({Text(l[0]), Text(l[1]), Text(r[0]), Text(r[1])});
                used = rightUsed[j] = true;
            }
            if (!used && (type == kjtLeft || type == kjtFull))
                out.push_back({Text(l[0]), Text(l[1]), "NULL", "NULL"});
        }
        if (type == kjtRight || type == kjtFull)
            for (size_t j = 0; j < right.size(); ++j)
                if (!rightUsed[j]) out.push_back({"NULL", "NULL", Text(right[j][0]), Text(right[j][1])});
        return Sorted(out);
    }

    std::unique_ptr<TKVXAO> Join(KVXJoinType type, const char* remainder, bool rightFirst = false) {
        TKVXFields lk = Items(rightFirst ? "R.K" : "L.K"), rk = Items(rightFirst ? "L.K" : "R.K");
        return std::make_unique<TKVXAOJoin>(this, Leaf("L"), remainder ? Condition(remainder) : nullptr,
                                            type == kjtCross ? nullptr : &rk, type == kjtCross ? nullptr : &lk,
                                            false, type, Leaf("R"));
    }

    std::vector<std::vector<Value>> left, right;
};

TEST_F(JoinOracleTest, EveryJoinKindGivesTheRowsOfANestedLoop) {
    const JoinCase cases[] = {
        {"cross", kjtCross, nullptr},
        {"inner", kjtInner, nullptr},
        {"left", kjtLeft, nullptr},
        {"right", kjtRight, nullptr},
        {"full", kjtFull, nullptr},
        // The remainder decides per equal-key pair; a preserved row without a passing pair
        // comes once with nulls.
        {"left with remainder", kjtLeft, "W - 100 < V"},
        {"right with remainder", kjtRight, "W - 100 < V"},
        {"full with remainder", kjtFull, "W - 100 < V"},
    };
    const size_t temp = TempTables();
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto join = Join(c.type, c.remainder);
        auto top = std::make_unique<TKVXAOTableExpr>(this, std::move(join));
        TKVXFields items = Items("L.K;V;R.K;W");
        top->SetSelectList(items, -1, false);
        top->Prepare(true);
        EXPECT_EQ(Sorted(Rows(*top)), Reference(c.type, c.remainder != nullptr));
    }
    EXPECT_EQ(TempTables(), temp);
}

TEST_F(JoinOracleTest, KeysGivenRightSideFirstAreTurnedRound) {
    auto join = Join(kjtLeft, nullptr, true);
    TKVXFields items = Items("L.K;V;R.K;W");
    join->SetSelectList(items, -1, false);
    join->Prepare(true);
    EXPECT_EQ(Sorted(Rows(*join)), Reference(kjtLeft, false));
}

TEST_F(LeafAndJoinTest, LeftJoinKeepsNullKeysOnceAndFullJoinOfTwoNullKeysGivesTwoRows) {
    MakeTable("A", {"K", "X"}, {{std::nullopt, 1}, {1, 2}});
    MakeTable("B", {"K", "Y"}, {{std::nullopt, 10}, {1, 20}, {1, 21}});
    for (KVXJoinType type : {kjtLeft, kjtFull}) {
        TKVXFields lk = Items("A.K"), rk = Items("B.K");
        auto join = std::make_unique<TKVXAOJoin>(this, Leaf("A"), nullptr, &rk, &lk, false, type, Leaf("B"));
        TKVXFields items = Items("X;Y");
        join->SetSelectList(items, -1, false);
        join->Prepare(true);
        std::vector<Row> expected = {{"1", "NULL"}, {"2", "20"}, {"2", "21"}};
        if (type == kjtFull) expected.push_back({"NULL", "10"});
        EXPECT_EQ(Sorted(Rows(*join)), Sorted(expected)) << static_cast<int>(type);
    }
}

// An inner join whose right input is smaller reads it as the merge's left input, unless a
// condition was placed on either input; the columns keep their order either way.
TEST_F(LeafAndJoinTest, InnerJoinSwapsToTheSmallerInputAndKeepsColumnOrder) {
    MakeTable("BIG", {"ID", "P"}, {{1, 10}, {2, 20}, {3, 30}, {2, 21}});
    MakeTable("SMALL", {"ID", "Q"}, {{2, 200}, {3, 300}});
    for (bool filtered : {false, true}) {
        TKVXFields lk = Items("BIG.ID"), rk = Items("SMALL.ID");
        auto big = Leaf("BIG");
        if (filtered) big->AoSetFilter(Condition("P > 0"));
        auto join = std::make_unique<TKVXAOJoin>(this, std::move(big), nullptr, &rk, &lk, false, kjtInner,
                                                 Leaf("SMALL"));
        TKVXAOJoin* raw = join.get();
        TKVXFields none;
        join->SetSelectList(none, -1, false);
        join->Prepare(true);
        EXPECT_EQ(raw->Swapped(), !filtered);
        // Column names: ID and ID_1 (NameResultColumns), in the order BIG's, then SMALL's.
        std::vector<std::string> names;
        for (int32_t c : join->ResultColumns()) names.push_back(join->Column(c).Name);
        EXPECT_EQ(names, (std::vector<std::string>{"ID", "P", "ID_1", "Q"}));
        EXPECT_EQ(Sorted(Rows(*join)),
                  Sorted({{"2", "20", "2", "200"}, {"2", "21", "2", "200"}, {"3", "30", "3", "300"}}));
    }
}

TEST_F(LeafAndJoinTest, JoinRefusals) {
    MakeTable("A", {"K", "X"}, {{1, 1}});
    MakeTable("B", {"K", "Y"}, {{1, 2}});
    struct Case {
        const char* what;
        const char* left;
        const char* right;
        int32_t code;
    };
    const Case cases[] = {
        {"both from one table", "A.K", "A.X", 10334},
        {"unknown field", "A.NOPE", "B.K", 10331},
        {"ambiguous field", "K", "B.K", 10331},
        {"different lengths", "A.K;A.X", "B.K", 10330},
    };
    const size_t temp = TempTables();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKVXFields lk = Items(c.left), rk = Items(c.right);
        EXPECT_EQ(quortest::NativeErrorOf([&] {
                      TKVXAOJoin join(this, Leaf("A"), nullptr, &rk, &lk, false, kjtInner, Leaf("B"));
                  }),
                  c.code);
    }
    TKVXFields none;
    EXPECT_EQ(quortest::NativeErrorOf([&] {
                  TKVXAOJoin join(this, Leaf("A"), nullptr, &none, &none, false, kjtInner, Leaf("B"));
              }),
              10333);
    // A select item qualified by neither the table's name nor its alias.
    auto leaf = Leaf("A", "X1");
    TKVXFields bad = Items("Q.K");
    EXPECT_EQ(quortest::NativeErrorOf([&] { leaf->SetSelectList(bad, -1, false); }), 30327);
    EXPECT_EQ(TempTables(), temp);
}

// A plan that fails while its rows are written (a value the result column cannot hold) leaves no
// temporary table behind once it is freed, and neither does a plan that finishes.
TEST_F(LeafAndJoinTest, NoTemporaryTableOutlivesAPlanAlsoWhenItFailsMidway) {
    std::vector<std::vector<Value>> rows;
    for (int32_t i = 0; i < 50; ++i) rows.push_back({i % 5, i});
    rows.push_back({9, 0});
    MakeTable("A", {"K", "X"}, rows);
    MakeTable("B", {"K", "Y"}, {{1, 1}, {9, 2}});
    const size_t temp = TempTables();
    {
        TKVXFields lk = Items("A.K"), rk = Items("B.K");
        auto join = std::make_unique<TKVXAOJoin>(this, Leaf("A"), nullptr, &rk, &lk, false, kjtInner, Leaf("B"));
        auto top = std::make_unique<TKVXAOTableExpr>(this, std::move(join));
        TKVXFields items;
        items.push_back(ExpressionItem("100 / (X - 0 * Y)", "Q"));
        top->SetSelectList(items, -1, false);
        EXPECT_NE(quortest::NativeErrorOf([&] { top->Prepare(true); }), 0);
        EXPECT_GT(TempTables(), temp) << "the join's result table exists while the plan does";
    }
    EXPECT_EQ(TempTables(), temp);
}

} // namespace

namespace {

// WHERE t1.K = t2.K AND t1.V > 3 AND t2.W < 105 AND t1.V < t2.W: one key pair comes out, the
// conditions on one table go to its leaf, the one over both to the join; the rows equal a nested
// loop. A field both tables have, unqualified, is ambiguous.
TEST_F(JoinOracleTest, WhereConditionsGiveJoinKeysAndGoToTheLowestOperator) {
    auto where = Condition("L.K = R.K AND L.V > 3 AND R.W < 110 AND L.V + 100 < R.W");
    auto l = Leaf("L");
    auto r = Leaf("R");
    TKVXFields lk, rk;
    EXPECT_EQ(ExpressionBindFields(*where, l.get(), r.get(), lk, rk), 1);
    ASSERT_EQ(lk.size(), 1u);
    EXPECT_EQ(lk[0].Qualifier + "." + lk[0].FieldName, "L.K");
    EXPECT_EQ(rk[0].Qualifier + "." + rk[0].FieldName, "R.K");
    TKVXAO* leftLeaf = l.get();
    TKVXAO* rightLeaf = r.get();
    auto join = std::make_unique<TKVXAOJoin>(this, std::move(l), nullptr, &rk, &lk, false, kjtInner, std::move(r));
    TKVXAO* joinOp = join.get();
    ExpressionPushConditions(*where, joinOp, nullptr, nullptr);
    EXPECT_EQ(where->Root, nullptr) << "every conjunct found an operator";
    ASSERT_NE(leftLeaf->Filter(), nullptr);
    ASSERT_NE(rightLeaf->Filter(), nullptr);
    ASSERT_NE(joinOp->Filter(), nullptr);
    auto top = std::make_unique<TKVXAOTableExpr>(this, std::move(join));
    TKVXFields items = Items("L.K;V;R.K;W");
    top->SetSelectList(items, -1, false);
    top->Prepare(true);
    std::vector<Row> expected;
    for (const auto& a : left)
        for (const auto& b : right)
            if (a[0] && b[0] && *a[0] == *b[0] && *a[1] > 3 && *b[1] < 110 && *a[1] + 100 < *b[1])
                expected.push_back({Text(a[0]), Text(a[1]), Text(b[0]), Text(b[1])});
    EXPECT_EQ(Sorted(Rows(*top)), Sorted(expected));

    auto ambiguous = Condition("K = R.K");
    auto l2 = Leaf("L");
    auto r2 = Leaf("R");
    TKVXFields a, b;
    EXPECT_EQ(quortest::NativeErrorOf([&] { ExpressionBindFields(*ambiguous, l2.get(), r2.get(), a, b); }), 10404);
}

// Nothing goes below an outer join: a condition on its preserved side must see the rows it adds.
TEST_F(JoinOracleTest, ConditionsStayAboveAnOuterJoin) {
    auto where = Condition("W IS NULL");
    auto join = Join(kjtLeft, nullptr);
    TKVXAO* joinOp = join.get();
    TKVXAO* rightLeaf = join->Right();
    ExpressionPushConditions(*where, joinOp, nullptr, nullptr);
    EXPECT_EQ(rightLeaf->Filter(), nullptr);
    ASSERT_NE(joinOp->Filter(), nullptr);
    TKVXFields items = Items("L.K;V;R.K;W");
    join->SetSelectList(items, -1, false);
    join->Prepare(true);
    std::vector<Row> expected;
    for (const auto& row : Reference(kjtLeft, false))
        if (row[3] == "NULL") expected.push_back(row);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Sorted(Rows(*join)), expected);
}

} // namespace

namespace {

// The read locks of a plan's source tables in a shared file: taken for every leaf, given back by
// AoUnlockSourceTables, and given back by a leaf freed while it holds its lock.
TEST_F(LeafAndJoinTest, ReadLocksOfSourceTablesAreTakenAndGivenBack) {
    MakeTable("A", {"K"}, {{1}}, {}, "shared");
    MakeTable("B", {"K"}, {{1}}, {}, "shared");
    auto locks = [] { return os::ProcessState::Current().ByteLocks().Count(); };
    const size_t before = locks();
    {
        TKVXFields lk = Items("A.K"), rk = Items("B.K");
        TKVXAOJoin join(this, Leaf("A", "", "shared"), nullptr, &rk, &lk, false, kjtInner, Leaf("B", "", "shared"));
        ASSERT_TRUE(join.AoOpenSourceTables());
        ASSERT_TRUE(join.AoLockSourceTables());
        const size_t held = locks();
        EXPECT_GT(held, before);
        EXPECT_TRUE(join.AoUnlockSourceTables());
        EXPECT_LT(locks(), held);
        ASSERT_TRUE(join.AoLockSourceTables());
        EXPECT_EQ(locks(), held);
    }
    EXPECT_EQ(locks(), before) << "the leaves gave their locks back when they went";
}

} // namespace
