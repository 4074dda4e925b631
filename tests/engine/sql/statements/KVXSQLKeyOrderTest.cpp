// A join or a set operation hands its inputs the names of the keys it orders them by as they
// are, against the way before (one ";"-separated text, split again by each input's ORDER BY and
// by a set operation's DISTINCT): random joins of every kind, and UNION, INTERSECT and EXCEPT,
// with and without ALL, of operands that have their own DISTINCT or are joins, ORDER BY over
// the whole, nested operations, columns of the same name twice, and names such a text would not
// give back (a ";" inside, blanks at an end, in aliases and in table fields) give the same
// column names and types, the same rows in the same order and the same errors both ways.
#include "SqlDataSupport.h"
#include "engine/sql/plan/KVXKeyOrder.h"

#include <random>

using namespace sqltest;

namespace {

class KeyOrderTest : public SqlTest {
protected:
    KeyOrderTest() {
        std::mt19937 random(2568);
        auto rows = [&](int32_t count, int32_t columns) {
            std::vector<std::vector<Value>> made;
            for (int32_t i = 0; i < count; ++i) {
                std::vector<Value> row;
                for (int32_t c = 0; c < columns; ++c)
                    row.push_back(random() % 7 == 0 ? Value() : Value(static_cast<int32_t>(random() % 6)));
                made.push_back(row);
            }
            return made;
        };
        MakeTable("T", {"ID", "A", "B"}, rows(40, 3));
        MakeTable("U", {"ID", "A", "B"}, rows(30, 3), {"A"});
        MakeTable("V", {"A", "B"}, rows(8, 2));
        // Fields whose names a ";"-separated text would not give back.
        MakeTable("W", {"K;1", " K", "A"}, rows(12, 3));
    }
    ~KeyOrderTest() override { TKVXKeyOrder::ThroughText = false; }

    // The outcome both ways; the way before first.
    void ExpectSame(const std::string& sql) {
        TKVXKeyOrder::ThroughText = true;
        const Outcome before = RunOutcome(sql);
        TKVXKeyOrder::ThroughText = false;
        const Outcome now = RunOutcome(sql);
        EXPECT_EQ(now, before) << sql << "\nbefore:" << Describe(before) << "\nnow:" << Describe(now);
        ++(before.error ? errors_ : answers_);
    }

    static std::string Operand(std::mt19937& random) {
        static const char* const tables[] = {"T", "U"};
        const std::string table = tables[random() % 2];
        const std::string where = random() % 2 ? " where A < " + std::to_string(random() % 6) : "";
        switch (random() % 11) {
        case 0: return "select A, B from " + table + where;
        case 1: return "select distinct B, A from " + table + where;
        case 2: return "select A, B from V";
        case 3: return "select A as [A;B], B from " + table + where;
        case 4: return "select A as [ A], B as [B ] from " + table + where;
        case 5: return "select T.A, U.A from T, U where T.ID = U.ID" + std::string(random() % 2 ? " and T.B > 2" : "");
        case 6: return "select A + B as S, B from " + table + where;
        case 7: return "select " + table + ".A, V.B from " + table + " inner join V on " + table + ".A = V.B" + where;
        case 8: return "select V.A, " + table + ".B from V left outer join " + table + " on V.A = " + table + ".ID";
        case 9: return "select W.A, [K;1] from W inner join " + table + " on [K;1] = " + table + ".A";
        default: return "select W.A, [ K] from " + table + " right outer join W on " + table + ".B = [ K]";
        }
    }

    int32_t answers_ = 0, errors_ = 0;
};

TEST_F(KeyOrderTest, KeysHandedAsNamesGiveWhatTheTextGave) {
    static const char* const operations[] = {" union ", " union all ", " intersect ", " except ",
                                             " intersect all ", " except all "};
    std::mt19937 random(107);
    const int64_t asNames = TKVXKeyOrder::HandedAsNames;
    for (int32_t q = 0; q < 400; ++q) {
        // A join alone now and then.
        if (q % 4 == 0) {
            std::string sql = Operand(random);
            if (random() % 2) sql += " order by 1";
            ExpectSame(sql);
            continue;
        }
        std::string sql = Operand(random) + operations[random() % 6] + Operand(random);
        if (random() % 3 == 0) sql += operations[random() % 6] + Operand(random);
        if (random() % 3 == 0) sql += random() % 2 ? " order by 1" : " order by 2 desc, 1";
        ExpectSame(sql);
    }
    EXPECT_GT(answers_, 200) << "the statements should give rows to compare";
    EXPECT_GT(TKVXKeyOrder::HandedAsNames - asNames, 100) << "most keys should have been handed over as names";
    std::printf("answered %d, failed %d, handed as names %lld\n", answers_, errors_,
                static_cast<long long>(TKVXKeyOrder::HandedAsNames - asNames));
}

// A key name that a text would not give back as it is goes the way before, and so alike.
TEST_F(KeyOrderTest, NamesATextWouldChangeGoThroughTheText) {
    for (const char* sql : {"select A as [A;B], B from T union select A, B from U",
                            "select A as [ A], B from T union select A, B from V order by 1",
                            "select A as [B ], B from T intersect select A, B from U",
                            "select W.A, [K;1] from W inner join T on [K;1] = T.A",
                            "select W.A, [ K] from T right outer join W on T.B = [ K]"}) {
        const int64_t asNames = TKVXKeyOrder::HandedAsNames;
        ExpectSame(sql);
        // Neither run handed names over: the way before by switch, the way now by the name.
        EXPECT_EQ(TKVXKeyOrder::HandedAsNames, asNames) << sql;
    }
}

} // namespace
