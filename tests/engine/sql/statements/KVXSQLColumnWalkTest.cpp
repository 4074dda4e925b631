// Column references resolved by walking the column array directly, names of another length or
// first letter set aside unread, and a join's columns made in place, against resolving through
// the accessors comparing every name (TKVXAO::ResolveColumnsAsBefore): every pairing of select
// lists, FROM items (joins of each kind, aliases, derived tables, set operations, the stock
// card's UNION of outer joins) and conditions gives the same names, types, rows and errors.
#include "SqlDataSupport.h"

using namespace sqltest;

namespace {

class ColumnWalkTest : public SqlTest {
protected:
    ColumnWalkTest() {
        // ID and D in both tables: unqualified, the first FROM item's column is taken.
        MakeTable("H", {"ID", "D", "CUST"}, {{1, 20250301, 7}, {2, 20250315, 8}, {3, 20250402, 7}, {4, 20250310, 9}},
                  {"ID"}, true);
        MakeTable("L", {"LID", "ID", "P", "QTY", "D"},
                  {{1, 1, 5, 2, 1}, {2, 1, 6, 1, 2}, {3, 2, 5, 4, 3}, {4, 3, 5, 1, 4}, {5, 9, 5, 3, 5}, {6, 4, 6, 2, 6}},
                  {"ID", "P"});
    }
    ~ColumnWalkTest() override { TKVXAO::ResolveColumnsAsBefore = false; }

    Outcome Both(const std::string& sql, Outcome& before) {
        TKVXAO::ResolveColumnsAsBefore = true;
        before = RunOutcome(sql);
        TKVXAO::ResolveColumnsAsBefore = false;
        return RunOutcome(sql);
    }
};

TEST_F(ColumnWalkTest, EveryStatementResolvesAsBefore) {
    const char* const lists[] = {"*",      "H.*",        "L.*, H.ID",          "ID, D",        "H.D, L.D, P",
                                 "ID as X, D as Y, QTY", "X.ID", "NOPE",      "ID + 1 as Y, d, qty * 2", "lid, cust, p"};
    const char* const froms[] = {"H join L on H.ID = L.ID",
                                 "H left outer join L on H.ID = L.ID",
                                 "L left join H on L.ID = H.ID",
                                 "L right join H on L.ID = H.ID",
                                 "H full join L on H.ID = L.ID",
                                 "H A join L B on A.ID = B.ID",
                                 "(select ID, D, CUST from H where CUST = 7) S join L on S.ID = L.ID",
                                 "H join L on H.ID = L.ID join L M on M.LID = L.LID",
                                 "H, L"};
    const char* const wheres[] = {"", " where P = 5", " where D between 20250301 and 20250331", " where H.CUST = 7 and QTY > 1",
                                  " where L.D > 2 order by ID"};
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
    EXPECT_GT(ran, 200);
    EXPECT_GT(failed, 40);
}

TEST_F(ColumnWalkTest, SetOperationsAndTheStockCardShapeResolveAsBefore) {
    const std::string side = "select LID, ID, D, P, QTY from H left outer join L on H.ID = L.ID where P = 5";
    const std::string card =
        "select ID, D, CUST, LID, P, QTY from H left outer join L on H.ID = L.ID "
        "where p = 5 and (D between 20250301 and 20250331) union "
        "select ID, D, CUST, LID, P, QTY from H left outer join L on H.ID = L.ID "
        "where p = 6 and (D between 20250301 and 20250331)";
    const std::string texts[] = {
        card,
        side + " union " + side,
        side + " union all select LID, ID, D, P, QTY from L",
        side + " except select LID, ID, D, P, QTY from L where QTY = 1",
        "select ID, D from H intersect corresponding select D, ID from L",
        "select ID, D from H union corresponding by (D) select D, ID from L",
        "select ID, D from H union select ID, D from L order by D",
        "select ID, D from H union select ID, D from L order by H.D",
        "select ID, NOPE from H union select ID, D from L",
        "select S.ID, count(*) from (select H.ID, P from H join L on H.ID = L.ID) S group by S.ID",
        "select CUST, sum(QTY) as Q from H join L on H.ID = L.ID group by CUST having sum(QTY) > 2 order by CUST",
    };
    for (const std::string& sql : texts) {
        Outcome before;
        const Outcome now = Both(sql, before);
        EXPECT_EQ(now, before) << sql << "\nnow:    " << Describe(now) << "\nbefore: " << Describe(before);
    }
    // The stock card's shape: the March headers (1, 2, 4) with their lines of product 5 (lines 1
    // and 3) and of product 6 (lines 2 and 6).
    Outcome before;
    const Outcome now = Both(card, before);
    ASSERT_EQ(now.error, 0) << now.message;
    EXPECT_EQ(now.names, (std::vector<std::string>{"ID", "D", "CUST", "LID", "P", "QTY"}));
    EXPECT_EQ(now.rows.size(), 4u) << Describe(now);
}

} // namespace
