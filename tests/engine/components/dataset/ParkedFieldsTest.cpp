// Default fields a close keeps stay parked as they stand (out of the fields and the components,
// still naming the dataset) and the next open of the same shape takes them back without a step
// per field. Every case runs on two queries, one whose close unbinds each kept field and whose
// open joins them again one by one (switch fw::TDataSet::FieldsKeptUnparked) and one the way
// now, and both must show the same: fields with what a bind and a definition set, the rows, the
// dataset's components and what a data source hears; also on random statements and rows while
// another process changes and remakes the table between them.
#include "DataSetTestSupport.h"

#include "platform/fw/DataSource.h"
#include "support/SplitMix.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ParkedFieldsTest : public DataSetTest {
protected:
    ParkedFieldsTest() : DataSetTest("parked-fields") {}
    ~ParkedFieldsTest() override { fw::TDataSet::FieldsKeptUnparked = false; }
};

// What a caller can do to the fields while open (or to a field held past the close), to the
// dataset's components, or to the definitions while closed, between opens of one statement.
TEST_F(ParkedFieldsTest, ChangesBetweenOpensShowWhatUnparkedFieldsShow) {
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
        const char* sql;
        Change whileOpen;
        Change whileClosed;
    };
    fw::TField* held = nullptr;
    auto hold = [&held](TKVXQuery& q) { held = q.Fields()[1]; };
    // A component of the dataset's own, joining while closed (it hears nothing) or listening.
    std::unique_ptr<fw::TComponent> listener;
    const char* wide = "select ID, S, F, M, D from T order by ID";
    const std::vector<Case> cases = {
        {"nothing", wide, nullptr, nullptr},
        {"one field", "select S from T where ID = 2", nullptr, nullptr},
        {"labelled", wide, [](TKVXQuery& q) { q.Fields()[3]->SetDisplayLabel("memo"); }, nullptr},
        {"named", wide, [](TKVXQuery& q) { q.Fields()[0]->SetName("IdField"); }, nullptr},
        {"hidden", wide, [](TKVXQuery& q) { q.Fields()[1]->SetVisible(false); }, nullptr},
        {"renamed", wide, [](TKVXQuery& q) { q.Fields()[0]->SetFieldName("OTHER"); }, nullptr},
        {"moved", wide, [](TKVXQuery& q) { q.Fields()[0]->SetIndex(3); }, nullptr},
        {"destroyed", wide, [](TKVXQuery& q) { delete q.Fields()[1]; }, nullptr},
        {"component joined while open", wide, [](TKVXQuery& q) { new fw::TComponent(&q); }, nullptr},
        {"component joined while closed", wide, nullptr, [](TKVXQuery& q) { new fw::TComponent(&q); }},
        {"listened to", wide,
         [&listener](TKVXQuery& q) {
             listener = std::make_unique<fw::TComponent>(nullptr);
             q.FreeNotification(listener.get());
         },
         nullptr},
        {"definitions cleared", wide, nullptr, [](TKVXQuery& q) { q.FieldDefs().Clear(); }},
        {"hidden fields asked for", wide, nullptr, [](TKVXQuery& q) { q.FieldDefs().HiddenFields = true; }},
        {"another statement", wide, nullptr, [](TKVXQuery& q) { q.SetSQLText("select F, ID from T"); }},
        {"held field hidden", wide, hold, [&held](TKVXQuery&) { held->SetVisible(false); }},
        {"held field made required", wide, hold, [&held](TKVXQuery&) { held->SetRequired(true); }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> transcripts[2];
        for (int way = 0; way < 2; ++way) {
            fw::TDataSet::FieldsKeptUnparked = way == 0;
            WatchedQuery w(&owner_, "d_test");
            std::vector<std::string>& out = transcripts[way];
            out.push_back(ReopenWatched(w, c.sql, nullptr));
            out.push_back(ReopenWatched(w, c.sql, nullptr));
            // The way now parks the fields at a close and takes the same objects back.
            fw::TField* first = w.query.FieldCount() > 0 ? w.query.Fields()[0] : nullptr;
            w.query.Close();
            if (way == 1) {
                EXPECT_EQ(first->Owner(), &w.query) << c.name;
            }
            w.query.Open();
            EXPECT_TRUE(w.query.FieldCount() > 0 && w.query.Fields()[0] == first) << c.name;
            try {
                if (c.whileOpen) c.whileOpen(w.query);
                out.push_back("changed\n" + ShowWatched(w));
            } catch (const std::exception& e) {
                out.push_back(std::string("change error ") + e.what());
            }
            out.push_back(ReopenWatched(w, c.sql, c.whileClosed));
            out.push_back(ReopenWatched(w, c.sql, nullptr));
            out.push_back(ReopenWatched(w, c.sql, nullptr));
            w.query.Close();
            out.push_back("closed components " + std::to_string(w.query.ComponentCount()) + " log" + w.log);
            if (listener) {
                w.query.RemoveFreeNotification(listener.get());
                listener.reset();
            }
        }
        EXPECT_TRUE(SameTranscripts(transcripts[0], transcripts[1])) << c.name;
        EXPECT_EQ(transcripts[1][2].find("error"), std::string::npos) << c.name << ": " << transcripts[1][2];
    }
    database_->Close();
}

// Random statements over random rows, each kept query opened again and again, while another
// process inserts, deletes, alters, drops and remakes the table between them: both ways show the
// same rows, fields and errors.
TEST_F(ParkedFieldsTest, RandomStatementsWhileAnotherProcessChangesTheTable) {
    quortest::SplitMix rng(45);
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table R (K integer, V varchar(6), A float)"), "");
        for (int k = 0; k < 30; ++k)
            ASSERT_EQ(Exec("setup", "insert into R (K, V, A) values (" + std::to_string(k) + ", 'v" +
                                        std::to_string(rng.Next() % 97) + "', " + std::to_string(rng.Next() % 50) +
                                        ".25)"),
                      "");
        setup->Close();
    }
    std::vector<std::string> changes;
    for (int n = 0; n < 14; ++n) {
        switch (rng.Next() % 5) {
        case 0:
            changes.push_back("insert into R (K, V, A) values (" + std::to_string(100 + n) + ", 'n" + std::to_string(n) +
                              "', " + std::to_string(n) + ".5)");
            break;
        case 1: changes.push_back("delete from R where K < " + std::to_string(rng.Next() % 20)); break;
        case 2: changes.push_back("update R set V = 'u" + std::to_string(n) + "' where K > " + std::to_string(n)); break;
        default: break;
        }
        if (n == 4) changes.push_back("alter table R add (W varchar(4))");
        if (n == 8) {
            changes.push_back("drop table R");
            changes.push_back("create table R (V varchar(9), K integer, A integer)");
            changes.push_back("insert into R (V, K, A) values ('nine', 9, 3)");
        }
        if (n == 11) changes.push_back("alter table R modify (V varchar(12))");
    }
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    std::vector<std::string> texts;
    const char* lists[] = {"*", "K", "V, K", "K, V, A", "A, V as X"};
    for (int t = 0; t < 6; ++t) {
        std::string sql = std::string("select ") + lists[rng.Next() % 5] + " from R";
        if (rng.Next() % 2) sql += " where K < " + std::to_string(rng.Next() % 40);
        if (rng.Next() % 2) sql += " order by K";
        texts.push_back(sql);
    }
    std::map<std::string, std::unique_ptr<WatchedQuery>> ways[2];
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 2, [&](const std::string& sql, size_t turn) {
        std::string shown[2];
        for (int way = 0; way < 2; ++way) {
            fw::TDataSet::FieldsKeptUnparked = way == 0;
            std::unique_ptr<WatchedQuery>& w = ways[way][sql];
            if (!w) w = std::make_unique<WatchedQuery>(&owner_, "mine");
            shown[way] = ReopenWatched(*w, sql, nullptr);
        }
        EXPECT_EQ(shown[1], shown[0]) << sql << " (turn " << turn << ")";
        return shown[1];
    });
    fw::TDataSet::FieldsKeptUnparked = false;
    EXPECT_GT(seen.rows, 200u);
    EXPECT_EQ(other->Finish(), 0);
    for (auto& way : ways) way.clear();
    database->Close();
}

} // namespace
