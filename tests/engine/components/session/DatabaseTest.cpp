// The database component: opening (missing and bad files, the repair question, the password
// request), what the file decides, transactions and their refusals, closing datasets, shared
// connections.
#include "../ComponentsTestSupport.h"

#include "engine/components/windows/KVXScriptedWindowServices.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace comptest;
namespace fs = std::filesystem;
using Kind = TKVXScriptedWindowServices::TCallKind;

namespace {

// Puts scripted window services in force for the whole of a test, so that dialogs are answered
// from prepared lists and recorded in windows_.Calls. An empty Calls therefore proves that nothing
// was asked or announced.
class DatabaseTest : public ComponentsTest {
protected:
    DatabaseTest() : ComponentsTest("database"), scope_(windows_) {}

    // A component of the default session (named Database1 unless said) on the file.
    std::unique_ptr<TKVXDatabase> Component(const std::string& file, const std::string& alias = "d_test",
                                            const std::string& name = "Database1") {
        auto db = std::make_unique<TKVXDatabase>(&owner_);
        db->SetName(name);
        db->SetDatabaseName(alias);
        // Nothing is opened here, so a test can still change settings such as MaxConnections or
        // Password before it calls Open.
        db->SetDatabaseFileName(file);
        return db;
    }
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an
        // empty string, not an error.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void WriteBytes(const std::string& path, const std::string& bytes) {
        // Truncates first, so a shorter text leaves no tail of the old content. The stream closes
        // on return, and a read that follows sees the new bytes.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    // Sets one byte of the main header.
    static void PatchHeader(const std::string& path, size_t offset, char value) {
        std::string bytes = Bytes(path);
        // Offsets count from the start of the signature, not of the file. The signature has 16
        // characters, so offset 16 is the first byte after it.
        const size_t header = bytes.find("KVEXADATASTORE01");
        // A failed assertion returns from this helper alone: the test is marked as failed but goes
        // on with the unpatched file.
        ASSERT_NE(header, std::string::npos);
        bytes[header + offset] = value;
        WriteBytes(path, bytes);
    }
    std::vector<std::string> FolderListing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Path(""))) names.push_back(entry.path().filename().string());
        // Directory iteration has no defined order; sorting lets two listings be compared
        // directly.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Answers the message of the exception that the body throws, or an empty string when it
    // finishes. Anything not derived from std::exception passes through.
    static std::string FailureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    fw::TComponent owner_;
    TKVXScriptedWindowServices windows_;
    // Declared after windows_, so it is built later and destroyed first, and the services outlive
    // the scope that refers to them.
    TKVXWindowServicesScope scope_;
};

TEST_F(DatabaseTest, OpensAndTakesTheFilesSettingsBack) {
    const std::string file = Path("quor.kvx");
    MakeDatabase(file, 10);
    auto db = Component(file);
    // Differs from the 10 the file was made with, so the check after opening shows that the file's
    // value replaces the component's.
    db->MaxConnections = 100;
    db->SetConnected(true);
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(db->MaxConnections, 10);
    EXPECT_EQ(db->CurrentVersion(), "4.81 ");
    EXPECT_FALSE(db->ReadOnly());
    // The same name keeps the connection; another one closes it.
    db->SetDatabaseFileName(file);
    EXPECT_TRUE(db->Connected());
    db->SetDatabaseFileName(Path("other.kvx"));
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(windows_.Calls.empty());
}

TEST_F(DatabaseTest, TransactionsAndTheirRefusals) {
    const std::string file = Path("tx.kvx");
    MakeDatabase(file);
    auto db = Component(file);
    // These three refusals carry the component's name in front, while InTransaction on a closed
    // component answers false instead of failing.
    EXPECT_EQ(FailureOf([&] { db->StartTransaction(); }),
              "Database1: Cannot perform this operation on a closed database");
    EXPECT_EQ(FailureOf([&] { db->Commit(true); }), "Database1: Cannot perform this operation on a closed database");
    EXPECT_EQ(FailureOf([&] { db->Rollback(); }), "Database1: Cannot perform this operation on a closed database");
    EXPECT_FALSE(db->InTransaction());
    db->Open();
    // Once open, the refusal is about the missing transaction and comes with a native error number
    // but without the component's name.
    EXPECT_EQ(FailureOf([&] { db->Commit(true); }),
              "Database is not in transaction. Cannot perform operation - Native error: 20229");
    EXPECT_EQ(FailureOf([&] { db->Rollback(); }),
              "Database is not in transaction. Cannot perform operation - Native error: 20229");
    db->StartTransaction();
    EXPECT_TRUE(db->InTransaction());
    // The refused second start must leave the first transaction running: the commit below still
    // succeeds.
    EXPECT_EQ(FailureOf([&] { db->StartTransaction(); }), "Database already in transaction");
    db->Commit(true);
    EXPECT_FALSE(db->InTransaction());
}

TEST_F(DatabaseTest, ATransactionLeftOpenIsRolledBackWhenTheLastConnectionCloses) {
    const std::string file = Path("rollback.kvx");
    MakeDatabase(file);
    auto db = Component(file);
    db->Open();
    {
        // The table is created before the transaction starts, so it outlives the rollback and can
        // be opened again to count its rows. The block ends this cursor before the transaction
        // begins.
        Cursor cursor(*db->LocalSession(), "T");
        cursor.Create();
    }
    db->StartTransaction();
    {
        Cursor cursor(*db->LocalSession(), "T");
        cursor.Open();
        ASSERT_EQ(cursor.Insert(1, 1), 0);
    }
    // No commit came before this, so closing has to discard the inserted row. The count of 0 after
    // reopening confirms it.
    db->Close();
    db->Open();
    Cursor cursor(*db->LocalSession(), "T");
    cursor.Open();
    EXPECT_EQ(cursor.Count(), 0);
}

TEST_F(DatabaseTest, BadFilesNameTheFileAndLeaveEverythingAsItWas) {
    const std::string good = Path("good.kvx");
    MakeDatabase(good);
    const std::string missing = Path("missing.kvx");
    const std::string folder = Path("folder.kvx");
    fs::create_directory(folder);
    const std::string junk = Path("junk.kvx");
    WriteBytes(junk, std::string(4096, 'j'));
    const std::string damaged = Path("damaged.kvx");
    fs::copy_file(good, damaged);
    // The signature stays intact, so this file fails with "Invalid database format", where the
    // junk file without a signature gets "Invalid file format".
    PatchHeader(damaged, 16, 0);  // header size 0
    const std::string shortFile = Path("short.kvx");
    // The 16 bytes of the signature and nothing after them: the file ends where the rest of the
    // header should begin.
    WriteBytes(shortFile, "KVEXADATASTORE01");

    struct Case {
        const char* what;
        std::string file;
        std::string expected;  // part of the message besides the file's name
    };
    const Case cases[] = {
        {"missing", missing, "Database1: Database file '" + missing + "' does not exist"},
        {"a folder", folder, "Native error"},
        {"not a database", junk, "Invalid file format"},
        {"damaged header", damaged, "Invalid database format"},
        {"cut short", shortFile, "Native error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto listing = FolderListing();
        // The missing file and the folder are not regular files, so they have no bytes to compare
        // and get an empty string.
        const std::string before = fs::is_regular_file(c.file) ? Bytes(c.file) : std::string();
        auto db = Component(c.file);
        const std::string message = FailureOf([&] { db->Open(); });
        // Checked apart from the expected text, because the entries for the other cases do not
        // contain the file's name.
        EXPECT_NE(message.find(c.file), std::string::npos) << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_FALSE(db->Connected());
        EXPECT_EQ(FolderListing(), listing) << "nothing was created";
        // Asked again after the attempt: had the open created the missing file, it would now be
        // compared with the empty string.
        if (fs::is_regular_file(c.file)) {
            EXPECT_EQ(Bytes(c.file), before) << "nothing was changed";
        }
        EXPECT_TRUE(windows_.Calls.empty());
    }
    // The good file still opens after all of them.
    auto db = Component(good);
    EXPECT_NO_THROW(db->Open());
}

TEST_F(DatabaseTest, AReadOnlyFileOpensReadOnlyAndStaysUnchanged) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    const std::string file = Path("readonly.kvx");
    MakeDatabase(file);
    ::chmod(file.c_str(), 0444);
    const std::string before = Bytes(file);
    auto db = Component(file);
    db->Open();
    EXPECT_TRUE(db->ReadOnly());
    Cursor cursor(*db->LocalSession(), "T");
    EXPECT_THROW(cursor.Create(), std::exception);
    db->Close();
    // Compared after Close, so that a write made while opening or while closing would both show.
    EXPECT_EQ(Bytes(file), before);
    ::chmod(file.c_str(), 0644);
}

TEST_F(DatabaseTest, AFileLeftWritingAsksTheRepairQuestionOnce) {
    const std::string file = Path("crashed.kvx");
    MakeDatabase(file);
    PatchHeader(file, 42, 1);  // left in the writing state

    // No: the file opens as it is, asked once.
    windows_.YesNoAnswers = {false};
    auto db = Component(file);
    db->Open();
    EXPECT_TRUE(db->Connected());
    // Fatal on a mismatch, because the lines below index into the list.
    ASSERT_EQ(windows_.Calls.size(), 1u);
    EXPECT_EQ(windows_.Calls[0].Kind, Kind::YesNo);
    EXPECT_EQ(windows_.Calls[0].Text,
              "Database file was not correctly closed last time. Do you want to repair it?");
    db->Close();

    // Silent mode asks nothing.
    windows_.Calls.clear();
    db->SilentMode = true;
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_TRUE(windows_.Calls.empty());
    db->Close();

    // A handler of its own replaces the question; yes runs the repair.
    db->SilentMode = false;
    int32_t asked = 0, repaired = 0;
    db->OnNeedRepair = [&](fw::TObject*, bool& doRepair) {
        ++asked;
        doRepair = true;
    };
    // The hook is static, so it is shared by the components of the process and not tied to db.
    // This lambda captures locals of the test, so it must be replaced before they go out of scope.
    TKVXDatabase::Repairer() = [&](TKVXDatabase& d, std::string& log) {
        ++repaired;
        EXPECT_FALSE(d.Connected()) << "the file is repaired with its connection closed";
        EXPECT_EQ(d.MaxConnections, 10) << "the repair sees the file's own settings";
        // Text handed back through log reaches the user as a warning window, which is checked
        // after the open.
        log = "Table T copied.";
        return true;
    };
    // Set away from the file's 10, so the check inside the repairer shows that the file's settings
    // are loaded before the repair runs.
    db->MaxConnections = 500;
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(repaired, 1);
    // The handler took the place of the yes/no question, so the one recorded window is the warning
    // with the repair's log.
    ASSERT_EQ(windows_.Calls.size(), 1u);
    EXPECT_EQ(windows_.Calls[0].Kind, Kind::Warning);
    EXPECT_EQ(windows_.Calls[0].Text, "Table T copied.");
    db->Close();

    // A repair that fails leaves the component disconnected with the conversion error.
    TKVXDatabase::Repairer() = [](TKVXDatabase&, std::string&) -> bool { throw std::runtime_error("disk full"); };
    // The handler from the part before is still attached and says yes again, which is how this
    // open reaches the failing repairer.
    const std::string message = FailureOf([&] { db->Open(); });
    // Finding the text at position 0 with rfind is a starts-with test. The exception thrown by the
    // repairer is replaced by this message with its own native error.
    EXPECT_EQ(message.rfind("Cannot convert database to the new format. Please contact ", 0), 0u) << message;
    EXPECT_NE(message.find(" - Native error: 20238"), std::string::npos);
    EXPECT_FALSE(db->Connected());
    // Cleared so that the hook does not carry over into later tests of the same process.
    TKVXDatabase::Repairer() = nullptr;
}

TEST_F(DatabaseTest, AnOldFormatFileIsAnnouncedAndConverted) {
    const std::string file = Path("old.kvx");
    MakeDatabase(file);
    // Version 2.0 (a little-endian double) in the main header.
    const char version[8] = {0, 0, 0, 0, 0, 0, 0, 0x40};
    // Fills offsets 18 to 25. The double 2.0 is 0x4000000000000000, so in little-endian order just
    // the last byte, at offset 25, is not zero.
    for (size_t i = 0; i < 8; ++i) PatchHeader(file, 18 + i, version[i]);
    int32_t repaired = 0;
    // Reports success without changing the file or the log. The component connects on that answer
    // alone, and with an empty log no warning window follows.
    TKVXDatabase::Repairer() = [&](TKVXDatabase&, std::string&) {
        ++repaired;
        return true;
    };
    auto db = Component(file);
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(repaired, 1);
    // The conversion is announced, not asked: a single information window and no yes/no question.
    ASSERT_EQ(windows_.Calls.size(), 1u);
    EXPECT_EQ(windows_.Calls[0].Kind, Kind::Information);
    EXPECT_EQ(windows_.Calls[0].Text.rfind("Database file you are opening is of old format. It will be converted", 0), 0u);
    TKVXDatabase::Repairer() = nullptr;
}

TEST_F(DatabaseTest, AWrongPasswordAsksAgainAndRetries) {
    const std::string file = Path("secret.kvx");
    MakeDatabase(file, 10, "right");
    auto db = Component(file);
    db->Password = "wrong";
    db->CipherId = 1;

    // Cancel: the engine's error passes on, disconnected, the password untouched.
    windows_.PasswordAnswers = {std::nullopt};
    std::string message = FailureOf([&] { db->Open(); });
    EXPECT_NE(message.find("Cannot open database because incorrect password"), std::string::npos) << message;
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(db->Password, "wrong");

    // A wrong answer, then the right one: asked twice, connected, the typed password kept.
    windows_.Calls.clear();
    windows_.PasswordAnswers = {std::string("still wrong"), std::string("right")};
    // The first attempt uses the "wrong" still held in Password. It fails and asks, "still wrong"
    // fails and asks again, and "right" connects, which makes two password windows.
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(windows_.CountOf(Kind::Password), 2);
    EXPECT_EQ(windows_.Calls[0].Text, "") << "the name line stays empty";
    EXPECT_EQ(db->Password, "right");
    db->Close();

    // A handler of its own answers instead of the window.
    windows_.Calls.clear();
    db->Password = "wrong";
    int32_t asked = 0;
    // The handler supplies the password by writing it into the component that sent the event;
    // setting doContinue to true requests another attempt.
    db->OnPassword = [&](fw::TObject* sender, bool& doContinue) {
        ++asked;
        static_cast<TKVXDatabase*>(sender)->Password = "right";
        doContinue = true;
    };
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(windows_.Calls.empty());
}

TEST_F(DatabaseTest, NamesAndStateAreChecked) {
    const std::string file = Path("names.kvx");
    MakeDatabase(file);
    auto db = Component(file, "");
    // An empty alias is accepted when it is set and refused when the database is opened.
    EXPECT_EQ(FailureOf([&] { db->Open(); }), "Database1: Database name missing");
    db->SetDatabaseName("d_names");
    db->Open();
    // Alias, session name and creation are refused while open. The file name behaves differently:
    // changing it closes the connection.
    EXPECT_EQ(FailureOf([&] { db->SetDatabaseName("other"); }),
              "Database1: Cannot perform this operation on an open database");
    EXPECT_EQ(FailureOf([&] { db->CreateDatabase(); }), "Database1: Cannot perform this operation on an open database");
    EXPECT_EQ(FailureOf([&] { db->SetSessionName("Nowhere"); }),
              "Database1: Cannot perform this operation on an open database");
    std::vector<std::string> tables;
    // A new file has no tables, so the list stays empty and TableExists answers false without an
    // error.
    db->GetTableNames(tables);
    EXPECT_TRUE(tables.empty());
    EXPECT_FALSE(db->TableExists("T"));
}

TEST_F(DatabaseTest, CreatesAFileWithItsSettingsAndStaysDisconnected) {
    const std::string file = Path("new.kvx");
    auto db = Component(file);
    db->MaxConnections = 7;
    db->CreateDatabase();
    EXPECT_FALSE(db->Connected());
    EXPECT_TRUE(fs::exists(file));
    // Overwrites the component's value so that the 7 seen after opening can only have come from
    // the file.
    db->MaxConnections = 500;
    db->Open();
    EXPECT_EQ(db->MaxConnections, 7);
    auto second = Component(file, "d_second", "Database2");
    // The file already exists and is open in the first component; creating over it is refused with
    // this native error.
    EXPECT_NE(FailureOf([&] { second->CreateDatabase(); }).find("Native error: 20092"), std::string::npos);
    db->Close();
    // The component is closed first, and it still knows its file name, which is what the deletion
    // works from.
    db->DeleteDatabase();
    EXPECT_FALSE(fs::exists(file));
}

// A dataset as the component sees it: records the order in which it was closed.
class FakeDataSet : public TKVXDatabaseClient {
public:
    FakeDataSet(TKVXDatabase& db, bool query, std::vector<std::string>& log, std::string name)
        : db_(db), query_(query), log_(log), name_(std::move(name)) {
        // Attaches on construction, so the order of declaration in the test is the order of
        // attachment. One of the two close methods below has to detach it again before it is
        // destroyed.
        db_.AttachDataSet(this);
    }
    bool IsQuery() const override { return query_; }
    void CloseAndUnprepare() override {
        log_.push_back("unprepare " + name_);
        // Detaches from inside the component's own Close, so the component's list shrinks while it
        // is being closed.
        db_.DetachDataSet(this);
    }
    void CloseDataSet() override {
        log_.push_back("close " + name_);
        db_.DetachDataSet(this);
    }

private:
    TKVXDatabase& db_;
    bool query_;
    // Refers to the list of the test, shared by its fakes, so that their entries form one
    // sequence.
    std::vector<std::string>& log_;
    std::string name_;
};

TEST_F(DatabaseTest, CloseClosesQueriesFirstThenTheOtherDataSetsLastFirst) {
    const std::string file = Path("close.kvx");
    MakeDatabase(file);
    auto db = Component(file);
    db->Open();
    std::vector<std::string> log;
    // Tables and queries alternate on purpose for the check: neither the order of attachment nor
    // its reverse gives the expected result. Queries go first in order, q1 and q2, then tables
    // backwards, t2 and t1.
    FakeDataSet t1(*db, false, log, "t1"), q1(*db, true, log, "q1"), t2(*db, false, log, "t2"),
        q2(*db, true, log, "q2");
    // A count above one shows that Close resets it to 0 and does not merely take one off.
    db->RefCount = 3;
    db->Close();
    EXPECT_EQ(log, (std::vector<std::string>{"unprepare q1", "unprepare q2", "close t2", "close t1"}));
    EXPECT_EQ(db->DataSetCount(), 0);
    EXPECT_EQ(db->RefCount, 0);
    EXPECT_FALSE(db->Connected());
}

TEST_F(DatabaseTest, ASharedConnectionStaysOpenWhileAnyComponentUsesIt) {
    const std::string file = Path("shared.kvx");
    MakeDatabase(file);
    // The list belongs to the process-wide runtime and may already hold entries, so the end of the
    // test compares with this count and not with zero.
    const size_t before = TKVXRuntime::Current().DatabaseDataList.Items.size();
    auto first = Component(file, "d_shared");
    first->HandleShared = true;
    first->Open();
    // The alias differs from the first one in letter case alone, and the connection is still
    // shared.
    auto second = Component(file, "D_SHARED", "Database2");
    second->HandleShared = true;
    second->Open();
    EXPECT_TRUE(second->SharedConnection());
    // Both components must hold the very same session object, not two sessions on one file.
    EXPECT_EQ(second->LocalSession(), first->LocalSession());

    first->Close();
    ASSERT_TRUE(second->Connected());
    EXPECT_TRUE(second->LocalSession()->IsConnected()) << "the connection outlives the component that made it";
    // Creating a table puts the connection to real use after its first owner has closed, beyond
    // what the connected flags say.
    Cursor cursor(*second->LocalSession(), "T");
    EXPECT_NO_THROW(cursor.Create());
    second->Close();
    EXPECT_EQ(TKVXRuntime::Current().DatabaseDataList.Items.size(), before) << "the file closed with its last user";
}

} // namespace
