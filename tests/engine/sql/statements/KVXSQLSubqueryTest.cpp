// Sub-selects inside expressions through the processor: scalar, IN, EXISTS, ANY / SOME and ALL,
// correlated and not, against answers computed from random rows; how often each kind runs; the
// shape errors; case in IN over a sub-select against an IN list; and a dataset filter that
// holds a sub-select, refused.
#include "SqlDataSupport.h"

#include "engine/sql/expr/KVXExpression.h"

#include <functional>
#include <map>
#include <random>

using namespace sqltest;

namespace {

// The fixture keeps each table twice: as engine tables O and I, and as the vectors o_ and i_. The
// SQL reads the tables and the expected rows are worked out from the vectors, so a test that
// changed one without the other would compare unrelated data.
class SubqueryTest : public SqlTest {
protected:
    SubqueryTest() {
        std::mt19937 random(114);
        // About one value in seven is null; the others lie from 0 to range - 1, so K runs from 0
        // to 5 and X and Y from 0 to 9.
        auto value = [&](int32_t range) {
            return random() % 7 == 0 ? Value() : Value(static_cast<int32_t>(random() % range));
        };
        for (int32_t id = 1; id <= 24; ++id) o_.push_back({id, value(6), value(10)});
        for (int32_t id = 1; id <= 30; ++id) i_.push_back({id, value(6), value(10)});
        // A group of the outer query with no inner rows, and an inner null key.
        o_.push_back({25, 9, 4});
        // The tables are made last, when the vectors already hold every row, including the added
        // row with K 9.
        MakeTable("O", {"ID", "K", "X"}, o_);
        MakeTable("I", {"ID", "K", "Y"}, i_);
    }

    // Nulls ordered before every value, two nulls equal: how ANY, ALL and IN over a sub-select
    // compare.
    static int32_t Ordered(const Value& a, const Value& b) {
        // The sign tells the order: a null against 3 gives -1, 3 against a null gives 1, and two
        // nulls give 0. So a null X is found by IN when the sub-select returns a null.
        if (!a || !b) return !a && !b ? 0 : !a ? -1 : 1;
        return *a < *b ? -1 : *a > *b ? 1 : 0;
    }
    // The inner Y values, all of them or those whose K equals `k` (a null k matches nothing).
    std::vector<Value> Ys(std::optional<Value> k = std::nullopt) const {
        // The two levels of optional keep "no key given" apart from "the key is null": Ys()
        // returns every Y, while Ys(r[1]) with a null K returns nothing. Null Y values stay in the
        // result, so its size agrees with count(*).
        std::vector<Value> ys;
        for (const auto& r : i_)
            if (!k || (*k && r[1] == *k)) ys.push_back(r[2]);
        return ys;
    }
    // The ids of the outer rows that pass.
    std::vector<Row> Ids(const std::function<bool(const std::vector<Value>&)>& pass) const {
        // Ids come in the order of o_ and are compared unsorted, so these statements must return
        // rows in the order they were inserted.
        std::vector<Row> rows;
        for (const auto& r : o_)
            if (pass(r)) rows.push_back({Text(r[0])});
        return rows;
    }
    // Nulls are skipped as max() skips them; an empty or all-null list gives null, which the
    // callers must test before comparing.
    static Value Max(const std::vector<Value>& values) {
        Value m;
        for (const Value& v : values)
            if (v && (!m || *v > *m)) m = v;
        return m;
    }

    // Columns are read by position: 0 is ID, 1 is K, and 2 is X in o_ and Y in i_.
    std::vector<std::vector<Value>> o_, i_;
};

TEST_F(SubqueryTest, ResultsMatchBruteForceAnswers) {
    const Value maxY = Max(Ys());
    struct Case {
        const char* sql;
        std::vector<Row> expected;
    };
    // The outer value is the left operand, so the callback gets the sign of X against Y. An empty
    // list gives false.
    auto any = [](const Value& x, const std::vector<Value>& ys, auto holds) {
        for (const Value& y : ys)
            if (holds(Ordered(x, y))) return true;
        return false;
    };
    auto all = [](const Value& x, const std::vector<Value>& ys, auto holds) {
        for (const Value& y : ys)
            if (!holds(Ordered(x, y))) return false;
        return true;
    };
    const auto greater = [](int32_t c) { return c > 0; };
    const auto atLeast = [](int32_t c) { return c >= 0; };
    // A scalar comparison with = needs both sides non-null, hence the extra tests on r[2] and the
    // maximum. IN, ANY and ALL go through Ordered instead, where nulls take part.
    const Case cases[] = {
        {"select ID from O where X = (select max(Y) from I)",
         Ids([&](const auto& r) { return r[2] && r[2] == maxY; })},
        {"select ID from O where X = (select max(Y) from I where I.K = O.K)",
         Ids([&](const auto& r) {
             const Value m = Max(Ys(r[1]));
             return r[2] && m && r[2] == m;
         })},
        {"select ID from O where X in (select Y from I)",
         Ids([&](const auto& r) { return any(r[2], Ys(), [](int32_t c) { return c == 0; }); })},
        {"select ID from O where X not in (select Y from I where I.K = O.K)",
         Ids([&](const auto& r) { return !any(r[2], Ys(r[1]), [](int32_t c) { return c == 0; }); })},
        {"select ID from O where exists (select * from I where I.K = O.K and I.Y > 5)",
         Ids([&](const auto& r) {
             for (const Value& y : Ys(r[1]))
                 if (y && *y > 5) return true;
             return false;
         })},
        {"select ID from O where not exists (select ID, Y from I where I.K = O.K)",
         Ids([&](const auto& r) { return Ys(r[1]).empty(); })},
        {"select ID from O where X > any (select Y from I where I.K = O.K)",
         Ids([&](const auto& r) { return any(r[2], Ys(r[1]), greater); })},
        {"select ID from O where X > some (select Y from I)", Ids([&](const auto& r) { return any(r[2], Ys(), greater); })},
        // ALL over no rows is true: the row with K 9 has no inner rows and passes.
        {"select ID from O where X >= all (select Y from I where I.K = O.K)",
         Ids([&](const auto& r) { return all(r[2], Ys(r[1]), atLeast); })},
        {"select ID from O where X > all (select Y from I where 1 = 0)", Ids([](const auto&) { return true; })},
        {"select ID from O where X > any (select Y from I where 1 = 0)", {}},
        // A correlated set operation.
        {"select ID from O where X in (select Y from I where I.K = O.K union select Y from I where I.ID = O.ID)",
         Ids([&](const auto& r) {
             // The second half of the union matches by ID, so it can add a Y even when K is null
             // or 9. Duplicates need no removal, because one match is enough.
             std::vector<Value> ys = Ys(r[1]);
             for (const auto& s : i_)
                 if (s[0] == r[0]) ys.push_back(s[2]);
             return any(r[2], ys, [](int32_t c) { return c == 0; });
         })},
        // A sub-select inside a sub-select, each correlated with the query around it.
        {"select ID from O where exists (select * from I where I.K = O.K and I.Y in (select X from O Q where Q.ID = I.ID))",
         Ids([&](const auto& r) {
             for (const auto& s : i_) {
                 // The null test is needed because two null keys would compare equal here, whereas
                 // I.K = O.K is not true for them.
                 if (!r[1] || s[1] != r[1]) continue;
                 for (const auto& q : o_)
                     if (q[0] == s[0] && Ordered(q[2], s[2]) == 0) return true;
             }
             return false;
         })},
    };
    for (const Case& c : cases) EXPECT_EQ(Sql(c.sql), c.expected) << c.sql;

    // Over a join, and in HAVING, where the outer reference reads the group's column.
    const Value minY = [&] {
        // The minimum is dereferenced in the join below, so i_ must hold at least one non-null Y.
        Value m;
        for (const Value& y : Ys())
            if (y && (!m || *y < *m)) m = y;
        return m;
    }();
    std::vector<Row> joined;
    for (const auto& r : o_)
        for (const auto& s : i_)
            if (r[0] == s[0] && r[2] && *r[2] > *minY) joined.push_back({Text(r[0])});
    // Both sides are sorted because the order in which the join yields its rows is not what is
    // tested.
    EXPECT_EQ(Sorted(Sql("select O.ID from O, I where O.ID = I.ID and O.X > (select min(Y) from I)")), Sorted(joined));
    // The map walks its keys in ascending order with null first, and the HAVING result is compared
    // in that order. Null keys form one group whose inner count is 0, so it passes, as does the
    // group of K 9 with 1 > 0.
    std::map<Value, size_t> groups;
    for (const auto& r : o_) ++groups[r[1]];
    std::vector<Row> having;
    for (const auto& [k, n] : groups)
        if (n > Ys(k).size()) having.push_back({Text(k), std::to_string(n)});
    EXPECT_EQ(Sql("select K, count(*) from O group by K having count(*) > (select count(*) from I where I.K = O.K)"),
              having);

    size_t withInner = 0;
    for (const auto& r : o_) withInner += Ys(r[1]).empty() ? 0 : 1;
    EXPECT_EQ(Sql("select count(*) from O where exists (select * from I where I.K = O.K)"),
              (std::vector<Row>{{std::to_string(withInner)}}));

    // In the select list: one value per outer row.
    std::vector<Row> counts;
    for (const auto& r : o_) counts.push_back({Text(r[0]), std::to_string(Ys(r[1]).size())});
    EXPECT_EQ(Sql("select ID, (select count(*) from I where I.K = O.K) as N from O"), counts);
}

TEST_F(SubqueryTest, AnUncorrelatedSubSelectRunsOnceACorrelatedOneForEveryRow) {
    struct Case {
        const char* sql;
        int64_t runs;
    };
    // This is 25 rows, though K takes at most eight different values counting null. The sub-select
    // correlated on K must therefore run again even for a key already seen.
    const int64_t rows = static_cast<int64_t>(o_.size());
    const Case cases[] = {
        {"select ID from O where X = (select max(Y) from I)", 1},
        {"select ID from O where X in (select Y from I where Y > 2)", 1},
        {"select ID from O where exists (select * from I)", 1},
        {"select ID from O where X = (select max(Y) from I where I.K = O.K)", rows},
        {"select ID from O where X < all (select Y from I where I.ID = O.ID)", rows},
    };
    for (const Case& c : cases) {
        // The counter carries on from statement to statement, so only the difference belongs to
        // this one.
        const int64_t before = KVXSubqueryRuns();
        Sql(c.sql);
        EXPECT_EQ(KVXSubqueryRuns() - before, c.runs) << c.sql;
    }
}

TEST_F(SubqueryTest, ShapeErrors) {
    struct Case {
        const char* sql;
        int32_t code;
        const char* message;
    };
    // IDs start at 1, so ID = 0 gives no row and ID < 3 gives two. The scalar two-column case
    // picks a single row with ID = 1, leaving the column count as the only thing wrong.
    const Case cases[] = {
        {"select ID from O where X = (select Y from I where ID = 0)", 20249,
         "Subquery must have one row, but it contains 0 rows"},
        {"select ID from O where X = (select Y from I where ID < 3)", 20247, "Subquery must have only one row"},
        {"select ID from O where X = (select Y, K from I where ID = 1)", 20246,
         "Subquery must have only one result field, but subquery's FieldCount=2"},
        {"select ID from O where X in (select Y, K from I)", 20246,
         "Subquery must have only one result field, but subquery's FieldCount=2"},
        {"select ID from O where X > all (select Y, K from I)", 20246,
         "Subquery must have only one result field, but subquery's FieldCount=2"},
    };
    for (const Case& c : cases) {
        std::string message;
        EXPECT_EQ(quortest::NativeErrorOf([&] { Sql(c.sql); }, &message), c.code) << c.sql;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
    // EXISTS takes any number of columns.
    EXPECT_FALSE(Sql("select ID from O where exists (select Y, K from I)").empty());
}

TEST_F(SubqueryTest, InOverASubSelectRespectsCaseAnInListDoesNot) {
    auto cursor = NewCursor("db", "S", false);
    TKVXFieldDefs fields;
    quortest::AddField(fields, "NAME", kftString, 10);
    TKVXIndexDefs indexes;
    TKVXConstraintDefs constraints;
    cursor->CreateTable(&fields, &indexes, &constraints);
    // The plan table takes over the cursor, so the table has to be created through it before the
    // move.
    TKVXPlanTable s(std::move(cursor), "db", false);
    s.Open();
    s.BeginAppend();
    TKVXVariant name;
    name.VariantFromString("A");
    s.SetValue(name, 0);
    s.Post(false);

    // The left side is a constant, so the condition holds for all 25 outer rows or for none.
    EXPECT_TRUE(Sql("select ID from O where 'a' in (select NAME from S)").empty());
    EXPECT_EQ(Sql("select ID from O where 'A' in (select NAME from S)").size(), o_.size());
    EXPECT_EQ(Sql("select ID from O where 'a' in ('A')").size(), o_.size());
}

TEST_F(SubqueryTest, AFilterHoldingASubSelectIsRefused) {
    TKVXPlanTable o(NewCursor("db", "O", false), "db", false);
    o.Open();
    TKVXExpression filter;
    EXPECT_EQ(quortest::NativeErrorOf([&] { filter.ParseFilter(&o.Cursor(), "X in (select Y from I)", false, false); }),
              kKVXErrSubqueryNotAllowed);
}

} // namespace
