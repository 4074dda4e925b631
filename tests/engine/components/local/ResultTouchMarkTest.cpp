// A kept plan's result renewed on the note its last renewal left beside the result cursor's change
// mark (TKVXResultTables::RenewOnUntouchedNote: the cursor's own checks and the making as new of
// its range, walks, bitmap and last result left out while the mark has not moved), against every
// renewal checking the cursor in every part:
// - random scripts of kept SELECTs, each run's open result driven by its reader through every
//   kind of change before the next run: moves, bookmarks, record numbers, Locate, filters by text
//   and by handler (left on for later runs or taken off), edits posted and cancelled, appends,
//   inserts, deletes, fields read, the result closed and opened again, and on the engine cursor
//   under the dataset an index switched to, a filter, a range, a deferred commit and record
//   numbers; each run's rows right after the open are a fresh query's, and every step gives the
//   same both ways;
// - every renewal that took the note is checked against the cursor as the way without the note
//   finds it (TKVXResultTables::CheckUntouchedNotes): a change that left the mark where it was
//   shows there, also where the rows happen not to show it;
// - the same for the result table's part taken from the table's change count where it has not
//   moved either (TKVXResultTables::RenewOnUnchangedTable), against checked every time: random
//   runs whose reader changes the result through the dataset or the engine cursor, or its table
//   data without the cursor (a temporary index left or dropped again, opened and closed, a field
//   renamed, a cursor attached and detached), while another process changes, alters, drops and
//   makes the queried table again.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXResultTables.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "platform/fw/Fields.h"
#include "support/SplitMix.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultTouchMarkTest : public DataSetTest {
protected:
    ResultTouchMarkTest() : DataSetTest("result-touch-mark") {}
    ~ResultTouchMarkTest() override {
        TKVXResultTables::RenewOnUntouchedNote = true;
        TKVXResultTables::RenewOnUnchangedTable = true;
        TKVXResultTables::CheckUntouchedNotes = false;
    }

    // Closes the query: "" or the error its close raised, as a transcript line.
    static std::string CloseText(TKVXQuery& q) {
        try {
            q.Close();
        } catch (const std::exception& e) {
            return std::string("close error ") + e.what() + "\n";
        }
        return "";
    }

    // Table K (I integer, S varchar(20), N integer) on `file`, I from 0 to 29 with a unique index,
    // S "k" and I mod 9, N null where I mod 5 is 0, else I times 3.
    void MakeK(const std::string& file) {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table K (I integer, S varchar(20), N integer)"), "");
        ASSERT_EQ(Exec("setup", "create unique index KI on K (I)"), "");
        for (int32_t i = 0; i < 30; ++i) {
            const std::string n = i % 5 == 0 ? "null" : std::to_string(i * 3);
            ASSERT_EQ(Exec("setup", "insert into K (I, S, N) values (" + std::to_string(i) + ", 'k" +
                                        std::to_string(i % 9) + "', " + n + ")"),
                      "");
        }
        setup->Close();
    }
};

// One run of a script: the statement, its parameter, and what its reader does on the open result.
struct ScriptRun {
    size_t text = 0;
    int32_t i = 0;
    std::vector<uint32_t> steps;
};

const std::vector<std::string> kTexts = {
    "select I, S from K where I >= :i",
    "select S from K where I = :i",
    "select I, N, S from K where I < :i",
    "select S, I from K where S = :s",
};

constexpr uint32_t kStepKinds = 24;

// The field values of the row the result stands on, or where it stands when on none.
std::string Here(TKVXQuery& q) {
    if (q.Eof() && q.Bof()) return "[empty]";
    std::string out;
    for (int f = 0; f < q.FieldCount(); ++f) out += q.Fields()[f]->AsString() + "|";
    return out;
}

// The engine cursor under the result (nil where the dataset has none, or not a local one).
TKVXLocalCursor* EngineCursor(TKVXQuery& q) { return dynamic_cast<TKVXLocalCursor*>(q.Cursor()); }

// Step `kind` (with `arg`) on the open result: what it shows, or "error " and the message.
// `keys` keeps the key buffers a range points at for as long as the test lives.
std::string Step(TKVXQuery& q, uint32_t kind, uint32_t arg, std::vector<std::unique_ptr<uint8_t[]>>& keys) {
    const auto field = [&q](const char* name) -> fw::TField* {
        for (int f = 0; f < q.FieldCount(); ++f)
            if (q.Fields()[f]->FieldName() == name) return q.Fields()[f];
        return nullptr;
    };
    try {
        switch (kind) {
        case 0:
            q.First();
            return "first " + Here(q);
        case 1:
            q.Next();
            return "next " + Here(q);
        case 2:
            q.Prior();
            return "prior " + Here(q);
        case 3:
            q.Last();
            return "last " + Here(q);
        case 4:
            return "moved " + std::to_string(q.MoveBy(static_cast<int>(arg % 7) - 3)) + " " + Here(q);
        case 5: {
            const fw::TBookmark mark = q.GetBookmark();
            q.MoveBy(static_cast<int>(arg % 4) + 1);
            const std::string away = Here(q);
            q.GotoBookmark(mark);
            return "bookmark " + away + " back " + Here(q);
        }
        case 6:
            return "count " + std::to_string(q.RecordCount()) + " at " + std::to_string(q.RecNo());
        case 7:
            q.SetRecNo(static_cast<int64_t>(arg % 5) + 1);
            return "recno " + std::to_string(q.RecNo()) + " " + Here(q);
        case 8: {
            const bool found = field("I") && q.Locate("I", fw::Variant(static_cast<int>(arg % 30)), 0);
            return std::string("locate ") + (found ? "found " : "not found ") + Here(q);
        }
        case 9:
            // A filter the dataset keeps for the runs after this one, until a step takes it off.
            q.SetFilterText(field("I") ? "I > " + std::to_string(arg % 20) : "S > 'k4'");
            q.SetFiltered(true);
            return "filtered " + Here(q);
        case 10:
            q.SetFiltered(false);
            q.SetFilterText("");
            q.SetOnFilterRecord(nullptr);
            return "unfiltered " + Here(q);
        case 11:
            q.SetOnFilterRecord([](fw::TDataSet* d, bool& accept) {
                accept = d->Fields()[0]->AsString().find('1') == std::string::npos;
            });
            return "handler " + Here(q);
        case 12:
            q.Edit();
            q.Fields()[0]->SetAsString(field("I") == q.Fields()[0] ? std::to_string(100 + arg % 50)
                                                                    : "e" + std::to_string(arg % 9));
            q.Post();
            return "edited " + Here(q);
        case 13:
            q.Edit();
            q.Fields()[q.FieldCount() - 1]->SetAsString("x");
            q.Cancel();
            return "edit cancelled " + Here(q);
        case 14:
            q.Append();
            for (int f = 0; f < q.FieldCount(); ++f)
                q.Fields()[f]->SetAsString(q.Fields()[f]->FieldName() == "S" ? "a" + std::to_string(arg % 9)
                                                                               : std::to_string(200 + arg % 50));
            q.Post();
            return "appended " + Here(q);
        case 15:
            q.Insert();
            q.Cancel();
            return "insert cancelled " + Here(q);
        case 16:
            q.Delete();
            return "deleted " + Here(q);
        case 17: {
            std::string out = "rows";
            for (q.First(); !q.Eof(); q.Next()) out += " " + Here(q);
            return out;
        }
        case 18:
            q.Close();
            q.Open();
            return "reopened " + Here(q);
        case 19: {
            TKVXLocalCursor* c = EngineCursor(q);
            if (!c) return "no cursor";
            // Nothing read after it here: a later step may read, or none.
            c->UseTemporaryIndex({c->FieldDefs->Items(0)->Name}, {"DESC"}, {"CASE"});
            return "index";
        }
        case 20: {
            TKVXLocalCursor* c = EngineCursor(q);
            if (!c) return "no cursor";
            c->SetFilter(c->FieldDefs->Items(0)->Name + " <> 'k3'", false, false);
            return "cursor filter";
        }
        case 21: {
            TKVXLocalCursor* c = EngineCursor(q);
            if (!c) return "no cursor";
            // A range from a key of nulls over a temporary index of the first column.
            c->UseTemporaryIndex({c->FieldDefs->Items(0)->Name}, {"ASC"}, {"CASE"});
            keys.emplace_back(new uint8_t[static_cast<size_t>(c->KeyBufferSize)]);
            c->InitKeyBuffer(keys.back().get());
            c->SetRange(keys.back().get(), nullptr, false, false, 0, 1);
            return "range";
        }
        case 22: {
            TKVXLocalCursor* c = EngineCursor(q);
            if (!c) return "no cursor";
            if (arg % 2 == 0) {
                c->BeginDeferredCommit();
                return "deferred";
            }
            c->GotoRecordNo(static_cast<int64_t>(arg % 3) + 1);
            return "record no " + std::to_string(c->GetRecordNo());
        }
        default: {
            std::string out = "fields";
            for (int f = 0; f < q.FieldCount(); ++f)
                out += " " + q.Fields()[f]->FieldName() + "=" + q.Fields()[f]->AsString();
            return out;
        }
        }
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

// The runs of a random script: most steps plain reads and moves, which leave the mark alone, so
// that many renewals take the note; the others change the cursor.
std::vector<ScriptRun> Script(uint64_t seed, size_t runs) {
    quortest::SplitMix rng(seed);
    std::vector<ScriptRun> script;
    for (size_t n = 0; n < runs; ++n) {
        ScriptRun run;
        run.text = rng.Below(kTexts.size());
        run.i = static_cast<int32_t>(rng.Below(32));
        const size_t steps = rng.Below(4);
        for (size_t s = 0; s < steps; ++s) {
            const bool plain = rng.Below(3) != 0;
            const uint32_t kind = plain ? static_cast<uint32_t>(rng.Below(2) == 0 ? rng.Below(6) : 23)
                                        : static_cast<uint32_t>(rng.Below(kStepKinds));
            run.steps.push_back(kind * 1000 + static_cast<uint32_t>(rng.Below(1000)));
        }
        script.push_back(std::move(run));
    }
    return script;
}

TEST_F(ResultTouchMarkTest, RenewalsOnTheNoteGiveWhatCheckedRenewalsGiveWhateverTheReaderDid) {
    for (const uint64_t seed : {11u, 29u, 47u}) {
        const std::vector<ScriptRun> script = Script(seed, 220);
        std::vector<std::vector<std::string>> transcripts;
        for (const bool onNote : {false, true}) {
            const std::string file = Path("k-" + std::to_string(seed) + (onNote ? "-note.kvx" : "-checked.kvx"));
            comptest::MakeDatabase(file);
            ASSERT_NO_FATAL_FAILURE(MakeK(file));
            auto database = OpenDatabase(file, "mine");
            TKVXResultTables::RenewOnUntouchedNote = onNote;
            TKVXResultTables::CheckUntouchedNotes = onNote;
            const int64_t untouchedBefore = TKVXResultTables::UntouchedRenewals;
            const int64_t wrongBefore = TKVXResultTables::UntouchedNotesWrong;
            std::map<std::string, std::unique_ptr<TKVXQuery>> kept;
            std::vector<std::unique_ptr<uint8_t[]>> keys;
            std::vector<std::string> transcript;
            for (const ScriptRun& run : script) {
                const std::string& sql = kTexts[run.text];
                const std::string s = "k" + std::to_string(run.i % 9);
                std::string error;
                TKVXQuery* q = KeptQuery(kept, sql, error);
                ASSERT_NE(q, nullptr) << error;
                BindIS(*q, run.i, s);
                std::string out;
                try {
                    q->Open();
                    // The rows right after the open, read through the dataset as it stands
                    // (filters the reader left on included), and a fresh query's.
                    std::string rows;
                    for (q->First(); !q->Eof(); q->Next()) rows += Here(*q) + "\n";
                    if (!q->Filtered() && !q->OnFilterRecord()) {
                        std::string fresh;
                        TKVXQuery f(&owner_);
                        f.SetDatabaseName("mine");
                        f.SetSQLText(sql);
                        BindIS(f, run.i, s);
                        f.Open();
                        for (f.First(); !f.Eof(); f.Next()) fresh += Here(f) + "\n";
                        f.Close();
                        EXPECT_EQ(rows, fresh) << sql << " i " << run.i << (onNote ? " on the note" : " checked");
                    }
                    out = rows;
                    for (const uint32_t step : run.steps) out += Step(*q, step / 1000, step % 1000, keys) + "\n";
                } catch (const std::exception& e) {
                    out += std::string("error ") + e.what() + "\n";
                }
                out += CloseText(*q);
                transcript.push_back(sql + "\n" + out);
            }
            const int64_t untouched = TKVXResultTables::UntouchedRenewals - untouchedBefore;
            if (onNote) {
                // Many renewals took the note, and none where the cursor was not as the note says.
                EXPECT_GT(untouched, 30) << "seed " << seed;
                EXPECT_EQ(TKVXResultTables::UntouchedNotesWrong - wrongBefore, 0) << "seed " << seed;
            } else {
                EXPECT_EQ(untouched, 0) << "seed " << seed;
            }
            kept.clear();
            database->Close();
            transcripts.push_back(std::move(transcript));
        }
        ASSERT_EQ(transcripts[0].size(), transcripts[1].size());
        size_t differ = 0;
        for (size_t n = 0; n < transcripts[0].size(); ++n)
            if (transcripts[0][n] != transcripts[1][n] && differ++ < 3)
                ADD_FAILURE() << "seed " << seed << " run " << n << "\nchecked:\n"
                              << transcripts[0][n] << "on the note:\n"
                              << transcripts[1][n];
        EXPECT_EQ(differ, 0u) << "seed " << seed;
    }
}

// Step `kind` on the table data under the open result, made through the table data alone (the
// engine cursor's mark stays where it is): what it did, or "error " and the message.
std::string TableStep(TKVXQuery& q, uint32_t kind) {
    TKVXLocalCursor* c = EngineCursor(q);
    if (!c || !c->Temporary || !c->TableData || !c->FieldDefs || c->FieldDefs->Count() == 0) return "no table";
    TKVXTableData& data = *c->TableData;
    const std::string first = c->FieldDefs->Items(0)->Name;
    try {
        // A temporary index of the first field, made through the table data; its ID.
        const auto makeIndex = [&] {
            const std::string name = data.CreateTemporaryIndex(c, {first}, {"DESC"}, {"CASE"});
            return data.IndexManager->IndexDefs.Items(data.IndexManager->IndexDefs.IndexOf(name))->ObjectId;
        };
        switch (kind) {
        case 0:
            makeIndex();
            return "index left";
        case 1: {
            const int32_t id = makeIndex();
            data.IndexManager->GetIndex(id);
            return "index left open";
        }
        case 2: {
            const int32_t id = makeIndex();
            data.IndexManager->GetIndex(id);
            data.IndexManager->CloseIndex(id);
            data.DropIndex(id, c);
            return "index dropped";
        }
        case 3:
            data.RenameField(first, "R" + first);
            return "renamed";
        case 4:
            data.RenameField(first, "R" + first);
            data.RenameField("R" + first, first);
            return "renamed back";
        default:
            data.AddCursor(c);
            data.RemoveCursor(c);
            return "attached and detached";
        }
    } catch (const std::exception& e) {
        return std::string("error ") + e.what();
    }
}

TEST_F(ResultTouchMarkTest, RenewalsOnAnUnchangedTableGiveWhatCheckedRenewalsGiveWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeK(file_));
    const std::vector<std::string> changes = {
        "update K set S = 'changed', N = null where I < 12",
        "alter table K add (D integer default 7)",
        "alter table K drop column N",
        "drop table K",
        "create table K (S varchar(20), I integer, N integer)",
        "create unique index KI on K (I)",
        "insert into K (S, I, N) values ('k3', 3, 9)",
        "insert into K (S, I, N) values (null, 5, null)",
        "alter table K add (N2 varchar(3))",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    TKVXResultTables::CheckUntouchedNotes = true;
    // Each way on queries of its own, so that each has its own result tables and their history.
    std::map<std::string, std::unique_ptr<TKVXQuery>> checked;
    std::map<std::string, std::unique_ptr<TKVXQuery>> counted;
    std::vector<std::unique_ptr<uint8_t[]>> keys;
    quortest::SplitMix rng(83);
    const int64_t wrongBefore = TKVXResultTables::UntouchedNotesWrong;
    int64_t unchanged = 0;
    int64_t unchangedChecked = 0;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 2, [&](const std::string& sql, size_t turn) {
        // Runs of the kept query, each read whole and then, now and then, changed by the reader
        // (the dataset or the engine cursor) or on its table data, before the next run renews it.
        struct Run {
            int32_t i;
            std::vector<uint32_t> steps;
        };
        std::vector<Run> runs;
        for (size_t n = 0; n < 4; ++n) {
            Run run{static_cast<int32_t>(rng.Below(32)), {}};
            const uint64_t what = rng.Below(8);
            if (what == 0) run.steps.push_back(static_cast<uint32_t>(rng.Below(kStepKinds)) * 1000 + rng.Below(1000));
            if (what == 1) run.steps.push_back(100000 + static_cast<uint32_t>(rng.Below(6)));
            if (what == 2) run.steps.push_back(static_cast<uint32_t>(rng.Below(6)) * 1000 + rng.Below(1000));
            runs.push_back(std::move(run));
        }
        std::string transcripts[2];
        for (const bool count : {false, true}) {
            TKVXResultTables::RenewOnUnchangedTable = count;
            const int64_t before = TKVXResultTables::UnchangedTableRenewals;
            std::string& out = transcripts[count ? 1 : 0];
            for (const Run& run : runs) {
                std::string error;
                TKVXQuery* q = KeptQuery(count ? counted : checked, sql, error);
                if (!q) {
                    out += error + "\n";
                    continue;
                }
                BindIS(*q, run.i, "k" + std::to_string(run.i % 9));
                try {
                    q->Open();
                    out += OpenResultText(*q);
                    for (const uint32_t step : run.steps)
                        out += (step >= 100000 ? TableStep(*q, step - 100000) : Step(*q, step / 1000, step % 1000, keys)) +
                               "\n";
                } catch (const std::exception& e) {
                    out += std::string("error ") + e.what() + "\n";
                }
                out += CloseText(*q);
            }
            (count ? unchanged : unchangedChecked) += TKVXResultTables::UnchangedTableRenewals - before;
        }
        TKVXResultTables::RenewOnUnchangedTable = true;
        EXPECT_EQ(transcripts[1], transcripts[0]) << sql << " (turn " << turn << ")";
        return transcripts[1];
    });
    // Many renewals took the table's part from the count, none where the table was not as the
    // count says, and none in the way that checks it every time.
    EXPECT_GT(unchanged, 60);
    EXPECT_EQ(unchangedChecked, 0);
    EXPECT_EQ(TKVXResultTables::UntouchedNotesWrong - wrongBefore, 0);
    EXPECT_GT(seen.rows, 300u);
    EXPECT_GT(seen.errors, 5u);
    checked.clear();
    counted.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
