// The descent to the first entry equal to a key of one whole integer column that reads its pages
// in place and bisects each page by the key's order settled once for the tree, against the same
// descent searching each page through the page controllers
// (KVXLookUpPaths::DescentThroughPageSearch). Two indexes built alike, one searched each way with
// the same keys: every search must give the same entries, path and kept value and leave the page
// cache in the same state, with negative keys and the extremes of the type, a descending key,
// null keys among the entries, runs of equal keys, changes of the session not yet committed and
// a cache smaller than the tree.
#include "PeekedSearchSupport.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <limits>
#include <random>
#include <set>

using namespace indextest;
using namespace peekedsearch;

namespace {

class DirectDescentTest : public ::testing::Test {
protected:
    ~DirectDescentTest() override {
        KVXLookUpPaths::DescentThroughPageSearch = false;
        KVXLookUpPaths::CountDirectDescents = false;
    }
};

TEST_F(DirectDescentTest, SettledOrderGivesTheEntriesAndTheCacheOfThePageSearch) {
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    struct Case {
        const char* what;
        int32_t rows;
        int32_t keys; // keys are drawn from -keys / 2 .. keys / 2 - 1 (fewer keys than rows: runs)
        bool unique;
        const char* column;
        int32_t cache;
        bool uncommitted;
        int32_t nullEvery; // every n-th row has a null key (0: none)
    };
    const Case cases[] = {
        {"one leaf", 20, 1000, true, "K", 1000, false, 0},
        {"unique keys over two levels", 600, 100000, true, "K", 1000, false, 0},
        {"unique keys over three levels", 12000, 2000000, true, "K", 1000, false, 0},
        {"a cache smaller than the tree", 12000, 2000000, true, "K", 24, false, 0},
        {"a descending key", 3000, 100000, true, "-K", 1000, false, 0},
        {"null keys among the entries", 3000, 100000, false, "K", 1000, false, 5},
        {"null keys under a descending key", 3000, 100000, false, "-K", 1000, false, 7},
        {"changes not yet committed", 3000, 100000, true, "K", 1000, true, 0},
        {"runs of equal keys across pages", 4000, 40, false, "K", 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side through, direct;
        for (Side* side : {&through, &direct}) {
            std::mt19937 random(static_cast<uint32_t>(c.rows * 31 + c.keys));
            side->Ready(c.cache, c.column, c.unique);
            std::set<int32_t> used;
            for (int32_t n = 0; n < c.rows; ++n) {
                int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys)) - c.keys / 2;
                // The extremes of the type, where a comparison by subtraction would overflow.
                if (n == 3) key = kMin;
                if (n == 4) key = kMax;
                if (c.unique && !used.insert(key).second) continue;
                Record r = TestTable::NewRecord(key, n, "n" + std::to_string(key));
                if (c.nullEvery > 0 && n % c.nullEvery == 0) TestTable::SetNull(r, TestTable::kKey);
                side->Add(r, n);
            }
            side->Table.Counted.Commit(kSession);
            if (c.uncommitted) {
                // Every third row out in this session only: some leaves are its own changed
                // copies, the others clean.
                for (size_t n = 0; n < side->Rows.size(); n += 3) side->Drop(side->Rows[n]);
            }
        }
        ASSERT_TRUE(StateOf(through.Table.Counted) == StateOf(direct.Table.Counted));
        std::mt19937 random(11);
        std::vector<int32_t> probes = {kMin, kMin + 1, kMax, kMax - 1, -c.keys, c.keys, 0, -1};
        for (int32_t k = 0; k < 400; ++k)
            probes.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys)) - c.keys / 2);
        for (size_t n = 1; n < through.Rows.size() && n < 600; n += 3)
            probes.push_back(TestTable::KeyOf(through.Rows[n].first.data()));
        int64_t entries = 0;
        KVXLookUpPaths::CountDirectDescents = true;
        int64_t directDescents = 0;
        for (int32_t key : probes) {
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(key));
            KVXLookUpPaths::DescentThroughPageSearch = true;
            const int64_t before = KVXLookUpPaths::DirectDescents;
            const Found a = Scan(through.Index, *condition);
            ASSERT_EQ(KVXLookUpPaths::DirectDescents, before) << "the switch should send every descent through the page search";
            KVXLookUpPaths::DescentThroughPageSearch = false;
            const Found b = Scan(direct.Index, *condition);
            directDescents += KVXLookUpPaths::DirectDescents - before;
            ASSERT_TRUE(a == b) << "key " << key << ": " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            const CacheState sa = StateOf(through.Table.Counted), sb = StateOf(direct.Table.Counted);
            ASSERT_TRUE(sa == sb) << "key " << key << ": the caches differ";
            ASSERT_EQ(sb.Held, 0);
            entries += static_cast<int64_t>(b.Ids.size());
        }
        KVXLookUpPaths::CountDirectDescents = false;
        EXPECT_GT(entries, 10) << "the probes should find entries";
        EXPECT_EQ(through.Table.Counted.Peeked, direct.Table.Counted.Peeked);
        // Every search of a tree read in place descends by the settled order (where a separator
        // equals the key it then goes on by the held search, both ways alike).
        EXPECT_GE(directDescents, static_cast<int64_t>(probes.size()) / 2) << "the descents should take the settled order";
    }
}

} // namespace
