// Kept lone equalities on unique keys whose index columns are spelt in other cases than the
// statements and the table: from the third run a statement writes only the value into the key
// record it kept (TKVXExprNodeComparison::EqualityKey), its root told to be a comparison by the
// address of its type record (TKVXExpression::LoneEqualityKey), which must find what the key
// written through the cursor's field setter finds, the root's kind told the whole way
// (LoneKeysThroughCursor, LoneKindThroughNames). Between turns another process drops and makes
// the indexes again on the other column, renames columns (to a name that differs from the old one
// in case only, and to other names) and makes the table again. Each run's rows, changed counts and
// errors are the same both ways; a SELECT's rows are those of a scan that no index can serve.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/expr/KVXExpression.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class KeptIndexNameTest : public DataSetTest {
protected:
    KeptIndexNameTest() : DataSetTest("kept-index-name") {}
    ~KeptIndexNameTest() override { SetFormerWays(false); }

    static void SetFormerWays(bool on) {
        TKVXExprNodeComparison::LoneKeysThroughCursor = on;
        TKVXExpression::LoneKindThroughNames = on;
    }

    // The run of the kept query for `sql` with :k set to `key` (null below -1000): a SELECT's
    // rows, or a change's count (the kept key records that served are counted).
    std::string Run(const std::string& sql, int32_t key, bool formerWays) {
        SetFormerWays(formerWays);
        const auto bind = [key](TKVXQuery& q) {
            fw::TParam* p = q.Params().FindParam("k");
            if (!p) return;
            if (key < -1000) {
                p->SetDataType(fw::ftInteger);
                p->Clear();
            } else {
                p->SetAsInteger(key);
            }
        };
        const int64_t keptBefore = TKVXExprNodeComparison::KeptLoneKeys;
        std::string out;
        if (sql.rfind("select", 0) == 0) {
            out = RunKept(kept_, sql, bind);
        } else {
            std::string error;
            if (TKVXQuery* q = KeptQuery(kept_, sql, error)) {
                bind(*q);
                try {
                    q->ExecSQL();
                    out = "changed " + std::to_string(q->RowsAffected()) + "\n";
                } catch (const std::exception& e) {
                    out = std::string("error ") + e.what();
                }
            } else {
                out = error;
            }
        }
        const int64_t kept = TKVXExprNodeComparison::KeptLoneKeys - keptBefore;
        SetFormerWays(false);
        keptRuns_ += kept;
        return out;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
    int64_t keptRuns_ = 0;
};

// Each text beside the scan that gives its rows without an index (an expression on the column).
struct Text {
    std::string Sql;
    std::string Scan;
};

const std::vector<Text> kTexts = {
    {"select S from T where I = :k", "select S from T where I + 0 = :k"},
    {"select S, J from T where i = :k", "select S, J from T where i + 0 = :k"},
    {"select I from T where :k = J", "select I from T where J + 0 = :k"},
    {"select count(*) as N from T where j = :k", "select count(*) as N from T where j + 0 = :k"},
    // Changes that leave the table as they found it.
    {"update T set S = S where I = :k", ""},
    {"delete from T where J = :k + 100000", ""},
};

TEST_F(KeptIndexNameTest, KeptKeysFindWhatKeysThroughTheCursorAndScansFindWhateverTheCaseOfTheNames) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table T (I integer, S varchar(10), J integer)"), "");
        ASSERT_EQ(Exec("setup", "create unique index TI on T (i)"), "");
        ASSERT_EQ(Exec("setup", "create unique index TJ on T (J)"), "");
        for (int32_t i = 0; i < 60; ++i)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, J) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i % 7) + "', " + std::to_string(30 - i) + ")"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "drop index T.TI",
        "create unique index TI on T (I)",
        "alter table T rename column I to N",
        "alter table T rename column N to i",
        "drop index T.TJ",
        "create unique index TJ on T (j desc)",
        // I's index now on J and the other way round, under the same index names.
        "drop index T.TI",
        "drop index T.TJ",
        "create unique index TI on T (J)",
        "create unique index TJ on T (I)",
        "alter table T rename column J to K",
        "alter table T rename column K to j",
        "drop table T",
        "create table T (j integer, S varchar(10), i integer)",
        "insert into T (j, S, i) values (5, 'a', 7)",
        "insert into T (j, S, i) values (7, 'b', 5)",
        "insert into T (j, S, i) values (-4, 'c', 30)",
        "create unique index TI on T (I)",
        "create unique index TJ on T (J)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(61);
    std::vector<std::string> sqls;
    std::map<std::string, std::string> scans;
    for (const Text& t : kTexts) {
        sqls.push_back(t.Sql);
        scans[t.Sql] = t.Scan;
    }
    size_t scanned = 0;
    const Seen seen = PlayBetweenChanges(*other, changes, sqls, 5, [&](const std::string& sql, size_t turn) {
        const int64_t roll = static_cast<int64_t>(rng.Next() % 20);
        const int32_t key = roll == 0 ? -5000 : static_cast<int32_t>(rng.Next() % 70) - 35;
        // The new way first: after a change it runs on what the last turn left.
        const std::string kept = Run(sql, key, false);
        const std::string through = Run(sql, key, true);
        EXPECT_EQ(kept, through) << sql << " (turn " << turn << ", key " << key << ")";
        EXPECT_EQ(Run(sql, key, false), through) << sql << " (turn " << turn << ")";
        if (!scans[sql].empty() && kept.rfind("error", 0) != 0) {
            EXPECT_EQ(kept, Run(scans[sql], key, false)) << sql << " (turn " << turn << ", key " << key << ")";
            ++scanned;
        }
        return kept;
    });
    // The kept keys served (else the comparison shows nothing); rows, errors and scans were seen.
    EXPECT_GT(keptRuns_, 100);
    EXPECT_GT(seen.rows, 300u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_GT(scanned, 200u);
    EXPECT_EQ(other->Finish(), 0);
    kept_.clear();
    database->Close();
}

} // namespace
