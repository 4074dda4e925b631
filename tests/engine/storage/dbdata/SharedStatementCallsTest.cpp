// Statements on a file shared with another process, with their system calls cut (repeated reads
// of a table's open answered from the last read, the session's own lock bytes given back by
// themselves, a commit's locks files opened once) against the path that makes every call: the same rows or the same error, with
// fewer calls. Between rounds the other process drops and makes again the tables with their
// columns in another order or a column more, and adds, changes and removes rows: each drop needs
// every table lock of this process given back, so a byte left behind fails the round.
#include "engine/sql/SharedFileSqlTest.h"
#include "engine/storage/dbdata/KVXCommitLocksFiles.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/dbdata/KVXTableLockRelease.h"
#include "engine/storage/file/KVXRepeatedReads.h"
#include "platform/os/File.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class SharedStatementCallsTest : public sqlfixture::SharedFileSqlTest {
protected:
    // The stamps of cached pages that a table open's look at the header proves current are not
    // read at all (CatalogueHoldTest covers that): here they are read, so that the reads a table's
    // open repeats are there to be answered from the last one.
    SharedStatementCallsTest() : SharedFileSqlTest("sqlsharedcalls") {
        TKVXDiskPageManager::CatalogueLookTrustsPages = false;
    }
    ~SharedStatementCallsTest() override {
        MakeEveryCall(false);
        TKVXDiskPageManager::CatalogueLookTrustsPages = true;
    }

    static void MakeEveryCall(bool on) {
        KVXReadEveryRepeat = on;
        KVXReleaseLockBytesUnderMutex = on;
        TKVXCommitLocksFiles::OpenAtEveryStep = on;
        TKVXDatabaseTableLockManager::CommitThroughChangeFiles = !on;
        TKVXDiskDatabaseData::StampFromCatalogLook = !on;
    }
    static int64_t Calls() {
        const os::FileCallCounts& c = os::FileCalls();
        return c.Reads + c.Writes + c.Locks + c.Unlocks;
    }

    // A round of the other process: the lines table dropped and made again, reordered in odd
    // rounds; the codes table dropped and made again in rounds 2 and 6; rows added, changed and
    // removed. A drop refused by a lock of this process throws, and the round fails.
    void Change(uint32_t round) {
        std::mt19937 random(round * 11 + 3);
        if (round % 4 != 0) {
            NewCursor("db", "SL", false)->DeleteTable();
            MakeSaleLines(round % 2 == 1);
            AddLines(random, 60);
        }
        if (round % 4 == 2) {
            NewCursor("db", "SC", false)->DeleteTable();
            MakeCodes();
        }
        // The lines table kept, its definitions rewritten: a column more.
        if (round % 4 == 0) RowsOrError("alter table SL add (EXTRA" + std::to_string(round) + " integer default 3)");
        AddLines(random, 15);
        RowsOrError("update SL set AMOUNT = AMOUNT + 1 where HEAD_ID < " + std::to_string(random() % 30));
        RowsOrError("delete from SL where CODE = 'C" + std::to_string(round % 40) + "'");
    }

    static std::string RandomStatement(std::mt19937& random) {
        const std::string from = std::to_string(random() % 50);
        switch (random() % 6) {
        case 0:
            return "select SH.ID, SALEMONTH, SL.CODE, LABEL, AMOUNT from SH inner join SL on SH.ID = SL.HEAD_ID "
                   "inner join SC on SC.CODE = SL.CODE where SH.ID >= " +
                   from + " order by SH.ID, SL.CODE, AMOUNT";
        case 1:
            return "select SALEMONTH, count(*), sum(AMOUNT) from SH inner join SL on SH.ID = SL.HEAD_ID group by "
                   "SALEMONTH";
        case 2: return "select * from SL where HEAD_ID = " + from + " order by AMOUNT";
        case 3: return "select LABEL, count(*) from SC inner join SL on SC.CODE = SL.CODE group by LABEL";
        case 4: return "select NOTE, CODE from SL where HEAD_ID < " + from + " order by CODE, NOTE";
        default: return "select count(*), max(CODE) from SL where HEAD_ID >= " + from;
        }
    }
};

TEST_F(SharedStatementCallsTest, FewerCallsGiveTheRowsOfEveryCall) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random = MakeSaleTables(2468, 200);

    const uint64_t servedBefore = KVXRepeatedReadsServed();
    int64_t fewer = 0, every = 0, rowsSeen = 0, errors = 0;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 12; ++q) {
            const std::string sql = RandomStatement(random);
            MakeEveryCall(false);
            int64_t start = Calls();
            const std::vector<Row> cut = RowsOrError(sql);
            fewer += Calls() - start;
            MakeEveryCall(true);
            start = Calls();
            const std::vector<Row> all = RowsOrError(sql);
            every += Calls() - start;
            MakeEveryCall(false);
            ASSERT_EQ(cut, all) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(cut.size());
            if (sqlfixture::IsErrorOutcome(cut)) ++errors;
            // The session's own changes between statements: alone, and in a transaction whose
            // change and post locks go back together at its commit.
            if (q % 6 == 2) {
                MakeEveryCall(q % 12 == 8);
                RowsOrError("update SL set AMOUNT = 2.5 where HEAD_ID = " + std::to_string(random() % 60));
            } else if (q % 6 == 5) {
                MakeEveryCall(round % 2 == 0);
                shared_->StartTransaction();
                AddLines(random, 2);
                RowsOrError("delete from SL where HEAD_ID = " + std::to_string(random() % 60));
                shared_->Commit(false);
            }
            MakeEveryCall(false);
        }
        ASSERT_TRUE(other->NextRound()) << "round " << round << ": the other process could not drop the tables";
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 500) << "the statements should give rows to compare";
    EXPECT_GT(errors, 0) << "the reordered table's NOTE column comes and goes";
    EXPECT_GT(KVXRepeatedReadsServed(), servedBefore);
    EXPECT_LT(fewer, every);
}

// A table this process has read waits loaded while another process renames one of its columns:
// the next statement finds its definitions rewritten, whether the stamp of the table's metadata is
// read at every open or taken as known while the catalogue lock's look shows no commit since.
TEST_F(SharedStatementCallsTest, DefinitionsRewrittenByAnotherProcessAreSeen) {
    // Odd rounds name the second column NAME, even rounds LABEL again; every third round also
    // changes a row.
    auto other = StartChangingProcess([&](uint32_t round) {
        auto cursor = NewCursor("db", "SC", false);
        cursor->Exclusive = true;
        cursor->OpenTable(nullptr, nullptr, nullptr);
        cursor->RenameField(round % 2 == 1 ? "LABEL" : "NAME", round % 2 == 1 ? "NAME" : "LABEL");
        cursor->CloseTable();
        if (round % 3 == 0)
            RowsOrError("update SC set " + std::string(round % 2 == 1 ? "NAME" : "LABEL") + " = 'round " +
                        std::to_string(round) + "' where CODE = 'C3'");
    });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeCodes();
    int64_t renamesSeen = 0;
    for (int32_t round = 1; round <= 9; ++round) {
        for (bool known : {true, false, true}) {
            TKVXDiskDatabaseData::StampFromCatalogLook = known;
            const auto lookedUp = sqlfixture::ColumnsAndRows(*this, "select * from SC where CODE = 'C3'");
            TKVXDiskDatabaseData::StampFromCatalogLook = !known;
            const auto read = sqlfixture::ColumnsAndRows(*this, "select * from SC where CODE = 'C3'");
            TKVXDiskDatabaseData::StampFromCatalogLook = true;
            ASSERT_EQ(lookedUp, read) << "round " << round;
            ASSERT_EQ(lookedUp.size(), 2u) << "round " << round;
            if (lookedUp.front().at(1).rfind(round % 2 == 0 ? "NAME:" : "LABEL:", 0) == 0) ++renamesSeen;
        }
        ASSERT_TRUE(other->NextRound()) << "round " << round;
    }
    EXPECT_EQ(other->Finish(), 0);
    // Every statement after a round shows the column's name of that round.
    EXPECT_EQ(renamesSeen, 9 * 3);
}

// Transactions that change two tables, committed through the locks files their change locks were
// taken through (kept open with the idle tables) and, the same statements again on rows of their
// own, through locks files opened at the commit: the same answers, rows and errors, and nothing
// left locked. Between transactions the other process drops and makes the tables again and
// changes their rows; its drops need every byte of this process given back.
TEST_F(SharedStatementCallsTest, CommitsThroughTheChangeLocksFilesAsThroughOpenedOnes) {
    // Odd rounds: the other process reads the lines table and keeps its read lock, which refuses
    // this process's commits there; even rounds: it lets go and changes the tables.
    std::unique_ptr<TKVXCursor> reading;
    auto other = StartChangingProcess([&](uint32_t round) {
        if (round % 2 == 1) {
            reading = NewCursor("db", "SL", false);
            reading->OpenTable(nullptr, nullptr, nullptr);
            if (!reading->LockTable(ktlRead, 2, 20)) throw std::runtime_error("no read lock");
            return;
        }
        reading->UnlockTable(ktlRead, true);
        reading->CloseTable();
        reading.reset();
        Change(round / 2);
    });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeSaleHeads();
    MakeSaleLines(false);
    MakeCodes();
    // A refused commit gives up after two tries instead of the long wait.
    auto& runtime = TKVXRuntime::Current();
    const int32_t savedCap = runtime.TableLockMaxTries;
    runtime.TableLockMaxTries = 2;
    std::mt19937 random(9753);
    // Each path writes heads and lines under ids of its own (new path: 1000 + k, old: 2000 + k);
    // the answers are compared with the ids taken back to k.
    auto play = [&](bool changeFiles, int32_t k, uint32_t seed) {
        TKVXDatabaseTableLockManager::CommitThroughChangeFiles = changeFiles;
        std::mt19937 r(seed);
        const int32_t base = changeFiles ? 1000 : 2000;
        std::vector<std::vector<std::string>> answers;
        auto note = [&](const std::string& sql) {
            for (auto row : RowsOrError(sql)) {
                for (std::string& cell : row)
                    if (cell.rfind(std::to_string(base + k), 0) == 0) cell = "K" + cell.substr(4);
                answers.push_back(std::move(row));
            }
        };
        shared_->StartTransaction();
        const std::string id = std::to_string(base + k);
        note("insert into SH (ID, SALEMONTH) values (" + id + ", " + std::to_string(1 + r() % 12) + ")");
        for (int32_t l = 0; l < 1 + static_cast<int32_t>(r() % 4); ++l)
            note("insert into SL (HEAD_ID, AMOUNT, CODE) values (" + id + ", " + std::to_string(r() % 100) + ".25, 'C" +
                 std::to_string(r() % 40) + "')");
        if (r() % 3 == 0) note("update SL set AMOUNT = AMOUNT * 2 where HEAD_ID = " + id);
        if (r() % 4 == 0) note("delete from SL where HEAD_ID = " + id + " and AMOUNT < 50");
        // A head inserted twice: the key refuses it and the transaction goes on.
        if (r() % 5 == 0) note("insert into SH (ID, SALEMONTH) values (" + id + ", 1)");
        std::string outcome = "committed";
        try {
            if (r() % 6 == 0) {
                shared_->Rollback();
                outcome = "rolled back";
            } else {
                shared_->Commit(false);
            }
        } catch (const std::exception& e) {
            outcome = "refused";
            answers.push_back({std::string("commit error ") + e.what()});
            if (shared_->InTransaction) shared_->Rollback();
        }
        note("select count(*), sum(AMOUNT) from SL where HEAD_ID = " + id);
        note("select SALEMONTH from SH where ID = " + id);
        answers.push_back({outcome});
        return answers;
    };
    int64_t compared = 0, readsThrough = 0, readsOpened = 0, refusals = 0;
    for (int32_t k = 0; k < 40; ++k) {
        const uint32_t seed = random();
        const bool read = k % 3 == 1;
        if (read) {
            ASSERT_TRUE(other->NextRound()) << "transaction " << k << ": the other process could not read";
        }
        int64_t start = os::FileCalls().Reads;
        const auto through = play(true, k, seed);
        readsThrough += os::FileCalls().Reads - start;
        start = os::FileCalls().Reads;
        const auto opened = play(false, k, seed);
        readsOpened += os::FileCalls().Reads - start;
        TKVXDatabaseTableLockManager::CommitThroughChangeFiles = true;
        ASSERT_EQ(through, opened) << "transaction " << k;
        compared += static_cast<int64_t>(through.size());
        if (read) {
            ASSERT_TRUE(other->NextRound()) << "transaction " << k << ": a byte of this process was left locked";
            // A commit while the other process reads the lines table is refused, on both paths.
            EXPECT_NE(through.back(), std::vector<std::string>{"committed"}) << "transaction " << k;
            if (through.back() == std::vector<std::string>{"refused"}) ++refusals;
        }
    }
    runtime.TableLockMaxTries = savedCap;
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GE(compared, 100);
    EXPECT_GT(refusals, 5);
    // The kept files spare the commits' reads of the two locks files.
    EXPECT_LT(readsThrough, readsOpened);
}

} // namespace
