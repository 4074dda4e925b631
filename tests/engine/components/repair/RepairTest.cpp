// Repair and compact of a whole file: progress per table and abort, refusal while connected, a
// damaged table kept out and logged with the old file kept, a damaged table list that replaces
// nothing, compact giving back the space of deleted rows, encrypted files that stay encrypted,
// and bad input that leaves the original as it was.
#include "RepairSupport.h"

#include "engine/storage/file/KVXPage.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

using namespace reptest;
using Kind = TKVXScriptedWindowServices::TCallKind;

namespace {

// Overwrites the body of the first page of the given type (an unencrypted file of 4096-byte
// pages); answers where the page starts, -1 when no page has that type.
int64_t DamageFirstPage(const std::string& file, KVXPageType type) {
    std::string bytes = Bytes(file);
    constexpr size_t kPage = 4096;
    const size_t first = bytes.find("KVXP");
    if (first == std::string::npos) return -1;
    for (size_t at = first % kPage; at + kPage <= bytes.size(); at += kPage) {
        const auto pageType = static_cast<int16_t>(static_cast<uint8_t>(bytes[at + KVXPageHeader::TypeOffset]) |
                                                   (static_cast<uint8_t>(bytes[at + KVXPageHeader::TypeOffset + 1]) << 8));
        if (pageType != static_cast<int16_t>(type)) continue;
        for (size_t i = at + KVXPageHeader::Size; i < at + kPage; ++i) bytes[i] = static_cast<char>(0xA5 ^ i);
        WriteBytes(file, bytes);
        return static_cast<int64_t>(at);
    }
    return -1;
}

class RepairCompactTest : public RepairTest {};

TEST_F(RepairCompactTest, CompactReportsProgressPerTableAndAbortLeavesTheFileAlone) {
    const std::string file = Path("three.kvx");
    comptest::MakeDatabase(file);
    auto db = Component(file);
    for (const char* name : {"A", "B", "C"}) MakeTable(name, 1, 60);
    db->Close();
    const auto before = ReadAll(file);

    std::vector<int32_t> seen;
    int32_t befores = 0, afters = 0;
    db->BeforeCompact = [&](fw::TObject*) { ++befores; };
    // Up to the swap no other connection gets in, not even when every table has been copied.
    std::string intruder;
    db->AfterCompact = [&](fw::TObject*) {
        ++afters;
        const pid_t child = ::fork();
        if (child == 0) {
            int code = 1;
            try {
                auto other = Component(file);
                other->SetDatabaseName("d_other");
                other->MultiUser = true;
                other->Open();
            } catch (const std::exception&) {
                code = 0;
            }
            ::_exit(code);
        }
        int status = -1;
        ::waitpid(child, &status, 0);
        intruder = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "refused" : "";
    };
    db->OnCompactProgress = [&](fw::TObject*, int32_t percent, bool&) { seen.push_back(percent); };
    EXPECT_TRUE(db->CompactDatabase());
    EXPECT_EQ(befores, 1);
    EXPECT_EQ(afters, 1);
    EXPECT_NE(intruder, "") << "another connection opened the file before the swap";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Each table reports inside its own share: 0-32, 33-65, 66-99.
    for (auto [low, high] : {std::pair{0, 32}, {33, 65}, {66, 99}})
        EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](int32_t p) { return p >= low && p <= high; }))
            << low << "-" << high;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 1);
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"three.kvx"});

    // A stop in the second table: the old file stays byte for byte, and the log says why.
    const std::string bytes = Bytes(file);
    db->OnRepairProgress = [&](fw::TObject*, int32_t percent, bool& go) { go = percent < 40; };
    std::string log;
    EXPECT_FALSE(db->RepairDatabase(log));
    EXPECT_GE(log.size(), 21u);
    EXPECT_EQ(log.substr(log.size() - 21), "Terminated by User.\r\n") << log;
    EXPECT_TRUE(Bytes(file) == bytes);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"three.kvx"});

    // The wait window stands in for missing events; its Abort stops the copy the same way.
    db->OnRepairProgress = nullptr;
    db->SilentMode = false;
    windows_.StopAtPercent = 50;
    EXPECT_FALSE(db->RepairDatabase(log));
    EXPECT_EQ(log.substr(log.size() - 21), "Terminated by User.\r\n") << log;
    EXPECT_EQ(windows_.CountOf(Kind::WaitStart), 1);
    EXPECT_EQ(windows_.CountOf(Kind::WaitStop), 1);
    EXPECT_EQ(windows_.Calls.front().Text, "Repairing Database...");
    EXPECT_TRUE(Bytes(file) == bytes);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"three.kvx"});
}

TEST_F(RepairCompactTest, AConnectedComponentIsRefusedAndLeavesNoCopy) {
    const std::string file = Path("open.kvx");
    comptest::MakeDatabase(file);
    auto db = Component(file);
    MakeTable("A", 1, 5);
    db->Open();
    std::string log;
    for (const std::string& message : {FailureOf([&] { db->CompactDatabase(); }),
                                       FailureOf([&] { db->RepairDatabase(log); })}) {
        EXPECT_NE(message.find("Cannot perform this operation on an open database"), std::string::npos) << message;
        EXPECT_EQ(FolderListing(), std::vector<std::string>{"open.kvx"});
        EXPECT_TRUE(db->Connected()) << "a refused operation leaves the connection alone";
    }
    EXPECT_EQ(ReadTable("A").size(), 5u);

    // Another component of this program on the same file keeps both operations out.
    auto second = Component(file);
    second->SetDatabaseName("d_second");
    for (const std::string& message : {FailureOf([&] { second->CompactDatabase(); }),
                                       FailureOf([&] { second->RepairDatabase(log); })}) {
        EXPECT_NE(message.find("in use by another connection"), std::string::npos) << message;
        EXPECT_EQ(FolderListing(), std::vector<std::string>{"open.kvx"});
        EXPECT_FALSE(second->Connected());
    }
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(ReadTable("A").size(), 5u);
}

TEST_F(RepairCompactTest, RepairKeepsTheOtherTablesLogsTheDamagedOneAndKeepsABackup) {
    const std::string file = Path("damaged.kvx");
    comptest::MakeDatabase(file);
    auto db = Component(file);
    for (const char* name : {"A", "B", "C"}) MakeTable(name, 1, 40);
    db->Close();
    const auto before = ReadAll(file);
    ASSERT_GE(DamageFirstPage(file, KVXPageType::TableMetaData), 0);
    const std::string damaged = Bytes(file);

    std::string log;
    ASSERT_TRUE(db->RepairDatabase(log)) << log;
    // One line for the damaged table, naming it; the other two are in the new file, whole.
    const std::string prefix = "Problem occured while copying table '";
    ASSERT_EQ(log.rfind(prefix, 0), 0u) << log;
    EXPECT_EQ(log.find(prefix, 1), std::string::npos) << log;
    const std::string lost = log.substr(prefix.size(), log.find('\'', prefix.size()) - prefix.size());
    ASSERT_EQ(before.count(lost), 1u) << log;
    EXPECT_EQ(log.substr(log.size() - 2), "\r\n");
    auto after = ReadAll(file);
    EXPECT_EQ(after.count(lost), 0u);
    auto expected = before;
    expected.erase(lost);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(CheckFile(file), 0);
    // The old file, damage and all, stays beside the new one.
    EXPECT_EQ(db->LastBackupFile(), file + ".bak");
    EXPECT_TRUE(Bytes(file + ".bak") == damaged);
    EXPECT_EQ(FolderListing(), (std::vector<std::string>{"damaged.kvx", "damaged.kvx.bak"}));

    // A second repair with problems keeps the earlier backup too; a clean one keeps none.
    ASSERT_GE(DamageFirstPage(file, KVXPageType::TableMetaData), 0);
    ASSERT_TRUE(db->RepairDatabase(log)) << log;
    EXPECT_EQ(db->LastBackupFile(), file + ".1.bak");
    EXPECT_TRUE(Bytes(file + ".bak") == damaged);
    EXPECT_EQ(ReadAll(file).size(), 1u);
    ASSERT_TRUE(db->RepairDatabase(log));
    EXPECT_EQ(log, "");
    EXPECT_EQ(db->LastBackupFile(), "");
    EXPECT_EQ(FolderListing(), (std::vector<std::string>{"damaged.kvx", "damaged.kvx.1.bak", "damaged.kvx.bak"}));
}

TEST_F(RepairCompactTest, ATableListThatCannotBeReadReplacesNothing) {
    const std::string file = Path("list.kvx");
    comptest::MakeDatabase(file);
    auto db = Component(file);
    MakeTable("A", 1, 20);
    db->Close();
    ASSERT_GE(DamageFirstPage(file, KVXPageType::TableList), 0);
    const std::string bytes = Bytes(file);
    std::string log;
    EXPECT_NE(FailureOf([&] { db->RepairDatabase(log); }), "");
    EXPECT_NE(FailureOf([&] { db->CompactDatabase(); }), "");
    EXPECT_TRUE(Bytes(file) == bytes);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"list.kvx"});
    EXPECT_FALSE(db->Connected());
}

TEST_F(RepairCompactTest, CompactGivesBackTheSpaceOfDeletedRowsAndKeepsEveryByte) {
    const std::string file = Path("big.kvx");
    comptest::MakeDatabase(file);
    auto db = Component(file);
    MakeTable("KEEP", 0, -1);
    MakeTable("GONE", 0, -1);
    db->Open();
    db->StartTransaction();
    AddRows("KEEP", 1, 500, 2000);
    AddRows("GONE", 1, 10500, 200);
    db->Commit(true);
    {
        TKVXTable t(&owner_);
        t.SetDatabaseName("d_repair");
        t.SetTableName("GONE");
        t.Open();
        db->StartTransaction();
        // Every row but the multiples of 21 (500 of them stay).
        t.First();
        while (!t.Eof()) {
            if (t.FieldByName("ID")->AsInteger() % 21 != 0) {
                t.Delete();
            } else {
                t.Next();
            }
        }
        db->Commit(true);
        t.Close();
    }
    db->Close();
    const auto before = ReadAll(file);
    ASSERT_EQ(before.at("GONE").size(), 500u);
    ASSERT_EQ(before.at("KEEP").size(), 500u);
    const auto sizeBefore = fs::file_size(file);
    EXPECT_TRUE(db->CompactDatabase());
    const auto sizeAfter = fs::file_size(file);
    EXPECT_LT(sizeAfter * 2, sizeBefore) << sizeBefore << " -> " << sizeAfter;
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_EQ(CheckFile(file), 0);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"big.kvx"});
}

TEST_F(RepairCompactTest, AnEncryptedFileStaysEncryptedWithItsSettings) {
    const std::string file = Path("secret.kvx");
    comptest::MakeDatabase(file, 7, "s3cret");
    {
        auto db = Component(file, "s3cret");
        MakeTable("A", 1, 30);
    }
    const auto before = ReadAll(file, "s3cret");
    // The component holds other settings than the file: the file's own win.
    auto db = Component(file, "s3cret");
    db->CipherId = 0;
    db->MaxConnections = 500;
    db->PageSize = 8192;
    std::string log;
    // Compact, repair, and the repair that opening a file flagged for it asks for.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 0) {
            EXPECT_TRUE(db->CompactDatabase());
        } else if (round == 1) {
            EXPECT_TRUE(db->RepairDatabase(log));
            EXPECT_EQ(log, "");
        } else {
            std::string bytes = Bytes(file);
            const size_t header = bytes.find("KVEXADATASTORE01");
            ASSERT_NE(header, std::string::npos);
            bytes[header + 42] = 1;
            WriteBytes(file, bytes);
            auto flagged = Component(file, "s3cret");
            flagged->SetDatabaseName("d_flagged");
            flagged->CipherId = 0;
            flagged->MaxConnections = 500;
            flagged->SilentMode = false;
            int32_t asked = 0;
            flagged->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
                ++asked;
                doRepair = true;
            };
            flagged->Open();
            EXPECT_EQ(asked, 1);
            flagged->Close();
        }
        const std::string bytes = Bytes(file);
        EXPECT_EQ(bytes.find("secret row"), std::string::npos) << "rows readable in the file's bytes";
        EXPECT_EQ(ReadAll(file, "s3cret"), before);
        auto wrong = Component(file, "other");
        wrong->SetDatabaseName("d_wrong");
        wrong->OnPassword = [](fw::TObject*, bool& go) { go = false; };
        const std::string refused = FailureOf([&] { wrong->Open(); });
        EXPECT_NE(refused.find("30445"), std::string::npos) << refused;
        auto check = Component(file, "s3cret");
        check->SetDatabaseName("d_check");
        check->Open();
        EXPECT_NE(check->CipherId, 0);
        EXPECT_EQ(check->MaxConnections, 7);
        EXPECT_EQ(check->PageSize, 4096);
        check->Close();
        std::string output;
        EXPECT_EQ(CheckFile(file, &output, "s3cret"), 0) << output;
    }
}

// Bad input: a clear error, and the original byte for byte as it was, with no copy left.
TEST_F(RepairCompactTest, BadInputLeavesTheOriginalUnchanged) {
    std::string log;
    // A missing file: nothing is made.
    {
        auto db = Component(Path("missing.kvx"));
        EXPECT_NE(FailureOf([&] { db->CompactDatabase(); }).find("does not exist"), std::string::npos);
        EXPECT_NE(FailureOf([&] { db->RepairDatabase(log); }).find("does not exist"), std::string::npos);
        EXPECT_TRUE(FolderListing().empty());
    }
    // Not a database.
    {
        const std::string file = Path("text.kvx");
        WriteBytes(file, std::string(10000, 'x'));
        auto db = Component(file);
        EXPECT_NE(FailureOf([&] { db->CompactDatabase(); }), "");
        EXPECT_NE(FailureOf([&] { db->RepairDatabase(log); }), "");
        EXPECT_TRUE(Bytes(file) == std::string(10000, 'x'));
        EXPECT_EQ(FolderListing(), std::vector<std::string>{"text.kvx"});
        fs::remove(file);
    }
    const std::string file = Path("good.kvx");
    comptest::MakeDatabase(file);
    {
        auto db = Component(file);
        MakeTable("A", 1, 400, 1500);
    }
    const std::string bytes = Bytes(file);
    // A folder where no copy can be made.
    if (::geteuid() != 0) {
        fs::permissions(Path(""), fs::perms::owner_read | fs::perms::owner_exec);
        auto db = Component(file);
        EXPECT_FALSE(db->RepairDatabase(log));
        EXPECT_EQ(log.rfind("Create database error: '", 0), 0u) << log;
        const std::string message = FailureOf([&] { db->CompactDatabase(); });
        EXPECT_NE(message.find("Create database error: '"), std::string::npos) << message;
        fs::permissions(Path(""), fs::perms::owner_all);
        EXPECT_TRUE(Bytes(file) == bytes);
        EXPECT_EQ(FolderListing(), std::vector<std::string>{"good.kvx"});
    }
    // A copy that cannot be created (its name taken by a folder, which works for root too).
    {
        fs::create_directory(file + ".tmp");
        auto db = Component(file);
        EXPECT_FALSE(db->RepairDatabase(log));
        EXPECT_EQ(log.rfind("Create database error: '", 0), 0u) << log;
        const std::string message = FailureOf([&] { db->CompactDatabase(); });
        EXPECT_NE(message.find("Create database error: '"), std::string::npos) << message;
        EXPECT_NE(message.find("30449"), std::string::npos) << message;
        EXPECT_TRUE(Bytes(file) == bytes);
        fs::remove(file + ".tmp");
        EXPECT_EQ(FolderListing(), std::vector<std::string>{"good.kvx"});
    }
    // A full disk, as a limit on the size of files the process may write.
    for (bool repair : {false, true}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = bytes.size() / 2;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            int code = 0;
            try {
                auto db = Component(file);
                std::string childLog;
                if (repair ? db->RepairDatabase(childLog) : db->CompactDatabase()) code = 1;
            } catch (const std::exception&) {
            }
            ::_exit(code);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a full disk reported as success";
        EXPECT_TRUE(Bytes(file) == bytes);
        EXPECT_EQ(FolderListing(), std::vector<std::string>{"good.kvx"});
    }
    EXPECT_EQ(CheckFile(file), 0);
}

// The command-line tool runs both operations with a progress line and the log.
TEST_F(RepairCompactTest, TheToolRepairsAndCompacts) {
    const std::string file = Path("tool.kvx");
    comptest::MakeDatabase(file, 10, "pw");
    {
        auto db = Component(file, "pw");
        for (const char* name : {"A", "B"}) MakeTable(name, 1, 30);
    }
    const auto before = ReadAll(file, "pw");
    std::string output;
    EXPECT_EQ(Kvxctl("compact", file, &output, "pw"), 0) << output;
    EXPECT_NE(output.find("compacting " + file + ": 100%"), std::string::npos) << output;
    EXPECT_EQ(Kvxctl("repair", file, &output, "pw"), 0) << output;
    EXPECT_NE(output.find("repairing " + file + ": 100%"), std::string::npos) << output;
    EXPECT_EQ(ReadAll(file, "pw"), before);
    EXPECT_EQ(Bytes(file).find("secret row"), std::string::npos);
    // A wrong password: a failure, and the file as it was.
    const std::string bytes = Bytes(file);
    EXPECT_EQ(Kvxctl("repair", file, &output, "nope"), 1) << output;
    EXPECT_EQ(Kvxctl("compact", file, &output, "nope"), 1) << output;
    EXPECT_TRUE(Bytes(file) == bytes);
    EXPECT_EQ(FolderListing(), std::vector<std::string>{"tool.kvx"});

    // A damaged table: the log, the backup, and status 3; compact refuses the same file.
    const std::string plain = Path("plain.kvx");
    comptest::MakeDatabase(plain);
    {
        auto db = Component(plain);
        for (const char* name : {"A", "B"}) MakeTable(name, 1, 30);
    }
    ASSERT_GE(DamageFirstPage(plain, KVXPageType::TableMetaData), 0);
    const std::string damaged = Bytes(plain);
    EXPECT_EQ(Kvxctl("compact", plain, &output), 1) << output;
    EXPECT_TRUE(Bytes(plain) == damaged);
    EXPECT_EQ(Kvxctl("repair", plain, &output), 3) << output;
    EXPECT_NE(output.find("Problem occured while copying table '"), std::string::npos) << output;
    EXPECT_NE(output.find("the old file is kept as " + plain + ".bak"), std::string::npos) << output;
    EXPECT_TRUE(Bytes(plain + ".bak") == damaged);
    EXPECT_EQ(CheckFile(plain), 0);
}

} // namespace
