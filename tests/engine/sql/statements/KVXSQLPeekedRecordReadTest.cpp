// Records read by their ID with their page read in place (TKVXPageManager::PeekPage, ended as a
// release would end a hold) against the read that fetches and releases the page
// (KVXLookUpPaths::RecordPagesFetched), through the processor on a shared file: point SELECTs by
// the integer and the text key, walks of key ranges (whose runs go on from the kept copy of a
// page), joins that read one table's records between the other's, and this session's own
// changes left open, then rolled back or committed, give the same rows or error both ways;
// between rounds another process adds, changes and removes rows and every third round drops the
// table and makes it again.
#include "KeyLookupOracleTest.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace keylookups;

class PeekedRecordReadTest : public KeyLookupOracleTest {
protected:
    PeekedRecordReadTest() : KeyLookupOracleTest("sqlpeekedrecords", {"PR", 193, 11, 1}) {}
    ~PeekedRecordReadTest() override { KVXLookUpPaths::RecordPagesFetched = false; }

    void UseOldWay(bool old) override {
        // The pages each way read in place (the index descents peek both ways), counted for the
        // way that read them.
        const int64_t now = TKVXPageManager::PagesPeeked;
        (KVXLookUpPaths::RecordPagesFetched ? peekedOld_ : peekedNew_) += now - peekedAt_;
        peekedAt_ = now;
        KVXLookUpPaths::RecordPagesFetched = old;
    }

    std::string RandomRead(std::mt19937& random) override {
        // Mostly rows that may be there, some that never are.
        const int64_t n = static_cast<int64_t>(random() % 9000) - (random() % 10 == 0 ? 9000 : 0);
        const std::string id = std::to_string(n);
        switch (random() % 6) {
        case 0: return "select ID, CODE, V from PR where ID = " + id;
        case 1: return "select ID, V from PR where CODE = 'c" + id + "'";
        case 2: return "select ID, CODE, V from PR where ID between " + id + " and " + std::to_string(n + 40);
        case 3:
            return "select A.ID, B.CODE from PR A inner join PR B on B.ID = A.V where A.ID between " + id + " and " +
                   std::to_string(n + 30);
        case 4: return "select ID, V from PR where V = " + std::to_string(n % 60) + " and ID < 2000";
        default: return "select count(*), max(CODE) from PR where ID = " + id + " or ID = " + std::to_string(n + 1);
        }
    }

    int64_t peekedAt_ = TKVXPageManager::PagesPeeked;
    int64_t peekedNew_ = 0;
    int64_t peekedOld_ = 0;
};

} // namespace

TEST_F(PeekedRecordReadTest, RecordPagesReadInPlaceGiveTheRowsOfFetchedOnes) {
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(777, rowsSeen));
    EXPECT_GT(rowsSeen, 300) << "the statements should give rows to compare";
    // The new way reads the record pages of its look-ups in place besides the index pages.
    EXPECT_GT(peekedNew_, peekedOld_ + 300) << "record pages should be read in place";
}
