// A hashing GROUP BY reads its input (a join, a derived table) as the rows come, against the
// way before: the input written whole into its result table and read back. Random grouping
// statements over joins of document headers and lines (inner and left outer joins, keys from
// either side with nulls, texts that differ in case, blanks and Thai marks, float and currency
// sums whose last bits depend on the order of adding, COUNT, MIN, MAX, AVG, HAVING, ORDER BY,
// DISTINCT, group columns inside expressions, a column not grouped, a sum of texts that raises)
// give the same column names, types and sizes, the same rows in the same order (values compared
// by their bytes) and the same errors either way, on a file another process shares: between
// rounds it adds and removes lines and drops and recreates the lines table with the amount as
// an integer, or as it was. A tiny memory limit makes the grouping write its input whole after
// all, midway through reading it.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "../SharedFileSqlTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class GroupStreamTest : public sqlfixture::SharedFileSqlTest {
protected:
    GroupStreamTest() : SharedFileSqlTest("sqlgroupstream") {}
    ~GroupStreamTest() override {
        TKVXAOGroupBy::WriteGroupInputWhole = false;
        TKVXAOGroupBy::HashMemoryLimit = size_t{64} << 20;
    }

    // The column names, types and sizes, then the rows (each value as its type and bytes); or
    // one row holding the error.
    std::vector<Row> Outcome(const std::string& text) {
        std::vector<Row> rows;
        try {
            TKVXSQLProcessor processor(this);
            processor.SetSQL(text);
            TKVXCursor* cursor = processor.Execute();
            if (!cursor) return rows;
            const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
            Row head;
            for (int32_t i = 0; i < shown.Count(); ++i) {
                // An unnamed computed column is named at random each run.
                std::string name = shown.Items(i)->Name;
                if (name.rfind("Expr", 0) == 0) name = "Expr";
                head.push_back(name + ":" + std::to_string(static_cast<int>(shown.Items(i)->FieldType)) + ":" +
                               std::to_string(shown.Items(i)->Size));
            }
            rows.push_back(head);
            TKVXVariant v;
            cursor->First();
            while (cursor->GetRecord(krmNext) == krrFound) {
                Row row;
                for (int32_t i = 0; i < shown.Count(); ++i) {
                    cursor->GetFieldValue(v, i, false);
                    if (v.IsNull()) {
                        row.push_back("NULL");
                        continue;
                    }
                    std::string bytes(reinterpret_cast<const char*>(v.Buffer), static_cast<size_t>(v.Size));
                    if (v.IsString()) bytes = bytes.substr(0, bytes.find('\0'));
                    row.push_back(std::to_string(v.BaseType) + ":" + bytes);
                }
                rows.push_back(row);
            }
        } catch (const std::exception& e) {
            rows = {{std::string("error ") + e.what()}};
        }
        return rows;
    }

    static bool IsError(const std::vector<Row>& rows) { return sqlfixture::IsErrorOutcome(rows); }

    static std::string Text(std::mt19937& random) {
        static const char* const texts[] = {"a", "A", "a ", "b", "B", "ab", "", "\xA1", "\xA1\xE8", "\xA2", "\x01" "a"};
        return random() % 9 == 0 ? "null" : "'" + std::string(texts[random() % std::size(texts)]) + "'";
    }

    static std::string Number(std::mt19937& random) {
        static const char* const numbers[] = {"0.1", "0.2", "0.3", "1e16", "-1e16", "2.5", "-0.7", "0", "12.35", "7"};
        return random() % 10 == 0 ? "null" : numbers[random() % std::size(numbers)];
    }

    void MakeLines(bool integerAmount) {
        auto cursor = NewCursor("db", "LN", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "HEAD_ID", kftInteger);
        quortest::AddField(fields, "ITEM", kftString, 8);
        quortest::AddField(fields, "AMOUNT", integerAmount ? kftInteger : kftFloat);
        quortest::AddField(fields, "PRICE", kftCurrency);
        quortest::AddField(fields, "QTY", kftInteger);
        TKVXIndexDefs indexes;
        indexes.Add()->Name = "IX_LN_HEAD";
        indexes.Items(0)->SetColumns({"HEAD_ID"}, {"ASC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void AddLines(std::mt19937& random, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string head = random() % 15 == 0 ? "null" : std::to_string(random() % 45);
            RowsOrError("insert into LN (HEAD_ID, ITEM, AMOUNT, PRICE, QTY) values (" + head + ", " + Text(random) +
                        ", " + Number(random) + ", " + Number(random) + ", " +
                        (random() % 8 ? std::to_string(random() % 5) : "null") + ")");
        }
    }

    // A round of the other process: lines added and removed; the lines table made again with
    // the amount as an integer (odd rounds) or as it was (rounds 2, 6).
    void Change(uint32_t round) {
        std::mt19937 random(round);
        if (round % 2 == 1 || round % 4 == 2) {
            NewCursor("db", "LN", false)->DeleteTable();
            MakeLines(round % 2 == 1);
            AddLines(random, 250);
        }
        AddLines(random, 40);
        RowsOrError("delete from LN where QTY = " + std::to_string(round % 5));
    }

    static std::string Pick(std::mt19937& random, const std::vector<std::string>& from) {
        return from[random() % from.size()];
    }

    std::string RandomStatement(std::mt19937& random) {
        static const std::vector<std::string> keys{"HD.MON", "HD.CUST", "LN.ITEM", "LN.QTY", "HD.RATE", "LN.HEAD_ID"};
        static const std::vector<std::string> aggregates{
            "sum(AMOUNT)", "sum(PRICE)", "count(*)", "count(ITEM)", "avg(AMOUNT)", "avg(PRICE)", "min(ITEM)",
            "max(CUST)", "min(AMOUNT)", "max(PRICE)", "sum(AMOUNT * QTY)", "sum(RATE) + count(*)", "sum(QTY)",
            "max(HD.ID)"};
        std::vector<std::string> group;
        const size_t n = 1 + random() % 2;
        while (group.size() < n) {
            const std::string k = Pick(random, keys);
            if (std::find(group.begin(), group.end(), k) == group.end()) group.push_back(k);
        }
        std::vector<std::string> shown;
        for (const std::string& k : group)
            if (random() % 5) shown.push_back(k);
        if (random() % 7 == 0) shown.push_back(group.front() + " || 'x' as GX");
        const size_t count = 1 + random() % 3;
        for (size_t a = 0; a < count; ++a) shown.push_back(Pick(random, aggregates) + " as A" + std::to_string(a));
        if (random() % 20 == 0) shown.push_back("LN.PRICE");  // not grouped: refused the same way
        if (random() % 15 == 0) shown.push_back("sum(CUST) as BAD");  // raises on the first row
        std::shuffle(shown.begin(), shown.end(), random);
        std::string list;
        for (const std::string& s : shown) list += (list.empty() ? "" : ", ") + s;
        std::string sql = std::string("select ") + (random() % 8 == 0 ? "distinct " : "") + list + " from ";
        switch (random() % 6) {
        case 0: sql += "HD left outer join LN on HD.ID = LN.HEAD_ID"; break;
        case 1: sql += "LN left outer join HD on LN.HEAD_ID = HD.ID"; break;
        case 2: sql += "HD, LN where HD.ID = LN.HEAD_ID and LN.QTY > " + std::to_string(random() % 3); break;
        // A condition on both sides: tested on the joined rows.
        case 3: sql += "HD, LN where HD.ID = LN.HEAD_ID and LN.QTY * 3 < HD.MON"; break;
        default: sql += "HD inner join LN on HD.ID = LN.HEAD_ID"; break;
        }
        std::string by;
        for (const std::string& k : group) by += (by.empty() ? "" : ", ") + k;
        sql += " group by " + by;
        switch (random() % 6) {
        case 0: sql += " having count(*) > 2"; break;
        case 1: sql += " having sum(QTY) > 3"; break;
        case 2: sql += " having " + group.front() + " is not null"; break;
        default: break;
        }
        if (random() % 3 == 0) sql += " order by A0 desc";
        return sql;
    }

    // The statement with the input written whole, then read as it comes; the outcomes equal.
    void Compare(const std::string& sql, const std::string& where) {
        TKVXAOGroupBy::WriteGroupInputWhole = true;
        const std::vector<Row> whole = Outcome(sql);
        TKVXAOGroupBy::WriteGroupInputWhole = false;
        const std::vector<Row> streamed = Outcome(sql);
        ASSERT_EQ(streamed, whole) << sql << " " << where;
        ++(IsError(whole) ? errors_ : answered_);
    }

    int32_t answered_ = 0, errors_ = 0;
};

TEST_F(GroupStreamTest, GroupingReadingItsInputAsItComesGivesWhatTheWrittenInputGives) {
    auto other = StartChangingProcess([&](uint32_t round) { Change(round); });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random(2568);
    {
        auto cursor = NewCursor("db", "HD", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "MON", kftInteger);
        quortest::AddField(fields, "CUST", kftString, 10);
        quortest::AddField(fields, "RATE", kftFloat);
        TKVXIndexDefs indexes;
        TKVXIndexDef* key = indexes.Add();
        key->Name = "PK_HD";
        key->SetColumns({"ID"}, {"ASC"}, {"CASE"});
        key->Unique = 1;
        key->Primary = 1;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        for (int32_t id = 0; id < 40; ++id)
            RowsOrError("insert into HD (ID, MON, CUST, RATE) values (" + std::to_string(id) + ", " +
                        (random() % 8 ? std::to_string(1 + random() % 12) : "null") + ", " + Text(random) + ", " +
                        Number(random) + ")");
    }
    MakeLines(false);
    AddLines(random, 400);
    const int64_t streamedBefore = TKVXAOGroupBy::StreamedCount;
    for (int32_t round = 1; round <= 6; ++round) {
        for (int32_t q = 0; q < 30; ++q) Compare(RandomStatement(random), "round " + std::to_string(round));
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    const int64_t streamed = TKVXAOGroupBy::StreamedCount - streamedBefore;
    EXPECT_GT(streamed, 60) << "groupings should have read their input as it came";
    EXPECT_GT(answered_, 120);
    EXPECT_GT(errors_, 5);

    // Fixed shapes: the monthly sum, keys equal in value with other bytes, every aggregate at
    // once, a grouping over a derived table, over a derived grouping, and an empty input.
    for (const char* sql : {
             "select MON, sum(AMOUNT) from HD inner join LN on HD.ID = LN.HEAD_ID group by MON",
             "select CUST, count(*), sum(AMOUNT), avg(PRICE), min(ITEM), max(ITEM), sum(PRICE) from HD left outer "
             "join LN on HD.ID = LN.HEAD_ID group by CUST order by 3",
             "select K, sum(A) from (select HD.MON as K, AMOUNT as A from HD, LN where HD.ID = LN.HEAD_ID) X "
             "group by K",
             "select C, count(*) from (select CUST as C, count(*) as N from HD, LN where HD.ID = LN.HEAD_ID group "
             "by CUST, MONTH) X group by C",
             "select MON, sum(AMOUNT) from HD, LN where HD.ID = LN.HEAD_ID and QTY > 100 group by MON",
             "select K, sum(A), count(*) from (select HD.MON as K, AMOUNT as A, QTY as Q from HD, LN where HD.ID = "
             "LN.HEAD_ID) X where Q > 1 group by K",
             "select MON + 1, sum(AMOUNT) from HD, LN where HD.ID = LN.HEAD_ID group by MON",
             "select MON, sum(AMOUNT) from HD, LN where HD.ID = LN.HEAD_ID group by MON having min(ITEM) > 'a'",
         })
        Compare(sql, "fixed");

    // Past a tiny memory limit the grouping writes its input whole midway and hashes no more.
    TKVXAOGroupBy::HashMemoryLimit = 200;
    const int64_t gaveWay = TKVXAOGroupBy::GaveWayCount;
    for (int32_t q = 0; q < 20; ++q) Compare(RandomStatement(random), "over the limit");
    EXPECT_GT(TKVXAOGroupBy::GaveWayCount - gaveWay, 10);
    std::printf("answered %d, errors %d, streamed %lld\n", answered_, errors_, static_cast<long long>(streamed));
}

} // namespace
