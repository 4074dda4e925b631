#pragma once
// Fixtures for the database access components: the components started for each test, a private
// folder, a database file with one table "T" (ID integer, NAME string(20), N integer NOT NULL),
// and a local cursor driven the way a dataset drives it.
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXDatabase.h"
#include "engine/components/session/KVXSession.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/os/ProcessState.h"
#include "support/ChildProcess.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace comptest {

// A connected local session on a file (made multi-user or not by the caller's flag).
inline std::unique_ptr<TKVXLocalSession> Connect(const std::string& file, bool multiUser = false,
                                                 const std::string& password = "") {
    auto session = std::make_unique<TKVXLocalSession>();
    session->DatabaseName = "db";
    session->DatabaseFileName = file;
    session->MultiUser = multiUser;
    session->MaxConnections = 10;
    session->Password = TKVXPassword(password, password.empty() ? 0 : 1);
    session->SetConnected(true);
    return session;
}

inline void MakeDatabase(const std::string& file, int32_t maxConnections = 10, const std::string& password = "") {
    TKVXLocalSession session;
    session.DatabaseFileName = file;
    session.MaxConnections = maxConnections;
    if (!password.empty()) session.Password = TKVXPassword(password, 1);
    session.CreateDatabase();
}

// A cursor with its own record buffers, used as a dataset uses it.
class Cursor {
public:
    Cursor(TKVXBaseSession& session, const std::string& table) {
        c.Session = &session;
        c.TableName = table;
    }
    ~Cursor() {
        if (c.CurrentRecord) c.FreeRecordBuffer(c.CurrentRecord);
        if (c.OldRecord) c.FreeRecordBuffer(c.OldRecord);
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    void Open() {
        c.OpenTable();
        if (!c.CurrentRecord) c.CurrentRecord = c.NewRecordBuffer();
        if (!c.OldRecord) c.OldRecord = c.NewRecordBuffer();
        c.First();
    }
    // Creates the standard table T (or the given name) with the cursor's table name.
    static void CreateStandard(TKVXLocalCursor& cursor) {
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "NAME", kftString, 20);
        quortest::AddField(fields, "N", kftInteger);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        constraints.AddNotNull()->TargetName = "N";
        cursor.CreateTable(&fields, &indexes, &constraints);
    }
    void Create() { CreateStandard(c); }

    void Set(const std::string& field, std::optional<int32_t> value) {
        TKVXVariant v;
        if (value) v.SetAsInteger(*value);
        c.SetFieldValue(v, c.FieldDefs->IndexOf(field), nullptr, true);
    }
    void SetText(const std::string& field, const std::string& value) {
        TKVXVariant v;
        v.VariantFromString(value);
        c.SetFieldValue(v, c.FieldDefs->IndexOf(field), nullptr, true);
    }
    std::optional<int32_t> Get(const std::string& field) {
        TKVXVariant v;
        c.GetFieldValue(v, c.FieldDefs->IndexOf(field), true);
        if (v.IsNull()) return std::nullopt;
        return v.VariantAsInteger();
    }
    // Inserts one row; the cursor's result.
    int32_t Insert(int32_t id, std::optional<int32_t> n, const std::string& name = "x") {
        c.BeginInsert();
        c.InitRecordBuffer(c.CurrentRecord, true);
        Set("ID", id);
        SetText("NAME", name);
        Set("N", n);
        c.Post(true);
        return c.LastResult;
    }
    // Moves to the row with that ID (from the first); false when there is none.
    bool Find(int32_t id) {
        c.First();
        while (c.GetRecord(krmNext) == krrFound)
            if (Get("ID") == id) return true;
        return false;
    }
    // Edit as a dataset does: the record as read becomes the old record.
    int32_t Edit() {
        std::memcpy(c.OldRecord, c.CurrentRecord, static_cast<size_t>(c.RecordBufferSize));
        c.Edit();
        return c.LastResult;
    }
    int32_t Post() {
        c.Post(false);
        return c.LastResult;
    }
    int32_t Delete() {
        c.Delete();
        return c.LastResult;
    }
    int64_t Count() { return c.GetRecordCount(); }

    TKVXLocalCursor c;
};

// The changes the kept-cursor tests make to table T between a kept cursor's opens, by code: 0 an
// index IN made on one field, 1 IN dropped, 2 and 3 T dropped and made again in shape 0 or 1, 4 a
// field renamed to its name with "2" and back, 5 T renamed to U or U back to T (where the test
// asks for it), 6 a table beside T made or dropped (where the test gives one), else rows added to
// T. A change refused (T not there, a name taken) is left out.
struct TableChanges {
    std::function<void(TKVXLocalSession&, int)> Make;
    std::string IndexedField;
    std::string RenamedField;
    std::function<void(Cursor&)> AddRows;
    bool RenamesTable = false;
    std::function<void(TKVXLocalSession&)> Beside;
};

inline void ChangeTable(TKVXLocalSession& session, int32_t code, const TableChanges& how) {
    try {
        if (code == 2 || code == 3) {
            try {
                Cursor cursor(session, "T");
                cursor.c.DeleteTable();
            } catch (const std::exception&) {
            }
            how.Make(session, code - 2);
            return;
        }
        if (code == 5 && how.RenamesTable) {
            try {
                Cursor cursor(session, "T");
                cursor.c.RenameTable("U");
            } catch (const std::exception&) {
                Cursor cursor(session, "U");
                cursor.c.RenameTable("T");
            }
            return;
        }
        if (code == 6 && how.Beside) {
            how.Beside(session);
            return;
        }
        Cursor cursor(session, "T");
        cursor.Open();
        if (code == 0) {
            TKVXIndexDef index;
            index.Name = "IN";
            index.SetColumns({how.IndexedField}, {""}, {""});
            cursor.c.CreateIndex(index);
        } else if (code == 1) {
            cursor.c.DropIndex("IN");
        } else if (code == 4) {
            const std::string renamed = how.RenamedField + "2";
            if (cursor.c.FieldDefs->IndexOf(how.RenamedField) >= 0)
                cursor.c.RenameField(how.RenamedField, renamed);
            else
                cursor.c.RenameField(renamed, how.RenamedField);
        } else {
            how.AddRows(cursor);
        }
        cursor.c.CloseTable();
    } catch (const std::exception&) {
    }
}

// A second process on `file`, opened for several users, that makes the change each code sent asks
// for and answers 0 after each; it is open before the constructor returns (two first opens at
// once may find the file locked).
class ChangingProcess {
public:
    ChangingProcess(const std::string& file, const std::function<void(TKVXLocalSession&, int32_t)>& change)
        : child_([&]() -> int {
              toChild_.CloseWrite();
              auto session = Connect(file, true);
              toParent_.Send(0);
              int32_t code = 0;
              while (toChild_.Receive(code)) {
                  change(*session, code);
                  toParent_.Send(0);
              }
              return 0;
          }) {
        toParent_.CloseWrite();
        ready_ = toParent_.Receive() == 0;
    }

    bool Ready() const { return ready_; }
    // The change made by the other process; its answer (0 when it was made).
    int32_t Make(int32_t code) {
        toChild_.Send(code);
        return toParent_.Receive();
    }
    // The process's exit status once told to end.
    int Finish() {
        toChild_.CloseWrite();
        return child_.Wait();
    }

private:
    quortest::Pipe toChild_, toParent_;
    quortest::ForkedChild child_;
    bool ready_ = false;
};

// The components started, a private folder and short lock waits: a table or record lock gives
// up after two tries, and the sleeps between tries are counted, never slept.
class ComponentsTest : public quortest::EngineFolderTest {
protected:
    explicit ComponentsTest(const std::string& prefix = "components") : quortest::EngineFolderTest(prefix) {
        auto& runtime = TKVXRuntime::Current();
        savedCap_ = runtime.TableLockMaxTries;
        runtime.TableLockMaxTries = 2;
        auto& process = os::ProcessState::Current();
        savedSleeper_ = process.Sleeper;
        process.Sleeper = [this](std::chrono::milliseconds) { ++sleeps_; };
    }
    ~ComponentsTest() override {
        TKVXRuntime::Current().TableLockMaxTries = savedCap_;
        os::ProcessState::Current().Sleeper = savedSleeper_;
    }

    int64_t sleeps_ = 0;
    TKVXComponentsRuntime components_;

private:
    int32_t savedCap_ = 0;
    std::function<void(std::chrono::milliseconds)> savedSleeper_;
};

} // namespace comptest
