// A kept plan's run puts back only the column parts that finishing its last run wrote
// (TKVXKeptColumns) against restoring every part of every column as before
// (TKVXKeptColumns::RestoreInFull), and takes the finished columns in and the started ones back by
// swaps against writing those parts (TKVXKeptColumns::FinishInPlace). One random script of
// prepared query objects, one per text (projections in other orders, aliases, names that clash,
// columns read only by the condition, ORDER BY), is played on fresh files each way, while a second
// process, and at times this connection, changes rows, adds and drops columns and drops the table
// and makes it again in another column order. All plays must give the same transcript (column
// names, types and sizes, rows, errors); a last play compares every restored column in full with
// the noted one and must find no difference.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/plan/KVXKeptColumns.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

struct Param {
    std::string name;
    int32_t value;
    bool null;
};

struct Step {
    std::string sql;
    std::vector<Param> params;
    bool other = false;
};

const char* const kCreate[] = {
    "create table T (I integer, S varchar(12), F float, N integer)",
    "create table T (N integer, F float, S varchar(12), I integer)",
    // S of another type and size under the same name.
    "create table T (I integer, S varchar(30), N integer)",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    const std::vector<std::string> selects = {
        "select S from T where I = :i",
        "select N, S, I from T where I = :i",
        "select S as NAME, I as S from T where N >= :i",
        "select I, I, S as I from T where I < :i",
        "select * from T where I = :i",
        "select T.N, T.S from T where T.I > :i order by N desc, S",
        "select F, N as FF from T where S <> 's3' and I <> :i",
        "select S from T where N = :i order by S",
        "select I from T",
    };
    const std::vector<std::string> changes = {
        "insert into T (I, S, N) values (:i, 'x', :j)",
        "update T set S = 'y', N = :j where I = :i",
        "delete from T where I = :i",
    };
    const std::vector<std::string> structures = {
        "alter table T add (X integer default 7)",
        "alter table T drop column X",
        "alter table T drop column F",
        "drop table T",
    };
    std::vector<Step> script, pending;
    for (int i = 0; i < count; ++i) {
        // A table or column that went comes back at once or after a few steps that meet it gone.
        if (!pending.empty() && pick(4) == 0) {
            script.push_back(pending.back());
            pending.pop_back();
        }
        Step step;
        const int32_t kind = pick(100);
        if (kind < 70) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (kind < 90) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(2) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(3) != 0;
        }
        for (const char* name : {"i", "j"})
            if (step.sql.find(std::string(":") + name) != std::string::npos)
                step.params.push_back({name, pick(16), pick(20) == 0});
        script.push_back(step);
        if (step.sql == "drop table T" || step.sql == "alter table T drop column F") {
            Step again;
            again.sql = step.sql == "drop table T" ? kCreate[pick(3)] : "alter table T add (F float)";
            again.other = pick(2) == 0;
            if (pick(2) == 0) script.push_back(again);
            else pending.push_back(again);
        }
    }
    script.insert(script.end(), pending.rbegin(), pending.rend());
    return script;
}

class KeptColumnsTest : public DataSetTest {
protected:
    KeptColumnsTest() : DataSetTest("kept-columns") {}
    ~KeptColumnsTest() override {
        TKVXKeptColumns::RestoreInFull = false;
        TKVXKeptColumns::CheckEveryRestore = false;
        TKVXKeptColumns::FinishInPlace = false;
    }

    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery> fresh;
        std::string error;
        TKVXQuery* q = StepQuery(kept_, databaseName, step.sql, fresh, error);
        if (!q) return error;
        for (const Param& p : step.params) {
            fw::TParam& param = *q->ParamByName(p.name);
            if (p.null) {
                param.SetDataType(fw::ftInteger);
                param.Clear();
            } else {
                param.SetAsInteger(p.value);
            }
        }
        return QueryTranscript(*q, step.sql.rfind("select", 0) == 0, file);
    }

    std::vector<std::string> Play(const std::vector<Step>& script, const std::string& fileName) {
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{kCreate[0], {}}, file);
            for (int32_t i = 0; i < 12; ++i)
                Run("setup", Step{"insert into T (I, S, N) values (:i, 'x', :j)", {{"i", i, false}, {"j", i % 5, false}}},
                    file);
            setup->Close();
        }
        return PlayBesideOther(
            file, script, [&](const std::string& name, const Step& step) { return Run(name, step, file); },
            [&](TKVXDatabase&, std::vector<std::string>&) { kept_.clear(); });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(KeptColumnsTest, PartRestoredColumnsGiveWhatFullRestoresGiveWhileAnotherProcessChangesTheTable) {
    for (uint64_t seed : {7u, 8u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 240);
        TKVXKeptColumns::RestoreInFull = true;
        const int64_t partBefore = TKVXKeptColumns::PartRestores;
        const std::vector<std::string> full = Play(script, "full-" + std::to_string(seed) + ".kvx");
        EXPECT_EQ(TKVXKeptColumns::PartRestores, partBefore);

        TKVXKeptColumns::RestoreInFull = false;
        // The finished parts written into the columns at every finish and written back at every
        // restore; then (as the runs go now) the finished columns taken in and the started ones
        // taken back by swaps.
        TKVXKeptColumns::FinishInPlace = true;
        const int64_t swapsBefore = TKVXKeptColumns::SwappedFinishes;
        const std::vector<std::string> inPlace = Play(script, "in-place-" + std::to_string(seed) + ".kvx");
        TKVXKeptColumns::FinishInPlace = false;
        ASSERT_TRUE(SameTranscripts(inPlace, full));
        EXPECT_EQ(TKVXKeptColumns::SwappedFinishes, swapsBefore);
        const std::vector<std::string> part = Play(script, "part-" + std::to_string(seed) + ".kvx");
        ASSERT_TRUE(SameTranscripts(part, full));
        EXPECT_GT(TKVXKeptColumns::PartRestores - partBefore, 40);
        EXPECT_GT(TKVXKeptColumns::SwappedFinishes - swapsBefore, 10);

        TKVXKeptColumns::CheckEveryRestore = true;
        const int64_t mismatchesBefore = TKVXKeptColumns::Mismatches;
        const int64_t checkedBefore = TKVXKeptColumns::PartRestores;
        const std::vector<std::string> checked = Play(script, "checked-" + std::to_string(seed) + ".kvx");
        TKVXKeptColumns::CheckEveryRestore = false;
        EXPECT_TRUE(SameTranscripts(checked, full));
        EXPECT_GT(TKVXKeptColumns::PartRestores - checkedBefore, 40);
        EXPECT_EQ(TKVXKeptColumns::Mismatches, mismatchesBefore);

        // The script did what it is meant to: rows read, and SELECTs refused (table or column gone).
        const dstest::SelectOutcomes seen = dstest::CountSelectOutcomes(full);
        EXPECT_GT(seen.rows, 20u);
        EXPECT_GT(seen.errors, 3u);
    }
}

} // namespace
