// Look-ups by whole-number keys (an integer primary key, a descending unique LARGEINT key spread
// by squares, a unique DATE key) whose leaf search first guesses the key's place from the values
// at the leaf's ends, against the search bisecting the whole leaf
// (KVXLookUpPaths::BisectWithoutGuesses), through the processor on a shared file: point SELECTs,
// UPDATEs and DELETEs by each key (present, absent, negative and past 32 bits), joins on them and
// this session's own changes left open, then rolled back or committed, give the same rows or
// error both ways; between rounds another process adds rows in a cluster far from the others,
// changes and removes runs of them, and every third round drops the table and makes it again
// with every other row only.
#include "WholeNumberKeysOracle.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace wholekeys;

const char* const kTable = "GL";

// A LARGEINT of the row: the square of its id beyond 32 bits, negative for every third row.
int64_t RowBig(int64_t id) { return (id % 3 == 0 ? -1 : 1) * (id * id * 1000003LL + 11); }

class GuessedLeafSqlTest : public WholeNumberKeysTest {
protected:
    GuessedLeafSqlTest()
        : WholeNumberKeysTest("sqlguessedleaf", {kTable, 173, 9, 1, 4000}, RowBig, -1, {3, 4, 3999}) {}
    ~GuessedLeafSqlTest() override {
        KVXLookUpPaths::BisectWithoutGuesses = false;
        KVXLookUpPaths::CountGuesses = false;
    }

    void UseOldWay(bool old) override { KVXLookUpPaths::BisectWithoutGuesses = old; }

    // Changes by each key, every other one in order from the start (the keys left thinned below
    // the one changed), the rows they touch read both ways.
    void OwnChange(std::mt19937& random, int32_t round, int32_t k) override {
        const int64_t n = random() % 2 == 0 ? 2 * (round * 40 + k) + 1 : random() % 4000;
        switch (random() % 4) {
        case 0: RowsOrError("update GL set V = V + 100 where BIG = " + std::to_string(BigOf(n))); break;
        case 1: RowsOrError("delete from GL where SALEDAY = '" + DayOf(n) + "'"); break;
        case 2: RowsOrError("delete from GL where ID = " + std::to_string(n)); break;
        default: Add(30000 + round * 100 + k, k); break;
        }
        BothWays("select ID, V from GL where BIG = " + std::to_string(BigOf(n)), round);
        BothWays("select ID, V from GL where ID = " + std::to_string(n + 1), round);
        BothWays("select ID, V from GL where ID = " + std::to_string(30000 + round * 100 + k), round);
    }
};

} // namespace

TEST_F(GuessedLeafSqlTest, GuessedLeafSearchesGiveTheRowsOfTheHalving) {
    KVXLookUpPaths::CountGuesses = true;
    const int64_t placedBefore = KVXLookUpPaths::GuessesPlaced;
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(5151, rowsSeen));
    EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
    EXPECT_GT(KVXLookUpPaths::GuessesPlaced - placedBefore, 500) << "the look-ups should be placed by guesses";
    KVXLookUpPaths::CountGuesses = false;
}
