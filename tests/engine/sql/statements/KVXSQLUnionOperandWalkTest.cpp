// The operands of a set operation (UNION, INTERSECT, EXCEPT, with and without ALL) whose results
// hold several rows have their record ids listed in key order and walked by the merge, and the
// merge compares the keys where they lie in the two rows' records; the way before made an index
// on each operand's result and compared copies of the values. Random statements over two tables
// give the same column names and types, the same rows in the same order and the same errors both
// ways: operands of plain SELECTs, of joins, with DISTINCT, nested set operations, ORDER BY of
// the whole, CORRESPONDING, and keys of types that cannot be compared with each other. Operands
// of no row or one row stay unordered exactly where a look for each key among all the operand's
// columns leaves them so.
//
// Texts differ in case, trailing blanks, a control character and Thai marks, and numbers and
// texts are null now and then, so that the listed order must be the index's exactly, ties going
// by record id.
//
// An operand whose first key tells most of its rows apart is sorted by that key alone, and only
// the rows that tie on it are read again for the other keys: its rows come in the order of the
// list of every key's value (TKVXAOUnion::ListEveryKeyValue) and of the index, first keys whole
// numbers, fractions or texts, null now and then, tied a few times or too often.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include "../SharedFileSqlTest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

class UnionOperandWalkTest : public sqlfixture::SharedFileSqlTest {
protected:
    UnionOperandWalkTest() : SharedFileSqlTest("sqlunionwalk") {}
    ~UnionOperandWalkTest() override { UseWaysBefore(false); }

    static void UseWaysBefore(bool on) {
        TKVXAOUnion::ListEveryKeyValue = false;
        TKVXAOUnion::OrderOperandsByIndexes = on;
        TKVXAOUnion::CompareKeysThroughCopies = on;
        TKVXAOUnion::ScanOperandColumns = on;
    }

    std::vector<Row> Outcome(const std::string& text) { return sqlfixture::ColumnsAndRows(*this, text); }

    static std::string Key(std::mt19937& random) {
        static const char* const forms[] = {"ab%d", "AB%d", "ab%d ", "a\x01%d", "\xA1%d", "\xA1\xE8%d", "Ab%d"};
        if (random() % 12 == 0) return "null";
        char text[32];
        std::snprintf(text, sizeof text, forms[random() % std::size(forms)], static_cast<int>(random() % 4));
        return "'" + std::string(text) + "'";
    }

    static std::string Number(std::mt19937& random) {
        if (random() % 10 == 0) return "null";
        return std::to_string(random() % 5) + (random() % 3 == 0 ? ".5" : "");
    }

    void MakeTable(const char* name, std::mt19937& random, int32_t rows) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "K", kftString, 12);
        quortest::AddField(fields, "N", kftFloat);
        quortest::AddField(fields, "I", kftInteger);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        for (int32_t i = 0; i < rows; ++i)
            RowsOrError(std::string("insert into ") + name + " (ID, K, N, I) values (" + std::to_string(i % 40) + ", " +
                        Key(random) + ", " + Number(random) + ", " + std::to_string(random() % 8) + ")");
    }

    static std::string Operand(std::mt19937& random, const char* table) {
        const std::string t = table;
        const std::string where = " where " + t + ".I " + (random() % 2 ? "< " : "> ") + std::to_string(random() % 8);
        switch (random() % 7) {
        case 6:
            // No row or one row (IDs repeat every 40 rows): left unordered.
            return "select " + t + ".K, " + t + ".N from " + t + " where " + t + ".ID = " +
                   std::to_string(random() % 44) + " and " + t + ".I = " + std::to_string(random() % 8);
        case 0: return "select " + t + ".K, " + t + ".N from " + t + where;
        case 1: return "select distinct " + t + ".K, " + t + ".N from " + t + where;
        case 2:
            return "select A.K, B.N from A inner join B on A.ID = B.ID where A.I = " + std::to_string(random() % 8);
        case 3:
            return "select " + t + ".K, " + t + ".I from " + t + where;
        case 4: return "select " + t + ".N, " + t + ".K from " + t + where;
        default:
            return "select " + t + ".K, " + t + ".N + 1 as N from " + t + where;
        }
    }

    static std::string RandomStatement(std::mt19937& random) {
        static const char* const operations[] = {" union ", " union all ", " intersect ", " except ",
                                                 " intersect all ", " except all "};
        const char* op = operations[random() % std::size(operations)];
        const std::string a = Operand(random, "A"), b = Operand(random, "B");
        switch (random() % 6) {
        case 0: return a + op + b + " order by 2 desc, 1";
        case 1: return "(" + a + op + b + ")" + operations[random() % 4] + Operand(random, "A");
        case 2: return a + " union corresponding " + b;
        default: return a + op + b;
        }
    }
};

TEST_F(UnionOperandWalkTest, WalkedOperandsGiveWhatIndexedOperandsGive) {
    Connect();
    std::mt19937 random(1968);
    MakeTable("A", random, 160);
    MakeTable("B", random, 120);
    const int64_t listedBefore = TKVXAOUnion::ListedOperands;
    const int64_t unorderedBefore = TKVXAOUnion::UnorderedOperands;
    int32_t answers = 0, errors = 0;
    int64_t rows = 0;
    for (int32_t q = 0; q < 400; ++q) {
        const std::string sql = RandomStatement(random);
        UseWaysBefore(true);
        const int64_t before = TKVXAOUnion::ListedOperands;
        const int64_t unordered = TKVXAOUnion::UnorderedOperands;
        const std::vector<Row> indexed = Outcome(sql);
        ASSERT_EQ(TKVXAOUnion::ListedOperands, before) << "the way before lists no operand";
        const int64_t unorderedThen = TKVXAOUnion::UnorderedOperands - unordered;
        UseWaysBefore(false);
        const std::vector<Row> walked = Outcome(sql);
        ASSERT_EQ(walked, indexed) << sql;
        // The same operands left unordered: the key's own column answers as the scan does.
        ASSERT_EQ(TKVXAOUnion::UnorderedOperands - unordered - unorderedThen, unorderedThen) << sql;
        if (sqlfixture::IsErrorOutcome(walked)) ++errors;
        else ++answers, rows += static_cast<int64_t>(walked.size());
    }
    EXPECT_GT(TKVXAOUnion::ListedOperands - listedBefore, 300) << "operands of several rows should be listed";
    EXPECT_GT(TKVXAOUnion::UnorderedOperands - unorderedBefore, 100) << "operands of few rows should stay unordered";
    EXPECT_GT(answers, 250);
    EXPECT_GT(errors, 5) << "keys that cannot be compared should fail alike";
    EXPECT_GT(rows, 5000);
    std::printf("answers %d (rows %lld), errors %d, operands listed %lld, unordered %lld\n", answers,
                static_cast<long long>(rows), errors, static_cast<long long>(TKVXAOUnion::ListedOperands - listedBefore),
                static_cast<long long>(TKVXAOUnion::UnorderedOperands - unorderedBefore));
}

TEST_F(UnionOperandWalkTest, OperandsListedByTheirFirstKeyGiveTheOrderOfEveryKey) {
    Connect();
    std::mt19937 random(2024);
    // Tables of first keys that mostly tell rows apart: ID repeats a few times in U, but twice
    // over in W (too many ties: such operands are listed by every key's value), F and T
    // rarely; K and N (the later keys) tie often.
    for (const char* name : {"U", "W"}) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "F", kftFloat);
        quortest::AddField(fields, "T", kftString, 12);
        quortest::AddField(fields, "K", kftString, 12);
        quortest::AddField(fields, "N", kftFloat);
        quortest::AddField(fields, "I", kftInteger);
        // Never compared: which of the rows that tie on every key a union keeps goes by record id.
        quortest::AddField(fields, "B", kftBlob);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        const bool often = name[0] == 'W';
        for (int32_t i = 0; i < 150; ++i) {
            const int32_t id = often ? i / 2 : (i * 37) % 140 - 20;
            const std::string idText = i % 29 == 0 ? "null" : std::to_string(id);
            const std::string f = i % 31 == 0 ? "null" : std::to_string((i * 53) % 149) + ".5";
            // Texts that differ in case or begin with a Thai consonant and its mark.
            static const char* const heads[] = {"ab", "AB", "\xA1\xE8"};
            const std::string t =
                i % 23 == 0 ? "null" : "'" + std::string(heads[i % 3]) + std::to_string((i * 41) % 137) + "'";
            RowsOrError(std::string("insert into ") + name + " (ID, F, T, K, N, I, B) values (" + idText + ", " + f +
                        ", " + t + ", " + Key(random) + ", " + Number(random) + ", " + std::to_string(random() % 8) +
                        ", '" + name + std::to_string(i) + "')");
        }
    }
    // Operands by first key: ID (whole numbers), F (fractions), T (texts); the lines of U a
    // second time in W now and then, so that the union drops whole rows.
    RowsOrError("insert into W (ID, F, T, K, N, I, B) select ID, F, T, K, N, I, B from U where I = 3");
    const char* const firsts[] = {"ID", "F", "T"};
    // `bare`: the first key alone beside a column that is never compared.
    const auto operand = [&](const char* table, const std::string& first, bool bare) {
        const std::string t = table;
        const std::string rest = bare ? ".B" : ".K, " + t + ".N";
        return "select " + t + "." + first + ", " + t + rest + " from " + t + " where " + t + ".I " +
               (random() % 2 ? "< " : "> ") + std::to_string(random() % 8);
    };
    const int64_t listedBefore = TKVXAOUnion::ListedByFirstKey;
    const int64_t tiedBefore = TKVXAOUnion::TiedRowsReadAgain;
    int64_t rows = 0;
    for (int32_t q = 0; q < 120; ++q) {
        const char* tables[] = {"U", "W"};
        // One first key on both sides (texts and numbers cannot be compared with each other).
        const std::string first = firsts[random() % 3];
        const bool bare = random() % 4 == 0;
        std::string sql =
            operand(tables[random() % 2], first, bare) + " union " + operand(tables[random() % 2], first, bare);
        if (q % 5 == 0) sql = "(" + sql + ") union " + operand("U", first, bare);
        if (q % 7 == 0 && !bare) sql += " order by 3, 2";
        UseWaysBefore(true);
        const std::vector<Row> indexed = Outcome(sql);
        UseWaysBefore(false);
        TKVXAOUnion::ListEveryKeyValue = true;
        const std::vector<Row> everyKey = Outcome(sql);
        TKVXAOUnion::ListEveryKeyValue = false;
        const std::vector<Row> firstKey = Outcome(sql);
        ASSERT_FALSE(sqlfixture::IsErrorOutcome(indexed)) << sql;
        ASSERT_EQ(everyKey, indexed) << sql;
        ASSERT_EQ(firstKey, indexed) << sql;
        rows += static_cast<int64_t>(indexed.size());
    }
    EXPECT_GT(TKVXAOUnion::ListedByFirstKey - listedBefore, 100) << "most operands should be listed by their first key";
    EXPECT_GT(TKVXAOUnion::TiedRowsReadAgain - tiedBefore, 100) << "rows that tie on the first key should be read again";
    EXPECT_GT(rows, 5000);
}

} // namespace
