// Conditions answered natively (numbers read from the record and the constant and compared in
// their common type, LIKE of a text field against a pattern of characters ending in "%" matched
// in place, OR and NOT from their operands' truths, record buffers handed to the fields found
// for the tree's shape) give what evaluating every operand's value gives: over random trees and
// records, as truth, as value and as a filter's condition, with the same errors at the same row.
// The records hold whole numbers at their types' bounds, NaN, -0.0, infinities and doubles past
// 2^53, Thai texts, case twins, ignored controls, "%" and "_", trailing blanks and nulls; the
// constants are literals and parameters reread between records, of the field's type or another.
#include "ExprTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

using namespace exprtest;

namespace {

// Field texts and LIKE patterns are drawn from the same 13 pieces, so they often share a prefix;
// from a wide alphabet almost every LIKE would be false. The wildcards also land in field texts,
// where they are ordinary characters.
const char* const kPieces[] = {"k", "K", "a", "A", "%", "_", " ", "\x01", "\xA1", "\xA2", "\xE0", "\xE8", "\\"};

std::string RandomText(std::mt19937& random, size_t maxLength) { return RandomTextOf(random, maxLength, kPieces); }

// The number fields, by name and type.
struct NumberField {
    const char* name;
    KVXFieldType type;
    KVXBaseType base;
};
const NumberField kNumbers[] = {{"S", kftSmallInt, btSmallInt}, {"I", kftInteger, btInteger},
                                {"L", kftLargeInt, btLargeInt}, {"W", kftWord, btWord},
                                {"C", kftCardinal, btCardinal}, {"D", kftFloat, btFloat},
                                {"DT", kftDate, btDate}};

// The setters narrow v by a cast, so the caller must pass a value within the type's range: 300 as
// btByte would become 44. RandomNumber clamps its draw first.
TKVXVariant Whole(KVXBaseType t, int64_t v) {
    TKVXVariant x(t);
    switch (t) {
    case btShortInt: x.SetAsShortInt(static_cast<int8_t>(v)); break;
    case btSmallInt: x.SetAsSmallInt(static_cast<int16_t>(v)); break;
    case btLargeInt: x.SetAsInt64(v); break;
    case btByte: x.SetAsByte(static_cast<uint8_t>(v)); break;
    case btWord: x.SetAsWord(static_cast<uint16_t>(v)); break;
    case btCardinal: x.SetAsCardinal(static_cast<uint32_t>(v)); break;
    case btDate: {
        const int32_t day = static_cast<int32_t>(v);
        x.SetBuffer(&day, 4, btDate, true);
        break;
    }
    default: x.SetAsInteger(static_cast<int32_t>(v)); break;
    }
    return x;
}

// A value of `t` near its bounds or small, sometimes null.
TKVXVariant RandomNumber(std::mt19937& random, KVXBaseType t) {
    if (random() % 9 == 0) return Null(t);
    if (t == btFloat) {
        // Several literals are not exact doubles: 9007199254740993.0 rounds to 2^53 and
        // 9223372036854775807.0 to 2^63, one past the largest 64-bit integer. The halves, such as
        // 2147483647.5, show up an answer that dropped the fraction in converting to the other
        // operand's type.
        const double values[] = {std::numeric_limits<double>::quiet_NaN(),
                                 -0.0,
                                 0.0,
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 9007199254740993.0,
                                 9223372036854775807.0,
                                 -9223372036854775808.0,
                                 2147483647.5,
                                 4294967295.0,
                                 -32768.5,
                                 1.5,
                                 static_cast<double>(static_cast<int32_t>(random() % 7) - 3)};
        return Dbl(values[random() % std::size(values)]);
    }
    int64_t lo = INT32_MIN, hi = INT32_MAX;
    switch (t) {
    case btShortInt: lo = INT8_MIN, hi = INT8_MAX; break;
    case btSmallInt: lo = INT16_MIN, hi = INT16_MAX; break;
    case btLargeInt: lo = INT64_MIN, hi = INT64_MAX; break;
    case btByte: lo = 0, hi = UINT8_MAX; break;
    case btWord: lo = 0, hi = UINT16_MAX; break;
    case btCardinal: lo = 0, hi = UINT32_MAX; break;
    default: break;
    }
    const int64_t values[] = {lo, lo + 1, hi - 1, hi, 0, 9007199254740993LL, INT32_MAX, INT32_MIN};
    // Half the draws come from the list and half from -3 to 3. The remainder is unsigned, so it is
    // cast before 3 is taken away; otherwise 0 - 3 could wrap to a huge number.
    int64_t v = random() % 2 ? values[random() % std::size(values)] : static_cast<int64_t>(random() % 7) - 3;
    // A draw outside the type becomes its upper bound: for btByte both -3 and INT32_MIN give 255,
    // so the unsigned types meet their maximum often.
    if (v < lo || v > hi) v = hi;
    return Whole(t, v);
}

const KVXBaseType kConstantTypes[] = {btShortInt, btSmallInt, btInteger, btLargeInt, btByte,
                                      btWord,     btCardinal, btFloat,   btDate};

// A parameter (reread before every record) or a literal.
P Constant(std::mt19937& random, const TKVXVariant& value, std::vector<TKVXExprNodeParam*>& params) {
    if (random() % 3 != 0) return C(value);
    auto p = std::make_unique<TKVXExprNodeParam>(std::make_shared<const TKVXVariant>(value));
    // The tree owns the node and the list only points at it. Moving the unique_ptr into the tree
    // leaves the node in place, so the pointer holds as long as the tree lives.
    params.push_back(p.get());
    return p;
}

// One draw in ten is text and one is null, two keep the field's type and six take a type from the
// whole list, so comparisons that need a common type are frequent.
TKVXVariant RandomConstantValue(std::mt19937& random, KVXBaseType fieldType) {
    switch (random() % 10) {
    case 0: return Text(random() % 2 ? "1" : "x"); // converts, or raises
    case 1: return Null(kConstantTypes[random() % std::size(kConstantTypes)]);
    case 2:
    case 3: return RandomNumber(random, fieldType);
    default: return RandomNumber(random, kConstantTypes[random() % std::size(kConstantTypes)]);
    }
}

const KVXExprOperator kComparisons[] = {keoEqual, keoNotEqual, keoGreater, keoLess, keoGreaterOrEqual, keoLessOrEqual};

P NumberComparison(std::mt19937& random, std::vector<TKVXExprNodeParam*>& params) {
    const NumberField& f = kNumbers[random() % std::size(kNumbers)];
    P left = F(f.name);
    P right = random() % 5 == 0 ? F(kNumbers[random() % std::size(kNumbers)].name)
                                : Constant(random, RandomConstantValue(random, f.base), params);
    if (random() % 2) std::swap(left, right);
    // The last argument selects raw null comparison in two cases of three; otherwise nulls are
    // ordered, and null < 1 is true.
    return Cmp(kComparisons[random() % std::size(kComparisons)], std::move(left), std::move(right), random() % 3 != 0);
}

P LikeCondition(std::mt19937& random, std::vector<TKVXExprNodeParam*>& params) {
    std::string pattern = RandomText(random, 4);
    // About half the patterns end in an added "%" or "%%". Since the random part may hold "%" and
    // "_" as well, patterns with wildcards in the middle are compared too.
    if (random() % 2) pattern += random() % 3 ? "%" : "%%";
    P text = F(random() % 3 ? "T" : "U");
    P constant;
    switch (random() % 10) {
    case 0: constant = C(WText(std::u16string(pattern.begin(), pattern.end()))); break;
    case 1: constant = C(Null(btString)); break;
    case 2: constant = F("T"); break; // a pattern read from the record
    default: constant = Constant(random, Text(pattern), params); break;
    }
    return B(random() % 4 ? keoLike : keoNotLike, std::move(text), std::move(constant));
}

P Atom(std::mt19937& random, std::vector<TKVXExprNodeParam*>& params, int depth) {
    switch (random() % 10) {
    case 0:
    case 1:
    case 2:
    case 3: return NumberComparison(random, params);
    case 4:
    case 5: return LikeCondition(random, params);
    // If one way evaluated an operand that the other skips, this atom would raise on one side
    // only, and the outcomes would differ.
    case 6: return Cmp(keoGreater, A(keoDiv, C(1), F("I")), C(0)); // raises where I is 0
    case 7: return B(random() % 2 ? keoIsNull : keoIsNotNull, F(kNumbers[random() % std::size(kNumbers)].name));
    default:
        // Nesting stops here: atoms at depths 0 and 1 may hold further atoms, those at depth 2 may
        // not, which ends the recursion.
        if (depth > 1) return NumberComparison(random, params);
        if (random() % 3 == 0) return B(keoNot, Atom(random, params, depth + 1));
        return B(random() % 2 ? keoOr : keoAnd, Atom(random, params, depth + 1), Atom(random, params, depth + 1));
    }
}

// The flags are static and so shared by every expression in the process, and they must switch
// together or a run would mix both ways. KeepsHandedBuffer gets the opposite value because it
// turns a native path on, not off.
void SetOldWays(bool old) {
    TKVXExprNodeComparison::NumbersThroughValues = old;
    TKVXExprNodeBoolean::LikeOrNotThroughValues = old;
    TKVXExpression::RecordBufferThroughTree = old;
    TKVXExpression::KeepsHandedBuffer = !old;
}

// Packs three answers for one record into one text: TTT, FFF, or NNF for a null, which is N as
// truth and as value but rejects the row as a condition. An error replaces them with its number
// and message.
std::string Outcome(TKVXExpression& e, uint8_t* record, bool old) {
    SetOldWays(old);
    std::string truth, value, condition, message;
    const int32_t error = NativeErrorOf(
        [&] {
            // The buffer is handed over after the flags are set, and again on each call, since two
            // of the flags concern how it reaches the fields.
            e.SetRecordBuffer(record, false);
            const int8_t t = e.Root->Truth();
            truth = t < 0 ? "N" : t > 0 ? "T" : "F";
            value = Truth(e.Root->GetValue());
            condition = e.EvaluateBoolean() ? "T" : "F";
        },
        &message);
    // NativeErrorOf has turned an engine error into a number, so this line is reached after a
    // failed row too and the native ways are on again for what follows.
    SetOldWays(false);
    if (error) return "error " + std::to_string(error) + " " + message;
    return truth + value + condition;
}

// The record buffers come from the cursor but are freed through the engine's memory manager, so
// SetUp and TearDown must be changed as a pair.
class NativeConditionOracle : public ::testing::Test {
protected:
    void SetUp() override {
        for (const NumberField& f : kNumbers) cursor.Field(f.name, f.type);
        cursor.Field("T", kftString, 10).Field("U", kftString, 3).Open();
        for (uint8_t*& r : records) r = cursor.NewRecord();
    }
    void TearDown() override {
        for (uint8_t* r : records) EngineMemoryManager().FreeNoThrow(r);
    }
    void FillRecord(std::mt19937& random, uint8_t* record) {
        for (const NumberField& f : kNumbers) cursor.Set(f.name, RandomNumber(random, f.base), record);
        auto text = [&](size_t max) {
            if (random() % 8 == 0) return Null(btString);
            std::string s = RandomText(random, max);
            if (random() % 5 == 0 && s.size() < max) s += " ";
            return Text(s);
        };
        cursor.Set("T", text(10), record);
        cursor.Set("U", text(3), record);
    }

    RecordCursor cursor;
    // Rows pick among four buffers at random, so an address comes back with new contents; a native
    // answer that kept something from an earlier row would show.
    uint8_t* records[4] = {};
};

TEST_F(NativeConditionOracle, NativeAnswersEqualValueAnswers) {
    // A fixed seed makes the run repeat, so the tree and row in a failure message lead back to the
    // same case.
    std::mt19937 random(25681217);
    int32_t trueOnes = 0, falseOnes = 0, nullOnes = 0, errors = 0;
    for (int tree = 0; tree < 2500; ++tree) {
        std::vector<TKVXExprNodeParam*> params;
        P root = random() % 4 ? std::make_unique<TKVXExprNodeBoolean>(keoAnd) : nullptr;
        if (root) {
            const int operands = 1 + static_cast<int>(random() % 4);
            for (int k = 0; k < operands; ++k) root->AddChild(Atom(random, params, 0));
        } else {
            root = Atom(random, params, 0);
        }
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(std::move(root));
        for (int row = 0; row < 24; ++row) {
            uint8_t* record = records[random() % std::size(records)];
            FillRecord(random, record);
            // A parameter's next value: mostly of its kind, sometimes of another.
            for (TKVXExprNodeParam* p : params) {
                if (random() % 3) continue;
                const TKVXVariant& now = p->Value;
                // now refers to the parameter's own value, so its type is read before Reread
                // replaces it. A text stays a pattern three times in four; a number's parameter
                // that turned into text then mostly gets patterns as well.
                if (now.BaseType == btString && random() % 4)
                    p->Reread(Text(RandomText(random, 3) + (random() % 2 ? "%" : "")));
                else
                    p->Reread(RandomConstantValue(random, now.BaseType == btString ? KVXBaseType{btInteger} : now.BaseType));
            }
            if (row == 12 && e.Root->IsConjunctionNode) {
                // A tree that changes between records: a bound operand added to the AND.
                P added = Cmp(keoLess, F("I"), C(static_cast<int32_t>(random() % 5) - 2));
                // SetRoot has already run, so the new operand must be bound and prepared by hand
                // before it joins the tree.
                added->BindToCursor(&cursor, nullptr, nullptr);
                added->PrepareAfterBind();
                e.Root->AddChild(std::move(added));
            }
            // Both ways read the same record and parameters, one after the other on one tree, so
            // evaluating must leave nothing behind that changes the second answer.
            const std::string old = Outcome(e, record, true);
            const std::string native = Outcome(e, record, false);
            ASSERT_EQ(native, old) << "tree " << tree << " row " << row;
            if (old == "TTT") ++trueOnes;
            if (old == "FFF") ++falseOnes;
            if (old == "NNF") ++nullOnes;
            if (old.rfind("error", 0) == 0) ++errors;
        }
    }
    // The cases must reach every outcome.
    EXPECT_GT(trueOnes, 3000);
    EXPECT_GT(falseOnes, 10000);
    EXPECT_GT(nullOnes, 500);
    EXPECT_GT(errors, 500);
}

// Cases where a native answer could easily go wrong, each with the answer the values give.
TEST_F(NativeConditionOracle, EdgeCases) {
    struct Case {
        const char* what;
        // A function and not a tree, because each case runs twice and SetRoot takes the tree away.
        std::function<P()> tree;
        TKVXVariant field; // the value of the field the tree reads
        const char* name;
        const char* expected; // truth as T, F or N
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^53 + 1 has no double of its own and becomes 2^53, so the two are equal; INT64_MAX becomes
    // 2^63, so >= holds. As 32-bit unsigned numbers -1 would equal 4294967295 and the > would
    // fail, so the common type must hold both.
    const Case cases[] = {
        {"NaN = 1.0 (unordered counts as equal)", [] { return Cmp(keoEqual, F("D"), C(1.0)); }, Dbl(nan), "D", "T"},
        {"NaN < 1.0", [] { return Cmp(keoLess, F("D"), C(1.0)); }, Dbl(nan), "D", "F"},
        {"-0.0 = 0", [] { return Cmp(keoEqual, F("D"), C(0)); }, Dbl(-0.0), "D", "T"},
        {"2^53 + 1 as 64-bit = 2^53 as double",
         [] { return Cmp(keoEqual, F("L"), C(9007199254740992.0)); }, Int64(9007199254740993LL), "L", "T"},
        {"INT64_MAX >= 2^63 as double", [] { return Cmp(keoGreaterOrEqual, F("L"), C(9223372036854775808.0)); },
         Int64(INT64_MAX), "L", "T"},
        {"Cardinal 4294967295 > -1", [] { return Cmp(keoGreater, F("C"), C(-1)); }, Whole(btCardinal, 4294967295LL),
         "C", "T"},
        {"Word 65535 > SmallInt -1", [] { return Cmp(keoGreater, F("W"), C(Whole(btSmallInt, -1))); },
         Whole(btWord, 65535), "W", "T"},
        {"null > 1 (raw)", [] { return Cmp(keoGreater, F("I"), C(1)); }, Null(btInteger), "I", "F"},
        {"null <> 1 (raw)", [] { return Cmp(keoNotEqual, F("I"), C(1)); }, Null(btInteger), "I", "T"},
        {"null < 1 (nulls ordered)", [] { return Cmp(keoLess, F("I"), C(1), false); }, Null(btInteger), "I", "T"},
        {"null = null (nulls ordered)", [] { return Cmp(keoEqual, F("I"), CNull(), false); }, Null(btInteger), "I",
         "T"},
        {"'k%' on 'K' (case kept)", [] { return B(keoLike, F("T"), C("k%")); }, Text("Kx"), "T", "F"},
        {"'k%' on 'k'", [] { return B(keoLike, F("T"), C("k%")); }, Text("k"), "T", "T"},
        {"'k%' on ''", [] { return B(keoLike, F("T"), C("k%")); }, Text(""), "T", "F"},
        {"'%' on ''", [] { return B(keoLike, F("T"), C("%")); }, Text(""), "T", "T"},
        {"'' on ''", [] { return B(keoLike, F("T"), C("")); }, Text(""), "T", "T"},
        {"'k_' on 'k' (one character short)", [] { return B(keoLike, F("T"), C("k_")); }, Text("k"), "T", "F"},
        {"'k_' on 'kx'", [] { return B(keoLike, F("T"), C("k_")); }, Text("kx"), "T", "T"},
        {"'k' on 'k ' (a trailing blank counts)", [] { return B(keoLike, F("T"), C("k")); }, Text("k "), "T", "F"},
        {"'\\x01k%' on 'k' (an ignored control)", [] { return B(keoLike, F("T"), C("\x01k%")); }, Text("\x02kx"), "T",
         "T"},
        {"Thai prefix", [] { return B(keoLike, F("T"), C("\xA1\xD2%")); }, Text("\xA1\xD2\xC3"), "T", "T"},
        {"pattern longer than the field", [] { return B(keoLike, F("U"), C("abcd%")); }, Text("abc"), "U", "F"},
        {"NOT LIKE on null", [] { return B(keoNotLike, F("T"), C("k%")); }, Null(btString), "T", "N"},
        {"null OR true", [] { return B(keoOr, B(keoLike, F("T"), C("k%")), Cmp(keoEqual, C(1), C(1))); },
         Null(btString), "T", "T"},
        {"NOT null", [] { return B(keoNot, B(keoLike, F("T"), C("k%"))); }, Null(btString), "T", "N"},
    };
    for (const Case& c : cases) {
        uint8_t* record = records[0];
        cursor.ClearRecord(record);
        cursor.Set(c.name, c.field, record);
        // Both ways are held to the written answer, so a mistake they share shows here, where
        // comparing them with each other would miss it.
        for (bool old : {true, false}) {
            TKVXExpression e;
            e.Cursor = &cursor;
            e.SetRoot(c.tree());
            SetOldWays(old);
            e.SetRecordBuffer(record, false);
            const int8_t t = e.Root->Truth();
            SetOldWays(false);
            EXPECT_EQ(std::string(t < 0 ? "N" : t > 0 ? "T" : "F"), c.expected) << c.what << (old ? " (old)" : "");
        }
    }
}

} // namespace
