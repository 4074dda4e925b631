// The stock card's query, a UNION of two joins of heads and the lines of one code and a span of
// months, its halves and plain filtered reads of the lines, run with listings that come in key
// order left unsorted (TKVXListedOrder::SortsEveryListing) and with a range walk's bitmap bits set
// together at its end (TKVXPhysicalScanBits::SetsEachBitAsFound; its bitmaps are compared bit by
// bit in the storage's search tests), each switch on and off against both old ways, the UNION's
// operands listed by their first key against the list of every key's value
// (TKVXAOUnion::ListEveryKeyValue, on with both old ways): the same
// column names and types, the same rows in the same order and the same errors. The lines are appended head by head, as documents are, now and then with a line of an
// earlier head, so that some listings come in order and some do not. Another process changes the
// tables between rounds (lines deleted and appended, months moved, the lines table made again) and
// during some statements, which must then give what the old ways give before or after its change.
#include "../SharedFileSqlTest.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/storage/tabledata/KVXPhysicalScanBits.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

void SetOldWays(bool sortEvery, bool bitsAsFound) {
    TKVXListedOrder::SortsEveryListing = sortEvery;
    TKVXPhysicalScanBits::SetsEachBitAsFound = bitsAsFound;
    TKVXAOUnion::ListEveryKeyValue = sortEvery && bitsAsFound;
}

class ListedOrderTest : public sqlfixture::SharedFileSqlTest {
protected:
    ListedOrderTest() : SharedFileSqlTest("sqllistedorder") {}
    ~ListedOrderTest() override { SetOldWays(false, false); }

    // Sixty codes of a few lines each (a join looks their heads up), eight of them of many more.
    std::string Code(std::mt19937& random) {
        return "C" + std::to_string(random() % 4 == 0 ? random() % 8 : random() % 60);
    }

    // Lines of heads from .. 59, head by head, up to 24 a head, one in eight of an earlier head.
    void AppendLines(std::mt19937& random, uint32_t from) {
        for (uint32_t head = from; head < 60; ++head)
            for (uint32_t n = random() % 25; n > 0; --n) {
                const uint32_t of = random() % 8 == 0 ? random() % (head + 1) : head;
                RowsOrError("insert into SL (HEAD_ID, AMOUNT, CODE) values (" + std::to_string(of) + ", " +
                            std::to_string(random() % 1000) + ".25, '" + Code(random) + "')");
            }
    }

    // The lines table with an index on CODE and AMOUNT, its lines appended head by head.
    void MakeLines(std::mt19937& random, bool again) {
        if (again) NewCursor("db", "SL", false)->DeleteTable();
        if (again) MakeSaleLines(false);
        // Two columns, as the product index of a shop's lines: a code's lines are a range of it.
        RowsOrError("create index IX_SL_CODE on SL (CODE, AMOUNT)");
        AppendLines(random, 0);
    }

    // Another process's round n: every fourth the lines table made again; the others in one
    // transaction, a head's lines deleted, lines of the last heads appended after the rest, and
    // some heads' months moved.
    void ChangeRound(uint32_t n) {
        std::mt19937 random(n * 31 + 7);
        if (n % 4 == 0) {
            MakeLines(random, true);
            return;
        }
        RowsOrError("start transaction");
        RowsOrError("delete from SL where HEAD_ID = " + std::to_string(random() % 60));
        AppendLines(random, 50 + random() % 10);
        RowsOrError("update SH set SALEMONTH = " + std::to_string(1 + random() % 12) +
                    " where ID < " + std::to_string(random() % 60));
        RowsOrError("commit");
    }

    std::string Half(std::mt19937& random) {
        const uint32_t from = 1 + random() % 12;
        return "select SH.ID, SALEMONTH, AMOUNT, SL.CODE from SH left outer join SL on SH.ID = SL.HEAD_ID "
               "where SL.CODE = '" + Code(random) + "' and SALEMONTH between " + std::to_string(from) + " and " +
               std::to_string(from + random() % 6);
    }

    std::string Statement(std::mt19937& random) {
        switch (random() % 6) {
        case 0:
        case 1: return Half(random) + " union " + Half(random);
        case 2: return Half(random);
        case 3: {
            const uint32_t low = random() % 40;
            return "select HEAD_ID, AMOUNT, CODE from SL where CODE >= 'C" + std::to_string(low) + "' and CODE < 'C" +
                   std::to_string(low + 1 + random() % 4) + "'";
        }
        case 4:
            return "select SL.HEAD_ID, SALEMONTH, AMOUNT from SL inner join SH on SL.HEAD_ID = SH.ID where SL.CODE = '" +
                   Code(random) + "' order by AMOUNT";
        default: return Half(random) + " union " + Half(random) + " order by 3";
        }
    }
};

TEST_F(ListedOrderTest, UnsortedListingsAndGatheredBitsGiveTheOldRows) {
    auto other = StartChangingProcess([&](uint32_t n) { ChangeRound(n); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random = MakeSaleTables(4711, 0);
    MakeLines(random, false);
    // Listings of the new way found in order, and those it still sorted.
    int64_t foundInOrder = 0, sortedAnyway = 0;
    int64_t rowsSeen = 0, during = 0;
    const bool ways[][2] = {{false, false}, {false, true}, {true, false}};
    for (uint32_t round = 1; round <= 12; ++round) {
        for (int32_t q = 0; q < 10; ++q) {
            const std::string sql = Statement(random);
            SetOldWays(true, true);
            const Rows old = sqlfixture::ColumnsAndRows(*this, sql);
            for (const auto& way : ways) {
                SetOldWays(way[0], way[1]);
                const int64_t inOrder = TKVXListedOrder::FoundInOrder, sorted = TKVXListedOrder::Sorted;
                const Rows rows = sqlfixture::ColumnsAndRows(*this, sql);
                if (!way[0]) {
                    foundInOrder += TKVXListedOrder::FoundInOrder - inOrder;
                    sortedAnyway += TKVXListedOrder::Sorted - sorted;
                }
                ASSERT_EQ(rows, old)
                    << sql << "\n round " << round << ", sorting every listing " << way[0] << ", bits as found "
                    << way[1];
            }
            if (!sqlfixture::IsErrorOutcome(old)) rowsSeen += static_cast<int64_t>(old.size());
        }
        if (round % 4 == 0) {
            ASSERT_TRUE(other->NextRound()) << "round " << round;
            continue;
        }
        // The round's transaction plays while the stock card runs: it reads under its read locks,
        // so it sees the tables wholly before or wholly after the change.
        const std::string sql = Half(random) + " union " + Half(random);
        SetOldWays(true, true);
        const Rows before = sqlfixture::ColumnsAndRows(*this, sql);
        other->StartRound();
        SetOldWays(false, false);
        // A table the transaction changes is locked until its commit: the statement waits for
        // it as a shop's would, rather than giving up after the fixture's short wait.
        int32_t& tries = TKVXRuntime::Current().LockRetryTries;
        const int32_t shortTries = tries;
        tries = 5000;
        const Rows meanwhile = sqlfixture::ColumnsAndRows(*this, sql);
        tries = shortTries;
        ASSERT_TRUE(other->RoundPlayed()) << "round " << round;
        SetOldWays(true, true);
        const Rows after = sqlfixture::ColumnsAndRows(*this, sql);
        EXPECT_TRUE(meanwhile == before || meanwhile == after) << sql << "\n round " << round;
        ++during;
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 500);
    EXPECT_GT(during, 0);
    // Both kinds of listing met on the new ways: some found in order, some sorted.
    EXPECT_GT(foundInOrder, 0);
    EXPECT_GT(sortedAnyway, 0);
}

} // namespace
