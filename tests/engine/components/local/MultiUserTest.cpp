// The multi-user record protocol between two real processes on one file: edit against edit, a
// stale edit, changes after the other process deleted the row, and a delete of a row the other
// process changed. Lock waits give up after two tries and every sleep is counted, never slept.
#include "../ComponentsTestSupport.h"

#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "platform/os/ProcessState.h"
#include "support/ChildProcess.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace comptest;

namespace {

class MultiUserTest : public ComponentsTest {
protected:
    MultiUserTest() : ComponentsTest("multi-user") {}
};

// Steps of the conversation; the child answers each with its cursor's result.
enum Step : int32_t { kReady = 1, kEditWhileLocked, kStaleEdit, kAfterDelete, kDeleteChanged, kDone };

TEST_F(MultiUserTest, RecordChangesBetweenTwoProcesses) {
    const std::string file = Path("shared.kvx");
    MakeDatabase(file);
    {
        auto session = Connect(file, true);
        Cursor cursor(*session, "T");
        cursor.Create();
        cursor.Open();
        for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
    }
    // Nothing of the file is open in this process when the child is made.
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        auto session = Connect(file, true);
        Cursor row1(*session, "T"), row2(*session, "T"), row3(*session, "T");
        row1.Open();
        row2.Open();
        row3.Open();
        if (!row1.Find(1) || !row2.Find(2) || !row3.Find(3)) return 2;
        toParent.Send(kReady);
        int32_t step;
        while (toChild.Receive(step)) {
            switch (step) {
            case kEditWhileLocked:
                toParent.Send(row1.Edit());
                break;
            case kStaleEdit: {
                // The buffer still holds row 1 as read before the other process changed it.
                const int32_t result = row1.Edit();
                toParent.Send(result);
                toParent.Send(*row1.Get("N"));
                break;
            }
            case kAfterDelete:
                toParent.Send(row2.Edit());
                std::memcpy(row2.c.OldRecord, row2.c.CurrentRecord, static_cast<size_t>(row2.c.RecordBufferSize));
                toParent.Send(row2.Post());
                toParent.Send(row2.Delete());
                break;
            case kDeleteChanged:
                toParent.Send(row3.Delete());
                toParent.Send(static_cast<int32_t>(row3.Count()));
                break;
            case kDone:
                return 0;
            }
        }
        return 3;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);

    auto session = Connect(file, true);
    Cursor mine(*session, "T");
    mine.Open();

    // Edit against edit: the row is locked here, the other process is refused after its tries.
    ASSERT_TRUE(mine.Find(1));
    ASSERT_EQ(mine.Edit(), 0);
    const int64_t sleepsBefore = sleeps_;
    toChild.Send(kEditWhileLocked);
    EXPECT_EQ(toParent.Receive(), kcrRecordLocked);
    EXPECT_EQ(sleeps_, sleepsBefore) << "the other process's sleeps are its own";

    // A stale edit: this process changes row 1; the other process's buffer is out of date.
    mine.Set("N", 100);
    ASSERT_EQ(mine.Post(), 0);
    toChild.Send(kStaleEdit);
    EXPECT_EQ(toParent.Receive(), kcrUpdateModified);
    EXPECT_EQ(toParent.Receive(), 1) << "the buffer stays as the user had it";

    // Row 2 deleted here: editing, posting and deleting it there all find it gone.
    ASSERT_TRUE(mine.Find(2));
    ASSERT_EQ(mine.Delete(), 0);
    toChild.Send(kAfterDelete);
    EXPECT_EQ(toParent.Receive(), kcrUpdateDeleted);
    EXPECT_EQ(toParent.Receive(), kcrUpdateDeleted);
    EXPECT_EQ(toParent.Receive(), kcrDeleteDeleted);

    // Row 3 changed here: the other process's delete of its stale copy is refused.
    ASSERT_TRUE(mine.Find(3));
    ASSERT_EQ(mine.Edit(), 0);
    mine.Set("N", 33);
    ASSERT_EQ(mine.Post(), 0);
    toChild.Send(kDeleteChanged);
    EXPECT_EQ(toParent.Receive(), kcrDeleteModified);
    EXPECT_EQ(toParent.Receive(), 2);

    toChild.Send(kDone);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_TRUE(mine.Find(3));
    EXPECT_EQ(mine.Get("N"), 33);
    EXPECT_TRUE(mine.Find(1));
    EXPECT_EQ(mine.Get("N"), 100);
}

TEST_F(MultiUserTest, ARefusedTableLockRetriesWithCountedSleeps) {
    const std::string file = Path("locks.kvx");
    MakeDatabase(file);
    auto a = Connect(file, true);
    auto b = Connect(file, true);
    Cursor one(*a, "T");
    one.Create();
    one.Open();
    ASSERT_EQ(one.Insert(1, 1), 0);
    ASSERT_TRUE(one.Find(1));
    ASSERT_EQ(one.Edit(), 0);
    Cursor two(*b, "T");
    two.Open();
    ASSERT_TRUE(two.Find(1));
    const int64_t before = sleeps_;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(two.Edit(), kcrRecordLocked);
    EXPECT_GT(sleeps_, before) << "the record lock was tried again after a sleep";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    one.c.Cancel(false);
    EXPECT_EQ(two.Edit(), 0);
    two.c.Cancel(false);
}

} // namespace

// A filtered count on a file another process is changing: that process holds the table's write
// lock and inserts rows in a deferred commit, which it makes only after a pause. The count waits
// for the lock and then sees the whole commit, equal to a count of the matching rows walked one
// by one afterwards; never the rows before it alone, nor part of it.
TEST_F(MultiUserTest, FilteredCountWaitsForAnotherProcessesDeferredCommit) {
    enum : int32_t { kGo = 1, kInserted, kCommitted };
    const std::string file = Path("count.kvx");
    MakeDatabase(file);
    {
        auto session = Connect(file, true);
        Cursor cursor(*session, "T");
        cursor.Create();
        cursor.Open();
        for (int32_t i = 1; i <= 200; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
    }
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        // Opened only once the parent's own opens are done: both taking the catalogue at once
        // would refuse one of them under the tests' short lock waits.
        if (toChild.Receive() != kGo) return 2;
        auto session = Connect(file, true);
        Cursor writer(*session, "T");
        writer.Open();
        if (!writer.c.LockTable(ktlPost, 2, 1)) return 3;
        writer.c.BeginDeferredCommit();
        // Every other new row passes the filter.
        for (int32_t i = 201; i <= 260; ++i)
            if (writer.Insert(i, i % 2 ? i : 7) != 0) return 4;
        toParent.Send(kInserted);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        writer.c.CommitDeferred();
        writer.c.UnlockTable(ktlPost, false);
        toParent.Send(kCommitted);
        return 0;
    });
    toParent.CloseWrite();
    // The count waits for the other process's lock as long as a real wait lasts.
    TKVXRuntime::Current().TableLockMaxTries = 0;
    os::ProcessState::Current().Sleeper = nullptr;

    auto session = Connect(file, true);
    Cursor filtered(*session, "T");
    filtered.Open();
    filtered.c.SetFilter("N > 100", false, false);
    EXPECT_EQ(filtered.Count(), 100);
    toChild.Send(kGo);
    ASSERT_EQ(toParent.Receive(), kInserted);
    const int64_t counted = filtered.Count();
    ASSERT_EQ(toParent.Receive(), kCommitted);
    EXPECT_EQ(child.Wait(), 0);

    Cursor all(*session, "T");
    all.Open();
    int64_t matching = 0, rows = 0;
    while (all.c.GetRecord(krmNext) == krrFound) {
        ++rows;
        if (*all.Get("N") > 100) ++matching;
    }
    EXPECT_EQ(rows, 260);
    EXPECT_EQ(matching, 130);
    EXPECT_EQ(counted, matching) << "the count saw the table before the other process's commit";
    EXPECT_EQ(filtered.Count(), matching);
}
