// Sessions that meet on one table: two sessions of one process writing in the same table in
// every open mode, a cursor whose record another session deleted or replaced, and a database
// that must not be written (a read-only file, or one that another process holds).
#include "DiskTableTestSupport.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <sys/stat.h>

using namespace disktabletest;
using quortest::Pipe;

namespace {

std::string MessageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

enum class OpenMode { MultiUser, SingleUser, Exclusive };

std::string ModeName(OpenMode mode) {
    switch (mode) {
        case OpenMode::MultiUser: return "MultiUser";
        case OpenMode::SingleUser: return "SingleUser";
        case OpenMode::Exclusive: return "Exclusive";
    }
    return "?";
}

// Refused locks give up after two quick tries, without sleeping.
class ConflictTest : public DiskTableTest {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        auto& runtime = TKVXRuntime::Current();
        savedMaxTries_ = runtime.TableLockMaxTries;
        runtime.TableLockMaxTries = 2;
        os::ProcessState::Current().Sleeper = [](std::chrono::milliseconds) {};
    }
    void TearDown() override {
        TKVXRuntime::Current().TableLockMaxTries = savedMaxTries_;
        os::ProcessState::Current().Sleeper = nullptr;
        DiskTableTest::TearDown();
    }

    // A database with the table GOODS holding `rows` records.
    std::string MakeFile(const std::string& name, int rows) {
        const std::string path = Path(name);
        {
            TKVXTableAccessSession creator(path, true, 10);
            creator.CreateDatabase();
        }
        TKVXTableAccessSession s(path, false);
        s.Connect();
        MakeTestTable(s, "GOODS");
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        for (int i = 0; i < rows; ++i) InsertTestRecord(c, static_cast<uint64_t>(i), 20);
        return path;
    }

    // The names of every record of GOODS, read by a session of a fresh database data, with the
    // table's own count and consistency check.
    static std::multiset<std::string> ReadBack(const std::string& path, int64_t& count,
                                               std::vector<std::string>& problems) {
        TKVXTableAccessSession s(path, false);
        s.Connect();
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        count = c.GetRecordCount();
        problems = Check(c);
        std::multiset<std::string> names;
        c.First();
        while (c.Next()) names.insert(c.Value("NAME").GetAsString());
        return names;
    }

    int32_t savedMaxTries_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Two sessions of one process

class TwoSessionsTest : public ConflictTest, public ::testing::WithParamInterface<OpenMode> {
protected:
    void Connect(TKVXTableAccessSession& a, TKVXTableAccessSession& b) {
        a.Exclusive = GetParam() == OpenMode::Exclusive;
        a.Connect();
        b.Connect();
        ASSERT_NE(a.SessionId, b.SessionId);
    }
    bool MultiUserSessions() const { return GetParam() != OpenMode::SingleUser; }
};

// Each session inserts in its own transaction. The table lock of the first transaction keeps
// the second out until it commits; then the second goes on and commits too. Every committed row
// is in the file, and the header counts exactly the stored records.
TEST_P(TwoSessionsTest, TransactionsOfTwoSessionsNeverLoseARow) {
    const std::string path = MakeFile("two.kvx", 0);
    {
        TKVXTableAccessSession a(path, MultiUserSessions()), b(path, MultiUserSessions());
        Connect(a, b);
        TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
        ca.OpenTable();
        cb.OpenTable();

        a.StartTransaction();
        b.StartTransaction();
        for (uint64_t i = 0; i < 3; ++i) InsertTestRecord(ca, i, 30);
        // b reads while a's transaction is open: the committed table, not a's changes.
        EXPECT_EQ(cb.GetRecordCount(), 0);
        for (uint64_t i = 3; i < 5; ++i) InsertTestRecord(ca, i, 30);
        EXPECT_EQ(ca.GetRecordCount(), 5) << "a's own view after b read the table";
        EXPECT_EQ(NativeErrorOf([&] { InsertTestRecord(cb, 100, 30); }), kKVXErrAccessTableLocked)
            << "a's transaction changed the table";
        a.Commit(false);

        for (uint64_t i = 100; i < 105; ++i) InsertTestRecord(cb, i, 30);
        EXPECT_EQ(cb.GetRecordCount(), 10);
        // Outside a transaction a's insert must wait for b's transaction.
        EXPECT_EQ(NativeErrorOf([&] { InsertTestRecord(ca, 200, 30); }), kKVXErrAccessTableLocked);
        b.Commit(false);
        EXPECT_EQ(ca.GetRecordCount(), 10);
        EXPECT_EQ(Check(ca), std::vector<std::string>{});
    }
    int64_t count = 0;
    std::vector<std::string> problems;
    const std::multiset<std::string> names = ReadBack(path, count, problems);
    std::multiset<std::string> expected;
    for (uint64_t i : {0, 1, 2, 3, 4, 100, 101, 102, 103, 104}) expected.insert(DemoName(i));
    EXPECT_EQ(count, 10);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(names, expected);
}

// The table's counters (record count, next key) follow every session's changes and rollbacks:
// a session that loaded them last keeps them, any other change or a rollback makes it load them
// again. A stale counter would give a key twice (refused by the primary key) or a wrong count.
TEST_P(TwoSessionsTest, CountersFollowTheOtherSessionAndRollbacks) {
    const std::string path = MakeFile("counters.kvx", 3);
    {
        TKVXTableAccessSession a(path, MultiUserSessions()), b(path, MultiUserSessions());
        Connect(a, b);
        TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
        ca.OpenTable();
        cb.OpenTable();
        a.StartTransaction();
        for (uint64_t i = 10; i < 12; ++i) InsertTestRecord(ca, i, 10);
        a.Rollback();
        EXPECT_EQ(ca.GetRecordCount(), 3);
        for (uint64_t i = 20; i < 22; ++i) InsertTestRecord(ca, i, 10);
        for (uint64_t i = 30; i < 33; ++i) InsertTestRecord(cb, i, 10);
        InsertTestRecord(ca, 40, 10);
        EXPECT_EQ(ca.GetRecordCount(), 9);
        EXPECT_EQ(cb.GetRecordCount(), 9);
        EXPECT_EQ(Check(ca), std::vector<std::string>{});
    }
    int64_t count = 0;
    std::vector<std::string> problems;
    const std::multiset<std::string> names = ReadBack(path, count, problems);
    std::multiset<std::string> expected;
    for (uint64_t i : {0, 1, 2, 20, 21, 30, 31, 32, 40}) expected.insert(DemoName(i));
    EXPECT_EQ(count, 9);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(names, expected);
}

// Two sessions may edit different records at once (edit locks are compatible), never the same.
TEST_P(TwoSessionsTest, OneRecordIsEditedByOneSessionAtATime) {
    const std::string path = MakeFile("edit.kvx", 3);
    {
        TKVXTableAccessSession a(path, MultiUserSessions()), b(path, MultiUserSessions());
        Connect(a, b);
        TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
        ca.OpenTable();
        cb.OpenTable();
        ca.First();
        ASSERT_TRUE(ca.Next());
        cb.First();
        ASSERT_TRUE(cb.Next());
        ca.Edit();
        EXPECT_EQ(MessageOf([&] { cb.Edit(); }),
                  "Record is locked - Native error: " + std::to_string(kKVXErrAccessTableLocked));
        ASSERT_TRUE(cb.Next());
        cb.Edit();
        TKVXVariant name;
        name.VariantFromString("b");
        cb.SetValue("NAME", name);
        cb.Post(false);
        name.VariantFromString("a");
        ca.SetValue("NAME", name);
        ca.Post(false);
    }
    int64_t count = 0;
    std::vector<std::string> problems;
    EXPECT_EQ(ReadBack(path, count, problems), (std::multiset<std::string>{"a", "b", DemoName(2)}));
    EXPECT_EQ(problems, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, TwoSessionsTest,
                         ::testing::Values(OpenMode::MultiUser, OpenMode::SingleUser, OpenMode::Exclusive),
                         [](const auto& info) { return ModeName(info.param); });

// ---------------------------------------------------------------------------------------------
// A record that changed under a cursor

// Session b deletes the record that a's cursor shows and inserts a new one, which takes the
// same slot. a's edit and delete must see that the stored record is not the one it read, and
// leave the new record alone; with nothing in the slot they report the record as deleted.
TEST_F(ConflictTest, EditAndDeleteRefuseARecordReplacedOrDeletedByAnotherSession) {
    const std::string path = MakeFile("replaced.kvx", 5);
    auto sessionA = std::make_unique<TKVXTableAccessSession>(path, true);
    auto sessionB = std::make_unique<TKVXTableAccessSession>(path, true);
    TKVXTableAccessSession &a = *sessionA, &b = *sessionB;
    a.Connect();
    b.Connect();
    TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
    ca.OpenTable();
    cb.OpenTable();

    // Both cursors on the third record.
    ca.First();
    cb.First();
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(ca.Next());
        ASSERT_TRUE(cb.Next());
    }
    const KVXRecordId slot = ca.CurrentRecordId;
    ASSERT_EQ(ca.Value("NAME").GetAsString(), DemoName(2));
    cb.Delete();
    InsertTestRecord(cb, 77, 20);
    ASSERT_TRUE(cb.CurrentRecordId == slot) << "the new record must take the freed slot for this test";

    const std::string modified = " record - record was modified by other process - Native error: " +
                                 std::to_string(kKVXErrAccessRecordChanged);
    EXPECT_EQ(MessageOf([&] { ca.Edit(); }), "Error updating" + modified);
    EXPECT_EQ(MessageOf([&] { ca.Delete(); }), "Error deleting" + modified);
    // The refused edit gave its locks back: b may edit the new record.
    cb.Edit();
    cb.Cancel(false);

    // Read again, a's cursor edits the new record; b then deletes it: the slot is empty.
    ASSERT_EQ(ca.GetRecord(krmCurrent), krrFound);
    ASSERT_EQ(ca.Value("NAME").GetAsString(), DemoName(77));
    ASSERT_EQ(cb.GetRecord(krmCurrent), krrFound);
    cb.Delete();
    const std::string deleted = " record - record was deleted by other process - Native error: " +
                                std::to_string(kKVXErrAccessRecordChanged);
    EXPECT_EQ(MessageOf([&] { ca.Edit(); }), "Error updating" + deleted);
    EXPECT_EQ(MessageOf([&] { ca.Delete(); }), "Error deleting" + deleted);
    ca.CloseTable();
    cb.CloseTable();
    sessionA.reset();
    sessionB.reset();

    int64_t count = 0;
    std::vector<std::string> problems;
    const std::multiset<std::string> names = ReadBack(path, count, problems);
    EXPECT_EQ(names, (std::multiset<std::string>{DemoName(0), DemoName(1), DemoName(3), DemoName(4)}));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Databases that must not be written

// Every change a read-only database is asked for is refused with the read-only error and its
// reason, before anything is touched; reading goes on.
void ExpectEveryChangeRefused(TKVXTableAccessSession& s, const std::string& reason) {
    ASSERT_TRUE(s.ReadOnly);
    const std::string refusal = "Database '" + s.DatabaseFileName + "' is read-only: " + reason +
                                " - Native error: " + std::to_string(kKVXErrDatabaseReadOnly);
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const int64_t before = c.GetRecordCount();
    EXPECT_EQ(MessageOf([&] { InsertTestRecord(c, 50, 20); }), refusal) << "insert";
    c.First();
    ASSERT_TRUE(c.Next());
    EXPECT_EQ(MessageOf([&] { c.Edit(); }), refusal) << "edit";
    EXPECT_EQ(MessageOf([&] { c.Delete(); }), refusal) << "delete";
    s.StartTransaction();
    EXPECT_EQ(MessageOf([&] { InsertTestRecord(c, 51, 20); }), refusal) << "insert in a transaction";
    s.Commit(false);
    EXPECT_EQ(c.GetRecordCount(), before);
    EXPECT_FALSE(s.Db->DiskPageManager()->SessionHasChanges(s.SessionId));
    TKVXIndexDef index;
    index.Name = "IX_PRICE";
    index.SetColumnCount(1);
    index.Columns(0).FieldName = "PRICE";
    EXPECT_EQ(MessageOf([&] { c.CreateIndex(index); }), refusal) << "index";
    c.CloseTable();
    EXPECT_EQ(MessageOf([&] { c.EmptyTable(); }), refusal) << "empty";
    EXPECT_EQ(MessageOf([&] { c.RenameTable("STOCK"); }), refusal) << "rename";
    EXPECT_EQ(MessageOf([&] { c.DeleteTable(); }), refusal) << "drop";
    EXPECT_EQ(MessageOf([&] { MakeTestTable(s, "OTHER"); }), refusal) << "create";
}

// A single-user open that finds the file held by another process falls back to read-only; the
// holder's rows stay whole whatever the late process tries, and the late process reads what the
// holder commits meanwhile.
TEST_F(ConflictTest, ADatabaseHeldByAnotherProcessRefusesEveryChange) {
    const std::string path = MakeFile("held.kvx", 4);
    for (bool holderMultiUser : {false, true}) {
        Pipe toParent, toChild;
        quortest::ForkedChild holder([&] {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession s(path, holderMultiUser);
            s.Connect();
            TKVXTableAccessCursor c(s, "GOODS");
            c.OpenTable();
            InsertTestRecord(c, holderMultiUser ? 11 : 10, 20);
            toParent.Send(1);
            // 1: insert one more record and tell; 0: done.
            while (toChild.Receive() == 1) {
                InsertTestRecord(c, holderMultiUser ? 21 : 20, 20);
                toParent.Send(2);
            }
            return 0;
        });
        ASSERT_EQ(toParent.Receive(), 1);
        {
            TKVXTableAccessSession late(path, false);
            late.Connect();
            ExpectEveryChangeRefused(late, "the file is in use by another process");
            // The holder goes on writing; the reader's count follows it.
            TKVXTableAccessCursor c(late, "GOODS");
            c.OpenTable();
            const int64_t before = c.GetRecordCount();
            toChild.Send(1);
            ASSERT_EQ(toParent.Receive(), 2);
            EXPECT_EQ(c.GetRecordCount(), before + 1);
        }
        toChild.Send(0);
        EXPECT_EQ(holder.Wait(), 0);
    }
    int64_t count = 0;
    std::vector<std::string> problems;
    const std::multiset<std::string> names = ReadBack(path, count, problems);
    EXPECT_EQ(names, (std::multiset<std::string>{DemoName(0), DemoName(1), DemoName(2), DemoName(3), DemoName(10),
                                                 DemoName(11), DemoName(20), DemoName(21)}));
    EXPECT_EQ(count, 8);
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// Two processes open one file single-user at the same moment and insert, each record its own
// commit. One of them may get the file; the other is read-only (or refused at open) and every
// insert it tries is refused. Every insert that reported success is in the file, and nothing
// else.
TEST_F(ConflictTest, SingleUserProcessesRacingForOneFileLoseNoCommittedRow) {
    const std::string path = MakeFile("race.kvx", 0);
    auto& runtime = TKVXRuntime::Current();
    runtime.LockRetryTries = 4500;
    runtime.LockRetrySleepMs = 1;
    std::multiset<std::string> committed;
    for (int round = 0; round < 4; ++round) {
        Pipe start, results;
        std::vector<std::unique_ptr<quortest::ForkedChild>> writers;
        for (int writer = 0; writer < 2; ++writer) {
            writers.push_back(std::make_unique<quortest::ForkedChild>([&, writer] {
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                os::ProcessState::Current().Sleeper = nullptr;
                start.CloseWrite();
                start.Receive();
                TKVXTableAccessSession s(path, false);
                // The other process's open may hold the file unshared for a moment: the open is
                // then refused ("in use"), and this writer has written nothing.
                const int32_t openError = NativeErrorOf([&] { s.Connect(); });
                if (openError == 30364) {
                    results.Send(writer * 1000);
                    return 0;
                }
                if (openError != 0) return 3;
                TKVXTableAccessCursor c(s, "GOODS");
                c.OpenTable();
                int32_t done = 0;
                for (; done < 60; ++done) {
                    const int32_t error =
                        NativeErrorOf([&] { InsertTestRecord(c, static_cast<uint64_t>(round * 1000 + writer * 100 + done), 20); });
                    if (error == kKVXErrDatabaseReadOnly) break;
                    if (error != 0) return 2;
                }
                results.Send(writer * 1000 + done);
                return 0;
            }));
        }
        start.CloseWrite();  // both writers start together when the channel ends
        for (auto& writer : writers) EXPECT_EQ(writer->Wait(), 0);
        results.CloseWrite();
        for (int32_t r; results.Receive(r);) {
            const int writer = r / 1000;
            for (int i = 0; i < r % 1000; ++i) committed.insert(DemoName(static_cast<uint64_t>(round * 1000 + writer * 100 + i)));
        }
    }
    int64_t count = 0;
    std::vector<std::string> problems;
    const std::multiset<std::string> names = ReadBack(path, count, problems);
    EXPECT_EQ(count, static_cast<int64_t>(committed.size()));
    EXPECT_EQ(names, committed);
    EXPECT_EQ(problems, std::vector<std::string>{});
}

// A file without write permission opens read-only in both modes and is never written.
TEST_F(ConflictTest, AReadOnlyFileRefusesEveryChange) {
    const std::string path = MakeFile("readonly.kvx", 3);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::vector<uint8_t> before = quortest::ReadAll(path);
    for (bool multiUser : {false, true}) {
        TKVXTableAccessSession s(path, multiUser);
        s.Connect();
        ExpectEveryChangeRefused(s, "the file cannot be written");
        s.Disconnect();
    }
    EXPECT_EQ(quortest::ReadAll(path), before);
    ::chmod(path.c_str(), 0644);
}

} // namespace
