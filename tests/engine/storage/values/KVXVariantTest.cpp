/*
 * Follows a typed value through its life: set, retyped, copied, moved, lent, made null, combined
 * by arithmetic, compared and written to a stream. The base type steers most of this, because
 * setters convert into the type a value already has, while arithmetic may change the left operand
 * to the common type. Expected failures are checked by engine code or message, often along with
 * what the value holds afterwards. Where memory matters, the values live in an inner block and the
 * engine's count of allocated bytes must be the same before and after it.
 */
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/streams/KVXStreams.h"
#include "engine/storage/values/KVXVariant.h"
#include "support/EngineErrors.h"
#include "VariantTestUtil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using quortest::EngineMessageOf;
using quortest::NativeErrorOf;
using varianttest::Str;
using varianttest::Dbl;
using varianttest::Stamp;

// Numbers outside the type's range are cut and not refused, so the caller must pass one that fits
// if the exact number matters.
TKVXVariant Of(KVXBaseType type, int64_t value) {
    TKVXVariant v(type);
    v.SetAsInt64(value); // converted into the value's own type
    return v;
}

TEST(KVXVariant, EmptyTextIsNull) {
    TKVXVariant v;
    v.VariantFromString("");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.BaseType, btString);
    // Reading a null as text is an error and does not give back an empty string, so callers have
    // to ask IsNull first.
    EXPECT_EQ(EngineMessageOf([&] { v.GetAsString(); }), "Value is Null - Native error: 30016");
    TKVXVariant w;
    w.SetAsWideString(u"");
    EXPECT_TRUE(w.IsNull());
    EXPECT_EQ(w.BaseType, btWideString);
    // Also on a typed value, and after a value was there.
    TKVXVariant i = Of(btInteger, 5);
    // The empty text is taken as null before any conversion; converted to INTEGER it would fail
    // with 30051.
    i.VariantFromString("");
    EXPECT_TRUE(i.IsNull());
    EXPECT_EQ(i.BaseType, btInteger);
}

TEST(KVXVariant, SettersKeepTheType) {
    TKVXVariant v(btInteger);
    v.VariantFromString("42");
    EXPECT_EQ(v.BaseType, btInteger);
    EXPECT_EQ(v.VariantAsInteger(), 42);
    EXPECT_EQ(v.GetAsString(), "42");
    EXPECT_EQ(EngineMessageOf([&] { v.VariantFromString("4x2"); }),
              "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
    // The old 42 is gone after the failed set. Arithmetic differs: when it fails, the left operand
    // keeps its value.
    EXPECT_TRUE(v.IsNull());
    v.SetAsDouble(2.7);
    // The INTEGER type stays and the fraction is dropped.
    EXPECT_EQ(v.VariantAsInteger(), 2);
    TKVXVariant fresh;
    fresh.VariantFromString("42");
    EXPECT_EQ(fresh.BaseType, btString);
    // Natural types of the setters on a value without a type.
    struct {
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*set)(TKVXVariant&);
        KVXBaseType type;
    } natural[] = {
        {[](TKVXVariant& x) { x.SetAsWideString(u"a"); }, btWideString},
        {[](TKVXVariant& x) { x.SetAsDouble(1); }, btFloat},
        {[](TKVXVariant& x) { x.SetAsInteger(1); }, btInteger},
        {[](TKVXVariant& x) { x.SetAsInt64(1); }, btLargeInt},
        {[](TKVXVariant& x) { x.SetAsBoolean(true); }, btLogical},
        {[](TKVXVariant& x) { x.SetTimeStampFromDateTime(1.5); }, btDateTime},
        {[](TKVXVariant& x) { x.SetDateFromDateTime(1.5); }, btDate},
        {[](TKVXVariant& x) { x.SetTimeFromDateTime(1.5); }, btTime},
        {[](TKVXVariant& x) { x.SetAsCurrency(1); }, btCurrency},
        {[](TKVXVariant& x) { x.SetAsExtended(1); }, btExtended},
    };
    for (auto& n : natural) {
        // A fresh value for each row, since the type set by one setter would steer the next.
        TKVXVariant x;
        n.set(x);
        EXPECT_EQ(x.BaseType, n.type);
        EXPECT_FALSE(x.IsNull());
    }
}

TEST(KVXVariant, BuffersAndOwnership) {
    const int64_t before = EngineMemoryManager().AllocatedBytes();
    {
        // Declared before the value that refers to it, so that it is still alive whenever the
        // value reads it.
        int32_t record = 7;
        TKVXVariant ref;
        ref.SetBuffer(&record, 4, btInteger, false);
        // 255 marks borrowed bytes and 0 the value's own.
        EXPECT_EQ(ref.IsReference, 255);
        EXPECT_EQ(ref.VariantAsInteger(), 7);
        record = 8;
        // The value has no copy, so a change to the record shows through it at once.
        EXPECT_EQ(ref.VariantAsInteger(), 8);
        // Writing through a setter never changes the lent bytes.
        ref.SetAsInteger(9);
        EXPECT_EQ(record, 8);
        // The setter leaves the lent bytes and gives the value storage of its own; from here on
        // ref can be lent out itself.
        EXPECT_EQ(ref.IsReference, 0);

        TKVXVariant copy;
        copy.Assign(ref, true);
        EXPECT_EQ(copy.IsReference, 0);
        EXPECT_NE(copy.Buffer, ref.Buffer);
        TKVXVariant borrowed;
        borrowed.Assign(ref, false);
        // A borrowed value shares the address, so ref has to stay alive and unchanged for as long
        // as borrowed is read.
        EXPECT_EQ(borrowed.Buffer, ref.Buffer);
        EXPECT_EQ(borrowed.IsReference, 255);

        TKVXVariant cpp(ref); // C++ copies are owned copies
        EXPECT_NE(cpp.Buffer, ref.Buffer);
        EXPECT_EQ(cpp.VariantAsInteger(), 9);
        TKVXVariant moved(std::move(cpp));
        EXPECT_EQ(moved.VariantAsInteger(), 9);
        // A moved-from value is null and can still be used.
        EXPECT_TRUE(cpp.IsNull());

        // SetNull keeps type and buffer; the next assignment reuses the buffer.
        uint8_t* buffer = copy.Buffer;
        copy.SetNull();
        EXPECT_TRUE(copy.IsNull());
        EXPECT_EQ(copy.BaseType, btInteger);
        copy.SetAsInteger(3);
        EXPECT_EQ(copy.Buffer, buffer);
        EXPECT_EQ(copy.VariantAsInteger(), 3);

        int32_t out = 0;
        EXPECT_TRUE(copy.ReadBuffer(&out, 4));
        EXPECT_EQ(out, 3);
        // Two bytes cannot take a four-byte INTEGER; the read is refused and the value is not cut
        // to fit.
        EXPECT_EQ(NativeErrorOf([&] { copy.ReadBuffer(&out, 2); }), 20056);
        TKVXVariant emptyText;
        // The single byte is the terminator. Given as a buffer, an empty text is a value and not a
        // null, unlike one given through VariantFromString, yet ReadBuffer still answers false for
        // it.
        emptyText.SetBuffer("", 1, btString, true);
        EXPECT_FALSE(emptyText.IsNull());
        char c;
        EXPECT_FALSE(emptyText.ReadBuffer(&c, 1));
        // A size of 0 is an error even for text, which needs at least its terminator.
        EXPECT_EQ(NativeErrorOf([&] { emptyText.SetBuffer("", 0, btString, true); }), 30286);
    }
    // Checked outside the inner block, after the destructors have run.
    EXPECT_EQ(EngineMemoryManager().AllocatedBytes(), before);
}

// Short values live in the value itself: copies, moves (also a vector growing), conversions
// and the sizes on either side of that store must all keep the value whole and their own.
TEST(KVXVariant, ShortAndLongValuesSurviveCopiesMovesAndConversions) {
    const int64_t before = EngineMemoryManager().AllocatedBytes();
    {
        // With the terminator these take 32, 33 and 201 bytes, so the first two lie on either side
        // of the store inside the value.
        const std::string fits(31, 'a'), over(32, 'b'), longer(200, 'c');
        std::vector<TKVXVariant> values;
        for (const std::string& text : {std::string("x"), fits, over, longer}) values.push_back(Str(text));
        values.push_back(Of(btInteger, -5));
        values.push_back(Of(btLargeInt, INT64_MIN));
        values.push_back(Dbl(2.5));
        const std::vector<std::string> expected = {"x", fits, over, longer, "-5", std::to_string(INT64_MIN), "2.5"};
        // Each round appends another copy of the first seven values and then moves the whole list
        // into a new vector; three rounds make 4 * 7 = 28.
        for (int round = 0; round < 3; ++round) {
            // Growing moves every element; the copies and moves below must not share bytes.
            for (size_t i = 0; i < expected.size(); ++i) values.push_back(values[i]);
            std::vector<TKVXVariant> moved;
            for (auto& v : values) moved.push_back(std::move(v));
            values = std::move(moved);
        }
        ASSERT_EQ(values.size(), expected.size() * 4);
        for (size_t i = 0; i < values.size(); ++i) {
            SCOPED_TRACE(i);
            // The copies follow one another in the order of the originals, so the remainder gives
            // the expected text for any position.
            EXPECT_EQ(values[i].GetAsString(), expected[i % expected.size()]);
            if (values[i].IsReference == 0 && i >= expected.size()) {
                // A copy that shared its address with the original would break as soon as either
                // one was changed or destroyed.
                EXPECT_NE(values[i].Buffer, values[i % expected.size()].Buffer);
            }
        }
        // Changing a copy leaves the original as it was; move-assigning over a value replaces it.
        TKVXVariant copy(values[1]);
        copy.VariantFromString("changed");
        EXPECT_EQ(values[1].GetAsString(), fits);
        TKVXVariant target = Str(longer);
        // The target held a 200-character text in a block of its own; the count at the end of the
        // test shows whether that block was freed.
        target = std::move(copy);
        EXPECT_EQ(target.GetAsString(), "changed");
        target = TKVXVariant(values[3]);
        EXPECT_EQ(target.GetAsString(), longer);

        // Integers cut to a narrower type keep the low bits, as the general conversion does.
        TKVXVariant wide = Of(btLargeInt, -2);
        // -2 has the same low 32 bits in both widths, so the value is unchanged although four
        // bytes are dropped.
        wide.SetDataType(btInteger);
        EXPECT_EQ(wide.BaseType, btInteger);
        EXPECT_EQ(wide.Size, 4);
        EXPECT_EQ(wide.VariantAsInteger(), -2);
        TKVXVariant narrow(btSmallInt);
        // 0x12345 needs 17 bits; the low 16 are 0x2345.
        narrow.SetAsInt64(0x12345);
        EXPECT_EQ(narrow.Size, 2);
        EXPECT_EQ(narrow.GetAsSmallInt(), 0x2345);

        // A memo becomes a text with a terminator, at and past the size kept in the value.
        for (const std::string& text : {std::string(31, 'm'), std::string(32, 'n'), std::string(1, 'o')}) {
            TKVXVariant memo;
            memo.SetBuffer(text.data(), static_cast<int32_t>(text.size()), btMemo, true);
            memo.SetDataType(btString);
            // Adding the terminator takes the 31-character memo to 32 bytes and the 32-character
            // one to 33, which crosses the limit of the store inside the value during the type
            // change itself.
            EXPECT_EQ(memo.Size, static_cast<int32_t>(text.size()) + 1);
            EXPECT_EQ(memo.GetAsString(), text);
            TKVXVariant again(memo);
            EXPECT_EQ(again.GetAsString(), text);
        }
    }
    EXPECT_EQ(EngineMemoryManager().AllocatedBytes(), before);
}

TEST(KVXVariant, StringLengthAndTypeChange) {
    EXPECT_EQ(Str("abc").StringLength(), 3);
    TKVXVariant w;
    w.SetAsWideString(u"abc");
    // Three characters and a terminator at two bytes each; StringLength leaves the terminator out
    // and counts characters, not bytes.
    EXPECT_EQ(w.Size, 8);
    EXPECT_EQ(w.StringLength(), 3);
    // -1 stands for no length, both for a type that is not text and, in the next line, for a text
    // that is null. A length of 0 would mean an empty text.
    EXPECT_EQ(Of(btInteger, 1).StringLength(), -1);
    EXPECT_EQ(TKVXVariant(btString).StringLength(), -1);

    TKVXVariant memo;
    memo.SetBuffer("memo", 4, btMemo, true);
    memo.SetDataType(btString);
    EXPECT_EQ(memo.Size, 5);
    EXPECT_EQ(memo.GetAsString(), "memo");
    // Exactly three bytes with no room for a terminator, so the change to STRING must copy them
    // instead of writing behind the lent array.
    char lent[3] = {'x', 'y', 'z'};
    TKVXVariant lentMemo;
    lentMemo.SetBuffer(lent, 3, btMemo, false);
    lentMemo.SetDataType(btString);
    EXPECT_EQ(lentMemo.GetAsString(), "xyz");
    EXPECT_EQ(lentMemo.IsReference, 0);

    TKVXVariant nullInt(btInteger);
    // A null has no bytes to convert, so just its type changes.
    nullInt.SetDataType(btString);
    EXPECT_EQ(nullInt.BaseType, btString);
    EXPECT_TRUE(nullInt.IsNull());

    TKVXVariant text = Str("12");
    text.SetDataType(btSmallInt);
    EXPECT_EQ(text.GetAsSmallInt(), 12);
    TKVXVariant bad = Str("x");
    EXPECT_EQ(NativeErrorOf([&] { bad.SetDataType(btInteger); }), 30051);
    // After the failed change the value keeps its old type. SetDataTypeOrNull takes the new type
    // in the same situation and gives up the content.
    EXPECT_EQ(bad.BaseType, btString);
    bad.SetDataTypeOrNull(btInteger);
    EXPECT_EQ(bad.BaseType, btInteger);
    EXPECT_TRUE(bad.IsNull());
}

TEST(KVXVariant, Add) {
    TKVXVariant nullInt(btInteger);
    // A null on the left gives way to the right operand, while a null on the right makes an
    // INTEGER sum null. The order of the operands therefore matters.
    nullInt.Add(Of(btInteger, 5));
    EXPECT_EQ(nullInt.VariantAsInteger(), 5);
    TKVXVariant five = Of(btInteger, 5);
    five.Add(TKVXVariant(btInteger));
    EXPECT_TRUE(five.IsNull());
    EXPECT_EQ(five.BaseType, btInteger);
    TKVXVariant ab = Str("ab");
    // Text is the exception to the rule for a null on the right: the null adds nothing and "ab"
    // stays.
    ab.Add(TKVXVariant());
    EXPECT_EQ(ab.GetAsString(), "ab");

    // Integer sums wrap in the common type without an error. In SHORTINT 100 + 100 is 200, which
    // reads as 200 - 256 = -56; in BYTE 200 + 100 is 300, which leaves 44.
    struct Case {
        TKVXVariant left, right;
        KVXBaseType type;
        int64_t result;
    } ints[] = {
        {Of(btInteger, INT32_MAX), Of(btInteger, 1), btInteger, INT32_MIN},
        {Of(btShortInt, 100), Of(btShortInt, 100), btShortInt, -56},
        {Of(btLargeInt, INT64_MAX), Of(btInteger, 1), btLargeInt, INT64_MIN},
        {Of(btByte, 200), Of(btByte, 100), btByte, 44},
        {Of(btWord, 1), Of(btShortInt, -2), btInteger, -1},
        {Of(btInteger, 1), Of(btCardinal, 4000000000), btLargeInt, 4000000001},
    };
    for (auto& c : ints) {
        c.left.Add(c.right);
        // The left operand takes on the common type: WORD plus SHORTINT is INTEGER, which can hold
        // the -1, and INTEGER plus CARDINAL is LARGEINT, which can hold 4000000001.
        EXPECT_EQ(c.left.BaseType, c.type);
        EXPECT_EQ(c.left.VariantAsInt64(), c.result);
    }

    TKVXVariant date(btDate);
    date.SetAsDate(730120);
    // DATE and INTEGER have DATE as their common type, so the number counts days.
    date.Add(Of(btInteger, 1));
    EXPECT_EQ(date.BaseType, btDate);
    EXPECT_EQ(date.GetAsDate(), 730121);
    TKVXVariant stamp = Stamp(730120, 86000000);
    // The times add up to 87000000 ms, one day of 86400000 and 600000 more; the full day must be
    // carried into the date.
    stamp.Add(Stamp(0, 1000000));
    EXPECT_EQ(stamp.GetAsTimeStamp().Date, 730121);
    EXPECT_EQ(stamp.GetAsTimeStamp().Time, 600000);
    // DATE + TIME is that date at that time of day.
    TKVXVariant d(btDate), t(btTime);
    d.SetAsDate(730120);
    t.SetAsTime(3600000);
    // Neither DATE nor TIME can hold the sum, so the left operand becomes a DATETIME.
    d.Add(t);
    EXPECT_EQ(d.BaseType, btDateTime);
    EXPECT_EQ(d.GetAsTimeStamp().Date, 730120);
    EXPECT_EQ(d.GetAsTimeStamp().Time, 3600000);

    TKVXVariant text = Str("ab");
    // The common type is STRING, so the number is turned into text and appended.
    text.Add(Of(btInteger, 5));
    EXPECT_EQ(text.GetAsString(), "ab5");
    TKVXVariant wide;
    wide.SetAsWideString(u"ก");
    wide.Add(Str("x"));
    EXPECT_EQ(wide.GetAsWideString(), u"กx");
    TKVXVariant f;
    f.SetAsBoolean(false);
    TKVXVariant tr;
    tr.SetAsBoolean(true);
    f.Add(tr);
    EXPECT_TRUE(f.GetAsBoolean());
    TKVXVariant money;
    money.SetAsCurrency(1.5);
    // CURRENCY on the left of a FLOAT gives way to FLOAT, so the sum is no longer held to four
    // decimal places.
    money.Add(Dbl(2));
    EXPECT_EQ(money.BaseType, btFloat);
    EXPECT_EQ(money.GetAsDouble(), 3.5);

    TKVXVariant blob;
    blob.SetBuffer("x", 2, btBlob, true);
    TKVXVariant s = Str("a");
    // The pair has no common type, and the message names that missing type 'Unknown'.
    EXPECT_EQ(EngineMessageOf([&] { s.Add(blob); }), "Cannot cast from 'STRING' to 'Unknown' - Native error: 30052");
}

// A floating-point sum, product or quotient of finite values that leaves the type's range is an
// error in every operator; the left operand keeps its value and no infinity comes out.
TEST(KVXVariant, FloatingPointOverflowFailsInEveryOperator) {
    enum { kAdd, kMultiply, kDivide };
    auto single = [](float v) {
        TKVXVariant x;
        x.SetAsSingle(v);
        return x;
    };
    // The SINGLE rows matter on their own: 3e38 + 3e38 is 6e38 and 1e30 * 1e30 is 1e60. Both fit a
    // double, so the range check has to be made against SINGLE.
    struct {
        int op;
        TKVXVariant left, right;
    } cases[] = {
        {kAdd, Dbl(1.7e308), Dbl(1.7e308)},   {kAdd, Dbl(-1.7e308), Dbl(-1.7e308)},
        {kMultiply, Dbl(1e300), Dbl(1e300)},  {kMultiply, Dbl(-1e300), Dbl(1e10)},
        {kDivide, Dbl(1e300), Dbl(1e-300)},   {kAdd, single(3e38f), single(3e38f)},
        {kMultiply, single(1e30f), single(1e30f)},
    };
    for (auto& c : cases) {
        // Taken as text before the operation, so that any change to the left operand shows when it
        // is read again.
        const std::string before = c.left.GetAsString();
        std::string message;
        const int32_t code = NativeErrorOf(
            [&] {
                if (c.op == kAdd) c.left.Add(c.right);
                else if (c.op == kMultiply) c.left.Multiply(c.right);
                else c.left.Divide(c.right);
            },
            &message);
        EXPECT_NE(code, 0) << before << " op " << c.op;
        EXPECT_NE(message.find("Floating point overflow"), std::string::npos) << message;
        EXPECT_EQ(c.left.GetAsString(), before);
    }
    // Near the edge but inside the range nothing fails, and infinities given stay as they are.
    TKVXVariant big = Dbl(1e308);
    big.Add(Dbl(1e307));
    EXPECT_TRUE(std::isfinite(big.GetAsDouble()));
    // HUGE_VAL is infinity. Doubling it gives infinity again, which is no overflow, because an
    // operand was infinite to begin with.
    TKVXVariant inf = Dbl(HUGE_VAL);
    inf.Multiply(Dbl(2));
    EXPECT_TRUE(std::isinf(inf.GetAsDouble()));
}

TEST(KVXVariant, MultiplyAndDivide) {
    TKVXVariant t, f;
    t.SetAsBoolean(true);
    f.SetAsBoolean(false);
    t.Multiply(f);
    EXPECT_TRUE(t.GetAsBoolean());
    TKVXVariant big = Of(btInteger, 65536);
    big.Multiply(Of(btInteger, 65536));
    // The product is 2 to the power of 32, whose low 32 bits are zero.
    EXPECT_EQ(big.VariantAsInteger(), 0); // wraps
    TKVXVariant n = Of(btInteger, 3);
    n.Multiply(TKVXVariant(btInteger));
    EXPECT_TRUE(n.IsNull());
    TKVXVariant s = Str("a");
    EXPECT_EQ(NativeErrorOf([&] { s.Multiply(Str("b")); }), 30126);

    TKVXVariant seven = Of(btInteger, 7);
    seven.Divide(Of(btInteger, 2));
    EXPECT_EQ(seven.VariantAsInteger(), 3);
    TKVXVariant minus = Of(btInteger, -7);
    // Division cuts toward zero, so -3.5 becomes -3 and not -4.
    minus.Divide(Of(btInteger, 2));
    EXPECT_EQ(minus.VariantAsInteger(), -3);
    TKVXVariant one = Dbl(1);
    one.Divide(Of(btInteger, 4));
    EXPECT_EQ(one.BaseType, btFloat);
    EXPECT_EQ(one.GetAsDouble(), 0.25);
    TKVXVariant small = Of(btShortInt, 5);
    // The common type with FLOAT is FLOAT, so the quotient keeps its fraction and the left operand
    // changes type.
    small.Divide(Dbl(2));
    EXPECT_EQ(small.BaseType, btFloat);
    EXPECT_EQ(small.GetAsDouble(), 2.5);
    TKVXVariant card = Of(btCardinal, 4000000000);
    // Must be divided as unsigned: read as a signed 32-bit number, 4000000000 would be -294967296.
    card.Divide(Of(btCardinal, 3));
    EXPECT_EQ(card.GetAsCardinal(), 1333333333u);
    TKVXVariant low = Of(btShortInt, -128);
    // The quotient 128 does not fit a SHORTINT and wraps back to -128. INTEGER and LARGEINT raise
    // an overflow error for their smallest number instead, as the table below shows.
    low.Divide(Of(btShortInt, -1));
    EXPECT_EQ(low.GetAsShortInt(), -128);

    // What the processor trapped is an engine error, the value unchanged.
    struct {
        // 1 / 0 and 0 / 0 are told apart: the first is a division by zero, the second an invalid
        // operation. Neither may leave an infinity or a NaN in the value.
        TKVXVariant left, right;
        const char* message;
    } faults[] = {
        {Of(btInteger, 7), Of(btInteger, 0), "Division error: Division by zero - Native error: 30128"},
        {Of(btInteger, INT32_MIN), Of(btInteger, -1), "Division error: Integer overflow - Native error: 30128"},
        {Of(btLargeInt, INT64_MIN), Of(btLargeInt, -1), "Division error: Integer overflow - Native error: 30128"},
        {Of(btByte, 1), Of(btByte, 0), "Division error: Division by zero - Native error: 30128"},
        {Dbl(1), Dbl(0), "Division error: Floating point division by zero - Native error: 30128"},
        {Dbl(0), Dbl(0), "Division error: Invalid floating point operation - Native error: 30128"},
        {Dbl(1e300), Dbl(1e-300), "Division error: Floating point overflow - Native error: 30128"},
        {Stamp(5, 100), Of(btInteger, 2), "Division error: Division by zero - Native error: 30128"},
    };
    for (auto& c : faults) {
        std::string before = c.left.GetAsString();
        EXPECT_EQ(EngineMessageOf([&] { c.left.Divide(c.right); }), c.message);
        // The division has to find the fault before it writes to the left operand.
        EXPECT_EQ(c.left.GetAsString(), before);
    }
    TKVXVariant text = Str("a");
    EXPECT_EQ(NativeErrorOf([&] { text.Divide(Str("b")); }), 30127);
}

TEST(KVXVariant, Negate) {
    struct {
        // The 8-bit and 16-bit types wrap: a BYTE 1 becomes 256 - 1 = 255, and a SHORTINT -128
        // stays -128 because 128 does not fit.
        TKVXVariant v;
        int64_t result;
    } ints[] = {
        {Of(btInteger, 5), -5},     {Of(btShortInt, -128), -128}, {Of(btSmallInt, -32768), -32768},
        {Of(btByte, 1), 255},       {Of(btWord, 2), 65534},       {Of(btCardinal, 0), 0},
        {Of(btLargeInt, -9), 9},
    };
    for (auto& c : ints) {
        c.v.Negate();
        EXPECT_EQ(c.v.VariantAsInt64(), c.result);
    }
    // The wider types fail instead: the smallest INTEGER and LARGEINT have no positive
    // counterpart, and a CARDINAL above 0 has no negative one. The loop takes copies, since the
    // list's elements are const.
    for (TKVXVariant v : {Of(btInteger, INT32_MIN), Of(btLargeInt, INT64_MIN), Of(btCardinal, 5)}) {
        EXPECT_EQ(EngineMessageOf([&] { v.Negate(); }), "Integer overflow - Native error: 30492");
    }
    TKVXVariant d = Dbl(1.5);
    d.Negate();
    EXPECT_EQ(d.GetAsDouble(), -1.5);
    TKVXVariant b;
    b.SetAsBoolean(true);
    b.Negate();
    EXPECT_FALSE(b.GetAsBoolean());
    b.Negate();
    EXPECT_TRUE(b.GetAsBoolean());
    TKVXVariant date(btDate);
    date.SetAsDate(10);
    // The day number changes its sign like any other number, without a check that the result is
    // still a date.
    date.Negate();
    EXPECT_EQ(date.GetAsDate(), -10);
    TKVXVariant n(btInteger);
    n.Negate();
    EXPECT_TRUE(n.IsNull());
    TKVXVariant s = Str("x");
    EXPECT_EQ(EngineMessageOf([&] { s.Negate(); }),
              "Cannot invert value with not numeric type 'STRING' - Native error: 30123");
}

TEST(KVXVariant, Compare) {
    TKVXVariant null(btInteger);
    const TKVXVariant one = Of(btInteger, 1);
    // The first flag decides how nulls are reported. Without it a null sorts below a value (1 or
    // 2) and equals another null (0). With it the codes are 3 for a null on the left, 4 for one on
    // the right and 5 for both.
    EXPECT_EQ(null.Compare(one, false, false, false), 1);
    EXPECT_EQ(null.Compare(one, true, false, false), 3);
    EXPECT_EQ(one.Compare(null, false, false, false), 2);
    EXPECT_EQ(one.Compare(null, true, false, false), 4);
    EXPECT_EQ(null.Compare(null, false, false, false), 0);
    EXPECT_EQ(null.Compare(null, true, false, false), 5);
    // With the last flag set, it is enough that the longer text begins with the shorter one. The
    // flag before it ignores case.
    EXPECT_EQ(Str("ab").Compare(Str("abc"), false, false, true), 0);
    EXPECT_EQ(Str("ab").Compare(Str("abc"), false, false, false), 1);
    EXPECT_EQ(Str("abc").Compare(Str("ABC"), false, true, false), 0);
}

std::vector<uint8_t> Saved(const TKVXVariant& v) {
    TKVXMemoryStream stream;
    v.SaveToStream(stream);
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
    // Writing left the position at the end, so without this step the read would find nothing.
    stream.SetPosition(0);
    stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

TEST(KVXVariant, StreamForm) {
    // One byte for the type, one for the null flag, four for the size with the low byte first,
    // then the data.
    EXPECT_EQ(Saved(Of(btInteger, 7)), (std::vector<uint8_t>{7, 0, 4, 0, 0, 0, 7, 0, 0, 0}));
    // A null ends after its flag; neither size nor data follows.
    EXPECT_EQ(Saved(TKVXVariant(btInteger)), (std::vector<uint8_t>{7, 255}));
    // The size 3 includes the terminator, which is written too.
    EXPECT_EQ(Saved(Str("ab")), (std::vector<uint8_t>{3, 0, 3, 0, 0, 0, 'a', 'b', 0}));

    for (const TKVXVariant& v : {Of(btLargeInt, -5), Str("text"), TKVXVariant(btDate), Stamp(730120, 5)}) {
        TKVXMemoryStream stream;
        v.SaveToStream(stream);
        stream.SetPosition(0);
        // Starts with another type and old content, so that anything LoadFromStream fails to
        // replace would show, above all when a null is loaded.
        TKVXVariant back(btWideString);
        back.VariantFromString("stale");
        back.LoadFromStream(stream);
        EXPECT_EQ(back.BaseType, v.BaseType);
        EXPECT_EQ(back.IsNull(), v.IsNull());
        EXPECT_EQ(back.Size, v.IsNull() ? 0 : v.Size);
        if (!v.IsNull()) {
            EXPECT_EQ(std::memcmp(back.Buffer, v.Buffer, static_cast<size_t>(v.Size)), 0);
        }
    }

    // A damaged size is refused before anything is allocated; a short stream names the step.
    auto load = [](std::vector<uint8_t> bytes) {
        TKVXMemoryStream stream;
        stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.SetPosition(0);
        TKVXVariant v;
        return NativeErrorOf([&] { v.LoadFromStream(stream); });
    };
    // The size claims 2147483647 bytes where two follow. In the next line it is -1 if read as
    // signed; both get the same code.
    EXPECT_EQ(load({7, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2}), 10186);
    EXPECT_EQ(load({7, 0, 0xFF, 0xFF, 0xFF, 0xFF}), 10186);
    // Two of the four size bytes are there. The lines below stop earlier, before the null flag and
    // before the type, and each step has its own code.
    EXPECT_EQ(load({7, 0, 4, 0}), 10185);
    EXPECT_EQ(load({7}), 10184);
    EXPECT_EQ(load({}), 10183);
}

TEST(KVXVariant, FrameworkVariants) {
    TKVXVariant v;
    v.AssignVariant(fw::Variant(42));
    EXPECT_EQ(v.BaseType, btInteger);
    EXPECT_EQ(v.VariantAsInteger(), 42);
    // A null takes away the content but not the type, which is why the text "17" assigned next is
    // converted to INTEGER.
    v.AssignVariant(fw::Variant::Null());
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.BaseType, btInteger);
    v.AssignVariant(fw::Variant(std::string("17")));
    EXPECT_EQ(v.VariantAsInteger(), 17);

    TKVXVariant text;
    text.AssignVariant(fw::Variant(std::string("abc")));
    EXPECT_EQ(text.BaseType, btString);
    TKVXVariant date;
    date.AssignVariant(fw::Variant::FromDate(36526.5));
    EXPECT_EQ(date.BaseType, btDateTime);
    // The framework counts days from 30/12/1899 and the engine from 01/01/0001, which is 693594
    // days apart: 36526 + 693594 = 730120. The half day becomes 43200000 ms.
    EXPECT_EQ(date.GetAsTimeStamp().Date, 730120);
    EXPECT_EQ(date.GetAsTimeStamp().Time, 43200000);
    EXPECT_EQ(date.GetAsVariant().AsDateTime(), 36526.5);
    TKVXVariant money;
    // The scaled number counts units of 1/10000, so 12345 is 1.2345.
    money.AssignVariant(fw::Variant::FromCurrency(fw::Currency::FromScaled(12345)));
    EXPECT_EQ(money.BaseType, btCurrency);
    EXPECT_EQ(money.GetAsCurrency(), 1.2345);

    // 8195 is 0x2000, the mark of an array, plus 3 for integer elements.
    EXPECT_EQ(EngineMessageOf([] { TKVXVariant x; x.AssignVariant(fw::Variant::CreateArray(0, 1, fw::varInteger)); }),
              "Unsupported Variant Type 8195 - Native error: 30113");

    EXPECT_EQ(Of(btWord, 7).GetAsVariant().VarType(), fw::varWord);
    EXPECT_EQ(Of(btLargeInt, 7).GetAsVariant().VarType(), fw::varInt64);
    EXPECT_EQ(Str("x").GetAsVariant().VarType(), fw::varString);
    TKVXVariant time(btTime);
    time.SetAsTime(43200000);
    // A TIME leaves as a fraction of a day: 43200000 / 86400000 is 0.5.
    EXPECT_EQ(time.GetAsVariant().AsDouble(), 0.5);
    EXPECT_TRUE(TKVXVariant(btInteger).GetAsVariant().IsNull());
    TKVXVariant blob;
    blob.SetBuffer("x", 2, btBlob, true);
    // A BLOB fails with the code of an undefined conversion, while the MEMO below fails as an
    // unsupported variant type; callers that test the code must expect either.
    EXPECT_EQ(NativeErrorOf([&] { blob.GetAsVariant(); }), 30052);
    TKVXVariant memo;
    memo.SetBuffer("x", 1, btMemo, true);
    EXPECT_EQ(EngineMessageOf([&] { memo.GetAsVariant(); }), "Unsupported Variant Type MEMO - Native error: 30114");
}

TEST(KVXVariant, DateTimeAccessors) {
    TKVXVariant v;
    v.SetTimeStampFromDateTime(36526.75);
    EXPECT_EQ(v.VariantAsTimeStampFloat(), 36526.75);
    EXPECT_EQ(v.VariantAsDateFloat(), 36526);
    // The parts add up to the whole: day 36526 and 0.75 of a day, which is 18:00.
    EXPECT_EQ(v.VariantAsTimeFloat(), 0.75);
    TKVXVariant d(btDate);
    // The part after the point is dropped and not rounded, so 0.9 of a day does not move the date
    // to the next one.
    d.SetDateFromDateTime(36526.9);
    EXPECT_EQ(d.GetAsDate(), 730120);
    TKVXVariant t(btTime);
    t.SetTimeFromDateTime(0.25);
    EXPECT_EQ(t.GetAsTime(), 21600000);
    // NaN has no day number; it must raise an error before it is turned into an integer, which C++
    // leaves undefined for such a value.
    EXPECT_EQ(NativeErrorOf([] { TKVXVariant x; x.SetDateFromDateTime(NAN); }), kKVXRuntimeErrorCode);
}

} // namespace
