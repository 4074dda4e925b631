// kvxsql run as a program on a real database file: a table of invocations (script from -e and
// from standard input, parameters, errors, NULL, Thai text, numbers) with the exact output,
// error text and exit status each must give, in order on one file.
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/components/table/KVXTable.h"
#include "platform/os/Cp874.h"
#include "support/ChildProcess.h"
#include "support/EngineFolderTest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KVXSQL_PATH
#error "KVXSQL_PATH must name the built kvxsql"
#endif

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KvxsqlTest : public quortest::EngineFolderTest {
protected:
    KvxsqlTest() : quortest::EngineFolderTest("kvxsql") {}

    // Runs kvxsql with the arguments and `input` on its standard input.
    ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "") {
        const std::string in = Path("in"), out = Path("out"), err = Path("err");
        std::ofstream(in, std::ios::binary) << input;
        std::vector<std::string> argvCopy{KVXSQL_PATH};
        argvCopy.insert(argvCopy.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int i = ::open(in.c_str(), O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(i, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            std::vector<char*> argv;
            for (std::string& a : argvCopy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ToolRun r;
        r.status = quortest::WaitForExit(pid);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // The file with table P (ID integer, NAME string(20), PRICE float): 1 "ชา" 35, 2 NULL 0.1.
    std::string MakeFile() {
        const std::string file = Path("shop.kvx");
        TKVXComponentsRuntime components;
        TKVXDatabase database(nullptr);
        database.SetDatabaseName("fixture");
        database.SetDatabaseFileName(file);
        database.SilentMode = true;
        database.CreateDatabase();
        TKVXTable table(nullptr);
        table.SetDatabaseName("fixture");
        table.SetTableName("P");
        table.FieldDefs().Add("ID", fw::ftInteger);
        table.FieldDefs().Add("NAME", fw::ftString, 20);
        table.FieldDefs().Add("PRICE", fw::ftFloat);
        table.CreateTable();
        table.Open();
        table.AppendRecord({1, os::Utf8ToCp874("ชา"), 35.0});
        table.AppendRecord({2, fw::Variant::Null(), 0.1});
        table.Close();
        return file;
    }
};

TEST_F(KvxsqlTest, InvocationsPrintExactlyTheirRowsOrTheirError) {
    const std::string file = MakeFile();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"select from -e, Thai text and NULL", {file, "-e", "select ID, NAME from P"}, "", 0,
         "ID\tNAME\n1\tชา\n2\t<null>\n", ""},
        {"shortest numbers", {file, "-e", "select PRICE from P"}, "", 0, "PRICE\n35\n0.1\n", ""},
        {"script from standard input, rows of its last statement",
         {file},
         "insert into P (ID, NAME, PRICE) values (3, 'กาแฟ', 12.5);\n"
         "select NAME, PRICE from P where ID = 3;\n",
         0, "NAME\tPRICE\nกาแฟ\t12.5\n", ""},
        {"rows of the last statement that yields rows",
         {file, "-e", "select ID from P where ID = 1; update P set PRICE = 36 where ID = 1"}, "", 0, "ID\n1\n", ""},
        {"a statement without rows prints nothing", {file, "-e", "delete from P where ID = 99"}, "", 0, "", ""},
        {"text parameters", {file, "-p", "name=กาแฟ", "-p", "low=1", "-e", "select ID from P where NAME = :name"}, "",
         0, "ID\n3\n", ""},
        {"a transaction across statements",
         {file, "-e", "start transaction; delete from P where ID = 3; rollback; select ID from P where ID = 3"}, "", 0,
         "ID\n3\n", ""},
        {"an engine error while running",
         {file, "-e", "update P set PRICE = 1 where ID = 1;\nselect ID from NOPE"}, "", 1, "",
         "Cannot open table NOPE, InMemory = 0 - Native error: 10303\n"},
        {"the statements before a failure keep their effects", {file, "-e", "select PRICE from P where ID = 1"}, "",
         0, "PRICE\n1\n", ""},
        {"a syntax error placed in the whole script", {file, "-e", "delete from P where ID = 99; select ID\nfrom P where"},
         "", 1, "", "Unexpected end of SQL command found at line 2, column 8 - Native error: 30161\n"},
        {"nothing runs unless the whole script parses",
         {file, "-e", "update P set PRICE = 2 where ID = 1; select PRICE from P where"}, "", 1, "",
         "Unexpected end of SQL command found at line 1, column 58 - Native error: 30161\n"},
        {"the script before was not run", {file, "-e", "select PRICE from P where ID = 1"}, "", 0, "PRICE\n1\n", ""},
        {"a parameter without a value", {file, "-e", "select ID from P where ID = :id"}, "", 1, "",
         "Value for parameter 'id' not found - Native error: 30358\n"},
        {"text outside code page 874", {file, "-e", "select ID from P where NAME = 'ü'"}, "", 1, "",
         "kvxsql: the script has characters outside the Thai code page 874\n"},
        {"a row the table refuses, with the table's own reason",
         {file, "-e", "create unique index UX on P (ID); insert into P (ID, NAME) values (1, 'x')"}, "", 1, "",
         "Kvexa Engine Error # -8 Constraint unique 'C_Unique$ID' violated. Duplicate found. - Native error: 30320\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Tool(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

TEST_F(KvxsqlTest, AMissingFileBecomesAnEmptyDatabase) {
    const std::string file = Path("new.kvx");
    const ToolRun made = Tool({file, "-e", "start transaction; commit"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The second run opens it as a database: its error is about the table, not the file.
    const ToolRun again = Tool({file, "-e", "select A from NOPE"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("NOPE"), std::string::npos) << again.err;

    const ToolRun usage = Tool({});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: kvxsql FILE"), std::string::npos);
}

} // namespace
