#pragma once
// The engine's typed value: one value of one base type, or null. Field values, column defaults,
// index key values, SQL parameters and expression results are all TKVXVariant. The value owns
// its buffer (a block of the engine memory manager) or refers to someone else's bytes (a record
// buffer, another value); the buffer holds the value in its value layout (KVXDataTypes.h).
//
// Beside the class: ConvertValue (one base type into another), CommonBaseType (the type two
// operands are brought to for arithmetic or comparison) and VariantCompare (the order of two
// values of any types, nulls first, text in the engine's collation).
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/base/KVXMemory.h"
#include "platform/fw/Variant.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class TKVXStream;

// Result of VariantCompare.
using KVXCompareResult = uint8_t;
enum : KVXCompareResult {
    kcrEqual = 0,
    kcrLess = 1,
    kcrGreater = 2,
    kcrFirstNull = 3,  // first null, second not
    kcrSecondNull = 4, // second null, first not
    kcrBothNull = 5,
};

class TKVXVariant {
public:
    // Fields in their traditional order; the B-tree and record code read them directly.
    KVXBaseType BaseType = btNone; // 0 while the value has no type
    int32_t Size = 0;              // bytes in Buffer; the string types count their terminator
    uint8_t* Buffer = nullptr;
    uint8_t IsReference = 0;       // 0: Buffer is owned; 255: it belongs to someone else
    uint8_t NullFlag = 255;        // 0: a value is present; 255: null

    // Values up to this many bytes (every fixed-size type, short texts) are kept in the value
    // itself: Buffer then points at Inline and is owned (IsReference 0) without a heap block.
    static constexpr int32_t kInlineSize = 32;

    explicit TKVXVariant(KVXBaseType baseType = btNone) : BaseType(baseType) {}
    ~TKVXVariant();
    // Copies are owned copies; moves take the buffer (owned or referenced) as it is.
    TKVXVariant(const TKVXVariant& other);
    TKVXVariant& operator=(const TKVXVariant& other);
    TKVXVariant(TKVXVariant&& other) noexcept;
    TKVXVariant& operator=(TKVXVariant&& other) noexcept;

    // Frees an owned buffer; the value becomes null, owned and of the given type.
    void Clear(KVXBaseType baseType);
    // Only sets the null flag: type and buffer stay for the next assignment to reuse.
    void SetNull();
    // Null of the given type (keeping the buffer when the type is the same).
    void SetNull(KVXBaseType baseType);
    bool IsNull() const { return NullFlag != 0 || Buffer == nullptr; }
    // Whether the value holds a block of memory of its own (not the inline store, not a reference).
    bool OwnsBlock() const { return IsReference == 0 && Buffer != nullptr && Buffer != Inline; }
    // Raises "Value is Null" (native 30016).
    void CheckNotNull() const;

    // The value becomes the given bytes of the given type: copied into an owned buffer (reusing
    // one of the same size) or referred to. A copy of 0 bytes raises (native 30286).
    void SetBuffer(const void* data, int32_t size, KVXBaseType baseType, bool copy);
    // Copies Size bytes to `dest`; false for a null value and for a string of size 1 or less.
    // A capacity other than -1 below Size raises "Buffer size exceeded" (native 20056).
    bool ReadBuffer(void* dest, int32_t capacity) const;
    // Takes the source's type, size and null flag; copies its bytes or refers to them.
    void Assign(const TKVXVariant& source, bool copy);
    // Where this holds a number of its own (not null, not a reference) of the type and size (4 or
    // 8 bytes) of the number `source` holds, not null: `source`'s bytes written over this one's,
    // all that a copy of `source` would change. False, nothing changed, for any other pair.
    bool OverwriteWithNumber(const TKVXVariant& source) {
        const KVXBaseType type = source.BaseType;
        const bool number = type == btInteger || type == btLargeInt || type == btFloat || type == btCurrency ||
                            type == btDate || type == btDateTime;
        if (!number || BaseType != type || Size != source.Size || IsReference != 0 || IsNull() || source.IsNull())
            return false;
        if (source.Size == 4) std::memcpy(Buffer, source.Buffer, 4);
        else if (source.Size == 8) std::memcpy(Buffer, source.Buffer, 8);
        else return false;
        return true;
    }

    // Stores a value given in base type `type`: for types 1 and 3 `value` points at
    // zero-terminated ANSI text, for 2 and 4 at zero-terminated UTF-16 text, otherwise at the
    // value in its layout. A typed value converts it into its own type; a value of type 0 takes
    // `type`. An empty text leaves the value null.
    void SetValue(const void* value, KVXBaseType type);
    // Reads the value converted to base type `type` into `dest`: a std::string for 1 and 3 and
    // for 18 (the bytes without the last), a std::u16string for 2 and 4, otherwise the value in
    // its layout (DataTypeSize(type, 0) bytes). Raises "Value is Null" for a null value.
    void GetValue(void* dest, KVXBaseType type) const;

    // Typed accessors: setters convert into the value's type (or give a value of type 0 their
    // own type), getters convert out of it.
    void VariantFromString(std::string_view text);
    std::string GetAsString() const;
    void SetAsWideString(std::u16string_view text);
    std::u16string GetAsWideString() const;
    void SetAsShortInt(int8_t v);
    int8_t GetAsShortInt() const;
    void SetAsSmallInt(int16_t v);
    int16_t GetAsSmallInt() const;
    void SetAsInteger(int32_t v);
    int32_t VariantAsInteger() const;
    void SetAsInt64(int64_t v);
    int64_t VariantAsInt64() const;
    void SetAsByte(uint8_t v);
    uint8_t GetAsByte() const;
    void SetAsWord(uint16_t v);
    uint16_t GetAsWord() const;
    void SetAsCardinal(uint32_t v);
    uint32_t GetAsCardinal() const;
    void SetAsSingle(float v);
    float GetAsSingle() const;
    void SetAsDouble(double v);
    double GetAsDouble() const;
    void SetAsExtended(long double v);
    long double GetAsExtended() const;
    void SetAsDate(int32_t dayNumber);
    int32_t GetAsDate() const;
    void SetDateFromDateTime(double dateTime);
    double VariantAsDateFloat() const;
    void SetAsTime(int32_t milliseconds);
    int32_t GetAsTime() const;
    void SetTimeFromDateTime(double dateTime);
    double VariantAsTimeFloat() const;
    void SetAsTimeStamp(KVXTimeStamp stamp);
    KVXTimeStamp GetAsTimeStamp() const;
    void SetTimeStampFromDateTime(double dateTime);
    double VariantAsTimeStampFloat() const;
    void SetAsBoolean(bool v);
    bool GetAsBoolean() const;
    void SetAsCurrency(double v);
    double GetAsCurrency() const;

    // The framework's variants, by the variant's type code; others raise "Unsupported Variant
    // Type %s" (native 30113 on assignment, 30114 on reading).
    void AssignVariant(const fw::Variant& v);
    fw::Variant GetAsVariant() const;

    bool IsNumeric() const { return IsNumericBaseType(BaseType); }
    bool IsString() const { return IsStringBaseType(BaseType); }
    bool IsWideString() const { return IsWideStringBaseType(BaseType); }
    bool IsBlob() const { return IsBlobBaseType(BaseType); }
    bool IsDateTime() const { return IsDateTimeBaseType(BaseType); }
    // Characters of a non-null string without the terminator; -1 for nulls and other types.
    int32_t StringLength() const;

    // Converts the value in place (a null only takes the type).
    void SetDataType(KVXBaseType baseType);
    // The same, but a failed conversion leaves a null of the new type instead of raising.
    void SetDataTypeOrNull(KVXBaseType baseType);

    // Arithmetic: this value is the left operand and receives the result.
    void Negate();
    void Add(const TKVXVariant& other);
    void Multiply(const TKVXVariant& other);
    void Divide(const TKVXVariant& other);
    // Without `raw`: 0 equal, 1 less, 2 greater, a null before every value and two nulls equal.
    // With `raw` the KVXCompareResult itself (3, 4, 5 for nulls). `prefix` compares texts over
    // the length of the shorter.
    int32_t Compare(const TKVXVariant& other, bool raw, bool ignoreCase, bool prefix) const;

    // Stream form: type (u8), null flag (u8: 0 a value follows, 255 null), then for a value its
    // size (i32) and bytes.
    void SaveToStream(TKVXStream& stream) const;
    void LoadFromStream(TKVXStream& stream);

private:
    alignas(8) uint8_t Inline[kInlineSize] = {};

    bool HoldsInline() const { return Buffer == Inline; }
    // Frees an owned heap buffer (an inline one needs nothing); leaves Buffer as it was.
    void FreeOwned() noexcept;
    // Buffer becomes the inline store holding `size` bytes of `data`: owned and not null.
    void KeepInline(const void* data, int32_t size);
    void SetText(std::string_view text);
    void SetWideText(std::u16string_view text);
    void SetFixed(const void* value, KVXBaseType type);
    void TakeBlock(KVXBlock block, int32_t size);
    template <class T> T GetFixed(KVXBaseType type) const;
};

// The same accessors as free routines.
inline void VariantFromString(TKVXVariant& v, std::string_view text) { v.VariantFromString(text); }
inline int32_t VariantAsInteger(const TKVXVariant& v) { return v.VariantAsInteger(); }
inline int64_t VariantAsInt64(const TKVXVariant& v) { return v.VariantAsInt64(); }
inline double VariantAsDateFloat(const TKVXVariant& v) { return v.VariantAsDateFloat(); }
inline double VariantAsTimeFloat(const TKVXVariant& v) { return v.VariantAsTimeFloat(); }
inline double VariantAsTimeStampFloat(const TKVXVariant& v) { return v.VariantAsTimeStampFloat(); }

// ---------------------------------------------------------------------------------------------
// Conversion, common types and comparison.

// `source` holds a value of type S in its value layout; `sourceSize` is needed only for a MEMO
// source (-1 otherwise: texts are read to their terminator). Returns a new block of the engine
// memory manager with the value in D's layout, and its size. An undefined pair raises "Cannot
// cast from '%s' to '%s'" (native 30052); a failure while a defined pair converts (text that
// does not parse, an overflow, a number that is not finite) raises the same text (native 30051).
KVXBlock ConvertValue(const void* source, int32_t sourceSize, KVXBaseType sourceType, KVXBaseType destType,
                      int32_t& resultSize);
// ConvertValue between two integer types (5-11), written straight into `dest` (the
// destination type's size) without a block: false, with nothing written, for any other pair
// and for a source shorter than its type, which ConvertValue then handles.
bool ConvertIntegerValue(const void* source, int32_t sourceSize, KVXBaseType sourceType, KVXBaseType destType,
                         void* dest);

enum class KVXCommonVariant : uint8_t { Arithmetic, Comparison };
// The type two operands are combined in; 0 when they are incompatible. Not symmetric.
KVXBaseType CommonBaseType(KVXBaseType left, KVXBaseType right, KVXCommonVariant variant);
// The left field type when its base type is the common one, else the right one's, else the
// field type of the common base type.
KVXFieldType CommonFieldType(KVXFieldType left, KVXFieldType right, KVXCommonVariant variant);

// Orders two values of any types. Sizes are the buffers' sizes (needed for MEMO, and bounding
// every text scan; -1 when unknown). `lengthLimit` is the number of text characters compared
// (-1: whole texts). Texts compare in the engine's collation (os/Collation.h).
KVXCompareResult VariantCompare(const void* first, int32_t firstSize, const void* second, int32_t secondSize,
                                KVXBaseType firstType, KVXBaseType secondType, bool firstNull, bool secondNull,
                                int32_t lengthLimit, bool ignoreCase);
// -1, 0 or +1: null before every value, two nulls equal.
int32_t VariantCompareOrder(const void* first, int32_t firstSize, const void* second, int32_t secondSize,
                            KVXBaseType firstType, KVXBaseType secondType, bool firstNull, bool secondNull,
                            int32_t lengthLimit, bool ignoreCase);
