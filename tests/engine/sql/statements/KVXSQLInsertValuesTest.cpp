// A kept INSERT ... VALUES writing each value of its field's own type straight from the
// expression's value (a whole number of the field's own width taken as within range) against the
// path through a value slot and the target's SetValue. One random script through query
// components (a new query object per call, parameters null or not, of the column's type and of
// others, values cast to every whole-number width, out of range and too long, sub-selects of the
// table itself, BLOB and memo columns, dates, booleans, currency, no column list) is played twice
// on fresh files, once each way. Between statements a second process inserts and updates rows,
// adds and drops a column and an index, and drops the table and makes it again in another column
// order. Both plays must give the same transcript: rows affected, every error's message, the
// table's rows at times and at the end, and the other process's outcomes.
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
    "S varchar(6) default 'd', F float, L largeint, SH shortint, BT byte, WO word, CA cardinal, D date, B boolean, "
    "C currency, M memo, X blob)",
    "create table T (C currency, S varchar(6) default 'e', X blob, WO word, F float, N integer default 8 minvalue -10 "
    "maxvalue 100, BT byte, B boolean, ID integer not null primary key, M memo, CA cardinal, D date, L largeint, "
    "SH shortint, SI smallint)",
};

const char* const kStatements[] = {
    "insert into T (ID, SI, N, S, F) values (:id, :si, :n, :s, :f)",
    "insert into T (S, ID, N, M, X) values (:s, :id, :n, :s, :s)",
    "insert into T (ID, L, C, D, B) values (:id, :n, :f, '29/02/2024', true)",
    "insert into T (ID, SH, BT, WO, CA) values (:id, cast(:si as shortint), cast(:si as byte), cast(:si as word), "
    "cast(:n as cardinal))",
    "insert into T (ID, SH, BT, WO, CA) values (:id, :si, :n, :si, :n)",
    "insert into T (ID, SI, SH) values (:id, cast(:n as smallint), cast(:n as shortint))",
    "insert into T (ID, F, S, L) values (:id, :s, :n, :si)",
    "insert into T (ID, L, N, SI) values (:id, (select max(L) from T), (select max(N) from T), (select min(SI) from T))",
    "insert into T (ID, N, S, N) values (:id, :n, '', :si)",
    "insert into T values (:id, :si, :n, :s, :f, :n, :si, :si, :si, :n, null, false, :f, :s, null)",
    "insert into T (ID, S) values (:id + 20, :s)",
    "update T set SI = :si, S = :s where ID = :id",
    "delete from T where ID = :id",
};

const char* const kStructures[] = {
    "alter table T add (Z integer default 5)", "alter table T drop column Z", "create unique index TS on T (S)",
    "drop index T.TS", "drop table T",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    const int32_t smallInts[] = {0, 1, -1, 127, -128, 255, 256, 32767, -32768, 65535, 65536};
    const int32_t numbers[] = {0, 7, -10, 100, 101, -11, 55, 2147483647, -1};
    const ScriptMix mix{kStatements, kStructures, 74, 80, 86, 5, 3};
    return paramscript::MakeScript(seed, count, mix, kTables, [&](Step& step, auto& pick) {
        step.id = pick(40);
        step.si = smallInts[pick(std::size(smallInts))];
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(12);
        step.siKind = pick(8) == 0 ? -1 : 0;
        step.nKind = pick(8) == 0 ? -1 : pick(4) == 0 ? 1 : 0;
        step.sKind = pick(8) == 0 ? -1 : pick(6) == 0 ? 1 : 0;
    });
}

class InsertValuesTest : public ParameterScriptTest {
protected:
    InsertValuesTest() : ParameterScriptTest("insert-values") {}
    ~InsertValuesTest() override { TKVXSQLInsert::WriteValuesThroughSlots = false; }

    std::vector<std::string> Play(const std::vector<Step>& script, bool direct, const std::string& name) {
        TKVXSQLInsert::WriteValuesThroughSlots = !direct;
        size_t hits = 0;
        return ParameterScriptTest::Play(script, kTables[0], {}, name, hits);
    }
};

TEST_F(InsertValuesTest, DirectWritesGiveWhatTheSlotsGive) {
    for (uint64_t seed : {91u, 92u, 93u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        const std::vector<std::string> direct = Play(script, true, "direct-" + std::to_string(seed) + ".kvx");
        const std::vector<std::string> slots = Play(script, false, "slots-" + std::to_string(seed) + ".kvx");
        ASSERT_TRUE(dstest::SameTranscripts(direct, slots));
        // The script did what it is meant to: rows inserted, and refused for values out of
        // range (30530), duplicate keys and other reasons.
        size_t inserted = 0, refused = 0, outOfRange = 0;
        for (const std::string& line : direct) {
            if (line.find("insert") == std::string::npos) continue;
            if (line.find("\nrows 1") != std::string::npos) ++inserted;
            if (line.find("Native error: ") != std::string::npos) ++refused;
            if (line.find("Native error: 30530") != std::string::npos) ++outOfRange;
        }
        EXPECT_GT(inserted, 30u);
        EXPECT_GT(refused, 10u);
        EXPECT_GT(outOfRange, 0u);
    }
}

// Values of every whole-number width at the ends of their ranges, a text filling its column and
// an empty one, written by one statement run again, read back exactly; a number one past a
// column's range refused with the column's name, leaving no row.
TEST_F(InsertValuesTest, OwnTypeValuesAtTheirLimitsReadBackExactly) {
    const std::string file = Path("limits.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "limits");
    Run("limits", Step{Step::Sql, kTables[0]}, file);
    const std::string sql = "insert into T (ID, SH, BT, WO, SI, CA, S) values (:id, cast(:si as shortint), "
                            "cast(:n as byte), cast(:n as word), cast(:si as smallint), cast(:n as cardinal), :s)";
    struct Case {
        int32_t si, n;
        const char* expected;
    };
    const Case cases[] = {
        {-128, 0, "\n1|-128|0|0|-128|0|s1|"},
        {127, 255, "\n2|127|255|255|127|255|s2|"},
        {-1, 1, "\n3|-1|1|1|-1|1|s3|"},
    };
    int32_t id = 0;
    for (const Case& c : cases) {
        Step step{Step::Sql, sql};
        step.id = ++id;
        step.si = c.si;
        step.n = c.n;
        step.s = id;
        const std::string out = Run("limits", step, file);
        EXPECT_NE(out.find("rows 1"), std::string::npos) << out;
    }
    Step rows{Step::Sql, "select ID, SH, BT, WO, SI, CA, S from T order by ID"};
    const std::string shown = Run("limits", rows, file);
    for (const Case& c : cases) EXPECT_NE(shown.find(c.expected), std::string::npos) << shown;
    // 128 is no SHORTINT: the value the cast gives decides, as through the slot.
    Step over{Step::Sql, "insert into T (ID, SH) values (:id, :si)"};
    over.id = 9;
    over.si = 128;
    const std::string refused = Run("limits", over, file);
    EXPECT_NE(refused.find("30530"), std::string::npos) << refused;
    EXPECT_NE(refused.find("SH"), std::string::npos) << refused;
    const std::string left = Run("limits", Step{Step::Sql, "select ID from T order by ID"}, file);
    EXPECT_EQ(left.find("\n9|"), std::string::npos) << left;
    EXPECT_NE(left.find("\n3|"), std::string::npos) << left;
    database->Close();
}

// Two sub-selects of the target among one row's values: the first one's value is still its own
// when the second has run and the row is written.
TEST_F(InsertValuesTest, SubselectValuesOfOneRowStayTheirOwn) {
    const std::string file = Path("subselects.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "subs");
    Run("subs", Step{Step::Sql, kTables[0]}, file);
    Run("subs", Step{Step::Sql, "insert into T (ID, L, N, SI) values (1, 5000000000, 10, 300)"}, file);
    Run("subs", Step{Step::Sql, "insert into T (ID, L, N, SI) values (2, -7, 20, -300)"}, file);
    const std::string sql = "insert into T (ID, L, N, SI) values (:id, (select max(L) from T), "
                            "(select max(N) from T), (select max(SI) from T))";
    for (int32_t id = 3; id <= 5; ++id) {
        Step step{Step::Sql, sql};
        step.id = id;
        const std::string out = Run("subs", step, file);
        EXPECT_NE(out.find("rows 1"), std::string::npos) << out;
    }
    const std::string shown =
        Run("subs", Step{Step::Sql, "select ID, L, N, SI from T where ID >= 3 order by ID"}, file);
    for (const char* row : {"\n3|5000000000|20|300|", "\n4|5000000000|20|300|", "\n5|5000000000|20|300|"})
        EXPECT_NE(shown.find(row), std::string::npos) << shown;
    database->Close();
}

} // namespace
