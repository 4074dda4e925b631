// A table data's read lock taken and given back again and again (as a kept statement does at
// every run), where the process decides every lock: while no lock list changed since the last
// grant or give-back, the next one repeats its change of the session's list instead of deciding.
// Sessions of one process that lock, read, write, open and close in a random order must see the
// same grants, refusals, rows and lock lists as when every read lock is decided; on a shared
// file every read lock is asked of the lock manager as before, and another process's lock
// refuses it.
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

class ReadLockRepeatTest : public DiskTableTest {
protected:
    ~ReadLockRepeatTest() override { TKVXDatabaseTableLockManager::ReadLockThroughGeneralPath = false; }

    // One random run of three sessions of the process on one single-user file: every step's
    // outcome, and every session's lock list after every eighth step.
    std::string Play(bool general, uint32_t seed) {
        TKVXDatabaseTableLockManager::ReadLockThroughGeneralPath = general;
        const std::string path = Path("repeat" + std::to_string(general) + "-" + std::to_string(seed) + ".kvx");
        MakeGoodsFile(path, false, 8);
        ThreeSessions three(path, false);
        auto& sessions = three.All;
        std::unique_ptr<TKVXTableAccessCursor> cursors[3];
        // The locks each session holds through its cursor, by type (read locks may nest).
        int32_t held[3][kKVXTableLockTypes] = {};
        TKVXDatabaseTableLockManager& manager = three.Manager();
        EXPECT_TRUE(manager.InProcess());
        std::mt19937 random(seed);
        std::ostringstream out;
        int32_t inserted = 0;
        const auto giveBackAll = [&](size_t who) {
            for (KVXTableLockType t = 0; t < kKVXTableLockTypes; ++t)
                for (; held[who][t] > 0; --held[who][t]) cursors[who]->UnlockTable(t, true);
        };
        for (int32_t step = 0; step < 600; ++step) {
            // The first session takes and gives back its read lock most; the others come and go.
            const size_t who = random() % 3 < 2 ? 0 : 1 + random() % 2;
            std::unique_ptr<TKVXTableAccessCursor>& c = cursors[who];
            const uint32_t what = random() % 10;
            out << step << ": s" << who << " op" << what;
            const int32_t error = NativeErrorOf([&] {
                if (!c || (who != 0 && what == 9) || (who == 0 && what == 9 && random() % 4 == 0)) {
                    if (c) {
                        giveBackAll(who);
                        c.reset();
                        out << " closed";
                    } else {
                        c = std::make_unique<TKVXTableAccessCursor>(*sessions[who], "GOODS");
                        c->OpenTable();
                        out << " opened";
                    }
                } else if (what <= 3) {
                    // A read lock taken, or given back, as a statement's run does.
                    if (held[who][ktlRead] > 0 && (what <= 1 || held[who][ktlRead] > 2)) {
                        c->UnlockTable(ktlRead, true);
                        --held[who][ktlRead];
                        out << " read given back";
                    } else {
                        const bool granted = c->LockTable(ktlRead, 1, 0);
                        held[who][ktlRead] += granted;
                        out << " read " << (granted ? "granted" : "refused");
                    }
                } else if (what <= 5) {
                    out << " rows " << WalkedNamedRows(*c);
                } else if (what == 6) {
                    const KVXTableLockType types[] = {ktlShared, ktlEdit, ktlChange, ktlPost, ktlExclusive};
                    const KVXTableLockType type = types[random() % 5];
                    if (held[who][type] > 0) {
                        c->UnlockTable(type, true);
                        --held[who][type];
                        out << " gave back " << int(type);
                    } else {
                        const bool granted = c->LockTable(type, 1, 0);
                        held[who][type] += granted;
                        out << " lock " << int(type) << (granted ? " granted" : " refused");
                    }
                } else if (what == 7) {
                    InsertNamed(*c, "n" + std::to_string(seed) + "-" + std::to_string(inserted++), what * 2.5);
                    out << " inserted";
                } else {
                    c->First();
                    if (c->Next()) {
                        c->Edit();
                        TKVXVariant price;
                        price.SetAsDouble(step * 0.5);
                        c->SetValue("PRICE", price);
                        c->Post(false);
                        out << " updated";
                    }
                }
            });
            if (error) out << " error " << error;
            // Looking at a list counts as a change of the lists: only every few steps, so that
            // the steps between may repeat.
            if (step % 8 == 7) quortest::WriteLockLists(out, manager, sessions);
            out << '\n';
        }
        for (size_t i = 0; i < 3; ++i) {
            if (cursors[i]) giveBackAll(i);
            cursors[i].reset();
        }
        return out.str();
    }
};

// The transcripts of both ways agree step by step; the repeats ran often, and the runs met
// refusals and other sessions' locks often enough to mean something.
TEST_F(ReadLockRepeatTest, SessionsOfOneProcessSeeWhatDecidedReadLocksShow) {
    int32_t refusals = 0, errors = 0;
    for (uint32_t seed : {5u, 19u, 2026u, 431u}) {
        const uint64_t before = TKVXDatabaseTableLockManager::RepeatedReadSteps;
        const std::string repeated = Play(false, seed);
        const uint64_t repeats = TKVXDatabaseTableLockManager::RepeatedReadSteps - before;
        const std::string decided = Play(true, seed);
        EXPECT_EQ(TKVXDatabaseTableLockManager::RepeatedReadSteps - before, repeats) << "the general path repeats nothing";
        EXPECT_GT(repeats, 8u) << seed;
        refusals += repeated.find("read refused") != std::string::npos;
        errors += repeated.find(" error ") != std::string::npos;
        ExpectSameTranscripts(seed, "repeated", repeated, "decided", decided);
    }
    EXPECT_GT(refusals, 0) << "no read lock was refused in any run";
    EXPECT_GT(errors, 0) << "no operation was refused in any run";
}

// A repeated grant is the lock itself: held, it refuses another session's post lock; given back
// by a repeat, the post lock is granted; and a grant repeated after another session's lock came
// and went is decided again (the lists changed), refused while that lock stands.
TEST_F(ReadLockRepeatTest, RepeatedGrantRefusesWhatTheDecidedOneRefuses) {
    const std::string path = Path("refuse.kvx");
    MakeGoodsFile(path, false, 8);
    TKVXTableAccessSession a(path, false), b(path, false);
    a.Connect();
    b.Connect();
    TKVXTableAccessCursor ca(a, "GOODS"), cb(b, "GOODS");
    ca.OpenTable();
    cb.OpenTable();
    for (int32_t run = 0; run < 3; ++run) {
        ASSERT_TRUE(ca.LockTable(ktlRead, 1, 0));
        ca.UnlockTable(ktlRead, true);
    }
    const uint64_t before = TKVXDatabaseTableLockManager::RepeatedReadSteps;
    ASSERT_TRUE(ca.LockTable(ktlRead, 1, 0));
    EXPECT_EQ(TKVXDatabaseTableLockManager::RepeatedReadSteps, before + 1) << "the grant repeated";
    EXPECT_FALSE(cb.LockTable(ktlPost, 1, 0)) << "a repeated read lock bars a post";
    ca.UnlockTable(ktlRead, true);
    ASSERT_TRUE(cb.LockTable(ktlPost, 1, 0));
    EXPECT_FALSE(ca.LockTable(ktlRead, 1, 0)) << "decided again beside the post lock";
    cb.UnlockTable(ktlPost, true);
    ASSERT_TRUE(ca.LockTable(ktlRead, 1, 0));
    ca.UnlockTable(ktlRead, true);
    EXPECT_TRUE(a.Db->TableLockManager->LockList(a.SessionId).Entries.size() ==
                a.Db->TableLockManager->LockList(b.SessionId).Entries.size())
        << "each session holds only its open's lock";
}

// On a shared file another process may hold the table: its post lock refuses the read lock
// taken again and again, which is granted once the lock goes, and nothing is repeated.
TEST_F(ReadLockRepeatTest, SharedFileAsksTheLockManagerEveryTime) {
    const std::string path = Path("shared.kvx");
    MakeGoodsFile(path, true, 8);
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
        toParent.Send(kDone);
        toChild.Receive(step);
        // The parent holds its read lock now: a post lock is refused.
        const bool posted = g.LockTable(ktlPost, 1, 0);
        toParent.Send(posted ? 4 : kDone);
        toChild.Receive(step);
        return 0;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);
    TKVXTableAccessSession s(path, true);
    s.Connect();
    TKVXTableAccessCursor c(s, "GOODS");
    c.OpenTable();
    const uint64_t before = TKVXDatabaseTableLockManager::RepeatedReadSteps;
    for (int32_t run = 0; run < 3; ++run) EXPECT_FALSE(c.LockTable(ktlRead, 1, 0)) << run;
    toChild.Send(kRelease);
    ASSERT_EQ(toParent.Receive(), kDone);
    for (int32_t run = 0; run < 3; ++run) {
        ASSERT_TRUE(c.LockTable(ktlRead, 1, 0)) << run;
        c.UnlockTable(ktlRead, true);
    }
    ASSERT_TRUE(c.LockTable(ktlRead, 1, 0));
    toChild.Send(kRelease);
    EXPECT_EQ(toParent.Receive(), kDone) << "the other process's post lock was granted beside the read lock";
    c.UnlockTable(ktlRead, true);
    EXPECT_EQ(TKVXDatabaseTableLockManager::RepeatedReadSteps, before) << "nothing repeats on a shared file";
    toChild.Send(kDone);
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
}

} // namespace
