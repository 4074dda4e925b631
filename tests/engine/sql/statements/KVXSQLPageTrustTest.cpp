// Statements on a file shared between processes, whose pages a process trusts after one stamp
// check while a statement's read locks are held: another process cannot change a table while a
// statement of this one holds its read lock, and whatever it changed between two statements is
// what the next statement reads. Rows are checked against a model of the table that both
// processes keep from the same random sequence. Statements run both with and without the copies
// of record pages and index leaves that a walk keeps while its stamp window lasts, including while
// another process keeps committing transfers between rows, which no statement may see half done.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/EngineErrors.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

constexpr int32_t kReady = 1;
constexpr int32_t kGo = 2;
constexpr int32_t kDone = 3;
constexpr int32_t kStop = 4;
constexpr uint8_t kReadLock = 1;

class PageTrustTest : public sqlfixture::SharedFileSqlTest {
protected:
    PageTrustTest() : SharedFileSqlTest("sqltrust") {
        auto session = comptest::Connect(file_, true);
        comptest::Cursor t(*session, "T");
        t.Create();
        t.Open();
        // Enough rows for several record pages, so that a change lands on pages read before.
        for (int32_t i = 1; i <= 400; ++i) {
            t.Insert(i, i);
            model_[i] = i;
        }
        savedCap_ = TKVXRuntime::Current().TableLockMaxTries;
    }
    ~PageTrustTest() override {
        TKVXRuntime::Current().TableLockMaxTries = savedCap_;
        TKVXDiskPageManager::NoViewsInStampWindows = false;
        TKVXDiskRecordManager::KeepOnlyAtSecondRecord = false;
    }


    std::vector<Row> Sql(const std::string& text) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(text);
        return sqlfixture::CursorRows(processor.Execute());
    }

    // One round of random changes (the same in both processes for the same seed): updates,
    // deletes and inserts spread over the table.
    static void ChangeModel(std::map<int32_t, int32_t>& model, uint32_t seed,
                            const std::function<void(char, int32_t, int32_t)>& apply) {
        std::mt19937 random(seed);
        for (int32_t k = 0; k < 25; ++k) {
            const int32_t id = static_cast<int32_t>(random() % 600) + 1;
            const int32_t n = static_cast<int32_t>(random() % 100000);
            const auto found = model.find(id);
            if (found == model.end()) {
                model[id] = n;
                apply('i', id, n);
            } else if (random() % 3 == 0) {
                model.erase(found);
                apply('d', id, 0);
            } else {
                found->second = n;
                apply('u', id, n);
            }
        }
    }
    static void ApplyTo(comptest::Cursor& t, char what, int32_t id, int32_t n) {
        auto check = [](int32_t result) {
            if (result != 0) throw std::runtime_error("change refused: " + std::to_string(result));
        };
        if (what == 'i') {
            check(t.Insert(id, n));
            return;
        }
        if (!t.Find(id)) throw std::runtime_error("row not found");
        if (what == 'd') {
            check(t.Delete());
            return;
        }
        check(t.Edit());
        t.Set("N", n);
        check(t.Post());
    }

    std::vector<Row> Expected(const std::string& filter) const {
        std::vector<Row> rows;
        for (const auto& [id, n] : model_)
            if (filter.empty() || n < 50000) rows.push_back({std::to_string(id), std::to_string(n)});
        return rows;
    }

    // X: ID (primary key), N (0 in every row), PAD (of 4 to 153 bytes); records of several rows
    // to a page, in key order.
    void MakeKeyedTable(int32_t rows) {
        auto cursor = NewCursor("db", "X", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "N", kftInteger);
        quortest::AddField(fields, "PAD", kftString, 200);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "PK_X";
        index->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        index->Primary = true;
        index->Unique = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        for (int32_t id = 1; id <= rows; ++id)
            Sql("insert into X values (" + std::to_string(id) + ", 0, 'row " + std::string(static_cast<size_t>(id % 150), 'p') + "')");
    }

    // Another process on the shared file that, at every kGo it reads from `toChild`, changes the
    // table by the next round of ChangeModel and answers kDone; kReady first, once connected.
    std::unique_ptr<quortest::ForkedChild> StartChangingProcess(quortest::Pipe& toChild, quortest::Pipe& toParent) {
        auto child = std::make_unique<quortest::ForkedChild>([&]() -> int {
            toChild.CloseWrite();
            auto session = comptest::Connect(file_, true);
            comptest::Cursor t(*session, "T");
            t.Open();
            std::map<int32_t, int32_t> model = model_;
            toParent.Send(kReady);
            int32_t step = 0;
            for (uint32_t round = 1; toChild.Receive(step) && step == kGo; ++round) {
                ChangeModel(model, round, [&](char what, int32_t id, int32_t n) { ApplyTo(t, what, id, n); });
                toParent.Send(kDone);
            }
            return 0;
        });
        toParent.CloseWrite();
        return child;
    }

    std::map<int32_t, int32_t> model_;
    int32_t savedCap_ = 0;
};

TEST_F(PageTrustTest, AnotherProcessesChangesBetweenStatementsAreSeenByTheNext) {
    quortest::Pipe toChild, toParent;
    const auto child = StartChangingProcess(toChild, toParent);
    ASSERT_EQ(toParent.Receive(), kReady);
    Connect();
    // The statements read every page of the table, then the other process changes some.
    // Each round reads with the pages' copies kept in the statement's window and without.
    for (uint32_t round = 1; round <= 12; ++round) {
        for (const bool fetchEveryPage : {false, true}) {
            TKVXDiskPageManager::NoViewsInStampWindows = fetchEveryPage;
            TKVXDiskRecordManager::KeepOnlyAtSecondRecord = fetchEveryPage;
            ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected("")) << "round " << round;
            ASSERT_EQ(Sql("select ID, N from T where N < 50000 order by ID"), Expected("half")) << "round " << round;
            // A set operation's operands, read-locked together before either is prepared.
            ASSERT_EQ(Sql("select ID, N from T where N < 50000 union select ID, N from T where N >= 50000 order by ID"),
                      Expected(""))
                << "round " << round;
        }
        toChild.Send(kGo);
        ASSERT_EQ(toParent.Receive(), kDone);
        ChangeModel(model_, round, [](char, int32_t, int32_t) {});
    }
    ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected(""));
    toChild.Send(kStop);
    toChild.CloseWrite();
    EXPECT_EQ(child->Wait(), 0);
}

TEST_F(PageTrustTest, AReadLockKeepsOtherProcessesFromChangingTheTrustedPages) {
    // The other process opens the file first; it tries a change when told to
    // (the answer: 0 refused, 3 done) and then makes a round of changes.
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        auto session = comptest::Connect(file_, true);
        comptest::Cursor t(*session, "T");
        t.Open();
        // Opened before the parent opens the file, so that neither open meets the other's
        // table-list lock.
        toParent.Send(kReady);
        int32_t step = 0;
        if (!toChild.Receive(step) || step != kGo) return 2;
        int32_t answer = 3;
        // A refused lock gives up after a few quick tries instead of waiting for the read lock.
        TKVXRuntime::Current().TableLockMaxTries = 3;
        try {
            if (!t.Find(5)) return 4;
            if (t.Edit() != 0) {
                answer = 0;
            } else {
                t.Set("N", -5);
                if (t.Post() != 0) {
                    answer = 0;
                    t.c.Cancel(false);
                }
            }
        } catch (const std::exception&) {
            answer = 0;
        }
        TKVXRuntime::Current().TableLockMaxTries = savedCap_;
        toParent.Send(answer);
        if (!toChild.Receive(step) || step != kGo) return 5;
        std::map<int32_t, int32_t> model = model_;
        ChangeModel(model, 99, [&](char what, int32_t id, int32_t n) { ApplyTo(t, what, id, n); });
        toParent.Send(kDone);
        return 0;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);
    Connect();
    comptest::Cursor reader(*shared_, "T");
    reader.Open();
    ASSERT_TRUE(reader.c.LockTable(kReadLock, 3, 2));
    // Every page of the table read, and so checked, under the lock.
    ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected(""));
    toChild.Send(kGo);
    int32_t answer = -1;
    ASSERT_TRUE(toParent.Receive(answer));
    EXPECT_EQ(answer, 0) << "the other process changed a read-locked table";
    // The trusted pages still hold the rows, as the file does.
    ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected(""));
    ASSERT_TRUE(reader.c.UnlockTable(kReadLock, true));

    toChild.Send(kGo);
    ASSERT_EQ(toParent.Receive(), kDone);
    ChangeModel(model_, 99, [](char, int32_t, int32_t) {});
    EXPECT_EQ(Sql("select ID, N from T order by ID"), Expected(""));
    EXPECT_EQ(Sql("select ID, N from T where N < 50000 order by ID"), Expected("half"));
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
}

// This process's own changes between statements, in and out of a transaction, on the pages a
// walk in key order read last and the next walk reads first.
TEST_F(PageTrustTest, ThisProcesssChangesBetweenStatementsAreSeenByTheNext) {
    constexpr int32_t kRows = 300;
    Connect();
    MakeKeyedTable(kRows);
    std::map<int32_t, int32_t> model;
    for (int32_t id = 1; id <= kRows; ++id) model[id] = 0;
    std::mt19937 random(5);
    // A cursor kept open holds the table loaded from one statement to the next, with what its
    // managers kept.
    comptest::Cursor holder(*shared_, "X");
    holder.Open();
    for (const bool fetchEveryPage : {false, true}) {
        TKVXDiskPageManager::NoViewsInStampWindows = fetchEveryPage;
        TKVXDiskRecordManager::KeepOnlyAtSecondRecord = fetchEveryPage;
        for (int32_t round = 0; round < 30; ++round) {
            const bool descending = round % 2 == 1;
            std::vector<Row> expected;
            for (const auto& [id, n] : model) expected.push_back({std::to_string(id), std::to_string(n)});
            if (descending) std::reverse(expected.begin(), expected.end());
            ASSERT_EQ(Sql(std::string("select ID, N from X where N > -1000000000 order by ID") + (descending ? " desc" : "")),
                      expected)
                << "round " << round;
            // A row near the end this walk read last, then sometimes one more inside a transaction
            // whose own statement reads it back before the commit.
            const int32_t id = descending ? 1 + static_cast<int32_t>(random() % 5) : kRows - static_cast<int32_t>(random() % 5);
            model[id] = static_cast<int32_t>(random() % 1000);
            Sql("update X set N = " + std::to_string(model[id]) + " where ID = " + std::to_string(id));
            if (round % 3 == 0) {
                shared_->StartTransaction();
                model[kRows + 1 - id] = round;
                Sql("update X set N = " + std::to_string(round) + " where ID = " + std::to_string(kRows + 1 - id));
                ASSERT_EQ(Sql("select N from X where N > -1000000000 and ID >= " + std::to_string(kRows + 1 - id) +
                              " order by ID")[0][0],
                          std::to_string(round));
                shared_->Commit(false);
            }
        }
    }
}

// Tables opened afresh by statements (no cursor of this process keeps them loaded, and a new
// connection reads them from the catalogue) while another process commits transfers between T's
// rows and now and then a row of another table: its table opens hold the catalogue and its
// commits the file header for a moment. With the engine's own lock waits every open succeeds and
// sees whole commits only. An open refused a lock (the other process holding T exclusively, with
// a short wait) fails as a table that cannot be opened.
TEST_F(PageTrustTest, TablesOpenWhileAnotherProcessCommits) {
    const std::string stop = Path("stop-commits");
    {
        Connect();
        {
            comptest::Cursor other(*shared_, "OTHER");
            other.Create();
            other.Open();
            other.Insert(1, 0);
        }
        shared_.reset();
        temp_.reset();
    }
    int64_t total = 0;
    for (const auto& [id, n] : model_) total += n;
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
        toChild.CloseWrite();
        Connect();
        {
            comptest::Cursor held(*shared_, "T");
            held.c.Exclusive = true;
            held.Open();
            toParent.Send(kReady);
            int32_t step = 0;
            if (!toChild.Receive(step) || step != kGo) return 3;
        }
        std::mt19937 random(11);
        int32_t done = 0;
        while (!std::filesystem::exists(stop)) {
            try {
                shared_->StartTransaction();
                if (random() % 3 == 0) {
                    Sql("update OTHER set N = N + 1");
                } else {
                    const std::string d = std::to_string(random() % 1000);
                    Sql("update T set N = N - " + d + " where ID = " + std::to_string(random() % 400 + 1));
                    Sql("update T set N = N + " + d + " where ID = " + std::to_string(random() % 400 + 1));
                }
                shared_->Commit(false);
                if (++done == 1) toParent.Send(kDone);
            } catch (const std::exception&) {
                shared_->Rollback();
            }
        }
        return done > 0 ? 0 : 2;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);
    Connect();
    TKVXRuntime::Current().TableLockMaxTries = 2;
    try {
        Sql("select ID, N from T");
        ADD_FAILURE() << "T opened while another process holds it exclusively";
    } catch (const EKVXException& e) {
        // A statement's table that cannot be opened, a lock held past the wait included, gives
        // the statement's own open error.
        EXPECT_EQ(e.NativeError, 10303) << e.what();
        EXPECT_EQ(std::string(e.what()), "Cannot open table T, InMemory = 0 - Native error: 10303");
    }
    TKVXRuntime::Current().TableLockMaxTries = savedCap_;
    toChild.Send(kGo);
    ASSERT_EQ(toParent.Receive(), kDone);
    TKVXRuntime::Current().LockRetryTries = 4500;
    TKVXRuntime::Current().LockRetrySleepMs = 20;
    for (int32_t run = 0; run < 400; ++run) {
        if (run % 2 == 0) Connect();
        const std::vector<Row> rows = Sql("select ID, N from T");
        ASSERT_EQ(rows.size(), 400u) << "run " << run;
        int64_t sum = 0;
        for (const Row& row : rows) sum += std::stoll(row[1]);
        ASSERT_EQ(sum, total) << "run " << run;
        ASSERT_EQ(Sql("select ID from OTHER").size(), 1u) << "run " << run;
    }
    { std::ofstream{stop}; }
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
}

// Transactions of this process, committed or rolled back, that change the pages its last
// commits wrote (a commit that follows a commit at once changes the same pages again), with a
// fetch of a cached page asking its stamp always or only where another process may have written
// the file (TKVXPageManager::FetchesAskEveryStamp) in turns. On the shared file another process
// changes rows between the transactions: each fetch for a change must see them, or its page
// written back would lose them. Then the same on the file opened for one user. Every change that
// was committed, and none that was rolled back, is in the rows after each round.
TEST_F(PageTrustTest, FetchesBetweenTransactionsKeepEveryCommittedChangeEitherWay) {
    quortest::Pipe toChild, toParent;
    const auto child = StartChangingProcess(toChild, toParent);
    ASSERT_EQ(toParent.Receive(), kReady);
    struct Restore {
        ~Restore() { TKVXPageManager::FetchesAskEveryStamp = false; }
    } restore;
    std::mt19937 random(31);
    // A transaction of this process's: new values for rows that exist (the other process decides
    // its inserts and deletes by the rows in its own model, which this one's changes of values
    // leave alike), some through a cursor, some through statements; kept in the model only when
    // committed.
    auto ownTransaction = [&](comptest::Cursor& t, bool commit) {
        std::map<int32_t, int32_t> changed = model_;
        shared_->StartTransaction();
        for (int32_t k = 0; k < 12; ++k) {
            auto at = changed.begin();
            std::advance(at, static_cast<long>(random() % changed.size()));
            const int32_t n = static_cast<int32_t>(random() % 100000);
            at->second = n;
            if (k % 2 == 0)
                ApplyTo(t, 'u', at->first, n);
            else
                Sql("update T set N = " + std::to_string(n) + " where ID = " + std::to_string(at->first));
        }
        if (!commit) {
            shared_->Rollback();
            return;
        }
        shared_->Commit(false);
        model_ = std::move(changed);
    };
    auto play = [&](bool withOther, uint32_t rounds) {
        comptest::Cursor t(*shared_, "T");
        t.Open();
        for (uint32_t round = 1; round <= rounds; ++round) {
            TKVXPageManager::FetchesAskEveryStamp = round % 2 == 0;
            ownTransaction(t, round % 3 != 0);
            ownTransaction(t, true);
            ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected("")) << "round " << round;
            if (!withOther) continue;
            toChild.Send(kGo);
            ASSERT_EQ(toParent.Receive(), kDone);
            ChangeModel(model_, round, [](char, int32_t, int32_t) {});
        }
    };
    Connect();
    ASSERT_NO_FATAL_FAILURE(play(true, 12));
    ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected(""));
    toChild.Send(kStop);
    toChild.CloseWrite();
    EXPECT_EQ(child->Wait(), 0);
    shared_.reset();
    shared_ = comptest::Connect(file_, false);
    ASSERT_NO_FATAL_FAILURE(play(false, 12));
}

// A table whose rows' N always sum to zero: the other process moves amounts between two rows in
// one transaction, and now and then deletes a row and inserts it again (its record and its index
// entry move). Statements that walk the key's index and read each record by its id, or look rows
// up by key, run meanwhile; each must see every row, once, in key order, summing to zero.
TEST_F(PageTrustTest, StatementsNeverSeeAnotherProcessesTransferHalfDone) {
    constexpr int32_t kRows = 500;
    const std::string stop = Path("stop-transfers");
    {
        Connect();
        MakeKeyedTable(kRows);
        shared_.reset();
        temp_.reset();
    }
    quortest::Pipe toParent;
    quortest::ForkedChild child([&]() -> int {
        Connect();
        std::mt19937 random(77);
        int32_t done = 0;
        while (!std::filesystem::exists(stop)) {
            // Mostly between the first rows and the last, which lie on the pages a walk in key
            // order reads first and last (where one statement ends, the next may begin).
            const bool ends = random() % 4 != 0;
            const std::string a = std::to_string(ends ? kRows - static_cast<int32_t>(random() % 8) : static_cast<int32_t>(random() % kRows) + 1);
            const std::string b = std::to_string(ends ? static_cast<int32_t>(random() % 8) + 1 : static_cast<int32_t>(random() % kRows) + 1);
            const std::string d = std::to_string(random() % 1000);
            try {
                shared_->StartTransaction();
                if (random() % 4 == 0) {
                    const std::vector<Row> row = Sql("select N, PAD from X where ID = " + a);
                    if (row.size() != 1) return 3;
                    Sql("delete from X where ID = " + a);
                    Sql("insert into X values (" + a + ", " + row[0][0] + ", '" + row[0][1] + "')");
                } else {
                    Sql("update X set N = N - " + d + " where ID = " + a);
                    Sql("update X set N = N + " + d + " where ID = " + b);
                }
                shared_->Commit(false);
                if (++done == 1) toParent.Send(kReady);
            } catch (const std::exception&) {
                // A lock not granted in time: the transfer is taken back whole.
                shared_->Rollback();
            }
        }
        return done > 0 ? 0 : 2;
    });
    toParent.CloseWrite();
    ASSERT_EQ(toParent.Receive(), kReady);
    Connect();
    // The engine's own lock waits: a table open that meets the other process's table open or
    // commit waits for it (tests otherwise give up after a few milliseconds).
    TKVXRuntime::Current().LockRetryTries = 4500;
    TKVXRuntime::Current().LockRetrySleepMs = 20;
    comptest::Cursor holder(*shared_, "X");
    holder.Open();
    const char* const statements[] = {
        "select ID, N from X where N > -1000000000 order by ID",
        "select ID, N from X where N <> 123456789 and ID > 0 order by ID desc",
        "select a.ID, a.N + b.N - b.N from X a join X b on a.ID = b.ID where a.N > -1000000000 order by a.ID",
    };
    int32_t runs = 0;
    for (int32_t pass = 0; pass < 40; ++pass) {
        for (const bool fetchEveryPage : {false, true}) {
            TKVXDiskPageManager::NoViewsInStampWindows = fetchEveryPage;
            TKVXDiskRecordManager::KeepOnlyAtSecondRecord = fetchEveryPage;
            for (const char* text : statements) {
                std::vector<Row> rows;
                try {
                    rows = Sql(text);
                } catch (const std::exception& e) {
                    FAIL() << text << " pass " << pass << ": " << e.what();
                }
                ASSERT_EQ(rows.size(), static_cast<size_t>(kRows)) << text;
                const bool descending = std::string(text).find("desc") != std::string::npos;
                int64_t sum = 0;
                for (int32_t i = 0; i < kRows; ++i) {
                    ASSERT_EQ(rows[static_cast<size_t>(i)][0], std::to_string(descending ? kRows - i : i + 1)) << text;
                    sum += std::stoll(rows[static_cast<size_t>(i)][1]);
                }
                ASSERT_EQ(sum, 0) << text << " pass " << pass;
                ++runs;
            }
        }
    }
    { std::ofstream{stop}; }
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(runs, 240);
}

} // namespace
