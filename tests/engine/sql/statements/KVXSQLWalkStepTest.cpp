// Statements whose plans walk a table in storage order (whole reads, filters on columns without
// an index, counts, sums and groups) step through the kept copy of each record page and along
// the kept leaf of the record page index, against steps that fetch every record's page and
// descend the page index at every page (TKVXDiskRecordManager::StepsFetchEveryPage,
// TKVXBTreeRecordPageIndex::DescendsAtEveryStep). Random statements give the same columns and
// rows in the same order, or the same error, both ways, now and then inside the session's own
// uncommitted changes. Between rounds another process changes, adds and removes rows, and drops
// and recreates the table with its columns in another order, or as it was.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"

#include "../SharedFileSqlTest.h"
#include "MonthRowsTable.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Three records of this table fill a page of 4 KiB: 2,400 of them take 800 pages, more than the
// 512 of the page cache, so that walks read their pages beside it.
constexpr int32_t kNote = 1300;
constexpr int32_t kRows = 2400;

void StepTheOldWay(bool old) {
    TKVXDiskRecordManager::StepsFetchEveryPage = old;
    TKVXBTreeRecordPageIndex::DescendsAtEveryStep = old;
}

void MakeRows(TKVXPlanContext& context, bool reordered) { monthrows::MakeTable(context, "ROWS", kNote, reordered); }

void AddRows(TKVXBaseSession& session, const std::function<void(const std::string&)>& run, std::mt19937& random,
             int32_t first, int32_t count) {
    monthrows::AddRows(session, run, random, "ROWS", first, count, 25, ".25", "note");
}

using monthrows::Month;

std::string RandomStatement(std::mt19937& random) {
    const std::string month = "'" + Month(random) + "'";
    const std::string group = "'" + std::to_string(random() % 4) + "'";
    switch (random() % 7) {
    case 0: return "select ID, MONTHNO, AMOUNT from ROWS";
    case 1: return "select * from ROWS where GRP = " + group;
    case 2: return "select count(*) as N, sum(AMOUNT) as TOTAL from ROWS where MONTHNO = " + month;
    case 3: return "select MONTHNO, count(*) as N, max(AMOUNT) as TOP from ROWS group by MONTHNO";
    case 4: return "select ID, NOTE from ROWS where AMOUNT > " + std::to_string(random() % 1000);
    case 5: return "select GRP, MONTHNO from ROWS where MONTHNO is null or GRP = " + group;
    default: return "select ID, AMOUNT from ROWS where MONTHNO = " + month + " and GRP <> " + group;
    }
}

class WalkStepSqlTest : public sqlfixture::SharedFileSqlTest {
protected:
    WalkStepSqlTest() : SharedFileSqlTest("sqlwalkstep") {}
    ~WalkStepSqlTest() override { StepTheOldWay(false); }

    void Run(const std::string& sql) { RowsOrError(sql); }
    std::vector<Row> Outcome(const std::string& sql) { return sqlfixture::ColumnsAndRows(*this, sql); }

    // A round of the other process: the table dropped and made again reordered (odd rounds) or
    // as first made (rounds 2, 6), or kept (4, 8); rows changed, added and removed.
    void Change(uint32_t round) {
        std::mt19937 random(round * 13 + 5);
        auto run = [&](const std::string& sql) { Run(sql); };
        if (round % 4 != 0) {
            NewCursor("db", "ROWS", false)->DeleteTable();
            MakeRows(*this, round % 2 == 1);
            AddRows(*shared_, run, random, 0, kRows);
        }
        AddRows(*shared_, run, random, kRows + static_cast<int32_t>(round) * 100, 60);
        Run("update ROWS set MONTHNO = '04', AMOUNT = AMOUNT + 2 where ID < " + std::to_string(random() % 700));
        Run("delete from ROWS where ID between " + std::to_string(random() % 1000) + " and " +
            std::to_string(1000 + random() % 300));
    }
};

TEST_F(WalkStepSqlTest, StorageOrderWalksStepLikeWalksThatFetchEveryPage) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeRows(*this, false);
    std::mt19937 random(1357);
    AddRows(*shared_, [&](const std::string& sql) { Run(sql); }, random, 0, kRows);
    const int64_t copiedBefore = TKVXDiskRecordManager::StepsFromKeptCopy;
    const int64_t besideBefore = TKVXDiskPageManager::PagesReadBesideCache;
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 10; ++q) {
            const bool inTransaction = q % 5 == 4;
            if (inTransaction) {
                shared_->StartTransaction();
                Run("update ROWS set GRP = '2' where ID < " + std::to_string(random() % 400));
                Run("delete from ROWS where ID between 500 and " + std::to_string(500 + random() % 200));
            }
            const std::string sql = RandomStatement(random);
            StepTheOldWay(false);
            const std::vector<Row> kept = Outcome(sql);
            StepTheOldWay(true);
            const std::vector<Row> fetched = Outcome(sql);
            StepTheOldWay(false);
            if (inTransaction) shared_->Rollback();
            ASSERT_EQ(kept, fetched) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(kept.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 3000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXDiskRecordManager::StepsFromKeptCopy - copiedBefore, 5000) << "walks should step through kept copies";
    EXPECT_GT(TKVXDiskPageManager::PagesReadBesideCache - besideBefore, 5000) << "walks should read beside the cache";
}

} // namespace
