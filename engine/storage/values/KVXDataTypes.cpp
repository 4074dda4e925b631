/*
 * Translates column types between names, engine field types, base types and VCL types, sizes and
 * copies single values, and converts dates and times. The type lookups scan one shared table from
 * the top, so its row order is part of their behaviour. Value copies take their block size from
 * the base type, or from the text itself for strings. Dates pass between calendar fields, a day
 * number where 1 is 1 January of year 1, and a floating-point date-time whose whole part is days
 * and whose fraction is the time of day. Apart from the constant table the functions share no
 * state, so they can be called in any order.
 */
#include "engine/storage/values/KVXDataTypes.h"

#include "engine/storage/base/KVXExcept.h"

#include <cmath>
#include <cstring>
#include <string>

using namespace fw;

// Columns are name, field type, base type and VCL type. Several rows share a value, and the first
// match wins: ftSmallint gives 6 because SMALLINT stands before SHORTINT, and ftWord gives 10
// because WORD stands before BYTE. Moving a row can therefore change a conversion. The second
// FLOAT row lets ftBCD map to 21 too.
const KVXDataTypeRow DataTypeTable[kDataTypeTableSize] = {
    {"CHAR", 1, 1, ftFixedChar},
    {"FIXEDCHAR", 1, 1, ftFixedChar},
    {"STRING", 2, 3, ftString},
    {"VARCHAR", 2, 3, ftString},
    {"VARCHAR2", 2, 3, ftString},
    {"WIDECHAR", 3, 2, ftWideString},
    {"FIXEDWIDECHAR", 3, 2, ftWideString},
    {"WIDESTRING", 4, 4, ftWideString},
    {"WIDEVARCHAR", 4, 4, ftWideString},
    {"SMALLINT", 6, 6, ftSmallint},
    {"SIGNEDINT16", 6, 6, ftSmallint},
    {"SHORTINT", 5, 5, ftSmallint},
    {"SIGNEDINT8", 5, 5, ftSmallint},
    {"INTEGER", 7, 7, ftInteger},
    {"SIGNEDINT32", 7, 7, ftInteger},
    {"LARGEINT", 8, 8, ftLargeint},
    {"INT64", 8, 8, ftLargeint},
    {"SIGNEDINT64", 8, 8, ftLargeint},
    {"WORD", 10, 10, ftWord},
    {"UNSIGNEDINT16", 10, 10, ftWord},
    {"BYTE", 9, 9, ftWord},
    {"UNSIGNEDINT8", 9, 9, ftWord},
    {"CARDINAL", 11, 11, ftLargeint},
    {"UNSIGNEDINT32", 11, 11, ftLargeint},
    {"AUTOINC", 12, 7, ftAutoInc},
    {"AUTOINCSHORTINT", 13, 5, ftAutoInc},
    {"AUTOINCSMALLINT", 14, 6, ftAutoInc},
    {"AUTOINCINTEGER", 15, 7, ftAutoInc},
    {"AUTOINCLARGEINT", 16, 8, ftLargeint},
    {"AUTOINCBYTE", 17, 9, ftAutoInc},
    {"AUTOINCWORD", 18, 10, ftAutoInc},
    {"AUTOINCCARDINAL", 19, 11, ftAutoInc},
    {"FLOAT", 21, 13, ftFloat},
    {"FLOAT", 21, 13, ftBCD},
    {"SINGLE", 20, 12, ftFloat},
    {"DOUBLE", 21, 13, ftFloat},
    {"EXTENDED", 22, 14, ftFloat},
    {"LOGICAL", 23, 21, ftBoolean},
    {"BOOLEAN", 23, 21, ftBoolean},
    {"BOOL", 23, 21, ftBoolean},
    {"BIT", 23, 21, ftBoolean},
    {"CURRENCY", 24, 22, ftCurrency},
    {"MONEY", 24, 22, ftCurrency},
    {"DATE", 25, 15, ftDate},
    {"TIME", 26, 16, ftTime},
    {"DATETIME", 27, 17, ftDateTime},
    {"TIMESTAMP", 28, 17, ftTimeStamp},
    {"BYTES", 29, 23, ftBytes},
    {"VARBYTES", 30, 24, ftVarBytes},
    {"BLOB", 31, 18, ftBlob},
    {"BLOB", 31, 18, ftParadoxOle},
    {"BLOB", 31, 18, ftTypedBinary},
    {"BLOB", 31, 18, ftDBaseOle},
    {"GRAPHIC", 32, 18, ftGraphic},
    {"MEMO", 33, 19, ftMemo},
    {"CLOB", 33, 19, ftMemo},
    {"FORMATTEDMEMO", 34, 19, ftFmtMemo},
    {"WIDEMEMO", 35, 20, ftBlob},
    {"WIDECLOB", 35, 20, ftMemo},
    {"GUID", 36, 1, ftGuid},
};

namespace {

constexpr std::string_view kUnknown = "Unknown";

// The pointer leads into the constant table, so it stays valid; null means no row matched and each
// caller picks its own fallback.
template <class Pred> const KVXDataTypeRow* FirstRow(Pred pred) {
    for (const auto& row : DataTypeTable)
        if (pred(row)) return &row;
    return nullptr;
}

} // namespace

// Returns 0 for an unknown field type, a value no row uses as a base type.
KVXBaseType FieldTypeToBaseType(KVXFieldType fieldType) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) { return r.FieldType == fieldType; });
    return row ? row->BaseType : 0;
}

// Not an exact inverse of FieldTypeToBaseType, since several field types share a base type:
// AUTOINC is field type 12 with base type 7, and 7 leads back to INTEGER, field type 7.
KVXFieldType BaseTypeToFieldType(KVXBaseType baseType) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) { return r.BaseType == baseType; });
    return row ? row->FieldType : 0;
}

// Unlike the other lookups, this one raises when nothing matches, with the numeric value of the
// VCL type in the message.
KVXFieldType FieldTypeFromVcl(fw::TFieldType vclType) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) { return r.VclType == vclType; });
    if (!row) RaiseKVX(30289, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(vclType))});
    return row->FieldType;
}

fw::TFieldType FieldTypeToVcl(KVXFieldType fieldType) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) { return r.FieldType == fieldType; });
    return row ? row->VclType : ftUnknown;
}

// Synonyms collapse to the first name listed: a column declared VARCHAR2 has field type 2 and is
// reported as STRING.
std::string_view FieldTypeName(KVXFieldType fieldType) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) { return r.FieldType == fieldType; });
    return row ? std::string_view(row->Name) : kUnknown;
}

std::string_view BaseTypeName(KVXBaseType baseType) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) { return r.BaseType == baseType; });
    return row ? std::string_view(row->Name) : kUnknown;
}

// Folds ASCII lower case in the argument but not in the table, so table names must be in upper
// case. The lengths must agree, so "varchar" matches VARCHAR while a name with a trailing space or
// a length in brackets gives 0.
KVXFieldType FieldTypeFromName(std::string_view typeName) {
    auto* row = FirstRow([&](const KVXDataTypeRow& r) {
        std::string_view name(r.Name);
        if (name.size() != typeName.size()) return false;
        for (size_t i = 0; i < name.size(); ++i) {
            char c = typeName[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != name[i]) return false;
        }
        return true;
    });
    return row ? row->FieldType : 0;
}

// Bytes one value takes. Text lengths exclude the terminator, which is added here: a declared
// length of 10 takes 11 bytes as btString and 22 as btWideString. Byte strings have no terminator,
// and the other types ignore declaredLength.
int32_t DataTypeSize(KVXBaseType baseType, int32_t declaredLength) {
    switch (baseType) {
    case btChar:
    case btString: return declaredLength + 1;
    case btWideChar:
    case btWideString: return (declaredLength + 1) * 2;
    case btShortInt:
    case btByte: return 1;
    case btSmallInt:
    case btWord:
    case btLogical: return 2;
    case btInteger:
    case btCardinal:
    case btSingle:
    case btDate:
    case btTime: return 4;
    case btLargeInt:
    case btFloat:
    case btDateTime:
    case btCurrency: return 8;
    case btExtended:
    case btBlob:
    case btMemo:
    case btWideMemo: return 10;
    case btBytes:
    case btVarBytes: return declaredLength;
    default: RaiseKVX(30050, "Unknown DataType: '%s'", {BaseTypeName(baseType)});
    }
}

namespace {

KVXBlock CopyBytes(const void* value, int32_t size) {
    // A value of no bytes (a byte string of declared length 0) gets no block: the caller's
    // value stays null. A failed allocation of a real size is reported, never absorbed.
    if (size <= 0) return KVXBlock();
    KVXBlock block = MakeKVXBlock(size, false);
    std::memcpy(block.get(), value, static_cast<size_t>(size));
    return block;
}

} // namespace

// The size is cleared first, so it reads 0 if the allocation throws. It includes the terminator:
// "abc" gives 4. The view need not be terminated, as the zero is written here.
KVXBlock ValueCopyToNew(std::string_view ansiText, int32_t& size) {
    size = 0;
    int32_t n = DataTypeSize(btString, static_cast<int32_t>(ansiText.size()));
    KVXBlock block = MakeKVXBlock(n, false);
    std::memcpy(block.get(), ansiText.data(), ansiText.size());
    block.get()[ansiText.size()] = 0;
    size = n;
    return block;
}

KVXBlock ValueCopyToNew(std::u16string_view wideText, int32_t& size) {
    size = 0;
    int32_t n = DataTypeSize(btWideString, static_cast<int32_t>(wideText.size()));
    KVXBlock block = MakeKVXBlock(n, false);
    std::memcpy(block.get(), wideText.data(), wideText.size() * 2);
    // The terminator is one two-byte code unit, written as two separate bytes at the end of the
    // block.
    block.get()[n - 2] = 0;
    block.get()[n - 1] = 0;
    size = n;
    return block;
}

// Text must be terminated, because its length is found by scanning for the zero; anything after
// the first zero is not copied.
KVXBlock ValueCopyToNew(KVXBaseType baseType, const void* value, int32_t& size) {
    size = 0;
    if (baseType == btChar || baseType == btString)
        return ValueCopyToNew(std::string_view(static_cast<const char*>(value)), size);
    if (baseType == btWideChar || baseType == btWideString) {
        // The text may sit at any byte address: read its code units bytewise.
        const auto* p = static_cast<const uint8_t*>(value);
        size_t n = 0;
        while (p[n * 2] != 0 || p[n * 2 + 1] != 0) ++n;
        int32_t bytes = DataTypeSize(btWideString, static_cast<int32_t>(n));
        KVXBlock block = MakeKVXBlock(bytes, false);
        // The byte count already includes the terminator, so it is copied along with the text.
        std::memcpy(block.get(), p, static_cast<size_t>(bytes));
        size = bytes;
        return block;
    }
    // With no declared length to go by, 0 is passed, so btBytes and btVarBytes yield an empty
    // block and a size of 0.
    int32_t n = DataTypeSize(baseType, 0);
    KVXBlock block = CopyBytes(value, n);
    if (block) size = n;
    return block;
}

// ---------------------------------------------------------------------------------------------
// Dates and times.

void RaiseKVXRuntimeError(const char* text) { throw EKVXException(kKVXRuntimeErrorCode, text); }

// Returns false, with dayNumber untouched, for a date that does not exist or lies outside years 1
// to 9999.
bool EncodeDayNumber(int year, int month, int day, int32_t& dayNumber) {
    static constexpr int kDays[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                         {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    // 2000 is a leap year, 1900 is not; the flag then selects the row of month lengths.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (day < 1 || day > kDays[leap][month - 1]) return false;
    // Days since 1 January 1970 of a proleptic Gregorian date (civil-from-days inverse).
    int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, so a leap day falls at the end of its year and January and
    // February belong to the year before. An era is 400 years, or 146097 days. For 1 January 1970,
    // y is 1969, era 4, yoe 369, mp 10, doy 306 and doe 135080, giving days1970 = 0 and day number
    // 719163.
    int era = y / 400;
    int yoe = y - era * 400;
    int mp = (month + 9) % 12;
    int doy = (153 * mp + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days1970 = static_cast<int64_t>(era) * 146097 + doe - 719468;
    dayNumber = static_cast<int32_t>(days1970 + 719163);
    return true;
}

bool DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day) {
    if (dayNumber < 1 || dayNumber > 3652059) return false; // 1 January 1 .. 31 December 9999
    int64_t z = static_cast<int64_t>(dayNumber) - 719163 + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    // Takes out the leap days gathered so far, so that dividing by 365 cannot run into the next
    // year. For day number 719163, doe is 135080, yoe 369, doy 306 and mp 10, which gives 1
    // January 1970 again.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t y = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2 ? 1 : 0));
    return true;
}

// The bound is tested before the subtraction, which would otherwise overflow int32_t for very low
// day numbers.
double EngineDateToDateTime(int32_t dayNumber) {
    if (dayNumber < INT32_MIN + kDateDelta) RaiseKVXRuntimeError(kIntOverflowText);
    return static_cast<double>(dayNumber - kDateDelta);
}

// Truncates towards zero, so -1.25 belongs to day -1 and its 0.25 is the time within that day.
// Non-finite input is refused first because NaN would pass both range comparisons and reach the
// cast.
int32_t DateTimeToEngineDate(double dateTime) {
    if (!std::isfinite(dateTime)) RaiseKVXRuntimeError(kInvalidOpText);
    double days = std::trunc(dateTime) + kDateDelta;
    if (days < static_cast<double>(INT32_MIN) || days > static_cast<double>(INT32_MAX))
        RaiseKVXRuntimeError(kIntOverflowText);
    return static_cast<int32_t>(days);
}

// Whole days are dropped, so exactly one day of milliseconds gives 0. A negative input gives a
// negative fraction.
double EngineTimeToDateTime(int32_t milliseconds) {
    double x = static_cast<double>(milliseconds) / kMSecsPerDay;
    return x - std::trunc(x);
}

namespace {

// Milliseconds of the time of day of x, rounded half to even; may reach a whole day.
int32_t TimeOfDayRounded(double dateTime) {
    // An infinity or NaN has no fraction, and casting the result to an integer would be undefined.
    if (!std::isfinite(dateTime)) RaiseKVXRuntimeError(kInvalidOpText);
    double frac = std::fabs(dateTime - std::trunc(dateTime));
    return static_cast<int32_t>(std::nearbyint(frac * kMSecsPerDay)); // default mode: half to even
}

} // namespace

// There is no date here to carry into, so a time that rounds up to a full day is held at the last
// millisecond. DateTimeToEngineTimeStamp carries into the date instead.
int32_t DateTimeToEngineTime(double dateTime) {
    int32_t t = TimeOfDayRounded(dateTime);
    return t >= kMSecsPerDay ? kMSecsPerDay - 1 : t;
}

double EngineTimeStampToDateTime(KVXTimeStamp stamp) {
    double date = EngineDateToDateTime(stamp.Date);
    // The sign is dropped so that the date alone decides the direction: day -1 at six in the
    // morning becomes -1.25, not -0.75.
    double time = std::fabs(EngineTimeToDateTime(stamp.Time));
    // Before 30 December 1899 the fraction counts forward from the start of the (negative) day.
    return date < 0 ? date - time : date + time;
}

KVXTimeStamp DateTimeToEngineTimeStamp(double dateTime) {
    KVXTimeStamp s;
    s.Date = DateTimeToEngineDate(dateTime);
    s.Time = TimeOfDayRounded(dateTime);
    // Rounding can reach midnight: 1.999999999999 has date part 1 and a full day of milliseconds,
    // and becomes date part 2 with time 0. The limit is tested before the increment, which would
    // overflow at INT32_MAX.
    if (s.Time >= kMSecsPerDay) {
        if (s.Date == INT32_MAX) RaiseKVXRuntimeError(kIntOverflowText);
        ++s.Date;
        s.Time -= kMSecsPerDay;
    }
    return s;
}
