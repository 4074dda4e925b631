// A kept plan's renewed result table whose definitions the renewal proved the table's own: the
// reader's load takes them and the record sizes as they are, against the load comparing them
// with the table's and working the sizes out again (TKVXLocalCursor::ReloadProvenDefinitions).
// Random SELECTs through queries prepared once, the two ways in turn on the same kept plans,
// results at times filtered through the dataset, while another process changes rows, adds and
// drops columns, and drops the table and makes it again. Both ways give the same column names,
// types and sizes, rows and errors, and after every open the result cursor's definitions and
// record sizes are the table's own. A proof never outlives a rename of the table's fields,
// another cursor on the table, or a change of the cursor's lists (also a new list made where the
// old one lay).
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXResultTables.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultRenewTest : public DataSetTest {
protected:
    ResultRenewTest() : DataSetTest("result-renew") {}
    ~ResultRenewTest() override {
        TKVXLocalCursor::ReloadProvenDefinitions = false;
        TKVXAO::ResultWorkAsBefore = false;
    }

    // Whether the open result's cursor holds its table's definitions part for part, shows no
    // field the table lacks, and has the record sizes the table gives.
    static std::string CursorAgainstTable(TKVXQuery& q) {
        auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
        if (!cursor || !cursor->TableData || !cursor->FieldDefs) return "no cursor";
        TKVXTableData& table = *cursor->TableData;
        if (!KVXSameFieldDefinitions(*cursor->FieldDefs, table.FieldManager->FieldDefs)) return "definitions differ";
        if (cursor->RecordDataSize != table.RecordSize()) return "record size differs";
        const int32_t first = table.FieldManager->FieldDefs.Count() > 0 ? table.FieldManager->FieldDefs.Items(0)->MemOffset : 0;
        if (cursor->FirstFieldOffset != first) return "first field offset differs";
        return "";
    }

    std::string Run(const std::string& sql, int32_t i, const std::string& s, int touch, std::string& check) {
        return RunKeptFiltered(kept_, sql, i, s, touch == 1, [&](TKVXQuery& q) { check = CursorAgainstTable(q); });
    }

    std::map<std::string, std::unique_ptr<TKVXQuery>> kept_;
};

const std::vector<std::string> kTexts = {
    "select S from T where I = :i",
    "select I, S, F from T where I = :i",
    "select * from T where I >= :i",
    "select S as NAME, I from T where S = :s",
    "select I, I, S from T where I < :i",
    "select F from T",
    "select I, (select S from T where I = 7) as SEVEN from T where I = :i",
};

TEST_F(ResultRenewTest, ProvenDefinitionsGiveWhatTheComparedOnesGiveWhileAnotherProcessChangesTheTable) {
    ASSERT_NO_FATAL_FAILURE(MakeKeyedTableT(file_, 200));
    const std::vector<std::string> changes = {
        "update T set S = 'changed' where I < 50",
        "alter table T add (D integer default 7)",
        "alter table T drop column F",
        "drop table T",
        "create table T (S varchar(4), I integer, F integer)",
        "insert into T (S, I, F) values ('new', 3, 9)",
        "alter table T add (F2 varchar(3))",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(31);
    const int64_t provenBefore = TKVXLocalCursor::ProvenDefinitionLoads;
    const int64_t shownBefore = TKVXResultTables::ShownProofsTaken;
    const Seen seen = PlayBetweenChanges(*other, changes, kTexts, 5, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 220);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        const int touch = rng.Next() % 4 == 0 ? 1 : 0;
        std::string check;
        TKVXLocalCursor::ReloadProvenDefinitions = true;
        const std::string before = Run(sql, i, s, touch, check);
        TKVXLocalCursor::ReloadProvenDefinitions = false;
        // Twice, so that the second run renews what the first left.
        Run(sql, i, s, 0, check);
        check.clear();
        const std::string now = Run(sql, i, s, touch, check);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
        if (now.rfind("error", 0) != 0) {
            EXPECT_EQ(check, "") << sql << " (turn " << turn << ")";
        }
        return now;
    });
    EXPECT_GT(TKVXLocalCursor::ProvenDefinitionLoads - provenBefore, 150);
    // The renewals under the proof took the shown fields as proven too, the comparing way giving
    // the same.
    EXPECT_GT(TKVXResultTables::ShownProofsTaken - shownBefore, 150);
    EXPECT_GT(seen.rows, 1000u);
    EXPECT_GT(seen.errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// The proof of an open result's cursor, noted again by hand, against what may change the
// definitions before the next load: a rename of a field, another cursor on the table.
TEST_F(ResultRenewTest, AProofNeverOutlivesARenameOrAnotherCursor) {
    auto database = OpenDatabase(file_, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer, NAME varchar(20))"), "");
    ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (1, 'one')"), "");
    TKVXQuery q(&owner_);
    q.SetDatabaseName("mine");
    q.SetSQLText("select ID, NAME from K where ID = :id");
    q.Prepare();
    q.ParamByName("id")->SetAsInteger(1);
    q.Open();
    auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(cursor->Temporary);
    const int64_t provenBefore = TKVXLocalCursor::ProvenDefinitionLoads;

    // Taken as proven where nothing changed.
    cursor->NoteDefinitionsProven();
    cursor->LoadFieldDefs();
    EXPECT_EQ(TKVXLocalCursor::ProvenDefinitionLoads - provenBefore, 1);
    EXPECT_EQ(CursorAgainstTable(q), "");

    // A rename through the cursor: the load copies the new name.
    cursor->NoteDefinitionsProven();
    cursor->RenameField("NAME", "TITLE");
    cursor->LoadFieldDefs();
    EXPECT_EQ(TKVXLocalCursor::ProvenDefinitionLoads - provenBefore, 1);
    ASSERT_NE(cursor->FieldDefs->FindByName("TITLE"), nullptr);
    EXPECT_EQ(CursorAgainstTable(q), "");

    // A rename through the table data, another cursor beside it: not taken either.
    cursor->NoteDefinitionsProven();
    cursor->TableData->RenameField("TITLE", "LABEL");
    TKVXLocalCursor second;
    second.Session = cursor->Session;
    second.TableName = cursor->TableName;
    second.BindTableData(cursor->TableData);
    cursor->LoadFieldDefs();
    EXPECT_EQ(TKVXLocalCursor::ProvenDefinitionLoads - provenBefore, 1);
    ASSERT_NE(cursor->FieldDefs->FindByName("LABEL"), nullptr);
    EXPECT_EQ(CursorAgainstTable(q), "");
    second.CloseTable();

    // Used up by the load that took it.
    cursor->NoteDefinitionsProven();
    cursor->LoadFieldDefs();
    cursor->LoadFieldDefs();
    EXPECT_EQ(TKVXLocalCursor::ProvenDefinitionLoads - provenBefore, 2);
    q.Close();
    database->Close();
}

// A kept plan takes the first renewed run's answer on whether its renewed table shows the
// projection already, against comparing the shown fields at every run (TKVXAO::ResultWorkAsBefore):
// select lists that show the table's fields as they are, rename, reorder, repeat or cut them,
// run the two ways in turn on the same kept plans while another process changes, alters, drops
// and makes the table again. Both ways give the same column names, types and sizes, rows and
// errors, and the answer is taken again at most runs.
TEST_F(ResultRenewTest, ProjectionAnswerTakenAgainGivesWhatComparingGivesWhileAnotherProcessChangesTheTable) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table T (I integer, S varchar(10), F float)"), "");
        for (int32_t i = 0; i < 60; ++i)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, F) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i % 5) + "', " + std::to_string(i % 9) + ".25)"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> texts = {
        "select S from T where I = :i",
        "select S, I from T where I = :i",
        "select I as S, S as I from T where I = :i",
        "select s, i from T where I < :i",
        "select S as s from T where I = :i",
        "select S as F, F as S from T where I = :i",
        "select I, I as I2, S as ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJ from T where I = :i",
        "select S as Label, I as Label from T where I >= :i",
        "select F, S, I from T where I = :i",
        "select S from T where I < :i order by I desc",
        "select F as I, S from T where I > :i order by I, S",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed' where I < 30",
        "alter table T drop column F",
        "alter table T add (F varchar(3) default 'x')",
        "drop table T",
        "create table T (S integer, I varchar(4), F float)",
        "insert into T (S, I, F) values (3, 'new', 1.5)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(47);
    const int64_t reusedBefore = TKVXAO::ProjectionAnswersReused;
    size_t rows = 0, errors = 0, runs = 0;
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (int run = 0; run < 4; ++run)
            for (const std::string& sql : texts) {
                const int32_t i = static_cast<int32_t>(rng.Next() % 64);
                std::string check;
                TKVXAO::ResultWorkAsBefore = true;
                const std::string before = Run(sql, i, "", 0, check);
                TKVXAO::ResultWorkAsBefore = false;
                Run(sql, i, "", 0, check);
                const std::string now = Run(sql, i, "", 0, check);
                EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ")";
                rows += static_cast<size_t>(std::count(now.begin(), now.end(), '\n'));
                errors += now.rfind("error", 0) == 0 ? 1 : 0;
                ++runs;
            }
        if (turn < changes.size()) {
            EXPECT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    TKVXAO::ResultWorkAsBefore = false;
    EXPECT_GT(TKVXAO::ProjectionAnswersReused - reusedBefore, static_cast<int64_t>(runs / 2));
    EXPECT_GT(rows, 300u);
    EXPECT_GT(errors, 5u);
    kept_.clear();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// The shown fields a renewed table keeps are its own in every part a projection's check reads:
// a shown field left with another record place, base type or data size by whoever read the
// result last is made again, so a kept plan that takes its earlier answer (the table shows its
// select list) still shows the table's fields as they are. Each part is spoiled in the shown
// fields and in the cursor's field copies, changed in place and as a new list made where the
// old one lay (the same address is not the same list): the renewal's proofs of either list
// never outlive it.
TEST_F(ResultRenewTest, ARenewedTableShowsItsOwnFieldsInEveryPart) {
    auto database = OpenDatabase(file_, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer, NAME varchar(20), AMOUNT float)"), "");
    ASSERT_EQ(Exec("mine", "insert into K (ID, NAME, AMOUNT) values (1, 'one', 2.5)"), "");
    TKVXQuery q(&owner_);
    q.SetDatabaseName("mine");
    q.SetSQLText("select ID, NAME, AMOUNT from K where ID = :id");
    q.Prepare();
    q.ParamByName("id")->SetAsInteger(1);
    const std::string expected = [&] {
        q.Open();
        std::string text = OpenResultText(q);
        q.Close();
        return text;
    }();
    ASSERT_NE(expected.find("one|2.5|"), std::string::npos) << expected;
    // Stale parts, one kind per run.
    const std::vector<std::function<void(TKVXFieldDef&)>> spoil = {
        [](TKVXFieldDef& f) { f.MemDataSize += 1; },
        [](TKVXFieldDef& f) { f.BaseType = btInteger; },
        [](TKVXFieldDef& f) { f.MemOffset += 4; },
        [](TKVXFieldDef& f) { f.Name = "OTHER"; },
    };
    // Spoils one list: in place, or as a new list made where the old one lay (counted where the
    // allocator gave the old address, the case a proof by address would take).
    int sameAddress = 0;
    const auto spoilList = [&sameAddress](TKVXCursorFieldDefs& list, bool inPlace,
                                          const std::function<void(TKVXFieldDef&)>& f) {
        if (inPlace) {
            f(*list.Change()->Items(2));
            return;
        }
        auto model = std::make_unique<TKVXFieldDefs>();
        model->Assign(*list);
        f(*model->Items(2));
        const TKVXFieldDefs* old = list.get();
        list.reset();
        auto fresh = std::make_unique<TKVXFieldDefs>();
        fresh->Assign(*model);
        sameAddress += fresh.get() == old ? 1 : 0;
        list = std::move(fresh);
    };
    // Until the plan has answered on a renewed table (unspoiled) and taken the answer again,
    // and a renewal has taken the shown fields as proven.
    const int64_t reusedBefore = TKVXAO::ProjectionAnswersReused;
    const int64_t shownBefore = TKVXResultTables::ShownProofsTaken;
    for (int run = 0; run < 3; ++run) {
        q.Open();
        ASSERT_EQ(OpenResultText(q), expected);
        q.Close();
    }
    ASSERT_GT(TKVXAO::ProjectionAnswersReused, reusedBefore);
    ASSERT_GT(TKVXResultTables::ShownProofsTaken, shownBefore);
    size_t cases = 0;
    for (const bool spoilShown : {true, false})
        for (const bool inPlace : {true, false})
            for (size_t k = 0; k < spoil.size(); ++k) {
                const std::string what = std::string(spoilShown ? "shown" : "own") + (inPlace ? " in place" : " anew") +
                                         ", spoiled part " + std::to_string(k);
                // Twice unspoiled, so that the renewal before the spoiling took its proofs.
                q.Open();
                q.Close();
                q.Open();
                auto* cursor = q.Cursor();
                ASSERT_NE(cursor, nullptr);
                ASSERT_EQ(OpenResultText(q), expected);
                q.Close();
                // The plan keeps the table, and its cursor, for the next run to renew.
                ASSERT_TRUE(cursor->VisibleFieldDefs && cursor->VisibleFieldDefs->Count() == 3);
                ASSERT_TRUE(cursor->FieldDefs && cursor->FieldDefs->Count() == 3);
                spoilList(spoilShown ? cursor->VisibleFieldDefs : cursor->FieldDefs, inPlace, spoil[k]);
                q.Open();
                EXPECT_EQ(OpenResultText(q), expected) << what;
                EXPECT_EQ(CursorAgainstTable(q), "") << what;
                const TKVXFieldDefs& shown = *q.Cursor()->VisibleFieldDefs;
                const TKVXFieldDefs& own = *q.Cursor()->FieldDefs;
                ASSERT_EQ(shown.Count(), own.Count());
                for (int32_t i = 0; i < shown.Count(); ++i) {
                    const TKVXFieldDef* a = shown.Items(i);
                    const TKVXFieldDef* b = own.Items(i);
                    EXPECT_TRUE(a->Name == b->Name && a->BaseType == b->BaseType && a->MemDataSize == b->MemDataSize &&
                                a->MemOffset == b->MemOffset && a->TableFieldNo == i)
                        << "field " << i << ", " << what;
                }
                q.Close();
                ++cases;
            }
    EXPECT_GE(TKVXAO::ProjectionAnswersReused - reusedBefore, static_cast<int64_t>(cases));
    // The allocator gave the old address to most new lists: the case is met, not only named.
    EXPECT_GT(sameAddress, 0);
    database->Close();
}

// A proven renewal that finds the table made another way than the run asks for now (temporary
// files allowed, then not, then allowed again) lets it go and the run makes a fresh one: every
// run gives the rows of its key, and the runs after each switch renew the fresh table again.
TEST_F(ResultRenewTest, ATableMadeAnotherWayGoesAndAFreshOneServes) {
    TKVXRuntime& runtime = TKVXRuntime::Current();
    const bool disabledBefore = runtime.DisableTempFiles;
    struct Restore {
        TKVXRuntime& runtime;
        bool disabled;
        ~Restore() { runtime.DisableTempFiles = disabled; }
    } restore{runtime, disabledBefore};
    auto database = OpenDatabase(file_, "mine");
    ASSERT_EQ(Exec("mine", "create table K (ID integer not null primary key, NAME varchar(20))"), "");
    for (int32_t id = 0; id < 6; ++id)
        ASSERT_EQ(Exec("mine", "insert into K (ID, NAME) values (" + std::to_string(id) + ", 'n" + std::to_string(id) + "')"), "");
    TKVXQuery q(&owner_);
    q.SetDatabaseName("mine");
    q.SetSQLText("select NAME from K where ID = :id");
    q.Prepare();
    int32_t run = 0;
    for (const bool disabled : {false, true, false}) {
        runtime.DisableTempFiles = disabled;
        const int64_t renewedBefore = TKVXResultTables::ProvenRenewals;
        for (int32_t n = 0; n < 6; ++n, ++run) {
            const int32_t id = (run * 5) % 8;
            q.ParamByName("id")->SetAsInteger(id);
            q.Open();
            const std::string expected = id < 6 ? "n" + std::to_string(id) : "";
            EXPECT_EQ(q.Eof() ? "" : q.Fields()[0]->AsString(), expected) << "run " << run;
            q.Next();
            EXPECT_TRUE(q.Eof()) << "run " << run;
            q.Close();
        }
        EXPECT_GE(TKVXResultTables::ProvenRenewals - renewedBefore, 2) << "temporary files disabled: " << disabled;
    }
    database->Close();
}

} // namespace
