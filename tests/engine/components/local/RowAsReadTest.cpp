// A delete or an update's post on a record proven unchanged since the cursor read it goes ahead
// without reading it again; wherever the record may have changed in between (another session,
// a commit, a rollback, another process) the outcome is the one of reading it again first: the
// same results and the same rows, compared with the path that always reads it again.
#include "../ComponentsTestSupport.h"

#include "support/ChildProcess.h"

#include <map>
#include <vector>

using namespace comptest;

namespace {

class RowAsReadTest : public ComponentsTest {
protected:
    RowAsReadTest() : ComponentsTest("row-as-read") {}
    ~RowAsReadTest() override { TKVXLocalCursor::ReadRowAgainBeforeChange = false; }
};

// The rows of T by ID: N, or -1 for a null.
std::map<int32_t, int32_t> Rows(Cursor& cursor) {
    std::map<int32_t, int32_t> rows;
    cursor.c.First();
    while (cursor.c.GetRecord(krmNext) == krrFound) rows[*cursor.Get("ID")] = cursor.Get("N").value_or(-1);
    return rows;
}

// What a scenario did: the results of the change it checks, and the rows left.
struct Outcome {
    std::vector<int32_t> Results;
    std::map<int32_t, int32_t> Rows;
    bool operator==(const Outcome&) const = default;
};

// Runs on a fresh single-user file with rows 1..4 (N = ID), with a cursor of one session (mine),
// a second cursor of the same session (mine2) and a cursor of a second session of the process.
struct Sides {
    TKVXLocalSession& A;
    TKVXLocalSession& B;
    Cursor& Mine;
    Cursor& Mine2;
    Cursor& Other;
};
using Scenario = std::function<std::vector<int32_t>(Sides&)>;

int32_t ChangeN(Cursor& cursor, int32_t id, int32_t n) {
    if (!cursor.Find(id)) return -100;
    if (const int32_t r = cursor.Edit()) return r;
    cursor.Set("N", n);
    return cursor.Post();
}

TEST_F(RowAsReadTest, ChangesAfterTheReadGiveTheResultsOfReadingAgain) {
    struct Case {
        const char* Name;
        Scenario Run;
        std::vector<int32_t> Expected; // empty: only compared with reading again
    };
    const std::vector<Case> cases = {
        {"untouched delete", [](Sides& s) { return std::vector<int32_t>{s.Mine.Find(2), s.Mine.Delete()}; }, {1, 0}},
        {"untouched update",
         [](Sides& s) {
             s.Mine.Find(2);
             const int32_t edit = s.Mine.Edit();
             s.Mine.Set("N", 50);
             return std::vector<int32_t>{edit, s.Mine.Post()};
         },
         {0, 0}},
        {"other session changed, delete",
         [](Sides& s) {
             s.Mine.Find(2);
             return std::vector<int32_t>{ChangeN(s.Other, 2, 7), s.Mine.Delete()};
         },
         {0, kcrDeleteModified}},
        {"other session changed, update",
         [](Sides& s) {
             s.Mine.Find(2);
             const int32_t edit = s.Mine.Edit();
             const int32_t other = ChangeN(s.Other, 2, 7);
             s.Mine.Set("N", 9);
             return std::vector<int32_t>{edit, other, s.Mine.Post()};
         },
         {0, 0, kcrUpdateModified}},
        {"other session deleted, delete",
         [](Sides& s) {
             s.Mine.Find(3);
             s.Other.Find(3);
             return std::vector<int32_t>{s.Other.Delete(), s.Mine.Delete()};
         },
         {0, kcrDeleteDeleted}},
        {"other session deleted, update",
         [](Sides& s) {
             s.Mine.Find(3);
             const int32_t edit = s.Mine.Edit();
             s.Other.Find(3);
             const int32_t other = s.Other.Delete();
             s.Mine.Set("N", 9);
             return std::vector<int32_t>{edit, other, s.Mine.Post()};
         },
         {0, 0, kcrUpdateDeleted}},
        {"same session's other cursor changed",
         [](Sides& s) {
             s.Mine.Find(4);
             return std::vector<int32_t>{ChangeN(s.Mine2, 4, 8), s.Mine.Delete()};
         },
         {0, kcrDeleteModified}},
        {"changed and changed back",
         [](Sides& s) {
             s.Mine.Find(1);
             return std::vector<int32_t>{ChangeN(s.Other, 1, 5), ChangeN(s.Other, 1, 1), s.Mine.Delete()};
         },
         {0, 0, 0}},
        {"other session's change committed after the read",
         [](Sides& s) {
             s.B.StartTransaction();
             const int32_t other = ChangeN(s.Other, 2, 7);
             s.Mine.Find(2);
             s.B.Commit(false);
             return std::vector<int32_t>{other, s.Mine.Delete()};
         },
         {}},
        {"other session's change rolled back after the read",
         [](Sides& s) {
             s.B.StartTransaction();
             const int32_t other = ChangeN(s.Other, 2, 7);
             s.Mine.Find(2);
             s.B.Rollback();
             s.Mine.Find(2);
             const int32_t edit = s.Mine.Edit();
             s.Mine.Set("N", 11);
             return std::vector<int32_t>{other, edit, s.Mine.Post()};
         },
         {}},
        {"own transaction's change rolled back after the read",
         [](Sides& s) {
             s.A.StartTransaction();
             const int32_t changed = ChangeN(s.Mine2, 3, 30);
             s.Mine.Find(3);
             s.A.Rollback();
             return std::vector<int32_t>{changed, s.Mine.Delete()};
         },
         {}},
        {"update and delete in one transaction, committed",
         [](Sides& s) {
             s.A.StartTransaction();
             s.Mine.Find(1);
             s.Mine.Edit();
             s.Mine.Set("N", 21);
             const int32_t post = s.Mine.Post();
             s.Mine.Find(4);
             const int32_t del = s.Mine.Delete();
             s.A.Commit(false);
             return std::vector<int32_t>{post, del};
         },
         {0, 0}},
    };
    int32_t n = 0;
    for (const Case& c : cases) {
        Outcome outcomes[2];
        for (int32_t again = 0; again < 2; ++again) {
            TKVXLocalCursor::ReadRowAgainBeforeChange = again == 1;
            const std::string file = Path("single" + std::to_string(n++) + ".kvx");
            MakeDatabase(file);
            auto a = Connect(file);
            auto b = Connect(file);
            Cursor mine(*a, "T"), mine2(*a, "T"), other(*b, "T");
            mine.Create();
            mine.Open();
            for (int32_t i = 1; i <= 4; ++i) ASSERT_EQ(mine.Insert(i, i), 0);
            mine2.Open();
            other.Open();
            Sides sides{*a, *b, mine, mine2, other};
            outcomes[again].Results = c.Run(sides);
            Cursor check(*a, "T");
            check.Open();
            outcomes[again].Rows = Rows(check);
        }
        TKVXLocalCursor::ReadRowAgainBeforeChange = false;
        EXPECT_EQ(outcomes[0], outcomes[1]) << c.Name;
        if (!c.Expected.empty()) {
            EXPECT_EQ(outcomes[0].Results, c.Expected) << c.Name;
        }
    }
}

// The record proven unchanged is not read again: a delete and a post read nothing.
TEST_F(RowAsReadTest, AnUntouchedRecordIsNotReadAgain) {
    const std::string file = Path("reads.kvx");
    MakeDatabase(file);
    auto a = Connect(file);
    Cursor mine(*a, "T");
    mine.Create();
    mine.Open();
    for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(mine.Insert(i, i * 10), 0);
    for (const bool again : {false, true}) {
        TKVXLocalCursor::ReadRowAgainBeforeChange = again;
        ASSERT_TRUE(mine.Find(again ? 3 : 1));
        ASSERT_EQ(mine.Edit(), 0);
        mine.Set("N", 99);
        int64_t before = TKVXLocalCursor::RecordReads;
        ASSERT_EQ(mine.Post(), 0);
        EXPECT_EQ(TKVXLocalCursor::RecordReads - before, again ? 1 : 0);
        ASSERT_TRUE(mine.Find(2));
        before = TKVXLocalCursor::RecordReads;
        ASSERT_EQ(mine.Delete(), 0);
        EXPECT_EQ(TKVXLocalCursor::RecordReads - before, again ? 1 : 0);
        if (!again) {
            ASSERT_EQ(mine.Insert(2, 20), 0);
        }
    }
    EXPECT_EQ(Rows(mine), (std::map<int32_t, int32_t>{{1, 99}, {3, 99}}));
}

// Another process changes and deletes rows between this process's read and its change: the
// delete is refused as modified or deleted, the post as modified, and the rows are as the other
// process left them.
TEST_F(RowAsReadTest, AnotherProcessChangesTheRowBetweenTheReadAndTheChange) {
    enum : int32_t { kChange = 1, kDone = 2 };
    const std::string file = Path("shared.kvx");
    MakeDatabase(file);
    {
        auto session = Connect(file, true);
        Cursor cursor(*session, "T");
        cursor.Create();
        cursor.Open();
        for (int32_t i = 1; i <= 4; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
    }
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        if (toChild.Receive() != kChange) return 2;
        auto session = Connect(file, true);
        Cursor cursor(*session, "T");
        cursor.Open();
        if (ChangeN(cursor, 1, 100) != 0 || ChangeN(cursor, 3, 300) != 0) return 3;
        if (!cursor.Find(2) || cursor.Delete() != 0) return 4;
        toParent.Send(kDone);
        return 0;
    });
    toParent.CloseWrite();
    auto session = Connect(file, true);
    Cursor first(*session, "T"), second(*session, "T"), third(*session, "T");
    first.Open();
    second.Open();
    third.Open();
    ASSERT_TRUE(first.Find(1));
    ASSERT_TRUE(second.Find(2));
    ASSERT_TRUE(third.Find(3));
    toChild.Send(kChange);
    ASSERT_EQ(toParent.Receive(), kDone);
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(first.Delete(), kcrDeleteModified);
    EXPECT_EQ(second.Delete(), kcrDeleteDeleted);
    EXPECT_EQ(third.Edit(), kcrUpdateModified);
    EXPECT_EQ(Rows(first), (std::map<int32_t, int32_t>{{1, 100}, {3, 300}, {4, 4}}));
}

// A file open in one process without sharing is written by that process alone: another process
// cannot change the row this one read, and the delete that trusts the read goes ahead.
TEST_F(RowAsReadTest, AnotherProcessCannotWriteAFileOpenWithoutSharing) {
    enum : int32_t { kTry = 1 };
    const std::string file = Path("alone.kvx");
    MakeDatabase(file);
    {
        auto session = Connect(file);
        Cursor cursor(*session, "T");
        cursor.Create();
        cursor.Open();
        for (int32_t i = 1; i <= 3; ++i) ASSERT_EQ(cursor.Insert(i, i), 0);
    }
    // Made while nothing of the file is open in this process.
    quortest::Pipe toChild;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        if (toChild.Receive() != kTry) return 2;
        for (const bool shared : {false, true}) {
            try {
                auto other = Connect(file, shared);
                Cursor cursor(*other, "T");
                cursor.Open();
                if (ChangeN(cursor, 2, 200) == 0) return 10; // changed it
            } catch (const std::exception&) {
            }
        }
        return 0;
    });
    auto session = Connect(file);
    Cursor mine(*session, "T");
    mine.Open();
    ASSERT_TRUE(mine.Find(2));
    toChild.Send(kTry);
    EXPECT_EQ(child.Wait(), 0) << "the other process changed a row of a file open without sharing";
    EXPECT_EQ(mine.Delete(), 0);
    EXPECT_EQ(Rows(mine), (std::map<int32_t, int32_t>{{1, 1}, {3, 3}}));
}

} // namespace
