// A table's ORDER BY sorted in memory over the rows its filter lets through, against the way
// before (an index made over every row of the table, TKVXAO::OrderByIndexes): random statements
// over a table whose texts differ in case, trailing and leading blanks, past the twentieth
// character, in Thai, or are empty or null, with integer and float keys with nulls, filters that
// pass no row, a few, most or all of them (and one that fails on some rows), ascending and
// descending keys of one or several columns, TOP, DISTINCT, UNION and live and copied results,
// orders that an index of the table gives under filters that another index answers, give the
// same column names and types, the same rows in the same order and the same errors.
// Another process inserts, changes and deletes rows between rounds; a tiny memory limit now and
// then makes the listing give way to the index midway. Both outcomes are counted so that neither
// goes untested. The same holds for the top ORDER BY of joins, groupings and unions, whose rows
// are sorted in memory and written again in order rather than indexed.
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::string>;

// Code page 874 texts: Thai words that differ in tone marks and vowels, case variants, blanks,
// texts equal for twenty characters, a control character, digits and an empty text.
const std::vector<std::string> kTexts{
    "apple", "Apple", "APPLE", "apple ", " apple", "banana", "Banana", "",
    "\xA1\xD2\xC3\xA2\xD2\xC2", "\xA1\xE8\xD2\xC3", "\xA1\xD2\xC3", "\xA2\xCD\xA7",
    "abcdefghijklmnopqrstuvwxyz1", "abcdefghijklmnopqrstuvwxyz0", "abcdefghijklmnopqrst", "a\x01z",
    "P00007", "P00010", "p00007", "IV0120001", "IV012000", "zeta"};

class OrderListTest : public sqlfixture::SharedFileSqlTest {
protected:
    OrderListTest() : SharedFileSqlTest("sqlorderlist") {}
    ~OrderListTest() override {
        TKVXAO::OrderByIndexes = false;
        TKVXListedOrder::SortsWithoutHeads = false;
        TKVXAOJoin::ListMemoryLimit = size_t{64} << 20;
    }

    // Runs the statement (live one time in four) through an index and sorted in memory, now and
    // then under a limit the listing passes after a few rows; both must give the same rows, which
    // `indexed` receives.
    void RunBothWays(std::mt19937& random, const std::string& sql, int32_t round, Rows& indexed) {
        const bool live = random() % 4 == 0;
        TKVXAOJoin::ListMemoryLimit = random() % 6 == 0 ? 2000 : size_t{64} << 20;
        TKVXAO::OrderByIndexes = true;
        indexed = Run(*this, sql, live);
        TKVXAO::OrderByIndexes = false;
        const Rows sorted = Run(*this, sql, live);
        ASSERT_EQ(sorted, indexed) << sql << (live ? " (live)" : "") << " round " << round;
    }

    // Names, types and rows (each value as its type and its bytes in hexadecimal), or the error.
    static Rows Run(TKVXQueryContext& context, const std::string& text, bool live) {
        Rows out;
        try {
            TKVXSQLProcessor processor(&context);
            processor.SetSQL(text);
            processor.RequestLive = live;
            TKVXCursor* cursor = processor.Execute();
            if (!cursor) return out;
            const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
            std::string head;
            for (int32_t i = 0; i < shown.Count(); ++i) {
                // An unnamed computed column is named at random ("Expr" and digits) each run.
                std::string name = shown.Items(i)->Name;
                if (name.rfind("Expr", 0) == 0) name = "Expr";
                head += name + ":" + std::to_string(shown.Items(i)->FieldType) + " ";
            }
            out.push_back(head);
            TKVXVariant v;
            cursor->First();
            while (cursor->GetRecord(krmNext) == krrFound) {
                std::string row;
                for (int32_t i = 0; i < shown.Count(); ++i) {
                    cursor->GetFieldValue(v, i, false);
                    if (v.IsNull()) {
                        row += "NULL|";
                        continue;
                    }
                    std::string bytes(reinterpret_cast<const char*>(v.Buffer), static_cast<size_t>(v.Size));
                    if (v.IsString()) bytes = bytes.substr(0, bytes.find('\0'));
                    row += std::to_string(v.BaseType) + ":";
                    for (const char c : bytes) {
                        char hex[4];
                        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
                        row += hex;
                    }
                    row += "|";
                }
                out.push_back(row);
            }
        } catch (const EKVXException& e) {
            out = {"error " + std::to_string(e.NativeError) + " " + e.what()};
        }
        return out;
    }

    static std::string Quoted(const std::string& text) { return "'" + text + "'"; }

    // A row's values as SQL literals: ID, S, N, F, T.
    static std::string RandomValues(std::mt19937& random, int32_t id) {
        std::string s = random() % 10 ? Quoted(kTexts[random() % kTexts.size()]) : "NULL";
        std::string n = random() % 8 ? std::to_string(static_cast<int32_t>(random() % 12) - 2) : "NULL";
        static const char* const floats[] = {"0.1", "0.25", "-0.5", "2.5", "0", "1", "0.3333"};
        std::string f = random() % 7 ? floats[random() % std::size(floats)] : "NULL";
        // Mostly digits, which a cast converts; now and then a text that does not.
        std::string t = random() % 40 ? Quoted(std::to_string(random() % 6)) : "'x'";
        return std::to_string(id) + ", " + s + ", " + n + ", " + f + ", " + t;
    }

    static void Insert(TKVXQueryContext& context, std::mt19937& random, int32_t id) {
        Run(context, "insert into O (ID, S, N, F, T) values (" + RandomValues(random, id) + ")", false);
    }

    // A round of the other process: rows added, changed and deleted.
    static void Change(TKVXQueryContext& context, uint32_t seed) {
        std::mt19937 random(seed);
        for (int32_t i = 0; i < 25; ++i) Insert(context, random, static_cast<int32_t>(5000 + seed * 100 + static_cast<uint32_t>(i)));
        const uint32_t from = random() % 500;
        Run(context, "delete from O where ID >= " + std::to_string(from) + " and ID < " + std::to_string(from + 20), false);
        Run(context, "update O set S = " + Quoted(kTexts[random() % kTexts.size()]) + " where N = " +
                         std::to_string(random() % 10),
            false);
    }

    void MakeTable() {
        auto cursor = NewCursor("db", "O", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "S", kftString, 30);
        quortest::AddField(fields, "N", kftInteger);
        quortest::AddField(fields, "F", kftFloat);
        quortest::AddField(fields, "T", kftString, 6);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "PK_O";
        index->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        index->Unique = 1;
        index->Primary = 1;
        // An order by F walks this index rather than being listed.
        index = indexes.Add();
        index->Name = "IX_O_F";
        index->SetColumns({"F"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    static std::string RandomStatement(std::mt19937& random) {
        static const std::vector<std::string> filters{
            "", "where N > 1000", "where N = 3", "where N <> 3", "where ID < 40", "where S like '%pp%'",
            "where S is null or N is null", "where cast(T as integer) > 2", "where F > 0.2 and N < 8",
            "where S <> 'apple'", "where ID >= 0", "where ID between 100 and 140", "where F = 0.25"};
        static const std::vector<std::string> orders{
            "S", "S desc", "N, S", "S, N desc", "N desc, S desc", "T, S", "F", "F desc, S", "S, ID desc",
            "N", "ID desc", "T desc, N, S", "ID"};
        static const std::vector<std::string> lists{"ID, S, N", "S, N, F, T, ID", "*", "S, T"};
        const std::string filter = filters[random() % filters.size()];
        const std::string order = orders[random() % orders.size()];
        switch (random() % 8) {
        case 0: return "select top " + std::to_string(1 + random() % 30) + " ID, S, N from O " + filter + " order by " + order;
        case 1: {
            static const std::vector<std::string> shown{"S", "S desc", "N, S", "N desc, S desc"};
            return "select distinct S, N from O " + filter + " order by " + shown[random() % shown.size()];
        }
        case 2:
            return "select S, N from O " + filter + " union select S, N from O where N = " +
                   std::to_string(random() % 5) + " order by 1";
        case 3: return "select S, count(*) from O " + filter + " group by S order by S";
        default: return "select " + lists[random() % lists.size()] + " from O " + filter + " order by " + order;
        }
    }
};

TEST_F(OrderListTest, OrdersSortedInMemoryGiveTheRowsOfAnIndexOverTheWholeTable) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(*this, round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(4545);
    for (int32_t id = 0; id < 600; ++id) Insert(*this, random, id);

    int64_t answered = 0, failed = 0;
    const int64_t listed = TKVXAO::OrderListedCount, gaveWay = TKVXAO::OrderGaveWayCount;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 60; ++q) {
            const std::string sql = RandomStatement(random);
            Rows indexed;
            ASSERT_NO_FATAL_FAILURE(RunBothWays(random, sql, round, indexed));
            ++(indexed.size() == 1 && indexed.front().rfind("error", 0) == 0 ? failed : answered);
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(answered, 150);
    EXPECT_GT(failed, 3) << "some statements should fail on the text the cast refuses";
    EXPECT_GT(TKVXAO::OrderListedCount - listed, 50) << "orders should have been sorted in memory";
    EXPECT_GT(TKVXAO::OrderGaveWayCount - gaveWay, 5) << "some listings should have given way to the index";
}

// The top ORDER BY of a join, a grouping or a union, whose rows are sorted in memory and written
// again in order, against the index made over them before: keys with nulls (also from the
// missing side of an outer join), Thai and mixed-case texts, many ties (broken as the index
// breaks them, by the order the rows were written), descending keys and aggregates.
std::string RandomResultStatement(std::mt19937& random) {
    static const std::vector<std::string> joins{
        "from O A join O B on A.ID = B.N", "from O A left join O B on A.N = B.ID",
        "from O A, O B where A.N = B.N and A.ID < 60 and B.ID < 60"};
    static const std::vector<std::string> joinOrders{
        "A.S", "A.S desc, B.T", "B.F desc", "B.T, A.S desc", "A.N", "B.S, A.S", "A.T desc", "B.N desc, A.F"};
    static const std::vector<std::string> groups{
        "select S, count(*) as C, max(F) as M from O group by S order by C desc, S",
        "select T, N, sum(F) as SF from O group by T, N order by SF, T desc",
        "select N, min(S) as MS, count(*) as C from O group by N order by MS desc",
        "select S, T, count(*) as C from O where ID < 300 group by S, T order by C, T",
        "select upper(S) as U, count(*) as C from O group by upper(S) order by U desc"};
    static const std::vector<std::string> unions{
        "select S, N from O where N < 3 union select S, N from O where ID < 100 order by 1 desc",
        "select S, N from O where N < 3 union all select T, ID from O where ID < 50 order by 2, 1",
        "select S, T from O where N = 1 union select T, S from O where N = 2 order by 2 desc, 1 desc"};
    switch (random() % 4) {
    case 0:
    case 1: {
        const std::string join = joins[random() % joins.size()];
        return "select A.ID, A.S, A.N, B.S, B.T, B.F " + join + " order by " + joinOrders[random() % joinOrders.size()];
    }
    case 2: return groups[random() % groups.size()];
    default: return unions[random() % unions.size()];
    }
}

TEST_F(OrderListTest, OrdersOfJoinsGroupingsAndUnionsGiveTheRowsOfAnIndexOverTheirResult) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(*this, round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(4646);
    for (int32_t id = 0; id < 600; ++id) Insert(*this, random, id);

    int64_t answered = 0;
    const int64_t listed = TKVXAO::ResultOrderListedCount, gaveWay = TKVXAO::ResultOrderGaveWayCount;
    for (int32_t round = 1; round <= 3; ++round) {
        for (int32_t q = 0; q < 40; ++q) {
            const std::string sql = RandomResultStatement(random);
            Rows indexed;
            ASSERT_NO_FATAL_FAILURE(RunBothWays(random, sql, round, indexed));
            if (indexed.size() > 20) ++answered;
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(answered, 80);
    EXPECT_GT(TKVXAO::ResultOrderListedCount - listed, 70) << "results should have been sorted in memory";
    EXPECT_GT(TKVXAO::ResultOrderGaveWayCount - gaveWay, 5) << "some listings should have given way to the index";
}

// An index of just the ORDER BY's columns: where another index finds the filter's rows they are
// sorted in memory, where the filter walks the table (or there is none) the index is walked; either
// way the rows are those of the index.
TEST_F(OrderListTest, AnIndexOfTheOrderIsWalkedUnlessAnotherIndexFindsTheRows) {
    Connect();
    MakeTable();
    std::mt19937 random(91);
    for (int32_t id = 0; id < 400; ++id) Insert(*this, random, id);
    const struct {
        const char* sql;
        bool listed;
    } cases[] = {
        {"select ID, S, F from O where ID < 40 order by F", true},
        {"select ID, S, F from O where ID >= 100 and ID <= 130 and N <> 2 order by F", true},
        {"select ID, S, F from O where F = 0.25 order by ID", true},
        {"select ID, S, F from O where N = 3 order by F", false},
        {"select ID, S, F from O where S like '%pp%' order by ID", false},
    };
    for (const auto& c : cases) {
        TKVXAO::OrderByIndexes = true;
        const Rows indexed = Run(*this, c.sql, false);
        TKVXAO::OrderByIndexes = false;
        const int64_t listed = TKVXAO::OrderListedCount, gaveWay = TKVXAO::OrderGaveWayCount;
        const Rows sorted = Run(*this, c.sql, false);
        EXPECT_EQ(sorted, indexed) << c.sql;
        EXPECT_GT(indexed.size(), 10u) << c.sql;
        EXPECT_EQ(TKVXAO::OrderListedCount - listed, c.listed ? 1 : 0) << c.sql;
        EXPECT_EQ(TKVXAO::OrderGaveWayCount - gaveWay, c.listed ? 0 : 1) << c.sql;
    }
}

// The integer a value of a row read back holds ("NULL" gives nothing).
std::optional<int32_t> IntegerOf(const std::string& row, size_t column) {
    size_t at = 0;
    for (size_t c = 0; c < column; ++c) at = row.find('|', at) + 1;
    const std::string value = row.substr(at, row.find('|', at) - at);
    if (value == "NULL") return std::nullopt;
    // Four bytes in hexadecimal, the lowest first.
    const std::string hex = value.substr(value.find(':') + 1);
    uint32_t n = 0;
    for (size_t b = 0; b < 4 && 2 * b + 2 <= hex.size(); ++b)
        n |= static_cast<uint32_t>(std::stoul(hex.substr(2 * b, 2), nullptr, 16)) << (8 * b);
    return static_cast<int32_t>(n);
}

// The rows a filter passes, sorted in memory, against a brute-force answer: the order of every
// row (the table unfiltered) with the rows the filter drops left out.
TEST_F(OrderListTest, ASortedFilteredOrderIsTheWholeOrderWithoutTheRowsLeftOut) {
    Connect();
    MakeTable();
    std::mt19937 random(77);
    for (int32_t id = 0; id < 400; ++id) Insert(*this, random, id);
    for (const std::string order : {"S", "S desc, ID", "N desc, S", "T, N, S desc"}) {
        TKVXAO::OrderByIndexes = true;
        const Rows all = Run(*this, "select ID, S, N, T from O order by " + order, false);
        TKVXAO::OrderByIndexes = false;
        const int64_t listed = TKVXAO::OrderListedCount;
        const Rows some = Run(*this, "select ID, S, N, T from O where N = 4 or ID < 50 order by " + order, false);
        EXPECT_EQ(TKVXAO::OrderListedCount, listed + 1) << order;
        Rows expected{all.front()};
        for (size_t r = 1; r < all.size(); ++r)
            if (IntegerOf(all[r], 2) == 4 || IntegerOf(all[r], 0) < 50) expected.push_back(all[r]);
        EXPECT_EQ(some, expected) << order;
        EXPECT_GT(some.size(), 60u) << order;
    }
}

// Texts sorted by the first sixteen bytes kept beside each row, where a first column's texts
// share a class, against both the sort of whole rows and an index: document numbers of digits
// and capitals, of digits and small letters, of digits alone (the three classes meet in pairs
// that share one and pairs that do not), texts equal in their first sixteen bytes and differing
// after them or in length, Thai, mixed case, blanks and nulls, many ties, each way up.
TEST_F(OrderListTest, TextsSortedByTheirHeadsGiveTheRowsOfAnIndex) {
    Connect();
    MakeTable();
    std::mt19937 random(2568);
    const std::string prefixes[] = {"IV256800010000", "iv256800010000", "25680001000000", "IV2568", "iv", "P0", ""};
    const std::string tails[] = {"", "0", "1", "9", "A", "a", "Z", "z", "00", "01", "A1", "a1", "10", "\xA1", " "};
    for (int32_t id = 0; id < 500; ++id) {
        std::string s = "NULL";
        if (random() % 12) {
            std::string text = prefixes[random() % std::size(prefixes)];
            for (uint32_t n = random() % 4; n > 0; --n) text += tails[random() % std::size(tails)];
            s = Quoted(text);
        }
        Run(*this,
            "insert into O (ID, S, N, F, T) values (" + std::to_string(id) + ", " + s + ", " +
                std::to_string(random() % 5) + ", 0.5, '1')",
            false);
    }
    for (const std::string order : {"S", "S desc", "S, N desc", "S desc, ID", "S, ID desc"}) {
        const std::string sql = "select ID, S, N from O where ID >= 0 order by " + order;
        TKVXAO::OrderByIndexes = true;
        const Rows indexed = Run(*this, sql, false);
        TKVXAO::OrderByIndexes = false;
        for (const bool withoutHeads : {false, true}) {
            TKVXListedOrder::SortsWithoutHeads = withoutHeads;
            const int64_t listed = TKVXAO::OrderListedCount;
            EXPECT_EQ(Run(*this, sql, false), indexed) << sql << (withoutHeads ? " (without heads)" : "");
            EXPECT_EQ(TKVXAO::OrderListedCount, listed + 1) << sql;
        }
        EXPECT_EQ(indexed.size(), 501u) << sql;
    }
}

} // namespace
