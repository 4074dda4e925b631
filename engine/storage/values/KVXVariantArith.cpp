// Arithmetic of the typed value: unary minus, + (also concatenation), * and /. Integer sums and
// products wrap in the result type; what the run-time library trapped (a division by zero, the
// smallest integer divided by -1 or negated) is checked here and raised as an engine error.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/values/KVXVariant.h"

#include <cmath>
#include <cstring>
#include <string>

namespace {

// The run-time failure of an arithmetic step, with the run-time library's text.
struct ArithmeticFault {
    // Points at one of the constant texts, so a fault owns nothing and can be copied freely while
    // it is thrown. It has to be caught within this code and turned into an engine error.
    const char* text;
};

constexpr const char* kDivByZeroText = "Division by zero";
constexpr const char* kFloatDivByZeroText = "Floating point division by zero";
constexpr const char* kFloatOverflowText = "Floating point overflow";

enum class Op { Add, Multiply, Divide };

// The other operand in type T: its own bytes, or a converted copy.
struct Operand {
    // Holds the converted copy when a conversion was needed and is empty otherwise. p points into
    // this block or into the other value's own buffer, so it is valid only while the Operand lives
    // and that value is unchanged.
    KVXBlock temp;
    const uint8_t* p = nullptr;
    int32_t size = 0;
};

// The value must not be null, because its buffer is read without a check; the arithmetic methods
// return early for nulls before they get here.
Operand ReadAs(const TKVXVariant& v, KVXBaseType t) {
    Operand o;
    if (v.BaseType == t) {
        o.p = v.Buffer;
        o.size = v.Size;
    } else {
        o.temp = ConvertValue(v.Buffer, v.Size, v.BaseType, t, o.size);
        o.p = o.temp.get();
    }
    return o;
}

// Copied bytewise because a value may refer into a record buffer, where nothing guarantees the
// alignment of T.
template <class T> T Load(const uint8_t* p) {
    T v{};
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Widens to 64 bits by the type's own signedness, so one routine can serve every width: the byte
// 0xFF becomes -1 as btShortInt but 255 as btByte. Callers pass integer types only, and btCardinal
// takes the default branch.
int64_t LoadInteger(const uint8_t* p, KVXBaseType t) {
    switch (t) {
    case btShortInt: return Load<int8_t>(p);
    case btSmallInt: return Load<int16_t>(p);
    case btInteger: return Load<int32_t>(p);
    case btLargeInt: return Load<int64_t>(p);
    case btByte: return Load<uint8_t>(p);
    case btWord: return Load<uint16_t>(p);
    default: return Load<uint32_t>(p);
    }
}

// The low bytes of v in the layout of integer type t (little-endian).
void StoreInteger(uint8_t* out, KVXBaseType t, uint64_t v) {
    // Dropping the high bytes is what makes results wrap in their type: the BYTE sum 200 + 100 is
    // 300 (0x12C) and is stored as 0x2C, 44.
    const int32_t n = DataTypeSize(t, 0);
    for (int32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Relies on the signed types standing next to each other in the order of KVXBaseType.
bool IsSigned(KVXBaseType t) { return t >= btShortInt && t <= btLargeInt; }

// Sums and products are taken unsigned, where overflow is defined and the low bits are the same as
// for signed operands. The result is not yet cut to t; StoreInteger or Int32Op does that. Only a
// division can throw.
uint64_t IntegerOp(Op op, KVXBaseType t, int64_t a, int64_t b) {
    const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
    case Op::Add: return ua + ub;
    case Op::Multiply: return ua * ub;
    case Op::Divide:
        if (b == 0) throw ArithmeticFault{kDivByZeroText};
        // Unsigned operands arrive zero-extended, so the plain 64-bit quotient is exact and needs
        // no overflow check.
        if (!IsSigned(t)) return ua / ub;
        // The 8- and 16-bit quotients are taken in 32 bits and cut (-128 / -1 stays -128).
        if ((t == btInteger && a == INT32_MIN && b == -1) || (t == btLargeInt && a == INT64_MIN && b == -1))
            throw ArithmeticFault{kIntOverflowText};
        // Rounds toward zero: -7 / 2 gives -3.
        return static_cast<uint64_t>(a / b);
    }
    return 0;
}

int32_t Int32Op(Op op, int32_t a, int32_t b) {
    // Passing btInteger brings in the check for the smallest integer divided by -1; the casts then
    // keep the low 32 bits, so sums and products wrap.
    return static_cast<int32_t>(static_cast<uint32_t>(IntegerOp(op, btInteger, a, b)));
}

template <class F> F FloatOp(Op op, F a, F b) {
    F r = 0;
    switch (op) {
    case Op::Add: r = a + b; break;
    case Op::Multiply: r = a * b; break;
    case Op::Divide:
        // Also true for -0.0. Zero or NaN over zero is an invalid operation, any other dividend a
        // division by zero.
        if (b == 0) {
            if (a == 0 || std::isnan(a)) throw ArithmeticFault{kInvalidOpText};
            throw ArithmeticFault{kFloatDivByZeroText};
        }
        r = a / b;
        break;
    }
    // Finite operands whose result leaves the type's range: never an infinity that reaches a
    // stored value or a text.
    if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) throw ArithmeticFault{kFloatOverflowText};
    // A NaN or an infinity that was already in an operand passes through without a fault.
    return r;
}

// A sum or product that overflows fails with the run-time's error, as a quotient does in
// Divide.
template <class F> F AddFloats(F a, F b) {
    try {
        return FloatOp(Op::Add, a, b);
    } catch (const ArithmeticFault& f) {
        // Add has no handler of its own, so the fault must be translated here. Its integer and
        // date branches need none, because IntegerOp does not throw for a sum.
        RaiseKVXRuntimeError(f.text);
    }
}

} // namespace

void TKVXVariant::Negate() {
    // A null stays null and keeps its type, even for a type that cannot be negated.
    if (IsNull()) return;
    uint8_t bytes[kExtendedSize] = {};
    switch (BaseType) {
    case btShortInt:
    case btSmallInt:
    case btByte:
    case btWord: {
        // The 8- and 16-bit types wrap (-(-128) stays -128, the BYTE 1 becomes 255).
        StoreInteger(bytes, BaseType, 0 - static_cast<uint64_t>(LoadInteger(Buffer, BaseType)));
        break;
    }
    case btInteger:
    case btDate: {
        int32_t v = Load<int32_t>(Buffer);
        // The positive counterpart, 2147483648, does not fit in 32 bits, so negating would
        // overflow.
        if (v == INT32_MIN) RaiseKVXRuntimeError(kIntOverflowText);
        v = -v;
        std::memcpy(bytes, &v, 4);
        break;
    }
    case btLargeInt: {
        int64_t v = Load<int64_t>(Buffer);
        if (v == INT64_MIN) RaiseKVXRuntimeError(kIntOverflowText);
        v = -v;
        std::memcpy(bytes, &v, 8);
        break;
    }
    case btCardinal: {
        // Zero is the only unsigned value whose negation fits; its result is the zeroes already in
        // bytes.
        if (Load<uint32_t>(Buffer) != 0) RaiseKVXRuntimeError(kIntOverflowText);
        break;
    }
    case btSingle: {
        float v = -Load<float>(Buffer);
        std::memcpy(bytes, &v, 4);
        break;
    }
    case btFloat:
    case btCurrency: {
        double v = -Load<double>(Buffer);
        std::memcpy(bytes, &v, 8);
        break;
    }
    case btExtended: EncodeExtended80(-DecodeExtended80(Buffer), bytes); break;
    case btLogical: {
        // Negation of a logical is NOT: any nonzero value counts as true and becomes 0, and 0
        // becomes -1, the stored form of true.
        int16_t v = Load<int16_t>(Buffer) != 0 ? 0 : -1;
        std::memcpy(bytes, &v, 2);
        break;
    }
    // Texts end up here, and so do btTime and btDateTime, although btDate can be negated.
    default: RaiseKVX(30123, "Cannot invert value with not numeric type '%s'", {BaseTypeName(BaseType)});
    }
    SetFixed(bytes, BaseType);
}

void TKVXVariant::Add(const TKVXVariant& other) {
    if (other.IsNull()) {
        // Adding null to a text leaves the text as it is, while 5 + null becomes null.
        if (!IsStringBaseType(BaseType)) SetNull();
        return;
    }
    if (IsNull()) {
        // A null left side becomes an owned copy of the other value and takes its type, so null +
        // 5 gives 5.
        Assign(other, true);
        return;
    }
    const KVXBaseType t = CommonBaseType(BaseType, other.BaseType, KVXCommonVariant::Arithmetic);
    // Converts this value in place, which may replace Buffer, so Buffer is read only after this
    // call. If a later step raises, the value stays in the common type.
    SetDataType(t);
    Operand b = ReadAs(other, t);
    uint8_t out[kExtendedSize] = {};
    switch (t) {
    case btChar:
    case btString: {
        // The left text is copied out first, so the joined text is complete before this value's
        // buffer is replaced, even when b.p points into that buffer. The scan of the right text
        // stops at its terminator or at the end of its buffer.
        std::string left = GetAsString();
        left.append(reinterpret_cast<const char*>(b.p), strnlen(reinterpret_cast<const char*>(b.p), static_cast<size_t>(b.size)));
        VariantFromString(left);
        return;
    }
    case btWideChar:
    case btWideString: {
        std::u16string left = GetAsWideString();
        // Reads little-endian pairs of bytes, which needs no alignment. An odd last byte is
        // ignored: with size 5 the loop reads at 0 and 2 and stops at 4.
        for (int32_t i = 0; i + 1 < b.size; i += 2) {
            char16_t c = static_cast<char16_t>(b.p[i] | (b.p[i + 1] << 8));
            if (c == 0) break;
            left += c;
        }
        SetAsWideString(left);
        return;
    }
    case btShortInt:
    case btSmallInt:
    case btInteger:
    case btLargeInt:
    case btByte:
    case btWord:
    case btCardinal:
        StoreInteger(out, t, IntegerOp(Op::Add, t, LoadInteger(Buffer, t), LoadInteger(b.p, t)));
        break;
    case btSingle: {
        float r = AddFloats(Load<float>(Buffer), Load<float>(b.p));
        std::memcpy(out, &r, 4);
        break;
    }
    case btFloat:
    case btCurrency: {
        double r = AddFloats(Load<double>(Buffer), Load<double>(b.p));
        std::memcpy(out, &r, 8);
        break;
    }
    case btExtended: EncodeExtended80(AddFloats(DecodeExtended80(Buffer), DecodeExtended80(b.p)), out); break;
    case btDate:
    case btTime: {
        int32_t r = Int32Op(Op::Add, Load<int32_t>(Buffer), Load<int32_t>(b.p));
        std::memcpy(out, &r, 4);
        break;
    }
    case btDateTime: {
        const int32_t d1 = Load<int32_t>(Buffer), d2 = Load<int32_t>(b.p);
        // The day number is in the first four bytes and the milliseconds in the next four. The sum
        // is taken in 64 bits because two 32-bit times could overflow.
        int64_t time = static_cast<int64_t>(Load<int32_t>(Buffer + 4)) + Load<int32_t>(b.p + 4);
        int32_t date;
        if (d1 == NoDateDayNumber && d2 == NoDateDayNumber) {
            // Two times of day without a date stay a time of day.
            date = NoDateDayNumber;
            // Full days are dropped, as there is no date to carry them into: 20:00 + 06:00 gives
            // 02:00.
            time %= kMSecsPerDay;
        } else {
            // A time without a date (DATE + TIME) is that time of day on the other's date.
            date = Int32Op(Op::Add, d1 == NoDateDayNumber ? 0 : d1, d2 == NoDateDayNumber ? 0 : d2);
            if (time >= kMSecsPerDay) {
                // Full days move into the date: 23:00 + 02:00 is 90,000,000 ms, which adds one day
                // and leaves 3,600,000 ms, 01:00.
                date = Int32Op(Op::Add, date, static_cast<int32_t>(time / kMSecsPerDay));
                time %= kMSecsPerDay;
            }
        }
        const int32_t t32 = static_cast<int32_t>(time);
        std::memcpy(out, &date, 4);
        std::memcpy(out + 4, &t32, 4);
        break;
    }
    case btLogical: {
        int16_t r = (Load<int16_t>(Buffer) != 0 || Load<int16_t>(b.p) != 0) ? -1 : 0;
        std::memcpy(out, &r, 2);
        break;
    }
    default: RaiseKVX(30124, "Not numeric argument in numeric operator '%s'", {"+"});
    }
    SetFixed(out, t);
}

namespace {

// * and / in the common type; the result bytes go to `out`.
void MultiplicativeOp(Op op, KVXBaseType t, const uint8_t* a, const uint8_t* b, uint8_t* out) {
    // Both operands must already be in the layout of t. Faults leave as ArithmeticFault, because
    // Multiply and Divide report them as different engine errors.
    switch (t) {
    case btShortInt:
    case btSmallInt:
    case btInteger:
    case btLargeInt:
    case btByte:
    case btWord:
    // Products wrap as sums do: the SMALLINT product 300 * 300 is 90000 and is stored as 24464.
    case btCardinal: StoreInteger(out, t, IntegerOp(op, t, LoadInteger(a, t), LoadInteger(b, t))); return;
    case btSingle: {
        float r = FloatOp<float>(op, Load<float>(a), Load<float>(b));
        std::memcpy(out, &r, 4);
        return;
    }
    case btFloat:
    case btCurrency: {
        double r = FloatOp<double>(op, Load<double>(a), Load<double>(b));
        std::memcpy(out, &r, 8);
        return;
    }
    case btExtended: EncodeExtended80(FloatOp<long double>(op, DecodeExtended80(a), DecodeExtended80(b)), out); return;
    case btDate:
    case btTime: {
        int32_t r = Int32Op(op, Load<int32_t>(a), Load<int32_t>(b));
        std::memcpy(out, &r, 4);
        return;
    }
    case btDateTime: {
        int32_t date = Int32Op(op, Load<int32_t>(a), Load<int32_t>(b));
        int32_t time = Int32Op(op, Load<int32_t>(a + 4), Load<int32_t>(b + 4));
        if (time >= kMSecsPerDay) {
            date = Int32Op(Op::Add, date, time / kMSecsPerDay);
            time %= kMSecsPerDay;
        }
        std::memcpy(out, &date, 4);
        std::memcpy(out + 4, &time, 4);
        return;
    }
    case btLogical: {
        int16_t r = (Load<int16_t>(a) != 0 || Load<int16_t>(b) != 0) ? -1 : 0;
        std::memcpy(out, &r, 2);
        return;
    }
    default:
        // Raising does not return, so the next line is reached only for a division.
        if (op == Op::Multiply) RaiseKVX(30126, "Not numeric argument in numeric operator '%s'", {"*"});
        RaiseKVX(30127, "Not numeric argument in numeric operator '%s'", {"/"});
    }
}

} // namespace

void TKVXVariant::Multiply(const TKVXVariant& other) {
    // Unlike in Add, a null on either side gives null, for texts too.
    if (other.IsNull()) {
        SetNull();
        return;
    }
    if (IsNull()) return;
    const KVXBaseType t = CommonBaseType(BaseType, other.BaseType, KVXCommonVariant::Arithmetic);
    SetDataType(t);
    Operand b = ReadAs(other, t);
    uint8_t out[kExtendedSize] = {};
    try {
        // Integer products wrap; a floating-point product that overflows fails.
        MultiplicativeOp(Op::Multiply, t, Buffer, b.p, out);
    } catch (const ArithmeticFault& f) {
        RaiseKVXRuntimeError(f.text);
    }
    // Reached only when nothing was raised, so a failed product does not overwrite the left
    // operand's value.
    SetFixed(out, t);
}

void TKVXVariant::Divide(const TKVXVariant& other) {
    if (other.IsNull()) {
        SetNull();
        return;
    }
    if (IsNull()) return;
    uint8_t out[kExtendedSize] = {};
    // Declared outside the try block because the result is stored with it afterwards.
    KVXBaseType t = btNone;
    try {
        t = CommonBaseType(BaseType, other.BaseType, KVXCommonVariant::Arithmetic);
        SetDataType(t);
        Operand b = ReadAs(other, t);
        MultiplicativeOp(Op::Divide, t, Buffer, b.p, out);
    } catch (const EKVXException&) {
        // Engine errors, such as a failed cast of an operand, keep their own native code instead
        // of being wrapped as 30128.
        throw;
    } catch (const ArithmeticFault& f) {
        RaiseKVX(30128, "Division error: %s", {f.text});
    } catch (const std::exception& e) {
        // Other standard exceptions, such as a failed allocation, are reported under the same code
        // as a division by zero, with their own text.
        RaiseKVX(30128, "Division error: %s", {e.what()});
    }
    SetFixed(out, t);
}
