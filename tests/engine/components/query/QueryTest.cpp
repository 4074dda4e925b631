// The query component on a real database file: parameters found in the text (a quoted colon is
// none), the refusals of empty and one-character texts, prepared and unprepared runs and their
// rows affected, parameter values reaching the engine with their types, reopen and refresh
// running the statements again, the master data source, and the result's read-only answer.
// Then the whole path under load: ten thousand parameterised inserts that survive a reopen, and
// a multi-row change failing part-way in and out of a user transaction.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "platform/fw/DataSource.h"
#include "support/EngineErrors.h"

#include <string>
#include <vector>

using namespace dstest;

namespace {

class QueryTest : public DataSetTest {
protected:
    QueryTest() : DataSetTest("query") {}

    std::unique_ptr<TKVXQuery> Query(const std::string& sql) {
        auto q = std::make_unique<TKVXQuery>(&owner_);
        q->SetDatabaseName("d_test");
        q->SetSQLText(sql);
        return q;
    }

    void Exec(const std::string& sql) { Query(sql)->ExecSQL(); }

    // Every row of an opened query, fields as text joined by "|" ("NULL" for null).
    static std::vector<std::string> Rows(TKVXQuery& q) {
        std::vector<std::string> rows;
        for (q.First(); !q.Eof(); q.Next()) {
            std::string row;
            for (int i = 0; i < q.FieldCount(); ++i) {
                if (i) row += "|";
                fw::TField* f = q.Fields()[i];
                row += f->IsNull() ? "NULL" : f->AsString();
            }
            rows.push_back(row);
        }
        return rows;
    }

    std::vector<std::string> Select(const std::string& sql) {
        auto q = Query(sql);
        q->Open();
        return Rows(*q);
    }

    // T: ID integer, NAME string(20), N integer NOT NULL with a unique index on N.
    void MakeT(const std::vector<std::pair<int, int>>& rows) {
        auto t = Table("T");
        t->FieldDefs().Add("ID", fw::ftInteger);
        t->FieldDefs().Add("NAME", fw::ftString, 20);
        t->FieldDefs().Add("N", fw::ftInteger, 0, true);
        t->IndexDefs().Add("IX_N", "N", fw::ixUnique);
        t->CreateTable();
        t->Open();
        for (const auto& [id, n] : rows) t->AppendRecord({id, "row" + std::to_string(id), n});
    }
};

TEST_F(QueryTest, ParametersAreTheColonNamesOutsideDoubleQuotes) {
    MakeT({{1, 1}, {2, 2}});
    Exec("insert into T (ID, NAME, N) values (3, ':', 3)");
    auto q = Query("select ID from T\r\nwhere NAME = \":\" or ID = :id");
    ASSERT_EQ(q->ParamCount(), 1);
    EXPECT_EQ(q->Params()[0]->Name(), "id");
    EXPECT_NE(q->Text().find("\":\""), std::string::npos);
    q->ParamByName("id")->SetAsInteger(1);
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"1", "3"}));
    EXPECT_THROW(q->ParamByName("nope"), fw::Exception);
}

// A new text makes its own parameters, each of the query's list, and keeps the value, type and
// binding of a parameter of the same name (any letter case) from the text before.
TEST_F(QueryTest, ANewTextKeepsTheValuesOfSameNamedParameters) {
    MakeT({{1, 10}, {2, 20}, {3, 30}});
    auto q = Query("select ID from T where N > :n and ID < :top");
    q->ParamByName("n")->SetAsInteger(15);
    q->ParamByName("top")->SetAsInteger(3);
    q->ParamByName("top")->ParamType = fw::ptInput;
    q->SetSQLText("select ID from T where ID <= :TOP and N <> :skip");
    ASSERT_EQ(q->ParamCount(), 2);
    EXPECT_EQ(q->Params()[0]->Name(), "top") << "the kept parameter's own spelling comes with its value";
    EXPECT_EQ(q->Params()[0]->DataType(), fw::ftInteger);
    EXPECT_EQ(q->Params()[0]->AsInteger(), 3);
    EXPECT_TRUE(q->Params()[0]->Bound());
    EXPECT_EQ(q->Params()[0]->ParamType, fw::ptInput);
    EXPECT_EQ(q->Params()[1]->Name(), "skip");
    EXPECT_TRUE(q->Params()[1]->IsNull());
    EXPECT_FALSE(q->Params()[1]->Bound());
    for (int k = 0; k < q->ParamCount(); ++k) EXPECT_EQ(q->Params()[k]->Collection(), &q->Params());
    q->ParamByName("skip")->SetAsInteger(20);
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"1", "3"}));
}

TEST_F(QueryTest, TheFieldsAreTheSelectList) {
    MakeT({{1, 10}, {2, 20}});
    struct Case {
        const char* sql;
        const char* names;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"select NAME, ID from T", "NAME,ID", {"row1|1", "row2|2"}},
        {"select N, ID as KEYNO from T where ID > 1", "N,KEYNO", {"20|2"}},
        {"select min(N) as LO, count(*) as C from T", "LO,C", {"10|2"}},
        {"select ID, count(*) as C from T group by ID", "ID,C", {"1|1", "2|1"}},
    };
    for (const Case& c : cases) {
        auto q = Query(c.sql);
        q->Open();
        std::string names;
        for (int i = 0; i < q->FieldCount(); ++i) names += (i ? "," : "") + q->Fields()[i]->FieldName();
        EXPECT_EQ(names, c.names) << c.sql;
        EXPECT_EQ(Rows(*q), c.rows) << c.sql;
    }
}

TEST_F(QueryTest, TextsWithoutAStatementAreRefused) {
    auto q = Query("x");
    EXPECT_EQ(quortest::NativeErrorOf([&] { q->Prepare(); }), kKVXErrShortSQL);
    EXPECT_FALSE(q->Prepared());
    EXPECT_EQ(q->UsageFlags(), 0) << "a failed prepare leaves the database detached";
    auto empty = Query("");
    EXPECT_EQ(quortest::NativeErrorOf([&] { empty->Open(); }), kKVXErrNoSQLLines);
    EXPECT_EQ(quortest::NativeErrorOf([&] { empty->ExecSQL(); }), kKVXErrNoSQLLines);
}

TEST_F(QueryTest, ExecSQLLeavesTheQueryAsItFoundItWithItsRowsAffected) {
    MakeT({});
    auto q = Query("insert into T (ID, N) values (:id, :n)");
    EXPECT_EQ(q->RowsAffected(), -1);
    q->ParamByName("id")->SetAsInteger(1);
    q->ParamByName("n")->SetAsInteger(1);
    q->ExecSQL();
    EXPECT_FALSE(q->Prepared());
    EXPECT_EQ(q->UsageFlags(), 0);
    EXPECT_EQ(q->RowsAffected(), 1);

    // Prepared: it stays prepared, attached and with its values when the same text comes again.
    auto u = Query("update T set N = N + :d");
    u->Prepare();
    u->ParamByName("d")->SetAsInteger(10);
    u->SetSQLText("update T set N = N + :d");
    EXPECT_TRUE(u->Prepared());
    EXPECT_EQ(u->ParamByName("d")->AsInteger(), 10);
    u->ExecSQL();
    u->ExecSQL();
    EXPECT_TRUE(u->Prepared());
    EXPECT_EQ(u->RowsAffected(), 1);
    EXPECT_EQ(Select("select N from T"), (std::vector<std::string>{"21"}));
    u->UnPrepare();
    EXPECT_EQ(u->RowsAffected(), 1);
    EXPECT_EQ(u->UsageFlags(), 0);
}

TEST_F(QueryTest, OpenRunsTheStatementsAgainWithTheCurrentValues) {
    MakeT({{1, 10}, {2, 20}, {3, 30}});
    auto q = Query("select ID from T where N > :n");
    q->Prepare();
    q->ParamByName("n")->SetAsInteger(15);
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(quortest::NativeErrorOf([&] { q->Prepare(); }), kKVXErrPrepareOpenDataSet);
    q->Close();
    EXPECT_TRUE(q->Prepared()) << "Close keeps an explicitly prepared query prepared";
    q->ParamByName("n")->SetAsInteger(25);
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"3"}));

    // Refresh of a read-only result runs it again and shows rows added meanwhile.
    Exec("insert into T (ID, N) values (4, 40)");
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"3"}));
    q->Refresh();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"3", "4"}));

    // A different text closes and unprepares the open query.
    q->SetSQLText("select count(*) from T");
    EXPECT_FALSE(q->Active());
    EXPECT_FALSE(q->Prepared());
    EXPECT_EQ(q->ParamCount(), 0);
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"4"}));

    // Closing the database component closes and unprepares its queries before the connection
    // goes; the next open connects again.
    database_->Close();
    EXPECT_FALSE(q->Active());
    EXPECT_FALSE(q->Prepared());
    EXPECT_EQ(q->UsageFlags(), 0);
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"4"}));

    // So does closing "TEMP", where the result table lives.
    TKVXDatabase* temp = KVXDefaultSession().FindDatabase("TEMP");
    ASSERT_NE(temp, nullptr);
    temp->Close();
    EXPECT_FALSE(q->Active());
    EXPECT_FALSE(q->Prepared());
    q->Open();
    EXPECT_EQ(Rows(*q), (std::vector<std::string>{"4"}));

    // A text whose last statement has no result cannot be opened, but it ran.
    auto insert = Query("insert into T (ID, N) values (5, 50)");
    EXPECT_EQ(quortest::NativeErrorOf([&] { insert->Open(); }), 20001);
    EXPECT_EQ(Select("select count(*) from T"), (std::vector<std::string>{"5"}));
}

// Refresh of a read-only query runs its statement again and makes the first row current, with
// or without a grid showing several rows (the grid shows the first rows, the first one active).
TEST_F(QueryTest, RefreshOfAReadOnlyQueryMakesTheFirstRowCurrentWhateverAGridShows) {
    std::vector<std::pair<int, int>> rows;
    for (int id = 1; id <= 12; ++id) rows.push_back({id, id * 10});
    MakeT(rows);
    int added = 12;
    for (const int shown : {1, 2, 5, 12, 20}) {
        for (const int before : {1, 4, 12}) {
            SCOPED_TRACE("rows shown " + std::to_string(shown) + ", current row " + std::to_string(before));
            auto q = Query("select ID from T order by ID");
            q->SetReadOnly(true);
            fw::TDataSource source;
            fw::TDataLink grid;
            grid.SetBufferCount(shown);
            grid.SetDataSource(&source);
            source.SetDataSet(q.get());
            q->Open();
            q->MoveBy(before - 1);
            ASSERT_EQ(q->FieldByName("ID")->AsInteger(), before);
            ++added;
            Exec("insert into T (ID, N) values (" + std::to_string(added) + ", " + std::to_string(added * 10) + ")");
            q->Refresh();
            EXPECT_TRUE(q->Active());
            EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 1);
            EXPECT_EQ(grid.ActiveRecord(), 0);
            EXPECT_EQ(q->RecordCount(), added) << "the rows added meanwhile are there";
            // Moving on goes on from the first row, one row at a time.
            q->Next();
            EXPECT_EQ(q->FieldByName("ID")->AsInteger(), 2);
            q->Close();
            EXPECT_THROW(q->Refresh(), fw::EDatabaseError);
            EXPECT_FALSE(q->Active()) << "a closed query stays closed";
        }
    }
}

TEST_F(QueryTest, RunsGiveTheirMemoryBack) {
    // The result cursor's record buffers belong to the statement; the dataset reads through
    // buffers of its own and must give the cursor's back before the statement goes.
    MakeT({{1, 10}, {2, 20}});
    auto q = Query("select ID, NAME from T where N > :n");
    q->ParamByName("n")->SetAsInteger(0);
    auto run = [&] {
        q->Open();
        EXPECT_EQ(Rows(*q).size(), 2u);
        q->Close();
    };
    run();
    run();
    const int64_t steady = EngineMemoryManager().AllocatedBytes();
    for (int i = 0; i < 20; ++i) run();
    EXPECT_EQ(EngineMemoryManager().AllocatedBytes(), steady);
}

TEST_F(QueryTest, ParameterValuesReachTheEngineWithTheirTypes) {
    auto t = Table("V");
    t->FieldDefs().Add("ID", fw::ftInteger);
    t->FieldDefs().Add("TM", fw::ftTime);
    t->FieldDefs().Add("S", fw::ftString, 10);
    t->FieldDefs().Add("X", fw::ftInteger);
    t->CreateTable();

    auto q = Query("insert into V (ID, TM, S, X) values (:id, :tm, :s, :x)");
    q->ParamByName("id")->SetAsInteger(1);
    q->ParamByName("tm")->SetAsTime(0.75 + 1.0 / 86400); // 18:00:01 of some day
    q->ParamByName("s")->SetAsString("abc");
    // A parameter of unknown type arrives as null whatever value it holds.
    fw::TParam* x = q->ParamByName("x");
    x->SetAsInteger(5);
    x->SetDataType(fw::ftUnknown);
    q->ExecSQL();

    auto r = Query("select TM, S, X from V");
    r->Open();
    EXPECT_NEAR(r->FieldByName("TM")->AsDateTime(), 0.75 + 1.0 / 86400, 1e-9) << "the time of day only";
    EXPECT_EQ(r->FieldByName("S")->AsString(), "abc");
    EXPECT_TRUE(r->FieldByName("X")->IsNull());
}

TEST_F(QueryTest, BlobParametersOfAnyLengthRoundTrip) {
    auto t = Table("B");
    t->FieldDefs().Add("ID", fw::ftInteger);
    t->FieldDefs().Add("B", fw::ftBlob);
    t->CreateTable();
    // An empty value is stored as no value; every other length comes back byte for byte.
    const std::vector<std::string> values = {"", std::string(1, '\0'), "abc", std::string(70000, 'x')};
    for (size_t i = 0; i < values.size(); ++i) {
        auto q = Query("insert into B (ID, B) values (:id, :b)");
        q->ParamByName("id")->SetAsInteger(static_cast<int>(i));
        q->ParamByName("b")->SetAsBlob(values[i]);
        ASSERT_NO_THROW(q->ExecSQL()) << "value " << i;
    }
    auto r = Query("select ID, B from B order by ID");
    r->Open();
    size_t i = 0;
    for (r->First(); !r->Eof(); r->Next(), ++i) {
        fw::TField* b = r->FieldByName("B");
        if (values[i].empty())
            EXPECT_TRUE(b->IsNull());
        else
            EXPECT_EQ(b->AsString(), values[i]) << "value " << i;
    }
    EXPECT_EQ(i, values.size());
}

TEST_F(QueryTest, AMasterSourceFillsTheUnboundParameters) {
    MakeT({{1, 10}, {2, 20}, {3, 30}});
    auto master = Query("select N as M, ID from T where ID <= 2");
    fw::TDataSource source(&owner_);
    source.SetDataSet(master.get());
    master->Open();

    auto detail = Query("select N from T where ID = :ID");
    detail->SetDataSource(&source);
    detail->Open();
    EXPECT_EQ(Rows(*detail), (std::vector<std::string>{"10"}));
    master->Next();
    EXPECT_EQ(Rows(*detail), (std::vector<std::string>{"20"})) << "a new master record reopens the detail";

    std::vector<fw::TField*> masterFields, detailFields;
    detail->GetDetailLinkFields(masterFields, detailFields);
    ASSERT_EQ(masterFields.size(), 1u);
    EXPECT_EQ(masterFields[0], master->FieldByName("ID"));
    EXPECT_TRUE(detailFields.empty()) << "the detail has no field ID";
    EXPECT_EQ(master->FindField("N"), nullptr) << "the master's N is named M";

    fw::TDataSource own(&owner_);
    own.SetDataSet(detail.get());
    EXPECT_THROW(master->SetDataSource(&own), fw::EDatabaseError);
}

TEST_F(QueryTest, AResultIsReadOnlyUnlessLiveWasAsked) {
    MakeT({{1, 10}, {2, 20}});
    auto q = Query("select ID, N from T");
    q->Open();
    EXPECT_TRUE(q->ReadOnly());
    EXPECT_FALSE(q->CanModify());
    q->Close();

    auto join = Query("select a.ID, b.N from T a, T b where a.ID = b.ID");
    join->RequestLive = true;
    join->Open();
    EXPECT_TRUE(join->ReadOnly()) << "a join's result is a copy";
    EXPECT_EQ(Rows(*join).size(), 2u);

    // A computed column and a count are copies too, even asked for live.
    for (const char* sql : {"select ID, N + 1 as M from T", "select count(*) as C from T"}) {
        auto copy = Query(sql);
        copy->RequestLive = true;
        copy->Open();
        EXPECT_TRUE(copy->ReadOnly()) << sql;
        EXPECT_FALSE(copy->CanModify()) << sql;
    }

    // One table asked for live is the table itself: an edit posts into it.
    auto one = Query("select * from T where ID = 2");
    one->RequestLive = true;
    one->Open();
    ASSERT_FALSE(one->ReadOnly());
    ASSERT_EQ(Rows(*one), (std::vector<std::string>{"2|row2|20"}));
    one->First();
    one->Edit();
    one->FieldByName("N")->SetAsInteger(21);
    one->Post();
    EXPECT_EQ(Select("select ID, N from T"), (std::vector<std::string>{"1|10", "2|21"}));

    // ... showing only the columns the select list names, under their names.
    auto columns = Query("select ID, N from T");
    columns->RequestLive = true;
    columns->Open();
    ASSERT_FALSE(columns->ReadOnly());
    ASSERT_EQ(columns->FieldCount(), 2);
    EXPECT_EQ(columns->Fields()[0]->FieldName(), "ID");
    EXPECT_EQ(columns->Fields()[1]->FieldName(), "N");
    EXPECT_EQ(Rows(*columns), (std::vector<std::string>{"1|10", "2|21"}));
    columns->Last();
    columns->Edit();
    columns->FieldByName("N")->SetAsInteger(22);
    columns->Post();
    EXPECT_EQ(Select("select ID, NAME, N from T"), (std::vector<std::string>{"1|row1|10", "2|row2|22"}))
        << "the hidden column keeps its value";
    // A condition and an order on columns the list leaves out still apply.
    auto hiddenKeys = Query("select ID as K from T where NAME <> 'x' order by N desc");
    hiddenKeys->RequestLive = true;
    hiddenKeys->Open();
    ASSERT_EQ(hiddenKeys->FieldCount(), 1);
    EXPECT_EQ(hiddenKeys->Fields()[0]->FieldName(), "K");
    EXPECT_EQ(Rows(*hiddenKeys), (std::vector<std::string>{"2", "1"}));
}

TEST_F(QueryTest, DefinitionStatementsWorkOnTheQuerysDatabaseAndInMemory) {
    Exec("create table P (ID integer, NAME varchar(10), primary key (ID))");
    Exec("insert into P (ID, NAME) values (1, 'a')");
    EXPECT_EQ(Select("select ID, NAME from P"), (std::vector<std::string>{"1|a"}));
    EXPECT_TRUE(database_->TableExists("P"));

    Exec("create table memory M (ID integer, N float)");
    Exec("insert into memory M (ID, N) values (7, 2.5)");
    EXPECT_FALSE(database_->TableExists("M")) << "a MEMORY table is not in the file";
    EXPECT_EQ(Select("select ID, N from memory M"), (std::vector<std::string>{"7|2.5"}));
    Exec("drop table memory M");
    Exec("drop table P");
    EXPECT_FALSE(database_->TableExists("P"));
}

// ---- under load -----------------------------------------------------------------------------

TEST_F(QueryTest, TenThousandParameterisedInsertsSurviveReopening) {
    MakeT({});
    constexpr int kRows = 10000;
    {
        auto q = Query("insert into T (ID, NAME, N) values (:id, :name, :n)");
        q->Prepare();
        for (int i = 0; i < kRows; ++i) {
            q->ParamByName("id")->SetAsInteger(i);
            q->ParamByName("name")->SetAsString("r" + std::to_string(i % 13));
            q->ParamByName("n")->SetAsInteger(kRows - i);
            q->ExecSQL();
            ASSERT_EQ(q->RowsAffected(), 1);
        }
    }
    database_->Close();
    ASSERT_FALSE(database_->Connected());
    database_->Open();
    EXPECT_EQ(Select("select count(*), min(N), max(N) from T"), (std::vector<std::string>{"10000|1|10000"}));
    EXPECT_EQ(Select("select ID, NAME from T where N = 1"), (std::vector<std::string>{"9999|r2"}));
}

TEST_F(QueryTest, AChangeFailingPartWayKeepsNothingOutsideATransaction) {
    // N is unique: N * 10 for the third of the five rows collides with the sixth row's 30.
    MakeT({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 30}});
    const std::vector<std::string> before = Select("select ID, N from T");
    const std::string change = "update T set N = N * 10 where ID <= 5";
    EXPECT_THROW(Exec(change), EKVXEngineError);
    EXPECT_EQ(Select("select ID, N from T"), before);

    // In a user transaction the first two rows stay changed until the rollback.
    auto begin = Query("start transaction");
    begin->ExecSQL();
    EXPECT_TRUE(database_->InTransaction());
    EXPECT_THROW(Exec(change), EKVXEngineError);
    EXPECT_EQ(Select("select ID, N from T"),
              (std::vector<std::string>{"1|10", "2|20", "3|3", "4|4", "5|5", "6|30"}));
    Exec("rollback");
    EXPECT_FALSE(database_->InTransaction());
    EXPECT_EQ(Select("select ID, N from T"), before);
}

} // namespace
