// Result column names told apart through a hash of their length and three bytes, against a hash
// of every byte (TKVXJoinColumns::NamesHashedWhole); and whether a result table taken again shows the select list's projection already, proven by trying
// the field after the last one found and comparing each shown name with the earlier ones held
// beside it, against each field looked up by name and each shown name compared with every earlier
// field (TKVXJoinColumns::ProjectionNameByName): select lists in and out of the table's order,
// aliases, names clashing case-blind, joins and lists past the names held give the same names,
// types, rows and errors, run after run.
#include "SqlDataSupport.h"

#include "engine/sql/plan/KVXJoinColumns.h"

using namespace sqltest;

namespace {

class ShownProjectionTest : public SqlTest {
protected:
    ShownProjectionTest() {
        MakeTable("H", {"ID", "D", "CUST"}, {{1, 20250301, 7}, {2, 20250315, 8}, {3, 20250402, 7}}, {"ID"}, true);
        MakeTable("L", {"LID", "ID", "P", "QTY"}, {{1, 1, 5, 2}, {2, 1, 6, 1}, {3, 2, 5, 4}, {4, 3, 5, 1}},
                  {"ID"});
        // Names clashing with H's only case-blind, and a suffixed name taken already.
        MakeTable("K", {"id", "Cust", "ID_1", "d"}, {{1, 3, 4, 5}, {2, 6, 7, 8}}, {"id"}, true);
    }
    ~ShownProjectionTest() override { SetBefore(false); }

    static void SetBefore(bool on) {
        TKVXJoinColumns::ProjectionNameByName = on;
        TKVXJoinColumns::NamesHashedWhole = on;
    }

    // Each text run three times (the second and third take the first run's result table again)
    // with the check as before, then three times as now.
    void Compare(const std::string& sql) {
        std::vector<Outcome> before, now;
        SetBefore(true);
        for (int run = 0; run < 3; ++run) before.push_back(RunOutcome(sql));
        SetBefore(false);
        for (int run = 0; run < 3; ++run) now.push_back(RunOutcome(sql));
        for (int run = 0; run < 3; ++run)
            EXPECT_EQ(now[run], before[run]) << sql << " run " << run << "\nnow:    " << Describe(now[run])
                                             << "\nbefore: " << Describe(before[run]);
        EXPECT_EQ(now[0], now[2]) << sql;
    }
};

TEST_F(ShownProjectionTest, TakenResultsShowTheirListsAsBefore) {
    // Select lists wider than the names held beside the check.
    std::string wideAll, wideBack, wideClash;
    for (int i = 0; i < 70; ++i) {
        wideAll += (i ? ", ID as A" : "ID as A") + std::to_string(i);
        wideBack += (i ? ", D as A" : "D as A") + std::to_string(69 - i);
    }
    // A name clashing case-blind with one past the names held, and with one among them.
    wideClash = wideAll + ", CUST as a66, D as a3";
    const std::string lists[] = {"*",
                                 "ID, D, CUST",
                                 "CUST, ID",
                                 "D, D, ID",
                                 "ID as X, D as x, CUST",
                                 "ID as d, D",
                                 "id, d, Cust",
                                 "CUST as ID, ID as CUST",
                                 // Suffixed names clashing again, and names alike in their length
                                 // and first, middle and last bytes.
                                 "ID as X, D as X, CUST as x, ID as X_1, D as x_2, CUST as X_1_1",
                                 "ID as ABXC, D as AbYc, CUST as abxc, ID as aBYC",
                                 "ID as AVERYLONGNAMEFORACOLUMNTHATGOESPASTTHELENGTHANAMEMAYHAVEINARESULTTABLE, D",
                                 "NOPE"};
    const int64_t checks = TKVXJoinColumns::ProjectionChecks;
    for (const std::string& list : lists) {
        Compare("select " + list + " from H");
        Compare("select " + list + " from H where CUST = 7 order by D");
        Compare("select " + list + ", LID from H join L on H.ID = L.ID");
        Compare("select " + list + " from H join K on H.ID = K.id");
    }
    Compare("select * from H join K on H.ID = K.id join L on L.ID = K.id");
    // The join's own names, clashing case-blind, found by their suffixes.
    const Outcome suffixed = RunOutcome("select d_1, Cust_1, ID_1, ID_1_1 from H join K on H.ID = K.id");
    EXPECT_EQ(suffixed.error, 0) << Describe(suffixed);
    EXPECT_EQ(suffixed.rows.size(), 2u) << Describe(suffixed);
    Compare("select d_1, Cust_1, ID_1, ID_1_1 from H join K on H.ID = K.id");
    for (const std::string& list : {wideAll, wideBack, wideClash})
        for (const char* from : {" from H", " from H join L on H.ID = L.ID"}) Compare("select " + list + from);
    // The check itself ran (a taken result table was asked).
    EXPECT_GT(TKVXJoinColumns::ProjectionChecks, checks + 20);
}

}  // namespace
