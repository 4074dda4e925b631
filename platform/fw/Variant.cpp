/*
 * Builds, converts, indexes and compares values whose type is known only at run time. The type
 * code decides which member holds the value: i_ for integers, booleans and scaled currency, d_ for
 * Single, Double and Date, s_ and w_ for the two kinds of text, arr_ with low_ for arrays. A
 * conversion first refuses arrays and Null, then switches on the code; text is parsed through the
 * SysUtils helpers and their currency and date counterparts. AsType is built on those conversions
 * and adds the range checks of the narrow integer types. Conversion failures are raised as
 * EVariantError, which equality relies on to treat values that cannot be converted as different.
 */
#include "platform/fw/Variant.h"

#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"
#include "platform/os/Format.h"
#include "platform/os/NumberText.h"

#include <cmath>
#include <limits>

namespace fw {

Variant Variant::Null() {
    Variant v;
    v.type_ = varNull;
    return v;
}

// Does no range check: the parameter types of the From functions below keep the value within the
// range of the code they pass.
Variant Variant::OfInteger(TVarType type, int64_t v) {
    Variant r;
    r.type_ = type;
    r.i_ = v;
    return r;
}
Variant Variant::FromShortInt(int8_t v) { return OfInteger(varShortInt, v); }
Variant Variant::FromSmallint(int16_t v) { return OfInteger(varSmallint, v); }
Variant Variant::FromInteger(int32_t v) { return OfInteger(varInteger, v); }
Variant Variant::FromInt64(int64_t v) { return OfInteger(varInt64, v); }
Variant Variant::FromByte(uint8_t v) { return OfInteger(varByte, v); }
Variant Variant::FromWord(uint16_t v) { return OfInteger(varWord, v); }
Variant Variant::FromLongWord(uint32_t v) { return OfInteger(varLongWord, v); }
// The float widens to double without loss, and the code varSingle is what later tells AsString to
// write 7 digits. With 15 digits, 0.1f would show as 0.100000001490116.
Variant Variant::FromSingle(float v) {
    Variant r;
    r.type_ = varSingle;
    r.d_ = v;
    return r;
}
Variant Variant::FromDouble(double v) { return Variant(v); }
Variant Variant::FromCurrency(Currency v) { return Variant(v); }
// A date shares d_ with the floating types, so only the type code tells it apart from a Double.
Variant Variant::FromDate(TDateTime v) {
    Variant r;
    r.type_ = varDate;
    r.d_ = v;
    return r;
}
Variant Variant::FromBoolean(bool v) { return Variant(v); }
Variant Variant::FromString(std::string v) { return Variant(std::move(v)); }
Variant Variant::FromOleStr(std::u16string v) { return Variant(std::move(v)); }

// The array bit is joined to the element code, but each element is a whole Variant with its own
// type, and nothing here holds later assignments to the declared one. Bounds 1..3 give 3 elements;
// a high bound below the low one gives an empty array.
Variant Variant::CreateArray(int low, int high, TVarType elementType) {
    Variant r;
    r.type_ = static_cast<TVarType>(varArray | (elementType & varTypeMask));
    r.low_ = low;
    int count = high >= low ? high - low + 1 : 0;
    Variant element;
    if ((elementType & varTypeMask) == varByte) element = FromByte(0);
    r.arr_.assign(static_cast<size_t>(count), element);
    return r;
}

Variant Variant::ArrayOf(std::initializer_list<Variant> values) {
    return ArrayOf(std::vector<Variant>(values));
}

// The low bound stays 0, and the elements are moved in, not copied.
Variant Variant::ArrayOf(std::vector<Variant> values) {
    Variant r;
    r.type_ = varArray | varVariant;
    r.arr_ = std::move(values);
    return r;
}

// Empty input gives bounds 0..-1 and so no elements. The elements already carry the Byte code, so
// only i_ is set; the unsigned cast stores byte 0xDF as 223 where a signed char would give -33.
Variant Variant::ByteArray(std::string_view bytes) {
    Variant r = CreateArray(0, static_cast<int>(bytes.size()) - 1, varByte);
    for (size_t k = 0; k < bytes.size(); ++k) r.arr_[k].i_ = static_cast<uint8_t>(bytes[k]);
    return r;
}

// Boolean is left out although it lives in i_, since its True converts to -1 and not to the stored
// 1. An array code matches no case because of its array bit.
bool Variant::IsOrdinal() const {
    switch (type_) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
        return true;
    default:
        return false;
    }
}

bool Variant::IsFloat() const { return type_ == varSingle || type_ == varDouble || type_ == varCurrency; }
bool Variant::IsNumeric() const { return IsOrdinal() || IsFloat(); }
bool Variant::IsStr() const { return type_ == varString || type_ == varOleStr; }

// The array bit is taken off and the rest named by a second call, so 0x2011 reads "Array Byte".
// The String code 256 lies within the mask and survives it.
std::string Variant::TypeName(TVarType type) {
    if (type & varArray) return "Array " + TypeName(type & varTypeMask);
    switch (type & varTypeMask) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varDispatch: return "Dispatch";
    case varError: return "Error";
    case varBoolean: return "Boolean";
    case varVariant: return "Variant";
    case varUnknown: return "Unknown";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
    default: return "Unknown";
    }
}

// Never returns, which is why the conversions can end a branch with it and give no value.
void Variant::CastError(TVarType to) const {
    throw EVariantError(os::Format("Could not convert variant of type (%s) into type (%s)",
                                   {TypeName(type_), TypeName(to)}));
}

// The target serves only to name the type in an error. Fitting the result into a narrower type is
// left to the callers, AsInteger and AsType.
int64_t Variant::IntegerValue(TVarType target) const {
    if (IsArray() || type_ == varNull) CastError(target);
    switch (type_) {
    case varEmpty: return 0;
    case varSingle:
    case varDouble:
    case varDate:
        try {
            // The rounding helper reports overflow as EConvertError; it is raised again as
            // EVariantError so that callers have one type to catch.
            return RoundHalfEvenToInt(d_);
        } catch (const EConvertError&) {
            throw EVariantError(os::Format("Overflow while converting variant of type (%s) into type (%s)",
                                           {TypeName(type_), TypeName(target)}));
        }
    case varCurrency: {
        // Division truncates toward zero, so the remainder has the sign of the amount and both
        // directions need a test. An exact half moves only an odd quotient: 2.5 stays 2, 3.5
        // becomes 4 and -3.5 becomes -4.
        int64_t q = i_ / Currency::kScale;
        int64_t r = i_ % Currency::kScale;
        int64_t half = Currency::kScale / 2;
        if (r > half || (r == half && (q & 1))) ++q;
        else if (r < -half || (r == -half && (q & 1))) --q;
        return q;
    }
    case varBoolean: return i_ ? -1 : 0;
    case varString:
    case varOleStr: {
        std::string text = AsString();
        int64_t v;
        // The integer parse comes first because a double cannot hold each 64-bit integer exactly.
        // Text such as "2.5" fails it and is rounded as a number, here to 2.
        if (TryStrToInt64(text, v)) return v;
        double d;
        if (TryStrToFloat(text, d)) {
            // An overflow is swallowed on purpose to reach the cast error below, so text with too
            // large a number is reported as not convertible.
            try {
                return RoundHalfEvenToInt(d);
            } catch (const EConvertError&) {
            }
        }
        CastError(target);
    }
    default:
        if (IsOrdinal()) return i_;
        CastError(target);
    }
}

// The output form depends on the type code, not on the number alone: the same d_ is written with 7
// digits for a Single, 15 for a Double, and as date text for a Date. Wide text is brought to code
// page 874.
std::string Variant::AsString() const {
    if (IsArray() || type_ == varNull) CastError(varString);
    switch (type_) {
    case varEmpty: return "";
    case varSingle: return os::FloatToStrGeneral(d_, 7, 0);
    case varDouble: return FloatToStr(d_);
    case varCurrency: return CurrToStr(Currency::FromScaled(i_));
    case varDate: return DateTimeToStr(d_);
    case varBoolean: return i_ ? "True" : "False";
    case varString: return s_;
    case varOleStr: return os::Utf16ToCp874(w_);
    default:
        if (IsOrdinal()) return std::to_string(i_);
        CastError(varString);
    }
}

void Variant::SetString(std::string_view v) {
    // The text first: assign writes in place where the capacity allows and otherwise makes the
    // new text before it lets the old one go, so a failure leaves the variant as it was.
    s_.assign(v);
    // The other members are reset as well, because some readers do not look at the type:
    // ArrayCount, for one, returns the size of arr_ for any variant. The text was copied before
    // arr_ is dropped, so v may view the text of an element of this very array.
    type_ = varString;
    i_ = 0;
    d_ = 0;
    low_ = 0;
    if (!w_.empty()) w_ = std::u16string();
    if (!arr_.empty()) arr_ = std::vector<Variant>();
}

// Wide text is returned directly. Going through AsString would pass it through code page 874,
// which lacks most Unicode characters.
std::u16string Variant::AsOleStr() const {
    if (type_ == varOleStr) return w_;
    return os::Cp874ToUtf16(AsString());
}

int32_t Variant::AsInteger() const {
    // An integer in range, the most common case, as the general path below answers it.
    if (type_ == varInteger && i_ >= std::numeric_limits<int32_t>::min() && i_ <= std::numeric_limits<int32_t>::max())
        return static_cast<int32_t>(i_);
    int64_t v = IntegerValue(varInteger);
    // Only the LongWord code wraps: 4294967295 held as a LongWord gives -1, while the same number
    // held as an Int64 raises the overflow error.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        // Unsigned 32-bit values keep their bits, as the framework's LongWord to Integer did.
        if (type_ == varLongWord) return static_cast<int32_t>(static_cast<uint32_t>(v));
        throw EVariantError(os::Format("Overflow while converting variant of type (%s) into type (%s)",
                                       {TypeName(type_), TypeName(varInteger)}));
    }
    return static_cast<int32_t>(v);
}

int64_t Variant::AsInt64() const { return IntegerValue(varInt64); }

// Text must parse as a number; date text is not tried here, only in AsDateTime.
double Variant::AsDouble() const {
    if (IsArray() || type_ == varNull) CastError(varDouble);
    switch (type_) {
    case varEmpty: return 0;
    case varSingle:
    case varDouble:
    case varDate: return d_;
    case varCurrency: return static_cast<double>(i_) / Currency::kScale;
    case varBoolean: return i_ ? -1.0 : 0.0;
    case varString:
    case varOleStr: {
        double d;
        if (!TryStrToFloat(AsString(), d)) CastError(varDouble);
        return d;
    }
    default:
        // Integers beyond 2^53 in size may be rounded to a neighbouring double. Code that needs
        // them exact reads AsInt64.
        if (IsOrdinal()) return static_cast<double>(i_);
        CastError(varDouble);
    }
}

// Currency and text stay clear of double, so decimal fractions are not disturbed on the way.
Currency Variant::AsCurrency() const {
    if (IsArray() || type_ == varNull) CastError(varCurrency);
    switch (type_) {
    case varEmpty: return Currency();
    case varCurrency: return Currency::FromScaled(i_);
    case varString:
    case varOleStr: {
        Currency c;
        if (!TryStrToCurr(AsString(), c)) CastError(varCurrency);
        return c;
    }
    case varBoolean: return Currency::FromInt(i_ ? -1 : 0);
    // Besides the integers, what arrives here is Single, Double or Date, whose number is in d_ and
    // may be too large for the scaled form.
    default: {
        if (IsOrdinal()) return Currency::FromInt(i_);
        Currency c;
        if (!Currency::TryFromDouble(d_, c))
            throw EVariantError(os::Format("Overflow while converting variant of type (%s) into type (%s)",
                                           {TypeName(type_), TypeName(varCurrency)}));
        return c;
    }
    }
}

// Text is parsed as a date, not as a number. Other types give their AsDouble value as the date
// number, so Empty becomes 0.
TDateTime Variant::AsDateTime() const {
    if (IsArray() || type_ == varNull) CastError(varDate);
    if (type_ == varString || type_ == varOleStr) {
        TDateTime d;
        if (!TryStrToDateTime(AsString(), d)) CastError(varDate);
        return d;
    }
    return AsDouble();
}

// Accepts fewer words than TryStrToBool: "True", "False" in any case, and numbers. "Yes" or "T"
// raises the cast error.
bool Variant::AsBoolean() const {
    if (IsArray() || type_ == varNull) CastError(varBoolean);
    switch (type_) {
    case varEmpty: return false;
    case varBoolean: return i_ != 0;
    case varString:
    case varOleStr: {
        std::string t = Trim(AsString());
        if (SameText(t, "True")) return true;
        if (SameText(t, "False")) return false;
        double d;
        if (TryStrToFloat(t, d)) return d != 0;
        CastError(varBoolean);
    }
    case varSingle:
    case varDouble:
    case varDate: return d_ != 0;
    // Integers and Currency both land here. The scaled amount is zero exactly when the amount is,
    // so it needs no division.
    default: return i_ != 0;
    }
}

// A case that finds its value out of range breaks out of the switch to the overflow error at the
// end, while a target that is not supported raises the cast error.
Variant Variant::AsType(TVarType type) const {
    // This comes before the refusals in the conversions, so Null to Null and an array to its own
    // code give a copy.
    if (type == type_) return *this;
    switch (type) {
    // The targets Empty and Null ignore the value held, so they succeed even for an array.
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: {
        int64_t v = IntegerValue(type);
        // The check must come before the narrowing cast, which would silently drop high bits.
        // 40000 is refused here but accepted for a Word.
        if (v < -32768 || v > 32767) break;
        return FromSmallint(static_cast<int16_t>(v));
    }
    // Goes through AsInteger and so takes over its wrap of LongWord values; the narrower targets
    // around it refuse them instead.
    case varInteger: return FromInteger(AsInteger());
    case varShortInt: {
        int64_t v = IntegerValue(type);
        if (v < -128 || v > 127) break;
        return FromShortInt(static_cast<int8_t>(v));
    }
    case varByte: {
        int64_t v = IntegerValue(type);
        if (v < 0 || v > 255) break;
        return FromByte(static_cast<uint8_t>(v));
    }
    case varWord: {
        int64_t v = IntegerValue(type);
        if (v < 0 || v > 65535) break;
        return FromWord(static_cast<uint16_t>(v));
    }
    case varLongWord: {
        int64_t v = IntegerValue(type);
        if (v < 0 || v > 0xFFFFFFFFLL) break;
        return FromLongWord(static_cast<uint32_t>(v));
    }
    case varInt64: return FromInt64(AsInt64());
    case varSingle: return FromSingle(static_cast<float>(AsDouble()));
    case varDouble: return FromDouble(AsDouble());
    case varCurrency: return FromCurrency(AsCurrency());
    case varDate: return FromDate(AsDateTime());
    case varBoolean: return FromBoolean(AsBoolean());
    case varString: return FromString(AsString());
    case varOleStr: return FromOleStr(AsOleStr());
    default: CastError(type);
    }
    throw EVariantError(os::Format("Overflow while converting variant of type (%s) into type (%s)",
                                   {TypeName(type_), TypeName(type)}));
}

int Variant::ArrayLowBound() const {
    if (!IsArray()) throw EVariantError("Invalid variant type");
    return low_;
}

// For an empty array this is one below the low bound, so a loop from low to high runs no times.
// Bounds 5..2 at creation read back as 5 and 4.
int Variant::ArrayHighBound() const {
    if (!IsArray()) throw EVariantError("Invalid variant type");
    return low_ + static_cast<int>(arr_.size()) - 1;
}

// The index counts from the array's own low bound: with low bound 1, index 3 is the element at
// position 2.
const Variant& Variant::operator[](int index) const {
    if (!IsArray()) throw EVariantError("Invalid variant type");
    int k = index - low_;
    if (k < 0 || k >= static_cast<int>(arr_.size())) throw EVariantError("Variant or safe array index out of bounds");
    return arr_[static_cast<size_t>(k)];
}

// The reference lets the caller put a value of another type into the element. It dies when
// SetString, SetInteger or SetDouble drops the array.
Variant& Variant::operator[](int index) {
    if (!IsArray()) throw EVariantError("Invalid variant type");
    int k = index - low_;
    if (k < 0 || k >= static_cast<int>(arr_.size())) throw EVariantError("Variant or safe array index out of bounds");
    return arr_[static_cast<size_t>(k)];
}

// A variant that is no array gives its text, so Null raises. Elements pass through AsInteger and
// keep their low 8 bits: 223 gives byte 0xDF, 300 gives 44, and an Empty element gives 0.
std::string Variant::AsBytes() const {
    if (!IsArray()) return AsString();
    std::string out;
    out.reserve(arr_.size());
    for (const Variant& e : arr_) out += static_cast<char>(static_cast<uint8_t>(e.AsInteger()));
    return out;
}

// The order of the tests carries the rules. Null and Empty are settled first because conversion
// would raise for Null and turn Empty into 0 or "", making it equal to those values.
bool operator==(const Variant& a, const Variant& b) {
    if (a.IsNull() || b.IsNull()) return a.IsNull() && b.IsNull();
    if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() && b.IsEmpty();
    if (a.IsArray() || b.IsArray()) {
        // Only the element count and the elements matter: arrays with different low bounds or
        // declared element types can be equal.
        if (a.IsArray() != b.IsArray() || a.arr_.size() != b.arr_.size()) return false;
        for (size_t k = 0; k < a.arr_.size(); ++k)
            if (!(a.arr_[k] == b.arr_[k])) return false;
        return true;
    }
    // Both sides become code page 874 bytes, so an OleStr can equal a String. Case and blanks
    // count.
    if (a.IsStr() && b.IsStr()) return a.AsString() == b.AsString();
    try {
        // Integers of different widths compare in i_, exact over 64 bits. As doubles, large
        // neighbours could look equal.
        if (a.IsOrdinal() && b.IsOrdinal()) return a.i_ == b.i_;
        if (a.type_ == varCurrency && b.type_ == varCurrency) return a.i_ == b.i_;
        // Must come before the comparison as doubles, where True is -1: as booleans True equals 1,
        // as doubles it would not.
        if (a.type_ == varBoolean || b.type_ == varBoolean) return a.AsBoolean() == b.AsBoolean();
        return a.AsDouble() == b.AsDouble();
    } catch (const EVariantError&) {
        // A failed conversion means unequal, so "abc" against 5 is false, while "5" against 5 is
        // true.
        return false;
    }
}

// Spares callers the error AsString raises for Null; an array still raises it.
std::string VarToStr(const Variant& v) {
    if (v.IsNull() || v.IsEmpty()) return "";
    return v.AsString();
}

Variant VarArrayOf(std::initializer_list<Variant> values) { return Variant::ArrayOf(values); }
Variant VarArrayCreate(int low, int high, TVarType elementType) {
    return Variant::CreateArray(low, high, elementType);
}

} // namespace fw
