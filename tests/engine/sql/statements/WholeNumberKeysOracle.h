#pragma once
// The table of the look-up oracles whose paths differ on whole-number keys only: an integer
// primary key, a descending unique LARGEINT key (values past 32 bits, negative ones among them)
// and a unique DATE key, with the rows, the first checks and the random reads they share. Each
// oracle gives its own LARGEINT spread and its own changes of this session's.
#include "KeyLookupOracleTest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace wholekeys {

using keylookups::Row;

// A date of the row, distinct for ids below 28 * 12 * 60.
inline std::string DayOf(int64_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", static_cast<int>(1 + id % 28),
                  static_cast<int>(1 + (id / 28) % 12), static_cast<int>(1990 + (id / 336) % 60));
    return text;
}

class WholeNumberKeysTest : public keylookups::KeyLookupOracleTest {
protected:
    using BigOfRow = int64_t (*)(int64_t id);

    // `bigOf`: the LARGEINT of a row; `nearBig`: what a read adds to a row's LARGEINT for a value
    // next to it (one that may be another row's or none); `filledIds`: rows Filled looks up.
    WholeNumberKeysTest(const char* folder, const keylookups::TLookupTable& table, BigOfRow bigOf, int64_t nearBig,
                        std::initializer_list<int64_t> filledIds)
        : KeyLookupOracleTest(folder, table), bigOf_(bigOf), nearBig_(nearBig),
          filledIds_(filledIds) {}

    int64_t BigOf(int64_t id) const { return bigOf_(id); }

    void MakeTable() override {
        auto cursor = NewCursor("db", name_, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "BIG", kftLargeInt);
        quortest::AddField(fields, "SALEDAY", kftDate);
        quortest::AddField(fields, "V", kftInteger);
        quortest::AddField(fields, "NAME", kftString, 30);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_" + name_;
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* big = indexes.Add();
        big->Name = "UX_" + name_ + "_BIG";
        big->SetColumns({"BIG"}, {"DESC"}, {"CASE"});
        big->Unique = true;
        TKVXIndexDef* day = indexes.Add();
        day->Name = "UX_" + name_ + "_SALEDAY";
        day->SetColumns({"SALEDAY"}, {"ASC"}, {"CASE"});
        day->Unique = true;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void Add(int64_t id, int32_t v) override {
        RowsOrError("insert into " + name_ + " (ID, BIG, SALEDAY, V, NAME) values (" + std::to_string(id) + ", " +
                    std::to_string(BigOf(id)) + ", '" + DayOf(id) + "', " + std::to_string(v) + ", 'row " +
                    std::to_string(id) + "')");
    }

    // Each key finds its one row (a negative LARGEINT beyond 32 bits too).
    void Filled() override {
        ASSERT_EQ(RowsOrError("select count(*) from " + name_), std::vector<Row>{{"4000"}});
        for (int64_t id : filledIds_) {
            const std::vector<Row> one{{std::to_string(id)}};
            ASSERT_EQ(BothWays("select ID from " + name_ + " where ID = " + std::to_string(id), 0), one);
            ASSERT_EQ(BothWays("select ID from " + name_ + " where BIG = " + std::to_string(BigOf(id)), 0), one);
            ASSERT_EQ(BothWays("select ID from " + name_ + " where SALEDAY = '" + DayOf(id) + "'", 0), one);
        }
    }

    std::string RandomRead(std::mt19937& random) override {
        const std::string& t = name_;
        // Mostly rows that may be there, some that never are.
        const int64_t n = static_cast<int64_t>(random() % 9000) - (random() % 10 == 0 ? 9000 : 0);
        switch (random() % 7) {
        case 0: return "select ID, BIG, SALEDAY, V from " + t + " where ID = " + std::to_string(n);
        case 1: return "select ID, NAME from " + t + " where BIG = " + std::to_string(BigOf(n));
        case 2: return "select ID, V from " + t + " where " + std::to_string(BigOf(n) + nearBig_) + " = BIG";
        case 3: return "select ID, BIG from " + t + " where SALEDAY = '" + DayOf(n < 0 ? -n : n) + "'";
        case 4:
            return "select A.ID, B.V from " + t + " A inner join " + t + " B on A.BIG = B.BIG where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 20);
        case 5:
            return "select A.ID, B.NAME from " + t + " A inner join " + t + " B on B.ID = A.V where A.ID between " +
                   std::to_string(n) + " and " + std::to_string(n + 30);
        default:
            return "select count(*), max(V) from " + t + " where ID = " + std::to_string(n) + " or ID = -1";
        }
    }

private:
    BigOfRow bigOf_;
    int64_t nearBig_;
    std::vector<int64_t> filledIds_;
};

} // namespace wholekeys
