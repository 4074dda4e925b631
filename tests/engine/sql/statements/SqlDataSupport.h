#pragma once
// Fixture of the data statement tests: a database file and the "TEMP" database reached through
// local sessions, serving both as the query the statements run for and as the context their
// plans get tables from; tables of integer columns (std::nullopt is null) made through the table
// API; SQL run through the processor, its result rows read back from the result cursor as texts
// ("NULL" for null).
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sqltest {

using Value = std::optional<int32_t>;
using Row = std::vector<std::string>;

inline std::string Text(const Value& v) { return v ? std::to_string(*v) : "NULL"; }

class SqlTest : public quortest::EngineFolderTest, public TKVXQueryContext, public TKVXPlanContext {
protected:
    SqlTest() : quortest::EngineFolderTest("sqldata") {
        file_ = Path("data.kvx");
        TKVXLocalSession maker;
        maker.DatabaseFileName = file_;
        maker.MaxConnections = 10;
        maker.CreateDatabase();
        Db("db");
        Db("TEMP");
    }

    TKVXLocalSession& Db(const std::string& database) {
        auto& s = sessions_[database];
        if (!s) {
            s = std::make_unique<TKVXLocalSession>();
            s->DatabaseName = database;
            if (database != "TEMP") s->DatabaseFileName = file_;
            s->MaxConnections = 10;
            s->SetConnected(true);
        }
        return *s;
    }

    // ---- TKVXQueryContext
    TKVXBaseSession* Session() override { return &Db("db"); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return "db"; }

    // ---- TKVXPlanContext
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = &Db(database);
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return Db(database).TableExists(table);
    }

    size_t TempTables() {
        std::vector<std::string> names;
        Db("TEMP").GetTableNames(names);
        return names.size();
    }

    // A table of integer columns, with indexes (";"-separated field lists), filled with rows.
    void MakeTable(const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<std::vector<Value>>& rows, const std::vector<std::string>& indexes = {},
                   bool unique = false) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        for (const auto& c : columns) quortest::AddField(fields, c, kftInteger);
        TKVXIndexDefs indexDefs;
        for (const auto& names : indexes) {
            TKVXIndexDef* index = indexDefs.Add();
            index->Name = "IX_" + std::to_string(indexDefs.Count());
            const TKVXStringList list = KVXSplitNames(names);
            index->SetColumns(list, TKVXStringList(list.size(), "ASC"), TKVXStringList(list.size(), "CASE"));
            index->Unique = unique;
        }
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexDefs, &constraints);
        TKVXPlanTable table(std::move(cursor), "db", false);
        table.Open();
        for (const auto& row : rows) {
            table.BeginAppend();
            for (size_t i = 0; i < row.size(); ++i) {
                TKVXVariant v;
                if (row[i]) v.SetAsInteger(*row[i]);
                table.SetValue(v, static_cast<int32_t>(i));
            }
            table.Post(false);
        }
    }

    // The rows of a table as stored (table field order), read through a cursor of its own.
    std::vector<Row> TableRows(const std::string& name) {
        TKVXPlanTable table(NewCursor("db", name, false), "db", false);
        table.Open();
        std::vector<Row> rows;
        TKVXVariant v;
        for (table.First(); !table.Eof(); table.Next()) {
            Row row;
            for (int32_t i = 0; i < table.FieldCount(); ++i) {
                table.GetValue(v, i);
                row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
            }
            rows.push_back(row);
        }
        return rows;
    }

    // Runs the text; the result's rows (visible fields of the result cursor), empty without one.
    std::vector<Row> Sql(const std::string& text, int64_t* rowsAffected = nullptr) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(text);
        TKVXCursor* cursor = nullptr;
        cursor = processor.Execute();
        if (rowsAffected) *rowsAffected = processor.RowsAffected;
        std::vector<Row> rows;
        if (!cursor) return rows;
        const int32_t count = cursor->VisibleFieldDefs ? cursor->VisibleFieldDefs->Count() : cursor->FieldDefs->Count();
        TKVXVariant v;
        cursor->First();
        while (cursor->GetRecord(krmNext) == krrFound) {
            Row row;
            for (int32_t i = 0; i < count; ++i) {
                cursor->GetFieldValue(v, i, false);
                row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
    int64_t Affected(const std::string& text) {
        int64_t n = -1;
        Sql(text, &n);
        return n;
    }

    static std::vector<Row> Sorted(std::vector<Row> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string file_;
    std::map<std::string, std::unique_ptr<TKVXLocalSession>> sessions_;
};

} // namespace sqltest
