// A cursor's field definitions under generations: every way of changing them gives them a number
// never given before, and a dataset that trusts an unchanged number (taking its kept engine
// definitions without comparing them again, reading each field where its value was found at an
// earlier open) reads what the path that compares and works out again reads (switch
// TKVXCursorFieldDefs::TrustGenerations), while another workstation adds, drops, retypes and
// widens the columns of the table between the runs of kept queries and a kept table component.
#include "DataSetTestSupport.h"

#include "support/EngineDoubles.h"

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace dstest;

namespace {

std::unique_ptr<TKVXFieldDefs> TwoFields() {
    auto defs = std::make_unique<TKVXFieldDefs>();
    for (const char* name : {"A", "B"}) {
        TKVXFieldDef* d = defs->Add();
        d->Name = name;
        d->TableFieldNo = defs->Count() - 1;
        d->SetDataType(kftInteger, 0);
    }
    defs->CalcOffsets();
    return defs;
}

TEST(DefinitionGenerations, EveryChangeTakesANumberNeverGivenBefore) {
    std::set<uint64_t> given;
    std::optional<quortest::StubCursor> cursor;
    cursor.emplace();
    const auto note = [&](const std::string& what) {
        for (const TKVXCursorFieldDefs* defs : {&cursor->FieldDefs, &cursor->VisibleFieldDefs})
            EXPECT_TRUE(given.insert(defs->Generation()).second) << what;
    };
    note("made");
    cursor->FieldDefs = TwoFields();
    cursor->VisibleFieldDefs = TwoFields();
    note("set");
    std::unique_ptr<TKVXFieldDefs> aside;
    const std::vector<std::pair<const char*, std::function<void(TKVXCursor&)>>> changes = {
        {"changed in place", [](TKVXCursor& c) { c.VisibleFieldDefs.Change()->Items(1)->Size += 0; }},
        {"a projection", [](TKVXCursor& c) { c.SetProjection({"B", "A"}, {"X", ""}); }},
        // Fails half-way, the shown list already emptied and partly made again.
        {"a failed projection", [](TKVXCursor& c) { EXPECT_ANY_THROW(c.SetProjection({"A", "NONE"}, {"", ""})); }},
        {"a renamed field", [](TKVXCursor& c) { c.RenameField("A", "C"); }},
        {"taken aside", [&aside](TKVXCursor& c) { aside = c.VisibleFieldDefs.Take(); }},
        {"handed back", [&aside](TKVXCursor& c) { c.VisibleFieldDefs = std::move(aside); }},
        {"a new list", [](TKVXCursor& c) { c.FieldDefs = TwoFields(); }},
        {"dropped", [](TKVXCursor& c) {
             c.FieldDefs.reset();
             c.VisibleFieldDefs.reset();
         }},
    };
    for (const auto& [what, change] : changes) {
        const uint64_t table = cursor->FieldDefs.Generation(), shown = cursor->VisibleFieldDefs.Generation();
        change(*cursor);
        // Only the list the change touched moves; the other keeps its number.
        const bool tableMoved = table != cursor->FieldDefs.Generation();
        const bool shownMoved = shown != cursor->VisibleFieldDefs.Generation();
        EXPECT_TRUE(tableMoved || shownMoved) << what;
        if (tableMoved) {
            EXPECT_TRUE(given.insert(cursor->FieldDefs.Generation()).second) << what;
        }
        if (shownMoved) {
            EXPECT_TRUE(given.insert(cursor->VisibleFieldDefs.Generation()).second) << what;
        }
    }
    // A cursor made where the last one stood does not take up its numbers.
    const void* where = &*cursor;
    cursor.reset();
    cursor.emplace();
    ASSERT_EQ(where, static_cast<const void*>(&*cursor));
    note("made again");
}

class DefinitionGenerationsTest : public DataSetTest {
protected:
    DefinitionGenerationsTest() : DataSetTest("definition-generations") {}
    ~DefinitionGenerationsTest() override { TKVXCursorFieldDefs::TrustGenerations = true; }

    // The open dataset's fields' names, types and sizes, then every field of every row as text
    // and number, each read twice; the dataset is closed after.
    static std::string ReadAndClose(fw::TDataSet& ds) {
        std::string out;
        for (fw::TField* f : ds.Fields())
            out += f->FieldName() + ":" + std::to_string(static_cast<int>(f->DataType())) + "/" +
                   std::to_string(f->Size()) + " ";
        out += "|";
        for (ds.First(); !ds.Eof(); ds.Next()) {
            for (int pass = 0; pass < 2; ++pass)
                for (fw::TField* f : ds.Fields()) {
                    out += (f->IsNull() ? "null" : "") + TryRead([&] { return f->AsString(); });
                    out += "/" + TryRead([&] {
                               char text[64];
                               std::snprintf(text, sizeof text, "%.17g", f->AsFloat());
                               return std::string(text);
                           }) +
                           " ";
                }
            out += "\n";
        }
        ds.Close();
        return out;
    }

    static std::string Failed(fw::TDataSet& ds, const std::exception& e) {
        try {
            ds.Close();
        } catch (...) {
        }
        return std::string("error ") + e.what();
    }

    // The kept query for `sql` with :n = n, read (ReadAndClose); "table" reads the kept table
    // component on T instead.
    std::string Run(std::map<std::string, std::unique_ptr<TKVXQuery>>& kept, std::unique_ptr<TKVXTable>& table,
                    const std::string& sql, int32_t n) {
        if (sql == "table") {
            if (!table) {
                table = std::make_unique<TKVXTable>(&owner_);
                table->SetDatabaseName("mine");
                table->SetTableName("T");
            }
            try {
                table->Open();
                return ReadAndClose(*table);
            } catch (const std::exception& e) {
                return Failed(*table, e);
            }
        }
        std::string error;
        TKVXQuery* q = KeptQuery(kept, sql, error);
        if (!q) return error;
        try {
            q->ParamByName("n")->SetAsInteger(n);
            q->Open();
            return ReadAndClose(*q);
        } catch (const std::exception& e) {
            return Failed(*q, e);
        }
    }
};

TEST_F(DefinitionGenerationsTest, KeptQueriesReadAsComparedBetweenAnotherWorkstationsAlters) {
    const std::string file = Path("generations.kvx");
    comptest::MakeDatabase(file);
    MakeKeyedTableT(file, 12);
    const std::vector<std::string> changes = {
        "alter table T add (G integer)",
        "update T set G = I * 3",
        "alter table T modify (S varchar(30))",
        "alter table T drop column S",
        "alter table T add (S varchar(12))",
        "update T set S = 'n' || I where I > 4",
        "alter table T modify (G float)",
        "alter table T modify (S varchar(4))",
        "alter table T drop column F",
        "alter table T add (F varchar(6))",
        "update T set F = 'f' || G",
        "drop table T",
        "create table T (F integer, I integer, S varchar(8))",
        "insert into T (F, I, S) values (7, 4, 'back')",
    };
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    // One row (each field read once per open), several rows, every column, projections under
    // names, two texts of the same shape under other names (one result table serves both), and
    // the table through a table component.
    const std::vector<std::string> texts = {"select * from T where I = :n",
                                            "select * from T where I < :n",
                                            "select S, F, I from T where I = :n",
                                            "select I as A, S as B from T where I = :n",
                                            "select I as B, S as A from T where I = :n",
                                            "select I + 1 as J, S, F from T where I < :n",
                                            "table"};
    std::map<std::string, std::unique_ptr<TKVXQuery>> compared, trusted;
    std::unique_ptr<TKVXTable> comparedTable, trustedTable;
    int32_t step = 0;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 3, [&](const std::string& sql, size_t) {
        const int32_t n = 3 + step++ % 5;
        TKVXCursorFieldDefs::TrustGenerations = false;
        const std::string expected = Run(compared, comparedTable, sql, n);
        TKVXCursorFieldDefs::TrustGenerations = true;
        const std::string now = Run(trusted, trustedTable, sql, n);
        EXPECT_EQ(now, expected) << sql << " n " << n;
        return now;
    });
    EXPECT_GT(seen.rows, 400u);
    EXPECT_GT(seen.errors, 0u);
    compared.clear();
    trusted.clear();
    comparedTable.reset();
    trustedTable.reset();
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
