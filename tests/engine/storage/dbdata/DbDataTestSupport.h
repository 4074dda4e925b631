#pragma once
// Support for the database-data tests: a private temporary folder, a session that connects the
// way the database access components do, forked processes with pipes, and access to a table's
// locks file. Every wait is cut short: sleeps are counted instead of slept.
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/disktable/KVXDiskEngineTableAccess.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"
#include "support/ChildProcess.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "support/LockListTranscript.h"
#include "support/TableDefs.h"
#include "support/TestFolders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace dbdata {

using quortest::AddField;
using quortest::NativeErrorOf;
using quortest::Pipe;
using quortest::ReadAll;

inline std::string MessageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// The engine's direct-access session (it finds or makes the disk database data of its file in
// the process-wide list, as the database access components' local session does), counting the
// rollbacks asked of it.
class TestSession : public TKVXTableAccessSession {
public:
    explicit TestSession(const std::string& fileName, bool multiUser = true, int32_t maxConnections = 10)
        : TKVXTableAccessSession(fileName, multiUser, maxConnections) {}

    int RollbackCalls = 0;

    void Rollback() override {
        ++RollbackCalls;
        TKVXTableAccessSession::Rollback();
    }

    TKVXDiskPageManager& Pages() { return *Db->DiskPageManager(); }
    TKVXDatabaseTableLockManager& Locks() { return *Db->TableLockManager; }
};

// An open locks file of a table.
struct Locks {
    Locks(TestSession& s, int32_t firstPage) : File(s.Db->DiskPageManager()) { File.OpenLocksFile(firstPage); }
    TKVXTableLocksFile File;
};

// Changes one byte of a page of the database under the session (a dirty page of the session),
// the way a table operation would.
inline void TouchPage(TestSession& s, int32_t pageNo, uint8_t value) {
    TKVXPage* page = s.Pages().GetPage(s.SessionId, pageNo, KVXPageType::Any);
    page->Data()[page->DataSize() - 1] = value;
    page->Dirty = true;
    s.Pages().ReleasePage(page);
}

// A private folder under the runtime's temporary folder, removed with its files at the end.
// Sleeps are recorded, not slept; the standard wait gives up after a few tries.
class DbDataTest : public quortest::EngineFolderTest {
protected:
    DbDataTest() : EngineFolderTest("kvxdbdata") {}
    void SetUp() override {
        auto& runtime = TKVXRuntime::Current();
        savedMaxTries_ = runtime.TableLockMaxTries;
        runtime.TableLockMaxTries = 0;
        os::ProcessState::Current().Sleeper = [this](std::chrono::milliseconds ms) {
            Sleeps.push_back(static_cast<int64_t>(ms.count()));
            if (OnSleep) OnSleep();
        };
    }
    void TearDown() override {
        TKVXRuntime::Current().TableLockMaxTries = savedMaxTries_;
        os::ProcessState::Current().Sleeper = nullptr;
    }

    // A new database file admitting `connections` connections.
    std::string MakeDatabase(const std::string& name, int32_t connections) {
        std::string path = Path(name);
        TestSession creator(path, true, connections);
        creator.CreateDatabase();
        return path;
    }

    // A new table locks file of the session's database, committed; its first page names it.
    static int32_t MakeLocksFile(TestSession& s) {
        TKVXTableLocksFile file(s.Db->DiskPageManager());
        int32_t first = file.CreateLocksFile(s.Db->MaxConnections);
        s.Pages().Commit(SystemSession);
        return first;
    }

    // Three sessions of this process connected to one file, and two tables' locks files: the cast
    // of the random lock runs that compare two ways.
    struct LockPlayers {
        LockPlayers(const std::string& path, bool exclusive) : a(path, false), b(path, false), c(path, false) {
            for (TestSession* s : sessions) {
                s->Exclusive = exclusive;
                s->Connect();
            }
            for (std::unique_ptr<Locks>& table : tables) table = std::make_unique<Locks>(a, MakeLocksFile(a));
        }
        TestSession a, b, c;
        TestSession* sessions[3] = {&a, &b, &c};
        std::unique_ptr<Locks> tables[2];
    };

    std::vector<int64_t> Sleeps;
    std::function<void()> OnSleep;
    int32_t savedMaxTries_ = 0;
};

using quortest::WriteLockLists;

// A forked child (see quortest::ForkedChild) that starts with an empty list of database data
// (what it inherited belongs to the parent's open files) and sleeps that take no time.
class Child : public quortest::ForkedChild {
public:
    explicit Child(const std::function<int()>& body)
        : ForkedChild([body] {
              TKVXRuntime::Current().DatabaseDataList.Items.clear();
              os::ProcessState::Current().Sleeper = [](std::chrono::milliseconds) {};
              return body();
          }) {}
};

} // namespace dbdata
