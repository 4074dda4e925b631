// Record reads of a session alone on a table, where the process decides every lock: the read
// enters no read lock of its own (it would be taken and given back at once) unless another
// session has some lock on the table. Sessions of one process that open, lock, write and read
// one table in a random order must see the same rows, refusals and lock lists as when every read
// enters its lock; a read beside another session's lock is refused as before; and where another
// process may hold the table (a shared file) every read asks the lock manager as before.
#include "DiskTableTestSupport.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/ChildProcess.h"
#include "support/LockListTranscript.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>

using namespace disktabletest;

namespace {

constexpr int32_t kReady = 1;
constexpr int32_t kRelease = 2;
constexpr int32_t kDone = 3;

class ReadAloneTest : public DiskTableTest {
protected:
    ~ReadAloneTest() override { TKVXDatabaseTableLockManager::ReadAloneWithoutEntry = true; }

    // One random run of three sessions of the process on one single-user file: the transcript of
    // every step's outcome and of every session's lock list after it.
    std::string Play(bool alone, uint32_t seed) {
        TKVXDatabaseTableLockManager::ReadAloneWithoutEntry = alone;
        const std::string path = Path("alone" + std::to_string(alone) + "-" + std::to_string(seed) + ".kvx");
        MakeGoodsFile(path, false, 12);
        ThreeSessions three(path, false);
        auto& sessions = three.All;
        std::unique_ptr<TKVXTableAccessCursor> cursors[3];
        int32_t held[3] = {-1, -1, -1};
        TKVXDatabaseTableLockManager& manager = three.Manager();
        EXPECT_TRUE(manager.InProcess());
        std::mt19937 random(seed);
        std::ostringstream out;
        int32_t inserted = 0;
        for (int32_t step = 0; step < 300; ++step) {
            // The first session reads most; the others come and go, so that it is often alone.
            const size_t who = random() % 4 < 2 ? 0 : 1 + random() % 2;
            TKVXTableAccessSession& s = *sessions[who];
            std::unique_ptr<TKVXTableAccessCursor>& c = cursors[who];
            const uint32_t what = random() % 9;
            out << step << ": s" << who << " op" << what;
            const int32_t error = NativeErrorOf([&] {
                // The others close mostly and open now and then; the first keeps its cursor.
                const bool toggle = who == 0 ? (what == 0 || !c) : (c ? what < 5 : what >= 7);
                if (!toggle && !c) {
                    out << " away";
                } else if (toggle) {
                    // Open, or close (giving back a lock the session took through the cursor).
                    if (c) {
                        if (held[who] >= 0) c->UnlockTable(static_cast<uint8_t>(held[who]), true);
                        held[who] = -1;
                        c.reset();
                        out << " closed";
                    } else {
                        auto opened = std::make_unique<TKVXTableAccessCursor>(s, "GOODS");
                        if (random() % 2) opened->SetIndexName("IX_NAME");
                        opened->OpenTable();
                        c = std::move(opened);
                        out << " opened";
                    }
                } else if (what <= 2) {
                    out << " rows " << WalkedNamedRows(*c, what == 1);
                } else if (what == 3) {
                    TKVXVariant key;
                    key.VariantFromString("g" + std::to_string(random() % 14));
                    c->SetIndexName("IX_NAME");
                    const bool found = c->FindIndexKey({key});
                    out << " found " << found;
                    if (found) out << ' ' << c->Value("PRICE").GetAsDouble();
                } else if (what == 4) {
                    if (held[who] >= 0) {
                        c->UnlockTable(static_cast<uint8_t>(held[who]), true);
                        held[who] = -1;
                        out << " unlocked";
                    } else {
                        const KVXTableLockType types[] = {ktlRead, ktlEdit, ktlChange, ktlPost, ktlExclusive};
                        const KVXTableLockType type = types[random() % 5];
                        const bool granted = c->LockTable(type, 1, 0);
                        if (granted) held[who] = type;
                        out << " lock " << int(type) << (granted ? " granted" : " refused");
                    }
                } else if (what <= 6) {
                    InsertNamed(*c, "n" + std::to_string(seed) + "-" + std::to_string(inserted++), what * 2.5);
                    out << " inserted";
                } else {
                    c->SetIndexName("IX_NAME");
                    c->First();
                    if (c->Next()) {
                        if (what == 7) {
                            c->Delete();
                            out << " deleted";
                        } else {
                            c->Edit();
                            TKVXVariant price;
                            price.SetAsDouble(step * 0.5);
                            c->SetValue("PRICE", price);
                            c->Post(false);
                            out << " updated";
                        }
                    }
                }
            });
            if (error) out << " error " << error;
            quortest::WriteLockLists(out, manager, sessions);
            out << '\n';
        }
        for (size_t i = 0; i < 3; ++i) {
            if (cursors[i] && held[i] >= 0) cursors[i]->UnlockTable(static_cast<uint8_t>(held[i]), true);
            cursors[i].reset();
        }
        return out.str();
    }
};

// The transcripts of both ways agree step by step, and the runs went alone often enough, and
// beside other sessions' locks often enough, to mean something.
TEST_F(ReadAloneTest, SessionsOfOneProcessSeeWhatEnteredReadLocksShow) {
    int32_t refusals = 0, errors = 0;
    for (uint32_t seed : {3u, 11u, 2026u, 77u}) {
        const int64_t before = TKVXDiskTableData::AloneReads;
        const std::string alone = Play(true, seed);
        const int64_t aloneReads = TKVXDiskTableData::AloneReads - before;
        const std::string entered = Play(false, seed);
        EXPECT_EQ(TKVXDiskTableData::AloneReads - before, aloneReads) << "the entered way never goes alone";
        EXPECT_GT(aloneReads, 50) << seed;
        refusals += alone.find("refused") != std::string::npos;
        errors += alone.find(" error ") != std::string::npos;
        ExpectSameTranscripts(seed, "alone", alone, "entered", entered);
    }
    EXPECT_GT(refusals, 0) << "no lock was refused in any run";
    EXPECT_GT(errors, 0) << "no operation was refused in any run";
}

// A read alone leaves the lists as they were; another session's lock on the table, even one
// that allows reading, makes the read enter its own, which bars a post until it goes; a lock
// that refuses a read refuses it.
TEST_F(ReadAloneTest, AnotherSessionsLockMakesTheReadEnterItsOwn) {
    const std::string path = Path("decide.kvx");
    MakeGoodsFile(path, false, 12);
    TKVXTableAccessSession a(path, false), b(path, false);
    a.Connect();
    b.Connect();
    TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
    ca.OpenTable();
    cb.OpenTable();
    TKVXDatabaseTableLockManager& manager = *a.Db->TableLockManager;
    TKVXTableLocksFile& file = *ca.Table->LocksFile;
    const auto entries = [&](int32_t s) { return manager.LockList(s).Entries.size(); };
    // b's cursor holds the table (its open's lock): the read enters a lock, as without the switch.
    EXPECT_EQ(manager.BeginRead(a.SessionId, 40, 1, file, true), KVXReadLock::Taken);
    EXPECT_FALSE(manager.LockTable(b.SessionId, ktlPost, false, 40, 1, file)) << "the read's lock bars a post";
    manager.UnlockTable(a.SessionId, ktlRead, false, false, file);
    ASSERT_TRUE(manager.LockTable(b.SessionId, ktlPost, false, 40, 1, file));
    EXPECT_EQ(manager.BeginRead(a.SessionId, 40, 1, file, true), KVXReadLock::Refused);
    EXPECT_FALSE(ca.Next()) << "a read beside a post lock is refused";
    manager.UnlockTable(b.SessionId, ktlPost, false, false, file);
    cb.CloseTable();
    // Alone now: nothing entered, the other session may lock at once after the read.
    const size_t own = entries(a.SessionId);
    EXPECT_EQ(manager.BeginRead(a.SessionId, 40, 1, file, true), KVXReadLock::Alone);
    EXPECT_EQ(manager.BeginRead(a.SessionId, 40, 1, file, false), KVXReadLock::Taken) << "only asked for";
    manager.UnlockTable(a.SessionId, ktlRead, false, false, file);
    EXPECT_EQ(entries(a.SessionId), own);
    EXPECT_EQ(entries(b.SessionId), 0u);
    TKVXDatabaseTableLockManager::ReadAloneWithoutEntry = false;
    EXPECT_EQ(manager.BeginRead(a.SessionId, 40, 1, file, true), KVXReadLock::Taken) << "the test switch";
    manager.UnlockTable(a.SessionId, ktlRead, false, false, file);
    TKVXDatabaseTableLockManager::ReadAloneWithoutEntry = true;
    // A lock of b on another table only leaves the read alone.
    const int64_t before = TKVXDiskTableData::AloneReads;
    EXPECT_EQ(WalkedNamedRows(ca, true).substr(0, 3), "12:");
    EXPECT_GE(TKVXDiskTableData::AloneReads - before, 12);
}

// On a shared file another process may hold the table: its post lock refuses this process's
// reads between statements as before, and reads go on once it is given back, none of them alone.
TEST_F(ReadAloneTest, SharedFileReadsAskTheLockManager) {
    const std::string path = Path("shared.kvx");
    MakeGoodsFile(path, true, 12);
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        TKVXRuntime::Current().DatabaseDataList.Items.clear();
        TKVXTableAccessSession s(path, true);
        s.Connect();
        TKVXTableAccessCursor g(s, "GOODS");
        g.OpenTable();
        if (!g.LockTable(ktlPost, 5, 10)) return 2;
        toParent.Send(kReady);
        int32_t step = 0;
        if (!toChild.Receive(step) || step != kRelease) return 3;
        g.UnlockTable(ktlPost, false);
        InsertNamed(g, "from-child", 7);
        toParent.Send(kDone);
        toChild.Receive(step);
        return 0;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);
    auto& runtime = TKVXRuntime::Current();
    const int32_t saved = runtime.TableLockMaxTries;
    runtime.TableLockMaxTries = 2;
    TKVXTableAccessSession s(path, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const int64_t before = TKVXDiskTableData::AloneReads;
    EXPECT_EQ(WalkedNamedRows(c, true), "0:") << "refused while the other process holds its post lock";
    toChild.Send(kRelease);
    ASSERT_EQ(toParent.Receive(), kDone);
    runtime.TableLockMaxTries = saved;
    const std::string rows = WalkedNamedRows(c, true);
    EXPECT_EQ(rows.substr(0, 3), "13:");
    EXPECT_NE(rows.find("from-child=7"), std::string::npos);
    EXPECT_EQ(TKVXDiskTableData::AloneReads, before) << "no read goes alone on a shared file";
    toChild.Send(kDone);
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
