// SELECT through the processor over tables on a real database file: filters, joins, grouping,
// DISTINCT, TOP and ORDER BY against answers computed from the rows themselves, the refusals of
// the grammar, and no temporary table left once the statement is gone.
#include "SqlDataSupport.h"

#include <functional>
#include <random>
#include <set>

using namespace sqltest;

namespace {

class SelectTest : public SqlTest {
protected:
    SelectTest() {
        std::mt19937 random(29);
        for (int32_t id = 1; id <= 60; ++id) {
            const Value g = random() % 6 == 0 ? Value() : Value(static_cast<int32_t>(random() % 4));
            const Value v = random() % 7 == 0 ? Value() : Value(static_cast<int32_t>(random() % 10));
            a_.push_back({id, g, v});
            if (random() % 2 == 0) b_.push_back({id, static_cast<int32_t>(random() % 8)});
        }
        b_.push_back({1000, 1});
        MakeTable("A", {"ID", "G", "V"}, a_, {"ID", "V"});
        MakeTable("B", {"ID", "W"}, b_);
    }
    std::vector<std::vector<Value>> a_, b_;
};

TEST_F(SelectTest, RowsMatchBruteForceAnswers) {
    const size_t temp = TempTables();
    {
        std::vector<Row> expected;
        for (const auto& r : a_)
            if (r[2] && *r[2] > 3) expected.push_back({Text(r[0]), Text(r[2])});
        EXPECT_EQ(Sql("select ID, V from A where V > 3 order by ID"), expected);
    }
    {
        // Inner and left joins, with a condition on the joined table.
        std::vector<Row> inner, left;
        for (const auto& r : a_) {
            bool matched = false;
            for (const auto& s : b_)
                if (s[0] == r[0]) {
                    if (*s[1] < 5) inner.push_back({Text(r[0]), Text(s[1])});
                    left.push_back({Text(r[0]), Text(s[1])});
                    matched = true;
                }
            if (!matched) left.push_back({Text(r[0]), "NULL"});
        }
        EXPECT_EQ(Sorted(Sql("select A.ID, B.W from A inner join B on A.ID = B.ID where B.W < 5")), Sorted(inner));
        EXPECT_EQ(Sorted(Sql("select x.ID, y.W from A x left outer join B y on x.ID = y.ID")), Sorted(left));
        // FULL: the left join's rows and B's rows without a partner.
        std::vector<Row> full = left;
        for (const auto& s : b_) {
            bool matched = false;
            for (const auto& r : a_) matched = matched || r[0] == s[0];
            if (!matched) full.push_back({"NULL", Text(s[1])});
        }
        EXPECT_EQ(Sorted(Sql("select A.ID, B.W from A full outer join B on A.ID = B.ID")), Sorted(full));
        EXPECT_EQ(Sql("select count(*) from A, B"), (std::vector<Row>{{std::to_string(a_.size() * b_.size())}}));
    }
    {
        // GROUP BY with HAVING, ordered by the group column descending.
        std::map<Value, std::pair<int64_t, int64_t>> groups;
        for (const auto& r : a_) {
            auto& [count, sum] = groups[r[1]];
            ++count;
            if (r[2]) sum += *r[2];
        }
        std::vector<Row> expected;
        for (auto it = groups.rbegin(); it != groups.rend(); ++it)
            if (it->second.first > 8)
                expected.push_back({Text(it->first), std::to_string(it->second.first), std::to_string(it->second.second)});
        EXPECT_EQ(Sql("select G, count(*), sum(V) as S from A group by G having count(*) > 8 order by G desc"), expected);
    }
    {
        std::set<Row> distinct;
        for (const auto& r : a_) distinct.insert({Text(r[1])});
        EXPECT_EQ(Sorted(Sql("select distinct G from A")), std::vector<Row>(distinct.begin(), distinct.end()));
        // TOP over an ORDER BY given as a column number, and a computed column.
        std::vector<Row> top;
        for (int32_t id = 60; id > 57; --id) top.push_back({std::to_string(id), std::to_string(id * 2)});
        EXPECT_EQ(Sql("select top 3 ID, ID * 2 as D from A order by 1 desc"), top);
    }
    {
        // Ordered by an indexed column with repeated values and nulls: nulls first, then the
        // values, equal ones in the order the rows were stored.
        std::vector<std::vector<Value>> rows = a_;
        std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x[2] < y[2]; });
        std::vector<Row> expected;
        for (const auto& r : rows) expected.push_back({Text(r[0]), Text(r[2])});
        EXPECT_EQ(Sql("select ID, V from A order by V"), expected);
    }
    EXPECT_EQ(TempTables(), temp) << "result tables go with their statement";
}

// Outer joins under a WHERE that drops the rows they pad with nulls are run as the narrower join
// (the WHERE then reaches the inputs and their indexes): the rows must stay those of the join as
// written, in the same order, and a WHERE that keeps padded rows must keep them.
TEST_F(SelectTest, OuterJoinsUnderANullRejectingWhereKeepTheirRows) {
    MakeTable("C", {"ID", "W"}, b_, {"W"});
    using Joined = std::vector<Value>;  // A's three columns, then B's two
    enum Kind { kLeft, kRight, kFull };
    auto join = [&](Kind kind) {
        std::vector<Joined> rows;
        std::vector<bool> bUsed(b_.size(), false);
        for (const auto& r : a_) {
            bool matched = false;
            for (size_t j = 0; j < b_.size(); ++j)
                if (r[0] && b_[j][0] && *r[0] == *b_[j][0]) {
                    rows.push_back({r[0], r[1], r[2], b_[j][0], b_[j][1]});
                    matched = bUsed[j] = true;
                }
            if (!matched && kind != kRight) rows.push_back({r[0], r[1], r[2], Value(), Value()});
        }
        for (size_t j = 0; j < b_.size(); ++j)
            if (!bUsed[j] && kind != kLeft) rows.push_back({Value(), Value(), Value(), b_[j][0], b_[j][1]});
        return rows;
    };
    // Comparisons as the engine makes them: a null operand makes = < > BETWEEN false, <> true.
    auto less = [](const Value& v, int32_t k) { return v && *v < k; };
    struct Case {
        const char* written;
        Kind kind;
        std::function<bool(const Joined&)> where;
    };
    const std::vector<Case> cases = {
        {"A left outer join C on A.ID = C.ID where C.W < 5", kLeft, [&](const Joined& j) { return less(j[4], 5); }},
        {"A left outer join C on A.ID = C.ID where C.W = 3 and A.V > 2", kLeft,
         [](const Joined& j) { return j[4] == Value(3) && j[2] && *j[2] > 2; }},
        {"A left outer join C on A.ID = C.ID where A.V > 2", kLeft, [](const Joined& j) { return j[2] && *j[2] > 2; }},
        {"A left outer join C on A.ID = C.ID where C.W <> 3", kLeft, [](const Joined& j) { return j[4] != Value(3); }},
        {"A left outer join C on A.ID = C.ID where C.W is null", kLeft, [](const Joined& j) { return !j[4]; }},
        {"A left outer join C on A.ID = C.ID where C.W < 5 or A.V = 1", kLeft,
         [&](const Joined& j) { return less(j[4], 5) || j[2] == Value(1); }},
        {"A right outer join C on A.ID = C.ID where A.V between 2 and 6", kRight,
         [](const Joined& j) { return j[2] && *j[2] >= 2 && *j[2] <= 6; }},
        {"A full outer join C on A.ID = C.ID where A.G = 1", kFull, [](const Joined& j) { return j[1] == Value(1); }},
        {"A full outer join C on A.ID = C.ID where C.W >= 4", kFull, [](const Joined& j) { return j[4] && *j[4] >= 4; }},
        {"A full outer join C on A.ID = C.ID where 2 < A.V and C.W <= 6", kFull,
         [](const Joined& j) { return j[2] && *j[2] > 2 && j[4] && *j[4] <= 6; }},
    };
    for (const Case& c : cases) {
        std::vector<Row> expected;
        for (const Joined& j : join(c.kind))
            if (c.where(j)) expected.push_back({Text(j[0]), Text(j[2]), Text(j[3]), Text(j[4])});
        const std::string select = std::string("select A.ID, A.V, C.ID, C.W from ") + c.written;
        const std::vector<Row> rows = Sql(select);
        EXPECT_EQ(Sorted(rows), Sorted(expected)) << select;
        // A WHERE that is one OR (which the planner leaves above the join) gives the written
        // join's rows in the written join's order.
        EXPECT_EQ(rows, Sql(select + " or 1 = 0")) << select;
    }
}

// A join whose one input has a unique index on the join key and whose other input is narrowed
// to a few rows reads the indexed table by lookups: the rows and their order must be those of
// the merge over both whole inputs (which a condition on both inputs, kept above the join,
// brings about).
TEST_F(SelectTest, JoinsByUniqueKeyLookupsGiveTheMergesRows) {
    std::mt19937 random(31);
    std::vector<std::vector<Value>> heads, lines;
    for (int32_t id = 1; id <= 300; ++id) heads.push_back({id * 2, static_cast<int32_t>(random() % 100)});
    for (int32_t n = 1; n <= 900; ++n) {
        // Keys past the heads' range and null keys find no partner.
        const Value key = n % 50 == 0 ? Value() : Value(static_cast<int32_t>(random() % 700));
        lines.push_back({n, key, static_cast<int32_t>(random() % 60)});
    }
    MakeTable("H", {"ID", "X"}, heads, {"ID"}, true);
    MakeTable("L", {"N", "K", "W"}, lines, {"W"});
    struct Case {
        const char* from;
        bool padded;  // lines without a passing partner stay, with nulls
        std::function<bool(const std::vector<Value>&, const std::vector<Value>*)> pass;
    };
    const std::vector<Case> cases = {
        {"H inner join L on H.ID = L.K where L.W = 3", false,
         [](const auto& l, const auto* h) { return h && l[2] == Value(3); }},
        {"L inner join H on L.K = H.ID where L.W = 7 and H.X > 40", false,
         [](const auto& l, const auto* h) { return h && l[2] == Value(7) && *(*h)[1] > 40; }},
        {"L left outer join H on L.K = H.ID where L.W = 5", true, [](const auto& l, const auto*) { return l[2] == Value(5); }},
        {"L left outer join H on L.K = H.ID and H.X < 50 where L.W = 11", true,
         [](const auto& l, const auto*) { return l[2] == Value(11); }},
        {"H right outer join L on H.ID = L.K where L.W between 20 and 21", true,
         [](const auto& l, const auto*) { return l[2] && *l[2] >= 20 && *l[2] <= 21; }},
    };
    for (const Case& c : cases) {
        const bool remainder = std::string(c.from).find("H.X < 50") != std::string::npos;
        std::vector<Row> expected;
        for (const auto& l : lines) {
            const std::vector<Value>* partner = nullptr;
            for (const auto& h : heads)
                if (l[1] && h[0] == l[1] && (!remainder || *h[1] < 50)) partner = &h;
            if (!c.pass(l, partner)) continue;
            if (partner) expected.push_back({Text(l[0]), Text((*partner)[0]), Text((*partner)[1])});
            else if (c.padded) expected.push_back({Text(l[0]), "NULL", "NULL"});
        }
        const std::string select = std::string("select L.N, H.ID, H.X from ") + c.from;
        const std::vector<Row> rows = Sql(select);
        EXPECT_EQ(Sorted(rows), Sorted(expected)) << select;
        EXPECT_EQ(rows, Sql(select + " or L.N = -1 and H.ID = -1")) << select;
    }
}

TEST_F(SelectTest, StarSelectsEveryColumnOfTheTable) {
    std::vector<Row> expected;
    for (const auto& r : b_) expected.push_back({Text(r[0]), Text(r[1])});
    EXPECT_EQ(Sorted(Sql("select * from B")), Sorted(expected));
    EXPECT_EQ(Sorted(Sql("select q.* from B q")), Sorted(expected));
}

// ORDER BY may name a column of the sources that the select list leaves out, and may qualify a
// name that several tables have; the result shows only the select list.
TEST_F(SelectTest, OrderByReachesSourceColumnsAndQualifiedNames) {
    std::vector<std::vector<Value>> byW = b_;
    std::sort(byW.begin(), byW.end(), [](const auto& x, const auto& y) {
        return std::make_pair(*x[1], *x[0]) < std::make_pair(*y[1], *y[0]);
    });
    std::vector<Row> ids, joined;
    for (const auto& r : byW) {
        ids.push_back({Text(r[0])});
        if (*r[0] <= 60) joined.push_back({Text(r[0])});
    }
    EXPECT_EQ(Sql("select ID from B order by W, ID"), ids);
    EXPECT_EQ(Sql("select x.ID from A x inner join B y on x.ID = y.ID order by y.W, x.ID"), joined);
    std::vector<Row> descending;
    for (auto it = b_.rbegin(); it != b_.rend(); ++it)
        if (*(*it)[0] <= 60) descending.push_back({Text((*it)[0]), Text((*it)[1])});
    EXPECT_EQ(Sql("select A.ID, B.W from A, B where A.ID = B.ID order by B.ID desc"), descending);
    // Groups have no source column to order by.
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("select G, count(*) from A group by G order by V"); }),
              kKVXErrOrderByColumn);
}

// What a dataset does when it opens on the result: it loads the cursor's field definitions
// again. The select list must survive that: its columns only (not the hidden ones the WHERE,
// ORDER BY or an aggregate read), in its order, under its names.
TEST_F(SelectTest, ResultShowsTheSelectListAfterItsFieldsAreReloaded) {
    struct Case {
        const char* sql;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"select W from B where ID > 3 order by ID", {"W"}},
        {"select sum(V) as S from A where G = 1", {"S"}},
        {"select V, ID from A", {"V", "ID"}},
    };
    for (const Case& c : cases) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(c.sql);
        TKVXCursor* cursor = processor.Execute();
        ASSERT_NE(cursor, nullptr) << c.sql;
        cursor->LoadFieldDefs();
        ASSERT_TRUE(cursor->VisibleFieldDefs) << c.sql;
        std::vector<std::string> names;
        for (int32_t i = 0; i < cursor->VisibleFieldDefs->Count(); ++i) names.push_back(cursor->VisibleFieldDefs->Items(i)->Name);
        EXPECT_EQ(names, c.names) << c.sql;
    }
}

// MEMORY before a table name in FROM reads the process's in-memory database.
TEST_F(SelectTest, FromMemoryReadsTheInMemoryTable) {
    MakeIndexedTable("M", {"K"}, {{7}, {3}}, {}, "MEMORY");
    EXPECT_EQ(Sql("select K from memory M order by K"), (std::vector<Row>{{"3"}, {"7"}}));
    EXPECT_NE(quortest::NativeErrorOf([&] { Sql("select K from M"); }), 0) << "not a table of the file";
}

TEST_F(SelectTest, JoinFormsAndTopWithAFirstRow) {
    // USING and NATURAL pair the columns of one name; the columns come in table order, the
    // second ID renamed.
    std::vector<Row> inner, leftOn, cross;
    for (const auto& r : a_) {
        bool matched = false;
        for (const auto& s : b_) {
            cross.push_back({Text(r[0]), Text(s[1])});
            if (s[0] != r[0]) continue;
            inner.push_back({Text(r[0]), Text(r[1]), Text(r[2]), Text(s[0]), Text(s[1])});
            if (*s[1] == 1) {
                leftOn.push_back({Text(r[0]), Text(s[1])});
                matched = true;
            }
        }
        if (!matched) leftOn.push_back({Text(r[0]), "NULL"});
    }
    EXPECT_EQ(Sorted(Sql("select * from A join B using (ID)")), Sorted(inner));
    EXPECT_EQ(Sorted(Sql("select * from A natural join B")), Sorted(inner));
    EXPECT_EQ(Sorted(Sql("select A.ID, B.W from A cross join B")), Sorted(cross));
    // The whole ON decides which pairs an outer join makes; every left row stays.
    EXPECT_EQ(Sorted(Sql("select A.ID, B.W from A left join B on A.ID = B.ID and B.W = 1")), Sorted(leftOn));
    EXPECT_EQ(Sorted(Sql("select x.ID, y.W from (A x inner join B y on x.ID = y.ID) where y.W = 1")),
              [&] {
                  std::vector<Row> rows;
                  for (const auto& r : leftOn)
                      if (r[1] != "NULL") rows.push_back(r);
                  return Sorted(rows);
              }());

    // TOP count, first: three rows from the fifth on.
    EXPECT_EQ(Sql("select top 3, 5 ID from A order by ID"), (std::vector<Row>{{"5"}, {"6"}, {"7"}}));
    EXPECT_EQ(Sql("select top 2 ID from A order by ID desc"), (std::vector<Row>{{"60"}, {"59"}}));

    // Aliases with AS, without it and quoted name the result's columns.
    TKVXSQLProcessor processor(this);
    processor.SetSQL("select ID x, G as y, V 'z' from A");
    TKVXCursor* cursor = processor.Execute();
    ASSERT_NE(cursor, nullptr);
    const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
    ASSERT_EQ(shown.Count(), 3);
    EXPECT_EQ(shown.Items(0)->Name, "x");
    EXPECT_EQ(shown.Items(1)->Name, "y");
    EXPECT_EQ(shown.Items(2)->Name, "z");
}

TEST_F(SelectTest, LastAutoincReadsTheTablesCounter) {
    auto cursor = MakeAutoincTable("Z");
    TKVXPlanTable z(std::move(cursor), "db", false);
    z.Open();
    for (int32_t a = 0; a < 3; ++a) {
        z.BeginAppend();
        TKVXVariant v;
        v.SetAsInteger(a);
        z.SetValue(v, 1);
        z.Post(false);
    }
    EXPECT_EQ(Sql("select top 1 lastautoinc(Z, ID) as L from A"), (std::vector<Row>{{"3"}}));
    EXPECT_NE(quortest::NativeErrorOf([&] { Sql("select lastautoinc(NOPE, ID) from A"); }), 0);
}

TEST_F(SelectTest, Refusals) {
    struct Case {
        const char* sql;
        int32_t code;
    };
    const Case cases[] = {
        {"select 1", kKVXErrSelectFromExpected},
        {"select ID from A order by NOPE", kKVXErrOrderByColumn},
        {"select ID from A order by 3", kKVXErrOrderByNumber},
        {"select ID from A x y", kKVXErrSelectLeftover},
        {"select ID from", kKVXErrUnexpectedEnd},
        {"select top x ID from A", 30158},
        {"select top 3, x ID from A", 30159},
        {"select ID from A left outer B", 30174},
        {"select ID from A left where B", 30175},
        {"select ID from A join B using ID", 30167},
        {"select ID from A group ID", 30185},
        {"select ID from A password x", 30178},
        {"select ID from ( , A)", 30179},
    };
    for (const Case& c : cases) EXPECT_EQ(quortest::NativeErrorOf([&] { Sql(c.sql); }), c.code) << c.sql;
    std::string message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("select *, ID from A"); }, &message), kKVXErrSelectFromExpected);
    EXPECT_NE(message.find("Token 'FROM' expected, but ',' found at line 1, column 9"), std::string::npos) << message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("select 1"); }, &message), 30184);
    EXPECT_NE(message.find("Token 'FROM' expected, but '1' found at line 1, column 8"), std::string::npos) << message;
}

} // namespace
