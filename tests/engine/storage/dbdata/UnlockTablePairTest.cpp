// Two locks of a session given back in one call (UnlockTablePair, a kept statement cursor's read
// lock and table lock at its close) answer and leave every session's list exactly as the two
// separate releases do: counted locks counted down, missing ones passed over, the other session's
// and the other table's entries untouched, and on a file shared with other workstations the
// bytes given back so that another process may take them.
#include "DbDataTestSupport.h"

#include <random>
#include <sstream>

namespace dbdata {
namespace {

class UnlockTablePairTest : public DbDataTest {
protected:
    void TearDown() override {
        TKVXDatabaseTableLockManager::UnlockPairAsTwo = false;
        DbDataTest::TearDown();
    }

    // A random run of locks, reads and pair releases by two sessions on two tables, written down
    // step by step: each answer and both sessions' lists afterwards. The pairs are mostly a read
    // lock and a shared lock (the pair the close gives back), at times any two types.
    std::string Play(bool asTwo, uint32_t seed, bool multiUser) {
        TKVXDatabaseTableLockManager::UnlockPairAsTwo = asTwo;
        std::string path = MakeDatabase(asTwo ? "two.kvx" : "pair.kvx", 3);
        TestSession a(path, multiUser), b(path, multiUser);
        a.Connect();
        b.Connect();
        TestSession* sessions[] = {&a, &b};
        TKVXDatabaseTableLockManager& manager = a.Locks();
        EXPECT_EQ(manager.InProcess(), !multiUser);
        Locks first(a, MakeLocksFile(a)), second(a, MakeLocksFile(a));
        Locks* tables[] = {&first, &second};

        std::mt19937 random(seed);
        std::ostringstream out;
        for (int step = 0; step < 500; ++step) {
            TestSession& s = *sessions[random() % 2];
            Locks& table = *tables[random() % 2];
            const uint32_t what = random() % 10;
            out << step << ": s" << s.SessionId << " t" << table.File.FirstPage();
            if (what < 4) {
                // Mostly the two types a statement cursor holds, so that counts above 1 occur.
                const auto type = static_cast<KVXTableLockType>(random() % 3 == 0 ? random() % 6 : random() % 2);
                out << " lock " << int(type) << ' ' << manager.LockTable(s.SessionId, type, false, 0, 1, table.File);
            } else if (what < 5) {
                out << " read " << int(manager.BeginRead(s.SessionId, 0, 1, table.File));
            } else {
                KVXTableLockType one = ktlRead, two = ktlShared;
                if (what == 9) {
                    one = static_cast<KVXTableLockType>(random() % 6);
                    two = static_cast<KVXTableLockType>(random() % 6);
                } else if (what == 8) {
                    std::swap(one, two);
                }
                out << " pair " << int(one) << ' ' << int(two) << ' '
                    << manager.UnlockTablePair(s.SessionId, one, two, table.File);
            }
            WriteLockLists(out, manager, sessions);
            out << '\n';
        }
        return out.str();
    }
};

TEST_F(UnlockTablePairTest, PairGivesBackAsTwoReleases) {
    for (const bool multiUser : {false, true}) {
        for (uint32_t seed : {3u, 19u, 2026u}) {
            SCOPED_TRACE((multiUser ? "shared file, seed " : "one user, seed ") + std::to_string(seed));
            const std::string two = Play(true, seed, multiUser);
            const std::string pair = Play(false, seed, multiUser);
            ASSERT_EQ(pair, two);
            // The run met what it is meant to: counted locks, and pairs that found both, one
            // or none of their locks.
            EXPECT_NE(two.find("x2"), std::string::npos);
            EXPECT_NE(two.find(" pair 1 0 1 |"), std::string::npos);
        }
    }
}

// On a shared file the pair gives both bytes back: another workstation may then take the post
// lock (which a read lock refuses) and the exclusive lock (which the shared lock refuses).
TEST_F(UnlockTablePairTest, BytesGoBackForAnotherProcess) {
    const std::string path = MakeDatabase("bytes.kvx", 3);
    TestSession mine(path, true);
    mine.Connect();
    const int32_t page = MakeLocksFile(mine);
    Locks table(mine, page);
    TKVXDatabaseTableLockManager& manager = mine.Locks();
    ASSERT_FALSE(manager.InProcess());
    Pipe ask, answer;
    Child other([&] {
        ask.CloseWrite();
        TestSession theirs(path, true);
        theirs.Connect();
        Locks their(theirs, page);
        int32_t n = 0;
        while (ask.Receive(n)) {
            const KVXTableLockType type = n == 0 ? ktlPost : ktlExclusive;
            const bool granted = theirs.Locks().LockTable(theirs.SessionId, type, false, 0, 1, their.File);
            if (granted) theirs.Locks().UnlockTable(theirs.SessionId, type, false, false, their.File);
            answer.Send(granted ? 1 : 0);
        }
        return 0;
    });
    answer.CloseWrite();
    const auto asked = [&](int32_t n) {
        ask.Send(n);
        return answer.Receive();
    };
    ASSERT_TRUE(manager.LockTable(mine.SessionId, ktlShared, false, 0, 1, table.File));
    ASSERT_TRUE(manager.LockTable(mine.SessionId, ktlRead, false, 0, 1, table.File));
    EXPECT_EQ(asked(0), 0) << "the read lock refuses the post lock";
    EXPECT_EQ(asked(1), 0) << "the shared lock refuses the exclusive lock";
    EXPECT_TRUE(manager.UnlockTablePair(mine.SessionId, ktlRead, ktlShared, table.File));
    EXPECT_TRUE(manager.LockList(mine.SessionId).Entries.empty());
    EXPECT_EQ(asked(0), 1);
    EXPECT_EQ(asked(1), 1);
    ask.CloseWrite();
    EXPECT_EQ(other.Wait(), 0);
}

} // namespace
} // namespace dbdata
