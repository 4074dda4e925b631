#pragma once
// Support for the database-data tests: a private temporary folder, a session that connects the
// way the database access components do, forked processes with pipes, and access to a table's
// locks file. Every wait is cut short: sleeps are counted instead of slept.
#include "engine/storage/KVXBaseSession.h"
#include "engine/storage/KVXDiskEngineData.h"
#include "engine/storage/KVXExcept.h"
#include "engine/storage/KVXRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dbdata {

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The native code of the engine error `body` raises, or 0.
inline int32_t NativeErrorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const EKVXException& e) {
        return e.NativeError;
    }
    return 0;
}

inline std::string MessageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

// A session that finds or makes the disk database data of its file in the process-wide list,
// as the database access components' local session does.
class TestSession : public TKVXBaseSession {
public:
    explicit TestSession(const std::string& fileName, bool multiUser = true, int32_t maxConnections = 10) {
        DatabaseName = fileName;
        DatabaseFileName = fileName;
        MultiUser = multiUser;
        MaxConnections = maxConnections;
    }
    ~TestSession() override {
        try {
            if (Db) SetConnected(false);
        } catch (...) {
        }
    }

    TKVXDiskDatabaseData* Db = nullptr;
    TKVXPassword Password;
    int RollbackCalls = 0;

    bool IsConnected() override { return Db != nullptr; }
    void SetConnected(bool connected) override {
        if (connected == IsConnected()) return;
        auto& list = TKVXRuntime::Current().DatabaseDataList;
        if (connected) {
            std::lock_guard<std::recursive_mutex> guard(list.Lock);
            TKVXDiskDatabaseData* db = TKVXDiskDatabaseData::FindInProcessList(DatabaseFileName);
            bool made = false;
            if (!db) {
                db = new TKVXDiskDatabaseData(DatabaseFileName, ReadOnly, MaxConnections, Password);
                list.Items.push_back(db);
                made = true;
            }
            try {
                db->AddSession(*this);
            } catch (...) {
                if (made) db->FreeIfUnused();
                throw;
            }
            ReadOnly = db->ReadOnly;
            MaxConnections = db->MaxConnections;
            Db = db;
        } else {
            // The database data calls back into the session (its rollback) while removing it.
            TKVXDiskDatabaseData* db = Db;
            try {
                db->RemoveSession(*this);
            } catch (...) {
                Db = nullptr;
                db->FreeIfUnused();
                throw;
            }
            Db = nullptr;
            db->FreeIfUnused();
        }
    }
    bool GetCopyMode() override { return Db && Db->GetCopyMode(); }
    void SetCopyMode(bool copyMode) override {
        if (Db) Db->SetCopyMode(copyMode);
    }
    void CreateDatabase() override {
        if (TKVXDiskDatabaseData::FindInProcessList(DatabaseFileName))
            RaiseKVX(20092, "Cannot create database. Database is already open");
        TKVXDiskDatabaseData db(DatabaseFileName, false, MaxConnections, Password);
        db.CreateDatabase();
    }
    void GetTableNames(std::vector<std::string>& names) override { Db->GetTableNames(names); }
    bool TableExists(std::string_view tableName) override { return Db->TableExists(tableName); }
    void StartTransaction() override { InTransaction = true; }
    void Commit(bool flush) override {
        if (!InTransaction) RaiseKVX(20229, "Database is not in transaction. Cannot perform operation");
        Db->Commit(SessionId, flush);
        InTransaction = false;
    }
    void Rollback() override {
        ++RollbackCalls;
        if (!InTransaction) RaiseKVX(20229, "Database is not in transaction. Cannot perform operation");
        Db->Rollback(SessionId);
        InTransaction = false;
    }
    void FlushFile() override { Db->FlushFile(); }

    void Connect() { SetConnected(true); }
    void Disconnect() { SetConnected(false); }
    TKVXDiskPageManager& Pages() { return *Db->DiskPageManager(); }
    TKVXDatabaseTableLockManager& Locks() { return *Db->TableLockManager; }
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
class DbDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = os::ProcessState::Current().TempDir() + "/kvxdbdata-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        auto& runtime = TKVXRuntime::Current();
        savedTries_ = runtime.LockRetryTries;
        savedSleep_ = runtime.LockRetrySleepMs;
        savedMaxTries_ = runtime.TableLockMaxTries;
        runtime.LockRetryTries = 3;
        runtime.LockRetrySleepMs = 1;
        runtime.TableLockMaxTries = 0;
        os::ProcessState::Current().Sleeper = [this](std::chrono::milliseconds ms) {
            Sleeps.push_back(static_cast<int64_t>(ms.count()));
            if (OnSleep) OnSleep();
        };
    }
    void TearDown() override {
        auto& runtime = TKVXRuntime::Current();
        runtime.LockRetryTries = savedTries_;
        runtime.LockRetrySleepMs = savedSleep_;
        runtime.TableLockMaxTries = savedMaxTries_;
        os::ProcessState::Current().Sleeper = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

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

    std::vector<int64_t> Sleeps;
    std::function<void()> OnSleep;
    std::string dir_;
    int32_t savedTries_ = 0;
    int32_t savedSleep_ = 0;
    int32_t savedMaxTries_ = 0;
};

// An open locks file of a table.
struct Locks {
    Locks(TestSession& s, int32_t firstPage) : File(s.Db->DiskPageManager()) { File.OpenLocksFile(firstPage); }
    TKVXTableLocksFile File;
};

// Runs `body` in a forked process; its return value is the exit status. The child starts with
// an empty list of database data (what it inherited belongs to the parent's open files) and
// leaves with _exit, so nothing of the parent's state is torn down there.
class Child {
public:
    explicit Child(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) {
            int code = 99;
            try {
                TKVXRuntime::Current().DatabaseDataList.Items.clear();
                os::ProcessState::Current().Sleeper = [](std::chrono::milliseconds) {};
                os::ProcessState::Current().SeedRandom(static_cast<uint64_t>(::getpid()) * 7919u);
                code = body();
            } catch (const std::exception& e) {
                fprintf(stderr, "child failed: %s\n", e.what());
                code = 98;
            } catch (...) {
                code = 97;
            }
            ::_exit(code);
        }
    }
    ~Child() {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // Exit status, or 128 + signal.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }
    void Kill() { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_ = -1;
    bool waited_ = false;
};

// A one-way channel of small numbers between two processes.
class Pipe {
public:
    Pipe() { EXPECT_EQ(::pipe(fds_), 0); }
    ~Pipe() {
        if (fds_[0] >= 0) ::close(fds_[0]);
        if (fds_[1] >= 0) ::close(fds_[1]);
    }
    void Send(int32_t value) {
        ssize_t n = ::write(fds_[1], &value, sizeof value);
        (void)n;
    }
    // Blocks for one value; -1000 at the end of the channel.
    int32_t Receive() {
        int32_t value = 0;
        size_t got = 0;
        auto* p = reinterpret_cast<uint8_t*>(&value);
        while (got < sizeof value) {
            ssize_t n = ::read(fds_[0], p + got, sizeof value - got);
            if (n <= 0) return -1000;
            got += static_cast<size_t>(n);
        }
        return value;
    }

private:
    int fds_[2] = {-1, -1};
};

} // namespace dbdata
