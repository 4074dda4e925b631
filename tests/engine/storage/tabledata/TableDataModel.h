#pragma once
// A brute-force model of what a cursor sees: the table's records in the cursor's order (physical
// order by slot, or an index's key order with the record ID breaking ties) and the test of a
// record against the cursor's range, filters and callback.
#include "TableDataTestSupport.h"

#include <algorithm>
#include <random>

namespace tabledatatest {

class CursorModel {
public:
    CursorModel(TestTableData& table, TestCursor& cursor) : table_(table), cursor_(cursor) {}

    const uint8_t* Record(int32_t slot) const { return table_.Records().Slots[static_cast<size_t>(slot)]->data(); }

    // Compares a record's key with a key buffer over the first n columns of the index.
    int32_t CompareKey(int32_t indexId, const uint8_t* record, const uint8_t* key, int32_t n) const {
        const TKVXIndexDef* def =
            table_.IndexManager->IndexDefs.Items(table_.IndexManager->IndexDefs.IndexOfId(indexId));
        for (int32_t i = 0; i < n && i < def->ColumnCount(); ++i) {
            const int32_t field = cursor_.FieldDefs->IndexOf(def->Columns(i).FieldName);
            const auto a = cursor_.Int(field, record);
            const auto b = cursor_.Int(field, key);
            int32_t c = 0;
            if (!a && !b)
                c = 0;
            else if (!a)
                c = -1;
            else if (!b)
                c = 1;
            else
                c = *a < *b ? -1 : (*a > *b ? 1 : 0);
            if (def->Columns(i).Descending) c = -c;
            if (c != 0) return c;
        }
        return 0;
    }

    // Live slots in the cursor's order.
    std::vector<int32_t> Order() const {
        std::vector<int32_t> slots;
        const auto& all = table_.Records().Slots;
        for (size_t s = 0; s < all.size(); ++s)
            if (all[s]) slots.push_back(static_cast<int32_t>(s));
        if (cursor_.IndexId == -1) return slots;
        const int32_t columns = ColumnCount(cursor_.IndexId);
        std::stable_sort(slots.begin(), slots.end(), [&](int32_t x, int32_t y) {
            return CompareKey(cursor_.IndexId, Record(x), Record(y), columns) < 0;
        });
        return slots;
    }

    int32_t ColumnCount(int32_t indexId) const {
        return table_.IndexManager->IndexDefs.Items(table_.IndexManager->IndexDefs.IndexOfId(indexId))->ColumnCount();
    }

    bool InRange(const uint8_t* record) const {
        if (cursor_.RangeStart) {
            const int32_t c = CompareKey(cursor_.IndexId, record, cursor_.RangeStart, cursor_.RangeStartFieldCount);
            if (cursor_.RangeStartExclusive ? c <= 0 : c < 0) return false;
        }
        if (cursor_.RangeEnd) {
            const int32_t c = CompareKey(cursor_.IndexId, record, cursor_.RangeEnd, cursor_.RangeEndFieldCount);
            if (cursor_.RangeEndExclusive ? c >= 0 : c > 0) return false;
        }
        return true;
    }

    // The expressions are the tests' own; `Accepts` does not touch their bound buffers.
    bool Visible(const uint8_t* record) const {
        if (!InRange(record)) return false;
        if (auto* e = dynamic_cast<TestExpression*>(cursor_.FilterExpression.get()); e && !e->Accepts(record))
            return false;
        if (auto* e = dynamic_cast<TestExpression*>(cursor_.SecondFilterExpression); e && !e->Accepts(record))
            return false;
        if (cursor_.FilterCallback && !cursor_.FilterCallback(const_cast<uint8_t*>(record))) return false;
        return true;
    }

    std::vector<int32_t> VisibleOrder() const {
        std::vector<int32_t> out;
        for (int32_t s : Order())
            if (Visible(Record(s))) out.push_back(s);
        return out;
    }

private:
    TestTableData& table_;
    TestCursor& cursor_;
};

} // namespace tabledatatest
