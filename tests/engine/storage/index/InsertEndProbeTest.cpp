// An insert's page search that first tries the pair (key, record ID) against a page's last entry,
// and in a node against the last child of a run of separators equal to the key, against the
// plain bisection of the page: two trees kept by each way through the same random inserts and
// deletes (keys given in growing order, runs of one key under growing record IDs as a document's
// lines are, long runs of one key over many leaves taking record IDs freed before as well as new
// ones, and keys at random) must hold their entries in the same order, in the same places of the
// same pages, and in the order a sort of the records gives.
#include "IndexTestSupport.h"

#include <algorithm>
#include <random>

using namespace indextest;

namespace {

struct Shape {
    const char* Name;
    std::vector<std::string> Columns;
    bool Descending; // the key column sorts downwards
};

class InsertEndProbeTest : public ::testing::TestWithParam<Shape> {
protected:
    ~InsertEndProbeTest() override {
        TKVXBTreePageController::BisectWithoutEndProbe = false;
        TKVXBTreePageController::BisectTiesWithoutRunEndProbe = false;
    }

    TestTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    std::mt19937 random{4511};

    std::unique_ptr<TKVXBTreeRecordIndex> MakeIndex(TKVXIndexDef& def, int32_t objectId) {
        FillIndexDef(def, objectId, GetParam().Columns);
        auto index = std::make_unique<TKVXBTreeRecordIndex>(&table);
        index->CreateIndex(&cursor, def);
        return index;
    }

    static std::vector<KVXRecordId> Entries(TKVXBTreeRecordIndex& index) { return EntriesInOrder(index); }

    // The place of an entry by its entry numbers: the two trees' pages have different numbers.
    static std::string Place(const TKVXKeyPath& path) {
        std::string s;
        for (int32_t i = 0; i < path.Count; ++i)
            s += "(" + std::to_string(path.Levels[i].EntryNo) + "/" + std::to_string(path.Levels[i].EntryCount) + ")";
        return s;
    }
};

TEST_P(InsertEndProbeTest, TreesAreThoseOfThePlainBisection) {
    TKVXIndexDef probedDef, plainDef;
    auto probed = MakeIndex(probedDef, 7);
    auto plain = MakeIndex(plainDef, 8);
    auto apply = [&](auto&& change) {
        change(*probed);
        TKVXBTreePageController::BisectWithoutEndProbe = true;
        TKVXBTreePageController::BisectTiesWithoutRunEndProbe = true;
        change(*plain);
        TKVXBTreePageController::BisectWithoutEndProbe = false;
        TKVXBTreePageController::BisectTiesWithoutRunEndProbe = false;
    };
    struct Live {
        KVXRecordId Id;
        int32_t Key;
        bool Null;
    };
    std::vector<Live> live;
    int32_t nextPage = 1, nextKey = 0;
    uint16_t nextSlot = 0;
    // Record IDs of deleted rows, which a later insert may take again (lower than the new ones).
    std::vector<KVXRecordId> freed;
    auto newId = [&] {
        if (!freed.empty() && random() % 3 == 0) {
            const KVXRecordId id = freed.back();
            freed.pop_back();
            return id;
        }
        if (nextSlot == 40) {
            nextSlot = 0;
            ++nextPage;
        }
        return KVXRecordId{nextPage, nextSlot++};
    };
    auto insert = [&](int32_t key, bool null) {
        const KVXRecordId id = newId();
        Record& row = table.Rows[{id.PageNo, id.Slot}] = TestTable::NewRecord(key, static_cast<int32_t>(random() % 3));
        if (null) TestTable::SetNull(row, TestTable::kKey);
        cursor.Point(row, id);
        apply([&](TKVXBTreeRecordIndex& index) { index.InsertEntry(cursor); });
        live.push_back({id, key, null});
    };
    for (int32_t step = 0; step < 900; ++step) {
        const uint32_t what = random() % 10;
        if (what < 4) {
            insert(++nextKey, false); // a growing number
        } else if (what < 6) {
            const int32_t head = ++nextKey; // a header's lines: one key, growing record IDs
            for (int32_t line = 0; line < 10; ++line) insert(head, false);
        } else if (what < 7) {
            insert(static_cast<int32_t>(random() % (nextKey + 1)) - 5, random() % 8 == 0);
        } else if (what < 8) {
            // A few keys under many record IDs each, their runs spread over many leaves.
            const int32_t key = -100 - static_cast<int32_t>(random() % 3);
            for (int32_t k = 0; k < 12; ++k) insert(key, false);
        } else if (!live.empty()) {
            const size_t k = random() % live.size();
            Record& row = table.Rows[{live[k].Id.PageNo, live[k].Id.Slot}];
            cursor.Point(row, live[k].Id);
            apply([&](TKVXBTreeRecordIndex& index) { index.DeleteEntry(cursor); });
            table.Rows.erase({live[k].Id.PageNo, live[k].Id.Slot});
            freed.push_back(live[k].Id);
            live[k] = live.back();
            live.pop_back();
        }
    }
    const std::vector<KVXRecordId> order = Entries(*probed);
    ASSERT_EQ(order, Entries(*plain)) << "the trees kept each way differ";

    // Nulls first, then the key in the column's direction, equal keys by record ID.
    const bool down = GetParam().Descending;
    std::vector<Live> sorted = live;
    std::sort(sorted.begin(), sorted.end(), [&](const Live& a, const Live& b) {
        if (a.Null != b.Null) return a.Null != down;
        if (!a.Null && a.Key != b.Key) return down ? a.Key > b.Key : a.Key < b.Key;
        return std::make_pair(a.Id.PageNo, a.Id.Slot) < std::make_pair(b.Id.PageNo, b.Id.Slot);
    });
    if (GetParam().Columns.size() == 1) {
        ASSERT_EQ(order.size(), sorted.size());
        for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], sorted[i].Id) << "entry " << i;
    }
    // Every entry in the same place of the same pages.
    for (const KVXRecordId& id : order) {
        const Record& row = table.Rows[{id.PageNo, id.Slot}];
        TKVXKeyPath a, b;
        ASSERT_TRUE(probed->FindRecordPath(kSession, id, a, row.data()));
        ASSERT_TRUE(plain->FindRecordPath(kSession, id, b, row.data()));
        ASSERT_GE(a.Count, 2) << "too few entries for the tree to grow a level";
        ASSERT_EQ(Place(a), Place(b));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, InsertEndProbeTest,
                         ::testing::Values(Shape{"NullableInteger", {"K"}, false},
                                           Shape{"Descending", {"-K"}, true},
                                           Shape{"Compound", {"K", "-TAG"}, false}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

} // namespace
