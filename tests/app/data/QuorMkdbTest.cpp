// quor-mkdb as a person meets it, and the folder it makes as the program will read it: every
// table with its columns and indexes, the settings row, the administrator whose stored hash
// verifies his password, app_path.txt, a second run that leaves everything alone, --force, and
// the demonstration shop whose documents add up.
#include "app/data/DataFolder.h"
#include "app/data/PasswordHash.h"
#include "app/data/QuorSchema.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "platform/os/Cp874.h"
#include "support/ChildProcess.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUOR_MKDB_PATH
#error "QUOR_MKDB_PATH must name the built quor-mkdb"
#endif

// POSIX leaves this declaration to the program; Tool walks the array up to its null entry to build
// the child's environment.
extern char** environ;

namespace {

using quortest::ReadAll;
using quortest::TempFolder;

// The starting -1 equals none of the statuses the tests expect (0, 1 or 2), so a result that was
// never filled in cannot pass.
struct ToolRun {
    int status = -1;
    std::string out;
};

// Reads in binary so that byte comparisons and CR LF checks see the file as stored. A file that is
// missing or cannot be opened gives an empty string, not an error, so callers must expect some
// content for absence to show.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Changes ASCII letters only and ignores the locale, so code page 874 bytes pass through
// untouched. Table, column and index names go through it before comparison because their letter
// case is not part of what is tested.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The test framework builds a new fixture for each test, so every test starts in its own temporary
// folder with no data folder yet. The relative arguments given to Tool, such as "data", resolve
// inside that folder, which is why the paths below match them.
class QuorMkdbTest : public ::testing::Test {
protected:
    TempFolder tmp{"quor-mkdb"};
    std::string Data() const { return tmp.File("data"); }
    std::string Db() const { return Data() + "/" + quordata::kDatabaseFileName; }
    std::string AppPath() const { return tmp.File(quordata::kAppPathFileName); }

    // Runs quor-mkdb in the temporary folder (its working folder); the environment is this
    // process's without QUOR_ADMIN_PASSWORD, plus `env`. Standard output and error together.
    ToolRun Tool(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        // The output goes to a file, not a pipe, so a talkative child cannot block on a full pipe
        // while the parent waits for it. Each run truncates the file, so a result holds the text
        // of its own run only.
        const std::string out = tmp.File("tool.out");
        args.insert(args.begin(), QUOR_MKDB_PATH);
        // The caller's entries are taken first and are not filtered. Only inherited entries lose
        // QUOR_ADMIN_PASSWORD, otherwise a value set in the developer's shell would keep the tool
        // from generating a password.
        std::vector<std::string> envCopy = env;
        for (char** p = environ; *p; ++p)
            if (std::string(*p).rfind("QUOR_ADMIN_PASSWORD=", 0) != 0) envCopy.push_back(*p);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(o, 2);
            // 126 here and 127 after a failed execve differ from the tool's own statuses, so a
            // broken launch is not taken for a refusal. The child leaves with _exit so that it
            // does not flush buffers or run exit handlers copied from the test process.
            if (::chdir(tmp.Path().c_str()) != 0) ::_exit(126);
            // These arrays only borrow the characters of args and envCopy, so neither vector may
            // change once the pointers are taken. execve needs both arrays to end with a null
            // pointer.
            std::vector<char*> argv, envp;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            for (std::string& e : envCopy) envp.push_back(e.data());
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ToolRun r;
        // The wait has to come before the file is read, because the output is complete only when
        // the child has ended.
        r.status = quortest::WaitForExit(pid);
        r.out = Slurp(out);
        return r;
    }
};

// The rows of one table, column name (upper case) to value, as text or number.
struct Row {
    // Lookups use at(), so a misspelt or missing column throws and fails the test instead of
    // reading as empty.
    std::map<std::string, TKVXVariant> v;
    std::string S(const std::string& c) const { return v.at(c).GetAsString(); }
    // A null counts as 0, which lets sums and flags be compared without a separate null check.
    double D(const std::string& c) const {
        TKVXVariant x(v.at(c));
        return x.IsNull() ? 0.0 : x.GetAsDouble();
    }
};

// Copies the whole table in cursor order. A row is read only after Next reports one, so an empty
// table gives an empty vector.
std::vector<Row> ReadTable(TKVXTableAccessSession& s, const std::string& table) {
    TKVXTableAccessCursor c(s, table);
    c.OpenTable();
    std::vector<Row> rows;
    c.First();
    while (c.Next()) {
        Row r;
        for (int32_t i = 0; i < c.FieldDefs->Count(); ++i) {
            const std::string name = c.FieldDefs->Items(i)->Name;
            r.v[Upper(name)] = c.Value(name);
        }
        rows.push_back(r);
    }
    return rows;
}

TEST_F(QuorMkdbTest, FreshFolderReopensWithEveryTableColumnIndexSettingsRowAndAdministrator) {
    const std::string password = "Kl0ng-Toey!";
    const ToolRun r = Tool({"data", "--admin-password", password});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
    EXPECT_EQ(Slurp(AppPath()), std::filesystem::canonical(Data()).string() + "/");
    // The password is nowhere in the file in the clear.
    const std::vector<uint8_t> bytes = ReadAll(Db());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), password.begin(), password.end()), bytes.end());

    TKVXTableAccessSession s(Db(), false, quordata::kDataFolderConnections);
    s.Connect();
    std::vector<std::string> names;
    s.GetTableNames(names);
    // Comparing sets catches a missing table as well as an extra one. Both sides follow Schema(),
    // so the fixed count below is what notices a table dropped from the schema itself.
    std::set<std::string> got, want;
    for (const std::string& n : names) got.insert(Upper(n));
    for (const quordata::TableShape& t : quordata::Schema()) want.insert(Upper(t.Name));
    EXPECT_EQ(got, want);
    EXPECT_EQ(want.size(), 16u);

    for (const quordata::TableShape& t : quordata::Schema()) {
        SCOPED_TRACE(t.Name);
        TKVXTableAccessCursor c(s, t.Name);
        c.OpenTable();
        // Columns are compared by position, so their order counts too. The assertion stops the
        // test before the loop could ask for a field past the end.
        ASSERT_EQ(c.FieldDefs->Count(), static_cast<int32_t>(t.Columns.size()));
        for (size_t i = 0; i < t.Columns.size(); ++i) {
            const TKVXFieldDef* f = c.FieldDefs->Items(static_cast<int32_t>(i));
            EXPECT_EQ(Upper(f->Name), Upper(t.Columns[i].Name));
            EXPECT_EQ(f->FieldType, t.Columns[i].Type) << f->Name;
            if (t.Columns[i].Type == kftString) {
                EXPECT_EQ(f->Size, t.Columns[i].Size) << f->Name;
            }
        }
        // Only the names of the indexes are compared here; that the unique ones refuse duplicates
        // is tested with real inserts in the last test.
        std::set<std::string> indexes, wantIndexes;
        for (int32_t i = 0; i < c.IndexDefs->Count(); ++i) indexes.insert(Upper(c.IndexDefs->Items(i)->Name));
        for (const quordata::IndexShape& ix : t.Indexes) wantIndexes.insert(Upper(ix.Name));
        EXPECT_EQ(indexes, wantIndexes);
    }

    const std::vector<Row> settings = ReadTable(s, quordata::kSettingsTable);
    ASSERT_EQ(settings.size(), 1u);
    const Row& set = settings[0];
    EXPECT_FALSE(set.S("OF_NAME").empty());
    EXPECT_EQ(set.S("OF_NO"), "001");
    // The screens convert these switches to numbers: each must be one digit.
    for (const char* sw : {"LINE1", "LINE2", "LINE3", "LINE4", "LINE5", "LINE6", "VIEW1", "TYPE_VAT", "COM_PORT",
                           "APP_PATH", "POS_CHK_STK", "POS_PRINT", "PRN_PREVIEW", "OF_PHEAD"})
        EXPECT_TRUE(std::regex_match(set.S(sw), std::regex("[0-9]"))) << sw << " = '" << set.S(sw) << "'";
    // The demonstration-shop test reads the mode digit at index 4 of a document number, the place
    // right after four characters.
    for (const char* p : {"PREFIX1", "PREFIX2", "PREFIX3", "PREFIX4", "PREFIX9", "PREFIX0"})
        EXPECT_EQ(set.S(p).size(), 4u) << p;

    const std::vector<Row> users = ReadTable(s, "market");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].S("USRNAME"), quordata::kAdminUserName);
    EXPECT_EQ(users[0].D("AC1"), 1.0);
    EXPECT_TRUE(quordata::VerifyPassword(password, users[0].S("PASSWD")));
    // The same password in lower case and an empty one must both fail, which shows that the check
    // above is not passed by just anything.
    EXPECT_FALSE(quordata::VerifyPassword("kl0ng-toey!", users[0].S("PASSWD")));
    EXPECT_FALSE(quordata::VerifyPassword("", users[0].S("PASSWD")));
    const std::vector<Row> staff = ReadTable(s, "sale");
    ASSERT_EQ(staff.size(), 1u);
    // The log-in row points to its staff row through this number, so the two tables must agree.
    EXPECT_EQ(staff[0].S("SALE_NO"), users[0].S("PER_NO"));
    // Without --demo the registers and documents are empty.
    for (const char* t : {"customer", "supply", "product", "invoice", "invoice1", "order0", "order1"})
        EXPECT_TRUE(ReadTable(s, t).empty()) << t;
}

TEST_F(QuorMkdbTest, SecondRunChangesNothingAndForceRebuilds) {
    ASSERT_EQ(Tool({"data", "--admin-password", "first-pass"}).status, 0);
    // The whole file is kept, so the later comparison notices even a single changed byte.
    const std::vector<uint8_t> db = ReadAll(Db());
    const std::string appPath = Slurp(AppPath());
    // The refusal must hold with a new password, with --demo and no password, and with a trailing
    // slash on the folder.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"data", "--admin-password", "second-pass"}, {"data", "--demo"}, {"data/"}}) {
        const ToolRun again = Tool(args);
        EXPECT_EQ(again.status, 1);
        EXPECT_NE(again.out.find("already exists; nothing was changed"), std::string::npos) << again.out;
        EXPECT_EQ(ReadAll(Db()), db);
        EXPECT_EQ(Slurp(AppPath()), appPath);
    }
    // Neither a refused run nor a forced one may leave this file beside the database.
    EXPECT_FALSE(std::filesystem::exists(Db() + ".new"));

    const ToolRun forced = Tool({"data", "--admin-password", "second-pass", "--force", "--demo"});
    ASSERT_EQ(forced.status, 0) << forced.out;
    EXPECT_FALSE(std::filesystem::exists(Db() + ".new"));
    TKVXTableAccessSession s(Db(), false, quordata::kDataFolderConnections);
    s.Connect();
    const std::vector<Row> users = ReadTable(s, "market");
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(quordata::VerifyPassword("second-pass", users[0].S("PASSWD")));
    EXPECT_FALSE(quordata::VerifyPassword("first-pass", users[0].S("PASSWD")));
    // Product rows exist only with --demo, so this shows that the option still works together with
    // --force.
    EXPECT_FALSE(ReadTable(s, "product").empty());
}

TEST_F(QuorMkdbTest, PasswordComesFromTheEnvironmentOrIsGeneratedAndShownOnce) {
    {
        // The inner block ends the session on the first database before the tool runs again.
        const ToolRun r = Tool({"data"}, {"QUOR_ADMIN_PASSWORD=from-the-env"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("from-the-env"), std::string::npos) << r.out;
        TKVXTableAccessSession s(Db(), false, quordata::kDataFolderConnections);
        s.Connect();
        EXPECT_TRUE(quordata::VerifyPassword("from-the-env", ReadTable(s, "market").at(0).S("PASSWD")));
    }
    const ToolRun r = Tool({"other", "--app-path", "elsewhere"});
    EXPECT_EQ(r.status, 1) << "the --app-path folder does not exist: " << r.out;
    std::filesystem::create_directory(tmp.File("elsewhere"));
    // The folder for app_path.txt has to exist beforehand; the tool does not create it. With
    // --force the result does not depend on whether the failed run left a database behind.
    const ToolRun g = Tool({"other", "--app-path", "elsewhere", "--force"});
    ASSERT_EQ(g.status, 0) << g.out;
    std::smatch m;
    // The match refers to characters inside g.out, so g must stay alive for as long as m is used.
    ASSERT_TRUE(std::regex_search(g.out, m, std::regex("generated password ([a-zA-Z0-9]+)"))) << g.out;
    // The file is written in the folder given by --app-path, but its content still names the data
    // folder, as a full path with a closing slash and no line end.
    EXPECT_EQ(Slurp(tmp.File("elsewhere/app_path.txt")), std::filesystem::canonical(tmp.File("other")).string() + "/");
    TKVXTableAccessSession s(tmp.File("other/") + quordata::kDatabaseFileName, false,
                             quordata::kDataFolderConnections);
    s.Connect();
    EXPECT_TRUE(quordata::VerifyPassword(m[1].str(), ReadTable(s, "market").at(0).S("PASSWD")));
}

TEST_F(QuorMkdbTest, ArgumentsAreChecked) {
    // Wrong usage ends with 2, unlike the 1 of a refused run, and asking for help ends with 0. The
    // text is looked for anywhere in the output, so other lines may surround it.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {{}, 2, "no data folder given"},
        {{"data", "--admin-password"}, 2, "--admin-password needs a value"},
        {{"data", "--admin-password", ""}, 2, "password is empty"},
        {{"data", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"data", "more"}, 2, "more than one folder given"},
        {{"--help"}, 0, "usage: quor-mkdb DIR"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Tool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
    // One check after the loop covers all the cases, since they share the temporary folder and
    // none may have created the data folder.
    EXPECT_FALSE(std::filesystem::exists(Data()));
}

// The values the document model writes, recomputed from the stored lines.
TEST_F(QuorMkdbTest, DemoShopDocumentsFollowTheDocumentModel) {
    ASSERT_EQ(Tool({"data", "--demo", "--admin-password", "x-demo-pass"}).status, 0);
    TKVXTableAccessSession s(Db(), false, quordata::kDataFolderConnections);
    s.Connect();
    EXPECT_GE(ReadTable(s, "customer").size(), 3u);
    EXPECT_GE(ReadTable(s, "supply").size(), 2u);
    EXPECT_GE(ReadTable(s, "sale").size(), 3u);
    const std::vector<Row> products = ReadTable(s, "product");
    ASSERT_GE(products.size(), 4u);
    std::map<std::string, Row> byNo;
    for (const Row& p : products) {
        byNo[p.S("PRO_NO")] = p;
        // Thai names, stored as code page 874 (Thai letters are 0xA1..0xFB there).
        const std::string name = p.S("PRO_NAME");
        // The cast matters where char is signed: a Thai byte would be negative there and never
        // reach 0xA1.
        EXPECT_TRUE(std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0xA1; }));
    }
    // Empty header tables would let every check in the loops pass unseen, so the documents are
    // counted and a minimum is required at the end.
    int documents = 0;
    const struct {
        const char* header;
        const char* lines;
    } kinds[] = {{"invoice", "invoice1"}, {"order0", "order1"}, {"Tmpord", "Tmpord1"}, {"Quotation", "Quotation1"}};
    for (const auto& k : kinds) {
        const std::vector<Row> lines = ReadTable(s, k.lines);
        for (const Row& h : ReadTable(s, k.header)) {
            ++documents;
            const std::string no = h.S("INV_NO");
            SCOPED_TRACE(no);
            // Asserted first because the next lines read the fifth character.
            ASSERT_EQ(no.size(), 11u);
            const int mode = no[4] - '0';
            EXPECT_EQ(h.S("INV_TYPE"), std::string(1, no[4]));
            for (const char* d : {"INV_DATE", "DUE_DATE"}) {
                std::smatch m;
                const std::string date = h.S(d);
                ASSERT_TRUE(std::regex_match(date, m, std::regex("(\\d\\d)/(\\d\\d)/(\\d{4})"))) << date;
                // The Buddhist year is 543 ahead of the Gregorian one, so 2024 is stored as 2567
                // and a year left unconverted fails.
                EXPECT_GT(std::stoi(m[3].str()), 2500) << "Buddhist era";
            }
            const std::string due = h.S("DUE_DATE");
            // A due date of 15/07/2567, mode 2 and customer 00001 give "0" + "67" + "07" + "2" +
            // "00001", which is 06707200001.
            EXPECT_EQ(h.S("P_BILL"), "0" + due.substr(8, 2) + due.substr(3, 2) + no[4] + h.S("CUST_NO"));
            // The two bytes are the Thai word for cash in code page 874: a cash document counts as
            // settled at once, one on credit does not.
            EXPECT_EQ(h.D("FG_OK"), h.S("CUST_CRE") == "\xCA\xB4" ? 1.0 : 0.0);
            // Even modes carry VAT and odd ones do not, while the stock posting code goes by
            // pairs: modes 1 and 2 post 1, modes 3 and 4 post 2. Mode 5 therefore means no VAT and
            // posting 3.
            const bool vatMode = mode % 2 == 0;
            const double post = mode <= 2 ? 1 : mode <= 4 ? 2 : mode <= 6 ? 3 : 4;
            double subtotal = 0, vat = 0;
            int count = 0;
            for (const Row& l : lines) {
                if (l.S("INV_NO") != no) continue;
                ++count;
                EXPECT_EQ(l.D("STK_POST"), post);
                EXPECT_EQ(l.S("P_BILL"), h.S("P_BILL"));
                ASSERT_TRUE(byNo.count(l.S("PRO_NO"))) << l.S("PRO_NO");
                const double gross = l.D("PRO_QTY") * l.D("UNIT_PRICE");
                // The line discount is a percentage: 3 units at 100 less 10 % give a net 270. With
                // a tax rate of 7 in a VAT mode that line adds 18.90 to the tax.
                const double net = gross - (l.D("DISCOUNT") > 0 ? gross * l.D("DISCOUNT") / 100 : 0);
                // The tolerance only absorbs floating-point noise, so amounts must be stored
                // unrounded; 10.005 kept as 10.01 would fail.
                EXPECT_NEAR(l.D("PRICE"), net, 1e-9);
                if (vatMode && l.D("TAX_RATE") > 0) vat += net * l.D("TAX_RATE") / 100;
                subtotal += net;
            }
            // A header without lines would agree with sums of zero, so at least one line is
            // required.
            EXPECT_GT(count, 0);
            EXPECT_NEAR(h.D("TOTAL"), subtotal, 1e-9);
            EXPECT_NEAR(h.D("TAX"), vat, 1e-9);
            // VAT is added on top of the subtotal and the header discount plays no part there: 270
            // becomes 288.90. Without VAT the header discount is an amount, not a percentage, so
            // 270 less 20 gives 250.
            EXPECT_NEAR(h.D("SUM_TOTAL"), vatMode ? subtotal + vat : subtotal - h.D("DISCOUNT"), 1e-9);
        }
    }
    EXPECT_GE(documents, 4);
}

// The unique indexes keep numbering and log-in sound: a second header with a number already
// used, or a user name differing only in letter case, is refused.
// A demonstration folder is complete: the province where the business header reads it, a logo
// the business-data window can show, the licence text in code page 874, and every help page the
// Help menu names beside app_path.txt, in Thai. A second run with --force keeps a shop's own logo.
TEST_F(QuorMkdbTest, DemoFolderHasEveryFileItsWindowsOpen) {
    ASSERT_EQ(Tool({"data", "--demo", "--admin-password", "x-demo-pass"}).status, 0);
    {
        TKVXTableAccessSession s(Db(), false, quordata::kDataFolderConnections);
        s.Connect();
        const Row set = ReadTable(s, quordata::kSettingsTable).at(0);
        EXPECT_EQ(set.S("OF_ADD4"), os::Utf8ToCp874("กรุงเทพมหานคร"));
        // Null is required here, not an empty string.
        EXPECT_TRUE(set.v.at("OF_ADD3").IsNull()) << "the unused line stays empty";
        s.Disconnect();
    }
    const std::string logo = Slurp(Data() + "/logo.bmp");
    // A bitmap opens with a 14-byte file header and a 40-byte information header. The reads below
    // use offsets up to 25 without a check of their own, so a shorter file must stop the test
    // here.
    ASSERT_GE(logo.size(), 54u);
    EXPECT_EQ(logo.substr(0, 2), "BM");
    // Builds the number byte by byte, lowest first, so the result does not depend on the machine's
    // byte order. Going through uint8_t keeps bytes from 0x80 up from being sign-extended into the
    // higher bits.
    const auto le32 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(logo[at])) | static_cast<uint32_t>(static_cast<uint8_t>(logo[at + 1])) << 8 |
               static_cast<uint32_t>(static_cast<uint8_t>(logo[at + 2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(logo[at + 3])) << 24;
    };
    EXPECT_EQ(le32(2), logo.size());
    const uint32_t width = le32(18), height = le32(22);
    EXPECT_GT(width, 0u);
    // Offset 10 holds where the pixels start. Each row takes 3 bytes a pixel, padded to a multiple
    // of 4, so a width of 10 needs 30 bytes and takes 32. The sum must meet the file size exactly,
    // with nothing cut off or left over.
    EXPECT_EQ(le32(10) + (width * 3 + 3) / 4 * 4 * height, logo.size());

    const std::string licence = Slurp(Data() + "/Quorvant40LC.txt");
    EXPECT_NE(licence.find(os::Utf8ToCp874("โปรแกรมบริหารค้าปลีก")), std::string::npos);
    EXPECT_NE(licence.find("\r\n"), std::string::npos);

    for (const char* page : {"HB_Quorvant40.html", "FAQ_Quorvant40.html", "Thai_Dudezur/index.html", "paper/paper_long_6.html",
                             "paper/paper_long_3.html", "paper/paper_short_3.html", "Product/product.html"}) {
        SCOPED_TRACE(page);
        // The pages lie under the temporary folder, not in the data folder. A missing page reads
        // as an empty string and fails the charset check.
        const std::string html = Slurp(tmp.File(page));
        EXPECT_NE(html.find("charset=\"utf-8\""), std::string::npos);
        // These two bytes begin the UTF-8 form of the characters U+0E00 to U+0E3F, which hold the
        // Thai consonants.
        EXPECT_NE(html.find("\xe0\xb8"), std::string::npos) << "Thai text";
    }
    // The main page tells the four things a shop must know.
    const std::string help = Slurp(tmp.File("HB_Quorvant40.html"));
    for (const char* topic : {"id=\"login\"", "id=\"backup\"", "id=\"folder\"", "id=\"repair\"", "app_path.txt",
                              "ตรวจสอบ/แก้ไข ฐานข้อมูล", "เลือกฐานข้อมูล", "Login / Logout"})
        EXPECT_NE(help.find(topic), std::string::npos) << topic;

    // The licence is removed and the logo replaced before the forced run, to tell the two rules
    // apart: a missing file is written again, a changed logo is left alone.
    std::filesystem::remove(Data() + "/Quorvant40LC.txt");
    {
        // The block closes the stream, so the new content is on disk before the tool starts.
        std::ofstream own(Data() + "/logo.bmp", std::ios::binary | std::ios::trunc);
        own << "the shop's own";
    }
    ASSERT_EQ(Tool({"data", "--demo", "--force", "--admin-password", "x-demo-pass"}).status, 0);
    EXPECT_EQ(Slurp(Data() + "/logo.bmp"), "the shop's own");
    EXPECT_EQ(Slurp(Data() + "/Quorvant40LC.txt"), licence);
}

TEST_F(QuorMkdbTest, UniqueIndexesRefuseDuplicateNumbersCodesAndUserNames) {
    ASSERT_EQ(Tool({"data", "--demo", "--admin-password", "x-demo-pass"}).status, 0);
    TKVXTableAccessSession s(Db(), false, quordata::kDataFolderConnections);
    s.Connect();
    const struct {
        const char* table;
        const char* column;
        // A string of its own, because some values come from rows of a temporary ReadTable result
        // that is gone after the statement.
        std::string value;
    } cases[] = {
        {"invoice", "INV_NO", ReadTable(s, "invoice").at(0).S("INV_NO")},
        {"market", "USRNAME", "admin"},
        {"customer", "CUST_NO", "00001"},
        {"product", "PRO_NO", ReadTable(s, "product").at(0).S("PRO_NO")},
        {"scale", "PRO_MIX", "001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TKVXTableAccessCursor cur(s, c.table);
        cur.OpenTable();
        const size_t before = ReadTable(s, c.table).size();
        cur.BeginInsert();
        TKVXVariant v;
        v.VariantFromString(c.value);
        // Only the tested column is filled, so the insert could also fail for other reasons; the
        // error numbers below tell those apart.
        cur.SetValue(c.column, v);
        try {
            cur.Post(true);
            // Records the failure without leaving the test, so the remaining tables are still
            // tried.
            ADD_FAILURE() << "a duplicate " << c.column << " was stored";
        } catch (const EKVXException& e) {
            // Refused as a duplicate (primary key or unique constraint), not for another reason.
            EXPECT_TRUE(e.NativeError == 30319 || e.NativeError == 30320) << e.what();
        }
        // Drops the refused insert before the rows are counted again.
        cur.Cancel(true);
        EXPECT_EQ(ReadTable(s, c.table).size(), before);
    }
}

} // namespace
