#pragma once
// Fixture of the data statement tests: a database file and the "TEMP" database reached through
// local sessions, serving both as the query the statements run for and as the context their
// plans get tables from; tables of integer columns (std::nullopt is null) made through the table
// API; SQL run through the processor, its result rows read back from the result cursor as texts
// ("NULL" for null).
#include "../CursorRows.h"
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXFieldValue.h"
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

// What a statement gave: its error, or its column names, types and rows (each value as its
// type and bytes), for comparing one way of running a statement with another.
struct Outcome {
    int32_t error = 0;
    std::string message;
    std::vector<std::string> names;
    std::vector<int32_t> types;
    // Each value as its type and bytes ("NULL" for null).
    std::vector<std::vector<std::string>> rows;

    bool operator==(const Outcome&) const = default;
};

// Values read as before they were read directly: join and group keys through the operators,
// fields through the cursor, SUBSTRING's pieces and joined texts through copies, texts compared
// through the value's Compare, comparison operands through their values, join keys compared
// through values, operand views found per row, result column names checked pairwise (on), or
// directly (off).
inline void SetReadingBefore(bool on) {
    TKVXAO::ReadKeysThroughOperators = on;
    TKVXAOJoin::CompareKeysThroughValues = on;
    KVXReadFieldsThroughCursor = on;
    TKVXExprNodeStringFunction::TextPiecesThroughCopies = on;
    TKVXExprNodeArithmetic::ConcatenationThroughCopies = on;
    TKVXExprNodeComparison::TextsThroughValueCompare = on;
    TKVXExprNodeComparison::OperandsThroughValues = on;
    TKVXExprNodeComparison::TextViewsFoundPerRow = on;
    TKVXAO::NameClashesPairwise = on;
    TKVXAO::CopyEachRouteAsBefore = on;
}

inline std::string Describe(const Outcome& o) {
    std::string s = o.error ? "error " + std::to_string(o.error) + " " + o.message : "";
    for (size_t i = 0; i < o.names.size(); ++i) s += " " + o.names[i] + ":" + std::to_string(o.types[i]);
    s += " rows " + std::to_string(o.rows.size());
    for (size_t r = 0; r < o.rows.size() && r < 6; ++r) {
        s += "\n    ";
        for (const std::string& v : o.rows[r]) s += v + " | ";
    }
    return s;
}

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


    // The statement's outcome; an engine error becomes the outcome's error.
    Outcome RunOutcome(const std::string& text) {
        Outcome o;
        try {
            TKVXSQLProcessor processor(this);
            processor.SetSQL(text);
            TKVXCursor* cursor = processor.Execute();
            if (!cursor) return o;
            const TKVXFieldDefs& shown = cursor->VisibleFieldDefs ? *cursor->VisibleFieldDefs : *cursor->FieldDefs;
            for (int32_t i = 0; i < shown.Count(); ++i) {
                // An unnamed computed column is named at random ("Expr" and digits) each run.
                std::string name = shown.Items(i)->Name;
                if (name.rfind("Expr", 0) == 0 && name.find_first_not_of("0123456789", 4) == std::string::npos)
                    name = "Expr";
                o.names.push_back(name);
                o.types.push_back(shown.Items(i)->FieldType);
            }
            TKVXVariant v;
            cursor->First();
            while (cursor->GetRecord(krmNext) == krrFound) {
                std::vector<std::string> row;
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
                o.rows.push_back(row);
            }
        } catch (const EKVXException& e) {
            o = Outcome{};
            o.error = e.NativeError;
            o.message = e.what();
        }
        return o;
    }
};

} // namespace sqltest
