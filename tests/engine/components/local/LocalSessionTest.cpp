// The local session: one database data per file found by identity, distinct session numbers,
// transactions, creation over an open file, the built-in databases.
#include "../ComponentsTestSupport.h"

#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace comptest;

namespace {

// Checks local sessions against the process-wide list of database data: sessions on one file share
// an entry, which leaves the list with the last of them, while the built-in databases stay. Tests
// that count entries take the list size first and compare with that, because the list need not
// start empty. The remaining tests cover transaction errors, refused creation and the connection
// limit stored in the file.
class LocalSessionTest : public ComponentsTest {
protected:
    LocalSessionTest() : ComponentsTest("local-session") {}
    static size_t ListSize() { return TKVXRuntime::Current().DatabaseDataList.Items.size(); }
    // Binary mode keeps the comparison byte for byte. A file that can't be opened reads as an
    // empty string, not as an error.
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(LocalSessionTest, SessionsOfOneFileShareOneDatabaseDataWhateverThePathSpelling) {
    const std::string file = Path("shared.kvx");
    MakeDatabase(file);
    std::filesystem::create_symlink(file, Path("link.kvx"));
    // Taken while no session holds the file, so both passes of the loop must come back to this
    // number.
    const size_t before = ListSize();
    for (bool multiUser : {false, true}) {
        SCOPED_TRACE(multiUser);
        auto a = Connect(file, multiUser);
        // The dot segment here and the symbolic link below give three different path texts for one
        // file, so matching by text alone would make three entries.
        auto b = Connect(Path(".") + "/shared.kvx", multiUser);
        auto c = Connect(Path("link.kvx"), multiUser);
        EXPECT_EQ(a->DatabaseData, b->DatabaseData);
        EXPECT_EQ(a->DatabaseData, c->DatabaseData);
        EXPECT_EQ(ListSize(), before + 1);
        EXPECT_NE(a->SessionId, b->SessionId);
        EXPECT_NE(b->SessionId, c->SessionId);
        // All three pairs are compared because a differing from b and b from c would still allow a
        // to equal c. This must happen before disconnecting, which resets the number to -1.
        EXPECT_NE(a->SessionId, c->SessionId);
        a->SetConnected(false);
        b->SetConnected(false);
        EXPECT_EQ(a->SessionId, -1);
        EXPECT_EQ(ListSize(), before + 1) << "the file stays open for its last session";
        c->SetConnected(false);
        EXPECT_EQ(ListSize(), before) << "the last session takes the database data out of the list";
    }
}

TEST_F(LocalSessionTest, TransactionsRefuseCommitAndRollbackOutsideOne) {
    const std::string file = Path("tx.kvx");
    MakeDatabase(file);
    auto session = Connect(file);
    std::string message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { session->Commit(true); }, &message), 20229);
    EXPECT_EQ(message, "Database is not in transaction. Cannot perform operation - Native error: 20229");
    EXPECT_EQ(quortest::NativeErrorOf([&] { session->Rollback(); }, &message), 20229);
    session->StartTransaction();
    EXPECT_TRUE(session->InTransaction);
    session->Commit(false);
    EXPECT_FALSE(session->InTransaction);
}

TEST_F(LocalSessionTest, CreatingAFileTheProcessHasOpenIsRefusedAndChangesNothing) {
    const std::string file = Path("open.kvx");
    MakeDatabase(file);
    // Read before the session opens the file and compared after it closes, so the refused creation
    // and the session itself must both leave the bytes alone.
    const std::string before = Bytes(file);
    auto session = Connect(file);
    TKVXLocalSession creator;
    creator.DatabaseFileName = Path(".") + "/open.kvx";
    std::string message;
    EXPECT_EQ(quortest::NativeErrorOf([&] { creator.CreateDatabase(); }, &message), 20092);
    EXPECT_EQ(message, "Cannot create database. Database is already open - Native error: 20092");
    session->SetConnected(false);
    EXPECT_EQ(Bytes(file), before);
}

TEST_F(LocalSessionTest, TheFileDecidesTheConnectionLimit) {
    const std::string file = Path("limit.kvx");
    MakeDatabase(file, 10);
    TKVXLocalSession session;
    session.DatabaseFileName = file;
    // The session asks for 100 but the file was made with 10; connecting overwrites the property
    // with the file's value.
    session.MaxConnections = 100;
    session.SetConnected(true);
    EXPECT_EQ(session.MaxConnections, 10);
}

TEST_F(LocalSessionTest, BuiltInDatabasesAreFoundByTheirExactNameAndOutliveTheirSessions) {
    const size_t before = ListSize();
    {
        // The inner scope destroys the first session and its cursor before the second connects, so
        // the five rows can only come from the database data kept in the list.
        TKVXLocalSession first;
        first.DatabaseName = "MEMORY";
        first.SetConnected(true);
        Cursor cursor(first, "STOCK");
        cursor.Create();
        cursor.Open();
        for (int32_t i = 1; i <= 5; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
        cursor.c.CloseTable();
        first.SetConnected(false);
    }
    EXPECT_EQ(ListSize(), before) << "MEMORY and TEMP stay in the list";
    TKVXLocalSession second;
    second.DatabaseName = "MEMORY";
    second.SetConnected(true);
    EXPECT_EQ(second.DiskDatabase(), nullptr);
    // The table was created as "STOCK": table names match in any case, unlike the database name
    // tested below.
    Cursor cursor(second, "stock");
    cursor.Open();
    EXPECT_EQ(cursor.Count(), 5) << "the rows of an in-memory table outlive every connection";
    // The table would otherwise outlive this test too, and stay in MEMORY for later tests in the
    // same process.
    cursor.c.DeleteTable();

    // "memory" in lower case names a file like any other: here one that does not exist.
    TKVXLocalSession lower;
    lower.DatabaseName = "memory";
    lower.DatabaseFileName = Path("memory");
    EXPECT_THROW(lower.SetConnected(true), EKVXException);
    EXPECT_FALSE(lower.IsConnected());
    EXPECT_FALSE(std::filesystem::exists(Path("memory"))) << "a failed connection creates nothing";
    EXPECT_EQ(ListSize(), before);
}

} // namespace
