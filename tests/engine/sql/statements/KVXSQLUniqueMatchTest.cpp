// Searches whose step after a unique-key match finds nothing without searching again, whose steps
// along an index range in record order keep the conditions their first step chose, whose
// conditions are moved instead of copied where none merge, and whose set-up is lean (conditions
// recycled by the thread, whole-number keys taken as they are, no scan buffer for a walk that
// reads no record, an index asked only by the nodes of its first column's field, a lone entry's
// range not compared with its own end)
// (TKVXTableData::KeepUniqueMatches, KeepSearchConditions, LeanSearchSetUp,
// TKVXScanSearchConditionArray::RecycleConditions on; KeepMergingByCopies,
// TKVXExprNodeComparison::KeysThroughConversion, TKVXExprNode::AskEveryIndex,
// TKVXBTreeRecordIndex::CompareEveryRangeStart off), against the
// searches that step, merge and set up the full way (the switches the other way round), through
// the processor:
// - random statements (equalities on unique, non-unique, descending, case-blind and compound
//   keys, partial compound keys, nulls, ranges, OR, IN, joins of a table with itself, counts)
//   give the same rows in the same order, or the same error, both ways; another process inserts,
//   updates and deletes rows between rounds;
// - two live results of one statement, one walked each way, step by step in random directions
//   from random ends, give the same record at every step while a second connection of this
//   process inserts, deletes and updates rows between the steps (a record with the key of the
//   one the cursor stands on, that record's key changed, that record deleted), and the same
//   record counts and numbers.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "../SharedFileSqlTest.h"
#include "support/ChildProcess.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Each table holds the same columns under one index of the kind its name says; U_MULTI under
// three (a case-blind unique one on K, one on A and V, one on V descending), whose conditions
// merge, compete on cost and are dropped when not chosen.
const char* const kTables[] = {"U_ASC", "U_DESC", "U_NOCASE", "U_COMP", "U_DUP", "U_MULTI"};

// Sets the paths for the scope: the kept (new) ones or the full ones.
void UseKeptPaths(bool kept) {
    TKVXTableData::KeepUniqueMatches = kept;
    TKVXTableData::KeepSearchConditions = kept;
    TKVXTableData::KeepMergingByCopies = !kept;
    TKVXTableData::SetBitsOfEveryMatch = !kept;
    TKVXTableData::LeanSearchSetUp = kept;
    TKVXScanSearchConditionArray::RecycleConditions = kept;
    TKVXExprNodeComparison::KeysThroughConversion = !kept;
    TKVXExprNode::AskEveryIndex = !kept;
    TKVXBTreeRecordIndex::CompareEveryRangeStart = !kept;
}

using sqlfixture::SecondConnection;

class UniqueMatchTest : public sqlfixture::SharedFileSqlTest {
protected:
    UniqueMatchTest() : SharedFileSqlTest("sqluniquematch") {}
    ~UniqueMatchTest() override { UseKeptPaths(true); }

    // The rows, or the error, of the statement; false for an error.
    static bool Run(TKVXQueryContext& context, const std::string& text, std::vector<Row>* rows = nullptr) {
        return sqlfixture::RunOn(context, text, rows);
    }

    void MakeTable(const std::string& name) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "K", kftString, 8);
        quortest::AddField(fields, "A", kftInteger);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "IX_" + name;
        if (name == "U_COMP")
            index->SetColumns({"A", "K"}, {"ASC", "DESC"}, {"CASE", "NO_CASE"});
        else
            index->SetColumns({"K"}, {name == "U_DESC" ? "DESC" : "ASC"}, {name == "U_NOCASE" ? "NO_CASE" : "CASE"});
        index->Unique = name != "U_DUP";
        if (name == "U_MULTI") {
            index->SetColumns({"K"}, {"ASC"}, {"NO_CASE"});
            TKVXIndexDef* pair = indexes.Add();
            pair->Name = "IX_U_MULTI_AV";
            pair->SetColumns({"A", "V"}, {"ASC", "ASC"}, {"CASE", "CASE"});
            TKVXIndexDef* value = indexes.Add();
            value->Name = "IX_U_MULTI_V";
            value->SetColumns({"V"}, {"DESC"}, {"CASE"});
        }
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // A key of a small set, in either case, or null.
    static std::string RandomKey(std::mt19937& random) {
        const uint32_t n = random() % 40;
        switch (random() % 12) {
        case 0: return "null";
        case 1: return "'K" + std::to_string(n) + "'";
        case 2: return "''";
        default: return "'k" + std::to_string(n) + "'";
        }
    }

    static std::string RandomA(std::mt19937& random) {
        return random() % 15 == 0 ? "null" : std::to_string(random() % 4);
    }

    // Inserts, updates and deletes (a key a unique index refuses makes an error, left as it is).
    static int32_t Change(TKVXQueryContext& context, std::mt19937& random, int32_t& nextId, int32_t count) {
        int32_t done = 0;
        for (int32_t i = 0; i < count; ++i) {
            const char* table = kTables[random() % std::size(kTables)];
            std::string sql;
            switch (random() % 4) {
            case 0:
            case 1:
                sql = std::string("insert into ") + table + " (ID, K, A, V) values (" + std::to_string(nextId++) + ", " +
                      RandomKey(random) + ", " + RandomA(random) + ", " + std::to_string(random() % 30) + ")";
                break;
            case 2:
                sql = std::string("update ") + table + " set K = " + RandomKey(random) + ", A = " + RandomA(random) +
                      " where K = " + RandomKey(random);
                break;
            default: sql = std::string("delete from ") + table + " where K = " + RandomKey(random); break;
            }
            if (Run(context, sql)) ++done;
        }
        return done;
    }

    // A statement of a shape the searches below serve differently.
    static std::string RandomStatement(std::mt19937& random) {
        const std::string t = kTables[random() % std::size(kTables)];
        const std::string k = RandomKey(random);
        const std::string a = RandomA(random);
        switch (random() % 20) {
        case 0: return "select ID, K, V from " + t + " where K = " + k;
        case 1: return "select ID from " + t + " where K = " + k + " and V > 10";
        case 2: return "select ID, K from " + t + " where A = " + a + " and K = " + k;
        case 3: return "select ID, K from " + t + " where K = " + k + " and A = " + a + " and V < 20";
        case 4: return "select ID from " + t + " where A = " + a;
        case 5: return "select ID, K from " + t + " where K >= " + k + " and K <= " + RandomKey(random);
        case 6: return "select ID, K from " + t + " where K = " + k + " or K = " + RandomKey(random);
        case 7: return "select ID from " + t + " where K in (" + k + ", " + RandomKey(random) + ")";
        case 8:
            return "select x.ID, y.ID from " + t + " x, " + t + " y where x.K = y.K and x.A = y.A and x.V < 15";
        case 9: return "select count(*) from " + t + " where K = " + k;
        case 10: return "select ID from " + t + " where K is null";
        case 11: return "select ID, K from " + t + " where K = " + k + " and K = " + k;
        case 12: return "select ID, K from " + t + " where K = " + k + " order by K desc";
        // Whole numbers and other numbers for the integer column, prefixes, null tests and open
        // ranges.
        case 14: return "select ID, K, A from " + t + " where A = " + a + " and K = " + k + " and V > 5";
        case 15:
            return "select ID, A from " + t + " where A = " + std::to_string(random() % 4) +
                   (random() % 2 ? ".5" : ".0 and V > 3");
        case 16: return "select ID, K from " + t + " where K like 'k" + std::to_string(random() % 5) + "%'";
        case 17: return "select ID, K from " + t + " where K is not null and A < " + a;
        case 18: return "select ID from " + t + " where A in (" + a + ", " + RandomA(random) + ") and K < " + k;
        case 19: return "select ID, V from " + t + " where V = " + std::to_string(random() % 30) + " and A >= " + a;
        default: return "select ID from " + t + " where K = " + k + " and K > " + RandomKey(random);
        }
    }

    void Fill(std::mt19937& random) {
        for (const char* table : kTables) MakeTable(table);
        int32_t id = 1;
        for (const char* table : kTables)
            for (int32_t i = 0; i < 60; ++i)
                Run(*this, std::string("insert into ") + table + " (ID, K, A, V) values (" + std::to_string(id++) +
                               ", " + RandomKey(random) + ", " + RandomA(random) + ", " +
                               std::to_string(random() % 30) + ")");
    }
};

TEST_F(UniqueMatchTest, StatementsGiveTheRowsOfTheFullSearch) {
    std::mt19937 changes(77);
    int32_t otherId = 100000;
    auto other = StartChangingProcess([&](uint32_t) { Change(*this, changes, otherId, 40); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random(4545);
    Fill(random);
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 5; ++round) {
        for (int32_t q = 0; q < 120; ++q) {
            const std::string sql = RandomStatement(random);
            std::vector<Row> kept, full;
            UseKeptPaths(true);
            Run(*this, sql, &kept);
            UseKeptPaths(false);
            Run(*this, sql, &full);
            UseKeptPaths(true);
            ASSERT_EQ(kept, full) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(kept.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 1000) << "the statements should give rows to compare";
}

TEST_F(UniqueMatchTest, LiveWalksStepLikeTheFullSearchWhileAnotherConnectionChangesTheTable) {
    Connect();
    std::mt19937 random(9090);
    Fill(random);
    SecondConnection second(file_, temp_.get());
    int32_t nextId = 50000;
    int64_t stepsCompared = 0;
    int32_t changesMade = 0;
    const int64_t shortcutsBefore = TKVXTableData::UniqueMatchSteps;
    for (int32_t walk = 0; walk < 150; ++walk) {
        const std::string t = kTables[random() % std::size(kTables)];
        const std::string k = RandomKey(random);
        std::string sql = "select ID, K, A from " + t + " where K = " + k;
        if (t == "U_COMP" || random() % 4 == 0) sql += " and A = " + RandomA(random);
        // A part of the compound key, or a range: walks of several records in record order.
        if (random() % 4 == 0) sql = "select ID, K, A from " + t + " where A = " + RandomA(random);
        if (random() % 8 == 0) sql = "select ID, K, A from " + t + " where K >= " + k;
        if (random() % 5 == 0) sql += " and V < 25";
        // One statement run twice, each result walked by its own path.
        TKVXSQLProcessor keptProcessor(this), fullProcessor(this);
        keptProcessor.RequestLive = fullProcessor.RequestLive = true;
        keptProcessor.SetSQL(sql);
        fullProcessor.SetSQL(sql);
        TKVXCursor* keptCursor = nullptr;
        TKVXCursor* fullCursor = nullptr;
        try {
            keptCursor = keptProcessor.Execute();
            fullCursor = fullProcessor.Execute();
        } catch (const std::exception& e) {
            FAIL() << sql << ": " << e.what();
        }
        ASSERT_TRUE(keptCursor && fullCursor) << sql;
        // The record a step reaches, or the step's outcome without one.
        auto step = [&](TKVXCursor* cursor, bool kept, int32_t move) -> std::string {
            UseKeptPaths(kept);
            std::string shown;
            try {
                KVXRecordResult result = krrFound;
                switch (move) {
                case 0: cursor->First(); result = cursor->GetRecord(krmNext); break;
                case 1: cursor->Last(); result = cursor->GetRecord(krmPrior); break;
                case 2: result = cursor->GetRecord(krmNext); break;
                case 3: result = cursor->GetRecord(krmPrior); break;
                default:
                    // The count and the number of the record, from the cursor's bitmap.
                    shown = std::to_string(cursor->GetRecordCount()) + " #" + std::to_string(cursor->GetRecordNo());
                    result = cursor->GetRecord(krmCurrent);
                    break;
                }
                shown += " " + std::to_string(static_cast<int32_t>(result));
                if (result == krrFound) {
                    TKVXVariant v;
                    for (int32_t f = 0; f < 3; ++f) {
                        cursor->GetFieldValue(v, f, false);
                        shown += " " + (v.IsNull() ? std::string("NULL") : v.GetAsString());
                    }
                }
            } catch (const std::exception& e) {
                shown = std::string("error ") + e.what();
            }
            UseKeptPaths(true);
            return shown;
        };
        // The key values of the statement's equalities, for rows that meet them again.
        const std::string a = sql.find(" and A = ") != std::string::npos
                                  ? sql.substr(sql.find(" and A = ") + 9, sql.find(' ', sql.find(" and A = ") + 9) -
                                                                              sql.find(" and A = ") - 9)
                                  : std::string("1");
        for (int32_t s = 0; s < 12; ++s) {
            const int32_t move = s == 0 ? static_cast<int32_t>(random() % 2) : static_cast<int32_t>(random() % 5);
            const std::string kept = step(keptCursor, true, move);
            const std::string full = step(fullCursor, false, move);
            ASSERT_EQ(kept, full) << sql << " step " << s << " move " << move;
            ++stepsCompared;
            // Changes before the next step, mostly to the record the cursors stand on and to its
            // key: the record moved off the key (or deleted) and another given the key.
            std::vector<std::string> changes;
            const std::string id = std::to_string(nextId++);
            const std::string moved = "'m" + id + "'";
            const std::string again = "insert into " + t + " (ID, K, A, V) values (" + id + ", " + k + ", " + a + ", 3)";
            switch (random() % 6) {
            case 0: changes = {"update " + t + " set K = " + moved + " where K = " + k, again}; break;
            case 1: changes = {"delete from " + t + " where K = " + k, again}; break;
            case 2: changes = {"update " + t + " set V = V + 1 where K = " + k}; break;
            case 3:
                changes = {"insert into " + t + " (ID, K, A, V) values (" + id + ", " + RandomKey(random) + ", " +
                           RandomA(random) + ", 7)"};
                break;
            default: break;
            }
            for (const std::string& change : changes)
                if (Run(second, change)) ++changesMade;
        }
    }
    EXPECT_GT(stepsCompared, 1000);
    EXPECT_GT(changesMade, 50) << "the second connection should change the tables between steps";
    EXPECT_GT(TKVXTableData::UniqueMatchSteps, shortcutsBefore) << "the walks should take the kept unique matches";
}

} // namespace
