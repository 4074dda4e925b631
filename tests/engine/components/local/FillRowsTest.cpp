// A statement's result rows filled from its source walk the lean way (a row's null bits read and
// cleared a byte at a time where it has no null, only the set bits leading to the rooms to zero;
// a projection over a leaf stepping the leaf's table itself once rooms take the rows) against
// the way before (every field's null bit tested and set on its own; every row stepped through
// the operators), the two ways in
// turn on the same texts: random SELECTs of columns, expressions and every kind of field (a memo
// and a BLOB among them), nulls in every place of a wide table whose null bits run over three
// bytes, over more rows than a result block holds; through new queries and through queries kept
// between runs, while another process changes rows, adds, retypes and drops columns, and drops
// the table and makes it again with another layout. Each run's columns, rows and errors, and the
// bytes of every record its result table holds, must be the same.
#include "../dataset/DataSetTestSupport.h"
#include "ResultTableBytes.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "support/SplitMix.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

// Every switch that keeps a part of the fill as it was before it was made lean.
void FillAsBefore(bool before) {
    TKVXAO::NullBitsFieldByField = before;
    TKVXAO::StepRowsThroughOperators = before;
}

class FillRowsTest : public DataSetTest {
protected:
    FillRowsTest() : DataSetTest("fill-rows") {}
    ~FillRowsTest() override { FillAsBefore(false); }

    // `sql` run once with :i and :s, through a new query or the one kept for it: the stored
    // records, then the columns and rows, or the error.
    std::string Run(const std::string& sql, int32_t i, const std::string& s, bool kept) {
        if (!kept) return RunFresh(sql, i, s, resultbytes::StoredBytes);
        std::string stored;
        const std::string rows = RunKept(
            kept_, sql, [&](TKVXQuery& q) { BindIS(q, i, s); },
            [&](TKVXQuery& q) { stored = resultbytes::StoredBytes(q); });
        return stored + rows;
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

TEST_F(FillRowsTest, LeanFillGivesWhatTheFillBeforeGaveWhileAnotherProcessChangesTheTable) {
    {
        auto setup = OpenDatabase(file_, "setup");
        // Eighteen fields: the null bits take three bytes, the last one part full.
        ASSERT_EQ(Exec("setup", "create table W (I integer, S varchar(10), F float, C currency, D date, B boolean, "
                                "N smallint, L largeint, T timestamp, V varchar(27), X integer, K varchar(3), "
                                "Y varchar(60), E integer, M memo, G blob, H smallint, Z varchar(17))"),
                  "");
        ASSERT_EQ(Exec("setup", "create unique index WI on W (I)"), "");
        for (int32_t i = 0; i < 50; ++i) {
            const std::string n = std::to_string(i);
            const std::string s = i % 3 == 0 ? "abcdefghij" : "s" + std::to_string(i % 7);
            const std::string v = i % 2 == 0 ? "abcdefghijklmnopqrstuvwxyz0" : "\xC1\xD2\xC3\xB5\xE9\xD2";
            ASSERT_EQ(Exec("setup", "insert into W (I, S, F, C, D, B, N, L, T, V, X, K, Y, E, M, G, H, Z) values (" +
                                        n + ", '" + s + "', " + n + ".25, " + n + ".5, '02/01/2024', " +
                                        (i % 2 ? "true" : "false") + ", " + std::to_string(i - 30) + ", " + n +
                                        "000000000, '03/04/2024 10:20:30', '" + v + "', " + std::to_string(i * 7) +
                                        ", 'k" + std::to_string(i % 5) + "', '" + std::string(static_cast<size_t>(i), 'y') +
                                        "', " + std::to_string(i % 4) + ", 'memo " + n + "', 'bytes " + n + "', " +
                                        std::to_string(i % 9) + ", 'zzzzzzzzzzzzzzzz" + std::to_string(i % 10) + "')"),
                      "");
        }
        // More rows than a result block holds.
        for (int32_t k = 1; k <= 16; k *= 2)
            ASSERT_EQ(Exec("setup", "insert into W (I, S, F, C, D, B, N, L, T, V, X, K, Y, E, M, G, H, Z) select I + " +
                                        std::to_string(50 * k) + ", S, F, C, D, B, N, L, T, V, X, K, Y, E, M, G, H, Z "
                                        "from W"),
                      "");
        // Nulls in every byte of the bits: the first and the last field, fields each side of a
        // byte's edge, a null in every field of some rows, none in the most.
        ASSERT_EQ(Exec("setup", "update W set S = null where I > 5 and I < 12"), "");
        ASSERT_EQ(Exec("setup", "update W set I = null where I = 1599"), "");
        ASSERT_EQ(Exec("setup", "update W set X = null, D = null, Z = null where I > 100 and I < 140"), "");
        ASSERT_EQ(Exec("setup", "update W set T = null, N = null, L = null, E = null where I > 300 and I < 330"), "");
        ASSERT_EQ(Exec("setup", "update W set V = null, K = null, H = null, Y = null where I > 400 and I < 460"), "");
        ASSERT_EQ(Exec("setup", "update W set S = null, F = null, C = null, D = null, B = null, N = null, L = null, "
                                "T = null, V = null, X = null, K = null, Y = null, E = null, M = null, G = null, "
                                "H = null, Z = null where I > 700 and I < 720"),
                  "");
        setup->Close();
    }
    const std::vector<std::string> texts = {
        // Every field in the table's order; a first part of them in order.
        "select * from W",
        "select * from W where I >= :i",
        "select I, S, F, C, D, B, N, L, T, V from W where I < :i",
        // Fields further on, out of order, one twice, renamed.
        "select Z, H, K, X from W",
        "select Z, H, K, X, Y, V, T, L, N, S from W where I > :i",
        "select T, N, E, L, Y from W where I > :i",
        "select K, K, I, Z as LAST from W where I < :i",
        "select V, S, I, M from W where S = :s or I > :i",
        "select G, Z, I from W where I < :i",
        // Not from the table's fields alone.
        "select I + 1 as J, S, Z from W where I < :i",
        "select distinct K, H from W",
        "select top 40 Y, I, X from W where I > :i order by I desc",
        "select * from W where I = :i",
    };
    const std::vector<std::string> changes = {
        "update W set S = 'changed', F = null, X = 5, Z = null where I < 300",
        "alter table W add (P integer)",
        "update W set P = I where I > 200",
        "alter table W modify (S varchar(14))",
        "alter table W drop column F",
        "update W set Y = null, H = null where I > 600",
        "drop table W",
        "create table W (S varchar(4), I integer, X integer, Z varchar(30), K largeint, H integer, T date, "
        "Y varchar(5), N integer, E integer, V varchar(2), G integer)",
        "create unique index WI on W (I)",
        "insert into W (S, I, X, Z, K) values ('new', 3, 9, 'www', 4)",
        "insert into W (S, I, X, Z, K, N, G) values (null, 5, null, null, null, 1, 2)",
        "insert into W select S, I + 10, X, Z, K, H, T, Y, N, E, V, G from W",
        "insert into W select S, I + 20, X, Z, K, H, T, Y, N, E, V, G from W",
        "insert into W select S, I + 40, X, Z, K, H, T, Y, N, E, V, G from W",
        "insert into W select S, I + 80, X, Z, K, H, T, Y, N, E, V, G from W",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(53);
    const int64_t blocksBefore = TKVXAO::RowsCopiedByBlocks;
    const int64_t roomsBefore = TKVXAO::RowsWrittenInRooms;
    const int64_t directBefore = TKVXAO::RowsSteppedDirectly;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 2, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 1700);
        const std::string s = rng.Next() % 2 ? "abcdefghij" : "s" + std::to_string(rng.Next() % 7);
        const bool kept = rng.Next() % 2 == 0;
        FillAsBefore(true);
        const std::string before = Run(sql, i, s, kept);
        FillAsBefore(false);
        // Another run first, so that a kept query's second run takes the ways the first proved.
        if (kept) (void)Run(sql, (i + 17) % 1700, s, kept);
        const std::string now = Run(sql, i, s, kept);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", s " << s << ", kept " << kept << ")";
        return now;
    });
    EXPECT_GT(TKVXAO::RowsCopiedByBlocks - blocksBefore, 10000);
    EXPECT_GT(TKVXAO::RowsWrittenInRooms - roomsBefore, 10000);
    EXPECT_GT(TKVXAO::RowsSteppedDirectly - directBefore, 10000);
    EXPECT_GT(seen.rows, 20000u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
