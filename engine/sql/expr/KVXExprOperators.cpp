// The operators: comparisons with their null rules, the boolean operators and predicates with
// three-valued logic, arithmetic (checked: an integer result outside its type is refused, never
// wrapped) and the mathematical functions (an argument outside the domain is an engine error,
// never a NaN or an infinity).
//
// Null rules kept on purpose (screens rely on them): with raw null comparison a null operand
// makes =, <, >, <=, >= false and <> true; without it a null is less than every value and equal
// to another null. A null element of an IN list matches nothing.
#include "engine/sql/expr/KVXExprNode.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/values/KVXLike.h"
#include "platform/os/Collation.h"
#include "platform/os/ProcessState.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>
#include <limits>

using namespace kvxexpr;

namespace {

template <class T> T LoadAs(const uint8_t* p) {
    T x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
template <class T> T LoadAs(const TKVXVariant& v) { return LoadAs<T>(v.Buffer); }

// Equal, less or greater; two unordered doubles (a NaN) count as equal, as the engine's order has it.
template <class T> int32_t Order(T a, T b) { return a < b ? kcrLess : b < a ? kcrGreater : kcrEqual; }

bool IsAnsiText(const TKVXVariant& v) { return v.BaseType == btString || v.BaseType == btChar; }

// The text of an ANSI value in place, up to its terminator.
std::string_view AnsiView(const TKVXVariant& v) {
    const char* p = reinterpret_cast<const char*>(v.Buffer);
    return std::string_view(p, strnlen(p, static_cast<size_t>(v.Size)));
}

[[noreturn]] void RaiseFloatFault(const char* text) { RaiseKVXRuntimeError(text); }

constexpr const char* kFloatDivByZeroText = "Floating point division by zero";
constexpr const char* kFloatOverflowText = "Floating point overflow";

// A double result of a mathematical function: a NaN or an infinity from finite arguments is the
// fault the processor trapped.
double CheckedResult(double r) {
    if (std::isnan(r)) RaiseFloatFault(kInvalidOpText);
    if (std::isinf(r)) RaiseFloatFault(kFloatOverflowText);
    return r;
}

// A whole number of a double, refused when it does not fit 32 bits.
int32_t ToInt32(double r) {
    if (std::isnan(r) || r < -2147483648.0 || r > 2147483647.0) RaiseKVXRuntimeError(kIntOverflowText);
    return static_cast<int32_t>(r);
}

} // namespace

namespace kvxexpr {

void CheckIntegerRange(KVXBaseType t, __int128 v) {
    __int128 lo = 0, hi = 0;
    switch (t) {
    case btShortInt: lo = INT8_MIN, hi = INT8_MAX; break;
    case btSmallInt: lo = INT16_MIN, hi = INT16_MAX; break;
    case btInteger: lo = INT32_MIN, hi = INT32_MAX; break;
    case btLargeInt: lo = INT64_MIN, hi = INT64_MAX; break;
    case btByte: lo = 0, hi = UINT8_MAX; break;
    case btWord: lo = 0, hi = UINT16_MAX; break;
    case btCardinal: lo = 0, hi = UINT32_MAX; break;
    default: return;
    }
    if (v < lo || v > hi) RaiseKVXRuntimeError(kIntOverflowText);
}

} // namespace kvxexpr

namespace {

// Whether two ANSI texts add as an ANSI text (a concatenation).
bool TextsAddAsText() {
    static const bool asText = CommonBaseType(btString, btString, KVXCommonVariant::Arithmetic) == btString;
    return asText;
}

} // namespace

namespace kvxexpr {

bool JoinAnsiTexts(TKVXVariant& text, const TKVXVariant& term) {
    if (TKVXExprNodeArithmetic::ConcatenationThroughCopies || text.IsNull() || term.IsNull() ||
        text.BaseType != btString || term.BaseType != btString || !TextsAddAsText())
        return false;
    // Their characters up to each terminator, joined, as the value's Add joins them (an empty
    // result is null), without its copies through strings.
    const size_t a = text.Size > 0 ? strnlen(reinterpret_cast<const char*>(text.Buffer), static_cast<size_t>(text.Size)) : 0;
    const size_t b = term.Size > 0 ? strnlen(reinterpret_cast<const char*>(term.Buffer), static_cast<size_t>(term.Size)) : 0;
    char local[256];
    std::string large;
    char* joined = local;
    if (a + b > sizeof local) {
        large.resize(a + b);
        joined = large.data();
    }
    std::memcpy(joined, text.Buffer, a);
    std::memcpy(joined + a, term.Buffer, b);
    text.VariantFromString(std::string_view(joined, a + b));
    return true;
}

} // namespace kvxexpr

namespace {

// acc + term, acc * term in their common type, refusing an integer result outside it.
void CheckedAdd(TKVXVariant& acc, const TKVXVariant& term) {
    if (!acc.IsNull() && !term.IsNull()) {
        const KVXBaseType t = CommonBaseType(acc.BaseType, term.BaseType, KVXCommonVariant::Arithmetic);
        if (IsWholeNumberBaseType(t))
            CheckIntegerRange(t, static_cast<__int128>(acc.VariantAsInt64()) + term.VariantAsInt64());
    }
    acc.Add(term);
}

void CheckedMultiply(TKVXVariant& acc, const TKVXVariant& term) {
    if (!acc.IsNull() && !term.IsNull()) {
        const KVXBaseType t = CommonBaseType(acc.BaseType, term.BaseType, KVXCommonVariant::Arithmetic);
        if (IsWholeNumberBaseType(t))
            CheckIntegerRange(t, static_cast<__int128>(acc.VariantAsInt64()) * term.VariantAsInt64());
    }
    acc.Multiply(term);
}

void CheckedNegate(TKVXVariant& v) {
    if (!v.IsNull() && IsWholeNumberBaseType(v.BaseType)) CheckIntegerRange(v.BaseType, -static_cast<__int128>(v.VariantAsInt64()));
    v.Negate();
}

} // namespace

// ---- TKVXExprNodeComparison ------------------------------------------------------------------

TKVXExprNodeComparison::TKVXExprNodeComparison(KVXExprOperator op, TKVXExprNodePtr left, TKVXExprNodePtr right,
                                               bool rawNullCompare, bool ignoreCase, bool partialCompare)
    : TKVXExprNode(op), RawNullCompare(rawNullCompare) {
    IsComparisonNode = true;
    IgnoreCase = ignoreCase;
    PartialCompare = partialCompare;
    Value.Clear(btLogical);
    Children.Edit().reserve(2);
    AddChild(std::move(left));
    AddChild(std::move(right));
}

namespace {
// An operand that may read as ANSI text in place: a constant, an ANSI field, a SUBSTRING of one.
bool MayReadTextInPlace(const TKVXExprNode* node) {
    if (node->IsConstant()) return node->Value.BaseType == btString;
    if (node->Operator == keoSubstring && node->ChildCount() > 0) node = node->Child(0);
    return node->IsField() && static_cast<const TKVXExprNodeField*>(node)->BaseType == btString;
}
} // namespace

namespace {
// The types whose values a comparison reads natively: whole numbers, doubles, and dates and
// times (these only against their own type).
bool IsWholeNumberType(KVXBaseType t) {
    return t == btShortInt || t == btSmallInt || t == btInteger || t == btLargeInt || t == btByte || t == btWord ||
           t == btCardinal;
}
bool IsNativeNumberType(KVXBaseType t) {
    return IsWholeNumberType(t) || t == btFloat || t == btDate || t == btTime;
}
int32_t NativeNumberSize(KVXBaseType t) {
    switch (t) {
    case btShortInt:
    case btByte: return 1;
    case btSmallInt:
    case btWord: return 2;
    case btLargeInt:
    case btFloat: return 8;
    default: return 4;
    }
}
// The range of a whole-number type.
void WholeRange(KVXBaseType t, int64_t& lo, int64_t& hi) {
    switch (t) {
    case btShortInt: lo = INT8_MIN, hi = INT8_MAX; return;
    case btSmallInt: lo = INT16_MIN, hi = INT16_MAX; return;
    case btInteger: lo = INT32_MIN, hi = INT32_MAX; return;
    case btByte: lo = 0, hi = UINT8_MAX; return;
    case btWord: lo = 0, hi = UINT16_MAX; return;
    case btCardinal: lo = 0, hi = UINT32_MAX; return;
    default: lo = INT64_MIN, hi = INT64_MAX; return;
    }
}
bool WholeFits(KVXBaseType from, KVXBaseType into) {
    int64_t a, b, c, d;
    WholeRange(from, a, b);
    WholeRange(into, c, d);
    return a >= c && b <= d;
}
// A value of a native number type read from its bytes, as the value's conversions read it.
[[gnu::always_inline]] inline int64_t WholeAt(const uint8_t* p, KVXBaseType t) {
    switch (t) {
    case btInteger:
    case btDate:
    case btTime: return LoadAs<int32_t>(p);
    case btLargeInt: return LoadAs<int64_t>(p);
    case btSmallInt: return LoadAs<int16_t>(p);
    case btShortInt: return LoadAs<int8_t>(p);
    case btByte: return LoadAs<uint8_t>(p);
    case btWord: return LoadAs<uint16_t>(p);
    default: return LoadAs<uint32_t>(p);
    }
}
[[gnu::always_inline]] inline double FloatAt(const uint8_t* p, KVXBaseType t) {
    // A whole number becomes the double nearest to it, as converting it through a long double
    // (which holds every 64-bit whole number exactly) gives.
    return t == btFloat ? LoadAs<double>(p) : static_cast<double>(WholeAt(p, t));
}
} // namespace

TKVXExprNodeComparison::NumberOperand TKVXExprNodeComparison::NumberOperandOf(const TKVXExprNode* node) {
    if (node->IsConstant()) {
        const KVXBaseType t = node->Value.BaseType;
        if (IsNativeNumberType(t)) return {1, t, NativeNumberSize(t), node};
    } else if (node->IsField()) {
        const KVXBaseType t = static_cast<const TKVXExprNodeField*>(node)->BaseType;
        if (IsNativeNumberType(t)) return {2, t, NativeNumberSize(t), node};
    }
    return {};
}

[[gnu::always_inline]] inline bool TKVXExprNodeComparison::TextOperandsInPlace() {
    if (Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) {
        shapeOf_[0] = Child(0);
        shapeOf_[1] = Child(1);
        textShape_ = MayReadTextInPlace(Child(0)) && MayReadTextInPlace(Child(1));
        textOperand_[0] = textShape_ ? TextOperandOf(Child(0)) : TextOperand{};
        textOperand_[1] = textShape_ ? TextOperandOf(Child(1)) : TextOperand{};
        inPlaceForm_ = textShape_ && textOperand_[0].Kind != 0 && textOperand_[1].Kind != 0 && Quantifier == 0 &&
                       !PartialCompare && (Operator == keoEqual || Operator == keoNotEqual);
        // Two numbers compared natively where the value's comparison would convert both to a
        // common type that holds every value of each exactly (or to a double, as it does).
        numberForm_ = false;
        numberOperand_[0] = NumberOperandOf(Child(0));
        numberOperand_[1] = NumberOperandOf(Child(1));
        const KVXBaseType a = numberOperand_[0].Type, b = numberOperand_[1].Type;
        if (numberOperand_[0].Kind != 0 && numberOperand_[1].Kind != 0 && Operator >= keoEqual &&
            Operator <= keoLessOrEqual) {
            const KVXBaseType common = a == b ? a : CommonBaseType(a, b, KVXCommonVariant::Comparison);
            if (common == btFloat && (a == btFloat || IsWholeNumberType(a)) && (b == btFloat || IsWholeNumberType(b))) {
                numberForm_ = true;
                numbersAsFloat_ = true;
            } else if (IsWholeNumberType(common) && IsWholeNumberType(a) && IsWholeNumberType(b) &&
                       WholeFits(a, common) && WholeFits(b, common)) {
                numberForm_ = true;
                numbersAsFloat_ = false;
            } else if (a == b && (a == btDate || a == btTime)) {
                numberForm_ = true;
                numbersAsFloat_ = false;
            }
        }
    }
    return textShape_;
}

namespace {
// The bytes of a number operand for the current row: false where it does not read natively
// now (a type other than the shape's, a field not bound to a record, a short value).
[[gnu::always_inline]] inline bool NumberBytesOf(uint8_t kind, KVXBaseType type, int32_t size,
                                                 const TKVXExprNode* node, const uint8_t*& bytes, bool& null) {
    if (kind == 1) {
        const TKVXVariant& v = node->Value;
        if (v.BaseType != type) return false;
        null = v.IsNull();
        if (null) return true;
        if (v.Size < size) return false;
        bytes = v.Buffer;
        return true;
    }
    const auto* field = static_cast<const TKVXExprNodeField*>(node);
    if (!field->RecordBuffer || field->BaseType != type) return false;
    null = field->TableFieldNo >= 0 && BitTest(field->TableFieldNo, field->RecordBuffer);
    if (null) return true;
    if (field->MemDataSize < size) return false;
    bytes = field->RecordBuffer + field->FieldOffset;
    return true;
}
} // namespace

[[gnu::always_inline]] inline int8_t TKVXExprNodeComparison::NumberTruth() {
    TextOperandsInPlace();
    if (!numberForm_ || NumbersThroughValues || Quantifier != 0 || PartialCompare) return -2;
    const NumberOperand& x = numberOperand_[0];
    const NumberOperand& y = numberOperand_[1];
    const uint8_t *a = nullptr, *b = nullptr;
    bool aNull = false, bNull = false;
    if (!NumberBytesOf(x.Kind, x.Type, x.Size, x.Node, a, aNull) ||
        !NumberBytesOf(y.Kind, y.Type, y.Size, y.Node, b, bNull))
        return -2;
    int32_t outcome;
    if (aNull || bNull) {
        // As the value's comparison orders nulls, with or without keeping them apart.
        outcome = aNull ? (bNull ? kcrBothNull : kcrFirstNull) : kcrSecondNull;
        if (!RawNullCompare)
            outcome = outcome == kcrFirstNull ? kcrLess : outcome == kcrSecondNull ? kcrGreater : kcrEqual;
    } else if (numbersAsFloat_) {
        outcome = Order(FloatAt(a, x.Type), FloatAt(b, y.Type));
    } else {
        outcome = Order(WholeAt(a, x.Type), WholeAt(b, y.Type));
    }
    switch (Operator) {
    case keoEqual: return outcome == kcrEqual ? 1 : 0;
    case keoNotEqual: return outcome != kcrEqual ? 1 : 0;
    case keoGreater: return outcome == kcrGreater ? 1 : 0;
    case keoLess: return outcome == kcrLess ? 1 : 0;
    case keoGreaterOrEqual: return outcome == kcrGreater || outcome == kcrEqual ? 1 : 0;
    case keoLessOrEqual: return outcome == kcrLess || outcome == kcrEqual ? 1 : 0;
    default: return -2;
    }
}

TKVXExprNodeComparison::TextOperand TKVXExprNodeComparison::TextOperandOf(TKVXExprNode* node) {
    TextOperand operand;
    if (node->IsConstant()) return {1, node};
    if (node->IsField()) return {2, node};
    if (node->Operator != keoSubstring) return operand;
    // Only literal bounds are kept: a parameter's value may change between two runs of the
    // statement without a new binding. Anything else reads through AnsiTextView on every row.
    const int32_t n = node->ChildCount();
    if (n < 2 || n > 3 || !node->Child(0)->IsField()) return operand;
    int32_t bounds[2] = {0, -1};
    for (int32_t i = 1; i < n; ++i) {
        const TKVXExprNode* bound = node->Child(i);
        const TKVXVariant& v = bound->Value;
        if (!bound->IsConstant() || dynamic_cast<const TKVXExprNodeParam*>(bound) || v.BaseType != btInteger ||
            v.IsNull() || v.Size < static_cast<int32_t>(sizeof(int32_t)))
            return operand;
        std::memcpy(&bounds[i - 1], v.Buffer, sizeof(int32_t));
    }
    // A start below 1 counts as 1; a negative count gives the empty text; no count, the rest.
    operand.Kind = 3;
    operand.Node = node->Child(0);
    operand.From = bounds[0] < 1 ? 0 : static_cast<int64_t>(bounds[0]) - 1;
    operand.Count = n == 3 ? (bounds[1] < 0 ? 0 : bounds[1]) : -1;
    return operand;
}

namespace {
// The length of a text up to its terminator within `limit` bytes; a short piece (a SUBSTRING of
// a few characters, a short parameter) is searched in line.
// The lowest flagged byte of (w - 0x01..) & ~w & 0x80.. is the first zero byte of w (the bytes
// read in memory order); a flag above it may be false, never one below it.
inline uint64_t ZeroBytes64(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return (w - 0x0101010101010101ULL) & ~w & 0x8080808080808080ULL;
}
inline uint32_t ZeroBytes32(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    return (w - 0x01010101U) & ~w & 0x80808080U;
}
[[gnu::always_inline]] inline size_t TerminatedLength(const char* p, size_t limit) {
    if (limit > 16) return strnlen(p, limit);
    if (limit >= 8) {
        // Whole words from the start, then the last eight bytes before the limit, which may
        // overlap bytes already known to be no terminator: its first zero byte is the first
        // one past them.
        size_t n = 0;
        for (; n + 8 <= limit; n += 8)
            if (const uint64_t zero = ZeroBytes64(p + n)) return n + static_cast<size_t>(__builtin_ctzll(zero) >> 3);
        if (n == limit) return n;
        const size_t tail = limit - 8;
        const uint64_t zero = ZeroBytes64(p + tail);
        return zero != 0 ? tail + static_cast<size_t>(__builtin_ctzll(zero) >> 3) : limit;
    }
    if (limit >= 4) {
        // The same with two words of four bytes.
        if (const uint32_t zero = ZeroBytes32(p)) return static_cast<size_t>(__builtin_ctz(zero) >> 3);
        const size_t tail = limit - 4;
        const uint32_t zero = ZeroBytes32(p + tail);
        return zero != 0 ? tail + static_cast<size_t>(__builtin_ctz(zero) >> 3) : limit;
    }
    // One to three bytes: at most three tests, without a loop.
    if (limit == 0 || p[0] == 0) return 0;
    if (limit == 1 || p[1] == 0) return 1;
    return limit == 2 || p[2] == 0 ? 2 : 3;
}
} // namespace

[[gnu::always_inline]] inline bool TKVXExprNodeComparison::ReadTextOperand(const TextOperand& operand, TKVXExprNode* node,
                                                    std::string_view& text) {
    switch (operand.Kind) {
    case 1: {
        // A constant's text up to its terminator (a parameter's value is reread in place).
        const TKVXVariant& v = operand.Node->Value;
        if (v.BaseType != btString || v.IsNull()) return false;
        const char* bytes = reinterpret_cast<const char*>(v.Buffer);
        text = std::string_view(bytes, v.Size > 0 ? TerminatedLength(bytes, static_cast<size_t>(v.Size)) : 0);
        return true;
    }
    case 3: {
        // The piece of a record-bound ANSI field: only the bytes up to the piece's end are
        // searched for the terminator.
        if (TKVXExprNodeStringFunction::TextPiecesThroughCopies) return false;
        const auto* field = static_cast<const TKVXExprNodeField*>(operand.Node);
        if (!field->RecordBuffer || field->BaseType != btString) return false;
        if (field->TableFieldNo >= 0 && BitTest(field->TableFieldNo, field->RecordBuffer)) return false;
        const char* bytes = reinterpret_cast<const char*>(field->RecordBuffer + field->FieldOffset);
        int64_t limit = field->MemDataSize > 0 ? field->MemDataSize : 0;
        if (operand.Count >= 0 && operand.From + operand.Count < limit) limit = operand.From + operand.Count;
        if (operand.From >= limit) {
            text = std::string_view();
            return true;
        }
        const size_t length = TerminatedLength(bytes, static_cast<size_t>(limit));
        text = length > static_cast<size_t>(operand.From)
                   ? std::string_view(bytes + operand.From, length - static_cast<size_t>(operand.From))
                   : std::string_view();
        return true;
    }
    default:
        return AnsiTextView(node, text);
    }
}

void TKVXExprNodeComparison::PrepareAfterBind() {
    shapeOf_[0] = shapeOf_[1] = nullptr;
    // An ANSI field compared with a wide constant compares as ANSI text (the index keys do).
    if (ChildCount() != 2) return;
    for (int32_t i = 0; i < 2; ++i) {
        TKVXExprNode* field = Child(i);
        TKVXExprNode* constant = Child(1 - i);
        // The value's type first: mostly no wide text, and the node kinds are not asked then.
        if (!constant->Value.IsWideString() || !field->IsField() || !constant->IsConstant()) continue;
        const KVXFieldType ft = static_cast<TKVXExprNodeField*>(field)->FieldType;
        if (ft == kftChar || ft == kftString || ft == kftGuid) constant->Value.SetDataType(btString);
    }
}

inline bool TKVXExprNodeComparison::InPlaceTextOutcome(int32_t& outcome) {
    // Two non-null ANSI texts read in place (a filter's field or piece of one against a
    // parameter): what the comparison of their values gives, without making the values.
    std::string_view a, b;
    if (Quantifier != 0 || PartialCompare || !TextOperandsInPlace() || OperandsThroughValues ||
        TextsThroughValueCompare)
        return false;
    if (TextViewsFoundPerRow ? !(AnsiTextView(Child(0), a) && AnsiTextView(Child(1), b))
                             : !(ReadTextOperand(textOperand_[0], Child(0), a) &&
                                 ReadTextOperand(textOperand_[1], Child(1), b)))
        return false;
    if ((Operator == keoEqual || Operator == keoNotEqual) && !EqualTextsThroughCompare) {
        outcome = os::CollateEqual(a, b, IgnoreCase) ? kcrEqual : kcrLess;
        return true;
    }
    const int order = os::CollateCompare(a, b, IgnoreCase);
    outcome = order < 0 ? kcrLess : order > 0 ? kcrGreater : kcrEqual;
    return true;
}

int8_t TKVXExprNodeComparison::Truth() {
    if (const int8_t t = NumberTruth(); t != -2) return t;
    int32_t outcome;
    if (InPlaceTextOutcome(outcome)) {
        // A filter's equality mostly: answered without the call.
        if (Operator == keoEqual) return outcome == kcrEqual ? 1 : 0;
        return ExprComparisonHolds(Operator, outcome) ? 1 : 0;
    }
    return TKVXExprNode::Truth();
}

[[gnu::always_inline]] inline int8_t TKVXExprNodeComparison::ConjunctTruth() {
    // What Truth gives, with the checks the AND made for its whole pass left out.
    if (const int8_t t = NumberTruth(); t != -2) return t;
    if (Quantifier != 0 || PartialCompare || (Operator != keoEqual && Operator != keoNotEqual) ||
        !TextOperandsInPlace())
        return Truth();
    std::string_view a, b;
    if (!ReadTextOperand(textOperand_[0], Child(0), a) || !ReadTextOperand(textOperand_[1], Child(1), b))
        return TKVXExprNode::Truth();
    return os::CollateEqual(a, b, IgnoreCase) == (Operator == keoEqual) ? 1 : 0;
}

namespace {
// Whether ReadTextOperand reads the operand of kind 1, 2 or 3 in place for the current record
// (a constant or a field's text, not null; a piece not sent through copies); false for kind 0.
[[gnu::always_inline]] inline bool OperandReadsInPlace(uint8_t kind, const TKVXExprNode* node) {
    if (kind == 1) {
        const TKVXVariant& v = node->Value;
        return v.BaseType == btString && !v.IsNull();
    }
    if (kind == 0 || (kind == 3 && TKVXExprNodeStringFunction::TextPiecesThroughCopies)) return false;
    const auto* field = static_cast<const TKVXExprNodeField*>(node);
    return field->RecordBuffer && field->BaseType == btString &&
           !(field->TableFieldNo >= 0 && BitTest(field->TableFieldNo, field->RecordBuffer));
}
} // namespace

[[gnu::always_inline]] inline bool TKVXExprNodeComparison::ConjunctReadsInPlace() {
    // The conditions under which ConjunctTruth's reading in place succeeds for both operands,
    // without finding the texts' lengths or comparing them. A shape not worked out for the
    // current children answers false (ConjunctTruth works it out again when it is asked).
    if (!InPlaceFormAskedPerRow) {
        if (!inPlaceForm_ || Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) return false;
    } else if (!textShape_ || Quantifier != 0 || PartialCompare || (Operator != keoEqual && Operator != keoNotEqual) ||
               Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) {
        return false;
    }
    return OperandReadsInPlace(textOperand_[0].Kind, textOperand_[0].Node) &&
           OperandReadsInPlace(textOperand_[1].Kind, textOperand_[1].Node);
}

[[gnu::always_inline]] inline int8_t TKVXExprNodeComparison::InPlaceConjunctTruth() {
    // ConjunctTruth without its ways out: reading an operand of kind 1, 2 or 3 in place fails
    // exactly where ConjunctReadsInPlace answers false, and raises nowhere.
    if (!InPlaceFormAskedPerRow) {
        if (!inPlaceForm_ || Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) return -2;
    } else if (!textShape_ || Quantifier != 0 || PartialCompare || (Operator != keoEqual && Operator != keoNotEqual) ||
               Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1] || textOperand_[0].Kind == 0 ||
               textOperand_[1].Kind == 0) {
        return -2;
    }
    std::string_view a, b;
    if (!ReadTextOperand(textOperand_[0], Child(0), a) || !ReadTextOperand(textOperand_[1], Child(1), b)) return -2;
    return os::CollateEqual(a, b, IgnoreCase) == (Operator == keoEqual) ? 1 : 0;
}

namespace {
// The definition placing a record-bound ANSI field of the table whose definitions `fields` are
// where it is bound (its memory form where the node reads it, its stored form no longer than
// that); none for any other field. The count is asked of the list itself: no definitions list
// counts its items another way.
[[gnu::always_inline]] inline const TKVXFieldDef* StoredPlaceOf(const TKVXExprNode* node, const TKVXFieldDefs& fields) {
    const auto* field = static_cast<const TKVXExprNodeField*>(node);
    if (!field->RecordBuffer || field->BaseType != btString) return nullptr;
    const int32_t no = field->TableFieldNo;
    if (no < 0 || no >= fields.TKVXMetaObjectDefs::Count()) return nullptr;
    const TKVXFieldDef* def = fields.Items(no);
    if (def->MemOffset != field->FieldOffset || def->MemDataSize != field->MemDataSize || def->DiskDataSize < 0 ||
        def->DiskDataSize > def->MemDataSize)
        return nullptr;
    return def;
}

// Whether an operand of kind 1, 2 or 3 reads in place for the record given as stored: a text
// constant, or a field placed where it is bound and not null in the stored record (which
// begins with the null bitmap of the memory record). Reading it there then succeeds.
[[gnu::always_inline]] inline bool StoredOperandReads(uint8_t kind, const TKVXExprNode* node, const uint8_t* stored,
                                                      const TKVXFieldDefs& fields) {
    if (kind == 1) {
        const TKVXVariant& v = node->Value;
        return v.BaseType == btString && !v.IsNull();
    }
    if (kind != 2 && kind != 3) return false;
    if (kind == 3 && TKVXExprNodeStringFunction::TextPiecesThroughCopies) return false;
    return StoredPlaceOf(node, fields) && !BitTest(static_cast<const TKVXExprNodeField*>(node)->TableFieldNo, stored);
}

// The text an operand of kind 1, 2 or 3 reads, read from the record given as stored (false
// where it does not read in place there). A field's memory form is its stored bytes followed by
// zeros: its text ends at the same byte when its end is searched within the stored bytes only.
[[gnu::always_inline]] inline bool StoredOperandText(uint8_t kind, const TKVXExprNode* node, int64_t from,
                                                     int64_t count, const uint8_t* stored, const TKVXFieldDefs& fields,
                                                     std::string_view& text) {
    if (kind == 1) {
        const TKVXVariant& v = node->Value;
        if (v.BaseType != btString || v.IsNull()) return false;
        const char* bytes = reinterpret_cast<const char*>(v.Buffer);
        text = std::string_view(bytes, v.Size > 0 ? TerminatedLength(bytes, static_cast<size_t>(v.Size)) : 0);
        return true;
    }
    if (kind != 2 && kind != 3) return false;
    if (kind == 3 && TKVXExprNodeStringFunction::TextPiecesThroughCopies) return false;
    const TKVXFieldDef* def = StoredPlaceOf(node, fields);
    if (!def || BitTest(static_cast<const TKVXExprNodeField*>(node)->TableFieldNo, stored)) return false;
    const char* bytes = reinterpret_cast<const char*>(stored + def->DiskOffset);
    if (kind == 2) {
        text = std::string_view(bytes, def->DiskDataSize > 0 ? strnlen(bytes, static_cast<size_t>(def->DiskDataSize)) : 0);
        return true;
    }
    int64_t limit = def->DiskDataSize;
    if (count >= 0 && from + count < limit) limit = from + count;
    if (from >= limit) {
        text = std::string_view();
        return true;
    }
    const size_t length = TerminatedLength(bytes, static_cast<size_t>(limit));
    text = length > static_cast<size_t>(from) ? std::string_view(bytes + from, length - static_cast<size_t>(from))
                                              : std::string_view();
    return true;
}
} // namespace

int8_t TKVXExprNodeComparison::StoredConjunctTruth(const uint8_t* stored, const TKVXFieldDefs& fields) {
    // InPlaceConjunctTruth's conditions, each operand read from the stored record.
    if (!InPlaceFormAskedPerRow) {
        if (!inPlaceForm_ || Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) return -2;
    } else if (!textShape_ || Quantifier != 0 || PartialCompare || (Operator != keoEqual && Operator != keoNotEqual) ||
               Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1] || textOperand_[0].Kind == 0 ||
               textOperand_[1].Kind == 0) {
        return -2;
    }
    const TextOperand& x = textOperand_[0];
    const TextOperand& y = textOperand_[1];
    std::string_view a, b;
    if (!StoredOperandText(x.Kind, x.Node, x.From, x.Count, stored, fields, a) ||
        !StoredOperandText(y.Kind, y.Node, y.From, y.Count, stored, fields, b))
        return -2;
    return os::CollateEqual(a, b, IgnoreCase) == (Operator == keoEqual) ? 1 : 0;
}

bool TKVXExprNodeComparison::ConjunctReadsStored(const uint8_t* stored, const TKVXFieldDefs& fields) {
    // ConjunctReadsInPlace's conditions, each operand asked of the stored record.
    if (!InPlaceFormAskedPerRow) {
        if (!inPlaceForm_ || Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) return false;
    } else if (!textShape_ || Quantifier != 0 || PartialCompare || (Operator != keoEqual && Operator != keoNotEqual) ||
               Child(0) != shapeOf_[0] || Child(1) != shapeOf_[1]) {
        return false;
    }
    return StoredOperandReads(textOperand_[0].Kind, textOperand_[0].Node, stored, fields) &&
           StoredOperandReads(textOperand_[1].Kind, textOperand_[1].Node, stored, fields);
}

const TKVXVariant& TKVXExprNodeComparison::GetValue() {
    if (Quantifier != 0) {
        auto* sub = Child(1)->IsSubquery() ? static_cast<TKVXExprNodeSubqueryBase*>(Child(1)) : nullptr;
        if (!sub) RaiseKVX(30117, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
        const TKVXVariant probe(Child(0)->GetValue());
        SetBool(Value, sub->SubqueryQuantified(probe, Operator, Quantifier));
        return Value;
    }
    if (const int8_t t = NumberTruth(); t != -2) {
        SetBool(Value, t > 0);
        return Value;
    }
    int32_t outcome;
    if (InPlaceTextOutcome(outcome)) {
        SetBool(Value, ExprComparisonHolds(Operator, outcome));
        return Value;
    }
    const TKVXVariant& l = Child(0)->GetValue();
    const TKVXVariant& r = Child(1)->GetValue();
    if (PartialCompare) {
        // A prefix comparison: the value must begin with the whole of the pattern (the
        // constant whose trailing "*" was taken off), so a shorter value never matches.
        const TKVXVariant& pattern = Child(1)->IsConstant() || !Child(0)->IsConstant() ? r : l;
        const int32_t limit = pattern.StringLength();
        outcome = VariantCompare(l.Buffer, l.Size, r.Buffer, r.Size, l.BaseType, r.BaseType, l.IsNull(), r.IsNull(),
                                 limit, IgnoreCase);
        if (!RawNullCompare) outcome = outcome == kcrFirstNull ? kcrLess : outcome == kcrSecondNull ? kcrGreater
                                                                         : outcome == kcrBothNull   ? kcrEqual
                                                                                                    : outcome;
    } else if (!l.IsNull() && !r.IsNull() && l.BaseType == r.BaseType &&
               (l.BaseType == btInteger || l.BaseType == btFloat || l.BaseType == btLargeInt)) {
        // The common case of a filter: two numbers of one type, compared in place.
        outcome = l.BaseType == btInteger  ? Order(LoadAs<int32_t>(l), LoadAs<int32_t>(r))
                  : l.BaseType == btFloat ? Order(LoadAs<double>(l), LoadAs<double>(r))
                                          : Order(LoadAs<int64_t>(l), LoadAs<int64_t>(r));
    } else if (!l.IsNull() && !r.IsNull() && l.BaseType == btString && r.BaseType == btString &&
               !TextsThroughValueCompare) {
        // Two ANSI texts, up to their terminators, in the collation: what the value's Compare
        // does with them, without its dispatch.
        const auto* a = reinterpret_cast<const char*>(l.Buffer);
        const auto* b = reinterpret_cast<const char*>(r.Buffer);
        const int order = os::CollateCompare(std::string_view(a, strnlen(a, static_cast<size_t>(l.Size))),
                                             std::string_view(b, strnlen(b, static_cast<size_t>(r.Size))), IgnoreCase);
        outcome = order < 0 ? kcrLess : order > 0 ? kcrGreater : kcrEqual;
    } else {
        outcome = l.Compare(r, RawNullCompare, IgnoreCase, false);
    }
    SetBool(Value, ExprComparisonHolds(Operator, outcome));
    return Value;
}

// ---- TKVXExprNodeBoolean ---------------------------------------------------------------------

namespace {

// A logical value from a truth: 1 true, 0 false, -1 null.
const TKVXVariant& SetTruth(TKVXVariant& v, int8_t t) {
    if (t < 0)
        SetBoolNull(v);
    else
        SetBool(v, t > 0);
    return v;
}

} // namespace

TKVXExprNodeBoolean::TKVXExprNodeBoolean(KVXExprOperator op) : TKVXExprNode(op), Operand(btLogical) {
    Value.Clear(btLogical);
    IsConjunctionNode = op == keoAnd;
}

const TKVXVariant& TKVXExprNodeBoolean::GetValue() {
    switch (Operator) {
    case keoNot: {
        if (!LikeOrNotThroughValues) return SetTruth(Value, DisjunctionTruth());
        const TKVXVariant& v = Child(0)->GetValue();
        if (v.IsNull())
            SetBoolNull(Value);
        else
            SetBool(Value, !kvxexpr::AsBool(v));
        return Value;
    }
    case keoAnd: {
        // Every operand in order, stopping at the first false; a null operand makes a true AND null.
        auto conjunction = [this](auto truthOf) -> const TKVXVariant& {
            bool sawNull = false;
            for (auto& c : Children) {
                const int8_t t = truthOf(*c);
                if (t < 0) {
                    sawNull = true;
                } else if (t == 0) {
                    SetBool(Value, false);
                    return Value;
                }
            }
            if (sawNull)
                SetBoolNull(Value);
            else
                SetBool(Value, true);
            return Value;
        };
        if (!ConditionsThroughValues) {
            if (!ConjunctsThroughCalls && TKVXExprNodeComparison::ConjunctsInOnePass()) {
                return SetTruth(Value, ConjunctionTruth());
            }
            return conjunction([](TKVXExprNode& c) { return c.Truth(); });
        }
        return conjunction([](TKVXExprNode& c) -> int8_t {
            const TKVXVariant& v = c.GetValue();
            return v.IsNull() ? -1 : (kvxexpr::AsBool(v) ? 1 : 0);
        });
    }
    case keoOr: {
        if (!LikeOrNotThroughValues) return SetTruth(Value, DisjunctionTruth());
        bool sawNull = false;
        for (auto& c : Children) {
            const TKVXVariant& v = c->GetValue();
            if (v.IsNull()) {
                sawNull = true;
            } else if (kvxexpr::AsBool(v)) {
                SetBool(Value, true);
                return Value;
            }
        }
        if (sawNull)
            SetBoolNull(Value);
        else
            SetBool(Value, false);
        return Value;
    }
    case keoIn:
    case keoNotIn: {
        Operand.Assign(Child(0)->GetValue(), true);
        if (ChildCount() == 2)
            if (auto* sub = Child(1)->IsSubquery() ? static_cast<TKVXExprNodeSubqueryBase*>(Child(1)) : nullptr) {
                // Looked up among the sub-select's values: case respected, a null probe finds a
                // null, never null itself.
                const bool found = sub->SubqueryIn(Operand);
                SetBool(Value, Operator == keoIn ? found : !found);
                return Value;
            }
        if (Operand.IsNull()) {
            SetBoolNull(Value);
            return Value;
        }
        bool found = false;
        for (int32_t i = 1; i < ChildCount() && !found; ++i)
            found = Operand.Compare(Child(i)->GetValue(), true, true, false) == kcrEqual;
        SetBool(Value, Operator == keoIn ? found : !found);
        return Value;
    }
    case keoBetween:
    case keoNotBetween: {
        Operand.Assign(Child(0)->GetValue(), true);
        // The low bound is kept in a copy unless the high one is a constant (a parameter
        // mostly), whose value comes without evaluating anything that could change it.
        const bool textsInPlace = !TKVXExprNodeComparison::TextsThroughValueCompare;
        std::optional<TKVXVariant> lowCopy;
        if (!textsInPlace || !Child(2)->IsConstant()) lowCopy.emplace(Child(1)->GetValue());
        const TKVXVariant& low = lowCopy ? *lowCopy : Child(1)->GetValue();
        const TKVXVariant& high = Child(2)->GetValue();
        if (Operand.IsNull() || low.IsNull() || high.IsNull()) {
            SetBoolNull(Value);
            return Value;
        }
        int32_t a, b;
        if (textsInPlace && Operand.BaseType == btString && low.BaseType == btString && high.BaseType == btString) {
            // Three ANSI texts, up to their terminators, in the collation without case: what the
            // value's Compare does with them, without its dispatch.
            auto view = [](const TKVXVariant& v) {
                const auto* bytes = reinterpret_cast<const char*>(v.Buffer);
                return std::string_view(bytes, v.Size > 0 ? strnlen(bytes, static_cast<size_t>(v.Size)) : 0);
            };
            auto outcome = [](int order) { return order < 0 ? kcrLess : order > 0 ? kcrGreater : kcrEqual; };
            const std::string_view operand = view(Operand);
            a = outcome(os::CollateCompare(operand, view(low), true));
            b = outcome(os::CollateCompare(operand, view(high), true));
        } else {
            a = Operand.Compare(low, true, true, false);
            b = Operand.Compare(high, true, true, false);
        }
        const bool inside = (a == kcrGreater || a == kcrEqual) && (b == kcrLess || b == kcrEqual);
        SetBool(Value, Operator == keoBetween ? inside : !inside);
        return Value;
    }
    case keoLike:
    case keoNotLike: {
        if (!LikeOrNotThroughValues) {
            if (const int8_t t = LikeTruth(); t != -2) return SetTruth(Value, t);
        }
        // The pattern is another node: reading it leaves the value's result in place.
        const TKVXVariant& value = Child(0)->GetValue();
        const TKVXVariant& pattern = Child(1)->GetValue();
        if (value.IsNull() || pattern.IsNull()) {
            SetBoolNull(Value);
            return Value;
        }
        const KVXBaseType t = CommonBaseType(value.BaseType, pattern.BaseType, KVXCommonVariant::Arithmetic);
        if (!IsStringBaseType(t)) RaiseKVX(30120, "Not string argument in function '%s'", {"LIKE"});
        bool match;
        if (IsWideStringBaseType(t)) {
            match = LikeMatchWide(value.GetAsWideString(), pattern.GetAsWideString(), false);
        } else if (IsAnsiText(value) && IsAnsiText(pattern)) {
            match = LikeMatchAnsi(AnsiView(value), AnsiView(pattern), false);
        } else {
            match = LikeMatchAnsi(value.GetAsString(), pattern.GetAsString(), false);
        }
        SetBool(Value, Operator == keoLike ? match : !match);
        return Value;
    }
    case keoExists: {
        auto* sub = Child(0)->IsSubquery() ? static_cast<TKVXExprNodeSubqueryBase*>(Child(0)) : nullptr;
        if (!sub) RaiseKVX(30116, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
        SetBool(Value, sub->SubqueryExists());
        return Value;
    }
    case keoIsNull: SetBool(Value, Child(0)->GetValue().IsNull()); return Value;
    case keoIsNotNull: SetBool(Value, !Child(0)->GetValue().IsNull()); return Value;
    default: RaiseKVX(30116, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
}

inline bool TKVXExprNodeBoolean::ConjunctionInOnePass() const {
    return Operator == keoAnd && !ConditionsThroughValues && !ConjunctsThroughCalls &&
           TKVXExprNodeComparison::ConjunctsInOnePass();
}

int8_t TKVXExprNodeBoolean::ConjunctionTruth() {
    // Every operand in order, stopping at the first false; a null operand makes a true AND null.
    // A comparison answers through its ConjunctTruth in line; any other operand through Truth.
    //
    // A filter's records mostly fail on one and the same operand: the one that answered false
    // for the last record that failed is asked first. When it answers in place and false, and
    // every operand written before it answers this record in place too, AND is false: the
    // written order would reach a false at it or before it, with nothing on the way that could
    // raise or count (an answer in place reads the record and the constants, nothing else).
    // Otherwise the written order decides, the hinted operand's answer taken as it was.
    const int32_t count = ChildCount();
    const int32_t hinted = firstFalse_;
    int8_t hintedTruth = -2;
    if (hinted > 0 && hinted < count && !ConjunctsInWrittenOrder && Child(hinted)->IsComparisonNode) {
        hintedTruth = static_cast<TKVXExprNodeComparison*>(Child(hinted))->InPlaceConjunctTruth();
        if (hintedTruth == 0) {
            int32_t before = 0;
            for (; before < hinted; ++before) {
                TKVXExprNode* node = Child(before);
                if (!node->IsComparisonNode || !static_cast<TKVXExprNodeComparison*>(node)->ConjunctReadsInPlace())
                    break;
            }
            if (before == hinted) return 0;
        }
    }
    bool sawNull = false;
    for (int32_t i = 0; i < count; ++i) {
        TKVXExprNode* node = Child(i);
        const int8_t t = i == hinted && hintedTruth != -2 ? hintedTruth
                         : node->IsComparisonNode      ? static_cast<TKVXExprNodeComparison*>(node)->ConjunctTruth()
                                                       : node->Truth();
        if (t < 0) {
            sawNull = true;
        } else if (t == 0) {
            firstFalse_ = i;
            return 0;
        }
    }
    return sawNull ? -1 : 1;
}

bool TKVXExprNodeBoolean::StoredConjunctionFalse(const uint8_t* stored, const TKVXFieldDefs& fields) {
    // What ConjunctionTruth finds first, asked of the stored record: the hinted operand when
    // its look applies, otherwise the first operand of the written order. Either way, false in
    // place with every operand before it reading in place (none could raise or count) makes
    // AND false, as the pass over the decoded record would find it.
    if (!ConjunctionInOnePass()) return false;
    const int32_t count = ChildCount();
    if (count <= 0) return false;
    const int32_t hinted = firstFalse_;
    const int32_t asked = hinted > 0 && hinted < count && !ConjunctsInWrittenOrder ? hinted : 0;
    TKVXExprNode* node = Child(asked);
    if (!node->IsComparisonNode || static_cast<TKVXExprNodeComparison*>(node)->StoredConjunctTruth(stored, fields) != 0)
        return false;
    for (int32_t before = 0; before < asked; ++before) {
        TKVXExprNode* earlier = Child(before);
        if (!earlier->IsComparisonNode ||
            !static_cast<TKVXExprNodeComparison*>(earlier)->ConjunctReadsStored(stored, fields))
            return false;
    }
    // The pass in written order notes the operand it found false at.
    if (asked == 0) firstFalse_ = 0;
    return true;
}

int8_t TKVXExprNodeBoolean::Truth() {
    if (ConjunctionInOnePass()) return ConjunctionTruth();
    if (!LikeOrNotThroughValues) {
        switch (Operator) {
        case keoLike:
        case keoNotLike:
            if (const int8_t t = LikeTruth(); t != -2) return t;
            break;
        case keoOr:
        case keoNot: return DisjunctionTruth();
        default: break;
        }
    }
    return TKVXExprNode::Truth();
}

int8_t TKVXExprNodeBoolean::DisjunctionTruth() {
    // What the operands' values give (three-valued), each asked for its truth in order: NOT
    // turns true and false round; OR stops at the first true, and is null past a null without one.
    if (Operator == keoNot) {
        const int8_t t = Child(0)->Truth();
        return t < 0 ? -1 : t > 0 ? 0 : 1;
    }
    bool sawNull = false;
    for (const auto& c : Children) {
        const int8_t t = c->Truth();
        if (t > 0) return 1;
        if (t < 0) sawNull = true;
    }
    return sawNull ? -1 : 0;
}

void TKVXExprNodeBoolean::MakeLikeForm() {
    if (!like_) like_ = std::make_unique<TLikeForm>();
    TLikeForm& form = *like_;
    form.Text = Child(0);
    form.Pattern = Child(1);
    form.Operands = false;
    form.InPlace = false;
    form.Prefix = false;
    form.PatternBytes.clear();
    form.Matches.clear();
    const TKVXExprNode* text = Child(0);
    const TKVXExprNode* pattern = Child(1);
    if (!text->IsField() || static_cast<const TKVXExprNodeField*>(text)->BaseType != btString ||
        !pattern->IsConstant())
        return;
    form.Operands = true;
    const TKVXVariant& v = pattern->Value;
    if (v.BaseType != btString || v.IsNull() || v.Size <= 0) return;
    form.PatternBytes.assign(reinterpret_cast<const char*>(v.Buffer), static_cast<size_t>(v.Size));
    const std::string_view chars = AnsiView(v);
    const size_t percent = chars.find('%');
    const std::string_view literal = chars.substr(0, percent);
    if (percent != std::string_view::npos && chars.find_first_not_of('%', percent) != std::string_view::npos)
        return;
    if (literal.size() > 64) return;
    // The bytes each position matches, as the matcher compares a text byte with a pattern byte.
    form.Matches.resize(literal.size());
    for (size_t i = 0; i < literal.size(); ++i) {
        std::array<uint64_t, 4>& set = form.Matches[i];
        set = {};
        const auto wanted = static_cast<uint8_t>(literal[i]);
        for (uint32_t c = 1; c < 256; ++c)
            if (wanted == '_' || os::CollateCharEqual(static_cast<uint8_t>(c), wanted, false))
                set[c >> 6] |= uint64_t{1} << (c & 63);
    }
    form.Prefix = percent != std::string_view::npos;
    form.InPlace = true;
}

int8_t TKVXExprNodeBoolean::LikeTruth() {
    if (ChildCount() != 2) return -2;
    if (!like_ || like_->Text != Child(0) || like_->Pattern != Child(1)) MakeLikeForm();
    if (!like_->Operands) return -2;
    // The pattern as it is now (a parameter's may have been reread since).
    const TKVXVariant& p = Child(1)->Value;
    if (p.BaseType != btString || p.IsNull()) return -2;
    const size_t size = like_->PatternBytes.size();
    const char* bytes = reinterpret_cast<const char*>(p.Buffer);
    if (static_cast<size_t>(p.Size) != size ||
        (size <= 16 ? os::detail::FirstOtherShortByte(bytes, like_->PatternBytes.data(), size) != size
                    : std::memcmp(bytes, like_->PatternBytes.data(), size) != 0))
        MakeLikeForm();
    const TLikeForm& form = *like_;
    if (!form.InPlace) return -2;
    const auto* field = static_cast<const TKVXExprNodeField*>(Child(0));
    if (!field->RecordBuffer || field->BaseType != btString || field->MemDataSize < 0) return -2;
    if (field->TableFieldNo >= 0 && BitTest(field->TableFieldNo, field->RecordBuffer)) return -1;
    // The field's text ends at its first zero byte or at its size.
    const uint8_t* text = field->RecordBuffer + field->FieldOffset;
    const size_t limit = static_cast<size_t>(field->MemDataSize);
    const size_t n = form.Matches.size();
    bool match = n <= limit;
    for (size_t i = 0; match && i < n; ++i) {
        const uint8_t c = text[i];
        match = c != 0 && ((form.Matches[i][c >> 6] >> (c & 63)) & 1) != 0;
    }
    if (match && !form.Prefix) match = n == limit || text[n] == 0;
    return match == (Operator == keoLike) ? 1 : 0;
}

// ---- TKVXExprNodeArithmetic ------------------------------------------------------------------

const TKVXVariant& TKVXExprNodeArithmetic::Sum() {
    // A null term makes a numeric sum null wherever it stands; a text sum (a concatenation)
    // skips it.
    bool sawNull = false;
    Value.Assign(Child(0)->GetValue(), true);
    if (Value.IsNull()) sawNull = true;
    for (int32_t i = 1; i < ChildCount(); ++i) {
        const TKVXVariant& term = Child(i)->GetValue();
        if (term.IsNull()) sawNull = true;
        if (JoinAnsiTexts(Value, term)) continue;
        CheckedAdd(Value, term);
    }
    if (sawNull && !Value.IsNull() && !Value.IsString()) Value.SetNull();
    return Value;
}

const TKVXVariant& TKVXExprNodeArithmetic::Product() {
    Value.Assign(Child(0)->GetValue(), true);
    const TKVXVariant& term = Child(1)->GetValue();
    // Two floating-point values (a quantity times a price): their product, written where the
    // value's Multiply writes it (the copy of the first operand's 8 bytes), without its type
    // resolution and dispatch. A product that leaves the range of finite operands goes the
    // general way, which raises for it, and so does a NaN (its sign and payload depend on which
    // operand the multiplication takes first).
    if (!ProductsThroughValues && Value.BaseType == btFloat && term.BaseType == btFloat && !Value.IsNull() &&
        !term.IsNull() && Value.IsReference == 0 && Value.Size == 8 && term.Size == 8) {
        const double a = LoadAs<double>(Value), b = LoadAs<double>(term);
        const double r = a * b;
        if (!std::isnan(r) && (!std::isinf(r) || !std::isfinite(a) || !std::isfinite(b))) {
            std::memcpy(Value.Buffer, &r, sizeof r);
            return Value;
        }
    }
    CheckedMultiply(Value, term);
    return Value;
}

const TKVXVariant& TKVXExprNodeArithmetic::GetValue() {
    switch (Operator) {
    case keoAdd: return Sum();
    case keoNeg:
        Value.Assign(Child(0)->GetValue(), true);
        CheckedNegate(Value);
        return Value;
    case keoMul: return Product();
    case keoDiv:
        Value.Assign(Child(0)->GetValue(), true);
        Value.Divide(Child(1)->GetValue());
        return Value;
    default:
        if (Operator >= keoAbs && Operator <= keoSqrt) return MathFunction();
        RaiseKVX(30121, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
}

const TKVXVariant& TKVXExprNodeArithmetic::MathFunction() {
    switch (Operator) {
    case keoAbs:
        Value.Assign(Child(0)->GetValue(), true);
        if (!Value.IsNull() && Value.IsNumeric() && Value.GetAsDouble() < 0) CheckedNegate(Value);
        return Value;
    case keoSqr: {
        Value.Assign(Child(0)->GetValue(), true);
        TKVXVariant again(Child(0)->GetValue());
        CheckedMultiply(Value, again);
        return Value;
    }
    default: break;
    }
    const double x = Child(0)->GetValue().GetAsDouble(); // a null raises "Value is Null"
    Value.Clear(btNone);
    switch (Operator) {
    case keoAcos:
    case keoAsin:
        if (!(x >= -1.0 && x <= 1.0)) RaiseFloatFault(kInvalidOpText);
        Value.SetAsDouble(Operator == keoAcos ? std::acos(x) : std::asin(x));
        break;
    case keoAtan: Value.SetAsDouble(CheckedResult(std::atan(x))); break;
    case keoCos: Value.SetAsDouble(CheckedResult(std::cos(x))); break;
    case keoSin: Value.SetAsDouble(CheckedResult(std::sin(x))); break;
    case keoExp: Value.SetAsDouble(CheckedResult(std::exp(x))); break;
    case keoLog:
        if (x == 0) RaiseFloatFault(kFloatDivByZeroText);
        if (!(x > 0)) RaiseFloatFault(kInvalidOpText);
        Value.SetAsDouble(CheckedResult(std::log(x)));
        break;
    case keoSqrt:
        if (!(x >= 0)) RaiseFloatFault(kInvalidOpText);
        Value.SetAsDouble(CheckedResult(std::sqrt(x)));
        break;
    case keoPower: {
        const double y = Child(1)->GetValue().GetAsDouble();
        if (x == 0 && y < 0) RaiseFloatFault(kFloatDivByZeroText);
        Value.SetAsDouble(CheckedResult(std::pow(x, y)));
        break;
    }
    case keoCeil: Value.SetAsInteger(ToInt32(std::ceil(x))); break;
    case keoFloor: Value.SetAsInteger(ToInt32(std::floor(x))); break;
    case keoRound: {
        // Half to the even neighbour, whatever rounding mode the process runs in.
        double r = std::floor(x);
        const double diff = x - r;
        if (diff > 0.5 || (diff == 0.5 && std::fmod(r, 2.0) != 0)) r += 1;
        Value.SetAsInteger(ToInt32(r));
        break;
    }
    case keoSign: Value.SetAsInteger(x < 0 ? -1 : x > 0 ? 1 : 0); break;
    case keoRand: {
        const int32_t n = ToInt32(std::trunc(x));
        Value.SetAsInteger(n <= 0 ? 0 : static_cast<int32_t>(os::ProcessState::Current().Random(static_cast<uint32_t>(n))));
        break;
    }
    default: RaiseKVX(30121, "Unknown operator: '%s'", {ExprOperatorName(Operator)});
    }
    return Value;
}

KVXFieldType TKVXExprNodeArithmetic::GetDataType() {
    switch (Operator) {
    case keoNeg:
    case keoAbs:
    case keoSqr: return Child(0)->GetDataType();
    case keoAcos:
    case keoAsin:
    case keoAtan:
    case keoCos:
    case keoSin:
    case keoExp:
    case keoLog:
    case keoPower:
    case keoSqrt: return kftFloat;
    case keoCeil:
    case keoFloor:
    case keoRand:
    case keoRound:
    case keoSign: return kftInteger;
    default: return TKVXExprNode::GetDataType();
    }
}

bool ExprComparisonHolds(KVXExprOperator op, int32_t outcome) {
    switch (op) {
    case keoEqual: return outcome == kcrEqual;
    case keoNotEqual: return outcome != kcrEqual;
    case keoGreater: return outcome == kcrGreater;
    case keoLess: return outcome == kcrLess;
    case keoGreaterOrEqual: return outcome == kcrGreater || outcome == kcrEqual;
    case keoLessOrEqual: return outcome == kcrLess || outcome == kcrEqual;
    default: RaiseKVX(30117, "Unknown operator: '%s'", {ExprOperatorName(op)});
    }
}
