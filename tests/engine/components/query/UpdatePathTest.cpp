// A kept UPDATE (its SET columns' field numbers and value slots kept between runs of the lent
// statement) against the same statements looking their columns up afresh at every run. One
// random script through query components (a new query object per call, parameters null or not,
// SET columns in several orders, a column only an ALTER adds, values outside a column's range,
// duplicates of a unique key, transactions committed and rolled back) is played twice on fresh
// files, once each way. Between statements a second process updates and inserts into the same
// table, adds and drops a column, and drops the table and makes it again in another column
// order. Both plays must give the same transcript: rows affected, every error's message, the
// table's rows at times and at the end, and the other process's outcomes.
#include "ParameterScript.h"

#include "engine/sql/statements/KVXSQLData.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace paramscript;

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
            step.kind = NextTransactionKind(inTransaction, pick);
        }
        step.id = pick(20);
        step.si = smallInts[pick(std::size(smallInts))];
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(12);
        step.siKind = pick(8) == 0 ? -1 : 0;
        step.nKind = pick(10) == 0 ? -1 : 0;
        step.sKind = pick(8) == 0 ? -1 : pick(8) == 0 ? 1 : 0; // 1: too long
        PushStep(script, step, kTables, pick);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

class UpdatePathTest : public ParameterScriptTest {
protected:
    UpdatePathTest() : ParameterScriptTest("update-path") {}
    ~UpdatePathTest() override { TKVXSQLUpdate::ResolveColumnsEveryRun = false; }

    std::vector<std::string> Play(const std::vector<Step>& script, bool kept, const std::string& name,
                                  size_t& statementHits) {
        TKVXSQLUpdate::ResolveColumnsEveryRun = !kept;
        std::vector<Step> setup;
        for (int32_t id = 0; id < 20; id += 2) {
            Step row{Step::Sql, "insert into T (ID, N, S) values (:id, :n, :s)"};
            row.id = id;
            row.n = id % 5;
            row.s = id;
            setup.push_back(row);
        }
        return ParameterScriptTest::Play(script, kTables[0], setup, name, statementHits);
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
