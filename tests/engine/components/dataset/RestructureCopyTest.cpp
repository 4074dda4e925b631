// The restructure copy of a dataset's extended field definitions is made when somebody asks for it,
// or when the list it equals is about to change, instead of at every load of the definitions
// (switch TKVXDataSet::RestructureCopiedAtLoad); and a close that keeps the definitions for the
// next open leaves them standing where they are, for that open to find there, instead of putting
// them aside at once (switch TKVXKeptShape::KeptDefsPutAside). For each switch, two sets of
// components, one each way, run the same random steps and must give the same transcript: tables and
// queries opened, read and closed (a close keeping the definitions for the next open or, over a
// table with defaults, not), definitions loaded while closed, the extended definitions handed out
// and changed while open, the restructure copy read and changed while open and closed, and
// restructures run from it; between turns another process widens, narrows and makes the table
// again, so that the definitions change from open to open.
#include "DataSetTestSupport.h"

#include "engine/components/dataset/KVXAdvDefs.h"
#include "engine/components/dataset/KVXKeptShape.h"
#include "support/SplitMix.h"

#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class RestructureCopyTest : public DataSetTest {
protected:
    RestructureCopyTest() : DataSetTest("restructure-copy") {}
    ~RestructureCopyTest() override {
        TKVXDataSet::RestructureCopiedAtLoad = false;
        TKVXKeptShape::KeptDefsPutAside = false;
    }

    // Plays the random steps on two sets of components, `oldWay` on for the first and off for
    // the second.
    void PlayBothWays(bool& oldWay);

    // The parts of the list a restructure makes a table from, but the field ids: both sides read
    // and restructure the same table, which gives its fields new ids at every restructure, and a
    // query's are those of whichever result table its run took.
    static std::string Dump(const TKVXAdvFieldDefs& defs) {
        std::string out = "[";
        for (int32_t i = 0; i < defs.Count(); ++i) {
            const TKVXAdvFieldDef& d = *defs.Items(i);
            out += d.Name + ":" + std::to_string(d.FieldType) + ":" + std::to_string(d.Size) + ":" +
                   std::to_string(d.Required) + ":" +
                   (d.DefaultValue.IsNull() ? std::string("-") : d.DefaultValue.GetAsString()) + " ";
        }
        return out + "]";
    }

    struct Side {
        std::unique_ptr<TKVXTable> table;
        std::unique_ptr<TKVXQuery> query;
    };
};

void RestructureCopyTest::PlayBothWays(bool& oldWay) {
    const std::string file = Path("restructure.kvx");
    comptest::MakeDatabase(file);
    {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table T (ID integer, S varchar(8), N integer, F float)"), "");
        // Defaults and bounds: a table whose definitions a close does not keep for the next open.
        ASSERT_EQ(Exec("setup", "create table D (ID integer, S varchar(8) default 'd', N integer default 3 minvalue 0 maxvalue 100)"), "");
        ASSERT_EQ(Exec("setup", "insert into D (ID) values (1)"), "");
        for (int32_t i = 0; i < 10; ++i)
            ASSERT_EQ(Exec("setup", "insert into T (ID, S, N, F) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i) + "', " + std::to_string(i * 2) + ", " + std::to_string(i) +
                                        ".5)"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> changes = {"alter table T add (X varchar(20))",
                                              "alter table T modify (S varchar(30))",
                                              "drop table T",
                                              "create table T (S varchar(4), ID integer, Z integer)",
                                              "insert into T (S, ID, Z) values ('a', 1, 7)",
                                              "alter table T add (W float)"};
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    auto makeSide = [&]() {
        Side side;
        side.table = std::make_unique<TKVXTable>(&owner_);
        side.table->SetDatabaseName("mine");
        side.table->SetTableName("T");
        side.query = std::make_unique<TKVXQuery>(&owner_);
        side.query->SetDatabaseName("mine");
        return side;
    };
    Side atLoad = makeSide(), whenNeeded = makeSide();
    const std::vector<std::string> selects = {"select * from T", "select ID, S from T where ID < 5",
                                              "select S, ID, S as S2 from T", "select * from D"};
    quortest::SplitMix rng(77);
    size_t dumps = 0, rows = 0;
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (int32_t round = 0; round < 24; ++round) {
            const int32_t step = static_cast<int32_t>(rng.Next() % 9);
            const bool onQuery = rng.Next() % 2 == 0;
            const std::string sql = selects[rng.Next() % selects.size()];
            const int32_t size = 1 + static_cast<int32_t>(rng.Next() % 40);
            const char* const tableName = rng.Next() % 3 == 0 ? "D" : "T";
            auto play = [&](Side& side) {
                TKVXDataSet& d = onQuery ? static_cast<TKVXDataSet&>(*side.query) : *side.table;
                std::string out;
                try {
                    switch (step) {
                    case 0: // opened (again: a close in between may keep the definitions) and read
                    case 1:
                        if (step == 1) d.Close();
                        if (!onQuery && !d.Active()) side.table->SetTableName(tableName);
                        if (onQuery && !d.Active()) side.query->SetSQLText(sql);
                        d.Open();
                        for (d.First(); !d.Eof(); d.Next(), ++rows)
                            for (int i = 0; i < d.FieldCount(); ++i)
                                out += (d.Fields()[i]->IsNull() ? std::string("NULL") : d.Fields()[i]->AsString()) + "|";
                        out += "fields " + std::to_string(d.FieldCount());
                        break;
                    case 2: d.Close(); break;
                    case 3: // the definitions loaded while closed (or again while open)
                        d.FieldDefs().Update();
                        out += "defs " + std::to_string(d.FieldDefs().Count());
                        break;
                    case 4: // the extended definitions handed out and changed
                        if (d.AdvFieldDefs().Count() > 0) d.AdvFieldDefs().Items(0)->Size = size;
                        out += Dump(d.AdvFieldDefs());
                        break;
                    case 5: // the restructure copy changed
                        if (TKVXAdvFieldDefs& next = d.RestructureAdvFieldDefs(); next.Count() > 1)
                            next.Items(1)->Required = !next.Items(1)->Required;
                        break;
                    case 6: // a restructure of the table from the copy as it stands (the other process
                            // has the file open: it may be refused)
                        if (!onQuery) {
                            side.table->Close();
                            std::string log;
                            out += "restructure " + std::to_string(side.table->RestructureTable(log)) + " " + log;
                            // The table as the restructure made it.
                            side.table->FieldDefs().Update();
                            for (int32_t k = 0; k < side.table->FieldDefs().Count(); ++k)
                                out += " " + side.table->FieldDefs()[k]->Name() + "/" +
                                       std::to_string(side.table->FieldDefs()[k]->Size());
                        }
                        break;
                    default: break;
                    }
                    // The copy read now and then, open or closed.
                    if (rng.Next() % 3 == 0) {
                        out += " copy " + Dump(d.RestructureAdvFieldDefs());
                        ++dumps;
                    }
                } catch (const std::exception& e) {
                    out += std::string(" error ") + e.what();
                }
                return out;
            };
            // A restructure needs the table to itself: the other side's components let go of it.
            if (step == 6 && !onQuery)
                for (Side* side : {&atLoad, &whenNeeded}) {
                    side->table->Close();
                    side->query->Close();
                }
            const quortest::SplitMix saved = rng;
            oldWay = true;
            const std::string expected = play(atLoad);
            const quortest::SplitMix after = rng;
            rng = saved;
            oldWay = false;
            const std::string got = play(whenNeeded);
            ASSERT_EQ(got, expected) << "turn " << turn << " round " << round << " step " << step << " query " << onQuery;
            rng = after;
        }
        for (Side* side : {&atLoad, &whenNeeded}) {
            side->table->Close();
            side->query->Close();
        }
        if (turn < changes.size()) {
            ASSERT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    EXPECT_GT(dumps, 30u);
    EXPECT_GT(rows, 50u);
    EXPECT_EQ(other->Finish(), 0);
}

TEST_F(RestructureCopyTest, CopyMadeWhenNeededShowsWhatACopyAtEveryLoadShows) {
    PlayBothWays(TKVXDataSet::RestructureCopiedAtLoad);
}

TEST_F(RestructureCopyTest, DefinitionsLeftStandingAtACloseShowWhatPuttingThemAsideShows) {
    PlayBothWays(TKVXKeptShape::KeptDefsPutAside);
}

} // namespace
