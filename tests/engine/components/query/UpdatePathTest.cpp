// A kept UPDATE (its SET columns' field numbers and value slots kept between runs of the lent
// statement) against the same statements looking their columns up afresh at every run. One
// random script through query components (a new query object per call, parameters null or not,
// SET columns in several orders, a column only an ALTER adds, values outside a column's range,
// duplicates of a unique key, transactions committed and rolled back) is played twice on fresh
// files, once each way. Between statements a second process updates and inserts into the same
// table, adds and drops a column, and drops the table and makes it again in another column
// order. Both plays must give the same transcript: rows affected, every error's message, the
// table's rows at times and at the end, and the other process's outcomes.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const char* const kTables[] = {
    "create table T (ID integer not null primary key, SI smallint, N integer default 7 minvalue -10 maxvalue 100, "
    "S varchar(6), F float)",
    "create table T (S varchar(6), F float, N integer default 8 minvalue -10 maxvalue 100, ID integer not null "
    "primary key, SI smallint)",
};

const char* const kUpdates[] = {
    "update T set SI = :si, N = :n, S = :s where ID = :id",
    "update T set S = :s where ID = :id",
    "update T set n = :n, si = :si where ID = :id",
    "update T set F = :f, S = :s where N = :n",
    "update T set X = :n where ID = :id",
    "update T set N = N + 1, S = :s where ID < :id",
    "update T set T.S = :s, F = :f where ID = :id",
    "update T set ID = :n where ID = :id",
};

const char* const kStructures[] = {
    "alter table T add (X integer default 5)", "alter table T drop column X", "create unique index TS on T (S)",
    "drop index T.TS", "drop table T",
};

struct Step {
    enum Kind { Sql, Start, Commit, Rollback } kind = Sql;
    std::string sql;
    bool other = false;
    // Parameter values: id, si, n, s, f; a kind of -1 leaves the parameter null.
    int32_t id = 0, si = 0, n = 0, s = 0;
    int32_t siKind = 0, nKind = 0, sKind = 0;
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    static const int32_t smallInts[] = {0, 1, -1, 32767, 32768, 1000};
    static const int32_t numbers[] = {0, 7, -10, 100, 101, 55, 3, 12};
    std::vector<Step> script;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 60) {
            step.sql = kUpdates[pick(std::size(kUpdates))];
            step.other = !inTransaction && pick(5) == 0;
        } else if (roll < 72) {
            step.sql = "insert into T (ID, N, S) values (:id, :n, :s)";
            step.other = !inTransaction && pick(4) == 0;
        } else if (roll < 77) {
            step.sql = "select * from T order by ID";
        } else if (roll < 85 && !inTransaction) {
            step.sql = kStructures[pick(std::size(kStructures))];
            step.other = pick(3) != 0;
        } else {
            step.kind = inTransaction ? (pick(2) == 0 ? Step::Commit : Step::Rollback) : Step::Start;
            inTransaction = !inTransaction;
        }
        step.id = pick(20);
        step.si = smallInts[pick(std::size(smallInts))];
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(12);
        step.siKind = pick(8) == 0 ? -1 : 0;
        step.nKind = pick(10) == 0 ? -1 : 0;
        step.sKind = pick(8) == 0 ? -1 : pick(8) == 0 ? 1 : 0; // 1: too long
        script.push_back(step);
        if (step.sql == "drop table T") {
            Step again;
            again.sql = kTables[pick(2)];
            again.other = step.other;
            script.push_back(again);
        }
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

class UpdatePathTest : public DataSetTest {
protected:
    UpdatePathTest() : DataSetTest("update-path") {}
    ~UpdatePathTest() override { TKVXSQLUpdate::ResolveColumnsEveryRun = false; }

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

    std::vector<std::string> Play(const std::vector<Step>& script, bool kept, const std::string& name,
                                  size_t& statementHits) {
        TKVXSQLUpdate::ResolveColumnsEveryRun = !kept;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            Run("setup", Step{Step::Sql, kTables[0]}, file);
            for (int32_t id = 0; id < 20; id += 2) {
                Step row{Step::Sql, "insert into T (ID, N, S) values (:id, :n, :s)"};
                row.id = id;
                row.n = id % 5;
                row.s = id;
                Run("setup", row, file);
            }
            setup->Close();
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

TEST_F(UpdatePathTest, KeptUpdatesGiveWhatFreshOnesGive) {
    for (uint64_t seed : {61u, 62u, 63u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        size_t keptHits = 0, freshHits = 0;
        const std::vector<std::string> kept = Play(script, true, "kept-" + std::to_string(seed) + ".kvx", keptHits);
        const std::vector<std::string> fresh = Play(script, false, "fresh-" + std::to_string(seed) + ".kvx", freshHits);
        ASSERT_TRUE(dstest::SameTranscripts(kept, fresh));
        // Kept statements ran again, and the script did what it is meant to: rows updated, one
        // update of several rows, and refusals for an unknown column among them.
        EXPECT_GT(keptHits, script.size() / 8);
        size_t updatedOne = 0, updatedMany = 0, unknownColumn = 0;
        for (const std::string& line : kept) {
            if (line.find("update") == std::string::npos) continue;
            if (line.find("\nrows 1") != std::string::npos) ++updatedOne;
            if (line.find("\nrows ") != std::string::npos && line.find("\nrows 0") == std::string::npos &&
                line.find("\nrows 1") == std::string::npos)
                ++updatedMany;
            if (line.find("Field 'X' not found") != std::string::npos) ++unknownColumn;
        }
        EXPECT_GT(updatedOne, 10u);
        EXPECT_GT(updatedMany, 0u);
        EXPECT_GT(unknownColumn, 0u);
        EXPECT_GT(kept.back().size(), 40u) << kept.back();
    }
}

} // namespace
