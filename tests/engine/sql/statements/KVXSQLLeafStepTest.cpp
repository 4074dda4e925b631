// Steps of range scans taken from the record IDs a range position copied of its leaf in the page
// manager's unchanged view, and in-place steps of kept walks that keep their filters' binding,
// their need to read records and their index from the first step, against the unchanged paths
// (TKVXBTreeRecordIndex::RangeStepsFetchLeaf, TKVXTableData::RangeStepsSetUpEachStep): random
// statements walking a table in an index's order and in record order, with filters of the kinds
// the program writes (equality, ranges, series heads by substring and LIKE, IS NULL, AND, OR),
// over a table of more pages than the page cache holds, give the same columns, rows in the same
// order and errors while another process changes the rows between rounds; and two cursors
// walking at once, one each way, find the same records at every step while the other process
// changes the rows between their steps. So do the document numbers of a primary key read
// distinct in the key's order (where the key proves every number distinct), and distinct
// cursors stepping on that key.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/dbdata/KVXDiskEngineData.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Two records fill a page of 4 KiB: 1,200 of them take more pages than the page cache's 512.
constexpr int32_t kPad = 1900;
constexpr int32_t kRows = 1200;

// The new steps (true) or the old ones.
void UseNewSteps(bool on) {
    TKVXBTreeRecordIndex::RangeStepsFetchLeaf = !on;
    TKVXTableData::RangeStepsSetUpEachStep = !on;
}

std::string RandomNumber(std::mt19937& random) {
    const std::string tail = std::to_string(1000 + random() % 9000);
    switch (random() % 10) {
    case 0: return "IV011" + tail;
    case 1: return "IV013" + tail.substr(0, 2);
    case 2: return "iv012" + tail;
    default: return "IV012" + tail;
    }
}

class LeafStepTest : public sqlfixture::SharedFileSqlTest {
protected:
    LeafStepTest() : SharedFileSqlTest("sqlleafstep") {}
    ~LeafStepTest() override {
        UseNewSteps(true);
        TKVXAO::OrderByIndexes = false;
    }

    // The shown columns and rows, or the error, of the statement.
    std::vector<Row> Run(const std::string& text) { return sqlfixture::ColumnsAndRows(*this, text); }
    // The statement's rows by the new steps, required equal to the old steps' rows.
    std::vector<Row> RunBothWays(const std::string& sql, int32_t round) {
        UseNewSteps(true);
        const std::vector<Row> fresh = Run(sql);
        UseNewSteps(false);
        const std::vector<Row> old = Run(sql);
        UseNewSteps(true);
        EXPECT_EQ(fresh, old) << sql << " round " << round;
        return fresh;
    }

    // T: ID, INV_NO (indexed ascending), CUST (indexed descending), TOTAL, PAD (wide).
    void MakeTable() {
        auto cursor = NewCursor("db", "T", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "INV_NO", kftString, 12);
        quortest::AddField(fields, "CUST", kftString, 10);
        quortest::AddField(fields, "TOTAL", kftInteger);
        quortest::AddField(fields, "PAD", kftString, kPad);
        TKVXIndexDefs indexes;
        TKVXIndexDef* number = indexes.Add();
        number->Name = "IX_INV";
        number->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        TKVXIndexDef* customer = indexes.Add();
        customer->Name = "IX_CUST";
        customer->SetColumns({"CUST", "ID"}, {"DESC", "ASC"}, {"CASE", "CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // `count` rows from ID `first` on, in one transaction of the session.
    void AddRows(TKVXBaseSession& session, std::mt19937& random, int32_t first, int32_t count) {
        static const char* const customers[] = {"null", "'abc'", "'ABC'", "'k1'", "'k2'", "''"};
        session.StartTransaction();
        for (int32_t id = first; id < first + count; ++id) {
            const std::string number = random() % 25 == 0 ? "null" : "'" + RandomNumber(random) + "'";
            const std::string total = random() % 10 == 0 ? "null" : std::to_string(random() % 2000);
            Run("insert into T (ID, INV_NO, CUST, TOTAL, PAD) values (" + std::to_string(id) + ", " + number + ", " +
                customers[random() % std::size(customers)] + ", " + total + ", 'pad " + std::to_string(id) + "')");
        }
        session.Commit(false);
    }

    // A round of the other process: rows added, changed and removed.
    void Change(uint32_t round) {
        std::mt19937 random(round * 31 + 7);
        AddRows(*shared_, random, kRows + static_cast<int32_t>(round) * 100, 30);
        const int32_t from = static_cast<int32_t>(random() % kRows);
        Run("delete from T where ID >= " + std::to_string(from) + " and ID < " + std::to_string(from + 40));
        Run("update T set INV_NO = 'IV0120000', TOTAL = null where ID >= " + std::to_string((from + 300) % kRows) +
            " and ID < " + std::to_string((from + 300) % kRows + 30));
        Run("update T set CUST = 'k2' where ID < " + std::to_string(random() % 200));
    }
};

std::string RandomStatement(std::mt19937& random) {
    const std::string total = std::to_string(random() % 2000);
    const std::string head = random() % 4 == 0 ? "IV013" : random() % 6 == 0 ? "iv012" : "IV012";
    const std::string order = random() % 3 == 0 ? " desc" : "";
    switch (random() % 10) {
    case 0:
        return "select INV_NO, ID, CUST from T where substring(INV_NO from 1 for 5) = '" + head +
               "' order by INV_NO" + order;
    case 1:
        return "select ID, INV_NO, TOTAL from T where INV_NO like '" + head + "%' and TOTAL > " + total +
               " order by INV_NO" + order;
    case 2:
        return "select INV_NO, CUST from T where INV_NO >= 'IV012' and INV_NO < 'IV0125' and (CUST = 'abc' or "
               "TOTAL < " +
               total + ") order by INV_NO" + order;
    case 3: return "select ID, INV_NO from T where CUST is null order by INV_NO" + order;
    case 4: return "select ID, TOTAL from T where INV_NO = 'IV0120000' order by INV_NO";
    case 5: return "select ID, CUST, INV_NO from T where CUST = 'k1' and TOTAL <= " + total + " order by CUST, ID";
    case 6: return "select ID, INV_NO from T where INV_NO > 'IV0125' and TOTAL is not null";
    case 7: return "select count(*) as n, sum(TOTAL) as s from T where CUST >= 'k' and INV_NO is not null";
    case 8:
        return "select distinct(CUST) from T where substring(INV_NO from 1 for 5) = '" + head + "' order by CUST";
    default: return "select top 7 ID, PAD from T where INV_NO like 'IV01%' and CUST <> 'abc' order by INV_NO" + order;
    }
}

TEST_F(LeafStepTest, WalksGiveTheRowsOfTheUnchangedStepsWhileAnotherProcessChangesThem) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(4519);
    AddRows(*shared_, random, 0, kRows);

    int64_t rowsSeen = 0;
    const int64_t leafStepsBefore = TKVXBTreeRecordIndex::RangeStepsFromLeafCopy;
    for (int32_t round = 1; round <= 4; ++round) {
        for (int32_t q = 0; q < 30; ++q) {
            const std::string sql = RandomStatement(random);
            // Now and then the order through the index where the rows would be sorted in memory.
            TKVXAO::OrderByIndexes = random() % 2 == 0;
            UseNewSteps(true);
            const std::vector<Row> fresh = Run(sql);
            UseNewSteps(false);
            const std::vector<Row> old = Run(sql);
            UseNewSteps(true);
            ASSERT_EQ(fresh, old) << sql << " round " << round << (TKVXAO::OrderByIndexes ? " by index" : "");
            rowsSeen += static_cast<int64_t>(fresh.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    TKVXAO::OrderByIndexes = false;
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 3000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXBTreeRecordIndex::RangeStepsFromLeafCopy - leafStepsBefore, 3000)
        << "the walks should step from leaf copies";
}

// Ranges of one equality end at the first entry whose key differs: those steps compare the keys
// copied beside the record IDs. Long runs of equal keys over several leaves (a customer shared by
// a sixth of the rows; the number the other process gives thirty rows at a time), keys that
// differ only in case, and a key on the first column of two, give the rows of the steps that
// fetch the leaf every time, while the other process changes them between rounds.
TEST_F(LeafStepTest, EqualityRangesStepThroughCopiedKeysAndGiveTheRowsOfTheUnchangedSteps) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(2207);
    AddRows(*shared_, random, 0, kRows);

    const char* const statements[] = {
        "select ID, CUST, TOTAL from T where CUST = 'k2'",
        "select ID, CUST from T where CUST = 'abc'",
        "select ID, CUST from T where CUST = 'ABC' and TOTAL > 500",
        "select ID, INV_NO from T where INV_NO = 'IV0120000'",
        "select ID, INV_NO from T where INV_NO = 'iv0120000'",
        "select count(*) as n from T where CUST = ''",
    };
    int64_t rowsSeen = 0;
    const int64_t leafStepsBefore = TKVXBTreeRecordIndex::RangeStepsFromLeafCopy;
    for (int32_t round = 1; round <= 4; ++round) {
        for (const char* sql : statements) {
            const std::vector<Row> fresh = RunBothWays(sql, round);
            if (HasFailure()) return;
            rowsSeen += static_cast<int64_t>(fresh.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 1000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXBTreeRecordIndex::RangeStepsFromLeafCopy - leafStepsBefore, 800)
        << "the equality ranges should step from leaf copies";
}

// Two cursors on the index walk by the same filter, one with the new steps and one with the old,
// step by step side by side from either end; the other process changes the rows now and then
// between two steps. At each step both find a record or neither does, and the same one; so does
// a step back.
TEST_F(LeafStepTest, CursorsWalkingSideBySideFindTheSameRecordsWhileRowsChangeBetweenSteps) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable();
    std::mt19937 random(808);
    AddRows(*shared_, random, 0, kRows);

    auto record = [](comptest::Cursor& cursor) {
        Row row;
        for (const char* field : {"ID", "INV_NO", "CUST", "TOTAL"}) {
            TKVXVariant v;
            cursor.c.GetFieldValue(v, cursor.c.FieldDefs->IndexOf(field), true);
            row.push_back(v.IsNull() ? "null" : v.GetAsString());
        }
        return row;
    };
    const char* const filters[] = {
        "substring(INV_NO from 1 for 5) = 'IV012' and TOTAL > 900",
        "INV_NO >= 'IV0121' and INV_NO < 'IV0128' and (CUST = 'k1' or CUST is null)",
        "INV_NO like 'IV01%'",
    };
    int64_t steps = 0;
    int32_t round = 0;
    for (const char* filter : filters)
        for (bool forward : {true, false}) {
            comptest::Cursor fresh(*shared_, "T"), old(*shared_, "T");
            for (comptest::Cursor* cursor : {&fresh, &old}) {
                cursor->Open();
                cursor->c.SetIndexName("IX_INV");
                cursor->c.SetFilter(filter, false, false);
                if (forward)
                    cursor->c.First();
                else
                    cursor->c.Last();
            }
            // The session's read lock, as a statement holds it, between the other process's rounds.
            ASSERT_TRUE(fresh.c.LockTable(ktlRead, 50, 20));
            for (int32_t guard = 0; guard < 1500; ++guard) {
                // Mostly on in the walk's direction, now and then a step back.
                const bool on = random() % 9 != 0;
                const KVXRecordMode mode = on == forward ? krmNext : krmPrior;
                UseNewSteps(true);
                const KVXRecordResult a = fresh.c.GetRecord(mode);
                UseNewSteps(false);
                const KVXRecordResult b = old.c.GetRecord(mode);
                UseNewSteps(true);
                const std::string shown = std::string(filter) + (forward ? " forward" : " backward") + " step " +
                                          std::to_string(guard);
                ASSERT_EQ(a, b) << shown;
                if (a != krrFound) break;
                ASSERT_EQ(record(fresh), record(old)) << shown;
                ++steps;
                if (guard % 150 == 75 && round < 12) {
                    fresh.c.UnlockTable(ktlRead, true);
                    ASSERT_TRUE(other->NextRound());
                    ASSERT_TRUE(fresh.c.LockTable(ktlRead, 50, 20));
                    ++round;
                }
            }
            fresh.c.UnlockTable(ktlRead, true);
        }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(steps, 500) << "the cursors should find records to compare";
}

// The numbers of a series as the program lists them (distinct, the series head by substring, in
// the number's order) and its browse list, on numbers that are a primary key: the walk takes the
// key's proof that the numbers are distinct from the move that asked for it, and numbers the
// matches by the index it keeps. Numbers of Latin and Thai heads in either case, some differing
// only in case or a tone mark, and a blank one, over more pages than the page cache holds; the
// rows are those of the steps that ask again at each step, while the other process adds, removes
// and changes rows between the statements; and a statement run while the other process's
// transaction plays sees the rows wholly before it or wholly after it. Two distinct cursors on the key
// stepping side by side, one each way, find the same records while the rows change between steps.
TEST_F(LeafStepTest, DistinctNumbersOfAPrimaryKeyGiveTheRowsOfTheUnchangedSteps) {
    // Number `n` of the series: heads in either case and Thai, and the same tail with a tone mark.
    const auto number = [](uint32_t n) {
        static const char* const heads[] = {"IV012", "iv012", "Iv012", "IV011", "IV013", "\xA1\xA2" "012"};
        std::string text = std::string(heads[n % 6]) + std::to_string(1000 + (n / 6) % 4000);
        if (n % 7 == 0) text += "\xA1";
        if (n % 14 == 0) text += "\xE8";
        return text;
    };
    const auto addRows = [&](std::mt19937& random, uint32_t first, uint32_t count) {
        for (uint32_t n = first; n < first + count; ++n)
            // A number the key already holds (under its collation) is refused the same either way.
            Run("insert into U (INV_NO, CUST, PAD) values ('" + number(random() % 24000) + "', " +
                (n % 5 == 0 ? std::string("null") : "'c" + std::to_string(n % 9) + "'") + ", 'pad " +
                std::to_string(n) + "')");
    };
    auto other = StartChangingProcess([&](uint32_t round) {
        std::mt19937 random(round * 13 + 5);
        shared_->StartTransaction();
        addRows(random, round * 50, 40);
        const std::string from = number(random() % 24000);
        Run("delete from U where INV_NO > '" + from + "' and INV_NO < '" + from + "5'");
        Run("update U set CUST = 'moved' where INV_NO >= 'IV0121' and INV_NO < 'IV01211'");
        shared_->Commit(false);
    });
    ASSERT_TRUE(other->Started());
    Connect();
    {
        // U: INV_NO (the primary key, its case kept), CUST, PAD (wide).
        auto cursor = NewCursor("db", "U", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "INV_NO", kftString, 14);
        quortest::AddField(fields, "CUST", kftString, 10);
        quortest::AddField(fields, "PAD", kftString, kPad);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_U";
        key->SetColumns({"INV_NO"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXConstraintDefs constraints;
        TKVXConstraintDefUnique* primary = constraints.AddPrimary();
        primary->Name = "C_PK_U";
        primary->TargetName = key->Name;
        TKVXConstraintColumn column;
        column.FieldName = "INV_NO";
        primary->Columns.push_back(column);
        cursor->CreateTable(&fields, &indexes, &constraints);
    }
    std::mt19937 random(31);
    shared_->StartTransaction();
    addRows(random, 0, kRows);
    Run("insert into U (INV_NO, CUST, PAD) values ('', 'blank', 'pad')");
    shared_->Commit(false);

    const std::string heads[] = {"IV012", "iv012", "IV013", "\xA1\xA2" "012", ""};
    std::vector<std::string> statements;
    for (const std::string& head : heads) {
        const std::string where = " from U where substring(INV_NO from 1 for 5) = '" + head + "' ";
        statements.push_back("select distinct(INV_NO)" + where + "order by INV_NO");
        statements.push_back("select distinct(INV_NO)" + where + "order by INV_NO desc");
        statements.push_back("select distinct INV_NO, CUST" + where + "order by INV_NO");
        statements.push_back("select INV_NO, CUST, PAD" + where + "order by INV_NO");
    }
    int64_t rowsSeen = 0;
    const int64_t inPlaceBefore = TKVXTableData::InPlaceRangeSteps;
    for (int32_t round = 1; round <= 4; ++round) {
        for (const std::string& sql : statements) {
            const std::vector<Row> fresh = RunBothWays(sql, round);
            if (HasFailure()) return;
            rowsSeen += static_cast<int64_t>(fresh.size());
        }
        // The number list again while the round's transaction plays: it waits for the
        // transaction's lock as a shop's would, and sees the rows wholly before or after it.
        const std::string& sql = statements[static_cast<size_t>(round % 2) * 4];
        UseNewSteps(false);
        const std::vector<Row> before = Run(sql);
        other->StartRound();
        UseNewSteps(true);
        int32_t& tries = TKVXRuntime::Current().LockRetryTries;
        const int32_t shortTries = tries;
        tries = 5000;
        const std::vector<Row> meanwhile = Run(sql);
        tries = shortTries;
        ASSERT_TRUE(other->RoundPlayed());
        UseNewSteps(false);
        const std::vector<Row> after = Run(sql);
        UseNewSteps(true);
        EXPECT_TRUE(meanwhile == before || meanwhile == after) << sql << " round " << round;
        EXPECT_FALSE(sqlfixture::IsErrorOutcome(meanwhile)) << sql;
    }
    EXPECT_GT(rowsSeen, 3000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXTableData::InPlaceRangeSteps - inPlaceBefore, 3000) << "the walks should step in place";

    // Distinct cursors on the key, side by side, while the rows change between their steps; the
    // bits their steps set for the matches' key paths alike too.
    const auto setBits = [](comptest::Cursor& cursor) {
        std::vector<int32_t> bits;
        const TKVXRecordBitmap* bitmap = cursor.c.FilterBitmap.get();
        if (!bitmap || !bitmap->IndexPositionMode) return bits;
        for (int32_t i = 0; i < bitmap->Bits.BitCount(); ++i)
            if (bitmap->Bits.BitsArrayGet(i)) bits.push_back(i);
        return bits;
    };
    int64_t steps = 0, bitsSeen = 0;
    for (bool forward : {true, false}) {
        comptest::Cursor fresh(*shared_, "U"), old(*shared_, "U");
        for (comptest::Cursor* cursor : {&fresh, &old}) {
            cursor->Open();
            cursor->c.SetIndexName("PK_U");
            cursor->c.SetFilter("substring(INV_NO from 1 for 5) = 'IV012'", false, false);
            cursor->c.DistinctFieldCount = 1;
            if (forward)
                cursor->c.First();
            else
                cursor->c.Last();
        }
        ASSERT_TRUE(fresh.c.LockTable(ktlRead, 50, 20));
        for (int32_t guard = 0; guard < 3000; ++guard) {
            const KVXRecordMode mode = (random() % 9 != 0) == forward ? krmNext : krmPrior;
            UseNewSteps(true);
            const KVXRecordResult a = fresh.c.GetRecord(mode);
            UseNewSteps(false);
            const KVXRecordResult b = old.c.GetRecord(mode);
            UseNewSteps(true);
            const std::string shown = (forward ? "forward step " : "backward step ") + std::to_string(guard);
            ASSERT_EQ(a, b) << shown;
            if (a != krrFound) break;
            ASSERT_EQ(fresh.c.CurrentRecordId, old.c.CurrentRecordId) << shown;
            const std::vector<int32_t> bits = setBits(fresh);
            ASSERT_EQ(bits, setBits(old)) << shown;
            bitsSeen += static_cast<int64_t>(bits.size());
            ++steps;
            if (guard % 200 == 100) {
                fresh.c.UnlockTable(ktlRead, true);
                ASSERT_TRUE(other->NextRound());
                ASSERT_TRUE(fresh.c.LockTable(ktlRead, 50, 20));
            }
        }
        fresh.c.UnlockTable(ktlRead, true);
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(steps, 300) << "the cursors should find records to compare";
    EXPECT_GT(bitsSeen, 0) << "the steps should set the bits of their matches";
}

} // namespace
