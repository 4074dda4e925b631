// Where the process decides every table lock, the lean decision of a lock (one pass over the
// session's list) answers and leaves the lists exactly as the decision in separate passes does.
#include "DbDataTestSupport.h"

#include <random>
#include <sstream>

namespace dbdata {
namespace {

class InProcessLockDecisionTest : public DbDataTest, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override {
        TKVXDatabaseTableLockManager::OnePassDecision = true;
        DbDataTest::TearDown();
    }

    // A random run of locks and releases by three sessions on two tables (every type, releases
    // of locks held and of locks not held, forced releases), written down step by step: each
    // answer, each error and every session's list afterwards.
    std::string Play(bool onePass, uint32_t seed) {
        TKVXDatabaseTableLockManager::OnePassDecision = onePass;
        const bool exclusive = GetParam();
        std::string path = MakeDatabase(onePass ? "one.kvx" : "passes.kvx", 3);
        LockPlayers players(path, exclusive);
        auto& sessions = players.sessions;
        auto& tables = players.tables;
        TKVXDatabaseTableLockManager& manager = players.a.Locks();
        EXPECT_TRUE(manager.InProcess());

        std::mt19937 random(seed);
        std::ostringstream out;
        for (int step = 0; step < 400; ++step) {
            TestSession& s = *sessions[random() % 3];
            Locks& table = *tables[random() % 2];
            const auto type = static_cast<KVXTableLockType>(random() % 7);
            const uint32_t what = random() % 10;
            out << step << ": s" << s.SessionId << " t" << table.File.FirstPage() << " type " << int(type);
            const std::string error = ErrorOf([&] {
                if (what < 5) {
                    uint64_t grantedAt = 0;
                    const uint64_t before = TKVXDatabaseTableLockManager::ListChanges();
                    const bool granted = manager.LockTable(s.SessionId, type, false, 40, 3, table.File, &grantedAt);
                    out << (granted ? " granted" : " refused");
                    // A grant notes the list count as it stood once the lock was listed.
                    if (granted) {
                        EXPECT_GT(grantedAt, before) << step;
                    }
                } else if (what < 7) {
                    const KVXReadLock read = manager.BeginRead(s.SessionId, 40, 3, table.File);
                    out << " read " << int(read);
                } else {
                    const bool force = what == 9;
                    out << (force ? " forced release " : " release ")
                        << manager.UnlockTable(s.SessionId, type, force, what == 8, table.File);
                }
            });
            if (!error.empty()) out << " error " << error;
            WriteLockLists(out, manager, sessions);
            out << '\n';
        }
        EXPECT_TRUE(Sleeps.empty()) << "nobody waits for a session of its own process";
        return out.str();
    }

private:
    static std::string ErrorOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }
};

TEST_P(InProcessLockDecisionTest, OnePassDecidesAsSeparatePasses) {
    for (uint32_t seed : {1u, 7u, 42u, 2026u}) {
        const std::string passes = Play(false, seed);
        const std::string onePass = Play(true, seed);
        ASSERT_EQ(onePass, passes) << "seed " << seed;
        // The run did what it is meant to: grants, refusals, counted locks and errors all met.
        EXPECT_NE(passes.find(" granted"), std::string::npos);
        EXPECT_NE(passes.find(" refused"), std::string::npos);
        EXPECT_NE(passes.find("x2"), std::string::npos);
        EXPECT_NE(passes.find(" error "), std::string::npos);
        EXPECT_NE(passes.find(" read 0"), std::string::npos);
        EXPECT_NE(passes.find(" read 1"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, InProcessLockDecisionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? std::string("Exclusive") : std::string("SingleUser"); });

} // namespace
} // namespace dbdata
