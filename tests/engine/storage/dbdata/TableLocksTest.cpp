// Table locks between sessions of one process and of several processes.
#include "DbDataTestSupport.h"

#include <numeric>

namespace dbdata {
namespace {

// Whether a request (column) is granted while another session holds a lock (row): the
// compatibility table, with a change lock inside a transaction granted beside an edit lock.
constexpr bool kGranted[7][7] = {
    {1, 1, 1, 1, 1, 1, 0},
    {1, 1, 1, 1, 0, 1, 0},
    {1, 1, 1, 1, 1, 1, 0},
    {1, 1, 0, 0, 0, 1, 0},
    {1, 0, 1, 0, 0, 1, 0},
    {1, 1, 1, 1, 1, 1, 0},
    {0, 0, 0, 0, 0, 0, 0},
};

// BeginRead, which every record read starts with, against the locks of another session and
// of the reader itself: refused exactly where LockTable would refuse a read lock; the read lock
// it takes bars the other session's post until it is given back; a lock of the reader that
// covers a read leaves the reader's list as it was.
void CheckBeginRead(TKVXDatabaseTableLockManager& manager, TKVXTableLocksFile& file, int32_t reader, int32_t other) {
    auto lock = [&](int32_t s, KVXTableLockType type) { return manager.LockTable(s, type, false, 40, 1, file); };
    auto unlock = [&](int32_t s, KVXTableLockType type) { manager.UnlockTable(s, type, false, false, file); };
    for (KVXTableLockType held = 0; held < 7; ++held) {
        ASSERT_TRUE(lock(other, held)) << int(held);
        const KVXReadLock got = manager.BeginRead(reader, 40, 1, file);
        EXPECT_EQ(got, kGranted[held][ktlRead] ? KVXReadLock::Taken : KVXReadLock::Refused) << "held " << int(held);
        EXPECT_EQ(manager.LockList(reader).Entries.size(), got == KVXReadLock::Taken ? 1u : 0u);
        if (got == KVXReadLock::Taken) {
            EXPECT_FALSE(lock(other, ktlPost)) << "held " << int(held) << ": a read bars a post";
            unlock(reader, ktlRead);
        }
        unlock(other, held);
    }
    ASSERT_EQ(manager.BeginRead(reader, 40, 1, file), KVXReadLock::Taken);
    EXPECT_FALSE(lock(other, ktlPost));
    EXPECT_FALSE(lock(other, ktlExclusive));
    EXPECT_TRUE(lock(other, ktlEdit));
    unlock(other, ktlEdit);
    unlock(reader, ktlRead);
    EXPECT_TRUE(manager.LockList(reader).Entries.empty());
    ASSERT_TRUE(lock(other, ktlPost)) << "the read lock went";
    unlock(other, ktlPost);

    for (KVXTableLockType own : {ktlShared, ktlRead, ktlEdit, ktlChange, ktlPost, ktlExclusive}) {
        ASSERT_TRUE(lock(reader, own)) << int(own);
        const auto before = manager.LockList(reader).Entries;
        const bool covers = own == ktlRead || own == ktlChange || own == ktlPost || own == ktlExclusive;
        const KVXReadLock got = manager.BeginRead(reader, 40, 1, file);
        EXPECT_EQ(got, covers ? KVXReadLock::Covered : KVXReadLock::Taken) << "own " << int(own);
        if (covers) {
            const auto& after = manager.LockList(reader).Entries;
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].Count, before[i].Count);
        } else {
            EXPECT_FALSE(lock(other, ktlPost)) << "own " << int(own) << ": the read's own lock bars a post";
            unlock(reader, ktlRead);
        }
        unlock(reader, own);
    }
    EXPECT_TRUE(manager.LockList(reader).Entries.empty());
}

class TableLocksTest : public DbDataTest {
protected:
    void SetUp() override {
        DbDataTest::SetUp();
        path_ = MakeDatabase("locks.kvx", 4);
        a_ = std::make_unique<TestSession>(path_);
        a_->Connect();
        table_ = MakeLocksFile(*a_);
        locks_ = std::make_unique<Locks>(*a_, table_);
    }
    void TearDown() override {
        locks_.reset();
        a_.reset();
        DbDataTest::TearDown();
    }
    TKVXDatabaseTableLockManager& Manager() { return a_->Locks(); }
    bool Lock(int32_t session, KVXTableLockType type, int32_t tries = 1) {
        return Manager().LockTable(session, type, false, 40, tries, locks_->File);
    }
    void Unlock(int32_t session, KVXTableLockType type) {
        Manager().UnlockTable(session, type, false, false, locks_->File);
    }

    std::string path_;
    std::unique_ptr<TestSession> a_;
    int32_t table_ = -1;
    std::unique_ptr<Locks> locks_;
};

TEST_F(TableLocksTest, CompatibilityTableBetweenSessionsOfOneProcess) {
    TestSession b(path_);
    b.Connect();
    for (KVXTableLockType held = 0; held < 7; ++held)
        for (KVXTableLockType requested = 0; requested < 7; ++requested) {
            ASSERT_TRUE(Lock(a_->SessionId, held));
            Sleeps.clear();
            bool granted = Lock(b.SessionId, requested);
            EXPECT_EQ(granted, kGranted[held][requested]) << "held " << int(held) << " requested " << int(requested);
            if (granted)
                EXPECT_TRUE(Sleeps.empty()) << "granted at the first attempt";
            else
                EXPECT_GE(std::accumulate(Sleeps.begin(), Sleeps.end(), int64_t{0}), 30)
                    << "a refusal waits what one try of 40 ms asked for (¾ of the delay)";
            if (granted) Unlock(b.SessionId, requested);
            Unlock(a_->SessionId, held);
            EXPECT_TRUE(Manager().LockList(a_->SessionId).Entries.empty());
            EXPECT_TRUE(Manager().LockList(b.SessionId).Entries.empty());
        }
}

TEST_F(TableLocksTest, SessionsOfOtherProcessesMeetTheSameTable) {
    for (KVXTableLockType held = 0; held < 7; ++held) {
        Pipe toParent, toChild;
        Child child([&] {
            TestSession other(path_);
            other.Connect();
            Locks locks(other, table_);
            bool ok = other.Locks().LockTable(other.SessionId, held, false, 40, 1, locks.File);
            toParent.Send(ok ? 1 : 0);
            toChild.Receive();
            return 0;
        });
        ASSERT_EQ(toParent.Receive(), 1) << "held " << int(held);
        for (KVXTableLockType requested = 0; requested < 7; ++requested) {
            bool granted = Lock(a_->SessionId, requested);
            EXPECT_EQ(granted, kGranted[held][requested]) << "held " << int(held) << " requested " << int(requested);
            if (granted) Unlock(a_->SessionId, requested);
        }
        toChild.Send(0);
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST_F(TableLocksTest, RefusedLockWaitsItsBoundedTriesThenGivesUp) {
    Pipe toParent, toChild;
    Child child([&] {
        TestSession other(path_);
        other.Connect();
        Locks locks(other, table_);
        toParent.Send(other.Locks().LockTable(other.SessionId, ktlRead, false, 40, 1, locks.File) ? 1 : 0);
        // Gives its read lock back when the parent asks.
        toChild.Receive();
        other.Locks().UnlockTable(other.SessionId, ktlRead, false, false, locks.File);
        toParent.Send(2);
        toChild.Receive();
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 1);

    // A post outside a transaction: delay base 40 ms, 2250 tries. The wait lasts what 2250
    // sleeps of 20 to 39 ms would, about 67.5 s, in short sleeps: the first below a
    // millisecond (the recorded sleeps are rounded up to whole milliseconds), none above 2 ms.
    Sleeps.clear();
    EXPECT_FALSE(Manager().LockTable(a_->SessionId, ktlPost, false, 40, 2250, locks_->File));
    ASSERT_GT(Sleeps.size(), 2250u);
    EXPECT_EQ(Sleeps.front(), 1);
    int64_t total = 0;
    for (int64_t ms : Sleeps) {
        EXPECT_GE(ms, 1);
        EXPECT_LE(ms, 2);
        total += ms;
    }
    EXPECT_GE(total, 2250 * 30);
    EXPECT_LE(total, 2250 * 30 + static_cast<int64_t>(Sleeps.size()));
    EXPECT_TRUE(Manager().LockList(a_->SessionId).Entries.empty()) << "a refusal records nothing";

    // The same wait succeeds once the reader lets go during it.
    Sleeps.clear();
    OnSleep = [&] {
        if (Sleeps.size() == 3) {
            toChild.Send(1);
            EXPECT_EQ(toParent.Receive(), 2);
        }
    };
    EXPECT_TRUE(Manager().LockTable(a_->SessionId, ktlPost, false, 40, 2250, locks_->File));
    EXPECT_EQ(Sleeps.size(), 3u);
    OnSleep = nullptr;
    toChild.Send(0);
    EXPECT_EQ(child.Wait(), 0);

    // The runtime's cap cuts every wait short.
    TKVXRuntime::Current().TableLockMaxTries = 2;
    TestSession b(path_);
    b.Connect();
    Sleeps.clear();
    EXPECT_FALSE(Manager().LockTable(b.SessionId, ktlRead, false, 40, 2250, locks_->File));
    EXPECT_EQ(Sleeps.size(), 1u) << "two attempts, one sleep between them";
}

TEST_F(TableLocksTest, LocksDieWithTheirProcess) {
    Pipe toParent, toChild;
    const KVXRecordId record{12, 3};
    Child child([&] {
        TestSession other(path_);
        other.Connect();
        Locks locks(other, table_);
        bool ok = other.Locks().LockTable(other.SessionId, ktlPost, false, 40, 1, locks.File) &&
                  other.Locks().LockRecord(other.SessionId, locks.File, 100, 1, record);
        toParent.Send(ok ? other.SessionId : -1);
        toChild.Receive();
        return 0;
    });
    int32_t childSession = toParent.Receive();
    ASSERT_EQ(childSession, 1);
    EXPECT_FALSE(Lock(a_->SessionId, ktlRead));
    EXPECT_FALSE(Manager().LockRecord(a_->SessionId, locks_->File, 100, 1, record));
    EXPECT_TRUE(Manager().LockRecord(a_->SessionId, locks_->File, 100, 1, KVXRecordId{12, 4}))
        << "another record of the table is free";

    child.Kill();
    child.Wait();
    Sleeps.clear();
    EXPECT_TRUE(Lock(a_->SessionId, ktlRead));
    EXPECT_TRUE(Manager().UnlockRecord(a_->SessionId, locks_->File, KVXRecordId{12, 4}));
    EXPECT_TRUE(Manager().LockRecord(a_->SessionId, locks_->File, 100, 1, record));
    EXPECT_TRUE(Sleeps.empty());
    TestSession next(path_);
    next.Connect();
    EXPECT_EQ(next.SessionId, childSession) << "the dead process's connection is free";
}

TEST_F(TableLocksTest, ExclusiveTableLockHoldsTheTableMutexUntilReleased) {
    Pipe toParent, toChild;
    Child child([&] {
        TestSession other(path_);
        other.Connect();
        Locks locks(other, table_);
        toParent.Send(other.Locks().LockTable(other.SessionId, ktlExclusive, false, 100, 1, locks.File) ? 1 : 0);
        toChild.Receive();
        other.Locks().UnlockTable(other.SessionId, ktlExclusive, false, false, locks.File);
        toParent.Send(2);
        toChild.Receive();
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 1);
    EXPECT_FALSE(Lock(a_->SessionId, ktlShared));
    EXPECT_FALSE(Manager().LockRecord(a_->SessionId, locks_->File, 100, 1, KVXRecordId{1, 1}));
    toChild.Send(1);
    ASSERT_EQ(toParent.Receive(), 2);
    EXPECT_TRUE(Lock(a_->SessionId, ktlShared));
    toChild.Send(0);
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TableLocksTest, SecondEditLockOfASessionIsRefusedAtOnce) {
    ASSERT_TRUE(Lock(a_->SessionId, ktlEdit));
    Sleeps.clear();
    EXPECT_FALSE(Manager().LockTable(a_->SessionId, ktlEdit, false, 100, 900, locks_->File));
    EXPECT_TRUE(Sleeps.empty());
    ASSERT_EQ(Manager().LockList(a_->SessionId).Entries.size(), 1u);
    EXPECT_EQ(Manager().LockList(a_->SessionId).Entries[0].Count, 1);
    // One record lock per session and table, refused at once as well.
    ASSERT_TRUE(Manager().LockRecord(a_->SessionId, locks_->File, 100, 15, KVXRecordId{3, 0}));
    EXPECT_FALSE(Manager().LockRecord(a_->SessionId, locks_->File, 100, 15, KVXRecordId{3, 1}));
    EXPECT_TRUE(Sleeps.empty());
}

TEST_F(TableLocksTest, RepeatedAndCoveredLocksCountWithoutBytes) {
    TestSession b(path_);
    b.Connect();
    const int32_t a = a_->SessionId;
    // Taken twice, given back once: the byte stays until the last release.
    ASSERT_TRUE(Lock(a, ktlRead));
    ASSERT_TRUE(Lock(a, ktlRead));
    Unlock(a, ktlRead);
    EXPECT_TRUE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlRead));
    Unlock(a, ktlRead);
    EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlRead));

    // A read under a post lock is covered by it: granted in process, no byte of its own.
    ASSERT_TRUE(Lock(a, ktlPost));
    ASSERT_TRUE(Lock(a, ktlRead));
    EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlRead));
    const auto& entries = Manager().LockList(a).Entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_TRUE(entries[0].SetInFile);
    EXPECT_FALSE(entries[1].SetInFile);
    Unlock(a, ktlRead);
    Unlock(a, ktlPost);
    EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlPost));

    EXPECT_EQ(NativeErrorOf([&] { Unlock(a, ktlEdit); }), 20202);
    EXPECT_TRUE(Manager().UnlockTable(a, ktlEdit, false, true, locks_->File)) << "a missing lock tolerated";
}

TEST_F(TableLocksTest, AHeldOrCoveringLockMakesTakingItAgainOnlyACount) {
    // Reads leave out their own lock where HoldsOrCovers says so: that is sound only where
    // taking and giving the lock back would change nothing, neither the list nor the file.
    TestSession b(path_);
    b.Connect();
    const int32_t a = a_->SessionId;
    EXPECT_FALSE(Manager().HoldsOrCovers(a, ktlRead, locks_->File)) << "nothing held";
    const KVXTableLockType types[] = {ktlRead, ktlEdit, ktlChange, ktlPost};
    for (KVXTableLockType held : types) {
        ASSERT_TRUE(Lock(a, held));
        for (KVXTableLockType asked : types) {
            if (!Manager().HoldsOrCovers(a, asked, locks_->File)) continue;
            const auto before = Manager().LockList(a).Entries;
            const bool byteBefore = locks_->File.IsLockHeldByOthers(b.SessionId, asked);
            ASSERT_TRUE(Lock(a, asked)) << int(held) << " held, " << int(asked) << " asked";
            Unlock(a, asked);
            const auto& after = Manager().LockList(a).Entries;
            ASSERT_EQ(after.size(), before.size());
            for (size_t i = 0; i < after.size(); ++i) {
                EXPECT_EQ(after[i].LockType, before[i].LockType);
                EXPECT_EQ(after[i].Count, before[i].Count);
                EXPECT_EQ(after[i].SetInFile, before[i].SetInFile);
            }
            EXPECT_EQ(locks_->File.IsLockHeldByOthers(b.SessionId, asked), byteBefore);
        }
        // A read under a read, change or post lock is covered, not under an edit lock alone; a
        // second edit lock is refused, never counted.
        EXPECT_EQ(Manager().HoldsOrCovers(a, ktlRead, locks_->File), held != ktlEdit) << int(held);
        if (held == ktlEdit) {
            EXPECT_FALSE(Manager().HoldsOrCovers(a, ktlEdit, locks_->File));
        }
        Unlock(a, held);
    }
    EXPECT_FALSE(Manager().HoldsOrCovers(a, ktlRead, locks_->File)) << "all given back";
}

// The locks file's answer for every asking session (first, inner and last byte of each type's
// run), every other session's lock and every type asked, while the asker holds a change lock of
// its own: refused exactly where the compatibility table refuses, never by the asker's own
// byte, and never by a neighbour's byte of a type that does not bar the request.
TEST_F(TableLocksTest, TheLocksFileRefusesARequestExactlyByOthersBytesThatBarIt) {
    TKVXTableLocksFile& file = locks_->File;
    ASSERT_GE(file.N, 3);
    const uint32_t own = 1u << ktlChange;
    for (int32_t asker = 0; asker < file.N; ++asker) {
        ASSERT_TRUE(file.SetLockByte(asker, ktlChange));
        for (KVXTableLockType asked = 0; asked < 7; ++asked)
            EXPECT_TRUE(file.CanSetLock(asker, asked, own)) << asker << " asks " << int(asked) << ", nothing else held";
        for (int32_t other = 0; other < file.N; ++other) {
            if (other == asker) continue;
            for (KVXTableLockType held = 0; held < ktlExclusive; ++held) {
                ASSERT_TRUE(file.SetLockByte(other, held));
                for (KVXTableLockType asked = 0; asked < 7; ++asked)
                    EXPECT_EQ(file.CanSetLock(asker, asked, own), LockRequestCompatible(held, asked))
                        << asker << " asks " << int(asked) << ", " << other << " holds " << int(held);
                ASSERT_TRUE(file.ClearLockByte(other, held));
            }
        }
        ASSERT_TRUE(file.ClearLockByte(asker, ktlChange));
    }
}

TEST_F(TableLocksTest, BeginReadMeetsOtherSessionsAsALockTableOfAReadWould) {
    TestSession b(path_);
    b.Connect();
    CheckBeginRead(Manager(), locks_->File, a_->SessionId, b.SessionId);
    EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlRead)) << "no byte left behind";
}

TEST(TableLockListTest, RowContainmentFollowsThePrintedTable) {
    // Holding b restricts others at most as much as holding a.
    EXPECT_TRUE(TKVXTableLockList::RowContained(ktlPost, ktlRead));
    EXPECT_FALSE(TKVXTableLockList::RowContained(ktlRead, ktlPost));
    EXPECT_TRUE(TKVXTableLockList::RowContained(ktlChange, ktlEdit));
    EXPECT_FALSE(TKVXTableLockList::RowContained(ktlChange, ktlPost));
    EXPECT_TRUE(TKVXTableLockList::RowContained(ktlExclusive, ktlShared));
    for (KVXTableLockType t = 0; t < 7; ++t) EXPECT_TRUE(TKVXTableLockList::RowContained(t, t));
    // The edit/change exception is for deciding requests only.
    EXPECT_FALSE(LockCompatibilityTable[ktlEdit][ktlChange]);
    EXPECT_TRUE(LockRequestCompatible(ktlEdit, ktlChange));
}

TEST_F(TableLocksTest, SessionNumberBeyondTheLocksFileIsRefused) {
    EXPECT_EQ(NativeErrorOf([&] { locks_->File.SetLockByte(4, ktlRead); }), 20200);
    EXPECT_EQ(NativeErrorOf([&] { Manager().LockTable(4, ktlRead, false, 40, 1, locks_->File); }), 20200);
}

// Commit of a multi-user transaction: the change locks become post locks before anything is
// written, and all of them go afterwards.
class CommitLocksTest : public TableLocksTest {
protected:
    int32_t TableListPage() { return a_->Db->SystemDirectory->FindEntry(kKVXSystemFileTableList); }
};

TEST_F(CommitLocksTest, ChangeLocksBecomePostLocksAtCommitAndThenGo) {
    TestSession b(path_);
    b.Connect();
    int32_t second = MakeLocksFile(*a_);
    Locks other(*a_, second);
    const int32_t a = a_->SessionId;
    a_->StartTransaction();
    ASSERT_TRUE(Lock(a, ktlChange));
    ASSERT_TRUE(Manager().LockTable(a, ktlChange, false, 100, 1, other.File));

    ASSERT_TRUE(Manager().ConvertTransactionLocks(a));
    int posts = 0;
    for (const auto& e : Manager().LockList(a).Entries)
        if (e.LockType == ktlPost) {
            ++posts;
            EXPECT_TRUE(e.SetInFile);
        }
    EXPECT_EQ(posts, 2);
    EXPECT_TRUE(locks_->File.IsLockHeldByOthers(b.SessionId, ktlPost));
    EXPECT_TRUE(other.File.IsLockHeldByOthers(b.SessionId, ktlPost));

    ASSERT_TRUE(Manager().ReleaseTransactionLocks(a));
    EXPECT_TRUE(Manager().LockList(a).Entries.empty());
    for (KVXTableLockType t : {ktlChange, ktlPost}) {
        EXPECT_FALSE(locks_->File.IsLockHeldByOthers(b.SessionId, t));
        EXPECT_FALSE(other.File.IsLockHeldByOthers(b.SessionId, t));
    }
}

TEST_F(CommitLocksTest, CommitWaitsForLocksThatExcludePosting) {
    // What another session holds on the changed table, and whether the commit gets through.
    struct Case {
        KVXTableLockType held;
        bool commits;
    };
    const Case cases[] = {{ktlShared, true}, {ktlRead, false}, {ktlEdit, true}, {ktlRecord, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE("held " + std::to_string(c.held));
        TestSession b(path_);
        b.Connect();
        ASSERT_TRUE(Lock(b.SessionId, c.held));
        a_->StartTransaction();
        ASSERT_TRUE(Lock(a_->SessionId, ktlChange));
        TouchPage(*a_, TableListPage(), static_cast<uint8_t>(0x40 + c.held));
        std::vector<uint8_t> before = ReadAll(path_);

        int32_t error = NativeErrorOf([&] { a_->Commit(false); });
        if (c.commits) {
            EXPECT_EQ(error, 0);
            EXPECT_NE(ReadAll(path_), before);
            EXPECT_TRUE(Manager().LockList(a_->SessionId).Entries.empty());
        } else {
            EXPECT_EQ(error, 20233);
            EXPECT_EQ(MessageOf([&] { a_->Commit(false); }),
                      "Cannot commit changes. Locks of modified tables failed - Native error: 20233");
            EXPECT_EQ(ReadAll(path_), before) << "nothing is written before the locks are had";
            const auto& entries = Manager().LockList(a_->SessionId).Entries;
            ASSERT_EQ(entries.size(), 1u) << "the post locks taken are given back, the change lock stays";
            EXPECT_EQ(entries[0].LockType, ktlChange);
            EXPECT_TRUE(a_->Pages().SessionHasChanges(a_->SessionId));
            // Once the reader is done the same transaction commits.
            Unlock(b.SessionId, c.held);
            a_->Commit(false);
            EXPECT_NE(ReadAll(path_), before);
            continue;
        }
        Unlock(b.SessionId, c.held);
    }
}

TEST_F(CommitLocksTest, RollbackGivesBackTheTransactionLocksAndThePages) {
    TestSession b(path_);
    b.Connect();
    a_->StartTransaction();
    ASSERT_TRUE(Lock(a_->SessionId, ktlChange));
    TouchPage(*a_, TableListPage(), 0x33);
    std::vector<uint8_t> before = ReadAll(path_);
    a_->Rollback();
    EXPECT_TRUE(Manager().LockList(a_->SessionId).Entries.empty());
    EXPECT_FALSE(a_->Pages().SessionHasChanges(a_->SessionId));
    EXPECT_TRUE(Lock(b.SessionId, ktlPost)) << "held 3 would refuse it";
    EXPECT_EQ(ReadAll(path_), before);
}

// Single-user and exclusive opens: no other process can have the file, so the sessions of the
// process meet in the lock lists kept in the process, by the same table, and the locks file is
// never touched. Every holder is a session of this process: a refusal comes at once.
class InProcessLocksTest : public DbDataTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InProcessLocksTest, SessionsOfTheProcessExcludeEachOtherByTheSameTable) {
    const bool exclusive = GetParam();
    // Two connections: single-user sessions are numbered beyond the file's limit all the same.
    std::string path = MakeDatabase("inprocess.kvx", 2);
    TestSession a(path, exclusive), b(path, exclusive);
    a.Exclusive = exclusive;
    a.Connect();
    b.Connect();
    std::unique_ptr<TestSession> third;
    if (!exclusive) {
        third = std::make_unique<TestSession>(path, false);
        third->Connect();
        EXPECT_EQ(third->SessionId, 2);
    }
    TestSession& other = third ? *third : b;
    TKVXDatabaseTableLockManager& manager = a.Locks();
    ASSERT_TRUE(manager.InProcess());
    int32_t table = MakeLocksFile(a);
    Locks locks(a, table);
    auto lock = [&](TestSession& s, KVXTableLockType type) {
        return manager.LockTable(s.SessionId, type, false, 40, 900, locks.File);
    };
    auto anyByteLocked = [&] {
        for (KVXTableLockType t = 0; t < 6; ++t)
            if (locks.File.IsLockHeldByOthers(-1, t)) return true;
        return false;
    };

    for (KVXTableLockType held = 0; held < 7; ++held)
        for (KVXTableLockType requested = 0; requested < 7; ++requested) {
            ASSERT_TRUE(lock(a, held));
            const bool granted = lock(other, requested);
            EXPECT_EQ(granted, kGranted[held][requested]) << "held " << int(held) << " requested " << int(requested);
            EXPECT_FALSE(anyByteLocked());
            if (granted) manager.UnlockTable(other.SessionId, requested, false, false, locks.File);
            manager.UnlockTable(a.SessionId, held, false, false, locks.File);
        }
    EXPECT_TRUE(Sleeps.empty()) << "nobody waits for a session of its own process";

    // A covered lock restricts nobody: held 4 covers 1, and after 4 goes the 1 left bars no post.
    ASSERT_TRUE(lock(a, ktlPost));
    ASSERT_TRUE(lock(a, ktlRead));
    manager.UnlockTable(a.SessionId, ktlPost, false, false, locks.File);
    EXPECT_TRUE(lock(other, ktlPost));
    manager.UnlockTable(other.SessionId, ktlPost, false, false, locks.File);
    manager.UnlockTable(a.SessionId, ktlRead, false, false, locks.File);

    CheckBeginRead(manager, locks.File, other.SessionId, a.SessionId);
    EXPECT_FALSE(anyByteLocked());

    // Record locks: one holder per record.
    EXPECT_TRUE(manager.LockRecord(a.SessionId, locks.File, 100, 15, KVXRecordId{9, 3}));
    EXPECT_FALSE(manager.LockRecord(other.SessionId, locks.File, 100, 15, KVXRecordId{9, 3}));
    EXPECT_TRUE(manager.LockRecord(other.SessionId, locks.File, 100, 15, KVXRecordId{9, 4}));
    EXPECT_FALSE(locks.File.IsRecordLockedByOthers(-1, KVXRecordId{9, 3}));
    EXPECT_TRUE(manager.UnlockRecord(other.SessionId, locks.File, KVXRecordId{9, 4}));

    // Commit: a's change lock becomes a post lock unless another session reads the table.
    a.StartTransaction();
    ASSERT_TRUE(lock(a, ktlChange));
    ASSERT_TRUE(lock(other, ktlRead));
    EXPECT_EQ(NativeErrorOf([&] { a.Commit(false); }), 20233);
    EXPECT_FALSE(manager.LockList(a.SessionId).HoldsLock(ktlPost, table));
    manager.UnlockTable(other.SessionId, ktlRead, false, false, locks.File);
    a.Commit(false);
    EXPECT_FALSE(manager.LockList(a.SessionId).HoldsLock(ktlChange, table));
    EXPECT_TRUE(manager.LockList(a.SessionId).HoldsLock(ktlEdit, table)) << "the record lock's edit lock is taken again";

    // A session that leaves gives back everything under its number.
    a.Disconnect();
    EXPECT_TRUE(manager.LockRecord(other.SessionId, locks.File, 100, 15, KVXRecordId{9, 3}));
    EXPECT_TRUE(lock(other, ktlExclusive));
    EXPECT_TRUE(Sleeps.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, InProcessLocksTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Exclusive") : std::string("SingleUser"); });

} // namespace
} // namespace dbdata
