// A SELECT read through a query component may hand its result over after its first rows, the
// rest written when the reader first needs more (or before anything else runs in the process),
// the statement's read locks held until then. Against results written whole while the plan is
// prepared (TKVXAO::FillWholeResult):
// - random statements of several shapes (filters, index orders both ways, empty and one-row
//   results, results longer and shorter than the first part, shapes written whole, errors) read
//   through random navigation give the same columns, rows, order and errors, while another
//   process changes the table between rounds;
// - another process that changes the table while the rest is pending is refused with the lock
//   error, as by a statement reading the table, the pending rows never show its change, and its
//   change goes through once the rest is written (the query still open) or the query closes;
// - another statement, a transaction's start or commit in this process writes the rest first:
//   the result keeps the rows from before.
#include "../dataset/DataSetTestSupport.h"

#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXPendingFill.h"
#include "engine/sql/statements/KVXSQLCursorCommand.h"
#include "support/ChildProcess.h"
#include "support/SplitMix.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

constexpr int32_t kRows = 90;

class FirstRowsTest : public DataSetTest {
protected:
    FirstRowsTest() : DataSetTest("first-rows") {}
    ~FirstRowsTest() override {
        TKVXAO::FillWholeResult = false;
        TKVXSQLCursorCommand::FirstRows = firstRows_;
    }

    // T (I integer, unique; S text, some null; N integer, some null; F float), indexed on I and S.
    std::string MakeFile() {
        const std::string file = Path("rows.kvx");
        comptest::MakeDatabase(file);
        auto setup = OpenDatabase(file, "setup");
        EXPECT_EQ(Exec("setup", "create table T (I integer, S varchar(10), N integer, F float)"), "");
        EXPECT_EQ(Exec("setup", "create unique index TI on T (I)"), "");
        EXPECT_EQ(Exec("setup", "create index TS on T (S)"), "");
        for (int32_t i = 0; i < kRows; ++i) {
            const std::string s = i % 13 == 0 ? "null" : "'s" + std::to_string(i % 7) + "'";
            const std::string n = i % 9 == 0 ? "null" : std::to_string(i % 5);
            EXPECT_EQ(Exec("setup", "insert into T (I, S, N, F) values (" + std::to_string(i) + ", " + s + ", " + n +
                                        ", " + std::to_string(i % 11) + ".5)"),
                      "");
        }
        setup->Close();
        return file;
    }

    // Every row of an open query from its first, as text.
    static std::string AllRows(TKVXQuery& q) {
        std::string out;
        for (q.First(); !q.Eof(); q.Next()) out += RowText(q) + "\n";
        return out;
    }

    // The query's columns, then what a random walk over its result shows at every step; or the
    // error.
    std::string Transcript(const std::string& databaseName, const std::string& sql, uint64_t seed) {
        TKVXQuery q(&owner_);
        q.SetDatabaseName(databaseName);
        q.SetSQLText(sql);
        std::string out;
        try {
            q.Open();
            for (int i = 0; i < q.FieldCount(); ++i)
                out += q.Fields()[i]->FieldName() + ":" + std::to_string(static_cast<int>(q.Fields()[i]->DataType())) +
                       ":" + std::to_string(q.Fields()[i]->Size()) + " ";
            out += "\n";
            quortest::SplitMix rng(seed);
            const int steps = static_cast<int>(rng.Next() % 30);
            for (int step = 0; step < steps; ++step) {
                switch (rng.Next() % 12) {
                case 0: q.Prior(); break;
                case 1: q.First(); break;
                case 2: q.Last(); break;
                case 3: q.MoveBy(static_cast<int>(rng.Next() % 9) - 3); break;
                case 4: out += "count " + std::to_string(q.RecordCount()) + " "; break;
                case 5: out += "recno " + std::to_string(q.RecNo()) + " "; break;
                case 6: {
                    const fw::TBookmark mark = q.GetBookmark();
                    q.MoveBy(4);
                    q.GotoBookmark(mark);
                    break;
                }
                case 7:
                    out += q.Locate("I", fw::Variant(static_cast<int>(rng.Next() % 100)), 0) ? "found " : "none ";
                    break;
                default: q.Next(); break;
                }
                out += std::string(q.Bof() ? "B" : "") + (q.Eof() ? "E" : "") + RowText(q) + "\n";
            }
            q.Close();
        } catch (const std::exception& e) {
            out += std::string("error ") + e.what();
        }
        return out;
    }

    const int64_t firstRows_ = TKVXSQLCursorCommand::FirstRows;
};

const std::vector<std::string> kStatements = {
    "select I, S from T",
    "select * from T order by I",
    "select S, I from T order by I desc",
    "select I, S from T order by S",
    "select I, S from T where S = 's3' order by I",
    "select I, S, N from T where substring(S from 1 for 2) = 's1' order by I",
    "select I from T where I > 40",
    "select I, F from T where I >= 20 and I < 30 order by I desc",
    "select I from T where I < 0",
    "select I, S from T where I = 7",
    "select * from T where N is null or S = 's2'",
    "select I, N * 2 as D from T",
    "select distinct S from T",
    "select I, S from T where F > 3.5 order by F",
    "select I, S from T where cast(S as integer) > 2",
    "select I, S from T where I > 40 or cast(S as integer) > 0 order by I desc",
    "select A.I, B.S from T A, T B where A.I = B.I and A.I < 20",
    "select I, S from T where S like 's1%' or I < 5",
    "select top 10 I, S from T order by I",
};

TEST_F(FirstRowsTest, RandomWalksReadTheRowsOfTheWholeResult) {
    const std::string file = MakeFile();
    const std::vector<std::string> changes = {
        "insert into T (I, S, N, F) values (200, 's1', 3, 2.5)", "update T set S = 's9' where I < 30 and N = 1",
        "delete from T where I > 80", "update T set I = I + 1000 where S = 's3'"};
    auto other = StartChanging(file, changes);
    ASSERT_TRUE(other->Started());
    auto mine = OpenDatabase(file, "mine");
    const int64_t listedBefore = KVXPendingFills::ListedTotal;
    const int64_t completedBefore = KVXPendingFills::CompletedOnDemand;
    quortest::SplitMix rng(45);
    for (size_t turn = 0; turn <= changes.size(); ++turn) {
        for (const std::string& sql : kStatements) {
            for (int run = 0; run < 3; ++run) {
                const uint64_t seed = rng.Next();
                TKVXAO::FillWholeResult = true;
                const std::string whole = Transcript("mine", sql, seed);
                TKVXAO::FillWholeResult = false;
                // First parts shorter and longer than some results.
                TKVXSQLCursorCommand::FirstRows = 1 + static_cast<int64_t>(rng.Next() % 12);
                const std::string inPart = Transcript("mine", sql, seed);
                EXPECT_EQ(inPart, whole) << sql << " (first rows " << TKVXSQLCursorCommand::FirstRows << ")";
                EXPECT_FALSE(KVXPendingFills::Any()) << sql;
            }
        }
        if (turn < changes.size()) {
            EXPECT_EQ(other->Ask(static_cast<int32_t>(turn)), 0) << changes[turn];
        }
    }
    // Results were handed over in part, and both completed and given up.
    EXPECT_GT(KVXPendingFills::ListedTotal - listedBefore, 100);
    EXPECT_GT(KVXPendingFills::CompletedOnDemand - completedBefore, 50);
    mine->Close();
    EXPECT_EQ(other->Finish(), 0);
}

// A forked workstation that runs an UPDATE of T when told and answers how long it took in
// milliseconds (-1 when it was refused).
class Changer {
public:
    Changer(DataSetTest& test, const std::string& file, std::function<std::string(const std::string&)> exec,
            std::function<std::unique_ptr<TKVXDatabase>(const std::string&)> open) {
        child_ = std::make_unique<quortest::ForkedChild>([&]() -> int {
            toChild_.CloseWrite();
            auto database = open(file);
            toParent_.Send(0);
            int32_t n = 0;
            while (toChild_.Receive(n)) {
                const auto start = std::chrono::steady_clock::now();
                const std::string error =
                    exec("update T set S = 'other' where I = " + std::to_string(n));
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
                if (!error.empty() && error.find("Table is locked") == std::string::npos)
                    std::fprintf(stderr, "update failed: %s\n", error.c_str());
                toParent_.Send(error.empty() ? static_cast<int32_t>(ms) : -1);
            }
            database->Close();
            return 0;
        });
        (void)test;
        toParent_.CloseWrite();
        started_ = toParent_.Receive() == 0;
    }
    bool Started() const { return started_; }
    void Send(int32_t n) { toChild_.Send(n); }
    int32_t Receive() { return toParent_.Receive(); }
    int Finish() {
        toChild_.CloseWrite();
        return child_->Wait();
    }

private:
    quortest::Pipe toChild_, toParent_;
    std::unique_ptr<quortest::ForkedChild> child_;
    bool started_ = false;
};

TEST_F(FirstRowsTest, AnotherProcessIsKeptOutWhileRowsArePending) {
    const std::string file = MakeFile();
    Changer changer(*this, file, [this](const std::string& sql) { return Exec("other", sql); },
                    [this](const std::string& f) { return OpenDatabase(f, "other"); });
    ASSERT_TRUE(changer.Started());
    auto mine = OpenDatabase(file, "mine");
    TKVXSQLCursorCommand::FirstRows = 5;
    // Both ways a pending result ends: its rest written (the reader steps past the first rows),
    // or given up (the query closes).
    for (const bool readAll : {true, false}) {
        SCOPED_TRACE(readAll ? "rest written" : "query closed");
        const int32_t row = readAll ? 60 : 70;
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText("select I, S from T order by I");
        // Prepared, the query keeps its statement when it closes.
        if (!readAll) q.Prepare();
        q.Open();
        ASSERT_TRUE(KVXPendingFills::Any());
        // Kept out while the rest is pending, as by a statement reading the table.
        changer.Send(row);
        EXPECT_EQ(changer.Receive(), -1);
        if (readAll) {
            const std::string rows = AllRows(q);
            EXPECT_FALSE(KVXPendingFills::Any());
            EXPECT_NE(rows.find("60|s4|"), std::string::npos);
            EXPECT_EQ(rows.find("other"), std::string::npos);
            // The rest written, the read locks are back while the query is still open.
            changer.Send(row);
            EXPECT_GE(changer.Receive(), 0);
            EXPECT_EQ(AllRows(q), rows);
            q.Close();
        } else {
            // Closing gives the rest up: nothing more is written.
            const int64_t completed = KVXPendingFills::CompletedOnDemand;
            q.Close();
            EXPECT_FALSE(KVXPendingFills::Any());
            EXPECT_EQ(KVXPendingFills::CompletedOnDemand, completed);
            changer.Send(row);
            EXPECT_GE(changer.Receive(), 0);
        }
        q.Open();
        EXPECT_NE(AllRows(q).find(std::to_string(row) + "|other|"), std::string::npos);
        q.Close();
    }
    mine->Close();
    EXPECT_EQ(changer.Finish(), 0);
}

TEST_F(FirstRowsTest, AnotherStatementOfTheProcessWritesTheRestFirst) {
    const std::string file = MakeFile();
    auto mine = OpenDatabase(file, "mine");
    TKVXSQLCursorCommand::FirstRows = 5;
    const std::string sql = "select I, S from T where I >= 10 order by I desc";
    std::string before;
    {
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        TKVXAO::FillWholeResult = true;
        q.Open();
        before = AllRows(q);
        TKVXAO::FillWholeResult = false;
    }
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Case> cases = {
        {"update", [&]() { EXPECT_EQ(Exec("mine", "update T set S = 'mine' where I > 40"), ""); }},
        {"select", [&]() { EXPECT_EQ(Exec("mine", "select count(*) from T"), ""); }},
        {"delete in a transaction",
         [&]() {
             mine->StartTransaction();
             EXPECT_EQ(Exec("mine", "delete from T where I > 60"), "");
             mine->Commit(false);
         }},
        {"commit", [&]() {
             mine->StartTransaction();
             mine->Commit(false);
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        q.Open();
        ASSERT_TRUE(KVXPendingFills::Any());
        c.run();
        EXPECT_FALSE(KVXPendingFills::Any());
        EXPECT_EQ(AllRows(q), before);
        q.Close();
        // The next case starts from the rows as they are now.
        TKVXAO::FillWholeResult = true;
        q.Open();
        before = AllRows(q);
        q.Close();
        TKVXAO::FillWholeResult = false;
    }
    mine->Close();
}

} // namespace
