// Definitions a cursor takes back from its session against those of a freshly loaded table. On a
// file opened multi-user, this process and a second one take turns changing table T's structure
// (an index made and dropped, a field renamed, the table dropped and made again with other
// fields and constraints) and its rows; after each step this process opens T, and its cursor's
// fields, shown fields, indexes, constraints and record sizes must equal those the second process
// reads from a table it loads afresh with reuse off, and its index roots those of the table in
// memory. Opens must take kept definitions back often, and never after a structure change.
#include "../ComponentsTestSupport.h"

#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <string>

using namespace comptest;

namespace {

std::string Describe(const TKVXLocalCursor& c) {
    std::string out = "sizes " + std::to_string(c.RecordBufferSize) + " " + std::to_string(c.BookmarkOffset) +
                      " " + std::to_string(c.FirstFieldOffset) + "\n";
    auto field = [&](const TKVXFieldDef& f, bool shown) {
        out += f.Name + " " + std::to_string(f.ObjectId) + " " + std::to_string(f.BaseType) + " " +
               std::to_string(f.FieldType) + " " + std::to_string(f.Size) + " " + std::to_string(f.DiskDataSize) +
               " " + std::to_string(f.MemDataSize) + " " + std::to_string(f.DiskOffset) + " " +
               std::to_string(f.MemOffset) + " " + (f.DefaultValue.IsNull() ? "null" : f.DefaultValue.GetAsString()) +
               " " + std::to_string(f.BlobCompressionAlgorithm) + " " + std::to_string(f.BlobCompressionMode) + " " +
               std::to_string(f.BlobBlockSize) + " " + std::to_string(f.Increment) + " " +
               std::to_string(f.InitialValue) + " " + std::to_string(f.MinValue) + " " + std::to_string(f.MaxValue) +
               " " + std::to_string(f.Cycled) + (shown ? " at " + std::to_string(f.TableFieldNo) : "") + "\n";
    };
    for (int32_t i = 0; i < c.FieldDefs->Count(); ++i) field(*c.FieldDefs->Items(i), false);
    out += "shown\n";
    for (int32_t i = 0; i < c.VisibleFieldDefs->Count(); ++i) field(*c.VisibleFieldDefs->Items(i), true);
    out += "indexes\n";
    for (int32_t i = 0; i < c.IndexDefs->Count(); ++i) {
        const TKVXIndexDef& x = *c.IndexDefs->Items(i);
        out += x.Name + " " + std::to_string(x.ObjectId) + " " + std::to_string(x.IndexKind) + " " +
               std::to_string(x.Unique) + " " + std::to_string(x.Primary) + " " + std::to_string(x.Temporary);
        for (int32_t k = 0; k < x.ColumnCount(); ++k)
            out += " " + x.Columns(k).FieldName + "/" + std::to_string(x.Columns(k).Descending) + "/" +
                   std::to_string(x.Columns(k).CaseInsensitive) + "/" + std::to_string(x.Columns(k).MaxIndexedSize);
        out += "\n";
    }
    out += "constraints\n";
    for (int32_t i = 0; i < c.ConstraintDefs->Count(); ++i) {
        const TKVXConstraintDef& x = *c.ConstraintDefs->Items(i);
        out += x.Name + " " + std::to_string(x.ObjectId) + " " + std::to_string(x.ConstraintType) + " " +
               x.TableName + " " + std::to_string(x.TableId) + " " + x.TargetName + " " + std::to_string(x.TargetId);
        if (const auto* u = dynamic_cast<const TKVXConstraintDefUnique*>(&x))
            for (const TKVXConstraintColumn& col : u->Columns) out += " " + col.FieldName + "/" + std::to_string(col.FieldId);
        out += "\n";
    }
    return out;
}

void SendText(quortest::Pipe& pipe, const std::string& text) {
    pipe.Send(static_cast<int32_t>(text.size()));
    for (char ch : text) pipe.Send(static_cast<uint8_t>(ch));
}

std::string ReceiveText(quortest::Pipe& pipe) {
    const int32_t size = pipe.Receive();
    std::string text;
    for (int32_t i = 0; i < size; ++i) text += static_cast<char>(pipe.Receive());
    return text;
}

// Table T in one of two shapes.
void MakeTable(TKVXLocalSession& session, int shape) {
    Cursor cursor(session, "T");
    if (shape == 0) {
        cursor.Create();
        return;
    }
    TKVXFieldDefs fields;
    quortest::AddField(fields, "N", kftInteger);
    quortest::AddField(fields, "NOTE", kftString, 7);
    fields.Items(1)->DefaultValue.VariantFromString("n");
    quortest::AddField(fields, "ID", kftInteger);
    TKVXIndexDefs indexes;
    TKVXConstraintDefs constraints;
    constraints.AddNotNull()->TargetName = "NOTE";
    cursor.c.CreateTable(&fields, &indexes, &constraints);
}

// One change to T (codes below); a change the table's shape refuses is left out.
void Change(TKVXLocalSession& session, int32_t code) {
    try {
        if (code == 2 || code == 3) {
            Cursor cursor(session, "T");
            cursor.c.DeleteTable();
            MakeTable(session, code - 2);
            return;
        }
        Cursor cursor(session, "T");
        cursor.Open();
        switch (code) {
        case 0: {
            TKVXIndexDef index;
            index.Name = "IN";
            index.SetColumns({"N"}, {"DESC"}, {""});
            cursor.c.CreateIndex(index);
            break;
        }
        case 1:
            cursor.c.DropIndex("IN");
            break;
        case 4:
            if (cursor.c.FieldDefs->IndexOf("N") >= 0)
                cursor.c.RenameField("N", "N2");
            else
                cursor.c.RenameField("N2", "N");
            break;
        default:
            // Rows: the indexes' roots move with them.
            for (int32_t i = 0; i < 40; ++i) {
                cursor.c.BeginInsert();
                cursor.c.InitRecordBuffer(cursor.c.CurrentRecord, true);
                for (const char* name : {"ID", "N", "N2"})
                    if (cursor.c.FieldDefs->IndexOf(name) >= 0) cursor.Set(name, i * 7 % 23);
                if (cursor.c.FieldDefs->IndexOf("NOTE") >= 0) cursor.SetText("NOTE", "r");
                cursor.c.Post(true);
            }
            break;
        }
        cursor.c.CloseTable();
    } catch (const std::exception&) {
    }
}

class CursorDefinitionsTest : public ComponentsTest {
protected:
    CursorDefinitionsTest() : ComponentsTest("cursor-defs") {}
    ~CursorDefinitionsTest() override {
        TKVXLocalCursor::ReuseDefinitions = true;
        TKVXDiskDatabaseData::KeepTablesLoaded = true;
    }
};

TEST_F(CursorDefinitionsTest, KeptDefinitionsEqualThoseOfAFreshlyLoadedTable) {
    const std::string file = Path("defs.kvx");
    MakeDatabase(file);
    {
        auto setup = Connect(file, true);
        MakeTable(*setup, 0);
    }
    // The other process changes T when sent a change code, or answers with the definitions of
    // a cursor on T loaded afresh (-1).
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        TKVXLocalCursor::ReuseDefinitions = false;
        TKVXDiskDatabaseData::KeepTablesLoaded = false;
        auto session = Connect(file, true);
        // Opened before the parent opens the file: two first opens at once may find it locked.
        toParent.Send(0);
        int32_t code = 0;
        while (toChild.Receive(code)) {
            if (code >= 0) {
                Change(*session, code);
                toParent.Send(0);
                continue;
            }
            // Closed before the answer: a cursor still open here would refuse the parent's next
            // structure change.
            std::string described;
            {
                Cursor cursor(*session, "T");
                cursor.Open();
                described = Describe(cursor.c);
                cursor.c.CloseTable();
            }
            SendText(toParent, described);
        }
        return 0;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), 0);
    auto session = Connect(file, true);
    quortest::SplitMix rng(45);
    int32_t reused = 0, afterStructure = 0;
    const TKVXFieldDefs* lastFields = nullptr;
    for (int step = 0; step < 160; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const auto code = static_cast<int32_t>(rng.Next() % 8);
        // Codes 2 to 4 always change the structure; 0 and 1 may be refused before they do.
        const bool structure = code >= 2 && code <= 4;
        if (code < 7) {
            if (rng.Next() % 2 == 0) {
                Change(*session, code);
            } else {
                toChild.Send(code);
                ASSERT_EQ(toParent.Receive(), 0);
            }
        }
        Cursor cursor(*session, "T");
        cursor.Open();
        if (cursor.c.FieldDefs.get() == lastFields) {
            ++reused;
            if (structure) ++afterStructure;
        }
        const std::string mine = Describe(cursor.c);
        // A dataset loads the definitions again on the open cursor.
        cursor.c.LoadFieldDefs();
        EXPECT_EQ(Describe(cursor.c), mine);
        // Roots and change stamps as the table in memory has them now.
        const TKVXIndexDefs& live = cursor.c.TableData->IndexManager->IndexDefs;
        ASSERT_EQ(cursor.c.IndexDefs->Count(), live.Count());
        for (int32_t i = 0; i < live.Count(); ++i) {
            EXPECT_EQ(cursor.c.IndexDefs->Items(i)->RootPageNo, live.Items(i)->RootPageNo);
            EXPECT_EQ(cursor.c.IndexDefs->Items(i)->ChangeStamp, live.Items(i)->ChangeStamp);
        }
        lastFields = cursor.c.FieldDefs.get();
        cursor.c.CloseTable();
        // The other process loads T afresh while this one holds no cursor on it.
        toChild.Send(-1);
        ASSERT_EQ(ReceiveText(toParent), mine);
        // Another open of this session's takes them back at once.
        if (rng.Next() % 4 == 0) {
            Cursor again(*session, "T");
            again.Open();
            EXPECT_EQ(again.c.FieldDefs.get(), lastFields);
            EXPECT_EQ(Describe(again.c), mine);
        }
    }
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
    // Opens after row changes or none took kept definitions; after a structure change never.
    EXPECT_GT(reused, 15);
    EXPECT_EQ(afterStructure, 0);
}

// An open refused because another process has the table leaves no cursor of it behind: the
// table data goes as at any last close, and the next open checks the file again. Here the other
// process holds T while this one fails to drop it, then makes T again with other fields; this
// process must then see the new T, and have it alone.
TEST_F(CursorDefinitionsTest, ARefusedOpenLeavesNoStaleTableBehind) {
    const std::string file = Path("refused.kvx");
    MakeDatabase(file);
    {
        auto setup = Connect(file, true);
        MakeTable(*setup, 0);
    }
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        auto session = Connect(file, true);
        // Opened before the parent opens the file: two first opens at once may find it locked.
        toParent.Send(0);
        int32_t code = 0;
        if (!toChild.Receive(code)) return 1;
        {
            Cursor holder(*session, "T");
            holder.Open();
            toParent.Send(0);
            if (!toChild.Receive(code)) return 1;
            holder.c.CloseTable();
        }
        Change(*session, 3);
        Cursor fresh(*session, "T");
        fresh.Open();
        SendText(toParent, Describe(fresh.c));
        fresh.c.CloseTable();
        return toChild.Receive(code) ? 0 : 2;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), 0);
    auto session = Connect(file, true);
    {
        // Loaded and kept by this process before the other one takes T.
        Cursor first(*session, "T");
        first.Open();
        EXPECT_GE(first.c.FieldDefs->IndexOf("NAME"), 0);
        first.c.CloseTable();
    }
    toChild.Send(0);
    ASSERT_EQ(toParent.Receive(), 0);
    {
        Cursor dropper(*session, "T");
        EXPECT_THROW(dropper.c.DeleteTable(), EKVXException);
    }
    toChild.Send(0);
    const std::string theirs = ReceiveText(toParent);
    ASSERT_NE(theirs.find("NOTE"), std::string::npos);
    {
        Cursor cursor(*session, "T");
        cursor.Open();
        EXPECT_EQ(Describe(cursor.c), theirs);
        cursor.c.CloseTable();
    }
    toChild.Send(0);
    EXPECT_EQ(child.Wait(), 0);
    // Nothing of the refused drop holds T: this process may take it whole.
    Cursor dropper(*session, "T");
    EXPECT_NO_THROW(dropper.c.DeleteTable());
}

TEST_F(CursorDefinitionsTest, ReuseOffCopiesAtEveryOpen) {
    const std::string file = Path("off.kvx");
    MakeDatabase(file);
    auto session = Connect(file, false);
    MakeTable(*session, 0);
    TKVXLocalCursor::ReuseDefinitions = false;
    Cursor first(*session, "T");
    first.Open();
    const std::string described = Describe(first.c);
    first.c.CloseTable();
    EXPECT_EQ(session->CursorDefinitions.Count(), 0u);
    TKVXLocalCursor::ReuseDefinitions = true;
    Cursor second(*session, "T");
    second.Open();
    EXPECT_EQ(Describe(second.c), described);
    second.c.CloseTable();
    EXPECT_EQ(session->CursorDefinitions.Count(), 1u);
}

} // namespace
