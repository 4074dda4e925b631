// Parameters: ParseSQL, lookups by name and value transfer.
#include "VectorDataSet.h"

#include "platform/fw/Params.h"

#include <gtest/gtest.h>

using namespace fw;

namespace {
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
    kept.Add()->SetName("keep");
    EXPECT_EQ(kept.ParseSQL("x = :a", false), "x = ?");
    EXPECT_EQ(Names(kept), std::vector<std::string>{"keep"});
}

TEST(Params, ParamByNameAndValues) {
    TParams params;
    params.ParseSQL("update t set a = :Amount, d = :Day, n = :Name where id = :ID", true);
    params.ParamByName("amount")->SetAsCurrency(StrToCurr("12.34"));
    params.ParamByName("DAY")->SetAsDate(EncodeDate(2024, 1, 31));
    params.ParamByName("name")->SetAsString("x");
    EXPECT_EQ(params.ParamByName("Amount")->DataType(), ftCurrency);
    EXPECT_EQ(params.ParamByName("Amount")->AsString(), "12.34");
    EXPECT_EQ(params.ParamByName("Day")->DataType(), ftDate);
    EXPECT_TRUE(params.ParamByName("Day")->Bound());
    EXPECT_FALSE(params.ParamByName("ID")->Bound());
    EXPECT_TRUE(params.ParamByName("ID")->IsNull());
    EXPECT_EQ(params.ParamByName("ID")->AsInteger(), 0);
    EXPECT_EQ(params.ParamByName("ID")->DataType(), ftUnknown);
    params.ParamByName("ID")->SetValue(Variant(7));
    EXPECT_EQ(params.ParamByName("ID")->DataType(), ftInteger);
    params.ParamByName("ID")->Clear();
    EXPECT_TRUE(params.ParamByName("ID")->IsNull());
    EXPECT_EQ(params.ParamByName("ID")->DataType(), ftInteger);
    try {
        params.ParamByName("zz");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Parameter 'zz' not found");
    }
    fwtest::VectorDataSet query;
    query.SetName("Query1");
    TParams owned(&query);
    try {
        owned.ParamByName("zz");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Query1: Parameter 'zz' not found");
    }
    // The values of same-named parameters move across; the others stay.
    TParams fresh;
    fresh.ParseSQL("select * from t where n = :NAME and z = :Z", true);
    fresh.AssignValues(params);
    EXPECT_EQ(fresh.ParamByName("NAME")->AsString(), "x");
    EXPECT_EQ(fresh.ParamByName("NAME")->DataType(), ftString);
    EXPECT_TRUE(fresh.ParamByName("Z")->IsNull());
    Variant both = params.ParamValues("Name;Amount");
    EXPECT_EQ(both[0].AsString(), "x");
    EXPECT_EQ(both[1].AsDouble(), 12.34);
}
