// The node base, constants and field references: binding a reference to a cursor, a record
// buffer or a plan operator's column, and reading its value without copying it.
#include "engine/sql/expr/KVXExprNode.h"

#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "platform/fw/SysUtils.h"

#include <cstring>

namespace {

// The cursor's fields as the cursor shows them.
const TKVXFieldDefs* ShownFields(const TKVXCursor& cursor) {
    // An empty visible list counts as absent, so the table's own list is used. Callers compare the
    // returned pointer with FieldDefs to learn which numbering applies, and test FieldDefs for
    // null before they call.
    if (cursor.VisibleFieldDefs && cursor.VisibleFieldDefs->Count() > 0) return cursor.VisibleFieldDefs.get();
    return cursor.FieldDefs.get();
}

} // namespace

// Returns string literals, so the caller never frees the result. Operators without a case, keoCast
// among them, come back as "unknown".
const char* ExprOperatorName(KVXExprOperator op) {
    switch (op) {
    case keoEqual: return "=";
    case keoNotEqual: return "<>";
    case keoGreater: return ">";
    case keoLess: return "<";
    case keoGreaterOrEqual: return ">=";
    case keoLessOrEqual: return "<=";
    case keoNot: return "NOT";
    case keoAnd: return "AND";
    case keoOr: return "OR";
    case keoLike: return "LIKE";
    case keoNotLike: return "NOT LIKE";
    case keoIsNull: return "IS NULL";
    case keoIsNotNull: return "IS NOT NULL";
    case keoAdd: return "+";
    case keoNeg: return "-";
    case keoMul: return "*";
    case keoDiv: return "/";
    case keoConcat: return "||";
    case keoUpper: return "UPPER";
    case keoLower: return "LOWER";
    case keoTrim: return "TRIM";
    case keoLTrim: return "LTRIM";
    case keoRTrim: return "RTRIM";
    case keoSum: return "SUM";
    case keoAvg: return "AVG";
    case keoMin: return "MIN";
    case keoMax: return "MAX";
    case keoCount: return "COUNT";
    case keoCountAll: return "COUNT(*)";
    default: return "unknown";
    }
}

// ---- TKVXExprNode ----------------------------------------------------------------------------

TKVXExprNode* TKVXExprNode::AddChild(std::unique_ptr<TKVXExprNode> child) {
    // The flag climbs one level, at the moment of attaching. A subtree has to be complete before
    // it is added to its parent: a field added deeper down later would not mark the nodes above,
    // and SetRecordBuffer would pass it over. The test also has to come before the move empties
    // child.
    if (child && child->ReadsRecordBuffer) ReadsRecordBuffer = true;
    auto& children = Children.Edit();
    children.push_back(std::move(child));
    return children.back().get();
}

void TKVXExprNode::PrepareAfterBind() {
    for (auto& c : Children) c->PrepareAfterBind();
}

// The search stops at the first child that reports an aggregate; a node without children answers
// false.
bool TKVXExprNode::HasAggregates() {
    for (auto& c : Children)
        if (c->HasAggregates()) return true;
    return false;
}

void TKVXExprNode::AggregateStart() {
    for (auto& c : Children) c->AggregateStart();
}

void TKVXExprNode::AggregateAccumulate() {
    for (auto& c : Children) c->AggregateAccumulate();
}

void TKVXExprNode::BindToOperators(TKVXAO* first, TKVXAO* second, TKVXCursor* outer) {
    for (auto& c : Children) c->BindToOperators(first, second, outer);
}

void TKVXExprNode::BindToCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* second) {
    for (auto& c : Children) c->BindToCursor(cursor, planOperator, second);
}

// Three-valued logic: 1 for true, 0 for false, -1 for null. Null is tested first so that AsBool is
// not asked to turn it into a plain false.
int8_t TKVXExprNode::Truth() {
    const TKVXVariant& v = GetValue();
    if (v.IsNull()) return -1;
    return kvxexpr::AsBool(v) ? 1 : 0;
}

void TKVXExprNode::SetRecordBuffer(uint8_t* buffer, bool outer) {
    // Run for every record a walk tests: constants, parameters and whole subtrees of them are
    // passed over without a call.
    for (auto& c : Children)
        if (c->ReadsRecordBuffer) c->SetRecordBuffer(buffer, outer);
}

// Folds the children's types from left to right: the first is taken as it is, then each next one
// is merged into the result so far, so a, b, c gives common(common(a, b), c). A node with no
// children ends at kftNone and raises.
KVXFieldType TKVXExprNode::GetDataType() {
    KVXFieldType t = kftNone;
    for (size_t i = 0; i < Children.size(); ++i) {
        const KVXFieldType c = Children[i]->GetDataType();
        t = i == 0 ? c : CommonFieldType(t, c, KVXCommonVariant::Arithmetic);
        // Once a pair has no common type the fold stops, so a later child cannot hide the failure
        // from the test below.
        if (t == kftNone) break;
    }
    if (t == kftNone) RaiseKVX(30283, "Cannot determine expression type");
    return t;
}

int32_t TKVXExprNode::GetDataSize() {
    // The operator is tested before the type because GetDataType raises when no type can be found;
    // other operators get 0 without that risk. For string results the children's sizes are added,
    // so operands of 10 and 5 give 15.
    if (Operator != keoAdd && Operator != keoConcat && Operator != keoCast) return 0;
    if (!IsStringBaseType(FieldTypeToBaseType(GetDataType()))) return 0;
    int32_t size = 0;
    for (auto& c : Children) size += c->GetDataSize();
    return size;
}

// A node can be evaluated when all its children can, and a childless one always can. The field
// version also records whether it is an outer reference, and the walk stops at the first refusal,
// so only a true result means that every field below has been marked afresh.
bool TKVXExprNode::CanEvaluateWith(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor) {
    for (auto& c : Children)
        if (!c->CanEvaluateWith(first, second, cursor)) return false;
    return true;
}

// The base node matches no index, so CollectScanCondition adds nothing for node types that keep
// this default.
bool TKVXExprNode::MatchesIndexColumn(int32_t, KVXSearchOperator, int32_t, const TKVXIndexDef&) { return false; }
void TKVXExprNode::CreateScanCondition(TKVXScanSearchConditionArray&, const TKVXIndexDef&, TKVXExpression*) {}
void TKVXExprNode::CollectScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                        int32_t sessionId, TKVXExpression* owner) {
    if (MatchesIndexColumn(0, ksoNone, sessionId, index)) CreateScanCondition(conditions, index, owner);
}
void TKVXExprNode::AppendKeyColumn(TKVXScanSearchCondition&, const TKVXIndexDef&, TKVXExpression*) {}

void TKVXExprNode::CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                                         int32_t sessionId, TKVXExpression* owner) {
    // Each index is offered in turn and results gather in the same array, so one node may add
    // conditions for several indexes.
    for (int32_t i = 0; i < indexDefs.Count(); ++i) CollectScanCondition(conditions, *indexDefs.Items(i), sessionId, owner);
}

void TKVXExprNode::RebindToSelectList(const std::vector<KVXSelectAlias>& items) {
    for (auto& c : Children) c->RebindToSelectList(items);
}

// ---- TKVXExprNodeConst -----------------------------------------------------------------------

KVXFieldType TKVXExprNodeConst::GetDataType() { return BaseTypeToFieldType(Value.BaseType); }

// The size is in bytes: a wide string of 5 characters gives 10, a narrow one 5. Null and
// non-string constants give 0.
int32_t TKVXExprNodeConst::GetDataSize() {
    if (Value.IsNull() || !Value.IsString()) return 0;
    const int32_t n = Value.StringLength();
    return Value.IsWideString() ? n * 2 : n;
}

// ---- TKVXExprNodeField -----------------------------------------------------------------------

TKVXExprNodeField::TKVXExprNodeField(std::string tableName, std::string fieldName, TKVXCursor* cursor)
    : TableName(std::move(tableName)), FieldName(std::move(fieldName)) {
    // Set in the constructor so that AddChild finds it when the field is attached and passes it
    // up.
    ReadsRecordBuffer = true;
    if (cursor) BindToCursor(cursor, nullptr, nullptr);
}

// Members are written only once a match is certain, so a failed search leaves the earlier binding
// as it was and the caller can try another source. FieldNo counts in the list the cursor shows,
// TableFieldNo in the table's own list.
bool TKVXExprNodeField::FindInCursor(TKVXCursor* cursor, bool unshown) {
    if (!cursor || !cursor->FieldDefs) return false;
    const TKVXFieldDefs* shown = ShownFields(*cursor);
    const bool visible = shown != cursor->FieldDefs.get();
    int32_t position = shown->IndexOf(FieldName);
    if (position < 0 && visible) {
        // A reference by the table's field name finds the shown field that carries it.
        const int32_t tableNo = cursor->FieldDefs->IndexOf(FieldName);
        // If table field 4 is shown under another name at position 1, its table name resolves to
        // position 1. With the same field shown twice, the first one is taken.
        if (tableNo >= 0)
            for (int32_t i = 0; i < shown->Count(); ++i)
                if (shown->Items(i)->TableFieldNo == tableNo) {
                    position = i;
                    break;
                }
    }
    if (position < 0 && visible && unshown) {
        // A field the cursor does not show (a live result showing its select list) is still in
        // the records it reads. Its value is read from the record; a memo, read through the
        // cursor's shown numbering, cannot be.
        const int32_t tableNo = cursor->FieldDefs->IndexOf(FieldName);
        if (tableNo < 0) return false;
        const TKVXFieldDef* def = cursor->FieldDefs->Items(tableNo);
        if (def->BaseType == btMemo) return false;
        // -1 marks a field with no shown number. GetValue then works from TableFieldNo and
        // FieldOffset and does not go through ReadMemo.
        FieldNo = -1;
        TableFieldNo = tableNo;
        FieldOffset = def->MemOffset;
        MemDataSize = def->MemDataSize;
        FieldType = def->FieldType;
        BaseType = def->BaseType;
        DataSize = def->Size;
        Cursor = cursor;
        return true;
    }
    if (position < 0) return false;
    const TKVXFieldDef* def = shown->Items(position);
    FieldNo = position;
    // Without a separate visible list both numbers are the same. With one, a field shown at
    // position 1 that carries table field 4 gets FieldNo 1 and TableFieldNo 4.
    TableFieldNo = visible ? def->TableFieldNo : position;
    const TKVXFieldDef* tableDef = cursor->FieldDefs->Items(TableFieldNo);
    // Offset and stored size come from the table's definition, because the record is laid out by
    // the table and not by the shown list.
    FieldOffset = tableDef->MemOffset;
    MemDataSize = tableDef->MemDataSize;
    FieldType = def->FieldType;
    BaseType = def->BaseType;
    DataSize = def->Size;
    Cursor = cursor;
    return true;
}

bool TKVXExprNodeField::FindInOperator(TKVXAO* planOperator) {
    if (!planOperator) return false;
    int32_t position = -1;
    // Exactly one column must match: an unknown name and an ambiguous one both fail here and leave
    // the binding unchanged.
    if (planOperator->FindColumns(FieldName, TableName, position) != 1) return false;
    Source = planOperator;
    FieldNo = position;
    FieldOffset = 0;
    FieldType = planOperator->AoColumnType(position);
    DataSize = planOperator->AoColumnSize(position);
    ColumnPrecision = planOperator->AoColumnPrecision(position);
    BaseType = FieldTypeToBaseType(FieldType);
    return true;
}

// An inner reference is looked up in cursor and then in second; an outer one in second and then in
// the plan operator. An outer reference found in neither returns quietly, while an unresolved
// inner one raises.
void TKVXExprNodeField::BindToCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* second) {
    if (!cursor) RaiseKVX(30202, "Value is Null");
    if (planOperator) Source = nullptr;
    if (second) Cursor = nullptr;
    if (IsOuterReference) {
        if (FindInCursor(second, true)) {
            // bound to the outer cursor below
        } else if (FindInOperator(planOperator)) {
            // GetValue prefers a record buffer to Source, so the buffer must be cleared for the
            // operator's column to be read.
            Cursor = nullptr;
            // The methods here call NoteMove before they change RecordBuffer or IsOuterReference;
            // keep that pairing in new code that changes either.
            TKVXExprBuffers::NoteMove();
            RecordBuffer = nullptr;
            return;
        } else {
            return;
        }
    } else {
        Source = nullptr;
        Cursor = nullptr;
        if (!FindInCursor(cursor)) FindInCursor(second);
    }
    if (!Source && !Cursor) RaiseKVX(30115, "Field '%s' not found", {FieldName});
    if (Cursor) {
        TKVXExprBuffers::NoteMove();
        RecordBuffer = nullptr;
        // Passing the node's own IsOuterReference makes sure the buffer gets through the test in
        // SetRecordBuffer.
        SetRecordBuffer(Cursor->CurrentRecord, IsOuterReference);
    }
}

void TKVXExprNodeField::BindToOperators(TKVXAO* first, TKVXAO* second, TKVXCursor* outer) {
    Cursor = nullptr;
    TKVXExprBuffers::NoteMove();
    RecordBuffer = nullptr;
    if (FindInOperator(first) || FindInOperator(second)) return;
    if (IsOuterReference && outer) {
        // The outer cursor is also passed as second, since that is where BindToCursor looks for an
        // outer reference.
        BindToCursor(outer, second, outer);
        return;
    }
    if (!Source && !Cursor) RaiseKVX(30197, "Field '%s' not found", {TableName + "." + FieldName});
}

void TKVXExprNodeField::SetRecordBuffer(uint8_t* buffer, bool outer) {
    TKVXExprBuffers::NoteMove();
    // Inner and outer records are set through the same tree, so a field takes only the buffer of
    // its own side and ignores the other.
    if (outer == IsOuterReference) RecordBuffer = buffer;
}

KVXFieldType TKVXExprNodeField::GetDataType() {
    if (FieldType == kftNone) RaiseKVX(30284, "Cannot determine expression type");
    return FieldType;
}

// More than a query: it settles IsOuterReference, which later binds and SetRecordBuffer depend on,
// so it has to run before them. The cursor is consulted only when there is no second operator.
bool TKVXExprNodeField::CanEvaluateWith(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor) {
    TKVXExprBuffers::NoteMove();
    IsOuterReference = false;
    int32_t position = -1;
    // Any number of matches is enough here; it is FindInOperator that insists on a single one.
    if (first && first->FindColumns(FieldName, TableName, position) > 0) return true;
    if (second) {
        if (second->FindColumns(FieldName, TableName, position) > 0) {
            IsOuterReference = true;
            return true;
        }
    } else if (cursor && cursor->FieldDefs) {
        if (ShownFields(*cursor)->IndexOf(FieldName) >= 0 || cursor->FieldDefs->IndexOf(FieldName) >= 0) {
            IsOuterReference = true;
            return true;
        }
    }
    return false;
}

void TKVXExprNodeField::RebindToSelectList(const std::vector<KVXSelectAlias>& items) {
    for (const KVXSelectAlias& item : items) {
        if (!item.IsField || !fw::SameText(item.Alias, FieldName)) continue;
        // A reference without a table name matches on the alias alone.
        if (!TableName.empty() && !fw::SameText(item.TableName, TableName)) continue;
        // Only the names change. Source, Cursor and the offsets stay as they were until the node
        // is bound again.
        FieldName = item.FieldName;
        TableName = item.TableName;
    }
}

// The result refers to the node's own Value, so the next call overwrites it. A record buffer takes
// precedence over a plan operator.
const TKVXVariant& TKVXExprNodeField::GetValue() {
    if (!RecordBuffer) {
        if (!Source || FieldNo == -1) RaiseKVX(30196, "Dataset and AO not assigned");
        Value.Assign(Source->AoGetValue(FieldNo), false);
        return Value;
    }
    // Nulls are settled before the field's bytes are looked at, and the null keeps the field's
    // type.
    if (TableFieldNo >= 0 && RecordFieldIsNull(RecordBuffer, TableFieldNo)) {
        Value.SetNull(BaseType);
        return Value;
    }
    // A BLOB's record bytes are a reference into its table's storage: its value is its content.
    if (BaseType == btMemo || (IsBlobBaseType(BaseType) && FieldNo >= 0)) return ReadMemo();
    Value.SetBuffer(RecordBuffer + FieldOffset, MemDataSize, BaseType, false);
    return Value;
}

const TKVXVariant& TKVXExprNodeField::ReadMemo() {
    // SetRecordBuffer can supply a buffer to a node that has no cursor, and a BLOB cannot be
    // opened without one.
    if (!Cursor) RaiseKVX(30196, "Dataset and AO not assigned");
    // The cursor opens BLOBs of its current record: point it at this node's buffer for as long
    // as the stream is open, and give its own buffer back on every path.
    struct CurrentRecordSwap {
        TKVXCursor& cursor;
        uint8_t* saved;
        ~CurrentRecordSwap() { cursor.CurrentRecord = saved; }
    } swap{*Cursor, Cursor->CurrentRecord};
    Cursor->CurrentRecord = RecordBuffer;
    TKVXStream* stream = Cursor->OpenBlob(false, false, 1, FieldNo);
    std::string text;
    try {
        // With no stream the text stays empty, which gives an empty string for a memo and null for
        // other BLOBs.
        if (stream) {
            stream->Seek(0, TSeekOrigin::soBeginning);
            char chunk[4096];
            for (int32_t n; (n = stream->Read(chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(n));
        }
    } catch (...) {
        // The stream is closed on the failing path too, while the cursor still points at this
        // node's buffer; the swap is undone afterwards as the exception leaves.
        Cursor->CloseBlobStream(stream);
        throw;
    }
    // Only the stream opened here: another of the same column may be held open on the cursor
    // (a dataset's on its active record) and must stay so.
    Cursor->CloseBlobStream(stream);
    if (BaseType != btMemo) {
        // A BLOB keeps every byte; an empty one has no value.
        if (text.empty()) Value.SetNull(BaseType);
        else Value.SetBuffer(text.data(), static_cast<int32_t>(text.size()), BaseType, true);
        return Value;
    }
    // Memo text ends at its first zero byte: "abc", a zero and "xyz" give "abc".
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    kvxexpr::SetAnsi(Value, text);
    return Value;
}
