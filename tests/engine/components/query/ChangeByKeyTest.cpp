// UPDATE and DELETE statements whose row was found by an equality on every column of a unique
// index take no further step to look for a second row, against the searches that never mark such
// a find (TKVXTableData::KeepUniqueMatches off), which step on the full way. One random script of
// prepared statements run again and again with new parameters (by the primary key, by a unique
// text, by a compound unique key whole and in part, with a further condition, with OR, changing
// the key itself, with a sub-select in the new value, keys that a unique index refuses), inserts,
// reads, and transactions committed and rolled back is played on fresh files once each way, on a
// file opened for one user and on a shared file where a second process changes, drops and makes
// the table again between statements. Both plays must give the same transcript: rows affected,
// every error's message and the table's rows at times and at the end.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const char* const kSetUp[] = {
    "create table T (ID integer not null primary key, N integer, S varchar(8), A integer, B integer)",
    "create unique index TS on T (S)",
    "create unique index TAB on T (A, B)",
};

const char* const kStatements[] = {
    "insert into T (ID, N, S, A, B) values (:id, :n, :s, :a, :b)",
    "update T set N = :n, S = :s where ID = :id",
    "update T set N = N + 1 where S = :s",
    "update T set N = :n where ID = :id and N < :n2",
    "update T set ID = :id2 where ID = :id",
    "update T set N = :n where A = :a and B = :b",
    "update T set N = :n where A = :a",
    "update T set N = (select count(*) from T) where ID = :id",
    "update T set N = :n where ID = :id or ID = :id2",
    "delete from T where ID = :id",
    "delete from T where S = :s",
    "delete from T where A = :a and B = :b",
    "delete from T where ID = :id and N < :n2",
    "delete from T where ID = :id or ID = :id2",
    "select * from T order by ID",
};

// What the other workstation runs between statements: the same kinds of change, and now and then
// the table dropped and made again (with fewer rows).
const char* const kOtherStatements[] = {
    "insert into T (ID, N, S, A, B) values (:id, :n, :s, :a, :b)",
    "update T set N = :n, S = :s where ID = :id",
    "delete from T where ID = :id",
    "update T set ID = :id2 where ID = :id",
    "drop table T",
};

struct Step {
    enum Kind { Sql, Start, Commit, Rollback } kind = Sql;
    std::string sql;
    bool other = false;
    int32_t id = 0, id2 = 0, n = 0, n2 = 0, s = 0, a = 0, b = 0;
};

std::vector<Step> MakeScript(uint64_t seed, int count, bool withOther) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Step> script;
    bool inTransaction = false;
    for (int i = 0; i < count; ++i) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 85) {
            // Inserts more often than the rest, so that the table keeps rows to change.
            const int32_t which = pick(std::size(kStatements) + 8);
            step.sql = kStatements[which < static_cast<int32_t>(std::size(kStatements)) ? which : 0];
            if (withOther && !inTransaction && pick(4) == 0) {
                step.other = true;
                // The table dropped and made again one time in 25.
                const int32_t o = pick(25);
                step.sql = kOtherStatements[o < 24 ? o % 4 : 4];
            }
        } else {
            step.kind = inTransaction ? (pick(3) == 0 ? Step::Rollback : Step::Commit) : Step::Start;
            inTransaction = !inTransaction;
        }
        step.id = pick(40);
        step.id2 = pick(40);
        step.n = pick(30);
        step.n2 = pick(30);
        step.s = pick(50);
        step.a = pick(4);
        step.b = pick(12);
        script.push_back(step);
    }
    if (inTransaction) script.push_back(Step{Step::Commit, ""});
    return script;
}

class ChangeByKeyTest : public DataSetTest {
protected:
    ChangeByKeyTest() : DataSetTest("change-by-key") {}
    ~ChangeByKeyTest() override { TKVXTableData::KeepUniqueMatches = true; }

    // Runs the step through the query kept for its text (prepared once, run again and again).
    static std::string Run(std::map<std::string, std::unique_ptr<TKVXQuery>>& queries, const std::string& databaseName,
                           const Step& step, const std::string& file) {
        std::unique_ptr<TKVXQuery>& q = queries[step.sql];
        if (!q) {
            q = std::make_unique<TKVXQuery>(nullptr);
            q->SetDatabaseName(databaseName);
            q->SetSQLText(step.sql);
        }
        if (fw::TParam* p = q->Params().FindParam("id")) p->SetAsInteger(step.id);
        if (fw::TParam* p = q->Params().FindParam("id2")) p->SetAsInteger(step.id2);
        if (fw::TParam* p = q->Params().FindParam("n")) p->SetAsInteger(step.n);
        if (fw::TParam* p = q->Params().FindParam("n2")) p->SetAsInteger(step.n2);
        if (fw::TParam* p = q->Params().FindParam("s")) p->SetAsString("s" + std::to_string(step.s));
        if (fw::TParam* p = q->Params().FindParam("a")) p->SetAsInteger(step.a);
        if (fw::TParam* p = q->Params().FindParam("b")) p->SetAsInteger(step.b);
        return QueryTranscript(*q, step.sql.rfind("select", 0) == 0, file);
    }

    static void SetUpTable(std::map<std::string, std::unique_ptr<TKVXQuery>>& queries, const std::string& databaseName,
                           const std::string& file) {
        for (const char* sql : kSetUp) Run(queries, databaseName, Step{Step::Sql, sql}, file);
    }

    std::vector<std::string> Play(const std::vector<Step>& script, bool marked, const std::string& name, FileMode mode) {
        TKVXTableData::KeepUniqueMatches = marked;
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            std::map<std::string, std::unique_ptr<TKVXQuery>> queries;
            SetUpTable(queries, "setup", file);
            queries.clear();
            setup->Close();
        }
        std::unique_ptr<OtherWorkstation> other;
        if (mode == FileMode::Shared) {
            other = StartOtherWorkstation(file, [&](int32_t index) -> int32_t {
                std::map<std::string, std::unique_ptr<TKVXQuery>> queries;
                const Step& step = script[static_cast<size_t>(index)];
                const std::string out = Run(queries, "other", step, file);
                if (step.sql.rfind("drop", 0) == 0) SetUpTable(queries, "other", file);
                return out.rfind("error", 0) == 0 ? 1 : 0;
            });
            EXPECT_TRUE(other->Started());
        }
        auto database = OpenAs(file, "mine", mode);
        std::vector<std::string> transcript;
        {
            std::map<std::string, std::unique_ptr<TKVXQuery>> queries;
            for (size_t i = 0; i < script.size(); ++i) {
                const Step& step = script[i];
                std::string out;
                switch (step.kind) {
                case Step::Start: out = FailureOf([&] { database->StartTransaction(); }); break;
                case Step::Commit: out = FailureOf([&] { database->Commit(false); }); break;
                case Step::Rollback: out = FailureOf([&] { database->Rollback(); }); break;
                case Step::Sql:
                    out = step.other ? "other " + std::to_string(other->Ask(static_cast<int32_t>(i)))
                                     : step.sql + "\n" + Run(queries, "mine", step, file);
                    break;
                }
                transcript.push_back(std::to_string(step.kind) + " " + out);
            }
            transcript.push_back(Run(queries, "mine", Step{Step::Sql, "select * from T order by ID"}, file));
        }
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        database->Close();
        return transcript;
    }
};

TEST_F(ChangeByKeyTest, ChangesByAUniqueKeyGiveWhatTheFullStepGives) {
    for (const FileMode mode : {FileMode::SingleUser, FileMode::Shared}) {
        for (uint64_t seed : {71u, 72u}) {
            const std::string tag = (mode == FileMode::Shared ? "shared-" : "single-") + std::to_string(seed);
            SCOPED_TRACE(tag);
            const std::vector<Step> script = MakeScript(seed, 500, mode == FileMode::Shared);
            const std::vector<std::string> marked = Play(script, true, "marked-" + tag + ".kvx", mode);
            const std::vector<std::string> full = Play(script, false, "full-" + tag + ".kvx", mode);
            ASSERT_TRUE(dstest::SameTranscripts(marked, full));
            // The script did what it is meant to: one row changed by a key, several by a part of
            // a key or by OR, a unique key refusing, and rows left at the end.
            size_t one = 0, many = 0, refused = 0;
            for (const std::string& line : marked) {
                if (line.find("\nrows 1") != std::string::npos &&
                    (line.find("where ID = :id\n") != std::string::npos || line.find("where S = :s\n") != std::string::npos ||
                     line.find("and B = :b\n") != std::string::npos))
                    ++one;
                for (int r = 2; r < 10; ++r)
                    if (line.find("\nrows " + std::to_string(r)) != std::string::npos) ++many;
                if (line.find("error") != std::string::npos && line.find("unique") != std::string::npos) ++refused;
            }
            EXPECT_GT(one, 20u);
            EXPECT_GT(many, 3u);
            EXPECT_GT(refused, 0u);
            EXPECT_GT(marked.back().size(), 100u) << marked.back();
        }
    }
}

} // namespace
