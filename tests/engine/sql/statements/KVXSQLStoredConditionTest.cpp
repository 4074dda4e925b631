// A filter walk in key order that finds its AND of text comparisons false from a record's stored
// bytes leaves the record undecoded, against decoding every record before the filter is tested
// (TKVXDiskRecordManager::DecodeBeforeCondition). Equalities and inequalities of whole fields
// and of pieces of them with constants, texts filling their field, empty and null ones, letters
// of both cases, pieces past the end, in either direction and with the hinted operand moving,
// give the same rows in the same order, or the same error, both ways; now and then with the
// session's own changes in a transaction. Between rounds another process changes, adds and
// removes rows, and drops and recreates the table with its columns in another order or as it was;
// a memo before the compared fields stores them elsewhere than they lie in memory.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/disktable/KVXDiskEngineRecords.h"

#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

void DecodeFirst(bool on) { TKVXDiskRecordManager::DecodeBeforeCondition = on; }

class StoredConditionTest : public sqlfixture::SharedFileSqlTest {
protected:
    StoredConditionTest() : SharedFileSqlTest("sqlstoredcondition") {}
    ~StoredConditionTest() override { DecodeFirst(false); }

    // The table: as first made, or with the code and a memo first and the month last. A memo
    // is stored shorter than it lies in memory, so the fields after one are stored elsewhere
    // than they lie in memory.
    void MakeTable(bool reordered) {
        auto cursor = NewCursor("db", "ST", false);
        TKVXFieldDefs fields;
        if (reordered) {
            quortest::AddField(fields, "CODE", kftString, 3);
            quortest::AddField(fields, "NOTE", kftMemo);
        }
        quortest::AddField(fields, "ID", kftInteger);
        if (!reordered) quortest::AddField(fields, "NOTE", kftMemo);
        if (!reordered) quortest::AddField(fields, "MONTHNO", kftString, 2);
        quortest::AddField(fields, "GRP", kftString, 1);
        if (!reordered) quortest::AddField(fields, "CODE", kftString, 3);
        quortest::AddField(fields, "AMOUNT", kftFloat);
        if (reordered) quortest::AddField(fields, "MONTHNO", kftString, 2);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_ST";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    static std::string Code(std::mt19937& random) {
        static const char* const codes[] = {"'ab'", "'AB'", "'abc'", "'aBc'", "''", "null", "'a'", "'c'"};
        return codes[random() % 8];
    }
    static std::string Month(std::mt19937& random) {
        const uint32_t m = 1 + random() % 12;
        return m < 10 ? "0" + std::to_string(m) : std::to_string(m);
    }

    void AddRows(std::mt19937& random, int32_t first, int32_t count) {
        shared_->StartTransaction();
        for (int32_t id = first; id < first + count; ++id) {
            const std::string month = random() % 25 == 0 ? "null" : "'" + Month(random) + "'";
            const std::string group = random() % 30 == 0 ? "null" : "'" + std::to_string(random() % 3) + "'";
            RowsOrError("insert into ST (ID, MONTHNO, GRP, CODE, AMOUNT, NOTE) values (" + std::to_string(id) + ", " +
                        month + ", " + group + ", " + Code(random) + ", " + std::to_string(random() % 500) + ".5, " +
                        (random() % 3 == 0 ? "null" : "'memo " + std::to_string(id) + "'") + ")");
        }
        shared_->Commit(false);
    }

    // A round of the other process: the table dropped and made again reordered (odd rounds) or
    // as first made (rounds 2, 6), or kept (4, 8); rows changed, added and removed.
    void Change(uint32_t round) {
        std::mt19937 random(round * 13 + 5);
        if (round % 4 != 0) {
            NewCursor("db", "ST", false)->DeleteTable();
            MakeTable(round % 2 == 1);
            AddRows(random, 0, 700);
        }
        AddRows(random, 1000 + static_cast<int32_t>(round) * 50, 30);
        RowsOrError("update ST set CODE = 'AB', MONTHNO = '03' where ID < " + std::to_string(random() % 200));
        RowsOrError("delete from ST where GRP = '" + std::to_string(round % 3) + "' and ID > " +
                    std::to_string(300 + random() % 400));
    }

    static std::string RandomStatement(std::mt19937& random) {
        const std::string month = "'" + Month(random) + "'";
        const std::string group = "'" + std::to_string(random() % 3) + "'";
        const std::string code = Code(random) == "null" ? "'ab'" : Code(random);
        const std::string direction = random() % 2 == 0 ? "" : " desc";
        switch (random() % 8) {
        case 0:
            return "select ID, MONTHNO, AMOUNT from ST where MONTHNO = " + month + " and GRP = " + group +
                   " order by ID" + direction;
        case 1:
            return "select ID, CODE from ST where (substring(MONTHNO from 7 for 4) = '') and (substring(MONTHNO from 2 "
                   "for 1) = '3') and CODE <> " +
                   code + " order by ID" + direction;
        case 2:
            return "select ID from ST where substring(CODE from 3 for 5) = 'c' and GRP = " + group + " order by ID";
        case 3:
            return "select ID, CODE from ST where CODE = " + code + " and substring(MONTHNO from 1 for 1) = '1' order by ID" +
                   direction;
        case 4:
            return "select ID from ST where GRP <> " + group + " and substring(CODE from 4 for 1) = '' and MONTHNO <> " +
                   month + " order by ID";
        case 5:
            return "select ID, MONTHNO from ST where MONTHNO = " + month + " and GRP = " + group + " and CODE = " + code +
                   " order by ID desc";
        case 6: return "select ID from ST where CODE = '' or MONTHNO = " + month + " order by ID";
        default:
            return "select ID, AMOUNT from ST where substring(CODE from 1 for 2) = 'AB' and AMOUNT > 100 and GRP = " +
                   group + " order by ID";
        }
    }
};

TEST_F(StoredConditionTest, WalksLeavingFailedRecordsUndecodedGiveTheRowsOfWalksDecodingEveryRecord) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable(false);
    std::mt19937 random(8642);
    AddRows(random, 0, 700);
    const int64_t undecodedBefore = TKVXDiskRecordManager::RecordsLeftUndecoded;
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 30; ++q) {
            const bool inTransaction = q % 10 == 9;
            if (inTransaction) {
                shared_->StartTransaction();
                RowsOrError("update ST set CODE = 'aBc' where ID < " + std::to_string(random() % 300));
            }
            const std::string sql = RandomStatement(random);
            DecodeFirst(false);
            const std::vector<Row> stored = RowsOrError(sql);
            DecodeFirst(true);
            const std::vector<Row> decoded = RowsOrError(sql);
            DecodeFirst(false);
            if (inTransaction) shared_->Rollback();
            ASSERT_EQ(stored, decoded) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(stored.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 2000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXDiskRecordManager::RecordsLeftUndecoded - undecodedBefore, 10000)
        << "the walks should leave records undecoded";
}

} // namespace
