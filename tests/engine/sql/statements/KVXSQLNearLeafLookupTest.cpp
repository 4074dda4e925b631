// A join's look-ups by key, whose keys mostly come in index order, answered from the leaf the last
// look-up ended on (or a leaf after it) while the pages are vouched for unchanged, against every
// look-up descending from the root (TKVXBTreeRecordIndex::EqualSearchesFromRoot), through the
// processor on a shared file: joins on the integer primary key, on the unique text key and on the
// descending plain index (runs of equal keys), inner and left, over ranges that hold absent keys,
// point SELECTs between them, and this session's own changes left open, then rolled back or
// committed, give the same rows or error both ways; between rounds another process adds, changes
// and removes rows (splitting and thinning the pages), and every third round drops the table and
// makes it again.
#include "KeyLookupOracleTest.h"
#include "engine/storage/index/KVXBTreeIndex.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace keylookups;

class NearLeafLookupSqlTest : public KeyLookupOracleTest {
protected:
    NearLeafLookupSqlTest() : KeyLookupOracleTest("sqlnearleaf", {"NL", 173, 11, 1, 3000}) {}
    ~NearLeafLookupSqlTest() override { TKVXBTreeRecordIndex::EqualSearchesFromRoot = false; }

    void UseOldWay(bool old) override { TKVXBTreeRecordIndex::EqualSearchesFromRoot = old; }

    std::string RandomRead(std::mt19937& random) override {
        const int64_t n = static_cast<int64_t>(random() % 6000) - 200;
        const std::string from = std::to_string(n), to = std::to_string(n + 40 + random() % 600);
        switch (random() % 9) {
        case 0: return "select A.ID, B.V from NL A inner join NL B on B.ID = A.ID where A.ID between " + from + " and " + to;
        case 1:
            return "select A.ID, B.ID, B.CODE from NL A left outer join NL B on B.CODE = A.CODE where A.ID between " +
                   from + " and " + to;
        case 2:
            return "select A.ID, B.ID from NL A inner join NL B on B.V = A.V where A.V between " +
                   std::to_string(random() % 60) + " and " + std::to_string(random() % 60);
        case 3:
            return "select A.ID, B.ID from NL A left outer join NL B on B.ID = A.V where A.ID between " + from +
                   " and " + to;
        case 4: return "select ID, CODE, V from NL where ID = " + from;
        case 8:
            // Keys out of order, in runs that cross leaves.
            return "select A.ID, B.ID from NL A inner join NL B on B.V = A.V where A.ID between " + from + " and " +
                   std::to_string(n + 60);
        case 5: return "select ID, V from NL where CODE = 'c" + from + "'";
        case 6:
            return "select count(*), sum(B.V) from NL A inner join NL B on B.ID = A.ID where A.ID >= " + from;
        default:
            return "select A.CODE, B.V from NL A inner join NL B on B.CODE = A.CODE where A.CODE between 'c" + from +
                   "' and 'c" + to + "'";
        }
    }
};

} // namespace

TEST_F(NearLeafLookupSqlTest, NearLeafLookUpsGiveTheRowsOfLookUpsFromTheRoot) {
    const int64_t nearBefore = TKVXBTreeRecordIndex::EqualSearchesNearLeaf;
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(5151, rowsSeen));
    EXPECT_GT(rowsSeen, 5000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXBTreeRecordIndex::EqualSearchesNearLeaf - nearBefore, 1000)
        << "the joins' look-ups should be answered near the remembered leaf";
}
