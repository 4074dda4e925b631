// Walks over a bitmap by key paths (a filtered table read in an index's order, the driving input
// of a join among them) that take the key path the previous step arrived by
// (TKVXTableData::KeepNavigatedPaths on) against walks that search the index for the record's
// path at every step (off), through the processor, on tables whose text keys the indexes keep
// only the start of, with keys shared by several rows and Thai text:
// - random outer and inner joins and ordered selects with filters give the same rows in the
//   same order, or the same error, both ways, while another process inserts, updates and
//   deletes rows between rounds;
// - a live result walked step by step both ways gives the same record at every step while a
//   second connection of this process changes the rows between the steps.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAOTable.h"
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

// Sets the path steps for the scope: kept (new) or searched (old).
void UseKeptPaths(bool kept) { TKVXTableData::KeepNavigatedPaths = kept; }

using sqlfixture::SecondConnection;

class NavigatedPathTest : public sqlfixture::SharedFileSqlTest {
protected:
    // A join's filtered driving input walks its index of the keys here (it is listed otherwise),
    // so that the joins' walks take key paths too.
    NavigatedPathTest() : SharedFileSqlTest("sqlnavigatedpath") { TKVXAOJoin::WalkFilteredKeyIndex = true; }
    ~NavigatedPathTest() override {
        UseKeptPaths(true);
        TKVXAOJoin::WalkFilteredKeyIndex = false;
    }

    // The rows, or the error, of the statement; false for an error.
    static bool Run(TKVXQueryContext& context, const std::string& text, std::vector<Row>* rows = nullptr) {
        return sqlfixture::RunOn(context, text, rows);
    }

    // A header HD (unique document number DOC_NO, a date text DT, a name NM) and its lines LN (the
    // document number DOC_NO, a product P, a quantity Q). Both indexes on DOC_NO keep only its first
    // four characters, which many numbers share; the lines' one is not unique.
    void MakeTables() {
        {
            auto cursor = NewCursor("db", "HD", false);
            TKVXFieldDefs fields;
            quortest::AddField(fields, "DOC_NO", kftString, 30);
            quortest::AddField(fields, "DT", kftString, 10);
            quortest::AddField(fields, "NM", kftString, 40);
            TKVXIndexDefs indexes;
            TKVXIndexDef* index = indexes.Add();
            index->Name = "UX_HD_NO";
            index->SetColumns({"DOC_NO"}, {"ASC"}, {"CASE"});
            index->Columns(0).MaxIndexedSize = 4;
            index->Unique = true;
            TKVXIndexDef* name = indexes.Add();
            name->Name = "IX_HD_NM";
            name->SetColumns({"NM"}, {"DESC"}, {"NO_CASE"});
            name->Columns(0).MaxIndexedSize = 3;
            TKVXConstraintDefs constraints;
            cursor->CreateTable(&fields, &indexes, &constraints);
        }
        {
            auto cursor = NewCursor("db", "LN", false);
            TKVXFieldDefs fields;
            quortest::AddField(fields, "DOC_NO", kftString, 30);
            quortest::AddField(fields, "P", kftString, 15);
            quortest::AddField(fields, "Q", kftInteger);
            TKVXIndexDefs indexes;
            TKVXIndexDef* index = indexes.Add();
            index->Name = "IX_LN_NO";
            index->SetColumns({"DOC_NO"}, {"ASC"}, {"CASE"});
            index->Columns(0).MaxIndexedSize = 4;
            TKVXConstraintDefs constraints;
            cursor->CreateTable(&fields, &indexes, &constraints);
        }
    }

    // Document numbers share their first four characters in groups.
    static std::string RandomNo(std::mt19937& random) {
        static const char* const heads[] = {"IV65", "iv65", "ใบกำ", "IV66"};
        return std::string("'") + heads[random() % std::size(heads)] + std::to_string(random() % 40) + "'";
    }
    static std::string RandomDate(std::mt19937& random) {
        return "'" + std::to_string(10 + random() % 18) + "/0" + std::to_string(1 + random() % 3) + "/2565'";
    }
    static std::string RandomName(std::mt19937& random) {
        static const char* const names[] = {"สมชาย", "สมศรี", "Somchai", "somchai", "ร้านค้า", ""};
        return std::string("'") + names[random() % std::size(names)] + std::to_string(random() % 3) + "'";
    }
    static std::string RandomProduct(std::mt19937& random) {
        return random() % 10 == 0 ? "null" : "'P" + std::to_string(random() % 6) + "'";
    }

    static std::string InsertHeader(std::mt19937& random) {
        return "insert into HD (DOC_NO, DT, NM) values (" + RandomNo(random) + ", " + RandomDate(random) + ", " +
               RandomName(random) + ")";
    }
    static std::string InsertLine(std::mt19937& random) {
        return "insert into LN (DOC_NO, P, Q) values (" + RandomNo(random) + ", " + RandomProduct(random) + ", " +
               std::to_string(random() % 9) + ")";
    }

    // Inserts, updates and deletes of both tables (a number the unique index refuses makes an
    // error, left as it is).
    static int32_t Change(TKVXQueryContext& context, std::mt19937& random, int32_t count) {
        int32_t done = 0;
        for (int32_t i = 0; i < count; ++i) {
            std::string sql;
            switch (random() % 7) {
            case 0: sql = InsertHeader(random); break;
            case 1:
            case 2: sql = InsertLine(random); break;
            case 3: sql = "update HD set DOC_NO = " + RandomNo(random) + " where DOC_NO = " + RandomNo(random); break;
            case 4: sql = "update HD set DT = " + RandomDate(random) + " where NM = " + RandomName(random); break;
            case 5: sql = "delete from HD where DOC_NO = " + RandomNo(random); break;
            default: sql = "delete from LN where DOC_NO = " + RandomNo(random); break;
            }
            if (Run(context, sql)) ++done;
        }
        return done;
    }

    // The date text as a year, month and day text, as the program's reports build it.
    static std::string DateKey(const std::string& column) {
        return "substring(" + column + " from 7 for 4)+substring(" + column + " from 4 for 2)+substring(" + column +
               " from 1 for 2)";
    }

    static std::string RandomStatement(std::mt19937& random) {
        const std::string from = "'256501" + std::to_string(10 + random() % 10) + "'";
        const std::string to = "'25650" + std::to_string(1 + random() % 3) + std::to_string(10 + random() % 18) + "'";
        const std::string p = RandomProduct(random);
        const std::string period = DateKey("DT") + " between " + from + " and " + to;
        switch (random() % 8) {
        case 0:
            return "select HD.DOC_NO, DT, NM, P, Q from HD left outer join LN on HD.DOC_NO = LN.DOC_NO where P = " + p + " and (" +
                   period + ")";
        case 1: return "select HD.DOC_NO, NM, P from HD left outer join LN on HD.DOC_NO = LN.DOC_NO where " + period;
        case 2:
            return "select HD.DOC_NO, DT, P, Q from HD left outer join LN on HD.DOC_NO = LN.DOC_NO where P = " + p + " and (" +
                   period + ") union select HD.DOC_NO, DT, P, Q from HD left outer join LN on HD.DOC_NO = LN.DOC_NO where P = " +
                   RandomProduct(random) + " and NM <> " + RandomName(random);
        case 3: return "select HD.DOC_NO, NM, P, Q from HD, LN where HD.DOC_NO = LN.DOC_NO and " + period;
        case 4: return "select HD.DOC_NO, NM, Q from HD inner join LN on HD.DOC_NO = LN.DOC_NO where Q > 3 and " + period;
        case 5: return "select DOC_NO, DT from HD where " + period + " order by DOC_NO";
        case 6: return "select DOC_NO, NM from HD where " + period + " order by NM desc";
        default: return "select DOC_NO, DT, NM from HD where NM like '%" + std::to_string(random() % 3) + "' order by DOC_NO";
        }
    }

    void Fill(std::mt19937& random) {
        MakeTables();
        for (int32_t i = 0; i < 120; ++i) Run(*this, InsertHeader(random));
        for (int32_t i = 0; i < 300; ++i) Run(*this, InsertLine(random));
    }
};

TEST_F(NavigatedPathTest, StatementsGiveTheRowsOfTheSearchedPaths) {
    std::mt19937 changes(4501);
    auto other = StartChangingProcess([&](uint32_t) { Change(*this, changes, 40); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random(4502);
    Fill(random);
    int64_t rowsSeen = 0;
    const int64_t keptBefore = TKVXTableData::KeptPathSteps;
    for (int32_t round = 1; round <= 5; ++round) {
        for (int32_t q = 0; q < 80; ++q) {
            const std::string sql = RandomStatement(random);
            std::vector<Row> kept, searched;
            UseKeptPaths(true);
            Run(*this, sql, &kept);
            UseKeptPaths(false);
            Run(*this, sql, &searched);
            UseKeptPaths(true);
            ASSERT_EQ(kept, searched) << sql << " round " << round;
            rowsSeen += static_cast<int64_t>(kept.size());
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 1000) << "the statements should give rows to compare";
    EXPECT_GT(TKVXTableData::KeptPathSteps, keptBefore) << "the walks should take the kept paths";
}

// Opened for one workstation, the pages stay unchanged between steps for as long as nothing is
// committed, so that the steps of a live walk keep their paths too.
TEST_F(NavigatedPathTest, LiveWalksStepLikeTheSearchedPathsWhileAnotherConnectionChangesTheTable) {
    Connect();
    shared_.reset();
    shared_ = comptest::Connect(file_, false);
    std::mt19937 random(4503);
    Fill(random);
    SecondConnection second(file_, temp_.get(), false);
    int64_t stepsCompared = 0;
    int32_t changesMade = 0;
    const int64_t keptBefore = TKVXTableData::KeptPathSteps;
    for (int32_t walk = 0; walk < 60; ++walk) {
        const std::string sql = "select DOC_NO, DT, NM from HD where " + DateKey("DT") + " >= '256501" +
                                std::to_string(10 + random() % 18) + "' order by " + (random() % 2 ? "DOC_NO" : "NM desc");
        TKVXSQLProcessor keptProcessor(this), searchedProcessor(this);
        keptProcessor.RequestLive = searchedProcessor.RequestLive = true;
        keptProcessor.SetSQL(sql);
        searchedProcessor.SetSQL(sql);
        TKVXCursor* keptCursor = nullptr;
        TKVXCursor* searchedCursor = nullptr;
        try {
            keptCursor = keptProcessor.Execute();
            searchedCursor = searchedProcessor.Execute();
        } catch (const std::exception& e) {
            FAIL() << sql << ": " << e.what();
        }
        ASSERT_TRUE(keptCursor && searchedCursor) << sql;
        auto step = [&](TKVXCursor* cursor, bool kept, int32_t move) -> std::string {
            UseKeptPaths(kept);
            std::string shown;
            try {
                KVXRecordResult result = krrFound;
                switch (move) {
                case 0: cursor->First(); result = cursor->GetRecord(krmNext); break;
                case 1: cursor->Last(); result = cursor->GetRecord(krmPrior); break;
                case 2:
                case 3: result = cursor->GetRecord(krmNext); break;
                case 4: result = cursor->GetRecord(krmPrior); break;
                default:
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
        // After a change the cursors count their rows (which builds their bitmaps again) where they
        // stand, so that the step after it starts from the record a step arrived at before the
        // change, whose entry the change may have moved.
        bool changed = false;
        for (int32_t s = 0; s < 15; ++s) {
            const int32_t move = s == 0  ? static_cast<int32_t>(random() % 2)
                                 : changed ? 5
                                           : static_cast<int32_t>(random() % 6);
            changed = false;
            const std::string kept = step(keptCursor, true, move);
            const std::string searched = step(searchedCursor, false, move);
            ASSERT_EQ(kept, searched) << sql << " step " << s << " move " << move;
            ++stepsCompared;
            // Mostly rows whose numbers sort before every other, passing the filter.
            std::string change;
            switch (random() % 6) {
            case 0: change = InsertHeader(random); break;
            case 1:
                change = "update HD set DOC_NO = " + RandomNo(random) + " where DOC_NO = " + RandomNo(random);
                break;
            case 2:
            case 3:
                change = "insert into HD (DOC_NO, DT, NM) values ('AAAA" + std::to_string(changesMade) +
                         "', '28/03/2565', 'x')";
                break;
            default: break;
            }
            if (!change.empty() && Run(second, change)) {
                ++changesMade;
                changed = true;
            }
        }
    }
    EXPECT_GT(stepsCompared, 600);
    EXPECT_GT(changesMade, 20) << "the second connection should change the table between steps";
    EXPECT_GT(TKVXTableData::KeptPathSteps, keptBefore) << "the walks should take the kept paths";
}

} // namespace
