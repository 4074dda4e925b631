// The system calls of table locks on a shared file. A session's own table and record lock bytes
// given back by themselves, one call each, against the path that gives them back under the locks
// file's mutex: another process sees them go at once even while it holds the mutex, and two
// processes that keep taking and giving back locks that exclude each other never hold them
// together, either way. A commit opens each changed table's locks file once for all its steps,
// against opening it at every step: the same locks, refusals and file either way.
#include "DbDataTestSupport.h"

#include "engine/storage/dbdata/KVXCommitLocksFiles.h"
#include "engine/storage/dbdata/KVXTableLockRelease.h"
#include "platform/os/File.h"

#include <map>

namespace dbdata {
namespace {

class OwnByteReleaseTest : public DbDataTest {
protected:
    void SetUp() override {
        DbDataTest::SetUp();
        KVXReleaseLockBytesUnderMutex = false;
        path_ = MakeDatabase("release.kvx", 4);
        a_ = std::make_unique<TestSession>(path_);
        a_->Connect();
        table_ = MakeLocksFile(*a_);
        locks_ = std::make_unique<Locks>(*a_, table_);
    }
    void TearDown() override {
        KVXReleaseLockBytesUnderMutex = false;
        locks_.reset();
        a_.reset();
        DbDataTest::TearDown();
    }
    TKVXDatabaseTableLockManager& Manager() { return a_->Locks(); }

    std::string path_;
    std::unique_ptr<TestSession> a_;
    int32_t table_ = -1;
    std::unique_ptr<Locks> locks_;
};

// Run both ways: the bytes given back by themselves (false) and under the mutex (true).
class ExcludingLocksTest : public OwnByteReleaseTest, public ::testing::WithParamInterface<bool> {};

TEST_F(OwnByteReleaseTest, OwnBytesGoInOneCallWhileAnotherProcessHoldsTheTableMutex) {
    const KVXRecordId record{7, 2};
    const int32_t me = a_->SessionId;
    for (KVXTableLockType type : {ktlShared, ktlRead, ktlEdit, ktlChange, ktlPost})
        ASSERT_TRUE(Manager().LockTable(me, type, false, 40, 1, locks_->File)) << int(type);
    ASSERT_TRUE(Manager().LockRecord(me, locks_->File, 40, 1, record));

    // The other process takes the table's mutex and keeps it; it then reports, at each ask,
    // which of the parent's bytes it still sees (a bit per lock type, bit 7 for the record).
    Pipe toParent, toChild;
    Child child([&] {
        toChild.CloseWrite();
        TestSession other(path_);
        other.Connect();
        Locks locks(other, table_);
        if (!locks.File.LockLocksFile()) return 1;
        toParent.Send(0);
        int32_t ask = 0;
        while (toChild.Receive(ask)) {
            int32_t seen = 0;
            for (KVXTableLockType type : {ktlShared, ktlRead, ktlEdit, ktlChange, ktlPost})
                if (locks.File.IsLockHeldByOthers(other.SessionId, type)) seen |= 1 << type;
            if (locks.File.IsRecordLockedByOthers(other.SessionId, record)) seen |= 1 << 7;
            toParent.Send(seen);
        }
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 0);
    int32_t held = (1 << ktlShared) | (1 << ktlRead) | (1 << ktlEdit) | (1 << ktlChange) | (1 << ktlPost) | (1 << 7);
    toChild.Send(1);
    ASSERT_EQ(toParent.Receive(), held);

    Sleeps.clear();
    auto release = [&](int32_t bit, const std::function<void()>& body) {
        const os::FileCallCounts before = os::FileCalls();
        body();
        EXPECT_EQ(os::FileCalls().Locks - before.Locks, 0) << "bit " << bit << ": no mutex taken";
        EXPECT_EQ(os::FileCalls().Unlocks - before.Unlocks, 1) << "bit " << bit << ": the byte alone";
        held &= ~(1 << bit);
        toChild.Send(1);
        EXPECT_EQ(toParent.Receive(), held) << "bit " << bit << ": seen gone by the other process";
    };
    release(7, [&] { EXPECT_TRUE(Manager().UnlockRecord(me, locks_->File, record)); });
    for (KVXTableLockType type : {ktlRead, ktlEdit, ktlShared})
        release(type, [&] { EXPECT_TRUE(Manager().UnlockTable(me, type, false, false, locks_->File)); });
    // A transaction's change and post locks go together.
    const os::FileCallCounts before = os::FileCalls();
    EXPECT_TRUE(Manager().ReleaseTransactionLocks(me));
    EXPECT_EQ(os::FileCalls().Locks - before.Locks, 0);
    EXPECT_EQ(os::FileCalls().Unlocks - before.Unlocks, 2);
    toChild.Send(1);
    EXPECT_EQ(toParent.Receive(), 0);
    EXPECT_TRUE(Sleeps.empty()) << "nothing waits for the mutex";
    EXPECT_TRUE(Manager().LockList(me).Entries.empty());

    // A byte the session does not hold is still an error, and the list stays as it was.
    EXPECT_FALSE(locks_->File.ClearLockByte(me, ktlRead));
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
}

// Two processes keep taking and giving back locks that exclude each other: this one reads
// (read lock) and edits records, the other posts and locks the same record. Whoever holds a lock
// looks at the other's bytes that would bar it: they are never set. Both get their locks many
// times, and nothing is left held.
TEST_P(ExcludingLocksTest, LocksThatExcludeEachOtherAreNeverHeldTogether) {
    KVXReleaseLockBytesUnderMutex = GetParam();
    const KVXRecordId record{3, 9};
    constexpr int kRounds = 400;
    // Each side goes on past its rounds until it has had each of its locks: the other side can
    // keep a lock through a long run of this one's tries. A side that never gets one fails.
    constexpr int kMostRounds = 100 * kRounds;
    Pipe toParent;
    Child child([&] {
        KVXReleaseLockBytesUnderMutex = GetParam();
        TestSession other(path_);
        other.Connect();
        Locks locks(other, table_);
        auto& manager = other.Locks();
        // Both loops start together: connecting takes long enough for the other side's whole
        // loop to pass without ever meeting this one.
        toParent.Send(0);
        int32_t posts = 0, records = 0, clashes = 0;
        for (int i = 0; i < kMostRounds && (i < kRounds || posts == 0 || records == 0); ++i) {
            if (manager.LockTable(other.SessionId, ktlPost, false, 40, 1, locks.File)) {
                ++posts;
                if (locks.File.IsLockHeldByOthers(other.SessionId, ktlRead)) ++clashes;
                manager.UnlockTable(other.SessionId, ktlPost, false, false, locks.File);
            }
            if (manager.LockRecord(other.SessionId, locks.File, 40, 1, record)) {
                ++records;
                if (locks.File.IsRecordLockedByOthers(other.SessionId, record)) ++clashes;
                manager.UnlockRecord(other.SessionId, locks.File, record);
            }
        }
        toParent.Send(posts);
        toParent.Send(records);
        toParent.Send(clashes);
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 0);
    int32_t reads = 0, records = 0, clashes = 0;
    const int32_t me = a_->SessionId;
    for (int i = 0; i < kMostRounds && (i < kRounds || reads == 0 || records == 0); ++i) {
        if (Manager().LockTable(me, ktlRead, false, 40, 1, locks_->File)) {
            ++reads;
            if (locks_->File.IsLockHeldByOthers(me, ktlPost)) ++clashes;
            Manager().UnlockTable(me, ktlRead, false, false, locks_->File);
        }
        if (Manager().LockRecord(me, locks_->File, 40, 1, record)) {
            ++records;
            if (locks_->File.IsRecordLockedByOthers(me, record)) ++clashes;
            Manager().UnlockRecord(me, locks_->File, record);
        }
    }
    const int32_t otherPosts = toParent.Receive(), otherRecords = toParent.Receive(), otherClashes = toParent.Receive();
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(clashes, 0);
    EXPECT_EQ(otherClashes, 0);
    EXPECT_GT(reads, 0);
    EXPECT_GT(records, 0);
    EXPECT_GT(otherPosts, 0);
    EXPECT_GT(otherRecords, 0);
    // Everything was given back: the post that a read bars and the record are free.
    EXPECT_TRUE(Manager().LockTable(me, ktlPost, false, 40, 1, locks_->File));
    Manager().UnlockTable(me, ktlPost, false, false, locks_->File);
    EXPECT_FALSE(locks_->File.IsRecordLockedByOthers(me, record));
    EXPECT_TRUE(Manager().LockList(me).Entries.empty());
}

INSTANTIATE_TEST_SUITE_P(ByItselfAndUnderTheMutex, ExcludingLocksTest, ::testing::Bool());

// A commit of changes to two tables whose locks files no open table lends, one way or the other:
// the reads it makes, and what it leaves.
class CommitLocksFilesTest : public OwnByteReleaseTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        TKVXCommitLocksFiles::OpenAtEveryStep = false;
        OwnByteReleaseTest::TearDown();
    }
    int32_t TableListPage() { return a_->Db->SystemDirectory->FindEntry(kKVXSystemFileTableList); }
};

TEST_P(CommitLocksFilesTest, ACommitOpensEachChangedTablesLocksFileOnce) {
    const int32_t second = MakeLocksFile(*a_);
    Locks other(*a_, second);
    TestSession b(path_);
    b.Connect();
    const int32_t me = a_->SessionId;
    // Reads of one commit (its page writes aside) made each way; the first commit is refused by
    // a reader of the second table, the next one gets through.
    std::map<bool, std::vector<int64_t>> reads;
    for (bool everyStep : {false, true}) {
        SCOPED_TRACE(everyStep ? "opened at every step" : "opened once");
        TKVXCommitLocksFiles::OpenAtEveryStep = everyStep;
        a_->StartTransaction();
        ASSERT_TRUE(Manager().LockTable(me, ktlChange, false, 40, 1, locks_->File));
        ASSERT_TRUE(Manager().LockTable(me, ktlChange, false, 40, 1, other.File));
        TouchPage(*a_, TableListPage(), everyStep ? 0x51 : 0x52);
        const bool refused = GetParam();
        if (refused) {
            ASSERT_TRUE(Manager().LockTable(b.SessionId, ktlRead, false, 40, 1, other.File));
        }
        const std::vector<uint8_t> before = ReadAll(path_);
        int64_t start = os::FileCalls().Reads;
        const int32_t error = NativeErrorOf([&] { a_->Commit(false); });
        reads[everyStep].push_back(os::FileCalls().Reads - start);
        if (refused) {
            EXPECT_EQ(error, 20233);
            EXPECT_EQ(ReadAll(path_), before);
            const auto& entries = Manager().LockList(me).Entries;
            ASSERT_EQ(entries.size(), 2u) << "the post locks taken are given back, the change locks stay";
            for (const auto& e : entries) EXPECT_EQ(e.LockType, ktlChange);
            EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlPost));
            Manager().UnlockTable(b.SessionId, ktlRead, false, false, other.File);
            start = os::FileCalls().Reads;
            a_->Commit(false);
            reads[everyStep].push_back(os::FileCalls().Reads - start);
        } else {
            EXPECT_EQ(error, 0);
        }
        EXPECT_NE(ReadAll(path_), before);
        EXPECT_TRUE(Manager().LockList(me).Entries.empty());
        for (KVXTableLockType t : {ktlChange, ktlPost}) {
            EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, t)) << int(t);
            EXPECT_FALSE(other.File.IsLockHeldByOthers(b.SessionId, t)) << int(t);
        }
    }
    // Opened once, the two locks files are not opened again for the release: fewer reads.
    ASSERT_EQ(reads[false].size(), reads[true].size());
    for (size_t i = 0; i < reads[false].size(); ++i) EXPECT_LT(reads[false][i], reads[true][i]) << i;
}

INSTANTIATE_TEST_SUITE_P(CommittedAndRefused, CommitLocksFilesTest, ::testing::Bool());

} // namespace
} // namespace dbdata
