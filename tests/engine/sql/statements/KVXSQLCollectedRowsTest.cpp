// UPDATE and DELETE run again and again through one cached statement keep the list of the rows
// they choose from run to run: a long list, a lone row, none, and a long one again must each
// change exactly the rows the WHERE selects, as a model of the table says.
#include "engine/components/query/ParameterScript.h"

#include <cstdint>
#include <map>
#include <string>

using namespace paramscript;

namespace {

class CollectedRowsTest : public ParameterScriptTest {
protected:
    CollectedRowsTest() : ParameterScriptTest("collected-rows") {}

    // The rows of the table as shown, each on a line of its own ("ID|N|"), in key order.
    static std::string Shown(const std::map<int32_t, int32_t>& model) {
        std::string out;
        for (const auto& [id, n] : model) out += "\n" + std::to_string(id) + "|" + std::to_string(n) + "|";
        return out + "\n";
    }
};

TEST_F(CollectedRowsTest, ChangesRunAgainChooseExactlyTheirRows) {
    const std::string file = Path("rows.kvx");
    comptest::MakeDatabase(file);
    auto database = OpenDatabase(file, "rows");
    Run("rows", Step{Step::Sql, "create table T (ID integer not null primary key, N integer)"}, file);
    std::map<int32_t, int32_t> model;
    for (int32_t id = 1; id <= 300; ++id) {
        Step insert{Step::Sql, "insert into T (ID, N) values (:id, :n)"};
        insert.id = id;
        insert.n = id % 7;
        ASSERT_EQ(Run("rows", insert, file), "rows 1");
        model[id] = id % 7;
    }
    // Each bound: the rows below it change; 0 and 1 choose none, 2 a lone row.
    const int32_t bounds[] = {150, 2, 0, 120, 1, 300, 2, 200};
    for (int32_t bound : bounds) {
        SCOPED_TRACE("bound " + std::to_string(bound));
        Step update{Step::Sql, "update T set N = N + 1 where ID < :id"};
        update.id = bound;
        size_t expected = 0;
        for (auto& [id, n] : model)
            if (id < bound) ++n, ++expected;
        EXPECT_EQ(Run("rows", update, file), "rows " + std::to_string(expected));
    }
    const std::string header = "ID:3:0 N:3:0 ";
    EXPECT_EQ(Run("rows", Step{Step::Sql, "select ID, N from T order by ID"}, file), header + Shown(model));
    // Deletes of rows from the top, then of one row by its key, then of none, then many again.
    const int32_t tops[] = {280, 281, 300, 150, 150, 10};
    for (int32_t top : tops) {
        SCOPED_TRACE("top " + std::to_string(top));
        Step remove{Step::Sql, "delete from T where ID > :id"};
        remove.id = top;
        size_t expected = 0;
        for (auto it = model.begin(); it != model.end();) {
            if (it->first > top) {
                it = model.erase(it);
                ++expected;
            } else {
                ++it;
            }
        }
        EXPECT_EQ(Run("rows", remove, file), "rows " + std::to_string(expected));
        Step lone{Step::Sql, "delete from T where ID = :id"};
        lone.id = top / 2;
        const bool there = model.erase(top / 2) == 1;
        EXPECT_EQ(Run("rows", lone, file), there ? "rows 1" : "rows 0");
    }
    EXPECT_EQ(Run("rows", Step{Step::Sql, "select ID, N from T order by ID"}, file), header + Shown(model));
    EXPECT_GT(database->StatementCache().StatementHits(), 10u);
    database->Close();
}

} // namespace
