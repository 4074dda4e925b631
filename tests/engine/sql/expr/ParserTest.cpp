// The expression parser: precedence and associativity, the dialect's accepted and refused forms,
// literals, prefix comparisons in filters, the forms of functions, CAST, CASE and aggregates with
// their errors, sub-selects (refused in filters; parentheses counted), and random texts that must
// give a value or an engine error.
#include "ExprTestSupport.h"

#include "engine/sql/text/KVXLexer.h"

#include <random>

using namespace exprtest;

namespace {

// Runs engine expressions against one open record. Tests set the record's fields and then go
// through Filter, Value or FilterError, or drive a lexer and an expression directly when they need
// parameters, a sub-select factory or the token left after parsing.
class Parser : public ::testing::Test {
protected:
    // The fields are declared before Open, and the tests only change values afterwards. The names
    // are upper case here while most expressions write them in lower case, so field lookup has to
    // ignore case.
    Parser() {
        cursor.Field("A", kftInteger).Field("B", kftInteger).Field("C", kftInteger).Field("S", kftString, 10);
        cursor.Field("NAME", kftString, 10).Field("FLAG", kftLogical).Field("X", kftString, 10).Open();
    }

    // Omitted arguments store 0, whereas std::nullopt stores a null. Only A, B and C are written;
    // S, NAME, FLAG and X keep whatever the test last put there.
    void Row(std::optional<int32_t> a, std::optional<int32_t> b = 0, std::optional<int32_t> c = 0) {
        cursor.Set("A", a ? Int(*a) : Null());
        cursor.Set("B", b ? Int(*b) : Null());
        cursor.Set("C", c ? Int(*c) : Null());
    }

    // A filter's truth on the current record.
    std::string Filter(const std::string& text, bool partial = false) {
        // Each call parses into a fresh expression, so nothing carries over from an earlier
        // filter. The third argument of ParseFilter, false here, would make text comparisons
        // ignore case.
        TKVXExpression e;
        e.ParseFilter(&cursor, text, false, partial);
        return Truth(*e.ExpressionEvaluate(true));
    }

    // A value expression's value; "<none>" when no value parses.
    std::string Value(const std::string& text, TKVXExpression* keep = nullptr) {
        // The lexer has to be moved to its command before parsing starts. It is local and gone on
        // return, yet tests go on evaluating a kept expression, so the parsed tree must not depend
        // on it.
        TKVXLexer lexer(text, nullptr);
        lexer.LexerNextCommand();
        TKVXExpression local;
        // With keep, the caller's expression receives the tree for later inspection. Tests pass
        // the same one several times, so each parse has to replace the previous root.
        TKVXExpression& e = keep ? *keep : local;
        e.Cursor = &cursor;
        // Parsing stops where the value ends, and tokens left over are not an error here: "c - -1"
        // yields just c.
        e.ExpressionParseAt(nullptr, lexer);
        if (!e.Root) return "<none>";
        return Shown(*e.ExpressionEvaluate(true));
    }

    // Catches errors from both parsing and evaluation. An empty result means that neither step
    // raised an engine error; an exception of another type escapes and fails the test.
    std::string FilterError(const std::string& text) {
        std::string message;
        try {
            TKVXExpression e;
            e.ParseFilter(&cursor, text, false, false);
            e.ExpressionEvaluate(true);
        } catch (const EKVXException& x) {
            message = x.Message();
        }
        return message;
    }

    // Expressions keep a pointer to this cursor. As a fixture member it outlives those declared in
    // a test body, and each test gets a new one.
    RecordCursor cursor;
};

TEST_F(Parser, PrecedenceAndAssociativity) {
    Row(10, 3, 2);
    // Grouping from the left gives (10 - 3) - 2 = 5; from the right it would be 10 - (3 - 2) = 9.
    EXPECT_EQ(Value("a - b - c"), "5");
    // Distinguishes the grouping through integer division: (10 * 3) / 2 = 15, but 10 * (3 / 2)
    // would be 10.
    EXPECT_EQ(Value("a * b / c"), "15");
    EXPECT_EQ(Value("2 + 3 * 4"), "14");
    EXPECT_EQ(Value("(2 + 3) * 4"), "20");
    // The sign belongs to a alone: -10 + 3 = -7, not -(10 + 3) = -13.
    EXPECT_EQ(Value("-a + b"), "-7");
    // 10 / 3 truncates to 3 before the multiplication, which gives 6; 10 / (3 * 2) would give 1.
    EXPECT_EQ(Value("a / b * c"), "6");
    EXPECT_EQ(Value("7 / 2"), "3");
    EXPECT_EQ(Value("7.0 / 2"), "3.5");
    EXPECT_EQ(Value("c - (-1)"), "3");
    EXPECT_EQ(Value("c - -1"), "2"); // one sign at most: the value ends after c

    // OR below AND: a = 1 OR (b = 2 AND c = 3).
    struct Case {
        // The row 1, 0, 0 tells the two precedences apart: with AND binding tighter the filter is
        // true, while grouping the OR first would make it false because c is not 3.
        int32_t a, b, c;
        const char* expected;
    } cases[] = {{1, 0, 0, "T"}, {0, 2, 3, "T"}, {0, 2, 0, "F"}, {0, 0, 3, "F"}};
    for (const Case& c : cases) {
        Row(c.a, c.b, c.c);
        EXPECT_EQ(Filter("a = 1 OR b = 2 AND c = 3"), c.expected) << c.a << c.b << c.c;
        // With the parentheses c = 3 is required in every case, so among these rows only 0, 2, 3
        // passes.
        EXPECT_EQ(Filter("(a = 1 OR b = 2) AND c = 3"), c.a == 0 && c.b == 2 && c.c == 3 ? "T" : "F");
    }
    Row(1);
    EXPECT_EQ(Filter("NOT a = 1"), "F");
    // IS tests the result of the whole comparison: a = 1 is true here, so IS FALSE gives false.
    EXPECT_EQ(Filter("a = 1 IS FALSE"), "F");
    EXPECT_EQ(Filter("a = 1 IS NOT FALSE"), "T");
    EXPECT_EQ(Filter("a = 1 IS TRUE"), "T");
    EXPECT_EQ(Filter("a = 2 IS NOT TRUE"), "T");
    Row(std::nullopt);
    // Unlike a comparison, LIKE on a null field yields null, which is what IS UNKNOWN detects.
    EXPECT_EQ(Filter("(a LIKE 'x%') IS UNKNOWN"), "T");
    EXPECT_EQ(Filter("a = 1 IS UNKNOWN"), "F"); // comparisons are never null
}

TEST_F(Parser, TreeShapes) {
    TKVXExpression e;
    e.ParseFilter(&cursor, "a = 1 AND (b = 2 AND c = 3)", false, false);
    ASSERT_EQ(e.Root->Operator, keoAnd);
    // The parenthesised AND is merged into its parent, so the root holds three comparisons and not
    // one comparison plus a nested AND.
    EXPECT_EQ(e.Root->ChildCount(), 3);
    e.ParseFilter(&cursor, "a = 1 OR b = 2 OR c = 3", false, false);
    ASSERT_EQ(e.Root->Operator, keoOr);
    EXPECT_EQ(e.Root->ChildCount(), 3); // one node over the whole chain, as AND
    // Operand order matters: with TRUE in front the whole filter becomes a constant, while the
    // field in front keeps a real comparison.
    e.ParseFilter(&cursor, "TRUE = flag", false, false);
    EXPECT_TRUE(e.Root->IsConstant());
    e.ParseFilter(&cursor, "flag = TRUE", false, false);
    EXPECT_EQ(e.Root->Operator, keoEqual);

    TKVXExpression v;
    Value("a - b - c", &v);
    // Subtraction has no node of its own in this chain: a - b - c is one addition over a, the
    // negated b and the negated c.
    ASSERT_EQ(v.Root->Operator, keoAdd);
    ASSERT_EQ(v.Root->ChildCount(), 3);
    EXPECT_EQ(v.Root->Child(1)->Operator, keoNeg);
    EXPECT_EQ(v.Root->Child(2)->Operator, keoNeg);
    Value("2147483646", &v);
    EXPECT_EQ(v.Root->Value.BaseType, btInteger);
    // The largest 32-bit value would still fit an integer, but the literal already becomes a large
    // integer; 2147483646 is the last one typed as btInteger.
    Value("2147483647", &v);
    EXPECT_EQ(v.Root->Value.BaseType, btLargeInt);
    Value("'abc' || 1", &v);
    EXPECT_EQ(v.Root->Operator, keoConcat);
    cursor.Set("S", Text("s"));
    // With a text operand, + builds the same concatenation node as ||.
    EXPECT_EQ(Value("s + 'x'", &v), "sx");
    EXPECT_EQ(v.Root->Operator, keoConcat);

    // NULL is an operand, no term: the comparison ends after it and "+ 1" is left.
    TKVXLexer lexer("a = NULL + 1", nullptr);
    lexer.LexerNextCommand();
    TKVXExpression n;
    n.Cursor = &cursor;
    n.ExpressionParse(nullptr, lexer);
    EXPECT_EQ(n.Root->Operator, keoEqual);
    TToken next;
    lexer.LexerCurrentToken(next);
    EXPECT_EQ(next.Text, "+");
}

TEST_F(Parser, AcceptedAndRefusedForms) {
    Row(2, 5);
    // Commas between the items of an IN list are optional, yet a comma with nothing after it is
    // refused further down.
    EXPECT_EQ(Filter("a IN (1 2 3)"), "T");
    EXPECT_EQ(Filter("a IN (1, 2, 3)"), "T");
    EXPECT_EQ(Filter("a NOT IN (1, 3)"), "T");
    // The first AND belongs to BETWEEN, the second joins the next condition. With a = 2 this also
    // shows that the upper bound is inclusive.
    EXPECT_EQ(Filter("a BETWEEN 1 AND 2 AND b = 5"), "T");
    EXPECT_EQ(Filter("a NOT BETWEEN 1 AND 2"), "F");
    // A parenthesised value is accepted on the right of a comparison. At the start of a condition
    // the parenthesis opens a nested condition instead, which is why "(a + b) > c" is refused
    // below.
    EXPECT_EQ(Filter("b < (a + 4)"), "T");
    EXPECT_EQ(Filter("a IS NOT NULL"), "T");
    // Text after a complete condition is ignored and raises no error.
    EXPECT_EQ(Filter("a = 2 garbage"), "T");
    cursor.Set("NAME", Text("abc"));
    EXPECT_EQ(Filter("name LIKE 'a%' AND NOT name LIKE '%x'"), "T");
    EXPECT_EQ(Filter("name NOT LIKE 'a%'"), "F");
    // Square brackets enclose a field name, while double quotes enclose a text value.
    EXPECT_EQ(Filter("[name] = \"abc\""), "T");

    // Columns count from 1. A failed condition is reported at its first token, so "a IN (1, )"
    // names a at column 1 and not the gap in the list. When the text runs out, the found token is
    // empty and the position is that of the last token, as column 7 for the AND in "a = 1 AND".
    struct Refused {
        const char* text;
        const char* message;
    } refused[] = {
        {"NOT NOT a = 1", "Boolean expression expected, but 'NOT' found at line 1, column 5 - Native error: 30066"},
        {"(a + b) > c", "Boolean expression expected, but 'a' found at line 1, column 2 - Native error: 30066"},
        {"a IN (1, )", "Boolean expression expected, but 'a' found at line 1, column 1 - Native error: 30066"},
        {"flag", "Boolean expression expected, but 'flag' found at line 1, column 1 - Native error: 30066"},
        {"flag IS TRUE", "Boolean expression expected, but 'flag' found at line 1, column 1 - Native error: 30066"},
        {"a = 1 AND", "Boolean expression expected, but '' found at line 1, column 7 - Native error: 30066"},
        {"a = 1 IS MAYBE",
         "Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 10 - Native error: 30067"},
        {"zz = 1", "Field 'zz' not found - Native error: 30115"},
        {"  ", "Blank SQL command - Native error: 30119"},
        {"a IN (SELECT b FROM t)",
         "Sub-select not allowed here at line 1, column 7 - Native error: 30494"},
        {"a = (SELECT MAX(b) FROM t)", "Sub-select not allowed here at line 1, column 6 - Native error: 30494"},
        {"EXISTS (SELECT * FROM t)", "Sub-select not allowed here at line 1, column 9 - Native error: 30494"},
    };
    for (const Refused& r : refused) EXPECT_EQ(FilterError(r.text), r.message) << r.text;
}

TEST_F(Parser, PrefixComparisonsInFilters) {
    struct Case {
        const char* name;
        // Only when this is set does a trailing * turn the comparison into a prefix test;
        // otherwise the * is an ordinary character, so 'AB*' equals just itself. The prefix rule
        // covers <> too: ABC starts with AB and therefore does not differ from 'AB*'. An empty
        // constant is no prefix of everything.
        bool partialAllowed;
        const char* text;
        const char* expected;
    } cases[] = {
        {"ABC", true, "name = 'AB*'", "T"},   {"AB", true, "name = 'AB*'", "T"},
        {"A", true, "name = 'AB*'", "F"},     {"XAB", true, "name = 'AB*'", "F"},
        {"ABC", false, "name = 'AB*'", "F"},  {"AB*", false, "name = 'AB*'", "T"},
        {"ABC", true, "name = ''", "F"},      {"ABC", true, "name <> 'AB*'", "F"},
    };
    for (const Case& c : cases) {
        cursor.Set("NAME", Text(c.name));
        EXPECT_EQ(Filter(c.text, c.partialAllowed), c.expected) << c.name << " " << c.text << " " << c.partialAllowed;
    }
}

TEST_F(Parser, FunctionForms) {
    Row(5, 2);
    cursor.Set("X", Text("abc"));
    cursor.Set("NAME", Null(btString));
    // Several rows pin edge cases. A SUBSTRING start of 0 acts as 1, and a start past the end
    // gives an empty text. LENGTH of null is 0 while UPPER of null stays null. ROUND takes halves
    // to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. The simple CASE matches texts without
    // regard to case, and without a match or an ELSE it gives null.
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"SUBSTRING('abcdef' FROM 2 FOR 3)", "bcd"},
        {"SUBSTRING('abcdef', 0, 3)", "abc"},
        {"SUBSTRING('abcdef', 5)", "ef"},
        {"SUBSTRING('abc', 9, 2)", ""},
        {"substring(x from 2 for 1) + substring(x from 1 for 1)", "ba"},
        {"POS('c', 'abcabc')", "3"},
        {"POSITION('c' IN 'abcabc')", "3"},
        {"POS('x', 'abc')", "0"},
        {"LENGTH(name)", "0"},
        {"UPPER(name)", "<null>"},
        {"LENGTH(a + 1)", "2"},
        {"LENGTH((a + 1))", "1"},
        {"UPPER(x) || LOWER('Q')", "ABCq"},
        {"TRIM('  z ')", "z"},
        {"ROUND(2.5)", "2"},
        {"ROUND(3.5)", "4"},
        {"ROUND(-2.5)", "-2"},
        {"CEIL(1.2)", "2"},
        {"FLOOR(-1.2)", "-2"},
        {"SIGN(-7)", "-1"},
        {"POWER(2, 10)", "1024"},
        {"ABS(b - a)", "3"},
        {"SQR(a)", "25"},
        {"CAST(12 AS VARCHAR)", "12"},
        {"CAST('abcdef' AS VARCHAR(3))", "abc"},
        {"CAST(a, FLOAT) / 2", "2.5"},
        {"CASE x WHEN 'ABC' THEN 1 END", "1"},
        {"CASE x WHEN 'zzz' THEN 1 END", "<null>"},
        {"CASE WHEN a = 5 THEN NULL ELSE 2 END", "<null>"},
        {"CASE WHEN a = 1 THEN 'one' WHEN a = 5 THEN 'five' ELSE 'many' END", "five"},
        {"TOSTRING(TODATE('31/12/2024', 'dd/mm/yyyy'), 'yyyy-mm-dd')", "2024-12-31"},
        {"MIMETOBIN('aGVsbG8=')", "hello"},
        {"ROWNUM", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Value(c.text), c.expected) << c.text;

    TKVXExpression e;
    Value("CAST(12 AS VARCHAR)", &e);
    // The size comes from the integer operand and not from the value's two characters; 11 is the
    // length of -2147483648, the longest 32-bit integer text.
    EXPECT_EQ(e.GetDataSize(), 11);
    Value("TODATE('31/12/2024', 'dd/mm/yyyy')", &e);
    EXPECT_EQ(e.GetDataType(), kftDate);
    EXPECT_EQ(e.ExpressionEvaluate(true)->BaseType, btDate);
    // The format decides the result type: one with only hours and minutes yields a time, where the
    // day, month and year format above yields a date.
    Value("TODATE('10:30', 'hh24:nn')", &e);
    EXPECT_EQ(e.ExpressionEvaluate(true)->BaseType, btTime);

    // Value also evaluates, so the table mixes parse errors, which mostly carry a position, with
    // evaluation errors such as "1 / 0", which have none. COUNT(DISTINCT x) is refused because
    // this dialect writes DISTINCT before the parenthesis, as AggregateForms does.
    struct Error {
        const char* text;
        const char* message;
    } errors[] = {
        {"CAST(x AS BLOB)", "Cannot convert an expression to specified type: 'BLOB' - Native error: 30077"},
        {"CAST(x AS NUMBER)", "Cannot convert an expression to specified type: 'Unknown' - Native error: 30077"},
        {"CAST(x AS INTEGER y)", "Token ')' expected, but 'y' found at line 1, column 19 - Native error: 30076"},
        {"UPPER()", "String argument expected for function 'UPPER', but '' found at line 1, column 7 - Native error: "
                    "30092"},
        {"LENGTH()", "Argument expected for function 'LENGTH' at line 1, column 8 - Native error: 30085"},
        {"POS('a' 'b')", "Token ',' or 'IN' expected, but 'b' found at line 1, column 9 - Native error: 30080"},
        {"SQRT 4", "Token '(' expected, but '4' found at line 1, column 6 - Native error: 20261"},
        {"POWER(2 3)", "comma (\",\") expected but not found at line 1, column 9 - Native error: 20267"},
        {"TODATE('1/1/2024', x)",
         "Const DateFormat string expected, but 'x' found at line 1, column 20 - Native error: 30109"},
        {"CASE x THEN 1 END", "Token 'WHEN' expected, but 'THEN' found at line 1, column 8 - Native error: 30468"},
        {"CASE WHEN a = 1 THEN 2", "Token 'END' expected, but '' found at line 1, column 22 - Native error: 30478"},
        {"CASE WHEN a THEN 2 END",
         "Boolean expression expected, but 'a' found at line 1, column 11 - Native error: 30066"},
        {"COUNT(* x)", "Token ')' expected, but 'x' found at line 1, column 9 - Native error: 30073"},
        {"SUM x", "Token '(' expected, but 'x' found at line 1, column 5 - Native error: 30074"},
        {"COUNT(DISTINCT x)", "Argument expected for function 'COUNT' at line 1, column 7 - Native error: 30102"},
        {"(1 + 2 3)", "Token ')' expected, but '3' found at line 1, column 8 - Native error: 30071"},
        {"LASTAUTOINC(t, f)", "Cannot open table 't' for LASTAUTOINC - Native error: 30495"},
        {"1 / 0", "Division error: Division by zero - Native error: 30128"},
        {"SQRT(-1)", "Invalid floating point operation - Native error: 30492"},
    };
    for (const Error& x : errors) EXPECT_EQ(EngineMessageOf([&] { Value(x.text); }), x.message) << x.text;
}

TEST_F(Parser, ParametersAndCaseInsensitiveFilters) {
    TKVXSQLParams params;
    auto add = [&](const char* name, TKVXVariant v) {
        TKVXSQLParam& p = params.Add();
        p.Name = name;
        p.Assign(v, true);
    };
    add("n", Int(5));
    add("s", Text("ab"));
    add("b", Bool(true));
    add("z", Null());
    TKVXVariant day(btDate);
    day.SetDateFromDateTime(fw::EncodeDate(2024, 12, 31));
    add("d", day);
    Row(5);
    cursor.Set("NAME", Text("ab"));
    auto run = [&](const std::string& text) {
        // Parameters reach the parser through the lexer, which is why this helper cannot use Value
        // or Filter: both pass no parameters.
        TKVXLexer lexer(text, &params);
        lexer.LexerNextCommand();
        TKVXExpression e;
        e.Cursor = &cursor;
        e.ExpressionParse(nullptr, lexer);
        return Truth(*e.ExpressionEvaluate(true));
    };
    EXPECT_EQ(run("a = :n AND name = :s"), "T");
    EXPECT_EQ(run("a + :n = 10"), "T");
    // A boolean parameter may stand alone as a condition, unlike the bare field flag, which
    // AcceptedAndRefusedForms expects to be refused.
    EXPECT_EQ(run(":b"), "T");
    // A null operand makes = false and <> true; neither comparison becomes null.
    EXPECT_EQ(run("a = :z"), "F");
    EXPECT_EQ(run("a <> :z"), "T");
    EXPECT_EQ(run(":d > TODATE('01/01/2024', 'dd/mm/yyyy')"), "T");
    EXPECT_EQ(run("name || :s = 'abab'"), "T");

    TKVXExpression e;
    e.ParseFilter(&cursor, "name = 'AB'", true, false);
    EXPECT_TRUE(e.EvaluateBoolean());
    e.ParseFilter(&cursor, "name = 'AB'", false, false);
    EXPECT_FALSE(e.EvaluateBoolean());
    e.ParseFilter(&cursor, "name LIKE 'A%'", true, false); // LIKE keeps case whatever the filter says
    EXPECT_FALSE(e.EvaluateBoolean());
}

TEST_F(Parser, EndOfCommandIsReportedAtTheLastToken) {
    TKVXLexer lexer("select * from t where", nullptr);
    lexer.LexerNextCommand();
    TToken t;
    // Reads every token first, so that both parse calls below start at the end of the command.
    // Column 17 is where the last token, "where", begins.
    while (lexer.LexerNextToken(t)) {
    }
    TKVXExpression e;
    EXPECT_EQ(EngineMessageOf([&] { e.ExpressionParse(nullptr, lexer); }),
              "Unexpected end of SQL command found at line 1, column 17 - Native error: 30118");
    // The message is the same as for ExpressionParse, but the native error differs and so tells
    // which entry point failed.
    EXPECT_EQ(EngineMessageOf([&] { e.ExpressionParseAt(nullptr, lexer); }),
              "Unexpected end of SQL command found at line 1, column 17 - Native error: 30136");
}

TEST_F(Parser, AggregateForms) {
    TKVXExpression e;
    Value("COUNT DISTINCT (x) + COUNT(*)", &e);
    ASSERT_TRUE(e.ExpressionHasAggregates());
    // Accumulation has to start here, before the first record. Each later call adds the cursor's
    // current record, so the field is set before accumulating.
    e.AggregateStart();
    for (const char* s : {"a", "b", "a"}) {
        cursor.Set("X", Text(s));
        e.AggregateAccumulate();
    }
    // The texts a, b, a hold two distinct values, and COUNT(*) counts all three records.
    EXPECT_EQ(e.ExpressionEvaluate(true)->VariantAsInt64(), 2 + 3);
    Value("SUM(a) + 1", &e);
    e.AggregateStart();
    // No record was accumulated, so SUM is null, and adding 1 keeps it null.
    EXPECT_TRUE(e.ExpressionEvaluate(true)->IsNull());
}

TEST_F(Parser, ParenthesisedSubSelectKeepsTheRestOfTheCondition) {
    // A stand-in for the statement layer's sub-select: it reads up to its own closing
    // parenthesis and yields the constant 5.
    int subSelects = 0;
    auto factory = [&](TKVXLexer& lexer, TKVXQuery*) -> TKVXExprNodePtr {
        ++subSelects;
        TToken t;
        int depth = 0;
        lexer.LexerCurrentToken(t);
        // Stops on the parenthesis that closes the sub-select without reading past it, leaving it
        // to the parser. In "SELECT max(b) FROM t)" the parenthesis of max raises depth to 1, so
        // its partner is skipped and the next one ends the loop. The end of the text ends it as
        // well.
        while (t.Kind != tktNone && !(t.Kind == tktRightParenthesis && depth == 0)) {
            if (t.Kind == tktLeftParenthesis) ++depth;
            if (t.Kind == tktRightParenthesis) --depth;
            lexer.LexerNextToken(t);
        }
        return C(5);
    };
    auto run = [&](const std::string& text) {
        TKVXLexer lexer(text, nullptr);
        lexer.LexerNextCommand();
        TKVXExpression e;
        e.Cursor = &cursor;
        // Must be set before ExpressionParse, because the sub-select is met during parsing.
        e.SubqueryFactory = factory;
        e.Query = reinterpret_cast<TKVXQuery*>(&cursor); // any statement
        e.ExpressionParse(e.Query, lexer);
        return Truth(*e.ExpressionEvaluate(true));
    };
    Row(5, 2);
    // The sub-select yields 5, which equals a, so the first part is true and the outcome rests on
    // b = 1. If the parser dropped everything after the parenthesis, this would wrongly give T.
    EXPECT_EQ(run("(a IN (SELECT max(b) FROM t)) AND b = 1"), "F");
    EXPECT_EQ(run("(a IN (SELECT max(b) FROM t)) AND b = 2"), "T");
    EXPECT_EQ(run("((a = (SELECT b FROM t))) AND b = 1"), "F");
    EXPECT_EQ(run("a = ((SELECT b FROM t)) AND b = 2"), "T");
    // One call for each of the four texts: a parser that tried a parenthesis one way and then read
    // it again would build a sub-select twice.
    EXPECT_EQ(subSelects, 4);
}

TEST_F(Parser, RandomTextsGiveAValueOrAnEngineError) {
    static const char* vocabulary[] = {
        "a",   "b",     "s",      "name",   "flag",  "1",      "0",         "2.5",     "'x'",       "''",
        "'A*'", "NULL", "TRUE",   "FALSE",  "(",     ")",      ",",         ".",       "=",         "<>",
        "<",   ">=",    "+",      "-",      "*",     "/",      "||",        "AND",     "OR",        "NOT",
        "IS",  "IN",    "LIKE",   "BETWEEN", "EXISTS", "SELECT", "FROM",    "CASE",    "WHEN",      "THEN",
        "ELSE", "END",  "CAST",   "AS",     "VARCHAR", "INTEGER", "SUBSTRING", "FOR",  "POS",       "LENGTH",
        "UPPER", "TRIM", "SUM",   "COUNT",  "DISTINCT", "MIN",   "AVG",       "ROUND",   "SQRT",      "POWER",
        "LOG", "TODATE", "TOSTRING", "'dd/mm/yyyy'", "NOW", "ROWNUM", "MIMETOBIN", "UNKNOWN", "2147483647",
        "99999999999999999999", "-",  "ALL", "ANY", "LASTAUTOINC", "[a]", "\"y\"", "t.a", "1e308", "1e309"};
    // The fixed seed makes repeated runs of the same build try the same texts, so a failure can be
    // reproduced.
    std::mt19937 rng(4242);
    int values = 0, errors = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        const int n = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
            if (rng() % 25 == 0) {
                // Any byte value can occur, zero included, and no blank follows it, so it may
                // stick to the next word.
                text += static_cast<char>(rng() % 256);
            } else {
                text += vocabulary[rng() % (sizeof vocabulary / sizeof *vocabulary)];
                text += ' ';
            }
        }
        // a ranges from -2 to 2, and b is null in about a third of the rounds, so that zero,
        // negative and null operands all turn up.
        Row(static_cast<int32_t>(rng() % 5) - 2, rng() % 3 ? std::optional<int32_t>(1) : std::nullopt);
        // Each text is tried both as a filter and as a value. Only framework exceptions, engine
        // errors among them, are counted; an exception of another type would end the test as a
        // failure.
        for (bool asFilter : {true, false}) {
            try {
                if (asFilter) {
                    TKVXExpression e;
                    e.ParseFilter(&cursor, text, rng() % 2 == 0, rng() % 2 == 0);
                    e.EvaluateBoolean();
                    e.GetDataType();
                } else {
                    Value(text);
                }
                ++values;
            } catch (const fw::Exception&) {
                ++errors; // engine errors and the framework's conversion errors
            }
        }
    }
    // Out of 40,000 attempts both outcomes must be reached, so the test cannot pass with every
    // text refused or every text accepted.
    EXPECT_GT(values, 100);
    EXPECT_GT(errors, 100);
}

} // namespace
