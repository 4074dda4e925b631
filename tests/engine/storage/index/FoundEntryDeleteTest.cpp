// Removing the entry a look-up of one entry has just found, where that look-up left it, against
// the removal that searches from the root (TKVXBTreeRecordIndex::DeletesSearchAgain): the index
// must hold the same entries, in a sound tree, whether the place is still right, or the table or
// the leaf changed since the look-up (with and without the change counter telling), or another
// record is removed; and the same whether the found entry is told by its record ID alone or by
// the record's key besides (TKVXBTreeRecordIndex::DeletesCompareFoundKey).
#include "IndexTestSupport.h"

#include <map>
#include <random>

using namespace indextest;

namespace {

// The test table with the change counter an index may trust.
class CountedTable : public TestTable {
public:
    using TestTable::TestTable;
    bool IndexChangeCounter(int32_t& counter) const override {
        counter = ChangeCounter;
        return true;
    }
};

class FoundEntryDeleteTest : public ::testing::Test {
protected:
    ~FoundEntryDeleteTest() override {
        TKVXBTreeRecordIndex::DeletesSearchAgain = false;
        TKVXBTreeRecordIndex::LoadsLevelsAboveFound = false;
        TKVXBTreeRecordIndex::DeletesCompareFoundKey = false;
    }

    CountedTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    TKVXIndexDef def;
    std::unique_ptr<TKVXBTreeRecordIndex> index;
    std::map<int32_t, KVXRecordId> model; // key -> record
    std::map<int32_t, Record> rows;       // key -> record image
    int32_t nextSlot = 0;

    void SetUp() override {
        FillIndexDef(def, 1, {"K"}, true);
        index = MakeIndex();
    }

    std::unique_ptr<TKVXBTreeRecordIndex> MakeIndex() {
        auto made = std::make_unique<TKVXBTreeRecordIndex>(&table);
        if (def.RootPageNo == -1)
            made->CreateIndex(&cursor, def);
        else
            made->OpenIndex(def);
        return made;
    }

    void Insert(TKVXBTreeRecordIndex& into, int32_t key) {
        Record& r = rows[key] = TestTable::NewRecord(key, key % 7, "name" + std::to_string(key));
        const KVXRecordId id{1 + nextSlot / 50, static_cast<uint16_t>(nextSlot % 50)};
        ++nextSlot;
        table.Add(r, id);
        cursor.Point(r, id);
        into.InsertEntry(cursor);
        model[key] = id;
        ++table.ChangeCounter;
    }

    // The single-entry look-up of a key, as a point SELECT or DELETE makes it.
    KVXRecordId LookUp(int32_t key) {
        auto condition = KeyCondition(1, ksoEqual, TestTable::NewRecord(key));
        auto position = index->NewRangePosition();
        KVXRecordId id;
        Record buffer(TestTable::kRecordSize, 0);
        EXPECT_TRUE(index->GetNextInRange(kSession, true, position.get(), id, buffer.data(), nullptr,
                                          condition.get(), true))
            << "key " << key;
        index->FreeRangePosition(position);
        return id;
    }

    void Delete(int32_t key) {
        cursor.Point(rows[key], model[key]);
        index->DeleteEntry(cursor);
        table.Rows.erase({model[key].PageNo, model[key].Slot});
        model.erase(key);
        ++table.ChangeCounter;
    }

    // The entries in order are the model's, the tree is sound, and every key is found.
    void Check(const char* what) {
        std::vector<KVXRecordId> expected;
        for (const auto& [key, id] : model) expected.push_back(id);
        ASSERT_EQ(EntriesInOrder(*index), expected) << what;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&table.Pages, index->KeyRef.get(), kSession, def.RootPageNo);
            TKVXKeyPath path;
            ASSERT_NO_THROW(root->CheckIntegrity(kSession, path)) << what;
        }
        for (const auto& [key, id] : model) ASSERT_EQ(LookUp(key), id) << what << " key " << key;
    }

    void Fill(int32_t count, std::mt19937& random) {
        std::vector<int32_t> keys(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) keys[static_cast<size_t>(i)] = i * 3;
        std::shuffle(keys.begin(), keys.end(), random);
        for (int32_t k : keys) Insert(*index, k);
    }
};

TEST_F(FoundEntryDeleteTest, LookedUpEntriesGoDownToAnEmptyTreeBothWays) {
    for (bool searchAgain : {false, true}) {
        SCOPED_TRACE(searchAgain ? "searched again" : "where found");
        TKVXBTreeRecordIndex::DeletesSearchAgain = searchAgain;
        std::mt19937 random(searchAgain ? 11 : 12);
        const int64_t before = TKVXBTreeRecordIndex::DeletesWhereFound;
        Fill(1500, random); // several levels in pages of 512 bytes
        ASSERT_NO_FATAL_FAILURE(Check("filled"));
        int32_t round = 0;
        while (!model.empty()) {
            auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
            const int32_t key = it->first;
            ASSERT_EQ(LookUp(key), it->second);
            Delete(key); // merges and root collapses on the way down
            if (++round % 250 == 0) {
                ASSERT_NO_FATAL_FAILURE(Check("deleting"));
            }
        }
        ASSERT_NO_FATAL_FAILURE(Check("emptied"));
        if (searchAgain)
            EXPECT_EQ(TKVXBTreeRecordIndex::DeletesWhereFound, before);
        else
            EXPECT_EQ(TKVXBTreeRecordIndex::DeletesWhereFound - before, 1500) << "every removal where found";
    }
}

TEST_F(FoundEntryDeleteTest, ChangesAfterTheLookUpAreNoticed) {
    std::mt19937 random(5);
    Fill(900, random);
    // A second index object over the same tree, as another cursor has it: its changes reach the
    // pages but not the first object's memory.
    auto other = MakeIndex();
    const int64_t before = TKVXBTreeRecordIndex::DeletesWhereFound;
    for (int32_t round = 0; round < 120; ++round) {
        auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
        const int32_t key = it->first;
        LookUp(key);
        const KVXRecordId found = model[key];
        switch (round % 4) {
        case 0: {
            // Inserts before the entry move it (and split its leaf); the counter moves on.
            for (int32_t i = 0; i < 40; ++i) Insert(*other, -1 - static_cast<int32_t>(nextSlot));
            break;
        }
        case 1: {
            // The same, with the counter left where the look-up saw it: the leaf tells.
            const int32_t counter = table.ChangeCounter;
            for (int32_t i = 0; i < 40; ++i) Insert(*other, -1 - static_cast<int32_t>(nextSlot));
            table.ChangeCounter = counter;
            break;
        }
        case 2: {
            // Another record goes first, through the other object, the counter unchanged.
            auto victim = model.begin();
            if (victim->first == key) ++victim;
            const int32_t counter = table.ChangeCounter;
            cursor.Point(rows[victim->first], victim->second);
            other->DeleteEntry(cursor);
            table.Rows.erase({victim->second.PageNo, victim->second.Slot});
            model.erase(victim);
            table.ChangeCounter = counter;
            break;
        }
        default: {
            // A different record is removed than the one looked up.
            const int32_t victim = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
            Delete(victim);
            if (victim == key) continue;
            break;
        }
        }
        ASSERT_TRUE(model.count(key) == 1 && model[key] == found);
        Delete(key);
        if (round % 10 == 9) {
            ASSERT_NO_FATAL_FAILURE(Check("changed"));
        }
    }
    ASSERT_NO_FATAL_FAILURE(Check("done"));
    // Some removals still found their entry where the look-up left it, some had to search.
    EXPECT_GT(TKVXBTreeRecordIndex::DeletesWhereFound - before, 10);
    EXPECT_LT(TKVXBTreeRecordIndex::DeletesWhereFound - before, 110);
}

// Inserts through another object split pages far from the looked-up entry (up to the root) and
// leave the change counter as the look-up saw it: the entry's leaf is unchanged, the levels above
// it are not. A removal that leaves the leaf full enough may trust the leaf alone; one whose
// merges climb the levels must notice they moved and search. Both ways give the model's entries
// in a sound tree, against always checking every level.
TEST_F(FoundEntryDeleteTest, StaleLevelsAboveAnUnchangedLeafNeverMislead) {
    for (bool checkLevels : {true, false}) {
        SCOPED_TRACE(checkLevels ? "every level checked" : "levels checked for merges");
        TKVXBTreeRecordIndex::LoadsLevelsAboveFound = checkLevels;
        model.clear();
        rows.clear();
        table.Rows.clear();
        def.RootPageNo = -1; // a tree of its own
        index = MakeIndex();
        std::mt19937 random(checkLevels ? 21 : 22);
        Fill(1500, random);
        auto other = MakeIndex();
        const int64_t before = TKVXBTreeRecordIndex::DeletesWhereFound;
        int32_t far = 0;
        for (int32_t round = 0; round < 200 && model.size() > 40; ++round) {
            auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
            const int32_t key = it->first;
            ASSERT_EQ(LookUp(key), it->second);
            const bool low = key < std::next(model.begin(), static_cast<long>(model.size() / 2))->first;
            const int32_t counter = table.ChangeCounter;
            for (int32_t i = 0; i < 20; ++i, ++far) Insert(*other, low ? 1000000 + far : -1 - far);
            table.ChangeCounter = counter;
            Delete(key);
            // Plain look-ups and removals around the tree, so that leaves fall underfull.
            for (int32_t i = 0; i < 25 && model.size() > 40; ++i) {
                const int32_t victim = std::next(model.begin(), static_cast<long>(random() % model.size()))->first;
                LookUp(victim);
                Delete(victim);
            }
            if (round % 20 == 19) {
                ASSERT_NO_FATAL_FAILURE(Check("stale levels"));
            }
        }
        ASSERT_NO_FATAL_FAILURE(Check("done"));
        EXPECT_GT(TKVXBTreeRecordIndex::DeletesWhereFound - before, 1000);
    }
    TKVXBTreeRecordIndex::LoadsLevelsAboveFound = false;
}

// A random script of look-ups, removals and inserts, where between some look-ups and their removal
// another object removes the entry before the looked-up one and puts one right after it, with the
// change counter held where the look-up saw it: the leaf then holds as many entries as the look-up
// saw, another one at the found place. Told by its record ID alone or by the record's key besides,
// the removals leave the model's entries in a sound tree, the same both ways.
TEST_F(FoundEntryDeleteTest, TheFoundEntryIsToldByItsRecordIdAsByItsKey) {
    std::vector<KVXRecordId> left[2];
    for (bool compareKey : {true, false}) {
        SCOPED_TRACE(compareKey ? "key compared" : "record ID alone");
        TKVXBTreeRecordIndex::DeletesCompareFoundKey = compareKey;
        model.clear();
        rows.clear();
        table.Rows.clear();
        nextSlot = 0;
        def.RootPageNo = -1; // a tree of its own
        index = MakeIndex();
        std::mt19937 random(41);
        Fill(900, random);
        auto other = MakeIndex();
        const int64_t before = TKVXBTreeRecordIndex::DeletesWhereFound;
        int32_t moved = 0;
        for (int32_t round = 0; round < 400 && model.size() > 50; ++round) {
            const auto it = std::next(model.begin(), static_cast<long>(random() % model.size()));
            const int32_t key = it->first;
            ASSERT_EQ(LookUp(key), it->second);
            if (random() % 2 == 0 && it != model.begin() && !model.count(key + 1)) {
                const int32_t counter = table.ChangeCounter;
                const auto victim = std::prev(it);
                cursor.Point(rows[victim->first], victim->second);
                other->DeleteEntry(cursor);
                table.Rows.erase({victim->second.PageNo, victim->second.Slot});
                model.erase(victim);
                Insert(*other, key + 1);
                table.ChangeCounter = counter;
                ++moved;
            }
            Delete(key);
            if (random() % 3 == 0) {
                const int32_t fresh = static_cast<int32_t>(random() % 3000) * 3 + 2;
                if (!model.count(fresh)) Insert(*index, fresh);
            }
            if (round % 50 == 49) {
                ASSERT_NO_FATAL_FAILURE(Check("script"));
            }
        }
        ASSERT_NO_FATAL_FAILURE(Check("done"));
        EXPECT_GT(moved, 100);
        EXPECT_GT(TKVXBTreeRecordIndex::DeletesWhereFound - before, 100);
        left[compareKey ? 1 : 0] = EntriesInOrder(*index);
    }
    EXPECT_EQ(left[0], left[1]);
}

} // namespace
