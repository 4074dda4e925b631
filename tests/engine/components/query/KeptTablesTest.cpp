// Tables left loaded between statements against tables loaded afresh for every statement. One
// random script of statements through query components (a new query object per call, values as
// parameters, as the program runs them) is played twice on fresh files: once with disk tables
// kept loaded and idle after their last cursor closes, once with every open parsing the table
// again (the path before tables were kept). Between statements a second process, and at times
// this connection itself, adds and drops columns and indexes, drops and makes tables again with
// other columns, renames them, and changes rows. Both plays must give the same transcript: the
// column names, types and rows of every SELECT, the rows affected of every change, and every
// error's message.
//
// The same scripts compare an open that trusts what the process knows of the file (the table
// list in memory, a woken table's counters, an idle table's locks file left lent) with the open
// that reads them again every time: on a file shared with another process that changes it
// between statements, and on files this process has alone (one user, or exclusively), where a
// second connection of the process makes the other connection's changes.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// One statement of the script: its text and its parameters' values (all integers, -1: null).
struct Step {
    std::string sql;
    std::vector<std::pair<std::string, int32_t>> params;
    // Run by the second process (between this process's statements).
    bool other = false;
    // This process's transaction: 1 start before the statement, 2 commit after, 3 roll back after.
    int transaction = 0;
};

std::vector<Step> MakeScript(uint64_t seed, int count) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Step> script;
    const std::vector<std::string> selects = {
        "select * from A where K = :k",
        "select K, V, N from A where N > :n order by K",
        "select * from A order by K",
        "select count(*) as C, sum(W) as S from B",
        "select * from B where K = :k order by W",
        "select A.K, A.N, B.W from A inner join B on A.K = B.K where A.K < :k order by A.K, B.W",
    };
    const std::vector<std::string> changes = {
        "insert into A (K, V, N) values (:k, 'v', :n)",
        "insert into B (K, W) values (:k, :w)",
        "update A set N = N + :n where K = :k",
        "delete from B where K = :k",
        "delete from A where K = :k",
    };
    // Structure changes, by either process; a table dropped or renamed comes back a few
    // statements later (in the other columns, for B), by either process.
    const std::vector<std::string> structures = {
        "alter table A add (X integer default 5)",
        "alter table A drop column X",
        "create index IB on B (W)",
        "drop index B.IB",
        "drop table B",
        "rename table A to A2",
        "alter table A modify (V varchar(40))",
        "truncate table B",
    };
    const std::vector<std::string> madeAgain = {
        "create table B (K integer, W integer, NOTE varchar(10) default 'n')",
        "create table B (W integer, K integer)",
    };
    std::string restore;
    int restoreIn = -1;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t kind = pick(100);
        if (inTransaction) {
            // Inside this process's transaction only it changes rows and indexes (another process
            // would wait for its locks), and it ends after a few statements.
            step.sql = kind < 45   ? changes[static_cast<size_t>(pick(changes.size()))]
                       : kind < 90 ? selects[static_cast<size_t>(pick(selects.size()))]
                                   : structures[static_cast<size_t>(2 + pick(2))];
            if (pick(4) == 0) {
                step.transaction = pick(2) == 0 ? 2 : 3;
                inTransaction = false;
            }
        } else if (kind < 40) {
            step.sql = selects[static_cast<size_t>(pick(selects.size()))];
        } else if (kind < 65) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            if (pick(8) == 0) {
                step.transaction = 1;
                inTransaction = true;
            }
        } else if (kind < 85) {
            step.sql = changes[static_cast<size_t>(pick(changes.size()))];
            step.other = true;
        } else {
            step.sql = structures[static_cast<size_t>(pick(structures.size()))];
            step.other = pick(2) == 0;
        }
        if (restoreIn == 0 && !inTransaction && step.transaction == 0) {
            step.sql = restore;
            step.other = pick(2) == 0;
        }
        if (restoreIn >= 0) {
            --restoreIn;
        } else if (step.sql == "drop table B") {
            restore = madeAgain[static_cast<size_t>(pick(madeAgain.size()))];
            restoreIn = pick(4);
        } else if (step.sql == "rename table A to A2") {
            restore = "rename table A2 to A";
            restoreIn = pick(4);
        }
        for (const char* name : {"k", "n", "w"})
            if (step.sql.find(std::string(":") + name) != std::string::npos)
                step.params.emplace_back(name, pick(20) == 0 ? -1 : pick(40));
        script.push_back(step);
    }
    if (inTransaction) script.back().transaction = 2;
    return script;
}

// How the file is opened for a play.
enum class FileMode { Shared, SingleUser, Exclusive };

class KeptTablesTest : public DataSetTest {
protected:
    KeptTablesTest() : DataSetTest("kept-tables") {}

    ~KeptTablesTest() override {
        TKVXDiskDatabaseData::KeepTablesLoaded = true;
        TKVXDiskDatabaseData::TrustKnownTableState = true;
    }

    // Two plays of one script gave the same transcript, and the script did what it is meant to:
    // rows read, and both processes' changes refused and done.
    static void ExpectSameTranscripts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "statement " << i;
        size_t rows = 0, errors = 0, otherDone = 0;
        for (const std::string& line : a) {
            if (line.find("|\n") != std::string::npos) ++rows;
            if (line.find("\nerror ") != std::string::npos) ++errors;
            if (line == "other 0") ++otherDone;
        }
        EXPECT_GT(rows, 20u);
        EXPECT_GT(errors, 5u);
        EXPECT_GT(otherDone, 20u);
    }

    // A database component `name` on `file` opened as the mode says.
    std::unique_ptr<TKVXDatabase> OpenAs(const std::string& file, const std::string& name, FileMode mode) {
        if (mode == FileMode::Shared) return OpenDatabase(file, name);
        auto database = std::make_unique<TKVXDatabase>(&owner_);
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(file);
        database->MultiUser = mode == FileMode::Exclusive;
        database->Exclusive = mode == FileMode::Exclusive;
        database->SilentMode = true;
        database->Open();
        return database;
    }

    // Runs one statement through a new query object; its outcome as text.
    std::string Run(const std::string& databaseName, const Step& step, const std::string& file) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(step.sql);
        for (const auto& [name, value] : step.params) {
            fw::TParam* p = q.ParamByName(name);
            if (value < 0) {
                p->SetDataType(fw::ftInteger);
                p->Clear();
            } else {
                p->SetAsInteger(value);
            }
        }
        return QueryTranscript(q, step.sql.rfind("select", 0) == 0, file);
    }

    // Plays the script on a fresh file; the transcript of this process's statements and of the
    // other process's outcomes (as numbers: 0 done, 1 failed).
    // `trusted`: how often this process read the table list from the file, and how often an
    // open kept a woken table's counters.
    std::vector<std::string> Play(const std::vector<Step>& script, bool keepLoaded, const std::string& fileName,
                                  size_t& idleSeen, FileMode mode = FileMode::Shared, bool trust = true,
                                  std::pair<uint64_t, uint64_t>* trusted = nullptr) {
        TKVXDiskDatabaseData::KeepTablesLoaded = keepLoaded;
        TKVXDiskDatabaseData::TrustKnownTableState = trust;
        const std::string file = Path(fileName);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            for (const char* sql : {"create table A (K integer, V varchar(20), N integer)",
                                    "create unique index AK on A (K)",
                                    "create table B (K integer, W integer, NOTE varchar(10) default 'n')"})
                Run("setup", Step{sql, {}, false, 0}, file);
            for (int32_t k = 0; k < 30; k += 2)
                Run("setup", Step{"insert into A (K, V, N) values (:k, 'first', :n)", {{"k", k}, {"n", k * 3 % 17}}},
                    file);
            for (int32_t k = 0; k < 30; k += 3)
                Run("setup", Step{"insert into B (K, W) values (:k, :w)", {{"k", k}, {"w", k % 7}}}, file);
            setup->Close();
        }
        // On a shared file the other process is made while nothing of the file is open here; it
        // runs its statements when told and answers whether each ran. On a file this process has
        // alone, a second connection of the process runs them.
        auto otherStep = [&](int32_t index) -> int32_t {
            const std::string out = Run("other", script[static_cast<size_t>(index)], file);
            return out.rfind("error", 0) == 0 ? 1 : 0;
        };
        std::unique_ptr<OtherWorkstation> other;
        if (mode == FileMode::Shared) {
            other = StartOtherWorkstation(file, otherStep);
            EXPECT_TRUE(other->Started());
        }
        auto database = OpenAs(file, "mine", mode);
        std::unique_ptr<TKVXDatabase> second = mode == FileMode::Shared ? nullptr : OpenAs(file, "other", mode);
        std::vector<std::string> transcript;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            if (step.other) {
                const int32_t outcome = other ? other->Ask(static_cast<int32_t>(i)) : otherStep(static_cast<int32_t>(i));
                transcript.push_back("other " + std::to_string(outcome));
                continue;
            }
            if (step.transaction == 1) database->StartTransaction();
            transcript.push_back(step.sql + "\n" + Run("mine", step, file));
            if (step.transaction == 2 && database->InTransaction()) database->Commit(false);
            if (step.transaction == 3 && database->InTransaction()) database->Rollback();
            if (TKVXDiskDatabaseData* data = TKVXDiskDatabaseData::FindInProcessList(file)) {
                for (int32_t t = 0; t < data->TableDataCount(); ++t) {
                    if (auto* table = dynamic_cast<TKVXDiskTableData*>(data->TableDataItems(t)); table && table->Idle())
                        ++idleSeen;
                }
            }
        }
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        if (trusted) {
            TKVXDiskDatabaseData* data = TKVXDiskDatabaseData::FindInProcessList(file);
            *trusted = {data ? data->TableListReads() : 0, data ? data->KnownHeaderOpens : 0};
        }
        if (second) second->Close();
        database->Close();
        return transcript;
    }
};

TEST_F(KeptTablesTest, StatementsSeeWhatFreshlyLoadedTablesSee) {
    for (uint64_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 260);
        size_t idleKept = 0, idleFresh = 0;
        const std::vector<std::string> kept = Play(script, true, "kept-" + std::to_string(seed) + ".kvx", idleKept);
        const std::vector<std::string> fresh =
            Play(script, false, "fresh-" + std::to_string(seed) + ".kvx", idleFresh);
        // The kept path was taken, and the other never.
        EXPECT_GT(idleKept, script.size() / 2);
        EXPECT_EQ(idleFresh, 0u);
        ExpectSameTranscripts(kept, fresh);
    }
}

// The open that trusts what the process knows of the file against the open that reads it again,
// on a shared file and on files the process has alone: the same transcripts, and the table list
// read from the file less often.
TEST_F(KeptTablesTest, TrustedOpensSeeWhatOpensReadingTheFileSee) {
    const std::pair<FileMode, const char*> modes[] = {
        {FileMode::Shared, "shared"}, {FileMode::SingleUser, "single"}, {FileMode::Exclusive, "exclusive"}};
    for (const auto& [mode, label] : modes) {
        for (uint64_t seed : {21u, 22u}) {
            SCOPED_TRACE(std::string(label) + " seed " + std::to_string(seed));
            const std::vector<Step> script = MakeScript(seed, 260);
            size_t idleTrusted = 0, idleFormer = 0;
            std::pair<uint64_t, uint64_t> countsTrusted, countsFormer;
            const std::string name = std::string(label) + "-" + std::to_string(seed);
            const std::vector<std::string> trusted =
                Play(script, true, "trusted-" + name + ".kvx", idleTrusted, mode, true, &countsTrusted);
            const std::vector<std::string> former =
                Play(script, true, "former-" + name + ".kvx", idleFormer, mode, false, &countsFormer);
            EXPECT_GT(idleTrusted, script.size() / 2);
            // The trusted state was used: the list beside another process or on an exclusive
            // file (one user's opens trusted it before), the counters on a file had alone.
            if (mode != FileMode::SingleUser) {
                EXPECT_LT(countsTrusted.first, countsFormer.first);
            }
            if (mode != FileMode::Shared) {
                EXPECT_GT(countsTrusted.second, script.size() / 4);
            }
            EXPECT_EQ(countsFormer.second, 0u);
            ExpectSameTranscripts(trusted, former);
        }
    }
}

// A woken table's counters after a transaction that changed it was rolled back while no cursor
// had it open: the next rows must number and count as after an open that reads the header.
TEST_F(KeptTablesTest, CountersAfterARollbackOfAnIdleTableAreTheFiles) {
    const std::vector<Step> script = {
        {"create table C (ID autoinc, V integer)", {}},
        {"insert into C (V) values (:n)", {{"n", 1}}},
        {"insert into C (V) values (:n)", {{"n", 2}}, false, 1},
        {"insert into C (V) values (:n)", {{"n", 3}}},
        {"select * from C order by ID", {}, false, 3},
        {"insert into C (V) values (:n)", {{"n", 4}}},
        {"select count(*) as N, max(ID) as M from C", {}},
        {"insert into C (V) values (:n)", {{"n", 5}}, false, 1},
        {"delete from C where V = :n", {{"n", 1}}},
        {"select count(*) as N from C", {}, false, 3},
        {"insert into C (V) values (:n)", {{"n", 6}}},
        {"select * from C order by ID", {}},
    };
    for (FileMode mode : {FileMode::SingleUser, FileMode::Exclusive}) {
        std::vector<std::string> outcomes[2];
        for (int trust = 0; trust < 2; ++trust) {
            TKVXDiskDatabaseData::TrustKnownTableState = trust == 1;
            const std::string file =
                Path("counters-" + std::to_string(static_cast<int>(mode)) + "-" + std::to_string(trust) + ".kvx");
            comptest::MakeDatabase(file);
            auto database = OpenAs(file, "mine", mode);
            for (const Step& step : script) {
                if (step.transaction == 1) database->StartTransaction();
                outcomes[trust].push_back(step.sql + "\n" + Run("mine", step, file));
                if (step.transaction == 3 && database->InTransaction()) database->Rollback();
            }
            database->Close();
        }
        ASSERT_EQ(outcomes[0].size(), outcomes[1].size());
        for (size_t i = 0; i < outcomes[0].size(); ++i) EXPECT_EQ(outcomes[1][i], outcomes[0][i]) << "statement " << i;
        // Rows numbered past the rolled-back ones would show 4 and 7 here.
        EXPECT_NE(outcomes[1].back().find("|\n3|6|\n"), std::string::npos) << outcomes[1].back();
    }
}

} // namespace
