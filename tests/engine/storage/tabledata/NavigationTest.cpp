// Navigation, visibility and record numbers: a random walk of moves, record numbers, gotos,
// finds and changes against a model list, and the edge cases of moving off the visible records.
#include "TableDataModel.h"

using namespace tabledatatest;

namespace {

enum Field { kA = 0, kB = 1, kC = 2 };

class Navigation : public ::testing::Test {
protected:
    Navigation()
        : fx({"A", "B", "C"}, {{"IA", {"A"}, {}}, {"IAB", {"A", "B"}, {}}, {"IBd", {"B"}, {true}}}),
          cursor(*fx.table, fx.session), other(*fx.table, otherSession), model(*fx.table, cursor), rng(99) {}

    std::optional<int32_t> Value() {
        if (rng() % 9 == 0) return std::nullopt;
        return static_cast<int32_t>(rng() % 7);
    }
    void InsertOther() { other.Insert({Value(), Value(), static_cast<int32_t>(rng() % 100)}); }

    // Where the model says a move from the cursor's position lands.
    std::optional<int32_t> Expected(bool forward) {
        const std::vector<int32_t> order = model.Order();
        auto pos = static_cast<int64_t>(order.size());
        if (cursor.Bof)
            pos = -1;
        else if (!cursor.Eof)
            pos = std::find(order.begin(), order.end(), cursor.CurrentRecordId.PageNo) - order.begin();
        for (int64_t i = forward ? pos + 1 : pos - 1; i >= 0 && i < static_cast<int64_t>(order.size());
             i += forward ? 1 : -1)
            if (model.Visible(model.Record(order[static_cast<size_t>(i)]))) return order[static_cast<size_t>(i)];
        return std::nullopt;
    }

    bool OnRecord() const { return !cursor.Bof && !cursor.Eof; }

    void ExpectOn(int32_t slot, const std::string& what) {
        ASSERT_FALSE(cursor.Bof || cursor.Eof) << what;
        ASSERT_EQ(cursor.CurrentRecordId.PageNo, slot) << what;
        EXPECT_EQ(std::memcmp(cursor.CurrentRecord, model.Record(slot), static_cast<size_t>(cursor.RecordDataSize)), 0)
            << what;
    }

    void Move(bool forward, const std::string& what) {
        const auto expected = Expected(forward);
        const KVXRecordId before = cursor.CurrentRecordId;
        const bool bof = cursor.Bof, eof = cursor.Eof;
        const std::vector<uint8_t> record(cursor.CurrentRecord, cursor.CurrentRecord + cursor.RecordDataSize);
        const KVXRecordResult r = fx.table->GetRecord(&cursor, forward ? krmNext : krmPrior);
        if (expected) {
            ASSERT_EQ(r, krrFound) << what;
            ExpectOn(*expected, what);
        } else if (cursor.CursorIsRestricted()) {
            // A filtering cursor that finds nothing stays where it was.
            EXPECT_EQ(r, forward ? krrNoNext : krrNoPrior) << what;
            EXPECT_EQ(cursor.CurrentRecordId, before) << what;
            EXPECT_EQ(cursor.Bof, bof) << what;
            EXPECT_EQ(cursor.Eof, eof) << what;
            // Its record too, whether the walk read into a buffer of its own or into the record.
            EXPECT_EQ(std::memcmp(cursor.CurrentRecord, record.data(), record.size()), 0) << what;
        } else {
            EXPECT_EQ(r, forward ? krrNoNext : krrNoPrior) << what;
        }
    }

    void Walk(const std::string& indexName, bool filtered) {
        cursor.UseIndex(indexName);
        std::unique_ptr<TestExpression> filter;
        uint8_t* start = nullptr;
        if (filtered) {
            cursor.FilterExpression = std::make_unique<TestExpression>(
                *cursor.FieldDefs, std::vector<Comparison>{{kB, ksoGreaterOrEqual, 2}},
                [this](const uint8_t* r) { return cursor.Int(kC, r).value_or(0) % 3 != 0; });
            if (cursor.IndexId != -1) {
                start = cursor.NewKeyBuffer();
                cursor.InitKeyBuffer(start);
                cursor.SetInt(cursor.FieldDefs->IndexOf(indexName == "IBd" ? "B" : "A"), 5, start);
                cursor.SetRange(nullptr, start, false, false, 1, 0);
            }
            cursor.ResetRecordBitmap();
        }
        cursor.First();
        for (int step = 0; step < 400; ++step) {
            const std::string what = indexName + (filtered ? " filtered" : "") + " step " + std::to_string(step);
            const auto visible = model.VisibleOrder();
            switch (rng() % 12) {
            case 0:
                cursor.First();
                Move(true, what + " first");
                break;
            case 1:
                cursor.Last();
                Move(false, what + " last");
                break;
            case 2:
            case 3:
                if (OnRecord()) Move(true, what + " next");
                break;
            case 4:
                if (OnRecord()) Move(false, what + " prior");
                break;
            case 5: {
                const int64_t n = static_cast<int64_t>(rng() % (visible.size() + 3)) - 1;
                const KVXRecordId before = cursor.CurrentRecordId;
                fx.table->GotoRecordNo(&cursor, n);
                if (visible.empty()) {
                    EXPECT_EQ(cursor.CurrentRecordId, before) << what;
                    break;
                }
                const size_t k = static_cast<size_t>(std::clamp<int64_t>(n, 1, static_cast<int64_t>(visible.size())));
                ASSERT_EQ(fx.table->GetRecord(&cursor, krmCurrent), krrFound) << what;
                ExpectOn(visible[k - 1], what + " goto " + std::to_string(n));
                EXPECT_EQ(fx.table->GetRecordNo(&cursor), static_cast<int64_t>(k)) << what;
                break;
            }
            case 6: {
                EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), static_cast<int64_t>(visible.size())) << what;
                if (!OnRecord()) {
                    EXPECT_EQ(fx.table->GetRecordNo(&cursor), -1) << what;
                    break;
                }
                auto it = std::find(visible.begin(), visible.end(), cursor.CurrentRecordId.PageNo);
                if (it != visible.end()) {
                    EXPECT_EQ(fx.table->GetRecordNo(&cursor), it - visible.begin() + 1) << what;
                }
                break;
            }
            case 7: {
                TestExpression find(*cursor.FieldDefs, {{kA, ksoEqual, static_cast<int32_t>(rng() % 7)}});
                std::optional<int32_t> expected;
                for (int32_t s : visible)
                    if (find.Accepts(model.Record(s))) {
                        expected = s;
                        break;
                    }
                const bool found = fx.table->FindByExpression(&cursor, &find);
                ASSERT_EQ(found, expected.has_value()) << what;
                if (found) ExpectOn(*expected, what + " find");
                break;
            }
            case 8: InsertOther(); break;
            case 9: {
                // Another cursor deletes a record that is not the walking cursor's.
                const auto order = model.Order();
                if (order.size() < 5) break;
                const int32_t s = order[rng() % order.size()];
                if (OnRecord() && s == cursor.CurrentRecordId.PageNo) break;
                other.CurrentRecordId = KVXRecordId{s, 0};
                ASSERT_TRUE(fx.table->DeleteRecord(&other)) << what;
                break;
            }
            case 10: {
                // The walking cursor changes its own record; a complete bitmap follows at once.
                if (!OnRecord() || fx.table->GetRecord(&cursor, krmCurrent) != krrFound) break;
                cursor.OldRecord = cursor.NewRecordBuffer();
                std::memcpy(cursor.OldRecord, cursor.CurrentRecord, static_cast<size_t>(cursor.RecordBufferSize));
                cursor.SetInt(kB, Value());
                ASSERT_TRUE(fx.table->UpdateRecord(&cursor)) << what;
                cursor.FreeRecordBuffer(cursor.OldRecord);
                break;
            }
            case 11:
                // Insert through the walking cursor: it stands on the new record.
                cursor.Insert({Value(), Value(), static_cast<int32_t>(rng() % 100)});
                break;
            }
        }
        cursor.CancelRange();
        EngineMemoryManager().FreeNoThrow(start);
        cursor.FilterExpression.reset();
        cursor.ResetRecordBitmap();
    }

    TableFixture fx;
    TestSession otherSession{0};
    TestCursor cursor;
    TestCursor other;
    CursorModel model;
    std::mt19937 rng;
};

} // namespace

TEST_F(Navigation, RandomWalkAgreesWithTheModel) {
    for (int i = 0; i < 40; ++i) InsertOther();
    // A table that tells how much of a record buffer a read fills lets a filter walk read into
    // the cursor's record.
    for (const int32_t copySize : {0, fx.table->RecordManager->MemRecordSize}) {
        fx.table->CopySize = copySize;
        for (const char* index : {"", "IA", "IAB", "IBd"}) {
            for (bool filtered : {false, true}) {
                Walk(index, filtered);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST_F(Navigation, EmptyTableAnswersNoNextForEveryMode) {
    for (const char* index : {"", "IA"}) {
        cursor.UseIndex(index);
        for (KVXRecordMode mode : {krmCurrent, krmNext, krmPrior})
            EXPECT_EQ(fx.table->GetRecord(&cursor, mode), krrNoNext);
        EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), 0);
        EXPECT_EQ(fx.table->GetRecordNo(&cursor), -1);
    }
}

TEST_F(Navigation, MovingOffTheVisibleRecordsStays) {
    for (int32_t a = 0; a < 6; ++a) other.Insert({a, a, a});
    TestExpression filter(*cursor.FieldDefs, {{kA, ksoGreaterOrEqual, 1}, {kA, ksoLessOrEqual, 4}});
    for (const int32_t copySize : {0, fx.table->RecordManager->MemRecordSize})
    for (const char* index : {"", "IA", "IBd"}) {
        fx.table->CopySize = copySize;
        cursor.UseIndex(index);
        cursor.SecondFilterExpression = &filter;
        cursor.ResetRecordBitmap();
        cursor.Last();
        ASSERT_EQ(fx.table->GetRecord(&cursor, krmPrior), krrFound);
        const KVXRecordId last = cursor.CurrentRecordId;
        const std::optional<int32_t> lastA = cursor.Int(kA);
        EXPECT_EQ(fx.table->GetRecord(&cursor, krmNext), krrNoNext);
        EXPECT_EQ(cursor.CurrentRecordId, last);
        // The walk read the record after it, which the filter refused: the cursor's record is
        // still the one it stands on.
        EXPECT_EQ(cursor.Int(kA), lastA);
        EXPECT_FALSE(cursor.Eof);
        cursor.First();
        ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
        const KVXRecordId first = cursor.CurrentRecordId;
        const std::optional<int32_t> firstA = cursor.Int(kA);
        EXPECT_EQ(fx.table->GetRecord(&cursor, krmPrior), krrNoPrior);
        EXPECT_EQ(cursor.CurrentRecordId, first);
        EXPECT_EQ(cursor.Int(kA), firstA);
        EXPECT_FALSE(cursor.Bof);
        cursor.SecondFilterExpression = nullptr;
    }
}

TEST_F(Navigation, ADeletedCurrentRecordIsNoCurrentRecord) {
    for (int32_t a = 0; a < 5; ++a) other.Insert({a, a, a});
    for (const char* index : {"", "IA"}) {
        cursor.UseIndex(index);
        cursor.First();
        ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
        ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
        other.CurrentRecordId = cursor.CurrentRecordId;
        ASSERT_TRUE(fx.table->DeleteRecord(&other));
        EXPECT_EQ(fx.table->GetRecord(&cursor, krmCurrent), krrNoCurrent);
        EXPECT_EQ(fx.table->GetRecordNo(&cursor), -1);
        if (cursor.IndexId != -1) {
            EXPECT_EQ(fx.table->GetRecord(&cursor, krmNext), krrNoCurrent);
            EXPECT_EQ(fx.table->GetRecord(&cursor, krmPrior), krrNoCurrent);
        }
    }
}

TEST_F(Navigation, GotoAndRecordNumbersAtTheEdges) {
    for (int32_t a = 0; a < 8; ++a) other.Insert({a, 7 - a, a});
    cursor.UseIndex("IBd");
    cursor.First();
    EXPECT_EQ(fx.table->GetRecordNo(&cursor), -1);
    cursor.Last();
    EXPECT_EQ(fx.table->GetRecordNo(&cursor), -1);
    fx.table->GotoRecordNo(&cursor, 100);
    ASSERT_EQ(fx.table->GetRecord(&cursor, krmCurrent), krrFound);
    EXPECT_EQ(cursor.Int(kB), 0); // descending B: the last record holds the smallest B
    EXPECT_EQ(fx.table->GetRecordNo(&cursor), 8);
    fx.table->GotoRecordNo(&cursor, 0);
    ASSERT_EQ(fx.table->GetRecord(&cursor, krmCurrent), krrFound);
    EXPECT_EQ(cursor.Int(kB), 7);

    // A filter that rejects everything: no record to go to, no moves, count 0.
    cursor.FilterCallback = [](uint8_t*) { return false; };
    cursor.ResetRecordBitmap();
    const KVXRecordId before = cursor.CurrentRecordId;
    fx.table->GotoRecordNo(&cursor, 3);
    EXPECT_EQ(cursor.CurrentRecordId, before);
    EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), 0);
    cursor.First();
    EXPECT_EQ(fx.table->GetRecord(&cursor, krmNext), krrNoNext);
    cursor.Last();
    EXPECT_EQ(fx.table->GetRecord(&cursor, krmPrior), krrNoPrior);
}

// A change that takes the current record out of the filter clears its bit in the complete
// bitmap at once: the count drops without reading the table again.
TEST_F(Navigation, AnUpdateKeepsACompleteBitmapExact) {
    for (int32_t a = 0; a < 10; ++a) other.Insert({a, a % 3, a});
    cursor.UseIndex("");
    cursor.FilterExpression =
        std::make_unique<TestExpression>(*cursor.FieldDefs, std::vector<Comparison>{{kB, ksoEqual, 1}});
    EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), 3);
    ASSERT_TRUE(cursor.FilterBitmap->Complete);
    cursor.First();
    ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
    cursor.OldRecord = cursor.NewRecordBuffer();
    std::memcpy(cursor.OldRecord, cursor.CurrentRecord, static_cast<size_t>(cursor.RecordBufferSize));
    cursor.SetInt(kB, 2);
    ASSERT_TRUE(fx.table->UpdateRecord(&cursor));
    cursor.FreeRecordBuffer(cursor.OldRecord);
    const int64_t reads = fx.table->Records().Reads;
    EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), 2);
    EXPECT_EQ(fx.table->Records().Reads, reads);
    EXPECT_EQ(cursor.FilterBitmap->Stamp, fx.table->RecordManager->ChangeCounter);
}

// A cursor in physical order filtered by a wide index range: whichever way and wherever a walk
// starts (again from the edge with the cursor left on the last record, or on from a record in
// the middle), the range is searched once or twice and the rest of the walk comes from the
// bitmap that search completed, not from a walk of the whole range for every move; the rows
// are those of a plain loop.
TEST_F(Navigation, AFilteredWalkInPhysicalOrderSearchesTheRangeOnce) {
    std::vector<std::optional<int32_t>> a;
    for (int32_t i = 0; i < 2000; ++i) {
        a.push_back(Value());
        other.Insert({a.back(), 0, i});
    }
    auto expected = [&](int32_t from, bool forward) {
        std::vector<int32_t> rows;
        for (int32_t s = 0; s < static_cast<int32_t>(a.size()); ++s)
            if (a[static_cast<size_t>(s)] && *a[static_cast<size_t>(s)] > 2 && (forward ? s > from : s < from))
                rows.push_back(s);
        if (!forward) std::reverse(rows.begin(), rows.end());
        return rows;
    };
    cursor.UseIndex("");
    cursor.FilterExpression =
        std::make_unique<TestExpression>(*cursor.FieldDefs, std::vector<Comparison>{{kA, ksoGreater, 2}});
    struct Case {
        const char* what;
        int32_t start; // slot the cursor stands on, -1: from the edge
        bool forward;
    };
    const Case cases[] = {
        {"forward from the edge", -1, true},
        {"forward from the edge again", -1, true},
        {"backward from the edge", -1, false},
        {"forward from the middle", 1000, true},
        {"backward from the middle", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same filter set again: the bitmap starts empty, the cursor where the last walk left it.
        cursor.ResetRecordBitmap();
        if (c.start == -1) {
            if (c.forward)
                cursor.First();
            else
                cursor.Last();
        } else {
            cursor.CurrentRecordId = KVXRecordId{c.start, 0};
            cursor.Bof = cursor.Eof = false;
        }
        const int calls = fx.table->ChooseCalls;
        std::vector<int32_t> seen;
        while (fx.table->GetRecord(&cursor, c.forward ? krmNext : krmPrior) == krrFound)
            seen.push_back(cursor.CurrentRecordId.PageNo);
        const int32_t from = c.start != -1 ? c.start : (c.forward ? -1 : static_cast<int32_t>(a.size()));
        EXPECT_EQ(seen, expected(from, c.forward));
        // From the edge the one search sets every bit; from a record, a first search may read on
        // in physical order before the range is walked.
        EXPECT_LE(fx.table->ChooseCalls - calls, c.start == -1 ? 1 : 2);
        EXPECT_TRUE(cursor.FilterBitmap->Complete);
    }
}

// A record that the cursor's own update took out of its filter has no record number, whether
// it was the last of the table (its bit lies past the bitmap) or one in the middle, in physical
// and in index order.
TEST_F(Navigation, ARecordUpdatedOutOfTheFilterHasNoRecordNumber) {
    for (int32_t a = 0; a < 9; ++a) other.Insert({a, 1, a});
    struct Case {
        const char* Index;
        int32_t Moves; // Next steps from the first record
    };
    for (const Case& c : {Case{"", 8}, Case{"", 3}, Case{"IA", 8}, Case{"IA", 3}}) {
        const std::string what = std::string("index '") + c.Index + "' record " + std::to_string(c.Moves);
        cursor.UseIndex(c.Index);
        cursor.FilterExpression =
            std::make_unique<TestExpression>(*cursor.FieldDefs, std::vector<Comparison>{{kB, ksoEqual, 1}});
        cursor.ResetRecordBitmap();
        cursor.First();
        for (int32_t i = 0; i <= c.Moves; ++i) ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound) << what;
        ASSERT_EQ(fx.table->GetRecordNo(&cursor), c.Moves + 1) << what;
        cursor.OldRecord = cursor.NewRecordBuffer();
        std::memcpy(cursor.OldRecord, cursor.CurrentRecord, static_cast<size_t>(cursor.RecordBufferSize));
        cursor.SetInt(kB, 2);
        ASSERT_TRUE(fx.table->UpdateRecord(&cursor)) << what;
        cursor.FreeRecordBuffer(cursor.OldRecord);
        int64_t no = 0;
        ASSERT_NO_THROW(no = fx.table->GetRecordNo(&cursor)) << what;
        EXPECT_EQ(no, -1) << what;
        EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), 8) << what;
        // Put it back for the next case.
        cursor.OldRecord = cursor.NewRecordBuffer();
        std::memcpy(cursor.OldRecord, cursor.CurrentRecord, static_cast<size_t>(cursor.RecordBufferSize));
        cursor.SetInt(kB, 1);
        ASSERT_TRUE(fx.table->UpdateRecord(&cursor)) << what;
        cursor.FreeRecordBuffer(cursor.OldRecord);
        cursor.FilterExpression.reset();
        cursor.ResetRecordBitmap();
    }
}

// Every search binds the expressions to a buffer of its own and frees it when it ends; after
// it they read the cursor's record again (under the sanitizer an evaluation of a stale binding
// reads freed memory).
TEST_F(Navigation, ExpressionsReadTheCursorsRecordAfterEverySearch) {
    for (int32_t a = 0; a < 30; ++a) other.Insert({a % 7, a % 5, a});
    for (const char* index : {"", "IA"}) {
        cursor.UseIndex(index);
        auto filter = std::make_unique<TestExpression>(*cursor.FieldDefs, std::vector<Comparison>{{kB, ksoLess, 3}});
        TestExpression* f = filter.get();
        cursor.FilterExpression = std::move(filter);
        cursor.ResetRecordBitmap();
        TestExpression find(*cursor.FieldDefs, {{kA, ksoEqual, 4}});
        auto expectBound = [&](const std::string& what) {
            EXPECT_EQ(f->BoundBuffer(), cursor.CurrentRecord) << what;
            EXPECT_EQ(f->EvaluateBoolean(), f->Accepts(cursor.CurrentRecord)) << what;
            if (find.BoundBuffer()) {
                EXPECT_EQ(find.BoundBuffer(), cursor.CurrentRecord) << what;
                EXPECT_EQ(find.EvaluateBoolean(), find.Accepts(cursor.CurrentRecord)) << what;
            }
        };
        const std::string in = std::string(" index '") + index + "'";
        cursor.First();
        ASSERT_EQ(fx.table->GetRecord(&cursor, krmNext), krrFound);
        expectBound("next" + in);
        ASSERT_TRUE(fx.table->FindByExpression(&cursor, &find));
        expectBound("find" + in);
        cursor.Last();
        ASSERT_EQ(fx.table->GetRecord(&cursor, krmPrior), krrFound);
        expectBound("prior" + in);
        EXPECT_GT(fx.table->VisibleRecordCount(&cursor), 0);
        expectBound("count" + in);
        cursor.FilterExpression.reset();
        cursor.ResetRecordBitmap();
    }
}

TEST_F(Navigation, RangeBoundsOverKeyPrefixes) {
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t b = 0; b < 3; ++b) other.Insert({a, b, a * 3 + b});
    cursor.UseIndex("IAB");
    uint8_t* start = cursor.NewKeyBuffer();
    cursor.InitKeyBuffer(start);
    cursor.SetInt(kA, 1, start);
    uint8_t* end = cursor.NewKeyBuffer();
    cursor.InitKeyBuffer(end);
    cursor.SetInt(kA, 2, end);
    // Exclusive start on A = 1 leaves out every A = 1; inclusive end on A = 2 keeps every A = 2.
    cursor.SetRange(start, end, false, true, 1, 1);
    std::vector<std::pair<int32_t, int32_t>> seen;
    cursor.First();
    while (fx.table->GetRecord(&cursor, krmNext) == krrFound) seen.emplace_back(*cursor.Int(kA), *cursor.Int(kB));
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{2, 0}, {2, 1}, {2, 2}}));
    cursor.CancelRange();
    EngineMemoryManager().FreeNoThrow(start);
    EngineMemoryManager().FreeNoThrow(end);
}

// A distinct cursor shows the first record of every run of equal keys of its index.
TEST_F(Navigation, DistinctCursorSkipsEqualKeys) {
    for (int i = 0; i < 30; ++i) other.Insert({static_cast<int32_t>(i % 4), i, i});
    other.Insert({std::nullopt, 1, 1});
    const std::string name = fx.table->CreateTemporaryIndex(&cursor, {"A"}, {"ASC"}, {""});
    cursor.UseIndex(name);
    cursor.DistinctFieldCount = 1;
    std::vector<std::optional<int32_t>> keys;
    cursor.First();
    while (fx.table->GetRecord(&cursor, krmNext) == krrFound) {
        keys.push_back(cursor.Int(kA));
        EXPECT_EQ(cursor.ScratchRecord, nullptr);
    }
    EXPECT_EQ(keys, (std::vector<std::optional<int32_t>>{std::nullopt, 0, 1, 2, 3}));
    // The first of each run: the smallest C (inserted first) for every A.
    fx.table->GotoRecordNo(&cursor, 3);
    ASSERT_EQ(fx.table->GetRecord(&cursor, krmCurrent), krrFound);
    EXPECT_EQ(cursor.Int(kA), 1);
    EXPECT_EQ(cursor.Int(kC), 1);
    EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), 5);
    // Backwards from the end.
    keys.clear();
    cursor.Last();
    while (fx.table->GetRecord(&cursor, krmPrior) == krrFound) keys.push_back(cursor.Int(kA));
    EXPECT_EQ(keys, (std::vector<std::optional<int32_t>>{3, 2, 1, 0, std::nullopt}));
}

TEST_F(Navigation, FindErrors) {
    other.Insert({1, 1, 1});
    cursor.UseIndex("");
    cursor.SearchKey = cursor.NewKeyBuffer();
    cursor.InitKeyBuffer(cursor.SearchKey);
    cursor.SearchKeyFieldCount = 1;
    cursor.First();
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { fx.table->FindKey(&cursor, ksoEqual); }, &message), 20258);
    EXPECT_NE(message.find("No active index is set for Key search. Set Table.IndexName to the index on search "
                           "fields."),
              std::string::npos);
    EXPECT_TRUE(cursor.Bof) << "the position is restored after a failure";
    EXPECT_EQ(NativeErrorOf([&] { fx.table->FindByExpression(&cursor, nullptr); }), 10272);
}
