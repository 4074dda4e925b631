// Statements on a file shared between processes, whose pages a process trusts after one stamp
// check while a statement's read locks are held: another process cannot change a table while a
// statement of this one holds its read lock, and whatever it changed between two statements is
// what the next statement reads. Rows are checked against a model of the table that both
// processes keep from the same random sequence.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/base/KVXRuntime.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/EngineErrors.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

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
    ~PageTrustTest() override { TKVXRuntime::Current().TableLockMaxTries = savedCap_; }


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

    std::map<int32_t, int32_t> model_;
    int32_t savedCap_ = 0;
};

TEST_F(PageTrustTest, AnotherProcessesChangesBetweenStatementsAreSeenByTheNext) {
    quortest::Pipe toChild, toParent;
    quortest::ForkedChild child([&]() -> int {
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
    ASSERT_EQ(toParent.Receive(), kReady);
    Connect();
    // The statements read every page of the table, then the other process changes some.
    for (uint32_t round = 1; round <= 12; ++round) {
        ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected("")) << "round " << round;
        ASSERT_EQ(Sql("select ID, N from T where N < 50000 order by ID"), Expected("half")) << "round " << round;
        // A set operation's operands, read-locked together before either is prepared.
        ASSERT_EQ(Sql("select ID, N from T where N < 50000 union select ID, N from T where N >= 50000 order by ID"),
                  Expected(""))
            << "round " << round;
        toChild.Send(kGo);
        ASSERT_EQ(toParent.Receive(), kDone);
        ChangeModel(model_, round, [](char, int32_t, int32_t) {});
    }
    ASSERT_EQ(Sql("select ID, N from T order by ID"), Expected(""));
    toChild.Send(kStop);
    toChild.CloseWrite();
    EXPECT_EQ(child.Wait(), 0);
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

} // namespace
