// How a SELECT's rows reach its result: copied field by field where the types match, and joins
// streaming their rows instead of going back to each output pair by record id. Both against the
// way before (every value through a variant, every join row re-read by its pair of record ids),
// on random rows and random queries over a file that another process changes between the
// statements: the same column names and types, the same rows in the same order, the same errors.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/statements/KVXSQLData.h"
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


// What a statement gave: its error, or its columns (name and type) and rows in order.
struct Outcome {
    std::string error;
    std::vector<std::string> columns;
    std::vector<Row> rows;
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (!o.error.empty()) return out << "error: " << o.error;
    out << o.rows.size() << " rows of";
    for (const auto& c : o.columns) out << ' ' << c;
    return out;
}

class ResultPathTest : public sqlfixture::SharedFileSqlTest {
protected:
    ResultPathTest() : SharedFileSqlTest("sqlresultpath") {}

    ~ResultPathTest() override {
        TKVXAO::CopyRowsThroughValues = false;
        TKVXAOJoin::JoinByRecordIds = false;
    }

    Outcome Run(const std::string& text) {
        Outcome o;
        try {
            TKVXSQLProcessor processor(this);
            processor.SetSQL(text);
            TKVXCursor* cursor = processor.Execute();
            if (cursor) o.columns = sqlfixture::ShownColumns(*cursor);
            o.rows = sqlfixture::CursorRows(cursor);
        } catch (const std::exception& e) {
            o.error = e.what();
        }
        return o;
    }

    // The statement the old way and the new way.
    void Compare(const std::string& text, int32_t round, int64_t& rowsSeen) {
        // "@" names a table of each run's own (SELECT INTO).
        auto own = [&](const std::string& suffix) {
            std::string t = text;
            if (const size_t at = t.find('@'); at != std::string::npos) t.replace(at, 1, std::to_string(round) + suffix);
            return t;
        };
        TKVXAO::CopyRowsThroughValues = true;
        TKVXAOJoin::JoinByRecordIds = true;
        const Outcome before = Run(own("_OLD"));
        TKVXAO::CopyRowsThroughValues = false;
        TKVXAOJoin::JoinByRecordIds = false;
        const Outcome now = Run(own("_NEW"));
        EXPECT_EQ(now, before) << text << " (round " << round << ")";
        rowsSeen += static_cast<int64_t>(before.rows.size());
    }

    // A table of these columns (texts of 6 characters) with one index on `indexed`.
    void MakeTable(const std::string& name, const std::vector<std::pair<std::string, KVXFieldType>>& columns,
                   const std::string& indexed, bool unique) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        for (const auto& [column, type] : columns) quortest::AddField(fields, column, type, type == kftString ? 6 : 0);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "IX_" + name;
        index->SetColumns({indexed}, {"ASC"}, {"CASE"});
        index->Unique = unique;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    static std::string Maybe(std::mt19937& random, const std::string& value) {
        return random() % 7 == 0 ? std::string("NULL") : value;
    }

    // Random rows: headers H (ID unique, M a small number, S a short text, F a float) and lines
    // L (ID, HID pointing at a header or nowhere, Q, S, B a BLOB); nulls here and there.
    void Fill(TKVXQueryContext& context, std::mt19937& random, int32_t headers, int32_t lines, int32_t firstId) {
        auto run = [&](const std::string& text) {
            TKVXSQLProcessor processor(&context);
            processor.SetSQL(text);
            processor.Execute();
        };
        for (int32_t i = 0; i < headers; ++i) {
            const int32_t id = firstId + i;
            run("insert into H (ID, M, S, F) values (" + std::to_string(id) + ", " +
                Maybe(random, std::to_string(random() % 5)) + ", " + Maybe(random, "'s" + std::to_string(random() % 6) + "'") +
                ", " + Maybe(random, std::to_string(static_cast<int32_t>(random() % 1000)) + ".25") + ")");
        }
        for (int32_t i = 0; i < lines; ++i) {
            const int32_t id = firstId * 10 + i;
            run("insert into L (ID, HID, Q, S, B) values (" + std::to_string(id) + ", " +
                Maybe(random, std::to_string(static_cast<int32_t>(random() % static_cast<uint32_t>(headers + firstId + 5)))) +
                ", " + Maybe(random, std::to_string(random() % 9)) + ", " +
                Maybe(random, "'s" + std::to_string(random() % 6) + "'") + ", " +
                Maybe(random, "'b" + std::to_string(random() % 100) + "'") + ")");
        }
    }

    // A round of changes by SQL: updates, deletes and inserts over both tables.
    static void Change(TKVXQueryContext& context, uint32_t seed) {
        std::mt19937 random(seed);
        auto run = [&](const std::string& text) {
            TKVXSQLProcessor processor(&context);
            processor.SetSQL(text);
            processor.Execute();
        };
        const std::string q = std::to_string(random() % 9);
        run("update L set Q = " + q + " where ID < " + std::to_string(random() % 300));
        run("update H set M = " + std::to_string(random() % 5) + " where ID > " + std::to_string(random() % 60));
        run("delete from L where Q = " + std::to_string(random() % 9));
        run("delete from H where ID = " + std::to_string(random() % 60));
        for (int32_t i = 0; i < 15; ++i)
            run("insert into L (ID, HID, Q, S) values (" + std::to_string(100000 + seed * 100 + static_cast<uint32_t>(i)) +
                ", " + std::to_string(random() % 70) + ", " + std::to_string(random() % 9) + ", 's" +
                std::to_string(random() % 6) + "')");
        run("insert into H (ID, M, S) values (" + std::to_string(1000 + seed) + ", " + std::to_string(random() % 5) +
            ", 's" + std::to_string(random() % 6) + "')");
    }
};

// Random queries of every shape the two mechanisms touch: plain and filtered copies, joins of
// each kind (unique keys, many-to-many text keys, ON remainders, lookups of a few rows, a
// self-join), grouping and DISTINCT above joins, set operations, and statements that fail.
std::vector<std::string> Queries(std::mt19937& random) {
    const std::string c = std::to_string(random() % 9);
    const std::string m = std::to_string(random() % 5);
    return {
        "select * from H",
        "select ID, S, F from H where M > " + m + " order by S",
        "select * from L where Q < " + c,
        "select H.ID, L.Q, L.B from H inner join L on H.ID = L.HID",
        "select * from H left outer join L on H.ID = L.HID and L.Q > " + c,
        "select * from L right outer join H on L.HID = H.ID",
        "select * from H full outer join L on H.ID = L.HID and H.M < L.Q",
        "select H.S, L.S, L.ID from H join L on H.S = L.S",
        "select a.ID, b.ID from L a join L b on a.Q = b.Q where a.ID < 30",
        "select H.M, sum(L.Q) as SQ, count(*) as N from H, L where H.ID = L.HID group by H.M",
        "select distinct H.S, L.Q from H join L on H.ID = L.HID order by L.Q desc",
        "select * from L join H on L.HID = H.ID where L.Q = " + c,
        "select L.ID, H.F from L left join H on L.HID = H.ID where L.ID < 40",
        "select H.ID, L.ID, L.Q from H, L where H.ID = L.HID and L.Q <> " + c + " order by L.Q, L.ID",
        "select S, F from H union select S, Q from L",
        "select top 7 * from H join L on H.ID = L.HID order by L.ID desc",
        "select ID into T@ from L where Q = " + c,
        "select H.X from H join L on H.ID = L.HID",
        "select * from H join L on H.ID = L.HID and L.Q / (L.Q - L.Q) > 1",
    };
}

TEST_F(ResultPathTest, RowsAndErrorsAreTheOldPathsWhileAnotherProcessChangesTheTables) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(*this, round); });
    ASSERT_TRUE(other->Started());
    Connect();
    MakeTable("H", {{"ID", kftInteger}, {"M", kftInteger}, {"S", kftString}, {"F", kftFloat}}, "ID", true);
    MakeTable("L", {{"ID", kftInteger}, {"HID", kftInteger}, {"Q", kftInteger}, {"S", kftString}, {"B", kftBlob}},
              "HID", false);
    std::mt19937 random(45);
    Fill(*this, random, 300, 600, 0);
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 5; ++round) {
        for (const std::string& text : Queries(random)) Compare(text, round, rowsSeen);
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 5000) << "the queries should give rows to compare";
}

} // namespace
