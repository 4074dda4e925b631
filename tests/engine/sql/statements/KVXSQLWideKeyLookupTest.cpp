// Key look-ups on tables of more than eight fields, whose null flags take more than one byte:
// the short look-up (TKVXTableData::ShortKeyLookups on) makes its key with every other field
// null, which must be the key the full search (off) makes, whatever the number of fields (a
// whole number of flag bytes or not) and wherever the key's field lies among them. Random
// SELECT, UPDATE and DELETE statements by an integer and a text unique key give the same rows
// (or error) and leave the same tables both ways.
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

struct Value {
    enum Kind { Null, Integer, Fraction, Text } kind = Null;
    int32_t number = 0;
    std::string text;
};

class WideKeyLookupTest : public sqlfixture::SharedFileSqlTest {
protected:
    WideKeyLookupTest() : SharedFileSqlTest("sqlwidekeylookup") {}
    ~WideKeyLookupTest() override { TKVXTableData::ShortKeyLookups = true; }

    // The rows, or the error, of the statement with its parameter p; then its rows affected.
    std::vector<Row> Run(const std::string& text, const Value* p = nullptr) {
        std::vector<Row> got;
        try {
            TKVXSQLProcessor processor(this);
            processor.SetSQL(text);
            if (p) {
                TKVXSQLParam& param = processor.Params().Add();
                param.Name = "p";
                switch (p->kind) {
                case Value::Null: break;
                case Value::Integer: param.SetAsInteger(p->number); break;
                case Value::Fraction: param.SetAsDouble(p->number + 0.5); break;
                case Value::Text: param.VariantFromString(p->text); break;
                }
            }
            TKVXCursor* cursor = processor.Execute();
            got = cursor ? sqlfixture::CursorRows(cursor) : std::vector<Row>{};
            got.push_back({"affected " + std::to_string(processor.RowsAffected)});
        } catch (const std::exception& e) {
            got = {{std::string("error ") + e.what()}};
        }
        return got;
    }

    static std::string Key(std::mt19937& random) {
        const uint32_t n = random() % 40;
        return random() % 3 ? "k" + std::to_string(n) : "K" + std::to_string(n);
    }
    static Value RandomValue(std::mt19937& random, bool text) {
        Value v;
        switch (random() % 8) {
        case 0: break;
        case 1: v.kind = Value::Fraction, v.number = static_cast<int32_t>(random() % 90); break;
        case 2: v.kind = Value::Text, v.text = std::to_string(random() % 90); break;
        default:
            if (text) v.kind = Value::Text, v.text = Key(random);
            else v.kind = Value::Integer, v.number = static_cast<int32_t>(random() % 90);
            break;
        }
        return v;
    }
};

TEST_F(WideKeyLookupTest, KeysOfTablesWithManyNullFlagsFindTheRowsOfTheFullSearch) {
    Connect();
    std::mt19937 random(4242);
    // Twelve fields (one and a half flag bytes), the keys after the eighth; sixteen fields (two
    // whole flag bytes), the keys at either end.
    struct Table {
        std::string name;
        std::vector<std::string> fields;
    };
    const std::vector<Table> tables = {
        {"W12", {"C0", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "ID", "K"}},
        {"W16", {"ID", "C1", "C2", "C3", "C4", "C5", "C6", "C7", "C8", "C9", "C10", "C11", "C12", "C13", "C0", "K"}},
    };
    for (const Table& t : tables)
        for (const char* copy : {"_1", "_2"}) {
            const std::string name = t.name + copy;
            auto cursor = NewCursor("db", name, false);
            TKVXFieldDefs fields;
            for (const std::string& f : t.fields) {
                if (f == "K" || f == "C2") quortest::AddField(fields, f, kftString, 10);
                else quortest::AddField(fields, f, kftInteger);
            }
            TKVXIndexDefs indexes;
            for (const char* column : {"ID", "K"}) {
                TKVXIndexDef* index = indexes.Add();
                index->Name = "UX_" + name + "_" + column;
                index->SetColumns({column}, {"ASC"}, {"CASE"});
                index->Unique = true;
            }
            TKVXConstraintDefs constraints;
            cursor->CreateTable(&fields, &indexes, &constraints);
        }
    for (const Table& t : tables)
        for (int32_t i = 0; i < 70; ++i) {
            // Some rows leave the other fields (and now and then the text key) null.
            const std::string k = i % 9 == 4 ? "null" : "'" + Key(random) + "'";
            const std::string sql = i % 3 ? " (ID, K, C0, C2, C9) values (" + std::to_string(i) + ", " + k + ", " +
                                                std::to_string(random() % 5) + ", 'x', " + std::to_string(i % 7) + ")"
                                          : " (ID, K) values (" + std::to_string(i) + ", " + k + ")";
            for (const char* copy : {"_1", "_2"}) Run("insert into " + t.name + copy + sql);
        }

    const int64_t shortBefore = TKVXTableData::ShortKeyLookupCount;
    int64_t rowsSeen = 0;
    for (int32_t q = 0; q < 600; ++q) {
        const std::string t = tables[random() % tables.size()].name;
        const uint32_t kind = random() % 6;
        const bool text = random() % 2 == 1;
        const Value p = RandomValue(random, text);
        const std::string where = text ? " where K = :p" : " where ID = :p";
        std::string sql;
        bool changes = true;
        switch (kind) {
        case 0:
        case 1:
        case 2: sql = "select * from $" + where, changes = false; break;
        case 3: sql = "update $ set C0 = C0 + 1, C9 = null" + where; break;
        case 4: sql = "update $ set K = 'n" + std::to_string(q) + "'" + where; break;
        default: sql = "delete from $" + where; break;
        }
        auto on = [&](const char* copy) {
            std::string s = sql;
            s.replace(s.find('$'), 1, t + copy);
            return s;
        };
        TKVXTableData::ShortKeyLookups = true;
        const std::vector<Row> shortRows = Run(on("_1"), &p);
        TKVXTableData::ShortKeyLookups = false;
        const std::vector<Row> fullRows = Run(on(changes ? "_2" : "_1"), &p);
        TKVXTableData::ShortKeyLookups = true;
        ASSERT_EQ(shortRows, fullRows) << on("_1") << " statement " << q;
        if (!changes) rowsSeen += static_cast<int64_t>(shortRows.size()) - 1;
    }
    for (const Table& t : tables)
        ASSERT_EQ(RowsOrError("select * from " + t.name + "_1 order by ID"),
                  RowsOrError("select * from " + t.name + "_2 order by ID"))
            << t.name;
    EXPECT_GT(rowsSeen, 60) << "the look-ups should find rows to compare";
    EXPECT_GT(TKVXTableData::ShortKeyLookupCount - shortBefore, 200) << "the look-ups should take the short path";
}

} // namespace
