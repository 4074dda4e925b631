// The record copier and what is built on it: restructure (renamed fields keep their values, a
// stopped restructure leaves the table as it was), copy into another file (BLOBs byte for byte,
// never onto itself however the path is spelled), import from a dataset of another kind.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/windows/KVXScriptedWindowServices.h"
#include "platform/fw/VectorDataSet.h"
#include "support/EngineErrors.h"

#include <filesystem>
#include <random>

using namespace dstest;
namespace fs = std::filesystem;

namespace {

// Runs the record copier through restructure, file-to-file copy, import and direct calls, and
// compares the results with known rows. MakeP writes the source table P, and GraphicBlob supplies
// repeatable bytes that reveal a lost or changed header. The operations report through a return
// value, a log string, an exception or the go flag, and the tests pin down which is used when.
// After a refused or stopped restructure they reopen P and check its fields and rows, and look for
// leftover backup tables with AnyBackup.
class TableCopyTest : public DataSetTest {
protected:
    TableCopyTest() : DataSetTest("table-copy") {}

    // P: ID (primary), NAME, QTY, PIC (BLOB); 50 rows; PIC of row 7 starts like a graphic header.
    void MakeP() {
        auto t = Table("P");
        t->FieldDefs().Add("ID", fw::ftInteger, 0, true);
        t->FieldDefs().Add("NAME", fw::ftString, 20);
        t->FieldDefs().Add("QTY", fw::ftInteger);
        t->FieldDefs().Add("PIC", fw::ftBlob);
        t->IndexDefs().Add("idxPrimaryKey", "ID", fw::ixPrimary);
        t->CreateTable();
        t->Open();
        for (int32_t id = 1; id <= 50; ++id) {
            t->Append();
            t->FieldByName("ID")->SetAsInteger(id);
            t->FieldByName("NAME")->SetAsString("name " + std::to_string(id));
            t->FieldByName("QTY")->SetAsInteger(id * 10);
            // Just one row gets BLOB data, so copies also meet rows whose PIC was not filled.
            if (id == 7) {
                auto s = t->CreateBlobStream(t->FieldByName("PIC"), fw::bmWrite);
                s->WriteString(GraphicBlob());
            }
            t->Post();
        }
    }
    // Returns 3008 bytes: an 8-byte header and a 3000-byte body. The generator starts from a fixed
    // seed, so a later call gives the same bytes and tests can compare stored data with a fresh
    // result. The body may hold zero bytes, so it must be handled by length.
    static std::string GraphicBlob() {
        std::string body(3000, '\0');
        std::mt19937 random(7);
        for (char& c : body) c = static_cast<char>(random());
        const uint32_t n = static_cast<uint32_t>(body.size());
        // The last four header bytes hold the body length, lowest byte first. For 3000, which is
        // 0x0BB8, they are B8 0B 00 00.
        std::string header = {1, 0, 0, 1, static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                              static_cast<char>((n >> 16) & 0xFF), static_cast<char>(n >> 24)};
        return header + body;
    }
    std::vector<std::string> TableNames(TKVXDatabase& db) {
        std::vector<std::string> names;
        db.GetTableNames(names);
        return names;
    }
    // rfind with position 0 can match just at the start, so this is a prefix test: "OLD_P" counts,
    // "P_OLD_" does not.
    static bool AnyBackup(const std::vector<std::string>& names) {
        for (const auto& n : names)
            if (n.rfind("OLD_", 0) == 0) return true;
        return false;
    }
};

TEST_F(TableCopyTest, RestructureRenamingAFieldKeepsItsValuesAndLeavesNoBackup) {
    MakeP();
    auto t = Table("P");
    t->Open();
    // The stored definitions are read while the table is open, and the table is closed again
    // before it is restructured.
    t->IndexDefs().Update();
    t->Close();
    TKVXAdvFieldDefs& next = t->RestructureAdvFieldDefs();
    // The definitions to edit start out as the present structure, so a caller changes what should
    // differ and leaves the rest.
    ASSERT_EQ(next.Count(), 4);
    // Changing Name on the existing definition is what makes this a rename whose values follow.
    // Deleting QTY and adding NOTE keeps the total at 4 - 1 + 1 = 4 fields.
    next.Find("NAME")->Name = "TITLE";
    next.Delete("QTY");
    TKVXAdvFieldDef* note = next.Add();
    note->Name = "NOTE";
    note->FieldType = kftString;
    note->Size = 10;
    std::string log;
    EXPECT_TRUE(t->RestructureTable(log)) << log;
    EXPECT_EQ(log, "");
    EXPECT_EQ(t->TableName(), "P");
    EXPECT_FALSE(AnyBackup(TableNames(*database_)));
    t->Open();
    ASSERT_EQ(t->FieldCount(), 4);
    EXPECT_EQ(t->FindField("QTY"), nullptr);
    EXPECT_EQ(t->RecordCount(), 50);
    for (t->First(); !t->Eof(); t->Next()) {
        const int32_t id = t->FieldByName("ID")->AsInteger();
        EXPECT_EQ(t->FieldByName("TITLE")->AsString(), "name " + std::to_string(id));
        // NOTE has no source field to draw on, so it is null in the old rows.
        EXPECT_TRUE(t->FieldByName("NOTE")->IsNull());
        // Comparing inside EXPECT_TRUE keeps 3008 binary bytes out of a failure message.
        if (id == 7) EXPECT_TRUE(t->FieldByName("PIC")->AsString() == GraphicBlob()) << "restructure is byte-exact";
    }
    t->IndexDefs().Update();
    ASSERT_EQ(t->IndexDefs().Count(), 1);
    EXPECT_EQ(t->IndexDefs()[0]->Name(), "idxPrimaryKey");
}

TEST_F(TableCopyTest, ARestructureStoppedThroughItsProgressLeavesTheTableAsItWas) {
    MakeP();
    auto t = Table("P");
    t->Open();
    t->IndexDefs().Update();
    t->Close();
    t->RestructureAdvFieldDefs().Find("NAME")->Name = "TITLE";
    int calls = 0;
    t->OnRestructureProgress = [&](fw::TObject*, int32_t, bool& go) {
        ++calls;
        // Clearing go asks for the stop. The later check that calls is still 3 shows that no
        // progress is reported after it.
        if (calls == 3) go = false;
    };
    std::string log;
    EXPECT_FALSE(t->RestructureTable(log));
    EXPECT_EQ(calls, 3);
    EXPECT_NE(log.find("Terminated by User.\r\n"), std::string::npos);
    EXPECT_EQ(t->TableName(), "P");
    EXPECT_FALSE(AnyBackup(TableNames(*database_)));
    t->Open();
    // The old field name is still there, so the edited definitions did not reach the stored table.
    EXPECT_NE(t->FindField("NAME"), nullptr);
    EXPECT_EQ(t->FindField("TITLE"), nullptr);
    EXPECT_EQ(t->RecordCount(), 50);
}

TEST_F(TableCopyTest, CopyTableRefusesToOverwriteItselfUnderAnotherSpellingOfItsFile) {
    MakeP();
    // The link points at the test's own directory, so "link/data.kvx" and "data.kvx" are one file.
    // Comparing path text would miss this, and the copy would then overwrite its own source.
    fs::create_symlink(Path(""), Path("link"));
    const std::string spellings[] = {Path("./data.kvx"), Path("link/data.kvx")};
    for (const std::string& other : spellings) {
        SCOPED_TRACE(other);
        auto t = Table("P");
        std::string log;
        bool go = true;
        // The destination is "p" in lower case, so table names must be matched without regard to
        // case too. Overwriting is allowed by the sixth argument, yet the copy is still refused.
        // The seventh argument picks how: true logs the reason and returns false, false throws, as
        // the next call shows.
        EXPECT_FALSE(t->CopyTable("p", log, 0, 100, true, true, true, "", other, go));
        EXPECT_NE(log.find("Cannot copy table '" + other + ".P' into it self"), std::string::npos) << log;
        EXPECT_EQ(quortest::NativeErrorOf([&] { t->CopyTable("P", log, 0, 100, true, true, false, "", other, go); }),
                  30447);
        t->Open();
        EXPECT_EQ(t->RecordCount(), 50);
    }
}

TEST_F(TableCopyTest, CopyTableIntoAnotherFileIsByteExactAndKeepsExistingTablesUnlessAskedToOverwrite) {
    MakeP();
    const std::string otherFile = Path("other.kvx");
    comptest::MakeDatabase(otherFile);
    auto t = Table("P");
    t->Open();
    t->Locate("ID", fw::Variant(20), 0);
    std::string log;
    bool go = true;
    std::vector<int32_t> progress;
    // The callback leaves its bool alone, so the copy runs to the end.
    t->OnCopyProgress = [&](fw::TObject*, int32_t percent, bool&) { progress.push_back(percent); };
    EXPECT_TRUE(t->CopyTable("PCOPY", log, 0, 100, true, false, false, "", otherFile, go)) << log;
    EXPECT_EQ(log, "");
    EXPECT_TRUE(t->Active());
    EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 20) << "an open table goes back to its record";
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);

    // Declared before copy, so copy, which refers to it by database name, is destroyed first.
    TKVXDatabase other(&owner_);
    other.SetDatabaseName("d_other");
    other.SetDatabaseFileName(otherFile);
    TKVXTable copy(&owner_);
    copy.SetDatabaseName("d_other");
    copy.SetTableName("PCOPY");
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), 50);
    ASSERT_TRUE(copy.Locate("ID", fw::Variant(7), 0));
    EXPECT_TRUE(copy.FieldByName("PIC")->AsString() == GraphicBlob()) << "the graphic header stays in a copy";
    copy.IndexDefs().Update();
    EXPECT_EQ(copy.IndexDefs().Count(), 1);
    // PCOPY is closed here because a later call replaces it. Opening it again afterwards shows the
    // new rows.
    copy.Close();

    // The sixth argument is false, so an existing destination is kept. As with the self-copy, the
    // seventh decides between a log entry and an exception.
    EXPECT_FALSE(t->CopyTable("PCOPY", log, 0, 100, true, false, true, "", otherFile, go));
    EXPECT_NE(log.find("Table '" + otherFile + ".P' already exists"), std::string::npos) << log;
    EXPECT_EQ(quortest::NativeErrorOf([&] { t->CopyTable("PCOPY", log, 0, 100, true, false, false, "", otherFile, go); }),
              30448);
    // One row is removed so that the result tells the cases apart: 49 rows mean the copy was
    // replaced, 50 that the old one stayed, and 99 that rows were added to it.
    t->Locate("ID", fw::Variant(1), 0);
    t->Delete();
    EXPECT_TRUE(t->CopyTable("PCOPY", log, 0, 100, false, true, false, "", otherFile, go));
    copy.Open();
    EXPECT_EQ(copy.RecordCount(), 49);
}

TEST_F(TableCopyTest, TheCopierNamesEachRecordItCouldNotPostAndGoesOnWhenAskedTo) {
    auto source = Table("S");
    source->FieldDefs().Add("ID", fw::ftInteger);
    source->FieldDefs().Add("N", fw::ftInteger);
    source->CreateTable();
    source->Open();
    source->AppendRecord({1, 1});
    source->AppendRecord({2, fw::Variant::Null()});
    source->AppendRecord({3, 3});
    auto dest = Table("D");
    dest->FieldDefs().Add("ID", fw::ftInteger);
    // N is required in the destination, so the source row with a null N is the one that cannot be
    // posted.
    dest->FieldDefs().Add("N", fw::ftInteger, 0, true);
    dest->CreateTable();
    dest->Open();
    TKVXCopyOptions options;
    options.IgnoreErrors = true;
    std::string log;
    bool go = true;
    EXPECT_FALSE(TKVXDataSet::CopyRecords(*source, *dest, options, go, log));
    // Record numbers in the log count source records from 1. Just the start is compared because
    // the engine's own error text follows it.
    EXPECT_EQ(log.rfind("Error copying table. Record #2 was not imported due to error: ", 0), 0u) << log;
    EXPECT_EQ(log.substr(log.size() - 4), "\r\n\r\n");
    // Rows 1 and 3 arrive; the failure of row 2 does not end the loop while IgnoreErrors is set.
    EXPECT_EQ(dest->RecordCount(), 2);
    options.IgnoreErrors = false;
    log.clear();
    dest->Close();
    // The two rows of the first run are cleared so that the count after the second run stands for
    // that run alone.
    dest->EmptyTable();
    dest->Open();
    EXPECT_THROW(TKVXDataSet::CopyRecords(*source, *dest, options, go, log), EKVXEngineError);
    // The failed insert must not stay pending: after the exception the destination is back in
    // browse state. Row 1 was posted before the failure and remains, and row 3 was not reached.
    EXPECT_EQ(dest->State(), fw::dsBrowse);
    EXPECT_EQ(dest->RecordCount(), 1);
}

TEST_F(TableCopyTest, ImportFromAnotherKindOfDatasetDropsOnlyTheGraphicHeader) {
    fwtest::VectorDataSet source;
    source.AddFieldDef("ID", fw::ftInteger);
    source.AddFieldDef("PIC", fw::ftGraphic);
    source.Open();
    // This text is 14 bytes, longer than the 8-byte header, so cutting 8 bytes without looking at
    // them would show up in the check below.
    const std::string plain = "no header here";
    source.Append();
    source.FieldByName("ID")->SetAsInteger(1);
    source.FieldByName("PIC")->SetAsString(GraphicBlob());
    source.Post();
    source.Append();
    source.FieldByName("ID")->SetAsInteger(2);
    source.FieldByName("PIC")->SetAsString(plain);
    source.Post();
    fw::TIndexDefs indexes(nullptr);
    // The primary index is given no name here; the engine's "idxPrimaryKey" is expected for it
    // after the import.
    indexes.Add("", "ID", fw::ixPrimary);
    indexes.Add("idxExpr", "", fw::ixExpression);
    auto t = Table("IMP");
    std::string log;
    // The result is false because one index was skipped, yet the rows and the primary index are in
    // place. A caller has to read the log to tell this from a failed import.
    EXPECT_FALSE(t->ImportTable(source, log, &indexes));
    EXPECT_EQ(log, "Cannot import index 'idxExpr'. Index type is not supported, index skipped");
    t->Open();
    ASSERT_EQ(t->RecordCount(), 2);
    ASSERT_TRUE(t->Locate("ID", fw::Variant(1), 0));
    // Skipping the first 8 bytes leaves the 3000-byte body.
    EXPECT_TRUE(t->FieldByName("PIC")->AsString() == GraphicBlob().substr(8));
    ASSERT_TRUE(t->Locate("ID", fw::Variant(2), 0));
    EXPECT_EQ(t->FieldByName("PIC")->AsString(), plain);
    t->IndexDefs().Update();
    ASSERT_EQ(t->IndexDefs().Count(), 1);
    EXPECT_EQ(t->IndexDefs()[0]->Name(), "idxPrimaryKey");
    // From an engine table: byte-exact.
    auto again = Table("IMP2");
    log.clear();
    EXPECT_TRUE(again->ImportTable(*t, log)) << log;
    again->Open();
    ASSERT_TRUE(again->Locate("ID", fw::Variant(1), 0));
    EXPECT_TRUE(again->FieldByName("PIC")->AsString() == GraphicBlob().substr(8));
}


TEST_F(TableCopyTest, WithoutEventsTheWaitWindowShowsProgressAndItsAbortStopsTheCopy) {
    MakeP();
    TKVXScriptedWindowServices windows;
    // The scope puts the scripted services in place of the usual ones. They are declared before
    // it, so they still exist when the scope ends.
    TKVXWindowServicesScope scope(windows);
    // With no progress event set on the table, the wait window is what reports progress, and it
    // needs SilentMode off.
    database_->SilentMode = false;
    windows.StopAtPercent = 40;
    const std::string otherFile = Path("other.kvx");
    comptest::MakeDatabase(otherFile);
    auto t = Table("P");
    std::string log;
    bool go = true;
    // A stopped copy still returns true, unlike a stopped restructure. The stop is seen in go,
    // which turns false, and in the log.
    EXPECT_TRUE(t->CopyTable("PCOPY", log, 0, 100, false, false, false, "", otherFile, go));
    EXPECT_FALSE(go);
    EXPECT_NE(log.find("Terminated by User.\r\n"), std::string::npos);
    using Kind = TKVXScriptedWindowServices::TCallKind;
    ASSERT_FALSE(windows.Calls.empty());
    EXPECT_EQ(windows.Calls.front().Kind, Kind::WaitStart);
    EXPECT_EQ(windows.Calls.front().Text, "Copy Table...");
    EXPECT_EQ(windows.Calls.back().Kind, Kind::WaitStop);
    // The last call is WaitStop, so the one before it holds the final progress. It is compared
    // with at least 40 because progress moves in steps and may pass the exact figure.
    EXPECT_GE(windows.Calls[windows.Calls.size() - 2].Percent, 40);
    EXPECT_FALSE(t->Active());
}

TEST_F(TableCopyTest, ARestructureToAStructureTheEngineRefusesLeavesTheTable) {
    MakeP();
    auto t = Table("P");
    t->Open();
    t->Close();
    TKVXAdvFieldDef* bad = t->RestructureAdvFieldDefs().Add();
    bad->Name = "EMPTY";
    bad->FieldType = kftString;
    // A string field needs a size above 0, so the engine refuses the new structure when the table
    // for it is created.
    bad->Size = 0;
    std::string log;
    EXPECT_FALSE(t->RestructureTable(log));
    EXPECT_EQ(log.rfind("Error restructuring table. Cannot create table due to error: Cannot create table 'P' with "
                        "field: EMPTY",
                        0),
              0u)
        << log;
    EXPECT_EQ(t->TableName(), "P");
    EXPECT_FALSE(AnyBackup(TableNames(*database_)));
    t->Open();
    EXPECT_EQ(t->RecordCount(), 50);
    EXPECT_EQ(t->FieldCount(), 4);
}

TEST_F(TableCopyTest, TheSqlEngineReadsAndWritesValuesAndProjectsFields) {
    MakeP();
    auto t = Table("P");
    t->Open();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(7), 0));
    TKVXVariant value;
    // Field numbers start at 0 in the order of P: ID is 0, NAME 1, QTY 2 and PIC 3.
    t->GetFieldValue(value, 1, true);
    EXPECT_EQ(value.GetAsString(), "name 7");
    t->GetFieldValue(value, 3, true);
    ASSERT_FALSE(value.IsNull());
    // The string is built from Buffer and Size, not up to a terminator, since the bytes may
    // contain zeros.
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(value.Buffer), static_cast<size_t>(value.Size)) ==
                GraphicBlob());
    t->Append();
    TKVXVariant id, blob;
    id.SetAsInteger(51);
    t->SetFieldValue(id, 0, true);
    blob.VariantFromString("written whole");
    t->SetFieldValue(blob, 3, false);
    t->Post();
    ASSERT_TRUE(t->Locate("ID", fw::Variant(51), 0));
    EXPECT_EQ(t->FieldByName("PIC")->AsString(), "written whole");
    // The first list picks the fields and their order, the second gives the names they are seen
    // under, so QTY is read as AMOUNT. The table stays open through the change.
    t->SetProjection({"QTY", "NAME"}, {"AMOUNT", "NAME"});
    ASSERT_TRUE(t->Active());
    ASSERT_EQ(t->FieldCount(), 2);
    EXPECT_EQ(t->Fields()[0]->FieldName(), "AMOUNT");
    int64_t sum = 0;
    for (t->First(); !t->Eof(); t->Next()) sum += t->FieldByName("AMOUNT")->AsInteger();
    // QTY is 10 times the ID, so rows 1 to 50 add up to 10 * 1275 = 12750. The row with ID 51 was
    // given no QTY and adds 0.
    EXPECT_EQ(sum, 10 * 50 * 51 / 2);
    t->Close();
}

} // namespace
