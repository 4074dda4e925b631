// A kept plan's row written from the one table its proven ways read, its fields copied as runs of
// fields that lie one after another alike in both records (and its null bits as one run where
// every result field is the source field of the same number), against the fields copied one by
// one (TKVXAO::CopyFieldsOneByOne): random SELECTs through queries prepared once over a table of
// every fixed-width kind, nulls in every place and texts at their full width, the two ways in
// turn on the same kept plans, while another process changes rows, adds a memo, retypes and
// drops columns, and drops the table and makes it again with another layout. Each run's columns,
// rows and errors, and the bytes of every record its result table holds, must be the same.
#include "../dataset/DataSetTestSupport.h"
#include "ResultTableBytes.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/Fields.h"
#include "support/SplitMix.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultBlocksTest : public DataSetTest {
protected:
    ResultBlocksTest() : DataSetTest("result-blocks") {}
    ~ResultBlocksTest() override { TKVXAO::CopyFieldsOneByOne = false; }

    static std::string StoredBytes(TKVXQuery& q) { return resultbytes::StoredBytes(q); }

    // The kept query for `sql` run once with :i and :s: the stored records, then the rows.
    std::string Run(const std::string& sql, int32_t i, const std::string& s) {
        std::string stored;
        const std::string rows = RunKept(
            kept_, sql, [&](TKVXQuery& q) { BindIS(q, i, s); }, [&](TKVXQuery& q) { stored = StoredBytes(q); });
        return stored + rows;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(ResultBlocksTest, RunsOfFieldsGiveWhatFieldByFieldGivesWhileAnotherProcessChangesTheTable) {
    {
        auto setup = OpenDatabase(file_, "setup");
        // Eleven fields, so that the null bits run into a second byte.
        ASSERT_EQ(Exec("setup", "create table W (I integer, S varchar(10), F float, C currency, D date, B boolean, "
                                "N smallint, L largeint, T timestamp, V varchar(27), X integer)"),
                  "");
        ASSERT_EQ(Exec("setup", "create unique index WI on W (I)"), "");
        for (int32_t i = 0; i < 60; ++i) {
            const std::string n = std::to_string(i);
            // Texts at their full width, and shorter ones.
            const std::string s = i % 3 == 0 ? "abcdefghij" : "s" + std::to_string(i % 7);
            const std::string v = i % 2 == 0 ? "abcdefghijklmnopqrstuvwxyz0" : "\xC1\xD2\xC3\xB5\xE9\xD2";
            ASSERT_EQ(Exec("setup", "insert into W (I, S, F, C, D, B, N, L, T, V, X) values (" + n + ", '" + s + "', " +
                                        n + ".25, " + n + ".5, '02/01/2024', " + (i % 2 ? "true" : "false") + ", " +
                                        std::to_string(i - 30) + ", " + n + "000000000, '03/04/2024 10:20:30', '" +
                                        v + "', " + std::to_string(i * 7) + ")"),
                      "");
        }
        // Nulls in every place, the first and the last field among them, and whole rows of them.
        ASSERT_EQ(Exec("setup", "update W set S = null where I > 5 and I < 12"), "");
        ASSERT_EQ(Exec("setup", "update W set X = null, D = null where I > 9 and I < 20"), "");
        ASSERT_EQ(Exec("setup", "update W set V = null, B = null, N = null where I > 30 and I < 36"), "");
        ASSERT_EQ(Exec("setup", "update W set S = null, F = null, C = null, D = null, B = null, N = null, L = null, "
                                "T = null, V = null, X = null where I > 50"),
                  "");
        setup->Close();
    }
    const std::vector<std::string> texts = {
        // Every field in the table's order: one run, the null bits as one run.
        "select * from W where I = :i",
        "select I, S, F, C, D, B, N, L, T, V, X from W where I = :i",
        // A first part of the fields; fields further on; fields out of order; one twice.
        "select I, S, F from W where I = :i",
        "select C, D, B, N from W where I = :i",
        "select X, V, T, S, I from W where I = :i",
        "select I, I, S, S from W where I = :i",
        "select S as NAME, I, L from W where I = :i",
        "select * from W where I >= :i",
        "select V, X from W where I < :i",
        // Not from the table's fields alone.
        "select I + 1 as J, S from W where I = :i",
        "select * from W where S = :s",
    };
    const std::vector<std::string> changes = {
        "update W set S = 'changed', F = null, X = 5 where I < 30",
        "alter table W add (M memo)",
        "update W set M = 'memo text' where I < 40",
        "alter table W drop column M",
        "alter table W modify (S varchar(14))",
        "alter table W drop column F",
        "update W set S = 'abcdefghijklmn' where I > 40",
        "drop table W",
        "create table W (S varchar(4), I integer, X integer, V varchar(30), L largeint)",
        "create unique index WI on W (I)",
        "insert into W (S, I, X, V, L) values ('new', 3, 9, 'www', 4)",
        "insert into W (S, I, X, V, L) values (null, 5, null, null, null)",
        "insert into W (S, I, X, V, L) values ('abcd', 7, 1, 'abcdefghijklmnopqrstuvwxyz0123', 2)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(47);
    const int64_t blocksBefore = TKVXAO::RowsCopiedByBlocks;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 3, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 64);
        const std::string s = rng.Next() % 2 ? "abcdefghij" : "s" + std::to_string(rng.Next() % 7);
        TKVXAO::CopyFieldsOneByOne = true;
        const std::string before = Run(sql, i, s);
        TKVXAO::CopyFieldsOneByOne = false;
        // Another row first, so that the second run is on the ways the first one proved.
        (void)Run(sql, (i + 17) % 64, s);
        const std::string now = Run(sql, i, s);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", s " << s << ")";
        return now;
    });
    EXPECT_GT(TKVXAO::RowsCopiedByBlocks - blocksBefore, 300);
    EXPECT_GT(seen.rows, 1000u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
