// Query expressions through the processor: UNION, INTERSECT and EXCEPT (MINUS) with and without
// ALL against answers computed from the rows, CORRESPONDING, ORDER BY over the whole result or
// over one SELECT, derived tables, the editable and read-only results, SELECT ... INTO, the
// refusals of the grammar, and a source table another connection holds.
#include "SqlDataSupport.h"
#include "engine/storage/base/KVXRuntime.h"

#include <random>
#include <set>

using namespace sqltest;

namespace {

using Values = std::vector<Value>;

class UnionTest : public SqlTest {
protected:
    // The seed is fixed, so the tables are the same in every run. The three fills draw from one
    // generator in turn, so changing the row count of T also changes the values in U and V.
    UnionTest() {
        std::mt19937 random(105);
        auto fill = [&](Values& column, int32_t rows) {
            // About one value in eight is null, the others run from 0 to 11. That makes 13
            // possible values, so the 30 rows of T and the 25 of U are bound to hold duplicates,
            // which the ALL forms need.
            for (int32_t i = 0; i < rows; ++i)
                column.push_back(random() % 8 == 0 ? Value() : Value(static_cast<int32_t>(random() % 12)));
        };
        fill(t_, 30);
        fill(u_, 25);
        fill(v_, 6);
        MakeTable("T", {"ID", "A"}, Rows(t_, 1));
        MakeTable("U", {"ID", "A"}, Rows(u_, 100));
        MakeTable("V", {"A"}, [&] {
            std::vector<std::vector<Value>> rows;
            for (const Value& a : v_) rows.push_back({a});
            return rows;
        }());
    }

    // IDs count up from firstId: T gets 1 to 30 and U gets 100 to 124, so an ID tells which table
    // a row came from.
    static std::vector<std::vector<Value>> Rows(const Values& a, int32_t firstId) {
        std::vector<std::vector<Value>> rows;
        for (size_t i = 0; i < a.size(); ++i) rows.push_back({firstId + static_cast<int32_t>(i), a[i]});
        return rows;
    }
    // One column of values as result rows.
    static std::vector<Row> Column(const Values& values) {
        std::vector<Row> rows;
        for (const Value& v : values) rows.push_back({Text(v)});
        return rows;
    }
    // Ascending with nulls first, as the set operations order their results.
    static Values SortedSet(const std::set<Value>& s) { return Values(s.begin(), s.end()); }
    static bool Has(const Values& values, const Value& v) { return std::find(values.begin(), values.end(), v) != values.end(); }

    // The rows of a table of any database, in stored order.
    std::vector<Row> RowsOf(const std::string& database, const std::string& table) {
        // The table is read through a plan table and not by a SELECT, so what a statement stored
        // is checked without the query code under test. The name MEMORY also sets the in-memory
        // flag of both the cursor and the plan table.
        TKVXPlanTable t(NewCursor(database, table, database == "MEMORY"), database, database == "MEMORY");
        t.Open();
        std::vector<Row> rows;
        TKVXVariant v;
        for (t.First(); !t.Eof(); t.Next()) {
            Row row;
            for (int32_t i = 0; i < t.FieldCount(); ++i) {
                t.GetValue(v, i);
                // Nulls are spelled as Text spells them, since these rows are compared with rows
                // built by Text.
                row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
            }
            rows.push_back(row);
        }
        return rows;
    }

    // The values in the order they were inserted. Expected answers are worked out from these, so
    // tests copy them and leave them unsorted.
    Values t_, u_, v_;
};

TEST_F(UnionTest, SetOperationsMatchBruteForceAnswers) {
    // Building a set drops the duplicates and sorts nulls first, which is the form a set operation
    // without ALL must return.
    const std::set<Value> t(t_.begin(), t_.end()), u(u_.begin(), u_.end()), v(v_.begin(), v_.end());
    std::set<Value> unionSet = t, intersect, except, precedence;
    unionSet.insert(u.begin(), u.end());
    // Each distinct value of T lands in exactly one of the two sets. Null counts as equal to null
    // here, unlike in a WHERE comparison.
    for (const Value& a : t) (u.count(a) ? intersect : except).insert(a);
    // T intersect U first, then V added. Read from left to right, "V union T intersect U" would
    // instead lose the values of V that U does not hold.
    precedence = intersect;
    precedence.insert(v.begin(), v.end());
    Values intersectAll, exceptAll;
    // The ALL forms go by whether U holds the value, not by how often. With 3, 3 in T and a single
    // 3 in U, INTERSECT ALL returns 3, 3 and EXCEPT ALL returns neither.
    for (const Value& a : t_) (u.count(a) ? intersectAll : exceptAll).push_back(a);
    // These two are sorted because INTERSECT ALL and EXCEPT ALL give their rows in key order,
    // while UNION ALL below simply puts the rows of U after those of T.
    std::sort(intersectAll.begin(), intersectAll.end());
    std::sort(exceptAll.begin(), exceptAll.end());
    Values all = t_;
    all.insert(all.end(), u_.begin(), u_.end());
    // A null on both sides: UNION keeps one, INTERSECT returns it, EXCEPT drops it.
    ASSERT_TRUE(Has(t_, Value()) && Has(u_, Value()));

    // Counted before the first statement, so that the check after the loop finds any result table
    // a statement leaves behind.
    const size_t temp = TempTables();
    struct Case {
        const char* sql;
        std::vector<Row> expected;
    };
    const Case cases[] = {
        {"select A from T union select A from U", Column(SortedSet(unionSet))},
        {"select A from T union all select A from U", Column(all)},
        {"select A from T intersect select A from U", Column(SortedSet(intersect))},
        {"select A from T intersect all select A from U", Column(intersectAll)},
        {"select A from T except select A from U", Column(SortedSet(except))},
        {"select A from T minus select A from U", Column(SortedSet(except))},
        {"select A from T except all select A from U", Column(exceptAll)},
        // INTERSECT binds tighter than UNION, on either side.
        {"select A from T intersect select A from U union select A from V", Column(SortedSet(precedence))},
        {"select A from V union select A from T intersect select A from U", Column(SortedSet(precedence))},
        {"(select A from T union select A from U) except (select A from V)",
         Column([&] {
             Values r;
             for (const Value& a : unionSet)
                 if (!v.count(a)) r.push_back(a);
             return r;
         }())},
    };
    // The rows are compared in order, with no sorting first, so the order each operation gives is
    // part of the check.
    for (const Case& c : cases) EXPECT_EQ(Sql(c.sql), c.expected) << c.sql;
    EXPECT_EQ(TempTables(), temp) << "result tables go with their statement";
}

TEST_F(UnionTest, OrderByTheWholeOrOneSelect) {
    std::set<Value> unionSet(t_.begin(), t_.end());
    unionSet.insert(u_.begin(), u_.end());
    Values descending = SortedSet(unionSet);
    // Nulls come first in ascending order, so they come last here.
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(Sql("(select A from T) union (select A from U) order by 1 desc"), Column(descending));
    // The result takes its column names from the first SELECT, so A can be sorted by although the
    // second one calls its column X.
    EXPECT_EQ(Sql("(select A from T) union (select A as X from U) order by A desc"), Column(descending));
    // Unparenthesised, the ORDER BY is the last SELECT's own: it sorts only U's rows.
    Values sortedU = u_;
    std::sort(sortedU.begin(), sortedU.end());
    // T's rows keep their stored order and come first; only the part after them is sorted.
    Values expected = t_;
    expected.insert(expected.end(), sortedU.begin(), sortedU.end());
    EXPECT_EQ(Sql("select A from T union all select A from U order by A"), Column(expected));
}

TEST_F(UnionTest, CorrespondingPairsColumnsByName) {
    std::vector<Row> expected;
    for (const auto& r : Rows(t_, 1)) expected.push_back({Text(r[0]), Text(r[1])});
    for (const auto& r : Rows(u_, 100)) expected.push_back({Text(r[0]), Text(r[1])});
    // The second SELECT lists A before ID, and the result follows the first one's order. Pairing
    // by position would give the rows of U with ID and A swapped.
    EXPECT_EQ(Sql("select ID, A from T union all corresponding select A, ID from U"), expected);
    Values all = t_;
    all.insert(all.end(), u_.begin(), u_.end());
    // BY (A) narrows both sides to that column, so ID is missing from the result although both
    // SELECTs list it.
    EXPECT_EQ(Sql("select ID, A from T union all corresponding by (A) select A, ID from U"), Column(all));
}

TEST_F(UnionTest, DerivedTables) {
    std::vector<Row> expected;
    // A null passes neither comparison, so only 4 to 7 remain. The outer and the inner condition
    // must both have taken effect.
    for (const Value& a : t_)
        if (a && *a > 3 && *a < 8) expected.push_back({Text(a)});
    EXPECT_EQ(Sorted(Sql("select s.A from (select A from T where A > 3) s where s.A < 8")), Sorted(expected));
    // A grouped derived table joined to a table.
    std::map<int32_t, int32_t> counts;
    // Nulls are left out because the null group of U can never meet T.A = s.A.
    for (const Value& a : u_)
        if (a) ++counts[*a];
    expected.clear();
    // Each row of T with a match gives one row carrying the size of U's group: if 5 stands twice
    // in T and three times in U, two rows with N = 3 are expected.
    for (const auto& r : Rows(t_, 1))
        if (r[1] && counts.count(*r[1])) expected.push_back({Text(r[0]), std::to_string(counts[*r[1]])});
    EXPECT_EQ(Sorted(Sql("select T.ID, s.N from T, (select A, count(*) as N from U group by A) s where T.A = s.A")),
              Sorted(expected));
}

TEST_F(UnionTest, OnlyALiveSelectOfOneTableIsEditable) {
    struct Case {
        const char* sql;
        bool live;
        bool readOnly;
    };
    // RequestLive is a wish and not a promise: the computed column, the grouping, the join and the
    // union all ask for a live result and still get a read-only one. The third case is the
    // reverse, a query that could be edited but did not ask.
    const Case cases[] = {
        {"select * from T", true, false},
        {"select ID, A from T where A > 2", true, false},
        {"select * from T", false, true},
        {"select ID, A + 1 from T", true, true},
        {"select A, count(*) from T group by A", true, true},
        {"select T.ID from T, U where T.ID = U.ID", true, true},
        {"select A from T union select A from U", true, true},
    };
    for (const Case& c : cases) {
        TKVXSQLProcessor processor(this);
        processor.RequestLive = c.live;
        processor.SetSQL(c.sql);
        TKVXCursor* cursor = processor.Execute();
        ASSERT_NE(cursor, nullptr) << c.sql;
        // The processor's flag and the cursor's own must agree, since a caller may look at either.
        EXPECT_EQ(processor.ReadOnlyResult, c.readOnly) << c.sql;
        EXPECT_EQ(cursor->ReadOnly, c.readOnly) << c.sql;
        // The editable result is the stored table itself; every other one a copy of its rows.
        EXPECT_EQ(cursor->TableName == "T", !c.readOnly) << c.sql;
    }
}

TEST_F(UnionTest, IntoCopiesTheResultIntoTheTable) {
    std::vector<Row> expected;
    for (const auto& r : Rows(t_, 1))
        if (r[1] && *r[1] > 5) expected.push_back({Text(r[0]), Text(r[1])});
    // INTO does not swallow the result: the statement still returns its rows, and the new table
    // holds the same ones in the same order.
    EXPECT_EQ(Sql("select ID, A into R from T where A > 5"), expected);
    EXPECT_EQ(TableRows("R"), expected);

    // A grouped result goes into the table too, whether the top operator writes it there
    // (MEMORY IMMEDIATE, opened as a result) or the rows are copied after the run.
    std::map<Value, int32_t> counts;
    // Nulls form one group of their own. The map keeps its keys ascending with nulls first, which
    // is the order the grouped result comes in.
    for (const Value& a : t_) ++counts[a];
    std::vector<Row> groups;
    for (const auto& [a, n] : counts) groups.push_back({Text(a), std::to_string(n)});
    EXPECT_EQ(Sql("select A, count(*) as N into G from T group by A"), groups);
    EXPECT_EQ(TableRows("G"), groups);
    EXPECT_EQ(Sql("select A, count(*) as N into memory immediate M from T group by A"), groups);
    EXPECT_EQ(RowsOf("MEMORY", "M"), groups);

    // The INTO table is new: an existing one is refused and keeps its rows.
    std::string message;
    // R is left from the first statement of this test, so the order of the two matters. The error
    // is raised while copying and carries the cause after its fixed opening.
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("select ID into R from T"); }, &message), kKVXErrIntoCopy);
    EXPECT_NE(message.find("Error importing table. Cannot copy data due to error: "), std::string::npos) << message;
    EXPECT_EQ(TableRows("R"), expected);
}

TEST_F(UnionTest, Refusals) {
    struct Case {
        const char* sql;
        int32_t code;
    };
    // Where a bad sort item stands decides its code: 1.5 as the first item and 1.5 after a comma
    // give different errors. Sorting by 2 fails because the union has a single column.
    const Case cases[] = {
        {"select A from T union values (1)", kKVXErrSetOperand},
        {"select A from T union corresponding by A select A from U", kKVXErrCorrespondingParen},
        {"(select A from T) union (select A from U) order A", kKVXErrOrderBy},
        {"(select A from T) union (select A from U) order by 1.5", kKVXErrSortSpecKind},
        {"(select A from T) union (select A from U) order by A, 1.5", kKVXErrSortSpecAfterComma},
        {"(select A from T) union (select A from U) order by NOPE", kKVXErrOrderByColumn},
        {"(select A from T) union (select A from U) order by 2", kKVXErrOrderByNumber},
        {"select A from T union", kKVXErrUnexpectedEnd},
        {"select A from T union select A from U trailing", kKVXErrSelectLeftover},
    };
    for (const Case& c : cases) EXPECT_EQ(quortest::NativeErrorOf([&] { Sql(c.sql); }), c.code) << c.sql;
    std::string message;
    // A plain SELECT refuses an unknown column with the same code as a union does, and its message
    // names the column.
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("select A from T order by X"); }, &message), kKVXErrOrderByColumn);
    EXPECT_NE(message.find("Column 'X' from ORDER BY clause not found"), std::string::npos) << message;
}

TEST_F(UnionTest, ASourceTableAnotherConnectionWritesStaysLockedOut) {
    MakeIndexedTable("W", {"K"}, {{1}, {2}}, {}, "shared");
    // A second connection to the same file, which holds the lock while this test's own session
    // runs the SELECT.
    TKVXLocalSession other;
    other.DatabaseName = "other";
    other.DatabaseFileName = Path("shared.kvx");
    other.MultiUser = true;
    other.MaxConnections = 10;
    other.SetConnected(true);
    TKVXLocalCursor writer;
    writer.Session = &other;
    writer.TableName = "W";
    writer.OpenTable(nullptr, nullptr, nullptr);
    // An ASSERT, because without the lock the SELECT would succeed and the refusal below would
    // mean nothing. It also comes before any setting is changed, so leaving here needs no
    // restoring.
    ASSERT_TRUE(writer.LockTable(4, 1, 1));

    // Short waits: the table lock's own retries and the statement's passes.
    TKVXRuntime& runtime = TKVXRuntime::Current();
    // This limit and the two static ones below outlive the test, so their values are kept and put
    // back at the end. A failing EXPECT does not leave the test, so the restoring lines are still
    // reached.
    const int32_t cap = runtime.TableLockMaxTries;
    runtime.TableLockMaxTries = 2;
    const int32_t passes = TKVXSQLCursorCommand::LockPasses, pause = TKVXSQLCursorCommand::LockPauseMs;
    TKVXSQLCursorCommand::LockPasses = 3;
    TKVXSQLCursorCommand::LockPauseMs = 1;
    std::string message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("select K from shared.W"); }, &message), kKVXErrSourceTablesLocked);
    EXPECT_NE(message.find("Table is locked"), std::string::npos) << message;
    // Once the writer lets go, the very same SELECT must succeed, which shows that the lock alone
    // caused the refusal and that the failed statement left nothing in the way.
    writer.UnlockTable(4, true);
    EXPECT_EQ(Sql("select K from shared.W"), (std::vector<Row>{{"1"}, {"2"}}));
    TKVXSQLCursorCommand::LockPasses = passes;
    TKVXSQLCursorCommand::LockPauseMs = pause;
    runtime.TableLockMaxTries = cap;
}

} // namespace
