// Deeply nested statements: a table of generated SQL texts, each with the rows it gives or the
// error it is refused with. Nesting up to a thousand levels of every kind (parentheses around
// conditions, values and FROM items, NOT, function calls, CASE, chains of *) runs and gives the
// right rows; long flat lists (OR, AND, +) run whatever their length; past the limit every kind
// is refused with the engine's nesting error, never a crash, and a dataset filter the same. The
// texts run in this process: none of them may end it.
#include "DefinitionSupport.h"

#include "engine/sql/expr/KVXExpression.h"

using namespace ddltest;

namespace {

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
std::string Nest(const std::string& open, const std::string& inner, const std::string& close, int n) {
    return Repeat(open, n) + inner + Repeat(close, n);
}
std::string Parens(const std::string& inner, int n) { return Nest("(", inner, ")", n); }

// "x || 'a'" nested n times: ((('x' || 'a') || 'a') || 'a').
std::string Concats(int n) {
    std::string s = "'x'";
    for (int i = 0; i < n; ++i) s = "(" + s + " || 'a')";
    return s;
}

// a0 JOIN a1 ON ... JOIN a2 ON ...: n joins of T with itself.
std::string Joins(int n) {
    std::string s = "select count(*) from T a0";
    for (int i = 1; i <= n; ++i)
        s += " join T a" + std::to_string(i) + " on a" + std::to_string(i - 1) + ".A = a" + std::to_string(i) + ".A";
    return s;
}

// A IN (select A from T where A IN (select ...)), n sub-selects deep.
std::string SubSelects(int n) {
    return "select A from T where " + Nest("A in (select A from T where ", "A = 2", ")", n);
}

struct Case {
    std::string name;
    std::string sql;
    std::vector<Row> rows; // when it runs
    bool refused = false;  // else refused with the nesting error
};

Case Runs(std::string name, std::string sql, std::vector<Row> rows) {
    return Case{std::move(name), std::move(sql), std::move(rows), false};
}
Case Refused(std::string name, std::string sql) { return Case{std::move(name), std::move(sql), {}, true}; }

class NestingTest : public DefinitionTest {
protected:
    NestingTest() {
        Sql("create table T (A integer, B integer)");
        for (int a = 1; a <= 3; ++a)
            Sql("insert into T values (" + std::to_string(a) + ", " + std::to_string(10 * a) + ")");
    }

    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::string message;
            std::vector<Row> rows;
            const int32_t error = quortest::NativeErrorOf([&] { rows = Sql(c.sql); }, &message);
            if (c.refused) {
                EXPECT_EQ(error, kKVXErrNestingTooDeep) << message.substr(0, 300);
                EXPECT_EQ(message.rfind("Statement nested too deeply: more than 1500 levels at line 1, column ", 0), 0u)
                    << message.substr(0, 300);
            } else {
                EXPECT_EQ(error, 0) << message.substr(0, 300);
                EXPECT_EQ(rows, c.rows);
            }
        }
    }
};

TEST_F(NestingTest, AThousandLevelsOfEveryKindRun) {
    Run({
        Runs("parenthesised condition", "select A from T where " + Parens("A = 2", 1000), {{"2"}}),
        Runs("parenthesised value", "select " + Parens("A + 1", 1000) + " from T where A = 1", {{"2"}}),
        Runs("parenthesised text", "select " + Parens("'x'", 1000) + " from T where A = 1", {{"x"}}),
        // Shapes where one reading of an operand fails only after the whole inner text was read.
        Runs("nested concatenations", "select " + Concats(1000) + " from T where A = 1", {{"x" + std::string(1000, 'a')}}),
        Runs("nested text sums", "select " + Nest("(", "'x'", " + 'a')", 1000) + " from T where A = 1",
             {{"x" + std::string(1000, 'a')}}),
        Runs("text in arithmetic", "select length" + Nest("(", "'x'", " || 'a')", 1000) + Repeat(" * 1", 3) + " from T where A = 1",
             {{"1001"}}),
        Runs("NOT", "select A from T where " + Nest("not (", "A = 2", ")", 1000), {{"2"}}),
        Runs("NOT, odd", "select A from T where " + Nest("not (", "A = 2", ")", 999), {{"1"}, {"3"}}),
        Runs("function calls", "select " + Nest("abs(", "A - 5", ")", 1000) + " from T where A = 3", {{"2"}}),
        Runs("CASE", "select " + Nest("case when A = 1 then ", "B", " end", 1000) + " from T where A = 1", {{"10"}}),
        Runs("CASE in conditions", "select A from T where " + Nest("case when A > 1 then ", "A", " else 0 end", 1000) + " = 3",
             {{"3"}}),
        Runs("chain of *", "select A" + Repeat(" * 1", 1000) + " from T where A = 2", {{"2"}}),
        Runs("parenthesised FROM item", "select A from " + Parens("T", 1000) + " where A = 1", {{"1"}}),
        Runs("joins", Joins(30), {{"3"}}),
        Runs("sub-selects", SubSelects(4), {{"2"}}),
        Runs("set operations", Repeat("select A from T where A = 1 union ", 40) + "select A from T where A = 3",
             {{"1"}, {"3"}}),
    });
}

// The deepest statements the limit lets through, of the shapes that cost the most stack per
// level, run (also in the sanitizer build, whose frames are largest).
TEST_F(NestingTest, TheDeepestAcceptedStatementsRun) {
    const int n = 1450;
    Run({
        Runs("arithmetic in parentheses", "select " + Nest("(", "A", " + 1)", n) + " from T where A = 1",
             {{std::to_string(1 + n)}}),
        Runs("function calls", "select " + Nest("abs(", "A", ")", n) + " from T where A = 2", {{"2"}}),
        Runs("text functions", "select " + Nest("upper(", "'x'", ")", n) + " from T where A = 2", {{"X"}}),
        Runs("CASE", "select " + Nest("case when A = 1 then ", "B", " end", n) + " from T where A = 1", {{"10"}}),
        Runs("NOT", "select A from T where " + Nest("not (", "A = 2", ")", n), {{"2"}}),
        Runs("a deep first operand of a chain of *",
             "select " + Nest("abs(", "A", ")", n / 2) + Repeat(" * 1", n / 2) + " from T where A = 2", {{"2"}}),
        Runs("a chain of * in each of many parentheses",
             "select " + Nest("(", "A * 1 * 1", " * 1)", n / 4) + " from T where A = 3", {{"3"}}),
    });
}

TEST_F(NestingTest, LongListsAreNotNesting) {
    Run({
        Runs("100,000 ORs", "select A from T where " + Repeat("A = 7 or ", 100000) + "A = 3", {{"3"}}),
        Runs("10,000 ANDs", "select A from T where " + Repeat("A > 0 and ", 10000) + "A < 2", {{"1"}}),
        Runs("100,000 additions", "select A" + Repeat(" + 1", 100000) + " from T where A = 1", {{"100001"}}),
        Runs("ORs inside parentheses", "select A from T where " + Parens(Repeat("A = 7 or ", 10000) + "A = 2", 1000),
             {{"2"}}),
    });
}

TEST_F(NestingTest, PastTheLimitEveryKindIsRefused) {
    Run({
        Refused("8,000 parenthesised conditions", "select A from T where " + Parens("A = 2", 8000)),
        Refused("100,000 parenthesised conditions", "select A from T where " + Parens("A = 2", 100000)),
        Refused("parenthesised values", "select " + Parens("A", 8000) + " from T"),
        Refused("parenthesised text", "select " + Parens("'x'", 8000) + " from T"),
        Refused("NOT", "select A from T where " + Nest("not (", "A = 2", ")", 8000)),
        Refused("function calls", "select " + Nest("abs(", "A", ")", 8000) + " from T"),
        Refused("text functions", "select " + Nest("upper(", "'x'", ")", 8000) + " from T"),
        Refused("aggregates", "select " + Nest("sum(", "A", ")", 8000) + " from T"),
        Refused("CASE", "select " + Nest("case when A = 1 then ", "B", " end", 8000) + " from T"),
        Refused("chain of *", "select A" + Repeat(" * 1", 100000) + " from T"),
        Refused("* inside parentheses", "select " + Parens("A" + Repeat(" * 1", 1000), 1000) + " from T"),
        Refused("a deep first operand of a chain of *", "select " + Nest("abs(", "A", ")", 1000) + Repeat(" * 1", 1000) + " from T"),
        Refused("a deep first operand of a join", "select * from " + Parens("T", 1000) + Repeat(" join T on 1 = 1", 1000)),
        Refused("parenthesised FROM items", "select A from " + Parens("T", 8000)),
        Refused("joins", Joins(2000)),
        Refused("FROM list", "select count(*) from T" + Repeat(", T", 2000)),
        Refused("sub-selects", SubSelects(100)),
        Refused("derived tables", "select * from " + Nest("(select * from ", "T", ")", 100)),
        Refused("set operations", Repeat("select A from T union ", 2000) + "select A from T"),
        Refused("parenthesised set operations", Parens("select A from T", 8000)),
        Refused("an INSERT value", "insert into T (A) values (" + Parens("1", 8000) + ")"),
        Refused("an UPDATE's WHERE", "update T set A = 1 where " + Parens("A = 2", 8000)),
        Refused("a DELETE's WHERE", "delete from T where " + Parens("A = 2", 8000)),
        Refused("in a script", "select A from T; select A from T where " + Parens("A = 2", 8000)),
    });
    // Nothing changed, and the next statement parses as ever.
    EXPECT_EQ(Sql("select A, B from T"), (std::vector<Row>{{"1", "10"}, {"2", "20"}, {"3", "30"}}));
}

TEST_F(NestingTest, DatasetFiltersAreBoundAlike) {
    TKVXExpression filter;
    filter.ParseFilter(nullptr, Parens("A = 2", 1000), false, false);
    EXPECT_TRUE(filter.Root != nullptr);
    std::string message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { filter.ParseFilter(nullptr, Parens("A = 2", 8000), false, false); }, &message),
              kKVXErrNestingTooDeep)
        << message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { filter.ParseFilter(nullptr, Repeat("A = 1 or ", 100000) + "A = 2", false, false); }),
              0);
}

} // namespace
