// Field, index and constraint definitions: their exact stream forms, the read code of every item
// of a cut stream, copies, lookups and the index search by columns.
#include "TablesTestSupport.h"
#include "platform/fw/SysUtils.h"

#include <gtest/gtest.h>

using namespace tablestest;

namespace {

// Golden bytes item by item, each with the native code its read raises when the stream ends
// inside it.
struct Golden {
    Bytes bytes;
    // Runs parallel to bytes: entry k is the code raised when byte k is the first one missing.
    // Both must grow together, which is why everything goes through Put.
    std::vector<int32_t> codeOfByte;

    Golden& Put(const Bytes& b, int32_t readCode) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        codeOfByte.insert(codeOfByte.end(), b.size(), readCode);
        return *this;
    }
    Golden& U8(uint8_t v, int32_t code) { return Put(ByteWriter().U8(v).out, code); }
    Golden& I32(int32_t v, int32_t code) { return Put(ByteWriter().I32(v).out, code); }
    Golden& I64(int64_t v, int32_t code) { return Put(ByteWriter().I64(v).out, code); }
    Golden& Text(const std::string& s, int32_t code) { return Put(ByteWriter().Text(s).out, code); }
    // Length byte and characters.
    Golden& Name(const std::string& s, int32_t lengthCode, int32_t textCode) {
        // The two parts fail with different codes: a cut before the length byte gives lengthCode,
        // one inside the characters textCode.
        return U8(static_cast<uint8_t>(s.size()), lengthCode).Text(s, textCode);
    }
    // Count n = L + 1 (u8 or i32), then the length byte and the characters.
    Golden& Counted(const std::string& s, bool wide, int32_t countCode, int32_t textCode) {
        // The count covers the length byte too: "T" is written as 2, 1, 'T' and an empty text as
        // 1, 0. The wide form differs only in the size of the count. The length byte shares
        // textCode with the characters.
        const auto n = static_cast<int32_t>(s.size() + 1);
        if (wide)
            I32(n, countCode);
        else
            U8(static_cast<uint8_t>(n), countCode);
        return Put(ByteWriter().Name(s).out, textCode);
    }
    Golden& Head(const std::string& name, int32_t id) { return Name(name, 10166, 10167).I32(id, 10169); }
    // A null value ends after its 255 flag, with no size and no data; IntValue has the flag 0,
    // then size 4 and the number.
    Golden& NullValue(uint8_t type) { return U8(type, 10183).U8(255, 10184); }
    Golden& IntValue(int32_t v) { return U8(btInteger, 10183).U8(0, 10184).I32(4, 10185).I32(v, 10186); }
};

// Loading every proper prefix of the golden bytes raises the code of the item the cut falls in;
// the whole stream loads.
template <class List> void ExpectCutsRaiseItemCodes(const Golden& g) {
    TKVXMemoryStream s;
    // A prefix of k bytes lacks byte k first, so codeOfByte[k] is the code due. For the field
    // list, k from 0 to 3 cuts the count and gives 10159, and k = 4 cuts off the length byte of
    // "ID" and gives 10166.
    for (size_t k = 0; k < g.bytes.size(); ++k) {
        FillStream(s, g.bytes, k);
        List list;
        EXPECT_EQ(NativeErrorOf([&] { list.LoadFromStream(s); }), g.codeOfByte[k]) << "cut after " << k << " bytes";
    }
    FillStream(s, g.bytes, g.bytes.size());
    List list;
    list.LoadFromStream(s);
    // The load must also stop exactly at the end; a wrong stopping place would shift whatever
    // follows in a shared stream.
    EXPECT_EQ(s.Position(), static_cast<int64_t>(g.bytes.size()));
}

// The field list of the golden tests: "ID" INTEGER with default 42, "M" MEMO.
void MakeFields(TKVXFieldDefs& defs) {
    TKVXFieldDef* id = AddField(defs, "ID", kftInteger, 0, 7);
    id->DefaultValue.SetAsInteger(42);
    TKVXFieldDef* memo = AddField(defs, "M", kftMemo, 0, 8);
    memo->BlobCompressionAlgorithm = 1;
    memo->BlobCompressionMode = 6;
    memo->Increment = -2;
}

Golden FieldsGolden() {
    Golden g;
    g.I32(2, 10159);
    g.Head("ID", 7).U8(btInteger, 10187).U8(kftInteger, 10188).I32(0, 10189);
    g.I64(1, 30407).I64(0, 30408).I64(0, 30409).I64(INT64_MAX, 30410).U8(0, 30411).IntValue(42);
    g.Head("M", 8).U8(btMemo, 10187).U8(kftMemo, 10188).I32(0, 10189);
    // These three items are written for the MEMO and not for the INTEGER, right before the
    // increment. 102400 is not set by MakeFields: the definition brings it along.
    g.U8(1, 10192).U8(6, 10193).I32(102400, 10194);
    g.I64(-2, 30407).I64(0, 30408).I64(0, 30409).I64(INT64_MAX, 30410).U8(0, 30411).NullValue(btNone);
    return g;
}

void MakeIndexes(TKVXIndexDefs& defs) {
    TKVXIndexDef* ix = defs.Add();
    ix->Name = "ix";
    ix->ObjectId = 9;
    ix->Unique = 1;
    ix->RootPageNo = 5;
    ix->SetColumns({"ID", "M"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
    // Set after SetColumns, which gives the columns a size of 20, as the golden bytes of "ID"
    // show.
    ix->Columns(1).MaxIndexedSize = 8;
    TKVXIndexDef* temp = defs.Add();
    temp->Name = "TEMPORARY_INDEX_1";
    temp->Temporary = 1;
    temp->OwnerSessionId = 3;
    temp->SetColumns({"M"}, {""}, {""});
}

Golden IndexesGolden() {
    Golden g;
    g.I32(1, 10159);
    // The column count 2 stands before the root page 5; the columns themselves follow the root
    // page.
    g.Head("ix", 9).U8(0, 10349).U8(1, 10350).U8(0, 10351).I32(2, 10352).I32(5, 10353);
    g.Name("ID", 10358, 10359).U8(0, 10360).U8(0, 10361).I32(20, 20168);
    g.Name("M", 10358, 10359).U8(1, 10360).U8(1, 10361).I32(8, 20168);
    return g;
}

void MakeConstraints(TKVXConstraintDefs& defs) {
    TKVXConstraintDefNotNull* nn = defs.AddNotNull();
    nn->Name = "nn";
    nn->ObjectId = 11;
    nn->TableName = "T";
    nn->TargetName = "ID";
    TKVXConstraintDefCheck* ck = defs.AddCheck();
    ck->Name = "ck";
    ck->ObjectId = 12;
    ck->TableName = "T";
    ck->TargetName = "ID";
    ck->MinValue.SetAsInteger(1);
    ck->MaxValue.SetAsInteger(10);
    TKVXConstraintDefUnique* uq = defs.AddUnique();
    uq->Name = "C_Unique$ID";
    uq->ObjectId = 13;
    uq->TableName = "T";
    uq->TargetName = "ix";
    uq->TargetId = 9;
    uq->Columns.push_back({"ID", 7});
    TKVXConstraintDefPrimary* pk = defs.AddPrimary();
    pk->Name = "C_PK$ID";
    pk->ObjectId = 14;
    pk->TableName = "T";
    pk->TargetName = "pk";
    pk->TargetId = 15;
    pk->Columns.push_back({"ID", 7});
}

// The part that UNIQUE and PRIMARY KEY share after the head; the type byte before the head tells
// them apart. The counts are four bytes wide, and a column is written ID first, then name, the
// reverse of its order in Columns.
void UniqueBody(Golden& g, const std::string& target, int32_t targetId) {
    g.I32(0, 30303).I32(0, 30304).I32(targetId, 30317);
    g.Counted("", true, 30305, 30306).Counted("T", true, 30307, 30308).Counted(target, true, 30321, 30322);
    g.I32(1, 30309).I32(7, 30310).Counted("ID", true, 30311, 30312);
}

Golden ConstraintsGolden() {
    Golden g;
    g.I32(4, 10159);
    // Each constraint opens with its type byte, which a reader needs before it can create the
    // right class. NOT NULL and CHECK use one-byte name counts, UNIQUE and PRIMARY KEY four-byte
    // ones.
    g.U8(kctNotNull, 10220).Head("nn", 11).I32(0, 10249).I32(0, 10250).I32(0, 10251);
    g.Counted("", false, 10252, 10253).Counted("T", false, 10254, 10255).Counted("ID", false, 10256, 10257);
    g.U8(kctCheck, 10220).Head("ck", 12).I32(0, 10230).I32(0, 10231).I32(0, 10232);
    g.Counted("", false, 10233, 10234).Counted("T", false, 10235, 10236).Counted("ID", false, 10237, 10238);
    g.IntValue(1).IntValue(10);
    g.U8(kctUnique, 10220).Head("C_Unique$ID", 13);
    UniqueBody(g, "ix", 9);
    g.U8(kctPrimaryKey, 10220).Head("C_PK$ID", 14);
    UniqueBody(g, "pk", 15);
    return g;
}

TEST(DefinitionStreams, NewIntegerFieldHasTheExact48Bytes) {
    TKVXFieldDef f;
    f.Name = "ID";
    f.ObjectId = 0x01020304;
    f.SetDataType(kftInteger, 0);
    // 3 bytes of name, 4 of ID, 2 of types, a four-byte zero, 32 for the four 64-bit numbers, 1
    // more zero and 2 for the null default: 48. The ID has four different bytes, so a swapped
    // order would show.
    Bytes want = ByteWriter()
                     .Name("ID")
                     .I32(0x01020304)
                     .U8(btInteger)
                     .U8(kftInteger)
                     .I32(0)
                     .I64(1)
                     .I64(0)
                     .I64(0)
                     .I64(INT64_MAX)
                     .U8(0)
                     .U8(0)
                     .U8(255)
                     .out;
    ASSERT_EQ(want.size(), 48u);
    EXPECT_EQ(SaveBytes(f), want);

    TKVXMemoryStream s;
    FillStream(s, want, want.size());
    TKVXFieldDef back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.Name, "ID");
    EXPECT_EQ(back.ObjectId, 0x01020304);
    // No size of 4 is in the stream; both sizes have to be worked out from the data type on
    // loading.
    EXPECT_EQ(back.MemDataSize, 4);
    EXPECT_EQ(back.DiskDataSize, 4);
    EXPECT_EQ(back.Increment, 1);
    EXPECT_EQ(back.MaxValue, INT64_MAX);
    EXPECT_EQ(back.Cycled, 0);
    EXPECT_TRUE(back.DefaultValue.IsNull());
}

TEST(DefinitionStreams, ListsHaveTheirGoldenBytes) {
    TKVXFieldDefs fields;
    MakeFields(fields);
    EXPECT_EQ(SaveBytes(fields), FieldsGolden().bytes);

    // The temporary index is neither counted nor written.
    TKVXIndexDefs indexes;
    MakeIndexes(indexes);
    EXPECT_EQ(SaveBytes(indexes), IndexesGolden().bytes);

    TKVXConstraintDefs constraints;
    MakeConstraints(constraints);
    EXPECT_EQ(SaveBytes(constraints), ConstraintsGolden().bytes);
}

TEST(DefinitionStreams, ListsReadBackWhatTheyWrote) {
    // The three lists share one stream without separators, so each load has to stop exactly where
    // the next list begins. The writing lists die with the block, and the checks see only what was
    // read.
    TKVXMemoryStream s;
    {
        TKVXFieldDefs fields;
        MakeFields(fields);
        fields.SaveToStream(s);
        TKVXIndexDefs indexes;
        MakeIndexes(indexes);
        indexes.SaveToStream(s);
        TKVXConstraintDefs constraints;
        MakeConstraints(constraints);
        constraints.SaveToStream(s);
    }
    s.SetPosition(0);
    TKVXFieldDefs fields;
    fields.LoadFromStream(s);
    TKVXIndexDefs indexes;
    indexes.LoadFromStream(s);
    TKVXConstraintDefs constraints;
    constraints.LoadFromStream(s);
    EXPECT_EQ(s.Position(), s.GetSize());

    ASSERT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Items(0)->DefaultValue.VariantAsInteger(), 42);
    EXPECT_EQ(fields.Items(1)->BlobCompressionMode, 6);
    // A MEMO takes 10 bytes in the memory record and 6 in the disk record; the two sizes are
    // worked out from the type, not read.
    EXPECT_EQ(fields.Items(1)->MemDataSize, 10);
    EXPECT_EQ(fields.Items(1)->DiskDataSize, 6);
    EXPECT_EQ(fields.Items(1)->Increment, -2);

    ASSERT_EQ(indexes.Count(), 1);
    const TKVXIndexDef* ix = indexes.Items(0);
    EXPECT_EQ(ix->Temporary, 0);
    EXPECT_EQ(ix->RootPageNo, 5);
    ASSERT_EQ(ix->ColumnCount(), 2);
    EXPECT_EQ(ix->Columns(1).FieldName, "M");
    EXPECT_EQ(ix->Columns(1).Descending, 1);
    EXPECT_EQ(ix->Columns(1).CaseInsensitive, 1);
    EXPECT_EQ(ix->Columns(1).MaxIndexedSize, 8);

    ASSERT_EQ(constraints.Count(), 4);
    EXPECT_EQ(constraints.Items(0)->ClassName(), "TKVXConstraintDefNotNull");
    // The list hands out base pointers; the cast succeeds only if the type byte led to the right
    // class.
    auto* ck = dynamic_cast<TKVXConstraintDefCheck*>(constraints.Items(1));
    ASSERT_NE(ck, nullptr);
    EXPECT_EQ(ck->TargetName, "ID");
    EXPECT_EQ(ck->MaxValue.VariantAsInteger(), 10);
    auto* pk = dynamic_cast<TKVXConstraintDefPrimary*>(constraints.Items(3));
    ASSERT_NE(pk, nullptr);
    EXPECT_EQ(pk->ConstraintType, kctPrimaryKey);
    EXPECT_EQ(pk->TargetId, 15);
    ASSERT_EQ(pk->Columns.size(), 1u);
    EXPECT_EQ(pk->Columns[0].FieldName, "ID");
    EXPECT_EQ(pk->Columns[0].FieldId, 7);
}

TEST(DefinitionStreams, CutFieldStreamRaisesTheItemsReadCode) { ExpectCutsRaiseItemCodes<TKVXFieldDefs>(FieldsGolden()); }

TEST(DefinitionStreams, CutIndexStreamRaisesTheItemsReadCode) { ExpectCutsRaiseItemCodes<TKVXIndexDefs>(IndexesGolden()); }

TEST(DefinitionStreams, CutConstraintStreamRaisesTheItemsReadCode) {
    ExpectCutsRaiseItemCodes<TKVXConstraintDefs>(ConstraintsGolden());
}

TEST(DefinitionStreams, DamagedCountsAndTypesAreRefused) {
    TKVXMemoryStream s;
    std::string message;
    // An unknown constraint type.
    FillStream(s, ByteWriter().I32(1).U8(1).out, 5);
    // The five bytes are a count of 1 and the type 1, which matches none of the types the reader
    // creates.
    TKVXConstraintDefs constraints;
    EXPECT_EQ(NativeErrorOf([&] { constraints.LoadFromStream(s); }, &message), 30316);
    EXPECT_EQ(message.rfind("Unknown Constraint Type: '1'", 0), 0u) << message;

    // A column count the stream cannot hold costs no more than the bytes that are there.
    Bytes huge = ByteWriter().I32(1).Name("ix").I32(1).U8(0).U8(0).U8(0).I32(0x7FFFFFFF).I32(-1).out;
    FillStream(s, huge, huge.size());
    TKVXIndexDefs indexes;
    // The count is read without complaint, and the load fails at the length byte of the first
    // column, where the stream ends; hence the column name's code and not the count's.
    EXPECT_EQ(NativeErrorOf([&] { indexes.LoadFromStream(s); }), 10358);

    // Negative counts.
    FillStream(s, ByteWriter().I32(-1).out, 4);
    TKVXFieldDefs fields;
    // All four bytes are there, so this is not a cut stream: the count's own code covers a
    // negative value as well.
    EXPECT_EQ(NativeErrorOf([&] { fields.LoadFromStream(s); }), 10159);

    // A NOT NULL name whose length byte claims more than its count.
    Bytes badName = ByteWriter().I32(1).U8(kctNotNull).Name("n").I32(0).I32(0).I32(0).I32(0).U8(2).U8(5).U8('x').out;
    FillStream(s, badName, badName.size());
    // The count 2 leaves room for one character, but the length byte says 5. The list is used
    // again after its earlier failed load.
    EXPECT_EQ(NativeErrorOf([&] { constraints.LoadFromStream(s); }), 10253);

    // A UNIQUE name count beyond any name.
    Bytes badCount = ByteWriter().I32(1).U8(kctUnique).Name("u").I32(0).I32(0).I32(0).I32(0).I32(100000).out;
    FillStream(s, badCount, badCount.size());
    // Here the code is the count's own, so the value is refused before any name byte is read.
    EXPECT_EQ(NativeErrorOf([&] { constraints.LoadFromStream(s); }), 30305);
}

TEST(DefinitionStreams, NamesThatDoNotFitAreRefusedBeforeWriting) {
    // The limits come from the widths in the stream. A length byte holds up to 255. NOT NULL and
    // CHECK also store length plus one in a single byte, so they end at 254: a name of 255 would
    // need 256. UNIQUE has a four-byte count and gets the full 255.
    const std::string n254(254, 'a');
    const std::string n255(255, 'b');
    const std::string n256(256, 'c');
    struct Case {
        const char* what;
        std::function<void(TKVXStream&)> save;
        int32_t code; // 0: accepted
    };
    const std::vector<Case> cases = {
        {"field name 255", [&](TKVXStream& s) { TKVXFieldDef f; f.Name = n255; f.SaveToStream(s); }, 0},
        {"field name 256", [&](TKVXStream& s) { TKVXFieldDef f; f.Name = n256; f.SaveToStream(s); }, 10164},
        {"index column 256",
         [&](TKVXStream& s) {
             TKVXIndexDef d;
             d.SetColumns({n256}, {""}, {""});
             d.SaveToStream(s);
         },
         10354},
        {"not null target 254",
         [&](TKVXStream& s) { TKVXConstraintDefNotNull d; d.TargetName = n254; d.SaveToStream(s); }, 0},
        {"not null target 255",
         [&](TKVXStream& s) { TKVXConstraintDefNotNull d; d.TargetName = n255; d.SaveToStream(s); }, 10247},
        {"check table 255",
         [&](TKVXStream& s) { TKVXConstraintDefCheck d; d.TableName = n255; d.SaveToStream(s); }, 10223},
        {"unique table 255",
         [&](TKVXStream& s) { TKVXConstraintDefUnique d; d.TableName = n255; d.SaveToStream(s); }, 0},
        {"unique column 256",
         [&](TKVXStream& s) {
             TKVXConstraintDefUnique d;
             d.Columns.push_back({n256, 1});
             d.SaveToStream(s);
         },
         30321},
    };
    for (const auto& c : cases) {
        TKVXMemoryStream s;
        EXPECT_EQ(NativeErrorOf([&] { c.save(s); }), c.code) << c.what;
        if (c.code != 0) {
            // Nothing may be written, not even the items before the bad name: a half-written
            // definition would spoil the stream for what follows.
            EXPECT_EQ(s.GetSize(), 0) << c.what;
        }
    }

    // A 254-character NOT NULL name still reads back.
    TKVXConstraintDefs list;
    list.AddNotNull()->TargetName = n254;
    TKVXMemoryStream s;
    list.SaveToStream(s);
    s.SetPosition(0);
    TKVXConstraintDefs back;
    back.LoadFromStream(s);
    EXPECT_EQ(back.Items(0)->TargetName, n254);
}

TEST(FieldLayout, NineFieldsHaveATwoByteBitmap) {
    // Nine null bits need two bytes, so the first field starts at 2 and field 8 at 2 + 8 x 2 = 18.
    // The BLOB then adds 10 bytes in memory but 6 on disk, which gives 28 and 24.
    TKVXFieldDefs defs;
    for (int i = 0; i < 8; ++i) AddField(defs, "F" + std::to_string(i), kftSmallInt);
    AddField(defs, "B", kftBlob);
    defs.CalcOffsets();
    EXPECT_EQ(defs.NullBitmapSize(), 2);
    EXPECT_EQ(defs.Items(0)->DiskOffset, 2);
    EXPECT_EQ(defs.Items(0)->MemOffset, 2);
    EXPECT_EQ(defs.Items(8)->MemOffset, 18);
    EXPECT_EQ(defs.MemRecordSize(), 2 + 16 + 10);
    EXPECT_EQ(defs.DiskRecordSize(), 2 + 16 + 6);

    std::string message;
    TKVXFieldDef f;
    EXPECT_EQ(NativeErrorOf([&] { f.SetDataType(200, 0); }, &message), 30007);
}

TEST(DefinitionLists, LookupsIgnoreCaseAndCopiesRefuseDuplicates) {
    TKVXFieldDefs source;
    AddField(source, "abc", kftInteger, 0, 1);
    // Adding does not look for duplicates, and a lookup by name gives the first match. The copy
    // does refuse: it fails at the second field and keeps the one made before.
    AddField(source, "ABC", kftInteger, 0, 2);
    EXPECT_EQ(source.IndexOf("Abc"), 0);
    EXPECT_EQ(source.IndexOfId(2), 1);
    EXPECT_EQ(MetaObjectDefsFindById(source, 3), nullptr);
    EXPECT_EQ(source.FindByName("nothing"), nullptr);

    TKVXFieldDefs copy;
    std::string message;
    EXPECT_EQ(NativeErrorOf([&] { copy.Assign(source); }, &message), 10424);
    EXPECT_EQ(message.rfind("Duplicate field name ABC", 0), 0u) << message;
    EXPECT_EQ(copy.Count(), 1);

    // A copy keeps every field except the visible-field mapping.
    source.Items(1)->Name = "def";
    source.Items(0)->TableFieldNo = 5;
    source.Items(0)->DefaultValue.SetAsInteger(3);
    // The copy still holds one field from the failed Assign; a new Assign replaces it rather than
    // adding to it.
    copy.Assign(source);
    EXPECT_EQ(copy.Items(1)->Name, "def");
    EXPECT_EQ(copy.Items(0)->TableFieldNo, 0);
    EXPECT_EQ(copy.Items(0)->DefaultValue.VariantAsInteger(), 3);

    // The base list has no class of its own to create.
    TKVXMetaObjectDefs plain;
    // InternalAddCreated is left to derived lists; the base version raises and names the class it
    // was called on.
    EXPECT_EQ(NativeErrorOf([&] { plain.InternalAddCreated(); }, &message), 30339);
    EXPECT_NE(message.find("'InternalAddCreated' not overrided in class 'TKVXMetaObjectDefs'"), std::string::npos);

    // Constraint copies go by type and refuse the types that are not implemented.
    TKVXConstraintDefs constraints;
    MakeConstraints(constraints);
    TKVXConstraintDefs constraintCopy;
    constraintCopy.Assign(constraints);
    EXPECT_EQ(constraintCopy.Items(3)->ClassName(), "TKVXConstraintDefPrimary");
    // The object is still a TKVXConstraintDefUnique; only the field is changed. Assign goes by the
    // field, so it meets type 1 and refuses.
    constraints.Items(2)->ConstraintType = 1;
    EXPECT_EQ(NativeErrorOf([&] { constraintCopy.Assign(constraints); }), 30035);
}

// A copy refuses exactly the lists in which two names compare the same case-blind, and names the
// first name that repeats one before it: lists of many names that share their length, first and
// last letters, checked against comparing every pair.
TEST(DefinitionLists, CopiesFindTheFirstRepeatedNameAmongMany) {
    const std::vector<std::vector<std::string>> cases = {
        {"aXb", "aYb", "AZB", "axB"},               // the repeat differs only in case, in the middle
        {"a1b", "a2b", "a3b", "a4b", "a5b", "a6b"}, // same length and ends, no repeat
        {"", "x", "X"},                             // empty and one-letter names
        {"", "a", "", "b"},
        {"col_1", "COL_2", "col_3", "Col_2", "col_1"},
        {"b", "B"},
        {"Qty", "qtY", "QTY"},
    };
    for (const auto& names : cases) {
        TKVXFieldDefs source;
        for (size_t i = 0; i < names.size(); ++i)
            AddField(source, names[i], kftInteger, 0, static_cast<int32_t>(i + 1));
        std::string expected; // the first name equal to an earlier one, by comparing every pair
        // How many fields the copy holds at the end: all of them, or those before the repeat. In
        // the fifth list Col_2 at 3 repeats COL_2 at 1, so three fields are made and the message
        // names Col_2.
        size_t made = names.size();
        // The break leaves only the inner loop; the test on expected ends the outer one, so the
        // first repeat is kept. The text is not empty then, even when the repeated name is.
        for (size_t i = 0; i < names.size() && expected.empty(); ++i)
            for (size_t j = 0; j < i; ++j)
                if (fw::SameText(names[i], names[j])) {
                    expected = "Duplicate field name " + names[i];
                    made = i;
                    break;
                }
        TKVXFieldDefs copy;
        std::string message;
        const int code = NativeErrorOf([&] { copy.Assign(source); }, &message);
        if (expected.empty()) {
            EXPECT_EQ(code, 0) << message;
        } else {
            EXPECT_EQ(code, 10424) << names[made];
            EXPECT_EQ(message.rfind(expected, 0), 0u) << message;
        }
        EXPECT_EQ(copy.Count(), static_cast<int32_t>(made));
    }
}

TEST(DefinitionLists, SetColumnsNeedsListsOfOneLength) {
    TKVXIndexDef ix;
    EXPECT_EQ(NativeErrorOf([&] { ix.SetColumns({"A", "B"}, {"ASC"}, {"", ""}); }), 10278);
    EXPECT_EQ(NativeErrorOf([&] { ix.SetColumns({"A", "B"}, {"ASC", "desc"}, {""}); }), 10279);
    // The words are matched in exact case: "DESC" and "NO_CASE" count, while "desc" and "no_case"
    // leave the column ascending and case-sensitive without an error.
    ix.SetColumns({"A", "B"}, {"DESC", "desc"}, {"NO_CASE", "no_case"});
    EXPECT_EQ(ix.Columns(0).Descending, 1);
    EXPECT_EQ(ix.Columns(1).Descending, 0);
    EXPECT_EQ(ix.Columns(0).CaseInsensitive, 1);
    EXPECT_EQ(ix.Columns(1).CaseInsensitive, 0);
    EXPECT_EQ(ix.Columns(1).MaxIndexedSize, 20);
    ix.SetColumnCount(1);
    EXPECT_EQ(ix.ColumnCount(), 1);
}

TEST(DefinitionLists, FindIndexForColumns) {
    TKVXFieldDefs fields;
    // The search needs the field types: a wish for "CASE" matters for the text columns and not for
    // QTY.
    AddField(fields, "NAME", kftString, 20);
    AddField(fields, "CODE", kftString, 5);
    AddField(fields, "QTY", kftInteger);
    TKVXIndexDefs indexes;
    auto add = [&](int32_t id, TKVXStringList names, TKVXStringList dirs, TKVXStringList cases) {
        TKVXIndexDef* d = indexes.Add();
        d->ObjectId = id;
        d->SetColumns(names, dirs, cases);
        return d;
    };
    // All of the first three indexes begin with NAME. Asked for NAME with no wish for direction or
    // case, the search gives 11, the first in the list, although 10 is the lower ID.
    add(11, {"NAME"}, {"DESC"}, {"NO_CASE"});
    add(10, {"Name", "CODE"}, {"ASC", "ASC"}, {"CASE", "CASE"});
    add(12, {"NAME", "QTY"}, {"ASC", "ASC"}, {"NO_CASE", "CASE"});
    TKVXIndexDef* temp = add(13, {"QTY"}, {"ASC"}, {"NO_CASE"});
    temp->Temporary = 1;
    temp->OwnerSessionId = 5;

    // A search and the ID it must give, -1 for none. The columns asked for may be the leading part
    // of an index: NAME ascending without case is served by 12, which goes on with QTY. CODE alone
    // is served by none, since it stands second in 10. An empty direction or case rules nothing
    // out.
    struct Case {
        TKVXStringList names, dirs, cases;
        int32_t session;
        int32_t want;
    };
    const std::vector<Case> cases = {
        {{"NAME"}, {""}, {""}, 0, 11},
        {{"name"}, {""}, {"CASE"}, 0, 10},        // a text column asked with case: no case-insensitive index
        {{"NAME"}, {"ASC"}, {"NO_CASE"}, 0, 12},  // ascending and case-insensitive
        {{"NAME"}, {"DESC"}, {"CASE"}, 0, -1},
        {{"NAME", "CODE"}, {"ASC", "x"}, {"", ""}, 0, 10},
        {{"NAME", "QTY"}, {"ASC", "ASC"}, {"NO_CASE", ""}, 0, 12},
        {{"NAME", "CODE", "QTY"}, {"", "", ""}, {"", "", ""}, 0, -1},
        {{"QTY"}, {"ASC"}, {"CASE"}, 5, 13},      // a number column: "CASE" rules nothing out
        {{"QTY"}, {"ASC"}, {""}, 6, -1},          // another session's temporary index
        {{"CODE"}, {""}, {""}, 0, -1},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(indexes.FindIndexForColumns(&c.names, &c.dirs, &fields, c.session, &c.cases), c.want) << "case " << i;
    }

    TKVXStringList one{"NAME"}, two{"A", "B"};
    // A missing list and a list of the wrong length are told apart, with a code for each list. The
    // same one-entry list serves as names, directions and case wishes alike, because here only
    // presence and length count.
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndexForColumns(nullptr, &one, &fields, 0, &one); }), 10389);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndexForColumns(&one, nullptr, &fields, 0, &one); }), 10390);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndexForColumns(&one, &one, &fields, 0, nullptr); }), 10391);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndexForColumns(&one, &two, &fields, 0, &one); }), 10276);
    EXPECT_EQ(NativeErrorOf([&] { indexes.FindIndexForColumns(&one, &one, &fields, 0, &two); }), 10277);
}

} // namespace
