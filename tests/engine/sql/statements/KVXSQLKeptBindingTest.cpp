// INSERT, UPDATE and DELETE run again on the target they kept, keeping their column numbers,
// their search's range walk object, and their WHERE and SET values bound where the target proves
// the definitions it proved when they were last looked up and bound, against every run looking
// its columns up and binding afresh.
// One random script through query components (a new query object per call, the statements served
// by the database's cache) is played twice on fresh files, once each way, while a second process
// changes rows, adds and drops the column some statements name, adds and drops indexes, and drops
// the table and makes it again in another column order between statements: both plays must give
// the same transcript (rows affected, every error's message, the rows at times and at the end).
#include "engine/components/query/ParameterScript.h"

#include "engine/sql/statements/KVXSQLData.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace paramscript;

namespace {

const char* const kTables[] = {
    "create table T (ID integer not null primary key, S varchar(6), N integer default 7 minvalue -10 maxvalue 100)",
    // The same columns in another order: rows of the same size, each field elsewhere in them.
    "create table T (N integer default 8, S varchar(6), ID integer not null primary key)",
};

const char* const kChanges[] = {
    "insert into T (ID, S, N) values (:id, :s, :n)",
    "insert into T (S, ID) values (:s, :id)",
    "insert into T (ID, Z2) values (:id, :n)",
    "update T set S = :s, N = :n where ID = :id",
    "update T set N = N + 1 where N < :n and ID > :id",
    "update T set S = S where S = :s or ID = :id",
    "update T set Z2 = :n where ID = :id",
    "update T set N = :n where Z2 = :n",
    "delete from T where ID = :id",
    "delete from T where N = :n and S <> :s",
    "delete from T where Z2 = :n",
};

const char* const kStructures[] = {
    "alter table T add (Z2 integer default 5)", "alter table T drop column Z2", "create index TN on T (N)",
    "drop index T.TN", "drop table T",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    const int32_t numbers[] = {0, 7, -10, 100, 5, 8, 3};
    const ScriptMix mix{kChanges, kStructures, 74, 80, 94, 6, 4};
    return paramscript::MakeScript(seed, count, mix, kTables, [&](Step& step, auto& pick) {
        step.id = pick(12);
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(6);
        // Now and then a parameter of another type, or none.
        step.nKind = pick(8) == 0 ? 1 : pick(12) == 0 ? -1 : 0;
        step.sKind = pick(12) == 0 ? -1 : 0;
    });
}

class KeptBindingTest : public ParameterScriptTest {
protected:
    KeptBindingTest() : ParameterScriptTest("kept-binding") {}
    ~KeptBindingTest() override { TKVXSQLDataChange::ReadyTargetEveryRun = false; }

    struct Kept {
        int64_t fields = 0, wheres = 0, walks = 0;
    };

    std::vector<std::string> Play(const std::vector<Step>& script, bool keep, const std::string& name, Kept& kept) {
        TKVXSQLDataChange::ReadyTargetEveryRun = !keep;
        const Kept before{TKVXSQLDataChange::FieldNumbersKept, TKVXSQLDataChange::WhereBindingsKept,
                          TKVXSQLDataChange::RangeWalksKept};
        size_t hits = 0;
        std::vector<std::string> transcript = ParameterScriptTest::Play(script, kTables[0], {}, name, hits);
        kept.fields = TKVXSQLDataChange::FieldNumbersKept - before.fields;
        kept.wheres = TKVXSQLDataChange::WhereBindingsKept - before.wheres;
        kept.walks = TKVXSQLDataChange::RangeWalksKept - before.walks;
        return transcript;
    }
};

TEST_F(KeptBindingTest, KeptNumbersAndBindingsChangeWhatFreshOnesChange) {
    for (uint64_t seed : {301u, 302u, 303u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 320);
        Kept kept, fresh;
        const std::vector<std::string> withKept = Play(script, true, "kept-" + std::to_string(seed) + ".kvx", kept);
        const std::vector<std::string> withFresh =
            Play(script, false, "fresh-" + std::to_string(seed) + ".kvx", fresh);
        ASSERT_TRUE(dstest::SameTranscripts(withKept, withFresh));
        // The kept path ran, and only in its own play; rows were changed, statements were refused
        // (a column gone, a value out of range), and the other process changed the structure.
        EXPECT_GT(kept.fields, 20);
        EXPECT_GT(kept.wheres, 20);
        EXPECT_EQ(fresh.fields, 0);
        EXPECT_EQ(fresh.wheres, 0);
        EXPECT_GT(kept.walks, 10);
        EXPECT_EQ(fresh.walks, 0);
        size_t written = 0, refused = 0, structures = 0;
        for (const std::string& line : withKept) {
            if (line.find("\nrows 1") != std::string::npos) ++written;
            if (line.find("Native error: ") != std::string::npos) ++refused;
        }
        for (size_t i = 0; i < script.size(); ++i)
            if (script[i].other && script[i].sql.find(" table ") != std::string::npos && withKept[i] == "0 other 0")
                ++structures;
        EXPECT_GT(written, 20u);
        EXPECT_GT(refused, 5u);
        EXPECT_GT(structures, 3u);
    }
}

} // namespace
