// INSERT, UPDATE and DELETE run again keeping their target table between runs (its cursor closed
// as the connection's kept cursors are: no table held, no lock) against every run opening a new
// cursor. One random script through query components (a new query object per call, the
// statements served by the database's cache) is played twice on fresh files, once each way,
// while a second process inserts, updates and deletes rows, adds and drops a column and an
// index, and drops the table and makes it again in another column order between statements:
// both plays must give the same transcript (rows affected, every error's message, the rows at
// times and at the end, the other process's outcomes, which fail if a kept target held the
// table). A statement kept in the cache outlives its connection: closed and opened again, on
// another file whose table of the same name is made otherwise, it writes that table's rows right.
#include "engine/components/query/ParameterScript.h"

#include "engine/sql/statements/KVXDataChangeFilter.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace paramscript;

namespace {

const char* const kTables[] = {
    "create table T (ID integer not null primary key, S varchar(6), N integer default 7 minvalue -10 maxvalue 100)",
    "create table T (N integer default 8, ID integer not null primary key, S varchar(6), Z float)",
};

const char* const kChanges[] = {
    "insert into T (ID, S, N) values (:id, :s, :n)",
    "insert into T (N, ID) values (:n, :id)",
    "insert into T values (:id, :s, :n)",
    "insert into T (ID, S) select ID + 100, S from T where ID = :id",
    "update T set S = :s, N = :n where ID = :id",
    "update T set N = N + 1 where ID < :id",
    "delete from T where ID = :id",
    "delete from T where N = :n",
};

const char* const kStructures[] = {
    "alter table T add (Z2 integer default 5)", "alter table T drop column Z2", "create index TN on T (N)",
    "drop index T.TN", "create unique index TS on T (S)", "drop index T.TS", "drop table T",
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    const int32_t numbers[] = {0, 7, -10, 100, 101, 55, 3};
    const ScriptMix mix{kChanges, kStructures, 72, 78, 94, 5, 4};
    return paramscript::MakeScript(seed, count, mix, kTables, [&](Step& step, auto& pick) {
        step.id = pick(16);
        step.n = numbers[pick(std::size(numbers))];
        step.s = pick(10);
        step.nKind = pick(10) == 0 ? -1 : 0;
        step.sKind = pick(10) == 0 ? -1 : pick(8) == 0 ? 1 : 0;
    });
}

class KeptTargetTest : public ParameterScriptTest {
protected:
    KeptTargetTest() : ParameterScriptTest("kept-target") {}
    ~KeptTargetTest() override {
        TKVXSQLDataChange::OpenTargetEveryRun = false;
        TKVXChangeFilter::ClearedThroughCursorCall = false;
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool kept, const std::string& name,
                                  int64_t& keptOpens) {
        TKVXSQLDataChange::OpenTargetEveryRun = !kept;
        const int64_t before = TKVXSQLDataChange::KeptTargetOpens;
        size_t hits = 0;
        std::vector<std::string> transcript = ParameterScriptTest::Play(script, kTables[0], {}, name, hits);
        keptOpens = TKVXSQLDataChange::KeptTargetOpens - before;
        return transcript;
    }

    // Runs `sql` with :id and :s on a new query of database component "mine"; its outcome.
    std::string RunMine(const std::string& sql, int32_t id, const std::string& s, const std::string& file) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        if (fw::TParam* p = q.Params().FindParam("id")) p->SetAsInteger(id);
        if (fw::TParam* p = q.Params().FindParam("s")) p->SetAsString(s);
        return QueryTranscript(q, sql.rfind("select", 0) == 0, file);
    }
};

TEST_F(KeptTargetTest, KeptTargetsChangeWhatNewCursorsChange) {
    for (uint64_t seed : {91u, 92u, 93u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        int64_t keptOpens = 0, oldOpens = 0;
        const std::vector<std::string> kept = Play(script, true, "kept-" + std::to_string(seed) + ".kvx", keptOpens);
        const std::vector<std::string> before =
            Play(script, false, "before-" + std::to_string(seed) + ".kvx", oldOpens);
        ASSERT_TRUE(dstest::SameTranscripts(kept, before));
        // The kept path ran, and only in its own play; the script changed and refused rows, and the
        // other process changed the table's structure between statements.
        EXPECT_GT(keptOpens, 40);
        EXPECT_EQ(oldOpens, 0);
        size_t written = 0, refused = 0, structures = 0;
        for (const std::string& line : kept) {
            if (line.find("\nrows 1") != std::string::npos) ++written;
            if (line.find("Native error: ") != std::string::npos) ++refused;
        }
        for (size_t i = 0; i < script.size(); ++i)
            if (script[i].other && script[i].sql.find(" table ") != std::string::npos && kept[i] == "0 other 0")
                ++structures;
        EXPECT_GT(written, 30u);
        EXPECT_GT(refused, 5u);
        EXPECT_GT(structures, 3u);
    }
}

// The kept targets' filters cleared in place around each run's row collection against through
// the cursor's setter: the same transcript under the same script and second process.
TEST_F(KeptTargetTest, FiltersClearedInPlaceChangeWhatTheCursorsClearingChanges) {
    for (uint64_t seed : {94u, 95u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 300);
        int64_t inPlaceOpens = 0, throughOpens = 0;
        const std::vector<std::string> inPlace =
            Play(script, true, "in-place-" + std::to_string(seed) + ".kvx", inPlaceOpens);
        TKVXChangeFilter::ClearedThroughCursorCall = true;
        const std::vector<std::string> through =
            Play(script, true, "through-" + std::to_string(seed) + ".kvx", throughOpens);
        TKVXChangeFilter::ClearedThroughCursorCall = false;
        ASSERT_TRUE(dstest::SameTranscripts(inPlace, through));
        EXPECT_GT(inPlaceOpens, 40);
        EXPECT_EQ(inPlaceOpens, throughOpens);
    }
}

TEST_F(KeptTargetTest, StatementOutlivingItsConnectionWritesTheNextFilesTable) {
    // Two files with a table T of other columns in another order: a cached statement's target
    // kept from one connection must never lend its definitions to the table of the next.
    const std::string fileA = Path("a.kvx"), fileB = Path("b.kvx");
    comptest::MakeDatabase(fileA);
    comptest::MakeDatabase(fileB);
    {
        auto a = OpenDatabase(fileA, "setup-a");
        ASSERT_EQ(Exec("setup-a", "create table T (ID integer not null primary key, S varchar(8))"), "");
        a->Close();
        auto b = OpenDatabase(fileB, "setup-b");
        ASSERT_EQ(Exec("setup-b", "create table T (Q varchar(3), S varchar(8), N integer, ID integer)"), "");
        b->Close();
    }
    auto mine = std::make_unique<TKVXDatabase>(&owner_);
    mine->SetDatabaseName("mine");
    mine->MultiUser = true;
    mine->SilentMode = true;
    std::vector<std::string> rowsA, rowsB;
    const int64_t before = TKVXSQLDataChange::KeptTargetOpens;
    int32_t id = 0;
    for (int cycle = 0; cycle < 8; ++cycle) {
        const bool onA = cycle % 2 == 0;
        const std::string& file = onA ? fileA : fileB;
        mine->SetDatabaseFileName(file);
        mine->Open();
        for (int i = 0; i < 3; ++i) {
            ++id;
            const std::string s = "v" + std::to_string(id);
            ASSERT_EQ(RunMine("insert into T (ID, S) values (:id, :s)", id, s, file), "rows 1");
            ASSERT_EQ(RunMine("update T set S = :s where ID = :id", id, s + "u", file), "rows 1");
            (onA ? rowsA : rowsB).push_back(onA ? std::to_string(id) + "|" + s + "u|" : "NULL|" + s + "u|NULL|" +
                                                                                         std::to_string(id) + "|");
        }
        ASSERT_EQ(RunMine("delete from T where ID = :id", id, "", file), "rows 1");
        (onA ? rowsA : rowsB).pop_back();
        std::string expect;
        for (const std::string& row : onA ? rowsA : rowsB) expect += row + "\n";
        // The rows below the line of columns.
        const std::string shown = RunMine("select * from T order by ID", 0, "", file);
        const size_t columns = shown.find('\n');
        ASSERT_NE(columns, std::string::npos) << shown;
        EXPECT_EQ(shown.substr(columns + 1), expect) << "cycle " << cycle;
        mine->Close();
    }
    // Within each connection the statements ran on the targets they kept.
    EXPECT_GE(TKVXSQLDataChange::KeptTargetOpens - before, 8);
}

} // namespace
