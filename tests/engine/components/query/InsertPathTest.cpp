// A kept INSERT ... VALUES (its field numbers and value slots kept between runs, whole numbers
// range-checked from their bytes, the table's counters read once per insert on a shared file) against the same statements built afresh at every run. One
// random script through query components (a new query object per call, parameters of several
// kinds, null or not, duplicates of a primary and a unique key, values outside a column's type
// and its minimum and maximum, columns left to their defaults and an autoincrement, transactions
// committed and rolled back) is played twice on fresh files, once each way. Between statements a
// second process inserts into the same table, adds and drops a column and an index, and drops the
// table and makes it again in another column order. Both plays must give the same transcript:
// rows affected and every error's message, the table's rows at times and at the end (the
// autoincrement values with them), and the other process's outcomes.
#include "ParameterScript.h"

#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace paramscript;

namespace {

const char* const kTables[] = {
    "create table T (ID integer not null primary key, K autoinc, SI smallint, N integer default 7 minvalue -10 "
    "maxvalue 100, S varchar(6) default 'd', F float, M memo)",
    "create table T (S varchar(6) default 'e', F float, N integer default 8 minvalue -10 maxvalue 100, ID integer "
    "not null primary key, M memo, SI smallint, K autoinc)",
};

const char* const kInserts[] = {
    "insert into T (ID, SI, N, S, F) values (:id, :si, :n, :s, :f)",
    "insert into T (ID, S) values (:id, :s)",
    "insert into T (S, ID, N) values (:s, :id, :n)",
    "insert into T (id, si) values (:id, :si)",
    "insert into T (ID, X) values (:id, :n)",
    "insert into T (ID, N, SI) values (:id, :n, 3000000000)",
    "insert into T (ID, F, S) values (:id, :f, 'lit')",
    "insert into T (ID, K, S) values (:id, :si, :s)",
    "insert into T (ID, M, N) values (:id, :s, :n)",
};

const char* const kStructures[] = {
    "alter table T add (X integer default 5)", "alter table T drop column X", "create unique index TS on T (S)",
    "drop index T.TS", "create index TN on T (N)", "drop index T.TN", "drop table T",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    static const int32_t smallInts[] = {0, 1, -1, 32767, -32768, 32768, -32769, 1000};
    static const int32_t numbers[] = {0, 7, -10, 100, 101, -11, 55, 2147483647};
    std::vector<Step> script;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 70) {
            step.sql = kInserts[pick(std::size(kInserts))];
            step.other = !inTransaction && pick(5) == 0;
        } else if (roll < 76) {
            step.sql = pick(2) == 0 ? "select * from T order by ID" : "select distinct lastautoinc(T, K) as L from T";
        } else if (roll < 84 && !inTransaction) {
            step.sql = kStructures[pick(std::size(kStructures))];
            step.other = pick(3) != 0;
        } else if (roll < 92) {
            step.kind = NextTransactionKind(inTransaction, pick);
        } else {
            step.sql = "insert into T (ID, S) values (:id, :s)";
        }
        step.id = pick(60);
        step.si = smallInts[pick(std::size(smallInts))];
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(12);
        step.siKind = pick(8) == 0 ? -1 : 0;
        step.nKind = pick(8) == 0 ? -1 : pick(4) == 0 ? 1 : 0; // 1: as a text
        step.sKind = pick(8) == 0 ? -1 : pick(6) == 0 ? 1 : 0; // 1: too long
        PushStep(script, step, kTables, pick);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

class InsertPathTest : public ParameterScriptTest {
protected:
    InsertPathTest() : ParameterScriptTest("insert-path") {}
    ~InsertPathTest() override {
        TKVXSQLInsert::ResolveColumnsEveryRun = false;
        KVXRangeCheckByConversion = false;
        TKVXDiskTableData::ReadHeaderTwicePerInsert = false;
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool kept, const std::string& name,
                                  size_t& statementHits) {
        TKVXSQLInsert::ResolveColumnsEveryRun = !kept;
        KVXRangeCheckByConversion = !kept;
        TKVXDiskTableData::ReadHeaderTwicePerInsert = !kept;
        const std::vector<Step> setup;
        return ParameterScriptTest::Play(script, kTables[0], setup, name, statementHits);
    }
};

TEST_F(InsertPathTest, KeptInsertsGiveWhatFreshOnesGive) {
    for (uint64_t seed : {51u, 52u, 53u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 350);
        size_t keptHits = 0, freshHits = 0;
        const std::vector<std::string> kept = Play(script, true, "kept-" + std::to_string(seed) + ".kvx", keptHits);
        const std::vector<std::string> fresh = Play(script, false, "fresh-" + std::to_string(seed) + ".kvx", freshHits);
        ASSERT_TRUE(dstest::SameTranscripts(kept, fresh));
        // Kept statements ran again, and the script did what it is meant to: rows inserted,
        // refused for every reason, rolled back.
        EXPECT_GT(keptHits, script.size() / 8);
        const char* const refusals[] = {"30319", "30320", "30530", "30029", "30030", "30504", "20056"};
        size_t inserted = 0;
        std::vector<size_t> refused(std::size(refusals));
        for (const std::string& line : kept) {
            if (line.find("insert") == std::string::npos) continue;
            if (line.find("\nrows 1") != std::string::npos) ++inserted;
            for (size_t r = 0; r < std::size(refusals); ++r)
                if (line.find(std::string("Native error: ") + refusals[r]) != std::string::npos) ++refused[r];
        }
        EXPECT_GT(inserted, 20u);
        for (size_t r = 0; r < std::size(refusals); ++r) EXPECT_GT(refused[r], 0u) << refusals[r];
        EXPECT_GT(kept.back().size(), 100u) << kept.back();
    }
}

} // namespace
