// INSERT, UPDATE and DELETE run again inside a transaction keep their target open from run to run
// (while the transaction's change lock, or the file had by this process alone, keeps everyone
// else off the table), against every run closing its target at its end. One random script of
// changes by key and by range (keys present and absent, null values, a unique and a plain index,
// keys changed), transactions committed, rolled back and cut by the connection's close, structure
// changes of the same connection, reads and structure changes of another connection of this
// process in between, and (on a shared file) a second process changing and altering the table,
// is played on fresh files once each way: both plays must give the same transcript (rows
// affected, every error's message, the rows at times and at the end, the other process's
// outcomes), and at every check each index must find the rows a look at every row finds.
#include "engine/components/query/ParameterScript.h"

#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/base/KVXRuntime.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

using namespace paramscript;
using dstest::FileMode;

namespace {

const char* const kTable = "create table T (ID integer not null primary key, S varchar(6), N integer, Z float)";

const char* const kChanges[] = {
    "insert into T (ID, S, N) values (:id, :s, :n)",
    "insert into T (ID, N) values (:id, :n)",
    "update T set S = :s, N = :n where ID = :id",
    "update T set N = N + 1 where ID < :id",
    "update T set S = :s where N = :n",
    "update T set ID = ID + 20 where ID = :id",
    "update T set Z = :f where ID = :id",
    "delete from T where ID = :id",
    "delete from T where N = :n",
    "delete from T where ID > :id",
    "delete from T where S = :s",
    // Finds no row: a transaction may run it before it changes the table at all.
    "delete from T where ID = :id and N = 99",
};

// Made by this connection (refused inside its transactions) and by another connection of this
// process, inside this one's transactions too.
const char* const kStructures[] = {
    "create index TZ on T (Z)",
    "drop index T.TZ",
    "alter table T add (W integer)",
    "alter table T drop column W",
};

// Run by the other process, between this connection's transactions and inside them (where a
// lock this connection holds refuses it after a few short tries).
const char* const kOtherChanges[] = {
    "insert into T (ID, S, N) values (:id, :s, :n)",
    "update T set N = :n where ID = :id",
    "delete from T where ID = :id",
    "alter table T add (V integer)",
    "alter table T drop column V",
};

constexpr const char* kCheck = "check";
constexpr const char* kReconnect = "reconnect";
constexpr const char* kSecondRead = "select * from T where ID = :id";

struct Played {
    std::vector<std::string> transcript;
    int64_t resumed = 0;
    int32_t checks = 0;
    // Lone rows changed as they stood in the cursor's buffer.
    int64_t inBuffer = 0;
    // Runs on a target still open that kept the last run's proof of its definitions.
    int64_t proofsKept = 0;
};

class OpenTargetTest : public ParameterScriptTest {
protected:
    OpenTargetTest() : ParameterScriptTest("open-target") {}
    ~OpenTargetTest() override {
        TKVXSQLDataChange::CloseTargetAfterRun = false;
        TKVXSQLDataChange::CopyLoneRowAsRead = false;
        TKVXSQLDataChange::ProveResumedTargetAgain = false;
    }

    // A script of `count` steps: this connection's changes, transactions and structure changes,
    // checks of the indexes, reads and structure changes by the second connection (marked by
    // `si` 1) and, where `otherProcess`, the other process's steps.
    static std::vector<Step> MakeSteps(uint64_t seed, int count, bool otherProcess) {
        quortest::SplitMix rng(seed);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        const int32_t numbers[] = {0, 1, 2, 3, 3, 2};
        std::vector<Step> script;
        bool inTransaction = false;
        for (int i = 0; i < count; ++i) {
            Step step;
            const int32_t roll = pick(100);
            if (roll < 62) {
                step.sql = kChanges[pick(std::size(kChanges))];
            } else if (roll < 67) {
                step.sql = kCheck;
            } else if (roll < 71) {
                step.sql = "select * from T order by ID";
            } else if (roll < 74) {
                step.sql = kSecondRead;
                step.si = 1;
            } else if (roll < 77) {
                step.sql = kStructures[pick(std::size(kStructures))];
                step.si = 1;
            } else if (roll < 80) {
                step.sql = kStructures[pick(std::size(kStructures))];
            } else if (roll < 82) {
                // Closed (an open transaction rolled back) and opened again: the statements kept
                // by the connection run on the new one.
                step.sql = kReconnect;
                inTransaction = false;
            } else if (roll < 90 && otherProcess) {
                step.sql = kOtherChanges[pick(std::size(kOtherChanges))];
                step.other = true;
            } else {
                // Long transactions: most statements run again inside one.
                if (inTransaction && pick(3) != 0) {
                    step.sql = kChanges[pick(std::size(kChanges))];
                } else {
                    step.kind = NextTransactionKind(inTransaction, pick);
                }
            }
            step.id = pick(14);
            step.n = numbers[pick(std::size(numbers))];
            step.s = pick(6);
            step.nKind = pick(8) == 0 ? -1 : 0;
            step.sKind = pick(8) == 0 ? -1 : pick(12) == 0 ? 1 : 0;
            script.push_back(step);
        }
        if (inTransaction) script.push_back(Step{Step::Commit, ""});
        return script;
    }

    // Every index against a look at every row: the rows of each N value and each S value found
    // through the index must be those the whole table holds. The outcome as text.
    std::string CheckIndexes(const std::string& file, int32_t& checks) {
        TKVXQuery all(nullptr);
        all.SetDatabaseName("mine");
        all.SetSQLText("select ID, S, N from T");
        std::map<std::string, std::vector<int64_t>> byN, byS;
        try {
            all.Open();
            for (all.First(); !all.Eof(); all.Next()) {
                const int64_t id = all.Fields()[0]->AsInteger();
                if (!all.Fields()[1]->IsNull()) byS[all.Fields()[1]->AsString()].push_back(id);
                if (!all.Fields()[2]->IsNull()) byN[std::to_string(all.Fields()[2]->AsInteger())].push_back(id);
            }
            all.Close();
        } catch (const std::exception& e) {
            return std::string("check error ") + e.what();
        }
        auto found = [&](const std::string& sql, const std::function<void(fw::TParam&)>& set) {
            TKVXQuery q(nullptr);
            q.SetDatabaseName("mine");
            q.SetSQLText(sql);
            set(*q.Params().FindParam("v"));
            std::vector<int64_t> ids;
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.Fields()[0]->AsInteger());
            q.Close();
            return ids;
        };
        std::string out = "check";
        for (int32_t n = -1; n <= 6; ++n) {
            std::vector<int64_t> want = byN[std::to_string(n)];
            std::sort(want.begin(), want.end());
            const std::vector<int64_t> got =
                found("select ID from T where N = :v order by ID", [&](fw::TParam& p) { p.SetAsInteger(n); });
            EXPECT_EQ(got, want) << "N = " << n << " in " << file;
            out += " " + std::to_string(got.size());
        }
        for (int32_t s = 0; s < 6; ++s) {
            const std::string value = "s" + std::to_string(s);
            const std::vector<int64_t> want = byS[value];
            const std::vector<int64_t> got =
                found("select ID from T where S = :v", [&](fw::TParam& p) { p.SetAsString(value); });
            EXPECT_EQ(got, want) << "S = " << value << " in " << file;
            out += " " + std::to_string(got.size());
        }
        ++checks;
        return out;
    }

    // `asBefore` plays the lone row of a unique key copied aside and put back before its change,
    // as any lone row is, and a target taken up still open proving its definitions anew.
    Played Play(const std::vector<Step>& script, FileMode mode, bool keepOpen, const std::string& name,
                bool asBefore = false) {
        TKVXSQLDataChange::CloseTargetAfterRun = !keepOpen;
        TKVXSQLDataChange::CopyLoneRowAsRead = asBefore;
        TKVXSQLDataChange::ProveResumedTargetAgain = asBefore;
        const int64_t resumedBefore = TKVXSQLDataChange::OpenTargetsResumed;
        const int64_t inBufferBefore = TKVXSQLDataChange::LoneRowsInBuffer;
        const int64_t proofsBefore = TKVXSQLDataChange::ResumedProofsKept;
        Played played;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            for (const char* sql : {kTable, "create unique index TS on T (S)", "create index TN on T (N)"})
                EXPECT_EQ(Exec("setup", sql), "") << sql;
            setup->Close();
        }
        std::unique_ptr<OtherWorkstation> other;
        if (mode == FileMode::Shared) {
            other = StartOtherWorkstation(file, [&](int32_t index) -> int32_t {
                // A lock held here gives up after a few short tries instead of the long wait
                // (enough of them to outlast a moment's lock on a loaded machine).
                TKVXRuntime& runtime = TKVXRuntime::Current();
                runtime.LockRetryTries = 40;
                runtime.LockRetrySleepMs = 2;
                runtime.TableLockMaxTries = 40;
                const std::string out = Run("other", script[static_cast<size_t>(index)], file);
                return out.rfind("error", 0) == 0 ? 1 : 0;
            });
            EXPECT_TRUE(other->Started());
        }
        // A lock held by this connection refuses the second one after a few short tries.
        TKVXRuntime& runtime = TKVXRuntime::Current();
        const auto saved = std::tuple{runtime.LockRetryTries, runtime.LockRetrySleepMs, runtime.TableLockMaxTries};
        runtime.LockRetryTries = 40;
        runtime.LockRetrySleepMs = 2;
        runtime.TableLockMaxTries = 40;
        auto mine = OpenAs(file, "mine", mode);
        // Another connection of this process on the same file.
        auto second = OpenAs(file, "second", mode);
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            std::string out;
            switch (step.kind) {
            case Step::Start: out = FailureOf([&] { mine->StartTransaction(); }); break;
            case Step::Commit: out = FailureOf([&] { mine->Commit(false); }); break;
            case Step::Rollback: out = FailureOf([&] { mine->Rollback(); }); break;
            case Step::Sql:
                if (step.other)
                    out = "other " + std::to_string(other->Ask(static_cast<int32_t>(i)));
                else if (step.sql == kCheck)
                    out = CheckIndexes(file, played.checks);
                else if (step.sql == kReconnect)
                    out = "reconnect " + FailureOf([&] {
                              mine->Close();
                              mine->Open();
                          });
                else if (step.si == 1)
                    out = "second\n" + Run("second", step, file);
                else
                    out = step.sql + "\n" + Run("mine", step, file);
                break;
            }
            played.transcript.push_back(std::to_string(step.kind) + " " + out);
        }
        played.transcript.push_back(CheckIndexes(file, played.checks));
        played.transcript.push_back(Run("mine", Step{Step::Sql, "select * from T order by ID"}, file));
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        second->Close();
        mine->Close();
        std::tie(runtime.LockRetryTries, runtime.LockRetrySleepMs, runtime.TableLockMaxTries) = saved;
        played.resumed = TKVXSQLDataChange::OpenTargetsResumed - resumedBefore;
        played.inBuffer = TKVXSQLDataChange::LoneRowsInBuffer - inBufferBefore;
        played.proofsKept = TKVXSQLDataChange::ResumedProofsKept - proofsBefore;
        return played;
    }
};

TEST_F(OpenTargetTest, TargetsKeptOpenInTransactionsChangeWhatClosedOnesChange) {
    struct Case {
        FileMode mode;
        const char* name;
        uint64_t seed;
    };
    for (const Case& c : {Case{FileMode::Shared, "shared", 71}, Case{FileMode::Shared, "shared", 72},
                          Case{FileMode::SingleUser, "single", 73}, Case{FileMode::SingleUser, "single", 74}}) {
        SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(c.seed));
        const std::vector<Step> script = MakeSteps(c.seed, 400, c.mode == FileMode::Shared);
        const std::string tag = std::string(c.name) + "-" + std::to_string(c.seed);
        const Played open = Play(script, c.mode, true, "open-" + tag + ".kvx");
        const Played closed = Play(script, c.mode, false, "closed-" + tag + ".kvx");
        ASSERT_TRUE(dstest::SameTranscripts(open.transcript, closed.transcript));
        ASSERT_EQ(open.transcript.size(), closed.transcript.size());
        // The lone row of a unique key changed as it stands in the buffer, and a target still
        // open keeping the last run's proof of its definitions, against the row copied aside and
        // put back and the proof worked out anew.
        const Played before = Play(script, c.mode, true, "before-" + tag + ".kvx", true);
        ASSERT_TRUE(dstest::SameTranscripts(open.transcript, before.transcript));
        ASSERT_EQ(open.transcript.size(), before.transcript.size());
        EXPECT_GT(open.inBuffer, 2);
        EXPECT_EQ(before.inBuffer, 0);
        EXPECT_GT(open.proofsKept, 10);
        EXPECT_EQ(before.proofsKept, 0);
        EXPECT_EQ(before.resumed, open.resumed);
        // The kept open targets ran, only in their own play, and the script changed rows, met
        // errors and checked the indexes.
        EXPECT_GT(open.resumed, 20);
        EXPECT_EQ(closed.resumed, 0);
        size_t written = 0, refused = 0;
        for (const std::string& line : open.transcript) {
            if (line.find("\nrows 1") != std::string::npos || line.find("\nrows 2") != std::string::npos) ++written;
            if (line.find("\nerror ") != std::string::npos) ++refused;
        }
        EXPECT_GT(written, 30u);
        EXPECT_GT(refused, 5u);
        EXPECT_GT(open.checks, 5);
        // The second connection changed the table's structure at times and was refused at others.
        size_t secondDone = 0, secondRefused = 0;
        for (size_t i = 0; i < script.size(); ++i) {
            if (script[i].si != 1 || script[i].sql == kSecondRead) continue;
            (open.transcript[i].find("\nerror ") == std::string::npos ? secondDone : secondRefused)++;
        }
        EXPECT_GT(secondDone, 0u);
        EXPECT_GT(secondRefused, 0u);
        if (c.mode == FileMode::Shared) {
            // The other process was refused at times (by this connection's transactions) and let
            // through at others.
            size_t refusedThere = 0, doneThere = 0;
            for (const std::string& line : open.transcript) {
                if (line == "0 other 1") ++refusedThere;
                if (line == "0 other 0") ++doneThere;
            }
            EXPECT_GT(refusedThere, 2u);
            EXPECT_GT(doneThere, 0u);
        }
    }
}

} // namespace

TEST_F(OpenTargetTest, OtherProcessMeetsTheLocksTheTransactionTook) {
    // A statement run twice in a transaction, then another process altering the table before the
    // commit: refused exactly where the transaction changed the table (its change lock), whether
    // the statement's target stays open or not (its open lock never shows on its own).
    struct Case {
        const char* sql;
        int32_t other;
        int32_t idFrom;
    };
    const Case cases[] = {
        {"delete from T where ID = :id and N = 99", 0, 1},
        {"update T set N = 5 where ID = :id and N = 99", 0, 1},
        {"delete from T where ID = :id", 1, 1},
        {"update T set N = :id where ID = :id", 1, 1},
        {"insert into T (ID, N) values (:id, 7)", 1, 101},
    };
    for (const bool keepOpen : {true, false}) {
        TKVXSQLDataChange::CloseTargetAfterRun = !keepOpen;
        for (size_t k = 0; k < std::size(cases); ++k) {
            const Case& c = cases[k];
            SCOPED_TRACE(std::string(c.sql) + (keepOpen ? " kept open" : " closed"));
            const std::string file = Path("locks-" + std::to_string(keepOpen) + "-" + std::to_string(k) + ".kvx");
            comptest::MakeDatabase(file);
            {
                auto setup = OpenDatabase(file, "setup");
                ASSERT_EQ(Exec("setup", kTable), "");
                for (int32_t id = 1; id <= 5; ++id)
                    ASSERT_EQ(Exec("setup", "insert into T (ID, N) values (:id, 1)",
                                   [&](TKVXQuery& q) { q.ParamByName("id")->SetAsInteger(id); }),
                              "");
                setup->Close();
            }
            auto other = StartOtherWorkstation(file, [&](int32_t) -> int32_t {
                // Enough tries to outlast a moment's lock on a loaded machine, few enough that a
                // lock held until the commit refuses soon.
                TKVXRuntime& runtime = TKVXRuntime::Current();
                runtime.LockRetryTries = 40;
                runtime.LockRetrySleepMs = 2;
                runtime.TableLockMaxTries = 40;
                return Exec("other", "alter table T add (V integer)").empty() ? 0 : 1;
            });
            ASSERT_TRUE(other->Started());
            auto mine = OpenDatabase(file, "mine");
            const int64_t resumed = TKVXSQLDataChange::OpenTargetsResumed;
            mine->StartTransaction();
            for (int32_t id = c.idFrom; id < c.idFrom + 4; ++id)
                ASSERT_EQ(Exec("mine", c.sql, [&](TKVXQuery& q) { q.ParamByName("id")->SetAsInteger(id); }), "");
            EXPECT_EQ(other->Ask(0), c.other);
            mine->Commit(false);
            // The kept open path ran where it may: only after a change.
            EXPECT_EQ(TKVXSQLDataChange::OpenTargetsResumed > resumed, keepOpen && c.other == 1);
            EXPECT_EQ(other->Finish(), 0);
            mine->Close();
        }
    }
}
