#pragma once
// Fixture of the data statement tests: a database file and the "TEMP" database reached through
// local sessions, serving both as the query the statements run for and as the context their
// plans get tables from; tables of integer columns (std::nullopt is null) made through the table
// API; SQL run through the processor, its result rows read back from the result cursor as texts
// ("NULL" for null).
#include "../CursorRows.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"
#include "engine/sql/SqlTablesFixture.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sqltest {

using sqlfixture::Row;
using sqlfixture::Text;
using sqlfixture::Value;

class SqlTest : public sqlfixture::SqlTablesFixture, public TKVXQueryContext {
protected:
    SqlTest() : SqlTablesFixture("sqldata") {}

    // ---- TKVXQueryContext
    TKVXBaseSession* Session() override { return &Db("db"); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return "db"; }

    // A table of integer columns, with indexes (";"-separated field lists), filled with rows.
    void MakeTable(const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<std::vector<Value>>& rows, const std::vector<std::string>& indexes = {},
                   bool unique = false) {
        std::vector<sqlfixture::IndexColumns> ix;
        for (const auto& fields : indexes) ix.push_back({fields, "", unique});
        MakeIndexedTable(name, columns, rows, ix, "db");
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

    // Table `name` in "db": ID an autoincrement, A an integer; its cursor (closed) is returned.
    std::unique_ptr<TKVXCursor> MakeAutoincTable(const std::string& name) {
        auto cursor = NewCursor("db", name, false);
        TKVXFieldDefs fields;
        quortest::AddField(fields, "ID", kftAutoInc);
        quortest::AddField(fields, "A", kftInteger);
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexes, &constraints);
        return cursor;
    }

    // Runs the text; the result's rows (visible fields of the result cursor), empty without one.
    std::vector<Row> Sql(const std::string& text, int64_t* rowsAffected = nullptr) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(text);
        TKVXCursor* cursor = nullptr;
        cursor = processor.Execute();
        if (rowsAffected) *rowsAffected = processor.RowsAffected;
        return sqlfixture::CursorRows(cursor);
    }
    int64_t Affected(const std::string& text) {
        int64_t n = -1;
        Sql(text, &n);
        return n;
    }

};

} // namespace sqltest
