// The order of values: nulls first, then by the common comparison type; texts in the engine's
// collation. Values of one type (the B-tree's case) are compared in place, without allocating.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/Collation.h"

#include <cstring>

namespace {

// The bytes are copied out because a value may lie at an offset that does not suit T's alignment;
// reading through a cast pointer would be undefined there.
template <class T> T Load(const uint8_t* p) {
    T v{};
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T> KVXCompareResult Order(T a, T b) {
    if (a < b) return kcrLess;
    if (b < a) return kcrGreater;
    return kcrEqual; // also two unordered floating-point values (a NaN)
}

KVXCompareResult FromSign(int r) { return r < 0 ? kcrLess : r > 0 ? kcrGreater : kcrEqual; }

// A negative size means the text ends at its terminator; otherwise the scan also stops at size, so
// a text that fills its buffer needs no terminator. The limit cuts last: "abc" in 10 bytes with
// limit 2 gives 2.
size_t AnsiLength(const uint8_t* p, int32_t size, int32_t limit) {
    const char* c = reinterpret_cast<const char*>(p);
    size_t n = size >= 0 ? strnlen(c, static_cast<size_t>(size)) : std::strlen(c);
    if (limit >= 0 && static_cast<size_t>(limit) < n) n = static_cast<size_t>(limit);
    return n;
}

// Here size counts bytes but limit and the result count 16-bit units. An odd last byte is dropped:
// size 7 allows at most 3 units.
size_t WideLength(const uint8_t* p, int32_t size, int32_t limit) {
    size_t max = size >= 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX;
    if (limit >= 0 && static_cast<size_t>(limit) < max) max = static_cast<size_t>(limit);
    size_t n = 0;
    while (n < max && (p[2 * n] != 0 || p[2 * n + 1] != 0)) ++n;
    return n;
}

// Both pointers must be non-null and hold values of type t. The sizes matter for texts alone; the
// other types are read at their full width, so the caller must supply that many bytes.
KVXCompareResult CompareSameType(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize, KVXBaseType t,
                                 int32_t limit, bool ignoreCase) {
    switch (t) {
    case btChar:
    case btString: {
        std::string_view sa(reinterpret_cast<const char*>(a), AnsiLength(a, aSize, limit));
        std::string_view sb(reinterpret_cast<const char*>(b), AnsiLength(b, bSize, limit));
        return FromSign(os::CollateCompare(sa, sb, ignoreCase));
    }
    case btWideChar:
    case btWideString:
        return FromSign(os::CollateCompareUtf16LE(a, WideLength(a, aSize, limit), b, WideLength(b, bSize, limit),
                                                  ignoreCase));
    case btShortInt: return Order(Load<int8_t>(a), Load<int8_t>(b));
    case btSmallInt: return Order(Load<int16_t>(a), Load<int16_t>(b));
    case btInteger:
    case btDate:
    case btTime: return Order(Load<int32_t>(a), Load<int32_t>(b));
    case btLargeInt: return Order(Load<int64_t>(a), Load<int64_t>(b));
    case btByte: return Order(Load<uint8_t>(a), Load<uint8_t>(b));
    case btWord: return Order(Load<uint16_t>(a), Load<uint16_t>(b));
    case btCardinal: return Order(Load<uint32_t>(a), Load<uint32_t>(b));
    case btSingle: return Order(Load<float>(a), Load<float>(b));
    case btFloat:
    case btCurrency: return Order(Load<double>(a), Load<double>(b));
    case btExtended: return Order(DecodeExtended80(a), DecodeExtended80(b));
    // The date is in the first four bytes and the time in the next four; the time decides only
    // when the dates are equal.
    case btDateTime: {
        KVXCompareResult r = Order(Load<int32_t>(a), Load<int32_t>(b));
        return r != kcrEqual ? r : Order(Load<int32_t>(a + 4), Load<int32_t>(b + 4));
    }
    // Both sides are reduced to bool first, so true stored as -1 equals true stored as 1, and
    // false sorts before true.
    case btLogical: return Order(Load<int16_t>(a) != 0, Load<int16_t>(b) != 0);
    // Two blobs, for example, end here: with equal types VariantCompare skips the search for a
    // common type that would have refused them.
    default: RaiseKVX(30047, "Unknown DataType: '%s'", {BaseTypeName(t)});
    }
}

} // namespace

// The null flags are settled before a pointer is looked at, so a value flagged null may come with
// a null pointer or with incompatible types.
KVXCompareResult VariantCompare(const void* first, int32_t firstSize, const void* second, int32_t secondSize,
                                KVXBaseType firstType, KVXBaseType secondType, bool firstNull, bool secondNull,
                                int32_t lengthLimit, bool ignoreCase) {
    if (firstNull) return secondNull ? kcrBothNull : kcrFirstNull;
    if (secondNull) return kcrSecondNull;
    KVXBaseType t = firstType;
    KVXBlock firstTemp, secondTemp; // conversions, freed on every path
    // Two memos also take this path although their types match: CompareSameType has no case for
    // btMemo, and the common type of two memos is CHAR.
    if (firstType != secondType || firstType == btMemo) {
        t = CommonBaseType(firstType, secondType, KVXCommonVariant::Comparison);
        if (t == btNone)
            RaiseKVX(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                     {BaseTypeName(firstType), BaseTypeName(secondType)});
        // Checked before converting, because ConvertValue would report a null source as a failed
        // cast (30051) instead.
        if (first == nullptr || second == nullptr) RaiseKVX(30140, "Value is Null");
        if (firstType != t) {
            // The size goes in by value and comes back through the last argument, so the same
            // variable can serve as both. The block must outlive the comparison, since first now
            // points into it.
            firstTemp = ConvertValue(first, firstSize, firstType, t, firstSize);
            first = firstTemp.get();
        }
        if (secondType != t) {
            secondTemp = ConvertValue(second, secondSize, secondType, t, secondSize);
            second = secondTemp.get();
        }
    }
    if (first == nullptr || second == nullptr) RaiseKVX(30140, "Value is Null");
    return CompareSameType(static_cast<const uint8_t*>(first), firstSize, static_cast<const uint8_t*>(second),
                           secondSize, t, lengthLimit, ignoreCase);
}

// Folds the null results into a plain sign for sorting: a null comes before a value, and two nulls
// are equal.
int32_t VariantCompareOrder(const void* first, int32_t firstSize, const void* second, int32_t secondSize,
                            KVXBaseType firstType, KVXBaseType secondType, bool firstNull, bool secondNull,
                            int32_t lengthLimit, bool ignoreCase) {
    switch (VariantCompare(first, firstSize, second, secondSize, firstType, secondType, firstNull, secondNull,
                           lengthLimit, ignoreCase)) {
    case kcrLess:
    case kcrFirstNull: return -1;
    case kcrGreater:
    case kcrSecondNull: return 1;
    default: return 0;
    }
}

int32_t TKVXVariant::Compare(const TKVXVariant& other, bool raw, bool ignoreCase, bool prefix) const {
    int32_t limit = -1;
    if (prefix) {
        // Both texts are cut to the shorter length, so "ab" equals "abc" in either direction. A
        // negative length on either side leaves the limit off; a length of 0 makes two texts
        // equal.
        const int32_t a = StringLength(), b = other.StringLength();
        limit = (a < 0 || b < 0) ? -1 : (a < b ? a : b);
    }
    const KVXCompareResult r = VariantCompare(Buffer, Size, other.Buffer, other.Size, BaseType, other.BaseType,
                                              IsNull(), other.IsNull(), limit, ignoreCase);
    // With raw the caller can still tell a null result from an ordinary one; otherwise the three
    // null results are mapped to less, greater and equal below.
    if (raw) return r;
    switch (r) {
    case kcrFirstNull: return kcrLess;
    case kcrSecondNull: return kcrGreater;
    case kcrBothNull: return kcrEqual;
    default: return r;
    }
}
