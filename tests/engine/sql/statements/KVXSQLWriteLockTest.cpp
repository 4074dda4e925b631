// Statements against a table whose write lock another process holds, on a file opened for
// several workstations: UPDATE and DELETE fail with "Table is locked" (20223), INSERT ... SELECT
// with 20224, each leaving the rows as they were; once the other process lets go, the same
// statement runs. The lock's tries are cut short for the test.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kLocked = 1;
constexpr int32_t kRelease = 2;
constexpr uint8_t kWriteLock = 4;

class WriteLockTest : public sqlfixture::SharedFileSqlTest {
protected:
    WriteLockTest() : SharedFileSqlTest("sqllock") {
        auto session = comptest::Connect(file_, true);
        comptest::Cursor t(*session, "T");
        t.Create();
        t.Open();
        for (int32_t i = 1; i <= 5; ++i) t.Insert(i, i);
        comptest::Cursor u(*session, "U");
        comptest::Cursor::CreateStandard(u.c);
        u.Open();
        u.Insert(9, 9);
        savedCap_ = TKVXRuntime::Current().TableLockMaxTries;
        savedTries_ = TKVXSQLDataChange::LockTries;
        savedDelay_ = TKVXSQLDataChange::LockDelayBase;
    }
    ~WriteLockTest() override {
        TKVXRuntime::Current().TableLockMaxTries = savedCap_;
        TKVXSQLDataChange::LockTries = savedTries_;
        TKVXSQLDataChange::LockDelayBase = savedDelay_;
    }


    int32_t Run(const std::string& sql, std::string* message = nullptr) {
        return quortest::NativeErrorOf(
            [&] {
                TKVXSQLProcessor processor(this);
                processor.SetSQL(sql);
                processor.Execute();
            },
            message);
    }
    // "ID:N" of every row, sorted.
    std::vector<std::string> Rows() {
        comptest::Cursor t(*shared_, "T");
        t.Open();
        std::vector<std::string> rows;
        while (t.c.GetRecord(krmNext) == krrFound) rows.push_back(std::to_string(*t.Get("ID")) + ":" + std::to_string(*t.Get("N")));
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    int32_t savedCap_ = 0;
    int32_t savedTries_ = 0;
    int32_t savedDelay_ = 0;
};

TEST_F(WriteLockTest, AnotherProcessHoldingTheWriteLockMakesMultiRowStatementsFail) {
    // Nothing of the file is open in this process when the child is made.
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        auto session = comptest::Connect(file_, true);
        comptest::Cursor t(*session, "T");
        t.Open();
        if (!t.c.LockTable(kWriteLock, 10, 2)) return 2;
        toParent.Send(kLocked);
        int32_t step = 0;
        while (toChild.Receive(step) && step != kRelease) {
        }
        t.c.UnlockTable(kWriteLock, true);
        return 0;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kLocked);

    Connect();
    const std::vector<std::string> before = {"1:1", "2:2", "3:3", "4:4", "5:5"};
    // A refused table lock gives up after three quick tries instead of 2250 tries 20 to 39 ms
    // apart; the same cut for the storage layer's read locks and the statements' write lock.
    TKVXRuntime::Current().TableLockMaxTries = 3;
    TKVXSQLDataChange::LockTries = 3;
    TKVXSQLDataChange::LockDelayBase = 2;
    std::string message;
    EXPECT_EQ(Run("update T set N = N + 100 where ID > 2", &message), kKVXErrTableLocked);
    EXPECT_EQ(message, "Table is locked - Native error: 20223");
    EXPECT_EQ(Run("delete from T"), kKVXErrTableLocked);
    EXPECT_EQ(Run("insert into T select ID, NAME, N from U"), kKVXErrInsertTableLocked);

    toChild.Send(kRelease);
    toChild.CloseWrite();
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Run("update T set N = N + 100 where ID > 2"), 0);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1:1", "2:2", "3:103", "4:104", "5:105"}));

    // A sub-select reading the table the statement writes takes its read lock beside the
    // statement's own write lock: no wait (cut short here, so a conflict would fail, not hang).
    struct Passes {
        int32_t passes = TKVXSQLCursorCommand::LockPasses, pause = TKVXSQLCursorCommand::LockPauseMs;
        ~Passes() {
            TKVXSQLCursorCommand::LockPasses = passes;
            TKVXSQLCursorCommand::LockPauseMs = pause;
        }
    } passes;
    TKVXSQLCursorCommand::LockPasses = 2;
    TKVXSQLCursorCommand::LockPauseMs = 1;
    EXPECT_EQ(Run("update T set N = (select max(N) from T) where ID = 1", &message), 0) << message;
    EXPECT_EQ(Run("delete from T where N = (select min(N) from T)", &message), 0) << message;
    EXPECT_EQ(Run("update T O set N = (select count(*) from T where T.N < O.N) where ID > 3", &message), 0) << message;
    EXPECT_EQ(Rows(), (std::vector<std::string>{"1:105", "3:103", "4:1", "5:2"}));
}

} // namespace
