// A kept plan's table leaf gives the statement's read lock back with its cursor's table lock as
// the close keeps the cursor (KVXKeptReadLock.h), against the read lock given back through the
// cursor before the close. Random SELECTs through queries prepared once, the two ways in turn on
// the same kept plans, while another workstation (a forked process on a shared file, or another
// session of this process on a file of one user, where the lock manager gives both locks back in
// one pass) changes rows, adds and drops columns, and drops the table and makes it again: both
// ways give the same rows, column names and errors, and every change of the other side is
// granted, so no run leaves a lock behind.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXKeptReadLock.h"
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
    KeptReadLockTest() : DataSetTest("kept-read-lock") {}
    ~KeptReadLockTest() override { KVXReadLockGoesWithKeptClose = true; }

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
    // Database component "second" in a session of its own: its locks and "mine"'s exclude each
    // other as two workstations' would.
    auto* session = new TKVXSession(&owner_);
    session->SetName("SecondSession");
    session->SetSessionName("Second");
    auto second = std::make_unique<TKVXDatabase>(&owner_);
    second->SetSessionName("Second");
    second->SetDatabaseName("second");
    second->SetDatabaseFileName(file_);
    second->SilentMode = true;
    second->Open();
    const auto exec = [&](const std::string& sql) {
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
    };
    {
        // The fixture shows a lock left behind: a table "mine" holds open refuses the change.
        TKVXTable holding(&owner_);
        holding.SetDatabaseName("mine");
        holding.SetTableName("T");
        holding.Open();
        EXPECT_NE(exec("alter table T add (X integer)"), "");
        holding.Close();
    }
    quortest::SplitMix rng(59);
    const int64_t jointBefore = KVXReadLocksGoneWithClose;
    size_t rows = 0, errors = 0;
    for (size_t turn = 0; turn <= kChanges.size(); ++turn) {
        for (int run = 0; run < 3; ++run)
            for (const std::string& sql : kTexts) {
                const std::string now = Compare(sql, rng, turn);
                rows += static_cast<size_t>(std::count(now.begin(), now.end(), '\n'));
                errors += now.rfind("error", 0) == 0 ? 1 : 0;
            }
        if (turn < kChanges.size()) {
            EXPECT_EQ(exec(kChanges[turn]), "") << kChanges[turn];
        }
    }
    EXPECT_GT(KVXReadLocksGoneWithClose - jointBefore, 100);
    EXPECT_GT(rows, 500u);
    EXPECT_GT(errors, 5u);
    kept_.clear();
    second->Close();
    database->Close();
}

} // namespace
