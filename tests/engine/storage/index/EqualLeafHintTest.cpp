// The search for the first entry equal to a key answered from the leaf the last such search ended
// on (or a leaf after it under the same parent) while the page manager vouches for an unchanged
// view, against the search from the root (TKVXBTreeRecordIndex::EqualSearchesFromRoot). One index
// searched both ways with the same keys: keys in ascending runs (a join's look-ups), keys equal to
// the first and last entries of every leaf, random keys and keys that are absent; between the
// runs rows go in and out (leaves split and merge) and the view moves on. Every search must give
// the same entries, path and kept value both ways, and the entries a brute force over the rows
// gives; a unique index is also searched by its look-up of one entry. With a cache smaller than
// the tree, the descent over pages read in place also goes on over held pages from the first page
// out of reach, against the descent that starts again from the root.
#include "IndexTestSupport.h"

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace indextest;

namespace {

// Pages in memory whose unchanged view is the number the test gives: -1 for none, else a number
// the test moves on whenever it changes the tree.
class ViewPages : public MemoryPageManager {
public:
    ViewPages() : MemoryPageManager(512, 40) {}
    int64_t View = 1;
    int64_t UnchangedView(int32_t) const override { return View; }
};

class ViewTable : public TestTable {
public:
    ViewPages Viewed;
    TKVXPageManager* IndexPageManager(const TKVXIndexDef&) override { return &Viewed; }
};

struct Side {
    ViewTable Table;
    TestSession Session{kSession};
    TestCursor Cursor{&Session};
    TKVXIndexDef Def;
    TKVXBTreeRecordIndex Index{&Table};
    std::map<std::pair<int32_t, uint16_t>, Record> Live;
    int32_t Next = 0;

    void Ready(int32_t cache, const char* column, bool unique) {
        Table.Viewed.CacheCapacity = cache;
        FillIndexDef(Def, 2, {column}, unique);
        Index.CreateIndex(&Cursor, Def);
    }
    void Add(int32_t key) {
        const int32_t n = Next++;
        const KVXRecordId id{1 + n / 50, static_cast<uint16_t>(n % 50)};
        Record& r = Live[{id.PageNo, id.Slot}] = TestTable::NewRecord(key, n, Name(key));
        Table.Add(r, id);
        Cursor.Point(r, id);
        Index.InsertEntry(Cursor);
        ++Table.Viewed.View;
    }
    void Drop(std::map<std::pair<int32_t, uint16_t>, Record>::iterator it) {
        const KVXRecordId id{it->first.first, it->first.second};
        Cursor.Point(it->second, id);
        Index.DeleteEntry(Cursor);
        Live.erase(it);
        ++Table.Viewed.View;
    }
    static std::string Name(int32_t key) {
        char text[16];
        std::snprintf(text, sizeof text, "n%06d", key);
        return text;
    }
};

// The keys of the first and the last entry of every leaf, in index order.
std::vector<int32_t> LeafEdgeKeys(Side& side) {
    std::vector<int32_t> keys;
    TKVXKeyPath path;
    for (bool more = side.Index.First(kSession, path); more; more = side.Index.Next(kSession, path)) {
        const KVXKeyPathLevel& leaf = path.Levels[path.Count - 1];
        if (leaf.EntryNo != 0 && leaf.EntryNo != leaf.EntryCount - 1) continue;
        KVXRecordId id;
        side.Index.ReadPathValue(kSession, path, id);
        keys.push_back(TestTable::KeyOf(side.Live.at({id.PageNo, id.Slot}).data()));
    }
    return keys;
}

class EqualLeafHintTest : public ::testing::Test {
protected:
    ~EqualLeafHintTest() override { TKVXBTreeRecordIndex::EqualSearchesFromRoot = false; }

    // The key's entries both ways and by brute force; all three must agree.
    static void Check(Side& side, bool text, int32_t key, const char* what) {
        Record image = TestTable::NewRecord(key, 0, Side::Name(key));
        auto condition = KeyCondition(side.Def.ObjectId, ksoEqual, image);
        TKVXBTreeRecordIndex::EqualSearchesFromRoot = false;
        const Found near = Scan(side.Index, *condition);
        TKVXBTreeRecordIndex::EqualSearchesFromRoot = true;
        const Found root = Scan(side.Index, *condition);
        TKVXBTreeRecordIndex::EqualSearchesFromRoot = false;
        ASSERT_EQ(near, root) << what << " key " << key;
        std::vector<KVXRecordId> brute;
        for (const auto& [at, record] : side.Live)
            if (text ? Side::Name(TestTable::KeyOf(record.data())) == Side::Name(key)
                     : TestTable::KeyOf(record.data()) == key)
                brute.push_back(KVXRecordId{at.first, at.second});
        ASSERT_EQ(near.Ids, brute) << what << " key " << key;
        if (!side.Def.Unique) return;
        // The look-up of one entry, both ways.
        TKVXKeyPath nearPath, rootPath;
        KVXRecordId nearId, rootId;
        const int32_t a = side.Index.FindSingleEntry(kSession, *condition, nearPath, nearId);
        TKVXBTreeRecordIndex::EqualSearchesFromRoot = true;
        const int32_t b = side.Index.FindSingleEntry(kSession, *condition, rootPath, rootId);
        TKVXBTreeRecordIndex::EqualSearchesFromRoot = false;
        ASSERT_EQ(a, b) << what << " key " << key;
        ASSERT_EQ(a, brute.empty() ? 0 : 1) << what << " key " << key;
        if (a != 1) return;
        ASSERT_TRUE(nearId == rootId && nearId == brute.front()) << what << " key " << key;
        ASSERT_EQ(nearPath.Count, rootPath.Count);
        for (int32_t l = 0; l < nearPath.Count; ++l)
            ASSERT_TRUE(nearPath.Levels[l].PageNo == rootPath.Levels[l].PageNo &&
                        nearPath.Levels[l].EntryNo == rootPath.Levels[l].EntryNo &&
                        nearPath.Levels[l].EntryCount == rootPath.Levels[l].EntryCount)
                << what << " key " << key << " level " << l;
    }
};

TEST_F(EqualLeafHintTest, NearLeafSearchesGiveTheEntriesAndPathsOfTheSearchFromTheRoot) {
    struct Case {
        const char* what;
        const char* column;
        bool unique;
        int32_t keys;  // keys drawn from 0 .. keys - 1 (fewer keys than rows: runs of equal keys)
        int32_t cache; // the cache's capacity: a small one leaves pages out of reach in place
    };
    const Case cases[] = {
        {"whole numbers with runs", "K", false, 700, 1000},
        {"unique whole numbers", "K", true, 1000000, 1000},
        {"a descending key with runs", "-K", false, 900, 1000},
        {"texts with runs", "NAME", false, 800, 1000},
        {"unique texts", "NAME", true, 1000000, 1000},
        {"unique whole numbers, a cache smaller than the tree", "K", true, 1000000, 12},
        {"texts with runs, a cache smaller than the tree", "NAME", false, 800, 12},
    };
    const int64_t nearBefore = TKVXBTreeRecordIndex::EqualSearchesNearLeaf;
    const int64_t goneOnBefore = TKVXBTreeRecordIndex::EqualSearchesGoneOn;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool text = std::string(c.column) == "NAME";
        Side side;
        side.Ready(c.cache, c.column, c.unique);
        std::mt19937 random(static_cast<uint32_t>(c.keys * 7 + c.cache));
        std::set<int32_t> used;
        auto addRows = [&](int32_t count) {
            for (int32_t n = 0; n < count; ++n) {
                const int32_t key = static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys));
                if (c.unique && !used.insert(key).second) continue;
                side.Add(key);
            }
        };
        addRows(2500);
        for (int32_t round = 0; round < 6; ++round) {
            // The keys in use, ascending: runs of look-ups as a join makes them, over all the keys,
            // every third key, and from a random start with absent keys among them.
            std::vector<int32_t> present;
            for (const auto& [at, record] : side.Live) present.push_back(TestTable::KeyOf(record.data()));
            std::sort(present.begin(), present.end());
            present.erase(std::unique(present.begin(), present.end()), present.end());
            for (size_t i = 0; i < present.size(); i += 1 + round % 3)
                ASSERT_NO_FATAL_FAILURE(Check(side, text, present[i], "ascending"));
            for (int32_t k = static_cast<int32_t>(random() % 500); k < c.keys && k < 200000; k += 1 + random() % 4000)
                ASSERT_NO_FATAL_FAILURE(Check(side, text, k, "ascending, some absent"));
            // Keys at the edges of the leaves (equals may lie in the neighbour), in order.
            for (int32_t key : LeafEdgeKeys(side)) ASSERT_NO_FATAL_FAILURE(Check(side, text, key, "leaf edge"));
            // Random keys, and below and above every key.
            for (int32_t q = 0; q < 150; ++q) {
                const int32_t key = q % 10 == 0 ? (q % 20 == 0 ? -1 : c.keys + 5)
                                                : static_cast<int32_t>(random() % static_cast<uint32_t>(c.keys));
                ASSERT_NO_FATAL_FAILURE(Check(side, text, key, "random"));
            }
            // Rows in and out between the runs: leaves split, merge and move on.
            addRows(400);
            for (int32_t d = 0; d < 700 && !side.Live.empty(); ++d) {
                auto it = side.Live.begin();
                std::advance(it, static_cast<long>(random() % side.Live.size()));
                side.Drop(it);
            }
            // Searches interleaved with changes: each change moves the view on, so the leaf the
            // last search found must not be trusted after it.
            for (int32_t q = 0; q < 200 && !present.empty(); ++q) {
                const int32_t key = present[static_cast<size_t>(q * 13) % present.size()];
                ASSERT_NO_FATAL_FAILURE(Check(side, text, key, "between changes"));
                if (q % 3 == 0) addRows(1);
                if (q % 5 == 0 && !side.Live.empty()) side.Drop(side.Live.begin());
            }
        }
    }
    EXPECT_GT(TKVXBTreeRecordIndex::EqualSearchesNearLeaf - nearBefore, 5000)
        << "most searches of a run should be answered near the remembered leaf";
    EXPECT_GT(TKVXBTreeRecordIndex::EqualSearchesGoneOn - goneOnBefore, 20)
        << "with a small cache, descents should go on from pages out of reach in place";
}

// Without an unchanged view (a session with changes of its own, or pages another process may
// write) nothing is remembered: every search goes from the root.
TEST_F(EqualLeafHintTest, NoViewNoNearLeafSearch) {
    Side side;
    side.Ready(1000, "K", false);
    for (int32_t n = 0; n < 3000; ++n) side.Add(n / 3);
    side.Table.Viewed.View = -1;
    const int64_t before = TKVXBTreeRecordIndex::EqualSearchesNearLeaf;
    for (int32_t key = 0; key < 1000; key += 2) ASSERT_NO_FATAL_FAILURE(Check(side, false, key, "no view"));
    EXPECT_EQ(TKVXBTreeRecordIndex::EqualSearchesNearLeaf, before);
    side.Table.Viewed.View = 7;
    for (int32_t key = 0; key < 1000; key += 2) ASSERT_NO_FATAL_FAILURE(Check(side, false, key, "a view"));
    EXPECT_GT(TKVXBTreeRecordIndex::EqualSearchesNearLeaf - before, 400);
}

} // namespace
