// How names, aggregates, joins and set operations are resolved and planned, through the
// processor: a qualified column reaches the nearest FROM item of that name (an aliased table
// answers to its alias only), aggregates are refused where no group exists, an INNER JOIN
// without a key runs as a filtered cross join while an outer one is refused, set operations
// merge in their own key order whatever order an operand sorted itself in, and nested
// sub-selects cost work linear in their depth. Correlated sub-selects over one table read from
// itself under every naming are checked against answers worked out by plain loops.
#include "SqlDataSupport.h"

#include <functional>
#include <random>

using namespace sqltest;

namespace {

class ResolutionTest : public SqlTest {
protected:
    ResolutionTest() {
        MakeTable("T1", {"A", "B"}, {{1, 10}, {2, 20}, {3, 30}});
        MakeTable("LINE", {"ID", "QTY"}, {{1, 5}, {2, 7}});
        // Keys (K, X) where a join's own ORDER BY K leaves X unordered.
        MakeTable("A", {"K", "X"}, {{1, 5}, {1, 3}, {1, 4}, {2, 2}, {2, 1}});
        MakeTable("B", {"K", "Y"}, {{1, 0}, {2, 0}});
    }
};

// Every item as a row: the SQL, and its rows or its native error.
TEST_F(ResolutionTest, StatementsGiveTheirRowsOrTheirError) {
    struct Case {
        const char* sql;
        std::vector<Row> rows;
        int32_t error = 0;
    };
    const std::vector<Row> keys = {{"1", "3"}, {"1", "4"}, {"1", "5"}, {"2", "1"}, {"2", "2"}};
    const Case cases[] = {
        // The inner T1.B is the outer row's: the inner table answers to X only.
        {"select A, (select count(*) from T1 as X where X.B < T1.B) from T1", {{"1", "0"}, {"2", "1"}, {"3", "2"}}},
        {"select O.A, (select count(*) from T1 where T1.B < O.B) from T1 O", {{"1", "0"}, {"2", "1"}, {"3", "2"}}},
        // Both named T1: the nearest one, the inner.
        {"select A, (select count(*) from T1 where T1.B < T1.B) from T1", {{"1", "0"}, {"2", "0"}, {"3", "0"}}},
        {"select T1.A from T1 X", {}, 30327},
        {"select X.A from T1 X where T1.B > 10", {}, kKVXErrWhereNotApplicable},
        {"select A from (select A from T1) S where T1.A > 1", {}, kKVXErrWhereNotApplicable},
        {"select S.A from (select A from T1) S where S.A > 1", {{"2"}, {"3"}}},
        // A condition of the outer query is tested on the derived table's rows, not below its TOP.
        {"select A from (select top 1 A from T1 order by A) S where A > 1", {}},
        {"select X.A from T1 X order by T1.A", {}, kKVXErrOrderByColumn},

        // Aggregates where no group exists, and inside one another.
        {"update LINE set QTY = sum(QTY)", {}, kKVXErrAggregateWithoutGroup},
        {"update LINE set QTY = 1 where max(QTY) > 1", {}, kKVXErrAggregateWithoutGroup},
        {"delete from LINE where count(*) > 0", {}, kKVXErrAggregateWithoutGroup},
        {"insert into LINE values (count(*), 1)", {}, kKVXErrAggregateWithoutGroup},
        {"select * from T1 where sum(A) > 1", {}, kKVXErrAggregateWithoutGroup},
        {"select * from T1 join LINE on sum(A) = ID", {}, kKVXErrAggregateWithoutGroup},
        {"select sum(count(*)) from T1", {}, kKVXErrAggregateNested},
        {"select A from T1 group by A having max(sum(B)) > 0", {}, kKVXErrAggregateNested},
        // An aggregate inside a sub-select has the sub-select's group.
        {"update LINE set QTY = (select sum(B) from T1) where ID = 1", {}},
        {"select ID, QTY from LINE", {{"1", "60"}, {"2", "7"}}},
        {"select sum(A), (select count(*) from LINE) from T1", {{"6", "2"}}},

        // INNER JOIN without a key: the pairs its ON accepts; an outer join is refused.
        {"select T1.A, LINE.ID from T1 join LINE on T1.A < LINE.ID", {{"1", "2"}}},
        {"select T1.A, LINE.ID from T1 inner join LINE on T1.A <= LINE.ID and LINE.QTY < 10", {{"1", "2"}, {"2", "2"}}},
        {"select T1.A, LINE.ID from T1 join LINE on 1 = 1 where T1.A = 2", {{"2", "1"}, {"2", "2"}}},
        {"select T1.A, LINE.ID from T1 join LINE on LINE.ID = T1.A + 1", {{"1", "2"}}},
        {"select T1.A, LINE.ID from T1 left join LINE on T1.A < LINE.ID", {}, kKVXErrOuterJoinWithoutKey},
        {"select T1.A, LINE.ID from T1 right outer join LINE on T1.A < LINE.ID", {}, kKVXErrOuterJoinWithoutKey},
        {"select T1.A, LINE.ID from T1 full join LINE on 1 = 1", {}, kKVXErrOuterJoinWithoutKey},
        {"select T1.A, LINE.ID from T1 left join LINE on T1.A = LINE.ID and T1.B > 10",
         {{"1", "NULL"}, {"2", "2"}, {"3", "NULL"}}},

        // Set operations in their own key order, an operand's ORDER BY on part of the key
        // notwithstanding.
        {"select A.K, A.X from A left outer join B on A.K = B.K order by K intersect select K, X from A", keys},
        {"select A.K, A.X from A join B on A.K = B.K order by K union select K, X from A where K = 9", keys},
        {"select K, X from A except select A.K, A.X from A join B on A.K = B.K order by K", {}},
        {"select K, X from A where K = 9 union select A.K, A.X from A join B on A.K = B.K order by K", keys},
        {"select A.K, A.X from A join B on A.K = B.K order by K desc intersect select K, X from A order by X desc",
         keys},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string message;
        std::vector<Row> rows;
        const int32_t error = quortest::NativeErrorOf([&] { rows = Sql(c.sql); }, &message);
        EXPECT_EQ(error, c.error) << message;
        if (c.error == 0) {
            EXPECT_EQ(rows, c.rows);
        }
    }
    // The refused statements changed nothing.
    EXPECT_EQ(TableRows("LINE"), (std::vector<Row>{{"1", "60"}, {"2", "7"}}));
    // The refusals say what is wrong.
    std::string message;
    quortest::NativeErrorOf([&] { Sql("update LINE set QTY = sum(QTY)"); }, &message);
    EXPECT_NE(message.find("Aggregate function 'SUM' is not allowed in UPDATE SET"), std::string::npos) << message;
    quortest::NativeErrorOf([&] { Sql("select sum(count(*)) from T1"); }, &message);
    EXPECT_NE(message.find("'SUM' cannot take an aggregate ('COUNT(*)')"), std::string::npos) << message;
    quortest::NativeErrorOf([&] { Sql("select * from T1 left join LINE on T1.A < LINE.ID"); }, &message);
    EXPECT_NE(message.find("Outer join needs an equality between a column of each side in its ON condition"),
              std::string::npos)
        << message;
}

// One table R read by a correlated sub-select from itself, under every naming of the outer and
// the inner reference, against loops over the rows.
TEST_F(ResolutionTest, CorrelatedSubSelectsOverOneTableMatchLoops) {
    std::mt19937 random(43);
    std::vector<std::vector<Value>> rows;
    for (int32_t id = 1; id <= 40; ++id)
        rows.push_back({id, static_cast<int32_t>(random() % 4),
                        random() % 6 == 0 ? Value() : Value(static_cast<int32_t>(random() % 9))});
    MakeTable("R", {"ID", "G", "B"}, rows);
    const auto less = [](const Value& a, const Value& b) { return a && b && *a < *b; };

    // (FROM of the outer query, its qualifier, FROM of the inner one, its qualifier)
    struct Naming {
        const char *outer, *o, *inner, *i;
    };
    const Naming namings[] = {
        {"R", "R", "R X", "X"},
        {"R O", "O", "R", "R"},
        {"R O", "O", "R I", "I"},
        {"R as O", "O", "R as I", "I"},
    };
    struct Query {
        const char* sql;  // $O, $o, $I, $i: the naming's texts
        std::function<std::vector<Row>()> expected;
    };
    const Query queries[] = {
        {"select $o.ID, (select count(*) from $I where $i.B < $o.B) from $O",
         [&] {
             std::vector<Row> r;
             for (const auto& o : rows) {
                 int32_t n = 0;
                 for (const auto& i : rows) n += less(i[2], o[2]) ? 1 : 0;
                 r.push_back({Text(o[0]), std::to_string(n)});
             }
             return r;
         }},
        {"select ID from $O where exists (select * from $I where $i.G = $o.G and $i.B > $o.B)",
         [&] {
             std::vector<Row> r;
             for (const auto& o : rows) {
                 bool any = false;
                 for (const auto& i : rows) any = any || (i[1] == o[1] && less(o[2], i[2]));
                 if (any) r.push_back({Text(o[0])});
             }
             return r;
         }},
        {"select ID from $O where G in (select G from $I where $i.B > $o.B and $i.ID > $o.ID)",
         [&] {
             std::vector<Row> r;
             for (const auto& o : rows) {
                 bool any = false;
                 for (const auto& i : rows) any = any || (i[1] == o[1] && less(o[2], i[2]) && *i[0] > *o[0]);
                 if (any) r.push_back({Text(o[0])});
             }
             return r;
         }},
        {"select ID from $O where B = (select max(B) from $I where $i.G = $o.G)",
         [&] {
             std::vector<Row> r;
             for (const auto& o : rows) {
                 Value m;
                 for (const auto& i : rows)
                     if (i[1] == o[1] && i[2] && (!m || *i[2] > *m)) m = i[2];
                 if (o[2] && m && *o[2] == *m) r.push_back({Text(o[0])});
             }
             return r;
         }},
    };
    for (const Naming& n : namings) {
        for (const Query& q : queries) {
            std::string sql = q.sql;
            for (const auto& [from, to] :
                 {std::pair<std::string, std::string>{"$O", n.outer}, {"$o", n.o}, {"$I", n.inner}, {"$i", n.i}})
                for (size_t at = sql.find(from); at != std::string::npos; at = sql.find(from, at + to.size()))
                    sql.replace(at, from.size(), to);
            SCOPED_TRACE(sql);
            EXPECT_EQ(Sorted(Sql(sql)), Sorted(q.expected()));
        }
    }
    // An UPDATE whose target is read by its own correlated sub-select under an alias.
    Sql("update R set G = (select count(*) from R X where X.B < R.B)");
    std::vector<Row> expected;
    for (const auto& o : rows) {
        int32_t count = 0;
        for (const auto& i : rows) count += less(i[2], o[2]) ? 1 : 0;
        expected.push_back({Text(o[0]), std::to_string(count), Text(o[2])});
    }
    EXPECT_EQ(TableRows("R"), expected);
}

// Each level of IN sub-selects nested in one another is parsed, planned and used a number of
// times that does not grow with the depth.
TEST_F(ResolutionTest, NestedSubSelectsCostWorkLinearInTheirDepth) {
    auto nested = [](int32_t depth) {
        std::string sql = "select A from T1";
        for (int32_t i = 0; i < depth; ++i) sql = "select A from T1 where A in (" + sql + ")";
        return sql;
    };
    struct Work {
        int64_t parses, uses, runs;
    };
    auto work = [&](int32_t depth) {
        const Work before{KVXSubqueryParses(), KVXSubqueryUses(), KVXSubqueryRuns()};
        EXPECT_EQ(Sql(nested(depth)), (std::vector<Row>{{"1"}, {"2"}, {"3"}}));
        return Work{KVXSubqueryParses() - before.parses, KVXSubqueryUses() - before.uses,
                    KVXSubqueryRuns() - before.runs};
    };
    const Work w4 = work(4), w8 = work(8), w16 = work(16);
    EXPECT_EQ(w4.runs, 4);
    EXPECT_EQ(w16.runs, 16);
    // Per level the same work at every depth: the growth from 8 to 16 levels is twice that
    // from 4 to 8.
    EXPECT_EQ(w16.parses - w8.parses, 2 * (w8.parses - w4.parses));
    EXPECT_EQ(w16.uses - w8.uses, 2 * (w8.uses - w4.uses));
    EXPECT_LE(w16.parses, 16 * 4);
    EXPECT_LE(w16.uses, 16 * 8);
}

} // namespace
