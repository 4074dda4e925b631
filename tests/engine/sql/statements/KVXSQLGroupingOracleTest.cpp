// GROUP BY by hashing against the sorted walk (a temporary index over every row) it replaced:
// on random tables of texts (case, Thai, blanks, a control character the collation ignores),
// integers, floats, logicals and dates with nulls, random grouping statements give the same
// column names and types, the same rows in the same order (values compared by their bytes, so
// floating sums must add in the same order) and the same errors either way, also over tables
// with deleted and re-added rows and WHERE conditions an index serves. A tiny memory limit makes
// hashing give way to the sorted walk midway; both outcomes are counted so that neither goes
// untested. The sorted walk also reads keys and fields as before they were read directly.
#include "SqlDataSupport.h"

#include "engine/sql/plan/KVXAOSet.h"

#include <cstdio>
#include <random>

using namespace sqltest;

namespace {


class GroupingOracleTest : public SqlTest {
protected:
    ~GroupingOracleTest() override {
        TKVXAOGroupBy::KeepSortedGrouping = false;
        TKVXAOGroupBy::HashMemoryLimit = size_t{64} << 20;
        TKVXAO::OrderByIndexes = false;
        SetReadingBefore(false);
    }


    // The statement grouped by the sorted walk, then by hashing.
    void Compare(const std::string& sql) {
        // The way before throughout: groups sorted through an index.
        TKVXAOGroupBy::KeepSortedGrouping = true;
        TKVXAO::OrderByIndexes = true;
        SetReadingBefore(true);
        const Outcome sorted = RunOutcome(sql);
        TKVXAOGroupBy::KeepSortedGrouping = false;
        TKVXAO::OrderByIndexes = false;
        SetReadingBefore(false);
        const int64_t h = TKVXAOGroupBy::HashedCount, g = TKVXAOGroupBy::GaveWayCount;
        const Outcome hashed = RunOutcome(sql);
        EXPECT_EQ(hashed, sorted) << sql << " hashed " << TKVXAOGroupBy::HashedCount - h << " gave way "
                                  << TKVXAOGroupBy::GaveWayCount - g << "\n  sorted:" << Describe(sorted) << "\n  hashed:" << Describe(hashed);
        if (sorted.error == 0) ++answered_;
    }

    // G(ID, S, N, F, B, D) and H(N, S, V) of random rows; G indexed on S and on N.
    void MakeTables(std::mt19937& random, int32_t rows) {
        for (const char* name : {"G", "H"})
            if (Db("db").TableExists(name)) NewCursor("db", name, false)->DeleteTable();
        {
            auto cursor = NewCursor("db", "G", false);
            TKVXFieldDefs fields;
            quortest::AddField(fields, "ID", kftInteger);
            quortest::AddField(fields, "S", kftString, 8);
            quortest::AddField(fields, "N", kftInteger);
            quortest::AddField(fields, "F", kftFloat);
            quortest::AddField(fields, "B", kftLogical);
            quortest::AddField(fields, "D", kftDate);
            TKVXIndexDefs indexes;
            for (const char* column : {"S", "N"}) {
                TKVXIndexDef* index = indexes.Add();
                index->Name = std::string("IX_") + column;
                index->SetColumns({column}, {"ASC"}, {"CASE"});
            }
            TKVXConstraintDefs constraints;
            cursor->CreateTable(&fields, &indexes, &constraints);
        }
        {
            auto cursor = NewCursor("db", "H", false);
            TKVXFieldDefs fields;
            quortest::AddField(fields, "N", kftInteger);
            quortest::AddField(fields, "S", kftString, 8);
            quortest::AddField(fields, "V", kftInteger);
            TKVXIndexDefs indexes;
            TKVXConstraintDefs constraints;
            cursor->CreateTable(&fields, &indexes, &constraints);
        }
        AddRows(random, rows, 0);
        TKVXPlanTable h(NewCursor("db", "H", false), "db", false);
        h.Open();
        for (int32_t i = 0; i < 12; ++i) {
            h.BeginAppend();
            TKVXVariant n, s, v;
            if (random() % 6) n.SetAsInteger(static_cast<int32_t>(random() % 9) - 3);
            s.VariantFromString(kTexts[random() % kTexts.size()]);
            v.SetAsInteger(static_cast<int32_t>(random() % 100));
            h.SetValue(n, 0);
            h.SetValue(s, 1);
            h.SetValue(v, 2);
            h.Post(false);
        }
    }

    void AddRows(std::mt19937& random, int32_t rows, int32_t firstId) {
        TKVXPlanTable g(NewCursor("db", "G", false), "db", false);
        g.Open();
        static const double floats[] = {0.1, 0.2, 0.3, 1e16, -1e16, 1.0 / 3, 2.5, -0.7, 0.0};
        for (int32_t i = 0; i < rows; ++i) {
            g.BeginAppend();
            TKVXVariant id, s, n, f, b, d;
            id.SetAsInteger(firstId + i);
            if (random() % 8) s.VariantFromString(kTexts[random() % kTexts.size()]);
            if (random() % 7) n.SetAsInteger(static_cast<int32_t>(random() % 9) - 3);
            if (random() % 6) f.SetAsDouble(floats[random() % std::size(floats)]);
            if (random() % 5) b.SetAsBoolean(random() % 2 == 0);
            if (random() % 5) d.SetAsDate(738000 + static_cast<int32_t>(random() % 4));
            TKVXVariant* values[] = {&id, &s, &n, &f, &b, &d};
            for (int32_t c = 0; c < 6; ++c) g.SetValue(*values[c], c);
            g.Post(false);
        }
    }

    std::string Pick(std::mt19937& random, const std::vector<std::string>& from) {
        return from[random() % from.size()];
    }

    std::string RandomStatement(std::mt19937& random) {
        static const std::vector<std::string> keys{"S", "N", "B", "D", "F"};
        static const std::vector<std::string> aggregates{
            "count(*)", "count(S)", "sum(N)", "sum(F)", "avg(F)", "avg(N)", "min(S)", "max(S)",
            "min(F)", "max(N)", "sum(N) * 2", "count(*) + sum(N)", "min(D)", "max(D)", "sum(F) + max(F)"};
        // The grouping columns, in a random order.
        std::vector<std::string> group;
        const size_t n = 1 + random() % 3;
        while (group.size() < n) {
            const std::string k = Pick(random, keys);
            if (std::find(group.begin(), group.end(), k) == group.end()) group.push_back(k);
        }
        const int32_t from = static_cast<int32_t>(random() % 5);
        const std::string q = from == 1 ? "G." : "";
        std::string list;
        std::vector<std::string> shown;
        for (const std::string& k : group)
            if (random() % 4) shown.push_back(q + k);
        const size_t count = 1 + random() % 3;
        for (size_t a = 0; a < count; ++a) {
            std::string agg = Pick(random, aggregates);
            if (from == 1) {
                for (const char* c : {"S)", "N)", "F)", "D)"})
                    if (const size_t at = agg.find(c); at != std::string::npos) agg.insert(at, "G.");
            }
            shown.push_back(agg + " as A" + std::to_string(a));
        }
        if (random() % 8 == 0) shown.push_back(q + "ID");  // not grouped: refused the same way
        std::shuffle(shown.begin(), shown.end(), random);
        for (const std::string& s : shown) list += (list.empty() ? "" : ", ") + s;
        std::string sql = "select ";
        if (random() % 6 == 0) sql += "top " + std::to_string(1 + random() % 4) + " ";
        if (random() % 5 == 0) sql += "distinct ";
        sql += list + " from ";
        switch (from) {
        case 1: sql += "G, H where G.N = H.N"; break;
        case 2: sql += "(select * from G where ID < 150) X"; break;
        case 3: sql += "G where " + Pick(random, {"N > 0", "S >= 'b'", "S = 'a'", "N = 2", "F > 0.15"}); break;
        default: sql += "G"; break;
        }
        std::string by;
        for (const std::string& k : group) by += (by.empty() ? "" : ", ") + q + k;
        sql += " group by " + by;
        switch (random() % 6) {
        case 0: sql += " having count(*) > 1"; break;
        case 1: sql += " having sum(" + q + "N) > 2"; break;
        case 2: sql += " having min(" + q + "S) <> 'b'"; break;
        default: break;
        }
        switch (random() % 4) {
        case 0: sql += " order by A0 desc"; break;
        case 1: sql += " order by " + q + group.front(); break;
        default: break;
        }
        return sql;
    }

    static inline const std::vector<std::string> kTexts{"a", "A", "b", "B", "ab", "a ", "", "ก", "กา", "ข",
                                                        "\x01" "a", "Ab", "b\x01"};
    int32_t answered_ = 0;
};

TEST_F(GroupingOracleTest, HashingGivesWhatTheSortedWalkGives) {
    std::mt19937 random(45);
    const int64_t hashedBefore = TKVXAOGroupBy::HashedCount, gaveWayBefore = TKVXAOGroupBy::GaveWayCount;
    for (int32_t table = 0; table < 4; ++table) {
        MakeTables(random, 150 + table * 100);
        if (table % 2 == 1) {
            // Freed places taken again: the table's order is no longer the order rows came in.
            Sql("delete from G where ID - (ID / 3) * 3 = 0");
            AddRows(random, 60, 10000);
        }
        for (int32_t q = 0; q < 60; ++q) Compare(RandomStatement(random));
    }
    // Rows out of record order would make hashing give way too (none of these shapes gives them:
    // a filtered table is read in record order).
    const int64_t outOfOrder = TKVXAOGroupBy::GaveWayCount - gaveWayBefore;
    // A limit no grouping stays under: every one gives way after reading a few rows.
    TKVXAOGroupBy::HashMemoryLimit = 200;
    for (int32_t q = 0; q < 30; ++q) Compare(RandomStatement(random));
    EXPECT_GT(answered_, 150);
    EXPECT_GT(TKVXAOGroupBy::HashedCount - hashedBefore, 100);
    EXPECT_GT(TKVXAOGroupBy::GaveWayCount - gaveWayBefore - outOfOrder, 15);
    std::printf("answered %d, hashed %lld, gave way out of order %lld, over the limit %lld\n", answered_,
                static_cast<long long>(TKVXAOGroupBy::HashedCount - hashedBefore), static_cast<long long>(outOfOrder),
                static_cast<long long>(TKVXAOGroupBy::GaveWayCount - gaveWayBefore - outOfOrder));
}

// Fixed shapes the random ones may miss: every kind of key and aggregate at once, an error the
// rows raise, grouping by a computed item's alias, nested grouping, an empty table, and UNION of
// groupings.
TEST_F(GroupingOracleTest, FixedShapes) {
    std::mt19937 random(7);
    MakeTables(random, 200);
    for (const char* sql : {
             "select S, N, B, D, F, count(*), sum(F), avg(F), min(S), max(S) from G group by S, N, B, D, F",
             "select S, sum(F) from G group by S order by 2",
             "select sum(S) from G group by N",
             "select N * 2 as K, count(*) from G group by K",
             "select K, count(*) from (select S as K, count(*) as C from G group by S, N) X group by K",
             "select S, count(*) from G where ID < 0 group by S",
             "select N, sum(F) from G group by N union select N, min(F) from G group by N",
             "select S, max(N) from G group by S having max(N) > 0 and count(*) > 2 order by S desc",
             "select B, D, count(*) from G, H where G.S = H.S group by B, D",
         })
        Compare(sql);
}

} // namespace
