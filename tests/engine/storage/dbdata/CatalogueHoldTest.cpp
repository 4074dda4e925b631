// Statements that open several tables of a file shared with another process, under one catalogue
// hold kept from the first table's open to the last one's (one lock of the catalogue byte, one look
// at the main header, cached pages that the look proves current left unchecked), against a hold
// taken and given back for each table with every page's stamp read: the same rows, columns and
// errors while the other process drops and remakes a table, opens one exclusively, holds a post
// lock and changes rows between rounds, and fewer file calls. The kept byte is what the other
// process finds locked from the first open to the last, and free as soon as the statement asks for
// anything but a table's open.
#include "engine/sql/SharedFileSqlTest.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/sql/statements/KVXSQLCursorCommand.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXCatalogueHold.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "platform/os/File.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

constexpr int64_t kCatalogueByte = 359;

int64_t FileCallCount() {
    const os::FileCallCounts& c = os::FileCalls();
    return c.Reads + c.Writes + c.Locks + c.Unlocks;
}

class CatalogueHoldTest : public sqlfixture::SharedFileSqlTest {
protected:
    CatalogueHoldTest() : SharedFileSqlTest("cataloguehold") {
        // A statement refused by another process's lock, and a catalogue another process holds,
        // give up after a short wait.
        auto& runtime = TKVXRuntime::Current();
        savedTries_ = runtime.TableLockMaxTries;
        savedRetries_ = runtime.LockRetryTries;
        savedSleep_ = runtime.LockRetrySleepMs;
        runtime.TableLockMaxTries = 2;
        runtime.LockRetryTries = 3;
        runtime.LockRetrySleepMs = 1;
        savedPasses_ = TKVXSQLCursorCommand::LockPasses;
        savedPause_ = TKVXSQLCursorCommand::LockPauseMs;
        TKVXSQLCursorCommand::LockPasses = 2;
        TKVXSQLCursorCommand::LockPauseMs = 1;
    }
    ~CatalogueHoldTest() override {
        HoldPerOpen(false);
        auto& runtime = TKVXRuntime::Current();
        runtime.TableLockMaxTries = savedTries_;
        runtime.LockRetryTries = savedRetries_;
        runtime.LockRetrySleepMs = savedSleep_;
        TKVXSQLCursorCommand::LockPasses = savedPasses_;
        TKVXSQLCursorCommand::LockPauseMs = savedPause_;
    }

    // The path compared with: the catalogue taken and given back for each table, every cached
    // page's stamp read under it.
    static void HoldPerOpen(bool on) {
        KVXCatalogueHold::KeepOverStatement = !on;
        TKVXDiskPageManager::CatalogueLookTrustsPages = !on;
    }

    TKVXDiskDatabaseData& Database() { return *shared_->DiskDatabase(); }

    // Whether a handle of its own on the file finds the catalogue byte locked (in the other
    // process, which holds no lock of its own between rounds, that is this process's lock).
    bool CatalogueByteLocked() {
        TKVXDatabaseFile probe;
        probe.OpenFile(file_, 1, 1);
        return probe.IsByteLocked(kCatalogueByte);
    }

    // 0 when a new connection, made in a forked process with nothing of this process's
    // database state, runs the statement to `expected`; 1 when it differs.
    int FreshProcessAgrees(const std::string& sql, const Rows& expected) {
        quortest::ForkedChild fresh([&] {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            sqlfixture::SecondConnection c(file_, temp_.get());
            return sqlfixture::ColumnsAndRows(c, sql) == expected ? 0 : 1;
        });
        return fresh.Wait();
    }

    void MakeTables() { MakeSaleTables(2468, 150); }

    // Statements over several tables in every way the plan opens them (a set operation's operands,
    // a join's two sides, a FROM list, a derived table, a sub-query), and single tables.
    static std::string RandomStatement(std::mt19937& random) {
        const std::string at = std::to_string(random() % 50);
        switch (random() % 7) {
        case 0:
            return "select SH.ID, SL.CODE, AMOUNT from SH left outer join SL on SH.ID = SL.HEAD_ID where SH.ID >= " + at +
                   " union select SL.HEAD_ID, SC.CODE, AMOUNT from SL left outer join SC on SL.CODE = SC.CODE "
                   "where SL.HEAD_ID < " + at + " order by 1, 2, 3";
        case 1:
            return "select SH.ID, SALEMONTH, SL.CODE, LABEL, AMOUNT from SH inner join SL on SH.ID = SL.HEAD_ID "
                   "inner join SC on SC.CODE = SL.CODE where SH.ID >= " + at + " order by SH.ID, SL.CODE, AMOUNT";
        case 2:
            return "select SH.ID, AMOUNT, LABEL from SH, SL, SC where SH.ID = SL.HEAD_ID and SL.CODE = SC.CODE and "
                   "SALEMONTH > " + std::to_string(random() % 12) + " order by 1, 2, 3";
        case 3:
            return "select T.ID from (select ID from SH where ID < " + at +
                   " union select HEAD_ID as ID from SL where AMOUNT > 500) T order by 1";
        case 4:
            return "select ID, SALEMONTH from SH where ID in (select HEAD_ID from SL where AMOUNT < " +
                   std::to_string(random() % 1000) + ") order by ID";
        case 5: return "select LABEL, count(*) as N from SC inner join SL on SC.CODE = SL.CODE group by LABEL";
        default: return "select * from SL where HEAD_ID = " + at + " order by AMOUNT";
        }
    }

    int32_t savedTries_ = 0, savedRetries_ = 0, savedSleep_ = 0, savedPasses_ = 0, savedPause_ = 0;
};

// Rounds of the other process, each played between two pairs of statements: round 1 of every four
// it opens the lines table exclusively (every open of it here is refused), round 3 it holds a post
// lock on the codes table (every read lock there is refused); the even rounds it lets go, drops
// and makes the lines table again (its columns in another order every fourth round; the drop needs
// the catalogue byte free) and changes rows of all three tables (commits that move pages cached
// here).
TEST_F(CatalogueHoldTest, OneHoldGivesTheRowsAndRefusalsOfAHoldPerOpen) {
    std::unique_ptr<TKVXCursor> holding;
    KVXTableLockType held = ktlPost;
    auto other = StartChangingProcess([&](uint32_t round) {
        if (round % 2 == 1) {
            held = round % 4 == 1 ? ktlExclusive : ktlPost;
            holding = NewCursor("db", held == ktlExclusive ? "SL" : "SC", false);
            holding->Exclusive = held == ktlExclusive;
            holding->OpenTable(nullptr, nullptr, nullptr);
            if (held == ktlPost && !holding->LockTable(held, 2, 20)) throw std::runtime_error("no post lock");
            return;
        }
        if (held == ktlPost) holding->UnlockTable(held, true);
        holding->CloseTable();
        holding.reset();
        ChangeSaleTables(round, round * 11 + 3, 90);
    });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTables();

    std::mt19937 random(97531);
    const uint64_t keptBefore = KVXCatalogueHold::KeptOpens;
    const uint64_t trustedBefore = TKVXDiskPageManager::CatalogueLookTrusts;
    int64_t callsKept = 0, callsPerOpen = 0, rowsSeen = 0, refused = 0;
    for (int32_t round = 1; round <= 16; ++round) {
        for (int32_t q = 0; q < 4; ++q) {
            const std::string sql = RandomStatement(random);
            // Each path goes first in turn: the first run after a round meets the changed pages.
            const bool keptFirst = (round + q) % 2 == 0;
            Rows kept, perOpen;
            for (bool each : {!keptFirst, keptFirst}) {
                HoldPerOpen(each);
                const int64_t start = FileCallCount();
                (each ? perOpen : kept) = sqlfixture::ColumnsAndRows(*this, sql);
                (each ? callsPerOpen : callsKept) += FileCallCount() - start;
            }
            HoldPerOpen(false);
            ASSERT_EQ(kept, perOpen) << sql << " round " << round;
            // Both paths share this process's cached pages and table list: what the first one
            // read wrongly the second could take over. A connection made afresh in a process of
            // its own shares nothing with them.
            if (keptFirst) {
                ASSERT_EQ(FreshProcessAgrees(sql, kept), 0) << sql << " round " << round;
            }
            EXPECT_FALSE(Database().CatalogueKept()) << sql;
            if (sqlfixture::IsErrorOutcome(kept))
                ++refused;
            else
                rowsSeen += static_cast<int64_t>(kept.size());
        }
        ASSERT_TRUE(other->NextRound()) << "round " << round << ": the other process could not play its round";
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 500);
    EXPECT_GT(refused, 3) << "the other process's locks should refuse statements";
    EXPECT_GT(KVXCatalogueHold::KeptOpens, keptBefore);
    EXPECT_GT(TKVXDiskPageManager::CatalogueLookTrusts, trustedBefore);
    EXPECT_LT(callsKept, callsPerOpen);
}

// The moments another process sees: from the first open of a span to the first thing that is not
// an open the catalogue byte is locked, and an open under the kept hold makes no call for the
// catalogue; a read lock, the end of the span or of the statement (also through a failed open)
// gives it back. With the hold per open the byte is free between opens.
TEST_F(CatalogueHoldTest, TheKeptByteIsLockedFromTheFirstOpenToTheFirstOtherLock) {
    // The other process's round n: it finds the byte as `expectLocked[n]` says, and once it is
    // free it can make and drop a table (which needs the byte).
    const std::vector<bool> expectLocked = {false, true, false, false, true, false, false};
    auto other = StartChangingProcess([&](uint32_t round) {
        const bool locked = CatalogueByteLocked();
        if (locked != expectLocked.at(round)) throw std::runtime_error("catalogue byte found otherwise");
        if (locked) return;
        auto made = NewCursor("db", "TX", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "A", kftInteger);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        made->CreateTable(&fields, &indexes, &constraints);
        NewCursor("db", "TX", false)->DeleteTable();
    });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTables();
    // Every table opened once, so that the opens below find them kept.
    ASSERT_FALSE(sqlfixture::IsErrorOutcome(RowsOrError("select count(*) from SH, SL where SH.ID = SL.HEAD_ID")));

    {
        KVXCatalogueHold statement;
        KVXCatalogueHold::Span opens;
        auto heads = NewCursor("db", "SH", false);
        heads->OpenTable(nullptr, nullptr, nullptr);
        EXPECT_TRUE(Database().CatalogueKept());
        ASSERT_TRUE(other->NextRound()) << "round 1: the kept byte should be locked";
        // The next open: its open lock only (lock and unlock of the locks file's mutex, its byte).
        const os::FileCallCounts before = os::FileCalls();
        auto lines = NewCursor("db", "SL", false);
        lines->OpenTable(nullptr, nullptr, nullptr);
        EXPECT_EQ(os::FileCalls().Reads - before.Reads, 0) << "no look at the header, no stamp read";
        EXPECT_EQ(os::FileCalls().Locks - before.Locks, 2);
        EXPECT_EQ(os::FileCalls().Unlocks - before.Unlocks, 1);
        // A read lock is not an open: the byte goes first.
        ASSERT_TRUE(lines->LockTable(ktlRead, 2, 20));
        EXPECT_FALSE(Database().CatalogueKept());
        ASSERT_TRUE(other->NextRound()) << "round 2: the byte should be free after a read lock";
        lines->UnlockTable(ktlRead, true);
        // Opens after the read lock hold the byte again until the span ends.
        auto codes = NewCursor("db", "SC", false);
        codes->OpenTable(nullptr, nullptr, nullptr);
        EXPECT_TRUE(Database().CatalogueKept());
    }
    EXPECT_FALSE(Database().CatalogueKept());
    ASSERT_TRUE(other->NextRound()) << "round 3: the statement's end should give the byte back";

    // A failed open inside the span: the scope gives the kept byte back.
    try {
        KVXCatalogueHold statement;
        KVXCatalogueHold::BeginSpan();
        auto heads = NewCursor("db", "SH", false);
        heads->OpenTable(nullptr, nullptr, nullptr);
        ASSERT_TRUE(other->NextRound()) << "round 4: the kept byte should be locked";
        auto missing = NewCursor("db", "NOTHERE", false);
        missing->OpenTable(nullptr, nullptr, nullptr);
        ADD_FAILURE() << "a missing table opened";
    } catch (const EKVXException&) {
    }
    EXPECT_FALSE(Database().CatalogueKept());
    ASSERT_TRUE(other->NextRound()) << "round 5: a failed statement should give the byte back";

    // The hold per open: free between two opens of a span.
    HoldPerOpen(true);
    {
        KVXCatalogueHold statement;
        KVXCatalogueHold::Span opens;
        auto heads = NewCursor("db", "SH", false);
        heads->OpenTable(nullptr, nullptr, nullptr);
        EXPECT_FALSE(Database().CatalogueKept());
        ASSERT_TRUE(other->NextRound()) << "round 6: the hold per open should leave the byte free";
    }
    HoldPerOpen(false);
    EXPECT_EQ(other->Finish(), 0);
}

// A table's counters as its open reads them: the header page that another process's commit
// rewrote is read again (the look finds a new generation), and one that nobody rewrote since it was
// found current is taken as it is, stamp unread.
TEST_F(CatalogueHoldTest, AnOpenReadsTheHeaderPageAnotherProcessRewrote) {
    auto other = StartChangingProcess([&](uint32_t round) {
        for (int32_t k = 0; k < 5; ++k)
            RowsOrError("insert into SH (ID, SALEMONTH) values (" + std::to_string(100 * static_cast<int32_t>(round) + k) +
                        ", 1)");
    });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTables();
    const auto countAtOpen = [&] {
        auto heads = NewCursor("db", "SH", false);
        heads->OpenTable(nullptr, nullptr, nullptr);
        const auto* disk = dynamic_cast<const TKVXDiskTableData*>(static_cast<TKVXLocalCursor&>(*heads).TableData);
        return disk && disk->RecordManager ? disk->RecordManager->RecordCount : int64_t{-1};
    };
    ASSERT_EQ(countAtOpen(), 60);
    for (int64_t expected : {65, 70}) {
        ASSERT_TRUE(other->NextRound());
        EXPECT_EQ(countAtOpen(), expected) << "the counters as another process's commit left them";
        const uint64_t trusted = TKVXDiskPageManager::CatalogueLookTrusts;
        const int64_t reads = os::FileCalls().Reads;
        EXPECT_EQ(countAtOpen(), expected);
        EXPECT_GT(TKVXDiskPageManager::CatalogueLookTrusts, trusted) << "nobody committed since: stamp left unread";
        EXPECT_EQ(os::FileCalls().Reads - reads, 1) << "the look at the header alone";
    }
    EXPECT_EQ(other->Finish(), 0);
}

} // namespace
