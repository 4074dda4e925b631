// Records read by their ids straight from the fetched page against the read through a view of
// the page's slots: ids in no order (so that most reads fetch their page), ids of deleted
// records, ids past a page's slots and ids of a page that holds no records of the table, with
// rows changed, deleted and added between passes, give the same transcript both ways.
#include "DiskTableTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

class RecordReadInPlaceTest : public DiskTableTest {
protected:
    ~RecordReadInPlaceTest() override { TKVXDiskRecordManager::ReadsThroughSlotView = false; }

    std::vector<std::string> Run(const std::string& name, bool slotView) {
        TKVXDiskRecordManager::ReadsThroughSlotView = slotView;
        TKVXTableAccessSession s(Path(name), false, 10);
        s.CreateDatabase();
        s.Connect();
        kvxdemo::MakeDemoTable(s, "GOODS", {.WithBlob = false, .UniqueName = true});
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        for (int32_t i = 0; i < 800; ++i) InsertNamed(c, "g" + std::to_string(i), i * 1.5);
        std::vector<KVXRecordId> ids;
        c.First();
        while (c.Next()) ids.push_back(c.CurrentRecordId);
        std::mt19937 random(771);
        std::vector<std::string> transcript;
        for (int32_t pass = 0; pass < 5; ++pass) {
            for (int32_t k = 0; k < 500; ++k) {
                KVXRecordId id = ids[random() % ids.size()];
                switch (k % 50) {
                case 7: id.Slot = 65000; break;         // past the page's slots
                case 19: id.PageNo = 3; break;          // a page that is no record page of the table
                default: break;
                }
                transcript.push_back(ReadNamedById(c, id));
            }
            // Between passes: rows deleted, changed and added.
            ChangeSomeRows(c, ids, random, 60, 3, 2000 + pass * 100);
            for (int32_t k = 0; k < 30; ++k) InsertNamed(c, "n" + std::to_string(pass * 100 + k), k);
        }
        return transcript;
    }
};

} // namespace

TEST_F(RecordReadInPlaceTest, ReadsFromThePageEqualReadsThroughTheSlotView) {
    const std::vector<std::string> inPlace = Run("in-place.kvx", false);
    const std::vector<std::string> viewed = Run("viewed.kvx", true);
    ASSERT_EQ(inPlace.size(), viewed.size());
    EXPECT_EQ(inPlace, viewed);
    const auto missing = std::count_if(inPlace.begin(), inPlace.end(),
                                       [](const std::string& r) { return r.rfind("no record", 0) == 0; });
    // Deleted ids, ids past the slots and ids of another page read as no record; most as rows.
    EXPECT_GT(missing, 100);
    EXPECT_GT(static_cast<int64_t>(inPlace.size()) - missing, 1800);
}
