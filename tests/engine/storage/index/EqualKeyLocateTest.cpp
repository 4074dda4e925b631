// Finding a record's entry in an index whose keys repeat: the page search that goes straight to
// the (key, record ID) pair against the walk over the run of equal keys. Random tables whose runs
// of equal keys span many leaves (nulls, descending, compound, case-blind and cut keys), changed
// by inserts, updates and deletes; every record's path both ways, the steps from it both ways,
// and a tree kept by each way through the same changes.
#include "IndexTestSupport.h"

#include <random>
#include <set>

using namespace indextest;

namespace {

struct Shape {
    const char* Name;
    std::vector<std::string> Columns;
    bool CaseBlind; // the first column compares without case
};

class EqualKeyLocateTest : public ::testing::TestWithParam<Shape> {
protected:
    ~EqualKeyLocateTest() override { TKVXBTreePageController::LocateByEqualKeyWalk = false; }

    TestTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    std::mt19937 random{777};

    std::unique_ptr<TKVXBTreeRecordIndex> MakeIndex(TKVXIndexDef& def, int32_t objectId) {
        FillIndexDef(def, objectId, GetParam().Columns);
        if (GetParam().CaseBlind) def.Columns(0).CaseInsensitive = 1;
        auto index = std::make_unique<TKVXBTreeRecordIndex>(&table);
        index->CreateIndex(&cursor, def);
        return index;
    }

    // Few distinct keys, so that runs of one key fill several leaves; names share their first
    // bytes and differ in case.
    Record RandomRecord() {
        static const char* const heads[] = {"commonab", "COMMONAB", "CommonAb", "commonac", "zz"};
        std::string name = heads[random() % 5];
        if (random() % 3 != 0) name += "xyzXYZ"[random() % 6];
        Record r = TestTable::NewRecord(static_cast<int32_t>(random() % 4), static_cast<int32_t>(random() % 3), name);
        if (random() % 9 == 0) TestTable::SetNull(r, TestTable::kKey);
        if (random() % 11 == 0) TestTable::SetNull(r, TestTable::kName);
        return r;
    }

    // The path to a record's entry found one way or the other; false when there is none.
    static bool Locate(TKVXBTreeRecordIndex& index, bool walk, const KVXRecordId& id, const Record& row,
                       TKVXKeyPath& path) {
        TKVXBTreePageController::LocateByEqualKeyWalk = walk;
        const bool found = index.FindRecordPath(kSession, id, path, row.data());
        TKVXBTreePageController::LocateByEqualKeyWalk = false;
        return found;
    }

    static std::string Text(const TKVXKeyPath& path) {
        std::string s;
        for (int32_t i = 0; i < path.Count; ++i)
            s += "(" + std::to_string(path.Levels[i].PageNo) + "," + std::to_string(path.Levels[i].EntryNo) + "/" +
                 std::to_string(path.Levels[i].EntryCount) + ")";
        return s;
    }

    static std::vector<KVXRecordId> Entries(TKVXBTreeRecordIndex& index) { return EntriesInOrder(index); }
};

TEST_P(EqualKeyLocateTest, PathsAndStepsAreThoseOfTheWalkOverEqualKeys) {
    TKVXIndexDef straightDef, walkDef;
    auto straight = MakeIndex(straightDef, 7);
    auto walked = MakeIndex(walkDef, 8);
    auto apply = [&](auto&& change) {
        change(*straight);
        TKVXBTreePageController::LocateByEqualKeyWalk = true;
        change(*walked);
        TKVXBTreePageController::LocateByEqualKeyWalk = false;
    };
    // Record IDs in an order unrelated to the keys.
    std::vector<KVXRecordId> free;
    for (int32_t p = 1; p <= 30; ++p)
        for (uint16_t s = 0; s < 30; ++s) free.push_back(KVXRecordId{p, s});
    std::shuffle(free.begin(), free.end(), random);
    std::vector<KVXRecordId> live;
    for (int32_t step = 0; step < 1400; ++step) {
        const uint32_t what = random() % 10;
        if (what < 6 || live.size() < 20) {
            const KVXRecordId id = free.back();
            free.pop_back();
            Record& row = table.Rows[{id.PageNo, id.Slot}] = RandomRecord();
            cursor.Point(row, id);
            apply([&](TKVXBTreeRecordIndex& index) { index.InsertEntry(cursor); });
            live.push_back(id);
        } else if (what < 8) {
            // A changed key: the entry goes, the record changes, its new entry comes (a cut
            // key's entries are ordered by the records as the table holds them).
            const size_t k = random() % live.size();
            Record& row = table.Rows[{live[k].PageNo, live[k].Slot}];
            cursor.Point(row, live[k]);
            apply([&](TKVXBTreeRecordIndex& index) { index.DeleteEntry(cursor); });
            row = RandomRecord();
            cursor.Point(row, live[k]);
            apply([&](TKVXBTreeRecordIndex& index) { index.InsertEntry(cursor); });
        } else {
            const size_t k = random() % live.size();
            Record& row = table.Rows[{live[k].PageNo, live[k].Slot}];
            cursor.Point(row, live[k]);
            apply([&](TKVXBTreeRecordIndex& index) { index.DeleteEntry(cursor); });
            table.Rows.erase({live[k].PageNo, live[k].Slot});
            free.push_back(live[k]);
            live[k] = live.back();
            live.pop_back();
        }
    }
    const std::vector<KVXRecordId> order = Entries(*straight);
    ASSERT_EQ(order.size(), live.size());
    ASSERT_EQ(order, Entries(*walked)) << "the trees kept each way differ";

    std::set<int32_t> leaves;
    for (size_t i = 0; i < order.size(); ++i) {
        const KVXRecordId id = order[i];
        const Record& row = table.Rows[{id.PageNo, id.Slot}];
        TKVXKeyPath a, b;
        ASSERT_TRUE(Locate(*straight, false, id, row, a));
        ASSERT_TRUE(Locate(*straight, true, id, row, b));
        ASSERT_EQ(Text(a), Text(b)) << "entry " << i;
        leaves.insert(a.Levels[a.Count - 1].PageNo);
        KVXRecordId at;
        straight->ReadPathValue(kSession, a, at);
        ASSERT_EQ(at, id) << "the path names another record";
        // The steps from the position, both ways.
        for (bool forward : {true, false}) {
            TKVXKeyPath s;
            s.Assign(a);
            const bool moved = forward ? straight->Next(kSession, s) : straight->Prior(kSession, s);
            const bool expected = forward ? i + 1 < order.size() : i > 0;
            ASSERT_EQ(moved, expected);
            if (!moved) continue;
            straight->ReadPathValue(kSession, s, at);
            ASSERT_EQ(at, order[forward ? i + 1 : i - 1]);
        }
    }
    EXPECT_GT(leaves.size(), 10u) << "too few leaves for runs of equal keys to span several";
    // A record the index does not hold, and a record whose key is not the one stored for it.
    const KVXRecordId absent = free.back();
    for (bool walk : {false, true}) {
        TKVXKeyPath path;
        EXPECT_FALSE(Locate(*straight, walk, absent, table.Rows.begin()->second, path));
        const KVXRecordId id = order[order.size() / 2];
        Record changed = table.Rows[{id.PageNo, id.Slot}];
        changed = TestTable::NewRecord(99, 99, "qqq");
        EXPECT_FALSE(Locate(*straight, walk, id, changed, path));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EqualKeyLocateTest,
                         ::testing::Values(Shape{"NullableInteger", {"K"}, false},
                                           Shape{"Descending", {"-K"}, false},
                                           Shape{"Compound", {"K", "-TAG"}, false},
                                           Shape{"CutText", {"NAME:4"}, false},
                                           Shape{"CaseBlindCutText", {"NAME:6", "K"}, true},
                                           Shape{"CaseBlindDescending", {"-NAME", "TAG"}, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.Name); });

} // namespace
