// WHERE conjuncts pushed down a plan in one pass: random conjunctions over joins of every kind give
// the rows, in the same order, and the errors that the former one-erase-at-a-time push gives (the
// test switch PushConditionsOneByOne), and an AND of 100,000 terms answers with the rows a plain
// count gives.
#include "SqlDataSupport.h"

#include "engine/sql/plan/KVXPlanConditions.h"

#include <random>

using namespace sqltest;

namespace {

class ConditionPushTest : public SqlTest {
protected:
    std::vector<Row> Run(const std::string& text, bool oneByOne) {
        PushConditionsOneByOne = oneByOne;
        std::vector<Row> rows;
        const int32_t code = quortest::NativeErrorOf([&] { rows = Sql(text); });
        PushConditionsOneByOne = false;
        if (code != 0) rows = {{"error " + std::to_string(code)}};
        return rows;
    }
};

TEST_F(ConditionPushTest, OnePassPushesWhatTheFormerPushPushed) {
    std::mt19937 random(45);
    auto table = [&](const std::string& name, const std::vector<std::string>& columns,
                     const std::vector<std::string>& indexes) {
        std::vector<std::vector<Value>> rows;
        for (int32_t id = 0; id < 25; ++id) {
            std::vector<Value> row{id};
            for (size_t c = 1; c < columns.size(); ++c)
                row.push_back(random() % 8 == 0 ? Value() : Value(static_cast<int32_t>(random() % 10)));
            rows.push_back(row);
        }
        MakeTable(name, columns, rows, indexes);
    };
    table("A", {"ID", "X", "Y"}, {"ID", "X"});
    table("B", {"ID", "X", "Z"}, {"X"});
    table("C", {"ID", "W"}, {});
    const std::vector<std::string> froms{"A, B", "A, B, C", "A join B on A.ID = B.ID",
                                         "A left join B on A.X = B.X", "A right join B on A.X = B.X",
                                         "A full join B on A.ID = B.X", "A, B left join C on B.Z = C.W"};
    const std::vector<std::string> terms{
        "A.X > %",  "A.Y <> %",     "B.Z < %",          "A.ID = B.ID",   "A.X = B.Z",     "B.X is null",
        "A.Y + B.Z > %", "A.X between 2 and %", "A.X = %", "B.X = %", "C.W = A.X", "C.W <> %", "(A.X = % or B.Z = %)",
        "A.ID = %", "Y = %", "Z > %", "ID > %", "W = %", "not (A.X = %)", "A.X in (1, %, 5)"};
    int32_t withRows = 0;
    for (int32_t round = 0; round < 300; ++round) {
        const std::string& from = froms[random() % froms.size()];
        const size_t n = 1 + random() % 7;
        std::string where;
        for (size_t i = 0; i < n; ++i) {
            std::string term = terms[random() % terms.size()];
            for (size_t at; (at = term.find('%')) != std::string::npos;) term.replace(at, 1, std::to_string(random() % 10));
            where += (i ? " and " : "") + term;
        }
        const std::string sql = "select * from " + from + " where " + where;
        const std::vector<Row> former = Run(sql, true);
        ASSERT_EQ(Run(sql, false), former) << sql;
        if (!former.empty() && former[0][0].rfind("error", 0) != 0) ++withRows;
    }
    EXPECT_GT(withRows, 50);
}

TEST_F(ConditionPushTest, AnAndOfAHundredThousandTermsAnswers) {
    std::vector<std::vector<Value>> rows;
    for (int32_t id = 0; id < 200; ++id) rows.push_back({id, id % 7});
    MakeTable("T", {"ID", "K"}, rows, {"ID"});
    // K < 5 and terms that each remove one value of K from 3 up: the rows with K below 3.
    std::string sql = "select count(*) from T where K < 5";
    for (int32_t k = 3; k < 100000 + 3; ++k) sql += " and K <> " + std::to_string(k);
    int32_t expected = 0;
    for (int32_t id = 0; id < 200; ++id) expected += id % 7 < 3;
    EXPECT_EQ(Sql(sql), (std::vector<Row>{{std::to_string(expected)}}));
}

} // namespace
