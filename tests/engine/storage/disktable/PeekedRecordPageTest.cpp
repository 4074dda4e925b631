// Records read by their ids with their page read in place (TKVXPageManager::PeekPage, its read
// ended as a release ends a hold) against the read that fetches and releases the page
// (KVXLookUpPaths::RecordPagesFetched). Two files made alike, each read one way with the same ids
// in no order (so that most reads go to another page), ids of deleted records, ids past a page's
// slots and of a page that holds no records of the table, with a page cache smaller than the
// table, rows changed between passes and one pass inside a transaction of this session's own
// changes: every read must give the same record and leave the page cache in the same order, with
// the same pages protected and none held.
#include "DiskTableTestSupport.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

class PeekedRecordPageTest : public DiskTableTest {
protected:
    ~PeekedRecordPageTest() override { KVXLookUpPaths::RecordPagesFetched = false; }

    // The cache's pages from the least recent to the most recent, its protected count and the
    // pages held.
    static std::string CacheState(TKVXTableAccessSession& s) {
        TKVXDiskPageManager& pm = *s.Db->DiskPageManager();
        std::string state = std::to_string(pm.CachedPages.ProtectedCount()) + ":";
        for (TKVXPage* page = pm.CachedPages.Oldest(); page; page = pm.CachedPages.Newer(page)) {
            state += " " + std::to_string(page->PageNo);
            if (page->RefCount != 0) state += "(held)";
        }
        return state;
    }

    // The reads' records and the cache after each read; `peeked` counts the pages read in place.
    std::vector<std::string> Run(const std::string& name, bool fetched, int64_t& peeked) {
        KVXLookUpPaths::RecordPagesFetched = fetched;
        TKVXTableAccessSession s(Path(name), false, 10);
        s.CreateDatabase();
        s.Connect();
        kvxdemo::MakeDemoTable(s, "GOODS", {.WithBlob = false, .UniqueName = true});
        TKVXTableAccessCursor c(s, "GOODS");
        c.OpenTable();
        s.StartTransaction();
        for (int32_t i = 0; i < 3000; ++i) InsertNamed(c, "g" + std::to_string(i), i * 1.5);
        s.Commit(false);
        std::vector<KVXRecordId> ids;
        c.First();
        while (c.Next()) ids.push_back(c.CurrentRecordId);
        // Fewer pages than the table's records fill.
        s.Db->DiskPageManager()->CacheCapacity = 24;
        const int64_t peekedBefore = TKVXPageManager::PagesPeeked;
        std::mt19937 random(4099);
        std::vector<std::string> transcript;
        for (int32_t pass = 0; pass < 4; ++pass) {
            // The third pass reads inside a transaction of this session's own changes.
            if (pass == 2) s.StartTransaction();
            for (int32_t k = 0; k < 600; ++k) {
                KVXRecordId id = ids[random() % ids.size()];
                switch (k % 50) {
                case 7: id.Slot = 65000; break; // past the page's slots
                case 19: id.PageNo = 3; break;  // a page that is no record page of the table
                default: break;
                }
                // Now and then the same record again (a page read twice in a row).
                transcript.push_back(ReadNamedById(c, id));
                if (k % 9 == 0) transcript.push_back(ReadNamedById(c, id));
                transcript.push_back(CacheState(s));
            }
            // Between passes: rows deleted, changed and added.
            ChangeSomeRows(c, ids, random, 80, 3, 5000 + pass * 100);
            for (int32_t k = 0; k < 30; ++k) InsertNamed(c, "n" + std::to_string(pass * 100 + k), k);
            if (pass == 2) s.Commit(false);
        }
        peeked = TKVXPageManager::PagesPeeked - peekedBefore;
        return transcript;
    }
};

} // namespace

TEST_F(PeekedRecordPageTest, RecordPagesReadInPlaceLeaveTheRecordsAndTheCacheOfFetchedOnes) {
    int64_t peekedNow = 0, peekedBefore = 0;
    const std::vector<std::string> now = Run("peeked.kvx", false, peekedNow);
    const std::vector<std::string> before = Run("fetched.kvx", true, peekedBefore);
    ASSERT_EQ(now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i) ASSERT_EQ(now[i], before[i]) << "entry " << i;
    const auto missing = std::count_if(now.begin(), now.end(),
                                       [](const std::string& r) { return r.rfind("no record", 0) == 0; });
    // Deleted ids, ids past the slots and ids of another page read as no record; most as rows.
    EXPECT_GT(missing, 100);
    EXPECT_EQ(peekedBefore, 0);
    EXPECT_GT(peekedNow, 1000) << "most record pages should be read in place";
}
