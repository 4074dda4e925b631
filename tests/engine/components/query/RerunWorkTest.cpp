// Statements run again through what their last run kept (a SELECT's plan and table leaf, an
// INSERT's, UPDATE's or DELETE's target), doing only the work a rerun needs, against the same
// statements redoing their first run's work at every run (TKVXSQLProcessor::RerunWorkAsBefore).
// One random script of prepared query objects, one per text, is played twice on fresh files, once
// each way. Between runs a second process, and at times this connection, inserts, changes and
// deletes rows, adds and drops columns and a unique index, drops the table and makes it again in
// another column order; this connection also copies rows out with SELECT ... INTO and runs
// transactions it commits or rolls back. Both plays must give the same transcript: column names,
// types and sizes and rows of every SELECT, rows affected of every change, every error's message.
// A file opened exclusively is played the same way, the other steps run by new query objects.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

struct Step {
    std::string sql;
    int32_t i = 0;
    int32_t s = 0;
    bool other = false;
};

const char* const kCreate[] = {
    "create table T (I integer, S varchar(12), F float)",
    "create table T (S varchar(12), F float, I integer)",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> selects = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select * from T where S = :s",
        "select I from T where I > :i order by I desc",
        "select * from U",
    };
    // Run again and again through kept queries: each keeps its target between runs.
    const std::vector<std::string> changes = {
        "insert into T (I, S, F) values (:i, :s, :i)",
        "insert into T (I, S, F) values (:i, :s, :i)",
        "update T set S = :s where I = :i",
        "update T set F = F + 1 where S = :s",
        "delete from T where I = :i",
    };
    const std::vector<std::string> mine = {
        "select I, S into U from T where I < :i",
        "drop table U",
        "start transaction",
        "commit",
        "rollback",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create unique index TI on T (I)",
        "drop index T.TI",
        "drop table T",
    };
    std::vector<Step> script;
    for (int n = 0; n < count; ++n) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 45) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (kind < 78) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(4) == 0;
        } else if (kind < 90) {
            step.sql = mine[static_cast<size_t>(pick(mine.size()))];
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(3) != 0;
        }
        step.i = pick(30);
        step.s = pick(7);
        script.push_back(step);
        if (step.sql == "drop table T") {
            Step again;
            again.sql = kCreate[pick(2)];
            again.other = pick(2) == 0;
            script.push_back(again);
        }
    }
    // Nothing left open at the end.
    script.push_back(Step{"rollback"});
    return script;
}

class RerunWorkTest : public DataSetTest {
protected:
    RerunWorkTest() : DataSetTest("rerun-work") {}
    ~RerunWorkTest() override { TKVXSQLProcessor::RerunWorkAsBefore = false; }

    // A step of database component `databaseName`: this process's through the query object kept
    // for its text (prepared once, so that its processor, plans and targets stay), the other's,
    // and every step on an exclusive file marked other, through a new one. Its outcome as text.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file, bool fresh) {
        std::unique_ptr<TKVXQuery> made;
        std::string error;
        TKVXQuery* q = nullptr;
        if (fresh) {
            made = std::make_unique<TKVXQuery>(&owner_);
            made->SetDatabaseName(databaseName);
            made->SetSQLText(step.sql);
            q = made.get();
        } else {
            q = StepQuery(kept_, databaseName, step.sql, made, error);
            if (!q) return error;
        }
        try {
            if (fw::TParam* p = q->Params().FindParam("i")) p->SetAsInteger(step.i);
            if (fw::TParam* p = q->Params().FindParam("s")) p->SetAsString("s" + std::to_string(step.s));
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
        const bool select = step.sql.rfind("select", 0) == 0 && step.sql.find(" into ") == std::string::npos;
        return QueryTranscript(*q, select, file);
    }

    void MakeFile(const std::string& file) {
        comptest::MakeDatabase(file);
        auto setup = OpenDatabase(file, "setup");
        Run("setup", Step{kCreate[0]}, file, true);
        for (int32_t i = 0; i < 20; ++i) Run("setup", Step{"insert into T (I, S, F) values (:i, :s, :i)", i, i % 7}, file, true);
        setup->Close();
    }

    struct Counts {
        int64_t keptPlans = 0, keptTargets = 0, reopenedLeaves = 0;
    };

    // The script played on a fresh file shared with another process, the rerun work as before or
    // not.
    std::vector<std::string> PlayShared(const std::vector<Step>& script, bool asBefore, const std::string& name,
                                        Counts& counts) {
        TKVXSQLProcessor::RerunWorkAsBefore = asBefore;
        const std::string file = Path(name);
        MakeFile(file);
        const Counts before{TKVXSQLCursorCommand::KeptPlanRuns, TKVXSQLDataChange::KeptTargetOpens,
                            TKVXAOTable::ReopenedKeptTables};
        return PlayBesideOther(
            file, script,
            [&](const std::string& db, const Step& step) { return Run(db, step, file, db != "mine"); },
            [&](TKVXDatabase&, std::vector<std::string>&) {
                counts = {TKVXSQLCursorCommand::KeptPlanRuns - before.keptPlans,
                          TKVXSQLDataChange::KeptTargetOpens - before.keptTargets,
                          TKVXAOTable::ReopenedKeptTables - before.reopenedLeaves};
                kept_.clear();
            });
    }

    // The script played on a fresh file opened exclusively: the other steps are this
    // connection's too, each through a new query object.
    std::vector<std::string> PlayExclusive(const std::vector<Step>& script, bool asBefore, const std::string& name) {
        TKVXSQLProcessor::RerunWorkAsBefore = asBefore;
        const std::string file = Path(name);
        MakeFile(file);
        auto database = OpenAs(file, "mine", FileMode::Exclusive);
        std::vector<std::string> transcript;
        for (const Step& step : script)
            transcript.push_back(step.sql + "\n" + Run("mine", step, file, step.other));
        kept_.clear();
        database->Close();
        return transcript;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(RerunWorkTest, LeanRerunsGiveWhatRerunsRedoingTheirWorkGiveWhileAnotherProcessChangesTheTable) {
    for (uint64_t seed : {71u, 72u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        Counts lean, before;
        const std::vector<std::string> leanRuns = PlayShared(script, false, "lean-" + std::to_string(seed) + ".kvx", lean);
        const std::vector<std::string> asBefore =
            PlayShared(script, true, "before-" + std::to_string(seed) + ".kvx", before);
        ASSERT_TRUE(SameTranscripts(leanRuns, asBefore));
        // Both ways ran statements again through what their last runs kept.
        EXPECT_GT(lean.keptPlans, 20);
        EXPECT_GT(lean.keptTargets, 20);
        EXPECT_GT(lean.reopenedLeaves, 20);
        EXPECT_GT(before.keptPlans, 20);
        // The script did what it is meant to: rows read, SELECTs refused (a table gone), rows
        // copied out and changed.
        const SelectOutcomes seen = CountSelectOutcomes(leanRuns);
        EXPECT_GT(seen.rows, 20u);
        EXPECT_GT(seen.errors, 5u);
        size_t copied = 0, changed = 0;
        for (const std::string& line : leanRuns) {
            if (line.rfind("select I, S into U", 0) == 0 && line.find("rows 0") != std::string::npos) ++copied;
            if (line.rfind("update", 0) == 0 && line.find("rows 0") == std::string::npos &&
                line.find("error") == std::string::npos)
                ++changed;
        }
        EXPECT_GT(copied, 0u);
        EXPECT_GT(changed, 5u);
    }
}

TEST_F(RerunWorkTest, LeanRerunsOnAFileOpenedExclusivelyGiveWhatRerunsRedoingTheirWorkGive) {
    const std::vector<Step> script = MakeScript(73, 300);
    const int64_t keptBefore = TKVXSQLDataChange::KeptTargetOpens;
    const std::vector<std::string> leanRuns = PlayExclusive(script, false, "lean-x.kvx");
    EXPECT_GT(TKVXSQLDataChange::KeptTargetOpens - keptBefore, 20);
    const std::vector<std::string> asBefore = PlayExclusive(script, true, "before-x.kvx");
    ASSERT_TRUE(SameTranscripts(leanRuns, asBefore));
    EXPECT_GT(CountSelectOutcomes(leanRuns).rows, 20u);
}

} // namespace
