// The scalar functions: concatenation and the string functions, the date and time functions,
// CAST, CASE, LASTAUTOINC, ROWNUM and MIMETOBIN. Every function is evaluated at every
// evaluation of its node; nothing is computed in advance.
#include "engine/sql/expr/KVXExprNode.h"

#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/crypto/KVXCipher.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "platform/fw/DateTime.h"

#include <cmath>
#include <cstring>
#include <string_view>

using namespace kvxexpr;

namespace {

constexpr int32_t kDefaultCastLength = 4096;

bool IsStringTarget(KVXFieldType t) { return IsStringFieldType(t); }

// The field type a string function reports for its operand's type.
KVXFieldType StringResultType(KVXFieldType operand) {
    if (operand == kftMemo || operand == kftFormattedMemo) return kftString;
    if (operand == kftWideMemo) return kftWideString;
    return operand;
}

template <class S> S TrimmedCopy(const S& s, bool left, bool right) {
    size_t b = 0, e = s.size();
    if (left)
        while (b < e && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[b])) <= ' ')
            ++b;
    if (right)
        while (e > b &&
               static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[e - 1])) <= ' ')
            --e;
    return s.substr(b, e - b);
}

// Case mapping: the engine's ANSI text is code page 874, whose Thai letters have no case, so
// only the Latin letters change.
template <class S> S CaseMapped(S s, bool upper) {
    for (auto& c : s) {
        if (upper && c >= 'a' && c <= 'z') c = static_cast<typename S::value_type>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<typename S::value_type>(c - 'A' + 'a');
    }
    return s;
}

// SUBSTRING's piece: from `start` (1-based; below 1 counts as 1) for `count` characters.
template <class S> S Piece(const S& s, int32_t start, int32_t count) {
    if (count < 0) return S();
    if (start < 1) start = 1;
    const size_t from = static_cast<size_t>(start) - 1;
    if (from >= s.size()) return S();
    return s.substr(from, static_cast<size_t>(count));
}

// An integer operand (SUBSTRING's start and count) read directly where it is one already.
int32_t IntegerOf(const TKVXVariant& v) {
    if (!TKVXExprNodeStringFunction::TextPiecesThroughCopies && v.BaseType == btInteger && !v.IsNull() &&
        v.Size >= static_cast<int32_t>(sizeof(int32_t))) {
        int32_t n;
        std::memcpy(&n, v.Buffer, sizeof n);
        return n;
    }
    return v.VariantAsInteger();
}

// A copy of the operand as text (ANSI unless it is wide text already).
void AsText(TKVXVariant& v) {
    if (!v.IsNull() && !v.IsString()) SetAnsi(v, v.GetAsString());
}

// A constant's value as a non-null integer, when it holds one (SUBSTRING's bounds).
bool ConstantInteger(TKVXExprNode* node, int32_t& n) {
    if (!node->IsConstant()) return false;
    const TKVXVariant& v = node->Value;
    if (v.BaseType != btInteger || v.IsNull() || v.Size < static_cast<int32_t>(sizeof(int32_t))) return false;
    std::memcpy(&n, v.Buffer, sizeof n);
    return true;
}

// A record-bound ANSI field's text, up to its terminator, or an operator-bound field's where
// its operator reads it from a record (a join's column over three tables is read this way on
// every row, and would otherwise be copied into the node's value first); false for a null or
// another binding.
bool FieldTextView(TKVXExprNode* node, std::string_view& text) {
    if (!node->IsField()) return false;
    const auto* field = static_cast<const TKVXExprNodeField*>(node);
    if (!field->RecordBuffer)
        return field->Source && field->FieldNo >= 0 && field->Source->AoTextInPlace(field->FieldNo, text);
    if (field->BaseType != btString) return false;
    if (field->TableFieldNo >= 0 && RecordFieldIsNull(field->RecordBuffer, field->TableFieldNo)) return false;
    const char* bytes = reinterpret_cast<const char*>(field->RecordBuffer + field->FieldOffset);
    text = std::string_view(bytes, field->MemDataSize > 0 ? strnlen(bytes, static_cast<size_t>(field->MemDataSize)) : 0);
    return true;
}

} // namespace

namespace kvxexpr {

bool AnsiTextView(TKVXExprNode* node, std::string_view& text) {
    if (node->IsConstant()) {
        const TKVXVariant& v = node->Value;
        if (v.BaseType != btString || v.IsNull()) return false;
        const char* bytes = reinterpret_cast<const char*>(v.Buffer);
        text = std::string_view(bytes, v.Size > 0 ? strnlen(bytes, static_cast<size_t>(v.Size)) : 0);
        return true;
    }
    if (node->Operator == keoSubstring && !TKVXExprNodeStringFunction::TextPiecesThroughCopies) {
        // Only constant bounds: any other bound is evaluated (and may raise) by the node itself.
        const int32_t n = node->ChildCount();
        int32_t start = 0, count = 0;
        if (n < 2 || n > 3 || !ConstantInteger(node->Child(1), start)) return false;
        if (n == 3 && !ConstantInteger(node->Child(2), count)) return false;
        std::string_view operand;
        if (!FieldTextView(node->Child(0), operand)) return false;
        text = Piece(operand, start, n == 3 ? count : static_cast<int32_t>(operand.size()));
        return true;
    }
    return FieldTextView(node, text);
}

TKVXExprNode* CastChildTo(TKVXExprNode& node, int32_t i, KVXFieldType type) {
    TKVXExprNode* child = node.Child(i);
    if (child->IsCast() || child->GetDataType() == type) return child;
    auto& slot = node.Children.Edit()[static_cast<size_t>(i)];
    slot = std::make_unique<TKVXExprNodeCast>(std::move(slot), type);
    return slot.get();
}

} // namespace kvxexpr

// ---- TKVXExprNodeStringFunction --------------------------------------------------------------

namespace {

// The field node an operand reads the text of: the operand itself, or the field a SUBSTRING with
// constant bounds takes its piece of (`start` from 1, `counted` where the SUBSTRING has a count;
// `start` 0 for the field itself). Nil for any other operand.
const TKVXExprNodeField* FieldOfPiece(TKVXExprNode* node, int32_t& start, int32_t& count, bool& counted) {
    start = 0;
    count = 0;
    counted = false;
    if (node->IsField()) return static_cast<const TKVXExprNodeField*>(node);
    if (node->Operator != keoSubstring) return nullptr;
    const int32_t n = node->ChildCount();
    if (n < 2 || n > 3 || !node->Child(0)->IsField() || !ConstantInteger(node->Child(1), start)) return nullptr;
    if (n == 3 && !ConstantInteger(node->Child(2), count)) return nullptr;
    counted = n == 3;
    // A piece from below the first character starts at it (as Piece takes it), which 0 here would
    // take for the field itself.
    if (start < 1) start = 1;
    return static_cast<const TKVXExprNodeField*>(node->Child(0));
}

// Whether two field nodes read the very same bytes of the current row: the same place of one
// record buffer, or the same column of one operator.
bool SameFieldBinding(const TKVXExprNodeField& a, const TKVXExprNodeField& b) {
    if (a.RecordBuffer != b.RecordBuffer) return false;
    if (a.RecordBuffer)
        return a.FieldOffset == b.FieldOffset && a.TableFieldNo == b.TableFieldNo && a.MemDataSize == b.MemDataSize &&
               a.BaseType == b.BaseType;
    return a.Source == b.Source && a.FieldNo == b.FieldNo;
}

// Operands of a concatenation read as ANSI text in place (constants, fields, SUBSTRINGs of
// fields with literal bounds), each non-empty, joined in one pass: what joining them one by one
// gives (no operand null, no part of the join empty), without making the operands' values.
// False when an operand is anything else; nothing was evaluated then.
bool JoinOperandsInPlace(TKVXExprNode& concat, TKVXVariant& value) {
    constexpr int32_t kMostOperands = 8;
    static const bool textsAddAsText = CommonBaseType(btString, btString, KVXCommonVariant::Arithmetic) == btString;
    const int32_t n = concat.ChildCount();
    if (n < 2 || n > kMostOperands || TKVXExprNodeArithmetic::ConcatenationThroughCopies || !textsAddAsText)
        return false;
    std::string_view operands[kMostOperands];
    size_t total = 0;
    // The field the last operand read (itself or a SUBSTRING of it) and its whole text: a later
    // operand over the same field takes its piece of that text instead of finding it again (a
    // date turned around is three pieces of one field).
    const TKVXExprNodeField* lastField = nullptr;
    std::string_view lastText;
    for (int32_t i = 0; i < n; ++i) {
        TKVXExprNode* child = concat.Child(i);
        int32_t start = 0, count = 0;
        bool counted = false;
        const TKVXExprNodeField* field = TKVXExprNodeStringFunction::TextPiecesThroughCopies
                                             ? nullptr
                                             : FieldOfPiece(child, start, count, counted);
        if (!field) {
            if (!kvxexpr::AnsiTextView(child, operands[i])) return false;
        } else {
            if (!lastField || !SameFieldBinding(*field, *lastField)) {
                if (!FieldTextView(const_cast<TKVXExprNodeField*>(field), lastText)) return false;
                lastField = field;
            }
            operands[i] = start == 0 ? lastText
                                     : Piece(lastText, start, counted ? count : static_cast<int32_t>(lastText.size()));
        }
        if (operands[i].empty()) return false;
        total += operands[i].size();
    }
    char local[256];
    std::string large;
    char* joined = local;
    if (total > sizeof local) {
        large.resize(total);
        joined = large.data();
    }
    size_t at = 0;
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(joined + at, operands[i].data(), operands[i].size());
        at += operands[i].size();
    }
    value.VariantFromString(std::string_view(joined, total));
    return true;
}

} // namespace

const TKVXVariant& TKVXExprNodeStringFunction::Concat() {
    if (JoinOperandsInPlace(*this, Value)) return Value;
    // Null operands contribute nothing; the first operand with a value starts the text.
    Value.Clear(btString);
    for (auto& c : Children) {
        const TKVXVariant& v = c->GetValue();
        if (v.IsNull()) continue;
        if (Value.IsNull()) {
            Value.Assign(v, true);
            AsText(Value);
        } else if (!JoinAnsiTexts(Value, v)) {
            Value.Add(v);
        }
    }
    return Value;
}

const TKVXVariant& TKVXExprNodeStringFunction::GetValue() {
    switch (Operator) {
    case keoConcat: return Concat();
    case keoUpper:
    case keoLower:
    case keoTrim:
    case keoLTrim:
    case keoRTrim: {
        Value.Assign(Child(0)->GetValue(), true);
        if (Value.IsNull()) return Value;
        AsText(Value);
        const bool upper = Operator == keoUpper;
        if (Value.IsWideString()) {
            std::u16string s = Value.GetAsWideString();
            s = Operator <= keoLower ? CaseMapped(s, upper)
                                     : TrimmedCopy(s, Operator != keoRTrim, Operator != keoLTrim);
            SetWide(Value, s);
        } else {
            std::string s = Value.GetAsString();
            s = Operator <= keoLower ? CaseMapped(s, upper)
                                     : TrimmedCopy(s, Operator != keoRTrim, Operator != keoLTrim);
            SetAnsi(Value, s);
        }
        return Value;
    }
    case keoLength: {
        const TKVXVariant& v = Child(0)->GetValue();
        int32_t n = 0;
        if (!v.IsNull()) n = static_cast<int32_t>(v.IsWideString() ? v.GetAsWideString().size() : v.GetAsString().size());
        Value.Clear(btInteger);
        Value.SetAsInteger(n);
        return Value;
    }
    case keoPos: {
        TKVXVariant sub(Child(0)->GetValue());
        const TKVXVariant& s = Child(1)->GetValue();
        sub.CheckNotNull();
        s.CheckNotNull();
        size_t at;
        if (s.IsWideString())
            at = s.GetAsWideString().find(sub.GetAsWideString());
        else
            at = s.GetAsString().find(sub.GetAsString());
        Value.Clear(btInteger);
        Value.SetAsInteger(at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1);
        return Value;
    }
    case keoSubstring: {
        const int32_t start = IntegerOf(Child(1)->GetValue());
        const bool hasCount = ChildCount() > 2;
        const int32_t count = hasCount ? IntegerOf(Child(2)->GetValue()) : 0;
        const TKVXVariant& operand = Child(0)->GetValue();
        if (!TextPiecesThroughCopies && !operand.IsNull() && operand.BaseType == btString) {
            // A piece of an ANSI text straight from the operand's bytes: what the copies below
            // give, without them.
            const char* text = reinterpret_cast<const char*>(operand.Buffer);
            const size_t length = operand.Size > 0 ? strnlen(text, static_cast<size_t>(operand.Size)) : 0;
            SetAnsi(Value, Piece(std::string_view(text, length), start, hasCount ? count : static_cast<int32_t>(length)));
            return Value;
        }
        Value.Assign(operand, true);
        if (Value.IsNull()) return Value;
        AsText(Value);
        if (Value.IsWideString()) {
            const std::u16string s = Value.GetAsWideString();
            SetWide(Value, Piece(s, start, hasCount ? count : static_cast<int32_t>(s.size())));
        } else {
            const std::string s = Value.GetAsString();
            SetAnsi(Value, Piece(s, start, hasCount ? count : static_cast<int32_t>(s.size())));
        }
        return Value;
    }
    default: RaiseKVX(30131, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
}

KVXFieldType TKVXExprNodeStringFunction::GetDataType() {
    switch (Operator) {
    case keoConcat: return TKVXExprNode::GetDataType();
    case keoLength:
    case keoPos: return kftInteger;
    default: return StringResultType(Child(0)->GetDataType());
    }
}

int32_t TKVXExprNodeStringFunction::GetDataSize() {
    switch (Operator) {
    case keoConcat: {
        const KVXFieldType t = GetDataType();
        int32_t size = 0;
        for (int32_t i = 0; i < ChildCount(); ++i) size += CastChildTo(*this, i, t)->GetDataSize();
        return size;
    }
    case keoLength:
    case keoPos: return 0;
    case keoSubstring: {
        const int32_t size = Child(0)->GetDataSize();
        if (size != 0 || !IsStringBaseType(FieldTypeToBaseType(GetDataType()))) return size;
        return ChildCount() > 2 ? Child(2)->GetValue().VariantAsInteger() : kDefaultCastLength;
    }
    default: return Child(0)->GetDataSize();
    }
}

// ---- TKVXExprNodeDateFunction ----------------------------------------------------------------

TKVXExprNodeDateFunction::TKVXExprNodeDateFunction(KVXExprOperator op, std::unique_ptr<TKVXDatePattern> pattern)
    : TKVXExprNode(op), Formater(std::move(pattern)) {}

const TKVXVariant& TKVXExprNodeDateFunction::GetValue() {
    switch (Operator) {
    case keoNow:
        Value.Clear(btDateTime);
        Value.SetTimeStampFromDateTime(fw::Now());
        return Value;
    case keoCurrentDate:
        Value.Clear(btDate);
        Value.SetDateFromDateTime(fw::Date());
        return Value;
    case keoCurrentTime:
        Value.Clear(btTime);
        Value.SetTimeFromDateTime(fw::Time());
        return Value;
    case keoToDate: {
        const TKVXVariant& text = Child(0)->GetValue();
        if (text.IsNull()) {
            Value.SetNull(btDateTime);
            return Value;
        }
        const double d = Formater->Parse(text.GetAsString());
        double whole = 0;
        const double fraction = std::modf(d, &whole);
        if (fraction == 0) {
            Value.Clear(btDate);
            Value.SetDateFromDateTime(d);
        } else if (whole == 0) {
            Value.Clear(btTime);
            Value.SetTimeFromDateTime(d);
        } else {
            Value.Clear(btDateTime);
            Value.SetTimeStampFromDateTime(d);
        }
        return Value;
    }
    case keoToString: {
        const TKVXVariant& v = Child(0)->GetValue();
        if (v.IsNull()) {
            Value.SetNull(btString);
            return Value;
        }
        SetAnsi(Value, Formater->Format(v.VariantAsTimeStampFloat()));
        return Value;
    }
    default: RaiseKVX(30130, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
}

KVXFieldType TKVXExprNodeDateFunction::GetDataType() {
    switch (Operator) {
    case keoNow: return kftDateTime;
    case keoCurrentDate: return kftDate;
    case keoCurrentTime: return kftTime;
    case keoToDate: return Formater->Kind();
    case keoToString: return kftString;
    default: RaiseKVX(30287, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
}

int32_t TKVXExprNodeDateFunction::GetDataSize() { return Operator == keoToString ? Formater->MaxLength() : 0; }

// ---- TKVXExprNodeCast ------------------------------------------------------------------------

TKVXExprNodeCast::TKVXExprNodeCast(TKVXExprNodePtr operand, KVXFieldType targetType, TKVXExprNodePtr length)
    : TKVXExprNode(keoCast), TargetType(targetType) {
    if (!IsCastableFieldType(targetType))
        RaiseKVX(30077, "Cannot convert an expression to specified type: '%s'", {FieldTypeName(targetType)});
    AddChild(std::move(operand));
    if (length) LengthExpr = AddChild(std::move(length));
}

const TKVXVariant& TKVXExprNodeCast::GetValue() {
    const KVXBaseType target = FieldTypeToBaseType(TargetType);
    Value.Assign(Child(0)->GetValue(), true);
    if (Value.IsNull()) {
        Value.SetNull(target);
        return Value;
    }
    if (!IsStringTarget(TargetType)) {
        Value.SetDataType(target);
        return Value;
    }
    const int32_t max = LengthExpr ? LengthExpr->GetValue().VariantAsInteger() : kDefaultCastLength;
    if (IsWideStringBaseType(target)) {
        std::u16string s = Value.GetAsWideString();
        if (max >= 0 && s.size() > static_cast<size_t>(max)) s.resize(static_cast<size_t>(max));
        SetWide(Value, s);
    } else {
        std::string s = Value.GetAsString();
        if (max >= 0 && s.size() > static_cast<size_t>(max)) s.resize(static_cast<size_t>(max));
        SetAnsi(Value, s);
    }
    if (Value.BaseType != target) Value.SetDataType(target);
    return Value;
}

int32_t TKVXExprNodeCast::GetDataSize() {
    if (LengthExpr) return LengthExpr->GetValue().VariantAsInteger();
    if (!IsStringTarget(TargetType)) return 0;
    const KVXFieldType t = Child(0)->GetDataType();
    switch (t) {
    case kftChar:
    case kftString:
    case kftWideChar:
    case kftWideString:
    case kftBytes:
    case kftVarBytes:
    case kftBlob:
    case kftGraphic: return Child(0)->GetDataSize();
    case kftShortInt:
    case kftAutoIncShortInt: return 4;
    case kftSmallInt:
    case kftAutoIncSmallInt: return 6;
    case kftInteger:
    case kftAutoInc:
    case kftAutoIncInteger: return 11;
    case kftLargeInt:
    case kftAutoIncLargeInt: return 20;
    case kftByte:
    case kftAutoIncByte: return 3;
    case kftWord:
    case kftAutoIncWord: return 5;
    case kftCardinal:
    case kftAutoIncCardinal: return 10;
    case kftSingle:
    case kftFloat:
    case kftExtended: return 26;
    case kftLogical: return 5;
    case kftCurrency: return 21;
    case kftDate:
    case kftTime:
    case kftDateTime:
    case kftTimeStamp: return 26;
    case kftMemo:
    case kftFormattedMemo:
    case kftWideMemo: return 4096;
    case kftGuid: return 38;
    default: RaiseKVX(30466, "Unsupported data type '%s'", {FieldTypeName(t)});
    }
}

// ---- TKVXExprNodeCase ------------------------------------------------------------------------

void TKVXExprNodeCase::SetInput(TKVXExprNodePtr input) { InputExpr = AddChild(std::move(input)); }

void TKVXExprNodeCase::AddWhen(TKVXExprNodePtr when, TKVXExprNodePtr then) {
    WhenList.push_back(AddChild(std::move(when)));
    ThenList.push_back(AddChild(std::move(then)));
}

void TKVXExprNodeCase::SetElse(TKVXExprNodePtr elseResult) { ElseResult = AddChild(std::move(elseResult)); }

const TKVXVariant& TKVXExprNodeCase::GetValue() {
    // A matched branch gives its result, a null result included; only when no branch matches
    // does ELSE decide. A searched condition that is null is not true.
    Value.SetNull();
    bool matched = false;
    if (InputExpr) {
        const TKVXVariant input(InputExpr->GetValue());
        for (size_t i = 0; i < WhenList.size() && !matched; ++i) {
            if (input.Compare(WhenList[i]->GetValue(), false, true, false) == kcrEqual) {
                Value.Assign(ThenList[i]->GetValue(), true);
                matched = true;
            }
        }
    } else {
        for (size_t i = 0; i < WhenList.size() && !matched; ++i) {
            const TKVXVariant& c = WhenList[i]->GetValue();
            if (!c.IsNull() && kvxexpr::AsBool(c)) {
                Value.Assign(ThenList[i]->GetValue(), true);
                matched = true;
            }
        }
    }
    if (!matched) {
        if (ElseResult)
            Value.Assign(ElseResult->GetValue(), true);
        else
            Value.SetNull();
    }
    return Value;
}

KVXFieldType TKVXExprNodeCase::GetDataType() {
    KVXFieldType t = kftNone;
    bool first = true;
    auto fold = [&](TKVXExprNode* n) {
        const KVXFieldType c = n->GetDataType();
        t = first ? c : CommonFieldType(t, c, KVXCommonVariant::Arithmetic);
        first = false;
    };
    for (TKVXExprNode* r : ThenList) fold(r);
    if (ElseResult) fold(ElseResult);
    if (t == kftNone) RaiseKVX(30283, "Cannot determine expression type");
    return t;
}

TKVXExprNode* TKVXExprNodeCase::WrapInCast(TKVXExprNode* result, KVXFieldType type) {
    for (int32_t i = 0; i < ChildCount(); ++i)
        if (Child(i) == result) return CastChildTo(*this, i, type);
    return result;
}

int32_t TKVXExprNodeCase::GetDataSize() {
    const KVXFieldType t = GetDataType();
    int32_t size = 0;
    for (TKVXExprNode*& r : ThenList) {
        r = WrapInCast(r, t);
        size = std::max(size, r->GetDataSize());
    }
    if (ElseResult) {
        ElseResult = WrapInCast(ElseResult, t);
        size = std::max(size, ElseResult->GetDataSize());
    }
    return size;
}

// ---- TKVXExprNodeSystem ----------------------------------------------------------------------

TKVXExprNodeSystem::TKVXExprNodeSystem() : TKVXExprNode(keoRowNum) {}

TKVXExprNodeSystem::TKVXExprNodeSystem(std::unique_ptr<TKVXCursor> table, std::string tableName,
                                       std::string fieldName, bool inMemory)
    : TKVXExprNode(keoLastAutoinc), TableName(std::move(tableName)), FieldName(std::move(fieldName)),
      InMemory(inMemory), Table(std::move(table)) {
    if (Table && Table->FieldDefs) fieldNo_ = Table->FieldDefs->IndexOf(FieldName);
    if (fieldNo_ < 0) RaiseKVX(30337, "Field '%s' not found", {FieldName});
    FieldType = Table->FieldDefs->Items(fieldNo_)->FieldType;
}

TKVXExprNodeSystem::~TKVXExprNodeSystem() = default;

const TKVXVariant& TKVXExprNodeSystem::GetValue() {
    switch (Operator) {
    case keoRowNum:
        Value.Clear(btInteger);
        Value.SetAsInteger(++RowCounter);
        return Value;
    case keoLastAutoinc: {
        const int64_t last = Table->LastAutoincValue(fieldNo_);
        Value.Clear(btLargeInt);
        Value.SetAsInt64(last);
        Value.SetDataType(FieldTypeToBaseType(FieldType));
        return Value;
    }
    default: RaiseKVX(30338, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
}

KVXFieldType TKVXExprNodeSystem::GetDataType() { return Operator == keoRowNum ? KVXFieldType{kftInteger} : FieldType; }

// ---- TKVXExprNodeBlob ------------------------------------------------------------------------

TKVXExprNodeBlob::TKVXExprNodeBlob(TKVXExprNodePtr text) : TKVXExprNode(keoMimeToBin) { AddChild(std::move(text)); }

const TKVXVariant& TKVXExprNodeBlob::GetValue() {
    const TKVXVariant& text = Child(0)->GetValue();
    if (text.IsNull()) {
        Value.SetNull(btString);
        return Value;
    }
    std::string bytes = TStringFormat_MIME64::Instance().TextToBytes(text.GetAsString());
    // Decoded binary data (a picture) holds zero bytes, which a text value would end at: such a
    // value is kept whole as bytes, which a BLOB column takes as they are.
    if (bytes.find('\0') != std::string::npos) {
        Value.SetBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), btBlob, true);
        return Value;
    }
    SetAnsi(Value, bytes);
    return Value;
}
