// Point DELETEs, UPDATEs and INSERTs by key, the same few statements run again and again inside
// transactions (their targets kept open between runs), on a table with a unique key, a plain
// index and a BLOB column whose longer values live on BLOB pages. A random script of them, with
// commits, rollbacks and refused statements, is played on a file had by this process alone
// (where a lone row is deleted from the bytes its look-up left in the buffer) and on a shared
// file with another process changing and reading the table between transactions. Each play must
// leave the rows of a model of the script, every index must find the rows a look at every row
// finds, no cursor may stay kept open once a transaction is over, and kvxctl must find the file
// sound (no BLOB page lost or freed twice); a play that reads every row again before changing it
// must give the same transcript.
#include "engine/components/local/KVXLocalCursor.h"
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
};

class PointChangeTest : public dstest::DataSetTest {
protected:
    PointChangeTest() : DataSetTest("point-change") {}
    ~PointChangeTest() override { TKVXLocalCursor::ReadRowAgainBeforeChange = false; }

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
            // Every kept target closed with the transaction.
            EXPECT_EQ(KVXOpenKeptCount.load(), 0) << "transaction " << t;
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
    }
}

} // namespace
