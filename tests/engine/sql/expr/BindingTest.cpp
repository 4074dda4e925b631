// Binding field references: to a cursor (by shown name or by table field name), to record
// buffers handed in per record (inner and outer), to plan-operator columns; the errors of a
// failed binding; select-list aliases; the conditions of Locate.
#include "ExprTestSupport.h"

#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/streams/KVXStreams.h"

#include <functional>
#include <map>
#include <random>

using namespace exprtest;

namespace {

// A plan operator with fixed columns and one current row.
class FakeAO : public TKVXAO {
public:
    struct Column {
        std::string Table, Name;
        KVXFieldType Type;
        TKVXVariant Value;
    };
    std::vector<Column> Columns;
    bool GroupBy = false;

    int32_t FindColumns(std::string_view field, std::string_view table, int32_t& position) override {
        int32_t n = 0;
        position = -1;
        for (size_t i = 0; i < Columns.size(); ++i) {
            if (Columns[i].Name != field || (!table.empty() && Columns[i].Table != table)) continue;
            if (n++ == 0) position = static_cast<int32_t>(i);
        }
        return n;
    }
    KVXFieldType AoColumnType(int32_t p) override { return Columns[static_cast<size_t>(p)].Type; }
    int32_t AoColumnSize(int32_t) override { return 0; }
    int32_t AoColumnPrecision(int32_t) override { return 0; }
    const TKVXVariant& AoGetValue(int32_t p) override { return Columns[static_cast<size_t>(p)].Value; }
    bool IsGroupBy() const override { return GroupBy; }
};

TEST(Binding, CursorFieldsByShownOrTableName) {
    RecordCursor cursor;
    cursor.Field("CODE", kftString, 5).Field("QTY", kftInteger).Open();
    // The cursor shows QTY under the result name AMOUNT.
    cursor.VisibleFieldDefs = std::make_unique<TKVXFieldDefs>();
    TKVXFieldDef* shown = cursor.VisibleFieldDefs.Change()->Add();
    shown->Assign(*cursor.FieldDefs->Items(1));
    shown->Name = "AMOUNT";
    shown->TableFieldNo = 1;
    cursor.Set("QTY", Int(4));

    for (const char* name : {"AMOUNT", "qty"}) {
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(Cmp(keoEqual, F(name), C(4)));
        EXPECT_TRUE(e.EvaluateBoolean()) << name;
    }
    // A field the cursor does not have fails at binding, not at reading.
    TKVXExpression bad;
    bad.Cursor = &cursor;
    EXPECT_EQ(EngineMessageOf([&] { bad.SetRoot(Cmp(keoEqual, F("CODE"), C(1))); }),
              "Field 'CODE' not found - Native error: 30115");
    EXPECT_EQ(NativeErrorOf([] { TKVXExprNodeField("", "X").BindToCursor(nullptr, nullptr, nullptr); }), 30202);
}

TEST(Binding, RecordBuffersHandedInPerRecord) {
    RecordCursor cursor;
    cursor.Field("A", kftInteger).Field("S", kftString, 8).Open();
    uint8_t* r1 = cursor.NewRecord();
    uint8_t* r2 = cursor.NewRecord();
    cursor.Set("A", Int(1), r1);
    cursor.Set("S", Text("one"), r1);
    cursor.Set("A", Int(2), r2);
    TKVXExpression e;
    e.Cursor = &cursor;
    e.SetRoot(S(keoConcat, F("S"), C(":"), F("A")));
    e.SetRecordBuffer(r1, false);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), "one:1");
    e.SetRecordBuffer(r2, false);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), ":2");
    // The field's value refers to the record: a change of the record shows at the next reading.
    cursor.Set("A", Int(9), r2);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), ":9");
    // A buffer for outer references leaves the inner ones alone.
    e.SetRecordBuffer(r1, true);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), ":9");
    EngineMemoryManager().FreeNoThrow(r1);
    EngineMemoryManager().FreeNoThrow(r2);
}

// Fields deep among constants (under arithmetic, IN lists, a CAST put in after the tree was
// built, conjuncts taken out for a scan and given back) read the buffer handed in last, while
// subtrees of constants alone keep their values.
TEST(Binding, RecordBuffersReachFieldsDeepAmongConstants) {
    RecordCursor cursor;
    cursor.Field("A", kftInteger).Field("S", kftString, 8).Open();
    uint8_t* r1 = cursor.NewRecord();
    uint8_t* r2 = cursor.NewRecord();
    cursor.Set("A", Int(1), r1);
    cursor.Set("S", Text("x"), r1);
    cursor.Set("A", Int(7), r2);
    cursor.Set("S", Text("yy"), r2);
    auto in = [](P probe) {
        auto n = B(keoIn);
        n->AddChild(std::move(probe));
        for (int32_t v : {3, 7, 9}) n->AddChild(C(v));
        return n;
    };
    TKVXExpression e;
    e.Cursor = &cursor;
    // (A * (2 + 3) = 35) AND (A IN (3, 7, 9)) AND (1 + 1 = 2) AND (S || '!' = 'yy!')
    auto root = B(keoAnd);
    root->AddChild(Cmp(keoEqual, A(keoMul, F("A"), A(keoAdd, C(2), C(3))), C(35)));
    root->AddChild(in(F("A")));
    root->AddChild(Cmp(keoEqual, A(keoAdd, C(1), C(1)), C(2)));
    root->AddChild(Cmp(keoEqual, S(keoConcat, F("S"), C("!")), C("yy!")));
    e.SetRoot(std::move(root));
    e.SetRecordBuffer(r1, false);
    EXPECT_FALSE(e.EvaluateBoolean());
    e.SetRecordBuffer(r2, false);
    EXPECT_TRUE(e.EvaluateBoolean());
    // A conjunct taken out and given back goes on reading the buffers handed in after.
    TKVXExprNode* taken = e.Root->Child(1);
    auto& children = e.Root->Children.Edit();
    (void)children[1].release();
    children.erase(children.begin() + 1);
    e.SetRecordBuffer(r1, false);
    e.AddCondition(taken);
    EXPECT_FALSE(e.EvaluateBoolean());
    e.SetRecordBuffer(r2, false);
    EXPECT_TRUE(e.EvaluateBoolean());
    // A type taken from the operands puts a CAST over a field after the tree was built.
    TKVXExpression sum;
    sum.Cursor = &cursor;
    sum.SetRoot(A(keoAdd, F("S"), C(":"), F("A")));
    EXPECT_EQ(sum.GetDataSize() > 0, true);
    sum.SetRecordBuffer(r1, false);
    EXPECT_EQ(Shown(*sum.ExpressionEvaluate(true)), "x:1");
    sum.SetRecordBuffer(r2, false);
    EXPECT_EQ(Shown(*sum.ExpressionEvaluate(true)), "yy:7");
    // An expression of constants alone takes a buffer without reading it.
    TKVXExpression constants;
    constants.Cursor = &cursor;
    constants.SetRoot(A(keoAdd, C(40), C(2)));
    constants.SetRecordBuffer(r1, false);
    EXPECT_EQ(Shown(*constants.ExpressionEvaluate(true)), "42");
    EngineMemoryManager().FreeNoThrow(r1);
    EngineMemoryManager().FreeNoThrow(r2);
}

TEST(Binding, PlanOperatorColumns) {
    FakeAO left, right;
    left.Columns.push_back({"T", "A", kftInteger, Int(5)});
    left.Columns.push_back({"T", "DUP", kftInteger, Int(1)});
    left.Columns.push_back({"U", "DUP", kftInteger, Int(2)});
    right.Columns.push_back({"R", "B", kftString, Text("x")});

    TKVXExpression e(S(keoConcat, F("A"), F("B", "R"), F("DUP", "U")));
    e.BindToOperators(&left, &right, nullptr);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), "5x2");
    left.Columns[0].Value = Int(6);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), "6x2");
    EXPECT_EQ(e.GetDataType(), kftString);
    EXPECT_TRUE(e.Root->CanEvaluateWith(&left, &right, nullptr));
    EXPECT_FALSE(e.Root->CanEvaluateWith(&left, nullptr, nullptr));

    // An ambiguous name binds nowhere.
    TKVXExpression ambiguous(F("DUP"));
    EXPECT_EQ(EngineMessageOf([&] { ambiguous.BindToOperators(&left, nullptr, nullptr); }),
              "Field '.DUP' not found - Native error: 30197");
    TKVXExpression unbound(F("A"));
    EXPECT_EQ(NativeErrorOf([&] { unbound.ExpressionEvaluate(true); }), 30196);

    // Aggregates are evaluated at a GROUP BY operator only.
    TKVXExprNodeAggregated sum(keoSum, F("A"));
    EXPECT_FALSE(sum.CanEvaluateWith(&left, nullptr, nullptr));
    left.GroupBy = true;
    EXPECT_TRUE(sum.CanEvaluateWith(&left, nullptr, nullptr));
}

TEST(Binding, SelectListAliasesAndFieldNames) {
    TKVXExpression e(Cmp(keoEqual, F("TOTAL"), C(1)));
    e.ExpressionCopyFields({{"TOTAL", "T", "SUM_TOTAL", true}, {"X", "", "", false}});
    auto* field = static_cast<TKVXExprNodeField*>(e.Root->Child(0));
    EXPECT_EQ(field->FieldName, "SUM_TOTAL");
    EXPECT_EQ(field->TableName, "T");
    // An alias of an expression is not replaced.
    TKVXExpression x(F("X"));
    x.ExpressionCopyFields({{"X", "", "", false}});
    std::string table, name;
    x.ExpressionFieldName(table, name);
    EXPECT_EQ(name, "X");
    EXPECT_EQ(NativeErrorOf([&] { e.ExpressionFieldName(table, name); }), 30198);
}

TEST(Binding, LocateConditions) {
    RecordCursor cursor;
    cursor.Field("A", kftInteger).Field("B", kftString, 5).Open();
    TKVXExpression e;
    EXPECT_EQ(EngineMessageOf([&] { e.BuildLocateCondition(&cursor, "A;B", {Int(1)}, false, false); }),
              "Count of FieldNames (2) not equal counts of KeyValues (1) - Native error: 30112");
    // A null key finds a null field.
    e.BuildLocateCondition(&cursor, " a ; b ;", {Null(), Text("X")}, true, false);
    cursor.Set("A", Null());
    cursor.Set("B", Text("x"));
    EXPECT_TRUE(e.EvaluateBoolean());
    cursor.Set("A", Int(0));
    EXPECT_FALSE(e.EvaluateBoolean());

    TKVXExpression c;
    c.BuildComparison(&cursor, "A", Int(3), keoGreater);
    cursor.Set("A", Int(4));
    EXPECT_TRUE(c.EvaluateBoolean());
    cursor.Set("A", Null());
    EXPECT_FALSE(c.EvaluateBoolean());

    std::vector<std::string> names;
    SplitFieldNames(names, ";a;;b ;");
    EXPECT_EQ(names, (std::vector<std::string>{"", "A", "", "B"}));
}

// Memo values come from BLOB streams that the cursor opens for its current record.
class MemoCursor : public RecordCursor {
public:
    std::map<const uint8_t*, std::string> Memos; // by record buffer
    bool FailOpen = false;
    int Opened = 0, Closed = 0;

    TKVXStream* OpenBlob(bool, bool, uint8_t, int32_t) override {
        ++Opened;
        if (FailOpen) RaiseKVX(1, "cannot open");
        stream_ = std::make_unique<TKVXMemoryStream>();
        const std::string& text = Memos[CurrentRecord];
        stream_->Write(text.data(), static_cast<int32_t>(text.size()));
        return stream_.get();
    }
    void CloseBlob(int32_t) override {
        ++Closed;
        stream_.reset();
    }
    void CloseBlobStream(TKVXStream* stream) override {
        if (stream != stream_.get()) return;
        ++Closed;
        stream_.reset();
    }

private:
    std::unique_ptr<TKVXMemoryStream> stream_;
};

TEST(Binding, MemoFieldsAreReadThroughTheCursorAndItsRecordIsGivenBack) {
    MemoCursor cursor;
    cursor.Field("M", kftMemo).Open();
    uint8_t* own = cursor.CurrentRecord;
    uint8_t* other = cursor.NewRecord();
    RecordSetFieldNull(other, 0, false);
    cursor.Memos[other] = "a memo text";
    TKVXExpression e;
    e.Cursor = &cursor;
    e.SetRoot(S(keoUpper, F("M")));
    e.SetRecordBuffer(other, false);
    EXPECT_EQ(Shown(*e.ExpressionEvaluate(true)), "A MEMO TEXT");
    EXPECT_EQ(cursor.CurrentRecord, own);
    EXPECT_EQ(cursor.Opened, cursor.Closed);
    cursor.FailOpen = true;
    EXPECT_EQ(NativeErrorOf([&] { e.ExpressionEvaluate(true); }), 1);
    EXPECT_EQ(cursor.CurrentRecord, own);
    EngineMemoryManager().FreeNoThrow(other);
}

TEST(Binding, LocateKeysFromTheFrameworksVariant) {
    RecordCursor cursor;
    cursor.Field("A", kftInteger).Field("B", kftString, 5).Open();
    cursor.Set("A", Int(3));
    cursor.Set("B", Text("ab"));
    TKVXExpression e;
    e.BuildLocateCondition(&cursor, "A;B", fw::Variant::ArrayOf({fw::Variant(3), fw::Variant("ab")}), false, false);
    EXPECT_TRUE(e.EvaluateBoolean());
    e.BuildLocateCondition(&cursor, "B", fw::Variant("a"), false, true);
    EXPECT_TRUE(e.EvaluateBoolean()); // a partial key
    e.BuildLocateCondition(&cursor, "A", fw::Variant::Null(), false, false);
    EXPECT_FALSE(e.EvaluateBoolean());
    EXPECT_EQ(NativeErrorOf([&] {
                  e.BuildLocateCondition(&cursor, "A;B", fw::Variant::ArrayOf({fw::Variant(3)}), false, false);
              }),
              30112);
}

} // namespace

// A comparison reads ANSI texts of the record (a field, a SUBSTRING of one with constant bounds)
// and ANSI constants in place, keeping what its operands' shapes fix (the bounds, the nodes
// read); over random rows (nulls, empty and full-width texts, Thai bytes that pair or carry marks,
// an ignored control, trailing blanks, both cases) and parameters whose values change between
// rows, every comparison gives the result and error that evaluating its operands' values gives,
// and that finding the views anew on every row gives.
TEST(Binding, TextsComparedInPlaceAsTheirValuesCompare) {
    RecordCursor cursor;
    cursor.Field("A", kftInteger).Field("S", kftString, 6).Field("T", kftString, 6).Field("M", kftMemo).Open();
    auto sub = [](P s, P start, P count = nullptr) {
        auto n = S(keoSubstring, std::move(s), std::move(start));
        if (count) n->AddChild(std::move(count));
        return n;
    };
    auto cmp = [](KVXExprOperator op, P l, P r, bool raw = true, bool ignoreCase = false) -> P {
        return std::make_unique<TKVXExprNodeComparison>(op, std::move(l), std::move(r), raw, ignoreCase);
    };
    const std::string thai = "\xA1\xE0\xA1";
    // Parameters of the case being built: texts and whole numbers.
    std::vector<TKVXExprNodeParam*> params, numbers;
    auto Param = [&]() -> P {
        auto p = std::make_unique<TKVXExprNodeParam>(std::make_shared<const TKVXVariant>(Text("ab")));
        params.push_back(p.get());
        return p;
    };
    auto NumberParam = [&]() -> P {
        auto p = std::make_unique<TKVXExprNodeParam>(std::make_shared<const TKVXVariant>(Int(1)));
        numbers.push_back(p.get());
        return p;
    };
    struct Case {
        const char* text;
        std::function<P()> build;
    };
    const std::vector<Case> cases{
        {"S = 'ab'", [&] { return cmp(keoEqual, F("S"), C("ab")); }},
        {"'ab' <> S", [&] { return cmp(keoNotEqual, C("ab"), F("S")); }},
        {"S < T", [&] { return cmp(keoLess, F("S"), F("T")); }},
        {"S >= T ignoring case", [&] { return cmp(keoGreaterOrEqual, F("S"), F("T"), true, true); }},
        {"S = 'AB' ignoring case", [&] { return cmp(keoEqual, F("S"), C("AB"), false, true); }},
        {"S = Thai", [&] { return cmp(keoEqual, F("S"), C(Text(thai))); }},
        {"S > ''", [&] { return cmp(keoGreater, F("S"), C(Text(""))); }},
        {"S = NULL", [&] { return cmp(keoEqual, F("S"), C(Null(btString))); }},
        {"S <> NULL (not raw)", [&] { return cmp(keoNotEqual, F("S"), C(Null(btString)), false); }},
        {"S = N'ab'", [&] { return cmp(keoEqual, F("S"), C(WText(u"ab"))); }},
        {"S = 5", [&] { return cmp(keoEqual, F("S"), C(5)); }},
        {"A = S", [&] { return cmp(keoEqual, F("A"), F("S")); }},
        {"M = 'ab'", [&] { return cmp(keoEqual, F("M"), C("ab")); }},
        {"SUBSTRING(S FROM 1 FOR 2) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), C(1), C(2)), C("ab")); }},
        {"SUBSTRING(S FROM 2) = T", [&] { return cmp(keoEqual, sub(F("S"), C(2)), F("T")); }},
        {"SUBSTRING(S, 0, 3) > SUBSTRING(T, 2, 3)",
         [&] { return cmp(keoGreater, sub(F("S"), C(0), C(3)), sub(F("T"), C(2), C(3))); }},
        {"SUBSTRING(S, 1, -1) = ''", [&] { return cmp(keoEqual, sub(F("S"), C(1), C(-1)), C(Text(""))); }},
        {"SUBSTRING(S, 7, 2) <= 'a'", [&] { return cmp(keoLessOrEqual, sub(F("S"), C(7), C(2)), C("a")); }},
        {"SUBSTRING(S, 1, 1) = Thai piece", [&] { return cmp(keoEqual, sub(F("S"), C(1), C(1)), C(Text("\xA1"))); }},
        {"SUBSTRING(S, A, 2) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), F("A"), C(2)), C("ab")); }},
        {"SUBSTRING(S, 1.0, 2) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), C(1.0), C(2)), C("ab")); }},
        {"SUBSTRING(S, 1, NULL) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), C(1), CNull()), C("ab")); }},
        {"SUBSTRING(S, '1', 2) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), C("1"), C(2)), C("ab")); }},
        {"SUBSTRING(M, 1, 2) = 'ab'", [&] { return cmp(keoEqual, sub(F("M"), C(1), C(2)), C("ab")); }},
        {"SUBSTRING(S, 3, 2147483647) = T", [&] { return cmp(keoEqual, sub(F("S"), C(3), C(2147483647)), F("T")); }},
        {"SUBSTRING(S, -3, 5) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), C(-3), C(5)), C("ab")); }},
        {"SUBSTRING(S, 2, 0) = ''", [&] { return cmp(keoEqual, sub(F("S"), C(2), C(0)), C(Text(""))); }},
        {"SUBSTRING(S, 6, 1) = ' '", [&] { return cmp(keoEqual, sub(F("S"), C(6), C(1)), C(Text(" "))); }},
        {"SUBSTRING(S, 2, 2) = :p", [&] { return cmp(keoEqual, sub(F("S"), C(2), C(2)), Param()); }},
        {":p <> SUBSTRING(S, 1, 3)", [&] { return cmp(keoNotEqual, Param(), sub(F("S"), C(1), C(3))); }},
        {"SUBSTRING(S, 1, 2) = :p ignoring case", [&] {
             return cmp(keoEqual, sub(F("S"), C(1), C(2)), Param(), true, true);
         }},
        {"SUBSTRING(S, :n, 2) = 'ab'", [&] { return cmp(keoEqual, sub(F("S"), NumberParam(), C(2)), C("ab")); }},
        {"SUBSTRING(S, 1, :n) < T", [&] { return cmp(keoLess, sub(F("S"), C(1), NumberParam()), F("T")); }},
        {"three pieces = :p AND", [&] {
             return B(keoAnd, cmp(keoEqual, sub(F("S"), C(3), C(2)), Param()),
                      cmp(keoEqual, sub(F("T"), C(1), C(1)), Param()), cmp(keoEqual, sub(F("S"), C(5), C(1)), Param()));
         }},
    };
    std::mt19937 rng(45);
    const std::vector<std::string> letters{"a",    "b",    "A",    "B",    " ",    "\xA1", "\xE0",
                                           "z",    "\xD3", "\xED", "\xD2", "\xE8", "\x01", "\xA1"};
    auto text = [&]() -> TKVXVariant {
        if (rng() % 8 == 0) return Null(btString);
        std::string s;
        for (size_t n = rng() % 7; n > 0; --n) s += letters[rng() % letters.size()];
        return Text(s);
    };
    std::vector<uint8_t*> rows;
    for (int i = 0; i < 600; ++i) {
        uint8_t* r = cursor.NewRecord();
        if (rng() % 6 != 0) cursor.Set("A", Int(static_cast<int32_t>(rng() % 5) - 1), r);
        cursor.Set("S", text(), r);
        cursor.Set("T", text(), r);
        rows.push_back(r);
    }
    auto outcome = [](TKVXExpression& e) {
        try {
            return Truth(*e.ExpressionEvaluate(true));
        } catch (const std::exception& ex) {
            return std::string("error ") + ex.what();
        }
    };
    for (const Case& c : cases) {
        params.clear();
        numbers.clear();
        TKVXExpression e;
        e.Cursor = &cursor;
        e.SetRoot(c.build());
        for (uint8_t* r : rows) {
            // New parameter values, as a statement run again with other values rereads them.
            for (TKVXExprNodeParam* p : params) p->Reread(rng() % 2 ? text() : Text(std::string(1, 'a' + rng() % 2)));
            for (TKVXExprNodeParam* p : numbers) p->Reread(Int(static_cast<int32_t>(rng() % 9) - 2));
            e.SetRecordBuffer(r, false);
            TKVXExprNodeComparison::OperandsThroughValues = true;
            const std::string before = outcome(e);
            TKVXExprNodeComparison::OperandsThroughValues = false;
            TKVXExprNodeComparison::TextViewsFoundPerRow = true;
            const std::string perRow = outcome(e);
            TKVXExprNodeComparison::TextViewsFoundPerRow = false;
            ASSERT_EQ(perRow, before) << c.text;
            ASSERT_EQ(outcome(e), before) << c.text;
        }
    }
}

namespace {

// An expression handed the same buffer as last time, with no field's record written since (by
// any expression, binding or direct hand-over to a node), leaves its nodes as they stand. Random
// hand-overs of three records (inner and outer), hand-overs straight to a field node or down the
// tree, conjuncts taken out and given back, and records changed in place, each followed by an
// evaluation, must read what handing every buffer over again reads.
TEST(Binding, BuffersHandedAgainAsTheyStandReadWhatHandingThemOverReads) {
    struct Restore {
        ~Restore() { TKVXExpression::KeepsHandedBuffer = true; }
    } const restore;
    auto play = [](bool keep) {
        TKVXExpression::KeepsHandedBuffer = keep;
        RecordCursor cursor;
        cursor.Field("A", kftInteger).Field("S", kftString, 8).Open();
        std::vector<uint8_t*> records;
        for (int32_t i = 0; i < 3; ++i) {
            records.push_back(cursor.NewRecord());
            cursor.Set("A", Int(i), records.back());
            cursor.Set("S", Text("s" + std::to_string(i)), records.back());
        }
        TKVXExpression e;
        e.Cursor = &cursor;
        // (A + 1 > 1) AND (S || '!' <> 's1!') AND (A < 2)
        auto root = B(keoAnd);
        root->AddChild(Cmp(keoGreater, A(keoAdd, F("A"), C(1)), C(1)));
        root->AddChild(Cmp(keoNotEqual, S(keoConcat, F("S"), C("!")), C("s1!")));
        root->AddChild(Cmp(keoLess, F("A"), C(2)));
        e.SetRoot(std::move(root));
        TKVXExprNode* field = e.Root->Child(2)->Child(0);
        std::mt19937 random(41);
        std::string read;
        TKVXExprNode* taken = nullptr;
        for (int32_t step = 0; step < 3000; ++step) {
            uint8_t* record = records[random() % records.size()];
            switch (random() % 12) {
            case 0: field->SetRecordBuffer(record, false); break;
            case 1: e.Root->SetRecordBuffer(record, false); break;
            case 2: e.SetRecordBuffer(record, true); break;
            case 3: cursor.Set("A", Int(static_cast<int32_t>(random() % 4)), record); break;
            case 4:
                // The middle conjunct out, or back (at the end).
                if (!taken) {
                    taken = e.Root->Child(1);
                    auto& children = e.Root->Children.Edit();
                    (void)children[1].release();
                    children.erase(children.begin() + 1);
                } else {
                    e.AddCondition(taken);
                    taken = nullptr;
                }
                break;
            default: e.SetRecordBuffer(record, false); break;
            }
            try {
                read += e.EvaluateBoolean() ? '1' : '0';
            } catch (const std::exception&) {
                read += 'x';
            }
        }
        if (taken) e.AddCondition(taken);
        for (uint8_t* record : records) EngineMemoryManager().FreeNoThrow(record);
        return read;
    };
    const std::string kept = play(true);
    const std::string handed = play(false);
    EXPECT_EQ(kept, handed);
    EXPECT_NE(kept.find('1'), std::string::npos);
    EXPECT_NE(kept.find('0'), std::string::npos);
}

} // namespace
