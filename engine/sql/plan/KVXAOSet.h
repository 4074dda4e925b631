#pragma once
// The operators above the table and join operators: set operations of two queries (UNION with or
// without ALL, INTERSECT, EXCEPT), the projection a select list with computed columns and
// DISTINCT is applied to, grouping with aggregates and HAVING, and TOP. Each reads its children
// through their result tables and is materialised when the plan is prepared.
//
// Invariants:
// - Set operations compare rows column pair by pair: two nulls are equal, a null is smaller than
//   any value. Columns without an order (BLOB, BYTES, GUID, ...) stay in a UNION but are never
//   compared; INTERSECT and EXCEPT over them are refused rather than silently narrowed.
// - A grouping's output row is the group's last input row with the group's aggregates; without
//   a group list there is exactly one output row, also for an empty input.
#include "engine/sql/plan/KVXAO.h"

enum KVXSetOperation : uint8_t { ksoUnion = 0, ksoIntersect = 1, ksoExcept = 2 };

class TKVXAOUnion : public TKVXAO {
public:
    // `columns`: CORRESPONDING BY names (nil: every column); `byName`: CORRESPONDING. The
    // children are prepared at once, with what their outer references read (a correlated
    // sub-select's outer operator and cursor).
    TKVXAOUnion(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left, const TKVXFields* columns, bool distinct,
                bool byName, uint8_t setOperation, std::unique_ptr<TKVXAO> right, TKVXAO* outerOperator = nullptr,
                TKVXCursor* outerCursor = nullptr);

    void First() override;
    void Next() override;
    bool Eof() override { return atEnd_; }
    void Prepare(bool topLevel, TKVXAO* outerOperator = nullptr, TKVXCursor* outerCursor = nullptr) override;

private:
    // Below 0, 0 or above 0: the left child's row against the right child's over the keys.
    int32_t CompareRows();
    void PointTo(bool left);
    void Find();

    uint8_t operation_;
    bool unionDistinct_ = false;
    bool atEnd_ = true;
    bool fromLeft_ = true;
    bool skipRightEqual_ = false;
    // Every column pair, and the pairs that are compared.
    std::vector<int32_t> leftAll_, rightAll_, leftKeys_, rightKeys_;
};

class TKVXAOTableExpr : public TKVXAO {
public:
    TKVXAOTableExpr(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child);
    void First() override { left_->ResultFirst(); }
    void Next() override { left_->ResultNext(); }
    bool Eof() override { return left_->ResultEof(); }
    int64_t RecordCount() override { return materialized_ ? TKVXAO::RecordCount() : left_->ResultRecordCount(); }
};

class TKVXAOGroupBy : public TKVXAO {
public:
    // `lastItem` and `items`: the statement's select list (GROUP BY may name an item's alias);
    // `groupList` nil or empty: one group of every row.
    TKVXAOGroupBy(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child, int32_t lastItem,
                  const TKVXFields* items, const TKVXFields* groupList);

    void First() override;
    void Next() override;
    bool Eof() override { return atEnd_; }
    int64_t RecordCount() override { return materialized_ ? TKVXAO::RecordCount() : left_->ResultRecordCount(); }
    void SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct) override;

private:
    void StartGroup();
    void Accumulate();
    bool SameGroup(const std::vector<TKVXVariant>& key);

    bool noGroupList_ = false;
    bool firstStep_ = true;
    bool atEnd_ = true;
    bool nextIsEnd_ = false;
    KVXRecordId nextId_;
    std::vector<int32_t> groupColumns_;
};

class TKVXAOSQLTopRowCount : public TKVXAO {
public:
    TKVXAOSQLTopRowCount(TKVXPlanContext* context, std::unique_ptr<TKVXAO> child);
    void First() override { left_->ResultFirst(); }
    void Next() override { left_->ResultNext(); }
    bool Eof() override { return left_->ResultEof(); }
    int64_t RecordCount() override { return materialized_ ? TKVXAO::RecordCount() : left_->ResultRecordCount(); }
};
