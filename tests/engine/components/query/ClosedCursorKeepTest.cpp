// A kept plan's table leaf (and a kept statement's target) holds its cursor closed between runs;
// when the plan goes (its query freed, its text changed, a plan built anew for a new query
// object), that closed cursor goes to the session's kept cursors, so that the next plan on the
// table takes it with its definition copies instead of making a cursor and copying the
// definitions again. Against the same plays with such cursors freed as before
// (KVXFreeClosedKeptCursors): one random script of SELECTs and changes of two tables, run here
// through new query objects (every plan built anew) and through kept ones, while a second process
// inserts, changes and deletes rows, adds and drops columns and an index, and drops the tables and
// makes them again in another column order. Both plays must give the same transcript: column
// names, types and sizes and rows of every SELECT, rows affected of every change, every error's
// message.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXKeptCursors.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/plan/KVXClosedCursorKeep.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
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
    // Run here through a new query object (its plan built anew) rather than the one kept for the text.
    bool fresh = true;
};

const char* const kCreateT[] = {
    "create table T (I integer, S varchar(12), F float)",
    "create table T (S varchar(12), F float, I integer)",
};
const char* const kCreateU[] = {
    "create table U (K integer, S varchar(6))",
    "create table U (S varchar(6), K integer, X integer)",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> selects = {
        "select S from T where I = :i",
        "select I, S, F from T where I = :i",
        "select * from T where S = :s",
        "select I from T where I > :i order by I desc",
        "select * from U where K = :i",
        "select S, K from U where S = :s",
        "select * from U",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, S, F) values (:i, :s, :i)",
        "update T set S = :s where I = :i",
        "delete from T where I = :i",
        "insert into U (K, S) values (:i, :s)",
        "delete from U where K = :i",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 5)",
        "alter table T drop column X",
        "create unique index TI on T (I)",
        "drop index T.TI",
        "drop table T",
        "drop table U",
    };
    std::vector<Step> script, restore;
    for (int n = 0; n < count; ++n) {
        Step step;
        const int32_t kind = pick(100);
        if (kind < 55) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (kind < 85) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(3) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(3) != 0;
        }
        step.i = pick(30);
        step.s = pick(7);
        step.fresh = pick(10) < 7;
        script.push_back(step);
        if (step.sql == "drop table T" || step.sql == "drop table U") {
            Step again;
            again.sql = step.sql == "drop table T" ? kCreateT[pick(2)] : kCreateU[pick(2)];
            again.other = pick(2) == 0;
            // Made again at once, or after a few steps that meet the table gone.
            if (pick(2) == 0) restore.push_back(again);
            else script.push_back(again);
        }
        if (!restore.empty() && pick(6) == 0) {
            script.push_back(restore.front());
            restore.erase(restore.begin());
        }
    }
    script.insert(script.end(), restore.begin(), restore.end());
    return script;
}

class ClosedCursorKeepTest : public DataSetTest {
protected:
    ClosedCursorKeepTest() : DataSetTest("closed-cursor-keep") {}
    ~ClosedCursorKeepTest() override {
        KVXFreeClosedKeptCursors = false;
        TKVXSQLProcessor::ParkPlans = true;
    }

    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery> made;
        std::string error;
        TKVXQuery* q = nullptr;
        if (databaseName != "mine" || step.fresh) {
            made = std::make_unique<TKVXQuery>(&owner_);
            made->SetDatabaseName(databaseName);
            made->SetSQLText(step.sql);
            q = made.get();
        } else {
            q = KeptQuery(kept_, step.sql, error);
            if (!q) return error;
        }
        try {
            if (fw::TParam* p = q->Params().FindParam("i")) p->SetAsInteger(step.i);
            if (fw::TParam* p = q->Params().FindParam("s")) p->SetAsString("s" + std::to_string(step.s));
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
        return QueryTranscript(*q, step.sql.rfind("select", 0) == 0, file);
    }

    // The script played on a fresh file beside another process, closed kept cursors freed as
    // before or not, plans parked for the next query object of a text or not; `kept` counts the
    // cursors that went to the session instead.
    std::vector<std::string> Play(const std::vector<Step>& script, bool asBefore, bool park, const std::string& name,
                                  int64_t& kept) {
        KVXFreeClosedKeptCursors = asBefore;
        TKVXSQLProcessor::ParkPlans = park;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{kCreateT[0]}, file);
            Run("setup", Step{kCreateU[0]}, file);
            for (int32_t i = 0; i < 20; ++i) {
                Run("setup", Step{"insert into T (I, S, F) values (:i, :s, :i)", i, i % 7}, file);
                Run("setup", Step{"insert into U (K, S) values (:i, :s)", i, i % 5}, file);
            }
            setup->Close();
        }
        const int64_t before = KVXClosedCursorsKept;
        std::vector<std::string> transcript = PlayBesideOther(
            file, script, [&](const std::string& db, const Step& step) { return Run(db, step, file); },
            [&](TKVXDatabase&, std::vector<std::string>&) { kept_.clear(); });
        kept = KVXClosedCursorsKept - before;
        return transcript;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(ClosedCursorKeepTest, ClosedCursorsKeptForTheNextPlanGiveWhatFreedOnesGiveWhileAnotherProcessChangesTheTables) {
    for (const bool park : {false, true}) {
        for (const uint64_t seed : {81u, 82u}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + (park ? ", plans parked" : ", plans built anew"));
            const std::vector<Step> script = MakeScript(seed, 250);
            const std::string tag = std::to_string(seed) + (park ? "p" : "n");
            int64_t keptNow = 0, keptBefore = 0;
            const int64_t reusedBefore = TKVXKeptCursors::Reused;
            const std::vector<std::string> now = Play(script, false, park, "now-" + tag + ".kvx", keptNow);
            const int64_t reused = TKVXKeptCursors::Reused - reusedBefore;
            const std::vector<std::string> asBefore = Play(script, true, park, "before-" + tag + ".kvx", keptBefore);
            ASSERT_TRUE(SameTranscripts(now, asBefore));
            // The closed cursors went to the session and later plans took them (fewer where the
            // next query object of a text takes the plan over); as before none did.
            EXPECT_GT(keptNow, park ? 5 : 20);
            EXPECT_GT(reused, park ? 5 : 20);
            EXPECT_EQ(keptBefore, 0);
            // The script met rows and errors (tables gone) alike.
            const SelectOutcomes seen = CountSelectOutcomes(now);
            EXPECT_GT(seen.rows, 20u);
            EXPECT_GT(seen.errors, 3u);
        }
    }
}

} // namespace
