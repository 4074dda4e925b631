#pragma once
// What the storage engine uses of the SQL engine's expressions: filters and search expressions
// evaluated against a record buffer, bound to a cursor's fields, and the hand-over of their
// comparisons to index searches. The SQL engine's expression class implements it; the storage
// engine only holds and calls expressions through this interface.
#include <cstdint>
#include <vector>

class TKVXCursor;
class TKVXAO;
class TKVXExprNode;
class TKVXFieldDefs;
class TKVXIndexDef;
class TKVXIndexDefs;
class TKVXScanSearchCondition;
class TKVXScanSearchConditionArray;

class TKVXBaseExpression {
public:
    virtual ~TKVXBaseExpression() = default;

    // Points every field reference at the buffer and resets the cached values.
    virtual void SetRecordBuffer(uint8_t* recordBuffer, bool outer) = 0;
    // The value as a condition: a null value is false; an expression without a condition
    // raises "Value is Null" (native 30110).
    virtual bool EvaluateBoolean() = 0;
    // No condition left (no root, or an empty AND): counts as satisfied.
    virtual bool IsEmpty() = 0;
    // Binds the field references to the cursor's fields (or the other cursor's, or a column of
    // the plan operator); takes no ownership.
    virtual void BindCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* otherCursor) = 0;
    // Key conditions for the comparisons reachable through AND nodes, appended to `conditions`.
    virtual void CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                                       int32_t sessionId) = 0;
    // Adds the next column of the index to the key condition when a comparison fits it.
    virtual bool ExtendScanCondition(TKVXScanSearchCondition& condition, const TKVXIndexDef& index) = 0;
    // Takes the nodes that the chosen conditions cover out of the expression for a scan.
    virtual void RemoveUsedConditions(TKVXScanSearchConditionArray& conditions, int32_t first, int32_t second) = 0;
    // Puts a node back after the scan.
    virtual void AddCondition(TKVXExprNode* node) = 0;
    // When the whole expression is one equality of a field with a value that the index's first
    // column can drive: the key condition CollectScanConditions makes for that index, its key
    // (the same bytes) made in `keyRoom`, which the condition borrows. False otherwise.
    // Whether the condition is false for a record given as stored (in the stored layout of the
    // table whose definitions `fields` are), told without decoding the record and without
    // evaluating anything that could raise or count; false where it may hold or cannot be told.
    virtual bool FalseOnStored(const uint8_t* /*stored*/, const TKVXFieldDefs& /*fields*/) { return false; }
    virtual bool LoneEqualityKey(const TKVXIndexDef& /*index*/, int32_t /*sessionId*/,
                                 std::vector<uint8_t>& /*keyRoom*/, TKVXScanSearchCondition& /*condition*/) {
        return false;
    }
};
