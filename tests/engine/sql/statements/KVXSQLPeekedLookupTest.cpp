// Look-ups by key whose descent reads the index pages in place (TKVXPageManager::PeekPage)
// against the descent that fetches and holds each page (TKVXPageManager::PeeksFetch), through
// the processor on a shared file: point SELECTs by an integer key and by a text key, ranges and
// joins by key give the same rows, or the same error, both ways, also inside a transaction of
// this session that changed, added and removed rows (committed or rolled back), and after each
// round of another process that adds, changes and removes rows, splitting and thinning the
// pages, and now and then drops the table and makes it again with other rows.
#include "KeyLookupOracleTest.h"
#include "engine/storage/file/KVXPage.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace keylookups;

class PeekedLookupTest : public KeyLookupOracleTest {
protected:
    PeekedLookupTest() : KeyLookupOracleTest("sqlpeekedlookup", {"PT", 11, 3, 0}) {}
    ~PeekedLookupTest() override { TKVXPageManager::PeeksFetch = false; }

    // Held: each page of the descent fetched and held.
    void UseOldWay(bool old) override { TKVXPageManager::PeeksFetch = old; }
    void Filled() override { peekedBefore_ = TKVXPageManager::PagesPeeked; }

    std::string RandomRead(std::mt19937& random) override {
        const std::string id = std::to_string(static_cast<int32_t>(random() % 7000) - 10);
        switch (random() % 6) {
        case 0:
        case 1: return "select ID, CODE, V from PT where ID = " + id;
        case 2: return "select ID, V from PT where CODE = 'c" + id + "'";
        case 3: return "select count(*), max(ID) from PT where V = " + std::to_string(random() % 60);
        case 4: return "select A.ID, B.V from PT A inner join PT B on A.ID = B.ID where A.ID between " + id + " and " + id + " + 20";
        default: return "select ID from PT where ID >= " + id + " and ID <= " + id + " + 5 order by ID";
        }
    }

    int64_t peekedBefore_ = 0;
};

TEST_F(PeekedLookupTest, PeekedDescentsGiveTheRowsOfHeldOnes) {
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(2468, rowsSeen));
    EXPECT_GT(rowsSeen, 200) << "the statements should give rows to compare";
    EXPECT_GT(TKVXPageManager::PagesPeeked - peekedBefore_, 1000) << "the look-ups should read their index pages in place";
}

} // namespace
