// A reopen of a query whose result has the shape of its last open takes back the kept definitions
// of the same generation of shown fields in one step, and an open of a dataset no data source
// watches makes its one-record ring and reads ahead without the general buffer-count steps. Two
// queries run the same random steps, one through the general steps at every open (switches
// TKVXKeptShape::OpenInSteps, fw::ReopenInSteps) and one the way now, beside a new query made for
// each step: statements of the same shape and of others, empty results and errors, fields of the
// caller's own given and taken away, a data source attached now and then, while another process
// adds columns and makes a table again with other types. The kept queries must show the same
// fields, state, rows and events; the new query the same state and rows. The same steps run again
// with only the read-ahead of a one-record ring through GetNextRecord as before (switch
// fw::OpenReadsAheadThroughWalk) against the open's own steps for it, and with only a close that
// puts the definitions it keeps aside at once (switch TKVXKeptShape::KeptDefsPutAside) against one
// that leaves them standing for the next open.
#include "DataSetTestSupport.h"

#include "engine/components/dataset/KVXKeptShape.h"
#include "platform/fw/DataSet.h"
#include "platform/fw/BoundShapeCount.h"
#include "support/SplitMix.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ReopenKeptTest : public DataSetTest {
protected:
    ReopenKeptTest() : DataSetTest("reopen-kept") {}
    ~ReopenKeptTest() override {
        InSteps(false);
        fw::OpenReadsAheadThroughWalk = false;
        TKVXKeptShape::KeptDefsPutAside = false;
    }

    static void InSteps(bool on) {
        TKVXKeptShape::OpenInSteps = on;
        fw::ReopenInSteps = on;
    }

    // Two kept queries run the same random steps, the first with `former` on, beside a new query
    // made for each step (see the file's head).
    void PlayReopens(const std::function<void(bool)>& former);

    // The engine's and the extended field definitions as a caller reads them.
    static std::string EngineDefsText(TKVXQuery& q) {
        std::string out = "engine";
        TKVXFieldDefs& engine = q.EngineFieldDefs();
        for (int32_t i = 0; i < engine.Count(); ++i)
            out += " " + engine.Items(i)->Name + ":" + std::to_string(engine.Items(i)->Size);
        out += " adv";
        TKVXAdvFieldDefs& adv = q.AdvFieldDefs();
        for (int32_t i = 0; i < adv.Count(); ++i)
            out += " " + adv.Items(i)->Name + ":" + std::to_string(adv.Items(i)->FieldType) + ":" +
                   std::to_string(adv.Items(i)->Size);
        return out + "\n";
    }

    // What a caller sees of an open query before moving: state, ends, count, the current row
    // (read through FieldByName), then every row back and forth.
    static std::string OpenState(TKVXQuery& q) {
        std::string out = "state " + std::to_string(q.State()) + " bof " + std::to_string(q.Bof()) + " eof " +
                          std::to_string(q.Eof()) + " empty " + std::to_string(q.IsEmpty()) + " count " +
                          std::to_string(q.RecordCount()) + " recno " + std::to_string(q.RecNo()) + " row";
        for (int i = 0; i < q.FieldCount(); ++i) {
            fw::TField* f = q.FieldByName(q.Fields()[i]->FieldName());
            out += " " + (f->IsNull() ? std::string("NULL") : f->AsString());
        }
        out += "\n";
        std::string rows;
        for (q.First(); !q.Eof(); q.Next()) rows += RowText(q) + "\n";
        for (q.Last(); !q.Bof(); q.Prior()) rows += "<" + RowText(q);
        return out + rows + "\n";
    }
};

TEST_F(ReopenKeptTest, ReopensShowWhatTheGeneralStepsAndANewQueryShow) { PlayReopens(InSteps); }

TEST_F(ReopenKeptTest, ReadAheadOfTheOneRecordRingShowsWhatTheWalkShows) {
    PlayReopens([](bool on) { fw::OpenReadsAheadThroughWalk = on; });
}

TEST_F(ReopenKeptTest, DefinitionsLeftStandingAtACloseShowWhatPuttingThemAsideShows) {
    PlayReopens([](bool on) { TKVXKeptShape::KeptDefsPutAside = on; });
}

void ReopenKeptTest::PlayReopens(const std::function<void(bool)>& former) {
    const std::string file = Path("kept.kvx");
    comptest::MakeDatabase(file);
    {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table H (ID integer, CUSTOMER varchar(12), AMOUNT float, D date)"), "");
        ASSERT_EQ(Exec("setup", "create unique index HI on H (ID)"), "");
        for (int32_t i = 0; i < 10; ++i)
            ASSERT_EQ(Exec("setup", "insert into H (ID, CUSTOMER, AMOUNT, D) values (" + std::to_string(i) +
                                        ", 'c" + std::to_string(i % 4) + "', " + std::to_string(i) + ".25, '0" +
                                        std::to_string(1 + i % 9) + "/03/2026')"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "alter table H add (N integer default 3)",
        "insert into H (ID, CUSTOMER) values (20, 'late')",
        "alter table H add (CUSTOMER2 varchar(4))",
        "drop table H",
        "create table H (ID integer, CUSTOMER integer, AMOUNT varchar(6), D float)",
        "create unique index HI on H (ID)",
        "insert into H (ID, CUSTOMER, AMOUNT, D) values (1, 11, 'a', 1.5)",
        "insert into H (ID, CUSTOMER, AMOUNT, D) values (2, 22, 'b', 2.5)",
    };
    const std::vector<std::string> texts = {
        "select CUSTOMER from H where ID = :n",
        "select CUSTOMER from H where ID = :n",
        "select ID, CUSTOMER, AMOUNT from H where ID = :n",
        "select * from H where ID < :n order by ID",
        "select AMOUNT as CUSTOMER, ID from H where ID = :n",
        "select nosuch from H where ID = :n",
    };
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    // Index 0 runs the general steps, 1 the way now.
    std::unique_ptr<TKVXQuery> kept[2];
    std::string events[2];
    for (int way = 0; way < 2; ++way) {
        kept[way] = std::make_unique<TKVXQuery>(&owner_);
        kept[way]->SetDatabaseName("mine");
        std::string& log = events[way];
        kept[way]->BeforeOpen = [&log](fw::TDataSet*) { log += " bo"; };
        kept[way]->AfterOpen = [&log](fw::TDataSet*) { log += " ao"; };
        kept[way]->BeforeClose = [&log](fw::TDataSet*) { log += " bc"; };
        kept[way]->AfterClose = [&log](fw::TDataSet*) { log += " ac"; };
        kept[way]->BeforeScroll = [&log](fw::TDataSet*) { log += " bs"; };
        kept[way]->AfterScroll = [&log](fw::TDataSet*) { log += " as"; };
    }
    std::unique_ptr<fw::TDataSource> sources[2];
    // Whether the kept queries hold fields of the caller's own (both do alike).
    bool ownFields = false;
    quortest::SplitMix rng(81);
    size_t rows = 0, errors = 0, own = 0, empty = 0;
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (int step = 0; step < 30; ++step) {
            const std::string& sql = texts[rng.Next() % texts.size()];
            const int32_t n = static_cast<int32_t>(rng.Next() % 14) - 1;
            const int choice = static_cast<int>(rng.Next() % 10);
            std::string shown[2];
            for (int way = 0; way < 2; ++way) {
                former(way == 0);
                TKVXQuery& q = *kept[way];
                std::string& out = shown[way];
                try {
                    q.Close();
                    out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                           std::to_string(q.ComponentCount()) + " active " + std::to_string(q.Active()) + "\n";
                    q.SetSQLText(sql);
                    q.ParamByName("n")->SetAsInteger(n);
                    if (choice == 0 && q.FieldCount() == 0 && sql.find("nosuch") == std::string::npos) {
                        // Fields of the caller's own, one per definition.
                        CreateDefinedFields(q);
                        ownFields = true;
                        out += "own fields\n";
                    } else if (choice == 1 && q.FieldCount() > 0) {
                        q.DestroyFields();
                        ownFields = false;
                        out += "own fields gone\n";
                    } else if (choice == 2) {
                        // A data source comes or goes: the ring is made through the general steps
                        // while one watches.
                        if (sources[way]) sources[way].reset();
                        else {
                            sources[way] = std::make_unique<fw::TDataSource>(&owner_);
                            sources[way]->SetDataSet(&q);
                        }
                    }
                    if (choice == 5) out += "closed " + EngineDefsText(q);
                    q.Open();
                    for (int k = 0; k < q.FieldDefs().Count(); ++k) {
                        const fw::TFieldDef* def = q.FieldDefs()[k];
                        out += "def " + def->Name() + " t" + std::to_string(def->DataType()) + " s" +
                               std::to_string(def->Size()) + " no" + std::to_string(def->FieldNo()) + "\n";
                    }
                    // Now and then the engine's definitions as a caller asks for them (which hands
                    // them out, so that the next open loads them anew).
                    if (choice == 4) out += EngineDefsText(q);
                    for (int i = 0; i < q.FieldCount(); ++i) out += ReopenFieldText(q.Fields()[i]) + "\n";
                    out += OpenState(q);
                    if (choice == 3 && q.FieldCount() > 0) q.Fields()[0]->SetDisplayLabel("label");
                } catch (const std::exception& e) {
                    out += std::string("error ") + e.what() + " fields " + std::to_string(q.FieldCount()) +
                           " active " + std::to_string(q.Active()) + "\n";
                }
                out += "events" + events[way] + "\n";
                events[way].clear();
            }
            former(false);
            ASSERT_EQ(shown[1], shown[0]) << "turn " << turn << " step " << step << ": " << sql;
            own += shown[1].find("own fields\n") != std::string::npos ? 1 : 0;
            // A new query of the same statement shows the same state and rows (as the kept ones do
            // when they make their fields from the result).
            if (ownFields) continue;
            std::string fresh;
            {
                TKVXQuery q(&owner_);
                q.SetDatabaseName("mine");
                q.SetSQLText(sql);
                q.ParamByName("n")->SetAsInteger(n);
                try {
                    q.Open();
                    fresh = OpenState(q);
                } catch (const std::exception& e) {
                    fresh = std::string("error ") + e.what();
                }
            }
            if (fresh.rfind("error ", 0) == 0) {
                EXPECT_NE(shown[1].find(fresh), std::string::npos) << shown[1];
                ++errors;
            } else {
                EXPECT_NE(shown[1].find(fresh), std::string::npos) << "turn " << turn << " step " << step << ": "
                                                                   << sql << "\n" << shown[1] << "---\n" << fresh;
                rows += static_cast<size_t>(std::count(fresh.begin(), fresh.end(), '|'));
                empty += fresh.find("empty 1") != std::string::npos ? 1 : 0;
            }
        }
        if (turn < changes.size()) {
            ASSERT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    for (int way = 0; way < 2; ++way) {
        sources[way].reset();
        kept[way]->Close();
    }
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
    // The steps read rows, found none and failed, and gave the caller's own fields.
    EXPECT_GT(rows, 150u);
    EXPECT_GT(empty, 10u);
    EXPECT_GT(errors, 10u);
    EXPECT_GT(own, 3u);
}

// A program's way with a new query per statement: each step makes a new query, opens it, reads
// it and lets it go, with the default fields a query that went parked and the definitions it kept
// passed on to the next query made, beside the same steps with nothing passed on (switches
// fw::TDataSet::ParkedFieldsGoWithDataSet, TKVXDataSet::KeptDefsGoWithDataSet). Texts of other
// fields follow each other; now and then a caller keeps a field past the close and writes a
// setting through it, makes fields of its own, reads or changes the engine's definitions, or runs
// a text that fails; another process alters the table and makes it again with other types. Both ways must show the same fields,
// definitions, state, rows and events.
TEST_F(ReopenKeptTest, NewQueriesPerCallShowWhatTheyShowWithNothingPassedOn) {
    const std::string file = Path("percall.kvx");
    comptest::MakeDatabase(file);
    {
        auto setup = OpenDatabase(file, "setup");
        ASSERT_EQ(Exec("setup", "create table H (ID integer, CUSTOMER varchar(12), AMOUNT float, NOTE blob)"), "");
        ASSERT_EQ(Exec("setup", "create unique index HI on H (ID)"), "");
        for (int32_t i = 0; i < 10; ++i)
            ASSERT_EQ(Exec("setup", "insert into H (ID, CUSTOMER, AMOUNT) values (" + std::to_string(i) + ", 'c" +
                                        std::to_string(i % 4) + "', " + std::to_string(i) + ".5)"),
                      "");
        ASSERT_EQ(Exec("setup", "update H set NOTE = 'note' where ID < 4"), "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "alter table H add (N integer default 3)",
        "drop table H",
        "create table H (ID integer, CUSTOMER integer, AMOUNT varchar(30), NOTE varchar(2))",
        "create unique index HI on H (ID)",
        "insert into H (ID, CUSTOMER, AMOUNT, NOTE) values (1, 11, 'a', 'x')",
        "insert into H (ID, CUSTOMER, AMOUNT, NOTE) values (2, 22, 'b', NULL)",
    };
    const std::vector<std::string> texts = {
        "select CUSTOMER from H where ID = :n",
        "select CUSTOMER from H where ID = :n",
        "select AMOUNT from H where ID = :n",
        "select ID, CUSTOMER from H where ID = :n",
        "select CUSTOMER as AMOUNT, ID from H where ID < :n order by ID",
        "select * from H where ID < :n order by ID",
        "select NOTE, ID from H where ID >= :n order by ID",
        "select nosuch from H where ID = :n",
    };
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file, "mine");
    const auto passOn = [](bool on) {
        fw::TDataSet::ParkedFieldsGoWithDataSet = !on;
        TKVXDataSet::KeptDefsGoWithDataSet = !on;
    };
    quortest::SplitMix rng(57);
    size_t rows = 0, errors = 0, written = 0;
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (int step = 0; step < 40; ++step) {
            const std::string& sql = texts[rng.Next() % texts.size()];
            const int32_t n = static_cast<int32_t>(rng.Next() % 12) - 1;
            const int choice = static_cast<int>(rng.Next() % 8);
            std::string shown[2];
            // Index 0 passes nothing on; 1 passes on what the query before it left.
            for (int way = 0; way < 2; ++way) {
                passOn(way == 1);
                std::string& out = shown[way];
                std::string log;
                try {
                    TKVXQuery q(&owner_);
                    q.BeforeOpen = [&log](fw::TDataSet*) { log += " bo"; };
                    q.AfterOpen = [&log](fw::TDataSet*) { log += " ao"; };
                    q.BeforeClose = [&log](fw::TDataSet*) { log += " bc"; };
                    q.AfterClose = [&log](fw::TDataSet*) { log += " ac"; };
                    q.AfterScroll = [&log](fw::TDataSet*) { log += " as"; };
                    q.SetDatabaseName("mine");
                    q.SetSQLText(sql);
                    q.ParamByName("n")->SetAsInteger(n);
                    if (choice == 0 && sql.find("nosuch") == std::string::npos) {
                        // Fields of the caller's own, one per definition.
                        CreateDefinedFields(q);
                        out += "own fields\n";
                    }
                    q.Open();
                    for (int k = 0; k < q.FieldDefs().Count(); ++k) {
                        const fw::TFieldDef* def = q.FieldDefs()[k];
                        out += "def " + def->Name() + " t" + std::to_string(def->DataType()) + " s" +
                               std::to_string(def->Size()) + "\n";
                    }
                    out += "components " + std::to_string(q.ComponentCount()) + "\n";
                    // The engine's definitions as a caller reads them, or changes them.
                    if (choice == 3) out += EngineDefsText(q);
                    if (choice == 4 && q.EngineFieldDefs().Count() > 0) q.EngineFieldDefs().Items(0)->Size += 1;
                    for (int i = 0; i < q.FieldCount(); ++i)
                        out += ReopenFieldText(q.Fields()[i]) + " tag" + std::to_string(q.Fields()[i]->Tag) + "\n";
                    out += OpenState(q);
                    fw::TField* held = q.FieldCount() > 0 ? q.Fields()[q.FieldCount() - 1] : nullptr;
                    q.Close();
                    // A field held past the close, written through: it must not reach the next query.
                    if (choice == 1 && held) {
                        held->SetDisplayLabel("held");
                        ++written;
                    } else if (choice == 2 && held) {
                        held->Tag = 7;
                        ++written;
                    }
                    out += "closed fields " + std::to_string(q.FieldCount()) + " components " +
                           std::to_string(q.ComponentCount()) + "\n";
                } catch (const std::exception& e) {
                    out += std::string("error ") + e.what() + "\n";
                }
                out += "events" + log + "\n";
            }
            passOn(true);
            ASSERT_EQ(shown[1], shown[0]) << "turn " << turn << " step " << step << ": " << sql;
            rows += static_cast<size_t>(std::count(shown[1].begin(), shown[1].end(), '|'));
            errors += shown[1].find("error ") != std::string::npos ? 1 : 0;
        }
        if (turn < changes.size()) {
            ASSERT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
    // The steps read rows, failed, and wrote through fields held past their query's close.
    EXPECT_GT(rows, 200u);
    EXPECT_GT(errors, 10u);
    EXPECT_GT(written, 10u);
}

} // namespace
