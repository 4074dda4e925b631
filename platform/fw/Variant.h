#pragma once
// The framework's Variant with the OLE Automation type codes (plus 256 for an ANSI string):
// Empty, Null, the integer and floating types, Currency, Date, wide and ANSI strings, Boolean
// and one-dimensional arrays. ANSI strings hold code page 874 bytes.
#include "platform/fw/Currency.h"
#include "platform/fw/DateTime.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

using TVarType = uint16_t;

constexpr TVarType varEmpty = 0;
constexpr TVarType varNull = 1;
constexpr TVarType varSmallint = 2;
constexpr TVarType varInteger = 3;
constexpr TVarType varSingle = 4;
constexpr TVarType varDouble = 5;
constexpr TVarType varCurrency = 6;
constexpr TVarType varDate = 7;
constexpr TVarType varOleStr = 8;
constexpr TVarType varDispatch = 9;
constexpr TVarType varError = 10;
constexpr TVarType varBoolean = 11;
constexpr TVarType varVariant = 12;
constexpr TVarType varUnknown = 13;
constexpr TVarType varShortInt = 16;
constexpr TVarType varByte = 17;
constexpr TVarType varWord = 18;
constexpr TVarType varLongWord = 19;
constexpr TVarType varInt64 = 20;
constexpr TVarType varString = 256;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;

class Variant {
public:
    Variant() = default; // Empty
    Variant(int v) : type_(varInteger), i_(v) {}
    Variant(long v) : type_(varInt64), i_(v) {}
    Variant(long long v) : type_(varInt64), i_(v) {}
    Variant(unsigned v) : type_(varLongWord), i_(v) {}
    Variant(unsigned long v) : type_(varInt64), i_(static_cast<int64_t>(v)) {}
    Variant(double v) : type_(varDouble), d_(v) {}
    Variant(bool v) : type_(varBoolean), i_(v ? 1 : 0) {}
    Variant(Currency v) : type_(varCurrency), i_(v.Scaled) {}
    Variant(const char* v) : type_(varString), s_(v ? v : "") {}
    Variant(std::string v) : type_(varString), s_(std::move(v)) {}
    Variant(std::string_view v) : type_(varString), s_(v) {}
    Variant(std::u16string v) : type_(varOleStr), w_(std::move(v)) {}

    static Variant Null();
    static Variant Empty() { return Variant(); }
    static Variant FromShortInt(int8_t v);
    static Variant FromSmallint(int16_t v);
    static Variant FromInteger(int32_t v);
    static Variant FromInt64(int64_t v);
    static Variant FromByte(uint8_t v);
    static Variant FromWord(uint16_t v);
    static Variant FromLongWord(uint32_t v);
    static Variant FromSingle(float v);
    static Variant FromDouble(double v);
    static Variant FromCurrency(Currency v);
    static Variant FromDate(TDateTime v);
    static Variant FromBoolean(bool v);
    static Variant FromString(std::string v);
    static Variant FromOleStr(std::u16string v);
    // An array of elements of the given type with bounds low..high (Empty elements, or zeros for
    // a byte array).
    static Variant CreateArray(int low, int high, TVarType elementType);
    static Variant ArrayOf(std::initializer_list<Variant> values);
    static Variant ArrayOf(std::vector<Variant> values);
    static Variant ByteArray(std::string_view bytes);

    TVarType VarType() const { return type_; }
    TVarType BaseType() const { return type_ & varTypeMask; }
    bool IsEmpty() const { return type_ == varEmpty; }
    bool IsNull() const { return type_ == varNull; }
    bool IsClear() const { return type_ == varEmpty; }
    bool IsArray() const { return (type_ & varArray) != 0; }
    bool IsNumeric() const;  // integer, floating, currency types
    bool IsOrdinal() const;  // integer types
    bool IsFloat() const;    // single, double, currency
    bool IsStr() const;      // OleStr or String

    // Conversions, as the framework converted: Null raises EVariantError ("Could not convert
    // variant of type (Null) into type (Integer)"); Empty reads as 0 / "" / false; text is
    // parsed; floats round half to even into integers; True reads as -1.
    std::string AsString() const;
    // The text of a String variant where it stands, for a reader that needs no copy (valid until
    // the variant changes); nullptr for a variant of any other type.
    const std::string* StringRef() const noexcept { return type_ == varString ? &s_ : nullptr; }
    // Makes the variant the String `v` (what Variant(std::string(v)) gives), writing the text
    // over a text it holds where there is room. The variant is unchanged if this raises.
    void SetString(std::string_view v);
    // Make the variant the Integer or the Double `v` (what Variant(v) gives) where it stands,
    // keeping the room of a text it held.
    void SetInteger(int v) noexcept {
        MakeNumber(varInteger);
        i_ = v;
    }
    void SetDouble(double v) noexcept {
        MakeNumber(varDouble);
        d_ = v;
    }
    // For a caller that checked VarType(): what AsInt64() gives a variant of an integer type, and
    // what AsDouble() gives a varDouble one, read where they stand.
    int64_t OrdinalValue() const noexcept { return i_; }
    double DoubleValue() const noexcept { return d_; }
    std::u16string AsOleStr() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    double AsDouble() const;
    Currency AsCurrency() const;
    TDateTime AsDateTime() const;
    bool AsBoolean() const;

    // Converts to another type (VarAsType).
    Variant AsType(TVarType type) const;

    // Arrays (one dimension).
    int ArrayLowBound() const;
    int ArrayHighBound() const;
    int ArrayCount() const { return static_cast<int>(arr_.size()); }
    const Variant& operator[](int index) const;
    Variant& operator[](int index);
    const std::vector<Variant>& Elements() const { return arr_; }
    // Bytes of a byte array, or the text of a string.
    std::string AsBytes() const;

    // Equality as the framework's = operator: Null equals only Null, numbers compare by value,
    // text exactly, arrays element by element.
    friend bool operator==(const Variant& a, const Variant& b);
    friend bool operator!=(const Variant& a, const Variant& b) { return !(a == b); }

    static std::string TypeName(TVarType type);

private:
    // A variant of one of the integer codes.
    static Variant OfInteger(TVarType type, int64_t v);
    [[noreturn]] void CastError(TVarType to) const;
    // Every member as a number of `type` made anew has it, the number itself zero.
    void MakeNumber(TVarType type) noexcept {
        type_ = type;
        i_ = 0;
        d_ = 0;
        low_ = 0;
        s_.clear();
        if (!w_.empty()) w_ = std::u16string();
        if (!arr_.empty()) arr_ = std::vector<Variant>();
    }
    int64_t IntegerValue(TVarType target) const;

    TVarType type_ = varEmpty;
    int64_t i_ = 0;
    double d_ = 0;
    std::string s_;
    std::u16string w_;
    std::vector<Variant> arr_;
    int low_ = 0;
};

inline Variant Null() { return Variant::Null(); }
inline Variant Unassigned() { return Variant(); }
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsClear(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline TVarType VarType(const Variant& v) { return v.VarType(); }
// Text of a variant; Null and Empty give "".
std::string VarToStr(const Variant& v);
Variant VarArrayOf(std::initializer_list<Variant> values);
Variant VarArrayCreate(int low, int high, TVarType elementType);
inline int VarArrayLowBound(const Variant& v) { return v.ArrayLowBound(); }
inline int VarArrayHighBound(const Variant& v) { return v.ArrayHighBound(); }

} // namespace fw
