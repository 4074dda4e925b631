// A kept plan's table leaf gives the statement's read lock back with its cursor's table lock as
// the close keeps the cursor (KVXKeptReadLock.h), against the read lock given back through the
// cursor before the close. Random SELECTs through queries prepared once, the two ways in turn on
// the same kept plans, while another workstation (a forked process on a shared file, or another
// session of this process on a file of one user, where the lock manager gives both locks back in
// one pass) changes rows, adds and drops columns, and drops the table and makes it again: both
// ways give the same rows, column names and errors, and every change of the other side is
// granted, so no run leaves a lock behind.
// The same leaf's open takes the read lock with its cursor's table lock (KVXReadLockWithKeptOpen),
// against the read lock taken by the statement after the open: while another session of this
// process or another process holds the table exclusively, holds an uncommitted change of it or
// only has it open, both ways give the same rows and errors, and nothing is left locked.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXKeptReadLock.h"
#include "engine/storage/base/KVXRuntime.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class KeptReadLockTest : public DataSetTest {
protected:
    // The leaves close their tables after every run (the paths these tests look at) unless a
    // test leaves them open.
    KeptReadLockTest() : DataSetTest("kept-read-lock") { TKVXAOTable::KeepOpenBetweenRuns = false; }
    ~KeptReadLockTest() override {
        KVXReadLockGoesWithKeptClose = true;
        KVXReadLockWithKeptOpen = true;
        TKVXAOTable::KeepOpenBetweenRuns = true;
    }

    // Database component "second" in a session of its own: its locks and "mine"'s exclude each
    // other as two workstations' would.
    std::unique_ptr<TKVXDatabase> OpenSecondSession() {
        auto* session = new TKVXSession(&owner_);
        session->SetName("SecondSession");
        session->SetSessionName("Second");
        auto second = std::make_unique<TKVXDatabase>(&owner_);
        second->SetSessionName("Second");
        second->SetDatabaseName("second");
        second->SetDatabaseFileName(file_);
        second->SilentMode = true;
        second->Open();
        return second;
    }

    // A statement run by "second": the error's text, empty when it ran.
    std::string ExecInSecond(const std::string& sql) {
        TKVXQuery q(&owner_);
        q.SetSessionName("Second");
        q.SetDatabaseName("second");
        q.SetSQLText(sql);
        try {
            q.ExecSQL();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    }

    std::string Run(const std::string& sql, int32_t i, const std::string& s) {
        return RunKept(kept_, sql, [&](TKVXQuery& q) { BindIS(q, i, s); });
    }

    // The ways compared on one text: the read lock given back before the close first, then the
    // joint release twice (the second run reopens what the first kept).
    std::string Compare(const std::string& sql, quortest::SplitMix& rng, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        KVXReadLockGoesWithKeptClose = false;
        const std::string before = Run(sql, i, s);
        KVXReadLockGoesWithKeptClose = true;
        Run(sql, i, s);
        const std::string now = Run(sql, i, s);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
        return now;
    }

    // The table closed after the run first, then left open for the next run twice (the second
    // run takes up what the first left open).
    std::string CompareLeftOpen(const std::string& sql, quortest::SplitMix& rng, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        TKVXAOTable::KeepOpenBetweenRuns = false;
        const std::string before = Run(sql, i, s);
        TKVXAOTable::KeepOpenBetweenRuns = true;
        Run(sql, i, s);
        const std::string now = Run(sql, i, s);
        TKVXAOTable::KeepOpenBetweenRuns = false;
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
        return now;
    }

    // The read lock taken after the open first, then with the open twice (the second run reopens
    // what the first kept).
    std::string CompareOpen(const std::string& sql, quortest::SplitMix& rng, const std::string& what) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 130);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        KVXReadLockWithKeptOpen = false;
        const std::string before = Run(sql, i, s);
        KVXReadLockWithKeptOpen = true;
        const std::string first = Run(sql, i, s);
        const std::string now = Run(sql, i, s);
        EXPECT_EQ(first, before) << sql << " (" << what << ", i " << i << ")";
        EXPECT_EQ(now, before) << sql << " (" << what << ", i " << i << ")";
        return now;
    }

    // Plays `texts` three times over through `each(sql, turn)` before each of `changes` that the
    // second session makes (every one granted), and once after the last; counts what it saw.
    template <class Each>
    Seen PlayBesideSecondSession(const std::vector<std::string>& texts, const std::vector<std::string>& changes,
                                 Each each) {
        Seen seen;
        for (size_t turn = 0; turn <= changes.size(); ++turn) {
            for (int run = 0; run < 3; ++run)
                for (const std::string& sql : texts) {
                    const std::string now = each(sql, turn);
                    seen.rows += static_cast<size_t>(std::count(now.begin(), now.end(), '\n'));
                    seen.errors += now.rfind("error", 0) == 0 ? 1 : 0;
                }
            if (turn < changes.size()) {
                EXPECT_EQ(ExecInSecond(changes[turn]), "") << changes[turn];
            }
        }
        return seen;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

const std::vector<std::string> kTexts = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i",
    "select * from T where I >= :i",
    "select S as NAME, I from T where S = :s",
    "select I, (select S from T where I = 7) as SEVEN from T where I = :i",
};

// Each needs a lock that a read lock or a table lock left behind by "mine" would refuse.
const std::vector<std::string> kChanges = {
    "update T set S = 'changed' where I < 50",
    "alter table T add (D integer default 7)",
    "delete from T where I > 100",
    "alter table T drop column F",
    "drop table T",
    "create table T (S varchar(4), I integer, F integer)",
    "insert into T (S, I, F) values ('new', 3, 9)",
    "create unique index TI on T (I)",
    "insert into T (S, I, F) values ('two', 5, 1)",
};

TEST_F(KeptReadLockTest, JointReleaseGivesWhatTheSeparateUnlockGivesBesideAnotherProcess) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    auto other = StartChanging(file_, kChanges);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(53);
    const int64_t jointBefore = KVXReadLocksGoneWithClose;
    const Seen seen = PlayBetweenChanges(*other, kChanges, kTexts, 3, [&](const std::string& sql, size_t turn) {
        return Compare(sql, rng, turn);
    });
    EXPECT_GT(KVXReadLocksGoneWithClose - jointBefore, 100);
    EXPECT_GT(seen.rows, 500u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

TEST_F(KeptReadLockTest, JointReleaseGivesWhatTheSeparateUnlockGivesBesideAnotherSession) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    auto database = OpenAs(file_, "mine", FileMode::SingleUser);
    auto second = OpenSecondSession();
    {
        // The fixture shows a lock left behind: a table "mine" holds open refuses the change.
        TKVXTable holding(&owner_);
        holding.SetDatabaseName("mine");
        holding.SetTableName("T");
        holding.Open();
        EXPECT_NE(ExecInSecond("alter table T add (X integer)"), "");
        holding.Close();
    }
    quortest::SplitMix rng(59);
    const int64_t jointBefore = KVXReadLocksGoneWithClose;
    const Seen seen = PlayBesideSecondSession(kTexts, kChanges, [&](const std::string& sql, size_t turn) {
        return Compare(sql, rng, turn);
    });
    EXPECT_GT(KVXReadLocksGoneWithClose - jointBefore, 100);
    EXPECT_GT(seen.rows, 500u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    second->Close();
    database->Close();
}

// On a file of one user a kept plan's table stays open between runs; another session of this
// process changes rows, alters, drops and makes the table again in between (each of which closes
// the tables left open first): the statements give what they give when every run closes its table,
// every change of the other session is granted, and the open tables were taken up again.
TEST_F(KeptReadLockTest, TablesLeftOpenGiveWhatClosedTablesGiveBesideAnotherSession) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    auto database = OpenAs(file_, "mine", FileMode::SingleUser);
    auto second = OpenSecondSession();
    quortest::SplitMix rng(61);
    const int64_t resumedBefore = TKVXAOTable::ResumedOpenTables;
    // Each change comes while the last run of each text left its table open: it closes them first.
    const Seen seen = PlayBesideSecondSession(kTexts, kChanges, [&](const std::string& sql, size_t turn) {
        return CompareLeftOpen(sql, rng, turn);
    });
    EXPECT_GT(TKVXAOTable::ResumedOpenTables - resumedBefore, 100);
    EXPECT_GT(seen.rows, 500u);
    EXPECT_GT(seen.errors, 5u);
    // Closing the connection closes what its statements left open; the kept statements run on
    // the connection opened again.
    database->Close();
    database->Open();
    for (const std::string& sql : kTexts) CompareLeftOpen(sql, rng, kChanges.size() + 1);
    kept_.clear();
    second->Close();
    database->Close();
}

// A connection for one user that found the file open for several workstations reads it beside
// their writes: its statements' tables never stay open between runs, and each run sees what the
// other process changed and altered (the same as a new query's run).
TEST_F(KeptReadLockTest, AReaderBesideAnotherProcesssWritesLeavesNoTableOpen) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    auto other = StartChanging(file_, kChanges);
    ASSERT_TRUE(other->Started());
    auto database = OpenAs(file_, "mine", FileMode::SingleUser);
    ASSERT_TRUE(database->ReadOnly());
    TKVXAOTable::KeepOpenBetweenRuns = true;
    const int64_t resumedBefore = TKVXAOTable::ResumedOpenTables;
    quortest::SplitMix rng(67);
    size_t rows = 0, errors = 0, altered = 0;
    for (size_t turn = 0; turn <= kChanges.size(); ++turn) {
        for (int run = 0; run < 3; ++run)
            for (const std::string& sql : kTexts) {
                const int32_t i = static_cast<int32_t>(rng.Next() % 130);
                const std::string s = "s" + std::to_string(rng.Next() % 8);
                const std::string kept = Run(sql, i, s);
                EXPECT_EQ(kept, RunFresh(sql, i, s)) << sql << " (turn " << turn << ", i " << i << ")";
                rows += static_cast<size_t>(std::count(kept.begin(), kept.end(), '\n'));
                errors += kept.rfind("error", 0) == 0 ? 1 : 0;
                altered += kept.find(" D:") != std::string::npos ? 1 : 0;
            }
        if (turn < kChanges.size()) {
            EXPECT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << kChanges[turn];
        }
    }
    TKVXAOTable::KeepOpenBetweenRuns = false;
    EXPECT_EQ(TKVXAOTable::ResumedOpenTables - resumedBefore, 0);
    EXPECT_GT(rows, 300u);
    EXPECT_GT(errors, 5u);
    EXPECT_GT(altered, 0u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// What the other side holds while "mine" runs its kept statements.
enum class Hold { Nothing, OpenShared, OpenExclusive, UncommittedChange };

TEST_F(KeptReadLockTest, ReadLockTakenWithTheOpenMeetsAnotherSessionsLocksAsTheStatementsOwnLock) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
    auto database = OpenAs(file_, "mine", FileMode::SingleUser);
    auto second = OpenSecondSession();
    quortest::SplitMix rng(61);
    const int64_t takenBefore = KVXReadLocksTakenWithOpen;
    size_t rows = 0, errors = 0;
    const std::vector<std::string> texts = {kTexts[0], kTexts[1], kTexts[3]};
    for (const Hold hold : {Hold::Nothing, Hold::OpenExclusive, Hold::OpenShared, Hold::UncommittedChange,
                            Hold::Nothing, Hold::OpenExclusive, Hold::Nothing}) {
        const std::string what = "hold " + std::to_string(static_cast<int>(hold));
        TKVXTable holding(&owner_);
        holding.SetSessionName("Second");
        holding.SetDatabaseName("second");
        holding.SetTableName("T");
        if (hold == Hold::OpenShared || hold == Hold::OpenExclusive) {
            holding.Exclusive = hold == Hold::OpenExclusive;
            ASSERT_EQ(FailureOf([&] { holding.Open(); }), "") << what;
        } else if (hold == Hold::UncommittedChange) {
            ASSERT_EQ(FailureOf([&] { second->StartTransaction(); }), "");
            ASSERT_EQ(ExecInSecond("update T set S = 'pending' where I < 20"), "");
        }
        size_t failed = 0;
        for (int run = 0; run < 2; ++run)
            for (const std::string& sql : texts) {
                const std::string now = CompareOpen(sql, rng, what);
                rows += static_cast<size_t>(std::count(now.begin(), now.end(), '\n'));
                failed += now.rfind("error", 0) == 0 ? 1 : 0;
            }
        errors += failed;
        // An exclusive holder refuses every run; a shared one none.
        if (hold == Hold::OpenExclusive) {
            EXPECT_EQ(failed, 2 * texts.size()) << what;
        }
        if (hold == Hold::OpenShared || hold == Hold::Nothing) {
            EXPECT_EQ(failed, 0u) << what;
        }
        if (hold == Hold::UncommittedChange) {
            ASSERT_EQ(FailureOf([&] { second->Rollback(); }), "");
        }
        if (holding.Active()) holding.Close();
        // Nothing left locked by "mine": the other session's change of the structure is granted.
        EXPECT_EQ(ExecInSecond("alter table T add (X integer)"), "") << what;
        EXPECT_EQ(ExecInSecond("alter table T drop column X"), "") << what;
    }
    EXPECT_GT(KVXReadLocksTakenWithOpen - takenBefore, 40);
    EXPECT_GT(rows, 100u);
    EXPECT_GT(errors, 5u);
    kept_.clear();
    second->Close();
    database->Close();
}

TEST_F(KeptReadLockTest, ExclusiveHolderInAnotherProcessRefusesRunsAsBefore) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 60));
    auto& runtime = TKVXRuntime::Current();
    const int32_t savedTries = runtime.TableLockMaxTries;
    runtime.TableLockMaxTries = 3;
    // Step 0 opens T exclusively and keeps it open; step 1 closes it.
    std::unique_ptr<TKVXTable> holding;
    auto other = StartOtherWorkstation(file_, [&](int32_t n) -> int32_t {
        if (n == 0) {
            holding = std::make_unique<TKVXTable>(&owner_);
            holding->SetDatabaseName("other");
            holding->SetTableName("T");
            holding->Exclusive = true;
            return FailureOf([&] { holding->Open(); }).empty() ? 0 : 1;
        }
        holding.reset();
        return 0;
    });
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(67);
    const std::vector<std::string> texts = {kTexts[0], kTexts[1]};
    // Kept plans first, then the other process's exclusive open, then its close.
    for (int turn = 0; turn < 3; ++turn) {
        if (turn > 0) {
            ASSERT_EQ(other->Ask(turn - 1), 0);
        }
        for (const std::string& sql : texts) {
            const std::string now = CompareOpen(sql, rng, "turn " + std::to_string(turn));
            EXPECT_EQ(now.rfind("error", 0) == 0, turn == 1) << sql << " (turn " << turn << "): " << now;
        }
    }
    runtime.TableLockMaxTries = savedTries;
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
