// SELECTs of one table run again through the plan their last run kept (its table leaf, its
// conditions with the new parameter values, its projection) against the same SELECTs planned
// afresh at every run. One random script of prepared query objects, one per text, is played twice
// on fresh files, with plans kept and without. Between runs a second process, and at times this
// connection, inserts, changes and deletes rows, adds and drops columns and a unique index, drops
// the table and makes it again with other columns or in another column order. Both plays must give
// the same transcript: column names, types and sizes and rows of every SELECT, and every error's
// message; a table a kept plan read is never held open (the other process drops it).
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXResultTables.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXKeptFill.h"
#include "engine/sql/plan/KVXPendingFill.h"
#include "engine/sql/statements/KVXKeptRerun.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/statements/KVXSQLNotedTrees.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

enum class Kind : int32_t { Integer, String, Null };

struct Param {
    std::string name;
    Kind kind;
    int32_t value;
};

struct Step {
    std::string sql;
    std::vector<Param> params;
    bool other = false;
    // Run here through a new query object (the program's way), not the one kept for the text.
    bool fresh = false;
};

const char* const kCreate[] = {
    "create table T (I integer, S varchar(12), F float)",
    "create table T (S varchar(12), F float, I integer)",
    // The same names, S of another type: a plan built on the old fields reads nothing of this.
    "create table T (I integer, S integer, F float)",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    // Texts whose plans are kept (ORDER BY too, with ties), and one whose plan is not (a
    // computed column).
    const std::vector<std::string> selects = {
        "select I, S from T where F >= :i order by S desc, I",
        "select * from T order by F",
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select * from T where I > :i and S <> :s",
        "select S, I from T where S = :s",
        "select F from T",
        "select I as K, S from T where I between :i and :j",
        "select T.S from T where T.I = :i or T.F < :i",
        "select I from T where S like :s",
        "select S from T where I = :i order by S",
        "select I + 1 as N from T where I = :i",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, S, F) values (:i, :s, :i)",
        "insert into T (I, S, F) values (:i, :s, :i)",
        "update T set S = :s where I = :i",
        "delete from T where I = :i",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "alter table T drop column F",
        "create unique index TI on T (I)",
        "drop index T.TI",
        "drop table T",
        "drop table T",
    };
    std::vector<Step> script, restore;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 60) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (kind < 88) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(2) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(3) != 0;
        }
        for (const char* name : {"i", "j", "s"}) {
            if (step.sql.find(std::string(":") + name) == std::string::npos) continue;
            // Mostly the usual kind; now and then null or the other kind (another kept statement).
            const int32_t roll = pick(100);
            const Kind natural = name[0] == 's' ? Kind::String : Kind::Integer;
            const Kind k = roll < 5 ? Kind::Null : roll < 10 ? static_cast<Kind>(pick(2)) : natural;
            step.params.push_back({name, k, pick(30)});
        }
        script.push_back(step);
        if (step.sql == "drop table T" || step.sql == "alter table T drop column F") {
            // The table comes back (or gets F back) by either process: at once, or after a few
            // steps that meet it gone.
            Step again;
            again.sql = step.sql == "drop table T" ? kCreate[pick(3)] : "alter table T add (F float)";
            again.other = pick(2) == 0;
            if (pick(2) == 0) restore.push_back(again);
            else script.push_back(again);
        }
        if (!restore.empty() && pick(8) == 0) {
            script.push_back(restore.front());
            restore.erase(restore.begin());
        }
    }
    script.insert(script.end(), restore.begin(), restore.end());
    return script;
}

// Point SELECTs by I, mostly (and one range in an order): through the query kept for the text and through new query objects,
// parameters null, of the other kind, of keys present and absent; between them both processes
// insert, change and delete rows, and add and drop a column, the unique index on I and the table.
std::vector<Step> MakePointScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> selects = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select * from T where I = :i",
        "select S, I from T where I = :i and S = :s",
        "select F from T where I = :j or I = :i",
        "select S, I from T where I >= :i order by S desc, I",
        "select I, F, S from T where I >= :i",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, S, F) values (:i, :s, :i)",
        "update T set S = :s where I = :i",
        "delete from T where I = :i",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create unique index TI on T (I)",
        "drop index T.TI",
        "drop table T",
    };
    // The step's parameters: mostly of the usual kind, now and then null or of the other kind
    // (another kept statement); keys 0 to 19, of which the table starts with 0 to 11.
    auto bind = [&](Step& step) {
        for (const char* name : {"i", "j", "s"}) {
            if (step.sql.find(std::string(":") + name) == std::string::npos) continue;
            const int32_t roll = pick(100);
            const Kind natural = name[0] == 's' ? Kind::String : Kind::Integer;
            const Kind k = roll < 6 ? Kind::Null : roll < 10 ? static_cast<Kind>(pick(2)) : natural;
            step.params.push_back({name, k, pick(20)});
        }
    };
    std::vector<Step> script;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 72) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
            step.fresh = pick(3) == 0;
        } else if (kind < 93) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(2) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        bind(step);
        script.push_back(step);
        if (step.sql == "drop table T") {
            // A few SELECTs meet the table gone; then it comes back, by either process, with rows.
            for (int n = pick(4); n > 0; --n) {
                Step gone;
                gone.sql = selects[static_cast<size_t>(pick(selects.size()))];
                gone.fresh = pick(2) == 0;
                bind(gone);
                script.push_back(gone);
            }
            Step again;
            again.sql = kCreate[pick(3)];
            again.other = pick(2) == 0;
            script.push_back(again);
            for (int32_t key = 0; key < 12; key += 1 + pick(2))
                script.push_back({changes[0], {{"i", Kind::Integer, key}, {"s", Kind::String, key}}, pick(2) == 0});
        }
    }
    return script;
}

void SetParam(fw::TParam& p, Kind kind, int32_t value) {
    switch (kind) {
    case Kind::Integer: p.SetAsInteger(value); break;
    // Texts of 1 to 7 characters (one length per text), so that a parameter's value changes size
    // from run to run.
    case Kind::String:
        p.SetAsString("s" + std::string(static_cast<size_t>(value % 7), static_cast<char>('0' + value % 7)));
        break;
    case Kind::Null:
        p.SetDataType(fw::ftInteger);
        p.Clear();
        break;
    }
}

class KeptPlansTest : public DataSetTest {
protected:
    KeptPlansTest() : DataSetTest("kept-plans") {}
    ~KeptPlansTest() override {
        TKVXSQLCursorCommand::KeepPlans = true;
        TKVXSQLProcessor::ParkPlans = true;
        TKVXNotedTrees::NoteInGrowingLists = false;
        TKVXNotedTrees::RereadEveryValue = false;
        TKVXAO::CopyEmptyOrderForRerun = false;
        TKVXAO::LookAtNotedOrderEveryRun = false;
        TKVXSQLCursorCommand::LockThroughPlanRoot = false;
        TKVXKeptFill::WalkWaysForFirstRows = false;
        TKVXKeptFill::RowsThroughGeneralLoop = false;
        TKVXKeptRerun::CopyThroughGeneralLoop = false;
        TKVXKeptFill::PrepareThroughEveryOperator = false;
        TKVXKeptFill::EmptyRenewedRecord = false;
        TKVXAOTable::SetKeptFilterRecordEveryRun = false;
        TKVXAOTable::PrepareKeptFilterEveryRun = false;
        TKVXSQLCursorCommand::FirstRows = firstRows_;
    }
    const int64_t firstRows_ = TKVXSQLCursorCommand::FirstRows;

    // Runs a step of database component `databaseName`: this process's through the query object
    // kept for its text (prepared once, so that its processor and plans stay), the other's through
    // a new one. Its outcome as text.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery> fresh;
        std::string error;
        TKVXQuery* q = nullptr;
        if (step.fresh) {
            fresh = std::make_unique<TKVXQuery>(&owner_);
            fresh->SetDatabaseName(databaseName);
            fresh->SetSQLText(step.sql);
            q = fresh.get();
        } else {
            q = StepQuery(kept_, databaseName, step.sql, fresh, error);
        }
        if (!q) return error;
        for (const Param& p : step.params) SetParam(*q->ParamByName(p.name), p.kind, p.value);
        return QueryTranscript(*q, step.sql.rfind("select", 0) == 0, file);
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool keep, const std::string& fileName,
                                  int64_t& keptRuns) {
        TKVXSQLCursorCommand::KeepPlans = keep;
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{kCreate[0], {}}, file);
            for (int32_t i = 0; i < 12; ++i)
                Run("setup", Step{"insert into T (I, S, F) values (:i, :s, :i)", {{"i", Kind::Integer, i}, {"s", Kind::String, i}}},
                    file);
            setup->Close();
        }
        const int64_t keptBefore = TKVXSQLCursorCommand::KeptPlanRuns;
        return PlayBesideOther(
            file, script, [&](const std::string& name, const Step& step) { return Run(name, step, file); },
            [&](TKVXDatabase&, std::vector<std::string>&) {
                keptRuns = TKVXSQLCursorCommand::KeptPlanRuns - keptBefore;
                kept_.clear();
            });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(KeptPlansTest, KeptPlansGiveWhatFreshPlansGiveWhileAnotherProcessChangesTheTable) {
    for (uint64_t seed : {41u, 42u, 43u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 260);
        int64_t keptRuns = 0, freshKeptRuns = 0;
        const std::vector<std::string> kept = Play(script, true, "kept-" + std::to_string(seed) + ".kvx", keptRuns);
        const std::vector<std::string> fresh =
            Play(script, false, "fresh-" + std::to_string(seed) + ".kvx", freshKeptRuns);
        ASSERT_TRUE(dstest::SameTranscripts(kept, fresh));
        // The kept path ran, and only where asked for.
        EXPECT_GT(keptRuns, 20);
        EXPECT_EQ(freshKeptRuns, 0);
        // The script did what it is meant to: rows read, and SELECTs refused (table or column gone).
        const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(kept);
        EXPECT_GT(seen.rows, 10u);
        EXPECT_GT(seen.errors, 5u);
    }
}

// A point SELECT prepared once and run with key after key: each run's row is the one of its key
// (the new value reaches the kept condition), a key with no row gives none, and a row another
// process changed between runs is read as it is now.
TEST_F(KeptPlansTest, EachRunOfAKeptPlanReadsTheRowOfItsOwnKey) {
    const std::string file = Path("keys.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer, NAME varchar(20))"), "");
    ASSERT_EQ(Exec("mine", "create unique index KI on K (ID)"), "");
    for (int32_t i = 1; i <= 30; ++i)
        ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (:id, :name)",
                       [i](TKVXQuery& q) {
                           q.ParamByName("id")->SetAsInteger(i);
                           q.ParamByName("name")->SetAsString("n" + std::to_string(i));
                       }),
                  "");
    auto other = StartOtherWorkstation(file, [&](int32_t n) -> int32_t {
        return Exec("other", "update K set NAME = 'changed' where ID = :id",
                    [n](TKVXQuery& q) { q.ParamByName("id")->SetAsInteger(n); })
                   .empty()
                   ? 0
                   : 1;
    });
    ASSERT_TRUE(other->Started());
    TKVXQuery q(&owner_);
    q.SetDatabaseName("mine");
    q.SetSQLText("select NAME from K where ID = :id");
    q.Prepare();
    const int64_t keptBefore = TKVXSQLCursorCommand::KeptPlanRuns;
    for (int32_t round = 0; round < 3; ++round) {
        for (int32_t key : {5, 17, 31, 2, 30, 0, 17}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", key " + std::to_string(key));
            q.ParamByName("id")->SetAsInteger(key);
            q.Open();
            std::vector<std::string> names;
            for (q.First(); !q.Eof(); q.Next()) names.push_back(q.Fields()[0]->AsString());
            q.Close();
            const bool exists = key >= 1 && key <= 30;
            const std::string expected = round > 0 && key == 17 ? "changed" : "n" + std::to_string(key);
            EXPECT_EQ(names, exists ? std::vector<std::string>{expected} : std::vector<std::string>{});
        }
        if (round == 0) {
            ASSERT_EQ(other->Ask(17), 0);
        }
    }
    EXPECT_GE(TKVXSQLCursorCommand::KeptPlanRuns - keptBefore, 15);
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// Each way a kept point SELECT's plan is noted and run, switched to the way before it and back:
// one random script of point SELECTs (kept query objects and new ones, with plans parked for the
// next object and planned anew) played on fresh files both ways beside another process that
// changes the rows, alters, drops and makes the table again. The transcripts are the same, and
// so is the count of runs that ran a kept plan (a way that noted less would plan anew more often)
// and the count of results handed over after their first rows (a few here, so that a kept range
// meets it: a way that wrote such a result whole would keep the table's read lock shorter).
TEST_F(KeptPlansTest, KeptPointSelectsGiveWhatTheFormerWaysGive) {
    struct Switch {
        const char* name;
        bool* asBefore;
        // Counts the new way's shortcut (nil: none to count).
        const int64_t* taken;
    };
    const Switch switches[] = {
        {"notes in growing lists", &TKVXNotedTrees::NoteInGrowingLists, nullptr},
        {"copies every parameter's value whole", &TKVXNotedTrees::RereadEveryValue,
         &TKVXNotedTrees::NumbersWrittenOver},
        {"copies empty orders", &TKVXAO::CopyEmptyOrderForRerun, nullptr},
        {"walks ways for first rows", &TKVXKeptFill::WalkWaysForFirstRows, &TKVXKeptFill::FirstRowsAnswersKept},
        {"fills kept rows in the general loop", &TKVXKeptFill::RowsThroughGeneralLoop, &TKVXKeptFill::OwnLoopRuns},
        {"lets the last run's copy go at every run", &TKVXKeptRerun::ThroughGeneralPath,
         &TKVXKeptRerun::CopiesKeptInPlace},
        {"takes the kept statement out of the cache", &TKVXKeptRerun::TakeStatementOutOfCache,
         &TKVXKeptRerun::StatementsTakenInPlace},
        {"runs the copy kept in place through the general loop", &TKVXKeptRerun::CopyThroughGeneralLoop,
         &TKVXKeptRerun::CopiesRunAlone},
        {"looks at every noted order list", &TKVXAO::LookAtNotedOrderEveryRun, &TKVXAO::EmptyOrdersRestored},
        {"locks the kept leaf's table through the plan's root", &TKVXSQLCursorCommand::LockThroughPlanRoot,
         &TKVXSQLCursorCommand::LeafLocksOfKeptRuns},
        {"prepares through every operator", &TKVXKeptFill::PrepareThroughEveryOperator, &TKVXKeptFill::PreparedStraight},
        {"empties the renewed result's record for its first row", &TKVXKeptFill::EmptyRenewedRecord,
         &TKVXKeptFill::RowsOnRenewedRecord},
        {"renews the result step by step", &TKVXResultTables::RenewStepByStep, &TKVXResultTables::ProvenRenewals},
        {"sets a kept filter's record at every run", &TKVXAOTable::SetKeptFilterRecordEveryRun,
         &TKVXAOTable::FilterBindingsKept},
        {"prepares a kept filter at every run", &TKVXAOTable::PrepareKeptFilterEveryRun,
         &TKVXAOTable::KeptFilterFormsLeft},
    };
    TKVXSQLCursorCommand::FirstRows = 3;
    const std::vector<Step> script = MakePointScript(46, 320);
    for (const bool park : {true, false}) {
        TKVXSQLProcessor::ParkPlans = park;
        for (const Switch& change : switches) {
            SCOPED_TRACE(std::string(change.name) + (park ? ", plans parked" : ", planned anew"));
            const std::string name = std::string(park ? "parked-" : "anew-") + std::to_string(&change - switches);
            int64_t formerRuns = 0, newRuns = 0;
            *change.asBefore = true;
            const int64_t formerListed = KVXPendingFills::ListedTotal;
            const std::vector<std::string> former = Play(script, true, "former-" + name + ".kvx", formerRuns);
            const int64_t formerInPart = KVXPendingFills::ListedTotal - formerListed;
            *change.asBefore = false;
            const int64_t newListed = KVXPendingFills::ListedTotal;
            const int64_t takenBefore = change.taken ? *change.taken : 0;
            const std::vector<std::string> now = Play(script, true, "now-" + name + ".kvx", newRuns);
            const int64_t newInPart = KVXPendingFills::ListedTotal - newListed;
            ASSERT_TRUE(dstest::SameTranscripts(former, now));
            EXPECT_EQ(newRuns, formerRuns);
            EXPECT_EQ(newInPart, formerInPart);
            EXPECT_GT(newInPart, 10);
            if (change.taken) {
                EXPECT_GT(*change.taken - takenBefore, 10);
            }
            EXPECT_GT(newRuns, 60);
            const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(now);
            EXPECT_GT(seen.rows, 30u);
            EXPECT_GT(seen.errors, 5u);
        }
    }
    TKVXSQLProcessor::ParkPlans = true;
}

// A kept plan's run writes its rows through a loop of its own until the rows written would bring
// rooms, and the general loop goes on from the row stood on; a result handed over after its first
// rows stops where it would. Results of none to all of a table's 90 rows (nulls among them), handed
// over whole or after their first 3 or 64 rows, with rows changed between runs by another query,
// give the same rows both ways, as many of them written into rooms and as many handed over in part.
TEST_F(KeptPlansTest, KeptRunsOwnLoopGivesWhatTheGeneralLoopGives) {
    struct Outcome {
        std::vector<std::string> transcript;
        int64_t inRooms = 0;
        int64_t inPart = 0;
        int64_t ownLoops = 0;
    };
    const auto play = [&](bool general) {
        TKVXKeptFill::RowsThroughGeneralLoop = general;
        const std::string file = Path(general ? "general-loop.kvx" : "own-loop.kvx");
        comptest::MakeDatabase(file);
        auto database = OpenAs(file, "mine", FileMode::SingleUser);
        Outcome out;
        EXPECT_EQ(Exec("mine", "create table R (I integer, S varchar(12), F float)"), "");
        for (int32_t i = 0; i < 90; ++i)
            EXPECT_EQ(Exec("mine", "insert into R (I, S, F) values (:i, :s, :f)",
                           [i](TKVXQuery& q) {
                               q.ParamByName("i")->SetAsInteger(i);
                               // Every seventh row's S is null.
                               if (i % 7 == 0) {
                                   q.ParamByName("s")->SetDataType(fw::ftString);
                                   q.ParamByName("s")->Clear();
                               } else {
                                   q.ParamByName("s")->SetAsString("s" + std::to_string(i));
                               }
                               q.ParamByName("f")->SetAsFloat(i + 0.5);
                           }),
                      "");
        const int64_t rooms = TKVXAO::RowsWrittenInRooms, listed = KVXPendingFills::ListedTotal,
                      loops = TKVXKeptFill::OwnLoopRuns;
        for (const int32_t firstRows : {0, 3, 64}) {
            TKVXSQLCursorCommand::FirstRows = firstRows;
            for (const char* sql : {"select S, I from R where I >= :i", "select * from R where I >= :i",
                                    "select F from R where I = :i"}) {
                TKVXQuery q(&owner_);
                q.SetDatabaseName("mine");
                q.SetSQLText(sql);
                q.Prepare();
                // 0, 1, 30, 32, 33, 34, 64 and 90 rows of the range; keys past the table, and a
                // row changed between runs.
                for (const int32_t key : {95, 89, 60, 58, 57, 56, 26, 0, 89, 40, 25}) {
                    if (key == 40) {
                        EXPECT_EQ(Exec("mine", "update R set S = :s, F = :f where I = :i",
                                       [firstRows](TKVXQuery& u) {
                                           u.ParamByName("s")->SetAsString("changed" + std::to_string(firstRows));
                                           u.ParamByName("f")->SetAsFloat(firstRows);
                                           u.ParamByName("i")->SetAsInteger(70);
                                       }),
                                  "");
                    }
                    q.ParamByName("i")->SetAsInteger(key);
                    out.transcript.push_back(std::string(sql) + " " + std::to_string(key) + "\n" +
                                             QueryTranscript(q, true, file));
                }
            }
        }
        out.inRooms = TKVXAO::RowsWrittenInRooms - rooms;
        out.inPart = KVXPendingFills::ListedTotal - listed;
        out.ownLoops = TKVXKeptFill::OwnLoopRuns - loops;
        database->Close();
        return out;
    };
    const Outcome before = play(true);
    const Outcome now = play(false);
    ASSERT_TRUE(dstest::SameTranscripts(before.transcript, now.transcript));
    EXPECT_EQ(now.inRooms, before.inRooms);
    EXPECT_EQ(now.inPart, before.inPart);
    // Both ends were met: runs to the end in the loop of its own, results long enough for rooms,
    // results handed over in part.
    EXPECT_EQ(before.ownLoops, 0);
    EXPECT_GT(now.ownLoops, 20);
    EXPECT_GT(now.inRooms, 500);
    EXPECT_GT(now.inPart, 10);
}

} // namespace
