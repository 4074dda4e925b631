// Range walks that keep their conditions and position from row to row, through the processor:
// the program's series statements (a DISTINCT number list and a browse list by a five-character
// head, in number order) and their neighbours (descending, LIKE, TOP, an extra condition) give the
// rows, in the order and with the errors, that the same statements give when every step builds
// and chooses its conditions again (TKVXTableData::KeepRangeWalks off) and when no prefix range
// is used at all (the plain scan, TKVXExprNode::PrefixRanges off: the brute-force answer).
//
// The tables hold a series that is most of the table, texts at the edges of its range (the head
// in the other case, with a Thai digit, a control character, a blank before or after, the heads
// just below and above, Thai texts, nulls), under ascending, descending, case-blind and
// non-unique indexes; the heads asked for find every size of series: most rows, a few, one,
// none. Another process inserts and deletes rows of the series and of its edges between rounds.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;


const char* const kTables[] = {"W_ASC", "W_DESC", "W_NOCASE", "W_DUP"};

// A number of the series or a text at the edge of its range (code page 874 bytes).
std::string RandomNumber(std::mt19937& random) {
    const std::string tail = std::to_string(100000 + random() % 900000);
    switch (random() % 16) {
    case 0: return "iv012" + tail;
    case 1: return "IV01\xF2" + tail;
    case 2: return "IV012\x01" + tail.substr(0, 4);
    case 3: return " IV012" + tail.substr(0, 4);
    case 4: return "IV012 ";
    case 5: return "IV011" + tail;
    case 6: return "IV013" + tail.substr(0, 2);
    case 7: return "\xA1\xD2\xC3" + tail;
    case 8: return "IV01";
    case 9: return "IV012";
    default: return "IV012" + tail;
    }
}

class RangeWalkTest : public sqlfixture::SharedFileSqlTest {
protected:
    RangeWalkTest() : SharedFileSqlTest("sqlrangewalk") {}
    ~RangeWalkTest() override {
        TKVXTableData::KeepRangeWalks = true;
        TKVXExprNode::PrefixRanges = true;
    }

    // The rows, or the error, of the statement with one parameter.
    static std::vector<Row> Run(TKVXQueryContext& context, const std::string& text, const char* name,
                                const std::optional<std::string>& value) {
        std::vector<Row> rows;
        try {
            TKVXSQLProcessor processor(&context);
            processor.SetSQL(text);
            if (name) {
                TKVXSQLParam& p = processor.Params().Add();
                p.Name = name;
                if (value)
                    kvxexpr::SetAnsi(p, *value);
                else
                    p.SetNull(btString);
            }
            rows = sqlfixture::CursorRows(processor.Execute());
        } catch (const std::exception& e) {
            rows = {{std::string("error ") + e.what()}};
        }
        return rows;
    }

    void MakeTable(const std::string& name, const std::string& direction, const std::string& cases, bool unique) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "INV_NO", kftString, 12);
        quortest::AddField(fields, "ID", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "IX_" + name;
        index->SetColumns({"INV_NO"}, {direction}, {cases});
        index->Unique = unique;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // Inserts a row; a number the unique index refuses is left out.
    static void Insert(TKVXQueryContext& context, const std::string& table, int32_t id,
                       const std::optional<std::string>& number) {
        Run(context, "insert into " + table + " (INV_NO, ID) values (:n, " + std::to_string(id) + ")", "n", number);
    }

    // A round of the other process: rows of the series and of its edges inserted and deleted.
    static void Change(TKVXQueryContext& context, uint32_t seed) {
        std::mt19937 random(seed);
        for (const char* table : kTables) {
            for (int32_t i = 0; i < 12; ++i)
                Insert(context, table, static_cast<int32_t>(10000 + seed * 100 + static_cast<uint32_t>(i)),
                       RandomNumber(random));
            const uint32_t from = random() % 1500;
            Run(context, std::string("delete from ") + table + " where ID >= " + std::to_string(from) + " and ID < " +
                             std::to_string(from + 30),
                nullptr, std::nullopt);
        }
    }
};

TEST_F(RangeWalkTest, SeriesStatementsGiveTheRowsOfEveryStepChoosingAgainAndOfThePlainScan) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(*this, round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable("W_ASC", "ASC", "CASE", true);
    MakeTable("W_DESC", "DESC", "CASE", true);
    MakeTable("W_NOCASE", "ASC", "NO_CASE", false);
    MakeTable("W_DUP", "ASC", "CASE", false);
    std::mt19937 random(4545);
    for (const char* table : kTables)
        for (int32_t id = 0; id < 1500; ++id) {
            std::optional<std::string> number;
            if (random() % 25 != 0) number = RandomNumber(random);
            // Repeated numbers for the distinct lists.
            if (std::string(table) == "W_DUP" && random() % 3 == 0) number = "IV012" + std::to_string(100 + id % 7);
            Insert(*this, table, id, number);
        }

    const std::vector<std::string> shapes{
        "select distinct(inv_no) from %T where substring(inv_no from 1 for 5) = :head_bill order by inv_no",
        "select  inv_no , id  from %T where substring(Inv_No from 1 for 5) =:head_bill  order by inv_no",
        "select inv_no, id from %T where substring(inv_no from 1 for 5) = :head_bill order by inv_no desc",
        "select inv_no from %T where inv_no like :head_bill order by inv_no",
        "select distinct inv_no from %T where substring(inv_no from 1 for 4) = :head_bill",
        "select id, inv_no from %T where substring(inv_no from 1 for 5) = :head_bill and id > 50 order by inv_no",
        "select top 5 inv_no from %T where substring(inv_no from 1 for 5) = :head_bill order by inv_no",
        "select count(*) from %T where substring(inv_no from 1 for 5) = :head_bill",
    };
    const std::vector<std::optional<std::string>> heads{
        std::string("IV012"), std::string("IV012"), std::string("iv012"), std::string("IV013"), std::string("IV011"),
        std::string("IV099"), std::string("IV01"),  std::string("IV01\xF2"), std::string(" IV01"), std::nullopt,
        std::string("IV012%"), std::string("IV0")};
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 50; ++q) {
            std::string sql = shapes[random() % shapes.size()];
            sql.replace(sql.find("%T"), 2, kTables[random() % std::size(kTables)]);
            const std::optional<std::string>& head = heads[random() % heads.size()];
            TKVXTableData::KeepRangeWalks = true;
            const std::vector<Row> kept = Run(*this, sql, "head_bill", head);
            TKVXTableData::KeepRangeWalks = false;
            const std::vector<Row> chosen = Run(*this, sql, "head_bill", head);
            TKVXTableData::KeepRangeWalks = true;
            TKVXExprNode::PrefixRanges = false;
            const std::vector<Row> plain = Run(*this, sql, "head_bill", head);
            TKVXExprNode::PrefixRanges = true;
            const std::string shown = sql + " head=" + (head ? "'" + *head + "'" : "null") + " round " +
                                      std::to_string(round);
            ASSERT_EQ(kept, chosen) << shown;
            ASSERT_EQ(kept, plain) << shown;
            rowsSeen += static_cast<int64_t>(kept.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 20000) << "the statements should give rows to compare";
}

} // namespace
