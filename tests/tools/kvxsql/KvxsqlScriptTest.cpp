// The script side of kvxsql: a statement holds only its own text (so that time and memory grow
// with the script and not with its square) and knows where that text begins; "?" markers are
// numbered over the whole script; an engine message about a statement is placed in the script.
#include "tools/kvxsql/KvxsqlScript.h"

#include "engine/storage/base/KVXExcept.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// The message of the engine error the body raises ("" when none).
std::string MessageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const EKVXException& e) {
        return e.what();
    }
    return "";
}

// Line and column of a byte of the script, counted as the engine's lexer counts them.
std::pair<int32_t, int32_t> PlaceOf(const std::string& script, size_t at) {
    int32_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
        if (script[i] == '\n') {
            ++line;
            column = 1;
        } else if (script[i] != '\r') {
            ++column;
        }
    }
    return {line, column};
}

TEST(KvxsqlScript, EachStatementHoldsOnlyItsOwnTextAndWhereItBegins) {
    // Statements of random shapes: blanks, CR LF, comments, quoted ";" and "?", several lines.
    std::mt19937 random(43);
    const std::vector<std::string> gaps = {" ", "\n", "\r\n", "  -- a comment; with ; and ?\n", "/* ; ? */ ", "\t"};
    const std::vector<std::string> bodies = {
        "insert into T values (1, 'a;b')",       "select A,\n  B from T where C = ?",
        "update T set S = 'it''s ? not' where A = ?", "delete from T where A = :name",
        "select count(*) from T",                 "(select A from T)"};
    constexpr int kStatements = 4000;
    std::string script = gaps[1];
    std::vector<size_t> begins;
    std::vector<std::string> expectedBodies;
    for (int k = 0; k < kStatements; ++k) {
        const std::string& body = bodies[random() % bodies.size()];
        begins.push_back(script.size());
        expectedBodies.push_back(body);
        script += body;
        script += gaps[random() % gaps.size()];
        script += ";";
        script += gaps[random() % gaps.size()];
    }
    std::vector<TKvxsqlParameter> values = {{"name", "x"}};
    const auto questionMarks = 2 * kStatements; // enough for every marker
    for (int n = 1; n <= questionMarks; ++n) values.push_back({std::to_string(n), std::to_string(n)});

    const std::vector<TKvxsqlStatement> statements = KvxsqlSplitScript(script, values);
    ASSERT_EQ(statements.size(), static_cast<size_t>(kStatements));
    size_t total = 0;
    int32_t markers = 0;
    for (size_t k = 0; k < statements.size(); ++k) {
        const TKvxsqlStatement& s = statements[k];
        const size_t end = k + 1 < begins.size() ? begins[k + 1] : script.size();
        // Its own text: from its first token to the next statement's, nothing of the text before.
        ASSERT_EQ(s.Text, script.substr(begins[k], end - begins[k])) << k;
        ASSERT_EQ(s.Text.compare(0, expectedBodies[k].size(), expectedBodies[k]), 0) << k;
        const auto [line, column] = PlaceOf(script, begins[k]);
        ASSERT_EQ(s.Line, line) << k;
        ASSERT_EQ(s.Column, column) << k;
        EXPECT_EQ(s.YieldsRows, expectedBodies[k][0] == 's' || expectedBodies[k][0] == '(') << k;
        // The markers go on counting from the statements before.
        for (const int32_t n : s.Markers) ASSERT_EQ(n, ++markers) << k;
        total += s.Text.size();
    }
    // Together the statements hold the script once, less what stands before the first one.
    EXPECT_EQ(total, script.size() - begins.front());
    EXPECT_GT(markers, kStatements / 3);
}

TEST(KvxsqlScript, StatementValuesAreTheirOwnMarkersThenEveryName) {
    const std::string script = "select A from T where A = ? or B = ?; select A from T where A = :n and B = ?";
    const std::vector<TKvxsqlParameter> values = {{"3", "c"}, {"n", "named"}, {"1", "a"}, {"2", "b"}, {"1", "a2"}};
    const std::vector<TKvxsqlStatement> statements = KvxsqlSplitScript(script, values);
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0].Markers, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(statements[1].Markers, (std::vector<int32_t>{3}));
    auto valuesOf = [&](const TKvxsqlStatement& s) {
        std::vector<std::string> out;
        for (const TKvxsqlParameter& p : KvxsqlStatementParameters(s, values)) out.push_back(p.Name + "=" + p.Value);
        return out;
    };
    // The last value given for a number counts.
    EXPECT_EQ(valuesOf(statements[0]), (std::vector<std::string>{"1=a2", "2=b", "n=named"}));
    EXPECT_EQ(valuesOf(statements[1]), (std::vector<std::string>{"3=c", "n=named"}));
    // Each statement parses on its own with those values.
    for (const TKvxsqlStatement& s : statements)
        EXPECT_NO_THROW(KvxsqlParseStatement(s, KvxsqlStatementParameters(s, values)));

    // A marker without a value is named by its number in the whole script.
    const std::vector<TKvxsqlParameter> some = {{"1", "a"}, {"n", "x"}, {"3", "c"}};
    EXPECT_EQ(MessageOf([&] { KvxsqlSplitScript(script, some); }),
              "Value for parameter 'Param2' not found - Native error: 30358");
    EXPECT_EQ(MessageOf([&] { KvxsqlSplitScript("select A from T where A = :zz", some); }),
              "Value for parameter 'zz' not found - Native error: 30358");
    // A number is no name: it never stands in for a ":NAME" marker, nor a name for a "?".
    EXPECT_EQ(MessageOf([&] { KvxsqlSplitScript("select A from T where A = ?", {{"n", "x"}}); }),
              "Value for parameter 'Param1' not found - Native error: 30358");
}

TEST(KvxsqlScript, MessagesAreMovedToTheStatementsPlaceInTheScript) {
    TKvxsqlStatement s;
    s.Line = 7;
    s.Column = 12;
    const struct {
        std::string message;
        std::string placed;
    } cases[] = {
        {"Unexpected end of SQL command found at line 1, column 8 - Native error: 30161",
         "Unexpected end of SQL command found at line 7, column 19 - Native error: 30161"},
        {"Missing symbol ')' at line 3, column 5 - Native error: 30059",
         "Missing symbol ')' at line 9, column 5 - Native error: 30059"},
        // Only the place at the end moves, never text the message quotes.
        {"Unexpected token 'line 1, column 1' found at line 2, column 4 - Native error: 30184",
         "Unexpected token 'line 1, column 1' found at line 8, column 4 - Native error: 30184"},
        {"Cannot find field nope - Native error: 10305", "Cannot find field nope - Native error: 10305"},
        {"line x, column 3 and line 4, column", "line x, column 3 and line 4, column"},
    };
    for (const auto& c : cases) EXPECT_EQ(KvxsqlPlaceInScript(c.message, s), c.placed) << c.message;

    // A statement that does not parse raises the engine's error with its own place.
    const std::vector<TKvxsqlStatement> statements = KvxsqlSplitScript("select A from T;\n  select A from", {});
    ASSERT_EQ(statements.size(), 2u);
    const std::string raised = MessageOf([&] { KvxsqlParseStatement(statements[1], {}); });
    EXPECT_EQ(raised, "Unexpected end of SQL command found at line 1, column 10 - Native error: 30161");
    EXPECT_EQ(KvxsqlPlaceInScript(raised, statements[1]),
              "Unexpected end of SQL command found at line 2, column 12 - Native error: 30161");
}

} // namespace
