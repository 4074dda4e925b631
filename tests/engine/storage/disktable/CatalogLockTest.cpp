// The catalogue lock of a file opened exclusively, which no other handle can observe: the handle
// keeps it without locking the byte in the file, and every table open, structure change and
// nested or unmatched lock gives what the byte in the file gives (the test-only switch
// TKVXDiskPageManager::LockUnobservableCatalogByte takes the byte as before).
#include "DiskTableTestSupport.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "platform/os/File.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using namespace disktabletest;

namespace {

struct Transcript {
    std::vector<std::string> Steps;
    int64_t LockCalls = 0;
};

class CatalogLockTest : public DiskTableTest {
protected:
    ~CatalogLockTest() override { TKVXDiskPageManager::LockUnobservableCatalogByte = false; }

    Transcript Run(const std::string& name, bool exclusive, bool inFile) {
        TKVXDiskPageManager::LockUnobservableCatalogByte = inFile;
        Transcript t;
        const std::string path = Path(name);
        {
            TKVXTableAccessSession creator(path, false);
            creator.CreateDatabase();
        }
        TKVXTableAccessSession s(path, false);
        s.Exclusive = exclusive;
        s.Connect();
        auto step = [&](const std::string& what, const std::function<void()>& body) {
            t.Steps.push_back(what + ": " + std::to_string(NativeErrorOf(body)));
        };
        const os::FileCallCounts before = os::FileCalls();
        step("make A", [&] { MakeTestTable(s, "A"); });
        step("make B", [&] { MakeTestTable(s, "B"); });
        for (int round = 0; round < 3; ++round) {
            TKVXTableAccessCursor a(s, "A");
            step("open A", [&] { a.OpenTable(); });
            step("insert", [&] { InsertTestRecord(a, static_cast<uint64_t>(round), 100); });
            TKVXTableAccessCursor b(s, "B");
            step("open B", [&] { b.OpenTable(); });
            step("count", [&] { t.Steps.push_back(std::to_string(a.GetRecordCount())); });
        }
        // Nested and unmatched locks of the handle itself.
        step("lock", [&] { s.Db->LockCatalog(); });
        step("lock again", [&] { s.Db->LockCatalog(); });
        step("unlock", [&] { s.Db->UnlockCatalog(); });
        step("unlock again", [&] { s.Db->UnlockCatalog(); });
        step("lock after", [&] { s.Db->LockCatalog(); });
        step("unlock after", [&] { s.Db->UnlockCatalog(); });
        // Another process can open the file only when it is not opened exclusively.
        quortest::ForkedChild child([&]() -> int {
            TKVXRuntime::Current().DatabaseDataList.Items.clear();
            TKVXTableAccessSession other(path, false);
            return NativeErrorOf([&] { other.Connect(); }) == 0 ? 0 : 1;
        });
        t.Steps.push_back("other process opens: " + std::to_string(child.Wait()));
        step("drop B", [&] {
            TKVXTableAccessCursor b(s, "B");
            b.DeleteTable();
        });
        step("open B dropped", [&] {
            TKVXTableAccessCursor b(s, "B");
            b.OpenTable();
        });
        t.LockCalls = os::FileCalls().Locks - before.Locks;
        TKVXDiskPageManager::LockUnobservableCatalogByte = false;
        return t;
    }
};

TEST_F(CatalogLockTest, AnExclusiveHandleKeepsTheCatalogueLockAsTheFileWould) {
    for (bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "single-user");
        const std::string tag = exclusive ? "x" : "s";
        const Transcript inFile = Run(tag + "-in-file.kvx", exclusive, true);
        const Transcript kept = Run(tag + "-kept.kvx", exclusive, false);
        EXPECT_EQ(kept.Steps, inFile.Steps);
        auto has = [&](const std::string& step) {
            return std::find(kept.Steps.begin(), kept.Steps.end(), step) != kept.Steps.end();
        };
        // A second lock by the handle is refused and an unmatched unlock fails, as in the file.
        EXPECT_TRUE(has("lock again: 20210"));
        EXPECT_TRUE(has("unlock again: 20211"));
        EXPECT_TRUE(has("lock after: 0"));
        EXPECT_TRUE(has(std::string("other process opens: ") + (exclusive ? "1" : "0")));
        if (exclusive) {
            // Table opens no longer lock the byte in the file.
            EXPECT_LT(kept.LockCalls, inFile.LockCalls);
        } else {
            // Observable: the byte is locked in the file as before.
            EXPECT_EQ(kept.LockCalls, inFile.LockCalls);
        }
    }
}

} // namespace
