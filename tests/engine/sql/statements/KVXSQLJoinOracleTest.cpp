// Join inputs sorted in memory against the way before (each input put in key order by an index:
// a stored one, or a temporary one made for the join): on random tables with text keys that
// differ in case, trailing blanks, a control character and past the twentieth character,
// integer, float and null keys, many-to-many keys and deleted and re-added rows, random inner,
// left, right and full joins (comma joins on WHERE equalities, ON conditions beyond the keys,
// multi-column keys, self-joins, derived tables, three-table chains, lookups through a unique
// index) under WHERE, GROUP BY, ORDER BY, DISTINCT and TOP give the same column names and types,
// the same rows in the same order and the same errors, each way with the rows streamed and with
// the join's rows listed by record ids first. A tiny memory limit makes every listing give way to
// the index midway where no temporary file may be made, and spill its runs and copies to files
// where one may; the outcomes are counted so that none goes untested. The way before also
// reads join keys, fields and SUBSTRING's pieces as before they were read directly, and reads
// every row a join goes back to again by record id rather than standing on a copy of it.
#include "SqlDataSupport.h"

#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/sql/plan/KVXSpilledCopies.h"
#include "engine/storage/base/KVXRuntime.h"
#include "platform/os/Collation.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>

using namespace sqltest;

namespace {


class JoinOracleTest : public SqlTest {
protected:
    ~JoinOracleTest() override {
        TKVXAOJoin::SortInputsByIndexes = false;
        TKVXAOJoin::JoinByRecordIds = false;
        TKVXAOJoin::SeekLookedUpFirst = false;
        TKVXAOJoin::ReadListedRowsAgain = false;
        TKVXAOJoin::ListedRecordsLimit = size_t{4} << 20;
        TKVXAOJoin::ListMemoryLimit = size_t{64} << 20;
        TKVXSpilledCopies::ChunkBytesForTests = 0;
        TKVXRuntime::Current().DisableTempFiles = false;
        TKVXAO::OrderByIndexes = false;
        TKVXListedOrder::SortsThroughComparison = false;
        TKVXListedOrder::KeepsValuesWhole = false;
        SetReadingBefore(false);
    }


    // The statement with its inputs ordered by indexes, then sorted in memory; streamed and by
    // record ids.
    void Compare(const std::string& sql) {
        for (const bool byIds : {false, true}) {
            TKVXAOJoin::JoinByRecordIds = byIds;
            // The way before throughout: inputs and orders through indexes, the looked-up table
            // taken to its first row.
            TKVXAOJoin::SortInputsByIndexes = true;
            TKVXAO::OrderByIndexes = true;
            TKVXAOJoin::SeekLookedUpFirst = true;
            TKVXAOJoin::ReadListedRowsAgain = true;
            SetReadingBefore(true);
            const Outcome indexed = RunOutcome(sql);
            TKVXAOJoin::SortInputsByIndexes = false;
            TKVXAO::OrderByIndexes = false;
            TKVXAOJoin::SeekLookedUpFirst = false;
            TKVXAOJoin::ReadListedRowsAgain = false;
            SetReadingBefore(false);
            const int64_t listed = TKVXAOJoin::ListedCount;
            const Outcome sorted = RunOutcome(sql);
            EXPECT_EQ(sorted, indexed) << sql << (byIds ? " (by record ids)" : "") << " listed "
                                       << TKVXAOJoin::ListedCount - listed << "\n  indexed:" << Describe(indexed)
                                       << "\n  sorted: " << Describe(sorted);
            if (throughComparison_) {
                TKVXListedOrder::SortsThroughComparison = true;
                const Outcome compared = RunOutcome(sql);
                TKVXListedOrder::SortsThroughComparison = false;
                EXPECT_EQ(sorted, compared) << sql << (byIds ? " (by record ids)" : "") << "\n  compared:"
                                            << Describe(compared) << "\n  sorted:  " << Describe(sorted);
            }
            if (!byIds) ++(indexed.error == 0 ? answered_ : failed_);
            if (!byIds) rows_ += static_cast<int64_t>(indexed.rows.size());
        }
        TKVXAOJoin::JoinByRecordIds = false;
    }

    // Compare also runs the statement with every listing sorted by comparing values pair by pair.
    bool throughComparison_ = false;
    // Rows the statements compared gave.
    int64_t rows_ = 0;

    void MakeTable(const char* name, bool uniqueId, bool indexS, bool indexSN = false) {
        if (Db("db").TableExists(name)) NewCursor("db", name, false)->DeleteTable();
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "S", kftString, 30);
        quortest::AddField(fields, "N", kftInteger);
        quortest::AddField(fields, "F", kftFloat);
        quortest::AddField(fields, "T", kftString, 6);
        TKVXIndexDefs indexes;
        if (uniqueId) {
            TKVXIndexDef* index = indexes.Add();
            index->Name = std::string("PK_") + name;
            index->SetColumns({"ID"}, {"ASC"}, {"CASE"});
            index->Unique = 1;
            index->Primary = 1;
        }
        if (indexS) {
            TKVXIndexDef* index = indexes.Add();
            index->Name = std::string("IX_S_") + name;
            index->SetColumns({"S"}, {"ASC"}, {"CASE"});
            index = indexes.Add();
            index->Name = std::string("IX_N_") + name;
            index->SetColumns({"N"}, {"ASC"}, {"CASE"});
        }
        if (indexSN) {
            // An index that starts with a key column orders by it, its further column breaking ties.
            TKVXIndexDef* index = indexes.Add();
            index->Name = std::string("IX_SN_") + name;
            index->SetColumns({"S", "N"}, {"ASC", "DESC"}, {"CASE", "CASE"});
        }
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    void AddRows(std::mt19937& random, const char* name, int32_t rows, int32_t firstId, int32_t keys) {
        TKVXPlanTable t(NewCursor("db", name, false), "db", false);
        t.Open();
        static const double floats[] = {0.1, 0.2, 1.0 / 3, 2.5, -0.7, 0.0, -0.0, 1.0, 2.0};
        for (int32_t i = 0; i < rows; ++i) {
            t.BeginAppend();
            TKVXVariant id, s, n, f, tt;
            id.SetAsInteger(firstId + i);
            if (random() % 9) s.VariantFromString(kTexts[random() % (keys < 10 ? 8 : kTexts.size())]);
            if (random() % 7) n.SetAsInteger(static_cast<int32_t>(random() % keys) - 3);
            if (random() % 6) f.SetAsDouble(floats[random() % std::size(floats)]);
            // Mostly digits (a cast converts them); now and then a text that does not.
            tt.VariantFromString(random() % 25 ? std::to_string(random() % 5) : "x");
            TKVXVariant* values[] = {&id, &s, &n, &f, &tt};
            for (int32_t c = 0; c < 5; ++c) t.SetValue(*values[c], c);
            t.Post(false);
        }
    }

    // A(ID unique, S and N indexed), B (no index), C(ID unique, S and N indexed together).
    void MakeTables(std::mt19937& random, int32_t rows) {
        MakeTable("A", true, true);
        MakeTable("B", false, false);
        MakeTable("C", true, false, true);
        AddRows(random, "A", rows, 0, 14);
        AddRows(random, "B", rows * 2 / 3, 0, 14);
        AddRows(random, "C", rows / 2, 0, 8);
    }

    std::string Pick(std::mt19937& random, const std::vector<std::string>& from) {
        return from[random() % from.size()];
    }

    std::string RandomStatement(std::mt19937& random) {
        static const std::vector<std::string> sources{"A", "B", "C", "(select ID, S, N, F, T from B where N <> 1) D",
                                                      "(select S, N, count(*) as F, min(T) as T, max(ID) as ID from A group by S, N) G"};
        auto name = [](const std::string& source) {
            const size_t space = source.rfind(' ');
            return space == std::string::npos ? source : source.substr(space + 1);
        };
        std::string left = Pick(random, sources), right = Pick(random, sources);
        std::string l = name(left), r = name(right);
        if (l == r) {
            // A self-join: the second under an alias of its own.
            if (right.front() == '(') right = right.substr(0, right.rfind(' ')) + " R2";
            else right += " R2";
            r = "R2";
        }
        // The keys: one or two pairs, now and then of other types.
        std::vector<std::pair<std::string, std::string>> keys;
        static const std::vector<std::pair<std::string, std::string>> pairs{
            {"S", "S"}, {"N", "N"}, {"N", "N"}, {"S", "S"}, {"F", "F"}, {"ID", "N"}, {"N", "F"}, {"T", "S"}, {"S", "N"}};
        keys.push_back(pairs[random() % pairs.size()]);
        if (random() % 3 == 0) keys.push_back(pairs[random() % 5]);
        std::string on;
        for (const auto& [a, b] : keys) on += (on.empty() ? "" : " and ") + l + "." + a + " = " + r + "." + b;
        const int32_t kind = static_cast<int32_t>(random() % 6);
        std::string from, where;
        switch (kind) {
        case 0: from = left + ", " + right; where = on; break;
        case 1: from = left + " inner join " + right + " on " + on; break;
        case 2: from = left + " left outer join " + right + " on " + on; break;
        case 3: from = left + " right outer join " + right + " on " + on; break;
        case 4: from = left + " full outer join " + right + " on " + on; break;
        default: {
            // A chain of three: C joined on as well.
            const std::string third = l == "C" || r == "C" ? "A X3" : "C";
            const std::string t = third == "C" ? "C" : "X3";
            from = left + ", " + right + ", " + third;
            where = on + " and " + t + ".ID = " + l + "." + Pick(random, {"ID", "N"});
            break;
        }
        }
        if (kind >= 2 && kind <= 4 && random() % 3 == 0) from += " and " + l + ".F " + Pick(random, {"<", ">=", "<>"}) + " " + r + ".F";
        // Conditions on the sides' own columns (the filtered side is sorted), one of which may fail.
        switch (random() % 7) {
        case 0: where += (where.empty() ? "" : " and ") + l + ".N > 0"; break;
        case 1: where += (where.empty() ? "" : " and ") + r + ".S >= 'b'"; break;
        case 2: where += (where.empty() ? "" : " and ") + l + ".ID < " + std::to_string(40 + random() % 60); break;
        case 3: where += (where.empty() ? "" : " and ") + std::string("cast(") + l + ".T as integer) > 2"; break;
        case 4: where += (where.empty() ? "" : " and ") + std::string("cast(") + r + ".T as integer) < 3 and cast(" + l + ".T as integer) > 0"; break;
        case 5: where += (where.empty() ? "" : " and ") + std::string("substring(") + l + ".S from 2 for 1) <> substring(" + r + ".S from 0)"; break;
        default: break;
        }
        std::string list;
        const int32_t shape = static_cast<int32_t>(random() % 6);
        std::string sql = "select ";
        if (random() % 6 == 0) sql += "top " + std::to_string(1 + random() % 20) + " ";
        switch (shape) {
        case 0: sql += "count(*), sum(" + l + ".N), min(" + r + ".S)"; break;
        case 1: sql += l + ".S, count(*), max(" + r + ".F)"; break;
        case 2: sql += "distinct " + l + ".N, " + r + ".S"; break;
        case 3: sql += "*"; break;
        default: sql += l + ".ID, " + l + ".S, " + r + ".ID, " + r + ".N, " + r + ".S, " + l + ".F * 2 as FF"; break;
        }
        sql += " from " + from;
        if (!where.empty()) sql += " where " + where;
        if (shape == 0 && random() % 2) sql += " group by " + l + ".N";
        if (shape == 1) sql += " group by " + l + ".S";
        if (shape >= 3 && random() % 3 == 0) sql += " order by " + l + ".N";
        return sql;
    }

    // Texts equal under no comparison but close: case, trailing blanks, a control character,
    // Thai, and long texts that differ only past the twentieth character.
    static inline const std::vector<std::string> kTexts{
        "a", "A", "b", "a ", "", "ก", "B", "ab", "\x01" "a", "กา",
        "abcdefghijklmnopqrstuvwx1", "abcdefghijklmnopqrstuvwx0", "ABCDEFGHIJKLMNOPQRSTUVWX0", "abcdefghijklmnopqrst",
        "P001", "P01", "P1", "P10", "p1", "9Z", "ZZ9", "IV0012", "iv0012", "0012"};
    int32_t answered_ = 0;
    int32_t failed_ = 0;
};

TEST_F(JoinOracleTest, SortedInputsGiveWhatIndexesGive) {
    std::mt19937 random(4545);
    const int64_t listedBefore = TKVXAOJoin::ListedCount, gaveWayBefore = TKVXAOJoin::GaveWayCount;
    for (int32_t table = 0; table < 4; ++table) {
        MakeTables(random, 60 + table * 40);
        if (table % 2 == 1) {
            // Freed places taken again: a table's order is no longer the order rows came in.
            Sql("delete from B where ID - (ID / 3) * 3 = 0");
            Sql("delete from A where ID - (ID / 4) * 4 = 1");
            AddRows(random, "B", 30, 1000, 14);
            AddRows(random, "A", 20, 1000, 14);
        }
        for (int32_t q = 0; q < 50; ++q) Compare(RandomStatement(random));
    }
    const int64_t errorsBefore = TKVXAOJoin::GaveWayCount - gaveWayBefore;
    // A limit no listing stays under: without temporary files every one gives way after a row
    // or two; with them every one is sorted in runs of a row or two, spilled and merged, and its
    // records' copies are spilled too.
    TKVXAOJoin::ListMemoryLimit = 100;
    TKVXRuntime::Current().DisableTempFiles = true;
    for (int32_t q = 0; q < 30; ++q) Compare(RandomStatement(random));
    TKVXRuntime::Current().DisableTempFiles = false;
    const int64_t merged = TKVXListedOrder::Merged, spilled = TKVXAOJoin::SpilledListings;
    TKVXAOJoin::ListedRecordsLimit = 200;
    TKVXSpilledCopies::ChunkBytesForTests = 300;
    for (int32_t q = 0; q < 30; ++q) Compare(RandomStatement(random));
    EXPECT_GT(TKVXListedOrder::Merged - merged, 20);
    EXPECT_GT(TKVXAOJoin::SpilledListings - spilled, 20);
    EXPECT_GT(answered_, 120);
    EXPECT_GT(TKVXAOJoin::ListedCount - listedBefore, 150);
    EXPECT_GT(TKVXAOJoin::GaveWayCount - gaveWayBefore - errorsBefore, 20);
    EXPECT_GT(failed_, 10);
    std::printf("failed %d, answered %d, listed %lld, gave way on errors %lld, over the limit %lld\n", failed_, answered_,
                static_cast<long long>(TKVXAOJoin::ListedCount - listedBefore), static_cast<long long>(errorsBefore),
                static_cast<long long>(TKVXAOJoin::GaveWayCount - gaveWayBefore - errorsBefore));
}

// Joins of inputs of some hundreds of rows (sorted by a radix sort of their keys' words) and of
// fewer (grouped, filtered), against inputs ordered by indexes and against listings sorted by
// comparing values: whole-number keys with nulls, many ties and numbers near the ends of their
// type, floating-point keys with minus zero, texts of codes (their bytes decide), Thai and
// mixed-case texts (compared through the collation), keys of two columns, random inner, left,
// right and full joins; in memory, and with a tiny memory limit that spills each listing in runs.
TEST_F(JoinOracleTest, ListingsOfManyRowsByWordsGiveWhatIndexesGive) {
    std::mt19937 random(808);
    MakeTables(random, 600);
    for (const char* name : {"A", "B"}) {
        const std::string t(name);
        Sql("update " + t + " set N = N * 150000000 where ID - (ID / 5) * 5 = 0");
        Sql("update " + t + " set N = -2147483647 where ID - (ID / 23) * 23 = 4");
    }
    // Codes in B's and C's texts: digits and capitals only.
    for (const char* name : {"B", "C"}) {
        const std::string t(name);
        Sql("update " + t + " set S = 'IV' + T + T");
        Sql("update " + t + " set S = 'P9' where T = 'x'");
    }
    throughComparison_ = true;
    const int64_t byWords = TKVXListedOrder::ByWords, merged = TKVXListedOrder::Merged;
    for (int32_t q = 0; q < 30; ++q) Compare(RandomStatement(random));
    const int64_t inMemory = TKVXListedOrder::ByWords - byWords;
    TKVXAOJoin::ListMemoryLimit = 3000;
    TKVXAOJoin::ListedRecordsLimit = 2000;
    TKVXSpilledCopies::ChunkBytesForTests = 700;
    for (int32_t q = 0; q < 15; ++q) Compare(RandomStatement(random));
    throughComparison_ = false;
    std::printf("answered %d, failed %d, by words in memory %lld, merged %lld, rows %lld\n", answered_, failed_,
                static_cast<long long>(inMemory), static_cast<long long>(TKVXListedOrder::Merged - merged),
                static_cast<long long>(rows_));
    EXPECT_GT(inMemory, 20);
    EXPECT_GT(TKVXListedOrder::Merged - merged, 5);
    EXPECT_GT(answered_, 30);
}

// Listings put in order by their values' words (whole numbers, dates, floating-point numbers,
// texts whose bytes decide) against comparing the values pair by pair, on one table of every
// kind of column: nulls, negative numbers and the ends of each type's range, minus zero and
// infinities, Thai, mixed-case, blank-padded texts and texts past their heads, values of few
// kinds (many ties) and of many; columns alone and together, each way up; listings of no row,
// of a few and of many (a radix sort), read in record order and along an index (record ids out
// of order), rows that come in order already, and runs spilled and merged. The same ids in the
// same order, each id at its row's place among the rows as read; where a column's values do
// not all have words, the listing is sorted by comparing them. Values kept packed (nulls and
// numbers, turned into values at the first that is neither) give what values kept whole give,
// sorted by words and by comparing.
TEST_F(JoinOracleTest, ListingsByWordsGiveTheOrderOfComparingValues) {
    enum Field { kId, kSmall, kWhole, kLarge, kFloat, kDate, kCode, kText, kFields };
    {
        auto cursor = NewCursor("db", "W", false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "I16", kftSmallInt);
        quortest::AddField(fields, "I32", kftInteger);
        quortest::AddField(fields, "I64", kftLargeInt);
        quortest::AddField(fields, "F", kftFloat);
        quortest::AddField(fields, "D", kftDate);
        quortest::AddField(fields, "CODE", kftString, 20);
        quortest::AddField(fields, "T", kftString, 30);
        TKVXIndexDefs indexes;
        TKVXIndexDef* index = indexes.Add();
        index->Name = "IX_W_D";
        index->SetColumns({"D"}, {"DESC"}, {"CASE"});
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }
    // Values of each column: `wide` picks from many, otherwise from a few; `odd` lets in values
    // that have no word (a float that is not a number, texts compared through the collation or
    // longer than their heads, whole numbers of the whole range beside a null).
    static const std::vector<std::string> codes{"P001", "P01", "P1", "P10", "IV0012", "0012", "9Z", "ZZ9", "",
                                                "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNO9", "P0010"};
    static const std::vector<std::string> texts{"a", "A", "a ", "ก", "กา", "ab", "B", "abcdefghijklmnopqrstuvwx1",
                                                "abcdefghijklmnopqrstuvwx0", "p1", "P1"};
    const auto fill = [&](std::mt19937& random, int32_t rows, bool wide, bool odd, bool ascending) {
        Sql("delete from W");
        TKVXPlanTable t(NewCursor("db", "W", false), "db", false);
        t.Open();
        const auto pick = [&](int64_t few, int64_t many) {
            return static_cast<int64_t>(random() % static_cast<uint64_t>(wide ? many : few));
        };
        for (int32_t i = 0; i < rows; ++i) {
            TKVXVariant v[kFields];
            v[kId].SetAsInteger(i);
            const bool nulls = random() % 8 == 0;
            if (ascending) {
                // Rows appended in key order: the listing finds them in order.
                v[kSmall].SetAsSmallInt(static_cast<int16_t>(i / 3 - 500));
                v[kWhole].SetAsInteger(i / 2);
            } else {
                // Now and then the ends of the type's range.
                if (!nulls) {
                    const bool end = random() % 3 == 0;
                    v[kSmall].SetAsSmallInt(static_cast<int16_t>(end ? (random() % 2 ? -32768 : 32767)
                                                                     : pick(5, 60000) - 30000));
                }
                if (random() % 7) {
                    const bool end = random() % 5 == 0;
                    v[kWhole].SetAsInteger(static_cast<int32_t>(end ? (random() % 2 ? INT32_MIN : INT32_MAX)
                                                                    : pick(7, 4000000000) - 2000000000));
                }
            }
            const int64_t ends[] = {INT64_MIN, INT64_MAX, -1, 0};
            // Both ends of the range beside a null only where odd values may be.
            if (!odd || random() % 9 != 0) {
                const bool end = random() % 4 == 0;
                v[kLarge].SetAsInt64(end ? ends[random() % (odd ? 4 : 3) + (odd ? 0 : 1)]
                                         : pick(6, 1 << 30) * 1000003 - (int64_t{1} << 45));
            }
            static const double floats[] = {0.0, -0.0, 1.0 / 3, -2.5, 1e300, -1e-300, HUGE_VAL, -HUGE_VAL, 7.0};
            if (random() % 6) {
                if (odd && random() % 50 == 0) v[kFloat].SetAsDouble(std::nan(""));
                else if (wide) v[kFloat].SetAsDouble(static_cast<double>(pick(1, 100000)) / 7 - 5000);
                else v[kFloat].SetAsDouble(floats[random() % std::size(floats)]);
            }
            if (random() % 5) v[kDate].SetAsDate(static_cast<int32_t>(730000 + pick(4, 3000)));
            if (random() % 6) {
                if (odd) v[kCode].VariantFromString(codes[random() % codes.size()]);
                else v[kCode].VariantFromString(codes[random() % 9] + (wide ? std::to_string(pick(1, 500)) : ""));
            }
            if (random() % 6) v[kText].VariantFromString(texts[random() % texts.size()]);
            t.BeginAppend();
            for (int32_t c = 0; c < kFields; ++c) t.SetValue(v[c], c);
            t.Post(false);
        }
    };
    struct Case {
        std::vector<int32_t> fields;
        std::vector<bool> descending;
        bool caseBlind;
        // Every column's values have words (unless the table holds odd values).
        bool words;
    };
    const std::vector<Case> cases{
        {{kWhole}, {false}, false, true},
        {{kSmall}, {true}, false, true},
        {{kLarge}, {false}, false, true},
        {{kFloat}, {false}, false, true},
        {{kFloat}, {true}, false, true},
        {{kDate, kWhole}, {false, true}, false, true},
        {{kCode}, {false}, false, true},
        {{kCode, kSmall}, {true, false}, false, true},
        {{kSmall, kCode, kLarge}, {false, false, true}, false, true},
        {{kWhole, kFloat, kDate}, {true, true, false}, false, true},
        {{kText}, {false}, false, false},
        {{kCode}, {false}, true, false},
        {{kWhole, kText}, {false, true}, false, false},
    };
    std::mt19937 random(2024);
    int64_t compared = 0, radix = 0, inOrder = 0, alongIndex = 0, merged = 0;
    for (const int32_t rows : {0, 1, 9, 255, 256, 1500})
        for (const bool wide : {false, true})
            for (const bool odd : {false, true})
                for (const bool ascending : {false, true}) {
                    if (ascending && (odd || wide)) continue;
                    fill(random, rows, wide, odd, ascending);
                    for (const Case& c : cases)
                        for (const bool byIndex : {false, true})
                            for (const bool spill : {false, true}) {
                                TKVXPlanTable table(NewCursor("db", "W", false), "db", false);
                                table.Open();
                                if (byIndex) table.Cursor().SetIndexName("IX_W_D");
                                std::vector<TKVXOrderColumn> columns;
                                for (size_t k = 0; k < c.fields.size(); ++k)
                                    columns.push_back({c.descending[k], c.caseBlind, c.fields[k] >= kCode});
                                const auto read = [&](size_t k, TKVXVariant& value) {
                                    table.GetValue(value, c.fields[k]);
                                };
                                // The rows as read, and the listings of both ways.
                                std::vector<KVXRecordId> asRead;
                                for (table.First(); !table.Eof(); table.Next()) asRead.push_back(table.RecordId());
                                const size_t limit = spill ? 400 : size_t{64} << 20;
                                std::vector<KVXRecordId> before, after;
                                std::vector<uint32_t> places;
                                TKVXListedOrder::SortsThroughComparison = true;
                                TKVXListedOrder::KeepsValuesWhole = true;
                                ASSERT_TRUE(table.ListInOrder(columns, read, limit, before, false, spill));
                                TKVXListedOrder::KeepsValuesWhole = false;
                                // Values kept packed, then compared as values.
                                std::vector<KVXRecordId> comparedPacked;
                                ASSERT_TRUE(table.ListInOrder(columns, read, limit, comparedPacked, false, spill));
                                TKVXListedOrder::SortsThroughComparison = false;
                                const int64_t byWords = TKVXListedOrder::ByWords, sorted = TKVXListedOrder::Sorted,
                                              runs = TKVXListedOrder::Merged;
                                ASSERT_TRUE(table.ListInOrder(columns, read, limit, after, false, spill, &places));
                                const std::string where =
                                    "case " + std::to_string(&c - cases.data()) + ", rows " + std::to_string(rows) +
                                    ", wide " + std::to_string(wide) + ", odd " + std::to_string(odd) +
                                    ", along the index " + std::to_string(byIndex) + ", spilled " +
                                    std::to_string(spill);
                                ASSERT_EQ(after, before) << where;
                                ASSERT_EQ(comparedPacked, before) << where;
                                ASSERT_EQ(before.size(), asRead.size()) << where;
                                ++compared;
                                const bool wasMerged = TKVXListedOrder::Merged > runs;
                                merged += wasMerged;
                                ASSERT_EQ(places.size(), after.size()) << where;
                                for (size_t i = 0; i < places.size(); ++i)
                                    ASSERT_EQ(asRead[places[i]], after[i]) << where << ", place " << i;
                                // Every column of words, where the table holds no odd value (a
                                // spilled run of a few rows may have them all the same).
                                if (rows > 9 && !odd && !spill) {
                                    EXPECT_EQ(TKVXListedOrder::ByWords > byWords, c.words) << where;
                                }
                                if (c.words && !odd && !wasMerged && rows >= 256) {
                                    radix += TKVXListedOrder::Sorted > sorted;
                                    inOrder += TKVXListedOrder::Sorted == sorted;
                                }
                                alongIndex += byIndex && rows > 9;
                            }
                }
    TKVXListedOrder::SortsThroughComparison = false;
    EXPECT_GT(compared, 1000);
    EXPECT_GT(radix, 20);
    EXPECT_GT(inOrder, 0);
    EXPECT_GT(merged, 100);
    EXPECT_GT(alongIndex, 100);
}

// Keys of digits and letters of one case are sorted by their bytes: the collation orders such
// texts so.
TEST(JoinKeyOrder, TextsOfDigitsAndLettersOfOneCaseOrderAsTheirBytes) {
    std::mt19937 random(12);
    for (const char* alphabet : {"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "0123456789abcdefghijklmnopqrstuvwxyz", "09AZ",
                                 "09az"}) {
        const std::string letters(alphabet);
        auto text = [&] {
            std::string t(random() % 6, ' ');
            for (char& c : t) c = letters[random() % letters.size()];
            return t;
        };
        for (int32_t i = 0; i < 20000; ++i) {
            const std::string a = text(), b = random() % 4 ? text() : a.substr(0, random() % (a.size() + 1));
            const int bytes = a.compare(b);
            const int collated = os::CollateCompare(a, b, false);
            ASSERT_EQ((bytes > 0) - (bytes < 0), (collated > 0) - (collated < 0)) << "'" << a << "' '" << b << "'";
        }
    }
}

// Fixed shapes the random ones may miss: an empty side, every row of one key, nulls on both
// sides of an outer join, a lookup through the unique index, a join under UNION, and result
// names that clash.
TEST_F(JoinOracleTest, FixedShapes) {
    std::mt19937 random(9);
    MakeTables(random, 120);
    for (const char* sql : {
             "select * from A, B where A.S = B.S and B.ID < 0",
             "select A.ID, B.ID from A, B where A.T = B.T",
             "select A.ID, B.ID, A.S, B.S from A full outer join B on A.S = B.S and A.N = B.N",
             "select A.ID, B.ID from B left outer join A on B.N = A.ID where B.ID < 10",
             "select C.ID, B.ID from B, C where B.N = C.ID",
             "select A.S, B.S from A, B where A.S = B.S union select A.S, C.S from A, C where A.S = C.S",
             "select X.ID, Y.ID from A X, A Y where X.S = Y.S and X.N = Y.N order by X.S",
             "select A.ID, B.ID from A, B where A.S = B.N",
             // Result names that clash across three inputs.
             "select * from A, (select ID, N, S from B) D, C where A.ID = D.ID and C.ID = A.N",
         })
        Compare(sql);
}

// The report windows' shapes: three tables joined (and two by an outer join, whose missing side
// reads as nulls), a column made of SUBSTRINGs of joined texts (null where a text is), conditions
// on pieces of texts, and the rows put in order of the made column or of plain ones, each way up.
// The texts hold Thai, both cases, blanks and nulls.
TEST_F(JoinOracleTest, ReportShapes) {
    std::mt19937 random(77);
    MakeTables(random, 150);
    static const std::vector<std::string> froms{
        " from A, B, C where A.ID = B.N and B.ID = C.ID",
        " from B, A, C where B.S = A.S and C.ID = A.N",
        " from A left outer join B on A.N = B.N where A.ID < 90",
        " from B left outer join A on B.S = A.S where B.ID >= 0",
    };
    static const std::vector<std::string> made{
        "substring(A.S from 3 for 2)+substring(B.S from 1 for 2)+substring(A.T from 1 for 1)",
        "substring(B.S from 2 for 3)+A.T+substring(A.S from 1 for 1)",
        "A.S+B.S",
        "substring(A.S from 1 for 4)+substring(A.S from 5 for 30)",
    };
    static const std::vector<std::string> conditions{
        "", " and substring(A.S from 1 for 1) <> 'a'", " and substring(A.S from 1 for 2)+substring(B.S from 1 for 1) >= 'P'",
        " and (substring(B.S from 1 for 1) = 'P' or substring(B.S from 1 for 1) = 'ก')", " and A.S <> B.S"};
    static const std::vector<std::string> orders{" order by K", " order by K desc", " order by B.S", " order by A.N, K",
                                                 " order by A.S desc, B.ID", " order by A.F", ""};
    for (int32_t q = 0; q < 60; ++q) {
        const std::string sql = "select A.ID, B.ID, A.S, B.S, " + Pick(random, made) + " as K, B.F" +
                                Pick(random, froms) + Pick(random, conditions) + Pick(random, orders);
        Compare(sql);
    }
    EXPECT_GT(answered_, 50);
}

// A merge goes back to the rows of an equal-key group for each further left row of the key: from
// copies of them, past those by id without testing the right input's filter again (the rows
// passed it as the walk went through them), and so for the listed rows read again by id. Groups
// of about a hundred rows, filters on both inputs, inputs listed (their copies kept, or past the
// limit) and walked through indexes (whose walk goes on under the filter after the group): the
// rows of reading every row again and testing it, also when the statement runs a second time.
TEST_F(JoinOracleTest, GroupsGoneBackToGiveTheRowsOfReadingAgain) {
    std::mt19937 random(5);
    MakeTable("G", false, true);
    AddRows(random, "G", 400, 0, 4);
    const char* statements[] = {
        "select X.ID, Y.ID, Y.S from G X, G Y where X.N = Y.N and Y.ID - (Y.ID / 3) * 3 <> 0 and X.ID < 40",
        "select X.ID, Y.ID from G X left outer join G Y on X.N = Y.N and Y.F > 0.15 where X.ID < 30",
        "select X.ID, Y.ID, Y.T from G X inner join G Y on X.S = Y.S where Y.N <> 0 and X.ID < 60 order by Y.T, X.ID",
    };
    for (const bool byIndexes : {false, true})
        for (const size_t limit : {size_t{4} << 20, size_t{1000}})
            for (const char* sql : statements) {
                TKVXAOJoin::SortInputsByIndexes = byIndexes;
                TKVXAOJoin::ListedRecordsLimit = limit;
                TKVXAOJoin::ReadListedRowsAgain = true;
                const Outcome before = RunOutcome(sql);
                TKVXAOJoin::ReadListedRowsAgain = false;
                for (int32_t run = 0; run < 2; ++run)
                    EXPECT_EQ(RunOutcome(sql), before) << sql << " by indexes " << byIndexes << ", limit " << limit
                                                       << ", run " << run << "\n  before:" << Describe(before);
                EXPECT_EQ(before.error, 0) << sql << Describe(before);
                EXPECT_GT(before.rows.size(), 500u) << sql;
            }
}

// A join read by lookups into a table whose filter cannot fail starts without seeking that
// table's first row; one whose filter may fail (a cast, arithmetic, a conversion between types)
// still seeks it, so that the rows tested before the first passing one raise what they raised.
// The filters that pass no row make that walk test every row of the table, one of which holds a
// text the cast refuses.
TEST_F(JoinOracleTest, LookupsSeekTheLookedUpTableOnlyWhereItsFilterMayFail) {
    std::mt19937 random(31);
    MakeTables(random, 300);
    Sql("update A set T = 'x' where ID = 0");
    static const std::vector<std::string> filters{
        "A.S >= 'b'",
        "A.S = 'zz'",
        "substring(A.S from 1 for 2) + substring(A.T from 1 for 1) between 'a' and 'b'",
        "not (A.S is null) and (A.S < 'P' or A.N = 3)",
        "A.S || A.T = 'a1'",
        "A.S = 'zz' and A.F > 0.2",
        "A.N > 1000",
        "cast(A.T as integer) > 2",
        "cast(A.T as integer) > 2 and A.S = 'zz'",
        "A.N + 1 > 1000",
        "A.T > 2",
        "A.S = 'zz' and A.N * 1000000 * 1000000 > 0",
    };
    const int64_t skipped = TKVXAOJoin::LookedUpFirstSkipped;
    for (int32_t q = 0; q < 60; ++q) {
        const std::string filter = filters[random() % filters.size()];
        const std::string driving = "B.ID < " + std::to_string(1 + random() % 12);
        switch (random() % 3) {
        case 0: Compare("select B.ID, A.ID, A.S, A.T from B, A where B.N = A.ID and " + driving + " and " + filter); break;
        case 1:
            Compare("select A.ID, A.S, B.ID, B.S from A left outer join B on A.ID = B.N where " + driving + " and " +
                    filter + " order by B.S");
            break;
        default: Compare("select A.S, count(*) from B, A where B.N = A.ID and " + driving + " and " + filter + " group by A.S"); break;
        }
    }
    EXPECT_GT(TKVXAOJoin::LookedUpFirstSkipped - skipped, 15) << "lookups should have started without the seek";
    EXPECT_GT(failed_, 5) << "some filters should fail on the text the cast refuses";
}

// Lookups into a table whose primary or unique key refuses a second record of a key find the
// record by the index alone and then test the table's filter on it; searching with the filter
// gives the same names, types, rows, order and errors. Headers keyed by text (primary key) and
// by an integer (unique column), lines pointing at them, absent and null keys, deleted and
// re-added headers, date filters that pass a few headers, and a cast that refuses some headers'
// text; inner and left joins, GROUP BY, ORDER BY, UNION. A text key longer than its index keeps
// searches with the filter (the index holds only its start).
TEST_F(JoinOracleTest, LookupsOfOneRecordPerKeyTestTheFilterOnTheRecordFound) {
    std::mt19937 random(77);
    // A table of text columns (N: integer columns) whose keys are each a one-column index with
    // its primary (first) or unique key constraint.
    auto table = [this](const char* name, const std::vector<std::pair<std::string, int32_t>>& columns,
                        const std::vector<std::string>& keys) {
        TKVXFieldDefs fields;
        for (const auto& [column, size] : columns)
            quortest::AddField(fields, column, size ? kftString : kftInteger, size);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        for (size_t k = 0; k < keys.size(); ++k) {
            TKVXIndexDef* index = indexes.Add();
            index->Name = "IX_" + keys[k] + "_" + name;
            index->SetColumns({keys[k]}, {"ASC"}, {"CASE"});
            index->Unique = 1;
            index->Primary = k == 0 ? 1 : 0;
            TKVXConstraintDefUnique* constraint = k == 0 ? constraints.AddPrimary() : constraints.AddUnique();
            constraint->Name = "C_" + index->Name;
            constraint->TargetName = index->Name;
            TKVXConstraintColumn column;
            column.FieldName = keys[k];
            constraint->Columns.push_back(column);
        }
        NewCursor("db", name, false)->CreateTable(&fields, &indexes, &constraints);
    };
    table("H", {{"NO", 11}, {"D", 10}, {"K", 0}, {"T", 3}, {"W", 40}}, {"NO", "K"});
    table("L", {{"ID", 0}, {"NO", 11}, {"P", 5}, {"Q", 0}}, {});
    table("G", {{"W", 40}, {"D", 10}}, {"W"});
    auto no = [](int32_t n) { return "'IV" + std::to_string(100000000 + n) + "'"; };
    auto date = [&random] {
        return "'" + std::to_string(10 + random() % 18) + "/0" + std::to_string(1 + random() % 4) + "/2568'";
    };
    for (int32_t h = 0; h < 400; ++h) {
        const std::string k = h == 5 ? "null" : std::to_string(h * 3);
        const std::string t = h % 23 == 7 ? "'x'" : "'" + std::to_string(random() % 5) + "'";
        const std::string w = "'" + std::string(30, 'w') + std::to_string(h % 50) + "'";
        Sql("insert into H values (" + no(h) + ", " + date() + ", " + k + ", " + t + ", " +
            (h < 50 ? w : "null") + ")");
        if (h < 50) Sql("insert into G values (" + w + ", " + date() + ")");
    }
    Sql("delete from H where K > 1050 and K < 1080");
    Sql("insert into H values (" + no(1000) + ", '15/03/2568', 1060, '1', null)");
    for (int32_t l = 0; l < 600; ++l) {
        const int32_t h = static_cast<int32_t>(random() % 420);
        Sql("insert into L values (" + std::to_string(l) + ", " + (random() % 15 ? no(h) : "null") + ", 'P" +
            std::to_string(random() % 40) + "', " + (random() % 10 ? std::to_string(h * 3) : "null") + ")");
    }
    static const std::vector<std::string> filters{
        "substring(H.D from 7 for 4) + substring(H.D from 4 for 2) + substring(H.D from 1 for 2) between '25680301' "
        "and '25680331'",
        "H.D >= '20'",
        "H.T = '1' or H.T = '3'",
        "cast(H.T as integer) > 2",
        "H.K > 600",
    };
    int64_t answered = 0, failed = 0;
    auto compare = [&](const std::string& sql) {
        for (const bool byIds : {false, true}) {
            TKVXAOJoin::JoinByRecordIds = byIds;
            TKVXAOJoin::LookUpThroughFilter = true;
            const Outcome searched = RunOutcome(sql);
            TKVXAOJoin::LookUpThroughFilter = false;
            const Outcome found = RunOutcome(sql);
            EXPECT_EQ(found, searched) << sql << (byIds ? " (by record ids)" : "") << "\n  searched:"
                                       << Describe(searched) << "\n  found:   " << Describe(found);
            if (!byIds) ++(searched.error == 0 ? answered : failed);
        }
        TKVXAOJoin::JoinByRecordIds = false;
    };
    const int64_t alone = TKVXAOJoin::LookedUpByIndexAlone;
    for (int32_t q = 0; q < 40; ++q) {
        const std::string filter = filters[random() % filters.size()];
        const std::string p = "'P" + std::to_string(random() % 40) + "'";
        switch (random() % 5) {
        case 0: compare("select L.ID, H.NO, H.D, H.T from L, H where L.NO = H.NO and L.P = " + p + " and " + filter); break;
        case 1:
            compare("select H.NO, H.D, L.ID, L.P from H left outer join L on H.NO = L.NO where L.P = " + p + " and (" +
                    filter + ") order by H.D");
            break;
        case 2: compare("select H.T, count(*) from L, H where L.Q = H.K and L.P = " + p + " and " + filter + " group by H.T"); break;
        case 3:
            compare("select H.NO, L.ID from L, H where L.NO = H.NO and L.P = " + p + " and " + filter +
                    " union select H.NO, L.ID from L, H where L.Q = H.K and L.P = " + p + " and " + filter);
            break;
        default:
            // Every key of G starts alike for longer than its index keeps; the filter fails on
            // the first of them.
            compare("select G.W, H.NO from H, G where H.W = G.W and H.NO < " + no(10) + " and G.W > '" +
                    std::string(30, 'w') + "0'");
            break;
        }
    }
    EXPECT_GT(TKVXAOJoin::LookedUpByIndexAlone - alone, 100) << "lookups should have found their records by the index";
    EXPECT_GT(answered, 20);
    EXPECT_GT(failed, 0) << "the cast should refuse some headers' text";
}

// Plan names compare as their upper-cased bytes compare: every pair of bytes, alone and after
// an equal start (Thai bytes and other bytes above 127 included), and names of unequal lengths.
TEST(PlanNames, CompareAsTheirUpperCasedBytes) {
    auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    for (const std::string start : {"", "Inv_No", "\xA1\xB2_"})
        for (int32_t x = 0; x < 256; ++x)
            for (int32_t y = 0; y < 256; ++y) {
                const std::string a = start + static_cast<char>(x) + "a";
                const std::string b = start + static_cast<char>(y) + "A";
                ASSERT_EQ(KVXSameName(a, b), upper(a) == upper(b)) << x << " " << y << " after '" << start << "'";
            }
    EXPECT_FALSE(KVXSameName("PRO_NO", "PRO_NO1"));
    EXPECT_FALSE(KVXSameName("", "A"));
    EXPECT_TRUE(KVXSameName("", ""));
}

} // namespace
