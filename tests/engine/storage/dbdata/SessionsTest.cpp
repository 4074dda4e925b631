// Connecting sessions to a database file: connection limits, single-user, exclusive and
// multi-user modes, and what a leaving session takes with it.
#include "DbDataTestSupport.h"

namespace dbdata {
namespace {

const char* const kNoConnection =
    "Cannot connect session. Maximum connections quantity exceeded or database is open in single-user mode - "
    "Native error: 20094";

using SessionsTest = DbDataTest;

TEST_F(SessionsTest, MultiUserSessionsGetTheLowestFreeByteUpToTheFileLimit) {
    std::string path = MakeDatabase("limit.kvx", 3);
    // The limit stored in the file wins over what the connecting session asks for.
    TestSession a(path, true, 500), b(path, true, 500), c(path, true, 500), d(path, true, 500);
    a.Connect();
    b.Connect();
    c.Connect();
    EXPECT_EQ(a.MaxConnections, 3);
    EXPECT_EQ(a.Db->MaxConnections, 3);
    EXPECT_EQ(b.Db, a.Db) << "one database data per file in the process";
    EXPECT_EQ(a.SessionId, 0);
    EXPECT_EQ(b.SessionId, 1);
    EXPECT_EQ(c.SessionId, 2);
    EXPECT_TRUE(a.MultiUser);

    EXPECT_EQ(MessageOf([&] { d.Connect(); }), kNoConnection);
    EXPECT_FALSE(d.IsConnected());
    EXPECT_EQ(a.Db->SessionCount(), 3);

    b.Disconnect();
    d.Connect();
    EXPECT_EQ(d.SessionId, 1) << "the freed number is given again";
}

TEST_F(SessionsTest, ConnectionsOfAllProcessesShareTheLimit) {
    std::string path = MakeDatabase("shared.kvx", 3);
    TestSession a(path), b(path);
    a.Connect();
    b.Connect();
    Pipe toParent, toChild;
    Child child([&] {
        TestSession mine(path), extra(path);
        mine.Connect();
        int32_t refused = NativeErrorOf([&] { extra.Connect(); });
        toParent.Send(mine.SessionId);
        toParent.Send(refused);
        toChild.Receive();
        return 0;
    });
    EXPECT_EQ(toParent.Receive(), 2);
    EXPECT_EQ(toParent.Receive(), 20094);
    TestSession c(path);
    EXPECT_EQ(NativeErrorOf([&] { c.Connect(); }), 20094);
    // The child's connection ends with its process.
    child.Kill();
    child.Wait();
    c.Connect();
    EXPECT_EQ(c.SessionId, 2);
}

TEST_F(SessionsTest, SingleUserProcessShutsOutMultiUserConnections) {
    std::string path = MakeDatabase("single.kvx", 4);
    TestSession owner(path, false);
    owner.Connect();
    EXPECT_FALSE(owner.MultiUser);
    EXPECT_TRUE(owner.Db->SingleUserLocked);
    EXPECT_FALSE(owner.Db->ReadOnly);
    Child child([&] {
        TestSession other(path, true);
        return NativeErrorOf([&] { other.Connect(); }) == 20094 ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);

    // A multi-user session of the same process is refused as well.
    TestSession mixed(path, true);
    EXPECT_EQ(NativeErrorOf([&] { mixed.Connect(); }), 20235);
    EXPECT_EQ(MessageOf([&] { mixed.Connect(); }),
              "Cannot open database in multi-user and signle-user mode at the same time - Native error: 20235");

    // Once the single-user process has left, others connect again.
    owner.Disconnect();
    Child after([&] {
        TestSession other(path, true);
        other.Connect();
        return other.SessionId == 0 ? 0 : 1;
    });
    EXPECT_EQ(after.Wait(), 0);
}

TEST_F(SessionsTest, SingleUserBesideMultiUserProcessesOpensReadOnly) {
    std::string path = MakeDatabase("beside.kvx", 4);
    Pipe toParent, toChild;
    Child child([&] {
        TestSession other(path, true);
        other.Connect();
        toParent.Send(1);
        toChild.Receive();
        return 0;
    });
    ASSERT_EQ(toParent.Receive(), 1);
    TestSession late(path, false);
    late.Connect();
    EXPECT_TRUE(late.IsConnected());
    EXPECT_TRUE(late.ReadOnly);
    EXPECT_FALSE(late.Db->SingleUserLocked);
    EXPECT_TRUE(late.Pages().OtherWriters) << "cached pages must be checked against the other process's writes";
    toChild.Send(0);
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(SessionsTest, ExclusiveOpenKeepsOtherProcessesOutAndSharesNoNumbers) {
    std::string path = MakeDatabase("exclusive.kvx", 4);
    TestSession a(path, true), b(path, true), c(path, true), d(path, true), e(path, true);
    a.Exclusive = true;
    a.Connect();
    // The file is this process's alone; its sessions still get numbers of their own, within the
    // file's limit.
    EXPECT_TRUE(a.MultiUser);
    EXPECT_TRUE(a.Db->Exclusive());
    b.Connect();
    c.Connect();
    d.Connect();
    EXPECT_EQ(a.SessionId, 0);
    EXPECT_EQ(b.SessionId, 1);
    EXPECT_EQ(d.SessionId, 3);
    EXPECT_EQ(MessageOf([&] { e.Connect(); }), kNoConnection);
    c.Disconnect();
    e.Connect();
    EXPECT_EQ(e.SessionId, 2);
    Child child([&] {
        TestSession other(path, true);
        return NativeErrorOf([&] { other.Connect(); }) == 30364 ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);

    // With the file open exclusively the sessions of the process still exclude each other, by
    // the lock table kept in the process: the locks file is not touched and nobody waits.
    int32_t table = MakeLocksFile(a);
    Locks locks(a, table);
    EXPECT_TRUE(a.Locks().InProcess());
    EXPECT_TRUE(a.Locks().LockTable(a.SessionId, ktlPost, false, 40, 5, locks.File));
    EXPECT_FALSE(a.Locks().LockTable(b.SessionId, ktlExclusive, false, 40, 5, locks.File));
    EXPECT_FALSE(a.Locks().LockTable(b.SessionId, ktlRead, false, 40, 5, locks.File)) << "held 4 refuses 1";
    EXPECT_TRUE(a.Locks().LockTable(b.SessionId, ktlEdit, false, 40, 5, locks.File)) << "held 4 allows 2";
    EXPECT_TRUE(Sleeps.empty());
    EXPECT_FALSE(locks.File.IsLockHeldByOthers(b.SessionId, ktlPost));
    EXPECT_TRUE(a.Locks().UnlockTable(a.SessionId, ktlPost, false, false, locks.File));
    EXPECT_TRUE(a.Locks().LockTable(b.SessionId, ktlRead, false, 40, 5, locks.File));
    EXPECT_TRUE(a.Locks().LockRecord(a.SessionId, locks.File, 100, 1, KVXRecordId{7, 1}));
    EXPECT_FALSE(a.Locks().LockRecord(b.SessionId, locks.File, 100, 1, KVXRecordId{7, 1}));
    EXPECT_TRUE(a.Locks().LockRecord(b.SessionId, locks.File, 100, 1, KVXRecordId{7, 2}));
    EXPECT_FALSE(locks.File.IsRecordLockedByOthers(d.SessionId, KVXRecordId{7, 1}));
    EXPECT_TRUE(a.Locks().UnlockRecord(a.SessionId, locks.File, KVXRecordId{7, 1}));
    EXPECT_TRUE(a.Locks().LockRecord(d.SessionId, locks.File, 100, 1, KVXRecordId{7, 1}));
    // A session that leaves gives back what it held.
    b.Disconnect();
    EXPECT_TRUE(a.Locks().LockTable(a.SessionId, ktlPost, false, 40, 5, locks.File));
}

// In single-user and exclusive modes every session of the process keeps its own changes: one
// session's commit never writes what another changed, and a rollback drops only its own.
class OwnChangesTest : public DbDataTest, public ::testing::WithParamInterface<bool> {};

TEST_P(OwnChangesTest, EachSessionCommitsOnlyItsOwnPages) {
    // Single-user, or multi-user sessions of a process that opened the file exclusively.
    const bool exclusive = GetParam();
    std::string path = MakeDatabase("own.kvx", 4);
    TestSession a(path, exclusive), b(path, exclusive);
    a.Exclusive = exclusive;
    a.Connect();
    b.Connect();
    ASSERT_NE(a.SessionId, b.SessionId);
    int32_t directory = kKVXSystemDirectoryPage;
    int32_t tableList = a.Db->SystemDirectory->FindEntry(kKVXSystemFileTableList);

    a.StartTransaction();
    TouchPage(a, directory, 0xA1);
    b.StartTransaction();
    TouchPage(b, tableList, 0xB2);
    b.Commit(false);

    TKVXPageManager& pages = a.Pages();
    EXPECT_TRUE(pages.SessionHasChanges(a.SessionId)) << "b's commit must leave a's pages alone";
    a.Rollback();
    EXPECT_FALSE(pages.SessionHasChanges(a.SessionId));
    a.Disconnect();
    b.Disconnect();

    std::vector<uint8_t> bytes = ReadAll(path);
    auto lastByte = [&](int32_t pageNo) { return bytes.at(380 + static_cast<size_t>(pageNo + 1) * 4096 - 1); };
    EXPECT_EQ(lastByte(tableList), 0xB2);
    EXPECT_NE(lastByte(directory), 0xA1);
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnChangesTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Exclusive") : std::string("SingleUser"); });

TEST_F(SessionsTest, LastSessionLeavingInATransactionRollsBackAndWritesNothing) {
    std::string path = MakeDatabase("last.kvx", 4);
    std::vector<uint8_t> before = ReadAll(path);
    {
        TestSession a(path);
        a.Connect();
        a.StartTransaction();
        TouchPage(a, kKVXSystemDirectoryPage, 0x5A);
        a.Disconnect();
        EXPECT_EQ(a.RollbackCalls, 1);
        EXPECT_FALSE(a.InTransaction);
    }
    std::vector<uint8_t> after = ReadAll(path);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.at(42), TKVXMainHeader::StateConsistent) << "HeaderState";
}

} // namespace
} // namespace dbdata
