// Records read by a statement's walk, the way they are read now against the general checks: a
// record of the page whose copy is kept is read from the copy without its page number being
// checked again, and a stored record is decoded by the copy runs of its layout in one pass
// (against the field-by-field copy). Joins of headers and lines summed by month, walks of the
// lines in index order and by a range of the key, with the session's own changes now and then,
// give the same rows in the same order, or the same error, both ways. Between rounds another
// process adds, changes and removes lines, and drops and recreates the lines table with its
// columns in another order and a column more, or as it was.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"

#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class RecordReadTest : public sqlfixture::SharedFileSqlTest {
protected:
    RecordReadTest() : SharedFileSqlTest("sqlrecordread") {}
    ~RecordReadTest() override { UseGeneralReads(false); }

    static void UseGeneralReads(bool on) {
        TKVXDiskRecordManager::ReadThroughKeptPageChecks = on;
        TKVXBaseFieldManager::PlainLayoutCopy = on;
    }

    void AddLines(std::mt19937& random, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string head = random() % 25 == 0 ? "null" : std::to_string(random() % 120);
            const std::string amount = random() % 20 == 0 ? "null" : std::to_string(random() % 1000) + ".25";
            const std::string code = random() % 9 == 0 ? "null" : "'C" + std::to_string(random() % 40) + "'";
            RowsOrError("insert into SL (HEAD_ID, AMOUNT, CODE) values (" + head + ", " + amount + ", " + code + ")");
        }
    }

    // A round of the other process: the lines table dropped and made again reordered (odd
    // rounds) or as first made (rounds 2, 6), or kept (4, 8); lines added, changed and removed.
    void Change(uint32_t round) {
        std::mt19937 random(round * 7 + 1);
        if (round % 4 != 0) {
            NewCursor("db", "SL", false)->DeleteTable();
            MakeSaleLines(round % 2 == 1);
            AddLines(random, 400);
        }
        AddLines(random, 40);
        RowsOrError("update SL set AMOUNT = AMOUNT + 1 where HEAD_ID < " + std::to_string(random() % 60));
        RowsOrError("delete from SL where CODE = 'C" + std::to_string(round % 40) + "'");
    }

    static std::string RandomStatement(std::mt19937& random) {
        const std::string from = std::to_string(random() % 100);
        const std::string to = std::to_string(20 + random() % 100);
        switch (random() % 6) {
        case 0:
            return "select SALEMONTH, sum(AMOUNT) from SH inner join SL on SH.ID = SL.HEAD_ID group by SALEMONTH";
        case 1: return "select HEAD_ID, AMOUNT, CODE from SL order by HEAD_ID";
        case 2: return "select * from SL where HEAD_ID between " + from + " and " + to + " order by HEAD_ID desc";
        case 3:
            return "select SH.ID, SALEMONTH, CODE, AMOUNT from SH inner join SL on SH.ID = SL.HEAD_ID where SH.ID >= " +
                   from + " order by SH.ID";
        case 4: return "select count(*), sum(AMOUNT), max(CODE) from SL where HEAD_ID >= " + from;
        default: return "select SL.* from SL where CODE > 'C2' order by HEAD_ID";
        }
    }
};

TEST_F(RecordReadTest, ReadsFromKeptCopiesAndRunsGiveTheRowsOfTheGeneralReads) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeSaleHeads();
    std::mt19937 random(1357);
    for (int32_t id = 0; id < 100; ++id)
        RowsOrError("insert into SH (ID, SALEMONTH) values (" + std::to_string(id) + ", " + std::to_string(1 + random() % 12) +
                    ")");
    MakeSaleLines(false);
    AddLines(random, 900);
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 24; ++q) {
            const std::string sql = RandomStatement(random);
            UseGeneralReads(false);
            const std::vector<Row> now = RowsOrError(sql);
            UseGeneralReads(true);
            const std::vector<Row> general = RowsOrError(sql);
            UseGeneralReads(false);
            ASSERT_EQ(now, general) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(now.size());
            // The session's own change between statements: its reads see it at once.
            if (q % 8 == 7) RowsOrError("update SL set AMOUNT = 1.5 where HEAD_ID = " + std::to_string(random() % 100));
        }
        ASSERT_TRUE(other->NextRound());
        // The other process's remade table shows with its columns as it made them.
        if (round % 4 != 0) {
            const std::vector<Row> named = RowsOrError("select NOTE from SL");
            const bool error = named.size() == 1 && named[0].size() == 1 && named[0][0].rfind("error", 0) == 0;
            ASSERT_EQ(error, round % 2 == 0) << "round " << round;
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 10000) << "the statements should give rows to compare";
}

} // namespace
