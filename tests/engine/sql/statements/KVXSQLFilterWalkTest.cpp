// Filtered walks whose found record the cursor's move takes from the walk instead of reading it
// again (TKVXTableData::ReadFoundRecordAgain off), through the processor: random statements whose
// WHERE no index serves (functions of columns, OR, comparisons of two columns, LIKE, nulls), in
// physical order and in the order of an index (ascending and descending, whole or along a range),
// joined and grouped,
// over a table of texts (Thai, blanks, empty, null), integers, floats, a memo and a BLOB, give the
// rows, in the order and with the errors, that the same statements give when the found record is
// read again (and the walk reads into a buffer of its own instead of the cursor's record).
// Another process inserts, updates and deletes rows between rounds. Conditions read the memo and
// the BLOB as well. The old side also fetches every page a walk reads (no copies
// kept in the statement's stamp window) and makes temporary indexes' buffers the old way.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// The new ways (true) or the old ones: the found record read again; every record and index leaf
// fetched from its page even inside the statement's stamp window, and a record page copied only
// at its second record in a row; temporary indexes' page buffers made a whole growth step at a
// time.
void UseNewWalks(bool on) {
    TKVXTableData::ReadFoundRecordAgain = !on;
    TKVXDiskPageManager::NoViewsInStampWindows = !on;
    TKVXDiskRecordManager::KeepOnlyAtSecondRecord = !on;
    TKVXMemoryPageManager::ZeroBuffersAhead = !on;
}

class FilterWalkTest : public sqlfixture::SharedFileSqlTest {
protected:
    FilterWalkTest() : SharedFileSqlTest("sqlfilterwalk") {}
    ~FilterWalkTest() override { TKVXTableData::ReadFoundRecordAgain = false; }


    static std::string RandomName(std::mt19937& random) {
        switch (random() % 10) {
        case 0: return "null";
        case 1: return "''";
        case 2: return "' a" + std::to_string(random() % 50) + " '";
        case 3: return "'\xA1\xD2\xC3" + std::to_string(random() % 50) + "'";
        default: return "'n" + std::to_string(random() % 200) + "'";
        }
    }

    static std::string RandomValues(std::mt19937& random, int32_t id) {
        const std::string qty = random() % 9 == 0 ? "null" : std::to_string(static_cast<int32_t>(random() % 100) - 20);
        const std::string price = random() % 9 == 0 ? "null" : std::to_string(random() % 10000) + ".25";
        const std::string note = random() % 4 == 0 ? "null" : "'note " + std::to_string(random() % 30) + "'";
        const std::string pic = random() % 3 == 0 ? "null" : "'pic" + std::to_string(random() % 7) + "'";
        return "(" + std::to_string(id) + ", " + RandomName(random) + ", " + qty + ", " + price + ", " + note + ", " +
               pic + ")";
    }

    void Fill(std::mt19937& random, int32_t from, int32_t count) {
        for (int32_t id = from; id < from + count; ++id)
            RowsOrError("insert into F_ROWS (ID, NAME, QTY, PRICE, NOTE, PIC) values " + RandomValues(random, id));
    }

    // A round of the other process: rows inserted, updated and deleted.
    void Change(uint32_t seed) {
        std::mt19937 random(seed);
        Fill(random, static_cast<int32_t>(10000 + seed * 100), 20);
        const uint32_t from = random() % 1200;
        RowsOrError("delete from F_ROWS where ID >= " + std::to_string(from) + " and ID < " + std::to_string(from + 25));
        RowsOrError("update F_ROWS set QTY = QTY + 1, NOTE = 'changed' where ID >= " + std::to_string(from + 100) +
            " and ID < " + std::to_string(from + 140));
    }

    static std::string RandomCondition(std::mt19937& random) {
        static const char* const atoms[] = {
            "QTY > 40",
            "QTY + 0 < 10",
            "QTY = PRICE - PRICE + QTY",
            "PRICE > 5000.0",
            "substring(NAME from 1 for 1) = 'n'",
            "NAME like '%1%'",
            "NAME is null",
            "upper(NAME) = NAME",
            "ID - QTY > 300",
            "QTY is null or PRICE is null",
            "trim(NAME) <> NAME",
            "PRICE / 4 > QTY",
            "NOTE like '%1%'",
            "NOTE is null",
            "upper(NOTE) = 'CHANGED'",
            "length(NOTE) > 6",
            "PIC is not null",
            "PIC is null and QTY > 0",
        };
        std::string c = atoms[random() % std::size(atoms)];
        if (random() % 2) c += std::string(random() % 2 ? " and " : " or ") + atoms[random() % std::size(atoms)];
        return c;
    }

    std::string RandomStatement(std::mt19937& random) {
        const std::string where = " where " + RandomCondition(random);
        switch (random() % 10) {
        case 0: return "select ID, NAME, QTY, PRICE, NOTE, PIC from F_ROWS" + where;
        case 1: return "select ID, NAME, QTY, PRICE, NOTE from F_ROWS" + where + " order by NAME";
        case 2: return "select NAME, ID, PIC from F_ROWS" + where + " order by NAME desc";
        case 3: return "select ID, PRICE from F_ROWS" + where + " order by ID";
        case 4: return "select NAME, count(*), sum(QTY) from F_ROWS" + where + " group by NAME";
        case 5:
            // The condition on the first table's columns.
            return "select a.ID, b.ID, a.NOTE from F_ROWS a, F_ROWS b where a.ID = b.ID + 1 and (" +
                   std::regex_replace(RandomCondition(random), std::regex("\\b(ID|NAME|QTY|PRICE|NOTE|PIC)\\b"),
                                      "a.$1") +
                   ")";
        // Ranges of an index walked in its order, the condition tested on each record found.
        case 6: return "select ID, NAME, QTY, NOTE from F_ROWS where NAME > 'n1' and (" + RandomCondition(random) + ") order by NAME";
        case 7:
            return "select NAME, PRICE, PIC from F_ROWS where substring(NAME from 1 for 2) = 'n1' and (" +
                   RandomCondition(random) + ") order by NAME desc";
        case 8: return "select ID, QTY from F_ROWS where ID < 700 and (" + RandomCondition(random) + ") order by ID desc";
        default: return "select distinct NOTE from F_ROWS" + where;
        }
    }
};

TEST_F(FilterWalkTest, FoundRecordsTakenFromTheWalkGiveTheRowsOfARead) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    {
        auto cursor = NewCursor("db", "F_ROWS", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "NAME", kftString, 20);
        quortest::AddField(fields, "QTY", kftInteger);
        quortest::AddField(fields, "PRICE", kftFloat);
        quortest::AddField(fields, "NOTE", kftMemo);
        quortest::AddField(fields, "PIC", kftBlob);
        TKVXIndexDefs indexes;
        indexes.Add()->Name = "IX_F_NAME";
        indexes.Items(0)->SetColumns({"NAME"}, {"ASC"}, {"CASE"});
        indexes.Add()->Name = "IX_F_ID";
        indexes.Items(1)->SetColumns({"ID"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }
    std::mt19937 random(7171);
    Fill(random, 0, 1200);
    int64_t rowsSeen = 0;
    const int64_t inPlaceBefore = TKVXTableData::InPlaceWalkSteps;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 40; ++q) {
            const std::string sql = RandomStatement(random);
            UseNewWalks(true);
            const std::vector<Row> taken = RowsOrError(sql);
            UseNewWalks(false);
            const std::vector<Row> read = RowsOrError(sql);
            UseNewWalks(true);
            ASSERT_EQ(taken, read) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(taken.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 5000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXTableData::InPlaceWalkSteps - inPlaceBefore, 1000)
        << "the walks should read their matches into the cursor's record";
}

} // namespace
