// Parameters: ParseSQL, lookups by name and value transfer.
#include "VectorDataSet.h"

#include "platform/fw/Params.h"
#include "platform/fw/SysUtils.h"

#include <gtest/gtest.h>

using namespace fw;

namespace {
// Keeps list order and repeats, so comparing against an expected vector also checks the order and
// number of parameters.
std::vector<std::string> Names(const TParams& p) {
    std::vector<std::string> names;
    for (int k = 0; k < p.Count(); ++k) names.push_back(p[k]->Name());
    return names;
}
} // namespace

TEST(Params, ParseSQLCases) {
    struct Case {
        const char* sql;
        const char* parsed;
        std::vector<std::string> names;
    };
    // Each case gives the text, the text expected back and the names in order of first appearance.
    // A doubled colon shrinks to one, as in x::int giving x:int, and makes no parameter. A quote
    // right after the colon wraps a name that may hold blanks, and a colon with nothing after it
    // still makes a parameter, with an empty name.
    const Case cases[] = {
        {"select * from t where a = :a and b = :b", "select * from t where a = ? and b = ?", {"a", "b"}},
        {"insert into t (x, y) values (:x,:y)", "insert into t (x, y) values (?,?)", {"x", "y"}},
        {"where a = :P1 or b = :p1", "where a = ? or b = ?", {"P1"}}, // one parameter per distinct name
        {"where t = '12:30'", "where t = '12:30'", {}},
        {"where t = \"a:b\"", "where t = \"a:b\"", {}},
        {"where t = `x:y`", "where t = `x:y`", {}},
        {"select x::int from t", "select x:int from t", {}},
        {"where a = :\"my name\" and b = 1", "where a = ? and b = 1", {"my name"}},
        {"select 'it''s', :p from t", "select 'it''s', ? from t", {"p"}},
        {"select 'it\"s' from t where c = :p", "select 'it\"s' from t where c = ? ", {"p"}},
        {"select \"don't\" from t where c = :q\r\nand d = 1", "select \"don't\" from t where c = ?\r\nand d = 1", {"q"}},
        {"where a=:a;", "where a=?;", {"a"}},
        {"where a = :", "where a = ?", {""}},
    };
    for (const Case& c : cases) {
        TParams params;
        // Parsing with creation must replace what the list held: no case expects "stale" among its
        // names.
        params.Add()->SetName("stale");
        std::string parsed = params.ParseSQL(c.sql, true);
        std::string expected = c.parsed;
        // The case with a trailing blank in its expectation has none in its text.
        if (!expected.empty() && expected.back() == ' ' && std::string(c.sql).back() != ' ') expected.pop_back();
        EXPECT_EQ(parsed, expected) << c.sql;
        EXPECT_EQ(Names(params), c.names) << c.sql;
    }
    // Without creating, the list stays as it was.
    TParams kept;
    // The markers still turn into question marks here, but neither is "a" added nor "keep"
    // dropped.
    kept.Add()->SetName("keep");
    EXPECT_EQ(kept.ParseSQL("x = :a", false), "x = ?");
    EXPECT_EQ(Names(kept), std::vector<std::string>{"keep"});
}

TEST(Params, ParamByNameAndValues) {
    TParams params;
    params.ParseSQL("update t set a = :Amount, d = :Day, n = :Name where id = :ID", true);
    // The three lookups spell the names otherwise than the SQL does, so they pass only if case is
    // ignored. Each typed setter also fixes the parameter's data type, which is checked below.
    params.ParamByName("amount")->SetAsCurrency(StrToCurr("12.34"));
    params.ParamByName("DAY")->SetAsDate(EncodeDate(2024, 1, 31));
    params.ParamByName("name")->SetAsString("x");
    EXPECT_EQ(params.ParamByName("Amount")->DataType(), ftCurrency);
    EXPECT_EQ(params.ParamByName("Amount")->AsString(), "12.34");
    EXPECT_EQ(params.ParamByName("Day")->DataType(), ftDate);
    EXPECT_TRUE(params.ParamByName("Day")->Bound());
    // ID was parsed but given no value: it is unbound, null and of unknown type, yet reading it as
    // an integer gives 0 instead of throwing.
    EXPECT_FALSE(params.ParamByName("ID")->Bound());
    EXPECT_TRUE(params.ParamByName("ID")->IsNull());
    EXPECT_EQ(params.ParamByName("ID")->AsInteger(), 0);
    EXPECT_EQ(params.ParamByName("ID")->DataType(), ftUnknown);
    // SetValue takes the data type from the variant it is given, here an integer.
    params.ParamByName("ID")->SetValue(Variant(7));
    EXPECT_EQ(params.ParamByName("ID")->DataType(), ftInteger);
    // Clear drops the value and keeps the type, so ID is null but still ftInteger.
    params.ParamByName("ID")->Clear();
    EXPECT_TRUE(params.ParamByName("ID")->IsNull());
    EXPECT_EQ(params.ParamByName("ID")->DataType(), ftInteger);
    try {
        // FAIL returns from the test, so it is reached when the lookup does not throw, and the
        // lines below are then skipped.
        params.ParamByName("zz");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'zz' not found");
    }
    fwtest::VectorDataSet query;
    query.SetName("Query1");
    // A list made with a dataset as owner puts the dataset's name in front of the same message.
    TParams owned(&query);
    try {
        owned.ParamByName("zz");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Query1: Parameter 'zz' not found");
    }
    // The values of same-named parameters move across; the others stay.
    TParams fresh;
    // NAME matches Name in the source although the spelling differs, while Z has no counterpart
    // there and must stay null.
    fresh.ParseSQL("select * from t where n = :NAME and z = :Z", true);
    fresh.AssignValues(params);
    EXPECT_EQ(fresh.ParamByName("NAME")->AsString(), "x");
    EXPECT_EQ(fresh.ParamByName("NAME")->DataType(), ftString);
    EXPECT_TRUE(fresh.ParamByName("Z")->IsNull());
    // Several names parted by semicolons give an array variant in the order asked for, not in list
    // order: Name comes first here though Amount stands first in the SQL.
    Variant both = params.ParamValues("Name;Amount");
    EXPECT_EQ(both[0].AsString(), "x");
    EXPECT_EQ(both[1].AsDouble(), 12.34);
}

namespace {
// The marker rules one character at a time: what the parser must give on any text.
std::string ParsedOneByOne(const std::string& sql, std::vector<std::string>& names) {
    auto isLiteral = [](char c) { return c == '\'' || c == '"' || c == '`'; };
    // Just these six characters end an unquoted name. A colon is not among them, so ":a:b" is one
    // parameter called "a:b".
    auto isDelimiter = [](char c) { return c == ' ' || c == ',' || c == ';' || c == ')' || c == '\r' || c == '\n'; };
    // Compares without regard to case, so the first spelling met is the one kept: ":P1 :p1" leaves
    // just P1.
    auto known = [&names](const std::string& name) {
        for (const std::string& n : names)
            if (SameText(n, name)) return true;
        return false;
    };
    std::string out;
    // Holds the quote that opened the current literal, or 0 outside one. Other kinds of quote
    // inside it are plain text, so the apostrophe in "don't" opens nothing.
    char quote = 0;
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (quote != 0) {
            out += c;
            // A doubled quote, as in 'it''s', closes the literal and opens it again on the next
            // character, so it needs no rule of its own.
            if (c == quote) quote = 0;
            ++i;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            out += ':';
            // Both colons are used up, so a third one can start a marker: ":::a" gives ":?" and
            // the name a.
            i += 2;
        } else if (c == ':') {
            size_t j = i + 1;
            char nameQuote = 0;
            bool embedded = false;
            // Delimiters inside a quoted stretch belong to the name. If the quote is not closed,
            // the name runs to the end of the text.
            while (j < sql.size() && (nameQuote != 0 || !isDelimiter(sql[j]))) {
                if (nameQuote != 0) {
                    if (sql[j] == nameQuote) nameQuote = 0;
                } else if (isLiteral(sql[j])) {
                    nameQuote = sql[j];
                    // Set just when the quote stands directly after the colon; quotes further into
                    // a name stay part of it.
                    embedded = embedded || j == i + 1;
                }
                ++j;
            }
            std::string name = sql.substr(i + 1, j - i - 1);
            // Takes off the opening quote, then a closing one if there is one: for :"my name" the
            // cut is "my name" with its quotes, then my name. An unclosed :"ab gives ab, and a
            // lone :" gives an empty name.
            if (embedded && !name.empty()) {
                name.erase(0, 1);
                if (!name.empty() && isLiteral(name.back())) name.pop_back();
            }
            // A repeated name adds no entry, but its marker still becomes a question mark below.
            if (!known(name)) names.push_back(name);
            out += '?';
            // Stops on the delimiter itself, which the next turn copies as ordinary text.
            i = j;
        } else {
            if (isLiteral(c)) quote = c;
            out += c;
            ++i;
        }
    }
    return out;
}
} // namespace

// The parser copies the text between markers and quotes in runs: on random texts of markers,
// quotes, delimiters and letters it gives what the rules give one character at a time.
TEST(Params, ParseSQLRandomTextsAsCharByChar) {
    // The colon is listed twice, so it is drawn twice as often as the others and markers and
    // doubled colons come up frequently.
    const std::string alphabet = "::'\"` ,;)\r\naBxP1-";
    // A fixed seed gives the same texts on each run, so a failing one can be had again.
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes 15 of the upper bits, giving 0 to 32767; the low bits of such a generator repeat
        // after short periods.
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string sql;
        // Lengths run from 0 to 39, so the empty text is tried too.
        const size_t length = next() % 40;
        for (size_t k = 0; k < length; ++k) sql += alphabet[next() % alphabet.size()];
        std::vector<std::string> expectedNames;
        const std::string expected = ParsedOneByOne(sql, expectedNames);
        TParams params;
        EXPECT_EQ(params.ParseSQL(sql, true), expected) << sql;
        EXPECT_EQ(Names(params), expectedNames) << sql;
        TParams kept;
        EXPECT_EQ(kept.ParseSQL(sql, false), expected) << sql;
        EXPECT_EQ(kept.Count(), 0);
    }
}

// Long texts with NULs, many markers and repeats (so that the list runs over several blocks of
// room): the same text and names as one character at a time, each name found again under any
// spelling, and a list taken over keeps them.
TEST(Params, ParseSQLLongTextsAsCharByChar) {
    const std::string alphabet = std::string("::'\"` ,;)\r\naBbxP1-\0\0", 23) + "qQ";
    uint32_t seed = 777;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int round = 0; round < 400; ++round) {
        std::string sql;
        const size_t length = next() % 400;
        for (size_t k = 0; k < length; ++k) sql += alphabet[next() % alphabet.size()];
        std::vector<std::string> expectedNames;
        const std::string expected = ParsedOneByOne(sql, expectedNames);
        TParams params;
        // ASSERT ends the test at the first mismatch, and the message gives the round, not the
        // long text.
        ASSERT_EQ(params.ParseSQL(sql, true), expected) << round;
        ASSERT_EQ(Names(params), expectedNames) << round;
        for (const std::string& name : expectedNames) {
            std::string upper = name;
            // Raises just a to z, by 32, so the lookup must find the name under a spelling that
            // may not occur in the text.
            for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
            TParam* found = params.FindParam(upper);
            ASSERT_NE(found, nullptr) << round;
            EXPECT_TRUE(SameText(found->Name(), name));
        }
        TParams taken;
        taken.TakeParams(params);
        EXPECT_EQ(Names(taken), expectedNames);
        // Each parameter must point back to its new list, not to the one it came from.
        for (int k = 0; k < taken.Count(); ++k) EXPECT_EQ(taken[k]->Collection(), &taken);
    }
}

// TakeParams leaves the list as Clear and Assign would, with the parameters themselves moved:
// names, types, values, binding and settings, each now of the taking list; the source empty.
TEST(Params, TakeParamsAsClearAndAssign) {
    TParams source;
    source.ParseSQL("select * from t where a = :A and b = :b and c = :c", true);
    source.ParamByName("a")->SetAsString("x");
    source.ParamByName("b")->SetAsInteger(7);
    source.ParamByName("b")->ParamType = ptInput;
    source.ParamByName("b")->Size = 4;
    source.ParamByName("b")->Precision = 3;
    source.ParamByName("b")->NumericScale = 2;
    source.ParamByName("c")->SetDataType(ftFloat);
    // The yardstick: the same source put through Assign before it is emptied. Both targets start
    // with an "old" entry that must be gone afterwards.
    TParams copied;
    copied.Add()->SetName("old");
    copied.Assign(&source);
    TParams taken;
    taken.Add()->SetName("old");
    // Kept to show below that the very same object changed lists, not a copy of it.
    TParam* moved = source.Items(1);
    taken.TakeParams(source);
    EXPECT_EQ(source.Count(), 0);
    ASSERT_EQ(taken.Count(), 3);
    EXPECT_TRUE(taken.IsEqual(copied));
    EXPECT_EQ(taken.Items(1), moved);
    for (int k = 0; k < taken.Count(); ++k) {
        const TParam& a = *taken.Items(k);
        const TParam& b = *copied.Items(k);
        EXPECT_EQ(a.Collection(), &taken);
        EXPECT_EQ(a.Size, b.Size);
        EXPECT_EQ(a.Precision, b.Precision);
        EXPECT_EQ(a.NumericScale, b.NumericScale);
        EXPECT_EQ(a.IsNull(), b.IsNull());
    }
    // The type was set on c without a value, and it has to come across all the same.
    EXPECT_EQ(taken.ParamByName("C")->DataType(), ftFloat);
    // Taking from itself must leave the list whole, not clear it first and lose the parameters.
    taken.TakeParams(taken);
    EXPECT_EQ(taken.Count(), 3);
}
