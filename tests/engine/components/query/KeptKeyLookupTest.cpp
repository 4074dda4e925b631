// Point look-ups by a one-column unique key through query objects kept for their texts (their
// plans run again and again with new parameters, and the key a run built may serve the next),
// each against the same look-up with a further condition that holds for every row, which the
// general search answers with a key of its own: at every step both must give the same rows (or
// the same error). Keys of two whole-number columns of different sizes and of a text column,
// present, absent and null, as parameters of the column's own type and of others, interleave so
// that a table's key is made for one column, then another, then the first again. Between
// look-ups this connection inserts, moves and deletes rows (itself by key), in and out of
// transactions committed or rolled back; on a shared file another process does the same between
// statements.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

const char* const kSetUp[] = {
    "create table T (ID integer not null primary key, L largeint, S varchar(8), V integer not null)",
    "create unique index TL on T (L desc)",
    "create unique index TS on T (S)",
};

// The look-ups, each with its twin: the same rows by every row's own V, which takes the look-up
// off the lone key's way.
struct Lookup {
    const char* sql;
    const char* twin;
};
const Lookup kLookups[] = {
    {"select ID, L, S, V from T where ID = :k", "select ID, L, S, V from T where ID = :k and V >= 0"},
    {"select ID, V from T where L = :k", "select ID, V from T where L = :k and V >= 0"},
    {"select ID, L from T where S = :k", "select ID, L from T where S = :k and V >= 0"},
    {"select count(*) as N from T where ID = :k", "select count(*) as N from T where ID = :k and V >= 0"},
};

const char* const kChanges[] = {
    "insert into T (ID, L, S, V) values (:id, :l, :s, :v)",
    "insert into T (ID, L, S, V) values (:id, :l, :s, :v)",
    "update T set ID = :id2 where ID = :id",
    "update T set L = :l, V = :v where ID = :id",
    "update T set S = :s where L = :l",
    "delete from T where ID = :id",
    "delete from T where L = :l",
};

// Every row's L: a large number apart from ID's (a row may hold a null one).
int64_t LargeOf(int32_t id) { return static_cast<int64_t>(id) * 1000000007LL + 11; }

struct Step {
    enum Kind { Look, Change, Start, Commit, Rollback } kind = Look;
    int32_t which = 0; // the look-up or change
    bool other = false;
    int32_t id = 0, id2 = 0, v = 0;
    // How :k is set: 0 the column's own type, 1 integer, 2 largeint, 3 a whole float, 4 text, 5 null.
    int32_t as = 0;
    bool nullLarge = false;
};

std::vector<Step> MakeScript(uint64_t seed, int count, bool withOther) {
    quortest::SplitMix rng(seed);
    auto pick = [&](uint64_t n) { return static_cast<int32_t>(rng.Next() % n); };
    std::vector<Step> script;
    bool inTransaction = false;
    for (int n = 0; n < count; ++n) {
        Step step;
        const int32_t roll = pick(100);
        if (roll < 60) {
            step.kind = Step::Look;
            // Runs of one look-up now and then, so that a run follows one of the same key.
            step.which = !script.empty() && script.back().kind == Step::Look && pick(2) == 0
                             ? script.back().which
                             : pick(std::size(kLookups));
            const int32_t as = pick(10);
            step.as = as < 5 ? 0 : as - 4;
        } else if (roll < 92) {
            step.kind = Step::Change;
            step.which = pick(std::size(kChanges));
            step.other = withOther && !inTransaction && pick(3) == 0;
        } else {
            step.kind = inTransaction ? (pick(3) == 0 ? Step::Rollback : Step::Commit) : Step::Start;
            inTransaction = !inTransaction;
        }
        // Mostly ids the table holds; a few past them, and below them.
        step.id = pick(45) - 3;
        step.id2 = pick(45) - 3;
        step.v = pick(1000);
        step.nullLarge = pick(12) == 0;
        script.push_back(step);
    }
    if (inTransaction) script.push_back(Step{Step::Commit});
    return script;
}

void SetKey(fw::TParam& p, int32_t which, const Step& step) {
    // The column's own type: integer for ID, largeint for L, text for S.
    int32_t as = step.as;
    if (as == 0) as = which == 1 ? 2 : which == 2 ? 4 : 1;
    const int64_t value = which == 1 ? LargeOf(step.id) : step.id;
    switch (as) {
    case 1: p.SetAsInteger(static_cast<int32_t>(value)); break;
    case 2: p.SetAsLargeInt(value); break;
    case 3: p.SetAsFloat(static_cast<double>(value)); break;
    case 4: p.SetAsString(which == 2 ? "s" + std::to_string(value) : std::to_string(value)); break;
    default:
        p.SetDataType(fw::ftInteger);
        p.Clear();
        break;
    }
}

class KeptKeyLookupTest : public DataSetTest {
protected:
    KeptKeyLookupTest() : DataSetTest("kept-key-lookup") {}

    // Runs `sql` through the query kept for it in `queries`, its parameters set from the step.
    static std::string Run(std::map<std::string, std::unique_ptr<TKVXQuery>>& queries, const std::string& databaseName,
                           const std::string& sql, const Step& step, int32_t which, const std::string& file) {
        std::unique_ptr<TKVXQuery>& q = queries[sql];
        if (!q) {
            q = std::make_unique<TKVXQuery>(nullptr);
            q->SetDatabaseName(databaseName);
            q->SetSQLText(sql);
        }
        if (fw::TParam* p = q->Params().FindParam("k")) SetKey(*p, which, step);
        if (fw::TParam* p = q->Params().FindParam("id")) p->SetAsInteger(step.id);
        if (fw::TParam* p = q->Params().FindParam("id2")) p->SetAsInteger(step.id2);
        if (fw::TParam* p = q->Params().FindParam("v")) p->SetAsInteger(step.v);
        if (fw::TParam* p = q->Params().FindParam("s")) p->SetAsString("s" + std::to_string(step.id2));
        if (fw::TParam* p = q->Params().FindParam("l")) {
            if (step.nullLarge) {
                p->SetDataType(fw::ftLargeint);
                p->Clear();
            } else {
                p->SetAsLargeInt(LargeOf(step.id));
            }
        }
        return QueryTranscript(*q, sql.rfind("select", 0) == 0, file);
    }

    static void SetUpTable(const std::string& databaseName, const std::string& file) {
        std::map<std::string, std::unique_ptr<TKVXQuery>> queries;
        for (const char* sql : kSetUp) Run(queries, databaseName, sql, Step{}, 0, file);
        for (int32_t id = 0; id < 30; ++id) {
            Step row;
            row.id = id;
            row.id2 = id;
            row.v = id * 7 % 31;
            row.nullLarge = id == 9;
            Run(queries, databaseName, kChanges[0], row, 0, file);
        }
    }

    // Plays the script: every look-up's rows against its twin's, read at once after it. Counts
    // the look-ups that found a row and those that found none.
    void Play(const std::vector<Step>& script, const std::string& name, FileMode mode, int& found, int& missed) {
        const std::string file = Path(name);
        comptest::MakeDatabase(file);
        {
            auto setup = OpenDatabase(file, "setup");
            SetUpTable("setup", file);
            setup->Close();
        }
        std::unique_ptr<OtherWorkstation> other;
        if (mode == FileMode::Shared) {
            other = StartOtherWorkstation(file, [&](int32_t index) -> int32_t {
                std::map<std::string, std::unique_ptr<TKVXQuery>> queries;
                const Step& step = script[static_cast<size_t>(index)];
                return Run(queries, "other", kChanges[step.which], step, 0, file).rfind("error", 0) == 0 ? 1 : 0;
            });
            ASSERT_TRUE(other->Started());
        }
        auto database = OpenAs(file, "mine", mode);
        {
            std::map<std::string, std::unique_ptr<TKVXQuery>> queries;
            for (size_t i = 0; i < script.size(); ++i) {
                const Step& step = script[i];
                switch (step.kind) {
                case Step::Start: ASSERT_EQ(FailureOf([&] { database->StartTransaction(); }), ""); break;
                case Step::Commit: ASSERT_EQ(FailureOf([&] { database->Commit(false); }), ""); break;
                case Step::Rollback: ASSERT_EQ(FailureOf([&] { database->Rollback(); }), ""); break;
                case Step::Change:
                    if (step.other)
                        other->Ask(static_cast<int32_t>(i));
                    else
                        Run(queries, "mine", kChanges[step.which], step, 0, file);
                    break;
                case Step::Look: {
                    const Lookup& look = kLookups[step.which];
                    const std::string rows = Run(queries, "mine", look.sql, step, step.which, file);
                    const std::string twin = Run(queries, "mine", look.twin, step, step.which, file);
                    ASSERT_EQ(rows, twin) << "step " << i << ": " << look.sql << " as " << step.as << ", id " << step.id;
                    // The header line, then a line a row (a count is one row whatever it counts).
                    if (step.which != 3 && rows.rfind("error", 0) != 0)
                        (std::count(rows.begin(), rows.end(), '\n') > 1 ? found : missed)++;
                    break;
                }
                }
            }
        }
        if (other) {
            EXPECT_EQ(other->Finish(), 0);
        }
        database->Close();
    }
};

TEST_F(KeptKeyLookupTest, KeptLookupsGiveTheRowsOfTheGeneralSearch) {
    for (const FileMode mode : {FileMode::SingleUser, FileMode::Shared}) {
        const bool shared = mode == FileMode::Shared;
        for (uint64_t seed : {31u, 32u}) {
            const std::string tag = (shared ? "shared-" : "single-") + std::to_string(seed);
            SCOPED_TRACE(tag);
            int found = 0, missed = 0;
            ASSERT_NO_FATAL_FAILURE(Play(MakeScript(seed, 700, shared), tag + ".kvx", mode, found, missed));
            // The look-ups found rows and missed others.
            EXPECT_GT(found, 60);
            EXPECT_GT(missed, 20);
        }
    }
}

} // namespace
