#pragma once
// A random script of statements with parameters, played through query components (a new query
// object per call) on a fresh file of one table, with a second process that runs its share of the
// steps between this one's: the frame in which the kept-statement tests play one script down the
// kept path and down the fresh one and compare the transcripts.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace paramscript {

struct Step {
    enum Kind { Sql, Start, Commit, Rollback } kind = Sql;
    std::string sql;
    // Run by the second process.
    bool other = false;
    // Parameter values: id, si, n, s, f; a kind of -1 leaves the parameter null.
    int32_t id = 0, si = 0, n = 0, s = 0;
    // nKind 1: n as a text; sKind 1: a text too long for the column.
    int32_t siKind = 0, nKind = 0, sKind = 0;
};

// The kind of a transaction step: a start outside a transaction, else a commit or a rollback as
// `pick(2)` decides; flips `inTransaction`.
template <class Pick>
Step::Kind NextTransactionKind(bool& inTransaction, Pick& pick) {
    const Step::Kind kind = inTransaction ? (pick(2) == 0 ? Step::Commit : Step::Rollback) : Step::Start;
    inTransaction = !inTransaction;
    return kind;
}

// Appends `step` to `script`; after a "drop table T" a step that makes T again as one of the two
// `tables` (chosen by `pick(2)`), run where the drop ran.
template <class Pick>
void PushStep(std::vector<Step>& script, const Step& step, const char* const (&tables)[2], Pick& pick) {
    script.push_back(step);
    if (step.sql == "drop table T") {
        Step again;
        again.sql = tables[pick(2)];
        again.other = step.other;
        script.push_back(again);
    }
}

// The shares of a random script's steps, as rolls out of 100 counted up: a change (one of
// `changes`) below `changesBelow`, a read of the whole table below `readsBelow`, a structure change
// (one of `structures`, outside a transaction) below `structuresBelow`, else a transaction step.
// A change outside a transaction runs in the other process one time in `otherChangeOneIn`; a
// structure change runs there except one time in `structureHereOneIn`.
struct ScriptMix {
    std::span<const char* const> changes;
    std::span<const char* const> structures;
    int32_t changesBelow = 72, readsBelow = 78, structuresBelow = 85;
    int32_t otherChangeOneIn = 5, structureHereOneIn = 3;
};

// A script of `count` steps drawn from `seed` as `mix` shares them; `values(step, pick)` draws each
// step's parameter values. Ends with a commit when a transaction is left open.
template <class Values>
std::vector<Step> MakeScript(uint64_t seed, int count, const ScriptMix& mix, const char* const (&tables)[2],
                             Values values) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Step> script;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < mix.changesBelow) {
            step.sql = mix.changes[static_cast<size_t>(pick(mix.changes.size()))];
            step.other = !inTransaction && pick(static_cast<uint64_t>(mix.otherChangeOneIn)) == 0;
        } else if (roll < mix.readsBelow) {
            step.sql = "select * from T order by ID";
        } else if (roll < mix.structuresBelow && !inTransaction) {
            step.sql = mix.structures[static_cast<size_t>(pick(mix.structures.size()))];
            step.other = pick(static_cast<uint64_t>(mix.structureHereOneIn)) != 0;
        } else {
            step.kind = NextTransactionKind(inTransaction, pick);
        }
        values(step, pick);
        PushStep(script, step, tables, pick);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

class ParameterScriptTest : public dstest::DataSetTest {
protected:
    using dstest::DataSetTest::DataSetTest;

    // Runs a step's statement on a new query of `databaseName` with the parameters it names.
    static std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(step.sql);
        if (fw::TParam* p = q.Params().FindParam("id")) p->SetAsInteger(step.id);
        if (fw::TParam* p = q.Params().FindParam("si")) {
            if (step.siKind < 0) {
                p->SetDataType(fw::ftInteger);
                p->Clear();
            } else {
                p->SetAsInteger(step.si);
            }
        }
        if (fw::TParam* p = q.Params().FindParam("n")) {
            if (step.nKind < 0) {
                p->SetDataType(fw::ftInteger);
                p->Clear();
            } else if (step.nKind == 1) {
                p->SetAsString(std::to_string(step.n));
            } else {
                p->SetAsInteger(step.n);
            }
        }
        if (fw::TParam* p = q.Params().FindParam("s")) {
            if (step.sKind < 0) {
                p->SetDataType(fw::ftString);
                p->Clear();
            } else {
                p->SetAsString((step.sKind == 1 ? "toolong" : "s") + std::to_string(step.s));
            }
        }
        if (fw::TParam* p = q.Params().FindParam("f")) p->SetAsFloat(step.n + 0.5);
        return QueryTranscript(q, step.sql.rfind("select", 0) == 0, file);
    }

    // Plays the script on a fresh file `name` made with `table` and `setup`'s steps: each step's
    // outcome in order, then the table's rows; `statementHits` is how many statements the
    // database's cache served.
    std::vector<std::string> Play(const std::vector<Step>& script, const std::string& table,
                                  const std::vector<Step>& setup, const std::string& name, size_t& statementHits) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto database = OpenDatabase(file, "setup");
            Run("setup", Step{Step::Sql, table}, file);
            for (const Step& step : setup) Run("setup", step, file);
            database->Close();
        }
        auto other = StartOtherWorkstation(file, [&](int32_t index) -> int32_t {
            const std::string out = Run("other", script[static_cast<size_t>(index)], file);
            return out.rfind("error", 0) == 0 ? 1 : 0;
        });
        EXPECT_TRUE(other->Started());
        auto database = OpenDatabase(file, "mine");
        std::vector<std::string> transcript;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            std::string out;
            switch (step.kind) {
            case Step::Start: out = FailureOf([&] { database->StartTransaction(); }); break;
            case Step::Commit: out = FailureOf([&] { database->Commit(false); }); break;
            case Step::Rollback: out = FailureOf([&] { database->Rollback(); }); break;
            case Step::Sql:
                out = step.other ? "other " + std::to_string(other->Ask(static_cast<int32_t>(i)))
                                 : step.sql + "\n" + Run("mine", step, file);
                break;
            }
            transcript.push_back(std::to_string(step.kind) + " " + out);
        }
        transcript.push_back(Run("mine", Step{Step::Sql, "select * from T order by ID"}, file));
        statementHits = database->StatementCache().StatementHits();
        EXPECT_EQ(other->Finish(), 0);
        database->Close();
        return transcript;
    }
};

} // namespace paramscript
