// A kept cursor's open takes the table data its name found, the key of its definitions and their
// proof from its last open while the database data's table list stamp holds. Compared with the
// full look-ups at every open: on a file opened multi-user, one kept cursor of this process is
// closed and opened again on table T between changes made by another cursor of this process and
// by a second process: rows added, an index made and dropped, a field renamed, T dropped and made
// again with other fields, T renamed away and back, another table made and dropped beside it.
// Every open's outcome (its error, or its definitions, proof and rows) is written down; both ways
// must write the same, the stamped way must answer from the stamp often, and every open must
// show what a cursor loading T afresh shows.
#include "../ComponentsTestSupport.h"

#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <string>

using namespace comptest;

namespace {

std::string Describe(TKVXLocalCursor& c) {
    std::string out = "sizes " + std::to_string(c.RecordBufferSize) + " " + std::to_string(c.FirstFieldOffset) + "\n";
    for (int32_t i = 0; i < c.VisibleFieldDefs->Count(); ++i) {
        const TKVXFieldDef& f = *c.VisibleFieldDefs->Items(i);
        out += "field " + f.Name + " " + std::to_string(f.FieldType) + " " + std::to_string(f.Size) + " " +
               std::to_string(f.MemOffset) + "\n";
    }
    for (int32_t i = 0; i < c.IndexDefs->Count(); ++i) {
        const TKVXIndexDef& x = *c.IndexDefs->Items(i);
        out += "index " + x.Name + " " + std::to_string(x.Unique) + " " + std::to_string(x.RootPageNo) + "\n";
    }
    int32_t rows = 0;
    c.First();
    while (c.GetRecord(krmNext) == krrFound) ++rows;
    out += "rows " + std::to_string(rows) + "\n";
    return out;
}

// Table `name` in one of two shapes.
void MakeTable(TKVXLocalSession& session, const std::string& name, int shape) {
    Cursor cursor(session, name);
    if (shape == 0) {
        cursor.Create();
        return;
    }
    TKVXFieldDefs fields;
    quortest::AddField(fields, "NOTE", kftString, 9);
    quortest::AddField(fields, "ID", kftInteger);
    TKVXIndexDefs indexes;
    TKVXConstraintDefs constraints;
    cursor.c.CreateTable(&fields, &indexes, &constraints);
}

// The changes made to T between opens (ChangeTable): the index on ID, the field ID renamed, T
// renamed away and back, table X made or dropped beside it.
void Change(TKVXLocalSession& session, int32_t code) {
    TableChanges how;
    how.Make = [](TKVXLocalSession& s, int shape) { MakeTable(s, "T", shape); };
    how.IndexedField = "ID";
    how.RenamedField = "ID";
    how.AddRows = [](Cursor& cursor) {
        for (int32_t i = 0; i < 40; ++i) {
            cursor.c.BeginInsert();
            cursor.c.InitRecordBuffer(cursor.c.CurrentRecord, true);
            if (cursor.c.FieldDefs->IndexOf("ID") >= 0) cursor.Set("ID", i * 7 % 23);
            cursor.c.Post(true);
        }
    };
    how.RenamesTable = true;
    how.Beside = [](TKVXLocalSession& s) {
        try {
            Cursor cursor(s, "X");
            cursor.c.DeleteTable();
        } catch (const std::exception&) {
            MakeTable(s, "X", 1);
        }
    };
    ChangeTable(session, code, how);
}

class StampedLookUpTest : public ComponentsTest {
protected:
    StampedLookUpTest() : ComponentsTest("stamped-lookup") {}
    ~StampedLookUpTest() override {
        TKVXLocalCursor::StampedLookUps = true;
        TKVXLocalCursor::ReuseDefinitions = true;
    }

    // The transcript of one run, the stamp used or not.
    std::string Run(bool stamped, int64_t& answers) {
        TKVXLocalCursor::StampedLookUps = stamped;
        const std::string file = Path(stamped ? "stamped.kvx" : "full.kvx");
        MakeDatabase(file);
        {
            auto setup = Connect(file, true);
            MakeTable(*setup, "T", 0);
        }
        ChangingProcess other(file, Change);
        EXPECT_TRUE(other.Ready());
        auto session = Connect(file, true);
        TKVXLocalCursor kept;
        std::string transcript;
        const int64_t before = TKVXLocalCursor::StampedAnswers;
        quortest::SplitMix rng(404);
        for (int step = 0; step < 160; ++step) {
            SCOPED_TRACE("step " + std::to_string(step));
            kept.ReadyForReuse();
            kept.Session = session.get();
            kept.TableName = "T";
            kept.ReadOnly = true;
            std::string seen;
            try {
                kept.OpenTable(nullptr, nullptr, nullptr);
                if (!kept.CurrentRecord) kept.CurrentRecord = kept.NewRecordBuffer();
                if (!kept.OldRecord) kept.OldRecord = kept.NewRecordBuffer();
                seen = Describe(kept);
                TKVXDefinitionsProof proof;
                const bool proven = kept.ProveDefinitions(proof);
                // The stamped answers are those the full way gives now.
                TKVXLocalCursor::StampedLookUps = false;
                TKVXDefinitionsProof full;
                EXPECT_EQ(proven, kept.ProveDefinitions(full));
                if (proven) {
                    EXPECT_TRUE(proof == full);
                }
                TKVXLocalCursor::ReuseDefinitions = false;
                {
                    Cursor fresh(*session, "T");
                    fresh.Open();
                    EXPECT_EQ(seen, Describe(fresh.c));
                    fresh.c.CloseTable();
                }
                TKVXLocalCursor::ReuseDefinitions = true;
                TKVXLocalCursor::StampedLookUps = stamped;
                if (!kept.CloseToKeep()) {
                    ADD_FAILURE() << "not kept";
                    kept.CloseTable();
                }
            } catch (const std::exception& e) {
                TKVXLocalCursor::ReuseDefinitions = true;
                TKVXLocalCursor::StampedLookUps = stamped;
                seen = std::string("error ") + e.what() + "\n";
                if (kept.TableOpen) kept.CloseTable();
            }
            transcript += seen;
            const auto action = static_cast<int32_t>(rng.Next() % 10);
            if (action < 6) {
                const auto code = static_cast<int32_t>(rng.Next() % 9);
                if (action < 3) {
                    Change(*session, code);
                } else {
                    EXPECT_EQ(other.Make(code), 0);
                }
            }
        }
        answers = TKVXLocalCursor::StampedAnswers - before;
        if (kept.TableOpen) kept.CloseTable();
        EXPECT_EQ(other.Finish(), 0);
        return transcript;
    }
};

TEST_F(StampedLookUpTest, KeptCursorOpensAsTheFullLookUpsBetweenChangesOfBothProcesses) {
    int64_t stampedAnswers = 0, fullAnswers = 0;
    const std::string stamped = Run(true, stampedAnswers);
    const std::string full = Run(false, fullAnswers);
    EXPECT_EQ(stamped, full);
    EXPECT_GT(stampedAnswers, 60);
    EXPECT_EQ(fullAnswers, 0);
    // Both kinds of outcome were met.
    EXPECT_NE(full.find("error "), std::string::npos);
    EXPECT_NE(full.find("rows 0"), std::string::npos);
}

} // namespace
