// The search for the first entry equal to a key going down level by level in one loop, against
// the page controllers' recursive search (TKVXBTreeRecordIndex::EqualSearchThroughControllers):
// on trees of one to three levels, of unique keys, of runs of equal keys that cross pages (so
// that separators equal the key), of keys stored by a prefix, after removals that thin and empty
// pages, every key (present, missing, below and above all) must give the same entries in the same
// order, the same path, and the same value the search kept.
#include "IndexTestSupport.h"

#include <random>
#include <set>
#include <tuple>

using namespace indextest;

namespace {

class EqualSearchTest : public ::testing::Test {
protected:
    ~EqualSearchTest() override { TKVXBTreeRecordIndex::EqualSearchThroughControllers = false; }
};

TEST_F(EqualSearchTest, TheLoopFindsWhatTheRecursiveSearchFinds) {
    struct Case {
        const char* what;
        int32_t rows;
        int32_t keys;     // keys are drawn from 0 .. keys - 1 (fewer keys than rows: runs)
        bool unique;
        const char* column;
        bool thin;        // remove most rows, in runs, after filling
        int32_t levels;   // at least
    };
    const Case cases[] = {
        {"an empty tree", 0, 10, true, "K", false, 0},
        {"one leaf", 20, 1000, true, "K", false, 1},
        {"unique keys over two levels", 600, 100000, true, "K", false, 2},
        {"unique keys over three levels", 12000, 1000000, true, "K", false, 3},
        {"runs of equal keys across pages", 4000, 40, false, "K", false, 2},
        {"one key in every entry", 1500, 1, false, "K", false, 2},
        {"keys stored by a prefix", 2000, 300, false, "NAME:3", false, 2},
        {"a thinned tree", 6000, 1000000, true, "K", true, 2},
        {"a thinned tree of runs", 6000, 60, false, "K", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(static_cast<uint32_t>(c.rows * 31 + c.keys));
        TestTable table{512};
        TestSession session{kSession};
        TestCursor cursor{&session};
        TKVXIndexDef def;
        FillIndexDef(def, 2, {c.column}, c.unique);
        TKVXBTreeRecordIndex index(&table);
        index.CreateIndex(&cursor, def);
        std::vector<std::pair<Record, KVXRecordId>> rows;
        std::set<int32_t> used;
        for (int32_t n = 0; n < c.rows; ++n) {
            int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys));
            if (c.unique && !used.insert(key).second) continue;
            Record r = TestTable::NewRecord(key, n, "n" + std::to_string(key));
            const KVXRecordId id{1 + n / 50, static_cast<uint16_t>(n % 50)};
            table.Add(r, id);
            cursor.Point(r, id);
            index.InsertEntry(cursor);
            rows.emplace_back(r, id);
        }
        if (c.thin) {
            // Runs of neighbours in key order go, so that whole leaves empty out.
            std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
                return TestTable::KeyOf(a.first.data()) < TestTable::KeyOf(b.first.data());
            });
            for (size_t n = 0; n < rows.size(); ++n) {
                if ((n / 97) % 3 == 0) continue;
                cursor.Point(rows[n].first, rows[n].second);
                index.DeleteEntry(cursor);
            }
        }
        std::vector<int32_t> probes = {-5, -1, c.keys, c.keys + 7};
        for (int32_t k = 0; k < 300; ++k) probes.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys)));
        for (size_t n = 0; n < rows.size() && n < 300; n += 3) probes.push_back(TestTable::KeyOf(rows[n].first.data()));
        int64_t entries = 0;
        for (int32_t key : probes) {
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(key, 0, "n" + std::to_string(key)));
            TKVXBTreeRecordIndex::EqualSearchThroughControllers = false;
            const Found loop = Scan(index, *condition);
            TKVXBTreeRecordIndex::EqualSearchThroughControllers = true;
            const Found recursive = Scan(index, *condition);
            TKVXBTreeRecordIndex::EqualSearchThroughControllers = false;
            ASSERT_TRUE(loop == recursive) << "key " << key << ": " << loop.Ids.size() << " and "
                                           << recursive.Ids.size() << " entries";
            entries += static_cast<int64_t>(loop.Ids.size());
        }
        if (c.rows > 0) {
            EXPECT_GT(entries, 10) << "the probes should find entries";
            TKVXKeyPath first;
            ASSERT_TRUE(index.First(kSession, first));
            EXPECT_GE(first.Count, c.levels);
        }
    }
}

} // namespace
