// Join inputs whose listing passes its memory limit: the rows listed so far sorted and spilled to
// a file as runs and merged, and the listed records' copies spilled to a file in chunks put in
// the walk's order. Against the way before (every input put in key order by an index, every row
// read again by id) and against listings kept in memory, on the stock card's three tables joined
// as the history reports join theirs (inner and outer, ORDER BY columns with many ties, null,
// Thai and mixed-case keys, duplicate keys), while another process changes the tables between
// rounds: the same column names and types, the same rows in the same order, the same errors.
// And the spilled copies alone: every record back byte for byte in the walk's order.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/sql/plan/KVXSpilledCopies.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/base/KVXRuntime.h"
#include "../SharedFileSqlTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

class SpilledListingTest : public sqlfixture::SharedFileSqlTest {
protected:
    SpilledListingTest() : SharedFileSqlTest("sqlspilledlisting") {}

    ~SpilledListingTest() override { Limits(Way::Memory); }

    enum class Way { Before, Memory, Spilled };

    static void Limits(Way way) {
        const bool before = way == Way::Before;
        TKVXAOJoin::SortInputsByIndexes = before;
        TKVXAOJoin::ReadListedRowsAgain = before;
        TKVXAO::OrderByIndexes = before;
        const bool spilled = way == Way::Spilled;
        // Runs of a dozen rows or so, copies past the first few records, chunks of a few records.
        TKVXAOJoin::ListMemoryLimit = spilled ? 1500 : size_t{64} << 20;
        TKVXAOJoin::ListedRecordsLimit = spilled ? 300 : size_t{4} << 20;
        TKVXSpilledCopies::ChunkBytesForTests = spilled ? 400 : 0;
    }

    // Lines of mixed-case, Thai and blank-padded codes (some registered in SC, some not), beside
    // the C0 .. C39 ones the changes make.
    void AddOddLines(std::mt19937& random) {
        static const char* codes[] = {"c3", "C3 ", "\xA1\xD2", "\xA1", "c30", "C9"};
        for (int32_t i = 0; i < 60; ++i)
            RowsOrError("insert into SL (HEAD_ID, AMOUNT, CODE) values (" + std::to_string(random() % 60) + ", " +
                        std::to_string(random() % 7) + ".5, '" + codes[random() % std::size(codes)] + "')");
    }

    // The history reports' shapes on the stock card: the register, the lines and the heads.
    static std::vector<std::string> Statements() {
        const std::string columns = "select SC.CODE, SC.LABEL, SL.AMOUNT, SL.HEAD_ID, SH.ID, SH.SALEMONTH";
        return {
            columns + " from SC, SL, SH where SC.CODE = SL.CODE and SL.HEAD_ID = SH.ID order by SH.SALEMONTH",
            columns + " from SC, SL, SH where SC.CODE = SL.CODE and SL.HEAD_ID = SH.ID and SL.AMOUNT > 100 "
                      "and SC.CODE <> 'C9' order by SH.SALEMONTH desc",
            columns + ", substring(SC.LABEL from 1 for 5) + substring(SL.CODE from 1 for 2) as K from SC, SL, SH "
                      "where SC.CODE = SL.CODE and SL.HEAD_ID = SH.ID order by K",
            "select SL.CODE, SL.AMOUNT, SC.LABEL from SL left outer join SC on SL.CODE = SC.CODE order by SL.AMOUNT",
            "select SL.CODE, SL.HEAD_ID, SH.SALEMONTH from SH right outer join SL on SH.ID = SL.HEAD_ID "
            "where SL.AMOUNT < 500 order by SH.SALEMONTH",
            "select SC.CODE, count(*) as N, sum(SL.AMOUNT) as S from SC, SL where SC.CODE = SL.CODE group by SC.CODE",
            "select a.CODE, a.AMOUNT, b.AMOUNT from SL a, SL b where a.CODE = b.CODE and a.HEAD_ID < 4",
        };
    }
};

TEST_F(SpilledListingTest, SpilledListingsGiveTheRowsOfIndexesWhileAnotherProcessChangesTheTables) {
    constexpr int32_t kLines = 900;
    auto other = StartChangingProcess([&](uint32_t round) { ChangeSaleTables(round, 700 + round, kLines); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random = MakeSaleTables(31, kLines);
    const int64_t merged = TKVXListedOrder::Merged, spilled = TKVXAOJoin::SpilledListings;
    const int64_t copied = TKVXAOJoin::RowsFromCopies;
    size_t rowsSeen = 0;
    for (int32_t round = 0; round < 4; ++round) {
        AddOddLines(random);
        for (const std::string& sql : Statements()) {
            Limits(Way::Before);
            const Rows before = sqlfixture::ColumnsAndRows(*this, sql);
            Limits(Way::Memory);
            const Rows memory = sqlfixture::ColumnsAndRows(*this, sql);
            Limits(Way::Spilled);
            const int64_t copiedBefore = TKVXAOJoin::RowsFromCopies;
            const Rows spill = sqlfixture::ColumnsAndRows(*this, sql);
            EXPECT_FALSE(sqlfixture::IsErrorOutcome(before)) << sql << ": " << before[0][0];
            EXPECT_EQ(memory, before) << sql << " (round " << round << ")";
            EXPECT_EQ(spill, before) << sql << " (round " << round << ")";
            if (sql.find(" join ") == std::string::npos) {
                EXPECT_GT(TKVXAOJoin::RowsFromCopies, copiedBefore) << sql << ": the walk should stand on copies";
            }
            rowsSeen += before.size();
        }
        Limits(Way::Memory);
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 10000u);
    EXPECT_GT(TKVXListedOrder::Merged - merged, 20) << "listings should have been merged from runs";
    EXPECT_GT(TKVXAOJoin::SpilledListings - spilled, 20) << "copies should have been spilled";
    EXPECT_GT(TKVXAOJoin::RowsFromCopies - copied, 10000);
}

// Where the table makes no temporary files, a listing past its limit gives way to the index and
// its copies are dropped: the same rows again.
TEST_F(SpilledListingTest, WithoutTemporaryFilesAListingPastItsLimitGivesWay) {
    Connect();
    std::mt19937 random = MakeSaleTables(5, 700);
    AddOddLines(random);
    const int64_t gaveWay = TKVXAOJoin::GaveWayCount, merged = TKVXListedOrder::Merged;
    const int64_t spilled = TKVXAOJoin::SpilledListings;
    for (const std::string& sql : Statements()) {
        Limits(Way::Before);
        const Rows before = sqlfixture::ColumnsAndRows(*this, sql);
        Limits(Way::Spilled);
        TKVXRuntime::Current().DisableTempFiles = true;
        const Rows spill = sqlfixture::ColumnsAndRows(*this, sql);
        TKVXRuntime::Current().DisableTempFiles = false;
        EXPECT_EQ(spill, before) << sql;
    }
    EXPECT_GT(TKVXAOJoin::GaveWayCount - gaveWay, 5);
    EXPECT_EQ(TKVXListedOrder::Merged, merged);
    EXPECT_EQ(TKVXAOJoin::SpilledListings, spilled);
}

// Records of zero runs long and short, words and tails, in chunks of a few records, put in a
// random walk order: each walk position gives its record byte for byte, walked forward, shown
// twice, started again and jumped to.
TEST(SpilledCopies, EveryRecordComesBackInTheWalkOrder) {
    std::mt19937 random(8);
    for (const size_t recordSize : {size_t{1}, size_t{7}, size_t{8}, size_t{45}, size_t{437}}) {
        for (const size_t chunkBytes : {size_t{1}, size_t{200}, size_t{5000}}) {
            const size_t count = 300;
            std::vector<std::vector<uint8_t>> records(count, std::vector<uint8_t>(recordSize));
            for (auto& r : records)
                for (size_t b = 0; b < recordSize; ++b) {
                    // Zeros in runs, now and then a zero alone inside a word.
                    const bool zero = (b / 8 + r.size()) % 3 == 0 || random() % 5 == 0;
                    r[b] = zero ? 0 : static_cast<uint8_t>(1 + random() % 255);
                }
            TKVXSpilledCopies::ChunkBytesForTests = chunkBytes;
            TKVXSpilledCopies copies(recordSize, chunkBytes);
            TKVXSpilledCopies::ChunkBytesForTests = 0;
            for (const auto& r : records) copies.Add(r.data());
            std::vector<uint32_t> walk(count);
            std::iota(walk.begin(), walk.end(), 0u);
            // Half in order, then shuffled: chunks left as they are and chunks rewritten.
            std::shuffle(walk.begin() + count / 2, walk.end(), random);
            copies.Arrange(walk);
            const auto same = [&](size_t i) {
                return std::memcmp(copies.At(i), records[walk[i]].data(), recordSize) == 0;
            };
            for (size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(same(i)) << recordSize << " " << chunkBytes << " at " << i;
                ASSERT_TRUE(same(i)) << "shown again";
            }
            for (const size_t i : {size_t{0}, size_t{1}, size_t{250}, size_t{17}, count - 1, size_t{0}})
                ASSERT_TRUE(same(i)) << recordSize << " " << chunkBytes << " jumped to " << i;
        }
    }
}

} // namespace
