// Result rows made up of one table's plain fields written straight into the result table's rooms
// in memory, against every row set up in the result cursor's buffer and appended from there
// (TKVXAO::WriteRowsThroughBuffer): random SELECTs, each through a new query as the program
// runs them, the two ways in turn (the rooms holding another result's rows first; the rooms
// written as runs of fields that lie alike in both records where they do), while
// another process changes rows (nulls, long texts),
// adds, retypes and drops columns, and drops the table and makes it again. Each run's columns,
// rows and errors, and the bytes of every record its result table holds, must be the same.
#include "../dataset/DataSetTestSupport.h"
#include "ResultTableBytes.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/fw/Fields.h"
#include "support/SplitMix.h"

#include <memory>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultRoomsTest : public DataSetTest {
protected:
    ResultRoomsTest() : DataSetTest("result-rooms") {}
    ~ResultRoomsTest() override { TKVXAO::WriteRowsThroughBuffer = false; }

    static std::string StoredBytes(TKVXQuery& q) { return resultbytes::StoredBytes(q); }

    // `sql` with :i and :s run once through a new query: stored records, columns and rows, or
    // the error.
    std::string Run(const std::string& sql, int32_t i, const std::string& s) { return RunFresh(sql, i, s, StoredBytes); }
};

TEST_F(ResultRoomsTest, RoomsHoldWhatTheBufferAppendedWhileAnotherProcessChangesTheTables) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table T (I integer, S varchar(10), F float)"), "");
        ASSERT_EQ(Exec("setup", "create unique index TI on T (I)"), "");
        for (int32_t i = 0; i < 150; ++i)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, F) values (" + std::to_string(i) + ", 's" +
                                        std::to_string(i % 7) + "', " + std::to_string(i % 11) + ".5)"),
                      "");
        // Enough rows that a result runs over several memory blocks of its table.
        for (int32_t k = 1; k <= 8; k *= 2)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, F) select I + " + std::to_string(150 * k) +
                                        ", S, F from T"),
                      "");
        ASSERT_EQ(Exec("setup", "update T set S = null where I > 30 and I < 60"), "");
        // Text of every length up to a long one, Thai among it, and a field copied from both ends.
        ASSERT_EQ(Exec("setup", "alter table T add (W varchar(40), C currency, D date, M memo)"), "");
        ASSERT_EQ(Exec("setup", "update T set W = 'abcdefghijklmnopqrstuvwxyz0123456789' where I > 5"), "");
        ASSERT_EQ(Exec("setup", "update T set W = '\xC1\xD2\xC3\xB5\xE9\xD2' where I > 900"), "");
        ASSERT_EQ(Exec("setup", "update T set C = I * 1.25, D = '02/01/2024', M = 'memo' where I < 400"), "");
        // A field of 17 to 32 bytes, copied in two overlapping halves, null in some rows.
        ASSERT_EQ(Exec("setup", "alter table T add (V varchar(27))"), "");
        ASSERT_EQ(Exec("setup", "update T set V = 'abcdefghijklmnopqrstuvwxyz' where I > 20 and I < 700"), "");
        ASSERT_EQ(Exec("setup", "create table U (I integer, N varchar(8))"), "");
        for (int32_t i = 0; i < 40; i += 3)
            ASSERT_EQ(Exec("setup", "insert into U (I, N) values (" + std::to_string(i) + ", 'u" + std::to_string(i) + "')"),
                      "");
        setup->Close();
    }
    const std::vector<std::string> texts = {
        "select * from T",
        "select I, S, F from T where I < :i",
        "select W, I from T where S = :s",
        "select S, W, C, D from T where I >= :i",
        "select F, S, I, W from T where I > :i order by S, I",
        "select distinct S from T",
        "select distinct S, F from T where I < :i",
        "select top 7 W, I from T where I > :i order by I desc",
        "select S as NAME, I, I from T",
        "select I, M from T where I < :i",
        "select V, S, I from T where I > :i",
        "select T.I, U.N from T, U where T.I = U.I and T.I < :i",
        "select T.I, T.S, U.N from T left outer join U on T.I = U.I where T.I < :i",
        "select I + 1 as J, S from T where I < :i",
        "select S, count(*) as N from T group by S",
    };
    const std::vector<std::string> changes = {
        "update T set S = 'changed', F = null, W = null where I < 500",
        "alter table T add (G integer default 7)",
        "alter table T modify (W varchar(60))",
        "alter table T drop column F",
        "delete from T where I > 1000",
        "drop table T",
        "create table T (S varchar(4), I integer, F integer, W varchar(30))",
        "insert into T (S, I, F, W) values ('new', 3, 9, 'www')",
        "insert into T (S, I, F, W) values (null, 5, null, null)",
        "insert into T (S, I, F, W) select S, I + 10, F, W from T",
        "alter table T add (C currency, D date, M memo)",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(29);
    const int64_t roomsBefore = TKVXAO::RowsWrittenInRooms;
    const int64_t blocksBefore = TKVXAO::RowsCopiedByBlocks;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 2, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 1300);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        TKVXAO::WriteRowsThroughBuffer = true;
        const std::string before = Run(sql, i, s);
        TKVXAO::WriteRowsThroughBuffer = false;
        // The kept result table's rooms hold other rows first (a null where a value stood).
        (void)Run(sql, (i + 37) % 1300, "s" + std::to_string((rng.Next() % 8)));
        const std::string now = Run(sql, i, s);
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", s " << s << ")";
        return now;
    });
    // The rooms were written, over many blocks' worth of rows.
    EXPECT_GT(TKVXAO::RowsWrittenInRooms - roomsBefore, 20000);
    EXPECT_GT(TKVXAO::RowsCopiedByBlocks - blocksBefore, 10000);
    EXPECT_GT(seen.rows, 20000u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

// Rows of joins (inner, outer, of a table with itself, of three tables) written into the rooms
// from the tables of the join at once, against the buffer, with nulls on either side, texts at
// their full length and Thai, columns that fail or need a conversion, and once with an engine
// memory budget that a large result passes, so that its rows go on in its file; another process
// changes the tables between the runs.
TEST_F(ResultRoomsTest, JoinRowsInRoomsHoldWhatTheBufferAppendedWhileAnotherProcessChangesTheTables) {
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table T (I integer, S varchar(10), F float, W varchar(40), C currency, "
                                "D date, M memo)"),
                  "");
        ASSERT_EQ(Exec("setup", "create unique index TI on T (I)"), "");
        ASSERT_EQ(Exec("setup", "create table U (I integer, N varchar(8), P float, Q varchar(12))"), "");
        for (int32_t i = 0; i < 150; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(Exec("setup", "insert into T (I, S, F, W, C, D, M) values (" + n + ", '" +
                                        (i % 5 == 0 ? std::string("abcdefghij") : "s" + std::to_string(i % 7)) +
                                        "', " + std::to_string(i % 11) + ".5, '" +
                                        (i % 2 ? "\xC1\xD2\xC3\xB5\xE9\xD2" : "w" + n) + "', " + n +
                                        ".25, '02/01/2024', 'memo " + n + "')"),
                      "");
        }
        for (int32_t k = 1; k <= 4; k *= 2)
            ASSERT_EQ(Exec("setup", "insert into T (I, S, F, W, C, D, M) select I + " + std::to_string(150 * k) +
                                        ", S, F, W, C, D, M from T"),
                      "");
        ASSERT_EQ(Exec("setup", "update T set S = null, C = null where I > 30 and I < 60"), "");
        for (int32_t i = 0; i < 600; i += 2) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(Exec("setup", "insert into U (I, N, P, Q) values (" + n + ", " +
                                        (i % 6 == 0 ? std::string("null") : "'u" + n + "'") + ", " +
                                        (i % 10 == 0 ? std::string("null") : n + ".75") + ", '" +
                                        (i % 4 ? "\xA1\xD2\xC3\xA4\xE9\xD2\xA1\xD2\xC3\xA4\xE9\xD2"
                                               : "q" + n) +
                                        "')"),
                      "");
        }
        setup->Close();
    }
    const std::vector<std::string> texts = {
        "select T.I, U.N, T.S, U.P from T, U where T.I = U.I and T.I < :i",
        "select U.Q, T.W, U.I, T.C, T.D, T.F from T join U on T.I = U.I",
        "select T.S, U.N, T.I from T join U on U.I = T.I where T.S = :s or U.P > 100",
        "select T.I, T.S, U.N, U.P from T left outer join U on T.I = U.I where T.I < :i",
        "select U.I, U.N, T.S, T.W from T right outer join U on T.I = U.I",
        "select U.N, U.P, U.Q from T left outer join U on T.I = U.I where T.I > :i",
        "select A.I, A.S, B.S, B.W from T A join T B on A.I = B.I + 1 where A.I > :i",
        "select A.I, U.N, B.W from T A join U on A.I = U.I join T B on B.I = U.I + 2",
        "select T.I, U.I, T.S from T, U where T.I = U.I + 1 and U.I < :i",
        "select distinct T.S, U.P from T, U where T.I = U.I",
        "select top 40 T.I, U.N from T, U where T.I = U.I and T.I > :i order by T.I desc",
        "select T.I + U.I as J, U.N from T, U where T.I = U.I",
        "select T.I, T.M, U.N from T, U where T.I = U.I and T.I < :i",
        "select T.W, U.N from T, U where T.I = U.I and T.I = :i",
        "select T.I, U.N, T.S, U.P, U.Q from T, U where U.I < 40",
    };
    const std::vector<std::string> changes = {
        "update T set W = null, F = null where I < 200",
        "update U set N = 'changed!' where I > 100",
        "alter table U modify (N varchar(20))",
        "update U set N = 'longer than eight' where I < 50",
        "alter table T drop column S",
        "alter table T add (S integer)",
        "update T set S = I where I > 10",
        "delete from U where I > 400",
        "drop table U",
        "create table U (N varchar(4), I integer, Q varchar(12), P integer)",
        "insert into U (N, I, Q, P) select 'u', I, 'q', I from T where I < 300",
    };
    auto other = StartChanging(file_, changes);
    ASSERT_TRUE(other->Started());
    auto database = OpenDatabase(file_, "mine");
    quortest::SplitMix rng(31);
    TKVXMemoryManager& memory = EngineMemoryManager();
    const int64_t savedLimit = memory.Limit;
    const int64_t fromTablesBefore = TKVXAO::RowsInRoomsFromTables;
    int64_t spilled = 0;
    const Seen seen = PlayBetweenChanges(*other, changes, texts, 2, [&](const std::string& sql, size_t turn) {
        const int32_t i = static_cast<int32_t>(rng.Next() % 700);
        const std::string s = "s" + std::to_string(rng.Next() % 8);
        // At the fourth turn a budget that a large result passes (the records a result keeps in
        // memory are a tenth of it): its rows go on in its file.
        const bool small = turn == 3;
        memory.Limit = small ? memory.AllocatedBytes() + 256 * 1024 : savedLimit;
        const auto run = [&]() {
            return RunFresh(sql, i, s, [&](TKVXQuery& q) {
                auto* cursor = dynamic_cast<TKVXLocalCursor*>(q.Cursor());
                auto* data = cursor ? dynamic_cast<TKVXTemporaryTableData*>(cursor->TableData) : nullptr;
                if (data && data->TemporaryRecords() && data->TemporaryRecords()->Spilled()) {
                    ++spilled;
                    return std::string("spilled\n");
                }
                return StoredBytes(q);
            });
        };
        TKVXAO::WriteRowsThroughBuffer = true;
        const std::string before = run();
        TKVXAO::WriteRowsThroughBuffer = false;
        const std::string now = run();
        memory.Limit = savedLimit;
        EXPECT_EQ(now, before) << sql << " (turn " << turn << ", i " << i << ", s " << s << ")";
        return now;
    });
    memory.Limit = savedLimit;
    EXPECT_GT(TKVXAO::RowsInRoomsFromTables - fromTablesBefore, 20000);
    // The join of twelve thousand rows, both ways, at both runs.
    EXPECT_GE(spilled, 4);
    EXPECT_GT(seen.rows, 50000u);
    EXPECT_GT(seen.errors, 5u);
    EXPECT_EQ(other->Finish(), 0);
    database->Close();
}

} // namespace
