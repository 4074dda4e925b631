// Conversion of values between base types, and the common types of two operands.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/fw/Currency.h"
#include "platform/fw/DateTime.h"
#include "platform/fw/SysUtils.h"
#include "platform/os/Cp874.h"
#include "platform/os/NumberText.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

namespace {

// Rows: the left operand's type, columns: the right operand's (1 to 24); 0: incompatible.
constexpr KVXBaseType kArithmeticCommon[24][24] = {
    { 1,  2,  3,  4,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0,  1,  0,  1,  1,  0,  0}, // CHAR
    { 2,  2,  2,  4,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  0,  2,  0,  2,  2,  0,  0}, // WIDECHAR
    { 3,  2,  3,  4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  0,  3,  0,  3,  3,  0,  0}, // STRING
    { 4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  0,  4,  0,  4,  4,  0,  0}, // WIDESTRING
    { 1,  2,  3,  4,  5,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  5, 22,  0,  0}, // SHORTINT
    { 1,  2,  3,  4,  6,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  6, 22,  0,  0}, // SMALLINT
    { 1,  2,  3,  4,  7,  7,  7,  8,  7,  7,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  7, 22,  0,  0}, // INTEGER
    { 1,  2,  3,  4,  8,  8,  8,  8,  8,  8,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  8, 22,  0,  0}, // LARGEINT
    { 1,  2,  3,  4,  6,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  9, 22,  0,  0}, // BYTE
    { 1,  2,  3,  4,  7,  7,  7,  8, 10, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 10, 22,  0,  0}, // WORD
    { 1,  2,  3,  4,  8,  8,  8,  8, 11, 11, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 11, 22,  0,  0}, // CARDINAL
    { 1,  2,  3,  4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17,  0,  0,  0, 12, 22,  0,  0}, // SINGLE
    { 1,  2,  3,  4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17,  0,  0,  0, 13, 22,  0,  0}, // FLOAT
    { 1,  2,  3,  4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17,  0,  0,  0, 14, 22,  0,  0}, // EXTENDED
    { 1,  2,  3,  4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17,  0,  0,  0,  0,  0,  0,  0}, // DATE
    { 1,  2,  3,  4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17,  0,  0,  0,  0,  0,  0,  0}, // TIME
    { 1,  2,  3,  4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,  0,  0,  0,  0,  0,  0,  0}, // DATETIME
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, // BLOB
    { 1,  2,  3,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  0,  0,  0,  0,  0}, // MEMO
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, // WIDEMEMO
    { 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  0,  0,  0,  0,  0,  0, 21,  0,  0,  0}, // LOGICAL
    { 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  0,  0,  0,  0,  0,  0,  0, 22,  0,  0}, // CURRENCY
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, // BYTES
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0}, // VARBYTES
};

// Code 30052 means that the pair of types has no conversion at all, 30051 that a defined
// conversion failed on this value.
[[noreturn]] void RaiseCast(int32_t code, KVXBaseType from, KVXBaseType to) {
    RaiseKVX(code, "Cannot cast from '%s' to '%s'", {BaseTypeName(from), BaseTypeName(to)});
}

// A failure inside a defined conversion; reported as native 30051.
struct ConvertFailure {};
// The exception carries no details, because the handler in ConvertValue builds the message from
// the two types. Code that can reach this must therefore run inside that try block.
[[noreturn]] void Fail() { throw ConvertFailure{}; }

bool IsTextSource(KVXBaseType t) { return IsStringBaseType(t) || t == btMemo; }
// Relies on btSingle, btFloat and btExtended being neighbours in the numbering of the types.
bool IsFloatType(KVXBaseType t) { return t >= btSingle && t <= btExtended; }

// The numbers are those of the table rows above: 1 to 17 run from CHAR to DATETIME, and 18 is
// BLOB, which texts alone can become. The default branches of the From functions count on this
// check: each takes whatever type is left over, so a pair admitted here without a case there would
// be converted as the wrong type.
bool IsDefinedConversion(KVXBaseType s, KVXBaseType d) {
    if (IsTextSource(s)) return (d >= 1 && d <= 18) || d == btLogical || d == btCurrency;
    if (s >= btShortInt && s <= btDateTime) return (d >= 1 && d <= 17) || d == btLogical || d == btCurrency;
    if (s == btLogical) return (d >= 1 && d <= 14) || d == btLogical;
    if (s == btCurrency) return (d >= 1 && d <= 14) || d == btLogical || d == btCurrency;
    return false;
}

// ---- reading the source ----------------------------------------------------------------------

template <class T> T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Stops at the first zero byte or at size, whichever comes first; a negative size leaves the
// terminator as the sole end.
std::string ReadAnsi(const uint8_t* p, int32_t size) {
    const char* c = reinterpret_cast<const char*>(p);
    size_t n = size >= 0 ? strnlen(c, static_cast<size_t>(size)) : std::strlen(c);
    return std::string(c, n);
}

// Units are put together from low byte and high byte, so neither the alignment of the source nor
// the byte order of the machine matters. The size is in bytes: 5 bytes give at most two units.
std::u16string ReadWide(const uint8_t* p, int32_t size) {
    std::u16string out;
    size_t limit = size >= 0 ? static_cast<size_t>(size) / 2 : SIZE_MAX;
    for (size_t i = 0; i < limit; ++i) {
        char16_t c = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
        if (c == 0) break;
        out += c;
    }
    return out;
}

// The integer value of a source of types 5-11, sign- or zero-extended.
int64_t ReadInteger(const uint8_t* p, KVXBaseType t) {
    switch (t) {
    case btShortInt: return Load<int8_t>(p);
    case btSmallInt: return Load<int16_t>(p);
    case btInteger: return Load<int32_t>(p);
    case btLargeInt: return Load<int64_t>(p);
    case btByte: return Load<uint8_t>(p);
    case btWord: return Load<uint16_t>(p);
    // CARDINAL is what remains. It is read unsigned, so 4294967295 stays positive in the 64-bit
    // result instead of turning into -1.
    default: return Load<uint32_t>(p);
    }
}

long double ReadFloat(const uint8_t* p, KVXBaseType t) {
    switch (t) {
    case btSingle: return Load<float>(p);
    case btFloat: return Load<double>(p);
    // EXTENDED is decoded from its stored 80-bit form, since the size and layout of long double
    // differ between platforms.
    default: return DecodeExtended80(p);
    }
}

// ---- building the result ---------------------------------------------------------------------

struct Result {
    KVXBlock block;
    int32_t size = 0;
};

// Copies the bytes into a block of its own, so p may point to a local variable of the caller.
Result Bytes(const void* p, int32_t n) {
    Result r;
    r.block = MakeKVXBlock(n, false);
    std::memcpy(r.block.get(), p, static_cast<size_t>(n));
    r.size = n;
    return r;
}

// The size of T becomes the size of the result. Callers must therefore cast to exactly the stored
// width of the destination, as an int passed for a SMALLINT would produce four bytes.
template <class T> Result Fixed(T v) { return Bytes(&v, sizeof v); }

Result AnsiText(std::string_view s) {
    Result r;
    r.block = ValueCopyToNew(s, r.size);
    return r;
}

Result WideText(std::u16string_view s) {
    Result r;
    r.block = ValueCopyToNew(s, r.size);
    return r;
}

// Numbers, dates and logicals are formatted once as single-byte text and widened here when the
// destination is a wide type.
Result TextTo(KVXBaseType d, const std::string& ansi) {
    if (d == btWideChar || d == btWideString) return WideText(os::Cp874ToUtf16(ansi));
    return AnsiText(ansi);
}

// An integer cut to the width of the destination (300 as BYTE is 44, -1 as WORD is 65535).
Result IntegerCut(KVXBaseType d, int64_t v) {
    // The cut is made on unsigned values, where dropping the high bits is well defined; the signed
    // types then take over the bit pattern. 40000 as SMALLINT becomes -25536.
    const uint64_t u = static_cast<uint64_t>(v);
    switch (d) {
    case btShortInt: return Fixed(static_cast<int8_t>(static_cast<uint8_t>(u)));
    case btSmallInt: return Fixed(static_cast<int16_t>(static_cast<uint16_t>(u)));
    case btInteger: return Fixed(static_cast<int32_t>(static_cast<uint32_t>(u)));
    case btLargeInt: return Fixed(v);
    case btByte: return Fixed(static_cast<uint8_t>(u));
    case btWord: return Fixed(static_cast<uint16_t>(u));
    default: return Fixed(static_cast<uint32_t>(u));
    }
}

// Keeps the low 32 bits without a range check: 4294967297 becomes 1.
int32_t Cut32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

// Truncation toward zero to a 64-bit integer; what has none (NaN, infinities, magnitudes of
// 2^63 and more) fails instead of trapping.
int64_t Truncate(long double x) {
    // The condition is written as a negated range so that a NaN, for which both comparisons are
    // false, fails too. Casting a number outside the range to int64_t would be undefined.
    if (!(x > -9223372036854775809.0L && x < 9223372036854775808.0L)) Fail();
    return static_cast<int64_t>(std::trunc(x));
}

// True is stored as -1, all 16 bits set; the readers of this type test for non-zero and do not
// compare with -1.
Result Logical(bool v) { return Fixed(static_cast<int16_t>(v ? -1 : 0)); }

// The number passes through fw::Currency and back, so one that Currency cannot hold fails here,
// although the stored form is a double.
Result CurrencyValue(long double x) {
    fw::Currency c;
    if (!fw::Currency::TryFromDouble(static_cast<double>(x), c)) Fail();
    return Fixed(c.ToDouble());
}

// A floating-point number into a floating destination (12-14, 22); a finite value that the
// destination cannot hold fails.
Result FloatTo(KVXBaseType d, long double x) {
    switch (d) {
    case btSingle: {
        // Infinities and NaN pass the test and are stored as such; a finite 1e39 fails, being
        // above the largest float of about 3.4e38.
        if (std::isfinite(x) && std::fabs(x) > static_cast<long double>(FLT_MAX)) Fail();
        return Fixed(static_cast<float>(x));
    }
    case btFloat: {
        if (std::isfinite(x) && std::fabs(x) > static_cast<long double>(DBL_MAX)) Fail();
        return Fixed(static_cast<double>(x));
    }
    case btExtended: {
        uint8_t bytes[kExtendedSize];
        EncodeExtended80(x, bytes);
        return Bytes(bytes, kExtendedSize);
    }
    default: return CurrencyValue(x);
    }
}

// The layout, date first and time at offset 4, must match what Convert reads back for btDateTime.
Result StampTo(int32_t date, int32_t time) {
    uint8_t bytes[8];
    std::memcpy(bytes, &date, 4);
    std::memcpy(bytes + 4, &time, 4);
    return Bytes(bytes, 8);
}

// ---- date and time text ----------------------------------------------------------------------

std::string TimeText(int32_t ms) {
    // Widened before the sign is changed, because the negative of INT32_MIN does not fit in 32
    // bits. The remainder then brings it into one day: 90000000 ms is shown as 01:00, and so is
    // -3600000.
    int64_t t = ms < 0 ? -static_cast<int64_t>(ms) : ms;
    t %= kMSecsPerDay;
    return fw::TimeToStr(static_cast<double>(t) / kMSecsPerDay);
}

std::string DateText(int32_t dayNumber) {
    int y, m, d;
    // The decoded parts are not used; the call serves to refuse a day number that is no valid date
    // before it is formatted.
    if (!DecodeDayNumber(dayNumber, y, m, d)) Fail();
    return fw::DateToStr(EngineDateToDateTime(dayNumber));
}

std::string StampText(int32_t date, int32_t time) {
    // Without a date the stamp is shown as a time alone, and without a time either it is an empty
    // text.
    if (date == NoDateDayNumber) return time == 0 ? std::string() : TimeText(time);
    int y, m, d;
    if (!DecodeDayNumber(date, y, m, d)) Fail();
    // Beside a real date the time must lie within the day; it is refused here, not wrapped as
    // TimeText does.
    if (time < 0 || time >= kMSecsPerDay) Fail();
    return fw::DateTimeToStr(EngineTimeStampToDateTime(KVXTimeStamp{date, time}));
}

// ---- by source -------------------------------------------------------------------------------

std::string UpperAscii(std::string s) {
    // Changes a to z alone, so the result does not depend on the locale and the Thai letters of
    // code page 874 keep their bytes.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

int64_t ParseInt32(const std::string& text) {
    int64_t v;
    // The range is that of a signed 32-bit integer for the narrower types and CARDINAL too. "300"
    // passes and is later cut to 44 for a BYTE, while "3000000000" fails even for a CARDINAL.
    if (!os::TryStrToInt64(text, v) || v < INT32_MIN || v > INT32_MAX) Fail();
    return v;
}

// Works in two steps: the source is read into wide or ansi, then the destination picks the parser.
// Parsers work on ansi, so a wide source is narrowed first.
Result FromText(const uint8_t* p, int32_t size, KVXBaseType s, KVXBaseType d) {
    const bool wideSource = IsWideStringBaseType(s);
    std::u16string wide;
    std::string ansi;
    if (wideSource) {
        wide = ReadWide(p, size);
        // Skipped for the destinations that take the wide text itself: code page 874 cannot hold
        // all of UTF-16, so going through it could lose characters. For those, ansi stays empty.
        if (d != btWideChar && d != btWideString && d != btBlob) ansi = os::Utf16ToCp874(wide);
    } else if (s == btMemo) {
        // A memo is taken by its size, not up to a terminator, so zero bytes inside it are kept. A
        // negative or zero size gives an empty text.
        ansi.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size > 0 ? size : 0));
    } else {
        ansi = ReadAnsi(p, size);
    }
    switch (d) {
    case btChar:
    case btString:
        if (s == btMemo) {
            // The memo's bytes, whatever they hold, and one terminator.
            std::string bytes = ansi;
            bytes.push_back('\0');
            return Bytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        }
        return AnsiText(ansi);
    case btWideChar:
    case btWideString: return wideSource ? WideText(wide) : WideText(os::Cp874ToUtf16(ansi));
    case btShortInt:
    case btSmallInt:
    case btInteger:
    case btByte:
    case btWord:
    case btCardinal: return IntegerCut(d, ParseInt32(ansi));
    case btLargeInt: {
        // A memo is held to the 32-bit range even here: "5000000000" fails from a memo but
        // converts from a CHAR.
        if (s == btMemo) return Fixed(ParseInt32(ansi));
        int64_t v;
        if (!os::TryStrToInt64(ansi, v)) Fail();
        return Fixed(v);
    }
    case btSingle:
    case btFloat:
    case btExtended: {
        double x;
        if (!os::TryStrToFloat(ansi, x)) Fail();
        return FloatTo(d, x);
    }
    case btDate: {
        double x;
        if (!fw::TryStrToDate(ansi, x)) Fail();
        return Fixed(DateTimeToEngineDate(x));
    }
    case btTime: {
        double x;
        if (!fw::TryStrToTime(ansi, x)) Fail();
        return Fixed(DateTimeToEngineTime(x));
    }
    case btDateTime: {
        double x;
        if (!fw::TryStrToDateTime(ansi, x)) Fail();
        KVXTimeStamp ts = DateTimeToEngineTimeStamp(x);
        return StampTo(ts.Date, ts.Time);
    }
    case btBlob:
        if (wideSource) return WideText(wide);
        // The terminator is part of the blob, so "abc" becomes four bytes.
        return Bytes(ansi.c_str(), static_cast<int32_t>(ansi.size() + 1));
    case btLogical: {
        std::string u = UpperAscii(ansi);
        // No text fails here: "1" and "true" in any letter case are true, and all else, the empty
        // text included, is false.
        return Logical(u == "1" || u == "TRUE");
    }
    default: { // CURRENCY
        int64_t scaled;
        if (!os::TryStrToCurr(ansi, scaled)) Fail();
        // The parser returns ten-thousandths, so "12.5" arrives as 125000 and is stored as 12.5.
        return Fixed(static_cast<double>(scaled) / 10000.0);
    }
    }
}

Result FromInteger(int64_t v, KVXBaseType s, KVXBaseType d) {
    if (IsStringBaseType(d)) return TextTo(d, std::to_string(v));
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, v);
    switch (d) {
    case btSingle:
    case btFloat:
    case btExtended: return FloatTo(d, static_cast<long double>(v));
    case btCurrency: return Fixed(static_cast<double>(v));
    case btDate:
    // The integer is taken as the day number or the count of milliseconds itself.
    case btTime: return Fixed(Cut32(v));
    case btDateTime: return StampTo(Cut32(v), 0);
    default: return Logical(v != 0);
    }
}

Result FromFloat(long double x, KVXBaseType d) {
    if (IsStringBaseType(d)) return TextTo(d, os::FloatToStrGeneral(static_cast<double>(x)));
    // The fraction goes first, then the high bits: 300.7 becomes 300 and, as a BYTE, 44. A number
    // beyond 64 bits fails in Truncate before the cut.
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, Truncate(x));
    switch (d) {
    case btSingle:
    case btFloat:
    case btExtended:
    case btCurrency: return FloatTo(d, x);
    case btDate: return Fixed(Cut32(Truncate(x)));
    case btTime: return Fixed(static_cast<int32_t>(Truncate(x) % kMSecsPerDay));
    case btDateTime: {
        // Whole days and the time of day after them, so that the time is never negative.
        long double day = std::floor(x);
        // Must come before the time is worked out: it fails for NaN and infinities, whose cast to
        // int32_t below would be undefined. For -1.25 the day is -2 and the remaining 0.75 gives
        // 64800000 ms.
        int64_t date = Truncate(day);
        long double ms = std::trunc((x - day) * kMSecsPerDay);
        // For a tiny negative number, x - day can round up to a full 1; the time is then held at
        // the last millisecond of the day.
        int32_t time = ms >= kMSecsPerDay ? kMSecsPerDay - 1 : static_cast<int32_t>(ms);
        return StampTo(Cut32(date), time);
    }
    // NaN needs its own test, since it compares as unequal to 0 and would otherwise count as true.
    default: return Logical(!std::isnan(x) && x != 0);
    }
}

Result FromDate(int32_t date, KVXBaseType d) {
    // The day number that stands for no date gives an empty text; DateText is called for the
    // others and fails on one that is not a valid date.
    if (IsStringBaseType(d)) return TextTo(d, date == NoDateDayNumber ? std::string() : DateText(date));
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, date);
    switch (d) {
    case btSingle:
    case btFloat:
    case btExtended:
    case btCurrency: return FloatTo(d, date);
    case btTime: return Fixed(static_cast<int32_t>(date % kMSecsPerDay));
    case btDateTime: return StampTo(date, 0);
    default: return Logical(date != NoDateDayNumber);
    }
}

Result FromTime(int32_t time, KVXBaseType d) {
    // Zero counts as no time, so it becomes an empty text here and false as a LOGICAL below.
    if (IsStringBaseType(d)) return TextTo(d, time == 0 ? std::string() : TimeText(time));
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, time);
    switch (d) {
    case btSingle:
    case btFloat:
    case btExtended:
    case btCurrency: return FloatTo(d, time);
    case btDate: return Fixed(time);
    // The missing date is marked with NoDateDayNumber, which StampText and FromDateTime recognise,
    // so the stamp still turns into a plain time text.
    case btDateTime: return StampTo(NoDateDayNumber, time);
    default: return Logical(time != 0);
    }
}

Result FromDateTime(int32_t date, int32_t time, KVXBaseType d) {
    if (IsStringBaseType(d)) return TextTo(d, StampText(date, time));
    // Whole numbers take the day number and drop the time of day.
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, date);
    // Days plus the fraction of a day. A missing date counts as 0, so a bare time of 21600000 ms
    // (06:00) gives 0.25.
    const long double number =
        static_cast<long double>(date == NoDateDayNumber ? 0 : date) + static_cast<long double>(time) / kMSecsPerDay;
    switch (d) {
    case btSingle:
    case btFloat:
    case btExtended: return FloatTo(d, number);
    // Cut to the four decimals of a currency, with ties going to the even digit: 08:00 without a
    // date, a third of a day, becomes 0.3333.
    case btCurrency: return Fixed(os::RoundHalfEven(static_cast<double>(number), 4));
    case btDate: return Fixed(date);
    case btTime: return Fixed(time);
    default: return Logical(date != NoDateDayNumber || time != 0);
    }
}

Result FromLogical(int16_t raw, KVXBaseType d) {
    const bool v = raw != 0;
    if (IsStringBaseType(d)) return TextTo(d, v ? "True" : "False");
    // True becomes 1 in numbers, although it is stored as -1.
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, v ? 1 : 0);
    if (IsFloatType(d)) return FloatTo(d, v ? 1.0L : 0.0L);
    // LOGICAL is the one destination left, and the stored value is copied as it is, not normalised
    // to -1.
    return Fixed(raw);
}

Result FromCurrency(double c, KVXBaseType d) {
    if (IsStringBaseType(d)) {
        fw::Currency rounded;
        // The text is made from the scaled integer of Currency, not from the double, so binary
        // rounding noise does not show in the digits.
        if (!fw::Currency::TryFromDouble(c, rounded)) Fail();
        return TextTo(d, os::CurrToStr(rounded.Scaled));
    }
    if (IsWholeNumberBaseType(d)) return IntegerCut(d, Truncate(c));
    if (IsFloatType(d)) return FloatTo(d, c);
    if (d == btCurrency) return Fixed(c);
    return Logical(!std::isnan(c) && c != 0);
}

Result Convert(const uint8_t* p, int32_t size, KVXBaseType s, KVXBaseType d) {
    // Texts go first because the check below compares with a fixed size, which they do not have.
    if (IsTextSource(s)) return FromText(p, size, s, d);
    // Fixed-size sources: a buffer known to be shorter than the type is refused, not over-read.
    if (size >= 0 && size < DataTypeSize(s, 0)) Fail();
    if (IsWholeNumberBaseType(s)) return FromInteger(ReadInteger(p, s), s, d);
    if (IsFloatType(s)) return FromFloat(ReadFloat(p, s), d);
    switch (s) {
    case btDate: return FromDate(Load<int32_t>(p), d);
    case btTime: return FromTime(Load<int32_t>(p), d);
    case btDateTime: return FromDateTime(Load<int32_t>(p), Load<int32_t>(p + 4), d);
    case btLogical: return FromLogical(Load<int16_t>(p), d);
    default: return FromCurrency(Load<double>(p), d);
    }
}

// A text that is no date, time or date-time: the refusal says which pattern the text must have.
[[noreturn]] void RaiseDateText(const uint8_t* p, int32_t size, KVXBaseType from, KVXBaseType to) {
    // The source is read again because the failed conversion left nothing behind. This runs within
    // the handler of ConvertValue, outside its try block, so the error raised here goes straight
    // to the caller.
    std::string text;
    if (IsWideStringBaseType(from)) text = os::Utf16ToCp874(ReadWide(p, size));
    else if (from == btMemo) text.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(size > 0 ? size : 0));
    else text = ReadAnsi(p, size);
    // Keeps the message short when the source is a long memo.
    if (text.size() > 64) text = text.substr(0, 64) + "...";
    const auto& fs = fw::FormatSettings();
    // The pattern comes from the current format settings, so the message changes with them.
    const std::string pattern = to == btDate ? std::string(fs.ShortDateFormat)
                                : to == btTime ? std::string(fs.LongTimeFormat)
                                               : std::string(fs.ShortDateFormat) + " " + fs.LongTimeFormat;
    const char* kind = to == btDate ? "date" : to == btTime ? "time" : "date and time";
    RaiseKVX(30051, "Cannot cast from '%s' to '%s': '%s' is not a %s of the pattern %s",
             {BaseTypeName(from), BaseTypeName(to), text, kind, pattern});
}

} // namespace

// A path for whole numbers that allocates nothing: the result is written straight to dest, which
// must have room for destType. On false, dest is untouched and the caller can turn to
// ConvertValue, which converts or raises the error.
bool ConvertIntegerValue(const void* source, int32_t sourceSize, KVXBaseType sourceType, KVXBaseType destType,
                         void* dest) {
    if (!IsWholeNumberBaseType(sourceType) || !IsWholeNumberBaseType(destType) || source == nullptr) return false;
    // A short source is refused by the general conversion.
    if (sourceSize >= 0 && sourceSize < DataTypeSize(sourceType, 0)) return false;
    const int64_t v = ReadInteger(static_cast<const uint8_t*>(source), sourceType);
    const uint64_t u = static_cast<uint64_t>(v);
    // As IntegerCut: the value cut to the width of the destination.
    auto put = [dest](auto x) { std::memcpy(dest, &x, sizeof x); };
    // The type of each cast also decides how many bytes put writes, so it must match the stored
    // width of the destination.
    switch (destType) {
    case btShortInt: put(static_cast<int8_t>(static_cast<uint8_t>(u))); break;
    case btSmallInt: put(static_cast<int16_t>(static_cast<uint16_t>(u))); break;
    case btInteger: put(static_cast<int32_t>(static_cast<uint32_t>(u))); break;
    case btLargeInt: put(v); break;
    case btByte: put(static_cast<uint8_t>(u)); break;
    case btWord: put(static_cast<uint16_t>(u)); break;
    default: put(static_cast<uint32_t>(u)); break;
    }
    return true;
}

// The caller owns the returned block and learns its length from resultSize, which stays 0 if an
// error is raised.
KVXBlock ConvertValue(const void* source, int32_t sourceSize, KVXBaseType sourceType, KVXBaseType destType,
                      int32_t& resultSize) {
    resultSize = 0;
    // Tested before the source is looked at, so an undefined pair gives 30052 even when the source
    // is null.
    if (!IsDefinedConversion(sourceType, destType)) RaiseCast(30052, sourceType, destType);
    Result r;
    try {
        if (source == nullptr) Fail();
        r = Convert(static_cast<const uint8_t*>(source), sourceSize, sourceType, destType);
    } catch (...) {
        // Whatever went wrong (no parse, an overflow, no memory), the partial result is gone.
        if (source && IsTextSource(sourceType) && (destType == btDate || destType == btTime || destType == btDateTime))
            RaiseDateText(static_cast<const uint8_t*>(source), sourceSize, sourceType, destType);
        // Reached for the other pairs, and for a null source whatever the destination, since there
        // is no text to quote then.
        RaiseCast(30051, sourceType, destType);
    }
    resultSize = r.size;
    // The block is a member of r, which a return statement does not move by itself.
    return std::move(r.block);
}

KVXBaseType CommonBaseType(KVXBaseType left, KVXBaseType right, KVXCommonVariant variant) {
    // Guards the table lookup below, where a type of 0 would index row -1.
    if (left < 1 || left > kBaseTypeCount || right < 1 || right > kBaseTypeCount) return btNone;
    if (variant == KVXCommonVariant::Comparison) {
        // A text meeting a date or a time is compared as that date or time.
        if (IsStringBaseType(left) && IsDateTimeBaseType(right)) return right;
        // This applies to comparisons alone: a STRING with a DATE is compared as DATE, while for
        // arithmetic the table gives STRING.
        if (IsDateTimeBaseType(left) && IsStringBaseType(right)) return left;
    }
    // The order of the operands matters, as the table is not symmetric: SHORTINT with WORD gives
    // WORD, but WORD with SHORTINT gives INTEGER.
    return kArithmeticCommon[left - 1][right - 1];
}

KVXFieldType CommonFieldType(KVXFieldType left, KVXFieldType right, KVXCommonVariant variant) {
    KVXBaseType lb = FieldTypeToBaseType(left);
    KVXBaseType rb = FieldTypeToBaseType(right);
    KVXBaseType common = CommonBaseType(lb, rb, variant);
    if (common == btNone) return kftNone;
    // An operand whose base type is already the common one lends its own field type, the left one
    // first, so that the result is not replaced by the general field type of that base.
    if (common == lb) return left;
    if (common == rb) return right;
    // Neither operand has the common type, as with DATE and TIME, which meet in DATETIME.
    return BaseTypeToFieldType(common);
}
