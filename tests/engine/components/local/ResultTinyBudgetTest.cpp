// A join of three tables whose tables in memory are refused memory under an engine limit a little
// above what is already in use: the tables go on in temporary files, so the rows come out (as a
// join worked out here gives them), or, where the engine cannot do without the memory, the
// limit's error; the run straight after gives the same, whichever way the result rows are
// written, with temporary files on or off.
#include "../dataset/DataSetTestSupport.h"

#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace dstest;

namespace {

class ResultTinyBudgetTest : public DataSetTest {
protected:
    ResultTinyBudgetTest() : DataSetTest("result-tiny-budget") {}
    ~ResultTinyBudgetTest() override { TKVXAO::WriteRowsThroughBuffer = false; }
};

TEST_F(ResultTinyBudgetTest, AJoinUnderATinyLimitGoesOnInFilesInsteadOfRefusingARow) {
    // A (I) 0..1999, B (I, J) for even I below 1200 with J = I % 50, C (J, N) for J 0..49.
    {
        auto setup = OpenDatabase(file_, "setup");
        ASSERT_EQ(Exec("setup", "create table A (I integer, S varchar(20))"), "");
        ASSERT_EQ(Exec("setup", "create table B (I integer, J integer)"), "");
        ASSERT_EQ(Exec("setup", "create table C (J integer, N varchar(12))"), "");
        for (int32_t i = 0; i < 2000; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(Exec("setup", "insert into A (I, S) values (" + n + ", 'a" + n + "')"), "");
        }
        for (int32_t i = 0; i < 1200; i += 2) {
            const std::string n = std::to_string(i);
            ASSERT_EQ(Exec("setup", "insert into B (I, J) values (" + n + ", " + std::to_string(i % 50) + ")"), "");
        }
        for (int32_t j = 0; j < 50; ++j) {
            const std::string n = std::to_string(j);
            ASSERT_EQ(Exec("setup", "insert into C (J, N) values (" + n + ", 'c" + n + "')"), "");
        }
        setup->Close();
    }
    std::vector<std::string> expected;
    for (int32_t i = 0; i < 1200; i += 2)
        expected.push_back(std::to_string(i) + "|a" + std::to_string(i) + "|c" + std::to_string(i % 50) + "|");
    std::sort(expected.begin(), expected.end());

    const std::string sql = "select A.I, A.S, C.N from A join B on A.I = B.I join C on C.J = B.J";
    TKVXMemoryManager& memory = EngineMemoryManager();
    auto& runtime = TKVXRuntime::Current();
    const int64_t savedLimit = memory.Limit;
    const bool savedDisable = runtime.DisableTempFiles;
    // The rows, sorted, or the error.
    const auto run = [&]() {
        std::vector<std::string> rows;
        TKVXQuery q(&owner_);
        q.SetDatabaseName("mine");
        q.SetSQLText(sql);
        try {
            q.Open();
            for (q.First(); !q.Eof(); q.Next()) rows.push_back(RowText(q));
            q.Close();
        } catch (const std::exception& e) {
            return std::vector<std::string>{std::string("error ") + e.what()};
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    int32_t gaveRows = 0;
    // Limits from where the engine's own reads are refused to where every table fits.
    for (const int64_t above : {160, 192, 224, 256, 320, 384, 512}) {
        for (const bool throughBuffer : {false, true}) {
            for (const bool filesOff : {false, true}) {
                SCOPED_TRACE(std::to_string(above) + " KB" + (throughBuffer ? ", through the buffer" : "") +
                             (filesOff ? ", temporary files off" : ""));
                auto database = OpenDatabase(file_, "mine");
                TKVXAO::WriteRowsThroughBuffer = throughBuffer;
                runtime.DisableTempFiles = filesOff;
                memory.Limit = memory.AllocatedBytes() + above * 1024;
                const std::vector<std::string> first = run();
                const std::vector<std::string> second = run();
                memory.Limit = savedLimit;
                runtime.DisableTempFiles = savedDisable;
                database->Close();
                EXPECT_EQ(first, second);
                if (first == expected) {
                    ++gaveRows;
                    continue;
                }
                // Where the rows do not come out, it is for want of memory the engine could not
                // do without: with temporary files on, never a result row refused.
                ASSERT_EQ(first.size(), 1u);
                EXPECT_NE(first[0].find("error"), std::string::npos) << first[0];
                if (!filesOff) {
                    EXPECT_NE(first[0].find("Memory limit exceeded"), std::string::npos) << first[0];
                }
            }
        }
    }
    EXPECT_GT(gaveRows, 0);
}

} // namespace
