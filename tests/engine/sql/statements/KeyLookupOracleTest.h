#pragma once
// Look-ups by key read a new way and the way before, through the processor on a shared file: a
// table of an integer key, a unique text key and a descending plain index; rounds of random
// reads, this session's own changes in a transaction (committed or rolled back) with the rows
// they touch read both ways, and between rounds another process that adds, changes and removes
// rows (splitting and thinning the pages) and every third round drops the table and makes it
// again with other rows. What the key look-up oracles share; an oracle of other keys makes its
// own table, rows and changes of this session's.
#include "engine/components/ComponentsTestSupport.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace keylookups {

using Row = std::vector<std::string>;

// What sets one oracle's table and other process apart from another's.
struct TLookupTable {
    const char* Name;                 // the table
    uint32_t ChangeSeedFactor;        // the other process's random numbers in round r: r × factor
    uint32_t ChangeSeedOffset;        //   + offset
    int32_t RemadeFirstId;            // the first id of the rows a remade table holds (every other one)
    int32_t FirstRows = 3000;         // the rows the table holds before the rounds (ids from 0)
};

class KeyLookupOracleTest : public sqlfixture::SharedFileSqlTest {
protected:
    KeyLookupOracleTest(const char* folder, const TLookupTable& table)
        : SharedFileSqlTest(folder), table_(table), name_(table.Name) {}

    // Reads the new way (false) or the way before (true).
    virtual void UseOldWay(bool old) = 0;
    // A random statement of the oracle's reads.
    virtual std::string RandomRead(std::mt19937& random) = 0;
    // Called once the table holds its first rows, before the rounds.
    virtual void Filled() {}

    virtual void MakeTable() {
        auto cursor = NewCursor("db", name_, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "CODE", kftString, 10);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_" + name_;
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = true;
        key->Primary = true;
        TKVXIndexDef* code = indexes.Add();
        code->Name = "UX_" + name_ + "_CODE";
        code->SetColumns({"CODE"}, {"ASC"}, {"CASE"});
        code->Unique = true;
        TKVXIndexDef* v = indexes.Add();
        v->Name = "IX_" + name_ + "_V";
        v->SetColumns({"V"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    virtual void Add(int64_t id, int32_t v) {
        RowsOrError("insert into " + name_ + " (ID, CODE, V) values (" + std::to_string(id) + ", 'c" +
                    std::to_string(id) + "', " + std::to_string(v) + ")");
    }

    // A round of the other process: rows in (enough to split leaves), changed and out; every
    // third round the table dropped and made again with other rows.
    void Change(uint32_t round) {
        std::mt19937 random(round * table_.ChangeSeedFactor + table_.ChangeSeedOffset);
        if (round % 3 == 0) {
            NewCursor("db", name_, false)->DeleteTable();
            MakeTable();
            for (int32_t id = table_.RemadeFirstId; id < 1500; id += 2) Add(id, id * 7 % 101);
        }
        for (int32_t i = 0; i < 300; ++i)
            Add(5000 + static_cast<int32_t>(round) * 400 + i, static_cast<int32_t>(random() % 50));
        RowsOrError("update " + name_ + " set V = V + 1 where ID < " + std::to_string(random() % 800));
        RowsOrError("delete from " + name_ + " where ID >= " + std::to_string(random() % 1500) + " and ID < " +
                    std::to_string(1500 + random() % 300));
    }

    // The statement's rows the new way and the way before; they must agree.
    std::vector<Row> BothWays(const std::string& sql, int32_t round) {
        UseOldWay(false);
        const std::vector<Row> now = RowsOrError(sql);
        UseOldWay(true);
        const std::vector<Row> before = RowsOrError(sql);
        UseOldWay(false);
        EXPECT_EQ(now, before) << sql << " round " << round;
        return now;
    }

    // One change of this session's own in its open transaction (the k-th of the round), the rows
    // it touches read both ways.
    virtual void OwnChange(std::mt19937& random, int32_t round, int32_t k) {
        const std::string id = std::to_string(random() % 3000);
        switch (random() % 3) {
        case 0: RowsOrError("update " + name_ + " set V = V + 100 where ID = " + id); break;
        case 1: RowsOrError("delete from " + name_ + " where ID = " + id); break;
        default: Add(20000 + round * 100 + k, k); break;
        }
        BothWays("select ID, CODE, V from " + name_ + " where ID = " + id, round);
        BothWays("select ID, V from " + name_ + " where ID = " + std::to_string(20000 + round * 100 + k), round);
    }

    // 60 random reads (`rowsSeen` counts their rows), then 40 changes of this session's own in a
    // transaction, each read both ways before it is committed (odd rounds) or rolled back.
    void ReadsAndOwnChanges(std::mt19937& random, int32_t round, int64_t& rowsSeen) {
        for (int32_t q = 0; q < 60; ++q) {
            rowsSeen += static_cast<int64_t>(BothWays(RandomRead(random), round).size());
            ASSERT_FALSE(HasFailure());
        }
        shared_->StartTransaction();
        for (int32_t k = 0; k < 40; ++k) {
            OwnChange(random, round, k);
            ASSERT_FALSE(HasFailure());
        }
        if (round % 2 == 0)
            shared_->Rollback();
        else
            shared_->Commit(false);
    }

    // Seven rounds of 60 random reads, 40 changes of this session's own each read both ways, 20
    // reads more and the other process's round; `rowsSeen` counts the rows the random reads gave.
    void PlayRounds(uint32_t seed, int64_t& rowsSeen) {
        auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
        ASSERT_TRUE(other->Started());
        Connect();
        MakeTable();
        std::mt19937 random(seed);
        for (int32_t id = 0; id < table_.FirstRows; ++id) Add(id, static_cast<int32_t>(random() % 60));
        Filled();
        if (HasFatalFailure()) return;
        rowsSeen = 0;
        for (int32_t round = 1; round <= 7; ++round) {
            ReadsAndOwnChanges(random, round, rowsSeen);
            if (HasFailure()) return;
            for (int32_t q = 0; q < 20; ++q) BothWays(RandomRead(random), round);
            ASSERT_TRUE(other->NextRound());
            // The table the other process made again is the one read now: it holds every other
            // id from its first one, so the id after that one is in none of its rows.
            const std::string absent = std::to_string(table_.RemadeFirstId + 1);
            const std::vector<Row> remade = BothWays("select count(*) from " + name_ + " where ID = " + absent, round);
            if (round % 3 == 0) {
                ASSERT_EQ(remade, (std::vector<Row>{{"0"}})) << "round " << round;
            }
        }
        EXPECT_EQ(other->Finish(), 0);
    }

    const TLookupTable table_;
    const std::string name_;
};

} // namespace keylookups
