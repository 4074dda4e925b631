// Point DELETEs, UPDATEs and INSERTs by key, the same few statements run again and again inside
// transactions (their targets kept open between runs), on a table with a unique key, a plain
// index and a BLOB column whose longer values live on BLOB pages. A random script of them, with
// commits, rollbacks and refused statements, is played on a file had by this process alone
// (where a lone row is deleted from the bytes its look-up left in the buffer) and on a shared
// file with another process changing and reading the table between transactions. Each play must
// leave the rows of a model of the script, every index must find the rows a look at every row
// finds, no cursor may stay kept open once a transaction is over, and kvxctl must find the file
// sound (no BLOB page lost or freed twice); a play that reads every row again before changing it
// must give the same transcript, and so must one whose commits ask every kept cursor whether its
// file is had alone (also where that was found before), keeping as many targets past each commit.
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/disktable/KVXDiskEngineTable.h"
#include "engine/storage/file/KVXHeldChangedPage.h"
#include "engine/storage/file/KVXOwnPagePeeks.h"
#include "engine/components/query/ParameterScript.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"
#include "support/FileCheck.h"
#include "support/SplitMix.h"

#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

using dstest::FileMode;

namespace {

struct Row {
    int32_t n;
    std::string b;
    bool operator==(const Row&) const = default;
};
using Model = std::map<int32_t, Row>;

// A value of B for a number: none, a few bytes, or more than a page holds.
std::string BlobOf(uint32_t v) {
    switch (v % 4) {
    case 0: return "";
    case 1: return "short" + std::to_string(v);
    case 2: return std::string(3000 + v % 97, static_cast<char>('a' + v % 26));
    default: return std::string(9000 + v % 89, static_cast<char>('A' + v % 26));
    }
}

struct Played {
    std::vector<std::string> transcript;
    int64_t lone = 0;
    // Commits after which targets stayed kept (a file had alone), and how many stayed after
    // each commit.
    int32_t keptPastCommit = 0;
    std::vector<int32_t> keptAfterCommits;
};

class PointChangeTest : public dstest::DataSetTest {
protected:
    PointChangeTest() : DataSetTest("point-change") {}
    ~PointChangeTest() override {
        TKVXLocalCursor::ReadRowAgainBeforeChange = false;
        TKVXLocalCursor::AskHadAloneAtEveryCommit = false;
    }

    // A point statement through a new query (the database's statement cache gives it the kept
    // statement): "rows n" or "error ...".
    static std::string Change(const std::string& database, const std::string& sql, int32_t id, int32_t n,
                              const std::string& b) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName(database);
        q.SetSQLText(sql);
        q.ParamByName("id")->SetAsInteger(id);
        if (fw::TParam* p = q.Params().FindParam("n")) p->SetAsInteger(n);
        if (fw::TParam* p = q.Params().FindParam("b")) {
            if (b.empty()) {
                p->SetDataType(fw::ftBlob);
                p->Clear();
            } else {
                p->SetAsBlob(b);
            }
        }
        try {
            q.ExecSQL();
            return "rows " + std::to_string(q.RowsAffected());
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
    }

    static std::vector<int32_t> Ids(const std::string& database, const std::string& sql, int32_t v) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName(database);
        q.SetSQLText(sql);
        if (fw::TParam* p = q.Params().FindParam("v")) p->SetAsInteger(v);
        std::vector<int32_t> ids;
        q.Open();
        for (q.First(); !q.Eof(); q.Next()) ids.push_back(q.Fields()[0]->AsInteger());
        q.Close();
        return ids;
    }

    // The table against the model: every row by a look at every row, each key through the unique
    // index, each N value through the plain one.
    void Check(const Model& model, const std::string& when) {
        SCOPED_TRACE(when);
        Model stored;
        {
            TKVXQuery all(nullptr);
            all.SetDatabaseName("mine");
            all.SetSQLText("select ID, N, B from T");
            all.Open();
            for (all.First(); !all.Eof(); all.Next())
                stored[all.Fields()[0]->AsInteger()] = {all.Fields()[1]->AsInteger(),
                                                        all.Fields()[2]->IsNull() ? "" : all.Fields()[2]->AsString()};
            all.Close();
        }
        ASSERT_EQ(stored.size(), model.size());
        ASSERT_TRUE(stored == model);
        for (int32_t n = 0; n < 5; ++n) {
            std::vector<int32_t> want;
            for (const auto& [id, row] : model)
                if (row.n == n) want.push_back(id);
            EXPECT_EQ(Ids("mine", "select ID from T where N = :v order by ID", n), want) << "N = " << n;
        }
        for (const auto& [id, row] : model)
            ASSERT_EQ(Ids("mine", "select ID from T where ID = :v", id), std::vector<int32_t>{id});
    }

    bool Sound(const std::string& file) {
        std::string text;
        const bool ok = quortest::ToolFindsFileSound(KVXCTL_PATH, file, text);
        if (!ok) ADD_FAILURE() << "kvxctl check: " << text;
        return ok;
    }

    Played Play(uint64_t seed, FileMode mode, bool readAgain, const std::string& name) {
        TKVXLocalCursor::ReadRowAgainBeforeChange = readAgain;
        const int64_t loneBefore = TKVXSQLDataChange::LoneRowsInBuffer;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        Model committed;
        {
            auto setup = OpenDatabase(file, "setup");
            EXPECT_EQ(Exec("setup", "create table T (ID integer not null primary key, N integer, B blob)"), "");
            EXPECT_EQ(Exec("setup", "create index TN on T (N)"), "");
            for (int32_t id = 1; id <= 40; ++id) {
                committed[id] = {id % 5, BlobOf(static_cast<uint32_t>(id))};
                EXPECT_EQ(Change("setup", "insert into T (ID, N, B) values (:id, :n, :b)", id, id % 5,
                                 committed[id].b),
                          "rows 1");
            }
            setup->Close();
        }
        // The other process's rounds: a row of its own range in, the one before it out, a read.
        auto other = mode == FileMode::Shared ? StartOtherWorkstation(file, [&](int32_t round) -> int32_t {
            const int32_t id = 1000 + round;
            const std::string in = Change("other", "insert into T (ID, N, B) values (:id, :n, :b)", id, round % 5,
                                          BlobOf(static_cast<uint32_t>(round) + 2));
            const std::string out = Change("other", "delete from T where ID = :id", id - 1, 0, "");
            TKVXQuery count(nullptr);
            count.SetDatabaseName("other");
            count.SetSQLText("select count(*) from T");
            count.Open();
            const bool read = !count.Eof();
            count.Close();
            return in == "rows 1" && out.rfind("rows", 0) == 0 && read ? 0 : 1;
        })
                                              : nullptr;
        if (other) {
            EXPECT_TRUE(other->Started());
        }
        Played played;
        auto mine = OpenAs(file, "mine", mode);
        quortest::SplitMix rng(seed);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        int32_t rounds = 0;
        for (int32_t t = 0; t < 40; ++t) {
            if (other) {
                EXPECT_EQ(other->Ask(rounds), 0);
                committed[1000 + rounds] = {rounds % 5, BlobOf(static_cast<uint32_t>(rounds) + 2)};
                committed.erase(1000 + rounds - 1);
                ++rounds;
            }
            Model model = committed;
            mine->StartTransaction();
            const int32_t statements = 2 + pick(12);
            for (int32_t s = 0; s < statements && mine->InTransaction(); ++s) {
                // Keys mostly present, sometimes gone or new.
                const int32_t id = 1 + pick(50);
                const int32_t n = pick(5);
                const std::string b = BlobOf(static_cast<uint32_t>(pick(1000)));
                const int32_t kind = pick(10);
                const bool present = model.count(id) != 0;
                std::string out, want;
                if (kind < 4) {
                    out = Change("mine", "delete from T where ID = :id", id, n, b);
                    want = present ? "rows 1" : "rows 0";
                    if (out == "rows 1") model.erase(id);
                } else if (kind < 7) {
                    out = Change("mine", "update T set N = :n, B = :b where ID = :id", id, n, b);
                    want = present ? "rows 1" : "rows 0";
                    if (out == "rows 1") model[id] = {n, b};
                } else if (kind < 9) {
                    // A key present is refused as a duplicate.
                    out = Change("mine", "insert into T (ID, N, B) values (:id, :n, :b)", id, n, b);
                    want = present ? "error" : "rows 1";
                    if (out == "rows 1") model[id] = {n, b};
                } else {
                    // Refused where the new key is taken.
                    out = Change("mine", "update T set ID = ID + 100 where ID = :id", id, n, b);
                    want = !present ? "rows 0" : model.count(id + 100) ? "error" : "rows 1";
                    if (out == "rows 1") {
                        model[id + 100] = model.at(id);
                        model.erase(id);
                    }
                }
                EXPECT_EQ(out.substr(0, want.size()), want) << "transaction " << t << " " << out;
                played.transcript.push_back(std::to_string(t) + " " + std::to_string(kind) + " " +
                                            std::to_string(id) + " " + out);
            }
            const bool commit = mine->InTransaction() && pick(3) != 0;
            if (commit) {
                mine->Commit(false);
                committed = model;
            } else if (mine->InTransaction()) {
                mine->Rollback();
            }
            played.transcript.push_back(commit ? "commit" : "rollback");
            // Every kept target closed with the transaction, but a commit's on a file had alone,
            // where a target may stay kept outside a transaction.
            if (!commit || mode == FileMode::Shared || !KVXKeepOpenPastCommit) {
                EXPECT_EQ(KVXOpenKeptCount.load(), 0) << "transaction " << t;
            }
            played.keptPastCommit += commit && KVXOpenKeptCount.load() > 0;
            if (commit) played.keptAfterCommits.push_back(KVXOpenKeptCount.load());
            Check(committed, "after transaction " + std::to_string(t));
            if (HasFatalFailure()) break;
        }
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        mine->Close();
        EXPECT_TRUE(Sound(file));
        played.lone = TKVXSQLDataChange::LoneRowsInBuffer - loneBefore;
        return played;
    }
};

TEST_F(PointChangeTest, PointChangesLeaveTheModelsRowsAndASoundFile) {
    struct Case {
        FileMode mode;
        uint64_t seed;
    };
    for (const Case& c : {Case{FileMode::SingleUser, 5}, Case{FileMode::Shared, 6}}) {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const std::string tag = std::to_string(c.seed) + ".kvx";
        const Played asRead = Play(c.seed, c.mode, false, "as-read-" + tag);
        const Played again = Play(c.seed, c.mode, true, "again-" + tag);
        EXPECT_EQ(asRead.transcript, again.transcript);
        // A commit that asks every kept cursor whether its file is had alone keeps the same
        // targets past it (on the shared file none) as one trusting what was found before.
        TKVXLocalCursor::AskHadAloneAtEveryCommit = true;
        const Played everyCursorAsked = Play(c.seed, c.mode, true, "asked-" + tag);
        TKVXLocalCursor::AskHadAloneAtEveryCommit = false;
        EXPECT_EQ(everyCursorAsked.transcript, again.transcript);
        EXPECT_EQ(everyCursorAsked.keptAfterCommits, again.keptAfterCommits);
        // The lone rows were changed as their look-up left them, and the script deleted and
        // changed rows, was refused and rolled back.
        EXPECT_GT(asRead.lone, 20);
        size_t deleted = 0, refused = 0, rolledBack = 0;
        for (const std::string& line : asRead.transcript) {
            deleted += line.find(" 0 ") != std::string::npos && line.ends_with("rows 1");
            deleted += line.find(" 1 ") != std::string::npos && line.ends_with("rows 1");
            refused += line.find(" error ") != std::string::npos;
            rolledBack += line == "rollback";
        }
        EXPECT_GT(deleted, 20u);
        EXPECT_GT(refused, 3u);
        EXPECT_GT(rolledBack, 5u);
        if (c.mode == FileMode::SingleUser) {
            // Targets kept past commits give what targets closed at every commit give.
            EXPECT_GT(again.keptPastCommit, 5);
            KVXKeepOpenPastCommit = false;
            const Played closedAtCommits = Play(c.seed, c.mode, true, "closed-" + tag);
            KVXKeepOpenPastCommit = true;
            EXPECT_EQ(closedAtCommits.transcript, again.transcript);
            EXPECT_EQ(closedAtCommits.keptPastCommit, 0);
        }
    }
}

// Runs of DELETEs by key inside transactions over a table of a few rows a page, so that the
// deletes of one transaction share record pages and a leaf of the record page index, empty
// pages (freed, their entries gone from the page index) and meet pages that INSERTs of the same
// transaction took (new entries in the page index, which may split its leaves): the pages each
// delete keeps held for the next one must give what fetching them gives. The script is played
// with the held pages and with every page fetched, on a file of this process alone and on a
// shared one another process changes between transactions: the same transcript, the rows of
// the model after every transaction (commits, rollbacks after several deletes on one page, a
// refused INSERT), the rows through the unique index as through the records, a sound file.
class HeldPageDeleteTest : public PointChangeTest {
protected:
    struct Switches {
        bool record, leaf;
    };
    ~HeldPageDeleteTest() override {
        TKVXDiskRecordManager::HoldsChangedRecordPage = true;
        TKVXBTreePageIndex::HoldsChangedLeaf = true;
        KVXOwnPagePeeks::EndThroughReleases = false;
        TKVXDiskTableData::FetchesHeaderTwiceToHold = false;
        TKVXHeldChangedPage::KeepsThroughFetchAgain = false;
        TKVXBTreePageIndex::PutsOffRemovals = true;
    }

    static std::string Wide(int32_t id, int32_t n) {
        return std::string(900, static_cast<char>('a' + (id + n) % 26)) + std::to_string(id);
    }

    static std::string Put(const std::string& database, const std::string& sql, int32_t id, int32_t n) {
        TKVXQuery q(nullptr);
        q.SetDatabaseName(database);
        q.SetSQLText(sql);
        q.ParamByName("id")->SetAsInteger(id);
        if (fw::TParam* p = q.Params().FindParam("n")) p->SetAsInteger(n);
        if (fw::TParam* p = q.Params().FindParam("s")) p->SetAsString(Wide(id, n));
        try {
            q.ExecSQL();
            return "rows " + std::to_string(q.RowsAffected());
        } catch (const std::exception& e) {
            return std::string("error ") + e.what();
        }
    }

    using Rows = std::map<int32_t, int32_t>;
    // The rows by a look at every record, and their keys in the unique index's order.
    static void Read(const std::string& database, Rows& rows, std::vector<int32_t>& keys) {
        TKVXQuery all(nullptr);
        all.SetDatabaseName(database);
        all.SetSQLText("select ID, N, S from D");
        all.Open();
        for (all.First(); !all.Eof(); all.Next()) {
            const int32_t id = all.Fields()[0]->AsInteger(), n = all.Fields()[1]->AsInteger();
            rows[id] = all.Fields()[2]->AsString() == Wide(id, n) ? n : -1;
        }
        all.Close();
        TKVXQuery ordered(nullptr);
        ordered.SetDatabaseName(database);
        ordered.SetSQLText("select ID from D where ID > 0 order by ID");
        ordered.Open();
        for (ordered.First(); !ordered.Eof(); ordered.Next()) keys.push_back(ordered.Fields()[0]->AsInteger());
        ordered.Close();
    }

    std::vector<std::string> PlayRuns(uint64_t seed, FileMode mode, Switches holds, const std::string& name) {
        TKVXDiskRecordManager::HoldsChangedRecordPage = holds.record;
        TKVXBTreePageIndex::HoldsChangedLeaf = holds.leaf;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        constexpr int32_t kRows = 2400, kOthers = 400;
        Rows committed;
        {
            auto setup = OpenDatabase(file, "setup");
            EXPECT_EQ(Exec("setup", "create table D (ID integer not null primary key, N integer, S varchar(1000))"), "");
            setup->StartTransaction();
            for (int32_t id = 1; id <= kRows; ++id) {
                committed[id] = id % 7;
                EXPECT_EQ(Put("setup", "insert into D (ID, N, S) values (:id, :n, :s)", id, id % 7), "rows 1");
            }
            for (int32_t id = 50000; id < 50000 + kOthers; ++id) {
                committed[id] = 1;
                EXPECT_EQ(Put("setup", "insert into D (ID, N, S) values (:id, :n, :s)", id, 1), "rows 1");
            }
            setup->Commit(false);
            setup->Close();
        }
        // The other process's rounds: a run of its own rows out, one in.
        auto other = mode == FileMode::Shared ? StartOtherWorkstation(file, [&](int32_t round) -> int32_t {
            int32_t bad = 0;
            for (int32_t k = 0; k < 5; ++k)
                bad += Put("other", "delete from D where ID = :id", 50000 + round * 5 + k, 0) != "rows 1";
            bad += Put("other", "insert into D (ID, N, S) values (:id, :n, :s)", 90000 + round, 2) != "rows 1";
            return bad;
        })
                                              : nullptr;
        if (other) {
            EXPECT_TRUE(other->Started());
        }
        std::vector<std::string> transcript;
        auto mine = OpenAs(file, "mine", mode);
        quortest::SplitMix rng(seed);
        auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
        int32_t fresh = 20000;
        for (int32_t t = 0; t < 30; ++t) {
            if (other) {
                EXPECT_EQ(other->Ask(t), 0);
                for (int32_t k = 0; k < 5; ++k) committed.erase(50000 + t * 5 + k);
                committed[90000 + t] = 2;
            }
            Rows model = committed;
            mine->StartTransaction();
            // Runs of neighbouring keys (one page's rows, a page emptied) from a few places,
            // INSERTs of new keys between them (new record pages), an UPDATE now and then, and
            // at times an INSERT of a key present, refused.
            const int32_t runs = 1 + pick(4);
            for (int32_t r = 0; r < runs && mine->InTransaction(); ++r) {
                const int32_t start = 1 + pick(kRows);
                const int32_t length = 1 + pick(12);
                for (int32_t id = start; id < start + length && mine->InTransaction(); ++id) {
                    const std::string out = Put("mine", "delete from D where ID = :id", id, 0);
                    EXPECT_EQ(out, model.erase(id) ? "rows 1" : "rows 0") << "transaction " << t;
                    transcript.push_back(std::to_string(t) + " delete " + std::to_string(id) + " " + out);
                }
                for (int32_t k = pick(4); k > 0 && mine->InTransaction(); --k) {
                    const int32_t id = fresh++;
                    const std::string out = Put("mine", "insert into D (ID, N, S) values (:id, :n, :s)", id, 3);
                    if (out == "rows 1") model[id] = 3;
                    transcript.push_back(std::to_string(t) + " insert " + std::to_string(id) + " " + out);
                }
                if (pick(3) == 0 && mine->InTransaction()) {
                    const int32_t id = 1 + pick(kRows);
                    const std::string out = Put("mine", "update D set N = :n, S = :s where ID = :id", id, 5);
                    EXPECT_EQ(out, model.count(id) ? "rows 1" : "rows 0");
                    if (out == "rows 1") model[id] = 5;
                    transcript.push_back(std::to_string(t) + " update " + std::to_string(id) + " " + out);
                }
                if (pick(8) == 0 && mine->InTransaction() && !model.empty()) {
                    const int32_t id = model.begin()->first;
                    const std::string out = Put("mine", "insert into D (ID, N, S) values (:id, :n, :s)", id, 4);
                    EXPECT_EQ(out.substr(0, 5), "error");
                    transcript.push_back(std::to_string(t) + " insert again " + std::to_string(id) + " " + out);
                }
            }
            const bool commit = mine->InTransaction() && pick(3) != 0;
            if (commit) {
                mine->Commit(false);
                committed = model;
            } else if (mine->InTransaction()) {
                mine->Rollback();
            }
            transcript.push_back(commit ? "commit" : "rollback");
            Rows stored;
            std::vector<int32_t> keys;
            Read("mine", stored, keys);
            std::vector<int32_t> want;
            for (const auto& [id, n] : committed) want.push_back(id);
            EXPECT_TRUE(stored == committed) << "transaction " << t;
            EXPECT_EQ(keys, want) << "transaction " << t;
            // The count the table's header keeps.
            TKVXQuery counted(nullptr);
            counted.SetDatabaseName("mine");
            counted.SetSQLText("select count(*) from D");
            counted.Open();
            const std::string count = counted.Fields()[0]->AsString();
            counted.Close();
            EXPECT_EQ(count, std::to_string(committed.size())) << "transaction " << t;
            transcript.push_back("count " + count);
            if (HasFailure()) break;
        }
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        mine->Close();
        EXPECT_TRUE(Sound(file));
        return transcript;
    }
};

TEST_F(HeldPageDeleteTest, DeleteRunsGiveTheSameRowsWithPagesHeldOrFetched) {
    for (const auto& [mode, seed] :
         {std::pair{FileMode::SingleUser, uint64_t{11}}, std::pair{FileMode::Shared, uint64_t{12}}}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string tag = std::to_string(seed) + ".kvx";
        const int64_t deletes = TKVXDiskRecordManager::DeletesOnHeldPage;
        const int64_t reads = TKVXDiskRecordManager::ReadsOnHeldPage;
        const int64_t leaves = TKVXBTreePageIndex::RemovalsInHeldLeaf;
        // The page index's leaf is held where the removals are made at once.
        TKVXBTreePageIndex::PutsOffRemovals = false;
        const std::vector<std::string> held = PlayRuns(seed, mode, {true, true}, "held-" + tag);
        // The held pages were taken up: by deletes, by the look-ups before them, by the page
        // index's removals.
        EXPECT_GT(TKVXDiskRecordManager::DeletesOnHeldPage - deletes, 20);
        EXPECT_GT(TKVXDiskRecordManager::ReadsOnHeldPage - reads, 20);
        EXPECT_GT(TKVXBTreePageIndex::RemovalsInHeldLeaf - leaves, 20);
        EXPECT_EQ(PlayRuns(seed, mode, {false, false}, "fetched-" + tag), held);
        // Each hold alone, the other fetched.
        EXPECT_EQ(PlayRuns(seed, mode, {true, false}, "record-" + tag), held);
        EXPECT_EQ(PlayRuns(seed, mode, {false, true}, "leaf-" + tag), held);
        // The removals put off to the commit instead, the record page held.
        TKVXBTreePageIndex::PutsOffRemovals = true;
        const int64_t putOff = TKVXBTreePageIndex::RemovalsPutOff;
        EXPECT_EQ(PlayRuns(seed, mode, {true, true}, "putoff-" + tag), held);
        EXPECT_GT(TKVXBTreePageIndex::RemovalsPutOff - putOff, 20);
        // The script emptied pages, rolled back and was refused.
        size_t rolledBack = 0, refused = 0;
        for (const std::string& line : held) {
            rolledBack += line == "rollback";
            refused += line.find(" error ") != std::string::npos;
        }
        EXPECT_GT(rolledBack, 3u);
        EXPECT_GT(refused, 0u);
    }
}

// The same runs with the pages a transaction's first change goes on holding (the header's first
// page, held unwritten; the record page and the leaf of the record page index a delete keeps for
// the next) taken in one fetch, moved among the session's changed pages while held, against
// released and fetched again from there: the same transcript, counts, rows and sound file.
TEST_F(HeldPageDeleteTest, DeleteRunsGiveTheSameRowsWithPagesHeldFromOneFetchOrTwo) {
    struct Switch {
        const char* name;
        bool* asBefore;
        const int64_t* taken;
    };
    const Switch switches[] = {
        {"header", &TKVXDiskTableData::FetchesHeaderTwiceToHold, &TKVXDiskTableData::HeadersHeldInOneFetch},
        {"kept page", &TKVXHeldChangedPage::KeepsThroughFetchAgain, &TKVXHeldChangedPage::KeptInOneFetch},
    };
    for (const Switch& change : switches) {
        for (const auto& [mode, seed] :
             {std::pair{FileMode::SingleUser, uint64_t{15}}, std::pair{FileMode::Shared, uint64_t{16}}}) {
            SCOPED_TRACE(std::string(change.name) + ", seed " + std::to_string(seed));
            const std::string tag = std::to_string(&change - switches) + "-" + std::to_string(seed) + ".kvx";
            const int64_t before = *change.taken;
            const std::vector<std::string> once = PlayRuns(seed, mode, {true, true}, "once-" + tag);
            const int64_t after = *change.taken;
            EXPECT_GE(after - before, 20) << "the transactions' first changes should hold pages from one fetch";
            *change.asBefore = true;
            const std::vector<std::string> twice = PlayRuns(seed, mode, {true, true}, "twice-" + tag);
            *change.asBefore = false;
            EXPECT_EQ(*change.taken, after);
            EXPECT_EQ(once, twice);
        }
    }
}

// The same runs with the look-ups that pass through pages the transaction changed already (the
// leaf of the unique index a run of DELETEs empties, the record pages) ending their reads in
// place against holding and releasing each page: the same transcript, rows and sound file.
TEST_F(HeldPageDeleteTest, DeleteRunsGiveTheSameRowsWithOwnPagePeeksEndedInPlaceOrReleased) {
    for (const auto& [mode, seed] :
         {std::pair{FileMode::SingleUser, uint64_t{13}}, std::pair{FileMode::Shared, uint64_t{14}}}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string tag = std::to_string(seed) + ".kvx";
        const int64_t inPlace = KVXOwnPagePeeks::EndedInPlace;
        const std::vector<std::string> ended = PlayRuns(seed, mode, {true, true}, "in-place-" + tag);
        const int64_t released = KVXOwnPagePeeks::EndedInPlace;
        KVXOwnPagePeeks::EndThroughReleases = true;
        const std::vector<std::string> before = PlayRuns(seed, mode, {true, true}, "released-" + tag);
        KVXOwnPagePeeks::EndThroughReleases = false;
        EXPECT_GT(released - inPlace, 10) << "the look-ups should end over changed pages";
        EXPECT_EQ(KVXOwnPagePeeks::EndedInPlace, released);
        EXPECT_EQ(ended, before);
    }
}

} // namespace
