// DISTINCT and UNION tell rows apart by keys read straight from the fields' bytes into a hashed
// set, against the way before (each value read through the operators into an ordered set):
// texts that differ only in case or trailing blanks, 0 and -0, nulls in any column and in
// either of two columns of one type, the two sides of a UNION of other types and sizes,
// duplicates within one side, computed columns, an outer join's missing rows, BLOB-family
// columns, nested and ordered operations give the same column names and types, the same rows in
// the same order and the same errors both ways.
#include "DefinitionSupport.h"

#include "engine/sql/plan/KVXDistinctKeys.h"

#include <random>
#include <set>

using namespace ddltest;

namespace {

struct Outcome {
    int32_t error = 0;
    std::vector<std::string> names;
    std::vector<int32_t> types;
    // Each value as its type and bytes ("NULL" for null).
    std::vector<std::vector<std::string>> rows;
    bool operator==(const Outcome&) const = default;
};

class DistinctKeysTest : public DefinitionTest {
protected:
    DistinctKeysTest() {
        Sql("create table T (ID integer, S varchar(8), F float, N integer, M memo)");
        Sql("create table U (ID integer, S varchar(12), F integer, N float)");
        std::mt19937 random(3301);
        static const char* const texts[] = {"'a'", "'A'", "'ab'", "'a '", "''", "NULL", "'b'"};
        static const char* const floats[] = {"0.0", "0.0 * -1", "1.5", "1", "NULL"};
        static const char* const memos[] = {"'x'", "'X'", "NULL"};
        auto pick = [&](const auto& list) { return std::string(list[random() % std::size(list)]); };
        for (int32_t i = 0; i < 40; ++i)
            Sql("insert into T values (" + std::to_string(i % 13) + ", " + pick(texts) + ", " + pick(floats) + ", " +
                (random() % 5 == 0 ? std::string("NULL") : std::to_string(random() % 3)) + ", " + pick(memos) + ")");
        // Two columns of one type, a null in either or both: keys that leave out a null or a
        // value's length would run rows together.
        Sql("create table V (A varchar(4), B varchar(4))");
        for (const char* row : {"NULL, 'a'", "'a', NULL", "'a', 'a'", "NULL, NULL", "'aa', NULL", "'a', 'a'",
                                "NULL, 'a'", "'ab', 'a'", "'a', 'ba'", "NULL, NULL"})
            Sql(std::string("insert into V values (") + row + ")");
        for (int32_t i = 0; i < 30; ++i)
            Sql("insert into U values (" + std::to_string(i % 17) + ", " + pick(texts) + ", " +
                (random() % 5 == 0 ? std::string("NULL") : std::to_string(random() % 2)) + ", " + pick(floats) + ")");
    }
    ~DistinctKeysTest() override { KVXDistinctKeysThroughValues = false; }

    Outcome Run(const std::string& text) {
        Outcome o;
        try {
            TKVXSQLProcessor processor(this);
            processor.SetSQL(text);
            TKVXCursor* cursor = processor.Execute();
            if (!cursor) return o;
            const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
            for (int32_t i = 0; i < shown.Count(); ++i) {
                std::string name = shown.Items(i)->Name;
                // An unnamed computed column is named at random each run.
                if (name.rfind("Expr", 0) == 0) name = "Expr";
                o.names.push_back(name);
                o.types.push_back(shown.Items(i)->FieldType);
            }
            TKVXVariant v;
            cursor->First();
            while (cursor->GetRecord(krmNext) == krrFound) {
                std::vector<std::string> row;
                for (int32_t i = 0; i < shown.Count(); ++i) {
                    cursor->GetFieldValue(v, i, false);
                    row.push_back(v.IsNull() ? "NULL"
                                             : std::to_string(v.BaseType) + ":" +
                                                   std::string(reinterpret_cast<const char*>(v.Buffer),
                                                               static_cast<size_t>(v.Size)));
                }
                o.rows.push_back(row);
            }
        } catch (const EKVXException& e) {
            o = Outcome{};
            o.error = e.NativeError;
        }
        return o;
    }

    // The outcome both ways, the way before first; the outcome of now.
    Outcome ExpectSame(const std::string& text) {
        KVXDistinctKeysThroughValues = true;
        const Outcome before = Run(text);
        KVXDistinctKeysThroughValues = false;
        const Outcome now = Run(text);
        EXPECT_EQ(now, before) << text << "\nrows before " << before.rows.size() << ", now " << now.rows.size();
        return now;
    }
};

TEST_F(DistinctKeysTest, KeysFromBytesKeepTheRowsValuesKept) {
    static const char* const cases[] = {
        "select distinct S from T",
        "select distinct S, F from T",
        "select distinct F, N, S from T where N > 0",
        "select distinct S, M from T",
        "select distinct S || 'x', N + 1 from T",
        "select distinct upper(S), F from T order by 1 desc",
        "select distinct T.S, U.N from T left outer join U on T.ID = U.ID",
        "select distinct U.F, T.S from T right outer join U on T.N = U.F",
        "select S, F from T union select S, N from U",
        "select S, F from T union select S, F from T",
        "select S, N from T union select S, F from U order by 2, 1",
        "select S, M from T union select S, S from U",
        "select S, N + 0.5 from T union select S, N from U",
        "select T.S, U.N from T left outer join U on T.ID = U.ID union select S, F from U",
        "select S from T union select S from U union select S from T where N = 1",
        "select S, F from T union all select S, N from U union select S, F from T",
        "select ID, S from T union select ID, S from U",
        "select S, F from T union select S from U",
        "select distinct A, B from V",
        "select A, B from V union select B, A from V",
        "select A, B from V union all select B, A from V union select A, B from V",
    };
    const int64_t fromBytes = KVXDistinctKeyBytesRead;
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const Outcome now = ExpectSame(text);
        EXPECT_FALSE(now.rows.empty() && now.error == 0);
    }
    EXPECT_GT(KVXDistinctKeyBytesRead, fromBytes);
}

TEST_F(DistinctKeysTest, AUnionOfASideWithItsOwnDuplicatesGivesEachRowOnce) {
    // T holds rows twice and more: the union of it with itself gives each stored row once, as
    // its plain rows tell (0 and -0 are one value when rows are compared).
    const Outcome all = Run("select S, N from T");
    const Outcome both = ExpectSame("select S, N from T union select S, N from T");
    ASSERT_EQ(all.error, 0);
    const std::set<std::vector<std::string>> expected(all.rows.begin(), all.rows.end());
    ASSERT_LT(expected.size(), all.rows.size());
    EXPECT_EQ(both.rows.size(), expected.size());
    EXPECT_EQ(std::set<std::vector<std::string>>(both.rows.begin(), both.rows.end()), expected);
}

TEST_F(DistinctKeysTest, RandomUnionsGiveWhatTheyGaveBefore) {
    static const char* const operands[] = {
        "select S, F from T", "select S, N from U", "select S, N from T where N < 2", "select S, F from U",
        "select upper(S), F from T", "select distinct S, N from T", "select T.S, U.N from T left outer join U on T.ID = U.ID",
        "select S, F * 2 from U where ID > 3",
    };
    static const char* const operations[] = {" union ", " union all ", " intersect ", " except "};
    std::mt19937 random(77);
    for (int32_t q = 0; q < 60; ++q) {
        std::string text = operands[random() % std::size(operands)];
        const int32_t more = 1 + static_cast<int32_t>(random() % 2);
        for (int32_t k = 0; k < more; ++k)
            text += std::string(operations[random() % std::size(operations)]) + operands[random() % std::size(operands)];
        if (random() % 3 == 0) text += " order by 1";
        SCOPED_TRACE(text);
        ExpectSame(text);
    }
}

} // namespace
