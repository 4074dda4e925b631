// Texts that aggregates give, as tables of statements with the rows (and the result columns'
// sizes) or the error each gives, each table on a database file of its own: MIN and MAX of a
// text written back into a column as wide as the one they came from, or narrower where the text
// fits, by INSERT ... VALUES, INSERT ... SELECT and UPDATE; a text truly longer than its column
// still refused; expressions over aggregates (concatenation, CASE, functions, arithmetic) sized
// by them, with and without GROUP BY and HAVING, ANSI and wide; and grouping that sorts, hashes
// its input written whole, or hashes it as it comes, alike.
#include "DefinitionSupport.h"

#include "engine/sql/plan/KVXAOSet.h"
#include "engine/storage/tables/KVXCursorResult.h"

using namespace ddltest;

namespace {

struct Step {
    std::string sql;
    std::vector<Row> rows;       // the result's rows, when the statement runs
    std::vector<int32_t> sizes;  // and, when given, the declared sizes of its columns
    int32_t error = 0;           // else the native code it fails with
    std::string message;         // and a text its message holds
};

Step Rows(std::string sql, std::vector<Row> rows = {}, std::vector<int32_t> sizes = {}) {
    return Step{std::move(sql), std::move(rows), std::move(sizes), 0, ""};
}
Step Fails(std::string sql, int32_t error, std::string message) {
    return Step{std::move(sql), {}, {}, error, std::move(message)};
}

class AggregateSizeTest : public DefinitionTest {
protected:
    ~AggregateSizeTest() override {
        TKVXAOGroupBy::WriteGroupInputWhole = false;
        TKVXAOGroupBy::KeepSortedGrouping = false;
    }

    void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.sql);
            std::string message;
            int32_t error = 0;
            std::vector<Row> rows;
            std::vector<int32_t> sizes;
            try {
                TKVXSQLProcessor processor(this);
                processor.SetSQL(step.sql);
                TKVXCursor* cursor = processor.Execute();
                rows = sqlfixture::CursorRows(cursor);
                if (cursor) {
                    const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
                    for (int32_t i = 0; i < shown.Count(); ++i) sizes.push_back(shown.Items(i)->Size);
                }
            } catch (const EKVXException& e) {
                error = e.NativeError;
                message = e.what();
            }
            EXPECT_EQ(error, step.error) << message;
            if (step.error != 0) {
                EXPECT_NE(message.find(step.message), std::string::npos) << message;
                continue;
            }
            EXPECT_EQ(rows, step.rows);
            if (!step.sizes.empty()) {
                EXPECT_EQ(sizes, step.sizes);
            }
        }
    }

    void MakeTexts() {
        Run({
            Rows("create table T (S varchar(6), W varchar(200), N integer, F float, G integer)"),
            Rows("insert into T values ('ab', 'wide', 1, 1.5, 1)"),
            Rows("insert into T values ('abcdef', 'xx', 2, 2.25, 1)"),
            Rows("insert into T values ('b', 'yyyyy', 3, 4.0, 2)"),
            Rows("insert into T (N, G) values (4, 2)"),
            Rows("create table U (S varchar(6), X varchar(3))"),
        });
    }
};

TEST_F(AggregateSizeTest, TextOfAnAggregateIsWrittenWhereItFits) {
    MakeTexts();
    Run({
        // Back into a column as wide as the one it came from, by every statement.
        Rows("insert into U (S) values ((select min(S) from T))"),
        Rows("insert into U (S) select max(S) from T"),
        Rows("insert into U (S) select max(S) from T where N < 3"),
        Rows("select S from U", {{"ab"}, {"b"}, {"abcdef"}}),
        Rows("update U set S = (select min(S) from T)"),
        Rows("select S from U", {{"ab"}, {"ab"}, {"ab"}}),
        Rows("delete from U"),
        // Into a narrower column: what counts is the text, not the column it was read from.
        Rows("insert into U (X) select min(S) from T"),
        Rows("insert into U (X) values ((select max(S) from T where G = 2))"),
        Rows("insert into U (X) select S from T where N = 3"),
        Rows("insert into U (S, X) select max(W), min(S) from T"),
        Rows("insert into U (X) select min(S) from T group by G having count(*) > 1"),
        Rows("select S, X from U", {{"NULL", "ab"}, {"NULL", "b"}, {"NULL", "b"}, {"yyyyy", "ab"}, {"NULL", "ab"},
                                    {"NULL", "b"}}),
        Rows("update U set X = (select min(S) || 'c' from T)"),
        Rows("select distinct X from U", {{"abc"}}),
        // A text longer than its column is refused, its own length told, and nothing changes.
        Fails("insert into U (X) values ((select min(W) from T))", 20056,
              "Buffer size exceeded: field 'X' is of size 3, the value's is 4"),
        Fails("insert into U (X) select S from T where N = 2", 20056,
              "Buffer size exceeded: field 'X' is of size 3, the value's is 6"),
        Fails("insert into U (X) select max(S) from T where G = 1", 20056, "field 'X' is of size 3, the value's is 6"),
        Fails("update U set X = (select max(W) from T)", 20056, "field 'X' is of size 3, the value's is 5"),
        Fails("update U set S = (select min(S) || 'x' from T where N = 2)", 20056,
              "field 'S' is of size 6, the value's is 7"),
        Fails("insert into U (S) values ('abcdefg')", 20056, "field 'S' is of size 6, the value's is 7"),
        Rows("select count(*) from U where X = 'abc'", {{"6"}}),
        // An aggregate of no value writes a null.
        Rows("delete from U"),
        Rows("insert into U (X) select min(S) from T where N > 3"),
        Rows("select X from U", {{"NULL"}}),
    });
}

TEST_F(AggregateSizeTest, WideTextOfAnAggregateIsWrittenWhereItFits) {
    Run({
        Rows("create table V (S widestring(6))"),
        Rows("insert into V values ('ab')"),
        Rows("insert into V values ('abcdef')"),
        Rows("create table Y (S widestring(6), X widestring(3))"),
        Rows("insert into Y (S) select max(S) from V"),
        Rows("insert into Y (X) select min(S) from V"),
        Rows("insert into Y (S) values ((select min(S) from V))"),
        Rows("select S, X from Y", {{"abcdef", "NULL"}, {"NULL", "ab"}, {"ab", "NULL"}}),
        Rows("select min(S) || '|', max(S) from V", {{"ab|", "abcdef"}}, {7, 6}),
        Fails("insert into Y (X) select max(S) from V", 20056, "field 'X' is of size 3, the value's is 6"),
    });
}

TEST_F(AggregateSizeTest, ExpressionOverAnAggregateIsSizedByIt) {
    MakeTexts();
    Run({
        Rows("select min(S), max(W), count(*) from T", {{"ab", "yyyyy", "4"}}, {6, 200, 0}),
        Rows("select min(S) || '|' from T", {{"ab|"}}, {7}),
        Rows("select max(S) || '|' from T", {{"b|"}}, {7}),
        Rows("select '<' || max(W) || '>' from T", {{"<yyyyy>"}}, {202}),
        Rows("select max(S) || min(S) from T", {{"bab"}}, {12}),
        Rows("select max(S) || min(S) || max(W) from T where N = 2", {{"abcdefabcdefxx"}}, {212}),
        Rows("select case when count(*) > 2 then max(S) else 'none' end from T", {{"b"}}, {6}),
        Rows("select case when count(*) > 9 then max(S) else 'nothing' end from T", {{"nothing"}}, {7}),
        Rows("select case max(S) when 'b' then min(S) || '!' else 'x' end from T", {{"ab!"}}, {7}),
        Rows("select upper(max(S)) || '.', substring(max(S) from 1 for 1) from T where N < 3", {{"ABCDEF.", "a"}}),
        Rows("select cast(max(S) as varchar(20)) || '!' from T", {{"b!"}}, {21}),
        // A byte string holds exactly its size: the column must have it.
        Rows("create table B (B bytes(4), D date)"),
        Rows("insert into B values ('abcd', '02/01/2020')"),
        Rows("select min(B), max(D) from B", {{"abcd", "02/01/2020"}}, {4, 0}),
        // Numbers: arithmetic over SUM and AVG, and their text in a concatenation.
        Rows("select sum(N) + 1, avg(F) * 2, sum(N) || ' units', count(*) || '/' || max(S) from T",
             {{"11", "5.16666666666667", "10 units", "4/b"}}, {0, 0, 26, 18}),
        // In groups, with HAVING on the same and on other aggregates.
        Rows("select G, min(S) || '|', max(S) from T group by G", {{"1", "ab|", "abcdef"}, {"2", "b|", "b"}},
             {0, 7, 6}),
        Rows("select G, max(S) || '|' from T group by G having min(S) = 'ab'", {{"1", "abcdef|"}}),
        Rows("select G, '[' || min(S) || ']' as M from T group by G having max(S) > 'a' order by M desc",
             {{"2", "[b]"}, {"1", "[ab]"}}),
        Rows("select G, min(S) || '|' from T group by G having min(S) is null", {}),
        // The result sized so can be grouped, sorted and copied again.
        Rows("select min(S) || '|' as M from T group by G order by M", {{"ab|"}, {"b|"}}),
        Rows("select M || '.' from (select G, max(S) || '|' as M from T group by G) D where D.G = 1",
             {{"abcdef|."}}),
    });
}

// Grouping over a join, whose input hashing may read as it comes; the same statements by every
// way of grouping give the same rows.
TEST_F(AggregateSizeTest, EveryWayOfGroupingSizesTheSame) {
    Run({
        Rows("create table H (ID integer, G integer)"),
        Rows("create table L (HID integer, S varchar(6))"),
        Rows("create table U (X varchar(3))"),
        Rows("insert into H values (1, 10)"),
        Rows("insert into H values (2, 20)"),
        Rows("insert into H values (3, 10)"),
        Rows("insert into L values (1, 'abcdef')"),
        Rows("insert into L values (1, 'ab')"),
        Rows("insert into L values (2, 'b')"),
        Rows("insert into L values (3, 'c')"),
    });
    const std::vector<Step> steps{
        Rows("select H.G, min(L.S) || '|', max(L.S), count(*) from H, L where H.ID = L.HID group by H.G",
             {{"10", "ab|", "c", "3"}, {"20", "b|", "b", "1"}}, {0, 7, 6, 0}),
        Rows("select H.G, max(L.S) || '|' from H, L where H.ID = L.HID group by H.G having min(L.S) >= 'ab'",
             {{"10", "c|"}, {"20", "b|"}}),
        Rows("select H.G, case when count(*) > 1 then min(L.S) else 'one' end from H inner join L on H.ID = L.HID "
             "group by H.G",
             {{"10", "ab"}, {"20", "one"}}, {0, 6}),
        Rows("delete from U"),
        Rows("insert into U select min(L.S) from H, L where H.ID = L.HID group by H.G"),
        Rows("select X from U", {{"ab"}, {"b"}}),
        Fails("insert into U select max(L.S) from H, L where H.ID = L.HID and L.HID = 1 group by H.G", 20056,
              "field 'X' is of size 3, the value's is 6"),
    };
    const int64_t streamed = TKVXAOGroupBy::StreamedCount;
    Run(steps);
    EXPECT_GT(TKVXAOGroupBy::StreamedCount, streamed);
    TKVXAOGroupBy::WriteGroupInputWhole = true;
    Run(steps);
    TKVXAOGroupBy::WriteGroupInputWhole = false;
    TKVXAOGroupBy::KeepSortedGrouping = true;
    Run(steps);
}

} // namespace
