// Joins of many tables through the processor: chains of FROM items linked by equalities in WHERE
// give the rows a brute-force join of the same tables gives, however many tables the chain has
// (the planner must not try every order or form cross products before the equalities apply).
#include "SqlDataSupport.h"

#include <algorithm>
#include <random>

using namespace sqltest;

namespace {

class JoinChainTest : public SqlTest {
protected:
    // The result's column names, then its rows sorted.
    std::vector<Row> NamesAndRows(const std::string& text) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(text);
        TKVXCursor* cursor = processor.Execute();
        const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
        Row names;
        for (int32_t i = 0; i < shown.Count(); ++i) names.push_back(shown.Items(i)->Name);
        std::vector<Row> rows = Sorted(sqlfixture::CursorRows(cursor));
        rows.insert(rows.begin(), names);
        return rows;
    }
};

// Tables T0..T(n-1) of 10 rows (ID 0..9, K a random key 0..9); T(i).K = T(i+1).ID links each to
// the next. The rows of the chain are the paths of following K from each row of T0.
TEST_F(JoinChainTest, ChainsOfManyTablesGiveTheBruteForceRows) {
    for (const int32_t n : {3, 16, 64}) {
        std::mt19937 random(static_cast<uint32_t>(n));
        std::vector<std::vector<int32_t>> keys(static_cast<size_t>(n));
        for (int32_t t = 0; t < n; ++t) {
            std::vector<std::vector<Value>> rows;
            for (int32_t id = 0; id < 10; ++id) {
                // A few rows lead nowhere (K 10 has no partner), so the chain drops some paths.
                const int32_t k = random() % 40 == 0 ? 10 : static_cast<int32_t>(random() % 10);
                keys[static_cast<size_t>(t)].push_back(k);
                rows.push_back({id, k});
            }
            MakeTable("C" + std::to_string(n) + "_" + std::to_string(t), {"ID", "K"}, rows);
        }
        auto name = [&](int32_t t) { return "C" + std::to_string(n) + "_" + std::to_string(t); };
        std::string from, where;
        for (int32_t t = 0; t < n; ++t) {
            from += (t ? ", " : "") + name(t);
            if (t + 1 < n) where += (t ? " and " : "") + name(t) + ".K = " + name(t + 1) + ".ID";
        }
        // The first and the last table's IDs: each path from a row of the first table.
        std::vector<Row> expected;
        for (int32_t start = 0; start < 10; ++start) {
            int32_t id = start;
            bool ok = true;
            for (int32_t t = 0; t + 1 < n && ok; ++t) {
                id = keys[static_cast<size_t>(t)][static_cast<size_t>(id)];
                ok = id < 10;
            }
            if (ok) expected.push_back({std::to_string(start), std::to_string(id)});
        }
        const std::string sql =
            "select " + name(0) + ".ID, " + name(n - 1) + ".ID from " + from + " where " + where;
        EXPECT_EQ(Sorted(Sql(sql)), Sorted(expected)) << n << " tables";
        ASSERT_FALSE(expected.empty()) << "the fixture should leave some paths whole";
        // The same chain with the FROM list shuffled: neighbours in the list are mostly not
        // linked, so joining in the written order would cross ten-row tables again and again.
        std::vector<int32_t> order(static_cast<size_t>(n));
        for (int32_t t = 0; t < n; ++t) order[static_cast<size_t>(t)] = t;
        std::shuffle(order.begin(), order.end(), random);
        std::string shuffled;
        for (int32_t t : order) shuffled += (shuffled.empty() ? "" : ", ") + name(t);
        EXPECT_EQ(Sorted(Sql("select " + name(0) + ".ID, " + name(n - 1) + ".ID from " + shuffled + " where " + where)),
                  Sorted(expected))
            << n << " tables, shuffled";
    }
}

// A chain short enough for the written order's cross products: joined in another order, the
// result keeps the written order's columns, names (clashes suffixed in FROM order) and rows.
TEST_F(JoinChainTest, AReorderedJoinKeepsTheWrittenColumnsAndRows) {
    std::mt19937 random(5);
    for (int32_t t = 0; t < 5; ++t) {
        std::vector<std::vector<Value>> rows;
        for (int32_t id = 0; id < 6; ++id) rows.push_back({id, static_cast<int32_t>(random() % 6)});
        MakeTable("S" + std::to_string(t), {"ID", "K"}, rows);
    }
    const std::string where = " where S0.K = S1.ID and S1.K = S2.ID and S2.K = S3.ID and S3.K = S4.ID";
    const std::vector<std::string> froms{"S0, S3, S1, S4, S2", "S4, S0, S2, S1, S3", "S2, S4, S0, S3, S1"};
    const std::vector<std::string> lists{"*", "S2.*, S0.ID", "S1.K, S3.*, S4.ID as X"};
    for (const std::string& from : froms)
        for (const std::string& list : lists) {
            const std::string sql = "select " + list + " from " + from + where;
            TKVXSQLSelect::KeepWrittenJoinOrder = true;
            const std::vector<Row> written = NamesAndRows(sql);
            TKVXSQLSelect::KeepWrittenJoinOrder = false;
            EXPECT_EQ(NamesAndRows(sql), written) << sql;
            EXPECT_GT(written.size(), 1u) << sql;
        }
}

} // namespace
