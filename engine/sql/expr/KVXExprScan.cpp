// Index conditions from comparisons and null tests: which index column a comparison of a field
// with a value can drive, and the key it writes.
//
// An index search must find exactly the rows the comparison accepts, so a comparison offers an
// index condition only when the index order is the comparison's order: never for <> or a
// prefix comparison, never for a null value under raw null comparison (such a comparison holds
// for no row, while the null key would find the null rows), never when the value does not
// convert exactly to the field's type (5.5 on an integer field), and never when the comparison
// would compare in another type than the field's (text against a number). The value is
// converted on a copy; the comparison's own operand is left as it is. A range that reaches the
// null keys (< and <=) narrows the scan without taking the comparison out of the expression.
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/expr/KVXExprNode.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"

#include <cctype>
#include <cstring>

namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool BoundField(const TKVXExprNode* node) {
    if (!node || !node->IsField()) return false;
    const auto* f = static_cast<const TKVXExprNodeField*>(node);
    return !f->IsOuterReference && f->Cursor != nullptr && f->TableFieldNo >= 0;
}

bool ValueNode(const TKVXExprNode* node) {
    if (!node) return false;
    if (node->IsConstant()) return true;
    return node->IsField() && static_cast<const TKVXExprNodeField*>(node)->IsOuterReference;
}

// The operator with its operands swapped.
KVXExprOperator Mirrored(KVXExprOperator op) {
    switch (op) {
    case keoGreater: return keoLess;
    case keoLess: return keoGreater;
    case keoGreaterOrEqual: return keoLessOrEqual;
    case keoLessOrEqual: return keoGreaterOrEqual;
    default: return op;
    }
}

KVXSearchOperator SearchOperator(KVXExprOperator op, bool descending) {
    switch (op) {
    case keoEqual: return ksoEqual;
    case keoGreater: return descending ? ksoLess : ksoGreater;
    case keoLess: return descending ? ksoGreater : ksoLess;
    case keoGreaterOrEqual: return descending ? ksoLessOrEqual : ksoGreaterOrEqual;
    case keoLessOrEqual: return descending ? ksoGreaterOrEqual : ksoLessOrEqual;
    default: return ksoNone;
    }
}

// A key buffer of the cursor's record layout with every field null.
uint8_t* NewKey(TKVXScanSearchCondition& condition, const TKVXCursor& cursor) {
    condition.KeyBufferSize = cursor.RecordBufferSize;
    uint8_t* key = condition.NewKey(condition.KeyBufferSize);
    for (int32_t f = 0; f < cursor.FieldDefs->Count(); ++f) RecordSetFieldNull(key, f, true);
    return key;
}

void WriteKey(uint8_t* key, const TKVXExprNodeField& field, TKVXVariant& value) {
    if (value.IsNull()) {
        RecordSetFieldNull(key, field.TableFieldNo, true);
        return;
    }
    field.Cursor->SetFieldValue(value, field.TableFieldNo, key, true);
}

bool PositionAllowed(int32_t position, int32_t sessionId, const TKVXIndexDef& index) {
    if (position >= index.ColumnCount()) return false;
    return position > 0 || !index.Temporary || index.OwnerSessionId == sessionId;
}

} // namespace

// ---- comparisons -----------------------------------------------------------------------------

TKVXExprNodeField* TKVXExprNodeComparison::IndexedOperand() const {
    if (ChildCount() != 2 || Quantifier != 0) return nullptr;
    if (BoundField(Child(1)) && ValueNode(Child(0))) return static_cast<TKVXExprNodeField*>(Child(1));
    if (BoundField(Child(0)) && ValueNode(Child(1))) return static_cast<TKVXExprNodeField*>(Child(0));
    return nullptr;
}

TKVXExprNode* TKVXExprNodeComparison::ValueOperand() const {
    TKVXExprNodeField* field = IndexedOperand();
    if (!field) return nullptr;
    return field == Child(0) ? Child(1) : Child(0);
}

bool TKVXExprNodeComparison::KeyValue(TKVXVariant& key) {
    const TKVXExprNodeField& field = *IndexedOperand();
    const TKVXVariant& value = ValueOperand()->GetValue();
    key.Assign(value, true);
    if (key.IsNull()) return !RawNullCompare;
    const KVXBaseType ft = field.BaseType;
    const KVXBaseType common = CommonBaseType(ft, value.BaseType, KVXCommonVariant::Comparison);
    const bool bothNumeric = IsNumericBaseType(ft) && IsNumericBaseType(value.BaseType);
    const bool bothText = IsStringBaseType(ft) && IsStringBaseType(value.BaseType);
    if (common != ft && !bothNumeric && !bothText) return false;
    try {
        key.SetDataType(ft);
        if (key.IsNull()) return false;
        // Exact only when the converted value compares equal to the original.
        if (value.Compare(key, false, false, false) != kcrEqual) return false;
    } catch (const EKVXException&) {
        return false;
    }
    return true;
}

bool TKVXExprNodeComparison::MatchesIndexColumn(int32_t position, KVXSearchOperator op, int32_t sessionId,
                                                const TKVXIndexDef& index) {
    TKVXExprNodeField* field = IndexedOperand();
    if (!field || !PositionAllowed(position, sessionId, index)) return false;
    const TKVXIndexColumn& column = index.Columns(position);
    if (!SameName(column.FieldName, field->FieldName)) return false;
    const bool text = IsStringBaseType(field->BaseType);
    if (text && (column.CaseInsensitive != 0) != IgnoreCase) return false;
    if (PartialCompare) return false;
    if (Operator < keoEqual || Operator > keoLessOrEqual || Operator == keoNotEqual) return false;
    if (text && field->DataSize < ValueOperand()->GetDataSize()) return false;
    if (position > 0 && (Operator != keoEqual || op != ksoEqual)) return false;
    TKVXVariant key;
    return KeyValue(key);
}

void TKVXExprNodeComparison::CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                                 TKVXExpression* owner) {
    TKVXExprNodeField* field = IndexedOperand();
    if (!field) RaiseKVX(20055, "Pointer is nil");
    if (!field->Cursor) RaiseKVX(20054, "Pointer is nil");
    if (index.ColumnCount() == 0) RaiseKVX(20057, "Invalid index for search");
    TKVXVariant key;
    if (!KeyValue(key)) return;
    const KVXExprOperator op = field == Child(0) ? Operator : Mirrored(Operator);
    TKVXScanSearchCondition condition;
    condition.Operator = SearchOperator(op, index.Columns(0).Descending != 0);
    uint8_t* buffer = NewKey(condition, *field->Cursor);
    condition.KeyFieldCount = 0;
    condition.IndexId = index.ObjectId;
    condition.FromNode = true;
    WriteKey(buffer, *field, key);
    condition.KeyFieldCount = 1;
    // Null keys come first in an index, so a range below a value also holds the null rows,
    // which < and <= reject under raw null comparison: such a comparison narrows the scan but
    // stays in the expression and is still tested on every row the scan finds.
    const bool keepTesting = RawNullCompare && (op == keoLess || op == keoLessOrEqual);
    if (!keepTesting) {
        condition.SourceExpressions.push_back(owner);
        condition.SourceNodes.push_back(this);
    }
    conditions.Add(condition);
}

void TKVXExprNodeComparison::AppendKeyColumn(TKVXScanSearchCondition& condition, const TKVXIndexDef&,
                                             TKVXExpression* owner) {
    TKVXVariant key;
    if (!KeyValue(key)) return;
    WriteKey(condition.KeyBuffer, *IndexedOperand(), key);
    ++condition.KeyFieldCount;
    condition.SourceExpressions.push_back(owner);
    condition.SourceNodes.push_back(this);
}

// ---- IS NULL and IS NOT NULL -----------------------------------------------------------------

TKVXExprNodeField* TKVXExprNodeBoolean::NullTestField() const {
    if ((Operator != keoIsNull && Operator != keoIsNotNull) || ChildCount() != 1 || !BoundField(Child(0)))
        return nullptr;
    return static_cast<TKVXExprNodeField*>(Child(0));
}

bool TKVXExprNodeBoolean::MatchesIndexColumn(int32_t position, KVXSearchOperator op, int32_t sessionId,
                                             const TKVXIndexDef& index) {
    TKVXExprNodeField* field = NullTestField();
    if (!field || !PositionAllowed(position, sessionId, index)) return false;
    if (!SameName(index.Columns(position).FieldName, field->FieldName)) return false;
    return position == 0 || (Operator == keoIsNull && op == ksoEqual);
}

void TKVXExprNodeBoolean::CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                              TKVXExpression* owner) {
    TKVXExprNodeField* field = NullTestField();
    if (!field || !field->Cursor) RaiseKVX(20254, "Pointer is nil");
    if (index.ColumnCount() == 0) RaiseKVX(20255, "Invalid index for search");
    TKVXScanSearchCondition condition;
    condition.Operator = Operator == keoIsNull ? ksoEqual : index.Columns(0).Descending ? ksoLess : ksoGreater;
    uint8_t* buffer = NewKey(condition, *field->Cursor);
    condition.IndexId = index.ObjectId;
    condition.FromNode = true;
    RecordSetFieldNull(buffer, field->TableFieldNo, true);
    condition.KeyFieldCount = 1;
    condition.SourceExpressions.push_back(owner);
    condition.SourceNodes.push_back(this);
    conditions.Add(condition);
}

void TKVXExprNodeBoolean::AppendKeyColumn(TKVXScanSearchCondition& condition, const TKVXIndexDef&,
                                          TKVXExpression* owner) {
    RecordSetFieldNull(condition.KeyBuffer, NullTestField()->TableFieldNo, true);
    ++condition.KeyFieldCount;
    condition.SourceExpressions.push_back(owner);
    condition.SourceNodes.push_back(this);
}
