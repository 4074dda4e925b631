// Steps of kept walks along a cursor's index that read straight into the cursor's record buffer
// (the filters bound there once a step, no buffer of the walk's own), and the look for a stale
// temporary index that passes over a table without one, against the unchanged paths
// (TKVXTableData::RangeStepsInOwnBuffer, KVXRebuildStaleAsksEveryDefinition) and against the
// plain scan that uses no prefix range (the brute-force answer): random series statements over
// wide rows (nulls, a memo, a BLOB, Thai texts) give the same columns, rows in the same order and
// errors, while another process inserts, updates and deletes rows between rounds. A step that
// finds nothing leaves the cursor's record as it was, whichever way it read.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/plan/KVXAO.h"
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

const char* const kTables[] = {"S_ASC", "S_DESC"};

// The new paths (true) or the old ones.
void UseNewSteps(bool on) {
    TKVXTableData::RangeStepsInOwnBuffer = !on;
    KVXRebuildStaleAsksEveryDefinition = !on;
    TKVXTableData::SkipNodelessMoves = on;
}

std::string RandomNumber(std::mt19937& random) {
    const std::string tail = std::to_string(100000 + random() % 900000);
    switch (random() % 12) {
    case 0: return "iv012" + tail;
    case 1: return "IV011" + tail;
    case 2: return "IV013" + tail.substr(0, 3);
    case 3: return "\xA1\xD2\xC3" + tail;
    case 4: return "IV012";
    default: return "IV012" + tail;
    }
}

class RangeStepTest : public sqlfixture::SharedFileSqlTest {
protected:
    RangeStepTest() : SharedFileSqlTest("sqlrangestep") {}
    ~RangeStepTest() override {
        UseNewSteps(true);
        TKVXExprNode::PrefixRanges = true;
        TKVXAO::OrderByIndexes = false;
    }

    // The shown columns and rows, or the error, of the statement with one parameter.
    static std::vector<Row> Run(TKVXQueryContext& context, const std::string& text,
                                const std::optional<std::string>& head) {
        std::vector<Row> rows;
        try {
            TKVXSQLProcessor processor(&context);
            processor.SetSQL(text);
            TKVXSQLParam& p = processor.Params().Add();
            p.Name = "head";
            if (head)
                kvxexpr::SetAnsi(p, *head);
            else
                p.SetNull(btString);
            TKVXCursor* cursor = processor.Execute();
            if (cursor) rows.push_back(sqlfixture::ShownColumns(*cursor));
            for (Row& r : sqlfixture::CursorRows(cursor)) rows.push_back(std::move(r));
        } catch (const std::exception& e) {
            rows = {{std::string("error ") + e.what()}};
        }
        return rows;
    }

    void MakeTable(const std::string& name, const std::string& direction, bool unique) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "INV_NO", kftString, 12);
        quortest::AddField(fields, "CUST", kftString, 30);
        quortest::AddField(fields, "TOTAL", kftFloat);
        quortest::AddField(fields, "NOTE", kftMemo);
        quortest::AddField(fields, "PIC", kftBlob);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "IX_" + name;
        index->SetColumns({"INV_NO"}, {direction}, {"CASE"});
        index->Unique = unique;
        TKVXIndexDef* byId = indexes.Add();
        byId->Name = "ID_" + name;
        byId->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // Inserts a row; a number the unique index refuses is left out.
    static void Insert(TKVXQueryContext& context, const std::string& table, int32_t id, std::mt19937& random) {
        std::optional<std::string> number;
        if (random() % 20 != 0) number = RandomNumber(random);
        // Repeated numbers for the distinct lists (refused where the index is unique).
        if (random() % 5 == 0) number = "IV012" + std::to_string(100 + id % 9);
        static const char* const names[] = {"null", "'abc'", "'ABC'", "'\xA1\xD3'", "'\xA1\xED\xD2'", "''"};
        const std::string total = random() % 8 == 0 ? "null" : std::to_string(random() % 2000) + ".25";
        const std::string note = random() % 3 == 0 ? "null" : "'note " + std::to_string(random() % 30) + "'";
        const std::string pic = random() % 3 == 0 ? "null" : "'pic" + std::to_string(random() % 9) + "'";
        Run(context,
            "insert into " + table + " (ID, INV_NO, CUST, TOTAL, NOTE, PIC) values (" + std::to_string(id) +
                ", :head, " + names[random() % std::size(names)] + ", " + total + ", " + note + ", " + pic + ")",
            number);
    }

    // A round of the other process: rows inserted, updated and deleted.
    static void Change(TKVXQueryContext& context, uint32_t seed) {
        std::mt19937 random(seed);
        for (const char* table : kTables) {
            for (int32_t i = 0; i < 15; ++i)
                Insert(context, table, static_cast<int32_t>(10000 + seed * 100 + static_cast<uint32_t>(i)), random);
            const uint32_t from = random() % 1200;
            Run(context,
                std::string("delete from ") + table + " where ID >= " + std::to_string(from) + " and ID < " +
                    std::to_string(from + 25),
                std::nullopt);
            Run(context,
                std::string("update ") + table + " set TOTAL = 1999.5, NOTE = null where ID >= " +
                    std::to_string(from + 200) + " and ID < " + std::to_string(from + 260),
                std::nullopt);
        }
    }
};

TEST_F(RangeStepTest, SeriesWalksGiveTheRowsOfTheUnchangedStepsAndOfThePlainScan) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(*this, round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable("S_ASC", "ASC", true);
    MakeTable("S_DESC", "DESC", false);
    std::mt19937 random(2145);
    for (const char* table : kTables)
        for (int32_t id = 0; id < 1200; ++id) Insert(*this, table, id, random);

    // Conditions beside the series' head that most rows fail, some or none: the steps read and
    // test records that do not pass before the one that does, or run to the end of the range.
    const std::vector<std::string> shapes{
        "select inv_no, id, cust, total, note, pic from %T where substring(inv_no from 1 for 5) = :head order by "
        "inv_no",
        "select inv_no, total, note from %T where substring(inv_no from 1 for 5) = :head and total > 1800 order by "
        "inv_no",
        "select id, cust, inv_no from %T where substring(inv_no from 1 for 5) = :head and cust = 'abc' order by inv_no "
        "desc",
        "select distinct(inv_no) from %T where substring(inv_no from 1 for 5) = :head order by inv_no",
        "select top 4 inv_no, pic from %T where substring(inv_no from 1 for 5) = :head and pic is not null order by "
        "inv_no",
        "select count(*) as n, sum(total) as s from %T where substring(inv_no from 1 for 5) = :head and note is null",
        "select inv_no, note from %T where inv_no like :head and total < 100 order by inv_no",
        "select inv_no, id from %T where substring(inv_no from 1 for 5) = :head and id > 1000000 order by inv_no",
        "select inv_no, note, pic from %T where substring(inv_no from 1 for 5) = :head and note = 'note 4' order by "
        "inv_no desc",
        // Ordered through a temporary index of the table where the order goes through an index.
        "select cust, id, inv_no from %T where substring(inv_no from 1 for 5) = :head order by cust, id",
    };
    const std::vector<std::optional<std::string>> heads{
        std::string("IV012"), std::string("IV012"), std::string("IV013"), std::string("iv012"),
        std::string("IV099"), std::string("IV012%"), std::nullopt,        std::string("\xA1\xD2\xC3")};
    int64_t rowsSeen = 0;
    const int64_t inPlaceBefore = TKVXTableData::InPlaceRangeSteps;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 40; ++q) {
            std::string sql = shapes[random() % shapes.size()];
            sql.replace(sql.find("%T"), 2, kTables[random() % std::size(kTables)]);
            const std::optional<std::string>& head = heads[random() % heads.size()];
            // Now and then the order through the index also where the rows would be sorted in
            // memory, so that more walks step along the cursor's index.
            TKVXAO::OrderByIndexes = random() % 2 == 0;
            UseNewSteps(true);
            const std::vector<Row> fresh = Run(*this, sql, head);
            UseNewSteps(false);
            const std::vector<Row> old = Run(*this, sql, head);
            UseNewSteps(true);
            TKVXExprNode::PrefixRanges = false;
            const std::vector<Row> plain = Run(*this, sql, head);
            TKVXExprNode::PrefixRanges = true;
            const std::string shown = sql + " head=" + (head ? "'" + *head + "'" : "null") + " round " +
                                      std::to_string(round) + (TKVXAO::OrderByIndexes ? " by index" : "");
            TKVXAO::OrderByIndexes = false;
            ASSERT_EQ(fresh, old) << shown;
            ASSERT_EQ(fresh, plain) << shown;
            rowsSeen += static_cast<int64_t>(fresh.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 4000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXTableData::InPlaceRangeSteps - inPlaceBefore, 5000) << "the walks should step in place";
}

// A cursor walking a range of its index by a filter that passes some records of the range: every
// step finds the next passing record (the rows of the walk that reads into a buffer of its own),
// and the step that finds none, in either direction, leaves the cursor's record byte for byte as
// it was.
TEST_F(RangeStepTest, AStepThatFindsNothingLeavesTheCursorsRecordAsItWas) {
    Connect();
    MakeTable("S_ASC", "ASC", true);
    std::mt19937 random(77);
    for (int32_t id = 0; id < 600; ++id) Insert(*this, "S_ASC", id, random);

    struct Walk {
        std::vector<Row> rows;
        std::vector<std::string> recordsAfterEnd;
    };
    auto walk = [&](const char* filter, bool forward) {
        Walk out;
        comptest::Cursor cursor(*shared_, "S_ASC");
        cursor.Open();
        cursor.c.SetIndexName("IX_S_ASC");
        cursor.c.SetFilter(filter, false, false);
        if (forward)
            cursor.c.First();
        else
            cursor.c.Last();
        const int32_t size = cursor.c.RecordDataSize;
        const KVXRecordMode mode = forward ? krmNext : krmPrior;
        for (int32_t guard = 0; guard < 2000; ++guard) {
            const std::string before(reinterpret_cast<const char*>(cursor.c.CurrentRecord), static_cast<size_t>(size));
            if (cursor.c.GetRecord(mode) != krrFound) {
                // Once more at the end: the walk is over, and the record still as it was.
                out.recordsAfterEnd.push_back(before);
                out.recordsAfterEnd.emplace_back(reinterpret_cast<const char*>(cursor.c.CurrentRecord),
                                                 static_cast<size_t>(size));
                break;
            }
            Row row;
            // The memo too: its value is then cached for the cursor's record, which the next
            // step's filter reads the memo of another record from.
            for (const char* field : {"ID", "INV_NO", "TOTAL", "NOTE"}) {
                TKVXVariant v;
                cursor.c.GetFieldValue(v, cursor.c.FieldDefs->IndexOf(field), true);
                row.push_back(v.IsNull() ? "null" : v.GetAsString());
            }
            out.rows.push_back(row);
        }
        return out;
    };
    const char* const filters[] = {
        "substring(INV_NO from 1 for 5) = 'IV012' and TOTAL > 1500",
        "substring(INV_NO from 1 for 5) = 'IV012' and CUST = 'abc'",
        "substring(INV_NO from 1 for 5) = 'IV012'",
        "substring(INV_NO from 1 for 5) = 'IV012' and NOTE = 'note 7'",
    };
    int64_t rowsSeen = 0;
    for (const char* filter : filters)
        for (bool forward : {true, false}) {
            UseNewSteps(false);
            const Walk old = walk(filter, forward);
            UseNewSteps(true);
            const int64_t inPlaceBefore = TKVXTableData::InPlaceRangeSteps;
            const Walk fresh = walk(filter, forward);
            const std::string shown = std::string(filter) + (forward ? " forward" : " backward");
            EXPECT_GT(TKVXTableData::InPlaceRangeSteps - inPlaceBefore, 2) << shown;
            EXPECT_EQ(fresh.rows, old.rows) << shown;
            ASSERT_EQ(fresh.recordsAfterEnd.size(), 2u) << shown;
            EXPECT_EQ(fresh.recordsAfterEnd[1], fresh.recordsAfterEnd[0]) << shown;
            ASSERT_EQ(old.recordsAfterEnd.size(), 2u) << shown;
            EXPECT_EQ(old.recordsAfterEnd[1], old.recordsAfterEnd[0]) << shown;
            rowsSeen += static_cast<int64_t>(fresh.rows.size());
        }
    EXPECT_GT(rowsSeen, 200) << "the walks should find rows to compare";
}

} // namespace
