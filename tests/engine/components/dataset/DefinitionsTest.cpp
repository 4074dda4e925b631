// Extended field and index definitions and their conversions to and from the framework's and the
// engine's forms; the dataset's BLOB stream marks a field changed only for real writes.
#include "DataSetTestSupport.h"

#include "engine/components/dataset/KVXAdvDefs.h"
#include "support/EngineErrors.h"

using namespace dstest;

namespace {

// The defaults matter here: a fresh entry carries FieldId -1, meaning no id has been given yet,
// and the stored-definitions test further down checks that an opened table reports ids of 0 or
// more.
TEST(AdvDefinitions, ListsFindDeleteAndCopyAsTheEngineNeeds) {
    TKVXAdvFieldDefs fields;
    TKVXAdvFieldDef* id = fields.Add();
    EXPECT_EQ(id->FieldId, -1);
    EXPECT_EQ(id->BlobBlockSize, 102400);
    EXPECT_EQ(id->AutoincMaxValue, INT64_MAX);
    EXPECT_TRUE(id->DefaultValue.IsNull());
    id->Name = "Code";
    fields.Add()->Name = "NAME";
    // Names match without regard to case, so "code" finds the entry named "Code", and the result
    // is the list's own entry rather than a copy of it. Delete looks names up the same way, but
    // raises 30349 when nothing matches.
    EXPECT_EQ(fields.Find("code"), id);
    EXPECT_EQ(quortest::NativeErrorOf([&] { fields.Delete("missing"); }), 30349);
    fields.Delete("CODE");
    ASSERT_EQ(fields.Count(), 1);
    EXPECT_EQ(fields.Items(0)->Name, "NAME");

    TKVXAdvIndexDefs indexes;
    indexes.AddIndexDef("idxName", "NAME", "", "", "", false, 0);
    indexes.AddIndexDef("xTemporaryY", "NAME", "", "", "", false, 0);
    indexes.AddIndexDef("TEMPORARY_INDEX_1", "NAME", "", "", "", false, 0);
    indexes.AddIndexDef("idxKept", "NAME", "", "", "", true, 0);
    TKVXAdvIndexDefs copy;
    // With true, only idxName gets across. Two entries are left out for having "temporary" in
    // their names, in whatever case, and idxKept differs from idxName only in name and in the flag
    // passed as true, so the flag excludes it.
    copy.Assign(indexes, true);
    ASSERT_EQ(copy.Count(), 1);
    EXPECT_EQ(copy.Items(0)->Name, "idxName");
    // Assign replaces what the target held: the copy already has one entry, and appending would
    // give 5 rather than 4.
    copy.Assign(indexes, false);
    EXPECT_EQ(copy.Count(), 4);
}

TEST(AdvDefinitions, IndexDefinitionsAreBuiltFromFieldListsAndRefuseWhatTheTableLacks) {
    fw::TFieldDefs defs(nullptr);
    defs.Add("ID", fw::ftInteger);
    defs.Add("CODE", fw::ftString, 10);
    defs.Add("NAME", fw::ftString, 40);
    TKVXIndexDef comma, semicolon;
    // After the key sizes come the case-insensitive columns, then the descending ones, each
    // matched to the field list without regard to case. Commas with blanks and semicolons separate
    // alike, and a size list may end early: "8;" and "8" both give 8 to ID and leave CODE at the
    // default of 20.
    BuildIndexDef(comma, "idx", "ID, code", defs, "8;", "CODE", "ID", false, fw::ixUnique);
    BuildIndexDef(semicolon, "idx", "ID;code", defs, "8", "code", "id", false, fw::ixUnique);
    ASSERT_EQ(comma.ColumnCount(), 2);
    for (const TKVXIndexDef* d : {&comma, &semicolon}) {
        EXPECT_EQ(d->Columns(0).FieldName, "ID");
        // The column keeps the spelling of the field list, "code", although the table's definition
        // says "CODE".
        EXPECT_EQ(d->Columns(1).FieldName, "code");
        EXPECT_EQ(d->Columns(0).Descending, 1);
        EXPECT_EQ(d->Columns(1).Descending, 0);
        EXPECT_EQ(d->Columns(1).CaseInsensitive, 1);
        EXPECT_EQ(d->Columns(0).MaxIndexedSize, 8);
        // The default of 20 is not cut to the column's width; CODE is only 10 wide.
        EXPECT_EQ(d->Columns(1).MaxIndexedSize, 20);
        EXPECT_EQ(d->Unique, 1);
        EXPECT_EQ(d->Primary, 0);
    }
    std::string message;
    TKVXIndexDef bad;
    // Each of the three calls breaks one thing and keeps the rest valid, so each error number
    // belongs to one cause: 20050 for an unknown field, 20048 for an empty index name, 20049 for
    // an empty field list.
    EXPECT_EQ(quortest::NativeErrorOf([&] { BuildIndexDef(bad, "idx", "ID;PRICE", defs, "", "", "", false, 0); },
                                      &message),
              20050);
    EXPECT_NE(message.find("Cannot find index field 'PRICE'"), std::string::npos);
    EXPECT_EQ(quortest::NativeErrorOf([&] { BuildIndexDef(bad, "", "ID", defs, "", "", "", false, 0); }), 20048);
    EXPECT_EQ(quortest::NativeErrorOf([&] { BuildIndexDef(bad, "idx", "", defs, "", "", "", false, 0); }), 20049);
}

// Definitions go from the framework's form to the extended one, then to the engine's, and back.
// The indexes must be converted before the fields, because AdvToEngine takes the engine's index
// list to derive the primary and unique constraints.
TEST(AdvDefinitions, EngineDefinitionsCarryConstraintsNamedAfterTheirColumns) {
    fw::TFieldDefs defs(nullptr);
    defs.Add("ID", fw::ftInteger);
    defs.Add("CODE", fw::ftString, 10);
    TKVXAdvFieldDefs adv;
    FieldDefsToAdv(defs, adv);
    adv.Items(0)->Required = true;
    adv.Items(1)->MinValue.VariantFromString("A");
    TKVXAdvIndexDefs advIndexes;
    advIndexes.AddIndexDef("idxPrimaryKey", "ID;CODE", "", "", "", false, fw::ixPrimary);
    advIndexes.AddIndexDef("idxCode", "CODE", "", "", "", false, fw::ixUnique);
    advIndexes.AddIndexDef("idxPlain", "CODE", "", "", "", false, 0);
    TKVXIndexDefs indexes;
    AdvIndexDefsToEngine(advIndexes, defs, indexes);
    TKVXFieldDefs fields;
    TKVXConstraintDefs constraints;
    AdvToEngine(adv, indexes, false, fields, constraints);
    ASSERT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Items(1)->FieldType, kftString);
    EXPECT_EQ(fields.Items(1)->Size, 10);
    std::vector<std::string> names;
    for (int32_t i = 0; i < constraints.Count(); ++i) names.push_back(constraints.Items(i)->Name);
    // Field constraints come first, then index ones: NOT NULL from ID's Required, a check from
    // CODE's MinValue, then the primary and unique indexes. The plain index adds none, which makes
    // 2 + 2 = 4.
    ASSERT_EQ(constraints.Count(), 4);
    EXPECT_EQ(constraints.Items(0)->ConstraintType, kctNotNull);
    EXPECT_EQ(constraints.Items(1)->ConstraintType, kctCheck);
    EXPECT_EQ(names[2], "C_PK$ID$CODE");
    EXPECT_EQ(names[3], "C_Unique$CODE");
    // A temporary table keeps the index constraints only.
    AdvToEngine(adv, indexes, true, fields, constraints);
    // The same output lists are passed again, so the count of 2 also shows that the conversion
    // empties them first; otherwise there would be 6.
    EXPECT_EQ(constraints.Count(), 2);
    // Back to the framework: the NOT NULL field becomes required.
    fw::TFieldDefs back(nullptr);
    // The temporary conversion left no field constraints, so the full set has to be built again
    // before the way back.
    AdvToEngine(adv, indexes, false, fields, constraints);
    // A constraint finds its field by id: TargetId 1 on the NOT NULL constraint points to the
    // first field, whose ObjectId is set to 1 here. CODE stays optional, although a check was made
    // for it and it is part of the primary key.
    for (int32_t i = 0; i < fields.Count(); ++i) fields.Items(i)->ObjectId = i + 1;
    constraints.Items(0)->TargetId = 1;
    EngineToFieldDefs(fields, &constraints, back);
    ASSERT_EQ(back.Count(), 2);
    EXPECT_TRUE(back[0]->Required());
    EXPECT_FALSE(back[1]->Required());
    EXPECT_EQ(back[1]->Size(), 10);
    TKVXAdvIndexDefs again;
    EngineIndexDefsToAdv(indexes, again);
    ASSERT_EQ(again.Count(), 3);
    EXPECT_EQ(again.Items(0)->Fields, "ID;CODE");
    // The index was added with no key sizes, so the default of 20 comes back written out for both
    // columns.
    EXPECT_EQ(again.Items(0)->KeySizes, "20;20");
    EXPECT_EQ(again.Items(0)->Options, fw::ixPrimary);
}

class StoredDefinitionsTest : public DataSetTest {
protected:
    StoredDefinitionsTest() : DataSetTest("definitions") {}
};

TEST_F(StoredDefinitionsTest, ATableGivesBackWhatItsExtendedDefinitionsStored) {
    auto t = Table("D");
    TKVXAdvFieldDef* id = t->AdvFieldDefs().Add();
    id->Name = "ID";
    id->FieldType = kftAutoInc;
    id->AutoincInitialValue = 100;
    id->AutoincIncrement = 5;
    TKVXAdvFieldDef* qty = t->AdvFieldDefs().Add();
    qty->Name = "QTY";
    qty->FieldType = kftInteger;
    qty->Required = true;
    qty->MinValue.SetAsInteger(0);
    qty->MaxValue.SetAsInteger(999);
    // The default is given as text on an integer column, unlike the bounds, to exercise its
    // conversion to the field's type.
    qty->DefaultValue.VariantFromString("7");
    TKVXAdvFieldDef* blob = t->AdvFieldDefs().Add();
    blob->Name = "PIC";
    blob->FieldType = kftGraphic;
    blob->BlobCompressionAlgorithm = 2;
    blob->BlobCompressionMode = 9;
    t->AdvIndexDefs().AddIndexDef("idxPrimaryKey", "ID", "", "", "", false, fw::ixPrimary);
    t->CreateTable();

    // No definitions are filled in on this component, so whatever it lists after Open was read
    // back from the table.
    auto again = Table("D");
    again->Open();
    const TKVXAdvFieldDefs& stored = again->AdvFieldDefs();
    ASSERT_EQ(stored.Count(), 3);
    EXPECT_GE(stored.Items(0)->FieldId, 0);
    EXPECT_EQ(stored.Items(0)->AutoincInitialValue, 100);
    EXPECT_EQ(stored.Items(0)->AutoincIncrement, 5);
    EXPECT_TRUE(stored.Items(1)->Required);
    EXPECT_EQ(stored.Items(1)->MinValue.GetAsString(), "0");
    EXPECT_EQ(stored.Items(1)->MaxValue.GetAsString(), "999");
    EXPECT_EQ(stored.Items(1)->DefaultValue.GetAsString(), "7") << "the default was converted to the field's type";
    EXPECT_EQ(stored.Items(2)->BlobCompressionAlgorithm, 2);
    EXPECT_EQ(stored.Items(2)->BlobCompressionMode, 9);
    EXPECT_TRUE(again->FieldDefs()[1]->Required());
    EXPECT_EQ(again->RestructureAdvFieldDefs().Count(), 3);
    again->IndexDefs().Update();
    ASSERT_EQ(again->IndexDefs().Count(), 1);
    EXPECT_EQ(again->IndexDefs()[0]->Fields(), "ID");
    // Defaults apply to new records; the check refuses values outside the range.
    again->Append();
    // The default is in place as soon as Append returns. QTY is required and nothing sets it here,
    // so the Post below depends on that default.
    EXPECT_EQ(again->FieldByName("QTY")->AsInteger(), 7);
    again->Post();
    const int32_t first = again->FieldByName("ID")->AsInteger();
    // A counter that ignored the stored start would fall below 100. The checks accept 100 as well
    // as 105, so they do not fix whether the first record takes the initial value itself.
    EXPECT_GE(first, 100);
    EXPECT_EQ(first % 5, 0) << "the counter starts from the stored initial value in steps of 5";
    again->Append();
    // 1000 is one above the stored maximum of 999. The refused record is then cancelled, which
    // leaves only the first one in the count.
    again->FieldByName("QTY")->SetAsInteger(1000);
    EXPECT_THROW(again->Post(), EKVXEngineError);
    again->Cancel();
    EXPECT_EQ(again->RecordCount(), 1);
}

TEST_F(StoredDefinitionsTest, OnlyARealWriteThroughTheBlobStreamMarksTheRecordChanged) {
    auto t = Table("B");
    t->FieldDefs().Add("ID", fw::ftInteger);
    t->FieldDefs().Add("DATA", fw::ftBlob);
    t->CreateTable();
    t->Open();
    t->AppendRecord({1});
    t->Edit();
    // The record must be in edit and still unmodified, or the check after the empty write would
    // prove nothing.
    ASSERT_FALSE(t->Modified());
    {
        // The block destroys the stream before Modified is read, so anything done on closing it
        // counts too; a write of zero bytes must leave the flag alone.
        auto stream = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmReadWrite);
        stream->Write("x", 0);
    }
    EXPECT_FALSE(t->Modified());
    {
        auto stream = t->CreateBlobStream(t->FieldByName("DATA"), fw::bmReadWrite);
        stream->WriteString("abc");
    }
    EXPECT_TRUE(t->Modified());
    t->Post();
    EXPECT_EQ(t->FieldByName("DATA")->AsString(), "abc");
    // Post has ended the edit, so asking for a write stream now is refused with 10111 at its
    // creation, before any byte is written.
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->CreateBlobStream(t->FieldByName("DATA"), fw::bmWrite); }), 10111);
}

} // namespace
