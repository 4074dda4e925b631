// A join that looks rows up in a filtered table weighs the filter before its first row (whether
// it can fail on a row and so must be tried as the table's first row is sought): the nodes of
// the filter are told apart by their exact class, against the casts tried one after another
// before. Random filters of comparisons, BETWEEN, AND, OR, NOT, IS NULL, SUBSTRING, texts
// joined, arithmetic and conversions give the same weighing (the count of joins that skip
// seeking the first row moves alike), the same rows and the same errors both ways.
#include "SqlDataSupport.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXNodeClasses.h"

#include <random>

using namespace sqltest;

namespace {

class LookedUpFilterTest : public SqlTest {
protected:
    LookedUpFilterTest() {
        std::mt19937 random(44);
        std::vector<std::vector<Value>> heads, lines;
        for (int32_t id = 0; id < 40; ++id)
            heads.push_back({id, random() % 6 == 0 ? Value() : Value(static_cast<int32_t>(random() % 9)),
                             Value(static_cast<int32_t>(random() % 5))});
        for (int32_t id = 0; id < 120; ++id)
            lines.push_back({id, Value(static_cast<int32_t>(random() % 45)), Value(static_cast<int32_t>(random() % 7))});
        MakeTable("H", {"ID", "A", "B"}, heads, {"ID"}, true);
        MakeTable("L", {"ID", "HID", "Q"}, lines);
    }
    ~LookedUpFilterTest() override { TKVXNodeClasses::ByCasts = false; }

    // A value of H's row: a field, a constant, or something computed of them.
    static std::string Operand(std::mt19937& random, int32_t depth) {
        switch (random() % (depth > 1 ? 4 : 9)) {
        case 0: return "H.A";
        case 1: return "H.B";
        case 2: return std::to_string(random() % 9);
        case 3: return "'" + std::to_string(random() % 9) + "'";
        case 4: return "null";
        case 5: return "substring('" + std::to_string(1000 + random() % 9000) + "' from " + std::to_string(1 + random() % 3) +
                       " for " + std::to_string(1 + random() % 3) + ")";
        case 6: return "'" + std::to_string(random() % 5) + "' + '" + std::to_string(random() % 5) + "'";
        case 7: return "H.A + " + Operand(random, depth + 1);
        default: return "cast(H.B as char(4))";
        }
    }

    static std::string Condition(std::mt19937& random, int32_t depth) {
        static const char* const comparisons[] = {" = ", " <> ", " < ", " >= "};
        switch (random() % (depth > 2 ? 3 : 7)) {
        case 0: return Operand(random, depth) + comparisons[random() % 4] + Operand(random, depth);
        case 1: return Operand(random, depth) + " between " + Operand(random, depth) + " and " + Operand(random, depth);
        case 2: return Operand(random, depth) + (random() % 2 ? " is null" : " is not null");
        case 3: return "not (" + Condition(random, depth + 1) + ")";
        case 4: return "(" + Condition(random, depth + 1) + " or " + Condition(random, depth + 1) + ")";
        default: return Condition(random, depth + 1) + " and " + Condition(random, depth + 1);
        }
    }
};

TEST_F(LookedUpFilterTest, FilterWeighedByClassesAsByCasts) {
    std::mt19937 random(2568);
    int32_t answers = 0, errors = 0;
    int64_t skipped = 0;
    for (int32_t q = 0; q < 400; ++q) {
        const std::string sql = "select L.ID, L.Q, H.A, H.B from L inner join H on L.HID = H.ID where " +
                                Condition(random, 0) + (random() % 3 == 0 ? " order by 3, 1" : "");
        TKVXNodeClasses::ByCasts = true;
        const int64_t beforeCasts = TKVXAOJoin::LookedUpFirstSkipped;
        const Outcome casts = RunOutcome(sql);
        const int64_t skippedByCasts = TKVXAOJoin::LookedUpFirstSkipped - beforeCasts;
        TKVXNodeClasses::ByCasts = false;
        const int64_t beforeClasses = TKVXAOJoin::LookedUpFirstSkipped;
        const Outcome classes = RunOutcome(sql);
        const int64_t skippedByClasses = TKVXAOJoin::LookedUpFirstSkipped - beforeClasses;
        ASSERT_EQ(classes, casts) << sql << "\nbefore:" << Describe(casts) << "\nnow:" << Describe(classes);
        ASSERT_EQ(skippedByClasses, skippedByCasts) << sql;
        skipped += skippedByClasses;
        ++(casts.error ? errors : answers);
    }
    EXPECT_GT(answers, 200) << "the statements should give rows to compare";
    EXPECT_GT(skipped, 20) << "some filters should be weighed safe";
    EXPECT_LT(skipped, answers) << "some filters should be weighed unsafe";
    std::printf("answered %d, failed %d, first row skipped %lld\n", answers, errors, static_cast<long long>(skipped));
}

} // namespace
