#pragma once
// The fixture of the tests that play random opens and closes on queries and table components two
// ways and compare what they show: a file of three tables (GUID, default, memo and indexed
// columns; a lookup table), random statements over them, what a dataset shows, and the step that
// gives a query fields of the caller's own (every definition, a calculated and a lookup field) or
// takes them away.
#include "DataSetTestSupport.h"

#include "support/SplitMix.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dstest {

class ShapeStepsTest : public DataSetTest {
protected:
    explicit ShapeStepsTest(const std::string& name) : DataSetTest(name) {}

    std::string MakeFile() {
        const std::string file = Path("shape.kvx");
        comptest::MakeDatabase(file);
        auto setup = OpenDatabase(file, "setup");
        EXPECT_EQ(Exec("setup", "create table G (ID integer, S varchar(8), U guid(38), N integer default 5, M memo)"), "");
        EXPECT_EQ(Exec("setup", "create index GS on G (S)"), "");
        EXPECT_EQ(Exec("setup", "create table P (ID integer, V varchar(6))"), "");
        EXPECT_EQ(Exec("setup", "create table L (K integer, NAME varchar(10))"), "");
        for (int32_t i = 0; i < 12; ++i) {
            EXPECT_EQ(Exec("setup", "insert into G (ID, S, U, M) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i % 5) + "', '{0000000" + std::to_string(i % 10) +
                                        "-0000-0000-0000-000000000000}', 'memo " + std::to_string(i) + "')"),
                      "");
            EXPECT_EQ(Exec("setup", "insert into P (ID, V) values (" + std::to_string(i) + ", 'p" + std::to_string(i) + "')"),
                      "");
        }
        for (int32_t k = 0; k < 6; ++k)
            EXPECT_EQ(Exec("setup", "insert into L (K, NAME) values (" + std::to_string(k) + ", 'name" + std::to_string(k) + "')"),
                      "");
        setup->Close();
        return file;
    }

    static std::string RandomStatement(quortest::SplitMix& rng) {
        static const std::vector<std::string> texts = {
            "select * from G where ID < :n order by ID",
            "select ID, U from G where ID < :n order by ID",
            "select ID, N, S from G where ID < :n order by ID",
            "select * from P where ID < :n",
            "select ID, V as W from P where ID < :n",
            "select U, ID from G where ID < :n order by ID",
            "select nosuch from G where ID < :n",
        };
        return texts[rng.Next() % texts.size()];
    }

    static std::string FieldText(fw::TField* f) {
        return ReopenFieldText(f) + " ix" + std::to_string(f->IsIndexField()) + " lk" +
               std::to_string(f->Lookup()) + " calc" + std::to_string(f->Calculated());
    }

    static std::string Shown(fw::TDataSet& d) {
        std::string out = "components " + std::to_string(d.ComponentCount()) + "\n";
        for (int k = 0; k < d.FieldDefs().Count(); ++k) {
            const fw::TFieldDef* def = d.FieldDefs()[k];
            out += "def " + def->Name() + " t" + std::to_string(def->DataType()) + " s" + std::to_string(def->Size()) +
                   " a" + std::to_string(def->Attributes()) + " no" + std::to_string(def->FieldNo()) + "\n";
        }
        for (int i = 0; i < d.FieldCount(); ++i) out += FieldText(d.Fields()[i]) + "\n";
        for (d.First(); !d.Eof(); d.Next()) {
            for (int i = 0; i < d.FieldCount(); ++i) {
                fw::TField* f = d.Fields()[i];
                out += (f->IsNull() ? std::string("NULL") : f->AsString()) + "|";
            }
            out += "\n";
        }
        return out;
    }

    // Gives the query fields of its own (own 0, where it has none and the statement is over G)
    // or takes them away (own 1); false where neither applies.
    bool OwnFieldsStep(TKVXQuery& q, TKVXQuery& names, const std::string& sql, int32_t n, int own, std::string& out) {
        if (own == 0 && q.FieldCount() == 0 && sql.find("from G") != std::string::npos &&
            sql.find("nosuch") == std::string::npos) {
            q.SetSQLText(sql);
            q.ParamByName("n")->SetAsInteger(n);
            CreateDefinedFields(q);
            AddCalcField(q, 20);
            auto* look = new fw::TStringField(&q);
            look->SetFieldName("LOOK");
            look->SetFieldKind(fw::fkLookup);
            look->SetSize(10);
            look->KeyFields = "ID";
            look->LookupKeyFields = "K";
            look->LookupResultField = "NAME";
            look->SetLookupDataSet(&names);
            look->SetDataSet(&q);
            q.OnCalcFields = [](fw::TDataSet* d) {
                d->FieldByName("CALC")->SetAsString("c" + d->FieldByName("ID")->AsString());
            };
            out += "own fields\n";
            return true;
        } else if (own == 1 && q.FieldCount() > 0) {
            q.DestroyFields();
            q.OnCalcFields = nullptr;
            out += "own fields gone\n";
            return true;
        }
        return false;
    }

    // The way before (switched on by OldWays) and the way now, on a query and a table component
    // each, through the same random steps while another process alters the tables: the same
    // transcript at every step. `count` counts the uses of the way now.
    virtual void OldWays(bool on) = 0;
    // What a test adds to the steps below: a filter given or taken away (own 3 and up), after
    // the query's open, and after the table component's open.
    virtual void FilterStep(TKVXQuery&, int /*own*/, std::string& /*out*/) {}
    virtual void AfterOpen(TKVXQuery&, quortest::SplitMix&, std::string& /*out*/) {}
    virtual void TableExtras(TKVXTable&, int /*index*/, std::string& /*out*/) {}

    // One step on a query: close, sometimes fields of the caller's own (every definition, a
    // calculated and a lookup field) given or taken away, SQL and parameter set, mostly prepared,
    // open, shown (with the usage flags after the close and the open).
    std::string QueryStep(TKVXQuery& q, TKVXQuery& names, const std::string& sql, int32_t n, uint64_t seed) {
        quortest::SplitMix rng(seed);
        std::string out;
        try {
            q.Close();
            out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                   std::to_string(q.ComponentCount()) + " usage " + std::to_string(q.UsageFlags()) + "\n";
            const int own = static_cast<int>(rng.Next() % 8);
            if (OwnFieldsStep(q, names, sql, n, own, out)) {
                // Given or taken away.
            } else if (own == 2 && q.FieldDefs().Count() > 0) {
                q.FieldDefs()[0]->SetRequired(!q.FieldDefs()[0]->Required());
            } else {
                FilterStep(q, own, out);
            }
            q.SetSQLText(sql);
            q.ParamByName("n")->SetAsInteger(n);
            // Prepared now and then: its open and close then change their usage bit beside the
            // prepared one.
            if (seed % 3 != 0) q.Prepare();
            q.Open();
            out += "usage " + std::to_string(q.UsageFlags()) + "\n";
            out += Shown(q);
            AfterOpen(q, rng, out);
            if (rng.Next() % 3 == 0 && q.FieldCount() > 0) q.Fields()[0]->SetDisplayLabel("label");
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + " fields " + std::to_string(q.FieldCount()) + "\n";
        }
        return out;
    }

    // One step on a table component: index switched (or none), open, a range on the index now
    // and then, shown, closed.
    std::string TableStep(TKVXTable& t, int index, bool ranged) {
        std::string out;
        try {
            t.Close();
            t.SetIndexName(index == 0 ? "" : "GS");
            t.Open();
            if (ranged && index != 0) t.SetRange({fw::Variant(std::string("s1"))}, {fw::Variant(std::string("s3"))});
            out += Shown(t);
            TableExtras(t, index, out);
            // Closed again, so that the other process may alter the table.
            t.Close();
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what() + "\n";
        }
        return out;
    }

    void PlayBothWays(const std::function<int64_t()>& count) {
        const std::string file = MakeFile();
        const std::vector<std::string> changes = {
            "alter table P add (D integer default 7)",
            "insert into P (ID, V) values (40, 'new')",
            "alter table G add (U2 guid(38))",
            "alter table P add (E varchar(3))",
            "drop table P",
            "create table P (ID integer, V guid(38), X integer default 1)",
            "insert into P (ID) values (2)",
            "alter table G add (Z integer default 9)",
            "drop table P",
            "create table P (ID integer, V varchar(9))",
            "insert into P (ID, V) values (1, 'again')",
        };
        auto other = StartChanging(file, changes);
        ASSERT_TRUE(other->Started());
        auto database = OpenDatabase(file, "mine");
        TKVXQuery names(&owner_);
        names.SetDatabaseName("mine");
        names.SetSQLText("select * from L");
        names.Open();
        // Index 0 of each pair runs the way before, 1 the way now.
        std::unique_ptr<TKVXQuery> queries[2];
        std::unique_ptr<TKVXTable> tables[2];
        // What a data source of each query hears.
        std::unique_ptr<fw::TDataSource> sources[2];
        std::string heard[2];
        for (int way = 0; way < 2; ++way) {
            queries[way] = std::make_unique<TKVXQuery>(&owner_);
            queries[way]->SetDatabaseName("mine");
            sources[way] = std::make_unique<fw::TDataSource>(&owner_);
            sources[way]->SetDataSet(queries[way].get());
            std::string& log = heard[way];
            sources[way]->OnStateChange = [&log](fw::TObject*) { log += " state"; };
            sources[way]->OnDataChange = [&log](fw::TObject*, fw::TField* f) { log += f ? " dataF" : " data"; };
            tables[way] = std::make_unique<TKVXTable>(&owner_);
            tables[way]->SetDatabaseName("mine");
            tables[way]->SetTableName("G");
        }
        const int64_t before = count();
        quortest::SplitMix rng(45);
        std::string sql = RandomStatement(rng);
        size_t rows = 0, errors = 0, own = 0;
        for (size_t turn = 0; turn <= changes.size(); ++turn) {
            for (int step = 0; step < 24; ++step) {
                if (rng.Next() % 3 == 0) sql = RandomStatement(rng);
                const int32_t n = static_cast<int32_t>(rng.Next() % 14);
                const uint64_t seed = rng.Next();
                const int index = static_cast<int>(rng.Next() % 2);
                const bool ranged = rng.Next() % 2 == 0;
                std::string shown[2];
                for (int way = 0; way < 2; ++way) {
                    OldWays(way == 0);
                    shown[way] = QueryStep(*queries[way], names, sql, n, seed) + "heard" + heard[way] + "\n";
                    heard[way].clear();
                    if (step % 4 == 3) shown[way] += TableStep(*tables[way], index, ranged);
                }
                OldWays(false);
                ASSERT_EQ(shown[1], shown[0]) << "turn " << turn << " step " << step << ": " << sql;
                rows += static_cast<size_t>(std::count(shown[1].begin(), shown[1].end(), '|'));
                errors += shown[1].find("error ") != std::string::npos ? 1 : 0;
                own += shown[1].find("own fields\n") != std::string::npos ? 1 : 0;
            }
            if (turn < changes.size()) {
                ASSERT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
            }
        }
        for (int way = 0; way < 2; ++way) {
            OldWays(way == 0);
            queries[way]->Close();
            tables[way]->Close();
        }
        OldWays(false);
        names.Close();
        EXPECT_EQ(other->Finish(), 0);
        database->Close();
        // The way now took its path at most opens or closes of a query without fields of its own.
        EXPECT_GT(count() - before, 100);
        EXPECT_GT(rows, 500u);
        EXPECT_GT(errors, 10u);
        EXPECT_GT(own, 5u);
    }
};

} // namespace dstest
