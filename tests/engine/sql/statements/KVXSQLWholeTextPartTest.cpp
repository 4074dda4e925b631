// Text keys whose kept part is as long as the field (the part has no room for a terminator, yet
// holds any value whole) are ordered from their parts alone, against the way before, which took
// a part that fills its room as cut and went to the records' whole values for ties: random
// lookups, ranges, ORDER BY, joins through the key and set operations on a file another process
// shares give the same column names and types, the same rows in the same order and the same
// errors. The texts fill the field or fall short of it, and differ in case, trailing blanks, a
// control character and Thai marks, so that ties within the collation are many; the indexes
// are case-sensitive and case-blind, unique and not, and one keeps a part shorter than the
// field (truly cut), which must still go to the whole values.
// Between rounds the other process adds, changes and removes rows, and drops and recreates the
// table with the text field as it was or wider than its kept part.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/storage/btree/KVXBTree.h"

#include "../SharedFileSqlTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// The kept part of the key columns: the field's length.
constexpr int32_t kCodeLength = 6;

class WholeTextPartTest : public sqlfixture::SharedFileSqlTest {
protected:
    WholeTextPartTest() : SharedFileSqlTest("sqlwholetextpart") {}
    ~WholeTextPartTest() override { TKVXBTreeKeyRef::FullPartsCompareAsCut = false; }

    // The column names and types, then the rows; or one row holding the error.
    std::vector<Row> Outcome(const std::string& text) { return sqlfixture::ColumnsAndRows(*this, text); }

    static bool IsError(const std::vector<Row>& rows) { return sqlfixture::IsErrorOutcome(rows); }

    // Codes that tie within the collation's base characters: most fill the narrow field, a few
    // are longer than the kept part (they fit only the wider field, where the parts tie).
    static std::string Code(std::mt19937& random) {
        static const char* const forms[] = {"AB%04d", "ab%04d", "Ab%03d ", "A\x01%04d", "\xA1\xE8%04d", "\xA1%05d",
                                            "AB%02d",  "AB%04d", "aB%04d",  "AB%04dxy", "AB%04dab"};
        char text[32];
        std::snprintf(text, sizeof text, forms[random() % std::size(forms)], static_cast<int>(random() % 7));
        return text;
    }

    static std::string Value(std::mt19937& random) {
        return random() % 25 == 0 ? "null" : "'" + Code(random) + "'";
    }

    // K: CODE kept whole in its part (case-sensitive, not unique), NAME case-blind, and a
    // unique key of both; wider: CODE is longer than the kept part (truly cut).
    void MakeTable(const char* name, bool wider, bool uniqueCode = false) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, wider ? kCodeLength + 4 : kCodeLength);
        quortest::AddField(fields, "NAME", kftString, kCodeLength);
        quortest::AddField(fields, "QTY", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* code = indexes.Add();
        code->Name = std::string("IX_CODE_") + name;
        code->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        code->Columns(0).MaxIndexedSize = kCodeLength;
        code->Unique = uniqueCode ? 1 : 0;
        TKVXIndexDef* nameIndex = indexes.Add();
        nameIndex->Name = std::string("IX_NAME_") + name;
        nameIndex->SetColumns({"NAME"}, {"DESC"}, {"NO_CASE"});
        nameIndex->Columns(0).MaxIndexedSize = kCodeLength;
        TKVXIndexDef* both = indexes.Add();
        both->Name = std::string("IX_BOTH_") + name;
        both->SetColumns({"NAME", "ID"}, {"ASC", "ASC"}, {"CASE", "CASE"});
        both->Columns(0).MaxIndexedSize = kCodeLength;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void AddRows(std::mt19937& random, const char* name, int32_t count, int32_t firstId) {
        for (int32_t i = 0; i < count; ++i)
            RowsOrError(std::string("insert into ") + name + " (ID, CODE, NAME, QTY) values (" +
                        std::to_string(firstId + i) + ", " + Value(random) + ", " + Value(random) + ", " +
                        std::to_string(random() % 9) + ")");
    }

    // A round of the other process: rows added, changed and removed, and K dropped and
    // recreated with CODE wider than its kept part (rounds 1, 4, 7) or as it was (2, 5, 8).
    void Change(uint32_t round) {
        std::mt19937 random(round);
        if (round % 3 != 0) {
            NewCursor("db", "K", false)->DeleteTable();
            MakeTable("K", round % 3 == 1);
            AddRows(random, "K", 250, 0);
        }
        AddRows(random, "K", 40, 1000 + 100 * static_cast<int32_t>(round));
        RowsOrError("update K set CODE = " + Value(random) + " where QTY = " + std::to_string(round % 9));
        RowsOrError("delete from K where QTY = " + std::to_string((round + 4) % 9));
    }

    std::string RandomStatement(std::mt19937& random) {
        const std::string code = "'" + Code(random) + "'";
        const std::string other = "'" + Code(random) + "'";
        switch (random() % 10) {
        case 0: return "select ID, CODE, QTY from K where CODE = " + code;
        case 1: return "select ID, NAME from K where NAME = " + code + " order by NAME";
        case 2: return "select ID, CODE from K where CODE between " + code + " and " + other + " order by CODE";
        case 3: return "select ID, CODE from K where CODE > " + code + " order by CODE desc";
        case 4: return "select K.ID, K.CODE, L.ID, L.QTY from K inner join L on K.CODE = L.CODE where L.QTY < " +
                       std::to_string(random() % 9);
        case 5: return "select K.ID, L.CODE from L left outer join K on L.CODE = K.CODE where L.ID < " +
                       std::to_string(random() % 200);
        case 6: return "select CODE, count(*) as N from K group by CODE";
        case 7: return "select distinct NAME from K where NAME <= " + code;
        case 8: return "select CODE from K where QTY = 1 union select CODE from L where CODE >= " + code;
        default: return "select ID from K where NAME = " + code + " and ID > " + std::to_string(random() % 300);
        }
    }
};

TEST_F(WholeTextPartTest, PartsHoldingWholeTextsGiveWhatTheWholeValuesGive) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random(2569);
    MakeTable("K", false);
    MakeTable("L", false, true);
    AddRows(random, "K", 500, 0);
    // L's unique CODE: one row for each code drawn, so lookups through it find one entry.
    for (int32_t i = 0; i < 300; ++i)
        RowsOrError("insert into L (ID, CODE, NAME, QTY) values (" + std::to_string(i) + ", '" + Code(random) +
                    "', " + Value(random) + ", " + std::to_string(random() % 9) + ")");
    int64_t rowsSeen = 0;
    int32_t errors = 0;
    bool wider = false;
    for (int32_t round = 1; round <= 8; ++round) {
        for (int32_t q = 0; q < 30; ++q) {
            const std::string sql = RandomStatement(random);
            TKVXBTreeKeyRef::FullPartsCompareAsCut = true;
            const std::vector<Row> before = Outcome(sql);
            TKVXBTreeKeyRef::FullPartsCompareAsCut = false;
            const std::vector<Row> now = Outcome(sql);
            ASSERT_EQ(now, before) << sql << " round " << round;
            if (IsError(now)) ++errors;
            else rowsSeen += static_cast<int64_t>(now.size());
        }
        ASSERT_TRUE(other->NextRound());
        if (round % 3 != 0) wider = round % 3 == 1;
        // The other process's recreated table is seen: a long code fits only when CODE is wider.
        const std::vector<Row> wide = Outcome("insert into K (ID, CODE) values (9999, 'ABCDEFGHI')");
        ASSERT_EQ(IsError(wide), !wider) << "round " << round;
        if (!IsError(wide)) RowsOrError("delete from K where ID = 9999");
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 3000) << "the statements should give rows to compare";
    EXPECT_LT(errors, 30);
    std::printf("rows %lld, errors %d\n", static_cast<long long>(rowsSeen), errors);
}

// The order of the stored keys themselves: a walk of each index (by ORDER BY on its columns
// alone, which the plan takes from the index) lists the same rows in the same order both ways,
// for codes that fill the field and tie on everything but case or marks.
TEST_F(WholeTextPartTest, IndexOrderAndEqualityMatchTheWholeValues) {
    Connect();
    MakeTable("K", false);
    const char* const codes[] = {"abcdef", "ABCDEF", "AbCdEf", "abcde", "abcdeg", "\xA1\xE8" "bcde", "\xA1" "bcdef",
                                 "abcdef", "ABCDEF", "abc\x01" "ef", "abcde ", "ABCDE"};
    for (size_t i = 0; i < std::size(codes); ++i)
        RowsOrError("insert into K (ID, CODE, NAME, QTY) values (" + std::to_string(i) + ", '" + codes[i] + "', '" +
                    codes[(i * 5) % std::size(codes)] + "', 1)");
    const char* const statements[] = {
        "select ID, CODE from K order by CODE",
        "select ID, NAME from K order by NAME desc",
        "select ID, NAME from K order by NAME, ID",
        "select ID from K where CODE = 'abcdef'",
        "select ID from K where CODE = 'ABCDEF'",
        "select ID from K where NAME = 'abcdef'",
        "select ID from K where CODE >= 'abcdef' and CODE < 'abcdeg'",
    };
    for (const char* sql : statements) {
        TKVXBTreeKeyRef::FullPartsCompareAsCut = true;
        const std::vector<Row> before = Outcome(sql);
        TKVXBTreeKeyRef::FullPartsCompareAsCut = false;
        EXPECT_EQ(Outcome(sql), before) << sql;
    }
    // Equal codes are found as equal, and only they: 'abcdef' twice.
    std::vector<Row> equal = Outcome("select ID from K where CODE = 'abcdef' order by ID");
    ASSERT_FALSE(equal.empty());
    equal.erase(equal.begin());
    EXPECT_EQ(equal, (std::vector<Row>{{"0"}, {"7"}}));
}

} // namespace
