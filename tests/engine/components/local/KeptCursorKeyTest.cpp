// A cursor closed to be kept keeps its definition copies without proving their key at the close;
// its next open proves it before it takes them back. Compared with proving the key at every close
// to keep: on a file opened multi-user, one kept cursor of this process is closed and opened
// again between changes of table T's structure and rows, made through the kept cursor itself
// while it is open (a field renamed), by another cursor of this process and by a second process
// (an index made and dropped, the table dropped and made again with other fields and
// constraints). After every open its fields, shown fields, indexes, constraints, record sizes
// and index roots must equal those of a cursor that loads T afresh, both ways; its own copies
// must come back often, and never after a structure change.
#include "../ComponentsTestSupport.h"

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
    auto field = [&](const TKVXFieldDef& f, const char* where) {
        out += std::string(where) + f.Name + " " + std::to_string(f.ObjectId) + " " + std::to_string(f.FieldType) +
               " " + std::to_string(f.Size) + " " + std::to_string(f.DiskOffset) + " " + std::to_string(f.MemOffset) +
               " " + (f.DefaultValue.IsNull() ? "null" : f.DefaultValue.GetAsString()) + " " +
               std::to_string(f.TableFieldNo) + "\n";
    };
    for (int32_t i = 0; i < c.FieldDefs->Count(); ++i) field(*c.FieldDefs->Items(i), "field ");
    for (int32_t i = 0; i < c.VisibleFieldDefs->Count(); ++i) field(*c.VisibleFieldDefs->Items(i), "shown ");
    for (int32_t i = 0; i < c.IndexDefs->Count(); ++i) {
        const TKVXIndexDef& x = *c.IndexDefs->Items(i);
        out += "index " + x.Name + " " + std::to_string(x.ObjectId) + " " + std::to_string(x.Unique) + " " +
               std::to_string(x.Temporary) + " " + std::to_string(x.RootPageNo);
        for (int32_t k = 0; k < x.ColumnCount(); ++k) out += " " + x.Columns(k).FieldName;
        out += "\n";
    }
    for (int32_t i = 0; i < c.ConstraintDefs->Count(); ++i) {
        const TKVXConstraintDef& x = *c.ConstraintDefs->Items(i);
        out += "constraint " + x.Name + " " + std::to_string(x.ObjectId) + " " + std::to_string(x.ConstraintType) +
               " " + x.TargetName + "\n";
    }
    return out;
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
    quortest::AddField(fields, "ID", kftInteger);
    TKVXIndexDefs indexes;
    TKVXConstraintDefs constraints;
    constraints.AddNotNull()->TargetName = "NOTE";
    cursor.c.CreateTable(&fields, &indexes, &constraints);
}

// A field of T renamed to and fro through an open cursor.
void Rename(TKVXLocalCursor& c) {
    if (c.FieldDefs->IndexOf("N") >= 0)
        c.RenameField("N", "N2");
    else
        c.RenameField("N2", "N");
}

// The changes made to T between opens (ChangeTable): the index on ID, the field N renamed (the
// indexes' roots move with the rows added).
void Change(TKVXLocalSession& session, int32_t code) {
    TableChanges how;
    how.Make = MakeTable;
    how.IndexedField = "ID";
    how.RenamedField = "N";
    how.AddRows = [](Cursor& cursor) {
        for (int32_t i = 0; i < 60; ++i) {
            cursor.c.BeginInsert();
            cursor.c.InitRecordBuffer(cursor.c.CurrentRecord, true);
            cursor.Set("ID", i * 7 % 23);
            if (cursor.c.FieldDefs->IndexOf("NOTE") >= 0) cursor.SetText("NOTE", "r");
            cursor.c.Post(true);
        }
    };
    ChangeTable(session, code, how);
}

class KeptCursorKeyTest : public ComponentsTest {
protected:
    KeptCursorKeyTest() : ComponentsTest("kept-key") {}
    ~KeptCursorKeyTest() override {
        TKVXLocalCursor::ProveKeyAtKeep = false;
        TKVXLocalCursor::ReuseDefinitions = true;
    }
};

TEST_F(KeptCursorKeyTest, ReopenedCopiesEqualThoseOfAFreshLoadEitherWay) {
    for (const bool proveAtKeep : {false, true}) {
        SCOPED_TRACE(proveAtKeep ? "key proven at the close" : "key proven at the open");
        TKVXLocalCursor::ProveKeyAtKeep = proveAtKeep;
        const std::string file = Path(proveAtKeep ? "proven.kvx" : "deferred.kvx");
        MakeDatabase(file);
        {
            auto setup = Connect(file, true);
            MakeTable(*setup, 0);
        }
        ChangingProcess other(file, Change);
        ASSERT_TRUE(other.Ready());
        auto session = Connect(file, true);
        TKVXLocalCursor kept;
        auto open = [&] {
            kept.ReadyForReuse();
            kept.Session = session.get();
            kept.TableName = "T";
            kept.OpenTable(nullptr, nullptr, nullptr);
            if (!kept.CurrentRecord) kept.CurrentRecord = kept.NewRecordBuffer();
            if (!kept.OldRecord) kept.OldRecord = kept.NewRecordBuffer();
        };
        quortest::SplitMix rng(proveAtKeep ? 71 : 72);
        int32_t takenBack = 0, keptStale = 0;
        open();
        for (int step = 0; step < 120; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            const auto action = static_cast<int32_t>(rng.Next() % 10);
            // Index changes may be refused; rows and nothing leave the structure as it is.
            bool unchanged = action >= 8;
            if (action == 0) Rename(kept); // through the kept cursor itself, while it is open
            const TKVXFieldDefs* before = kept.FieldDefs.get();
            ASSERT_TRUE(kept.CloseToKeep());
            // Copies kept past a rename made through the cursor: only where the open proves.
            if (action == 0 && kept.FieldDefs) ++keptStale;
            if (action >= 1 && action <= 7) {
                const auto code = static_cast<int32_t>(rng.Next() % 7);
                unchanged = code >= 5;
                if (action <= 3) {
                    Change(*session, code);
                } else {
                    ASSERT_EQ(other.Make(code), 0);
                }
            }
            try {
                open();
            } catch (const std::exception& e) {
                FAIL() << e.what();
            }
            if (unchanged) {
                EXPECT_EQ(kept.FieldDefs.get(), before);
                ++takenBack;
            }
            const std::string mine = Describe(kept);
            // Loaded afresh beside it, and as the table in memory holds its roots now.
            TKVXLocalCursor::ReuseDefinitions = false;
            {
                Cursor fresh(*session, "T");
                fresh.Open();
                EXPECT_EQ(mine, Describe(fresh.c));
                fresh.c.CloseTable();
            }
            TKVXLocalCursor::ReuseDefinitions = true;
            const TKVXIndexDefs& live = kept.TableData->IndexManager->IndexDefs;
            ASSERT_EQ(kept.IndexDefs->Count(), live.Count());
            for (int32_t i = 0; i < live.Count(); ++i)
                EXPECT_EQ(kept.IndexDefs->Items(i)->RootPageNo, live.Items(i)->RootPageNo);
        }
        kept.CloseTable();
        EXPECT_EQ(other.Finish(), 0);
        EXPECT_GT(takenBack, 15);
        if (proveAtKeep)
            EXPECT_EQ(keptStale, 0);
        else
            EXPECT_GT(keptStale, 3);
    }
}

} // namespace
