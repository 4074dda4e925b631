// Statements as a table of SQL texts with the rows or the error each gives, run in order on one
// database file (so a row sees what the rows before it changed): DELETE with every form of its
// FROM item (MEMORY tables, a database name, an alias, a password); table, index and column names
// longer than a stored name refused alike by every statement, nothing created, found or dropped
// under a cut name; and error messages that carry what a user needs to act on them (the column
// and its size, the unknown column, the date pattern expected) after the catalogue's own text.
#include "DefinitionSupport.h"

#include "engine/storage/tables/KVXCursorResult.h"

using namespace ddltest;

namespace {

struct Step {
    std::string sql;
    std::vector<Row> rows; // the result's rows, when the statement runs
    int32_t error = 0;     // else the native code it fails with (-1: a framework conversion error)
    std::string message;   // and a text its message holds
};

Step Rows(std::string sql, std::vector<Row> rows = {}) { return Step{std::move(sql), std::move(rows), 0, ""}; }
Step Fails(std::string sql, int32_t error, std::string message) {
    return Step{std::move(sql), {}, error, std::move(message)};
}

class StatementTableTest : public DefinitionTest {
protected:
    ~StatementTableTest() override {
        for (const char* t : {"drop table memory stock", "drop table memory stock2"}) {
            try {
                Sql(t);
            } catch (...) {
            }
        }
    }

    void Run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.sql.substr(0, 120));
            std::string message;
            int32_t error = 0;
            std::vector<Row> rows;
            try {
                rows = Sql(step.sql);
            } catch (const EKVXException& e) {
                error = e.NativeError;
                message = e.what();
            } catch (const EKVXEngineError& e) {
                error = e.ErrorCode;
                message = e.what();
            } catch (const fw::Exception& e) {
                error = -1;
                message = e.what();
            }
            EXPECT_EQ(error, step.error) << message;
            if (step.error == 0) {
                EXPECT_EQ(rows, step.rows);
            } else {
                EXPECT_NE(message.find(step.message), std::string::npos) << message;
            }
        }
    }
};

TEST_F(StatementTableTest, DeleteTakesEveryFromForm) {
    Run({
        // A file table named "memory" beside the MEMORY table stock: each keeps its own rows.
        Rows("create table [memory] (A integer)"),
        Rows("insert into [memory] values (1)"),
        Rows("insert into [memory] values (2)"),
        Rows("create table memory stock (N integer, Q float)"),
        Rows("insert into memory stock values (1, 1.5)"),
        Rows("insert into memory stock values (2, 2.5)"),
        Rows("insert into memory stock values (3, 3.5)"),
        Rows("insert into memory stock values (4, 4.5)"),
        Rows("delete from memory stock where Q > 3"),
        Rows("select N from memory stock", {{"1"}, {"2"}}),
        Rows("select A from [memory]", {{"1"}, {"2"}}),
        // An alias, with and without AS, qualifying the WHERE's columns.
        Rows("delete from memory stock s where s.N = 1"),
        Rows("select N from memory stock", {{"2"}}),
        Rows("insert into memory stock values (5, 5.5)"),
        Rows("delete from memory stock as s where s.Q < 3"),
        Rows("select N from memory stock", {{"5"}}),
        // No WHERE: every row of the MEMORY table, none of the file table.
        Rows("delete from memory stock"),
        Rows("select N from memory stock", {}),
        Rows("select A from [memory]", {{"1"}, {"2"}}),
        // The file table by its bracketed name; a database name before the table; a password.
        Rows("delete from [memory] where A = 1"),
        Rows("select A from [memory]", {{"2"}}),
        Rows("create table T (A integer, B integer)"),
        Rows("insert into T values (1, 10)"),
        Rows("insert into T values (2, 20)"),
        Rows("insert into T values (3, 30)"),
        Rows("delete from d_test.T where A = 1"),
        Rows("delete from T x password 'secret' where x.B = 20"),
        Rows("select A, B from T", {{"3", "30"}}),
        // What does not name a table is refused.
        Fails("delete from memory", 30161, "Unexpected end of SQL command"),
        Fails("delete from memory stock password secret", 30178, "Quoted password expected"),
        Fails("delete from d_test.", 30161, "Unexpected end of SQL command"),
        Fails("delete memory stock", 30184, "Token 'FROM' expected, but 'memory' found"),
        Fails("delete from memory stock where", 30161, "Unexpected end"),
    });
}

TEST_F(StatementTableTest, NamesLongerThanStoredAreRefusedAlike) {
    const std::string fits(255, 'n');
    const std::string tooLong(256, 'n');
    const std::string tooLongMessage = " name '" + std::string(32, 'n') + "...' is longer than 255 characters";
    Run({
        // 255 characters fit, and the table keeps its whole name.
        Rows("create table " + fits + " (A integer)"),
        Rows("insert into " + fits + " values (7)"),
        Rows("select A from " + fits, {{"7"}}),
        Rows("create index " + fits + " on " + fits + " (A)"),
        Rows("drop index " + fits + "." + fits),
        // One more is refused by every statement: nothing is made under a cut name, and DROP
        // does not report success for a table it cannot name.
        Fails("create table " + tooLong + " (A integer)", kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("create table memory " + tooLong + " (A integer)", kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("insert into " + tooLong + " values (1)", kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("update " + tooLong + " set A = 1", kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("delete from " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("select * from " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("drop table " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("drop table if exists " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("truncate table " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("alter table " + fits + " rename to " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("rename table " + fits + " to " + tooLong, kKVXErrNameTooLong, "Table" + tooLongMessage),
        Fails("create index " + tooLong + " on " + fits + " (A)", kKVXErrNameTooLong, "Index" + tooLongMessage),
        Fails("drop index " + fits + "." + tooLong, kKVXErrNameTooLong, "Index" + tooLongMessage),
        Fails("create table U (A integer, index " + tooLong + " (A))", kKVXErrNameTooLong, "Index" + tooLongMessage),
        Fails("create table U (" + tooLong + " integer)", kKVXErrNameTooLong, "Field" + tooLongMessage),
        // The message points at the name.
        Fails("create table\n  " + tooLong + " (A integer)", kKVXErrNameTooLong, "at line 2, column 3"),
        Rows("select A from " + fits, {{"7"}}),
        Rows("drop table " + fits),
    });
    EXPECT_FALSE(Exists(fits));
    EXPECT_FALSE(Exists(fits.substr(0, 255)));
    EXPECT_FALSE(Exists("U"));
}

TEST_F(StatementTableTest, MessagesNameWhatTheUserMustChange) {
    Run({
        Rows("create table S (N varchar(5), D date, A integer)"),
        Rows("insert into S values ('abcde', '15/01/2024', 1)"),
        // The catalogue's text first, then the column and its size.
        Fails("insert into S (N) values ('abcdef')", 20056, "Buffer size exceeded: field 'N' is of size 5, the value's is 6"),
        Fails("update S set N = 'much too long'", 20056, "Buffer size exceeded: field 'N' is of size 5, the value's is 13"),
        // An unknown column in a WHERE is named.
        Fails("select * from S where ZZ = 1", 30144, "Search condition is not applicable: field 'ZZ' not found"),
        Fails("select * from S where A = 1 and S.QQ > 2", 30144, "Search condition is not applicable: field 'S.QQ' not found"),
        Fails("select * from S x, S y where x.A = y.A and y.NOPE = 1", 30144, "field 'y.NOPE' not found"),
        Fails("delete from S where ZZ = 1", 30115, "Field 'ZZ' not found"),
        // A date text that does not convert says which pattern it must have.
        Fails("insert into S (D) values ('2024-01-15')", 30051,
              "Cannot cast from 'STRING' to 'DATE': '2024-01-15' is not a date of the pattern dd/mm/yyyy"),
        Fails("select * from S where D = '31/02/2024'", 30051, "is not a date of the pattern dd/mm/yyyy"),
        Fails("select todate('15.1.x', 'dd.mm.yyyy') from S", -1,
              "'15.1.x' does not match the date pattern 'dd.mm.yyyy'"),
        Rows("select todate('15.01.2024', 'dd.mm.yyyy') from S", {{"15/01/2024"}}),
        // What converts still does.
        Rows("select N, D from S where D = '15/01/2024'", {{"abcde", "15/01/2024"}}),
    });
}

} // namespace
