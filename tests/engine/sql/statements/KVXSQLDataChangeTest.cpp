// INSERT, UPDATE and DELETE through the processor over tables on a real database file: the rows
// they leave against rows computed by hand, rows affected, an UPDATE that moves rows ahead in the
// index it reads changing each exactly once, an INSERT with neither VALUES nor SELECT refused,
// a failing multi-row change leaving the table as it was, and the grammar's refusals.
#include "SqlDataSupport.h"

using namespace sqltest;

namespace {

class DataChangeTest : public SqlTest {
protected:
    DataChangeTest() {
        MakeTable("T", {"A", "B"}, {{1, 10}, {2, 20}, {3, 30}, {4, std::nullopt}, {5, 50}}, {"A"});
        MakeTable("U", {"X", "Y"}, {});
    }
    // The message of the engine error a statement that the table refuses a row of raises ("" when
    // it raises none).
    std::string RowRefusal(const std::string& sql) {
        try {
            Sql(sql);
        } catch (const EKVXEngineError& e) {
            return e.what();
        }
        return "";
    }
};

TEST_F(DataChangeTest, InsertValuesAndSelect) {
    EXPECT_EQ(Affected("insert into U values (7, 70)"), 1);
    EXPECT_EQ(Affected("insert into U (Y, X) values (81, 8)"), 1);
    EXPECT_EQ(Affected("insert into U (X) values (null)"), 1);
    EXPECT_EQ(Sorted(TableRows("U")), Sorted({{"7", "70"}, {"8", "81"}, {"NULL", "NULL"}}));

    // Named parameters.
    {
        TKVXSQLProcessor processor(this);
        processor.SetSQL("insert into U (X, Y) values (:a, :b)");
        auto& a = processor.Params().Add();
        a.Name = "a";
        a.SetAsInteger(9);
        processor.Params().Add().Name = "b"; // null
        processor.Execute();
        EXPECT_EQ(processor.RowsAffected, 1);
    }
    EXPECT_EQ(Sql("select Y from U where X = 9"), (std::vector<Row>{{"NULL"}}));

    MakeTable("V", {"P", "Q"}, {});
    EXPECT_EQ(Affected("insert into V select * from T where A > 2"), 3);
    EXPECT_EQ(Affected("insert into V (Q, P) (select A, B from T where A < 3)"), 2);
    EXPECT_EQ(Sorted(TableRows("V")),
              Sorted({{"3", "30"}, {"4", "NULL"}, {"5", "50"}, {"10", "1"}, {"20", "2"}}));
}

TEST_F(DataChangeTest, UpdateChangesEachSelectedRowOnce) {
    // A + 10 moves every row ahead in the index on A that the table is read by: each row still
    // changes exactly once.
    EXPECT_EQ(Affected("update T set A = A + 10 where A > 0"), 5);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"11", "10"}, {"12", "20"}, {"13", "30"}, {"14", "NULL"}, {"15", "50"}}));
    // Values read the row as it was; a table-qualified column; a null written.
    EXPECT_EQ(Affected("update T set T.A = B, B = A where B >= 30"), 2);
    EXPECT_EQ(Affected("update T set B = null where A = 12"), 1);
    EXPECT_EQ(Affected("update T set B = 0 where A = 99"), 0);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"11", "10"}, {"12", "NULL"}, {"30", "13"}, {"14", "NULL"}, {"50", "15"}}));
}

TEST_F(DataChangeTest, DeleteRemovesTheSelectedRows) {
    EXPECT_EQ(Affected("delete from T where B is null or A = 1"), 2);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"2", "20"}, {"3", "30"}, {"5", "50"}}));
    EXPECT_EQ(Affected("delete from T"), 3);
    EXPECT_TRUE(TableRows("T").empty());
    // Rows affected of a script add up.
    EXPECT_EQ(Affected("insert into T values (1, 1); insert into T values (2, 2); update T set B = 5"), 4);
}

TEST_F(DataChangeTest, AFailingUpdateChangesNothingOutsideATransaction) {
    // A = B: the third row's new key 4 collides with the fourth row's key, after two rows changed.
    MakeTable("K", {"A", "B"}, {{1, 11}, {2, 12}, {3, 4}, {4, 14}, {5, 15}}, {"A"}, /*unique=*/true);
    const std::vector<Row> before = Sorted(TableRows("K"));
    // The refusal is the table's own, with the constraint's message: as an UPDATE, an INSERT.
    const std::string duplicate =
        "Kvexa Engine Error # -8 Constraint unique 'C_Unique$A' violated. Duplicate found. - Native error: 30320";
    EXPECT_EQ(RowRefusal("update K set A = B"), duplicate);
    EXPECT_EQ(RowRefusal("insert into K values (5, 0)"), duplicate);
    EXPECT_EQ(RowRefusal("insert into K select A, B from K where A = 2"), duplicate);
    EXPECT_EQ(Sorted(TableRows("K")), before);

    // Inside a user transaction the rows changed before the failure stay until it ends.
    Sql("start transaction");
    EXPECT_EQ(RowRefusal("update K set A = B"), duplicate);
    EXPECT_EQ(Sorted(TableRows("K")), Sorted({{"11", "11"}, {"12", "12"}, {"3", "4"}, {"4", "14"}, {"5", "15"}}));
    Sql("rollback");
    EXPECT_EQ(Sorted(TableRows("K")), before);
}

// Sub-selects in a WHERE, a SET value and a VALUES entry; correlated ones read the row being
// changed, and every row's new values come from the table as the statement found it.
TEST_F(DataChangeTest, SubSelectsChooseAndComputeTheChanges) {
    MakeTable("S", {"K", "V"}, {{2, 200}, {4, 400}, {9, 900}});
    EXPECT_EQ(Affected("update T set B = (select V from S where S.K = T.A) where A in (select K from S)"), 2);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"1", "10"}, {"2", "200"}, {"3", "30"}, {"4", "400"}, {"5", "50"}}));
    // Each row's rank by the others' keys as they were: changed one after the other, the later
    // rows would count keys already changed.
    EXPECT_EQ(Affected("update T O set A = (select count(*) from T where T.A > O.A) + 10"), 5);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"14", "10"}, {"13", "200"}, {"12", "30"}, {"11", "400"}, {"10", "50"}}));
    EXPECT_EQ(Affected("delete from T where A = (select max(A) from T)"), 1);
    EXPECT_EQ(Affected("delete from T where exists (select * from S where S.V = T.B)"), 2);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"12", "30"}, {"10", "50"}}));
    EXPECT_EQ(Affected("insert into U values ((select max(K) from S) + 1, (select count(*) from T))"), 1);
    EXPECT_EQ(TableRows("U"), (std::vector<Row>{{"10", "2"}}));

    // A sub-select's own failure fails the statement before any row changed.
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("update T set B = (select K from S)"); }), 20247);
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("insert into U values ((select K, V from S), 1)"); }), 20246);
    EXPECT_EQ(Sorted(TableRows("T")), Sorted({{"12", "30"}, {"10", "50"}}));
    EXPECT_EQ(TableRows("U").size(), 1u);
}

// A line saved after its header takes the header's new key: LASTAUTOINC in VALUES and SET.
TEST_F(DataChangeTest, LastAutoincInValuesAndSet) {
    MakeAutoincTable("Z");
    EXPECT_EQ(Affected("insert into Z (A) values (10); insert into Z (A) values (20)"), 2);
    EXPECT_EQ(Affected("insert into U values (lastautoinc(Z, ID), 1)"), 1);
    EXPECT_EQ(Affected("update T set B = lastautoinc(Z, ID) where A = 1"), 1);
    EXPECT_EQ(TableRows("U"), (std::vector<Row>{{"2", "1"}}));
    EXPECT_EQ(Sql("select B from T where A = 1"), (std::vector<Row>{{"2"}}));
}

// INSERT ... SELECT takes a whole query expression, with or without parentheses.
TEST_F(DataChangeTest, InsertTakesAQueryExpression) {
    MakeTable("S", {"K", "V"}, {{2, 20}, {9, 90}});
    EXPECT_EQ(Affected("insert into U select A, B from T where A < 3 union select K, V from S"), 3);
    EXPECT_EQ(Affected("insert into U (Y, X) (select B, A from T where A = 5 union all select V, K from S where K = 9)"), 2);
    EXPECT_EQ(Affected("insert into U select K, V from S except select A, B from T"), 1);
    EXPECT_EQ(Affected("insert into U (select A, B from T where A = 1) union all (select K, V from S where K = 2)"), 2);
    EXPECT_EQ(Affected("insert into U (Y, X) (select B, A from T where A = 1) union all (select V, K from S where K = 2)"), 2);
    EXPECT_EQ(Sorted(TableRows("U")), Sorted({{"1", "10"}, {"2", "20"}, {"9", "90"}, {"5", "50"}, {"9", "90"},
                                              {"9", "90"}, {"1", "10"}, {"2", "20"}, {"1", "10"}, {"2", "20"}}));
    EXPECT_EQ(quortest::NativeErrorOf([&] { Sql("insert into U (select A, B from T union select K, V from S order by 1 desc 2)"); }),
              kKVXErrSubSelectParen);
}

// Many parameterised inserts through one processor survive closing and reopening the file.
TEST_F(DataChangeTest, ParameterisedInsertsSurviveReopening) {
    constexpr int32_t kRows = 10000;
    {
        TKVXSQLProcessor processor(this);
        processor.SetSQL("insert into U (X, Y) values (:a, :b)");
        auto& a = processor.Params().Add();
        a.Name = "a";
        auto& b = processor.Params().Add();
        b.Name = "b";
        for (int32_t i = 0; i < kRows; ++i) {
            a.SetAsInteger(i);
            b.SetAsInteger(i % 7);
            processor.Execute();
            ASSERT_EQ(processor.RowsAffected, 1);
        }
    }
    sessions_.clear();
    Db("TEMP");
    EXPECT_EQ(Sql("select count(*), sum(X) from U"),
              (std::vector<Row>{{std::to_string(kRows), std::to_string(int64_t{kRows} * (kRows - 1) / 2)}}));
}

TEST_F(DataChangeTest, Refusals) {
    struct Case {
        const char* sql;
        int32_t code;
    };
    const Case cases[] = {
        // Neither VALUES nor SELECT: refused rather than inserting an empty row.
        {"insert into U", 30209},
        {"insert into U (X, Y)", 30213},
        {"insert into U (X, Y) where", kKVXErrInsertSource},
        {"insert U values (1)", kKVXErrInsertInto},
        {"insert into U (X) values (1, 2)", kKVXErrValueCount},
        {"insert into U values 1", kKVXErrInsertValuesParen},
        {"insert into U (NOPE) values (1)", kKVXErrFieldNotFound},
        {"update T x set x.A = 1", kKVXErrSetQualified},
        {"update T A = 1", kKVXErrUpdateSet},
        {"update T set A = 1 B = 2", kKVXErrUpdateComma},
        {"delete T", kKVXErrSelectFromExpected},
        {"delete", kKVXErrSelectFromExpected},
    };
    for (const Case& c : cases) EXPECT_EQ(quortest::NativeErrorOf([&] { Sql(c.sql); }), c.code) << c.sql;
    std::string message;
    quortest::NativeErrorOf([&] { Sql("insert into U (X) values (1, 2)"); }, &message);
    EXPECT_NE(message.find("Number of field names doesn't equal to the number of field values: 1 <> 2."),
              std::string::npos)
        << message;
    EXPECT_TRUE(TableRows("U").empty());
    EXPECT_EQ(TableRows("T").size(), 5u);
}

} // namespace

namespace {

// A cursor that logs what the statement reads while it chooses its rows (the index it reads by,
// the key A in the order read) and which rows it posts changes to.
struct CursorLog {
    std::vector<std::string> readIndexes;
    std::vector<int32_t> readKeys;
    std::vector<std::string> posted; // record ids as "page:slot"
};

class LoggingCursor : public TKVXLocalCursor {
public:
    // `index`: the index the table is read by once open (a table component's current index).
    LoggingCursor(CursorLog& log, std::string index) : log_(log), index_(std::move(index)) {}
    void OpenTable(TKVXFieldDefs* fields, TKVXIndexDefs* indexes, TKVXConstraintDefs* constraints) override {
        TKVXLocalCursor::OpenTable(fields, indexes, constraints);
        if (!index_.empty()) SetIndexName(index_);
    }
    KVXRecordResult GetRecord(KVXRecordMode mode) override {
        const KVXRecordResult r = TKVXLocalCursor::GetRecord(mode);
        // The rows are chosen while the WHERE is the cursor's filter.
        if (r == krrFound && SecondFilterExpression) {
            log_.readIndexes.push_back(IndexName.empty() ? "<none:" + std::to_string(IndexId) + ">" : IndexName);
            TKVXVariant v;
            GetFieldValue(v, 0, true);
            log_.readKeys.push_back(v.IsNull() ? -1 : v.VariantAsInteger());
        }
        return r;
    }
    void Post(bool isInsert) override {
        if (!isInsert)
            log_.posted.push_back(std::to_string(CurrentRecordId.PageNo) + ":" + std::to_string(CurrentRecordId.Slot));
        TKVXLocalCursor::Post(isInsert);
    }

private:
    CursorLog& log_;
    std::string index_;
};

class IndexedUpdateTest : public SqlTest {
protected:
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool m) override {
        if (!logging_) return SqlTest::NewCursor(database, table, m);
        auto c = std::make_unique<LoggingCursor>(log_, readBy_);
        c->Session = &Db(database);
        c->TableName = table;
        return c;
    }
    bool logging_ = false;
    std::string readBy_;
    CursorLog log_;
};

// The target is read by its index on A (as a table whose current index is that one), so the
// rows come in key order; adding 10 moves every row ahead of rows not yet read in that order,
// and still each row is changed exactly once.
TEST_F(IndexedUpdateTest, AnUpdateReadingAnIndexItMovesRowsAlongChangesEachRowOnce) {
    constexpr int32_t kRows = 300;
    std::vector<std::vector<Value>> rows;
    for (int32_t i = 0; i < kRows; ++i) {
        const int32_t a = (i * 7919) % kRows + 1; // 1 .. kRows, stored out of key order
        rows.push_back({a, a});
    }
    MakeTable("T", {"A", "B"}, rows, {"A"});
    logging_ = true;
    readBy_ = "IX_1";
    EXPECT_EQ(Affected("update T set A = A + 10 where A > 0"), kRows);
    logging_ = false;

    // The statement read by the index on A, in ascending key order, every row once.
    ASSERT_EQ(log_.readKeys.size(), static_cast<size_t>(kRows));
    for (const std::string& index : log_.readIndexes) EXPECT_EQ(index, "IX_1");
    EXPECT_TRUE(std::is_sorted(log_.readKeys.begin(), log_.readKeys.end()));
    // Each row posted once.
    std::vector<std::string> posted = log_.posted;
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(posted.size(), static_cast<size_t>(kRows));
    EXPECT_EQ(std::adjacent_find(posted.begin(), posted.end()), posted.end());
    // ... and the rows are what one change each gives.
    for (const Row& row : TableRows("T")) EXPECT_EQ(std::stoi(row[0]), std::stoi(row[1]) + 10) << row[1];
}

} // namespace
