/*
 * Pins down the data-type table and the value conversions built on it, along with the ten-byte
 * encoding of long double. Expected rows are held in a local copy of the table; one test compares
 * it with the real table and another derives the lookup results from it, so a changed row has to
 * be changed in both places. The remaining tests use literal numbers for type predicates, value
 * sizes, day numbers and time stamps, and check that conversions reverse. Refused input is checked
 * through the native error code that the call raises. The tests share no mutable state and can run
 * in any order.
 */
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace fw;

namespace {

// One expected table row. The codes in field and base are separate numberings: AUTOINC is field 12
// but base 7, and CURRENCY is field 24 but base 22. Codes need not be unique across rows: FLOAT
// appears twice as field 21, first with ftFloat and then with ftBCD.
struct Row {
    const char* name;
    int field;
    int base;
    TFieldType vcl;
};

// The data-type table as the system defines it, row by row.
const Row kRows[60] = {
    {"CHAR", 1, 1, ftFixedChar},          {"FIXEDCHAR", 1, 1, ftFixedChar},
    {"STRING", 2, 3, ftString},           {"VARCHAR", 2, 3, ftString},
    {"VARCHAR2", 2, 3, ftString},         {"WIDECHAR", 3, 2, ftWideString},
    {"FIXEDWIDECHAR", 3, 2, ftWideString}, {"WIDESTRING", 4, 4, ftWideString},
    {"WIDEVARCHAR", 4, 4, ftWideString},  {"SMALLINT", 6, 6, ftSmallint},
    {"SIGNEDINT16", 6, 6, ftSmallint},    {"SHORTINT", 5, 5, ftSmallint},
    {"SIGNEDINT8", 5, 5, ftSmallint},     {"INTEGER", 7, 7, ftInteger},
    {"SIGNEDINT32", 7, 7, ftInteger},     {"LARGEINT", 8, 8, ftLargeint},
    {"INT64", 8, 8, ftLargeint},          {"SIGNEDINT64", 8, 8, ftLargeint},
    {"WORD", 10, 10, ftWord},             {"UNSIGNEDINT16", 10, 10, ftWord},
    {"BYTE", 9, 9, ftWord},               {"UNSIGNEDINT8", 9, 9, ftWord},
    {"CARDINAL", 11, 11, ftLargeint},     {"UNSIGNEDINT32", 11, 11, ftLargeint},
    {"AUTOINC", 12, 7, ftAutoInc},        {"AUTOINCSHORTINT", 13, 5, ftAutoInc},
    {"AUTOINCSMALLINT", 14, 6, ftAutoInc}, {"AUTOINCINTEGER", 15, 7, ftAutoInc},
    {"AUTOINCLARGEINT", 16, 8, ftLargeint}, {"AUTOINCBYTE", 17, 9, ftAutoInc},
    {"AUTOINCWORD", 18, 10, ftAutoInc},   {"AUTOINCCARDINAL", 19, 11, ftAutoInc},
    {"FLOAT", 21, 13, ftFloat},           {"FLOAT", 21, 13, ftBCD},
    {"SINGLE", 20, 12, ftFloat},          {"DOUBLE", 21, 13, ftFloat},
    {"EXTENDED", 22, 14, ftFloat},        {"LOGICAL", 23, 21, ftBoolean},
    {"BOOLEAN", 23, 21, ftBoolean},       {"BOOL", 23, 21, ftBoolean},
    {"BIT", 23, 21, ftBoolean},           {"CURRENCY", 24, 22, ftCurrency},
    {"MONEY", 24, 22, ftCurrency},        {"DATE", 25, 15, ftDate},
    {"TIME", 26, 16, ftTime},             {"DATETIME", 27, 17, ftDateTime},
    {"TIMESTAMP", 28, 17, ftTimeStamp},   {"BYTES", 29, 23, ftBytes},
    {"VARBYTES", 30, 24, ftVarBytes},     {"BLOB", 31, 18, ftBlob},
    {"BLOB", 31, 18, ftParadoxOle},       {"BLOB", 31, 18, ftTypedBinary},
    {"BLOB", 31, 18, ftDBaseOle},         {"GRAPHIC", 32, 18, ftGraphic},
    {"MEMO", 33, 19, ftMemo},             {"CLOB", 33, 19, ftMemo},
    {"FORMATTEDMEMO", 34, 19, ftFmtMemo}, {"WIDEMEMO", 35, 20, ftBlob},
    {"WIDECLOB", 35, 20, ftMemo},         {"GUID", 36, 1, ftGuid},
};

using quortest::NativeErrorOf;

// Position matters as much as content, because lookups stop at the first match. If GUID (field 36,
// base 1) stood before CHAR, base type 1 would map back to 36 instead of 1.
TEST(KVXDataTypes, TableRowsInOrder) {
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_STREQ(DataTypeTable[i].Name, kRows[i].name);
        EXPECT_EQ(DataTypeTable[i].FieldType, kRows[i].field);
        EXPECT_EQ(DataTypeTable[i].BaseType, kRows[i].base);
        EXPECT_EQ(DataTypeTable[i].VclType, kRows[i].vcl);
    }
}

// Every lookup takes the first row that matches; computed here from the expected rows.
TEST(KVXDataTypes, LookupsTakeTheFirstMatchingRow) {
    // The range overshoots the table on both sides: field codes run from 1 to 36 and base codes
    // from 1 to 24, so 0 and 37 to 40 exercise the results for no match.
    for (int code = 0; code <= 40; ++code) {
        SCOPED_TRACE(code);
        const Row* byField = nullptr;
        const Row* byBase = nullptr;
        const Row* byVcl = nullptr;
        // The null checks keep the earliest row for each key. For code 7, byBase stops at INTEGER
        // (field 7), and the later AUTOINC rows with base 7 cannot replace it.
        for (const Row& r : kRows) {
            if (!byField && r.field == code) byField = &r;
            if (!byBase && r.base == code) byBase = &r;
            if (!byVcl && r.vcl == code) byVcl = &r;
        }
        auto c = static_cast<uint8_t>(code);
        EXPECT_EQ(FieldTypeToBaseType(c), byField ? byField->base : 0);
        EXPECT_EQ(BaseTypeToFieldType(c), byBase ? byBase->field : 0);
        EXPECT_EQ(FieldTypeToVcl(c), byField ? byField->vcl : ftUnknown);
        EXPECT_EQ(FieldTypeName(c), byField ? byField->name : "Unknown");
        EXPECT_EQ(BaseTypeName(c), byBase ? byBase->name : "Unknown");
        // Only codes below kFieldTypeCount are cast to TFieldType. Within that range a type
        // without a row must raise 30289, unlike the other lookups here, which answer 0, ftUnknown
        // or "Unknown".
        if (code < kFieldTypeCount) {
            if (byVcl) {
                EXPECT_EQ(FieldTypeFromVcl(static_cast<TFieldType>(code)), byVcl->field);
            } else {
                EXPECT_EQ(NativeErrorOf([&] { FieldTypeFromVcl(static_cast<TFieldType>(code)); }), 30289);
            }
        }
    }
}

TEST(KVXDataTypes, NotableMappings) {
    // AUTOINC reads back as INTEGER; DATETIME, not TIMESTAMP; WIDEMEMO does not come back.
    EXPECT_EQ(FieldTypeToBaseType(kftAutoInc), btInteger);
    EXPECT_EQ(BaseTypeToFieldType(btInteger), kftInteger);
    EXPECT_EQ(BaseTypeToFieldType(btDateTime), kftDateTime);
    // Field 35 has two rows, WIDEMEMO with ftBlob and WIDECLOB with ftMemo; the first decides. On
    // the way back ftBlob first occurs in the BLOB row, which gives field 31.
    EXPECT_EQ(FieldTypeToVcl(kftWideMemo), ftBlob);
    EXPECT_EQ(FieldTypeFromVcl(ftBlob), kftBlob);
    EXPECT_EQ(FieldTypeFromVcl(ftBCD), kftFloat);
    EXPECT_EQ(FieldTypeToBaseType(kftGuid), btChar);
    // Base 13 is shared by both FLOAT rows and DOUBLE, so row order alone makes the name "FLOAT".
    EXPECT_EQ(BaseTypeName(13), "FLOAT");
    EXPECT_EQ(BaseTypeName(3), "STRING");
    EXPECT_EQ(BaseTypeName(25), "Unknown");
    EXPECT_EQ(FieldTypeName(0), "Unknown");
    try {
        // FAIL records the failure and returns without throwing, so the handler runs only if the
        // lookup itself raised. The message must carry the numeric value of the refused type.
        FieldTypeFromVcl(ftVariant);
        FAIL();
    } catch (const EKVXException& e) {
        EXPECT_EQ(e.Message(), "Unknown DataType: '32' - Native error: 30289");
    }
    // Name lookup ignores case, and an unknown name yields 0 instead of an exception.
    EXPECT_EQ(FieldTypeFromName("varchar"), kftString);
    EXPECT_EQ(FieldTypeFromName("Money"), kftCurrency);
    EXPECT_EQ(FieldTypeFromName("NUMBER"), 0);
}

// The lists use two numberings, so equal numbers differ in meaning: 12 is SINGLE for a base-type
// predicate but AUTOINC for a field-type one. GUID, field 36, counts as a string field; its base
// type is CHAR.
TEST(KVXDataTypes, Predicates) {
    auto set = [](bool (*pred)(uint8_t), std::vector<int> expected) {
        // Each predicate is asked about all codes from 0 to 40, so a code wrongly accepted fails
        // just like one wrongly refused.
        for (int c = 0; c <= 40; ++c) {
            bool want = std::find(expected.begin(), expected.end(), c) != expected.end();
            EXPECT_EQ(pred(static_cast<uint8_t>(c)), want) << c;
        }
    };
    set([](uint8_t t) { return IsStringBaseType(t); }, {1, 2, 3, 4});
    set([](uint8_t t) { return IsWideStringBaseType(t); }, {2, 4});
    set([](uint8_t t) { return IsNumericBaseType(t); }, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 22});
    set([](uint8_t t) { return IsDateTimeBaseType(t); }, {15, 16, 17});
    set([](uint8_t t) { return IsBlobBaseType(t); }, {18, 19, 20});
    set([](uint8_t t) { return IsStringFieldType(t); }, {1, 2, 3, 4, 36});
    set([](uint8_t t) { return IsWideStringFieldType(t); }, {3, 4});
    set([](uint8_t t) { return IsBytesFieldType(t); }, {29, 30});
    set([](uint8_t t) { return IsStringOrBytesFieldType(t); }, {1, 2, 3, 4, 29, 30, 36});
    set([](uint8_t t) { return IsAutoincFieldType(t); }, {12, 13, 14, 15, 16, 17, 18, 19});
    set([](uint8_t t) { return IsBlobFieldType(t); }, {31, 32, 33, 34, 35});
    // Fields 1 to 28 run from CHAR to TIMESTAMP, and 33 to 35 are the memo types. That leaves out
    // BYTES, VARBYTES, BLOB, GRAPHIC and GUID.
    std::vector<int> castable;
    for (int c = 1; c <= 28; ++c) castable.push_back(c);
    castable.insert(castable.end(), {33, 34, 35});
    set([](uint8_t t) { return IsCastableFieldType(t); }, castable);
}

TEST(KVXDataTypes, SizesAndCopies) {
    // Indexed by base type, for a declared length of 10; entry 0 is a filler the loop skips.
    // Narrow strings need 10 + 1 = 11 bytes with the terminator, wide ones (10 + 1) * 2 = 22.
    const int sizes[25] = {0, 11, 22, 11, 22, 1, 2, 4, 8, 1, 2, 4, 4, 8, 10, 4, 4, 8, 10, 10, 10, 2, 8, 10, 10};
    for (int t = 1; t <= 24; ++t) EXPECT_EQ(DataTypeSize(static_cast<uint8_t>(t), 10), sizes[t]) << t;
    EXPECT_EQ(DataTypeSize(btLogical, 0), 2);
    // In the loop above, 10 could be either the passed length or a fixed size. Length 0 shows that
    // a memo's size is fixed, and length 16 below shows that a byte string's follows the length.
    EXPECT_EQ(DataTypeSize(btMemo, 0), 10);
    EXPECT_EQ(DataTypeSize(btBytes, 16), 16);
    EXPECT_EQ(NativeErrorOf([] { DataTypeSize(0, 1); }), 30050);
    EXPECT_EQ(NativeErrorOf([] { DataTypeSize(25, 1); }), 30050);

    int32_t size = 0;
    KVXBlock abc = ValueCopyToNew(btString, "abc", size);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(abc.get(), "abc\0", 4), 0);
    // An empty string still gets a block, holding just its terminator, so it stays distinct from a
    // null value.
    KVXBlock empty = ValueCopyToNew(btString, "", size);
    ASSERT_EQ(size, 1);
    EXPECT_EQ(empty.get()[0], 0);
    KVXBlock wide = ValueCopyToNew(btWideString, u"ab", size);
    ASSERT_EQ(size, 6);
    EXPECT_EQ(std::memcmp(wide.get(), "a\0b\0\0\0", 6), 0);
    int32_t v = 0x01020304;
    KVXBlock i = ValueCopyToNew(btInteger, &v, size);
    ASSERT_EQ(size, 4);
    // The first byte is the low byte of 0x01020304: the block holds the integer in little-endian
    // order.
    EXPECT_EQ(i.get()[0], 4);
    // A byte string has no fixed size: no block, so a value built from it stays null.
    KVXBlock bytes = ValueCopyToNew(btBytes, &v, size);
    EXPECT_EQ(bytes, nullptr);
    // The previous copy left size at 4, so the call must reset it even when it returns no block.
    EXPECT_EQ(size, 0);
}

TEST(KVXDataTypes, DayNumbers) {
    // A date-time of 0 is 30 December 1899, engine day 693594, and day 1 is 1 January of year 1.
    // So 36526 becomes 36526 + 693594 = 730120, which is 1 January 2000.
    EXPECT_EQ(DateTimeToEngineDate(0), 693594);
    EXPECT_EQ(DateTimeToEngineDate(36526), 730120);
    EXPECT_EQ(EngineDateToDateTime(730120), 36526);
    EXPECT_EQ(DateTimeToEngineTime(0.5), 43200000);
    // The day part is dropped: 0.75 * 86400000 = 64800000 milliseconds.
    EXPECT_EQ(DateTimeToEngineTime(36526.75), 64800000);
    int32_t d = 0;
    ASSERT_TRUE(EncodeDayNumber(1, 1, 1, d));
    EXPECT_EQ(d, 1);
    ASSERT_TRUE(EncodeDayNumber(1899, 12, 30, d));
    EXPECT_EQ(d, 693594);
    ASSERT_TRUE(EncodeDayNumber(2000, 1, 1, d));
    EXPECT_EQ(d, 730120);
    EXPECT_FALSE(EncodeDayNumber(2023, 2, 29, d));
    EXPECT_TRUE(EncodeDayNumber(2024, 2, 29, d));
    // Days around month, leap and range edges: 59 and 60 are 28 February and 1 March of year 1,
    // 730179 is 29 February 2000, and 3652059 is 31 December 9999.
    for (int32_t day : {1, 59, 60, 693594, 730120, 730179, 3652059}) {
        int y, m, dd;
        ASSERT_TRUE(DecodeDayNumber(day, y, m, dd)) << day;
        int32_t back = 0;
        ASSERT_TRUE(EncodeDayNumber(y, m, dd, back));
        EXPECT_EQ(back, day);
    }
    int y, m, dd;
    EXPECT_FALSE(DecodeDayNumber(0, y, m, dd));
    EXPECT_FALSE(DecodeDayNumber(NoDateDayNumber, y, m, dd));
}

TEST(KVXDataTypes, DateTimeNumbersRoundTrip) {
    // Representative stamps, also before 1899 where the fraction counts forward from the day.
    const double values[] = {0, 0.5, 36526.75, 45000.123456, -1.25, -700000.5, 2958465.999988426};
    for (double x : values) {
        SCOPED_TRACE(x);
        KVXTimeStamp s = DateTimeToEngineTimeStamp(x);
        EXPECT_GE(s.Time, 0);
        EXPECT_LT(s.Time, kMSecsPerDay);
        // One millisecond is about 1.16e-8 of a day, so rounding to the nearest costs up to about
        // 5.8e-9. The tolerance is 1e-8 at zero and widens with the size of the value.
        EXPECT_NEAR(EngineTimeStampToDateTime(s), x, 1e-8 * (1 + std::fabs(x)));
    }
    // -1.25 is 29 December 1899, 06:00.
    KVXTimeStamp s = DateTimeToEngineTimeStamp(-1.25);
    // The whole part -1 gives 693594 - 1, and the fraction counts as +0.25 of a day, or 21600000
    // milliseconds.
    EXPECT_EQ(s.Date, 693593);
    EXPECT_EQ(s.Time, 21600000);
    // Within half a millisecond of midnight: the next day for a stamp, the last millisecond for
    // a bare time.
    const double almost = 10 + (kMSecsPerDay - 0.4) / kMSecsPerDay;
    s = DateTimeToEngineTimeStamp(almost);
    EXPECT_EQ(s.Date, 693594 + 11);
    EXPECT_EQ(s.Time, 0);
    EXPECT_EQ(DateTimeToEngineTime(almost), kMSecsPerDay - 1);
}

TEST(KVXDataTypes, DateConversionsRefuseWhatTheyCannotHold) {
    EXPECT_EQ(NativeErrorOf([] { EngineDateToDateTime(NoDateDayNumber); }), kKVXRuntimeErrorCode);
    // The lower limit is where the result leaves the 32-bit range: -2146790054 - 693594 is exactly
    // -2147483648, and one day earlier is refused.
    EXPECT_EQ(NativeErrorOf([] { EngineDateToDateTime(-2146790055); }), kKVXRuntimeErrorCode);
    EXPECT_EQ(EngineDateToDateTime(-2146790054), -2146790054.0 - 693594);
    // In C++, converting NaN, an infinity or an oversized double to an integer is undefined, so
    // these must be refused before any conversion.
    EXPECT_EQ(NativeErrorOf([] { DateTimeToEngineDate(std::nan("")); }), kKVXRuntimeErrorCode);
    EXPECT_EQ(NativeErrorOf([] { DateTimeToEngineDate(1e300); }), kKVXRuntimeErrorCode);
    EXPECT_EQ(NativeErrorOf([] { DateTimeToEngineTime(INFINITY); }), kKVXRuntimeErrorCode);
}

// Prints the bytes in memory order, so the significand comes first, lowest byte leading, and the
// sign and exponent come last.
std::string Hex(const uint8_t* b) {
    std::string s;
    char buf[4];
    for (int i = 0; i < kExtendedSize; ++i) {
        snprintf(buf, sizeof buf, "%02X", b[i]);
        s += (i ? " " : "") + std::string(buf);
    }
    return s;
}

// Worked example: 2.5 is 1.25 * 2^1. The significand 1.25 with its explicit integer bit has the
// top byte A0, and the exponent 1 + 16383 = 0x4000 is stored as 00 40. A negative value sets the
// top bit of the last byte, turning 3F into BF.
TEST(KVXExtended, GoldenEncodings) {
    struct Case {
        long double value;
        const char* bytes;
    } cases[] = {
        {1.0L, "00 00 00 00 00 00 00 80 FF 3F"},
        {-1.0L, "00 00 00 00 00 00 00 80 FF BF"},
        {0.0L, "00 00 00 00 00 00 00 00 00 00"},
        {-0.0L, "00 00 00 00 00 00 00 00 00 80"},
        {2.5L, "00 00 00 00 00 00 00 A0 00 40"},
        {std::numeric_limits<long double>::infinity(), "00 00 00 00 00 00 00 80 FF 7F"},
        {-std::numeric_limits<long double>::infinity(), "00 00 00 00 00 00 00 80 FF FF"},
        {std::numeric_limits<long double>::quiet_NaN(), "00 00 00 00 00 00 00 C0 FF 7F"},
        // The smallest denormal: exponent field 0, significand 1.
        {std::numeric_limits<long double>::denorm_min(), "01 00 00 00 00 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        uint8_t out[kExtendedSize];
        EncodeExtended80(c.value, out);
        EXPECT_EQ(Hex(out), c.bytes) << static_cast<double>(c.value);
    }
}

TEST(KVXExtended, RoundTrips) {
    const long double values[] = {1.0L,
                                  -2.5L,
                                  0.1L,
                                  1e300L,
                                  -1e-300L,
                                  std::numeric_limits<long double>::max(),
                                  std::numeric_limits<long double>::min(),
                                  std::numeric_limits<long double>::min() / 3,
                                  std::numeric_limits<long double>::denorm_min() * 12345,
                                  static_cast<long double>(std::numeric_limits<double>::denorm_min()),
                                  std::numeric_limits<long double>::infinity(),
                                  -std::numeric_limits<long double>::infinity()};
    for (long double v : values) {
        uint8_t out[kExtendedSize];
        EncodeExtended80(v, out);
        // The comparison is exact, since the encoding must lose no bits. NaN would never compare
        // equal to itself, so it is checked separately below.
        EXPECT_EQ(DecodeExtended80(out), v) << static_cast<double>(v);
#if defined(__x86_64__) || defined(__i386__)
        // On x87 platforms the codec must agree with the machine's own layout.
        uint8_t native[16] = {};
        // A long double takes 12 or 16 bytes on these platforms, but only the first ten carry the
        // value. The rest is padding with no defined content, so it stays out of the comparison.
        std::memcpy(native, &v, sizeof v < 16 ? sizeof v : 16);
        EXPECT_EQ(std::memcmp(native, out, kExtendedSize), 0) << static_cast<double>(v);
#endif
    }
    uint8_t z[kExtendedSize];
    EncodeExtended80(-0.0L, z);
    long double negZero = DecodeExtended80(z);
    EXPECT_EQ(negZero, 0.0L);
    // -0.0 compares equal to 0.0, so only signbit can show that the sign survived.
    EXPECT_TRUE(std::signbit(negZero));
    uint8_t n[kExtendedSize];
    EncodeExtended80(-std::numeric_limits<long double>::quiet_NaN(), n);
    long double nan = DecodeExtended80(n);
    EXPECT_TRUE(std::isnan(nan));
    EXPECT_TRUE(std::signbit(nan));
    // A pseudo-denormal (integer bit set, exponent 0) reads as the smallest normal.
    const uint8_t pseudo[kExtendedSize] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0, 0};
    // An exponent field of 0 is read with the same scale as 1, so the value is 1.0 * 2^(1 - 16383)
    // = 2^-16382.
    EXPECT_EQ(DecodeExtended80(pseudo), std::ldexp(1.0L, -16382));
}

} // namespace
