// Table and index definition statements through the processor on a real database file: the
// application's in-memory stock table, the structure each statement leaves (read back through
// another connection), rows kept across ALTER, and the grammar's and the execution's refusals
// with their native codes and messages.
#include "DefinitionSupport.h"

#include "support/ChildProcess.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

using namespace ddltest;

namespace {

// The application's stock-card table, as its window builds the text.
const std::string kCreateStock =
    " create table memory stock "
    " (Auto AutoInc,Inv_no string(20),Inv_Date string(10),Due_Date string(10),Cust_no string(10),"
    "Cust_Name string(80),Sum_Total float,Fg_Ok integer, "
    " Pro_No string(15), Pro_Name string(50), Pro_Qty float, Pro_Unit string(10), Price float) ";
// The statement names twelve of the table's thirteen columns and leaves out Auto, which the table
// numbers itself. Several names differ in case from the CREATE text, such as cust_name for
// Cust_Name, so the insert works only while column names are matched without regard to case.
const std::string kInsertStock =
    " insert into memory stock (Inv_no,Inv_Date,Due_Date,Cust_No,  cust_name,sum_total,fg_ok,  "
    "pro_no,pro_name,pro_qty,pro_unit,price )  Values  (:pinv_no,:pinv_date,:pdue_date,:pcust_no,  "
    ":pcust_name,:psum_total,:pfg_ok,  :ppro_no,:ppro_name,:ppro_qty,:ppro_unit,:pprice ) ";

// Fixture for the definition tests: statements run through the inherited helpers, while Rows reads
// a table through a connection the test chooses, without a SELECT. InsertStock fills the stock
// table through a processor of its own.
class DdlTest : public DefinitionTest {
protected:
    // The MEMORY database belongs to the process: leave nothing in it for the next test.
    ~DdlTest() override {
        // This runs after every test of the fixture, also those that made no stock table. A
        // destructor is noexcept by default, so an exception leaving it would end the whole test
        // process; any failure of the drop is therefore swallowed.
        try {
            Sql("drop table memory stock");
        } catch (...) {
        }
    }

    // The named columns of every row of a table, read through the given connection.
    static std::vector<Row> Rows(TKVXLocalSession& session, const std::string& table,
                                 const std::vector<std::string>& columns) {
        comptest::Cursor c(session, table);
        c.Open();
        std::vector<Row> rows;
        TKVXVariant v;
        // The loop ends at the first result other than krrFound, so a read that fails ends it just
        // as the end of the table does. Rows are returned in the order the cursor gives them,
        // unsorted, and the callers' comparisons depend on that order.
        while (c.c.GetRecord(krmNext) == krrFound) {
            Row row;
            for (const std::string& name : columns) {
                c.c.GetFieldValue(v, c.c.FieldDefs->IndexOf(name), true);
                // A null becomes the text NULL, so in these results it looks the same as a stored
                // string 'NULL'.
                row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
            }
            rows.push_back(row);
        }
        return rows;
    }

    // The function returns void because ASSERT_EQ needs that in its enclosing function. A failed
    // assertion leaves only this helper; the calling test goes on.
    void InsertStock(const std::string& invNo, const std::string& date, double qty) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(kInsertStock);
        const char* names[] = {"pinv_no", "pinv_date", "pdue_date", "pcust_no", "pcust_name", "psum_total",
                               "pfg_ok",  "ppro_no",   "ppro_name", "ppro_qty", "ppro_unit",  "pprice"};
        // Parameters are added in the order of this array, so the positions used below are indexes
        // into it: 5 is psum_total, 6 is pfg_ok, 9 is ppro_qty. Reordering the names would send
        // values to the wrong columns. The six parameters given no value below (2, 3, 4, 8, 10 and
        // 11) go in as null.
        for (const char* n : names) processor.Params().Add().Name = n;
        processor.Params().Items(0).VariantFromString(invNo);
        processor.Params().Items(1).VariantFromString(date);
        processor.Params().Items(5).SetAsDouble(100.5);
        processor.Params().Items(6).SetAsInteger(1);
        processor.Params().Items(7).VariantFromString("P1");
        processor.Params().Items(9).SetAsDouble(qty);
        processor.Execute();
        ASSERT_EQ(processor.RowsAffected, 1);
    }
};

TEST_F(DdlTest, TheApplicationsMemoryStockTableIsSharedByTheProcessAndNeverWritten) {
    // Dropping it before it exists is no error.
    EXPECT_EQ(ErrorOf("drop table memory stock"), 0);
    Sql(kCreateStock);
    EXPECT_FALSE(Exists("stock")) << "nothing of a MEMORY table goes into the file";

    // A second connection of the process sees the table and the rows inserted through the first.
    TKVXLocalSession second;
    // The name decides which database the connection opens, so it is set before connecting.
    second.DatabaseName = "MEMORY";
    second.SetConnected(true);
    ASSERT_TRUE(second.TableExists("stock"));
    // The date is exactly ten characters, the full size of Inv_Date. The first row carries the
    // later date, so reading INV1 first below shows insertion order and not date order.
    InsertStock("INV1", "02/01/2567", 3);
    InsertStock("INV2", "01/01/2567", 4);
    {
        // The inner block destroys this cursor before the statements that follow, among them the
        // drop of the table it has open.
        comptest::Cursor c(second, "stock");
        c.Open();
        // Thirteen is Auto plus the twelve columns that the insert statement names.
        ASSERT_EQ(c.c.FieldDefs->Count(), 13);
        EXPECT_EQ(c.c.FieldDefs->Items(0)->FieldType, kftAutoInc);
        EXPECT_EQ(c.c.FieldDefs->FindByName("Cust_Name")->Size, 80);
        EXPECT_EQ(c.c.FieldDefs->FindByName("Sum_Total")->FieldType, kftFloat);
        EXPECT_EQ(c.c.FieldDefs->FindByName("Fg_Ok")->FieldType, kftInteger);
        EXPECT_EQ(c.Count(), 2);
    }
    // AUTO numbers the rows in insertion order.
    EXPECT_EQ(Rows(second, "stock", {"Auto", "Inv_no", "Pro_Qty", "Fg_Ok"}),
              (std::vector<Row>{{"1", "INV1", "3", "1"}, {"2", "INV2", "4", "1"}}));

    std::string message;
    EXPECT_EQ(ErrorOf(kCreateStock, &message), kKVXErrTableExists);
    EXPECT_EQ(message, "Cannot create table. Table 'stock' already exists - Native error: 30247");
    // The column list here differs from the existing table's. IF NOT EXISTS turns the statement
    // into a no-op without comparing structures, so the old table must still have its Auto column
    // and both rows.
    EXPECT_EQ(ErrorOf("create table if not exists memory stock (a integer)"), 0);
    EXPECT_EQ(Rows(second, "stock", {"Auto"}).size(), 2u);

    // The drop goes through the fixture's connection, while the second one, still connected, must
    // notice it at once. Repeating the drop then shows that a missing table is no error after use
    // either.
    Sql("drop table memory stock");
    EXPECT_FALSE(second.TableExists("stock"));
    EXPECT_EQ(ErrorOf("drop table memory stock"), 0);
}

// Run only as the child of the next test, in a process of its own: the MEMORY table the parent
// made is not there.
TEST_F(DdlTest, DISABLED_MemoryTablesAreGoneInANewProcess) {
    // The variable is set by the parent test's child process. The DISABLED_ prefix keeps this test
    // out of an ordinary run, and if it is started by hand without the variable it stops here.
    const char* marker = std::getenv("QUOR_DDL_MARKER");
    ASSERT_NE(marker, nullptr);
    TKVXLocalSession memory;
    memory.DatabaseName = "MEMORY";
    memory.SetConnected(true);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the word is on disk before the process exits.
    std::ofstream(marker) << (memory.TableExists("stock") ? "present" : "absent");
}

TEST_F(DdlTest, AMemoryTableIsGoneInTheNextProcess) {
    Sql(kCreateStock);
    // The row gives the last check something to find: the parent's table must outlive the child
    // with its contents.
    InsertStock("INV1", "01/01/2567", 1);
    const std::string marker = Path("marker.txt");
    // A fork alone would copy the parent's memory, the MEMORY table included. Only the execl of
    // the same executable replaces that image with a fresh process, so without it the child would
    // not show what a new process sees.
    quortest::ForkedChild child([&]() -> int {
        ::setenv("QUOR_DDL_MARKER", marker.c_str(), 1);
        // Descriptor 1 is standard output: the child's own test report goes to /dev/null instead
        // of mixing with the parent's. If the open fails, the report is merely visible.
        const int quiet = ::open("/dev/null", O_WRONLY);
        if (quiet >= 0) ::dup2(quiet, 1);
        ::execl("/proc/self/exe", "child", "--gtest_also_run_disabled_tests",
                "--gtest_filter=DdlTest.DISABLED_MemoryTablesAreGoneInANewProcess", static_cast<char*>(nullptr));
        // A successful execl does not return, so this is reached only when it failed. The nonzero
        // value keeps that from passing for a successful child.
        return 96;
    });
    // The marker file is complete only once the child has ended, so the wait must come before the
    // read.
    ASSERT_EQ(child.Wait(), 0);
    std::string seen;
    // If the child ran no test at all, the file is missing and the string stays empty. That fails
    // the comparison below, where an exit code of 0 alone could have hidden it.
    std::ifstream(marker) >> seen;
    EXPECT_EQ(seen, "absent");
    // ... while this process still has it.
    EXPECT_EQ(Rows(SessionOf("MEMORY"), "stock", {"Inv_no"}), (std::vector<Row>{{"INV1"}}));
}

TEST_F(DdlTest, CreateTableGivesTheColumnsOptionsAndIndexesWritten) {
    // Both the primary key and the options are written inline in the column. The key has no name
    // of its own, so the engine makes one from the prefix C_PK$ and the column, looked up below as
    // C_PK$id.
    Sql("create table t (id autoinc(smallint, increment 5, initialvalue 100) primary key, "
        "name varchar(30) not null default 'x')");
    auto t = StructureOf("t");
    ASSERT_EQ(t->FieldNames(), (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(t->Field("id")->FieldType, kftAutoIncSmallInt);
    EXPECT_EQ(t->Field("id")->Increment, 5);
    EXPECT_EQ(t->Field("id")->InitialValue, 100);
    EXPECT_EQ(t->Field("name")->Size, 30);
    EXPECT_EQ(t->Field("name")->DefaultValue.GetAsString(), "x");
    ASSERT_NE(t->Index("C_PK$id"), nullptr);
    EXPECT_TRUE(t->Index("C_PK$id")->Primary);
    // The default fills a column not given, NOT NULL refuses a null, the counter steps by 5.
    Sql("insert into t (name) values ('a')");
    // An explicit null for the autoinc column also takes the next counter value. The name is left
    // out here, so this second row is the one that must come back with 'x'.
    Sql("insert into t (id) values (null)");
    const std::vector<Row> rows = Sql("select id, name from t order by id");
    ASSERT_EQ(rows.size(), 2u);
    // Only the distance between the two ids is checked, not their absolute values. A null id would
    // arrive as the text NULL, on which stoi throws.
    EXPECT_EQ(std::stoi(rows[1][0]) - std::stoi(rows[0][0]), 5);
    EXPECT_EQ(rows[1][1], "x");
    EXPECT_EQ(ErrorOf("update t set name = null"), kcrException);
    EXPECT_EQ(Sql("select count(*) from t where name is null"), (std::vector<Row>{{"0"}}));

    // Index elements and their engine-made names.
    Sql("create table u (a integer, b varchar(5), c integer unique, unique index (a, b), index ix (b desc nocase), "
        "index (c, a))");
    auto u = StructureOf("u");
    // Unnamed unique indexes are called C_Unique$ followed by their columns joined with $, and
    // plain ones i$ likewise: (a, b) gives C_Unique$a$b and (c, a) gives i$c$a. A UNIQUE written
    // on a column makes an index of the same naming, C_Unique$c.
    ASSERT_NE(u->Index("C_Unique$a$b"), nullptr);
    EXPECT_TRUE(u->Index("C_Unique$a$b")->Unique);
    EXPECT_EQ(u->Index("C_Unique$a$b")->ColumnCount(), 2);
    ASSERT_NE(u->Index("C_Unique$c"), nullptr);
    ASSERT_NE(u->Index("i$c$a"), nullptr);
    EXPECT_FALSE(u->Index("i$c$a")->Unique);
    const TKVXIndexDef* ix = u->Index("ix");
    ASSERT_NE(ix, nullptr);
    EXPECT_EQ(ix->Columns(0).FieldName, "b");
    EXPECT_TRUE(ix->Columns(0).Descending);
    EXPECT_TRUE(ix->Columns(0).CaseInsensitive);
    // Each of the next two inserts breaks just one unique index against this row: (1, 'k', 2)
    // repeats the pair (a, b) but has a new c, and (2, 'k', 1) repeats c but has a new pair.
    // Neither refusal can thus stand in for the other.
    Sql("insert into u values (1, 'k', 1)");
    EXPECT_NE(ErrorOf("insert into u values (1, 'k', 2)"), 0) << "the unique index on (a, b) holds";
    EXPECT_NE(ErrorOf("insert into u values (2, 'k', 1)"), 0) << "the unique column c holds";

    // BLOB options and a column's own value range.
    Sql("create table b (d blob blobblocksize 4096 blobcompressionalgorithm zlib blobcompressionmode 5, "
        "q integer minvalue 1 maxvalue 10)");
    auto b = StructureOf("b");
    EXPECT_EQ(b->Field("d")->BlobBlockSize, 4096);
    // The algorithm is kept as a number, and zlib reads back as 1.
    EXPECT_EQ(b->Field("d")->BlobCompressionAlgorithm, 1);
    EXPECT_EQ(b->Field("d")->BlobCompressionMode, 5);
    // The allowed range is 1 to 10: a value inside it passes, and the nearest integers outside, 11
    // and 0, are refused.
    EXPECT_EQ(ErrorOf("insert into b (q) values (5)"), 0);
    EXPECT_NE(ErrorOf("insert into b (q) values (11)"), 0);
    EXPECT_NE(ErrorOf("insert into b (q) values (0)"), 0);

    // A signed number is one value, as a default and as a bound.
    Sql("create table s (n integer default -5 minvalue -10 maxvalue +10, f float default -2.5)");
    auto s = StructureOf("s");
    EXPECT_EQ(s->Field("n")->DefaultValue.VariantAsInt64(), -5);
    EXPECT_EQ(s->Field("f")->DefaultValue.GetAsDouble(), -2.5);
    // This value equals the minimum and must be accepted, while -11 just below it is refused. The
    // row leaves f to its default and the next one leaves n to its default, so the ordered result
    // is -10 with -2.5, then -5 with 1.
    Sql("insert into s (n) values (-10)");
    EXPECT_NE(ErrorOf("insert into s (n) values (-11)"), 0);
    Sql("insert into s (f) values (1)");
    EXPECT_EQ(Sql("select n, f from s order by n"), (std::vector<Row>{{"-10", "-2.5"}, {"-5", "1"}}));

    // Autoinc widths by type name.
    Sql("create table w (a autoinc(largeint), b autoinc(word cycled nomaxvalue))");
    // Options inside the autoinc parentheses may be separated by blanks alone, as in the second
    // column here, or by commas, as in table t above.
    auto w = StructureOf("w");
    EXPECT_EQ(w->Field("a")->FieldType, kftAutoIncLargeInt);
    EXPECT_EQ(w->Field("b")->FieldType, kftAutoIncWord);
    EXPECT_EQ(w->Field("b")->Cycled, 1);
}

// One table is carried through the whole test, under the names t, u, v and w in turn, with column
// b becoming title. Each block builds on the rows and structure left by the one before, so blocks
// cannot be moved or removed singly.
TEST_F(DdlTest, AlterKeepsTheRowsAndChangesOnlyWhatItNames) {
    Sql("create table t (a integer, b varchar(10), primary key (a))");
    Sql("insert into t values (1, 'one'); insert into t values (2, 'two')");

    // The rows copied into the new structure take the new column's default.
    Sql("alter table t add (c integer default 7)");
    EXPECT_EQ(StructureOf("t")->FieldNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(Sql("select a, b, c from t order by a"), (std::vector<Row>{{"1", "one", "7"}, {"2", "two", "7"}}));
    // This row leaves b null. The null must survive the later size changes, which is why the third
    // row is expected as NULL there.
    Sql("insert into t (a) values (3)");
    EXPECT_EQ(Sql("select c from t where a = 3"), (std::vector<Row>{{"7"}}));
    // The primary key survives the rebuild.
    EXPECT_NE(StructureOf("t")->Index("C_PK$a"), nullptr);

    EXPECT_EQ(ErrorOf("alter table t add (if not exists c varchar(3))"), 0);
    EXPECT_EQ(StructureOf("t")->Field("c")->FieldType, kftInteger) << "an existing column stays as it was";

    // MODIFY changes the given options: the size grows, the rows keep their text.
    Sql("alter table t modify (b varchar(40))");
    EXPECT_EQ(StructureOf("t")->Field("b")->Size, 40);
    EXPECT_EQ(Sql("select b from t where a = 2"), (std::vector<Row>{{"two"}}));
    // ... and shrinks as far as the stored texts allow, never cutting one.
    Sql("alter table t modify (b varchar(3))");
    EXPECT_EQ(StructureOf("t")->Field("b")->Size, 3);
    std::string cut;
    // The stored texts 'one' and 'two' have three characters: size 3 just holds them, and size 2
    // must fail as a whole instead of cutting them. The checks after it confirm that size 3 and
    // all three rows are still in place.
    EXPECT_EQ(ErrorOf("alter table t modify (b varchar(2))", &cut), kKVXErrAlterFailed);
    EXPECT_NE(cut.find("A text of 3 characters does not fit field 'b' of size 2"), std::string::npos) << cut;
    EXPECT_EQ(StructureOf("t")->Field("b")->Size, 3);
    EXPECT_EQ(Sql("select a, b from t order by a"), (std::vector<Row>{{"1", "one"}, {"2", "two"}, {"3", "NULL"}}));
    // The wider size is needed again further down, where the text 'same', four characters long, is
    // written to this column.
    Sql("alter table t modify (b varchar(40))");

    Sql("alter table t drop column c");
    EXPECT_EQ(StructureOf("t")->FieldNames(), (std::vector<std::string>{"a", "b"}));
    Sql("alter table t rename b to title");
    EXPECT_EQ(Sql("select title from t where a = 1"), (std::vector<Row>{{"one"}}));
    Sql("alter table t rename to u");
    EXPECT_FALSE(Exists("t"));
    // The two renames show that the keyword TABLE is optional. Together with ALTER TABLE ...
    // RENAME TO above, the same change can be written in three ways.
    Sql("rename table u to v");
    Sql("rename v to w");
    EXPECT_EQ(Sql("select count(*) from w"), (std::vector<Row>{{"3"}}));

    // A structure the rows cannot take: the table stays as it was, rows and all.
    std::string message;
    // The new column forbids nulls and has no default, so there is no value for the three existing
    // rows and the copy into the new structure fails.
    EXPECT_EQ(ErrorOf("alter table w add (z integer not null)", &message), kKVXErrAlterFailed);
    // A search with rfind limited to position 0 can match only at the start, so a result of 0
    // means the message begins with this text.
    EXPECT_EQ(message.rfind("Error altering table: '", 0), 0u) << message;
    EXPECT_NE(message.find("Value in field 'z' cannot be null"), std::string::npos) << message;
    EXPECT_EQ(StructureOf("w")->FieldNames(), (std::vector<std::string>{"a", "title"}));
    EXPECT_EQ(Sql("select count(*) from w"), (std::vector<Row>{{"3"}}));
    // All three rows get the same title, so the unique index added next is bound to meet a
    // duplicate.
    Sql("update w set title = 'same'");
    EXPECT_EQ(ErrorOf("alter table w add (unique index (title))", &message), kKVXErrAlterFailed);
    EXPECT_NE(message.find("Duplicate found."), std::string::npos) << message;
    EXPECT_EQ(StructureOf("w")->Index("C_Unique$title"), nullptr);
    EXPECT_EQ(Sql("select count(*) from w where title = 'same'"), (std::vector<Row>{{"3"}}));

    // Indexes on an existing table.
    Sql("create unique index ix on w (a desc, title)");
    const auto w = StructureOf("w");
    ASSERT_NE(w->Index("ix"), nullptr);
    EXPECT_TRUE(w->Index("ix")->Unique);
    EXPECT_TRUE(w->Index("ix")->Columns(0).Descending);
    EXPECT_FALSE(w->Index("ix")->Columns(1).Descending);
    // The password clause is taken by the grammar, and the drop succeeds although the table was
    // never given a password.
    Sql("drop index w.ix password 'ignored'");
    // The structure is read anew here, because w above was obtained before the drop.
    EXPECT_EQ(StructureOf("w")->Index("ix"), nullptr);

    Sql("truncate table w");
    EXPECT_TRUE(Exists("w"));
    EXPECT_EQ(Sql("select count(*) from w"), (std::vector<Row>{{"0"}}));
    // TRUNCATE also works without the word TABLE. The two statements run in order as one script.
    Sql("truncate w; drop table w");
    EXPECT_FALSE(Exists("w"));
}

TEST_F(DdlTest, ATableOfAnotherFileIsMadeThroughADatabaseOfItsOwn) {
    const std::string other = Path("other.dat");
    comptest::MakeDatabase(other);
    // The quoted file name before the dot selects the database for this one statement. The checks
    // look in both files, since a table made in the fixture's own file would otherwise go
    // unnoticed.
    Sql("create table '" + other + "'.t (a integer)");
    EXPECT_TRUE(Exists("t", other));
    EXPECT_FALSE(Exists("t"));
    Sql("drop table '" + other + "'.t");
    EXPECT_FALSE(Exists("t", other));
}

// The catalogue cannot be rolled back: inside a user transaction the table component refuses
// to change it, and the statement says so under its own message.
TEST_F(DdlTest, CatalogueChangesAreRefusedInsideATransaction) {
    // The table is made before the transaction starts, so that the drop and the rename inside it
    // are refused for the transaction and not for a missing table.
    Sql("create table t (a integer)");
    Sql("start transaction");
    std::string message;
    EXPECT_EQ(ErrorOf("create table n (a integer)", &message), kKVXErrCreateFailed);
    EXPECT_NE(message.find("Cannot perform 'CreateTable' operation on a database in transaction"), std::string::npos)
        << message;
    EXPECT_EQ(ErrorOf("drop table t"), kKVXErrDropFailed);
    // A rename is reported under the same code as a failed ALTER; it has none of its own.
    EXPECT_EQ(ErrorOf("rename t to u"), kKVXErrAlterFailed);
    Sql("rollback");
    EXPECT_FALSE(Exists("n"));
    EXPECT_TRUE(Exists("t"));
}

TEST_F(DdlTest, RefusalsNameWhatWasExpectedAndWhere) {
    // Many cases below need this table. Statements with a syntax error that try to create t again
    // must still give the syntax code, which shows that the text is refused before the table's
    // existence is looked at.
    Sql("create table t (a integer)");
    struct Case {
        const char* sql;
        int32_t code;
        const char* message; // the start of the message, when checked
    };
    // Positions in the messages count from 1: in "create table t (s varchar)" the closing
    // parenthesis is character 26. Where a keyword is expected, another reserved word and a token
    // of another kind have separate codes: after "alter table t", select gives kKVXErrAlterAction
    // and foo gives kKVXErrAlterActionKind.
    const Case cases[] = {
        {"create table t (s varchar)", kKVXErrSizeParen, "'(' symbol expected, but ')' found at line 1, column 26"},
        {"create table t (s varchar(x))", kKVXErrSizeNumber, "Decimal constant expected, but 'x' found"},
        {"create table t (s varchar(5 x))", kKVXErrSizeClose, "')' or ',' symbol expected, but 'x' found"},
        {"create table t (x foo)", kKVXErrUnknownFieldType, "Unknown field type 'foo' at line 1, column 19"},
        {"create table t (x 'int')", kKVXErrFieldTypeKind, "Field type expected, but 'int' found"},
        {"drop table t cascade", kKVXErrDefinitionLeftover, "Unexpected token 'cascade' found at line 1, column 14"},
        {"create table", kKVXErrCreateBlank, "Blank SQL command"},
        {"create table if exists t (a integer)", kKVXErrCreateIfNot, "Token 'NOT' expected, but 'exists' found"},
        {"create table if not t (a integer)", kKVXErrCreateIfExists, nullptr},
        {"create table 5 (a integer)", kKVXErrTableNameKind, "Table name expected, but '5' found"},
        {"create table memory (a integer)", kKVXErrMemoryTableName, "Table name expected, but '(' found"},
        {"create table n a integer", kKVXErrElementsParen, "Token '(' expected, but 'a' found"},
        {"create table n (a integer, 5)", kKVXErrElementName, "Field name expected, but '5' found"},
        {"create table n (if exists a integer)", kKVXErrColumnIfNot, nullptr},
        {"create table n (if not a integer)", kKVXErrColumnIfExists, nullptr},
        {"create table n (a integer not 5)", kKVXErrNotEnd, nullptr},
        {"create table n (a integer not default)", kKVXErrNotNull,
         "'NULL' expected (for NOT NULL), but 'default' found"},
        {"create table n (a integer default 1 default 2)", kKVXErrDefaultTwice,
         "default value for column 'a' declared twice"},
        {"create table n (a integer null 5)", kKVXErrOptionFollow, "')' or ',' symbol expected, but '5' found"},
        {"create table n (a autoinc(increment x))", kKVXErrIntegerKind, "Integer expected, but 'x' found"},
        {"create table n (a autoinc(increment 99999999999999999999))", kKVXErrIntegerRange, nullptr},
        {"create table n (a autoinc(float))", kKVXErrAutoincType, "Unsupported Autoinc DataType (float)"},
        {"create table n (a autoinc(bogus))", kKVXErrAutoincToken, "Unexpected token 'bogus'"},
        {"create table n (a integer) x", kKVXErrDefinitionLeftover, nullptr},
        {"create table n (unique table (b))", kKVXErrIndexKeyword, "'INDEX' keyword expected, but 'table' found"},
        {"create table n (unique a (b))", kKVXErrIndexKeywordKind, "'INDEX' keyword expected, but 'a' found"},
        {"create table n (index , (b))", kKVXErrIndexName, "index name expected, but ',' found"},
        {"create table n (a integer, index (5))", kKVXErrIndexColumn, nullptr},
        {"drop table", kKVXErrDropBlank, nullptr},
        {"drop table if t", kKVXErrDropIfExists, "Token 'EXISTS' expected, but 't' found"},
        {"truncate", kKVXErrTruncateBlank, nullptr},
        {"truncate table t t", kKVXErrDefinitionLeftover, nullptr},
        {"alter table", kKVXErrAlterBlank, nullptr},
        {"alter table t foo", kKVXErrAlterActionKind, "ADD, DROP or MODIFY keyword expected, but 'foo' found"},
        {"alter table t select", kKVXErrAlterAction, nullptr},
        {"alter table t add c integer", kKVXErrElementsParen, nullptr},
        {"alter table t rename a b", kKVXErrRenameColumnTo, "Token 'TO' expected, but 'b' found"},
        {"rename t u", kKVXErrRenameTo, "Token 'TO' expected, but 'u' found"},
        {"create index ix t (a)", kKVXErrOnKind, "'ON' keyword expected, but 't' found"},
        {"create index ix select t (a)", kKVXErrOnKeyword, nullptr},
        {"create index ix on 5 (a)", kKVXErrIndexTableName, nullptr},
        {"create index ix on t a", kKVXErrIndexParen, "'(' symbol expected, but 'a' found"},
        {"create index ix on t (5)", kKVXErrIndexColumn, nullptr},
        {"create index ix on t (a, password x)", kKVXErrCreateIndexPassword, "Password expected, but 'x' found"},
        {"create index ix on t (password 'p' a)", kKVXErrIndexPasswordFollow, nullptr},
        {"create unique 'index' ix on t (a)", kKVXErrIndexKeywordKind, nullptr},
        {"create unique table ix on t (a)", kKVXErrIndexKeyword, nullptr},
        {"drop index", kKVXErrDropIndexEndAfterIndex, nullptr},
        {"drop index t", kKVXErrDropIndexEndAfterTable, nullptr},
        {"drop index t ix", kKVXErrDropIndexDot, "Token '.' expected, but 'ix' found"},
        {"drop index t.", kKVXErrDropIndexEndAfterDot, nullptr},
        {"drop index t.ix password x", kKVXErrDropIndexPassword, nullptr},
        // Execution.
        {"create table t (b integer)", kKVXErrTableExists, "Cannot create table. Table 't' already exists"},
        {"create table n (a integer, index (zz))", kKVXErrCreateFailed, "Error creating table: '"},
        {"alter table t add (a integer)", kKVXErrAlterFailed,
         "Error altering table: 'Field by name 'a' already exists - Native error: 30351'"},
        {"alter table t modify (zz integer)", kKVXErrAlterFailed, "Error altering table: 'Field 'zz' not found"},
        {"alter table t drop column zz", kKVXErrAlterFailed, "Error altering table: '"},
        {"alter table nope add (a integer)", kKVXErrAlterFailed, nullptr},
        {"rename nope to other", kKVXErrAlterFailed, nullptr},
    };
    for (const Case& c : cases) {
        std::string message;
        // EXPECT lets the remaining cases run after a mismatch, and the statement text in the
        // output tells which one failed. All cases share one table t, so a statement that wrongly
        // succeeded could also upset those after it.
        EXPECT_EQ(ErrorOf(c.sql, &message), c.code) << c.sql << ": " << message;
        if (c.message) {
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.sql << ": " << message;
        }
    }
    // Nothing of a failed statement stayed behind.
    EXPECT_FALSE(Exists("n"));
    // Several cases try to add, change or drop columns of t, so its single column a shows that
    // none of them took effect in part.
    EXPECT_EQ(StructureOf("t")->FieldNames(), (std::vector<std::string>{"a"}));
}

} // namespace
