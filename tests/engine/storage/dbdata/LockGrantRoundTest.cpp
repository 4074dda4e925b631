// Statements on a file shared with another process, with the looks at the main header that table
// locks make cut down (one look after a statement's read locks instead of one after each, none
// after a shared open) against the path that looks after every grant: the same rows, columns and
// errors, the same refusals while the other process holds a lock that excludes the statement's,
// every lock byte given back, and fewer reads. A writer that stops inside its commit is undone
// before a statement reads the tables it touched, also when the statement's tables were open
// already (no catalogue lock, whose own look would settle the file first).
#include "engine/sql/SharedFileSqlTest.h"
#include "engine/sql/statements/KVXSQLCursorCommand.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/dbdata/KVXLockGrantRound.h"
#include "engine/storage/file/KVXRollbackJournal.h"
#include "platform/os/File.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

class LockGrantRoundTest : public sqlfixture::SharedFileSqlTest {
protected:
    LockGrantRoundTest() : SharedFileSqlTest("lockgrantround") {
        // A statement refused by another process's lock gives up after a short wait.
        auto& runtime = TKVXRuntime::Current();
        savedTries_ = runtime.TableLockMaxTries;
        runtime.TableLockMaxTries = 2;
        savedPasses_ = TKVXSQLCursorCommand::LockPasses;
        savedPause_ = TKVXSQLCursorCommand::LockPauseMs;
        TKVXSQLCursorCommand::LockPasses = 2;
        TKVXSQLCursorCommand::LockPauseMs = 1;
    }
    ~LockGrantRoundTest() override {
        LookAfterEveryGrant(false);
        TKVXRuntime::Current().TableLockMaxTries = savedTries_;
        TKVXSQLCursorCommand::LockPasses = savedPasses_;
        TKVXSQLCursorCommand::LockPauseMs = savedPause_;
    }

    static void LookAfterEveryGrant(bool on) {
        KVXLockGrantRound::LookAfterEveryGrant = on;
        KVXLookAtSharedOpenGrant = on;
    }

    void MakeTables() { MakeSaleTables(1357, 150); }

    // The stock card's shape (a UNION of two LEFT JOINs, each over two tables), joins of three
    // tables and single tables.
    static std::string RandomStatement(std::mt19937& random) {
        const std::string from = std::to_string(random() % 50);
        switch (random() % 5) {
        case 0:
            return "select SH.ID, SL.CODE, AMOUNT from SH left outer join SL on SH.ID = SL.HEAD_ID where SH.ID >= " +
                   from +
                   " union select SL.HEAD_ID, SC.CODE, AMOUNT from SL left outer join SC on SL.CODE = SC.CODE "
                   "where SL.HEAD_ID < " +
                   from + " order by 1, 2, 3";
        case 1:
            return "select SH.ID, SALEMONTH, SL.CODE, LABEL, AMOUNT from SH inner join SL on SH.ID = SL.HEAD_ID "
                   "inner join SC on SC.CODE = SL.CODE where SH.ID >= " +
                   from + " order by SH.ID, SL.CODE, AMOUNT";
        case 2: return "select LABEL, count(*) as N from SC inner join SL on SC.CODE = SL.CODE group by LABEL";
        case 3: return "select * from SL where HEAD_ID = " + from + " order by AMOUNT";
        default: return "select count(*) as N, max(CODE) as M from SL where HEAD_ID >= " + from;
        }
    }

    int32_t savedTries_ = 0, savedPasses_ = 0, savedPause_ = 0;
};

// Rounds of the other process: odd rounds it holds a post lock on the lines table (which refuses
// every read lock there) or, every third round, a read lock (which refuses nothing a statement
// takes); even rounds it lets go, drops and makes the lines table again (its columns in another
// order every fourth round) and changes rows of all three tables. A drop needs every lock byte of
// this process given back.
TEST_F(LockGrantRoundTest, OneLookGivesTheRowsAndRefusalsOfALookPerGrant) {
    std::unique_ptr<TKVXCursor> holding;
    KVXTableLockType held = ktlPost;
    auto other = StartChangingProcess([&](uint32_t round) {
        if (round % 2 == 1) {
            holding = NewCursor("db", "SL", false);
            holding->OpenTable(nullptr, nullptr, nullptr);
            held = round % 3 == 0 ? ktlRead : ktlPost;
            if (!holding->LockTable(held, 2, 20)) throw std::runtime_error("no lock for the other process");
            return;
        }
        holding->UnlockTable(held, true);
        holding->CloseTable();
        holding.reset();
        ChangeSaleTables(round, round * 7 + 1, 80);
    });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTables();

    std::mt19937 random(8642);
    const uint64_t deferredBefore = KVXLockGrantRound::DeferredLooks;
    int64_t readsCut = 0, readsEvery = 0, rowsSeen = 0, refused = 0;
    for (int32_t round = 1; round <= 10; ++round) {
        // The other process has played the rounds before this one.
        const int32_t played = round - 1;
        const bool postHeld = played % 2 == 1 && played % 3 != 0;
        for (int32_t q = 0; q < 10; ++q) {
            const std::string sql = RandomStatement(random);
            // Each path goes first in turn: the first run after a round reads the changed pages.
            Rows cut, every;
            for (bool lookEvery : {q % 2 == 1, q % 2 == 0}) {
                LookAfterEveryGrant(lookEvery);
                const int64_t start = os::FileCalls().Reads;
                (lookEvery ? every : cut) = sqlfixture::ColumnsAndRows(*this, sql);
                (lookEvery ? readsEvery : readsCut) += os::FileCalls().Reads - start;
            }
            LookAfterEveryGrant(false);
            ASSERT_EQ(cut, every) << sql << " round " << round;
            if (sqlfixture::IsErrorOutcome(cut)) {
                ++refused;
                // Only the other process's post lock refuses a statement here.
                EXPECT_TRUE(postHeld) << sql << " round " << round << ": " << cut[0][0];
            } else {
                rowsSeen += static_cast<int64_t>(cut.size());
            }
        }
        ASSERT_TRUE(other->NextRound()) << "round " << round << ": a lock byte of this process was left behind";
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 300);
    EXPECT_GT(refused, 5) << "the other process's post lock should refuse statements on the lines table";
    EXPECT_GT(KVXLockGrantRound::DeferredLooks, deferredBefore);
    EXPECT_LT(readsCut, readsEvery);
}

// Another process inserts heads and lines in one transaction and stops inside its commit, part of
// it written. This process holds the tables open throughout, so a statement's own opens take no
// catalogue lock: only its read locks' look can find the file half written. The statement's
// rows are those from before the transaction and the journal is gone, on both paths.
TEST_F(LockGrantRoundTest, AWriterStoppedInsideItsCommitIsUndoneBeforeTheStatementReads) {
    Connect();
    MakeTables();
    auto heads = NewCursor("db", "SH", false);
    auto lines = NewCursor("db", "SL", false);
    auto codes = NewCursor("db", "SC", false);
    heads->OpenTable(nullptr, nullptr, nullptr);
    lines->OpenTable(nullptr, nullptr, nullptr);
    codes->OpenTable(nullptr, nullptr, nullptr);
    const std::string sql =
        "select SH.ID, SL.CODE, AMOUNT from SH left outer join SL on SH.ID = SL.HEAD_ID where SH.ID >= 20 union "
        "select SL.HEAD_ID, SC.CODE, AMOUNT from SL left outer join SC on SL.CODE = SC.CODE where SL.HEAD_ID < 40 "
        "order by 1, 2, 3";
    const std::string counted = "select count(*) as N, sum(AMOUNT) as S from SL inner join SH on SH.ID = SL.HEAD_ID";
    int32_t next = 1000;
    for (bool every : {false, true}) {
        for (int stopAfter : {1, 2, 4, 7}) {
            SCOPED_TRACE(std::string(every ? "a look after every grant" : "one look") + ", stopped after " +
                         std::to_string(stopAfter) + " writes");
            LookAfterEveryGrant(every);
            const Rows before = sqlfixture::ColumnsAndRows(*this, sql);
            const Rows countBefore = sqlfixture::ColumnsAndRows(*this, counted);
            ASSERT_FALSE(sqlfixture::IsErrorOutcome(before)) << before[0][0];
            const int32_t id = next;
            next += 10;
            quortest::ForkedChild writer([&] {
                // A connection of its own: the parent's open files are not this process's.
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                sqlfixture::SecondConnection w(file_, temp_.get());
                w.Local().StartTransaction();
                for (int32_t k = 0; k < 8; ++k) {
                    const std::string head = std::to_string(id + k);
                    if (!sqlfixture::RunOn(w, "insert into SH (ID, SALEMONTH) values (" + head + ", 5)")) return 2;
                    for (int32_t l = 0; l < 30; ++l)
                        if (!sqlfixture::RunOn(w, "insert into SL (HEAD_ID, AMOUNT, CODE) values (" + head + ", " +
                                                      std::to_string(l) + ".25, 'C" + std::to_string(l % 40) + "')"))
                            return 3;
                }
                if (!sqlfixture::RunOn(w, "update SL set AMOUNT = AMOUNT + 1 where HEAD_ID < 30")) return 4;
                TKVXDiskPageManager* pm = w.Local().DiskDatabase()->DiskPageManager();
                int writes = 0;
                pm->BeforeWrite = [&] {
                    uint8_t state = 0;
                    pm->DatabaseFile.ReadBuffer(&state, 1, 42, 1);
                    if (state == TKVXMainHeader::StateWriting && ++writes == stopAfter) ::_exit(0);
                };
                w.Local().Commit(false);
                return 1;
            });
            ASSERT_EQ(writer.Wait(), 0) << "the writer should stop inside its commit";
            ASSERT_TRUE(std::filesystem::exists(TKVXRollbackJournal::PathFor(file_)));
            EXPECT_EQ(sqlfixture::ColumnsAndRows(*this, sql), before);
            EXPECT_FALSE(std::filesystem::exists(TKVXRollbackJournal::PathFor(file_)))
                << "the statement read without undoing the commit";
            EXPECT_EQ(sqlfixture::ColumnsAndRows(*this, counted), countBefore);
        }
    }
    LookAfterEveryGrant(false);
}

} // namespace
