#pragma once
// The engine's two code sets for data types and the table that ties them to SQL type names and
// to the dataset framework's field types; the byte size and layout of a value of each base
// type; and the stored encodings of DATE, TIME and DATETIME values.
#include "engine/storage/base/KVXMemory.h"
#include "platform/fw/FieldType.h"

#include <cstdint>
#include <string_view>

// How a value is laid out in memory and on disk.
using KVXBaseType = uint8_t;
// What a column is declared as.
using KVXFieldType = uint8_t;

enum : KVXBaseType {
    btNone = 0,
    btChar = 1,
    btWideChar = 2,
    btString = 3,
    btWideString = 4,
    btShortInt = 5,
    btSmallInt = 6,
    btInteger = 7,
    btLargeInt = 8,
    btByte = 9,
    btWord = 10,
    btCardinal = 11,
    btSingle = 12,
    btFloat = 13,
    btExtended = 14,
    btDate = 15,
    btTime = 16,
    btDateTime = 17,
    btBlob = 18,
    btMemo = 19,
    btWideMemo = 20,
    btLogical = 21,
    btCurrency = 22,
    btBytes = 23,
    btVarBytes = 24,
};
constexpr int kBaseTypeCount = 24;

enum : KVXFieldType {
    kftNone = 0,
    kftChar = 1,
    kftString = 2,
    kftWideChar = 3,
    kftWideString = 4,
    kftShortInt = 5,
    kftSmallInt = 6,
    kftInteger = 7,
    kftLargeInt = 8,
    kftByte = 9,
    kftWord = 10,
    kftCardinal = 11,
    kftAutoInc = 12,
    kftAutoIncShortInt = 13,
    kftAutoIncSmallInt = 14,
    kftAutoIncInteger = 15,
    kftAutoIncLargeInt = 16,
    kftAutoIncByte = 17,
    kftAutoIncWord = 18,
    kftAutoIncCardinal = 19,
    kftSingle = 20,
    kftFloat = 21,
    kftExtended = 22,
    kftLogical = 23,
    kftCurrency = 24,
    kftDate = 25,
    kftTime = 26,
    kftDateTime = 27,
    kftTimeStamp = 28,
    kftBytes = 29,
    kftVarBytes = 30,
    kftBlob = 31,
    kftGraphic = 32,
    kftMemo = 33,
    kftFormattedMemo = 34,
    kftWideMemo = 35,
    kftGuid = 36,
};
constexpr int kKVXFieldTypeCount = 36;

// One row of the data-type table.
struct KVXDataTypeRow {
    const char* Name;
    KVXFieldType FieldType;
    KVXBaseType BaseType;
    fw::TFieldType VclType;
};

constexpr int kDataTypeTableSize = 60;
// The rows in their order; every lookup takes the first row that matches, so the order matters.
extern const KVXDataTypeRow DataTypeTable[kDataTypeTableSize];

// Table lookups. Codes that no row carries give 0 or "Unknown".
KVXBaseType FieldTypeToBaseType(KVXFieldType fieldType);
KVXFieldType BaseTypeToFieldType(KVXBaseType baseType);
// Raises "Unknown DataType: '%s'" (native 30289) with the ordinal for a type no row carries.
KVXFieldType FieldTypeFromVcl(fw::TFieldType vclType);
fw::TFieldType FieldTypeToVcl(KVXFieldType fieldType);
std::string_view FieldTypeName(KVXFieldType fieldType);
std::string_view BaseTypeName(KVXBaseType baseType);
// The field type of an SQL type name (compared upper-cased, by ASCII); 0 when no row has it.
KVXFieldType FieldTypeFromName(std::string_view typeName);

// Classes of codes.
constexpr bool IsStringBaseType(KVXBaseType t) { return t >= 1 && t <= 4; }
constexpr bool IsWideStringBaseType(KVXBaseType t) { return t == 2 || t == 4; }
constexpr bool IsNumericBaseType(KVXBaseType t) { return (t >= 5 && t <= 14) || t == 22; }
constexpr bool IsWholeNumberBaseType(KVXBaseType t) { return t >= 5 && t <= 11; }
constexpr bool IsDateTimeBaseType(KVXBaseType t) { return t >= 15 && t <= 17; }
constexpr bool IsBlobBaseType(KVXBaseType t) { return t >= 18 && t <= 20; }
constexpr bool IsStringFieldType(KVXFieldType t) { return (t >= 1 && t <= 4) || t == 36; }
constexpr bool IsWideStringFieldType(KVXFieldType t) { return t == 3 || t == 4; }
constexpr bool IsBytesFieldType(KVXFieldType t) { return t == 29 || t == 30; }
constexpr bool IsStringOrBytesFieldType(KVXFieldType t) {
    return IsStringFieldType(t) || IsBytesFieldType(t);
}
constexpr bool IsAutoincFieldType(KVXFieldType t) { return t >= 12 && t <= 19; }
constexpr bool IsBlobFieldType(KVXFieldType t) { return t >= 31 && t <= 35; }
// The types a CAST may target and a UNION may combine.
constexpr bool IsCastableFieldType(KVXFieldType t) { return (t >= 1 && t <= 28) || (t >= 33 && t <= 35); }

// Bytes of a value of the base type with declared length L (characters for the string types,
// bytes for the byte-string types). Raises "Unknown DataType: '%s'" (native 30050) otherwise.
int32_t DataTypeSize(KVXBaseType baseType, int32_t declaredLength);

// A new engine block holding a copy of the value in its value layout, and its size. For the
// types 1 and 3 `value` points at zero-terminated ANSI text, for 2 and 4 at zero-terminated
// UTF-16 text, for every other type at DataTypeSize(type, 0) bytes. The byte-string types have
// size 0 and get no block (size 0). Raises "Cannot copy data into new memory" (native 30054)
// when the copy fails after the block exists.
KVXBlock ValueCopyToNew(KVXBaseType baseType, const void* value, int32_t& size);
// The same for text of known length (which must not contain a zero).
KVXBlock ValueCopyToNew(std::string_view ansiText, int32_t& size);
KVXBlock ValueCopyToNew(std::u16string_view wideText, int32_t& size);

// ---------------------------------------------------------------------------------------------
// Stored date and time encodings. A date-time number is the framework's double of days since
// 30 December 1899, the fraction being the time of day (for days before that date the fraction
// counts forward from the start of the day, as in the framework).

// A DATETIME (and TIMESTAMP) value: the DATE i32, then the TIME i32.
struct KVXTimeStamp {
    int32_t Date = 0; // day number, day 1 = 1 January of year 1
    int32_t Time = 0; // milliseconds since midnight
};

constexpr int32_t NoDateDayNumber = INT32_MIN; // stands for "no date"
constexpr int32_t kDateDelta = 693594;         // day number of 30 December 1899
constexpr int32_t kMSecsPerDay = 86400000;

// Engine errors for what the run-time library trapped (integer overflow, an invalid floating
// point operation): one code for every such site.
constexpr int32_t kKVXRuntimeErrorCode = 30492;
[[noreturn]] void RaiseKVXRuntimeError(const char* text);
inline constexpr const char* kIntOverflowText = "Integer overflow";
inline constexpr const char* kInvalidOpText = "Invalid floating point operation";

// x = D - 693594. NoDateDayNumber and day numbers below -2,146,790,054 raise an integer
// overflow (engine runtime error): callers test for NoDateDayNumber first.
double EngineDateToDateTime(int32_t dayNumber);
// D = Trunc(x) + 693594; a number that is not finite or whose day falls outside i32 raises.
int32_t DateTimeToEngineDate(double dateTime);
// The time of day of the milliseconds as a fraction (with the sign of its argument).
double EngineTimeToDateTime(int32_t milliseconds);
// Round(|Frac(x)| x 86,400,000), half to even, kept below one day (86,399,999 at most).
int32_t DateTimeToEngineTime(double dateTime);
double EngineTimeStampToDateTime(KVXTimeStamp stamp);
// The day and the time of day; a time that rounds up to the next midnight moves to that day.
KVXTimeStamp DateTimeToEngineTimeStamp(double dateTime);

// Day numbers of proleptic Gregorian dates. EncodeDayNumber is false for an invalid date
// (years 1 to 9999); DecodeDayNumber is false for day numbers outside those years.
bool EncodeDayNumber(int year, int month, int day, int32_t& dayNumber);
bool DecodeDayNumber(int32_t dayNumber, int& year, int& month, int& day);
