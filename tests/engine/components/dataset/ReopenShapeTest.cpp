// A query opened again on definitions unchanged since its last open takes back its default
// fields and restores the bind it noted then, without checking and binding each field again.
// Whatever that bind read and a caller can change sends the open through the general steps: a
// field renamed, moved, hidden, made read-only or required, its BLOB type changed or destroyed
// while open; the definitions changed or hidden fields asked for while closed; the table made
// again with other types by another process. Each case runs on two queries, one through the
// general steps at every open (switch fw::TDataSet::ReopenShapeChecked) and one the way now,
// and both must show the same: fields with everything a bind and a definition set, the rows,
// the dataset's components and the events a data source sees.
#include "DataSetTestSupport.h"

#include "platform/fw/BoundShapeCount.h"
#include "platform/fw/DataSource.h"
#include "support/SplitMix.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ReopenShapeTest : public DataSetTest {
protected:
    ReopenShapeTest() : DataSetTest("reopen-shape") {}
    ~ReopenShapeTest() override { fw::TDataSet::ReopenShapeChecked = false; }
};

// Every change a caller can make on the fields while open (or through a field held past the
// close), or on the definitions while closed, between two opens of the same statement.
TEST_F(ReopenShapeTest, ChangesBetweenOpensShowWhatTheGeneralStepsShow) {
    database_->Open();
    ASSERT_EQ(Exec("d_test", "create table T (ID integer, S varchar(8), F float, M memo, D date)"), "");
    for (int32_t i = 0; i < 4; ++i)
        ASSERT_EQ(Exec("d_test", "insert into T (ID, S, F, M, D) values (" + std::to_string(i) + ", 's" +
                                     std::to_string(i) + "', " + std::to_string(i) + ".5, 'memo" + std::to_string(i) +
                                     "', '0" + std::to_string(1 + i) + "/02/2026')"),
                  "");
    using Change = std::function<void(TKVXQuery&)>;
    struct Case {
        const char* name;
        Change whileOpen;
        Change whileClosed;
    };
    // A field the caller held on to past the close, changed while the dataset is closed.
    fw::TField* held = nullptr;
    auto hold = [&held](TKVXQuery& q) { held = q.Fields()[1]; };
    const std::vector<Case> cases = {
        {"nothing", nullptr, nullptr},
        {"hidden", [](TKVXQuery& q) { q.Fields()[1]->SetVisible(false); }, nullptr},
        {"read-only", [](TKVXQuery& q) { q.Fields()[2]->SetReadOnly(true); }, nullptr},
        {"required", [](TKVXQuery& q) { q.Fields()[0]->SetRequired(true); }, nullptr},
        {"renamed", [](TKVXQuery& q) { q.Fields()[0]->SetFieldName("OTHER"); }, nullptr},
        {"moved", [](TKVXQuery& q) { q.Fields()[0]->SetIndex(3); }, nullptr},
        {"destroyed", [](TKVXQuery& q) { delete q.Fields()[1]; }, nullptr},
        {"blob type",
         [](TKVXQuery& q) { static_cast<fw::TBlobField*>(q.FieldByName("M"))->SetBlobType(fw::ftBlob); }, nullptr},
        {"definition required", nullptr, [](TKVXQuery& q) { q.FieldDefs()[1]->SetRequired(true); }},
        {"definitions cleared", nullptr, [](TKVXQuery& q) { q.FieldDefs().Clear(); }},
        {"hidden fields asked for", nullptr, [](TKVXQuery& q) { q.FieldDefs().HiddenFields = true; }},
        {"another statement", nullptr, [](TKVXQuery& q) { q.SetSQLText("select ID, S from T"); }},
        {"held field hidden", hold, [&held](TKVXQuery&) { held->SetVisible(false); }},
        {"held field made read-only", hold, [&held](TKVXQuery&) { held->SetReadOnly(true); }},
    };
    const std::string sql = "select ID, S, F, M, D from T order by ID";
    const int64_t restoresBefore = fw::BoundShapeRestores.load();
    for (const Case& c : cases) {
        std::vector<std::string> transcripts[2];
        for (int way = 0; way < 2; ++way) {
            fw::TDataSet::ReopenShapeChecked = way == 0;
            WatchedQuery w(&owner_, "d_test");
            std::vector<std::string>& out = transcripts[way];
            // Opened twice so that the second open takes back what the first made; the change
            // comes on that open; then two opens more.
            out.push_back(ReopenWatched(w, sql, nullptr));
            out.push_back(ReopenWatched(w, sql, nullptr));
            try {
                if (c.whileOpen) c.whileOpen(w.query);
                out.push_back("changed\n" + ShowWatched(w));
            } catch (const std::exception& e) {
                out.push_back(std::string("change error ") + e.what());
            }
            out.push_back(ReopenWatched(w, sql, c.whileClosed));
            out.push_back(ReopenWatched(w, sql, nullptr));
            w.query.Close();
            out.push_back("closed components " + std::to_string(w.query.ComponentCount()) + " log" + w.log);
        }
        EXPECT_TRUE(SameTranscripts(transcripts[0], transcripts[1])) << c.name;
        EXPECT_EQ(transcripts[1][2].find("error"), std::string::npos) << c.name << ": " << transcripts[1][2];
    }
    // The way now restored noted binds (at least at the second and the last open of each case).
    EXPECT_GE(fw::BoundShapeRestores.load() - restoresBefore, static_cast<int64_t>(2 * cases.size()));
    database_->Close();
}

// Statements opened again and again while another process adds columns to their table, drops
// it and makes it again under the same names with other types and sizes: each open shows the
// table as it is now, both ways.
TEST_F(ReopenShapeTest, OpensAfterAnotherProcessRemadeTheTableShowItAsItIs) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table B (K integer, V varchar(6))"), "");
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(Exec("setup", "insert into B (K, V) values (" + std::to_string(k) + ", 'v" + std::to_string(k) + "')"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> changes = {
        "alter table B add (W varchar(4))",
        "drop table B",
        "create table B (K integer, V integer)",
        "insert into B (K, V) values (1, 11)",
        "alter table B modify (V float)",
        "drop table B",
        "create table B (V varchar(9), K integer)",
        "insert into B (V, K) values ('nine', 9)",
        "alter table B modify (V varchar(12))",
        "drop table B",
        "create table B (K integer, V memo)",
        "insert into B (K, V) values (2, 'memo two')",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    const std::vector<std::string> texts = {"select * from B", "select V, K from B order by K",
                                            "select K, V as W from B where K < 5"};
    // One query per text and way, kept from open to open.
    std::map<std::string, std::unique_ptr<WatchedQuery>> ways[2];
    const int64_t restoresBefore = fw::BoundShapeRestores.load();
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 3, [&](const std::string& sql, size_t turn) {
        std::string shown[2];
        for (int way = 0; way < 2; ++way) {
            fw::TDataSet::ReopenShapeChecked = way == 0;
            std::unique_ptr<WatchedQuery>& w = ways[way][sql];
            if (!w) w = std::make_unique<WatchedQuery>(&owner_, "mine");
            shown[way] = ReopenWatched(*w, sql, nullptr);
        }
        EXPECT_EQ(shown[1], shown[0]) << sql << " (turn " << turn << ")";
        return shown[1];
    });
    fw::TDataSet::ReopenShapeChecked = false;
    EXPECT_GT(fw::BoundShapeRestores.load() - restoresBefore, 40);
    EXPECT_GT(seen.rows, 300u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    for (auto& way : ways) way.clear();
    database->Close();
}

} // namespace
