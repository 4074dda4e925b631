// A join's look-up of one key (a cursor's range whose bounds are one buffer) found by one descent
// to the key's only entry, against the range scan with its bounds compared first, through the
// processor on a shared file: joins through a one-column integer primary key (with and without
// the looked-up table's filter, inner and left), through a unique text key with keys that differ
// in case and trailing blanks, and through a two-column unique key; keys that are absent or null,
// and joins on a plain index (never one entry) between them. Both ways give the same names,
// types, rows, order and errors, through this session's own open changes and while another
// process adds, changes and removes rows and every third round drops and remakes the table.
#include "KeyLookupOracleTest.h"
#include "engine/storage/tabledata/KVXOneKeyRanges.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using namespace keylookups;

class OneKeyRangeTest : public KeyLookupOracleTest {
protected:
    OneKeyRangeTest() : KeyLookupOracleTest("sqlonekeyrange", {"JK", 131, 5, 1}) {}
    ~OneKeyRangeTest() override { KVXOneKeyRanges::ScanAsRange = false; }

    void UseOldWay(bool old) override {
        const int64_t now = KVXOneKeyRanges::Descents;
        (KVXOneKeyRanges::ScanAsRange ? descentsOld_ : descentsNew_) += now - descentsAt_;
        descentsAt_ = now;
        KVXOneKeyRanges::ScanAsRange = old;
    }

    // ID (primary key, with its constraint), CODE (unique text), V (plain index, descending),
    // REF (a CODE in another spelling, or none) and (ID, V) unique together.
    void MakeTable() override {
        auto cursor = NewCursor("db", name_, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 10);
        quortest::AddField(fields, "V", kftInteger);
        quortest::AddField(fields, "REF", kftString, 10);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_" + name_;
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXConstraintDefUnique* primary = constraints.AddPrimary();
        primary->Name = "C_PK_" + name_;
        primary->TargetName = key->Name;
        TKVXConstraintColumn column;
        column.FieldName = "ID";
        primary->Columns.push_back(column);
        TKVXIndexDef* code = indexes.Add();
        code->Name = "UX_" + name_ + "_CODE";
        code->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        code->Unique = true;
        TKVXIndexDef* v = indexes.Add();
        v->Name = "IX_" + name_ + "_V";
        v->SetColumns({"V"}, {"DESC"}, {"CASE"});
        TKVXIndexDef* pair = indexes.Add();
        pair->Name = "UX_" + name_ + "_IDV";
        pair->SetColumns({"ID", "V"}, {"ASC", "ASC"}, {"CASE", "CASE"});
        pair->Unique = true;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void Add(int64_t id, int32_t v) override {
        // The code of another row (a few of none), as written, upper-cased or with blanks after.
        const int64_t other = (id * 7 + v) % 3100;
        std::string ref;
        switch ((id + v) % 5) {
        case 0: ref = "null"; break;
        case 1: ref = "'C" + std::to_string(other) + "'"; break;
        case 2: ref = "'c" + std::to_string(other) + "  '"; break;
        default: ref = "'c" + std::to_string(other) + "'"; break;
        }
        RowsOrError("insert into " + name_ + " (ID, CODE, V, REF) values (" + std::to_string(id) + ", 'c" +
                    std::to_string(id) + "', " + std::to_string(v) + ", " + ref + ")");
    }

    std::string RandomRead(std::mt19937& random) override {
        const int64_t n = static_cast<int64_t>(random() % 3200);
        const std::string from = std::to_string(n), to = std::to_string(n + 20 + random() % 20);
        const std::string few = " where A.ID between " + from + " and " + to;
        switch (random() % 7) {
        case 0: return "select A.ID, B.ID, B.CODE, B.V from JK A inner join JK B on B.ID = A.V" + few;
        case 1:
            return "select A.ID, B.CODE, B.REF from JK A left outer join JK B on B.ID = A.V" + few +
                   " order by B.CODE";
        case 2:
            // The looked-up table's filter, tested on the record the index found.
            return "select A.ID, B.ID, B.V from JK A, JK B where B.ID = A.V and B.V < " +
                   std::to_string(random() % 60) + " and A.ID between " + from + " and " + to;
        case 3: return "select A.ID, A.REF, B.ID from JK A inner join JK B on B.CODE = A.REF" + few;
        case 4: return "select A.ID, B.ID from JK A left outer join JK B on B.ID = A.ID and B.V = A.V" + few;
        case 5: return "select A.ID, count(*) from JK A inner join JK B on B.V = A.V" + few + " group by A.ID";
        default:
            return "select B.V, count(*), max(A.CODE) from JK A inner join JK B on B.ID = A.V" + few +
                   " group by B.V";
        }
    }

    int64_t descentsAt_ = KVXOneKeyRanges::Descents;
    int64_t descentsNew_ = 0;
    int64_t descentsOld_ = 0;
};

} // namespace

TEST_F(OneKeyRangeTest, OneDescentGivesTheRowsOfTheRangeScan) {
    int64_t rowsSeen = 0;
    ASSERT_NO_FATAL_FAILURE(PlayRounds(4242, rowsSeen));
    EXPECT_GT(rowsSeen, 1000) << "the joins should give rows to compare";
    EXPECT_GT(descentsNew_, 1000) << "look-ups should have been answered by one descent";
    EXPECT_EQ(descentsOld_, 0);
}
