// Where the process decides every table lock, sessions may have any number: a session's lock
// list is made when it first asks, and the lists made before keep their entries. A manager whose
// lists were all made up front and one that grows them as sessions of ever higher numbers come
// decide every lock alike and end with the same lists.
#include "DbDataTestSupport.h"

#include <random>
#include <sstream>

namespace dbdata {
namespace {

class LockListsByNumberTest : public DbDataTest {};

TEST_F(LockListsByNumberTest, GrownListsDecideAsListsMadeUpFront) {
    const std::string path = MakeDatabase("numbers.kvx", 3);
    TestSession a(path, false);
    a.Connect();
    ASSERT_TRUE(a.Locks().InProcess());
    Locks first(a, MakeLocksFile(a)), second(a, MakeLocksFile(a));
    Locks* tables[] = {&first, &second};
    // Far apart, so that growing the lists crosses many blocks of the deque behind them.
    const int32_t numbers[] = {0, 3, 11, 37, 90, 139, 260};
    constexpr int32_t kHighest = 260;

    const auto play = [&](TKVXDatabaseTableLockManager& manager, uint32_t seed) {
        std::mt19937 random(seed);
        std::ostringstream out;
        // The sessions come in one by one: each new one has a higher number than those before,
        // which hold their locks while the lists grow.
        int32_t arrived = 1;
        for (int step = 0; step < 600; ++step) {
            if (step % 80 == 79 && arrived < static_cast<int32_t>(std::size(numbers))) ++arrived;
            const int32_t session = numbers[random() % static_cast<uint32_t>(arrived)];
            Locks& table = *tables[random() % 2];
            const auto type = static_cast<KVXTableLockType>(random() % 6);
            const uint32_t what = random() % 10;
            out << step << ": s" << session << " t" << table.File.FirstPage() << " type " << int(type);
            out << MessageOf([&] {
                if (what < 5)
                    out << (manager.LockTable(session, type, false, 40, 3, table.File) ? " granted" : " refused");
                else if (what < 7)
                    out << " read " << int(manager.BeginRead(session, 40, 3, table.File));
                else if (what < 9)
                    out << " release " << manager.UnlockTable(session, type, false, what == 8, table.File);
                else
                    out << " holds " << manager.HoldsLockSetInFile(session, table.File.FirstPage());
            });
            out << '\n';
        }
        for (int32_t session : numbers) {
            out << "s" << session << ':';
            for (const TableLockEntry& e : manager.LockList(session).Entries)
                out << ' ' << int(e.LockType) << '@' << e.Table << 'x' << e.Count << (e.SetInFile ? "f" : "");
            out << '\n';
        }
        return out.str();
    };

    for (uint32_t seed : {3u, 19u, 2026u}) {
        TKVXDatabaseTableLockManager upFront(kHighest + 1, a.Db->DiskPageManager());
        TKVXDatabaseTableLockManager grown(1, a.Db->DiskPageManager());
        const std::string expected = play(upFront, seed);
        ASSERT_EQ(play(grown, seed), expected) << "seed " << seed;
        // Sessions of low and high numbers refused each other and held locks to the end.
        EXPECT_NE(expected.find(" refused"), std::string::npos);
        EXPECT_NE(expected.find("s260: "), std::string::npos);
        EXPECT_NE(expected.find("s0: "), std::string::npos);
    }
}

// A file shared with another process: every session of this process, whatever its number,
// meets the other process's lock as the compatibility table says, and the other process meets
// theirs (a statement's read lock bars its post until given back; an open table's shared lock
// bars its exclusive lock).
TEST_F(LockListsByNumberTest, SessionsOfEveryNumberMeetAnotherProcess) {
    constexpr bool kGrantedBeside[7][7] = {
        {1, 1, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {1, 1, 0, 0, 0, 1, 0},
        {1, 0, 1, 0, 0, 1, 0}, {1, 1, 1, 1, 1, 1, 0}, {0, 0, 0, 0, 0, 0, 0},
    };
    const std::string path = MakeDatabase("shared.kvx", 4);
    TestSession a(path), b(path), c(path);
    a.Connect();
    b.Connect();
    c.Connect();
    ASSERT_FALSE(a.Locks().InProcess());
    const int32_t table = MakeLocksFile(a);
    Locks locks(a, table);
    TKVXDatabaseTableLockManager& manager = a.Locks();
    for (KVXTableLockType held = 0; held < 7; ++held) {
        Pipe toParent, toChild;
        Child child([&] {
            TestSession other(path);
            other.Connect();
            Locks mine(other, table);
            TKVXDatabaseTableLockManager& theirs = other.Locks();
            if (!theirs.LockTable(other.SessionId, held, false, 40, 1, mine.File)) return 1;
            toParent.Send(1);
            toChild.Receive();
            theirs.UnlockTable(other.SessionId, held, false, false, mine.File);
            toParent.Send(1);
            // The parent's sessions now hold a read lock and a shared lock.
            toChild.Receive();
            toParent.Send(theirs.LockTable(other.SessionId, ktlPost, false, 40, 1, mine.File) ? 1 : 0);
            toParent.Send(theirs.LockTable(other.SessionId, ktlExclusive, false, 40, 1, mine.File) ? 1 : 0);
            toChild.Receive();
            toParent.Send(theirs.LockTable(other.SessionId, ktlPost, false, 40, 1, mine.File) ? 1 : 0);
            return 0;
        });
        ASSERT_EQ(toParent.Receive(), 1) << "held " << int(held);
        for (TestSession* s : {&a, &b, &c})
            for (KVXTableLockType requested = 0; requested < 7; ++requested) {
                const bool granted = manager.LockTable(s->SessionId, requested, false, 40, 1, locks.File);
                EXPECT_EQ(granted, kGrantedBeside[held][requested])
                    << "session " << s->SessionId << " held " << int(held) << " requested " << int(requested);
                if (granted) manager.UnlockTable(s->SessionId, requested, false, false, locks.File);
            }
        toChild.Send(0);
        ASSERT_EQ(toParent.Receive(), 1);
        ASSERT_TRUE(manager.LockTable(c.SessionId, ktlRead, false, 40, 1, locks.File));
        ASSERT_TRUE(manager.LockTable(b.SessionId, ktlShared, false, 40, 1, locks.File));
        EXPECT_TRUE(manager.LockList(a.SessionId).Entries.empty());
        ASSERT_EQ(manager.LockList(b.SessionId).Entries.size(), 1u);
        EXPECT_EQ(manager.LockList(b.SessionId).Entries[0].LockType, ktlShared);
        ASSERT_EQ(manager.LockList(c.SessionId).Entries.size(), 1u);
        EXPECT_EQ(manager.LockList(c.SessionId).Entries[0].LockType, ktlRead);
        toChild.Send(0);
        EXPECT_EQ(toParent.Receive(), 0) << "a read lock of session " << c.SessionId << " bars the post";
        EXPECT_EQ(toParent.Receive(), 0) << "a shared lock of session " << b.SessionId << " bars the exclusive lock";
        manager.UnlockTable(c.SessionId, ktlRead, false, false, locks.File);
        manager.UnlockTable(b.SessionId, ktlShared, false, false, locks.File);
        toChild.Send(0);
        EXPECT_EQ(toParent.Receive(), 1) << "given back, the read lock bars nothing";
        EXPECT_EQ(child.Wait(), 0);
        for (TestSession* s : {&a, &b, &c}) EXPECT_TRUE(manager.LockList(s->SessionId).Entries.empty());
    }
}

} // namespace
} // namespace dbdata
