// The typed value: ownership, buffers, typed accessors, framework variants and stream form.
#include "engine/storage/values/KVXVariant.h"
#include "engine/storage/values/KVXVariantReference.h"
#include "engine/storage/values/KVXVariantText.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/streams/KVXStreams.h"

#include <cstring>
#include <string>
#include <utility>

namespace {

// Copies a value's bytes (the ranges may overlap); whole numbers and doubles, the usual values,
// without a library call.
inline void CopyValueBytes(void* dest, const void* src, size_t size) {
    if (size == 4)
        std::memcpy(dest, src, 4);
    else if (size == 8)
        std::memcpy(dest, src, 8);
    else
        std::memmove(dest, src, size);
}

// Size of a value of a fixed-size type; -1 for the string, BLOB and byte-string types.
int32_t FixedSize(KVXBaseType t) {
    // Codes above the known range are turned away here because DataTypeSize raises for them, and
    // LoadFromStream accepts a type byte without checking it.
    if (IsStringBaseType(t) || IsBlobBaseType(t) || t == btBytes || t == btVarBytes || t == btNone || t > kBaseTypeCount)
        return -1;
    return DataTypeSize(t, 0);
}

// The text ends at the first zero or at `size`, whichever comes first, so a buffer without a
// terminator is not read past its end.
std::string AnsiOf(const uint8_t* p, int32_t size) {
    const char* c = reinterpret_cast<const char*>(p);
    return std::string(c, size > 0 ? strnlen(c, static_cast<size_t>(size)) : 0);
}

// Units are put together from byte pairs, low byte first, so `p` needs no alignment. An odd last
// byte is ignored: the five bytes 41 00 42 00 43 give two characters.
std::u16string WideOf(const uint8_t* p, int32_t size) {
    std::u16string out;
    for (int32_t i = 0; i + 1 < size; i += 2) {
        char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
        if (c == 0) break;
        out += c;
    }
    return out;
}

// Takes exactly `units` characters and does not stop at a zero. A count of -1, which an empty
// conversion result leads to, gives an empty text without touching `p`.
std::u16string WideBytes(const uint8_t* p, int32_t units) {
    std::u16string out(static_cast<size_t>(units > 0 ? units : 0), u'\0');
    if (units > 0) std::memcpy(out.data(), p, static_cast<size_t>(units) * 2);
    return out;
}

} // namespace

TKVXVariant::~TKVXVariant() { FreeOwned(); }

// Releases only a heap block the value owns; referred memory and the inline store are left alone.
// Buffer still holds the old address afterwards, so the caller must replace it at once or be
// destroying the value.
void TKVXVariant::FreeOwned() noexcept {
    if (Buffer != nullptr && IsReference == 0 && !HoldsInline()) EngineMemoryManager().FreeNoThrow(Buffer);
}

// Written into each of its few callers here (a value copied is mostly a small one kept inline).
[[gnu::always_inline]] inline void TKVXVariant::KeepInline(const void* data, int32_t size) {
    // `data` may be this value's own buffer (an owned heap block or the inline store itself).
    if (data != Inline) CopyValueBytes(Inline, data, static_cast<size_t>(size));
    // The old heap block goes only after the bytes were copied, because `data` may lie in it, and
    // Buffer already points at the inline store by then. BaseType is left to the caller, who also
    // has to make sure that `size` fits kInlineSize.
    if (!HoldsInline()) {
        uint8_t* owned = IsReference == 0 ? Buffer : nullptr;
        Buffer = Inline;
        if (owned != nullptr) EngineMemoryManager().FreeNoThrow(owned);
    }
    Size = size;
    IsReference = 0;
    NullFlag = 0;
}

// Copying goes through Assign with copy on, so even a copy of a referring value owns its bytes.
TKVXVariant::TKVXVariant(const TKVXVariant& other) : BaseType(other.BaseType) { Assign(other, true); }

TKVXVariant& TKVXVariant::operator=(const TKVXVariant& other) {
    if (this != &other) Assign(other, true);
    return *this;
}

TKVXVariant::TKVXVariant(TKVXVariant&& other) noexcept
    : BaseType(other.BaseType), Size(other.Size), Buffer(other.Buffer), IsReference(other.IsReference),
      NullFlag(other.NullFlag) {
    // A heap block or a reference moves by its pointer alone. Inline bytes have to be copied, or
    // Buffer would point into the object moved from.
    if (other.HoldsInline()) {
        std::memcpy(Inline, other.Inline, static_cast<size_t>(Size));
        Buffer = Inline;
    }
    // The source becomes null without a buffer, so its destructor cannot free the block that was
    // handed over. It keeps its BaseType.
    other.Buffer = nullptr;
    other.Size = 0;
    other.IsReference = 0;
    other.NullFlag = 255;
}

TKVXVariant& TKVXVariant::operator=(TKVXVariant&& other) noexcept {
    if (this == &other) return *this;
    // The old block can be freed first because each field is overwritten below and `other` is
    // known to be a different object.
    FreeOwned();
    BaseType = other.BaseType;
    Size = other.Size;
    Buffer = other.Buffer;
    IsReference = other.IsReference;
    NullFlag = other.NullFlag;
    if (other.HoldsInline()) {
        std::memcpy(Inline, other.Inline, static_cast<size_t>(Size));
        Buffer = Inline;
    }
    other.Buffer = nullptr;
    other.Size = 0;
    other.IsReference = 0;
    other.NullFlag = 255;
    return *this;
}

void TKVXVariant::Clear(KVXBaseType baseType) {
    // The block is detached before it is freed, so the fields already describe an empty null value
    // when the memory goes. Whatever still points into the old block is dangling afterwards.
    uint8_t* owned = IsReference == 0 && !HoldsInline() ? Buffer : nullptr;
    Buffer = nullptr;
    Size = 0;
    IsReference = 0;
    NullFlag = 255;
    BaseType = baseType;
    if (owned != nullptr) EngineMemoryManager().FreeAndNilMem(owned);
}

// Only the flag changes. Buffer and Size stay, which lets a later SetFixed of the same type write
// over the old bytes instead of allocating again.
void TKVXVariant::SetNull() { NullFlag = 255; }

void TKVXVariant::SetNull(KVXBaseType baseType) {
    // Bytes of the old type would be meaningless under the new one, so a change of type empties
    // the value, while the same type keeps its buffer for reuse.
    if (baseType != BaseType) Clear(baseType);
    else NullFlag = 255;
}

void TKVXVariant::CheckNotNull() const {
    if (IsNull()) RaiseKVX(30016, "Value is Null");
}

// Takes ownership of the block. An empty block leaves the value null, which is how a copy or
// conversion without a result ends.
void TKVXVariant::TakeBlock(KVXBlock block, int32_t size) {
    // The value is cleared (null, owned) when this is called.
    if (!block) return;
    Buffer = block.release();
    Size = size;
    IsReference = 0;
    NullFlag = 0;
}

// With `copy` the value gets its own bytes. Without it the value only points at `data`, which must
// then outlive the value or its next change.
void TKVXVariant::SetBuffer(const void* data, int32_t size, KVXBaseType baseType, bool copy) {
    if (copy) {
        if (Buffer != nullptr && IsReference == 0 && Size == size && size > 0) {
            // The length is unchanged, so the owned buffer is reused; memmove allows `data` to
            // overlap it.
            std::memmove(Buffer, data, static_cast<size_t>(size));
        } else if (size > 0 && size <= kInlineSize) {
            KeepInline(data, size);
        } else {
            // The new block is filled before Clear, because `data` may lie in the block that Clear
            // frees. A failed allocation also leaves the old value untouched.
            KVXBlock block = MakeKVXBlock(size, false);
            std::memcpy(block.get(), data, static_cast<size_t>(size));
            Clear(baseType);
            Buffer = block.release();
        }
        IsReference = 0;
    } else if (data != Buffer) {
        // This branch is skipped when `data` is already Buffer, since clearing would free the very
        // bytes to refer to. In that case only the type, size and null flag change, and ownership
        // stays as it was.
        Clear(baseType);
        Buffer = static_cast<uint8_t*>(const_cast<void*>(data));
        IsReference = 255;
    }
    BaseType = baseType;
    Size = size;
    NullFlag = 0;
}

bool TKVXVariant::ReadBuffer(void* dest, int32_t capacity) const {
    if (IsNull()) return false;
    // Such a string holds at most a terminator, so it reads as no value, just like null.
    if (IsStringBaseType(BaseType) && Size <= 1) return false;
    // A capacity of -1 turns the check off; the caller then vouches for the room at `dest`.
    if (capacity != -1 && capacity < Size) RaiseKVX(20056, "Buffer size exceeded");
    CopyValueBytes(dest, Buffer, static_cast<size_t>(Size));
    return true;
}

void TKVXVariant::Assign(const TKVXVariant& source, bool copy) {
    if (&source == this) return;
    // Small values need no allocation. KeepInline copes with a source that refers to this value's
    // own block, as it copies before it frees.
    if (copy && !source.IsNull() && source.Size > 0 && source.Size <= kInlineSize) {
        BaseType = source.BaseType;
        KeepInline(source.Buffer, source.Size);
        NullFlag = source.NullFlag;
        return;
    }
    if (!copy && !KVXVariantReferAfterClear && (IsReference != 0 || Buffer == nullptr || HoldsInline())) {
        // Nothing of its own to free: what emptying it and then referring leaves, set at once.
        BaseType = source.BaseType;
        // Size is taken over even from a null source that passes no bytes on, so a matching Size
        // alone does not prove there is a buffer. Code that writes in place has to test Buffer as
        // well.
        Size = source.Size;
        NullFlag = source.NullFlag;
        if (source.IsNull()) {
            Buffer = nullptr;
            IsReference = 0;
        } else {
            // The reference may point into the inline store of `source`, so it is valid only while
            // that object stays alive, in place and unchanged.
            Buffer = source.Buffer;
            IsReference = 255;
        }
        return;
    }
    KVXBlock block;
    if (!source.IsNull() && copy) {
        // Copied before Clear for two reasons: the source may refer to the block this value owns,
        // and a failed allocation must leave the old contents standing.
        block = MakeKVXBlock(source.Size, false);
        std::memcpy(block.get(), source.Buffer, static_cast<size_t>(source.Size));
    }
    Clear(source.BaseType);
    Size = source.Size;
    NullFlag = source.NullFlag;
    if (source.IsNull()) return;
    if (copy) {
        Buffer = block.release();
    } else {
        Buffer = source.Buffer;
        IsReference = 255;
    }
}

// ---- setting and getting ---------------------------------------------------------------------

void TKVXVariant::SetFixed(const void* value, KVXBaseType type) {
    // Stores a value of a fixed-size type. A value that already has a type keeps it and the input
    // is converted; only one of type btNone takes the type of the input. The steps run from
    // cheapest to dearest: overwrite in place, keep inline, cut an integer, and last a new block.
    const int32_t n = FixedSize(type);
    // The bytes of a null value may still be here, so this also revives a value after SetNull. A
    // reference is excluded, as writing through it would change somebody else's memory.
    if (BaseType == type && Buffer != nullptr && IsReference == 0 && n > 0 && Size == n) {
        std::memcpy(Buffer, value, static_cast<size_t>(n));
        NullFlag = 0;
        return;
    }
    const KVXBaseType own = BaseType == btNone ? type : BaseType;
    if (own == type && n > 0 && n <= kInlineSize) {
        BaseType = own;
        KeepInline(value, n);
        return;
    }
    const int32_t ownSize = FixedSize(own);
    // Eight bytes hold the widest integer type. Storing an int32_t in a btLargeInt value, for
    // example, widens it to eight bytes here and keeps them inline.
    uint8_t cut[8];
    if (own != type && ownSize > 0 && ownSize <= static_cast<int32_t>(sizeof cut) &&
        ConvertIntegerValue(value, n, type, own, cut)) {
        BaseType = own;
        KeepInline(cut, ownSize);
        return;
    }
    // From here on the old contents are gone: if the conversion raises, the value stays null in
    // its own type. `value` must not point into the heap block that is freed here.
    Clear(own);
    int32_t size = 0;
    // Equal types arrive here only when they have no fixed size or do not fit inline. A
    // byte-string type gets no block from ValueCopyToNew and so ends as null.
    KVXBlock block = BaseType == type ? ValueCopyToNew(type, value, size) : ConvertValue(value, n, type, BaseType, size);
    TakeBlock(std::move(block), size);
}

void TKVXVariant::SetText(std::string_view text) {
    // A short text over a text already kept in the value itself: written where it stands (what
    // clearing and keeping it inline again leaves). `text` may lie in the inline store.
    if (BaseType == btString && HoldsInline() && !text.empty() && static_cast<int64_t>(text.size()) < kInlineSize &&
        !KVXVariantTextThroughClear) {
        std::memmove(Inline, text.data(), text.size());
        Inline[text.size()] = 0;
        // Size counts the terminator, so "abc" is stored with Size 4.
        Size = static_cast<int32_t>(text.size()) + 1;
        IsReference = 0;
        NullFlag = 0;
        return;
    }
    // The value keeps its declared type, and text given to a number or date value is converted to
    // that type below. As the value is cleared first, a conversion that raises leaves it null.
    Clear(BaseType == btNone ? KVXBaseType{btString} : BaseType);
    if (text.empty()) return; // an empty text is null
    int32_t size = 0;
    KVXBlock block;
    // The comparison is strict because the terminator needs one byte of the inline store too.
    if (BaseType == btString && static_cast<int64_t>(text.size()) < kInlineSize) {
        // The text and its terminator in the value itself.
        std::memmove(Inline, text.data(), text.size());
        Inline[text.size()] = 0;
        // The bytes already stand in the inline store, so this call copies nothing and only sets
        // Buffer, Size and the flags.
        KeepInline(Inline, static_cast<int32_t>(text.size()) + 1);
        return;
    }
    if (BaseType == btString) {
        block = ValueCopyToNew(text, size);
    } else {
        // A string_view need not be terminated, so the text is copied to get a zero behind it; the
        // size passed on counts that zero.
        std::string z(text);
        block = ConvertValue(z.c_str(), static_cast<int32_t>(z.size() + 1), btString, BaseType, size);
    }
    TakeBlock(std::move(block), size);
}

// Works as SetText does, except that the result always goes through a block. Sizes are in bytes:
// two characters and their terminator make 6.
void TKVXVariant::SetWideText(std::u16string_view text) {
    Clear(BaseType == btNone ? KVXBaseType{btWideString} : BaseType);
    if (text.empty()) return;
    int32_t size = 0;
    KVXBlock block;
    if (BaseType == btWideString) {
        block = ValueCopyToNew(text, size);
    } else {
        std::u16string z(text);
        block = ConvertValue(z.c_str(), static_cast<int32_t>((z.size() + 1) * 2), btWideString, BaseType, size);
    }
    TakeBlock(std::move(block), size);
}

void TKVXVariant::SetValue(const void* value, KVXBaseType type) {
    switch (type) {
    case btChar:
    case btString: {
        // A value of type 0 takes the given type.
        if (BaseType == btNone) BaseType = type;
        // The length is found by looking for the zero, so `value` must be terminated; an empty
        // text makes the value null.
        SetText(static_cast<const char*>(value));
        return;
    }
    case btWideChar:
    case btWideString: {
        if (BaseType == btNone) BaseType = type;
        // The text is scanned as byte pairs up to a pair of zeros, so `value` need not be aligned
        // for char16_t. WideBytes then makes an aligned copy.
        const auto* p = static_cast<const uint8_t*>(value);
        size_t n = 0;
        while (p[2 * n] != 0 || p[2 * n + 1] != 0) ++n;
        SetWideText(WideBytes(p, static_cast<int32_t>(n)));
        return;
    }
    default: SetFixed(value, type);
    }
}

// The object behind `dest` depends on `type`: a std::string for ANSI text and BLOBs, a
// std::u16string for wide text, and plain memory of the type's size for the others. The caller has
// to match them, as nothing here can check it. The stored value is not changed by the conversion,
// and a null value raises.
void TKVXVariant::GetValue(void* dest, KVXBaseType type) const {
    CheckNotNull();
    if (BaseType == type) {
        switch (type) {
        case btChar:
        case btString: *static_cast<std::string*>(dest) = AnsiOf(Buffer, Size); return;
        case btWideChar:
        case btWideString: *static_cast<std::u16string*>(dest) = WideOf(Buffer, Size); return;
        // Taken by length, so zeros inside the data are kept. The last stored byte is left out:
        // Size 5 gives four characters.
        case btBlob:
            *static_cast<std::string*>(dest) =
                std::string(reinterpret_cast<const char*>(Buffer), static_cast<size_t>(Size > 0 ? Size - 1 : 0));
            return;
        default: {
            const int32_t n = FixedSize(type);
            if (n <= 0) RaiseKVX(20056, "Buffer size exceeded"); // a byte string has no fixed reader
            // A value loaded from a stream can be shorter than its type, since its size is not
            // compared with the type there. Clearing first makes the missing bytes zero; two bytes
            // stored as btInteger give the low half of the number. A stored value that is too long
            // raises in ReadBuffer.
            if (n > Size) std::memset(dest, 0, static_cast<size_t>(n));
            ReadBuffer(dest, n);
            return;
        }
        }
    }
    // Integers of another width, as every read of an integer column into a 64-bit value asks:
    // no block for the result.
    if (ConvertIntegerValue(Buffer, Size, BaseType, type, dest)) return;
    // The general conversion returns its result in a block of its own, which is released on
    // leaving, so every branch below copies out of it.
    int32_t size = 0;
    KVXBlock block = ConvertValue(Buffer, Size, BaseType, type, size);
    const uint8_t* p = block.get();
    switch (type) {
    case btChar:
    case btString:
    case btBlob:
        *static_cast<std::string*>(dest) =
            std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(size > 0 ? size - 1 : 0));
        return;
    case btWideChar:
    // Bytes become characters and the terminator is dropped: 6 bytes give 2 characters. An empty
    // result gives -1, which WideBytes turns into an empty text.
    case btWideString: *static_cast<std::u16string*>(dest) = WideBytes(p, size / 2 - 1); return;
    default: {
        const int32_t n = FixedSize(type);
        if (n <= 0) return; // no conversion yields the other types
        // A result shorter than the type is filled up with zeros and a longer one is cut to the
        // room at `dest`.
        std::memset(dest, 0, static_cast<size_t>(n));
        std::memcpy(dest, p, static_cast<size_t>(size < n ? size : n));
    }
    }
}

// T must be exactly as large as a value of `type`, because GetValue writes that many bytes into
// `v`.
template <class T> T TKVXVariant::GetFixed(KVXBaseType type) const {
    T v{};
    GetValue(&v, type);
    return v;
}

void TKVXVariant::VariantFromString(std::string_view text) { SetText(text); }
std::string TKVXVariant::GetAsString() const {
    std::string s;
    GetValue(&s, btString);
    return s;
}
void TKVXVariant::SetAsWideString(std::u16string_view text) { SetWideText(text); }
std::u16string TKVXVariant::GetAsWideString() const {
    std::u16string s;
    GetValue(&s, btWideString);
    return s;
}
// The setters name the type of their argument, not the type the value will have: a btFloat value
// given an int8_t stays btFloat. The getters convert into a local variable and raise when the
// value is null.
void TKVXVariant::SetAsShortInt(int8_t v) { SetFixed(&v, btShortInt); }
int8_t TKVXVariant::GetAsShortInt() const { return GetFixed<int8_t>(btShortInt); }
void TKVXVariant::SetAsSmallInt(int16_t v) { SetFixed(&v, btSmallInt); }
int16_t TKVXVariant::GetAsSmallInt() const { return GetFixed<int16_t>(btSmallInt); }
void TKVXVariant::SetAsInteger(int32_t v) { SetFixed(&v, btInteger); }
int32_t TKVXVariant::VariantAsInteger() const { return GetFixed<int32_t>(btInteger); }
void TKVXVariant::SetAsInt64(int64_t v) { SetFixed(&v, btLargeInt); }
int64_t TKVXVariant::VariantAsInt64() const { return GetFixed<int64_t>(btLargeInt); }
void TKVXVariant::SetAsByte(uint8_t v) { SetFixed(&v, btByte); }
uint8_t TKVXVariant::GetAsByte() const { return GetFixed<uint8_t>(btByte); }
void TKVXVariant::SetAsWord(uint16_t v) { SetFixed(&v, btWord); }
uint16_t TKVXVariant::GetAsWord() const { return GetFixed<uint16_t>(btWord); }
void TKVXVariant::SetAsCardinal(uint32_t v) { SetFixed(&v, btCardinal); }
uint32_t TKVXVariant::GetAsCardinal() const { return GetFixed<uint32_t>(btCardinal); }
void TKVXVariant::SetAsSingle(float v) { SetFixed(&v, btSingle); }
float TKVXVariant::GetAsSingle() const { return GetFixed<float>(btSingle); }
void TKVXVariant::SetAsDouble(double v) { SetFixed(&v, btFloat); }
double TKVXVariant::GetAsDouble() const { return GetFixed<double>(btFloat); }

void TKVXVariant::SetAsExtended(long double v) {
    // The platform's long double can have another size and layout, so the value always travels as
    // the ten encoded bytes.
    uint8_t bytes[kExtendedSize];
    EncodeExtended80(v, bytes);
    SetFixed(bytes, btExtended);
}
long double TKVXVariant::GetAsExtended() const {
    uint8_t bytes[kExtendedSize] = {};
    GetValue(bytes, btExtended);
    return DecodeExtended80(bytes);
}

void TKVXVariant::SetAsDate(int32_t dayNumber) { SetFixed(&dayNumber, btDate); }
int32_t TKVXVariant::GetAsDate() const { return GetFixed<int32_t>(btDate); }
// The time of day is dropped: 1.75 becomes 1 + 693594 = day 693595.
void TKVXVariant::SetDateFromDateTime(double dateTime) { SetAsDate(DateTimeToEngineDate(dateTime)); }
// A day number of NoDateDayNumber raises in EngineDateToDateTime, unlike in
// VariantAsTimeStampFloat, which tests for it.
double TKVXVariant::VariantAsDateFloat() const { return EngineDateToDateTime(GetAsDate()); }

void TKVXVariant::SetAsTime(int32_t milliseconds) { SetFixed(&milliseconds, btTime); }
int32_t TKVXVariant::GetAsTime() const { return GetFixed<int32_t>(btTime); }
// The day is dropped: 1.75 becomes 0.75 * 86,400,000 = 64,800,000 milliseconds.
void TKVXVariant::SetTimeFromDateTime(double dateTime) { SetAsTime(DateTimeToEngineTime(dateTime)); }
double TKVXVariant::VariantAsTimeFloat() const { return EngineTimeToDateTime(GetAsTime()); }

void TKVXVariant::SetAsTimeStamp(KVXTimeStamp stamp) {
    uint8_t bytes[8];
    // The two halves are placed one by one, the date in bytes 0 to 3 and the time in bytes 4 to 7;
    // GetAsTimeStamp reads them back the same way.
    std::memcpy(bytes, &stamp.Date, 4);
    std::memcpy(bytes + 4, &stamp.Time, 4);
    SetFixed(bytes, btDateTime);
}
KVXTimeStamp TKVXVariant::GetAsTimeStamp() const {
    uint8_t bytes[8] = {};
    GetValue(bytes, btDateTime);
    KVXTimeStamp s;
    std::memcpy(&s.Date, bytes, 4);
    std::memcpy(&s.Time, bytes + 4, 4);
    return s;
}
void TKVXVariant::SetTimeStampFromDateTime(double dateTime) { SetAsTimeStamp(DateTimeToEngineTimeStamp(dateTime)); }
double TKVXVariant::VariantAsTimeStampFloat() const {
    KVXTimeStamp s = GetAsTimeStamp();
    // A time without a date (a TIME made a DATETIME) is that time of day.
    if (s.Date == NoDateDayNumber) return EngineTimeToDateTime(s.Time);
    // The test above has to come first, as converting the "no date" number would raise an
    // overflow.
    return EngineTimeStampToDateTime(s);
}

void TKVXVariant::SetAsBoolean(bool v) {
    // True is stored as -1, all sixteen bits set, but GetAsBoolean takes any nonzero number for
    // true.
    int16_t raw = v ? -1 : 0;
    SetFixed(&raw, btLogical);
}
bool TKVXVariant::GetAsBoolean() const { return GetFixed<int16_t>(btLogical) != 0; }

void TKVXVariant::SetAsCurrency(double v) { SetFixed(&v, btCurrency); }
double TKVXVariant::GetAsCurrency() const { return GetFixed<double>(btCurrency); }

int32_t TKVXVariant::StringLength() const {
    // Null is tested first because SetNull leaves the old Size in place.
    if (IsNull() || !IsStringBaseType(BaseType)) return -1;
    // Worked out from Size without looking for a zero: a wide string of 6 bytes has 2 characters,
    // an ANSI string of 4 bytes has 3.
    return IsWideStringBaseType(BaseType) ? Size / 2 - 1 : Size - 1;
}

// ---- type change -----------------------------------------------------------------------------

void TKVXVariant::SetDataType(KVXBaseType baseType) {
    // Changes the type and converts the contents with it. A null value just takes the new type and
    // drops any bytes it still holds.
    if (BaseType == baseType) return;
    if (IsNull()) {
        Clear(baseType);
        return;
    }
    if (BaseType == btMemo && baseType == btString) {
        // A memo's bytes carry no terminator: add one.
        if (Size + 1 <= kInlineSize) {
            // KeepInline copies Size bytes, and the terminator goes behind them: a memo of 5 bytes
            // becomes a string of Size 6. The test above counts the extra byte, so it fits.
            KeepInline(Buffer, Size);
            Inline[Size] = 0;
            Size += 1;
            BaseType = baseType;
            return;
        }
        // Only an owned heap block can be resized. Referred or inline bytes are copied to a new
        // block, and the old address is simply dropped because there is nothing to free.
        if (IsReference == 0 && !HoldsInline()) {
            EngineMemoryManager().ReallocMem(Buffer, Size + 1, true);
        } else {
            // No later line writes the terminator, so the last byte has to come out of the
            // allocation as zero; hence `true` here and in the resize above.
            KVXBlock block = MakeKVXBlock(Size + 1, true);
            std::memcpy(block.get(), Buffer, static_cast<size_t>(Size));
            Buffer = block.release();
            IsReference = 0;
        }
        Size += 1;
        BaseType = baseType;
        return;
    }
    // Integers of another width are cut into the value itself, without a block.
    uint8_t cut[8];
    const int32_t width = FixedSize(baseType);
    if (width > 0 && width <= static_cast<int32_t>(sizeof cut) && ConvertIntegerValue(Buffer, Size, BaseType, baseType, cut)) {
        BaseType = baseType;
        KeepInline(cut, width);
        return;
    }
    int32_t size = 0;
    // Converted before Clear, since the input is this value's own buffer. If the conversion
    // raises, the value keeps its old type and contents.
    KVXBlock block = ConvertValue(Buffer, Size, BaseType, baseType, size);
    Clear(baseType);
    TakeBlock(std::move(block), size);
}

// Like SetDataType, but a conversion that raises an engine exception gives a null of the new type.
// Other exceptions still reach the caller.
void TKVXVariant::SetDataTypeOrNull(KVXBaseType baseType) {
    if (IsNull()) {
        Clear(baseType);
        return;
    }
    try {
        SetDataType(baseType);
    } catch (const EKVXException&) {
        Clear(baseType);
    }
}

// ---- framework variants ----------------------------------------------------------------------

namespace {

// SetFixed's first step for the common types, without working out the type's size: a value of
// the type in a block of its own is written over in place.
template <class T> bool OverwriteFixed(TKVXVariant& value, KVXBaseType type, T v) {
    // Bytes kept inline count as well, since Buffer points at them. On false nothing has been
    // changed, and the caller goes on to the full setter.
    if (value.BaseType != type || value.Buffer == nullptr || value.IsReference != 0 ||
        value.Size != static_cast<int32_t>(sizeof v))
        return false;
    std::memcpy(value.Buffer, &v, sizeof v);
    // The bytes may be left over from a value set to null, so the flag has to be reset too.
    value.NullFlag = 0;
    return true;
}

} // namespace

// The variant's type only picks the setter; a value that already has a type keeps it and the input
// is converted. An empty or null variant sets the flag alone, so type and buffer survive.
void TKVXVariant::AssignVariant(const fw::Variant& v) {
    const fw::TVarType type = v.VarType();
    switch (type) {
    case fw::varEmpty:
    case fw::varNull: SetNull(); return;
    case fw::varSmallint: SetAsSmallInt(static_cast<int16_t>(v.AsInteger())); return;
    case fw::varInteger: {
        const int32_t i = v.AsInteger();
        if (!OverwriteFixed(*this, btInteger, i)) SetAsInteger(i);
        return;
    }
    case fw::varSingle: SetAsSingle(static_cast<float>(v.AsDouble())); return;
    case fw::varDouble: {
        const double d = v.AsDouble();
        if (!OverwriteFixed(*this, btFloat, d)) SetAsDouble(d);
        return;
    }
    case fw::varCurrency: SetAsCurrency(v.AsCurrency().ToDouble()); return;
    // A date variant carries day and time together, so it is handed over as a DATETIME; a DATE or
    // TIME value then converts it to its own type.
    case fw::varDate: SetTimeStampFromDateTime(v.AsDateTime()); return;
    case fw::varOleStr: SetAsWideString(v.AsOleStr()); return;
    case fw::varBoolean: SetAsBoolean(v.AsBoolean()); return;
    case fw::varShortInt: SetAsShortInt(static_cast<int8_t>(v.AsInteger())); return;
    case fw::varByte: SetAsByte(static_cast<uint8_t>(v.AsInteger())); return;
    case fw::varWord: SetAsWord(static_cast<uint16_t>(v.AsInteger())); return;
    // Read as 64 bits because the upper half of the unsigned range, such as 4,000,000,000, does
    // not fit an int32_t.
    case fw::varLongWord: SetAsCardinal(static_cast<uint32_t>(v.AsInt64())); return;
    case fw::varInt64: {
        const int64_t i = v.AsInt64();
        if (!OverwriteFixed(*this, btLargeInt, i)) SetAsInt64(i);
        return;
    }
    default:
        // Every code in this range is read as text, where an empty text gives null. Codes not
        // handled at all raise with their number in the message.
        if (type >= 256 && type <= 287) {
            VariantFromString(v.AsString());
            return;
        }
        RaiseKVX(30113, "Unsupported Variant Type %s", {std::to_string(type)});
    }
}

fw::Variant TKVXVariant::GetAsVariant() const {
    if (IsNull()) return fw::Variant::Null();
    switch (BaseType) {
    case btChar:
    case btString: return fw::Variant::FromString(GetAsString());
    case btWideChar:
    case btWideString: return fw::Variant::FromOleStr(GetAsWideString());
    case btShortInt: return fw::Variant::FromShortInt(GetAsShortInt());
    case btSmallInt: return fw::Variant::FromSmallint(GetAsSmallInt());
    case btInteger: return fw::Variant::FromInteger(VariantAsInteger());
    case btLargeInt: return fw::Variant::FromInt64(VariantAsInt64());
    case btByte: return fw::Variant::FromByte(GetAsByte());
    case btWord: return fw::Variant::FromWord(GetAsWord());
    case btCardinal: return fw::Variant::FromLongWord(GetAsCardinal());
    case btSingle:
    case btFloat:
    case btExtended:
    // All four real types leave as a plain double, so a currency value does not come back as a
    // currency variant.
    case btCurrency: return fw::Variant::FromDouble(GetAsDouble());
    // DATE and TIME go out as plain doubles; only DATETIME becomes a date variant.
    case btDate: return fw::Variant::FromDouble(VariantAsDateFloat());
    case btTime: return fw::Variant::FromDouble(VariantAsTimeFloat());
    case btDateTime: return fw::Variant::FromDate(VariantAsTimeStampFloat());
    case btBlob: return fw::Variant::FromString(GetAsString()); // no conversion: raises
    case btLogical: return fw::Variant::FromBoolean(GetAsBoolean());
    // Memos, byte strings and a value without a type end here.
    default: RaiseKVX(30114, "Unsupported Variant Type %s", {BaseTypeName(BaseType)});
    }
}

// ---- stream form -----------------------------------------------------------------------------

void TKVXVariant::SaveToStream(TKVXStream& stream) const {
    // Writes the type byte, the null flag, a four-byte size and the value's bytes. A null stops
    // after the flag, even when old bytes are still in the buffer. A btInteger takes 1 + 1 + 4 + 4
    // = 10 bytes. Each step passes its own error code, which tells where a write failed.
    const uint8_t type = BaseType;
    StreamWriteExact(&type, 1, stream, 10179);
    const bool isNull = IsNull();
    const uint8_t flag = isNull ? 255 : 0;
    StreamWriteExact(&flag, 1, stream, 10180);
    if (isNull) return;
    const uint32_t u = static_cast<uint32_t>(Size);
    // The size is split by shifts, low byte first, whatever the machine's byte order; the value's
    // bytes follow as they stand in memory.
    const uint8_t size[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                             static_cast<uint8_t>(u >> 24)};
    StreamWriteExact(size, 4, stream, 10181);
    StreamWriteExact(Buffer, Size, stream, 10182);
}

void TKVXVariant::LoadFromStream(TKVXStream& stream) {
    // Emptied first, so a read that fails at any later step leaves a null value.
    Clear(btNone);
    uint8_t type = 0;
    StreamReadExact(&type, 1, stream, 10183);
    BaseType = type;
    uint8_t flag = 0;
    StreamReadExact(&flag, 1, stream, 10184);
    // Any nonzero flag means null, and no size or data follow it.
    if (flag != 0) return;
    uint8_t sizeBytes[4];
    StreamReadExact(sizeBytes, 4, stream, 10185);
    const int32_t size = static_cast<int32_t>(static_cast<uint32_t>(sizeBytes[0]) | (static_cast<uint32_t>(sizeBytes[1]) << 8) |
                                              (static_cast<uint32_t>(sizeBytes[2]) << 16) |
                                              (static_cast<uint32_t>(sizeBytes[3]) << 24));
    // A damaged size must not make us allocate more than the stream still holds.
    const int64_t position = stream.Position();
    const int64_t available = stream.Size() - position;
    // A stored size with its top bit set turns negative in the cast and is rejected here, together
    // with zero.
    if (size <= 0 || size > available)
        RaiseKVX(10186, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                 {static_cast<long long>(position), static_cast<long long>(stream.Size()), size, 0});
    // The block belongs to the local variable until it has been filled, so a failed read releases
    // it and the value stays null.
    KVXBlock block = MakeKVXBlock(size, false);
    StreamReadExact(block.get(), size, stream, 10186);
    // The size is not compared with the width of the type; GetValue deals with values that are too
    // short or too long.
    TakeBlock(std::move(block), size);
}
