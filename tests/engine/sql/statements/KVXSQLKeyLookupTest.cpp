// Key look-ups answered without building, merging and choosing a list of conditions
// (TKVXTableData::ShortKeyLookups on) against the full search (off), through the processor, with
// parameters whose values change from run to run:
// - random SELECT, UPDATE and DELETE statements by keys of every kind (integer and text unique
//   keys, a case-blind one, two unique indexes on one column, a cut text key whose index keeps
//   only a prefix, a two-column key, a non-unique key) with nulls, Thai texts, case variants,
//   numbers that convert or do not, ranges, LIKE prefixes and joins (whose look-ups search a
//   cursor's range of one key: unique, non-unique and cut keys) give the same rows in the same
//   order (or the same error), and leave the same tables, both ways;
// - between rounds another process changes the rows and drops and re-creates indexes, and this
//   process adds and drops indexes between statements, so the same statement texts meet other
//   index definitions from run to run.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "../SharedFileSqlTest.h"
#include "support/TableDefs.h"

#include "../CursorRows.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Row = std::vector<std::string>;

// Each table is made twice (suffixes _1 and _2) so that a changing statement can run one way on
// each copy. The name says the table's keys.
const char* const kTables[] = {"K_ID", "K_TEXT", "K_NOCASE", "K_CUT", "K_PAIR", "K_DUP", "K_TWO"};

// A parameter value: absent (null), an integer, a number with a fraction, an ANSI text or a wide
// text.
struct Value {
    enum Kind { Null, Integer, Fraction, Text, Wide } kind = Null;
    int32_t number = 0;
    std::string text;
    std::u16string wide;
};

// A long prefix that every N value shares: the cut index on N keeps only its first 20 bytes.
const std::string kLongPrefix = "\xC5\xD9\xA1\xA4\xE9\xD2\xBB\xC3\xD0\xA8\xD3 customer of the shop "; // Thai + ASCII

void SetParam(TKVXSQLParam& param, const Value& v) {
    switch (v.kind) {
    case Value::Null: break;
    case Value::Integer: param.SetAsInteger(v.number); break;
    case Value::Fraction: param.SetAsDouble(v.number + 0.5); break;
    case Value::Text: param.VariantFromString(v.text); break;
    case Value::Wide: param.SetAsWideString(v.wide); break;
    }
}

class KeyLookupTest : public sqlfixture::SharedFileSqlTest {
protected:
    KeyLookupTest() : SharedFileSqlTest("sqlkeylookup") {}
    ~KeyLookupTest() override { TKVXTableData::ShortKeyLookups = true; }

    // The rows, or the error, of the statement with its parameters p and q; then its rows
    // affected.
    static std::vector<Row> Run(TKVXQueryContext& context, const std::string& text, const std::vector<Value>& params = {}) {
        std::vector<Row> got;
        try {
            TKVXSQLProcessor processor(&context);
            processor.SetSQL(text);
            const char* const names[] = {"p", "q"};
            for (size_t i = 0; i < params.size() && i < 2; ++i) {
                TKVXSQLParam& param = processor.Params().Add();
                param.Name = names[i];
                SetParam(param, params[i]);
            }
            TKVXCursor* cursor = processor.Execute();
            got = cursor ? sqlfixture::CursorRows(cursor) : std::vector<Row>{};
            got.push_back({"affected " + std::to_string(processor.RowsAffected)});
        } catch (const std::exception& e) {
            got = {{std::string("error ") + e.what()}};
        }
        return got;
    }

    void MakeTable(const std::string& kind, const std::string& name) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftInteger);
        quortest::AddField(fields, "K", kftString, 8);
        quortest::AddField(fields, "N", kftString, 60);
        quortest::AddField(fields, "A", kftInteger);
        quortest::AddField(fields, "V", kftInteger);
        TKVXIndexDefs indexes;
        auto add = [&](const std::string& suffix, TKVXStringList columns, TKVXStringList directions,
                       TKVXStringList cases, bool unique) {
            TKVXIndexDef* index = indexes.Add();
            index->Name = "IX_" + name + suffix;
            index->SetColumns(columns, directions, cases);
            index->Unique = unique;
        };
        if (kind == "K_ID") {
            add("_ID", {"ID"}, {"ASC"}, {"CASE"}, true);
            add("_K", {"K"}, {"ASC"}, {"CASE"}, false);
        } else if (kind == "K_TEXT") {
            add("_K", {"K"}, {"DESC"}, {"CASE"}, true);
        } else if (kind == "K_NOCASE") {
            add("_K", {"K"}, {"ASC"}, {"NO_CASE"}, true);
            add("_A", {"A"}, {"ASC"}, {"CASE"}, false);
        } else if (kind == "K_CUT") {
            add("_N", {"N"}, {"ASC"}, {"CASE"}, true);
        } else if (kind == "K_PAIR") {
            add("_KA", {"K", "A"}, {"ASC", "ASC"}, {"CASE", "CASE"}, true);
            add("_A", {"A"}, {"ASC"}, {"CASE"}, false);
        } else if (kind == "K_DUP") {
            add("_K", {"K"}, {"ASC"}, {"CASE"}, false);
            add("_ID", {"ID"}, {"DESC"}, {"CASE"}, true);
        } else { // K_TWO: the case-blind unique index is listed first
            add("_KN", {"K"}, {"ASC"}, {"NO_CASE"}, true);
            add("_KC", {"K"}, {"ASC"}, {"CASE"}, true);
            add("_ID", {"ID"}, {"ASC"}, {"CASE"}, true);
        }
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
    }

    // A key of a small set: Latin letters in either case, Thai letters, or an empty text.
    static std::string KeyText(std::mt19937& random) {
        const uint32_t n = random() % 25;
        switch (random() % 8) {
        case 0: return "K" + std::to_string(n);
        case 1: return std::string("\xA1\xA2") + std::to_string(n % 6); // Thai ko kai, kho khai
        case 2: return std::string("\xA1\xE8") + std::to_string(n % 6); // ko kai with a tone mark
        case 3: return "";
        default: return "k" + std::to_string(n);
        }
    }
    static std::string Quoted(const std::string& text) { return "'" + text + "'"; }
    static std::string LongText(std::mt19937& random) { return kLongPrefix + KeyText(random); }

    static Value KeyValue(std::mt19937& random, bool longText) {
        Value v;
        switch (random() % 10) {
        case 0: v.kind = Value::Null; break;
        case 1:
            v.kind = Value::Wide;
            v.wide = random() % 2 ? u"k3" : u"\u0E01\u0E02" + std::u16string(1, u'0' + random() % 6);
            if (longText) v.kind = Value::Text, v.text = LongText(random);
            break;
        case 2:
            v.kind = Value::Integer;
            v.number = static_cast<int32_t>(random() % 25);
            break;
        default:
            v.kind = Value::Text;
            v.text = longText ? LongText(random) : KeyText(random);
            break;
        }
        return v;
    }
    static Value NumberValue(std::mt19937& random) {
        Value v;
        switch (random() % 10) {
        case 0: v.kind = Value::Null; break;
        case 1:
            v.kind = Value::Fraction;
            v.number = static_cast<int32_t>(random() % 60);
            break;
        case 2:
            v.kind = Value::Text;
            v.text = std::to_string(random() % 60);
            break;
        default:
            v.kind = Value::Integer;
            v.number = static_cast<int32_t>(random() % 70);
            break;
        }
        return v;
    }

    // Inserts, updates and deletes on both copies of a table (a key a unique index refuses makes
    // an error, the same on both).
    static void Change(TKVXQueryContext& context, std::mt19937& random, int32_t& nextId, int32_t count) {
        for (int32_t i = 0; i < count; ++i) {
            const std::string table = kTables[random() % std::size(kTables)];
            const std::string k = Quoted(KeyText(random));
            const std::string n = Quoted(LongText(random));
            const std::string a = std::to_string(random() % 4);
            const int32_t id = nextId++;
            const uint32_t kind = random() % 4;
            for (const char* copy : {"_1", "_2"}) {
                const std::string t = table + copy;
                std::string sql;
                switch (kind) {
                case 0:
                case 1:
                    sql = "insert into " + t + " (ID, K, N, A, V) values (" + std::to_string(id) + ", " + k + ", " + n +
                          ", " + a + ", 1)";
                    break;
                case 2: sql = "update " + t + " set K = " + k + ", V = V + 2 where ID = " + std::to_string(id % 60); break;
                default: sql = "delete from " + t + " where K = " + k; break;
                }
                Run(context, sql);
            }
        }
    }

    // Drops an index of both copies and creates it again (a second unique index on ID comes and
    // goes), so that the statements after it meet other index definitions.
    static void ChangeIndexes(TKVXQueryContext& context, uint32_t round) {
        for (const char* copy : {"_1", "_2"}) {
            const std::string s = copy;
            if (round % 2 == 1) {
                Run(context, "drop index K_TEXT" + s + ".IX_K_TEXT" + s + "_K");
                Run(context, "create unique index UX_K_TEXT" + s + "_ID on K_TEXT" + s + " (ID)");
                Run(context, "create unique index IX_K_TEXT" + s + "_K on K_TEXT" + s + " (K desc)");
            } else {
                Run(context, "drop index K_TEXT" + s + ".UX_K_TEXT" + s + "_ID");
            }
        }
    }

    struct Statement {
        std::string text; // with the table's name as T and its copy's suffix to come
        std::vector<Value> params;
        bool changes = false;
    };

    static Statement RandomStatement(std::mt19937& random) {
        const std::string t = kTables[random() % std::size(kTables)];
        const std::string cols = " ID, K, N, A, V from " + t + "$";
        Statement s;
        switch (random() % 20) {
        case 0:
        case 1: s = {"select" + cols + " where ID = :p", {NumberValue(random)}}; break;
        case 2:
        case 3: s = {"select" + cols + " where K = :p", {KeyValue(random, false)}}; break;
        case 4: s = {"select" + cols + " where :p = K", {KeyValue(random, false)}}; break;
        case 5: s = {"select" + cols + " where N = :p", {KeyValue(random, true)}}; break;
        case 6: s = {"select" + cols + " where K = :p and A = :q", {KeyValue(random, false), NumberValue(random)}}; break;
        case 7: s = {"select" + cols + " where K like :p", {Value{Value::Text, 0, "k1%", {}}}}; break;
        case 8: s = {"select" + cols + " where K >= :p and K < :q", {KeyValue(random, false), KeyValue(random, false)}}; break;
        case 9: s = {"select" + cols + " where ID = :p or K = :q", {NumberValue(random), KeyValue(random, false)}}; break;
        case 10:
            s = {"select x.ID, y.ID, y.V from K_DUP$ x join " + t + "$ y on x.K = y.K where x.K >= :p and x.A = 1",
                 {KeyValue(random, false)}};
            break;
        case 11:
            s = {"select x.ID, y.K from " + t + "$ x left join K_TEXT$ y on y.ID = x.A where x.K = :p",
                 {KeyValue(random, false)}};
            break;
        case 12:
            s = {"update " + t + "$ set V = V + 1, A = :q where K = :p", {KeyValue(random, false), NumberValue(random)}, true};
            break;
        case 13: s = {"update " + t + "$ set K = :q where ID = :p", {NumberValue(random), KeyValue(random, false)}, true}; break;
        case 14: s = {"delete from " + t + "$ where ID = :p", {NumberValue(random)}, true}; break;
        case 15: s = {"delete from " + t + "$ where N = :p", {KeyValue(random, true)}, true}; break;
        case 16:
            s = {"select x.ID, y.ID, y.N from " + t + "$ x join K_CUT$ y on y.N = x.N where x.K = :p",
                 {KeyValue(random, false)}};
            break;
        case 17:
            s = {"select x.ID, y.ID, y.K from " + t + "$ x join K_DUP$ y on y.K = x.K where x.V > :p",
                 {NumberValue(random)}};
            break;
        default: s = {"select" + cols + " where ID = :p and V > :q", {NumberValue(random), NumberValue(random)}}; break;
        }
        return s;
    }

    static std::string OnCopy(std::string text, const char* copy) {
        for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) text.replace(at, 1, copy);
        return text;
    }

    void Fill(std::mt19937& random) {
        for (const char* table : kTables)
            for (const char* copy : {"_1", "_2"}) MakeTable(table, std::string(table) + copy);
        for (const char* table : kTables)
            for (int32_t i = 0; i < 60; ++i) {
                const std::string values = std::to_string(i) + ", " + Quoted(KeyText(random)) + ", " +
                                           Quoted(LongText(random)) + ", " + std::to_string(random() % 4) + ", " +
                                           std::to_string(random() % 30);
                for (const char* copy : {"_1", "_2"})
                    Run(*this, std::string("insert into ") + table + copy + " (ID, K, N, A, V) values (" + values + ")");
            }
    }
};

TEST_F(KeyLookupTest, LookUpsGiveTheRowsAndChangesOfTheFullSearch) {
    std::mt19937 changes(31);
    int32_t otherId = 100;
    auto other = StartChangingProcess([&](uint32_t round) {
        Change(*this, changes, otherId, 30);
        if (round % 3 == 0) ChangeIndexes(*this, round / 3);
    });
    ASSERT_TRUE(other->Started());
    Connect();
    std::mt19937 random(2027);
    Fill(random);
    const int64_t shortBefore = TKVXTableData::ShortKeyLookupCount;
    int64_t rowsSeen = 0;
    for (int32_t round = 1; round <= 6; ++round) {
        for (int32_t q = 0; q < 150; ++q) {
            const Statement s = RandomStatement(random);
            // A SELECT reads the first copy both ways; a change runs once on each copy.
            TKVXTableData::ShortKeyLookups = true;
            const std::vector<Row> shortRows = Run(*this, OnCopy(s.text, "_1"), s.params);
            TKVXTableData::ShortKeyLookups = false;
            const std::vector<Row> fullRows = Run(*this, OnCopy(s.text, s.changes ? "_2" : "_1"), s.params);
            TKVXTableData::ShortKeyLookups = true;
            ASSERT_EQ(shortRows, fullRows) << s.text << " round " << round;
            // Rows found (the last row holds the count of rows changed).
            rowsSeen += static_cast<int64_t>(shortRows.size()) - 1;
            if (q % 50 == 49) ChangeIndexes(*this, static_cast<uint32_t>(q + round));
        }
        for (const char* table : kTables) {
            const std::string order = " order by ID, K, N, A, V";
            ASSERT_EQ(RowsOrError(std::string("select * from ") + table + "_1" + order),
                      RowsOrError(std::string("select * from ") + table + "_2" + order))
                << table << " round " << round;
        }
        ASSERT_TRUE(other->NextRound());
    }
    EXPECT_EQ(other->Finish(), 0);
    EXPECT_GT(rowsSeen, 500) << "the statements should give rows to compare";
    EXPECT_GT(TKVXTableData::ShortKeyLookupCount - shortBefore, 80) << "the look-ups should take the short path";
    // A join of a few rows to a unique key without a WHERE equality on it: its look-ups are
    // ranges of one key.
    const int64_t joinBefore = TKVXTableData::ShortKeyLookupCount;
    const std::vector<Row> joined =
        RowsOrError("select x.ID, y.ID, y.V from K_DUP_1 x join K_ID_1 y on y.ID = x.V where x.ID < 6");
    ASSERT_FALSE(joined.empty());
    EXPECT_EQ(joined[0].size(), 3u) << joined[0][0];
    EXPECT_GT(TKVXTableData::ShortKeyLookupCount - joinBefore, 1) << "the join's look-ups should take the short path";
}

} // namespace
