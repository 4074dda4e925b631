// Index conditions from comparisons, null tests and ranges: which index column a comparison of a
// field with a value can drive, and the key it writes.
//
// An index search must find exactly the rows the comparison accepts, so a comparison offers an
// index condition only when the index order is the comparison's order: never for <> or a
// prefix comparison, never for a null value under raw null comparison (such a comparison holds
// for no row, while the null key would find the null rows), never when the value does not
// convert exactly to the field's type (5.5 on an integer field), and never when the comparison
// would compare in another type than the field's (text against a number). The value is
// converted on a copy; the comparison's own operand is left as it is. A range that reaches the
// null keys (< and <=) narrows the scan without taking the comparison out of the expression.
//
// Prefix conditions (substring(x from 1 [for n]) = v either way round, x LIKE 'p...') offer a
// range that holds every row they can accept and stay in the expression, tested on each row the
// range finds: the range only has to be wide enough, never exact (see PlainPrefix). So does
// `x BETWEEN low AND high`, whose bounds become the range's keys.
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/expr/KVXExprNode.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Collation.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// Inline: a look-up by a lone equality asks both for each of its operands.
[[gnu::always_inline]] inline bool BoundField(const TKVXExprNode* node) {
    if (!node || !node->IsField()) return false;
    const auto* f = static_cast<const TKVXExprNodeField*>(node);
    return !f->IsOuterReference && f->Cursor != nullptr && f->TableFieldNo >= 0;
}

[[gnu::always_inline]] inline bool ValueNode(const TKVXExprNode* node) {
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
    RecordSetFieldsNull(key, cursor.FieldDefs->Count());
    return key;
}

void WriteKey(uint8_t* key, const TKVXExprNodeField& field, TKVXVariant& value) {
    if (value.IsNull()) {
        RecordSetFieldNull(key, field.TableFieldNo, true);
        return;
    }
    field.Cursor->SetFieldValue(value, field.TableFieldNo, key, true);
}

// CollectScanCondition of the node for the indexes whose first column is the field: every
// condition the node can offer an index needs that (a node of one field offers nothing to an
// index without columns or whose first column is another field).
void CollectForFieldIndexes(TKVXExprNode& node, const TKVXExprNodeField& field, const TKVXIndexDefs& indexDefs,
                            TKVXScanSearchConditionArray& conditions, int32_t sessionId, TKVXExpression* owner) {
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
        const TKVXIndexDef& index = *indexDefs.Items(i);
        if (index.ColumnCount() == 0 || !fw::SameText(index.Columns(0).FieldName, field.FieldName)) continue;
        node.CollectScanCondition(conditions, index, sessionId, owner);
    }
}

bool PositionAllowed(int32_t position, int32_t sessionId, const TKVXIndexDef& index) {
    if (position >= index.ColumnCount()) return false;
    return position > 0 || !index.Temporary || index.OwnerSessionId == sessionId;
}

// `key`, a copy of the non-null `value`, turned into a key of the field's type: false where the
// value does not convert exactly (5.5 for an integer field) or would be compared in another type
// than the field's (text against a number), where the index could find other rows than the
// comparison accepts.
bool ExactKey(const TKVXExprNodeField& field, const TKVXVariant& value, TKVXVariant& key) {
    const KVXBaseType ft = field.BaseType;
    // A whole number of the field's own type is its own key.
    if (!TKVXExprNodeComparison::KeysThroughConversion && value.BaseType == ft && IsWholeNumberBaseType(ft))
        return true;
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

// Adds one bound of a range on the index's first column: `key` with `op` as the field's order
// reads it. The bound takes no node over (see CreatePrefixConditions).
void AddRangeBound(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index, const TKVXExprNodeField& field,
                   TKVXVariant& key, KVXExprOperator op) {
    std::unique_ptr<TKVXScanSearchCondition> condition = TKVXScanSearchConditionArray::NewCondition();
    condition->Operator = SearchOperator(op, index.Columns(0).Descending != 0);
    uint8_t* buffer = NewKey(*condition, *field.Cursor);
    condition->IndexId = index.ObjectId;
    condition->FromNode = true;
    WriteKey(buffer, field, key);
    condition->KeyFieldCount = 1;
    conditions.Add(std::move(condition));
}

// ---- prefix ranges ---------------------------------------------------------------------------

// A bound text field (not a GUID, whose text is formatted) whose leading part a prefix
// condition tests.
bool PrefixField(const TKVXExprNode* node) {
    if (!BoundField(node)) return false;
    const auto* f = static_cast<const TKVXExprNodeField*>(node);
    return IsStringBaseType(f->BaseType) && f->FieldType != kftGuid;
}

// A constant operand's integer value, when reading it cannot fail.
bool ConstantInteger(TKVXExprNode* node, int32_t& value) {
    if (!node || !node->IsConstant()) return false;
    const TKVXVariant& v = node->GetValue();
    if (v.IsNull()) return false;
    try {
        value = v.VariantAsInteger();
    } catch (const EKVXException&) {
        return false;
    }
    return true;
}

// The field of substring(field from s [for n]) with constants s <= 1 and n: the operand is then
// a leading part of the field's text (a start below 1 counts from 1).
TKVXExprNodeField* LeadingPartOf(TKVXExprNode* node) {
    if (!node || node->Operator != keoSubstring || node->ChildCount() < 2 || node->ChildCount() > 3 ||
        !dynamic_cast<TKVXExprNodeStringFunction*>(node) || !PrefixField(node->Child(0)))
        return nullptr;
    int32_t start = 0, count = 0;
    if (!ConstantInteger(node->Child(1), start) || start > 1) return nullptr;
    if (node->ChildCount() == 3 && !ConstantInteger(node->Child(2), count)) return nullptr;
    return static_cast<TKVXExprNodeField*>(node->Child(0));
}

// The leading ASCII digits and Latin letters of a text value (empty for another value).
//
// Each of these characters has one base weight of the collation that no neighbour changes (only
// Thai leading vowels and nikhahit join a neighbour), digits weigh less than Latin letters, and
// Latin letters weigh the same in either case. A text equal to the value at any level (case
// ignored or not) has the value's base weights, and a text whose leading part is such a text
// has base weights that begin with them: so it lies above the prefix with its last character
// lowered and below the prefix with its last character raised, whatever its marks, case,
// variants or ignored control characters (they only order texts of equal base weights). A LIKE pattern's wildcards end the run, and each character a
// pattern fixes has the base weight of the pattern's.
std::string PlainPrefix(const TKVXVariant& value) {
    std::string prefix;
    if (value.IsNull() || !value.IsString()) return prefix;
    auto plain = [](uint32_t c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    if (value.IsWideString()) {
        for (char16_t c : value.GetAsWideString()) {
            if (!plain(c)) break;
            prefix.push_back(static_cast<char>(c));
        }
    } else {
        for (char c : value.GetAsString()) {
            if (!plain(static_cast<unsigned char>(c))) break;
            prefix.push_back(c);
        }
    }
    return prefix;
}

// The field and the plain prefix of a prefix condition; nil when the node is none or no range
// can come from it.
TKVXExprNodeField* PrefixCondition(TKVXExprNode& node, std::string& prefix) {
    if (!TKVXExprNode::PrefixRanges || node.ChildCount() != 2) return nullptr;
    TKVXExprNodeField* field = nullptr;
    TKVXExprNode* value = nullptr;
    if (node.Operator == keoEqual) {
        auto* comparison = dynamic_cast<TKVXExprNodeComparison*>(&node);
        if (!comparison || comparison->Quantifier != 0 || comparison->PartialCompare) return nullptr;
        for (int32_t i = 0; i < 2 && !field; ++i)
            if (ValueNode(node.Child(1 - i))) {
                field = LeadingPartOf(node.Child(i));
                value = node.Child(1 - i);
            }
    } else if (node.Operator == keoLike && dynamic_cast<TKVXExprNodeBoolean*>(&node)) {
        if (PrefixField(node.Child(0)) && ValueNode(node.Child(1))) {
            field = static_cast<TKVXExprNodeField*>(node.Child(0));
            value = node.Child(1);
        }
    }
    if (!field) return nullptr;
    prefix = PlainPrefix(value->GetValue());
    return prefix.empty() ? nullptr : field;
}

// The character with the highest base weight among the single bytes that stand alone (not a
// Thai leading vowel or nikhahit, which join the next character): texts of it sort after every
// other text of the same length.
char HighestCharacter() {
    static const char highest = [] {
        unsigned char best = 'z';
        for (int b = 0x21; b <= 0xFF; ++b) {
            if ((b >= 0xE0 && b <= 0xE4) || b == 0xED) continue;
            if (os::CollateCompare(std::string(1, static_cast<char>(b)), std::string(1, static_cast<char>(best)),
                                   false) > 0)
                best = static_cast<unsigned char>(b);
        }
        return static_cast<char>(best);
    }();
    return highest;
}

// Whether the text fits the field as a key value.
bool FitsField(const std::string& text, const TKVXExprNodeField& field) {
    TKVXVariant key;
    kvxexpr::SetAnsi(key, text);
    try {
        key.SetDataType(field.BaseType);
        return !key.IsNull() && key.Size <= field.MemDataSize;
    } catch (const EKVXException&) {
        return false;
    }
}

// The range of a plain prefix as key texts: every text beginning with the prefix lies above
// Lower and below Upper. Upper is the prefix with its last character raised, Lower the prefix
// with its last character lowered, followed by the highest character as far as the field
// allows (only to leave out most texts beginning with the lowered prefix: the lowered character
// alone already puts Lower below every text of the range). False when no range fits the field.
struct PrefixBounds {
    std::string Lower;
    std::string Upper;
};

bool BoundsOf(std::string prefix, const TKVXExprNodeField& field, PrefixBounds& bounds) {
    for (;; prefix.pop_back()) {
        // A "z" has no Latin letter above it: the prefix without it gives a wider range.
        while (!prefix.empty() && (prefix.back() == 'z' || prefix.back() == 'Z')) prefix.pop_back();
        if (prefix.empty()) return false;
        const char last = static_cast<char>(std::tolower(static_cast<unsigned char>(prefix.back())));
        const char raised = last == '9' ? 'a' : static_cast<char>(last + 1);
        const char lowered = last == '0' ? ' ' : last == 'a' ? '9' : static_cast<char>(last - 1);
        const std::string lead = prefix.substr(0, prefix.size() - 1);
        bounds.Upper = lead + raised;
        if (!FitsField(bounds.Upper, field)) continue;
        // As many characters as the field holds: a text value takes one unit more than its
        // characters (its terminator), a unit being two bytes in a wide field.
        const int32_t unit = IsWideStringBaseType(field.BaseType) ? 2 : 1;
        const size_t room = static_cast<size_t>(std::clamp(field.MemDataSize / unit - 1, 0, 256));
        bounds.Lower = lead + lowered;
        if (bounds.Lower.size() < room) bounds.Lower.append(room - bounds.Lower.size(), HighestCharacter());
        while (bounds.Lower.size() > lead.size() + 1 && !FitsField(bounds.Lower, field)) bounds.Lower.pop_back();
        return FitsField(bounds.Lower, field);
    }
}

bool MatchesAsPrefix(TKVXExprNode& node, int32_t position, int32_t sessionId, const TKVXIndexDef& index) {
    if (position != 0 || !PositionAllowed(position, sessionId, index)) return false;
    std::string prefix;
    TKVXExprNodeField* field = PrefixCondition(node, prefix);
    if (!field || !fw::SameText(index.Columns(0).FieldName, field->FieldName)) return false;
    PrefixBounds bounds;
    return BoundsOf(prefix, *field, bounds);
}

// Adds the range's two key conditions, lower bound first. They take no node over: the condition
// stays in the expression and decides on every row.
void CreatePrefixConditions(TKVXExprNode& node, TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index) {
    std::string prefix;
    TKVXExprNodeField* field = PrefixCondition(node, prefix);
    PrefixBounds bounds;
    if (!field || !field->Cursor || index.ColumnCount() == 0 || !BoundsOf(prefix, *field, bounds)) return;
    for (const auto& [text, op] : {std::pair{&bounds.Lower, keoGreater}, std::pair{&bounds.Upper, keoLess}}) {
        TKVXVariant key;
        kvxexpr::SetAnsi(key, *text);
        AddRangeBound(conditions, index, *field, key, op);
    }
}

// ---- BETWEEN ranges --------------------------------------------------------------------------

// The field of `field BETWEEN low AND high` with value bounds (NOT BETWEEN offers no range).
TKVXExprNodeField* BetweenField(const TKVXExprNode& node) {
    if (!TKVXExprNode::BetweenRanges || node.Operator != keoBetween || node.ChildCount() != 3) return nullptr;
    if (!BoundField(node.Child(0)) || !ValueNode(node.Child(1)) || !ValueNode(node.Child(2))) return nullptr;
    return static_cast<TKVXExprNodeField*>(node.Child(0));
}

// The bounds of a BETWEEN as keys of the index's first column, when the index orders the field
// as BETWEEN compares it: BETWEEN compares texts without case, so only a case-blind index
// column serves a text field. A null bound (no row is between) or one that is no exact key of
// the field (too long a text, 5.5 for an integer) offers no range: the scan decides.
bool BetweenKeys(TKVXExprNode& node, const TKVXIndexDef& index, TKVXVariant& low, TKVXVariant& high) {
    TKVXExprNodeField* field = BetweenField(node);
    if (!field || index.ColumnCount() == 0) return false;
    const TKVXIndexColumn& column = index.Columns(0);
    if (!fw::SameText(column.FieldName, field->FieldName)) return false;
    const bool text = IsStringBaseType(field->BaseType);
    if (text && column.CaseInsensitive == 0) return false;
    for (int32_t i : {1, 2}) {
        TKVXExprNode* bound = node.Child(i);
        if (text && field->DataSize < bound->GetDataSize()) return false;
        TKVXVariant& key = i == 1 ? low : high;
        const TKVXVariant& value = bound->GetValue();
        key.Assign(value, true);
        if (key.IsNull() || !ExactKey(*field, value, key)) return false;
    }
    return true;
}

// Adds the range's two key conditions, lower bound first. They take no node over: the BETWEEN
// stays in the expression and decides on every row the range finds, so the range only has to
// hold every row it accepts.
void CreateBetweenConditions(TKVXExprNode& node, TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index) {
    TKVXVariant low, high;
    if (!BetweenKeys(node, index, low, high)) return;
    TKVXExprNodeField* field = BetweenField(node);
    if (!field->Cursor) return;
    AddRangeBound(conditions, index, *field, low, keoGreaterOrEqual);
    AddRangeBound(conditions, index, *field, high, keoLessOrEqual);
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
    TKVXExprNodeField* field = IndexedOperand();
    return KeyValue(*field, field == Child(0) ? Child(1) : Child(0), key);
}

bool TKVXExprNodeComparison::KeyValue(const TKVXExprNodeField& field, TKVXExprNode* valueNode, TKVXVariant& key) {
    const TKVXVariant& value = valueNode->GetValue();
    key.Assign(value, true);
    if (key.IsNull()) return !RawNullCompare;
    return ExactKey(field, value, key);
}

bool TKVXExprNodeComparison::MatchesIndexColumn(int32_t position, KVXSearchOperator op, int32_t sessionId,
                                                const TKVXIndexDef& index) {
    TKVXExprNodeField* field = IndexedOperand();
    if (!field) return MatchesAsPrefix(*this, position, sessionId, index);
    TKVXVariant key;
    return MatchesField(*field, position, op, sessionId, index, key);
}

bool TKVXExprNodeComparison::MatchesField(TKVXExprNodeField& field, int32_t position, KVXSearchOperator op,
                                          int32_t sessionId, const TKVXIndexDef& index, TKVXVariant& key,
                                          bool nameMatched) {
    if (!PositionAllowed(position, sessionId, index)) return false;
    const TKVXIndexColumn& column = index.Columns(position);
    if (!nameMatched && !fw::SameText(column.FieldName, field.FieldName)) return false;
    const bool text = IsStringBaseType(field.BaseType);
    if (text && (column.CaseInsensitive != 0) != IgnoreCase) return false;
    if (PartialCompare) return false;
    if (Operator < keoEqual || Operator > keoLessOrEqual || Operator == keoNotEqual) return false;
    // The value operand is the child that is not the field (IndexedOperand).
    TKVXExprNode* valueNode = &field == Child(0) ? Child(1) : Child(0);
    if (text && field.DataSize < valueNode->GetDataSize()) return false;
    if (position > 0 && (Operator != keoEqual || op != ksoEqual)) return false;
    return KeyValue(field, valueNode, key);
}

void TKVXExprNodeComparison::CollectScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                                  int32_t sessionId, TKVXExpression* owner) {
    TKVXExprNodeField* field = IndexedOperand();
    if (!field) {
        TKVXExprNode::CollectScanCondition(conditions, index, sessionId, owner);
        return;
    }
    CollectForField(conditions, index, sessionId, owner, *field, false);
}

void TKVXExprNodeComparison::CollectForField(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                             int32_t sessionId, TKVXExpression* owner, TKVXExprNodeField& field,
                                             bool nameMatched) {
    // The key that decided the match is the condition's key: it is not worked out twice.
    TKVXVariant key;
    if (!MatchesField(field, 0, ksoNone, sessionId, index, key, nameMatched)) return;
    if (!field.Cursor) RaiseKVX(20054, "Pointer is nil");
    if (index.ColumnCount() == 0) RaiseKVX(20057, "Invalid index for search");
    CreateFromKey(conditions, index, owner, field, key);
}

void TKVXExprNodeComparison::CollectScanConditions(const TKVXIndexDefs& indexDefs,
                                                   TKVXScanSearchConditionArray& conditions, int32_t sessionId,
                                                   TKVXExpression* owner) {
    // A prefix condition (no indexed operand) names its field through its value's shape: every
    // index is asked.
    TKVXExprNodeField* field = AskEveryIndex ? nullptr : IndexedOperand();
    if (!field) {
        TKVXExprNode::CollectScanConditions(indexDefs, conditions, sessionId, owner);
        return;
    }
    // CollectScanCondition for the indexes whose first column is the field (MatchesField asks
    // for that of every index).
    for (int32_t i = 0; i < indexDefs.Count(); ++i) {
        const TKVXIndexDef& index = *indexDefs.Items(i);
        if (index.ColumnCount() == 0 || !fw::SameText(index.Columns(0).FieldName, field->FieldName)) continue;
        CollectForField(conditions, index, sessionId, owner, *field, true);
    }
}

namespace {

// The layout a key room for a whole-number value was made for (TKVXExprNodeComparison::EqualityKey).
struct TKeyRoomLayout {
    int32_t KeySize = -1;
    int32_t FieldCount = -1;
    int32_t FieldNo = -1;
    int32_t Offset = -1;
    int32_t ValueSize = -1;
    bool operator==(const TKeyRoomLayout&) const = default;
};

// As CreateFromKey makes it: an equality takes its node over whatever the null order.
[[gnu::always_inline]] inline void EqualityCondition(TKVXScanSearchCondition& condition, uint8_t* key, int32_t keySize,
                                                     const TKVXIndexDef& index) {
    condition.KeyBorrowed = true;
    condition.KeyBuffer = key;
    condition.KeyBufferSize = keySize;
    condition.Operator = ksoEqual;
    condition.IndexId = index.ObjectId;
    condition.FromNode = true;
    condition.KeyFieldCount = 1;
}

} // namespace

bool TKVXExprNodeComparison::EqualityKey(const TKVXIndexDef& index, int32_t sessionId, std::vector<uint8_t>& keyRoom,
                                         TKVXScanSearchCondition& condition) {
    // The runs of a kept statement after its second (see TLoneKeyShape). The index's own tests
    // are made again: its definitions are not the cursor's.
    if (loneKey_ && loneKey_->Generation != 0 && !LoneKeysThroughCursor && !KeysThroughConversion &&
        TKVXCursorFieldDefs::TrustGenerations) {
        TLoneKeyShape& shape = *loneKey_;
        // The same children first. The nodes at those addresses are the kept ones while no node
        // was made or freed since; otherwise they are asked their kinds again (through the
        // children as they are now).
        bool same = false;
        if (ChildCount() == 2) {
            TKVXExprNode* const first = Child(0);
            TKVXExprNode* const second = Child(1);
            TKVXExprNode* const fieldNode = first == shape.Field ? first : second;
            TKVXExprNode* const valueNode = first == shape.Field ? second : first;
            same = fieldNode == shape.Field && valueNode == shape.Value && fieldNode != valueNode;
            if (same && shape.ShapeEdits != TKVXExprShape::Edits()) {
                same = fieldNode->IsField() && valueNode->IsConstant();
                if (same) shape.ShapeEdits = TKVXExprShape::Edits();
            }
        }
        const TKVXExprNodeField* field = shape.Field;
        const TKVXCursor* cursor = nullptr;
        if (same && (cursor = field->Cursor) == shape.Cursor && cursor->FieldDefs.Generation() == shape.Generation &&
            cursor->RecordBufferSize == shape.RecordSize && field->TableFieldNo == shape.FieldNo &&
            field->BaseType == shape.Type && !field->IsOuterReference && index.ColumnCount() != 0 &&
            PositionAllowed(0, sessionId, index) && fw::SameText(index.Columns(0).FieldName, field->FieldName)) {
            const TKVXVariant& value = shape.Value->GetValue();
            // Another value (null, another type or size) is decided the whole way below.
            if (!value.IsNull() && value.BaseType == shape.Type && value.Size == shape.ValueSize) {
                uint8_t* key = shape.Key.data();
                // The rest of the field's room stays zero, as the setter leaves it.
                switch (value.Size) {
                case 4: std::memcpy(key + shape.Offset, value.Buffer, 4); break;
                case 8: std::memcpy(key + shape.Offset, value.Buffer, 8); break;
                default: std::memcpy(key + shape.Offset, value.Buffer, static_cast<size_t>(value.Size)); break;
                }
                EqualityCondition(condition, key, shape.RecordSize, index);
                ++KeptLoneKeys;
                return true;
            }
        }
    }
    if (Operator != keoEqual || ChildCount() != 2 || Quantifier != 0) return false;
    // IndexedOperand's answer, the common "column = value" asked first (the two cases exclude
    // each other: a value operand is never a bound field).
    TKVXExprNodeField* field = nullptr;
    if (BoundField(Child(0)) && ValueNode(Child(1)))
        field = static_cast<TKVXExprNodeField*>(Child(0));
    else if (BoundField(Child(1)) && ValueNode(Child(0)))
        field = static_cast<TKVXExprNodeField*>(Child(1));
    if (!field || !field->Cursor || index.ColumnCount() == 0 ||
        !fw::SameText(index.Columns(0).FieldName, field->FieldName))
        return false;
    const TKVXCursor& cursor = *field->Cursor;
    // A value of the field's own whole-number type is its own key (KeyValue) and goes into the
    // key record as the field setter would put it, without a copy of the value and without the
    // setter's look-ups; MatchesField's tests that such a value can fail are made first, as there.
    const KVXBaseType type = field->BaseType;
    const TKVXFieldDef* target = nullptr;
    TKVXExprNode* valueNode = field == Child(0) ? Child(1) : Child(0);
    const TKVXVariant* value = nullptr;
    if (!LoneKeysThroughCursor && !KeysThroughConversion && IsWholeNumberBaseType(type) && !PartialCompare &&
        PositionAllowed(0, sessionId, index) && field->TableFieldNo < cursor.FieldDefs->Count()) {
        value = &valueNode->GetValue();
        target = cursor.FieldDefs->Items(field->TableFieldNo);
        if (value->IsNull() || value->BaseType != type || target->BaseType != type ||
            value->Size > target->MemDataSize || value->Size <= 0)
            target = nullptr;
    }
    // The key as NewKey and WriteKey make it: the record layout's size, zero-filled, every field
    // null but this one.
    auto emptyKey = [&](std::vector<uint8_t>& room) {
        const size_t keySize = static_cast<size_t>(std::max(cursor.RecordBufferSize, 1));
        room.resize(keySize);
        uint8_t* buffer = room.data();
        std::memset(buffer, 0, keySize);
        RecordSetFieldsNull(buffer, cursor.FieldDefs->Count());
        return buffer;
    };
    uint8_t* buffer = nullptr;
    if (!target) {
        TKVXVariant key;
        if (!MatchesField(*field, 0, ksoNone, sessionId, index, key, true)) return false;
        // Made without a layout noted past it (see below): the next key is made whole.
        buffer = emptyKey(keyRoom);
        WriteKey(buffer, *field, key);
    } else {
        // Kept for the runs after this one where this is the statement's second (see above); a
        // value operand that is no constant (a field of an outer statement) is found the whole
        // way each time.
        const bool keep = loneKeySeen_ && TKVXCursorFieldDefs::TrustGenerations &&
                          cursor.FieldDefs.Generation() != 0 && valueNode->IsConstant();
        loneKeySeen_ = true;
        if (keep) {
            if (!loneKey_) loneKey_ = std::make_unique<TLoneKeyShape>();
            TLoneKeyShape& shape = *loneKey_;
            buffer = emptyKey(shape.Key);
            RecordSetFieldNull(buffer, field->TableFieldNo, false);
            shape.ShapeEdits = TKVXExprShape::Edits();
            shape.Generation = cursor.FieldDefs.Generation();
            shape.Field = field;
            shape.Value = valueNode;
            shape.Cursor = &cursor;
            shape.RecordSize = cursor.RecordBufferSize;
            shape.FieldNo = field->TableFieldNo;
            shape.Offset = target->MemOffset;
            shape.ValueSize = value->Size;
            shape.Type = type;
        } else {
            // A room made for a value of this field notes past the key the layout it was made
            // for. A look-up by the same field in the same layout finds every byte but the
            // value's as this build would leave them: the value, of the same size, takes the
            // place of the last one.
            const TKeyRoomLayout layout{std::max(cursor.RecordBufferSize, 1), cursor.FieldDefs->Count(),
                                        field->TableFieldNo, target->MemOffset, value->Size};
            const size_t keySize = static_cast<size_t>(layout.KeySize);
            TKeyRoomLayout noted{};
            if (keyRoom.size() == keySize + sizeof noted) std::memcpy(&noted, keyRoom.data() + keySize, sizeof noted);
            if (noted == layout) {
                buffer = keyRoom.data();
            } else {
                emptyKey(keyRoom);
                keyRoom.resize(keySize + sizeof layout);
                buffer = keyRoom.data();
                std::memcpy(buffer + keySize, &layout, sizeof layout);
                RecordSetFieldNull(buffer, field->TableFieldNo, false);
            }
        }
        // The rest of the field's room stays zero, as the setter leaves it.
        uint8_t* at = buffer + target->MemOffset;
        switch (value->Size) {
        case 4: std::memcpy(at, value->Buffer, 4); break;
        case 8: std::memcpy(at, value->Buffer, 8); break;
        default: std::memcpy(at, value->Buffer, static_cast<size_t>(value->Size)); break;
        }
    }
    EqualityCondition(condition, buffer, cursor.RecordBufferSize, index);
    return true;
}

void TKVXExprNodeComparison::CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                                 TKVXExpression* owner) {
    TKVXExprNodeField* field = IndexedOperand();
    if (!field && Operator == keoEqual) {
        CreatePrefixConditions(*this, conditions, index);
        return;
    }
    if (!field) RaiseKVX(20055, "Pointer is nil");
    if (!field->Cursor) RaiseKVX(20054, "Pointer is nil");
    if (index.ColumnCount() == 0) RaiseKVX(20057, "Invalid index for search");
    TKVXVariant key;
    if (!KeyValue(key)) return;
    CreateFromKey(conditions, index, owner, *field, key);
}

void TKVXExprNodeComparison::CreateFromKey(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                           TKVXExpression* owner, TKVXExprNodeField& fieldNode, TKVXVariant& key) {
    TKVXExprNodeField* field = &fieldNode;
    const KVXExprOperator op = field == Child(0) ? Operator : Mirrored(Operator);
    std::unique_ptr<TKVXScanSearchCondition> condition = TKVXScanSearchConditionArray::NewCondition();
    condition->Operator = SearchOperator(op, index.Columns(0).Descending != 0);
    uint8_t* buffer = NewKey(*condition, *field->Cursor);
    condition->KeyFieldCount = 0;
    condition->IndexId = index.ObjectId;
    condition->FromNode = true;
    WriteKey(buffer, *field, key);
    condition->KeyFieldCount = 1;
    // Null keys come first in an index, so a range below a value also holds the null rows,
    // which < and <= reject under raw null comparison: such a comparison narrows the scan but
    // stays in the expression and is still tested on every row the scan finds.
    const bool keepTesting = RawNullCompare && (op == keoLess || op == keoLessOrEqual);
    if (!keepTesting) {
        condition->SourceExpressions.push_back(owner);
        condition->SourceNodes.push_back(this);
    }
    conditions.Add(std::move(condition));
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
    if (Operator == keoLike) return MatchesAsPrefix(*this, position, sessionId, index);
    if (Operator == keoBetween) {
        TKVXVariant low, high;
        return position == 0 && PositionAllowed(position, sessionId, index) && BetweenKeys(*this, index, low, high);
    }
    TKVXExprNodeField* field = NullTestField();
    if (!field || !PositionAllowed(position, sessionId, index)) return false;
    if (!fw::SameText(index.Columns(position).FieldName, field->FieldName)) return false;
    return position == 0 || (Operator == keoIsNull && op == ksoEqual);
}

void TKVXExprNodeBoolean::CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                                                int32_t sessionId, TKVXExpression* owner) {
    if (Operator == keoBetween && !AskEveryIndex) {
        if (const TKVXExprNodeField* bounded = BetweenField(*this))
            CollectForFieldIndexes(*this, *bounded, indexDefs, conditions, sessionId, owner);
        return;
    }
    const TKVXExprNodeField* field = AskEveryIndex || Operator == keoLike ? nullptr : NullTestField();
    // Another operator than LIKE, BETWEEN, IS NULL and IS NOT NULL serves no index
    // (MatchesIndexColumn).
    if (!field && !AskEveryIndex && Operator != keoLike) return;
    if (!field) {
        TKVXExprNode::CollectScanConditions(indexDefs, conditions, sessionId, owner);
        return;
    }
    CollectForFieldIndexes(*this, *field, indexDefs, conditions, sessionId, owner);
}

void TKVXExprNodeBoolean::CreateScanCondition(TKVXScanSearchConditionArray& conditions, const TKVXIndexDef& index,
                                              TKVXExpression* owner) {
    if (Operator == keoLike) {
        CreatePrefixConditions(*this, conditions, index);
        return;
    }
    if (Operator == keoBetween) {
        CreateBetweenConditions(*this, conditions, index);
        return;
    }
    TKVXExprNodeField* field = NullTestField();
    if (!field || !field->Cursor) RaiseKVX(20254, "Pointer is nil");
    if (index.ColumnCount() == 0) RaiseKVX(20255, "Invalid index for search");
    std::unique_ptr<TKVXScanSearchCondition> condition = TKVXScanSearchConditionArray::NewCondition();
    condition->Operator = Operator == keoIsNull ? ksoEqual : index.Columns(0).Descending ? ksoLess : ksoGreater;
    uint8_t* buffer = NewKey(*condition, *field->Cursor);
    condition->IndexId = index.ObjectId;
    condition->FromNode = true;
    RecordSetFieldNull(buffer, field->TableFieldNo, true);
    condition->KeyFieldCount = 1;
    condition->SourceExpressions.push_back(owner);
    condition->SourceNodes.push_back(this);
    conditions.Add(std::move(condition));
}

void TKVXExprNodeBoolean::AppendKeyColumn(TKVXScanSearchCondition& condition, const TKVXIndexDef&,
                                          TKVXExpression* owner) {
    RecordSetFieldNull(condition.KeyBuffer, NullTestField()->TableFieldNo, true);
    ++condition.KeyFieldCount;
    condition.SourceExpressions.push_back(owner);
    condition.SourceNodes.push_back(this);
}
