// Searches against a brute-force model over random tables: moves of a filtering cursor, finding
// by an expression and by a key, in physical and in index order, with the scan chosen by cost
// and with every possible choice of the conditions that drive the scan forced in turn.
#include "TableDataModel.h"

using namespace tabledatatest;

namespace {

enum Field { kA = 0, kB = 1, kC = 2 };

class SearchOracle : public ::testing::Test {
protected:
    SearchOracle()
        : fx({"A", "B", "C"}, {{"IA", {"A"}, {}},
                               {"IAB", {"A", "B"}, {}},
                               {"IBd", {"B"}, {true}},
                               {"IC", {"C"}, {}, true},
                               {"ICA", {"C", "A"}, {false, true}}}),
          cursor(*fx.table, fx.session), model(*fx.table, cursor), rng(20240607) {}

    std::optional<int32_t> SmallValue() {
        if (rng() % 8 == 0) return std::nullopt;
        return static_cast<int32_t>(rng() % 6);
    }

    // Another cursor's change in the middle of a walk: a row added, its A `a` but for one time in
    // `chance`, or a row deleted that is not the walking cursor's.
    void ChangeBesideTheWalk(TestCursor& other, int32_t a, uint32_t chance) {
        if (rng() % 2) {
            other.Insert({rng() % chance ? std::optional<int32_t>(a) : SmallValue(), SmallValue(),
                          static_cast<int32_t>(rng() % 1000)});
            return;
        }
        const auto& slots = fx.table->Records().Slots;
        const int32_t s = static_cast<int32_t>(rng() % slots.size());
        if (slots[static_cast<size_t>(s)] && s != cursor.CurrentRecordId.PageNo) {
            other.CurrentRecordId = KVXRecordId{s, 0};
            ASSERT_TRUE(fx.table->DeleteRecord(&other));
        }
    }

    void FillTable(int count) {
        std::vector<int32_t> cs(1000);
        for (int32_t i = 0; i < 1000; ++i) cs[static_cast<size_t>(i)] = i;
        std::shuffle(cs.begin(), cs.end(), rng);
        size_t next = 0;
        auto insert = [&] {
            std::optional<int32_t> c;
            if (rng() % 10 != 0) c = cs[next++];
            cursor.Insert({SmallValue(), SmallValue(), c});
        };
        for (int i = 0; i < count; ++i) insert();
        // Holes in the physical order, refilled in part: record IDs no longer follow insertion.
        for (int i = 0; i < count / 3; ++i) {
            const auto& slots = fx.table->Records().Slots;
            const int32_t s = static_cast<int32_t>(rng() % slots.size());
            if (!slots[static_cast<size_t>(s)]) continue;
            cursor.CurrentRecordId = KVXRecordId{s, 0};
            ASSERT_TRUE(fx.table->DeleteRecord(&cursor));
        }
        for (int i = 0; i < count / 6; ++i) insert();
    }

    Comparison RandomComparison() {
        Comparison c;
        c.Field = static_cast<int32_t>(rng() % 3);
        c.Op = static_cast<KVXSearchOperator>(1 + rng() % 5);
        c.Value = c.Field == kC ? static_cast<int32_t>(rng() % 1000) : static_cast<int32_t>(rng() % 6);
        return c;
    }

    std::unique_ptr<TestExpression> RandomExpression(bool allowEmpty) {
        std::vector<Comparison> comparisons;
        const int n = static_cast<int>(rng() % 4) + (allowEmpty ? 0 : 1);
        for (int i = 0; i < n; ++i) comparisons.push_back(RandomComparison());
        std::function<bool(const uint8_t*)> other;
        if (rng() % 4 == 0) {
            const int32_t parity = static_cast<int32_t>(rng() % 2);
            other = [this, parity](const uint8_t* record) {
                const auto a = cursor.Int(kA, record);
                return !a || (*a % 2) == parity;
            };
        }
        return std::make_unique<TestExpression>(*cursor.FieldDefs, comparisons, other);
    }

    // A key buffer with random values in the first columns of the cursor's index.
    uint8_t* RandomKey(int32_t& fieldCount) {
        const int32_t columns = model.ColumnCount(cursor.IndexId);
        fieldCount = 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(columns));
        uint8_t* key = cursor.NewKeyBuffer();
        cursor.InitKeyBuffer(key);
        const TKVXIndexDef* def =
            fx.table->IndexManager->IndexDefs.Items(fx.table->IndexManager->IndexDefs.IndexOfId(cursor.IndexId));
        for (int32_t i = 0; i < fieldCount; ++i) {
            const int32_t field = cursor.FieldDefs->IndexOf(def->Columns(i).FieldName);
            std::optional<int32_t> v =
                field == kC ? std::optional<int32_t>(static_cast<int32_t>(rng() % 1000)) : SmallValue();
            cursor.SetInt(field, v, key);
        }
        return key;
    }

    // A random cursor: order, range, filters and callback.
    void RandomRestrictions() {
        ClearRestrictions();
        static const char* indexes[] = {"", "IA", "IAB", "IBd", "IC", "ICA"};
        cursor.UseIndex(indexes[rng() % 6]);
        if (cursor.IndexId != -1 && rng() % 2) {
            if (rng() % 3 != 0) rangeStart = RandomKey(startCount);
            if (rng() % 3 != 0) rangeEnd = RandomKey(endCount);
            cursor.SetRange(rangeStart, rangeEnd, rng() % 2, rng() % 2, endCount, startCount);
        }
        if (rng() % 3 != 0) cursor.FilterExpression = RandomExpression(true);
        if (rng() % 4 == 0) {
            second = RandomExpression(false);
            cursor.SetFilterExpression(second.get(), nullptr, nullptr);
        }
        if (rng() % 5 == 0) {
            const int32_t modulo = 2 + static_cast<int32_t>(rng() % 3);
            cursor.FilterCallback = [this, modulo](uint8_t* record) {
                const auto c = cursor.Int(kC, record);
                return !c || (*c % modulo) != 0;
            };
        }
        cursor.ResetRecordBitmap();
    }

    void ClearRestrictions() {
        cursor.CancelRange();
        EngineMemoryManager().FreeNoThrow(rangeStart);
        EngineMemoryManager().FreeNoThrow(rangeEnd);
        rangeStart = rangeEnd = nullptr;
        cursor.FilterExpression.reset();
        cursor.SecondFilterExpression = nullptr;
        second.reset();
        cursor.FilterCallback = nullptr;
    }

    ~SearchOracle() override { ClearRestrictions(); }

    // The valid choices of driving conditions for a condition list: a plain scan, every key
    // condition alone, and every lower bound next to an upper bound of the same index.
    static std::vector<std::pair<int32_t, int32_t>> Choices(TestTableData& table, TKVXScanSearchConditionArray& list,
                                                            bool forward) {
        std::vector<std::pair<int32_t, int32_t>> out = {{-1, -1}};
        for (int32_t k = 0; k < list.Count(); ++k) {
            if (list[k]->Expression) continue;
            out.emplace_back(k, -1);
            if (k + 1 < list.Count() && !list[k + 1]->Expression && list[k + 1]->IndexId == list[k]->IndexId) {
                TKVXIndex* index = table.IndexManager->GetIndex(list[k]->IndexId);
                const int32_t s1 = index->ConditionSide(*list[k]);
                const int32_t s2 = index->ConditionSide(*list[k + 1]);
                if (s1 != 0 && s2 == -s1) {
                    const int32_t lower = s1 < 0 ? k : k + 1;
                    const int32_t upper = s1 < 0 ? k + 1 : k;
                    out.emplace_back(forward ? lower : upper, forward ? upper : lower);
                }
            }
        }
        return out;
    }

    // Runs `body` once with the choice by cost and once for every valid choice.
    void ForEachChoice(const std::function<void(const std::string&)>& body) {
        fx.table->ForceChoice = nullptr;
        body("by cost");
        for (size_t option = 0;; ++option) {
            bool exhausted = false;
            fx.table->ForceChoice = [&, option](TKVXScanSearchConditionArray& list, int32_t& first, int32_t& second,
                                                bool forward) {
                auto choices = Choices(*fx.table, list, forward);
                if (option >= choices.size()) {
                    exhausted = true;
                    return;
                }
                first = choices[option].first;
                second = choices[option].second;
            };
            cursor.ResetRecordBitmap();
            body("choice " + std::to_string(option));
            if (exhausted || option > 12) break;
        }
        fx.table->ForceChoice = nullptr;
    }

    void PlaceCursor(const std::vector<int32_t>& order, int where) {
        if (where == 0 || order.empty()) {
            cursor.First();
        } else if (where == 1) {
            cursor.Last();
        } else {
            cursor.Bof = cursor.Eof = false;
            cursor.CurrentRecordId = KVXRecordId{order[rng() % order.size()], 0};
        }
    }

    // The model's answer to a move from the cursor's position.
    std::optional<int32_t> Expected(const std::vector<int32_t>& order, bool forward,
                                    const std::function<bool(const uint8_t*)>& accepts) {
        auto pos = static_cast<int64_t>(order.size());
        if (cursor.Bof)
            pos = -1;
        else if (!cursor.Eof)
            pos = std::find(order.begin(), order.end(), cursor.CurrentRecordId.PageNo) - order.begin();
        const int64_t n = static_cast<int64_t>(order.size());
        for (int64_t i = forward ? pos + 1 : pos - 1; i >= 0 && i < n; i += forward ? 1 : -1) {
            const int32_t slot = order[static_cast<size_t>(i)];
            if (model.Visible(model.Record(slot)) && accepts(model.Record(slot))) return slot;
        }
        return std::nullopt;
    }

    TableFixture fx;
    TestCursor cursor;
    CursorModel model;
    std::mt19937 rng;
    uint8_t* rangeStart = nullptr;
    uint8_t* rangeEnd = nullptr;
    int32_t startCount = 0;
    int32_t endCount = 0;
    std::unique_ptr<TestExpression> second;
};

} // namespace

// Next and prior of a filtering cursor land where the model says, whatever drives the scan.
TEST_F(SearchOracle, MovesMatchTheModel) {
    FillTable(90);
    for (int trial = 0; trial < 120; ++trial) {
        RandomRestrictions();
        const std::vector<int32_t> order = model.Order();
        for (int move = 0; move < 4; ++move) {
            const int where = static_cast<int>(rng() % 3);
            const bool forward = where == 0 || (where == 2 && rng() % 2);
            PlaceCursor(order, where);
            const uint8_t* saved = cursor.SavePosition();
            ForEachChoice([&](const std::string& how) {
                cursor.RestorePosition(saved);
                const auto expected = Expected(order, forward, [](const uint8_t*) { return true; });
                const KVXRecordId before = cursor.CurrentRecordId;
                const KVXRecordResult result = fx.table->GetRecord(&cursor, forward ? krmNext : krmPrior);
                if (!expected) {
                    EXPECT_EQ(result, forward ? krrNoNext : krrNoPrior) << "trial " << trial << " " << how;
                    EXPECT_EQ(cursor.CurrentRecordId, before);
                } else {
                    ASSERT_EQ(result, krrFound) << "trial " << trial << " " << how;
                    EXPECT_EQ(cursor.CurrentRecordId.PageNo, *expected) << "trial " << trial << " " << how;
                    EXPECT_FALSE(cursor.Bof || cursor.Eof);
                }
            });
            uint8_t* s = const_cast<uint8_t*>(saved);
            cursor.FreePosition(s);
        }
    }
}

// Finding by an expression: the first record of the cursor's order that the cursor sees and
// the expression accepts.
TEST_F(SearchOracle, FindByExpressionMatchesTheModel) {
    FillTable(80);
    for (int trial = 0; trial < 120; ++trial) {
        RandomRestrictions();
        const std::vector<int32_t> order = model.Order();
        auto extra = RandomExpression(false);
        ForEachChoice([&](const std::string& how) {
            cursor.First();
            const auto expected = Expected(order, true, [&](const uint8_t* r) { return extra->Accepts(r); });
            const int32_t nodes = extra->RootSize();
            const bool found = fx.table->FindByExpression(&cursor, extra.get());
            EXPECT_EQ(extra->RootSize(), nodes) << "the expression got its nodes back";
            ASSERT_EQ(found, expected.has_value()) << "trial " << trial << " " << how;
            if (found) {
                EXPECT_EQ(cursor.CurrentRecordId.PageNo, *expected) << "trial " << trial << " " << how;
                EXPECT_EQ(std::memcmp(cursor.CurrentRecord, model.Record(*expected),
                                      static_cast<size_t>(cursor.RecordDataSize)),
                          0)
                    << "the record was read";
            } else {
                EXPECT_TRUE(cursor.Bof) << "position restored";
            }
        });
    }
}

// Finding by a key of the cursor's index, with every operator and a key over fewer columns.
TEST_F(SearchOracle, FindKeyMatchesTheModel) {
    FillTable(80);
    for (int trial = 0; trial < 150; ++trial) {
        RandomRestrictions();
        if (cursor.IndexId == -1) cursor.UseIndex("IAB");
        const std::vector<int32_t> order = model.Order();
        cursor.SearchKey = RandomKey(cursor.SearchKeyFieldCount);
        const auto op = static_cast<KVXSearchOperator>(1 + rng() % 5);
        ForEachChoice([&](const std::string& how) {
            cursor.First();
            const auto expected = Expected(order, true, [&](const uint8_t* r) {
                return OperatorHolds(
                    op, model.CompareKey(cursor.IndexId, r, cursor.SearchKey, cursor.SearchKeyFieldCount));
            });
            const bool found = fx.table->FindKey(&cursor, op);
            ASSERT_EQ(found, expected.has_value()) << "trial " << trial << " " << how;
            if (found) {
                EXPECT_EQ(cursor.CurrentRecordId.PageNo, *expected) << "trial " << trial << " " << how;
            }
        });
        EngineMemoryManager().FreeNoThrow(cursor.SearchKey);
        cursor.SearchKey = nullptr;
    }
}

// The complete bitmap that a search builds counts, numbers and orders the visible records.
TEST_F(SearchOracle, CountsAndRecordNumbersMatchTheModel) {
    FillTable(70);
    for (int trial = 0; trial < 100; ++trial) {
        RandomRestrictions();
        const std::vector<int32_t> visible = model.VisibleOrder();
        ForEachChoice([&](const std::string& how) {
            cursor.ResetRecordBitmap();
            ASSERT_EQ(fx.table->VisibleRecordCount(&cursor), static_cast<int64_t>(visible.size()))
                << "trial " << trial << " " << how;
            for (size_t n = 1; n <= visible.size(); n += 1 + rng() % 4) {
                fx.table->GotoRecordNo(&cursor, static_cast<int64_t>(n));
                ASSERT_EQ(cursor.CurrentRecordId.PageNo, visible[n - 1]) << "trial " << trial << " n " << n;
                EXPECT_EQ(fx.table->GetRecordNo(&cursor), static_cast<int64_t>(n)) << "trial " << trial;
            }
        });
    }
}

// An equality on a one-column unique index is chosen without costs; on a cursor in physical
// order a range search returns the matching record with the smallest record ID.
TEST_F(SearchOracle, ChoiceByRuleAndPhysicalNearness) {
    FillTable(60);
    cursor.UseIndex("");
    TKVXScanSearchConditionArray list;
    TestExpression e(*cursor.FieldDefs, {{kC, ksoEqual, 5}, {kA, ksoGreater, 1}});
    list.AddExpression(&e);
    list.CollectConditions(fx.table->IndexManager->IndexDefs, 0);
    bool empty = false;
    fx.table->MergeConditions(list, empty);
    int32_t first = -1, second = -1;
    ASSERT_TRUE(fx.table->ChooseByRule(list, first, second, -1));
    EXPECT_EQ(list[first]->IndexId, fx.IndexId("IC"));
    EXPECT_EQ(second, -1);

    // A >= 2 on a physical cursor: the smallest slot among the matches, not the first in IA.
    TestExpression range(*cursor.FieldDefs, {{kA, ksoGreaterOrEqual, 2}});
    fx.table->ForceChoice = [](TKVXScanSearchConditionArray& l, int32_t& f, int32_t& s, bool) {
        for (int32_t k = 0; k < l.Count(); ++k)
            if (!l[k]->Expression && l[k]->KeyFieldCount == 1) {
                f = k;
                s = -1;
                return;
            }
    };
    cursor.First();
    ASSERT_TRUE(fx.table->FindByExpression(&cursor, &range));
    int32_t smallest = -1;
    for (int32_t s : model.Order())
        if (range.Accepts(model.Record(s))) {
            smallest = s;
            break;
        }
    EXPECT_EQ(cursor.CurrentRecordId.PageNo, smallest);
}

// Conditions that exclude each other end the search before any record is read.
TEST_F(SearchOracle, ContradictionsReadNoRecord) {
    FillTable(40);
    cursor.UseIndex("");
    for (auto comparisons : std::vector<std::vector<Comparison>>{{{kA, ksoEqual, 2}, {kA, ksoEqual, 3}},
                                                                 {{kA, ksoGreater, 4}, {kA, ksoLess, 2}}}) {
        TestExpression e(*cursor.FieldDefs, comparisons);
        cursor.First();
        const int64_t reads = fx.table->Records().Reads;
        EXPECT_FALSE(fx.table->FindByExpression(&cursor, &e));
        EXPECT_EQ(fx.table->Records().Reads, reads);
    }
}

// Two conditions drive one index range only as its lower and upper bound. An equality on the
// first column next to a bound on both columns must not become the end of a range that the
// bound starts: the rows before the equality's block would be returned untested.
TEST_F(SearchOracle, OnlyALowerAndAnUpperBoundShareARange) {
    for (int32_t a = 0; a < 4; ++a)
        for (int32_t b = 0; b < 4; ++b) cursor.Insert({a, b, a * 10 + b});
    cursor.UseIndex("IAB");
    int32_t endCount = 2;
    uint8_t* end = cursor.NewKeyBuffer();
    cursor.InitKeyBuffer(end);
    cursor.SetInt(kA, 2, end);
    cursor.SetInt(kB, 2, end);
    cursor.SetRange(nullptr, end, true, false, endCount, 0);
    cursor.SearchKey = cursor.NewKeyBuffer();
    cursor.InitKeyBuffer(cursor.SearchKey);
    cursor.SetInt(kA, 2, cursor.SearchKey);
    cursor.SearchKeyFieldCount = 1;
    for (KVXSearchOperator op : {ksoEqual, ksoGreaterOrEqual}) {
        cursor.First();
        ASSERT_TRUE(fx.table->FindKey(&cursor, op));
        fx.table->GetRecord(&cursor, krmCurrent);
        EXPECT_EQ(cursor.Int(kA), 2);
        EXPECT_EQ(cursor.Int(kB), 0);
    }

    // Whatever the list, a chosen pair is one lower and one upper bound of one index.
    for (int round = 0; round < 400; ++round) {
        TKVXScanSearchConditionArray list;
        auto e = RandomExpression(false);
        list.AddExpression(e.get());
        list.CollectConditions(fx.table->IndexManager->IndexDefs, 0);
        bool empty = false;
        fx.table->MergeConditions(list, empty);
        if (empty) continue;
        int32_t first = -1, second = -1;
        fx.table->ChooseConditions(0, list, second, first, nullptr, true, nullptr, cursor.IndexId);
        if (second == -1) continue;
        TKVXIndex* index = fx.table->IndexManager->GetIndex(list[first]->IndexId);
        EXPECT_EQ(list[first]->IndexId, list[second]->IndexId);
        EXPECT_EQ(index->ConditionSide(*list[first]), -1);
        EXPECT_EQ(index->ConditionSide(*list[second]), 1);
    }
    cursor.CancelRange();
    EngineMemoryManager().FreeNoThrow(end);
}

// A filter of one key over a single-column index, walked in physical order: each step goes on
// from the index entry of the record the step before found (when the table did not change
// since) instead of seeking it from the root. Steps land where the model says, and where a
// walk that seeks at every step lands, while another cursor inserts and deletes rows between
// them (including rows of the key, before and after the walker).
TEST_F(SearchOracle, WalksOfOneKeyGoOnFromTheEntryFoundLast) {
    FillTable(600);
    TestCursor other(*fx.table, fx.session), seeker(*fx.table, fx.session);
    int resumed = 0;
    for (int trial = 0; trial < 40; ++trial) {
        ClearRestrictions();
        cursor.UseIndex("");
        const int32_t key = static_cast<int32_t>(rng() % 6);
        std::vector<Comparison> comparisons = {{kA, ksoEqual, key}};
        // Half the walks test a second column on the record too.
        if (trial % 2) comparisons.push_back({kC, ksoGreater, static_cast<int32_t>(rng() % 500)});
        cursor.FilterExpression = std::make_unique<TestExpression>(*cursor.FieldDefs, comparisons, nullptr);
        seeker.FilterExpression = std::make_unique<TestExpression>(*seeker.FieldDefs, comparisons, nullptr);
        cursor.ResetRecordBitmap();
        seeker.ResetRecordBitmap();
        const auto accepts = [&](const uint8_t* record) {
            for (const Comparison& c : comparisons)
                if (!c.Holds(cursor.Int(c.Field, record))) return false;
            return true;
        };
        cursor.First();
        seeker.First();
        for (int step = 0;; ++step) {
            if (step % 5 == 4) {
                ChangeBesideTheWalk(other, key, 3);
                ASSERT_FALSE(HasFatalFailure());
            }
            const auto expected = Expected(model.Order(), true, accepts);
            TKVXTableData::SeekEveryRangeStep = true;
            const KVXRecordResult sought = fx.table->GetRecord(&seeker, krmNext);
            TKVXTableData::SeekEveryRangeStep = false;
            const bool vouched = cursor.SearchResume &&
                                 cursor.SearchResume->Vouches(fx.IndexId("IA"), cursor.CurrentRecordId,
                                                              fx.table->RecordChangeCounter());
            const KVXRecordResult result = fx.table->GetRecord(&cursor, krmNext);
            ASSERT_EQ(result, sought) << "trial " << trial << " step " << step;
            if (!expected) {
                ASSERT_EQ(result, krrNoNext) << "trial " << trial << " step " << step;
                break;
            }
            ASSERT_EQ(result, krrFound) << "trial " << trial << " step " << step;
            ASSERT_EQ(cursor.CurrentRecordId.PageNo, *expected) << "trial " << trial << " step " << step;
            ASSERT_EQ(seeker.CurrentRecordId, cursor.CurrentRecordId) << "trial " << trial << " step " << step;
            if (vouched) ++resumed;
        }
        seeker.FilterExpression.reset();
    }
    // Most steps went on from the entry found last.
    EXPECT_GT(resumed, 200);
}

// Filters that bound a range of the cursor's index on both sides (or one), walked forward and
// backward, by plain and by distinct cursors: each step goes on from the range position and the
// conditions the walk's first step chose, while the table is unchanged. Steps land where the
// model says, and where a cursor that builds, chooses and seeks again at every step lands, while
// another cursor inserts and deletes rows between them (of the range too).
TEST_F(SearchOracle, RangeWalksGoOnFromThePositionFoundLast) {
    FillTable(600);
    TestCursor other(*fx.table, fx.session), seeker(*fx.table, fx.session);
    int kept = 0, steps = 0;
    static const char* indexes[] = {"IA", "IAB", "IBd", "ICA", "IC"};
    for (int trial = 0; trial < 120; ++trial) {
        ClearRestrictions();
        const std::string indexName = indexes[rng() % std::size(indexes)];
        cursor.UseIndex(indexName);
        seeker.UseIndex(indexName);
        const int32_t columns = model.ColumnCount(cursor.IndexId);
        const TKVXIndexDef* def =
            fx.table->IndexManager->IndexDefs.Items(fx.table->IndexManager->IndexDefs.IndexOfId(cursor.IndexId));
        const int32_t lead = cursor.FieldDefs->IndexOf(def->Columns(0).FieldName);
        const int32_t span = lead == kC ? 1000 : 6;
        // A range of the index's first column: empty, one value, part or all of the table.
        std::vector<Comparison> comparisons;
        const int32_t lo = static_cast<int32_t>(rng() % static_cast<uint32_t>(span));
        const int32_t hi = lo + static_cast<int32_t>(rng() % static_cast<uint32_t>(span)) - span / 4;
        const uint32_t shape = rng() % 4;
        if (shape != 3) comparisons.push_back({lead, rng() % 2 ? ksoGreaterOrEqual : ksoGreater, lo});
        if (shape != 2) comparisons.push_back({lead, rng() % 2 ? ksoLessOrEqual : ksoLess, hi});
        if (rng() % 3 == 0) comparisons.push_back({kB, ksoGreaterOrEqual, static_cast<int32_t>(rng() % 4)});
        cursor.FilterExpression = std::make_unique<TestExpression>(*cursor.FieldDefs, comparisons, nullptr);
        seeker.FilterExpression = std::make_unique<TestExpression>(*seeker.FieldDefs, comparisons, nullptr);
        // A distinct key of fewer fields than the index is compared with the walk that chooses again
        // only: that walk does not pass over the rest of such a key's run either.
        const int32_t distinct = rng() % 3 == 0 ? 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(columns)) : 0;
        const bool modelled = distinct == 0 || distinct == columns;
        cursor.DistinctFieldCount = seeker.DistinctFieldCount = distinct;
        cursor.ResetRecordBitmap();
        seeker.ResetRecordBitmap();
        const bool forward = rng() % 3 != 0;
        cursor.Bof = seeker.Bof = forward;
        cursor.Eof = seeker.Eof = !forward;
        for (int step = 0;; ++step) {
            if (step % 4 == 3) {
                ChangeBesideTheWalk(other, lo, 2);
                ASSERT_FALSE(HasFatalFailure());
            }
            // A distinct cursor moves past every record of its current key.
            const bool onRecord = !cursor.Bof && !cursor.Eof;
            std::vector<uint8_t> current;
            if (onRecord) current.assign(model.Record(cursor.CurrentRecordId.PageNo),
                                         model.Record(cursor.CurrentRecordId.PageNo) + cursor.RecordBufferSize);
            const auto accepts = [&](const uint8_t* record) {
                return distinct == 0 || !onRecord ||
                       model.CompareKey(cursor.IndexId, record, current.data(), distinct) != 0;
            };
            const auto expected = Expected(model.Order(), forward, accepts);
            const bool walking = cursor.RangeWalk && cursor.RangeWalk->RecordId == cursor.CurrentRecordId &&
                                 cursor.RangeWalk->ChangeCounter == fx.table->RecordChangeCounter() && onRecord;
            TKVXTableData::KeepRangeWalks = false;
            const KVXRecordResult sought = fx.table->GetRecord(&seeker, forward ? krmNext : krmPrior);
            TKVXTableData::KeepRangeWalks = true;
            const KVXRecordResult result = fx.table->GetRecord(&cursor, forward ? krmNext : krmPrior);
            ASSERT_EQ(result, sought) << "trial " << trial << " step " << step;
            if (!modelled) {
                if (result != krrFound) break;
            } else if (!expected) {
                ASSERT_EQ(result, forward ? krrNoNext : krrNoPrior) << "trial " << trial << " step " << step;
                break;
            } else {
                ASSERT_EQ(result, krrFound) << "trial " << trial << " step " << step;
                ASSERT_EQ(cursor.CurrentRecordId.PageNo, *expected) << "trial " << trial << " step " << step;
            }
            ASSERT_EQ(seeker.CurrentRecordId, cursor.CurrentRecordId) << "trial " << trial << " step " << step;
            ++steps;
            if (walking) ++kept;
        }
        cursor.DistinctFieldCount = seeker.DistinctFieldCount = 0;
        seeker.FilterExpression.reset();
    }
    // Most steps went on from the walk's position.
    EXPECT_GT(steps, 1000);
    EXPECT_GT(kept, steps / 3);
}
