// Look-ups of one key of a unique index that find their entry by one descent straight into the
// cursor's resume path (TKVXIndex::FindSingleEntry), their record read straight from its page,
// against the range scan that starts on that entry (TKVXBTreeRecordIndex::
// SingleEntriesThroughRange) and the read through a view of the page's slots
// (TKVXDiskRecordManager::ReadsThroughSlotView), through the processor on a shared file:
// - point SELECTs by an integer key and by a text key, and the statements around them, give the
//   same rows or the same error both ways, inside this session's own transaction (committed or
//   rolled back) and after each round of another process that adds, changes and removes rows
//   and now and then drops the table and makes it again;
// - UPDATEs and DELETEs by key, the switches chosen at random for each statement, leave the rows
//   a plain model says, and a DELETE by key still removes the entry where its look-up found it.
#include "KeyLookupOracleTest.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/index/KVXBTreeIndex.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace keylookups;

class SingleEntryLookupTest : public KeyLookupOracleTest {
protected:
    SingleEntryLookupTest() : KeyLookupOracleTest("sqlsingleentry", {"SE", 13, 5, 1}) {}
    ~SingleEntryLookupTest() override { OldWays(false, false); }

    // The range scan for the look-up, and the slot view for the read of its record.
    static void OldWays(bool range, bool slotView) {
        TKVXBTreeRecordIndex::SingleEntriesThroughRange = range;
        TKVXDiskRecordManager::ReadsThroughSlotView = slotView;
    }
    void UseOldWay(bool old) override { OldWays(old, old); }

    std::string RandomRead(std::mt19937& random) override {
        const std::string id = std::to_string(static_cast<int32_t>(random() % 7000) - 10);
        switch (random() % 6) {
        case 0:
        case 1: return "select ID, CODE, V from SE where ID = " + id;
        case 2: return "select ID, V from SE where CODE = 'c" + id + "'";
        case 3: return "select ID, V from SE where " + id + " = ID";
        case 4: return "select A.ID, B.CODE from SE A inner join SE B on A.ID = B.ID where A.ID = " + id;
        default: return "select count(*) from SE where ID = " + id + " and V >= 0";
        }
    }
};

TEST_F(SingleEntryLookupTest, StraightLookUpsGiveTheRowsOfRangeScans) {
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(97531, rowsSeen));
    EXPECT_GT(rowsSeen, 60) << "the statements should give rows to compare";
}

TEST_F(SingleEntryLookupTest, ChangesByKeyLeaveTheRowsOfAModel) {
    Connect();
    MakeTable();
    std::mt19937 random(8642);
    std::map<int32_t, int32_t> model;
    for (int32_t id = 0; id < 2000; id += 2) {
        Add(id, id % 37);
        model[id] = id % 37;
    }
    int64_t deletedStraight = 0;
    for (int32_t step = 0; step < 1500; ++step) {
        const bool straight = random() % 2 == 0;
        OldWays(!straight, random() % 2 == 0);
        // Keys present and absent, below and past every key.
        const int32_t id = static_cast<int32_t>(random() % 2100) - 50;
        const std::string key = std::to_string(id);
        const auto at = model.find(id);
        switch (random() % 4) {
        case 0:
            RowsOrError("update SE set V = V + 1 where ID = " + key);
            if (at != model.end()) ++at->second;
            break;
        case 1: {
            const int64_t whereFound = TKVXBTreeRecordIndex::DeletesWhereFound;
            RowsOrError("delete from SE where ID = " + key);
            if (at != model.end()) {
                model.erase(at);
                // The look-up remembered where it found the entry, and the removal went there.
                if (straight) {
                    ++deletedStraight;
                    EXPECT_EQ(TKVXBTreeRecordIndex::DeletesWhereFound - whereFound, 1) << "step " << step;
                }
            }
            break;
        }
        case 2:
            if (at == model.end()) {
                Add(id, 5);
                model[id] = 5;
            }
            break;
        default: {
            const std::vector<Row> want =
                at == model.end() ? std::vector<Row>{} : std::vector<Row>{{key, std::to_string(at->second)}};
            ASSERT_EQ(RowsOrError("select ID, V from SE where ID = " + key), want) << "step " << step;
            break;
        }
        }
    }
    OldWays(false, false);
    std::vector<Row> want;
    for (const auto& [id, v] : model) want.push_back({std::to_string(id), std::to_string(v)});
    EXPECT_EQ(RowsOrError("select ID, V from SE order by ID"), want);
    EXPECT_GT(deletedStraight, 50);
}

} // namespace
