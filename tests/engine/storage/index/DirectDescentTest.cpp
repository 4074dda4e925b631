// The descent to the first entry equal to a key of one whole integer column that reads its pages
// in place and bisects each page by the key's order settled once for the tree, against the same
// descent searching each page through the page controllers
// (KVXLookUpPaths::DescentThroughPageSearch). Two indexes built alike, one searched each way with
// the same keys: every search must give the same entries, path and kept value and leave the page
// cache in the same state, with negative keys and the extremes of the type, a descending key,
// null keys among the entries, runs of equal keys, changes of the session not yet committed and
// a cache smaller than the tree; and keys of two columns, searched by the first alone (settled
// order) or by both or led by a text (the page search both ways). The entries found are those a
// brute force over the rows gives.
#include "PeekedSearchSupport.h"
#include "engine/storage/index/KVXLookUpPaths.h"

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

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
        std::vector<std::string> columns;
        int32_t fields; // the columns the searches compare
        int32_t cache;
        bool uncommitted;
        int32_t nullEvery; // every n-th row has a null key (0: none)
    };
    const Case cases[] = {
        {"one leaf", 20, 1000, true, {"K"}, 1, 1000, false, 0},
        {"unique keys over two levels", 600, 100000, true, {"K"}, 1, 1000, false, 0},
        {"unique keys over three levels", 12000, 2000000, true, {"K"}, 1, 1000, false, 0},
        {"a cache smaller than the tree", 12000, 2000000, true, {"K"}, 1, 24, false, 0},
        {"a descending key", 3000, 100000, true, {"-K"}, 1, 1000, false, 0},
        {"null keys among the entries", 3000, 100000, false, {"K"}, 1, 1000, false, 5},
        {"null keys under a descending key", 3000, 100000, false, {"-K"}, 1, 1000, false, 7},
        {"changes not yet committed", 3000, 100000, true, {"K"}, 1, 1000, true, 0},
        {"runs of equal keys across pages", 4000, 40, false, {"K"}, 1, 1000, false, 0},
        {"the first of two columns", 3000, 300, false, {"K", "-TAG"}, 1, 1000, false, 9},
        {"the first of a number and a text", 3000, 300, false, {"-K", "NAME:12"}, 1, 1000, false, 0},
        {"both of two columns", 3000, 300, true, {"K", "TAG"}, 2, 1000, false, 9},
        {"a text before the number", 3000, 300, false, {"NAME:12", "K"}, 1, 1000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Side through, direct;
        for (Side* side : {&through, &direct}) {
            std::mt19937 random(static_cast<uint32_t>(c.rows * 31 + c.keys));
            side->Ready(c.cache, c.columns, c.unique);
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
        // Whether the settled order serves the searches: a first column of whole numbers compared
        // alone.
        const bool settled = c.fields == 1 && c.columns[0].find("K") != std::string::npos;
        std::mt19937 random(11);
        // Keys with the tag of the second column where the searches compare it, and the name of
        // a key (as the rows' names are made).
        std::vector<std::pair<int32_t, int32_t>> probes;
        for (int32_t key : {kMin, kMin + 1, kMax, kMax - 1, -c.keys, c.keys, 0, -1}) probes.emplace_back(key, 0);
        for (int32_t k = 0; k < 400; ++k)
            probes.emplace_back(static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys)) - c.keys / 2,
                                static_cast<int32_t>(random() % static_cast<uint32_t>(c.rows)));
        for (size_t n = 1; n < through.Rows.size() && n < 600; n += 3) {
            const uint8_t* row = through.Rows[n].first.data();
            probes.emplace_back(TestTable::KeyOf(row), TestTable::TagOf(row));
        }
        int64_t entries = 0;
        KVXLookUpPaths::CountDirectDescents = true;
        int64_t directDescents = 0;
        for (const auto& [key, tag] : probes) {
            auto condition = KeyCondition(2, ksoEqual, TestTable::NewRecord(key, tag, "n" + std::to_string(key)), c.fields);
            KVXLookUpPaths::DescentThroughPageSearch = true;
            const int64_t before = KVXLookUpPaths::DirectDescents;
            const Found a = Scan(through.Index, *condition);
            ASSERT_EQ(KVXLookUpPaths::DirectDescents, before) << "the switch should send every descent through the page search";
            KVXLookUpPaths::DescentThroughPageSearch = false;
            const Found b = Scan(direct.Index, *condition);
            directDescents += KVXLookUpPaths::DirectDescents - before;
            ASSERT_TRUE(a == b) << "key " << key << ": " << a.Ids.size() << " and " << b.Ids.size() << " entries";
            // The rows whose compared columns hold the key's values, in any order (the index
            // orders equal keys by columns the search does not compare).
            std::vector<KVXRecordId> brute;
            for (size_t n = 0; n < direct.Rows.size(); ++n) {
                const uint8_t* r = direct.Rows[n].first.data();
                if (r[0] & 1 || TestTable::KeyOf(r) != key || (c.fields == 2 && TestTable::TagOf(r) != tag)) continue;
                if (c.uncommitted && n % 3 == 0) continue;
                brute.push_back(direct.Rows[n].second);
            }
            std::vector<KVXRecordId> got = b.Ids;
            auto earlier = [](const KVXRecordId& x, const KVXRecordId& y) { return CompareKVXRecordIds(x, y) < 0; };
            std::sort(brute.begin(), brute.end(), earlier);
            std::sort(got.begin(), got.end(), earlier);
            ASSERT_TRUE(got == brute) << "key " << key << ": " << got.size() << " entries, " << brute.size() << " rows";
            const CacheState sa = StateOf(through.Table.Counted), sb = StateOf(direct.Table.Counted);
            ASSERT_TRUE(sa == sb) << "key " << key << ": the caches differ";
            ASSERT_EQ(sb.Held, 0);
            entries += static_cast<int64_t>(b.Ids.size());
        }
        KVXLookUpPaths::CountDirectDescents = false;
        EXPECT_GT(entries, 10) << "the probes should find entries";
        EXPECT_EQ(through.Table.Counted.Peeked, direct.Table.Counted.Peeked);
        // Every search of a tree read in place descends by the settled order where it serves
        // (where a separator equals the key it then goes on by the held search, both ways alike).
        if (settled)
            EXPECT_GE(directDescents, static_cast<int64_t>(probes.size()) / 2) << "the descents should take the settled order";
        else
            EXPECT_EQ(directDescents, 0) << "the descents should search each page";
    }
}

} // namespace
