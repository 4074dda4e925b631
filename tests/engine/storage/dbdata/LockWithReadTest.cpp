// A table's lock and its read lock taken in one call (LockTableWithRead, a kept statement's open
// that takes the statement's read lock with it) answer and leave every session's list exactly as
// LockTable of the table's lock and then, where it was granted, LockTable of the read lock do:
// counted locks counted up, covered ones entered as covered, a refusal of either by another
// session's lock (a post lock refuses the read lock alone, an exclusive one both) leaving the lists
// as the separate calls leave them. On a file shared with other workstations it decides nothing.
#include "DbDataTestSupport.h"

#include <random>
#include <sstream>

namespace dbdata {
namespace {

class LockWithReadTest : public DbDataTest {
protected:
    // A random run of locks, releases and opens with the read lock by three sessions on two tables,
    // written down step by step: each answer and every session's list afterwards. `joint`: the
    // opens as one call, else as the two.
    std::string Play(bool joint, uint32_t seed) {
        std::string path = MakeDatabase(joint ? "joint.kvx" : "two.kvx", 4);
        LockPlayers players(path, false);
        auto& sessions = players.sessions;
        auto& tables = players.tables;
        TKVXDatabaseTableLockManager& manager = players.a.Locks();
        EXPECT_TRUE(manager.InProcess());

        std::mt19937 random(seed);
        std::ostringstream out;
        for (int step = 0; step < 1500; ++step) {
            TestSession& s = *sessions[random() % 3];
            Locks& table = *tables[random() % 2];
            const uint32_t what = random() % 10;
            out << step << ": s" << s.SessionId << " t" << table.File.FirstPage();
            if (what < 3) {
                const auto type = static_cast<KVXTableLockType>(random() % 6);
                out << " lock " << int(type) << ' ' << manager.LockTable(s.SessionId, type, false, 0, 1, table.File);
            } else if (what < 6) {
                const auto type = static_cast<KVXTableLockType>(random() % 6);
                out << " unlock " << int(type) << ' ' << manager.UnlockTable(s.SessionId, type, false, true, table.File);
            } else if (what < 7) {
                // Now and then a session lets everything go, so that the others meet free tables.
                manager.ReleaseAllLocks(s.SessionId);
                out << " release";
            } else {
                // Mostly a shared open, now and then an exclusive one.
                const KVXTableLockType type = random() % 4 == 0 ? ktlExclusive : ktlShared;
                bool granted = false, readTaken = false;
                if (joint) {
                    uint64_t at = 0;
                    const std::optional<bool> locked = manager.LockTableWithRead(s.SessionId, type, table.File, readTaken, at);
                    EXPECT_TRUE(locked.has_value());
                    granted = locked.value_or(false);
                    // Granted at the count as it stands once the locks are in the list.
                    if (readTaken) {
                        EXPECT_EQ(at, TKVXDatabaseTableLockManager::ListChanges());
                    }
                } else {
                    granted = manager.LockTable(s.SessionId, type, false, 0, 1, table.File);
                    readTaken = granted && manager.LockTable(s.SessionId, ktlRead, false, 0, 1, table.File);
                }
                out << " open " << int(type) << ' ' << granted << ' ' << readTaken;
            }
            WriteLockLists(out, manager, sessions);
            out << '\n';
        }
        return out.str();
    }
};

TEST_F(LockWithReadTest, OneCallTakesWhatTheTwoCallsTake) {
    for (uint32_t seed : {5u, 23u, 2026u, 77u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string two = Play(false, seed);
        const std::string joint = Play(true, seed);
        ASSERT_EQ(joint, two);
        // The run met what it is meant to: opens with both locks, opens whose read lock was
        // refused, refused opens, and counted locks.
        EXPECT_NE(two.find(" open 0 1 1 |"), std::string::npos);
        EXPECT_NE(two.find(" open 0 1 0 |"), std::string::npos);
        EXPECT_NE(two.find(" open 0 0 0 |"), std::string::npos);
        EXPECT_NE(two.find(" open 6 1 1 |"), std::string::npos);
        EXPECT_NE(two.find("x2"), std::string::npos);
    }
}

TEST_F(LockWithReadTest, SharedFileDecidesNothing) {
    const std::string path = MakeDatabase("shared.kvx", 3);
    TestSession mine(path, true);
    mine.Connect();
    Locks table(mine, MakeLocksFile(mine));
    TKVXDatabaseTableLockManager& manager = mine.Locks();
    ASSERT_FALSE(manager.InProcess());
    bool readTaken = true;
    uint64_t at = 0;
    EXPECT_FALSE(manager.LockTableWithRead(mine.SessionId, ktlShared, table.File, readTaken, at).has_value());
    EXPECT_FALSE(readTaken);
    EXPECT_TRUE(manager.LockList(mine.SessionId).Entries.empty());
}

} // namespace
} // namespace dbdata
