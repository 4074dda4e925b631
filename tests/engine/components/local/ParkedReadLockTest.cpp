// A kept statement's read lock left held between its runs (TKVXDiskTableData::ParkRead) against
// the lock given back at the end of every run, and, left held, taken up by the resume of the
// statement's cursor against taken up by the statement's own lock: one random script played each
// way by three sessions of this process on a file it has alone (for one user, or exclusively). "mine" runs
// kept SELECTs and new queries, starts and ends transactions and closes and opens its connection;
// "second" and "third" change rows, alter, drop and make the table again, hold it exclusively,
// start, commit and roll back transactions. Every step's outcome (rows, errors) and, after some
// steps, every session's lock list are written down: every way writes the same transcript. On a
// file shared with other workstations the lock is never left held, and the same script gives the
// same transcript both ways.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/LockListTranscript.h"
#include "support/SplitMix.h"

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const std::vector<std::string> kSelects = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i",
    "select * from T where I >= :i",
    "select S as NAME, I from T where S = :s",
};

// Each meets a read lock "mine" would leave behind: a change, a structure change or a commit.
const std::vector<std::string> kChanges = {
    "update T set S = 'changed' where I < :i",
    "insert into T (I, S, F) values (:i + 1000, 'new', 1.5)",
    "delete from T where I = :i",
    "alter table T add (D integer default 7)",
    "alter table T drop column D",
    "drop table T",
    "create table T (I integer, S varchar(10), F float)",
    "create unique index TI on T (I)",
};

class ParkedReadLockTest : public DataSetTest {
protected:
    ParkedReadLockTest() : DataSetTest("parked-read-lock") {}
    ~ParkedReadLockTest() override { SetWay(Way::Held); }

    // The read lock given back at the end of every run; left held as before (taken up by the
    // statement's lock); left held (taken up with the resume of the cursor), the table left open
    // in place or moved aside.
    enum class Way { GivenBack, HeldAsBefore, Held, HeldAside };
    static void SetWay(Way way) {
        const bool held = way == Way::Held || way == Way::HeldAside;
        TKVXDiskTableData::ParkKeptReadLocks = way != Way::GivenBack;
        TKVXLocalCursor::TakeUpParkedReadWithResume = held;
        TKVXAOTable::KeptOpenTableInPlace = way != Way::HeldAside;
    }

    // What a play saw: its transcript, and the read locks left held and taken up again (by the
    // resume of the cursor).
    struct Play {
        std::vector<std::string> transcript;
        int64_t parked = 0, takenUp = 0, takenWithResume = 0;
    };

    // Database component `name` on `file`, in session `session` (made here) unless empty (the
    // default session).
    std::unique_ptr<TKVXDatabase> OpenSession(const std::string& file, const std::string& name,
                                              const std::string& session, FileMode mode) {
        auto database = std::make_unique<TKVXDatabase>(&owner_);
        if (!session.empty()) {
            auto* made = new TKVXSession(&owner_);
            made->SetName(session + "Session");
            made->SetSessionName(session);
            database->SetSessionName(session);
        }
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(file);
        database->MultiUser = mode != FileMode::SingleUser;
        database->Exclusive = mode == FileMode::Exclusive;
        database->SilentMode = true;
        database->Open();
        return database;
    }

    // A statement through `database`, :i set: its error as text, empty when it ran.
    std::string ExecAs(TKVXDatabase& database, const std::string& sql, int32_t i) {
        TKVXQuery q(&owner_);
        q.SetSessionName(database.SessionName());
        q.SetDatabaseName(database.DatabaseName());
        q.SetSQLText(sql);
        return FailureOf([&] {
            if (fw::TParam* p = q.Params().FindParam("i")) p->SetAsInteger(i);
            q.ExecSQL();
        });
    }

    // The script of `seed` played on `file` opened as `mode`, the lock left held between runs or
    // not as `way` says.
    Play PlayScript(const std::string& file, FileMode mode, Way way, uint64_t seed, int steps) {
        SetWay(way);
        const int64_t parkedBefore = TKVXDiskTableData::ReadLocksParked;
        const int64_t takenBefore = TKVXDiskTableData::ParkedReadsTakenUp;
        const int64_t withResumeBefore = TKVXLocalCursor::ParkedReadsTakenWithResume;
        Play play;
        // "mine" in the default session (the kept queries name it); the others in sessions of
        // their own, named anew for each play.
        ++plays_;
        auto mine = OpenSession(file, "mine", "", mode);
        std::map<std::string, std::unique_ptr<TKVXDatabase>> others;
        for (const std::string name : {"second", "third"})
            others[name] = OpenSession(file, name, name + std::to_string(plays_), mode);
        std::map<std::string, std::unique_ptr<TKVXTable>> holding;
        std::map<std::string, std::unique_ptr<TKVXQuery>> kept;
        quortest::SplitMix rng(seed);
        const auto lockLists = [&]() {
            TKVXDatabaseTableLockManager* manager = mine->LocalSession()->DiskDatabase()->TableLockManager.get();
            if (!manager) return std::string(" no manager");
            std::vector<const TKVXBaseSession*> sessions = {mine->LocalSession()};
            for (const auto& [name, database] : others)
                if (database->Connected()) sessions.push_back(database->LocalSession());
            std::ostringstream out;
            quortest::WriteLockLists(out, *manager, sessions);
            return out.str();
        };
        for (int step = 0; step < steps; ++step) {
            const uint64_t pick = rng.Next() % 100;
            const int32_t i = static_cast<int32_t>(rng.Next() % 130);
            const std::string s = "s" + std::to_string(rng.Next() % 8);
            const std::string who = rng.Next() % 2 ? "second" : "third";
            std::string line;
            if (pick < 45) {
                // Mostly a few runs in a row, as a program's loop makes them.
                const std::string& sql = kSelects[rng.Next() % kSelects.size()];
                const uint64_t runs = 1 + rng.Next() % 4;
                line = "select " + sql;
                for (uint64_t run = 0; run < runs; ++run)
                    line += "\n" + RunKept(kept, sql, [&](TKVXQuery& q) { BindIS(q, i + static_cast<int32_t>(run), s); });
            } else if (pick < 50) {
                const std::string& sql = kSelects[rng.Next() % kSelects.size()];
                line = "select fresh " + sql + "\n" + RunFresh(sql, i, s);
            } else if (pick < 68) {
                const std::string& sql = kChanges[rng.Next() % kChanges.size()];
                line = who + " " + sql + " -> " + ExecAs(*others[who], sql, i);
            } else if (pick < 74) {
                TKVXDatabase& database = *others[who];
                const uint64_t how = rng.Next() % 3;
                line = who + " transaction " + std::to_string(how) + " -> " + FailureOf([&] {
                           if (how == 0) database.StartTransaction();
                           else if (how == 1) database.Commit(true);
                           else database.Rollback();
                       });
            } else if (pick < 80) {
                const uint64_t how = rng.Next() % 3;
                line = "mine transaction " + std::to_string(how) + " -> " + FailureOf([&] {
                           if (how == 0) mine->StartTransaction();
                           else if (how == 1) mine->Commit(true);
                           else mine->Rollback();
                       });
            } else if (pick < 88) {
                std::unique_ptr<TKVXTable>& table = holding[who];
                if (table) {
                    line = who + " lets go of T -> " + FailureOf([&] { table->Close(); });
                    table.reset();
                } else {
                    table = std::make_unique<TKVXTable>(&owner_);
                    table->SetSessionName(others[who]->SessionName());
                    table->SetDatabaseName(who);
                    table->SetTableName("T");
                    table->Exclusive = rng.Next() % 2 == 0;
                    line = who + " holds T " + (table->Exclusive ? "alone" : "shared") + " -> " +
                           FailureOf([&] { table->Open(); });
                    if (!table->Active()) table.reset();
                }
            } else if (pick < 92) {
                line = "mine reconnects -> " + FailureOf([&] {
                           mine->Close();
                           mine->Open();
                       });
            } else if (pick < 95) {
                holding.erase("third");
                line = "third reconnects -> " + FailureOf([&] {
                           others["third"]->Close();
                           others["third"]->Open();
                       });
            } else {
                line = "lists";
            }
            // The lists seen now and then: a look gives a lock left held back, as any other call
            // of the lock manager does.
            if (pick >= 95 || rng.Next() % 4 == 0) line += "\nlocks" + lockLists();
            play.transcript.push_back(std::move(line));
        }
        holding.clear();
        kept.clear();
        for (auto& [name, database] : others) {
            if (database->InTransaction()) database->Rollback();
            database->Close();
        }
        if (mine->InTransaction()) mine->Rollback();
        mine->Close();
        play.parked = TKVXDiskTableData::ReadLocksParked - parkedBefore;
        play.takenUp = TKVXDiskTableData::ParkedReadsTakenUp - takenBefore;
        play.takenWithResume = TKVXLocalCursor::ParkedReadsTakenWithResume - withResumeBefore;
        SetWay(Way::Held);
        return play;
    }

    int plays_ = 0;

    // The script played every way, each on its own copy of one file with table T (made anew),
    // SELECTs reading at least `rows` rows.
    void PlayBothWays(FileMode mode, uint64_t seed, size_t rows, Play& held, Play& given) {
        std::filesystem::remove(file_);
        comptest::MakeDatabase(file_);
        ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 120));
        const std::string heldFile = Path("held" + std::to_string(seed) + ".kvx");
        const std::string asBeforeFile = Path("held-as-before" + std::to_string(seed) + ".kvx");
        const std::string asideFile = Path("held-aside" + std::to_string(seed) + ".kvx");
        const std::string givenFile = Path("given" + std::to_string(seed) + ".kvx");
        std::filesystem::copy_file(file_, heldFile);
        std::filesystem::copy_file(file_, asBeforeFile);
        std::filesystem::copy_file(file_, asideFile);
        std::filesystem::copy_file(file_, givenFile);
        given = PlayScript(givenFile, mode, Way::GivenBack, seed, 400);
        const Play asBefore = PlayScript(asBeforeFile, mode, Way::HeldAsBefore, seed, 400);
        const Play aside = PlayScript(asideFile, mode, Way::HeldAside, seed, 400);
        held = PlayScript(heldFile, mode, Way::Held, seed, 400);
        EXPECT_TRUE(SameTranscripts(held.transcript, given.transcript));
        EXPECT_TRUE(SameTranscripts(asBefore.transcript, given.transcript));
        EXPECT_TRUE(SameTranscripts(aside.transcript, given.transcript));
        EXPECT_EQ(aside.takenWithResume, held.takenWithResume);
        EXPECT_EQ(given.parked, 0);
        EXPECT_EQ(asBefore.takenWithResume, 0);
        // Left held and taken up the same number of times either way.
        EXPECT_EQ(held.parked, asBefore.parked);
        EXPECT_EQ(held.takenUp, asBefore.takenUp);
        const SelectOutcomes outcomes = CountSelectOutcomes(held.transcript);
        EXPECT_GT(outcomes.rows, rows);
        EXPECT_GT(outcomes.errors, 5u);
    }
};

TEST_F(ParkedReadLockTest, ThreeSessionsOnAFileHadAloneSeeWhatTheyDidWithTheLockGivenBack) {
    int64_t parked = 0, takenUp = 0, takenWithResume = 0;
    for (const auto& [mode, seed] : {std::pair{FileMode::SingleUser, 71u}, std::pair{FileMode::SingleUser, 73u},
                                     std::pair{FileMode::Exclusive, 79u}, std::pair{FileMode::Exclusive, 89u}}) {
        SCOPED_TRACE(seed);
        Play held, given;
        ASSERT_NO_FATAL_FAILURE(PlayBothWays(mode, seed, 20, held, given));
        parked += held.parked;
        takenUp += held.takenUp;
        takenWithResume += held.takenWithResume;
    }
    // Left held often, and taken up again by the next run often, mostly with the resume.
    EXPECT_GT(parked, 80);
    EXPECT_GT(takenUp, 20);
    EXPECT_GT(takenWithResume * 2, takenUp);
}

// Another session's transaction changed the table before "mine"'s statement ran a few times: its
// commit turns its change lock into the commit's lock, which a read lock refuses. The lock "mine"'s
// statement left held goes back first, so that the commit goes through as it did when the lock
// went back at the end of every run; so do the other session's exclusive hold and drop after.
TEST_F(ParkedReadLockTest, AnotherSessionsCommitAfterTheRunsGoesThrough) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 40));
    auto mine = OpenSession(file_, "mine", "", FileMode::SingleUser);
    auto second = OpenSession(file_, "second", "committing", FileMode::SingleUser);
    std::map<std::string, std::unique_ptr<TKVXQuery>> kept;
    const std::string sql = "select S from T where I = :i";
    const auto runs = [&](int32_t from) {
        std::string out;
        for (int32_t i = from; i < from + 3; ++i) out += RunKept(kept, sql, [&](TKVXQuery& q) { BindIS(q, i, ""); });
        return out;
    };
    EXPECT_EQ(runs(0), "S:1:10 \ns0|\nS:1:10 \ns1|\nS:1:10 \ns2|\n");
    ASSERT_EQ(FailureOf([&] { second->StartTransaction(); }), "");
    ASSERT_EQ(ExecAs(*second, "update T set S = 'x' where I < :i", 5), "");
    const int64_t parkedBefore = TKVXDiskTableData::ReadLocksParked;
    EXPECT_EQ(runs(3), "S:1:10 \ns3|\nS:1:10 \ns4|\nS:1:10 \ns5|\n");
    EXPECT_GT(TKVXDiskTableData::ReadLocksParked - parkedBefore, 0);
    // Left held by the last run, as the commit comes.
    EXPECT_NE(mine->LocalSession()->DiskDatabase()->TableLockManager->Parked.load(), nullptr);
    EXPECT_EQ(FailureOf([&] { second->Commit(true); }), "");
    EXPECT_EQ(runs(3), "S:1:10 \nx|\nS:1:10 \nx|\nS:1:10 \ns5|\n");
    EXPECT_EQ(ExecAs(*second, "drop table T", 0), "");
    EXPECT_EQ(runs(3).rfind("error", 0), 0u);
    kept.clear();
    second->Close();
    mine->Close();
}

// On a file shared with other workstations the lock is given back at the end of every run, as
// before.
TEST_F(ParkedReadLockTest, OnASharedFileTheLockIsNeverLeftHeld) {
    Play held, given;
    ASSERT_NO_FATAL_FAILURE(PlayBothWays(FileMode::Shared, 83, 10, held, given));
    EXPECT_EQ(held.parked, 0);
    EXPECT_EQ(held.takenUp, 0);
}

} // namespace
