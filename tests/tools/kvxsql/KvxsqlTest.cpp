// kvxsql run as a program on a real database file: a table of invocations (script from -e and
// from standard input, named and "?" parameters, LASTAUTOINC, errors placed in the script, NULL,
// Thai text, numbers, encrypted files and files that are no database) with the exact output,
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

// Runs the built kvxsql as a child process and compares its exit status, standard output and
// standard error with expected text, for the most part byte for byte. The fixture first builds a
// database file in the test's own process through the engine's components, then Tool forks, points
// the child's three standard streams at files, waits, and returns what those files hold as a
// ToolRun. Within a test the runs share one file and their order counts: a later case may read
// rows, prices or tables that an earlier one left behind.
struct ToolRun {
    // Starts at -1, which is no exit status a process can return, so a result that was never
    // filled in matches no expected status.
    int status = -1;
    std::string out;
    std::string err;
};

// Reads in binary, so tabs, line ends and Thai bytes are compared as the tool wrote them. A file
// that cannot be opened gives an empty string, the same as a tool that printed nothing.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class KvxsqlTest : public quortest::EngineFolderTest {
protected:
    KvxsqlTest() : quortest::EngineFolderTest("kvxsql") {}

    // Runs kvxsql with the arguments and `input` on its standard input, with KVX_PASSWORD set to
    // `password` when one is given.
    ToolRun Tool(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& password = "") {
        // Each call uses the same three names again. The input is rewritten and the two outputs
        // are opened with O_TRUNC, so no text of an earlier run remains for the next comparison.
        const std::string in = Path("in"), out = Path("out"), err = Path("err");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the fork; the child therefore finds the whole input.
        std::ofstream(in, std::ios::binary) << input;
        // execv takes pointers to writable characters while `args` is const, so the strings are
        // copied. The program's own path goes first, as argv[0].
        std::vector<std::string> argvCopy{KVXSQL_PATH};
        argvCopy.insert(argvCopy.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        // The child runs only this branch. If execv returns, it failed, and _exit ends the child
        // at once with 127, without running the exit handlers or flushing the stdio buffers it
        // inherited from the test process.
        if (pid == 0) {
            // Removed rather than left alone: a KVX_PASSWORD in the environment of whoever runs
            // the tests would otherwise reach the tool and change the case that expects "no
            // password was given".
            if (password.empty()) ::unsetenv("KVX_PASSWORD");
            else ::setenv("KVX_PASSWORD", password.c_str(), 1);
            const int i = ::open(in.c_str(), O_RDONLY);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(i, 0);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // The pointers are taken when argvCopy has its final size; adding a string afterwards
            // could move the others and leave these dangling.
            std::vector<char*> argv;
            for (std::string& a : argvCopy) argv.push_back(a.data());
            // execv finds the end of the argument list by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ToolRun r;
        // The wait comes before the output files are read, so they are complete by then.
        r.status = quortest::WaitForExit(pid);
        r.out = Slurp(out);
        r.err = Slurp(err);
        return r;
    }

    // The file with table P (ID integer, NAME string(20), PRICE float): 1 "ชา" 35, 2 NULL 0.1.
    std::string MakeFile() {
        const std::string file = Path("shop.kvx");
        // Locals are destroyed in reverse order: the table first, then the database, and this
        // runtime last. All three are gone when the path is returned, before Tool starts a child
        // on the file.
        TKVXComponentsRuntime components;
        TKVXDatabase database(nullptr);
        database.SetDatabaseName("fixture");
        database.SetDatabaseFileName(file);
        database.SilentMode = true;
        database.CreateDatabase();
        TKVXTable table(nullptr);
        // The table is given no pointer to the database object; the shared name "fixture" is what
        // ties the two together, so both calls must use the same one.
        table.SetDatabaseName("fixture");
        table.SetTableName("P");
        table.FieldDefs().Add("ID", fw::ftInteger);
        table.FieldDefs().Add("NAME", fw::ftString, 20);
        table.FieldDefs().Add("PRICE", fw::ftFloat);
        table.CreateTable();
        table.Open();
        // The literal is UTF-8 and the engine holds code page 874, so the text is converted on the
        // way in. The first case then checks that kvxsql converts it back for its output.
        table.AppendRecord({1, os::Utf8ToCp874("ชา"), 35.0});
        // NULL must print as <null>, and 0.1, which has no exact binary form, must print as 0.1
        // and not as a long row of digits.
        table.AppendRecord({2, fw::Variant::Null(), 0.1});
        table.Close();
        return file;
    }

    // An empty database file encrypted with cipher 1 under `password` (UTF-8; the engine keys
    // its code page 874 bytes).
    std::string MakeEncryptedFile(const std::string& password) {
        const std::string file = Path("locked.kvx");
        TKVXComponentsRuntime components;
        TKVXDatabase database(nullptr);
        database.SetDatabaseName("fixture");
        database.SetDatabaseFileName(file);
        database.SilentMode = true;
        // Password and cipher are set before CreateDatabase, so that the new file is made with
        // them.
        database.Password = os::Utf8ToCp874(password);
        database.CipherId = 1;
        database.CreateDatabase();
        return file;
    }
};

// The cases build on each other. Row 3 comes from the standard input case and is looked up by the
// parameter case; PRICE of row 1 goes from 35 to 36 and then to 1, and must still be 1 after the
// script that would set it to 2 fails to parse. Table A is made by the first LASTAUTOINC case and
// used by the two after it.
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
    // The places in the syntax errors are the start of the last word, not the end of the text. In
    // "update P set PRICE = 2 where ID = 1; select PRICE from P where" the first statement with
    // its semicolon takes 36 columns, the second begins at column 38, and its "where" at column
    // 58. In the repeated parameter case ID=1 replaces id=5 and 01=2 replaces 1=7, so names ignore
    // case and numbers ignore leading zeros.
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
        // "?" markers are numbered over the whole script; a NAME and a number mix.
        {"? parameters by their number in the script",
         {file, "-p", "2=ชา", "-p", "1=9", "-p", "city=x", "-e",
          "select ID from P where ID = ?; select ID, NAME from P where NAME = ? or NAME = :city"},
         "", 0, "ID\tNAME\n1\tชา\n", ""},
        {"a parameter given again takes the later value",
         {file, "-p", "id=5", "-p", "ID=1", "-p", "1=7", "-p", "01=2", "-e",
          "select NAME from P where ID = :id or ID = ?"},
         "", 0, "NAME\nชา\n<null>\n", ""},
        {"a ? without a value, named by its number in the script",
         {file, "-p", "1=1", "-e", "select ID from P where ID = ?;\nselect ID from P where ID = ?"}, "", 1, "",
         "Value for parameter 'Param2' not found - Native error: 30358\n"},
        {"LASTAUTOINC reads what the script's statements inserted",
         {file, "-e",
          "create table A (K autoinc, V integer); insert into A (V) values (10); insert into A (V) values (20);\n"
          "select LASTAUTOINC(A, K) as L, V from A where K = LASTAUTOINC(A, K)"},
         "", 0, "L\tV\n2\t20\n", ""},
        {"LASTAUTOINC of the statement's own connection, statement after statement",
         {file, "-e", "insert into A (V) values (30); select V from A where K = LASTAUTOINC(A, K)"}, "", 0,
         "V\n30\n", ""},
        {"an error found only while running is placed in the script",
         {file, "-e", "insert into A (V) values (40);\n  select LASTAUTOINC(A, K) as L from A where"}, "", 1, "",
         "Unexpected end of SQL command found at line 2, column 40 - Native error: 30161\n"},
    };
    // The checks are EXPECTs, so the loop goes on after a failure. Since cases share the file, the
    // first one that fails is the one to look at; those after it may fail as a result.
    for (const Case& c : cases) {
        const ToolRun r = Tool(c.args, c.input);
        // The tool's error text is added to the message because it usually explains a wrong
        // status.
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
}

// The first case makes table Z in the encrypted file, and the cases that open it successfully
// afterwards read its row 7. The password has Thai letters, so kvxsql must turn the UTF-8 it
// receives into the same code page 874 bytes that MakeEncryptedFile used.
TEST_F(KvxsqlTest, PasswordsAndFilesThatAreNoDatabaseGetMessagesThatSayWhy) {
    const std::string locked = MakeEncryptedFile("ลับ9");
    const std::string text = Path("text.kvx"), tiny = Path("tiny.kvx"), empty = Path("empty.kvx");
    // The length is given because the second byte is zero and would end a C string: 3 bytes and 27
    // characters make 30. The expected message shows the first 16 of them, up to the blank after
    // the comma.
    std::ofstream(text, std::ios::binary) << std::string("\x01\x00\xffhello world, not a database", 30);
    std::ofstream(tiny, std::ios::binary) << "abc";
    std::ofstream(empty, std::ios::binary) << "";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The value for KVX_PASSWORD; an empty one makes Tool unset the variable.
        std::string environment;
        int status;
        std::string out;
        std::string err;
    };
    // The messages quote the file's path, which differs with the test folder, so they are put
    // together here at run time. The last three cover a signature of full length, one cut short by
    // the end of the file, and none at all.
    const std::vector<Case> cases = {
        {"--password opens an encrypted file",
         {locked, "--password", "ลับ9", "-e", "create table Z (A integer); insert into Z values (7); select A from Z"},
         "", 0, "A\n7\n", ""},
        {"KVX_PASSWORD opens it too", {locked, "-e", "select A from Z"}, "ลับ9", 0, "A\n7\n", ""},
        {"--password wins over KVX_PASSWORD", {locked, "--password", "ลับ9", "-e", "select A from Z"}, "wrong", 0,
         "A\n7\n", ""},
        {"no password says so", {locked, "-e", "select A from Z"}, "", 1, "",
         "kvxsql: " + locked +
             " is encrypted and no password was given: give it with --password P or in the environment variable "
             "KVX_PASSWORD\n"},
        {"a wrong password is the engine's incorrect password", {locked, "-e", "select A from Z"}, "wrong", 1, "",
         "Database file '" + locked + "': Cannot open database because incorrect password - Native error: 30445\n"},
        {"a missing file is never made without its password", {Path("none.kvx"), "--password", "p", "-e",
                                                                "select A from Z"},
         "", 1, "",
         "kvxsql: " + Path("none.kvx") +
             " does not exist, and kvxsql makes only files without a password (kvxctl create FILE --cipher ID "
             "--password P makes an encrypted one)\n"},
        {"a file that is no database shows its first bytes in hex", {text, "-e", "select A from Z"}, "", 1, "",
         "Database file '" + text +
             "': Invalid file format. Found signature: 01 00 FF 68 65 6C 6C 6F 20 77 6F 72 6C 64 2C 20 (hex), "
             "expected: 'KVEXADATASTORE01' - Native error: 10470\n"},
        {"a file shorter than a signature", {tiny, "-e", "select A from Z"}, "", 1, "",
         "Database file '" + tiny +
             "': Invalid file format. Found signature: 61 62 63 (the whole file, 3 bytes), expected: "
             "'KVEXADATASTORE01' - Native error: 10470\n"},
        {"an empty file", {empty, "-e", "select A from Z"}, "", 1, "",
         "Database file '" + empty +
             "': Invalid file format. Found signature: none (the file is empty), expected: 'KVEXADATASTORE01' - "
             "Native error: 10470\n"},
    };
    for (const Case& c : cases) {
        const ToolRun r = Tool(c.args, "", c.environment);
        EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
    }
    // The case above checks only what the refusal says; the failing stat shows that it also left
    // no file behind.
    struct stat st {};
    EXPECT_NE(::stat(Path("none.kvx").c_str(), &st), 0) << "nothing was made";
}

// Many statements on many lines: each runs, and an error in the last one is placed on its own
// line of the script.
TEST_F(KvxsqlTest, ALongScriptRunsEveryStatementAndPlacesItsErrors) {
    const std::string file = MakeFile();
    constexpr int kInserts = 4000;
    std::string script = "create table L (I integer, S string(20));\n";
    for (int i = 0; i < kInserts; ++i)
        script += "insert into L values (" + std::to_string(i) + ", 'row " + std::to_string(i) + "');\n";
    // The script is about 160 KB and goes through standard input; as a single -e argument it would
    // be over the 128 KB that Linux allows for one argument.
    const ToolRun counted = Tool({file}, script + "select count(*) as N, sum(I) as T from L");
    EXPECT_EQ(counted.status, 0) << counted.err;
    // The sum of 0 to 3999 is 4000 * 3999 / 2 = 7998000. The product is taken in 64 bits, so a
    // larger kInserts does not overflow an int.
    EXPECT_EQ(counted.out, "N\tT\n" + std::to_string(kInserts) + "\t" +
                               std::to_string(int64_t{kInserts} * (kInserts - 1) / 2) + "\n");
    // Table L exists by now, yet its "create table" raises no error here: the whole script is
    // parsed before any of it runs, so the unfinished last statement is reported first.
    const ToolRun failed = Tool({file}, script + "select I from L where");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "Unexpected end of SQL command found at line " + std::to_string(kInserts + 2) +
                              ", column 17 - Native error: 30161\n");
}

TEST_F(KvxsqlTest, AMissingFileBecomesAnEmptyDatabase) {
    const std::string file = Path("new.kvx");
    const ToolRun made = Tool({file, "-e", "start transaction; commit"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, "");
    struct stat st {};
    // An ASSERT, because without the file the next run would simply make it and prove nothing
    // about this one.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The second run opens it as a database: its error is about the table, not the file.
    const ToolRun again = Tool({file, "-e", "select A from NOPE"});
    EXPECT_EQ(again.status, 1);
    // Only the table's name is looked for, so the engine's exact wording is not fixed by this
    // test.
    EXPECT_NE(again.err.find("NOPE"), std::string::npos) << again.err;

    // Without arguments the status is 2, apart from the 1 that a failing script gives.
    const ToolRun usage = Tool({});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("usage: kvxsql FILE"), std::string::npos);
}

} // namespace
