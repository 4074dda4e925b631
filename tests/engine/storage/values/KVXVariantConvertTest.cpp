/*
 * Checks how values pass from one base type to another and how two values of different types are
 * compared. The matrices state the common type for a pair of operands; the conversion tests then
 * state which pairs convert, what is cut, rounded or refused, and with which error code.
 * Comparison builds on both, since operands of different types are brought to their common type
 * first. Convert carries most conversion tests: it runs ConvertValue on a value's bytes and wraps
 * the result as a value again, so the typed getters can read it.
 */
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/Cp874.h"
#include "support/EngineErrors.h"
#include "VariantTestUtil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The common-type matrices: rows are the left operand's type, columns the right one's; "-" is
// incompatible.
const char* const kArithmetic[24] = {
    "1 2 3 4 1 1 1 1 1 1 1 1 1 1 1 1 1 - 1 - 1 1 - -", // 1 CHAR
    "2 2 2 4 2 2 2 2 2 2 2 2 2 2 2 2 2 - 2 - 2 2 - -", // 2 WIDECHAR
    "3 2 3 4 3 3 3 3 3 3 3 3 3 3 3 3 3 - 3 - 3 3 - -", // 3 STRING
    "4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 4 - 4 - 4 4 - -", // 4 WIDESTRING
    "1 2 3 4 5 6 7 8 6 10 11 12 13 14 15 16 17 - - - 5 22 - -", // 5 SHORTINT
    "1 2 3 4 6 6 7 8 6 10 11 12 13 14 15 16 17 - - - 6 22 - -", // 6 SMALLINT
    "1 2 3 4 7 7 7 8 7 7 8 12 13 14 15 16 17 - - - 7 22 - -", // 7 INTEGER
    "1 2 3 4 8 8 8 8 8 8 8 12 13 14 15 16 17 - - - 8 22 - -", // 8 LARGEINT
    "1 2 3 4 6 6 7 8 9 10 11 12 13 14 15 16 17 - - - 9 22 - -", // 9 BYTE
    "1 2 3 4 7 7 7 8 10 10 11 12 13 14 15 16 17 - - - 10 22 - -", // 10 WORD
    "1 2 3 4 8 8 8 8 11 11 11 12 13 14 15 16 17 - - - 11 22 - -", // 11 CARDINAL
    "1 2 3 4 12 12 12 12 12 12 12 12 13 14 15 16 17 - - - 12 22 - -", // 12 SINGLE
    "1 2 3 4 13 13 13 13 13 13 13 13 13 14 15 16 17 - - - 13 22 - -", // 13 FLOAT
    "1 2 3 4 14 14 14 14 14 14 14 14 14 14 15 16 17 - - - 14 22 - -", // 14 EXTENDED
    "1 2 3 4 15 15 15 15 15 15 15 15 15 15 15 17 17 - - - - - - -", // 15 DATE
    "1 2 3 4 16 16 16 16 16 16 16 16 16 16 17 16 17 - - - - - - -", // 16 TIME
    "1 2 3 4 17 17 17 17 17 17 17 17 17 17 17 17 17 - - - - - - -", // 17 DATETIME
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 18 BLOB
    "1 2 3 4 - - - - - - - - - - - - - - 1 - - - - -", // 19 MEMO
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 20 WIDEMEMO
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 - - - - - - 21 - - -", // 21 LOGICAL
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 - - - - - - - 22 - -", // 22 CURRENCY
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 23 BYTES
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 24 VARBYTES
};

// Differs from kArithmetic where text meets a date or time: columns 15 to 17 of rows 1 to 4, and
// columns 1 to 4 of rows 15 to 17. There the date or time type wins, so STRING with DATE gives 15
// here but 3 in arithmetic.
const char* const kComparison[24] = {
    "1 2 3 4 1 1 1 1 1 1 1 1 1 1 15 16 17 - 1 - 1 1 - -", // 1 CHAR
    "2 2 2 4 2 2 2 2 2 2 2 2 2 2 15 16 17 - 2 - 2 2 - -", // 2 WIDECHAR
    "3 2 3 4 3 3 3 3 3 3 3 3 3 3 15 16 17 - 3 - 3 3 - -", // 3 STRING
    "4 4 4 4 4 4 4 4 4 4 4 4 4 4 15 16 17 - 4 - 4 4 - -", // 4 WIDESTRING
    "1 2 3 4 5 6 7 8 6 10 11 12 13 14 15 16 17 - - - 5 22 - -", // 5 SHORTINT
    "1 2 3 4 6 6 7 8 6 10 11 12 13 14 15 16 17 - - - 6 22 - -", // 6 SMALLINT
    "1 2 3 4 7 7 7 8 7 7 8 12 13 14 15 16 17 - - - 7 22 - -", // 7 INTEGER
    "1 2 3 4 8 8 8 8 8 8 8 12 13 14 15 16 17 - - - 8 22 - -", // 8 LARGEINT
    "1 2 3 4 6 6 7 8 9 10 11 12 13 14 15 16 17 - - - 9 22 - -", // 9 BYTE
    "1 2 3 4 7 7 7 8 10 10 11 12 13 14 15 16 17 - - - 10 22 - -", // 10 WORD
    "1 2 3 4 8 8 8 8 11 11 11 12 13 14 15 16 17 - - - 11 22 - -", // 11 CARDINAL
    "1 2 3 4 12 12 12 12 12 12 12 12 13 14 15 16 17 - - - 12 22 - -", // 12 SINGLE
    "1 2 3 4 13 13 13 13 13 13 13 13 13 14 15 16 17 - - - 13 22 - -", // 13 FLOAT
    "1 2 3 4 14 14 14 14 14 14 14 14 14 14 15 16 17 - - - 14 22 - -", // 14 EXTENDED
    "15 15 15 15 15 15 15 15 15 15 15 15 15 15 15 17 17 - - - - - - -", // 15 DATE
    "16 16 16 16 16 16 16 16 16 16 16 16 16 16 17 16 17 - - - - - - -", // 16 TIME
    "17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 17 - - - - - - -", // 17 DATETIME
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 18 BLOB
    "1 2 3 4 - - - - - - - - - - - - - - 1 - - - - -", // 19 MEMO
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 20 WIDEMEMO
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 - - - - - - 21 - - -", // 21 LOGICAL
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 - - - - - - - 22 - -", // 22 CURRENCY
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 23 BYTES
    "- - - - - - - - - - - - - - - - - - - - - - - -", // 24 VARBYTES
};

// Splits a matrix row at its blanks into type numbers, with "-" becoming 0, the answer
// CommonBaseType gives for an incompatible pair. Types count from 1, so callers subtract 1 from
// the type to find its cell.
std::vector<int> Row(const char* text) {
    std::istringstream in(text);
    std::vector<int> out;
    std::string cell;
    while (in >> cell) out.push_back(cell == "-" ? 0 : std::stoi(cell));
    return out;
}

using quortest::EngineMessageOf;
using quortest::NativeErrorOf;
using varianttest::Str;
using varianttest::Int;
using varianttest::Dbl;
using varianttest::Stamp;

// ConvertValue of a typed value, the result as a typed value.
TKVXVariant Convert(const TKVXVariant& v, KVXBaseType to) {
    int32_t size = 0;
    KVXBlock block = ConvertValue(v.Buffer, v.Size, v.BaseType, to, size);
    // Without a block the result stays a null of the target type. With one, the bytes must be
    // copied (the last argument true), because the block goes out of scope when this function
    // returns.
    TKVXVariant r(to);
    if (block) r.SetBuffer(block.get(), size, to, true);
    return r;
}

// Converts a copy, so the source keeps its type and bytes.
TKVXVariant Typed(KVXBaseType t, const TKVXVariant& from) {
    TKVXVariant v(from);
    v.SetDataType(t);
    return v;
}

TEST(KVXCommonType, BothMatrices) {
    // Runs past both ends of the valid numbers 1 to 24, so that 0, 25 and 26 are also tried on
    // either side and must give 0.
    for (int l = 0; l <= 26; ++l) {
        for (int r = 0; r <= 26; ++r) {
            SCOPED_TRACE(testing::Message() << l << " with " << r);
            const bool inRange = l >= 1 && l <= 24 && r >= 1 && r <= 24;
            const int arithmetic = inRange ? Row(kArithmetic[l - 1])[r - 1] : 0;
            const int comparison = inRange ? Row(kComparison[l - 1])[r - 1] : 0;
            auto L = static_cast<KVXBaseType>(l), R = static_cast<KVXBaseType>(r);
            EXPECT_EQ(CommonBaseType(L, R, KVXCommonVariant::Arithmetic), arithmetic);
            EXPECT_EQ(CommonBaseType(L, R, KVXCommonVariant::Comparison), comparison);
        }
    }
}

TEST(KVXCommonType, AsymmetricCases) {
    const auto A = KVXCommonVariant::Arithmetic, C = KVXCommonVariant::Comparison;
    // Neither 32-bit type holds the other's range, so the pair moves up to 64 bits. SHORTINT with
    // CARDINAL in the next line does not: it stays CARDINAL.
    EXPECT_EQ(CommonBaseType(btInteger, btCardinal, A), btLargeInt);
    EXPECT_EQ(CommonBaseType(btShortInt, btCardinal, A), btCardinal);
    EXPECT_EQ(CommonBaseType(btWord, btShortInt, A), btInteger);
    // The order of the operands matters here: row 22, column 7 holds 7, while row 7, column 22
    // holds 22.
    EXPECT_EQ(CommonBaseType(btCurrency, btInteger, A), btInteger);
    EXPECT_EQ(CommonBaseType(btInteger, btCurrency, A), btCurrency);
    EXPECT_EQ(CommonBaseType(btString, btWideChar, A), btWideChar);
    EXPECT_EQ(CommonBaseType(btString, btDate, A), btString);
    EXPECT_EQ(CommonBaseType(btString, btDate, C), btDate);
    EXPECT_EQ(CommonBaseType(btLogical, btDate, A), 0);
    EXPECT_EQ(CommonBaseType(btBlob, btBlob, A), 0);
    // MEMO is no common type itself; two memos meet as CHAR, whereas two blobs do not meet at all.
    EXPECT_EQ(CommonBaseType(btMemo, btMemo, A), btChar);

    // Between these two field types the left one is the answer, so swapping the operands changes
    // the result.
    EXPECT_EQ(CommonFieldType(kftInteger, kftAutoInc, A), kftInteger);
    EXPECT_EQ(CommonFieldType(kftAutoInc, kftInteger, A), kftAutoInc);
    EXPECT_EQ(CommonFieldType(kftCurrency, kftFloat, A), kftFloat);
    EXPECT_EQ(CommonFieldType(kftWord, kftSmallInt, A), kftInteger); // neither side's base type
    EXPECT_EQ(CommonFieldType(kftGuid, kftString, A), kftString);
    EXPECT_EQ(CommonFieldType(kftLogical, kftDate, A), kftNone);
}

// Whether the system defines a conversion from S to D.
bool Defined(int s, int d) {
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    // Text, including MEMO (19), is the one kind of source that can become a BLOB (18). MEMO is a
    // source but never a target.
    if (in(s, 1, 4) || s == 19) return in(d, 1, 18) || d == 21 || d == 22;
    if (in(s, 5, 17)) return in(d, 1, 17) || d == 21 || d == 22;
    // A LOGICAL becomes text or a number, but no date, time or CURRENCY.
    if (s == 21) return in(d, 1, 14) || d == 21;
    // CURRENCY likewise has no way to a date or time, though dates and times do convert to
    // CURRENCY by the line for 5 to 17.
    if (s == 22) return in(d, 1, 14) || d == 21 || d == 22;
    return false;
}

TEST(KVXConvert, DefinedAndUndefinedPairs) {
    // A sample value of every base type; the text samples parse as every target.
    std::vector<TKVXVariant> samples(25);
    samples[1] = Typed(btChar, Str("1"));
    samples[2] = Typed(btWideChar, Str("1"));
    samples[3] = Str("1");
    samples[4] = Typed(btWideString, Str("1"));
    for (int t = 5; t <= 17; ++t) samples[t] = Typed(static_cast<KVXBaseType>(t), Int(1));
    // The size counts the terminator here, so "ab" is three bytes; the memo in the next line is
    // given without one.
    samples[18].SetBuffer("ab", 3, btBlob, true);
    samples[19].SetBuffer("1", 1, btMemo, true);
    // One UTF-16 character, low byte first.
    samples[20].SetBuffer("1\0", 2, btWideMemo, true);
    samples[21].SetAsBoolean(true);
    samples[22].SetAsCurrency(1);
    samples[23].SetBuffer("xy", 2, btBytes, true);
    samples[24].SetBuffer("xy", 2, btVarBytes, true);
    for (int s = 1; s <= 24; ++s) {
        // Targets 0 and 25 lie just outside the valid numbers and must be refused like an
        // undefined pair.
        for (int d = 0; d <= 25; ++d) {
            SCOPED_TRACE(testing::Message() << s << " to " << d);
            const auto& v = samples[s];
            const int32_t code = NativeErrorOf([&] { Convert(v, static_cast<KVXBaseType>(d)); });
            if (Defined(s, d)) {
                // A defined pair may still refuse this particular value with 30051. The test tells
                // that apart from 30052, which means that no conversion exists between the two
                // types.
                EXPECT_TRUE(code == 0 || code == 30051) << code;
            } else {
                EXPECT_EQ(code, 30052);
            }
        }
    }
    EXPECT_EQ(EngineMessageOf([&] { Convert(samples[21], btCurrency); }),
              "Cannot cast from 'LOGICAL' to 'CURRENCY' - Native error: 30052");
    EXPECT_EQ(EngineMessageOf([&] { Convert(samples[18], btString); }),
              "Cannot cast from 'BLOB' to 'STRING' - Native error: 30052");
}

TEST(KVXConvert, TextToNumbers) {
    // The decimal point is "." whatever the process locale says.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied into a string because a later setlocale call may overwrite the text the returned
    // pointer refers to.
    std::string saved = old ? old : "C";
    // German uses a decimal comma, so a parser that follows the locale would stop at the point and
    // read 1 from "1.5".
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(Convert(Str("1.5"), btFloat).GetAsDouble(), 1.5);
    // The locale belongs to the whole process, so it must be put back before other tests run.
    std::setlocale(LC_NUMERIC, saved.c_str());

    EXPECT_TRUE(Convert(Str("true"), btLogical).GetAsBoolean());
    EXPECT_TRUE(Convert(Str("1"), btLogical).GetAsBoolean());
    EXPECT_FALSE(Convert(Str("yes"), btLogical).GetAsBoolean());
    int16_t raw = 0;
    // Reads the stored bytes, since GetAsBoolean would hide the difference between 1 and -1. The
    // converted value is a temporary that lives until the end of this statement, so the copy has
    // to happen within it.
    std::memcpy(&raw, Convert(Str("TRUE"), btLogical).Buffer, 2);
    EXPECT_EQ(raw, -1);

    EXPECT_EQ(Convert(Str("-42"), btInteger).VariantAsInteger(), -42);
    // 300 is 256 + 44, and the low byte stays.
    EXPECT_EQ(Convert(Str("300"), btByte).GetAsByte(), 44); // cut, no range check
    EXPECT_EQ(Convert(Str("9000000000"), btLargeInt).VariantAsInt64(), 9000000000LL);
    EXPECT_EQ(Convert(Str("12.34567"), btCurrency).GetAsCurrency(), 12.3457);
    EXPECT_EQ(Convert(Str("2.5"), btSingle).GetAsSingle(), 2.5f);
    // The expected number is the double nearest to 0.1, widened. It is not 0.1L, so the text must
    // be read at double precision.
    EXPECT_EQ(Convert(Str("0.1"), btExtended).GetAsExtended(), static_cast<long double>(0.1));

    // Trailing characters, missing digits, a number above 2147483647 and a fraction are all
    // refused. Text is stricter than a FLOAT source here: the number -2.7 converts to -2, but the
    // text "1.5" fails.
    for (const char* bad : {"4x2", "", "3000000000", "1.5"})
        EXPECT_EQ(NativeErrorOf([&] { Convert(Str(bad), btInteger); }), 30051) << bad;
    // 1e400 is beyond the range of a double, which ends near 1.8e308. The 1e300 of the next line
    // fits a double but not a SINGLE, which ends near 3.4e38.
    EXPECT_EQ(NativeErrorOf([] { Convert(Str("1e400"), btFloat); }), 30051);
    EXPECT_EQ(NativeErrorOf([] { Convert(Str("1e300"), btSingle); }), 30051);
    EXPECT_EQ(NativeErrorOf([] { Convert(Str("abc"), btCurrency); }), 30051);
    EXPECT_EQ(EngineMessageOf([] { Convert(Str("4x2"), btInteger); }),
              "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");

    // A memo's bytes are its whole text; LARGEINT reads it as a 32-bit number.
    TKVXVariant memo;
    memo.SetBuffer("123", 3, btMemo, true);
    EXPECT_EQ(Convert(memo, btLargeInt).VariantAsInt64(), 123);
    TKVXVariant bigMemo;
    // The same digits convert to LARGEINT when they come from a STRING, as checked above.
    bigMemo.SetBuffer("9000000000", 10, btMemo, true);
    EXPECT_EQ(NativeErrorOf([&] { Convert(bigMemo, btLargeInt); }), 30051);
    TKVXVariant s = Convert(memo, btString);
    // Three characters plus the terminator that the memo did not have.
    EXPECT_EQ(s.Size, 4);
    EXPECT_EQ(s.GetAsString(), "123");
}

TEST(KVXConvert, NumbersAndCuts) {
    EXPECT_EQ(Convert(Int(300), btByte).GetAsByte(), 44);
    // -1 has all bits set, so its low 16 bits read as 65535 and its 32 bits as 4294967295.
    EXPECT_EQ(Convert(Int(-1), btWord).GetAsWord(), 65535);
    EXPECT_EQ(Convert(Int(-1), btCardinal).GetAsCardinal(), 4294967295u);
    TKVXVariant cardinal;
    cardinal.SetAsCardinal(4294967295u);
    EXPECT_EQ(Convert(cardinal, btString).GetAsString(), "4294967295");
    EXPECT_EQ(Convert(cardinal, btFloat).GetAsDouble(), 4294967295.0);
    // Text reaches the narrower integer types through a signed 32-bit number.
    EXPECT_EQ(Convert(Str("-1"), btCardinal).GetAsCardinal(), 4294967295u);
    EXPECT_EQ(NativeErrorOf([] { Convert(Str("4294967295"), btCardinal); }), 30051);
    EXPECT_EQ(Convert(Typed(btShortInt, Int(-5)), btString).GetAsString(), "-5");
    EXPECT_EQ(Convert(Dbl(-2.7), btInteger).VariantAsInteger(), -2);
    // 1e10 fits in 64 bits; taking away 2 * 4294967296 leaves 1410065408, the low 32 bits.
    EXPECT_EQ(Convert(Dbl(1e10), btInteger).VariantAsInteger(), static_cast<int32_t>(1410065408)); // cut
    EXPECT_EQ(Convert(Dbl(1e20), btString).GetAsString(), "1E20");
    EXPECT_EQ(Convert(Dbl(0.1), btString).GetAsString(), "0.1");
    TKVXVariant single;
    single.SetAsSingle(0.1f);
    // The SINGLE nearest to 0.1 is a little above it, and the text shows that number to 15
    // significant digits instead of shortening it to 0.1.
    EXPECT_EQ(Convert(single, btString).GetAsString(), "0.100000001490116");

    // What has no integer value is refused instead of trapping.
    const double inf = std::numeric_limits<double>::infinity();
    // 9.3e18 lies just outside the signed 64-bit range, which ends near 9.22e18. So the limits on
    // both sides are tested along with NaN and the infinities.
    for (double bad : {std::nan(""), inf, -inf, 1e300, 9.3e18, -9.3e18}) {
        // The narrower targets fail too: cutting applies to a number that has a 64-bit integer
        // value, not to one without.
        for (KVXBaseType to : {btInteger, btLargeInt, btByte, btDate, btTime}) {
            EXPECT_EQ(NativeErrorOf([&] { Convert(Dbl(bad), to); }), 30051) << bad << " to " << int(to);
        }
    }
    EXPECT_EQ(NativeErrorOf([] { Convert(Dbl(1e300), btSingle); }), 30051);
    EXPECT_EQ(NativeErrorOf([] { Convert(Dbl(1e300), btCurrency); }), 30051);
    TKVXVariant hugeCurrency;
    hugeCurrency.SetAsCurrency(1e300);
    EXPECT_EQ(NativeErrorOf([&] { Convert(hugeCurrency, btInteger); }), 30051);
    EXPECT_FALSE(Convert(Dbl(std::nan("")), btLogical).GetAsBoolean());
    // -0.5 would be 0 as an integer, so the test for truth must look at the number before any cut.
    EXPECT_TRUE(Convert(Dbl(-0.5), btLogical).GetAsBoolean());
    // An infinity passes through as an infinity, while the finite 1e300 above is refused for the
    // same target.
    EXPECT_TRUE(std::isinf(Convert(Dbl(inf), btSingle).GetAsSingle()));

    // Currency: rounded half to even at four places; text without trailing zeros.
    TKVXVariant c;
    // In units of 1/10000 this is 25000.5, halfway between two neighbours; the even one, 25000, is
    // taken and its text loses the trailing zeros.
    c.SetAsCurrency(2.50005);
    EXPECT_EQ(Convert(c, btString).GetAsString(), "2.5");
    // -12345.6 units round to -12346, giving -1.2346. The INTEGER conversion below then drops the
    // fraction and gives -1.
    c.SetAsCurrency(-1.23456);
    EXPECT_EQ(Convert(c, btString).GetAsString(), "-1.2346");
    EXPECT_EQ(Convert(c, btInteger).VariantAsInteger(), -1);
    EXPECT_EQ(Convert(Dbl(1.23456), btCurrency).GetAsCurrency(), 1.2346);

    TKVXVariant b;
    b.SetAsBoolean(true);
    EXPECT_EQ(Convert(b, btString).GetAsString(), "True");
    // As a number, true is 1, although text parsed as true is stored as -1.
    EXPECT_EQ(Convert(b, btSmallInt).GetAsSmallInt(), 1);
    EXPECT_EQ(Convert(b, btFloat).GetAsDouble(), 1.0);
    b.SetAsBoolean(false);
    EXPECT_EQ(Convert(b, btWideString).GetAsWideString(), u"False");

    TKVXVariant one = Convert(Dbl(1.0), btExtended);
    const uint8_t golden[kExtendedSize] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
    // An ASSERT, because comparing the bytes below makes sense only when the size is right. The
    // bytes themselves are compared so that a change of the stored layout shows, even if the
    // number still reads back.
    ASSERT_EQ(one.Size, kExtendedSize);
    EXPECT_EQ(std::memcmp(one.Buffer, golden, kExtendedSize), 0);
}

TEST(KVXConvert, DatesAndTimes) {
    TKVXVariant date;
    // Days are counted from 01/01/0001 as day 1, which makes 01/01/2000 day 730120.
    date.SetAsDate(730120);
    EXPECT_EQ(Convert(date, btString).GetAsString(), "01/01/2000");
    EXPECT_EQ(Convert(Str("01/01/2000"), btDate).GetAsDate(), 730120);
    EXPECT_EQ(Convert(Str("31/12/2567"), btDate).GetAsString(), "31/12/2567"); // no era shift
    // Day 31 does not exist in February; the text is refused, not carried over into March.
    EXPECT_EQ(NativeErrorOf([] { Convert(Str("31/02/2000"), btDate); }), 30051);
    EXPECT_EQ(Convert(date, btDateTime).GetAsTimeStamp().Date, 730120);
    EXPECT_EQ(Convert(date, btFloat).GetAsDouble(), 730120.0);
    EXPECT_TRUE(Convert(date, btLogical).GetAsBoolean());

    TKVXVariant time;
    // 12 * 3600000 + 34 * 60000 + 56 * 1000 milliseconds.
    time.SetAsTime(45296000);
    EXPECT_EQ(Convert(time, btString).GetAsString(), "12:34:56");
    EXPECT_EQ(Convert(Str("12:34:56"), btTime).GetAsTime(), 45296000);
    // The number is carried over as it is: milliseconds since midnight become a day number, with
    // no change of unit.
    EXPECT_EQ(Convert(time, btDate).GetAsDate(), 45296000);

    // DATETIME (730120, 43,200,000) is the number 730120.5; the number 1.25 is (1, 21,600,000).
    EXPECT_EQ(Convert(Stamp(730120, 43200000), btFloat).GetAsDouble(), 730120.5);
    KVXTimeStamp s = Convert(Dbl(1.25), btDateTime).GetAsTimeStamp();
    EXPECT_EQ(s.Date, 1);
    EXPECT_EQ(s.Time, 21600000);
    // 46861000 is 13 * 3600000 + 61000, so 13:01:01. At midnight, as in the next line, the text is
    // the date alone.
    EXPECT_EQ(Convert(Stamp(730120, 46861000), btString).GetAsString(), "01/01/2000 13:01:01");
    EXPECT_EQ(Convert(Stamp(730120, 0), btString).GetAsString(), "01/01/2000");
    KVXTimeStamp parsed = Convert(Str("01/01/2000 13:01:01"), btDateTime).GetAsTimeStamp();
    EXPECT_EQ(parsed.Date, 730120);
    EXPECT_EQ(parsed.Time, 46861000);
    EXPECT_EQ(Convert(Stamp(730120, 43200000), btCurrency).GetAsCurrency(), 730120.5);

    // Empty dates and times read as the empty text, which a value holds as null.
    TKVXVariant zero;
    zero.SetAsTime(0);
    TKVXVariant zeroText = Convert(zero, btString);
    // Just the terminator. Midnight as a TIME therefore gives empty text and not "00:00:00".
    EXPECT_EQ(zeroText.Size, 1);
    EXPECT_TRUE(zeroText.StringLength() == 0);
    TKVXVariant noDate;
    noDate.SetAsDate(NoDateDayNumber);
    EXPECT_EQ(Convert(noDate, btString).Size, 1);
    EXPECT_FALSE(Convert(noDate, btLogical).GetAsBoolean());

    // A time made a DATETIME has no date; its text is the time alone.
    TKVXVariant timeStamp = Convert(time, btDateTime);
    EXPECT_EQ(timeStamp.GetAsTimeStamp().Date, NoDateDayNumber);
    EXPECT_EQ(timeStamp.GetAsTimeStamp().Time, 45296000);
    EXPECT_EQ(Convert(timeStamp, btString).GetAsString(), "12:34:56");
    // The missing date must add nothing to the number, leaving the fraction of the day, about
    // 0.524.
    EXPECT_EQ(Convert(timeStamp, btFloat).GetAsDouble(), 45296000.0 / kMSecsPerDay);

    // A day number that is no date of years 1 to 9999 has no text.
    TKVXVariant badDay;
    // Day 0 is the day before 01/01/0001. It is an error, unlike NoDateDayNumber above, which
    // stands for no date and gives empty text.
    badDay.SetAsDate(0);
    EXPECT_EQ(NativeErrorOf([&] { Convert(badDay, btString); }), 30051);
}

TEST(KVXConvert, TextEncodingsAndBlobs) {
    const std::string thai = os::Utf8ToCp874("สวัสดี");
    TKVXVariant wide = Convert(Str(thai), btWideString);
    EXPECT_EQ(wide.GetAsWideString(), u"สวัสดี");
    EXPECT_EQ(Convert(wide, btString).GetAsString(), thai);
    TKVXVariant foreign;
    // The middle character does not exist in code page 874 and becomes a question mark; this
    // conversion loses text without an error.
    foreign.SetAsWideString(u"a\u4E2Db");
    EXPECT_EQ(Convert(foreign, btString).GetAsString(), "a?b");

    TKVXVariant blob = Convert(Str("abc"), btBlob);
    // The terminator goes into the BLOB along with the three letters.
    EXPECT_EQ(blob.Size, 4);
    EXPECT_EQ(std::memcmp(blob.Buffer, "abc", 4), 0);
    TKVXVariant wideBlob = Convert(wide, btBlob);
    // Six characters and a terminator at two bytes each; the vowel marks count as characters.
    EXPECT_EQ(wideBlob.Size, 14);
}

TEST(KVXCompare, Results) {
    // Spreads two values over the long argument list of VariantCompare. With limit -1 the whole
    // texts are compared; a limit of 2 stops after two characters, so "abc" and "abd" are then
    // equal.
    auto cmp = [](const TKVXVariant& a, const TKVXVariant& b, int32_t limit = -1, bool ignoreCase = false) {
        return VariantCompare(a.Buffer, a.Size, b.Buffer, b.Size, a.BaseType, b.BaseType, a.IsNull(), b.IsNull(),
                              limit, ignoreCase);
    };
    EXPECT_EQ(cmp(Str("abc"), Str("ABD"), -1, true), kcrLess);
    EXPECT_EQ(cmp(Str("abc"), Str("ABC"), -1, true), kcrEqual);
    // Lower case sorts before upper case when the letters are otherwise equal, the reverse of
    // their byte order.
    EXPECT_EQ(cmp(Str("abc"), Str("ABC"), -1, false), kcrLess);
    EXPECT_EQ(cmp(Str("abc"), Str("abd"), 2), kcrEqual);
    EXPECT_EQ(cmp(Str("a"), Str("B")), kcrLess); // not byte order
    EXPECT_EQ(cmp(Int(5), Dbl(5.0)), kcrEqual);
    TKVXVariant date;
    date.SetAsDate(730120);
    // Text and DATE meet as DATE in the comparison matrix, so the text is parsed instead of the
    // date being printed.
    EXPECT_EQ(cmp(Str("01/01/2000"), date), kcrEqual);
    EXPECT_EQ(cmp(date, Str("02/01/2000")), kcrLess);
    TKVXVariant logical;
    logical.SetAsBoolean(true);
    EXPECT_EQ(NativeErrorOf([&] { cmp(logical, date); }), 30044);
    EXPECT_EQ(EngineMessageOf([&] { cmp(logical, date); }),
              "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'DATE' - Native error: 30044");
    TKVXVariant blob = Convert(Str("x"), btBlob);
    // A BLOB has no common type even with itself, and it is refused with a code of its own, not
    // with the 30044 used for LOGICAL and DATE.
    EXPECT_EQ(NativeErrorOf([&] { cmp(blob, blob); }), 30047);

    // Unsigned and mixed integers, floats with NaN, stamps, booleans.
    EXPECT_EQ(cmp(Typed(btByte, Int(200)), Typed(btByte, Int(100))), kcrGreater);
    TKVXVariant cardinal;
    cardinal.SetAsCardinal(4000000000u);
    // INTEGER and CARDINAL are compared as LARGEINT. In 32 unsigned bits -1 would read as
    // 4294967295 and come out greater than 4000000000.
    EXPECT_EQ(cmp(Int(-1), cardinal), kcrLess);
    // NaN is neither less nor greater than 1 and so is reported as equal; kcrEqual does not prove
    // that two floats hold the same number.
    EXPECT_EQ(cmp(Dbl(std::nan("")), Dbl(1)), kcrEqual);
    EXPECT_EQ(cmp(Stamp(5, 10), Stamp(5, 20)), kcrLess);
    EXPECT_EQ(cmp(Stamp(6, 0), Stamp(5, 20)), kcrGreater);
    TKVXVariant t1, t2, f;
    // A true stored as a raw 1 must equal the true that SetAsBoolean stores, so LOGICAL values are
    // compared by truth and not by their bytes.
    t1.SetBuffer("\x01\x00", 2, btLogical, true);
    t2.SetAsBoolean(true);
    f.SetAsBoolean(false);
    EXPECT_EQ(cmp(t1, t2), kcrEqual);
    EXPECT_EQ(cmp(f, t2), kcrLess);
    TKVXVariant m1, m2;
    m1.SetBuffer("abc", 3, btMemo, true);
    m2.SetBuffer("abd", 3, btMemo, true);
    EXPECT_EQ(cmp(m1, m2), kcrLess);
    // Comparing with the terminated STRING shows that the memo's missing terminator does not count
    // as a difference.
    EXPECT_EQ(cmp(m1, Str("abc")), kcrEqual);

    // Wide texts in (unaligned) value buffers.
    TKVXVariant w1, w2;
    w1.SetAsWideString(u"เก");
    w2.SetAsWideString(u"กา");
    EXPECT_EQ(cmp(w1, w2), kcrGreater); // sara e sorts after its consonant, and after sara aa
    EXPECT_EQ(cmp(Str(os::Utf8ToCp874("เก")), Str(os::Utf8ToCp874("กา"))), kcrGreater);

    // Nulls.
    TKVXVariant null(btInteger);
    // The null flags decide first, and the result says which side is null. VariantCompareOrder
    // below reduces this to -1, 0 or 1, with a null before any value and equal to another null.
    EXPECT_EQ(cmp(null, Int(0)), kcrFirstNull);
    EXPECT_EQ(cmp(Int(0), null), kcrSecondNull);
    EXPECT_EQ(cmp(null, null), kcrBothNull);
    auto order = [](const TKVXVariant& a, const TKVXVariant& b) {
        return VariantCompareOrder(a.Buffer, a.Size, b.Buffer, b.Size, a.BaseType, b.BaseType, a.IsNull(),
                                   b.IsNull(), -1, false);
    };
    EXPECT_EQ(order(null, Int(0)), -1);
    EXPECT_EQ(order(Int(0), null), 1);
    EXPECT_EQ(order(null, null), 0);
    EXPECT_EQ(order(Int(1), Int(2)), -1);
    int32_t one = 1;
    EXPECT_EQ(NativeErrorOf([&] {
                  // The first side claims four bytes and not to be null but has no address; this
                  // must be an engine error and not a read through a null pointer.
                  VariantCompare(nullptr, 4, &one, 4, btInteger, btInteger, false, false, -1, false);
              }),
              30140);
}

TEST(KVXCompare, FailedConversionsLeaveNoBlocks) {
    const int64_t before = EngineMemoryManager().AllocatedBytes();
    TKVXVariant date;
    date.SetAsDate(730120);
    // Longer than a value keeps in itself: the text holds a block of its own.
    TKVXVariant text = Str("this text, longer than a short value, is not a date");
    // The baseline is taken after the text got its block, so that a difference later can come only
    // from the failed comparison.
    const int64_t held = EngineMemoryManager().AllocatedBytes();
    EXPECT_EQ(NativeErrorOf([&] {
                  VariantCompare(text.Buffer, text.Size, date.Buffer, date.Size, text.BaseType, date.BaseType, false,
                                 false, -1, false);
              }),
              30051);
    EXPECT_EQ(EngineMemoryManager().AllocatedBytes(), held);
    // Shows that the counter does see blocks of this size; without it the check above could pass
    // on a text that never allocated.
    EXPECT_GT(held, before);
}

// Reading an integer value as another integer type goes without a block; each pair must give the
// bytes the general conversion gives, cut to the destination's width.
TEST(KVXConvert, IntegerReadsAsAnotherIntegerTypeGiveTheGeneralConversionsBytes) {
    // Picked around the limits of 8, 16, 32 and 64 bits, signed and unsigned, so that cutting and
    // sign extension both show.
    const int64_t values[] = {0, 1, -1, 127, 128, -129, 300, 65535, 65536, -32769, 2147483647LL, -2147483648LL,
                              4294967295LL, 9000000000LL, INT64_MIN, INT64_MAX};
    // Relies on the integer types having consecutive numbers from btShortInt to btCardinal.
    for (int s = btShortInt; s <= btCardinal; ++s) {
        for (int d = btShortInt; d <= btCardinal; ++d) {
            for (int64_t value : values) {
                const auto from = static_cast<KVXBaseType>(s), to = static_cast<KVXBaseType>(d);
                SCOPED_TRACE(testing::Message() << s << " to " << d << " of " << value);
                uint8_t source[8];
                std::memcpy(source, &value, sizeof source); // little-endian: the low bytes first
                int32_t size = 0;
                KVXBlock general = ConvertValue(source, -1, from, to, size);
                // A filler that must survive beyond the destination's width; it shows any byte
                // written too many.
                uint8_t direct[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
                // An ASSERT, since after a refusal the direct bytes would be nothing but filler.
                ASSERT_TRUE(ConvertIntegerValue(source, -1, from, to, direct));
                ASSERT_EQ(std::vector<uint8_t>(direct, direct + size),
                          std::vector<uint8_t>(general.get(), general.get() + size));
                // Nothing past the destination's width is written.
                for (int32_t k = size; k < 8; ++k) EXPECT_EQ(direct[k], 0xEE);
                // And through a value: GetValue takes the direct way.
                TKVXVariant v(from);
                v.SetBuffer(source, DataTypeSize(from, 0), from, true);
                uint8_t read[8] = {};
                v.GetValue(read, to);
                EXPECT_EQ(std::vector<uint8_t>(read, read + size), std::vector<uint8_t>(direct, direct + size));
            }
        }
    }
    // A short source and any other pair are left to the general conversion.
    uint8_t out[8];
    const uint8_t two[2] = {1, 2};
    // An INTEGER source needs four bytes and only two are given. The answer is false, not an
    // exception, so the caller can fall back on ConvertValue.
    EXPECT_FALSE(ConvertIntegerValue(two, 2, btInteger, btLargeInt, out));
    EXPECT_FALSE(ConvertIntegerValue(two, -1, btInteger, btFloat, out));
    EXPECT_FALSE(ConvertIntegerValue(two, -1, btFloat, btInteger, out));
}

} // namespace
