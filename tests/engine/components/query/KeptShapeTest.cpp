// Kept statements whose expression trees are renewed by the count of shape changes alone, against
// the renewal that checks them node for node at every run (TKVXNotedTrees::CheckShapesEveryRun):
// SELECTs, UPDATEs and DELETEs each through a query prepared once and run again and again, the
// two ways in turn, with filters whose search reorders their conditions, literals, a CASE that
// casts its branches and wide parameters. Between turns another process changes rows, indexes
// and columns and makes the table again with other types. Both ways give the same rows, column
// names and types, counts of changed rows and errors.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/statements/KVXSQLNotedTrees.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class KeptShapeTest : public DataSetTest {
protected:
    KeptShapeTest() : DataSetTest("kept-shape") {}
    ~KeptShapeTest() override { TKVXNotedTrees::CheckShapesEveryRun = false; }

    static void Bind(TKVXQuery& q, int32_t i, const std::string& s) {
        BindIS(q, i, s);
        if (fw::TParam* p = q.Params().FindParam("w")) p->SetAsWideString(std::u16string(s.begin(), s.end()));
    }

    // The query kept for the text run once: the transcript of a SELECT's result, or of a change
    // (the count of rows it changed, then the table as a SELECT reads it).
    std::string Run(const std::string& sql, int32_t i, const std::string& s, bool everyRun) {
        TKVXNotedTrees::CheckShapesEveryRun = everyRun;
        std::string out;
        if (sql.rfind("select", 0) == 0) {
            out = RunKept(kept_, sql, [&](TKVXQuery& q) { Bind(q, i, s); });
        } else {
            std::string error;
            if (TKVXQuery* q = KeptQuery(kept_, sql, error)) {
                Bind(*q, i, s);
                try {
                    q->ExecSQL();
                    out = "changed " + std::to_string(q->RowsAffected()) + "\n";
                } catch (const std::exception& e) {
                    out = std::string("error ") + e.what();
                }
                out += RunKept(kept_, "select * from T order by 1, 2", [](TKVXQuery&) {});
            } else {
                out = error;
            }
        }
        TKVXNotedTrees::CheckShapesEveryRun = false;
        return out;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

const std::vector<std::string> kTexts = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i and S = :s",
    "select F, I from T where I > :i and S = 's3' and F < 9",
    "select I from T where T.S = :w or I = :i",
    "select I, S from T where case when I > :i then S else 'none' end = :s",
    "select S from T where substring(S from 1 for 2) = 's1' and I between :i and :i + 9",
    // Changes that leave the table as they found it when run twice with the same values.
    "update T set S = :s where I = :i",
    "update T set F = F where I = :i and S <> :s",
    "delete from T where I = :i + 100000",
};

TEST_F(KeptShapeTest, TreesRenewedByTheShapeCountGiveWhatTheNodeForNodeCheckGivesWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 150));
    const std::vector<std::string> changes = {
        "update T set S = 's3' where I < 40",
        "create index TS on T (S)",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "alter table T add (F float default 2.5)",
        "drop index T.TS",
        "drop table T",
        // The same names in another order, I a text now.
        "create table T (S varchar(4), F integer, I varchar(6))",
        "insert into T (S, F, I) values ('s1', 3, '12')",
        "insert into T (S, F, I) values ('s3', -4, '7')",
        "create index TI on T (I)",
        "drop table T",
        "create table T (I integer, S varchar(10), F float)",
        "insert into T (I, S, F) values (5, 's1', 1.5)",
        "insert into T (I, S, F) values (50, 's3', 0.5)",
        "create unique index TI on T (I)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(29);
    const int64_t keptBefore = TKVXNotedTrees::ShapesKept;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 4, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 170);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        // The kept way first: after a change it runs on what the last turn left.
        const std::string now = Run(sql, i, s, false);
        const std::string every = Run(sql, i, s, true);
        EXPECT_EQ(now, every) << sql << " (turn " << turn << ", i " << i << ", s " << s << ")";
        EXPECT_EQ(Run(sql, i, s, false), every) << sql << " (turn " << turn << ")";
        return now;
    });
    // The count proved trees (else the comparison shows nothing), and errors were seen.
    EXPECT_GT(TKVXNotedTrees::ShapesKept - keptBefore, 200);
    EXPECT_GT(seen.rows, 1500u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    kept_.clear();
    database->Close();
}

} // namespace
