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
//
// The same scripts compare statements whose table cursors, closed, the session keeps for the next
// statement on the table with statements that make and free a cursor each time; a kept cursor is
// seen by nothing (another process's structure changes, this process's drops and exclusive opens),
// and comes back as a new cursor is.
//
// They also compare opens that leave the catalogue lock out, or hold it in the process alone,
// with opens that take its byte: on files no other process writes, and beside another process
// where a lock this process holds on the table (a transaction's, an open component's) keeps the
// other from dropping, renaming or altering it; the other process must be refused and allowed
// the very same steps.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/table/KVXTable.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/statements/KVXKeptRerun.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/index/KVXSearchCondition.h"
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
// What a play's opens did, from the file's database data at its end.
struct OpenCounts {
    uint64_t listReads = 0;      // the table list read from the file
    uint64_t knownHeaders = 0;   // a woken table's counters kept
    uint64_t catalogLocks = 0;   // catalogue locks taken
    uint64_t quietCatalog = 0;   // of them, held in the process alone
    uint64_t knownIdle = 0;      // idle tables opened without a look at the catalogue
};

class KeptTablesTest : public DataSetTest {
protected:
    // The leaves close their tables after every run (the paths these tests look at) unless a
    // test leaves them open.
    KeptTablesTest() : DataSetTest("kept-tables") { TKVXAOTable::KeepOpenBetweenRuns = false; }

    ~KeptTablesTest() override {
        TKVXAOTable::KeepOpenBetweenRuns = true;
        TKVXDiskDatabaseData::KeepTablesLoaded = true;
        TKVXDiskDatabaseData::TrustKnownTableState = true;
        TKVXLocalCursor::KeepClosedCursors = true;
        SetQuickAttach(true);
        SetCheapReattach(true);
        SetNotedLoadState(true);
        SetIdleStamp(true);
    }

    // An idle table woken and given back by its stamp, a cursor's close searching the table's
    // lists once, and a dropped range walk kept as the cursor's spare; or every check made, the
    // lists searched twice, and every walk freed and made anew.
    static void SetIdleStamp(bool on) {
        TKVXDiskTableData::WakeOnIdleStamp = on;
        TKVXDiskTableData::RemoveCursorSearchesOnce = on;
        TKVXCursor::KeepSpareRangeWalk = on;
    }

    // A kept cursor's shown fields and record sizes taken as its last load noted them, and a
    // statement's read lock counted covered from its grant; or compared, worked out and asked.
    static void SetNotedLoadState(bool on) {
        TKVXLocalCursor::NoteLoadedState = on;
        TKVXDiskTableData::CoverReadLockAtGrant = on;
    }

    // The idle entry reused and the shared lock decided in one pass, or both the old way.
    static void SetQuickAttach(bool on) {
        TKVXDiskTableData::ReuseIdleEntry = on;
        TKVXDatabaseTableLockManager::OnePassDecision = on;
    }

    // A statement's table attached again cheaply (an open table's entry left in the kept set, a
    // kept cursor's own definitions left in place), or the way before.
    static void SetCheapReattach(bool on) {
        TKVXDiskTableData::EntryStaysAwake = on;
        TKVXLocalCursor::CheapReopen = on;
    }

    // Plays random scripts (each file mode, a table component holding A from the middle on) and a
    // script of exclusive opens right after statements, once per setting of `setQuick`: the
    // transcripts agree (see the tests below).
    void ExpectAttachPathsAgree(void (*setQuick)(bool), const std::string& tag);

    // Two plays of one script gave the same transcript, and the script did what it is meant to:
    // rows read, and both processes' changes refused and done.
    static void ExpectSameTranscripts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        ASSERT_TRUE(dstest::SameTranscripts(a, b));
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
    // `counts`: what this process's opens did. `holdA`: a table component keeps A open from
    // that statement on (to the end of the play; -1: never).
    std::vector<std::string> Play(const std::vector<Step>& script, bool keepLoaded, const std::string& fileName,
                                  size_t& idleSeen, FileMode mode = FileMode::Shared, bool trust = true,
                                  OpenCounts* counts = nullptr, int holdA = -1) {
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
        std::unique_ptr<TKVXTable> held;
        for (size_t i = 0; i < script.size(); ++i) {
            const Step& step = script[i];
            if (static_cast<int>(i) == holdA) {
                held = std::make_unique<TKVXTable>(&owner_);
                held->SetDatabaseName("mine");
                held->SetTableName("A");
                try {
                    held->Open();
                    transcript.push_back("held " + std::to_string(held->RecordCount()));
                } catch (const std::exception& e) {
                    transcript.push_back(std::string("held error ") + e.what());
                    held.reset();
                }
            }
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
        if (counts) {
            if (TKVXDiskDatabaseData* data = TKVXDiskDatabaseData::FindInProcessList(file)) {
                *counts = {data->TableListReads(), data->KnownHeaderOpens, data->CatalogLocks(),
                           data->QuietCatalogLocks(), data->KnownIdleOpens};
            }
        }
        held.reset();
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
            OpenCounts countsTrusted, countsFormer;
            const std::string name = std::string(label) + "-" + std::to_string(seed);
            const std::vector<std::string> trusted =
                Play(script, true, "trusted-" + name + ".kvx", idleTrusted, mode, true, &countsTrusted);
            const std::vector<std::string> former =
                Play(script, true, "former-" + name + ".kvx", idleFormer, mode, false, &countsFormer);
            EXPECT_GT(idleTrusted, script.size() / 2);
            // The trusted state was used: the list beside another process or on an exclusive
            // file (one user's opens trusted it before), the counters on a file had alone.
            if (mode != FileMode::SingleUser) {
                EXPECT_LT(countsTrusted.listReads, countsFormer.listReads);
            }
            if (mode != FileMode::Shared) {
                EXPECT_GT(countsTrusted.knownHeaders, script.size() / 4);
            }
            EXPECT_EQ(countsFormer.knownHeaders, 0u);
            // On a file no other process writes, idle tables open without the catalogue and
            // other opens hold it in the process alone; beside another process, opens inside
            // this process's transactions of a table it changed in them take none.
            if (mode == FileMode::Shared) {
                EXPECT_EQ(countsTrusted.quietCatalog, 0u);
                EXPECT_GT(countsTrusted.knownIdle, 0u);
            } else {
                EXPECT_GT(countsTrusted.quietCatalog, 10u);
                EXPECT_GT(countsTrusted.knownIdle, script.size() / 4);
            }
            EXPECT_EQ(countsFormer.quietCatalog, 0u);
            EXPECT_EQ(countsFormer.knownIdle, 0u);
            ExpectSameTranscripts(trusted, former);
        }
    }
}

// Statements that open a table this process's transaction changed, or that a table component
// of this process holds open, take no catalogue lock on a shared file: the locks held keep the
// other process from dropping, renaming or altering the table. Against the opens that take it:
// the same transcripts, and the other process refused and allowed the very same steps.
TEST_F(KeptTablesTest, OpensUnderHeldLocksSeeWhatOpensUnderTheCatalogueSee) {
    using P = std::vector<std::pair<std::string, int32_t>>;
    const std::vector<Step> script = {
        {"insert into A (K, V, N) values (:k, 'v', :n)", P{{"k", 101}, {"n", 1}}, false, 1},
        {"insert into B (K, W) values (:k, :w)", P{{"k", 101}, {"w", 3}}},
        {"select * from A where K = :k", P{{"k", 101}}},
        {"drop table B", {}, true},
        {"alter table A add (X integer default 5)", {}, true},
        {"rename table A to A2", {}, true},
        {"insert into A (K, V, N) values (:k, 'w', :n)", P{{"k", 7}, {"n", 2}}, true},
        {"update A set N = N + :n where K = :k", P{{"n", 1}, {"k", 101}}},
        {"select count(*) as C, sum(W) as S from B", {}},
        {"insert into B (K, W) values (:k, :w)", P{{"k", 102}, {"w", 4}}, false, 2},
        {"drop table B", {}, true},
        {"create table B (W integer, K integer)", {}, true},
        {"alter table A add (X integer default 5)", {}, true},
        {"insert into B (K, W) values (:k, :w)", P{{"k", 103}, {"w", 5}}, false, 1},
        {"select * from A order by K", {}},
        {"select * from B", {}},
        {"insert into A (K, V, N) values (:k, 'z', :n)", P{{"k", 104}, {"n", 3}}},
        {"select * from A where K = :k", P{{"k", 104}}},
        {"rename table A to A2", {}, true},
        {"select * from B", {}, false, 3},
        {"rename table A to A2", {}, true},
        {"select * from A", {}},
        {"rename table A2 to A", {}, true},
        {"select K, X from A order by K", {}},
        // From here a table component holds A open.
        {"select * from A where K = :k", P{{"k", 4}}},
        {"insert into A (K, V, N) values (:k, 'h', :n)", P{{"k", 105}, {"n", 4}}},
        {"alter table A drop column X", {}, true},
        {"drop table A", {}, true},
        {"update A set N = :n where K = :k", P{{"n", 9}, {"k", 105}}},
        {"insert into A (K, V, N) values (:k, 'o', :n)", P{{"k", 106}, {"n", 5}}, true},
        {"select * from A order by K", {}},
    };
    const int holdFrom = 24;
    // The other process's steps, in order: refused while this process's transaction holds A and
    // B, allowed once it ended, refused again on A while a component holds it open.
    const std::vector<std::string> otherOutcomes = {"other 1", "other 1", "other 1", "other 1", "other 0",
                                                    "other 0", "other 0", "other 1", "other 0", "other 0",
                                                    "other 1", "other 1", "other 0"};
    std::vector<std::string> plays[2];
    OpenCounts counts[2];
    for (int trust = 0; trust < 2; ++trust) {
        size_t idle = 0;
        plays[trust] = Play(script, true, "held-" + std::to_string(trust) + ".kvx", idle, FileMode::Shared,
                            trust == 1, &counts[trust], holdFrom);
    }
    ASSERT_TRUE(dstest::SameTranscripts(plays[0], plays[1]));
    std::vector<std::string> others;
    for (const std::string& line : plays[1])
        if (line.rfind("other ", 0) == 0) others.push_back(line);
    EXPECT_EQ(others, otherOutcomes);
    // B as the other process made it again (its columns in the new order), and A's rows: the
    // transaction's, and none of the rolled-back one.
    EXPECT_NE(plays[1][15].find("W:3:0 K:3:0 \n5|103|"), std::string::npos) << plays[1][15];
    EXPECT_NE(plays[1].back().find("105|h|9|5|"), std::string::npos) << plays[1].back();
    EXPECT_EQ(plays[1].back().find("104|"), std::string::npos) << plays[1].back();
    EXPECT_GT(counts[1].knownIdle, 3u);
    EXPECT_LT(counts[1].catalogLocks + 6, counts[0].catalogLocks);
    EXPECT_EQ(counts[0].knownIdle, 0u);
}

// The catalogue held in the process alone excludes the process's other holders as the byte does:
// either way round the second lock is refused, and an unlock of a catalogue not held fails.
TEST_F(KeptTablesTest, AQuietCatalogueRefusesTheProcessAsTheByteDoes) {
    for (FileMode mode : {FileMode::SingleUser, FileMode::Shared}) {
        const std::string file = Path("catalogue-" + std::to_string(static_cast<int>(mode)) + ".kvx");
        comptest::MakeDatabase(file);
        auto database = OpenAs(file, "mine", mode);
        TKVXDiskDatabaseData* data = TKVXDiskDatabaseData::FindInProcessList(file);
        ASSERT_NE(data, nullptr);
        auto refused = [&](bool forOpen, int32_t code) {
            try {
                data->LockCatalog(forOpen);
            } catch (const EKVXException& e) {
                return e.NativeError == code;
            }
            return false;
        };
        for (const auto& [first, second] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
            const uint64_t quiet = data->QuietCatalogLocks();
            data->LockCatalog(first);
            EXPECT_EQ(data->QuietCatalogLocks() - quiet, first && mode == FileMode::SingleUser ? 1u : 0u);
            EXPECT_TRUE(refused(second, 20210));
            data->UnlockCatalog();
            try {
                data->UnlockCatalog();
                ADD_FAILURE() << "a second unlock went through";
            } catch (const EKVXException& e) {
                EXPECT_EQ(e.NativeError, 20211);
            }
            data->LockCatalog(second);
            data->UnlockCatalog();
        }
        database->Close();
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
        ASSERT_TRUE(dstest::SameTranscripts(outcomes[0], outcomes[1]));
        // Rows numbered past the rolled-back ones would show 4 and 7 here.
        EXPECT_NE(outcomes[1].back().find("|\n3|6|\n"), std::string::npos) << outcomes[1].back();
    }
}


// Statements whose closed table cursors the session keeps and hands out again against statements
// that make a cursor each time: the same transcripts on a shared file beside another process and
// on files the process has alone (a second connection changing them), with structure changes,
// drops and tables made again between statements, and transactions.
TEST_F(KeptTablesTest, KeptCursorsSeeWhatNewCursorsSee) {
    const std::pair<FileMode, const char*> modes[] = {
        {FileMode::Shared, "shared"}, {FileMode::SingleUser, "single"}, {FileMode::Exclusive, "exclusive"}};
    for (const auto& [mode, label] : modes) {
        for (uint64_t seed : {31u, 32u}) {
            SCOPED_TRACE(std::string(label) + " seed " + std::to_string(seed));
            const std::vector<Step> script = MakeScript(seed, 260);
            const std::string name = std::string(label) + "-" + std::to_string(seed);
            size_t idle = 0;
            TKVXLocalCursor::KeepClosedCursors = true;
            const int64_t reusedBefore = TKVXKeptCursors::Reused;
            const std::vector<std::string> kept = Play(script, true, "cursors-kept-" + name + ".kvx", idle, mode);
            const int64_t reused = TKVXKeptCursors::Reused - reusedBefore;
            TKVXLocalCursor::KeepClosedCursors = false;
            const std::vector<std::string> made = Play(script, true, "cursors-made-" + name + ".kvx", idle, mode);
            EXPECT_EQ(TKVXKeptCursors::Reused - reusedBefore, reused);
            TKVXLocalCursor::KeepClosedCursors = true;
            EXPECT_GT(reused, static_cast<int64_t>(script.size() / 4));
            ExpectSameTranscripts(kept, made);
        }
    }
}

// A kept cursor holds no lock and is listed by no table: right after statements left cursors on
// A and B with the session, the other process alters, empties, drops and makes them again, this
// process drops, empties and opens them exclusively, each allowed as with no cursor kept; a
// statement after each sees the table as it is now. Both ways give the same transcript.
TEST_F(KeptTablesTest, AKeptCursorIsSeenByNothing) {
    using P = std::vector<std::pair<std::string, int32_t>>;
    const std::vector<Step> script = {
        {"select * from A where K = :k", P{{"k", 4}}},
        {"insert into B (K, W) values (:k, :w)", P{{"k", 40}, {"w", 1}}},
        {"update A set N = N + :n where K = :k", P{{"n", 1}, {"k", 4}}},
        {"alter table A add (X integer default 5)", {}, true},
        {"select * from A where K = :k", P{{"k", 4}}},
        {"truncate table B", {}, true},
        {"select * from B", {}},
        {"drop table B", {}, true},
        {"select * from B", {}},
        {"create table B (W integer, K integer)", {}, true},
        {"insert into B (K, W) values (:k, :w)", P{{"k", 41}, {"w", 2}}},
        {"select * from B", {}},
        {"delete from A where K = :k", P{{"k", 6}}},
        {"drop table A", {}, true},
        {"select * from A", {}},
        {"create table A (V varchar(5), K integer)", {}, true},
        {"insert into A (K, V) values (:k, 'a')", P{{"k", 1}}},
        {"select * from A", {}},
        {"drop table A", {}},
        {"create table A (K integer, N integer)", {}},
        {"insert into A (K, N) values (:k, :n)", P{{"k", 2}, {"n", 3}}},
        {"truncate table B", {}},
        {"select * from A", {}},
        {"select * from B", {}},
    };
    std::vector<std::string> plays[2];
    for (int keep = 0; keep < 2; ++keep) {
        TKVXLocalCursor::KeepClosedCursors = keep == 1;
        size_t idle = 0;
        plays[keep] = Play(script, true, "unseen-" + std::to_string(keep) + ".kvx", idle);
    }
    TKVXLocalCursor::KeepClosedCursors = true;
    ASSERT_TRUE(dstest::SameTranscripts(plays[0], plays[1]));
    // Every change of the other process and of this one was allowed.
    for (const std::string& line : plays[1]) {
        EXPECT_NE(line, "other 1");
        if (line.rfind("drop table", 0) == 0 || line.rfind("truncate", 0) == 0) {
            EXPECT_EQ(line.find("\nerror "), std::string::npos) << line;
        }
    }
    EXPECT_NE(plays[1][4].find("|5|"), std::string::npos) << plays[1][4];
    EXPECT_NE(plays[1][8].find("\nerror "), std::string::npos) << plays[1][8];
    EXPECT_NE(plays[1][11].find("W:3:0 K:3:0 \n2|41|"), std::string::npos) << plays[1][11];
    EXPECT_NE(plays[1].back().find("\n"), std::string::npos);
}

// A cursor taken back from the session is what a new cursor is, whatever the statements before
// left on it (a filter, a range walk, a temporary index, a projection, a join's lookups, changed
// rows): every setting and state field a user can see, and, once opened, the same definitions,
// record sizes and first row as a new cursor opened on the table.
TEST_F(KeptTablesTest, ATakenCursorIsANewCursor) {
    const std::string file = Path("as-new.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "mine");
    for (const char* sql : {"create table A (K integer, V varchar(20), N integer, M memo)",
                            "create unique index AK on A (K)", "create table B (K integer, W integer)",
                            "insert into A (K, V, N) values (1, 'x', 2)", "insert into A (K, V, N) values (2, 'y', 1)",
                            "insert into B (K, W) values (1, 7)"})
        Run("mine", Step{sql, {}, false, 0}, file);
    // The selects' kept plans give their leaves' cursors to the session as each run ends (a leaf
    // otherwise keeps its closed cursor for its plan's next run).
    TKVXAOTable::ReopenThroughContext = true;
    for (const char* sql : {"select K, V from A where K > 0 order by N", "select distinct V from A",
                            "select A.K, B.W from A inner join B on A.K = B.K where A.N > 0",
                            "update A set N = N + 1 where K = 1", "delete from B where K = 9",
                            "select * from A where V = 'y'"})
        Run("mine", Step{sql, {}, false, 0}, file);
    TKVXAOTable::ReopenThroughContext = false;
    TKVXLocalSession* session = database->LocalSession();
    ASSERT_NE(session, nullptr);
    ASSERT_GT(session->KeptCursors.Count(), 1u);
    for (const char* table : {"A", "B"}) {
        SCOPED_TRACE(table);
        std::unique_ptr<TKVXLocalCursor> taken = session->KeptCursors.Take(table);
        ASSERT_NE(taken, nullptr);
        ASSERT_TRUE(taken->HoldsKeptRecords());
        TKVXLocalCursor fresh;
        auto same = [&](const TKVXCursor& a, const TKVXCursor& b) {
            EXPECT_EQ(a.KeepVisibleFields, b.KeepVisibleFields);
            EXPECT_EQ(a.TableName, b.TableName);
            EXPECT_EQ(a.IndexName, b.IndexName);
            EXPECT_EQ(a.IndexId, b.IndexId);
            EXPECT_EQ(a.ReadOnly, b.ReadOnly);
            EXPECT_EQ(a.Exclusive, b.Exclusive);
            EXPECT_EQ(a.InMemory, b.InMemory);
            EXPECT_EQ(a.Temporary, b.Temporary);
            EXPECT_EQ(a.TableOpen, b.TableOpen);
            EXPECT_EQ(a.CurrentRecord == nullptr, b.CurrentRecord == nullptr);
            EXPECT_EQ(a.ScratchRecord, b.ScratchRecord);
            EXPECT_EQ(a.OldRecord == nullptr, b.OldRecord == nullptr);
            EXPECT_EQ(a.BlobStreams.size(), b.BlobStreams.size());
            EXPECT_EQ(a.FilterBitmap == nullptr, b.FilterBitmap == nullptr);
            // A search's resume point is made when missing; one kept cleared remembers nothing.
            auto noResume = [](const TKVXCursor& c) {
                return !c.SearchResume || (c.SearchResume->IndexId == -1 && c.SearchResume->LeafIndexId == -1 &&
                                           c.SearchResume->StoredChangeCounter == -1);
            };
            EXPECT_TRUE(noResume(a));
            EXPECT_TRUE(noResume(b));
            EXPECT_EQ(a.TableLockHeld, b.TableLockHeld);
            EXPECT_EQ(a.DeferredCommit, b.DeferredCommit);
            EXPECT_EQ(a.DisableTempFiles, b.DisableTempFiles);
            EXPECT_EQ(a.LastResult, b.LastResult);
            EXPECT_EQ(a.ResultMessage, b.ResultMessage);
            EXPECT_EQ(a.RecordBufferSize, b.RecordBufferSize);
            EXPECT_EQ(a.RecordDataSize, b.RecordDataSize);
            EXPECT_EQ(a.KeyBufferSize, b.KeyBufferSize);
            EXPECT_EQ(a.SearchKeyFieldCount, b.SearchKeyFieldCount);
            EXPECT_EQ(a.FirstFieldOffset, b.FirstFieldOffset);
            EXPECT_EQ(a.BookmarkOffset, b.BookmarkOffset);
            EXPECT_EQ(a.FilterExpression == nullptr, b.FilterExpression == nullptr);
            EXPECT_EQ(a.SecondFilterExpression, b.SecondFilterExpression);
            EXPECT_EQ(a.SearchKey, b.SearchKey);
            EXPECT_EQ(a.RangeStart, b.RangeStart);
            EXPECT_EQ(a.RangeEnd, b.RangeEnd);
            EXPECT_EQ(a.RangeStartExclusive, b.RangeStartExclusive);
            EXPECT_EQ(a.RangeEndExclusive, b.RangeEndExclusive);
            EXPECT_EQ(a.RangeStartFieldCount, b.RangeStartFieldCount);
            EXPECT_EQ(a.RangeEndFieldCount, b.RangeEndFieldCount);
            EXPECT_EQ(a.DistinctFieldCount, b.DistinctFieldCount);
            EXPECT_EQ(a.CurrentRecordId, b.CurrentRecordId);
            EXPECT_EQ(a.FilterWalk.Valid, b.FilterWalk.Valid);
            EXPECT_EQ(a.FilterWalk.Filter, b.FilterWalk.Filter);
            EXPECT_EQ(a.RangeWalk == nullptr, b.RangeWalk == nullptr);
            EXPECT_EQ(a.Bof, b.Bof);
            EXPECT_EQ(a.Eof, b.Eof);
            EXPECT_EQ(static_cast<bool>(a.FilterCallback), static_cast<bool>(b.FilterCallback));
            EXPECT_EQ(a.Session, b.Session);
        };
        same(*taken, fresh);
        EXPECT_FALSE(taken->HoldsEditLocks());
        // Opened as a statement opens it: the same as a new cursor opened beside it.
        for (TKVXLocalCursor* c : {taken.get(), &fresh}) {
            c->Session = session;
            c->TableName = table;
            c->ReadOnly = true;
            c->OpenTable();
            if (!c->CurrentRecord) c->CurrentRecord = c->NewRecordBuffer();
            if (!c->OldRecord) c->OldRecord = c->NewRecordBuffer();
        }
        same(*taken, fresh);
        ASSERT_EQ(taken->FieldDefs->Count(), fresh.FieldDefs->Count());
        ASSERT_EQ(taken->VisibleFieldDefs->Count(), fresh.VisibleFieldDefs->Count());
        for (int32_t i = 0; i < fresh.VisibleFieldDefs->Count(); ++i) {
            EXPECT_EQ(taken->VisibleFieldDefs->Items(i)->Name, fresh.VisibleFieldDefs->Items(i)->Name);
            EXPECT_EQ(taken->VisibleFieldDefs->Items(i)->TableFieldNo, i);
        }
        ASSERT_EQ(taken->IndexDefs->Count(), fresh.IndexDefs->Count());
        EXPECT_EQ(std::vector<uint8_t>(taken->CurrentRecord, taken->CurrentRecord + taken->RecordBufferSize),
                  std::vector<uint8_t>(taken->RecordBufferSize, 0));
        for (TKVXLocalCursor* c : {taken.get(), &fresh}) {
            c->First();
            ASSERT_EQ(c->GetRecord(krmNext), krrFound);
        }
        EXPECT_EQ(taken->CurrentRecordId, fresh.CurrentRecordId);
        EXPECT_EQ(std::vector<uint8_t>(taken->CurrentRecord, taken->CurrentRecord + taken->RecordBufferSize),
                  std::vector<uint8_t>(fresh.CurrentRecord, fresh.CurrentRecord + fresh.RecordBufferSize));
        for (TKVXLocalCursor* c : {taken.get(), &fresh}) {
            c->CloseTable();
            c->FreeRecordBuffer(c->CurrentRecord);
            c->FreeRecordBuffer(c->OldRecord);
        }
    }
    database->Close();
}

} // namespace

// A table data's idle entry reused from close to close, and a shared lock decided in one pass
// over the session's list, against a new entry allocated at every close and the lock decided by
// separate passes: the same transcripts on a shared file beside another process and on files the
// process has alone, with structure changes, drops, renames and tables made again between
// statements; from the middle of each script on a table component holds A open, so that the
// other process's drops and alters of A are refused, and allowed again in the same steps both
// ways. The script of exclusive opens (drops and truncations by this process right after its
// statements) gives the same transcript both ways too.
void KeptTablesTest::ExpectAttachPathsAgree(void (*setQuick)(bool), const std::string& tag) {
    const std::pair<FileMode, const char*> modes[] = {
        {FileMode::Shared, "shared"}, {FileMode::SingleUser, "single"}, {FileMode::Exclusive, "exclusive"}};
    for (const auto& [mode, label] : modes) {
        for (uint64_t seed : {41u, 42u}) {
            SCOPED_TRACE(std::string(label) + " seed " + std::to_string(seed));
            const std::vector<Step> script = MakeScript(seed, 240);
            const std::string name = std::string(label) + "-" + std::to_string(seed);
            std::vector<std::string> plays[2];
            size_t idle[2] = {0, 0};
            for (int quick = 0; quick < 2; ++quick) {
                setQuick(quick == 1);
                plays[quick] = Play(script, true, tag + "-" + std::to_string(quick) + "-" + name + ".kvx",
                                    idle[quick], mode, true, nullptr, 160);
            }
            setQuick(true);
            // Tables went idle and were woken both ways.
            EXPECT_GT(idle[1], script.size() / 3);
            EXPECT_EQ(idle[0], idle[1]);
            ExpectSameTranscripts(plays[1], plays[0]);
        }
    }
    using P = std::vector<std::pair<std::string, int32_t>>;
    const std::vector<Step> exclusive = {
        {"select * from A where K = :k", P{{"k", 4}}},
        {"drop table B", {}},
        {"create table B (K integer, W integer)", {}},
        {"insert into B (K, W) values (:k, :w)", P{{"k", 1}, {"w", 2}}},
        {"alter table A add (X integer default 5)", {}, true},
        {"select * from A where K = :k", P{{"k", 4}}},
        {"truncate table B", {}},
        {"select * from B", {}},
        {"alter table A drop column X", {}},
        {"select * from A where K = :k", P{{"k", 6}}},
        {"drop table A", {}, true},
        {"select * from A", {}},
        {"create table A (K integer, N integer)", {}},
        {"insert into A (K, N) values (:k, :n)", P{{"k", 2}, {"n", 3}}},
        {"select * from A", {}},
    };
    std::vector<std::string> plays[2];
    for (int quick = 0; quick < 2; ++quick) {
        setQuick(quick == 1);
        size_t idle = 0;
        plays[quick] = Play(exclusive, true, tag + "-exclusive-" + std::to_string(quick) + ".kvx", idle);
    }
    setQuick(true);
    ASSERT_TRUE(dstest::SameTranscripts(plays[0], plays[1]));
    // This process's drops, truncations and alters (exclusive opens right after its cursors
    // closed) and the other process's were all allowed; A read after the other dropped it fails.
    for (const std::string& line : plays[1]) {
        EXPECT_NE(line, "other 1");
        if (line.rfind("drop table", 0) == 0 || line.rfind("truncate", 0) == 0 || line.rfind("alter", 0) == 0) {
            EXPECT_EQ(line.find("\nerror "), std::string::npos) << line;
        }
    }
    EXPECT_NE(plays[1][11].find("\nerror "), std::string::npos) << plays[1][11];
}

// On a file of one user a kept plan's table stays open from one run to the next, left where
// the run had it or moved aside. The random scripts (a new query per call, the second
// connection's changes, structure changes, drops, renames and tables made again, transactions
// committed and rolled back, a table component holding A from the middle on) give what they give
// when every run closes its table.
TEST_F(KeptTablesTest, TablesLeftOpenBetweenRunsSeeWhatReopenedTablesSee) {
    for (uint64_t seed : {61u, 62u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::vector<Step> script = MakeScript(seed, 260);
        // 0: closed after every run; 1: left open in place; 2: left open, moved aside.
        std::vector<std::string> plays[3];
        int64_t resumed[3] = {0, 0, 0};
        for (int open = 0; open < 3; ++open) {
            TKVXAOTable::KeepOpenBetweenRuns = open > 0;
            TKVXAOTable::KeptOpenTableInPlace = open != 2;
            const int64_t before = TKVXAOTable::ResumedOpenTables;
            size_t idle = 0;
            plays[open] = Play(script, true, "left-open-" + std::to_string(open) + "-" + std::to_string(seed) + ".kvx",
                               idle, FileMode::SingleUser, true, nullptr, 130);
            resumed[open] = TKVXAOTable::ResumedOpenTables - before;
        }
        TKVXAOTable::KeepOpenBetweenRuns = false;
        TKVXAOTable::KeptOpenTableInPlace = true;
        ExpectSameTranscripts(plays[1], plays[0]);
        ExpectSameTranscripts(plays[2], plays[0]);
        // Tables left open were taken up (the other session's changes and every structure change
        // close them in between, so not at every run), as often either way.
        EXPECT_EQ(resumed[0], 0);
        EXPECT_GT(resumed[1], 5);
        EXPECT_EQ(resumed[2], resumed[1]);
    }
}

// A table a run took up open is kept open again after the run without asking the file whether
// this process still has it alone (the keep it was taken up from found so, and so it stays while
// the session is connected). The random scripts give what they give when every keep makes every
// check, on a file of one user and beside another process (where only a transaction keeps a
// table open), and as many tables are taken up open either way.
TEST_F(KeptTablesTest, TablesKeptAgainSeeWhatTablesKeptThroughEveryCheckSee) {
    TKVXAOTable::KeepOpenBetweenRuns = true;
    const std::pair<FileMode, const char*> modes[] = {{FileMode::SingleUser, "single"}, {FileMode::Shared, "shared"}};
    for (const auto& [mode, label] : modes) {
        for (uint64_t seed : {63u, 64u}) {
            SCOPED_TRACE(std::string(label) + " seed " + std::to_string(seed));
            const std::vector<Step> script = MakeScript(seed, 260);
            // 0: kept again as it was found; 1: through every check.
            std::vector<std::string> plays[2];
            int64_t resumed[2] = {0, 0};
            int64_t alone[2] = {0, 0};
            for (int every = 0; every < 2; ++every) {
                TKVXKeptRerun::KeepAgainThroughEveryCheck = every == 1;
                const int64_t resumedBefore = TKVXAOTable::ResumedOpenTables;
                const int64_t aloneBefore = TKVXKeptRerun::KeptAgainAlone;
                size_t idle = 0;
                plays[every] = Play(script, true,
                                    "kept-again-" + std::to_string(every) + "-" + label + "-" + std::to_string(seed) +
                                        ".kvx",
                                    idle, mode, true, nullptr, 130);
                resumed[every] = TKVXAOTable::ResumedOpenTables - resumedBefore;
                alone[every] = TKVXKeptRerun::KeptAgainAlone - aloneBefore;
            }
            TKVXKeptRerun::KeepAgainThroughEveryCheck = false;
            ExpectSameTranscripts(plays[1], plays[0]);
            EXPECT_EQ(resumed[0], resumed[1]);
            EXPECT_EQ(alone[1], 0);
            if (mode == FileMode::SingleUser) {
                EXPECT_GT(resumed[0], 5);
                EXPECT_GT(alone[0], 5);
            } else {
                // Beside another process nothing is kept outside a transaction.
                EXPECT_EQ(alone[0], 0);
            }
        }
    }
    // Beside another process a transaction keeps a table open only once it holds the table's
    // change lock: not where it only read the table, but where it changed it first.
    using P = std::vector<std::pair<std::string, int32_t>>;
    const char* const point = "select * from A where K = :k";
    const std::vector<Step> transactions = {
        {point, P{{"k", 4}}, false, 1},
        {point, P{{"k", 6}}},
        {point, P{{"k", 8}}, false, 2},
        {"update B set W = :w where K = :k", P{{"w", 1}, {"k", 3}}, false, 1},
        {point, P{{"k", 4}}},
        {point, P{{"k", 6}}, false, 2},
        {"update A set N = :n where K = :k", P{{"n", 1}, {"k", 4}}, false, 1},
        {point, P{{"k", 4}}},
        {point, P{{"k", 6}}},
        {point, P{{"k", 8}}, false, 3},
        {"update A set N = 2 where K = 6", {}, true},
        {point, P{{"k", 6}}},
        {point, P{{"k", 4}}},
    };
    std::vector<std::string> plays[2];
    int64_t resumed[2] = {0, 0};
    for (int every = 0; every < 2; ++every) {
        TKVXKeptRerun::KeepAgainThroughEveryCheck = every == 1;
        const int64_t before = TKVXAOTable::ResumedOpenTables;
        size_t idle = 0;
        plays[every] = Play(transactions, true, "kept-again-transactions-" + std::to_string(every) + ".kvx", idle,
                            FileMode::Shared);
        resumed[every] = TKVXAOTable::ResumedOpenTables - before;
    }
    TKVXKeptRerun::KeepAgainThroughEveryCheck = false;
    ASSERT_TRUE(dstest::SameTranscripts(plays[0], plays[1]));
    // Taken up open only in the transaction that changed A: twice.
    EXPECT_EQ(resumed[0], 2);
    EXPECT_EQ(resumed[1], 2);
    TKVXAOTable::KeepOpenBetweenRuns = false;
}

TEST_F(KeptTablesTest, QuickAttachSeesWhatTheFormerAttachSees) { ExpectAttachPathsAgree(SetQuickAttach, "attach"); }

// The same scripts with an open table's kept-set entry left in the set (checked in place at the
// wake, filled in place at the next idle close) and a kept cursor's own definitions left in place
// (their key not worked out again, the filter bitmap kept) against the entry taken out at every
// open and put back at every close, and the definitions moved out and back.
TEST_F(KeptTablesTest, AnEntryLeftInTheSetSeesWhatATakenEntrySees) {
    ExpectAttachPathsAgree(SetCheapReattach, "reattach");
}

// The same scripts with a kept cursor's shown fields and record sizes taken as its last load
// noted them and the statement's read lock counted covered from its grant, against comparing the
// shown fields at every close, working the sizes out at every load and asking the lock manager
// at the first read.
TEST_F(KeptTablesTest, NotedLoadStateSeesWhatComparingSees) { ExpectAttachPathsAgree(SetNotedLoadState, "noted"); }

// The same scripts with idle tables woken and given back by their stamp (no file of the table
// made, opened or closed since it went idle), the lists searched once at a cursor's close and
// dropped range walks kept as spares, against the checks, searches and walks as before: the
// same transcripts, with the other process refused and allowed the same steps, and the stamp
// and the spare used.
TEST_F(KeptTablesTest, StampedIdleWakesSeeWhatCheckedWakesSee) {
    const uint64_t wakes = TKVXDiskTableData::StampedIdleWakes;
    const uint64_t givenBack = TKVXDiskTableData::StampedIdleGiveBacks;
    const uint64_t spares = TKVXCursor::SpareRangeWalksTaken;
    // Kept statements hold on to their own walks between runs; made anew at every run, theirs
    // are the walks the cursors drop and take as spares.
    TKVXSQLDataChange::ReadyTargetEveryRun = true;
    TKVXAOTable::ReadyLeafEveryRun = true;
    ExpectAttachPathsAgree(SetIdleStamp, "stamp");
    TKVXSQLDataChange::ReadyTargetEveryRun = false;
    TKVXAOTable::ReadyLeafEveryRun = false;
    EXPECT_GT(TKVXDiskTableData::StampedIdleWakes, wakes + 100);
    EXPECT_GT(TKVXDiskTableData::StampedIdleGiveBacks, givenBack + 100);
    EXPECT_GT(TKVXCursor::SpareRangeWalksTaken, spares + 20);
}

// Projections (renamed, reordered, fewer fields) of live selects remake a kept cursor's shown
// fields in place between statements that show the table's fields as they are, while a second
// connection widens and narrows the table: every statement shows the columns and rows it names,
// the same with the shown fields noted at the load as with them compared at every close.
TEST_F(KeptTablesTest, ProjectionsOnAKeptCursorAreNotTakenAsLoaded) {
    const std::vector<std::pair<std::string, bool>> script = {
        {"select * from A where K = 4", false},
        {"select K as V, V as K from A where K = 4", true},
        {"select * from A where K = 6", false},
        {"select N, K from A where K > 20 order by K", true},
        {"select * from A where K > 22 order by K", false},
        {"alter table A add (Y integer default 3)", false},
        {"select V as W from A where K = 8", true},
        {"select * from A where K = 8", false},
        {"select Y, K as Z from A where K = 8", true},
        {"select * from A where K = 8", false},
        {"alter table A drop column Y", false},
        {"select K as N, N as K from A where K < 5", true},
        {"select * from A where K < 5", false},
        {"select V from A where K = 2", true},
        {"select * from A where K = 2", false},
    };
    std::vector<std::string> plays[2];
    for (int noted = 0; noted < 2; ++noted) {
        SetNotedLoadState(noted == 1);
        const std::string file = Path("projections-" + std::to_string(noted) + ".kvx");
        comptest::MakeDatabase(file);
        auto database = OpenDatabase(file, "mine");
        auto second = OpenDatabase(file, "other");
        for (const char* sql : {"create table A (K integer, V varchar(20), N integer)", "create unique index AK on A (K)"})
            Run("mine", Step{sql, {}, false, 0}, file);
        for (int32_t k = 0; k < 30; k += 2)
            Run("mine", Step{"insert into A (K, V, N) values (:k, 'v', :n)", {{"k", k}, {"n", k * 3 % 17}}}, file);
        for (const auto& [sql, live] : script) {
            if (sql.rfind("alter", 0) == 0) {
                plays[noted].push_back(Run("other", Step{sql, {}, false, 0}, file));
                continue;
            }
            TKVXQuery q(&owner_);
            q.SetDatabaseName("mine");
            q.RequestLive = live;
            q.SetSQLText(sql);
            plays[noted].push_back(QueryTranscript(q, true, file));
        }
    }
    SetNotedLoadState(true);
    ASSERT_TRUE(dstest::SameTranscripts(plays[0], plays[1]));
    for (const std::string& play : plays[1]) EXPECT_EQ(play.find("\nerror "), std::string::npos) << play;
}

namespace {

// A kept cursor's scratch buffers (an UPDATE's and a DELETE's record read again under their
// locks) stay between its opens only while the record size does: the other process widens A
// and narrows it again between this process's changes by key, each change reads and compares
// the whole record, and the rows come out as with a new cursor at every statement.
TEST_F(KeptTablesTest, KeptScratchRecordsFollowTheRecordSize) {
    using P = std::vector<std::pair<std::string, int32_t>>;
    const std::vector<Step> script = {
        {"update A set N = N + :n where K = :k", P{{"n", 1}, {"k", 4}}},
        {"delete from A where K = :k", P{{"k", 6}}},
        {"alter table A add (X varchar(200) default 'wide')", {}, true},
        {"update A set N = N + :n where K = :k", P{{"n", 2}, {"k", 4}}},
        {"update A set X = 'changed' where K = :k", P{{"k", 8}}},
        {"delete from A where K = :k", P{{"k", 10}}},
        {"select * from A where K < :k order by K", P{{"k", 14}}},
        {"alter table A drop column X", {}, true},
        {"update A set N = N + :n where K = :k", P{{"n", 4}, {"k", 4}}},
        {"delete from A where K = :k", P{{"k", 12}}},
        {"select * from A where K < :k order by K", P{{"k", 16}}},
    };
    const std::pair<FileMode, const char*> modes[] = {{FileMode::Shared, "shared"},
                                                      {FileMode::SingleUser, "single"}};
    for (const auto& [mode, label] : modes) {
        SCOPED_TRACE(label);
        std::vector<std::string> plays[2];
        for (int keep = 0; keep < 2; ++keep) {
            TKVXLocalCursor::KeepClosedCursors = keep == 1;
            size_t idle = 0;
            plays[keep] = Play(script, true, std::string("scratch-") + label + std::to_string(keep) + ".kvx", idle, mode);
        }
        TKVXLocalCursor::KeepClosedCursors = true;
        ASSERT_TRUE(dstest::SameTranscripts(plays[0], plays[1]));
        // Both alters were allowed, and the rows show every change: K 4 went up by 1, 2 and 4
        // from its first N (12), K 8 holds the changed X, 6, 10 and 12 are gone.
        EXPECT_EQ(plays[1][2], "other 0");
        EXPECT_EQ(plays[1][7], "other 0");
        const std::string& wide = plays[1][6];
        EXPECT_NE(wide.find("\n4|first|15|wide|"), std::string::npos) << wide;
        EXPECT_NE(wide.find("\n8|first|7|changed|"), std::string::npos) << wide;
        EXPECT_EQ(wide.find("\n10|"), std::string::npos) << wide;
        const std::string& narrow = plays[1][10];
        EXPECT_NE(narrow.find("\n4|first|19|"), std::string::npos) << narrow;
        EXPECT_EQ(narrow.find("\n12|"), std::string::npos) << narrow;
        EXPECT_EQ(narrow.find("\n6|"), std::string::npos) << narrow;
    }
}

} // namespace
