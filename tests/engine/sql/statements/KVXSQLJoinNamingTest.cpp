// A join's result columns named from their sources' names read where they stand, a join's
// column array made with room for the select list's computed items, and a child's column found
// at its place among the join's columns, against names copied level by level, an array of
// exactly the children's columns and every column looked at (TKVXJoinColumns switches): joins of
// every kind with clashing names, aliases, computed items past the room left, derived tables and
// the stock card's UNION of outer joins give the same names, types, rows and errors.
#include "SqlDataSupport.h"

#include "engine/sql/plan/KVXJoinColumns.h"

using namespace sqltest;

namespace {

class JoinNamingTest : public SqlTest {
protected:
    JoinNamingTest() {
        // ID and D in both tables: the second one's is renamed in a join that shows both.
        MakeTable("H", {"ID", "D", "CUST"}, {{1, 20250301, 7}, {2, 20250315, 8}, {3, 20250402, 7}, {4, 20250310, 9}},
                  {"ID"}, true);
        MakeTable("L", {"LID", "ID", "P", "QTY", "D"},
                  {{1, 1, 5, 2, 1}, {2, 1, 6, 1, 2}, {3, 2, 5, 4, 3}, {4, 3, 5, 1, 4}, {5, 9, 5, 3, 5}, {6, 4, 6, 2, 6}},
                  {"ID", "P"});
        // A column already named as the renamed one would be.
        MakeTable("M", {"ID", "ID_1", "D"}, {{1, 10, 1}, {2, 20, 2}}, {"ID"}, true);
    }
    ~JoinNamingTest() override { SetBefore(false); }

    static void SetBefore(bool on) {
        TKVXJoinColumns::NamesThroughCopies = on;
        TKVXJoinColumns::ExactColumnRoom = on;
        TKVXJoinColumns::TranslateByScan = on;
    }
    Outcome Both(const std::string& sql, Outcome& before) {
        SetBefore(true);
        before = RunOutcome(sql);
        SetBefore(false);
        return RunOutcome(sql);
    }
};

TEST_F(JoinNamingTest, EveryJoinNamesItsColumnsAsBefore) {
    const char* const lists[] = {"*",
                                 "H.*, L.*",
                                 "L.*, H.ID",
                                 "ID, D, L.D",
                                 "ID as X, D as X, QTY",
                                 "ID + 1 as Y, d, qty * 2",
                                 // More computed items than the room the join leaves.
                                 "ID + 1, ID + 2, ID + 3, ID + 4, ID + 5, ID + 6 as S, QTY * QTY, L.D",
                                 "NOPE"};
    const char* const froms[] = {"H join L on H.ID = L.ID",
                                 "H left outer join L on H.ID = L.ID",
                                 "L right join H on L.ID = H.ID",
                                 "H full join L on H.ID = L.ID",
                                 "H A join L B on A.ID = B.ID",
                                 "H join L on H.ID = L.ID join M on M.ID = H.ID",
                                 "(select ID, D, CUST from H where CUST = 7) S join L on S.ID = L.ID",
                                 "H, L, M"};
    const char* const wheres[] = {"", " where P = 5", " where H.D between 20250301 and 20250331 order by LID"};
    int ran = 0, failed = 0;
    for (const char* list : lists)
        for (const char* from : froms)
            for (const char* where : wheres) {
                const std::string sql = std::string("select ") + list + " from " + from + where;
                Outcome before;
                const Outcome now = Both(sql, before);
                EXPECT_EQ(now, before) << sql << "\nnow:    " << Describe(now) << "\nbefore: " << Describe(before);
                (now.error ? failed : ran) += 1;
            }
    // Both kinds of outcome are compared.
    EXPECT_GT(ran, 80);
    EXPECT_GT(failed, 40);
}

TEST_F(JoinNamingTest, ClashingNamesAndTheStockCardShapeAsBefore) {
    // The second ID and D take a number; where M's own ID_1 has it, H's ID takes one more digit.
    struct Case {
        std::string sql;
        std::vector<std::string> names;
    };
    const std::string card =
        "select ID, D, CUST, LID, P, QTY, H.D * 10 + 1 as FD from H left outer join L on H.ID = L.ID "
        "where p = 5 and (D between 20250301 and 20250331) union "
        "select ID, D, CUST, LID, P, QTY, H.D * 10 + 1 as FD from H left outer join L on H.ID = L.ID "
        "where p = 6 and (D between 20250301 and 20250331)";
    const Case cases[] = {
        {"select * from H join L on H.ID = L.ID", {"ID", "D", "CUST", "LID", "ID_1", "P", "QTY", "D_1"}},
        {"select * from M join H on M.ID = H.ID", {"ID", "ID_1", "D", "ID_12", "D_1", "CUST"}},
        // Joined as H, L, M (M links to L only) and named in written order: the inner join's
        // second ID is named again from its source among M's columns.
        {"select * from H, M, L where H.ID = L.ID and L.ID = M.ID",
         {"ID", "D", "CUST", "ID_1", "ID_1_1", "D_1", "LID", "ID_12", "P", "QTY", "D_12"}},
        {card, {"ID", "D", "CUST", "LID", "P", "QTY", "FD"}},
    };
    for (const Case& c : cases) {
        Outcome before;
        const Outcome now = Both(c.sql, before);
        ASSERT_EQ(now.error, 0) << c.sql << ": " << now.message;
        EXPECT_EQ(now, before) << c.sql << "\nnow:    " << Describe(now) << "\nbefore: " << Describe(before);
        EXPECT_EQ(now.names, c.names) << c.sql << "\n" << Describe(now);
    }
    // The card: the March headers (1, 2, 4) with their lines of product 5 (lines 1 and 3) and
    // of product 6 (lines 2 and 6).
    Outcome before;
    EXPECT_EQ(Both(card, before).rows.size(), 4u) << Describe(before);
}

} // namespace
