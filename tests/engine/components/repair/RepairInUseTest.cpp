// Repair and compact beside other users of the file, and what the new file keeps of the old:
// - every kind of other process (an idle multi-user connection, a multi-user writer in a loop, a
//   single-user connection, a read-only one) makes both refuse with the in-use error, the file
//   left as it was, and that process's later saves land in the file that keeps the name;
// - the replacing file keeps the old one's owner, group and permission bits and is readable by
//   nobody else while it is written; a read-only file is refused;
// - kvxctl info calls a file read-only only when it is read-only to this user, and kvxctl check
//   counts each damaged index once.
#include "RepairSupport.h"

#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/file/KVXPage.h"
#include "support/ChildProcess.h"

#include <sys/stat.h>
#include <sstream>
#include <unistd.h>

using namespace reptest;
using quortest::ForkedChild;
using quortest::NativeErrorOf;
using quortest::Pipe;

namespace {

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

class RepairInUseTest : public RepairTest {
protected:
    RepairInUseTest() : RepairTest("repair-in-use") {}

    // Runs repair or compact on the file through a component of its own; the engine error's
    // native code, or 0 when the operation answered true.
    int32_t Run(const std::string& file, bool repair, std::string* message = nullptr) {
        auto db = Component(file);
        db->SetDatabaseName("d_tool");
        bool answer = false;
        std::string log;
        const int32_t code = NativeErrorOf(
            [&] { answer = repair ? db->RepairDatabase(log) : db->CompactDatabase(); }, message);
        if (code == 0 && !answer) return -1;
        EXPECT_TRUE(log.empty()) << log;
        return code;
    }
};

enum class Other { None, IdleMultiUser, WriterLoop, SingleUser, ReadOnly };

// Each kind of other process, with repair and with compact. The other process opens the file
// first and says so; the operation runs; then the other process goes on (the idle and
// single-user ones save one more row, the writer stops, the reader reads) and ends. Refused:
// the file's bytes (the writer's aside) and its inode are as they were and no copy is left; in
// every case the file that keeps the name holds every row anyone saved.
TEST_F(RepairInUseTest, AnyOtherProcessOnTheFileMakesBothRefuseAndLosesNothing) {
    struct Case {
        const char* name;
        Other other;
    };
    const Case cases[] = {
        {"none", Other::None},
        {"idle multi-user connection", Other::IdleMultiUser},
        {"multi-user writer in a loop", Other::WriterLoop},
        {"single-user connection", Other::SingleUser},
        {"read-only connection", Other::ReadOnly},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const bool repair : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (repair ? ", repair" : ", compact"));
            const std::string name = "used" + std::to_string(n++) + ".kvx";
            const std::string file = Path(name);
            const std::string stopFile = file + ".stop";
            comptest::MakeDatabase(file);
            {
                auto db = Component(file);
                MakeTable("A", 1, 20, 100);
            }
            Pipe ready, goOn, result;
            std::unique_ptr<ForkedChild> child;
            if (c.other != Other::None) {
                child = std::make_unique<ForkedChild>([&]() -> int {
                    goOn.CloseWrite();
                    auto db = Component(file);
                    db->MultiUser = c.other == Other::IdleMultiUser || c.other == Other::WriterLoop;
                    db->SetReadOnly(c.other == Other::ReadOnly);
                    db->Open();
                    if (db->ReadOnly() != (c.other == Other::ReadOnly)) return 2;
                    if (c.other == Other::WriterLoop) {
                        int32_t id = 1000;
                        AddRows("A", id, id);
                        ready.Send(1);
                        while (!fs::exists(stopFile)) {
                            ++id;
                            AddRows("A", id, id, 50);
                        }
                        result.Send(id - 999);
                        return 0;
                    }
                    const auto rows = ReadTable("A");
                    ready.Send(static_cast<int32_t>(rows.size()));
                    goOn.Receive();
                    if (c.other == Other::ReadOnly) {
                        result.Send(0);
                        return ReadTable("A") == rows ? 0 : 3;
                    }
                    // A save after the refused operation: it must reach the file that keeps the name.
                    AddRows("A", 1000, 1000);
                    result.Send(1);
                    return 0;
                });
                ready.CloseWrite();
                result.CloseWrite();
                ASSERT_GT(ready.Receive(), 0) << "the other process opened the file";
            }
            const std::string before = Bytes(file);
            const ino_t inode = StatOf(file).st_ino;
            std::string message;
            const int32_t code = Run(file, repair, &message);
            if (c.other == Other::None) {
                EXPECT_EQ(code, 0) << message;
                EXPECT_NE(StatOf(file).st_ino, inode) << "a new file took the name";
            } else {
                EXPECT_EQ(code, kKVXErrFileInUse) << message;
                EXPECT_NE(message.find("Error - database file " + file + " is in use."), std::string::npos)
                    << message;
                EXPECT_EQ(StatOf(file).st_ino, inode);
                if (c.other != Other::WriterLoop) {
                    EXPECT_TRUE(Bytes(file) == before) << "the file was written";
                }
                EXPECT_FALSE(fs::exists(file + ".tmp"));
                WriteBytes(stopFile, "");
                goOn.Send(1);
                const int32_t added = result.Receive();
                EXPECT_EQ(child->Wait(), 0);
                const std::vector<Row> rows = ReadAll(file).at("A");
                ASSERT_EQ(static_cast<int32_t>(rows.size()), 20 + added);
                if (c.other != Other::ReadOnly) {
                    EXPECT_EQ(rows.back().Id, 999 + added);
                }
                std::remove(stopFile.c_str());
            }
            if (c.other == Other::None) {
                EXPECT_EQ(ReadAll(file).at("A").size(), 20u);
            }
            EXPECT_EQ(CheckFile(file), 0);
            EXPECT_EQ(FolderListing(), std::vector<std::string>{name}) << "no copy, backup or stop file left";
            std::remove(file.c_str());
        }
    }
}

// The same from kvxctl: the in-use refusal says what to do, and changes nothing.
TEST_F(RepairInUseTest, TheToolSaysTheFileIsInUse) {
    const std::string file = Path("tool.kvx");
    comptest::MakeDatabase(file);
    {
        auto db = Component(file);
        MakeTable("A", 1, 5);
    }
    Pipe ready, goOn;
    ForkedChild child([&] {
        goOn.CloseWrite();
        auto db = Component(file);
        db->MultiUser = true;
        db->Open();
        ready.Send(1);
        goOn.Receive();
        return 0;
    });
    ready.CloseWrite();
    ASSERT_EQ(ready.Receive(), 1);
    const std::string before = Bytes(file);
    for (const char* verb : {"repair", "compact"}) {
        std::string output;
        EXPECT_EQ(Kvxctl(verb, file, &output), 1) << output;
        EXPECT_EQ(output, "kvxctl: " + file + " is in use by another process; nothing was changed (close it there first)\n");
        EXPECT_TRUE(Bytes(file) == before);
    }
    goOn.Send(1);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"tool.kvx"});
}

// Another connection of this program: refused with its own code, whatever its multi-user mode.
TEST_F(RepairInUseTest, AnotherConnectionOfThisProgramIsRefusedWithItsOwnCode) {
    const std::string file = Path("here.kvx");
    comptest::MakeDatabase(file);
    auto db = Component(file);
    MakeTable("A", 1, 5);
    for (const bool multiUser : {false, true}) {
        db->Close();
        db->MultiUser = multiUser;
        db->Open();
        const std::string before = Bytes(file);
        for (const bool repair : {true, false}) {
            std::string message;
            EXPECT_EQ(Run(file, repair, &message), kKVXErrFileInUseHere) << message;
            EXPECT_TRUE(Bytes(file) == before);
        }
        EXPECT_EQ(ReadTable("A").size(), 5u);
    }
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"here.kvx"});
}

// The new file keeps the owner, group and permission bits of the old one (the tests run as
// root, so any owner can be given), and nobody else can read it while it is written. A file
// without write permission is refused, unchanged.
TEST_F(RepairInUseTest, TheNewFileKeepsOwnerGroupAndModeAndAReadOnlyFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
    };
    const Case cases[] = {{0660, 65534, 65534}, {0600, 0, 0}, {0640, 1234, 4321}, {02664, 0, 4321}};
    int n = 0;
    for (const Case& c : cases) {
        for (const bool repair : {true, false}) {
            SCOPED_TRACE(std::to_string(c.mode) + (repair ? " repair" : " compact"));
            const std::string file = Path("owned" + std::to_string(n++) + ".kvx");
            comptest::MakeDatabase(file);
            {
                auto db = Component(file);
                MakeTable("A", 1, 10);
            }
            const auto rows = ReadAll(file).at("A");
            ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
            ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
            const ino_t inode = StatOf(file).st_ino;
            auto db = Component(file);
            db->SetDatabaseName("d_tool");
            std::vector<mode_t> copyModes;
            auto progress = [&](fw::TObject*, int32_t, bool&) {
                copyModes.push_back(StatOf(file + ".tmp").st_mode & 07777);
            };
            std::string log;
            if (repair) {
                db->OnRepairProgress = progress;
                EXPECT_TRUE(db->RepairDatabase(log)) << log;
            } else {
                db->OnCompactProgress = progress;
                EXPECT_TRUE(db->CompactDatabase());
            }
            ASSERT_FALSE(copyModes.empty());
            for (mode_t m : copyModes) EXPECT_EQ(m, 0600u) << "the copy is private while it is written";
            const struct stat after = StatOf(file);
            EXPECT_NE(after.st_ino, inode);
            EXPECT_EQ(after.st_mode & 07777, c.mode);
            EXPECT_EQ(after.st_uid, c.owner);
            EXPECT_EQ(after.st_gid, c.group);
            db.reset();
            EXPECT_EQ(ReadAll(file).at("A"), rows);
        }
    }

    for (const mode_t mode : {0444, 0440}) {
        const std::string file = Path("readonly" + std::to_string(mode) + ".kvx");
        comptest::MakeDatabase(file);
        {
            auto db = Component(file);
            MakeTable("A", 1, 10);
        }
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const std::string before = Bytes(file);
        for (const bool repair : {true, false}) {
            std::string message;
            EXPECT_EQ(Run(file, repair, &message), kKVXErrDatabaseReadOnly) << message;
            EXPECT_TRUE(Bytes(file) == before);
            EXPECT_EQ(StatOf(file).st_mode & 07777, mode);
            std::string output;
            EXPECT_EQ(Kvxctl(repair ? "repair" : "compact", file, &output), 1);
            EXPECT_EQ(output, "kvxctl: " + file + " is read-only (no write permission); nothing was changed\n");
            EXPECT_TRUE(Bytes(file) == before);
        }
        std::remove(file.c_str());
    }
}

// info: "read only: yes" only for a file this user may not write; another process that has a
// writable file open is said as such.
TEST_F(RepairInUseTest, InfoCallsAFileReadOnlyOnlyWhenItIsSoToThisUser) {
    const std::string file = Path("info.kvx");
    comptest::MakeDatabase(file);
    std::string output;
    ASSERT_EQ(Kvxctl("info", file, &output), 0) << output;
    EXPECT_NE(output.find("\nread only: no\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("in use"), std::string::npos) << output;

    for (const bool multiUser : {true, false}) {
        Pipe ready, goOn;
        ForkedChild child([&] {
            goOn.CloseWrite();
            auto db = Component(file);
            db->MultiUser = multiUser;
            db->Open();
            ready.Send(1);
            goOn.Receive();
            return 0;
        });
        ready.CloseWrite();
        ASSERT_EQ(ready.Receive(), 1);
        ASSERT_EQ(Kvxctl("info", file, &output), 0) << output;
        EXPECT_NE(output.find("\nread only: no\nin use by another process: yes\n"), std::string::npos) << output;
        goOn.Send(1);
        EXPECT_EQ(child.Wait(), 0);
    }

    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    ASSERT_EQ(Kvxctl("info", file, &output), 0) << output;
    EXPECT_NE(output.find("\nread only: yes\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("in use"), std::string::npos) << output;
}

// check: each damaged index is one problem, although both the table check and the page census
// walk it.
TEST_F(RepairInUseTest, CheckCountsEachDamagedIndexOnce) {
    const std::string file = Path("check.kvx");
    comptest::MakeDatabase(file);
    const std::vector<std::string> tables = {"A", "B", "C"};
    {
        auto db = Component(file);
        for (const std::string& t : tables) MakeTable(t, 1, 200, 0);
    }
    ASSERT_EQ(CheckFile(file), 0);
    std::vector<int32_t> roots;
    {
        TKVXTableAccessSession s(file, false);
        s.Connect();
        for (const std::string& t : tables) {
            TKVXTableAccessCursor c(s, t);
            c.OpenTable();
            roots.push_back(c.Table->IndexManager->IndexDefs.Items(0)->RootPageNo);
        }
    }
    std::string bytes = Bytes(file);
    for (const int32_t root : roots) {
        const size_t at = 380 + static_cast<size_t>(root) * 4096;
        ASSERT_LE(at + 4096, bytes.size());
        for (size_t i = at + KVXPageHeader::Size; i < at + 4096; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
    }
    WriteBytes(file, bytes);
    std::string output;
    EXPECT_EQ(CheckFile(file, &output), 3) << output;
    std::vector<std::string> problems;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("problem: ", 0) == 0) problems.push_back(line);
    ASSERT_EQ(problems.size(), 3u) << output;
    for (size_t k = 0; k < 3; ++k)
        EXPECT_EQ(problems[k].rfind("problem: " + tables[k] + ": index idxPrimaryKey: ", 0), 0u) << problems[k];
    EXPECT_NE(output.find("\nINCONSISTENT: 3 problems\n"), std::string::npos) << output;
}

} // namespace
