// A statement's result held in "TEMP" stays inside the engine's memory budget however many rows
// it holds: the records beyond a tenth of the memory the engine may use go to a temporary file,
// and the rows read back are all there, in order. So both when the rows are gathered straight
// into the result table and when each is posted through its cursor.
#include "SqlDataSupport.h"

#include "engine/components/local/KVXLocalCursor.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/tempmem/KVXTempEngine.h"

using namespace sqltest;

namespace {

class ResultMemoryTest : public SqlTest, public ::testing::WithParamInterface<bool> {
protected:
    ~ResultMemoryTest() override { TKVXAO::PostResultRows = false; }
};

TEST_P(ResultMemoryTest, AMillionRowResultStaysInsideTheMemoryBudget) {
    TKVXAO::PostResultRows = GetParam();
    constexpr int32_t kRows = 1000000;
    std::vector<std::vector<Value>> rows;
    rows.reserve(kRows);
    for (int32_t i = 0; i < kRows; ++i) rows.push_back({i, i % 1000});
    MakeTable("BIG", {"ID", "V"}, rows);
    rows.clear();
    rows.shrink_to_fit();

    TKVXMemoryManager& memory = EngineMemoryManager();
    const int64_t savedLimit = memory.Limit;
    const int64_t before = memory.AllocatedBytes();
    // A budget the result's records would pass many times over were they all kept in memory
    // (1,000,000 records of two integers, a null bitmap and a record trailer).
    memory.Limit = before + 40 * 1024 * 1024;
    int64_t held = 0;
    int64_t count = 0, sum = 0, last = -1;
    bool ordered = true;
    bool spilled = false;
    try {
        TKVXSQLProcessor processor(this);
        processor.SetSQL("select ID, V + 1 as W from BIG");
        TKVXCursor* cursor = processor.Execute();
        held = memory.AllocatedBytes() - before;
        // The rows past the budget went to the result table's temporary file.
        if (auto* local = dynamic_cast<TKVXLocalCursor*>(cursor))
            if (auto* table = dynamic_cast<TKVXTemporaryTableData*>(local->TableData))
                spilled = table->TemporaryRecords()->Spilled();
        TKVXVariant id, w;
        cursor->First();
        while (cursor->GetRecord(krmNext) == krrFound) {
            cursor->GetFieldValue(id, 0, false);
            cursor->GetFieldValue(w, 1, false);
            ordered = ordered && std::stoll(id.GetAsString()) == last + 1;
            last = std::stoll(id.GetAsString());
            sum += std::stoll(w.GetAsString());
            ++count;
        }
    } catch (...) {
        memory.Limit = savedLimit;
        throw;
    }
    memory.Limit = savedLimit;
    EXPECT_EQ(count, kRows);
    EXPECT_TRUE(ordered);
    EXPECT_TRUE(spilled);
    int64_t expected = 0;
    for (int32_t i = 0; i < kRows; ++i) expected += i % 1000 + 1;
    EXPECT_EQ(sum, expected);
    // A tenth of the budget for the records, with room for the statement's own buffers.
    EXPECT_LT(held, 12 * 1024 * 1024) << "bytes held by the statement's result";
}

INSTANTIATE_TEST_SUITE_P(GatheredAndPosted, ResultMemoryTest, ::testing::Bool());

} // namespace
