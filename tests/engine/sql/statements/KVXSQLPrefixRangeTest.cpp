// Index ranges of conditions that stay in the expression, through the processor: prefix
// conditions (`substring(x from 1 for n) = v` either way round, `x LIKE 'p...'`) over an indexed
// text column and `x BETWEEN low AND high` over indexed numbers and texts give the rows, in the
// order and with the errors, that the plain scan gives (the test switches
// TKVXExprNode::PrefixRanges and BetweenRanges turn the ranges off).
// The prefix tables hold texts made to sit at the edges of a prefix range: the same prefix in the
// other case, with Thai digits for Latin ones, with control characters, tone marks, a leading
// vowel or nikhahit after it, trailing blanks, and "z" / "9" at the end of the prefix.
#include "DefinitionSupport.h"

#include "engine/sql/expr/KVXExprNode.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"

#include <algorithm>
#include <optional>
#include <random>

using ddltest::Row;

namespace {

// Code page 874 bytes the texts are made of: ASCII digits, letters, blank, punctuation, a
// control character, Thai consonants, a leading vowel, nikhahit, sara aa, a tone mark, Thai
// digits.
const std::string kPieces[] = {"0", "1", "5", "9", "a", "b", "y", "z", "A", "B", "Y", "Z", " ", "-", ".", "\x01",
                               "\xA1", "\xA2", "\xE0", "\xED", "\xD2", "\xE8", "\xF1", "\xF5", "\xF9"};

class PrefixRangeTest : public ddltest::DefinitionTest {
protected:
    struct Param {
        std::string name;
        std::optional<std::string> text; // nullopt: null
    };

    // The rows, or the native code of the error, of the statement with the ranges on or off.
    std::vector<Row> Run(const std::string& text, const std::vector<Param>& params, bool ranges) {
        TKVXExprNode::PrefixRanges = ranges;
        TKVXExprNode::BetweenRanges = ranges;
        std::vector<Row> rows;
        const int32_t code = quortest::NativeErrorOf([&] {
            TKVXSQLProcessor processor(this);
            processor.SetSQL(text);
            for (const Param& p : params) {
                TKVXSQLParam& value = processor.Params().Add();
                value.Name = p.name;
                if (p.text)
                    kvxexpr::SetAnsi(value, *p.text);
                else
                    value.SetNull(btString);
            }
            rows = sqlfixture::CursorRows(processor.Execute());
        });
        TKVXExprNode::PrefixRanges = true;
        TKVXExprNode::BetweenRanges = true;
        if (code != 0) rows = {{"error " + std::to_string(code)}};
        return rows;
    }

    void Insert(const std::string& table, int32_t id, const std::optional<std::string>& x) {
        Run("insert into " + table + " (ID, X) values (" + std::to_string(id) + ", :x)", {{"x", x}}, true);
    }

    std::string RandomText(std::mt19937& random, size_t maxLength) {
        std::string s;
        const size_t n = random() % (maxLength + 1);
        for (size_t i = 0; i < n; ++i) s += kPieces[random() % std::size(kPieces)];
        return s;
    }

    // A text near the prefix: its characters changed in case or to their Thai digit twins, a
    // control character or tone mark put in, then a random tail.
    std::string Near(std::mt19937& random, const std::string& prefix) {
        std::string s;
        for (char c : prefix) {
            const uint32_t roll = random() % 10;
            if (roll == 0 && std::isalpha(static_cast<unsigned char>(c)))
                s += static_cast<char>(std::isupper(static_cast<unsigned char>(c)) ? std::tolower(c) : std::toupper(c));
            else if (roll == 1 && std::isdigit(static_cast<unsigned char>(c)))
                s += static_cast<char>(0xF0 + (c - '0'));
            else if (roll == 2)
                s += std::string(1, c) + (random() % 2 ? "\x01" : "\xE8");
            else
                s += c;
        }
        if (random() % 3 == 0 && !s.empty()) s.pop_back();
        return s + RandomText(random, 4);
    }
};

TEST_F(PrefixRangeTest, PrefixConditionsGiveThePlainScansRowsAndOrder) {
    std::mt19937 random(45);
    // The prefixes the rows and the conditions are built around.
    const std::vector<std::string> seeds{"53040", "5304", "ab", "AB", "aZ", "a9", "Z1", "9z", "b", "0", "y9Z",
                                         "ab\xE0", "ab\xED", "5\xF3", "a b", "a-"};
    const std::vector<std::string> tables{"P_ASC", "P_DESC", "P_NOCASE", "P_TWO"};
    Sql("create table P_ASC (ID integer, X varchar(8), index ix (X))");
    Sql("create table P_DESC (ID integer, X varchar(8), index ix (X desc))");
    Sql("create table P_NOCASE (ID integer, X varchar(8), index ix (X nocase))");
    Sql("create table P_TWO (ID integer, X varchar(8), index ix (X, ID))");
    for (const std::string& table : tables) {
        for (int32_t id = 0; id < 300; ++id) {
            const uint32_t roll = random() % 10;
            std::optional<std::string> x;
            if (roll == 0)
                x = std::nullopt;
            else if (roll < 3)
                x = RandomText(random, 8);
            else
                x = Near(random, seeds[random() % seeds.size()]);
            if (x && x->size() > 8) x->resize(8);
            Insert(table, id, x);
        }
    }

    const std::vector<std::string> shapes{
        "select ID, X from %T where substring(X from 1 for %N) = :v",
        "select ID, X from %T where :v = substring(X from 1 for %N) order by X, ID",
        "select X, ID from %T where substring(X, 1, %N) = :v and ID > 100",
        "select ID from %T where substring(X from 0 for %N) = :v",
        "select ID from %T where substring(X from 1) = :v",
        "select distinct(X) from %T where substring(X from 1 for %N) = :v order by X",
        "select ID, X from %T where X like :p",
        "select ID from %T where X like :p and substring(X from 1 for %N) = :v",
        "select ID from %T where not (X like :p)",
        "select ID from %T where X like :p or ID = 7",
    };
    int32_t nonEmpty = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const std::string& table = tables[random() % tables.size()];
        const std::string& shape = shapes[random() % shapes.size()];
        const int32_t n = std::vector<int32_t>{-1, 0, 1, 2, 3, 4, 5, 9}[random() % 8];
        std::optional<std::string> v;
        const uint32_t roll = random() % 12;
        if (roll == 0)
            v = std::nullopt;
        else if (roll < 3)
            v = RandomText(random, 5);
        else
            v = Near(random, seeds[random() % seeds.size()]).substr(0, 1 + random() % 6);
        if (v && random() % 2 == 0 && n > 0) v = v->substr(0, static_cast<size_t>(n));
        std::optional<std::string> pattern;
        if (v) pattern = *v + std::vector<std::string>{"%", "", "_%", "%a", "_"}[random() % 5];
        std::string sql = shape;
        sql.replace(sql.find("%T"), 2, table);
        if (const size_t at = sql.find("%N"); at != std::string::npos) sql.replace(at, 2, std::to_string(n));
        std::vector<Param> params;
        if (sql.find(":v") != std::string::npos) params.push_back({"v", v});
        if (sql.find(":p") != std::string::npos) params.push_back({"p", pattern});
        const std::vector<Row> plain = Run(sql, params, false);
        const std::vector<Row> ranged = Run(sql, params, true);
        ASSERT_EQ(ranged, plain) << sql << " v=" << (v ? "'" + *v + "'" : "null");
        if (!plain.empty() && plain[0][0].rfind("error", 0) != 0) ++nonEmpty;
    }
    // The fixture must make conditions that find rows, or the comparison proves little.
    EXPECT_GT(nonEmpty, 100);
}

// Literal values and the forms the application writes, on a table big enough for the range to
// be chosen over the plain scan.
TEST_F(PrefixRangeTest, TheApplicationsNumberListFindsTheSeriesRows) {
    Sql("create table INV (INV_NO varchar(12), T integer, primary key (INV_NO))");
    std::mt19937 random(7);
    std::vector<std::string> series{"IV531", "IV532", "iv531", "IV53", "IV5319", "IV54", "IW53"};
    std::vector<std::string> expected;
    for (int32_t i = 0; i < 2000; ++i) {
        const std::string no = series[random() % series.size()] + std::to_string(10000 + i);
        Run("insert into INV (INV_NO, T) values (:x, 1)", {{"x", no}}, true);
        if (no.rfind("IV531", 0) == 0) expected.push_back(no);
    }
    std::sort(expected.begin(), expected.end());
    const std::string list =
        "select distinct(inv_no) from INV where substring(inv_no from 1 for 5) = :head_bill order by inv_no";
    std::vector<Row> rows = Run(list, {{"head_bill", std::string("IV531")}}, true);
    std::vector<std::string> got;
    for (const Row& r : rows) got.push_back(r[0]);
    EXPECT_EQ(Run(list, {{"head_bill", std::string("IV531")}}, false), rows);
    // The collation's order, not the bytes': compare as sets, then check the order is the plain
    // scan's (above).
    std::vector<std::string> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    for (const std::string literal : {"'IV531'", "'iv531'", "'IV5'", "'IW'", "'IV531000000000'"}) {
        const std::string sql = "select inv_no from INV where substring(inv_no from 1 for 5) = " +
                                std::string(literal) + " order by inv_no";
        EXPECT_EQ(Run(sql, {}, true), Run(sql, {}, false)) << sql;
        std::string pattern = literal;
        pattern.insert(pattern.size() - 1, "%");
        const std::string like = "select inv_no from INV where inv_no like " + pattern;
        EXPECT_EQ(Run(like, {}, true), Run(like, {}, false)) << like;
    }
}

// BETWEEN over indexed columns: integers and floats under ascending and descending indexes, texts
// under case-blind indexes (BETWEEN compares texts without case) and under a case-respecting one
// (which must not serve it), with bounds that are null, reversed, fractional for an integer,
// longer than the column, of another type, or equal to stored values; nulls and duplicates in
// the rows.
TEST_F(PrefixRangeTest, BetweenGivesThePlainScansRowsAndOrder) {
    std::mt19937 random(113);
    const std::vector<std::string> tables{"B_ASC", "B_DESC", "B_CASE"};
    Sql("create table B_ASC (ID integer, N integer, F float, X varchar(6), "
        "index ixn (N), index ixf (F), index ixx (X nocase))");
    Sql("create table B_DESC (ID integer, N integer, F float, X varchar(6), "
        "index ixn (N desc), index ixf (F desc), index ixx (X nocase desc))");
    Sql("create table B_CASE (ID integer, N integer, F float, X varchar(6), index ixx (X), index ixn (N, ID))");
    auto number = [&](int32_t spread) { return std::to_string(static_cast<int32_t>(random() % (2 * spread + 1)) - spread); };
    for (const std::string& table : tables)
        for (int32_t id = 0; id < 300; ++id) {
            const std::string n = random() % 10 == 0 ? "null" : number(40);
            const std::string f = random() % 10 == 0 ? "null" : number(40) + (random() % 2 ? ".5" : "");
            std::optional<std::string> x;
            if (random() % 10) x = RandomText(random, 6);
            Run("insert into " + table + " (ID, N, F, X) values (" + std::to_string(id) + ", " + n + ", " + f + ", :x)",
                {{"x", x}}, true);
        }
    auto bound = [&]() -> std::string {
        switch (random() % 12) {
        case 0: return "null";
        case 1: return number(40) + ".5";
        case 2: return "'7'";
        case 3: return "100000000000";
        default: return number(45);
        }
    };
    const std::vector<std::string> shapes{
        "select ID, N from %T where N between %A and %B",
        "select ID from %T where N between %A and %B and ID > 100 order by N, ID",
        "select ID, F from %T where F between %A and %B order by F desc, ID",
        "select ID, X from %T where X between :lo and :hi",
        "select ID from %T where X between :lo and :hi order by X, ID",
        "select ID from %T where N not between %A and %B",
        "select ID from %T where not (F between %A and %B)",
        "select ID from %T where N between %A and %B or ID = 7",
        "select count(*), sum(N) from %T where N between %A and %B",
        "select ID from %T where %A between N and F",
        "select ID from %T where N between ID and %B",
    };
    int32_t nonEmpty = 0;
    for (int32_t round = 0; round < 400; ++round) {
        std::string sql = shapes[random() % shapes.size()];
        sql.replace(sql.find("%T"), 2, tables[random() % tables.size()]);
        for (const char* mark : {"%A", "%B"})
            if (const size_t at = sql.find(mark); at != std::string::npos) sql.replace(at, 2, bound());
        std::vector<Param> params;
        for (const char* name : {"lo", "hi"}) {
            std::optional<std::string> v;
            const uint32_t roll = random() % 10;
            if (roll == 1) v = RandomText(random, 9);
            else if (roll != 0) v = RandomText(random, 3);
            if (sql.find(std::string(":") + name) != std::string::npos) params.push_back({name, v});
        }
        const std::vector<Row> plain = Run(sql, params, false);
        const std::vector<Row> ranged = Run(sql, params, true);
        ASSERT_EQ(ranged, plain) << sql;
        if (plain.size() > 1 && plain[0][0].rfind("error", 0) != 0) ++nonEmpty;
    }
    EXPECT_GT(nonEmpty, 100);
}

// The range is taken: a BETWEEN over an indexed column finds its rows through the index, with
// the switch off through none.
TEST_F(PrefixRangeTest, BetweenFindsItsRowsThroughTheIndex) {
    Sql("create table B_BIG (ID integer, N integer, primary key (ID))");
    for (int32_t id = 0; id < 3000; ++id)
        Run("insert into B_BIG (ID, N) values (" + std::to_string(id) + ", " + std::to_string(id % 7) + ")", {}, true);
    const std::string sql = "select ID, N from B_BIG where ID between 1000 and 1030";
    auto driven = [&](bool ranges, std::vector<Row>& rows) {
        const int64_t before = TKVXTableData::IndexDrivenSearches;
        rows = Run(sql, {}, ranges);
        return TKVXTableData::IndexDrivenSearches - before;
    };
    std::vector<Row> ranged, plain;
    EXPECT_GT(driven(true, ranged), 0);
    EXPECT_EQ(driven(false, plain), 0);
    ASSERT_EQ(ranged.size(), 31u);
    EXPECT_EQ(ranged.front()[0], "1000");
    EXPECT_EQ(ranged.back()[0], "1030");
    EXPECT_EQ(ranged, plain);
}

} // namespace
