// INSERT and UPDATE writing their values straight into the record (a value of the field's own
// type that fits it copied as the cursor would copy it, a new row's buffer emptied once) against
// the path through the cursor's conversion and a row buffer emptied twice. One
// random script through query components (a new query object per call, parameters null or not,
// of the column's type and of others: texts for numbers, numbers for texts, Thai text, values
// too long or out of range, BLOB and memo columns, dates, booleans, currency) is played twice on
// fresh files, once each way. Between statements a second process inserts and updates rows,
// adds and drops a column and an index, and drops the table and makes it again in another
// column order. Both plays must give the same transcript: rows affected, every error's message,
// the table's rows at times and at the end, and the other process's outcomes.
#include "engine/components/query/ParameterScript.h"

#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace paramscript;

namespace {

const char* const kTables[] = {
    "create table T (ID integer not null primary key, SI smallint, N integer default 7 minvalue -10 maxvalue 100, "
    "S varchar(6) default 'd', F float, L largeint, D date, B boolean, C currency, M memo, X blob, W varchar(12))",
    "create table T (C currency, S varchar(6) default 'e', X blob, F float, N integer default 8 minvalue -10 "
    "maxvalue 100, B boolean, W varchar(12), ID integer not null primary key, M memo, D date, L largeint, SI smallint)",
};

const char* const kChanges[] = {
    "insert into T (ID, SI, N, S, F) values (:id, :si, :n, :s, :f)",
    "insert into T (ID, S, L, C) values (:id, :s, :n, :f)",
    "insert into T (S, ID, N, M, X) values (:s, :id, :n, :s, :s)",
    "insert into T (ID, W, D, B) values (:id, 'กขค', '29/02/2024', true)",
    "insert into T (ID, W, S) values (:id, 'ภาษาไทยยาวเกิน', :s)",
    "insert into T (ID, F, S, L) values (:id, :s, :n, :si)",
    "insert into T (ID, SI, N) values (:id, :n, :s)",
    "insert into T values (:id, :si, :n, :s, :f, :n, null, false, :f, :s, null, :s)",
    "update T set SI = :si, N = :n, S = :s where ID = :id",
    "update T set W = 'ไทย', F = :f, C = :f where ID = :id",
    "update T set W = S, S = W where ID = :id",
    "update T set N = :s, L = :f where ID = :id",
    "update T set M = :s, X = :s, D = '2001-01-01', B = false where ID < :id",
    "update T set N = N + 1, S = S, SI = SI where ID = :id",
    "update T set S = :n, F = :si where N = :n",
};

const char* const kStructures[] = {
    "alter table T add (Z integer default 5)", "alter table T drop column Z", "create unique index TS on T (S)",
    "drop index T.TS", "create index TN on T (N)", "drop index T.TN", "drop table T",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    const int32_t smallInts[] = {0, 1, -1, 32767, -32768, 32768, 1000};
    const int32_t numbers[] = {0, 7, -10, 100, 101, -11, 55, 2147483647};
    const ScriptMix mix{kChanges, kStructures, 72, 78, 85, 5, 3};
    return paramscript::MakeScript(seed, count, mix, kTables, [&](Step& step, auto& pick) {
        step.id = pick(20);
        step.si = smallInts[pick(std::size(smallInts))];
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(12);
        step.siKind = pick(8) == 0 ? -1 : 0;
        step.nKind = pick(8) == 0 ? -1 : pick(4) == 0 ? 1 : 0;
        step.sKind = pick(8) == 0 ? -1 : pick(6) == 0 ? 1 : 0;
    });
}

class LeanWriteTest : public ParameterScriptTest {
protected:
    LeanWriteTest() : ParameterScriptTest("lean-write") {}
    ~LeanWriteTest() override {
        KVXWriteFieldsThroughCursor = false;
        TKVXSQLDataChange::WriteRowsAsBefore = false;
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool lean, const std::string& name) {
        KVXWriteFieldsThroughCursor = !lean;
        TKVXSQLDataChange::WriteRowsAsBefore = !lean;
        size_t hits = 0;
        return ParameterScriptTest::Play(script, kTables[0], {}, name, hits);
    }
};

TEST_F(LeanWriteTest, StraightWritesGiveWhatTheCursorsConversionGives) {
    for (uint64_t seed : {71u, 72u, 73u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        const std::vector<std::string> lean = Play(script, true, "lean-" + std::to_string(seed) + ".kvx");
        const std::vector<std::string> before = Play(script, false, "before-" + std::to_string(seed) + ".kvx");
        ASSERT_TRUE(dstest::SameTranscripts(lean, before));
        // The script did what it is meant to: rows inserted and updated, and refused for
        // values out of range, too long or not convertible.
        size_t written = 0, refused = 0, thaiShown = 0;
        for (const std::string& line : lean) {
            if (line.rfind("0 select", 0) == 0 && line.find("ไทย") != std::string::npos) ++thaiShown;
            if (line.find("insert") == std::string::npos && line.find("update") == std::string::npos) continue;
            if (line.find("\nrows 1") != std::string::npos) ++written;
            if (line.find("Native error: ") != std::string::npos) ++refused;
        }
        EXPECT_GT(written, 30u);
        EXPECT_GT(refused, 10u);
        // Thai text reached the rows.
        EXPECT_GT(thaiShown, 0u);
    }
}

} // namespace
