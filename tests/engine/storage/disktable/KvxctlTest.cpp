// kvxctl as a person meets it: what each invocation, right or wrong, answers and how it exits;
// existing files left alone; a fill that fails part-way saying what it committed; a check that
// holds its read locks while other processes write, and caps what it prints.
#include "KvxctlRunner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace disktabletest;

namespace {

class KvxctlTest : public KvxctlRunner {};

// A file whose last commit did not finish (header state 1, byte 42 of the main header).
void MarkWriting(const std::string& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(42);
    f.put(1);
}

TEST_F(KvxctlTest, EveryInvocationExitsWithItsStatusAndSaysWhy) {
    const std::string db = Path("db.kvx"), other = Path("other.kvx"), plain = Path("plain.kvx"),
                      enc = Path("enc.kvx"), text = Path("notes.txt"), repair = Path("repair.kvx"),
                      missing = Path("missing.kvx");
    // Not a database: a signature with a zero byte and an escape sequence in it.
    {
        std::ofstream t(text, std::ios::binary);
        t.write("ab\0\x1b[31mcdefghijkl and more text", 33);
    }
    const std::string readOnly = Path("readonly.kvx");
    ASSERT_EQ(Tool({"create", readOnly}).status, 0);
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(Tool({"create", repair}).status, 0);
    ASSERT_EQ(Tool({"fill", repair, "GOODS", "4"}).status, 0);
    MarkWriting(repair);
    const std::vector<std::string> pw{"KVX_PASSWORD=mango"};
    const std::string number = ": give a whole number from ";

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string firstLine;
    };
    // In order: later cases use the files earlier ones made.
    const std::vector<Case> cases = {
        {{}, {}, 2, "kvxctl: no command given"},
        {{"--help"}, {}, 0, "usage: kvxctl COMMAND FILE [ARGUMENTS] [OPTIONS]"},
        {{"frobnicate", db}, {}, 2, "kvxctl: unknown command 'frobnicate'"},
        {{"create", db}, {}, 0, "created " + db + ": page size 4096, 10 connections, not encrypted"},
        {{"create", db}, {}, 1, "kvxctl: " + db + " already exists; nothing was changed (--force replaces it)"},
        {{"create", other, "--page-size", "+512"}, {}, 2, "kvxctl: invalid page size '+512'" + number + "128 to 32768"},
        {{"create", other, "--page-size", " 512"}, {}, 2, "kvxctl: invalid page size ' 512'" + number + "128 to 32768"},
        {{"create", other, "--page-size", "0x200"}, {}, 2, "kvxctl: invalid page size '0x200'" + number + "128 to 32768"},
        {{"create", other, "--page-size", "64"}, {}, 2, "kvxctl: invalid page size '64'" + number + "128 to 32768"},
        {{"create", other, "--connections", "99999999999999999999"}, {}, 2,
         "kvxctl: invalid connection count '99999999999999999999'" + number + "1 to 5000"},
        {{"create", other, "--multi-user"}, {}, 2, "kvxctl: create does not take --multi-user"},
        {{"create", other, "--password", "mango"}, {}, 2,
         "kvxctl: --password needs --cipher ID (a new file is encrypted only with a cipher)"},
        {{"create", other, "--cipher", "1"}, {}, 2,
         "kvxctl: --cipher needs a password: give --password P or set KVX_PASSWORD"},
        {{"create", other, "--cipher", "1", "--password", ""}, {}, 2,
         "kvxctl: --cipher needs a password: give --password P or set KVX_PASSWORD"},
        {{"create", other, "--cipher", "8", "--password", "mango"}, {}, 2,
         "kvxctl: invalid cipher id '8'" + number + "0 to 7"},
        // The environment's password counts for create only together with --cipher.
        {{"create", plain}, pw, 0, "created " + plain + ": page size 4096, 10 connections, not encrypted"},
        {{"create", enc, "--cipher", "3", "--page-size", "1024", "--connections", "4"}, pw, 0,
         "created " + enc + ": page size 1024, 4 connections, encrypted with cipher 3"},
        {{"info", enc}, {}, 1, "kvxctl: Cannot open database because incorrect password - Native error: 30445"},
        {{"info", enc, "--password", "papaya"}, {}, 1,
         "kvxctl: Cannot open database because incorrect password - Native error: 30445"},
        {{"info", enc}, pw, 0, "page size: 1024"},
        {{"info", enc, "--password", "mango"}, {}, 0, "page size: 1024"},
        {{"info", enc, "--cipher", "3"}, pw, 2, "kvxctl: info does not take --cipher"},
        {{"info", plain}, {}, 0, "page size: 4096"},
        {{"info", text}, {}, 1,
         "kvxctl: Invalid file format. Found signature: 61 62 00 1b 5b 33 31 6d 63 64 65 66 67 68 69 6a (hex), "
         "expected: 'KVEXADATASTORE01' - Native error: 10470"},
        {{"info", db, "extra"}, {}, 2, "kvxctl: info takes 1 argument: info FILE"},
        {{"info", missing}, {}, 1,
         "kvxctl: Cannot open file:'" + missing +
             "' Error code: 2. ErrorMessage: No such file or directory - Native error: 30364"},
        {{"check", missing}, {}, 1,
         "kvxctl: Cannot open file:'" + missing +
             "' Error code: 2. ErrorMessage: No such file or directory - Native error: 30364"},
        {{"fill", db, "", "1"}, {}, 2, "kvxctl: the table name is empty"},
        {{"fill", db, "GOODS", "-3"}, {}, 2, "kvxctl: invalid record count '-3'" + number + "0 to 100000000"},
        {{"fill", db, "GOODS", "3", "--batch", "0"}, {}, 2, "kvxctl: invalid batch size '0'" + number + "1 to 1000000"},
        {{"fill", db, "GOODS", "3", "--batch"}, {}, 2, "kvxctl: --batch needs a value"},
        {{"fill", db, "GOODS", "3", "--force"}, {}, 2, "kvxctl: fill does not take --force"},
        {{"fill", db, "GOODS", "3", "--page-size", "512"}, {}, 2, "kvxctl: fill does not take --page-size"},
        {{"fill", db, "GOODS", "3", "--bogus"}, {}, 2, "kvxctl: unknown option --bogus"},
        {{"fill", db, "GOODS", "5", "--batch", "2", "--blob-bytes", "3000"}, {}, 0,
         "added 5 records to GOODS in 3 transactions"},
        {{"fill", db, "สินค้า", "2", "--multi-user"}, {}, 0, "added 2 records to สินค้า"},
        {{"tables", db}, {}, 0, "GOODS"},
        {{"count", db, "GOODS"}, {}, 0, "5"},
        {{"count", db, "สินค้า", "--multi-user"}, {}, 0, "2"},
        {{"count", db, "GOODS", "--multi-user", "--multi-user"}, {}, 2, "kvxctl: --multi-user is given twice"},
        {{"count", db}, {}, 2, "kvxctl: count takes 2 arguments: count FILE TABLE"},
        {{"check", db}, {}, 0, "GOODS: 5 records"},
        {{"check", db, "--max-problems", "3"}, {}, 0, "GOODS: 5 records"},
        {{"check", db, "--multi-user"}, {}, 2, "kvxctl: check does not take --multi-user"},
        {{"check", repair}, {}, 4, "needs repair: a commit did not finish, header state 1"},
        {{"fill", repair, "GOODS", "1"}, {}, 4,
         "kvxctl: " + repair + " needs repair (a commit did not finish, header state 1); nothing was written"},
        {{"count", repair, "GOODS"}, {}, 0, "4"},
        {{"fill", readOnly, "GOODS", "1"}, {}, 1,
         "kvxctl: " + readOnly + " is read-only (no write permission); nothing was written"},
        {{"tables", readOnly}, {}, 0, ""},
    };
    for (const Case& c : cases) {
        std::string shown = "kvxctl";
        for (const std::string& a : c.args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const ToolRun r = Tool(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.FirstLine(), c.firstLine) << r.out << r.err;
    }

    // The rest of what some of them print.
    EXPECT_EQ(Tool({"tables", db}).out, "GOODS\nสินค้า\n");
    const ToolRun info = Tool({"info", repair});
    EXPECT_NE(info.out.find("\nneeds repair: yes (a commit did not finish, header state 1)\n"), std::string::npos)
        << info.out;
    EXPECT_NE(Tool({"info", db}).out.find("\nneeds repair: no\n"), std::string::npos);
    EXPECT_EQ(Tool({"check", repair}).OutLines().back(), "NEEDS REPAIR");
    const ToolRun help = Tool({"fill", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"create", "info", "tables", "count", "check", "fill", "--page-size", "--connections",
                             "--cipher", "--password", "--force", "--multi-user", "--max-problems", "--batch",
                             "--blob-bytes", "KVX_PASSWORD", "Exit status", "  4  "})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_FALSE(std::filesystem::exists(other)) << "no refused create leaves a file behind";
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(KvxctlTest, CreateLeavesAnExistingFileAloneUnlessForced) {
    const std::string db = Path("kept.kvx"), text = Path("letter.txt"), frozen = Path("frozen.kvx"),
                      folder = Path("folder");
    ASSERT_EQ(Tool({"create", db}).status, 0);
    ASSERT_EQ(Tool({"fill", db, "GOODS", "25", "--blob-bytes", "900"}).status, 0);
    ASSERT_EQ(Tool({"create", frozen}).status, 0);
    ASSERT_EQ(::chmod(frozen.c_str(), 0444), 0);
    {
        std::ofstream t(text);
        t << "Dear reader,\nthis is not a database.\n";
    }
    std::filesystem::create_directory(folder);

    struct Kept {
        std::string path;
        std::vector<std::string> extra;
    };
    for (const Kept& k : std::vector<Kept>{{db, {}}, {db, {"--page-size", "1024"}}, {text, {}}, {frozen, {}}}) {
        SCOPED_TRACE(k.path);
        struct stat before {};
        ASSERT_EQ(::stat(k.path.c_str(), &before), 0);
        const std::vector<uint8_t> bytes = quortest::ReadAll(k.path);
        std::vector<std::string> args{"create", k.path};
        args.insert(args.end(), k.extra.begin(), k.extra.end());
        const ToolRun r = Tool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kvxctl: " + k.path + " already exists; nothing was changed (--force replaces it)\n");
        struct stat after {};
        ASSERT_EQ(::stat(k.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(quortest::ReadAll(k.path), bytes);
    }
    EXPECT_EQ(Tool({"count", db, "GOODS"}).out, "25\n");

    // A read-only file stays as it is, mode included, even with --force.
    const ToolRun readOnly = Tool({"create", frozen, "--force"});
    EXPECT_EQ(readOnly.status, 1);
    EXPECT_EQ(readOnly.err, "kvxctl: " + frozen + " is read-only; nothing was changed (make it writable to replace it)\n");
    struct stat frozenStat {};
    ASSERT_EQ(::stat(frozen.c_str(), &frozenStat), 0);
    EXPECT_EQ(frozenStat.st_mode & 0777, 0444u);
    // A directory stays one, even with --force.
    const ToolRun dir = Tool({"create", folder, "--force"});
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.err, "kvxctl: " + folder + " is not a regular file; nothing was changed\n");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // A name in a folder that does not exist: the system's reason, and no file.
    const ToolRun nowhere = Tool({"create", Path("no/such/place.kvx")});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.err.find("No such file or directory"), std::string::npos) << nowhere.err;

    // --force replaces: the text file becomes an empty database.
    const ToolRun forced = Tool({"create", text, "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(Tool({"tables", text}).status, 0);
    EXPECT_NE(Tool({"info", text}).out.find("\ntables: 0\n"), std::string::npos);
}

// A process holding the file single-user writes without table locks: a fill beside it is not
// written, a check beside it could not keep it from changing the file, and the file is not
// replaced from under it, so none of them runs.
TEST_F(KvxctlTest, AFileHeldSingleUserByAnotherProcessIsReportedNotUsed) {
    const std::string file = Path("held.kvx");
    ASSERT_EQ(Tool({"create", file}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "3"}).status, 0);
    const std::vector<uint8_t> bytes = quortest::ReadAll(file);
    TKVXTableAccessSession holder(file, false);
    holder.Connect();
    ASSERT_FALSE(holder.ReadOnly);

    const ToolRun fill = Tool({"fill", file, "GOODS", "1"});
    EXPECT_EQ(fill.status, 1);
    EXPECT_EQ(fill.err, "kvxctl: " + file +
                            " is in use by another process that opened it single-user; nothing was written (use "
                            "--multi-user in every writer to share the file)\n");
    const ToolRun check = Tool({"check", file});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "kvxctl: " + file +
                             " is in use by a process that opened it single-user, or all its connections are taken; "
                             "check it when that process has closed it\n");
    const ToolRun replace = Tool({"create", file, "--force"});
    EXPECT_EQ(replace.status, 1);
    EXPECT_EQ(replace.err, "kvxctl: " + file + " is in use by another process; nothing was changed\n");
    EXPECT_EQ(quortest::ReadAll(file), bytes);
    holder.Disconnect();
    EXPECT_EQ(Tool({"check", file}).status, 0);
    EXPECT_EQ(Tool({"create", file, "--force"}).status, 0) << "nobody holds it now";
    EXPECT_EQ(Tool({"tables", file}).out, "");
}

// A table another session has open exclusively can't be checked now; that is no fault of the
// file, so it is no problem either: the check fails and says why.
TEST_F(KvxctlTest, ATableHeldExclusivelyIsNotAProblemOfTheFile) {
    const std::string file = Path("exclusive.kvx");
    ASSERT_EQ(Tool({"create", file}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "3", "--multi-user"}).status, 0);
    TKVXTableAccessSession holder(file, true);
    holder.Connect();
    TKVXTableAccessCursor c(holder, "GOODS");
    c.Exclusive = true;
    c.OpenTable();
    const ToolRun check = Tool({"check", file});
    EXPECT_EQ(check.status, 1) << check.out;
    EXPECT_EQ(check.err, "kvxctl: GOODS is locked by another session; nothing was checked, try again later\n");
    c.CloseTable();
    EXPECT_EQ(Tool({"check", file}).status, 0);
}

// Each record is its own transaction unless --batch says otherwise; when the disk fills up, the
// tool says how many records it committed, and exactly those are in the file.
TEST_F(KvxctlTest, AFillThatFailsPartWaySaysHowManyRecordsItCommitted) {
    for (const char* batch : {"", "10"}) {
        SCOPED_TRACE(std::string("batch ") + batch);
        const std::string file = Path(std::string("full") + batch + ".kvx");
        ASSERT_EQ(Tool({"create", file}).status, 0);
        ASSERT_EQ(Tool({"fill", file, "GOODS", "0"}).status, 0);
        std::vector<std::string> args{"fill", file, "GOODS", "1000", "--blob-bytes", "3000"};
        if (*batch) args.insert(args.end(), {"--batch", batch});
        const ToolRun r = Tool(args, {}, 400 * 1024);
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        const std::string tail = " of 1000 records were committed before the failure\n";
        const size_t line = r.err.find("\nkvxctl: ");
        ASSERT_NE(line, std::string::npos) << r.err;
        ASSERT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        const std::string count = r.err.substr(line + 9, r.err.size() - tail.size() - line - 9);
        const int64_t committed = std::stoll(count);
        EXPECT_GT(committed, 0);
        if (*batch) {
            EXPECT_EQ(committed % 10, 0) << "whole transactions only";
        }
        EXPECT_EQ(Tool({"count", file, "GOODS"}).out, count + "\n");
        const ToolRun check = Tool({"check", file});
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

// The check takes part in the table locks of the writers: run while they write, it sees only
// committed states and finds nothing wrong.
TEST_F(KvxctlTest, CheckWhileOtherProcessesWriteFindsNoFalseProblems) {
    const std::string file = Path("busy.kvx");
    ASSERT_EQ(Tool({"create", file, "--page-size", "1024"}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "0", "--multi-user"}).status, 0);
    std::vector<pid_t> writers;
    for (int w = 0; w < 3; ++w)
        writers.push_back(Start({"fill", file, "GOODS", "400", "--multi-user", "--batch", std::to_string(1 + 2 * w),
                                 "--blob-bytes", std::to_string(300 + 2000 * w)},
                                {}, 10 + w));
    int checks = 0;
    int whileWriting = 0;
    // Each writer's exit status once it has ended (-1 while it runs).
    std::vector<int> exits(writers.size(), -1);
    for (int round = 0; round < 100; ++round) {
        bool running = false;
        for (size_t w = 0; w < writers.size(); ++w) {
            if (exits[w] != -1) continue;
            int status = 0;
            const pid_t done = ::waitpid(writers[w], &status, WNOHANG);
            if (done == writers[w])
                exits[w] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            else
                running = true;
        }
        // Enough checks beside the writers: let them finish undisturbed.
        if ((!running && round > 0) || whileWriting == 6) break;
        const ToolRun check = Tool({"check", file});
        ++checks;
        if (running) ++whileWriting;
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_EQ(check.OutLines().back(), "consistent") << check.out;
        // Writers wait while the check holds its locks; give them room before the next.
        ::usleep(20000);
    }
    for (size_t w = 0; w < writers.size(); ++w) {
        if (exits[w] == -1) exits[w] = quortest::WaitForExit(writers[w]);
        EXPECT_EQ(exits[w], 0) << Slurp(ErrPath(10 + static_cast<int>(w)));
    }
    EXPECT_GE(whileWriting, 2) << "checks ran beside the writers";
    EXPECT_EQ(Tool({"count", file, "GOODS"}).out, "1200\n");
}

// A file with many problems: the first ones, how many more, and the total; all of them on asking.
TEST_F(KvxctlTest, CheckPrintsTheFirstProblemsAndCountsTheRest) {
    const std::string file = Path("marked.kvx");
    ASSERT_EQ(Tool({"create", file}).status, 0);
    ASSERT_EQ(Tool({"fill", file, "GOODS", "300", "--blob-bytes", "2500"}).status, 0);
    // PFS page 0 forgets every page from 8 up: each page a table uses is now "free".
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(380 + KVXPageHeader::Size + 1);
        const std::string zeros(200, '\0');
        f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    auto problemLines = [](const ToolRun& r) {
        int n = 0;
        for (const std::string& line : r.OutLines()) n += line.rfind("problem: ", 0) == 0;
        return n;
    };
    const ToolRun capped = Tool({"check", file});
    EXPECT_EQ(capped.status, 3);
    EXPECT_EQ(problemLines(capped), 20);
    const std::vector<std::string> lines = capped.OutLines();
    ASSERT_GE(lines.size(), 3u);
    const std::string& last = lines.back();
    ASSERT_EQ(last.rfind("INCONSISTENT: ", 0), 0u) << last;
    const int total = std::stoi(last.substr(14));
    EXPECT_GT(total, 200);
    EXPECT_EQ(lines[lines.size() - 2],
              "... and " + std::to_string(total - 20) + " more problems (--max-problems N shows more, 0 all)");

    const ToolRun all = Tool({"check", file, "--max-problems", "0"});
    EXPECT_EQ(all.status, 3);
    EXPECT_EQ(problemLines(all), total);
    EXPECT_EQ(all.OutLines().back(), last);
}

} // namespace
