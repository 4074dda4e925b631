// A kept SELECT run again with the last run's copy in place: the copy renewed where it stands and
// run alone, against the general steps of a run (the copy moved through the loop over the text's
// statements). One random script of SELECTs prepared once each, with parameters of every kind
// drawn at each run (null, whole numbers, texts of 0 to 15 characters, floats, dates; a null one
// makes another kept statement of the same text), is played both ways on fresh files beside a
// second process; between runs either process inserts, changes and deletes rows, adds and drops
// columns and the unique index, and drops the table and makes it again in another column order.
// Every run's rows (or error) are compared with those of a new query planned anew, and the two
// plays must give the same transcript.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/statements/KVXKeptRerun.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace dstest;

namespace {

enum class Kind : int32_t { Null, Integer, Text, Float, Date };

struct Param {
    std::string name;
    Kind kind;
    int32_t value;
};

struct Step {
    std::string sql;
    std::vector<Param> params;
    bool other = false;
};

const char* const kCreate[] = {
    "create table P (I integer, S varchar(16), F float, D date)",
    "create table P (D date, S varchar(16), I integer, F float)",
};

// The kind a parameter of this name usually has (the column it is compared with).
Kind NaturalKind(const std::string& name) {
    switch (name[0]) {
    case 's': return Kind::Text;
    case 'f': return Kind::Float;
    case 'd': return Kind::Date;
    default: return Kind::Integer;
    }
}

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Below(n)); };
    const std::vector<std::string> selects = {
        "select S, D from P where I = :i",
        "select I, F, S from P where I = :i",
        "select * from P where I = :i and S = :s",
        "select I from P where S = :s",
        "select I, S from P where F = :f",
        "select I, F from P where D = :d",
        "select S from P where I = :i or D = :d",
        "select I, S, D from P where I >= :i order by S, I",
    };
    const std::vector<std::string> changes = {
        "insert into P (I, S, F, D) values (:i, :s, :f, :d)",
        "update P set S = :s, D = :d where I = :i",
        "update P set F = :f where I = :i",
        "delete from P where I = :i",
    };
    const std::vector<std::string> structures = {
        "alter table P add (X integer default 5)",
        "alter table P drop column X",
        "create unique index PI on P (I)",
        "drop index P.PI",
        "alter table P drop column D",
        "drop table P",
    };
    // Mostly the usual kind (keys 0 to 19, of which the table starts with 0 to 11); now and then
    // null or another kind, which may not compare with the column (an error at run time).
    auto bind = [&](Step& step, bool natural) {
        for (const char* name : {"i", "s", "f", "d"}) {
            if (step.sql.find(std::string(":") + name) == std::string::npos) continue;
            const int32_t roll = pick(100);
            const Kind kind = natural || roll >= 20 ? NaturalKind(name) : roll < 8 ? Kind::Null : static_cast<Kind>(pick(5));
            step.params.push_back({name, kind, pick(20)});
        }
    };
    std::vector<Step> script;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 75) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (roll < 94) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = pick(2) == 0;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        bind(step, false);
        script.push_back(step);
        if (step.sql == "drop table P" || step.sql == "alter table P drop column D") {
            // A few SELECTs meet the table or the column gone; then it comes back, by either
            // process (the table with rows).
            for (int n = pick(4); n > 0; --n) {
                Step gone;
                gone.sql = selects[static_cast<size_t>(pick(selects.size()))];
                bind(gone, false);
                script.push_back(gone);
            }
            if (step.sql != "drop table P") {
                script.push_back({"alter table P add (D date)", {}, pick(2) == 0});
                continue;
            }
            script.push_back({kCreate[pick(2)], {}, pick(2) == 0});
            for (int32_t key = 0; key < 12; key += 1 + pick(2)) {
                Step row{changes[0], {}, pick(2) == 0};
                bind(row, true);
                row.params[0].value = key;
                script.push_back(row);
            }
        }
    }
    return script;
}

void SetParam(fw::TParam& p, const Param& param) {
    const int32_t v = param.value;
    switch (param.kind) {
    case Kind::Null:
        p.SetDataType(fw::ftInteger);
        p.Clear();
        break;
    case Kind::Integer: p.SetAsInteger(v); break;
    // 0 to 15 characters (one length per value), so that the value changes size between runs; an
    // empty text is a null.
    case Kind::Text: p.SetAsString(v == 0 ? std::string() : "s" + std::string(static_cast<size_t>(v % 16), static_cast<char>('a' + v % 7))); break;
    case Kind::Float: p.SetAsFloat(v % 9 + 0.25); break;
    case Kind::Date: p.SetAsDate(45000 + v % 9); break;
    }
}

class KeptCopyAloneTest : public DataSetTest {
protected:
    KeptCopyAloneTest() : DataSetTest("kept-copy-alone") {}
    ~KeptCopyAloneTest() override {
        TKVXKeptRerun::CopyThroughGeneralLoop = false;
        TKVXStatementCache::Bypass = false;
    }

    // A step on database component `databaseName`: here through the query kept for its text,
    // a SELECT also through a new query that plans anew (its statement neither taken from the
    // cache nor given to it), whose outcome must be the same; in the other process through a new
    // query.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery> fresh;
        std::string error;
        TKVXQuery* q = StepQuery(kept_, databaseName, step.sql, fresh, error);
        if (!q) return error;
        for (const Param& p : step.params) SetParam(*q->ParamByName(p.name), p);
        const bool select = step.sql.rfind("select", 0) == 0;
        const std::string out = QueryTranscript(*q, select, file);
        if (select && databaseName == "mine") {
            TKVXStatementCache::Bypass = true;
            TKVXQuery anew(&owner_);
            anew.SetDatabaseName(databaseName);
            anew.SetSQLText(step.sql);
            for (const Param& p : step.params) SetParam(*anew.ParamByName(p.name), p);
            const std::string expected = QueryTranscript(anew, true, file);
            TKVXStatementCache::Bypass = false;
            EXPECT_EQ(out, expected) << step.sql;
        }
        return out;
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool general, const std::string& fileName,
                                  int64_t& alone) {
        TKVXKeptRerun::CopyThroughGeneralLoop = general;
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{kCreate[0], {}}, file);
            for (int32_t i = 0; i < 12; ++i)
                Run("setup",
                    Step{"insert into P (I, S, F, D) values (:i, :s, :f, :d)",
                         {{"i", Kind::Integer, i}, {"s", Kind::Text, i}, {"f", Kind::Float, i}, {"d", Kind::Date, i}}},
                    file);
            setup->Close();
        }
        const int64_t aloneBefore = TKVXKeptRerun::CopiesRunAlone;
        return PlayBesideOther(
            file, script, [&](const std::string& name, const Step& step) { return Run(name, step, file); },
            [&](TKVXDatabase&, std::vector<std::string>&) {
                alone = TKVXKeptRerun::CopiesRunAlone - aloneBefore;
                kept_.clear();
            });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(KeptCopyAloneTest, KeptCopyRunAloneGivesWhatTheGeneralStepsGive) {
    for (uint64_t seed : {71u, 72u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 400);
        int64_t generalAlone = 0, aloneRuns = 0;
        const int64_t keptBefore = TKVXSQLCursorCommand::KeptPlanRuns;
        const std::vector<std::string> general =
            Play(script, true, "general-" + std::to_string(seed) + ".kvx", generalAlone);
        const std::vector<std::string> alone = Play(script, false, "alone-" + std::to_string(seed) + ".kvx", aloneRuns);
        ASSERT_TRUE(SameTranscripts(general, alone));
        // The copy ran alone only where asked for, and often; kept plans ran again with it.
        EXPECT_EQ(generalAlone, 0);
        EXPECT_GT(aloneRuns, 60);
        EXPECT_GT(TKVXSQLCursorCommand::KeptPlanRuns - keptBefore, 100);
        // The script did what it is meant to: rows read, and SELECTs refused (a value that does not
        // compare, a table gone).
        const SelectOutcomes seen = CountSelectOutcomes(alone);
        EXPECT_GT(seen.rows, 40u);
        EXPECT_GT(seen.errors, 8u);
    }
}

} // namespace
