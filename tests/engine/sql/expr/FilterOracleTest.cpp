// Filters evaluated by the storage engine: over 10,000 random rows, a cursor filtered by an
// expression sees exactly the rows that a plain loop accepts, with no index on the columns and
// with single-column, two-column and descending indexes (whose searches the expression drives).
// The index must never change the answer: comparisons with a null, with a value that does not
// convert exactly to the column's type, or in another type than the column's, search no index.
#include "ExprTestSupport.h"

#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/tabledata/TableDataTestSupport.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>

using namespace exprtest;
using tabledatatest::TableFixture;
using tabledatatest::TestCursor;

namespace {

using Row = std::array<std::optional<int32_t>, 3>; // A, B, C

struct Condition {
    const char* text;
    std::function<P()> build;
    std::function<bool(const Row&)> accepts;
    bool indexable; // with an index on A (and B), some index condition is offered
};

bool Is(const std::optional<int32_t>& v, int32_t x) { return v && *v == x; }

std::vector<Condition> Conditions() {
    auto a = [] { return F("A"); };
    auto b = [] { return F("B"); };
    return {
        {"A = 5", [=] { return Cmp(keoEqual, a(), C(5)); }, [](const Row& r) { return Is(r[0], 5); }, true},
        {"A > 5", [=] { return Cmp(keoGreater, a(), C(5)); }, [](const Row& r) { return r[0] && *r[0] > 5; }, true},
        {"5 < A", [=] { return Cmp(keoLess, C(5), a()); }, [](const Row& r) { return r[0] && *r[0] > 5; }, true},
        {"A <= 3", [=] { return Cmp(keoLessOrEqual, a(), C(3)); }, [](const Row& r) { return r[0] && *r[0] <= 3; },
         true},
        {"A >= 5.0", [=] { return Cmp(keoGreaterOrEqual, a(), C(5.0)); },
         [](const Row& r) { return r[0] && *r[0] >= 5; }, true},
        {"A > 5.5", [=] { return Cmp(keoGreater, a(), C(5.5)); }, [](const Row& r) { return r[0] && *r[0] > 5.5; },
         false},
        {"A = 5.5", [=] { return Cmp(keoEqual, a(), C(5.5)); }, [](const Row&) { return false; }, false},
        {"A < 4.5", [=] { return Cmp(keoLess, a(), C(4.5)); }, [](const Row& r) { return r[0] && *r[0] < 4.5; },
         false},
        {"A = NULL", [=] { return Cmp(keoEqual, a(), CNull()); }, [](const Row&) { return false; }, false},
        {"A > NULL", [=] { return Cmp(keoGreater, a(), CNull()); }, [](const Row&) { return false; }, false},
        {"A <> NULL", [=] { return Cmp(keoNotEqual, a(), CNull()); }, [](const Row&) { return true; }, false},
        {"A <> 5", [=] { return Cmp(keoNotEqual, a(), C(5)); }, [](const Row& r) { return !Is(r[0], 5); }, false},
        {"A = '5'", [=] { return Cmp(keoEqual, a(), C("5")); }, [](const Row& r) { return Is(r[0], 5); }, false},
        {"A = 5 (64-bit)", [=] { return Cmp(keoEqual, a(), C(Int64(5))); }, [](const Row& r) { return Is(r[0], 5); },
         true},
        {"A = 5000000000", [=] { return Cmp(keoEqual, a(), C(Int64(5000000000LL))); },
         [](const Row&) { return false; }, false},
        {"A IS NULL", [=] { return B(keoIsNull, a()); }, [](const Row& r) { return !r[0]; }, true},
        {"A IS NOT NULL", [=] { return B(keoIsNotNull, a()); }, [](const Row& r) { return r[0].has_value(); }, true},
        {"A = 5 AND B = 3", [=] { return B(keoAnd, Cmp(keoEqual, a(), C(5)), Cmp(keoEqual, b(), C(3))); },
         [](const Row& r) { return Is(r[0], 5) && Is(r[1], 3); }, true},
        {"B = 3 AND A = 5 AND C > 500",
         [=] {
             return B(keoAnd, Cmp(keoEqual, b(), C(3)), Cmp(keoEqual, a(), C(5)), Cmp(keoGreater, F("C"), C(500)));
         },
         [](const Row& r) { return Is(r[0], 5) && Is(r[1], 3) && r[2] && *r[2] > 500; }, true},
        {"A = 5 AND B IS NULL", [=] { return B(keoAnd, Cmp(keoEqual, a(), C(5)), B(keoIsNull, b())); },
         [](const Row& r) { return Is(r[0], 5) && !r[1]; }, true},
        {"A > 2 AND B < 7", [=] { return B(keoAnd, Cmp(keoGreater, a(), C(2)), Cmp(keoLess, b(), C(7))); },
         [](const Row& r) { return r[0] && *r[0] > 2 && r[1] && *r[1] < 7; }, true},
        {"A = NULL AND B = 3", [=] { return B(keoAnd, Cmp(keoEqual, a(), CNull()), Cmp(keoEqual, b(), C(3))); },
         [](const Row&) { return false; }, true},
        {"A BETWEEN 3 AND 7", [=] { return B(keoBetween, a(), C(3), C(7)); },
         [](const Row& r) { return r[0] && *r[0] >= 3 && *r[0] <= 7; }, true},
        {"A IN (1, 3, NULL)", [=] { return B(keoIn, a(), C(1), C(3), CNull()); },
         [](const Row& r) { return Is(r[0], 1) || Is(r[0], 3); }, false},
        {"A = 5 OR B = 3", [=] { return B(keoOr, Cmp(keoEqual, a(), C(5)), Cmp(keoEqual, b(), C(3))); },
         [](const Row& r) { return Is(r[0], 5) || Is(r[1], 3); }, false},
        {"NOT A = 5", [=] { return B(keoNot, Cmp(keoEqual, a(), C(5))); }, [](const Row& r) { return !Is(r[0], 5); },
         false},
        {"A + B > 20", [=] { return Cmp(keoGreater, A(keoAdd, a(), b()), C(20)); },
         [](const Row& r) { return r[0] && r[1] && *r[0] + *r[1] > 20; }, false},
    };
}

class FilterOracle : public ::testing::TestWithParam<bool> {
protected:
    FilterOracle()
        : fx({"A", "B", "C"}, GetParam() ? std::vector<tabledatatest::IndexShape>{{"IA", {"A"}, {}},
                                                                                 {"IAB", {"A", "B"}, {}},
                                                                                 {"IBd", {"B"}, {true}}}
                                         : std::vector<tabledatatest::IndexShape>{}),
          cursor(*fx.table, fx.session) {
        std::mt19937 rng(20261212);
        auto small = [&]() -> std::optional<int32_t> {
            if (rng() % 7 == 0) return std::nullopt;
            return static_cast<int32_t>(rng() % 12);
        };
        for (int i = 0; i < 10000; ++i) {
            Row r{small(), small(), static_cast<int32_t>(rng() % 1000)};
            if (rng() % 10 == 0) r[2].reset();
            cursor.Insert({r[0], r[1], r[2]});
            rows.push_back(r);
        }
    }

    TableFixture fx;
    TestCursor cursor;
    std::vector<Row> rows; // by slot
};

TEST_P(FilterOracle, EngineFilterEqualsPlainLoop) {
    for (const Condition& c : Conditions()) {
        std::set<int32_t> expected;
        for (size_t s = 0; s < rows.size(); ++s)
            if (c.accepts(rows[s])) expected.insert(static_cast<int32_t>(s));

        // The tree as built, and the same condition parsed from its text as a dataset filter.
        const bool parseable = std::string(c.text).find('(') == std::string::npos ||
                               std::string(c.text).find("IN (") != std::string::npos;
        for (bool parsed : {true, false}) {
            if (parsed && !parseable) continue;
            auto filter = std::make_unique<TKVXExpression>();
            if (parsed) {
                filter->ParseFilter(&cursor, c.text, false, false);
            } else {
                filter->Cursor = &cursor;
                filter->SetRoot(c.build());
            }
            TKVXExpression* expression = filter.get();
            cursor.FilterExpression = std::move(filter);
            cursor.ResetRecordBitmap();

            std::set<int32_t> seen;
            cursor.First();
            while (fx.table->GetRecord(&cursor, krmNext) == krrFound) {
                ASSERT_TRUE(seen.insert(cursor.CurrentRecordId.PageNo).second) << c.text << ": a row seen twice";
            }
            EXPECT_EQ(seen, expected) << c.text << (parsed ? " (parsed)" : "");
            EXPECT_EQ(fx.table->VisibleRecordCount(&cursor), static_cast<int64_t>(expected.size())) << c.text;

            // The scans gave every node back: the expression still tests the whole condition.
            for (size_t s = 0; s < rows.size(); s += 97) {
                uint8_t* record = fx.table->Records().Slots[s]->data();
                expression->SetRecordBuffer(record, false);
                EXPECT_EQ(expression->EvaluateBoolean(), c.accepts(rows[s])) << c.text << " row " << s;
            }
            cursor.FilterExpression.reset();
            cursor.ResetRecordBitmap();
        }

        // A search by expression finds a row the condition accepts, when there is one.
        TKVXExpression search;
        search.Cursor = &cursor;
        search.SetRoot(c.build());
        const bool found = fx.table->FindByExpression(&cursor, &search);
        EXPECT_EQ(found, !expected.empty()) << c.text;
        if (found) {
            EXPECT_TRUE(expected.count(cursor.CurrentRecordId.PageNo)) << c.text;
        }
    }
}

TEST_P(FilterOracle, OnlyExactComparisonsOfferIndexConditions) {
    for (const Condition& c : Conditions()) {
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(c.build());
        TKVXScanSearchConditionArray conditions;
        e.CollectScanConditions(fx.table->IndexManager->IndexDefs, conditions, 0);
        EXPECT_EQ(conditions.Count() > 0, GetParam() && c.indexable) << c.text;
    }
    // A five-and-a-half stays a double after the engine looked at it for an index.
    TKVXExpression e;
    e.Cursor = &cursor;
    e.SetRoot(Cmp(keoEqual, F("A"), C(5.5)));
    TKVXScanSearchConditionArray conditions;
    e.CollectScanConditions(fx.table->IndexManager->IndexDefs, conditions, 0);
    EXPECT_EQ(e.Root->Child(1)->Value.BaseType, btFloat);
    EXPECT_EQ(e.Root->Child(1)->Value.GetAsDouble(), 5.5);
}

// A filtered cursor's next step walks on from its record when its first search chose no index;
// a cursor whose every step plans the search afresh must meet the same records, forward and
// backward, in physical and index order, while a third cursor inserts and deletes rows between
// the steps (the walk's saved place in the index goes stale then).
TEST_P(FilterOracle, AWalkingFilterMeetsWhatAFreshSearchMeets) {
    std::mt19937 rng(77);
    TestCursor walker(*fx.table, fx.session), planner(*fx.table, fx.session);
    const std::vector<std::string> orders = GetParam() ? std::vector<std::string>{"", "IBd"} : std::vector<std::string>{""};
    for (const std::string& order : orders)
        for (const Condition& c : Conditions()) {
            if (c.indexable && rng() % 3 != 0) continue;
            for (TestCursor* t : {&walker, &planner}) {
                if (!order.empty()) t->UseIndex(order);
                auto filter = std::make_unique<TKVXExpression>();
                filter->Cursor = t;
                filter->SetRoot(c.build());
                t->FilterExpression = std::move(filter);
                t->ResetRecordBitmap();
                t->First();
            }
            for (int32_t step = 0; step < 400; ++step) {
                if (step % 7 == 3) {
                    if (rng() % 2) {
                        cursor.Insert({static_cast<int32_t>(rng() % 12), static_cast<int32_t>(rng() % 12), 1});
                    } else {
                        // A record near the walker's (not its own: from a record gone, the
                        // ways of searching differ already), often the very next ones.
                        const int32_t at = walker.CurrentRecordId.PageNo + 1 + static_cast<int32_t>(rng() % 3);
                        cursor.CurrentRecordId = KVXRecordId{at, 0};
                        if (fx.table->GetRecord(&cursor, krmCurrent) == krrFound) fx.table->DeleteRecord(&cursor);
                    }
                }
                const KVXRecordMode mode = step % 50 < 40 ? krmNext : krmPrior;
                planner.FilterWalk = {};
                const KVXRecordResult expected = fx.table->GetRecord(&planner, mode);
                const KVXRecordResult got = fx.table->GetRecord(&walker, mode);
                ASSERT_EQ(got, expected) << c.text << " step " << step;
                if (expected != krrFound) break;
                ASSERT_EQ(walker.CurrentRecordId, planner.CurrentRecordId) << c.text << " step " << step;
                ASSERT_EQ(std::memcmp(walker.CurrentRecord, planner.CurrentRecord,
                                      static_cast<size_t>(walker.RecordBufferSize)),
                          0);
            }
            walker.FilterExpression.reset();
            planner.FilterExpression.reset();
            walker.ResetRecordBitmap();
            planner.ResetRecordBitmap();
        }
}

// A filtered cursor walked to its end and then given another index walks the filter's rows in
// the new index's order: what the first walk learnt about the rows in the old order is dropped.
TEST_P(FilterOracle, ANewIndexOrdersAWalkedFilter) {
    if (!GetParam()) GTEST_SKIP() << "needs the indexes";
    TestCursor t(*fx.table, fx.session);
    // As a disk table's cursor has: the record bitmap a filtered walk fills.
    t.FilterBitmap = std::make_unique<TKVXRecordBitmap>(fx.table);
    auto filter = std::make_unique<TKVXExpression>();
    filter->Cursor = &t;
    filter->SetRoot(Cmp(keoGreater, F("C"), C(500)));
    t.FilterExpression = std::move(filter);
    t.ResetRecordBitmap();
    auto walk = [&] {
        std::vector<int32_t> slots;
        t.First();
        while (fx.table->GetRecord(&t, krmNext) == krrFound) slots.push_back(t.CurrentRecordId.PageNo);
        return slots;
    };
    std::vector<int32_t> physical = walk();
    t.RefreshIndexDefs();
    t.SetIndexName("IBd");
    std::vector<int32_t> byB = walk();
    ASSERT_EQ(std::multiset<int32_t>(byB.begin(), byB.end()), std::multiset<int32_t>(physical.begin(), physical.end()));
    // IBd orders by B descending with the nulls together at one end; ties in any order.
    std::vector<std::optional<int32_t>> b;
    for (int32_t slot : byB) b.push_back(rows[static_cast<size_t>(slot)][1]);
    const auto firstValue = std::find_if(b.begin(), b.end(), [](const auto& v) { return v.has_value(); });
    const auto pastValues = std::find_if(firstValue, b.end(), [](const auto& v) { return !v.has_value(); });
    ASSERT_TRUE(std::none_of(pastValues, b.end(), [](const auto& v) { return v.has_value(); })) << "nulls apart";
    for (auto i = firstValue; i != pastValues && i + 1 != pastValues; ++i) ASSERT_GE(**i, **(i + 1));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutIndexes, FilterOracle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Indexed" : "NoIndex"; });

} // namespace
