// Set operations, projection, DISTINCT, GROUP BY with HAVING and TOP over real tables, against
// references computed from the rows.
#include "PlanTestSupport.h"

#include <map>
#include <random>
#include <set>

using namespace plantest;

namespace {

// Runs plan operators over small tables and compares the rows they give with references worked out
// in plain C++ from the same data, or written by hand. A test wraps table leaves in an operator,
// which takes ownership of its children, then gives it a select list and, where needed, a filter,
// order or row limit. Prepare comes after those settings, and Rows then reads the result as texts.
// Refusals are checked on the constructor or on SetSelectList, before any Prepare. Several tests
// count the temporary tables before building operators and expect the same count once these are
// destroyed.
class SetAndGroupTest : public PlanTest {
protected:
    // SELECT <names> FROM table, as a projection.
    std::unique_ptr<TKVXAO> Select(const std::string& table, const std::string& names) {
        auto p = std::make_unique<TKVXAOTableExpr>(this, Leaf(table));
        TKVXFields items = Items(names);
        p->SetSelectList(items, -1, false);
        return p;
    }
    // A is null for about one row in five and otherwise 0 to 5; B is null for about one in four
    // and otherwise 0 to 2. That allows at most 7 * 4 = 28 different rows, so the 30 rows of T1
    // are certain to hold duplicates. The generator's sequence is fixed by the standard, so a seed
    // gives the same rows on each run.
    static std::vector<std::vector<Value>> RandomRows(uint32_t seed, int32_t count) {
        std::mt19937 random(seed);
        std::vector<std::vector<Value>> rows;
        for (int32_t i = 0; i < count; ++i) {
            Value a = random() % 5 == 0 ? Value() : Value(static_cast<int32_t>(random() % 6));
            Value b = random() % 4 == 0 ? Value() : Value(static_cast<int32_t>(random() % 3));
            rows.push_back({a, b});
        }
        return rows;
    }
};

TEST_F(SetAndGroupTest, SetOperationsMatchAReferenceWithNulls) {
    const auto t1 = RandomRows(1, 30), t2 = RandomRows(2, 20);
    MakeTable("T1", {"A", "B"}, t1);
    MakeTable("T2", {"A", "B"}, t2);
    auto row = [](const std::vector<Value>& r) { return Row{Text(r[0]), Text(r[1])}; };
    std::vector<Row> all1, all2;
    for (const auto& r : t1) all1.push_back(row(r));
    for (const auto& r : t2) all2.push_back(row(r));
    // Building sets removes the duplicates within each table, as the distinct operations must.
    // Their order is that of the texts, where "NULL" comes after the digits, so it can't serve to
    // check the key order of the result.
    const std::set<Row> s1(all1.begin(), all1.end()), s2(all2.begin(), all2.end());

    struct Case {
        const char* name;
        uint8_t operation;
        bool distinct;
        std::vector<Row> expected;
    };
    std::vector<Row> unionAll = all1;
    unionAll.insert(unionAll.end(), all2.begin(), all2.end());
    // Only u starts as a copy of s1; i and e start empty.
    std::set<Row> u = s1, i, e;
    u.insert(s2.begin(), s2.end());
    // Each distinct row of T1 goes to exactly one of the two sets. A row found in T2 alone reaches
    // neither, which makes EXCEPT one-sided.
    for (const auto& r : s1) (s2.count(r) ? i : e).insert(r);
    const Case cases[] = {
        {"union all", ksoUnion, false, unionAll},
        {"union", ksoUnion, true, {u.begin(), u.end()}},
        {"intersect", ksoIntersect, true, {i.begin(), i.end()}},
        {"except", ksoExcept, true, {e.begin(), e.end()}},
    };
    const size_t temp = TempTables();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TKVXAOUnion op(this, Select("T1", "A;B"), nullptr, c.distinct, false, c.operation, Select("T2", "A;B"));
        // An empty select list; the expected rows still hold both A and B. Dereferencing the
        // temporary pointer gives an lvalue to pass, and the list lives until the end of this
        // statement.
        op.SetSelectList(*std::make_unique<TKVXFields>(), -1, false);
        op.Prepare(true);
        const std::vector<Row> rows = Rows(op);
        // UNION ALL is compared unsorted because its order is part of what is expected.
        if (c.operation == ksoUnion && !c.distinct) {
            // Every row of the first query, in its order, then every row of the second.
            EXPECT_EQ(rows, c.expected);
        } else {
            // Distinct rows in key order (nulls first).
            EXPECT_EQ(Sorted(rows), c.expected);
            std::vector<Row> keys;
            for (const auto& r : rows) keys.push_back(r);
            // Compares column by column, as numbers, with null lowest: {NULL, 2} comes before {0,
            // 1}, and {0, NULL} before {0, 1}.
            auto less = [](const Row& x, const Row& y) {
                for (size_t k = 0; k < x.size(); ++k) {
                    if (x[k] == y[k]) continue;
                    if (x[k] == "NULL") return true;
                    if (y[k] == "NULL") return false;
                    return std::stoi(x[k]) < std::stoi(y[k]);
                }
                // Equal rows must compare as not less, since std::is_sorted needs a strict
                // ordering. It therefore accepts equal neighbours; a duplicate is caught by the
                // comparison with the expected rows above.
                return false;
            };
            EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), less));
        }
    }
    // Each operator is local to its loop pass, so it is already destroyed when the tables are
    // counted.
    EXPECT_EQ(TempTables(), temp);
}

// BLOB columns: UNION with or without ALL keeps them; INTERSECT and EXCEPT refuse them.
TEST_F(SetAndGroupTest, BlobColumnsStayInUnionsAndAreRefusedByIntersectAndExcept) {
    // Both tables get one row with A = 1 and PIC never assigned, so the two rows are alike. They
    // are built by hand because MakeTable is for integer columns.
    for (const char* name : {"P1", "P2"}) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "A", kftInteger);
        quortest::AddField(fields, "PIC", kftBlob);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        TKVXPlanTable t(std::move(cursor), "db", false);
        t.Open();
        t.BeginAppend();
        TKVXVariant v;
        v.SetAsInteger(1);
        t.SetValue(v, 0);
        t.Post(false);
    }
    const size_t temp = TempTables();
    for (bool distinct : {false, true}) {
        TKVXAOUnion op(this, Select("P1", "A;PIC"), nullptr, distinct, false, ksoUnion, Select("P2", "A;PIC"));
        EXPECT_EQ(op.ColumnCount(), 2) << distinct;
        op.SetSelectList(*std::make_unique<TKVXFields>(), -1, false);
        op.Prepare(true);
        // One row from each table gives two; with distinct the two alike rows become one.
        EXPECT_EQ(Rows(op).size(), distinct ? 1u : 2u);
    }
    for (uint8_t operation : {ksoIntersect, ksoExcept})
        EXPECT_EQ(quortest::NativeErrorOf([&] {
                      // The lambda does nothing but construct the operator, so the refusal has to
                      // come from the constructor.
                      TKVXAOUnion op(this, Select("P1", "A;PIC"), nullptr, true, false, operation,
                                     Select("P2", "A;PIC"));
                  }),
                  kKVXErrSetOperationColumnType);
    EXPECT_EQ(TempTables(), temp);
}

TEST_F(SetAndGroupTest, GroupByWithHavingMatchesAReference) {
    const auto rows = RandomRows(3, 200);
    MakeTable("G", {"A", "B"}, rows);
    // SELECT A, COUNT(*), SUM(B), MIN(B) FROM G GROUP BY A HAVING COUNT(*) > 30
    std::map<Value, std::tuple<int64_t, int64_t, bool, int32_t>> reference;
    // An empty optional orders before any value, so walking this map gives the null group first
    // and then rising A, the order the operator is expected to deliver.
    for (const auto& r : rows) {
        // A new group starts with zeros and false. The names are references into the map entry, so
        // the changes below stay there.
        auto& [count, sum, any, min] = reference[r[0]];
        ++count;
        if (r[1]) {
            sum += *r[1];
            // The flag is needed because min starts at 0: for B values 2 and 1 it becomes 2, then
            // 1, while a plain minimum would stay at 0. A group whose B values are all null keeps
            // the flag false and gives NULL for sum and minimum, though its rows are still
            // counted.
            min = any ? std::min(min, *r[1]) : *r[1];
            any = true;
        }
    }
    std::vector<Row> expected;
    for (const auto& [a, agg] : reference) {
        const auto& [count, sum, any, min] = agg;
        if (count > 30)
            expected.push_back({Text(a), std::to_string(count), any ? std::to_string(sum) : "NULL",
                                any ? std::to_string(min) : "NULL"});
    }
    const size_t temp = TempTables();
    TKVXFields group = Items("A");
    TKVXFields items = Items("A");
    items.push_back(ExpressionItem("COUNT(*)", "N"));
    items.push_back(ExpressionItem("SUM(B)", "S"));
    items.push_back(ExpressionItem("MIN(B)", "M"));
    auto g = std::make_unique<TKVXAOGroupBy>(this, Leaf("G"), -1, &items, &group);
    g->SetSelectList(items, -1, false);
    // Set on the grouping and not on the leaf, the condition applies to finished groups, as HAVING
    // does. It repeats the aggregate instead of using the alias N.
    g->AoSetFilter(Condition("COUNT(*) > 30"));
    g->Prepare(true);
    const std::vector<Row> got = Rows(*g);
    EXPECT_EQ(got, expected) << "groups in key order, nulls first";
    // The operator has to be gone before the temporary tables are counted.
    g.reset();
    EXPECT_EQ(TempTables(), temp);
}

TEST_F(SetAndGroupTest, GroupingWithoutGroupListGivesOneRowAlsoForNoInput) {
    MakeTable("E", {"A", "B"}, {{1, 2}, {3, 4}});
    for (const char* where : {"A > 0", "A > 100"}) {
        SCOPED_TRACE(where);
        auto leaf = Leaf("E");
        leaf->AoSetFilter(Condition(where));
        TKVXFields items;
        items.push_back(ExpressionItem("COUNT(*)", "N"));
        // A null group list stands for a query without GROUP BY: the whole input is one group,
        // even when the filter leaves no rows, and the count is then 0.
        auto g = std::make_unique<TKVXAOGroupBy>(this, std::move(leaf), -1, &items, nullptr);
        g->SetSelectList(items, -1, false);
        g->Prepare(true);
        EXPECT_EQ(Rows(*g), (std::vector<Row>{{std::string(where) == "A > 0" ? "2" : "0"}}));
    }
    // With a group list, no input gives no row.
    auto leaf = Leaf("E");
    leaf->AoSetFilter(Condition("A > 100"));
    TKVXFields group = Items("A");
    TKVXFields items = Items("A");
    items.push_back(ExpressionItem("COUNT(*)", "N"));
    auto g = std::make_unique<TKVXAOGroupBy>(this, std::move(leaf), -1, &items, &group);
    g->SetSelectList(items, -1, false);
    g->Prepare(true);
    EXPECT_TRUE(Rows(*g).empty());
}

TEST_F(SetAndGroupTest, GroupByRefusals) {
    MakeTable("E", {"A", "B"}, {{1, 2}});
    TKVXFields group = Items("A");
    TKVXFields items = Items("A;B");
    TKVXAOGroupBy g(this, Leaf("E"), -1, &items, &group);
    // B is neither grouped nor inside an aggregate. The constructor, outside the lambda, accepts
    // the items; SetSelectList refuses them.
    EXPECT_EQ(quortest::NativeErrorOf([&] { g.SetSelectList(items, -1, false); }), 10342);
    TKVXFields unknown = Items("NOPE");
    // An unknown group field is refused earlier, by the constructor.
    EXPECT_EQ(quortest::NativeErrorOf([&] { TKVXAOGroupBy h(this, Leaf("E"), -1, &items, &unknown); }), 20245);
}

// DISTINCT over rows that differ only outside the select list, duplicates not adjacent.
TEST_F(SetAndGroupTest, DistinctDropsDuplicatesThatAreNotAdjacent) {
    // No two neighbours share a value of A, so comparing each row just with the one before would
    // keep all six.
    MakeTable("D", {"A", "B"}, {{1, 1}, {2, 2}, {1, 3}, {std::nullopt, 4}, {2, 5}, {std::nullopt, 6}});
    auto p = std::make_unique<TKVXAOTableExpr>(this, Leaf("D"));
    TKVXFields items = Items("A");
    p->SetSelectList(items, -1, true);
    p->Prepare(true);
    EXPECT_EQ(Sorted(Rows(*p)), Sorted({{"1"}, {"2"}, {"NULL"}}));
}

// TOP n of 10 rows; with a first row; with ORDER BY the first rows in that order.
TEST_F(SetAndGroupTest, TopKeepsTheRowsAskedForInOrder) {
    std::vector<std::vector<Value>> rows;
    // 7 and 10 have no common factor, so K takes each value from 0 to 9 once. Without ties, ORDER
    // BY K has a single right answer.
    for (int32_t i = 1; i <= 10; ++i) rows.push_back({i, (i * 7) % 10});
    MakeTable("T", {"ID", "K"}, rows);
    // A first of -1 means that no first row is given. Otherwise it counts from 1: first 5 with
    // count 3 gives rows 5, 6 and 7.
    struct Case {
        int64_t first, count;
        const char* orderBy;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {-1, 3, nullptr, {"1", "2", "3"}},
        {5, 3, nullptr, {"5", "6", "7"}},
        // K: 7 4 1 8 5 2 9 6 3 0 for IDs 1..10.
        {-1, 5, "K", {"10", "3", "6", "9", "2"}},
    };
    const size_t temp = TempTables();
    for (const Case& c : cases) {
        auto top = std::make_unique<TKVXAOSQLTopRowCount>(this, Select("T", "ID;K"));
        TKVXFields items = Items("ID");
        // K is left out of the select list, so the ordered case also shows that sorting can use a
        // column that isn't returned.
        top->SetSelectList(items, -1, false);
        top->AoSetTop(c.first, c.count);
        if (c.orderBy) top->SetOrderBy(c.orderBy, "", "");
        top->Prepare(true);
        std::vector<std::string> ids;
        for (const auto& r : Rows(*top)) ids.push_back(r[0]);
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_EQ(TempTables(), temp);
}

TEST_F(SetAndGroupTest, ColumnNamesAreMadeUnique) {
    MakeTable("X", {"ID"}, {{1}});
    // Three children each with a column ID: ID, ID_1, ID_12.
    TKVXFields a = Items("X1.ID"), b = Items("X2.ID");
    // The fourth argument names the join field of the right child, X2, and the fifth that of the
    // left one, X1. The second join keeps this order.
    auto j1 = std::make_unique<TKVXAOJoin>(this, Leaf("X", "X1"), nullptr, &b, &a, false, kjtInner, Leaf("X", "X2"));
    TKVXFields c = Items("X1.ID"), d = Items("X3.ID");
    TKVXAOJoin j2(this, std::move(j1), nullptr, &d, &c, false, kjtInner, Leaf("X", "X3"));
    std::vector<std::string> names;
    for (int32_t i = 0; i < j2.ColumnCount(); ++i) names.push_back(j2.Column(i).Name);
    EXPECT_EQ(names, (std::vector<std::string>{"ID", "ID_1", "ID_12"}));
    // Unnamed expressions: "Expr" and up to six digits, two of them named differently.
    auto p = std::make_unique<TKVXAOTableExpr>(this, Leaf("X"));
    TKVXFields items;
    items.push_back(ExpressionItem("ID + 1"));
    items.push_back(ExpressionItem("ID + 2"));
    p->SetSelectList(items, -1, false);
    // SelectedColumns gives positions to look up with Column. The names are already settled here,
    // before Prepare.
    const std::string e1 = p->Column(p->SelectedColumns()[0]).Name, e2 = p->Column(p->SelectedColumns()[1]).Name;
    EXPECT_EQ(e1.rfind("Expr", 0), 0u);
    EXPECT_LE(e1.size(), 10u);
    EXPECT_NE(e1, e2);
    p->Prepare(true);
    EXPECT_EQ(Rows(*p), (std::vector<Row>{{"2", "3"}}));
    TKVXFields unknown = Items("NOPE");
    auto q = std::make_unique<TKVXAOTableExpr>(this, Leaf("X"));
    EXPECT_EQ(quortest::NativeErrorOf([&] { q->SetSelectList(unknown, -1, false); }), 10305);
}

} // namespace

namespace {

// DISTINCT and ORDER BY on a leaf read through its cursor: one row per value, in order; ORDER BY
// DESC on a projection's result.
TEST_F(SetAndGroupTest, DistinctAndOrderByOnALeafAndOnAProjection) {
    // The leaf does the selecting, DISTINCT and ordering itself, with no projection above it. The
    // result is compared unsorted, so both its order and its lack of duplicates are checked.
    MakeTable("D", {"A", "B"}, {{3, 1}, {1, 2}, {3, 3}, {2, 4}, {1, 5}});
    auto leaf = Leaf("D");
    TKVXFields items = Items("A");
    leaf->SetSelectList(items, -1, true);
    leaf->SetOrderBy("A", "", "");
    leaf->Prepare(true);
    EXPECT_EQ(Rows(*leaf), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));

    auto p = Select("D", "A;B");
    // The first list names the sort fields, the second those among them that run descending, so B
    // has to appear in both.
    p->SetOrderBy("B", "B", "");
    p->Prepare(true);
    std::vector<std::string> bs;
    for (const auto& r : Rows(*p)) bs.push_back(r[1]);
    EXPECT_EQ(bs, (std::vector<std::string>{"5", "4", "3", "2", "1"}));
}

// GROUP BY the alias of a computed select item groups by the computed column (computed by the
// projection below the grouping).
TEST_F(SetAndGroupTest, GroupByTheAliasOfAComputedItem) {
    MakeTable("G", {"A", "B"}, {{1, 10}, {2, 10}, {3, 20}, {4, 20}, {5, 20}});
    auto p = std::make_unique<TKVXAOTableExpr>(this, Leaf("G"));
    TKVXFields inner;
    inner.push_back(ExpressionItem("B / 10", "TENS"));
    const TKVXFields more = Items("A");
    // A has to pass through the projection as well, because SUM(A) in the grouping above reads it
    // from there.
    inner.insert(inner.end(), more.begin(), more.end());
    p->SetSelectList(inner, -1, false);
    TKVXFields items = Items("TENS");
    items.push_back(ExpressionItem("SUM(A)", "S"));
    TKVXFields group = Items("TENS");
    auto g = std::make_unique<TKVXAOGroupBy>(this, std::move(p), -1, &items, &group);
    g->SetSelectList(items, -1, false);
    g->Prepare(true);
    // B / 10 gives 1 for the first two rows and 2 for the other three, so the sums of A are 1 + 2
    // = 3 and 3 + 4 + 5 = 12.
    EXPECT_EQ(Rows(*g), (std::vector<Row>{{"1", "3"}, {"2", "12"}}));
}

} // namespace
