// Lone equalities on one-column unique keys through statements prepared once and run again and
// again: from the third run a statement writes only the value into the key record it kept (see
// TKVXExprNodeComparison::EqualityKey), against the key written through a copy of the value and
// the cursor's field setter at every run (LoneKeysThroughCursor). Each run's parameter is of
// another kind (the column's own type, other whole-number types, whole and fractional floats,
// texts, null, values outside the column's range). Between turns another process changes rows,
// drops and makes the unique indexes again on other columns or in the other direction, adds,
// changes and drops columns, and makes the table again with the key columns of other types and
// in another order. Both ways give the same rows, counts of changed rows and errors.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// How :k is set, and to what.
struct Key {
    int32_t kind = 0;
    int64_t value = 0;
};

void SetKey(fw::TParam& p, const Key& k) {
    switch (k.kind) {
    case 0: p.SetAsInteger(static_cast<int32_t>(k.value)); break;
    case 1: p.SetAsSmallInt(static_cast<int16_t>(k.value)); break;
    case 2: p.SetAsLargeInt(k.value); break;
    case 3: p.SetAsFloat(static_cast<double>(k.value)); break;
    case 4: p.SetAsFloat(static_cast<double>(k.value) + 0.5); break;
    case 5: p.SetAsString(std::to_string(k.value)); break;
    case 6: p.SetAsWord(static_cast<uint16_t>(k.value)); break;
    default:
        p.SetDataType(fw::ftInteger);
        p.Clear();
        break;
    }
}

class KeptLoneKeyTest : public DataSetTest {
protected:
    KeptLoneKeyTest() : DataSetTest("kept-lone-key") {}
    ~KeptLoneKeyTest() override { TKVXExprNodeComparison::LoneKeysThroughCursor = false; }

    // The query kept for the text run once: a SELECT's rows, or a change's count of changed rows
    // and then the table.
    std::string Run(const std::string& sql, const Key& k, bool throughCursor) {
        TKVXExprNodeComparison::LoneKeysThroughCursor = throughCursor;
        const auto bind = [&](TKVXQuery& q) {
            if (fw::TParam* p = q.Params().FindParam("k")) SetKey(*p, k);
        };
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
                out += RunKept(kept_, "select * from T order by I", [](TKVXQuery&) {});
            } else {
                out = error;
            }
        }
        TKVXExprNodeComparison::LoneKeysThroughCursor = false;
        return out;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

const std::vector<std::string> kTexts = {
    "select S from T where I = :k",
    "select * from T where :k = I",
    "select count(*) as N from T where J = :k",
    "select I, S from T where J = :k",
    // Changes that leave the table as they found it.
    "update T set S = S where I = :k",
    "delete from T where I = :k + 100000",
};

TEST_F(KeptLoneKeyTest, KeysWrittenIntoTheKeptRecordFindWhatKeysWrittenThroughTheCursorFind) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table T (I integer, S varchar(10), J smallint)"), "");
        ASSERT_EQ(Exec("setup", "create unique index TI on T (I)"), "");
        ASSERT_EQ(Exec("setup", "create unique index TJ on T (J desc)"), "");
        for (int32_t i = 0; i < 80; ++i)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, J) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i % 7) + "', " + std::to_string(40 - i) + ")"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "update T set I = I + 100 where I > 70",
        "drop index T.TI",
        "create unique index TI on T (I desc)",
        "drop index T.TJ",
        // The index on J's old name now on I, and J without one.
        "drop index T.TI",
        "create unique index TJ on T (I)",
        "alter table T add (D integer default 7)",
        "create unique index TD on T (J)",
        "alter table T modify (J integer)",
        "alter table T drop column D",
        "drop table T",
        // The same names in another order, I a small number now and J a large one.
        "create table T (J largeint, S varchar(4), I smallint)",
        "insert into T (J, S, I) values (5000000000, 'a', 12)",
        "insert into T (J, S, I) values (-3, 'b', 7)",
        "insert into T (J, S, I) values (40, 'c', -2)",
        "create unique index TI on T (I)",
        "create unique index TJ on T (J)",
        "drop table T",
        "create table T (I integer, S varchar(10), J smallint)",
        "insert into T (I, S, J) values (5, 's1', 5)",
        "insert into T (I, S, J) values (50, 's3', -50)",
        "create unique index TI on T (I)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(47);
    const int64_t keptBefore = TKVXExprNodeComparison::KeptLoneKeys;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 6, [&](const std::string& sql, size_t turn) {
        // Mostly the column's own kind, for the kept record's way; now and then another kind
        // or a value outside every column's range.
        Key k;
        const int64_t kind = static_cast<int64_t>(rng.Next() % 14);
        k.kind = kind < 7 ? 0 : static_cast<int32_t>(kind - 6);
        const int64_t roll = static_cast<int64_t>(rng.Next() % 16);
        k.value = roll == 0 ? 70000 : roll == 1 ? -70000 : roll == 2 ? 5000000000LL
                                                                     : static_cast<int64_t>(rng.Next() % 100) - 45;
        // The kept way first: after a change it runs on what the last turn left.
        const std::string kept = Run(sql, k, false);
        const std::string through = Run(sql, k, true);
        EXPECT_EQ(kept, through) << sql << " (turn " << turn << ", kind " << k.kind << ", value " << k.value << ")";
        EXPECT_EQ(Run(sql, k, false), through) << sql << " (turn " << turn << ")";
        return kept;
    });
    // The kept records served (else the comparison shows nothing); rows and errors were seen.
    EXPECT_GT(TKVXExprNodeComparison::KeptLoneKeys - keptBefore, 60);
    EXPECT_GT(seen.rows, 400u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    kept_.clear();
    database->Close();
}

} // namespace
