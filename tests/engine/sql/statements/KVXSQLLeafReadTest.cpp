// How a statement's leaf reads the rows of a table, new ways against the old ones, through the
// processor: records decoded through copy runs made once per layout (against the field-by-field
// copy), a range walk's record handed to the cursor's move (against a second read), a distinct
// walk along a unique index without passing over equal keys (against the skip), walks that
// answer from the walked index's keys alone (against reading every record), and record pages and
// index leaves kept while the statement's stamp window lasts (against a fetch at every read).
//
// Random statements over document-like tables (numbers with a common head in both cases, nulls,
// Thai texts, a case-blind unique key, a compound unique key, a non-unique key): prefix and range
// walks in index order, DISTINCT over unique and non-unique keys in either direction, with and
// without further conditions, give the same rows in the same order, or the same error, both ways;
// another process inserts, updates and deletes rows between rounds.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// The new ways (true) or the old ones.
void UseNewReads(bool on) {
    TKVXBaseFieldManager::PlainLayoutCopy = !on;
    TKVXTableData::ReadFoundRecordAgain = !on;
    TKVXTableData::SkipPastEqualDistinctKeys = !on;
    TKVXTableData::KeepDistinctWitness = on;
    TKVXDiskPageManager::NoViewsInStampWindows = !on;
    TKVXDiskRecordManager::KeepOnlyAtSecondRecord = !on;
}

class LeafReadTest : public sqlfixture::SharedFileSqlTest {
protected:
    LeafReadTest() : SharedFileSqlTest("sqlleafread") {}
    ~LeafReadTest() override { UseNewReads(true); }


    void MakeTable() {
        auto cursor = NewCursor("db", "L_DOCS", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "INV_NO", kftString, 11);
        quortest::AddField(fields, "INV_DATE", kftString, 10);
        quortest::AddField(fields, "CUST_NAME", kftString, 40);
        quortest::AddField(fields, "CODE", kftString, 6);
        quortest::AddField(fields, "GRP", kftInteger);
        quortest::AddField(fields, "QTY", kftInteger);
        quortest::AddField(fields, "NOTE", kftMemo);
        quortest::AddField(fields, "LONG_KEY", kftString, 30);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "PK_L_INV_NO";
        index->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        index->Primary = true;
        index->Unique = true;
        index = indexes.Add();
        index->Name = "UX_L_CODE";
        index->SetColumns({"CODE"}, {"DESC"}, {"NO_CASE"});
        index->Unique = true;
        index = indexes.Add();
        index->Name = "UX_L_GRP_QTY";
        index->SetColumns({"GRP", "QTY"}, {"ASC", "ASC"}, {"CASE", "CASE"});
        index->Unique = true;
        // Keys that keep only a leading part of the values, equal by that part.
        index = indexes.Add();
        index->Name = "UX_L_LONG_KEY";
        index->SetColumns({"LONG_KEY"}, {"ASC"}, {"CASE"});
        index->Columns(0).MaxIndexedSize = 8;
        index->Unique = true;
        index = indexes.Add();
        index->Name = "IX_L_NAME";
        index->SetColumns({"CUST_NAME"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // A document number: mostly of the head "IV012", some of other heads, in either case, or null.
    static std::string RandomNumber(std::mt19937& random) {
        const std::string tail = std::to_string(100000 + random() % 900);
        switch (random() % 14) {
        case 0: return "null";
        case 1: return "'iv012" + tail + "'";
        case 2: return "'IV011" + tail + "'";
        case 3: return "'IV013" + tail + "'";
        case 4: return "'IV012'";
        case 5: return "'\xA1\xD2" + tail + "'";
        default: return "'IV012" + tail + "'";
        }
    }

    static std::string RandomName(std::mt19937& random) {
        switch (random() % 6) {
        case 0: return "null";
        case 1: return "'\xA1\xD2\xC3\xA4\xE9\xD2 " + std::to_string(random() % 20) + "'";
        case 2: return "''";
        default: return "'Shop " + std::to_string(random() % 30) + "'";
        }
    }

    static std::string RandomCode(std::mt19937& random) {
        if (random() % 10 == 0) return "null";
        return std::string(random() % 2 ? "'c" : "'C") + std::to_string(random() % 500) + "'";
    }

    static std::string RandomRow(std::mt19937& random) {
        const std::string grp = random() % 12 == 0 ? "null" : std::to_string(random() % 5);
        const std::string qty = random() % 12 == 0 ? "null" : std::to_string(random() % 300);
        const std::string note = random() % 3 == 0 ? "null" : "'n" + std::to_string(random() % 9) + "'";
        const std::string longKey =
            random() % 9 == 0 ? "null" : "'LONG-PREFIX-" + std::to_string(random() % 400) + (random() % 2 ? "x'" : "X'");
        return "(" + RandomNumber(random) + ", '2024-0" + std::to_string(1 + random() % 9) + "-1" +
               std::to_string(random() % 10) + "', " + RandomName(random) + ", " + RandomCode(random) + ", " + grp +
               ", " + qty + ", " + note + ", " + longKey + ")";
    }

    // Rows a unique key refuses make an error, left as it is.
    void Insert(std::mt19937& random, int32_t count) {
        for (int32_t i = 0; i < count; ++i)
            RowsOrError("insert into L_DOCS (INV_NO, INV_DATE, CUST_NAME, CODE, GRP, QTY, NOTE, LONG_KEY) values " + RandomRow(random));
    }

    // A round of the other process: rows inserted, updated and deleted.
    void Change(uint32_t seed) {
        std::mt19937 random(seed * 31 + 5);
        Insert(random, 25);
        const std::string t = std::to_string(100000 + random() % 900);
        RowsOrError("delete from L_DOCS where INV_NO >= 'IV012" + t + "' and INV_NO < 'IV012" + std::to_string(std::stoi(t) + 40) +
            "'");
        RowsOrError("update L_DOCS set CUST_NAME = 'changed', QTY = QTY + 1000 where substring(INV_NO from 1 for 5) = 'iv012'");
        RowsOrError("update L_DOCS set INV_NO = 'IV012' where INV_NO = 'IV013" + t + "'");
    }

    static std::string RandomCondition(std::mt19937& random) {
        static const char* const atoms[] = {
            "QTY > 100", "CUST_NAME is null", "CUST_NAME like 'Shop 1%'", "GRP = 2", "NOTE is not null",
            "upper(INV_NO) = INV_NO", "INV_DATE < '2024-05'", "QTY is null or GRP is null",
        };
        return atoms[random() % std::size(atoms)];
    }

    static std::string RandomHead(std::mt19937& random) {
        static const char* const heads[] = {"IV012", "iv012", "IV01", "IV013", "\xA1\xD2", "IV0120", "Z"};
        return heads[random() % std::size(heads)];
    }

    static std::string RandomStatement(std::mt19937& random) {
        const std::string head = RandomHead(random);
        const std::string n = std::to_string(head.size());
        const std::string prefix = "substring(INV_NO from 1 for " + n + ") = '" + head + "'";
        const std::string more = random() % 2 ? " and " + RandomCondition(random) : "";
        switch (random() % 14) {
        case 12: return "select distinct LONG_KEY from L_DOCS where LONG_KEY > 'LONG-PREFIX-2'" + more + " order by LONG_KEY";
        case 13: return "select distinct LONG_KEY, QTY from L_DOCS where LONG_KEY < 'LONG-PREFIX-3'" + more + " order by LONG_KEY desc";
        case 0: return "select distinct(inv_no) from L_DOCS where " + prefix + "  order by inv_no";
        case 1: return "select  inv_no , inv_date, cust_name  from L_DOCS where " + prefix + more + " order by inv_no";
        case 2: return "select distinct INV_NO from L_DOCS where " + prefix + more + " order by INV_NO desc";
        case 3: return "select distinct INV_NO from L_DOCS where INV_NO > 'IV0121' and INV_NO < 'IV013'" + more;
        case 4: return "select distinct CODE from L_DOCS where CODE > 'C2'" + more + " order by CODE desc";
        case 5: return "select distinct GRP, QTY from L_DOCS where GRP >= 1" + more + " order by GRP, QTY";
        case 6: return "select distinct GRP from L_DOCS where GRP >= 1" + more + " order by GRP";
        case 7: return "select distinct CUST_NAME from L_DOCS where CUST_NAME > 'S'" + more + " order by CUST_NAME";
        case 8: return "select INV_NO, NOTE, QTY from L_DOCS where INV_NO like '" + head + "%'" + more + " order by INV_NO";
        case 9: return "select distinct INV_NO, CUST_NAME from L_DOCS where " + prefix + " order by INV_NO";
        case 10: return "select count(*) from L_DOCS where " + prefix + more;
        default: return "select distinct(inv_no) from L_DOCS where " + prefix + more;
        }
    }
};

TEST_F(LeafReadTest, NewReadsGiveTheRowsOfTheOldOnes) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(2468);
    Insert(random, 900);
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 60; ++q) {
            const std::string sql = RandomStatement(random);
            UseNewReads(true);
            const std::vector<Row> fresh = RowsOrError(sql);
            UseNewReads(false);
            const std::vector<Row> old = RowsOrError(sql);
            UseNewReads(true);
            ASSERT_EQ(fresh, old) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(fresh.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 5000) << "the statements should give rows to compare";
}

// A distinct walk's steps ask whether its index keeps its keys unique by first testing the index
// and constraint that the last true answer found where they stood. Indexes dropped and made
// between statements move both lists under it, and turn a unique key of a column into a
// non-unique one with equal keys stored: every statement gives the rows it gave with the lists
// looked through at every step, and a distinct column over a key that is no longer unique gives
// each key once.
TEST_F(LeafReadTest, DistinctStepsFollowIndexesDroppedAndMade) {
    Connect();
    MakeTable();
    std::mt19937 random(1357);
    Insert(random, 300);
    static const char* const statements[] = {
        "select distinct CODE from L_DOCS where CODE > 'C2' order by CODE desc",
        "select distinct GRP, QTY from L_DOCS where GRP >= 1 order by GRP, QTY",
        "select distinct(inv_no) from L_DOCS where substring(INV_NO from 1 for 5) = 'IV012' order by inv_no",
        "select distinct LONG_KEY from L_DOCS where LONG_KEY > 'LONG-PREFIX-2' order by LONG_KEY",
    };
    const auto compareAll = [&](const std::string& when) {
        for (const char* sql : statements) {
            TKVXTableData::KeepDistinctWitness = true;
            const std::vector<Row> kept = RowsOrError(sql);
            TKVXTableData::KeepDistinctWitness = false;
            const std::vector<Row> looked = RowsOrError(sql);
            TKVXTableData::KeepDistinctWitness = true;
            ASSERT_EQ(kept, looked) << sql << " " << when;
            ASSERT_GT(kept.size(), 1u) << sql << " " << when;
        }
    };
    const auto makeIndex = [&](const std::string& name, const TKVXStringList& columns, bool unique) {
        TKVXIndexDef definition;
        definition.Name = name;
        definition.SetColumns(columns, TKVXStringList(columns.size(), "ASC"), TKVXStringList(columns.size(), "CASE"));
        definition.Unique = unique;
        auto cursor = NewCursor("db", "L_DOCS", false);
        cursor->OpenTable(nullptr, nullptr, nullptr);
        cursor->CreateIndex(definition);
    };
    const auto dropIndex = [&](const std::string& name) {
        auto cursor = NewCursor("db", "L_DOCS", false);
        cursor->OpenTable(nullptr, nullptr, nullptr);
        cursor->DropIndex(name);
    };
    compareAll("with the unique keys made with the table");
    for (int32_t round = 0; round < 3; ++round) {
        const std::string r = std::to_string(round);
        // The code's unique key goes (its constraint with it; every later index and constraint
        // moves up a place) and comes back as a non-unique one, with each code stored twice.
        dropIndex(round == 0 ? "UX_L_CODE" : "IX_L_CODE" + std::to_string(round - 1));
        RowsOrError("insert into L_DOCS (INV_NO, CODE, GRP, QTY, LONG_KEY) select 'D' || substring(INV_NO from 2 for 10), "
                    "CODE, GRP + 100, QTY, 'DUP-' || INV_NO from L_DOCS where CODE is not null and INV_NO is not null and "
                    "GRP is not null");
        ASSERT_EQ(RowsOrError("select count(*) from L_DOCS where GRP >= 100"),
                  RowsOrError("select count(*) from L_DOCS where CODE is not null and INV_NO is not null and GRP < 100"))
            << "every code stored twice in round " << r;
        makeIndex("IX_L_CODE" + r, {"CODE"}, false);
        compareAll("after round " + r);
        const std::vector<Row> codes = RowsOrError(statements[0]);
        EXPECT_EQ(std::set<Row>(codes.begin(), codes.end()).size(), codes.size()) << "a code given twice in round " << r;
        // The grouped key's unique index goes and comes back, last in the list now.
        dropIndex("UX_L_GRP_QTY");
        RowsOrError("delete from L_DOCS where GRP >= 100");
        makeIndex("UX_L_GRP_QTY", {"GRP", "QTY"}, true);
        compareAll("after the grouped key came back in round " + r);
    }
}

} // namespace
