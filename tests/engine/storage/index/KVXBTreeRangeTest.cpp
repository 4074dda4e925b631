// Range scans of the B-tree record index between search conditions, the removal of repeated
// keys from a record bitmap, and the estimates of a search's planning.
#include "IndexTestSupport.h"

#include <random>

using namespace indextest;

namespace {

class RangeScanTest : public ::testing::Test {
protected:
    TestTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    TKVXIndexDef def;
    std::unique_ptr<TKVXBTreeRecordIndex> index;
    // (key, record ID) in index order.
    std::vector<std::pair<int32_t, KVXRecordId>> model;

    void SetUp() override {
        // 900 records with keys 0 .. 29; record IDs are dealt out in shuffled order, so that the
        // order of record IDs within a key differs from the order of insertion.
        std::mt19937 random(77);
        std::vector<int32_t> slots(900);
        for (int32_t i = 0; i < 900; ++i) slots[static_cast<size_t>(i)] = i;
        std::shuffle(slots.begin(), slots.end(), random);
        for (int32_t i = 0; i < 900; ++i) {
            const int32_t s = slots[static_cast<size_t>(i)];
            const int32_t key = static_cast<int32_t>(random() % 30);
            const KVXRecordId id = table.Add(TestTable::NewRecord(key), KVXRecordId{1 + s / 50, static_cast<uint16_t>(s % 50)});
            model.emplace_back(key, id);
        }
        std::sort(model.begin(), model.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : CompareKVXRecordIds(a.second, b.second) < 0;
        });
        FillIndexDef(def, 3, {"K"});
        index = std::make_unique<TKVXBTreeRecordIndex>(&table);
        index->CreateIndex(&cursor, def);
        TKVXKeyPath path;
        ASSERT_TRUE(index->First(kSession, path));
        ASSERT_GE(path.Count, 2) << "the scans should cross leaves";
    }

    std::unique_ptr<TKVXScanSearchCondition> Cond(KVXSearchOperator op, int32_t key) {
        return KeyCondition(3, op, TestTable::NewRecord(key));
    }

    // Every record the scan returns. Without `from` the scan restarts from its start.
    std::vector<KVXRecordId> Scan(bool forward, const TKVXScanSearchCondition* start,
                                  const TKVXScanSearchCondition* end, const KVXRecordId* from = nullptr) {
        std::unique_ptr<TKVXRangePosition> position = index->NewRangePosition();
        KVXRecordId id;
        Record buffer(TestTable::kRecordSize);
        if (from) {
            id = *from;
            buffer = table.Rows[{from->PageNo, from->Slot}];
        }
        std::vector<KVXRecordId> ids;
        bool restart = from == nullptr;
        while (index->GetNextInRange(kSession, restart, position.get(), id, buffer.data(), end, start, forward)) {
            EXPECT_EQ(position->Started, 1);
            EXPECT_EQ(position->Forward, forward ? 1 : 0);
            ids.push_back(id);
            restart = false;
            if (ids.size() > model.size()) break;
        }
        // An exhausted scan stays exhausted.
        if (position->Started) {
            EXPECT_FALSE(index->GetNextInRange(kSession, false, position.get(), id, buffer.data(), end, start, forward));
        }
        index->FreeRangePosition(position);
        EXPECT_EQ(position, nullptr);
        return ids;
    }

    // The model's records with keys in [lo, hi] in index order, after (or before) a record.
    std::vector<KVXRecordId> Expected(int32_t lo, int32_t hi, bool forward, const KVXRecordId* after = nullptr) {
        std::vector<KVXRecordId> ids;
        bool passed = after == nullptr;
        auto take = [&](const std::pair<int32_t, KVXRecordId>& e) {
            if (!passed) {
                passed = e.second == *after;
                return;
            }
            if (e.first >= lo && e.first <= hi) ids.push_back(e.second);
        };
        if (forward)
            for (const auto& e : model) take(e);
        else
            for (auto it = model.rbegin(); it != model.rend(); ++it) take(*it);
        return ids;
    }

    static bool Same(const std::vector<KVXRecordId>& a, const std::vector<KVXRecordId>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
};

TEST_F(RangeScanTest, EqualStartReturnsExactlyThatKeyOrderedByRecordId) {
    for (int32_t key : {7, 0, 29, 100, -1}) {
        auto start = Cond(ksoEqual, key);
        const std::vector<KVXRecordId> forward = Scan(true, start.get(), nullptr);
        EXPECT_TRUE(Same(forward, Expected(key, key, true))) << key;
        EXPECT_TRUE(std::is_sorted(forward.begin(), forward.end(), [](const KVXRecordId& a, const KVXRecordId& b) {
            return CompareKVXRecordIds(a, b) < 0;
        }));
        EXPECT_TRUE(Same(Scan(false, start.get(), nullptr), Expected(key, key, false))) << key;
        if (key == 7) {
            EXPECT_GT(forward.size(), 10u);
        }
    }
}

// A key search keeps the value of the leaf entry it found, which the range's first record is
// read from; the kept value stands only while the path still ends where the search left it.
TEST_F(RangeScanTest, TheValueASearchKeptStandsOnlyUntilThePathMoves) {
    for (KVXSearchOperator op : {ksoEqual, ksoGreaterOrEqual, ksoLess}) {
        for (bool forward : {true, false}) {
            SCOPED_TRACE(testing::Message() << "operator " << int(op) << (forward ? " forward" : " backward"));
            auto condition = Cond(op, 12);
            std::unique_ptr<TKVXRangePosition> position = index->NewRangePosition();
            KVXRecordId id;
            Record buffer(TestTable::kRecordSize);
            ASSERT_TRUE(index->GetNextInRange(kSession, true, position.get(), id, buffer.data(), nullptr,
                                              condition.get(), forward));
            TKVXKeyPath& path = position->CurrentPath;
            const uint8_t* kept = path.FoundLeafValue();
            ASSERT_NE(kept, nullptr);
            EXPECT_EQ(KVXRecordId::Decode(kept), id);
            KVXRecordId read;
            index->ReadLeafValue(kSession, path, read);
            EXPECT_EQ(read, id);
            TKVXKeyPath copy;
            copy.Assign(path);
            EXPECT_EQ(copy.FoundLeafValue(), nullptr);
            // Stepping away drops it, and so does stepping back onto the same entry: the tree
            // may have changed in between.
            if (index->Next(kSession, path)) {
                EXPECT_EQ(path.FoundLeafValue(), nullptr);
                ASSERT_TRUE(index->Prior(kSession, path));
                EXPECT_EQ(path.FoundLeafValue(), nullptr);
            }
            path.Clear();
            EXPECT_EQ(path.FoundLeafValue(), nullptr);
            index->FreeRangePosition(position);
        }
    }
}

TEST_F(RangeScanTest, ClosedAndOpenRangesStopAtTheirEnd) {
    struct Case {
        KVXSearchOperator StartOp;
        int32_t Start;
        KVXSearchOperator EndOp;
        int32_t End;
        bool Forward;
        int32_t Lo, Hi;
    };
    const Case cases[] = {
        {ksoGreaterOrEqual, 10, ksoLessOrEqual, 20, true, 10, 20},
        {ksoGreater, 10, ksoLess, 20, true, 11, 19},
        {ksoLessOrEqual, 20, ksoGreaterOrEqual, 10, false, 10, 20},
        {ksoLess, 20, ksoGreater, 10, false, 11, 19},
        {ksoGreaterOrEqual, 25, ksoNone, 0, true, 25, 29},  // no end: up to the last entry
        {ksoLess, 3, ksoNone, 0, false, 0, 2},
        {ksoGreaterOrEqual, 21, ksoLessOrEqual, 20, true, 1, 0}, // crossed bounds: nothing
        {ksoGreaterOrEqual, 40, ksoLessOrEqual, 50, true, 1, 0},
    };
    for (const Case& c : cases) {
        auto start = Cond(c.StartOp, c.Start);
        auto end = Cond(c.EndOp, c.End);
        const std::vector<KVXRecordId> got = Scan(c.Forward, start.get(), c.EndOp == ksoNone ? nullptr : end.get());
        EXPECT_TRUE(Same(got, Expected(c.Lo, c.Hi, c.Forward)))
            << int(c.StartOp) << " " << c.Start << " / " << int(c.EndOp) << " " << c.End << ": " << got.size();
    }
    // Without conditions the scan covers the whole index.
    EXPECT_TRUE(Same(Scan(true, nullptr, nullptr), Expected(0, 29, true)));
    EXPECT_TRUE(Same(Scan(false, nullptr, nullptr), Expected(0, 29, false)));
}

TEST_F(RangeScanTest, ScanWithoutRestartContinuesFromTheCursorRecord) {
    auto lower = Cond(ksoGreaterOrEqual, 10);
    auto upper = Cond(ksoLessOrEqual, 20);
    const std::vector<KVXRecordId> fifteen = Expected(15, 15, true);
    ASSERT_GT(fifteen.size(), 3u);
    const KVXRecordId inside = fifteen[fifteen.size() / 2];
    const KVXRecordId before = Expected(3, 3, true).front();
    const KVXRecordId after = Expected(25, 25, true).front();

    EXPECT_TRUE(Same(Scan(true, lower.get(), upper.get(), &inside), Expected(10, 20, true, &inside)));
    EXPECT_TRUE(Same(Scan(false, upper.get(), lower.get(), &inside), Expected(10, 20, false, &inside)));
    // A record before the start: the scan begins at the start.
    EXPECT_TRUE(Same(Scan(true, lower.get(), upper.get(), &before), Expected(10, 20, true)));
    EXPECT_TRUE(Same(Scan(false, upper.get(), lower.get(), &after), Expected(10, 20, false)));
    // A record past the end: nothing.
    EXPECT_TRUE(Scan(true, lower.get(), upper.get(), &after).empty());
    // Without conditions: everything after the record.
    EXPECT_TRUE(Same(Scan(true, nullptr, nullptr, &inside), Expected(0, 29, true, &inside)));
}

TEST_F(RangeScanTest, ErrorsOfRangeScans) {
    auto start = Cond(ksoEqual, 7);
    std::unique_ptr<TKVXRangePosition> position = index->NewRangePosition();
    KVXRecordId id;
    Record buffer(TestTable::kRecordSize);
    ASSERT_TRUE(index->GetNextInRange(kSession, true, position.get(), id, buffer.data(), nullptr, start.get(), true));
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] {
                  index->GetNextInRange(kSession, true, position.get(), id, buffer.data(), nullptr, start.get(), true);
              },
                            &message),
              20078);
    EXPECT_NE(message.find("Index error: invalid params"), std::string::npos);
    EXPECT_EQ(NativeErrorOf([&] {
                  index->GetNextInRange(kSession, true, nullptr, id, buffer.data(), nullptr, start.get(), true);
              }),
              20077);
    TKVXScanSearchCondition keyless(false);
    keyless.Operator = ksoEqual;
    auto fresh = index->NewRangePosition();
    EXPECT_EQ(NativeErrorOf([&] {
                  index->GetNextInRange(kSession, true, fresh.get(), id, buffer.data(), nullptr, &keyless, true);
              }),
              kKVXErrIndexBufferMissing);
}

// ---------------------------------------------------------------------------------------------
// Estimates

class EstimateTest : public ::testing::Test {
protected:
    TestTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    TKVXIndexDef def;
    TKVXBTreeRecordIndex index{&table};

    void SetUp() override {
        FillIndexDef(def, 3, {"K"});
        // Keys 1 .. 4 in one leaf: the first entries meeting them lie at fractions 0, 0.25, 0.5
        // and 0.75.
        for (int32_t k = 1; k <= 4; ++k) table.Add(TestTable::NewRecord(k), KVXRecordId{1, static_cast<uint16_t>(k)});
        index.CreateIndex(&cursor, def);
    }
};

TEST_F(EstimateTest, FractionsBetweenTheBoundsRoundHalfToEven) {
    struct Case {
        KVXSearchOperator OpA;
        int32_t A;
        KVXSearchOperator OpB;
        int32_t B;
        int64_t Total;
        int64_t Expected;
    };
    const Case cases[] = {
        {ksoGreaterOrEqual, 2, ksoLessOrEqual, 4, 1000, 500}, // 0.25 .. 0.75
        {ksoLessOrEqual, 4, ksoGreaterOrEqual, 2, 1000, 500}, // the lower bound may come second
        {ksoGreaterOrEqual, 1, ksoLessOrEqual, 2, 2, 0},      // 0.5 rounds to 0
        {ksoGreaterOrEqual, 1, ksoLessOrEqual, 4, 2, 2},      // 1.5 rounds to 2
        {ksoGreaterOrEqual, 2, ksoLessOrEqual, 3, 10, 2},     // 2.5 rounds to 2
        {ksoGreaterOrEqual, 1, ksoLessOrEqual, 3, 10, 5},
        {ksoEqual, 3, ksoEqual, 3, 1000, 0},                  // one entry: no distance
        {ksoLessOrEqual, 4, ksoLessOrEqual, 4, 1000, 750},    // one upper bound used on both sides
        {ksoGreater, 1, ksoGreater, 1, 1000, 500},            // one lower bound: 0.25 .. 0.75
        {ksoGreaterOrEqual, 5, ksoLessOrEqual, 9, 1000, 0},   // nothing meets the lower bound
        {ksoGreaterOrEqual, 1, ksoLess, 1, 1000, 0},          // nothing meets the upper bound
        {ksoGreaterOrEqual, 3, ksoLessOrEqual, 1, 1000, 0},   // crossed: never negative
        {ksoGreaterOrEqual, 2, ksoLessOrEqual, 4, 0, 0},
    };
    for (const Case& c : cases) {
        auto a = KeyCondition(3, c.OpA, TestTable::NewRecord(c.A));
        auto b = KeyCondition(3, c.OpB, TestTable::NewRecord(c.B));
        EXPECT_EQ(index.EstimateRangeCount(kSession, *a, *b, c.Total), c.Expected)
            << int(c.OpA) << " " << c.A << " / " << int(c.OpB) << " " << c.B << " of " << c.Total;
        EXPECT_EQ(index.KeyRef->ActiveColumnCount, 1) << "the column count is restored";
    }
}

TEST_F(EstimateTest, ConditionSides) {
    const int32_t expected[] = {0, 0, 1, -1, 1, -1};
    for (KVXSearchOperator op = 0; op <= ksoGreaterOrEqual; ++op) {
        TKVXScanSearchCondition c(false);
        c.Operator = op;
        EXPECT_EQ(index.ConditionSide(c), expected[op]) << int(op);
    }
}

// Equality on a unique index finds its one entry without a second search for the range's end;
// whatever may hold several entries (fewer columns than the index, a non-unique index) must still
// return every entry the index calls equal, and a column stored by a prefix is compared whole.
TEST(UniqueEqualityTest, ReturnsEveryEntryTheIndexCallsEqual) {
    struct Case {
        const char* what;
        std::vector<std::string> columns;
        bool unique;
        Record key;
        int32_t fieldCount;
        std::vector<uint16_t> expectedSlots; // in index order
    };
    // (K, TAG, NAME) of slots 0 .. 5; (K, TAG) is unique, K alone is not, NAME shares prefixes.
    const std::vector<Record> rows = {
        TestTable::NewRecord(5, 1, "commonprefix-a"), TestTable::NewRecord(5, 2, "commonprefix-b"),
        TestTable::NewRecord(6, 1, "other"),          TestTable::NewRecord(4, 9, "commonprefix-c"),
        TestTable::NewRecord(5, 3, "zz"),             TestTable::NewRecord(7, 1, "commonpr")};
    const Case cases[] = {
        {"both columns of a unique index", {"K", "TAG"}, true, TestTable::NewRecord(5, 2), 2, {1}},
        {"a missing key of a unique index", {"K", "TAG"}, true, TestTable::NewRecord(5, 4), 2, {}},
        {"the leading column of a unique index", {"K", "TAG"}, true, TestTable::NewRecord(5, 0), 1, {0, 1, 4}},
        {"a unique index led by another column", {"TAG", "K"}, true, TestTable::NewRecord(6, 1), 2, {2}},
        {"a non-unique index", {"K"}, false, TestTable::NewRecord(5), 1, {0, 1, 4}},
        {"a unique index stored by a prefix",
         {"NAME:8"},
         true,
         TestTable::NewRecord(0, 0, "commonprefix-b"),
         1,
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestTable table{512};
        TestSession session{kSession};
        TestCursor cursor{&session};
        for (uint16_t slot = 0; slot < rows.size(); ++slot) table.Add(rows[slot], KVXRecordId{3, slot});
        TKVXIndexDef def;
        FillIndexDef(def, 4, c.columns, c.unique);
        TKVXBTreeRecordIndex index(&table);
        index.CreateIndex(&cursor, def);
        auto condition = KeyCondition(4, ksoEqual, c.key, c.fieldCount);
        for (bool forward : {true, false}) {
            std::unique_ptr<TKVXRangePosition> position = index.NewRangePosition();
            KVXRecordId id;
            Record buffer(TestTable::kRecordSize);
            std::vector<uint16_t> slots;
            bool restart = true;
            while (index.GetNextInRange(kSession, restart, position.get(), id, buffer.data(), nullptr, condition.get(),
                                        forward)) {
                slots.push_back(id.Slot);
                restart = false;
                if (slots.size() > rows.size()) break;
            }
            std::vector<uint16_t> expected = c.expectedSlots;
            if (!forward) std::reverse(expected.begin(), expected.end());
            EXPECT_EQ(slots, expected) << (forward ? "forward" : "backward");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Repeated keys

class DuplicatesTest : public ::testing::Test {
protected:
    TestTable table{512};
    TestSession session{kSession};
    TestCursor cursor{&session};
    TKVXIndexDef def;
    std::unique_ptr<TKVXBTreeRecordIndex> index;

    void Build(const std::vector<std::string>& columns) {
        FillIndexDef(def, 3, columns);
        index = std::make_unique<TKVXBTreeRecordIndex>(&table);
        index->CreateIndex(&cursor, def);
        table.NumberedIndex = index.get();
    }

    // The records whose bits are set, in index order.
    std::vector<KVXRecordId> SetRecords(TKVXRecordBitmap& bitmap) {
        std::vector<KVXRecordId> ids;
        TKVXKeyPath path;
        for (bool more = index->First(kSession, path); more; more = index->Next(kSession, path)) {
            if (!bitmap.RecordBitmapTestByPath(3, path)) continue;
            KVXRecordId id;
            index->ReadLeafValue(kSession, path, id);
            ids.push_back(id);
        }
        return ids;
    }

    void SetAll(TKVXRecordBitmap& bitmap) {
        bitmap.IndexPositionMode = true;
        TKVXKeyPath path;
        for (bool more = index->First(kSession, path); more; more = index->Next(kSession, path))
            bitmap.RecordBitmapSetByPath(3, path);
    }
};

TEST_F(DuplicatesTest, KeepsTheFirstSetRecordOfEveryKey) {
    // Keys 1, 1, 2, 3, 3, 3; the IDs within a key ascend in index order.
    const int32_t keys[] = {3, 1, 3, 2, 1, 3};
    for (uint16_t s = 0; s < 6; ++s) table.Add(TestTable::NewRecord(keys[s]), KVXRecordId{2, s});
    Build({"K"});
    TKVXRecordBitmap bitmap(&table);
    SetAll(bitmap);
    index->RemoveDuplicates(kSession, &bitmap);
    const std::vector<KVXRecordId> kept = SetRecords(bitmap);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept[0] == (KVXRecordId{2, 1})); // the first 1
    EXPECT_TRUE(kept[1] == (KVXRecordId{2, 3})); // the 2
    EXPECT_TRUE(kept[2] == (KVXRecordId{2, 0})); // the first 3

    // Only set records count: with the first 1 cleared, the second 1 is the first of its run.
    SetAll(bitmap);
    TKVXKeyPath path;
    ASSERT_TRUE(index->First(kSession, path));
    bitmap.RecordBitmapClearByPath(3, path);
    index->RemoveDuplicates(kSession, &bitmap);
    const std::vector<KVXRecordId> second = SetRecords(bitmap);
    ASSERT_EQ(second.size(), 3u);
    EXPECT_TRUE(second[0] == (KVXRecordId{2, 4}));

    EXPECT_EQ(NativeErrorOf([&] { index->RemoveDuplicates(kSession, nullptr); }), 20076);
}

TEST_F(DuplicatesTest, TruncatedKeysAreComparedWhole) {
    // The index keeps 8 bytes of each name; names equal in those bytes are still different keys.
    const char* names[] = {"commonprefix-a", "commonprefix-a", "commonprefix-b", "commonpr", "commonpr"};
    for (uint16_t s = 0; s < 5; ++s) table.Add(TestTable::NewRecord(0, 0, names[s]), KVXRecordId{4, s});
    Build({"NAME:8"});
    TKVXRecordBitmap bitmap(&table);
    SetAll(bitmap);
    index->RemoveDuplicates(kSession, &bitmap);
    const std::vector<KVXRecordId> kept = SetRecords(bitmap);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_TRUE(kept[0] == (KVXRecordId{4, 3}));
    EXPECT_TRUE(kept[1] == (KVXRecordId{4, 0}));
    EXPECT_TRUE(kept[2] == (KVXRecordId{4, 2}));
}

} // namespace
