// Point statements (SELECT, INSERT, UPDATE and DELETE by a key) whose search key for an index of
// one four- or eight-byte column is written in place and whose found entry is noted in one copy,
// against the general key builder and the field-by-field note (KVXKeySearchLayers). One random
// script through query components (a new query object per call, statements served by the
// database's cache) is played twice on fresh files, once each way: on a shared file while a
// second process changes rows, makes and drops the indexes searched by (integer, large integer,
// float, text), adds and drops a column, and drops the table and makes it again in another column
// order between statements; and alone on a file opened exclusively. Both plays of a mode must
// give the same transcript (rows with their column names and types, rows affected, every error's
// message, the table's rows at the end).
#include "ParameterScript.h"

#include "engine/storage/index/KVXKeySearchLayers.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace paramscript;

namespace {

const char* const kTables[] = {
    "create table T (ID integer not null primary key, N integer, S varchar(6), L largeint, F float)",
    "create table T (F float, L largeint, S varchar(6), ID integer not null primary key, N integer)",
};

const char* const kChanges[] = {
    "select * from T where ID = :id",
    "select S, N from T where ID = :id",
    "select ID, F from T where L = :n",
    "select * from T where F = :f",
    "select ID from T where N = :n",
    "select ID, L from T where S = :s",
    "insert into T (ID, N, S, L, F) values (:id, :n, :s, :n, :f)",
    "insert into T (ID, N, S, L, F) values (:id, :id, :s, :id, :id)",
    "insert into T (ID, S, F) values (:id, :s, :f)",
    "update T set S = :s where ID = :id",
    "update T set N = :n, L = :n, F = :f where ID = :id",
    "update T set S = :s where L = :n",
    "delete from T where ID = :id",
    "delete from T where F = :f",
};

const char* const kStructures[] = {
    "create unique index TL on T (L)", "drop index T.TL", "create unique index TF on T (F)", "drop index T.TF",
    "create index TN on T (N)",        "drop index T.TN", "create unique index TS on T (S)", "drop index T.TS",
    "alter table T add (Z integer default 5)", "alter table T drop column Z", "drop table T",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    const int32_t numbers[] = {0, 1, 2, 3, 5, 8, -4, 2147483647};
    const ScriptMix mix{kChanges, kStructures, 78, 82, 94, 5, 3};
    return paramscript::MakeScript(seed, count, mix, kTables, [&](Step& step, auto& pick) {
        step.id = pick(14);
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(9);
        step.nKind = pick(12) == 0 ? -1 : 0;
        step.sKind = pick(12) == 0 ? -1 : 0;
    });
}

class KeySearchLayersTest : public ParameterScriptTest {
protected:
    KeySearchLayersTest() : ParameterScriptTest("key-layers") {}
    ~KeySearchLayersTest() override {
        AsBefore(false);
        KVXKeySearchLayers::CountKeysInPlace = false;
    }

    static void AsBefore(bool on) {
        KVXKeySearchLayers::KeysThroughGeneralBuilder = on;
        KVXKeySearchLayers::FoundNotedFieldByField = on;
    }

    // The script on a fresh file opened exclusively, every step run here (no second process).
    std::vector<std::string> PlayAlone(const std::vector<Step>& script, const std::string& name) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        auto database = OpenAs(file, "mine", dstest::FileMode::Exclusive);
        std::vector<std::string> transcript;
        transcript.push_back(Run("mine", Step{Step::Sql, kTables[0]}, file));
        for (const Step& step : script) {
            std::string out;
            switch (step.kind) {
            case Step::Start: out = FailureOf([&] { database->StartTransaction(); }); break;
            case Step::Commit: out = FailureOf([&] { database->Commit(false); }); break;
            case Step::Rollback: out = FailureOf([&] { database->Rollback(); }); break;
            case Step::Sql: out = step.sql + "\n" + Run("mine", step, file); break;
            }
            transcript.push_back(std::to_string(step.kind) + " " + out);
        }
        transcript.push_back(Run("mine", Step{Step::Sql, "select * from T order by ID"}, file));
        database->Close();
        return transcript;
    }

    // What shows that a transcript exercised the point statements: rows read by a key, rows
    // written, and statements refused.
    static void ExpectExercised(const std::vector<std::string>& transcript) {
        size_t found = 0, written = 0, refused = 0;
        for (const std::string& line : transcript) {
            if (line.find(" where ") != std::string::npos && line.rfind("0 select", 0) == 0 &&
                line.find("|\n") != std::string::npos)
                ++found;
            if (line.find("\nrows 1") != std::string::npos) ++written;
            if (line.find("Native error: ") != std::string::npos) ++refused;
        }
        EXPECT_GT(found, 12u);
        EXPECT_GT(written, 30u);
        EXPECT_GT(refused, 5u);
    }
};

TEST_F(KeySearchLayersTest, KeysWrittenInPlaceFindWhatTheGeneralBuilderFindsWhileAnotherProcessChangesTheTable) {
    for (uint64_t seed : {301u, 302u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 400);
        size_t hits = 0;
        AsBefore(false);
        KVXKeySearchLayers::CountKeysInPlace = true;
        KVXKeySearchLayers::KeysInPlace = 0;
        const std::vector<std::string> now =
            Play(script, kTables[0], {}, "now-" + std::to_string(seed) + ".kvx", hits);
        const int64_t inPlace = KVXKeySearchLayers::KeysInPlace;
        AsBefore(true);
        KVXKeySearchLayers::KeysInPlace = 0;
        const std::vector<std::string> before =
            Play(script, kTables[0], {}, "before-" + std::to_string(seed) + ".kvx", hits);
        const int64_t inPlaceBefore = KVXKeySearchLayers::KeysInPlace;
        AsBefore(false);
        ASSERT_TRUE(dstest::SameTranscripts(now, before));
        // The keys went in place in the new play only; the script found, wrote and refused rows.
        EXPECT_GT(inPlace, 50);
        EXPECT_EQ(inPlaceBefore, 0);
        ExpectExercised(now);
    }
}

TEST_F(KeySearchLayersTest, KeysWrittenInPlaceFindWhatTheGeneralBuilderFindsOnAFileOpenedExclusively) {
    const std::vector<Step> script = MakeScript(311, 400);
    AsBefore(false);
    KVXKeySearchLayers::CountKeysInPlace = true;
    KVXKeySearchLayers::KeysInPlace = 0;
    const std::vector<std::string> now = PlayAlone(script, "alone-now.kvx");
    EXPECT_GT(KVXKeySearchLayers::KeysInPlace, 50);
    AsBefore(true);
    const std::vector<std::string> before = PlayAlone(script, "alone-before.kvx");
    AsBefore(false);
    ASSERT_TRUE(dstest::SameTranscripts(now, before));
    ExpectExercised(now);
}

} // namespace
