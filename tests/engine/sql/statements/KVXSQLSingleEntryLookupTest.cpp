// Look-ups of one key of a unique index that find their entry by one descent straight into the
// cursor's resume path (TKVXIndex::FindSingleEntry), their record read straight from its page,
// against the range scan that starts on that entry (TKVXBTreeRecordIndex::
// SingleEntriesThroughRange) and the read through a view of the page's slots
// (TKVXDiskRecordManager::ReadsThroughSlotView), through the processor on a shared file:
// - point SELECTs by an integer key and by a text key, and the statements around them, give the
//   same rows or the same error both ways, inside this session's own transaction (committed or
//   rolled back) and after each round of another process that adds, changes and removes rows
//   and now and then drops the table and makes it again;
// - UPDATEs and DELETEs by key, the switches chosen at random for each statement, leave the rows
//   a plain model says, and a DELETE by key still removes the entry where its look-up found it.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/index/KVXBTreeIndex.h"

#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class SingleEntryLookupTest : public sqlfixture::SharedFileSqlTest {
protected:
    SingleEntryLookupTest() : SharedFileSqlTest("sqlsingleentry") {}
    ~SingleEntryLookupTest() override { OldWays(false, false); }

    // The range scan for the look-up, and the slot view for the read of its record.
    static void OldWays(bool range, bool slotView) {
        TKVXBTreeRecordIndex::SingleEntriesThroughRange = range;
        TKVXDiskRecordManager::ReadsThroughSlotView = slotView;
    }

    void MakeTable() {
        auto cursor = NewCursor("db", "SE", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 10);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_SE";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* code = indexes.Add();
        code->Name = "UX_SE_CODE";
        code->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        code->Unique = true;
        TKVXIndexDef* v = indexes.Add();
        v->Name = "IX_SE_V";
        v->SetColumns({"V"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    std::vector<Row> Add(int32_t id, int32_t v) {
        return RowsOrError("insert into SE (ID, CODE, V) values (" + std::to_string(id) + ", 'c" + std::to_string(id) +
                           "', " + std::to_string(v) + ")");
    }

    // A round of the other process: rows in (enough to split leaves), changed and out; every
    // third round the table dropped and made again with other rows.
    void Change(uint32_t round) {
        std::mt19937 random(round * 13 + 5);
        if (round % 3 == 0) {
            NewCursor("db", "SE", false)->DeleteTable();
            MakeTable();
            for (int32_t id = 1; id < 1500; id += 2) Add(id, id * 7 % 101);
        }
        for (int32_t i = 0; i < 300; ++i)
            Add(5000 + static_cast<int32_t>(round) * 400 + i, static_cast<int32_t>(random() % 50));
        RowsOrError("update SE set V = V + 1 where ID < " + std::to_string(random() % 800));
        RowsOrError("delete from SE where ID >= " + std::to_string(random() % 1500) + " and ID < " +
                    std::to_string(1500 + random() % 300));
    }

    static std::string RandomRead(std::mt19937& random) {
        const std::string id = std::to_string(static_cast<int32_t>(random() % 7000) - 10);
        switch (random() % 6) {
        case 0:
        case 1: return "select ID, CODE, V from SE where ID = " + id;
        case 2: return "select ID, V from SE where CODE = 'c" + id + "'";
        case 3: return "select ID, V from SE where " + id + " = ID";
        case 4: return "select A.ID, B.CODE from SE A inner join SE B on A.ID = B.ID where A.ID = " + id;
        default: return "select count(*) from SE where ID = " + id + " and V >= 0";
        }
    }

    // The statement's rows found both ways; they must agree.
    std::vector<Row> BothWays(const std::string& sql, int32_t round) {
        OldWays(false, false);
        const std::vector<Row> straight = RowsOrError(sql);
        OldWays(true, true);
        const std::vector<Row> scanned = RowsOrError(sql);
        OldWays(false, false);
        EXPECT_EQ(straight, scanned) << sql << " round " << round;
        return straight;
    }
};

TEST_F(SingleEntryLookupTest, StraightLookUpsGiveTheRowsOfRangeScans) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(97531);
    for (int32_t id = 0; id < 3000; ++id) Add(id, static_cast<int32_t>(random() % 60));
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 7; ++round) {
        for (int32_t q = 0; q < 60; ++q) {
            rowsSeen += static_cast<int64_t>(BothWays(RandomRead(random), round).size());
            ASSERT_FALSE(HasFailure());
        }
        // This session's own changes, seen by its look-ups before they are committed or rolled
        // back, and after.
        shared_->StartTransaction();
        for (int32_t k = 0; k < 40; ++k) {
            const std::string id = std::to_string(random() % 3000);
            switch (random() % 3) {
            case 0: RowsOrError("update SE set V = V + 100 where ID = " + id); break;
            case 1: RowsOrError("delete from SE where ID = " + id); break;
            default: Add(20000 + round * 100 + k, k); break;
            }
            BothWays("select ID, CODE, V from SE where ID = " + id, round);
            BothWays("select ID, V from SE where ID = " + std::to_string(20000 + round * 100 + k), round);
            ASSERT_FALSE(HasFailure());
        }
        if (round % 2 == 0)
            shared_->Rollback();
        else
            shared_->Commit(false);
        for (int32_t q = 0; q < 20; ++q) BothWays(RandomRead(random), round);
        ASSERT_TRUE(other->NextRound());
        // The table the other process made again is the one read now: its ids are odd.
        const std::vector<Row> remade = BothWays("select count(*) from SE where ID = 2", round);
        if (round % 3 == 0) {
            ASSERT_EQ(remade, (std::vector<Row>{{"0"}})) << "round " << round;
        }
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 60) << "the statements should give rows to compare";
}

TEST_F(SingleEntryLookupTest, ChangesByKeyLeaveTheRowsOfAModel) {
    Connect();
    MakeTable();
    std::mt19937 random(8642);
    std::map<int32_t, int32_t> model;
    for (int32_t id = 0; id < 2000; id += 2) {
        Add(id, id % 37);
        model[id] = id % 37;
    }
    int64_t deletedStraight = 0;
    for (int32_t step = 0; step < 1500; ++step) {
        const bool straight = random() % 2 == 0;
        OldWays(!straight, random() % 2 == 0);
        // Keys present and absent, below and past every key.
        const int32_t id = static_cast<int32_t>(random() % 2100) - 50;
        const std::string key = std::to_string(id);
        const auto at = model.find(id);
        switch (random() % 4) {
        case 0:
            RowsOrError("update SE set V = V + 1 where ID = " + key);
            if (at != model.end()) ++at->second;
            break;
        case 1: {
            const int64_t whereFound = TKVXBTreeRecordIndex::DeletesWhereFound;
            RowsOrError("delete from SE where ID = " + key);
            if (at != model.end()) {
                model.erase(at);
                // The look-up remembered where it found the entry, and the removal went there.
                if (straight) {
                    ++deletedStraight;
                    EXPECT_EQ(TKVXBTreeRecordIndex::DeletesWhereFound - whereFound, 1) << "step " << step;
                }
            }
            break;
        }
        case 2:
            if (at == model.end()) {
                Add(id, 5);
                model[id] = 5;
            }
            break;
        default: {
            const std::vector<Row> want =
                at == model.end() ? std::vector<Row>{} : std::vector<Row>{{key, std::to_string(at->second)}};
            ASSERT_EQ(RowsOrError("select ID, V from SE where ID = " + key), want) << "step " << step;
            break;
        }
        }
    }
    OldWays(false, false);
    std::vector<Row> want;
    for (const auto& [id, v] : model) want.push_back({std::to_string(id), std::to_string(v)});
    EXPECT_EQ(RowsOrError("select ID, V from SE order by ID"), want);
    EXPECT_GT(deletedStraight, 50);
}

} // namespace
