// Look-ups by whole-number keys (an integer primary key, a descending unique LARGEINT key, a
// unique DATE key) whose descent bisects each index page by the key's order settled once for the
// tree, against the descent that searches each page through the page controllers
// (KVXLookUpPaths::DescentThroughPageSearch), through the processor on a shared file: point
// SELECTs by each key (present, absent, negative and past 32 bits), joins on them and this
// session's own changes left open, then rolled back or committed, give the same rows or error
// both ways; between rounds another process adds, changes and removes rows (splitting and
// thinning the pages), and every third round drops the table and makes it again.
#include "WholeNumberKeysOracle.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace wholekeys;

const char* const kTable = "DX";

// A LARGEINT of the row: beyond 32 bits, negative for every other row.
int64_t RowBig(int64_t id) { return (id % 2 == 0 ? 1 : -1) * (id * 4000000011LL + 17); }

class DirectDescentSqlTest : public WholeNumberKeysTest {
protected:
    DirectDescentSqlTest()
        : WholeNumberKeysTest("sqldirectdescent", {kTable, 131, 5, 1, 4000}, RowBig, 1, {5, 6, 3999}) {}
    ~DirectDescentSqlTest() override {
        KVXLookUpPaths::DescentThroughPageSearch = false;
        KVXLookUpPaths::CountDirectDescents = false;
    }

    void UseOldWay(bool old) override { KVXLookUpPaths::DescentThroughPageSearch = old; }

    // By the LARGEINT and the DATE keys, the rows it touches read both ways.
    void OwnChange(std::mt19937& random, int32_t round, int32_t k) override {
        const int64_t n = random() % 4000;
        switch (random() % 3) {
        case 0: RowsOrError("update DX set V = V + 100 where BIG = " + std::to_string(BigOf(n))); break;
        case 1: RowsOrError("delete from DX where SALEDAY = '" + DayOf(n) + "'"); break;
        default: Add(30000 + round * 100 + k, k); break;
        }
        BothWays("select ID, V from DX where BIG = " + std::to_string(BigOf(n)), round);
        BothWays("select ID, V from DX where ID = " + std::to_string(30000 + round * 100 + k), round);
    }
};

} // namespace

TEST_F(DirectDescentSqlTest, SettledOrderDescentsGiveTheRowsOfThePageSearch) {
    KVXLookUpPaths::CountDirectDescents = true;
    const int64_t descentsBefore = KVXLookUpPaths::DirectDescents;
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(4242, rowsSeen));
    EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
    EXPECT_GT(KVXLookUpPaths::DirectDescents - descentsBefore, 500) << "the look-ups should descend by the settled order";
    KVXLookUpPaths::CountDirectDescents = false;
}
