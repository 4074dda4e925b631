#pragma once
// Fixtures for the plan tests: a database file and the "TEMP" database reached through local
// sessions, tables built from rows of small integers and texts (std::nullopt is null), plans
// read back as rows of texts ("NULL" for null), and the number of tables in "TEMP".
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXPlanConditions.h"
#include "engine/sql/text/KVXLexer.h"
#include "support/EngineErrors.h"
#include "support/EngineFolderTest.h"
#include "support/TableDefs.h"
#include "platform/os/ByteLock.h"
#include "platform/os/ProcessState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plantest {

using Value = std::optional<int32_t>;
using Row = std::vector<std::string>;

inline std::string Text(const Value& v) { return v ? std::to_string(*v) : "NULL"; }

class PlanTest : public quortest::EngineFolderTest, public TKVXPlanContext {
protected:
    PlanTest() : quortest::EngineFolderTest("plan") {
        file_ = Path("data.kvx");
        TKVXLocalSession maker;
        maker.DatabaseFileName = file_;
        maker.MaxConnections = 10;
        maker.CreateDatabase();
        Session("db");
        Session("TEMP");
    }

    TKVXLocalSession& Session(const std::string& database) {
        auto& s = sessions_[database];
        if (!s) {
            s = std::make_unique<TKVXLocalSession>();
            s->DatabaseName = database;
            if (database == "shared") {
                // A second file, opened for several workstations.
                const std::string shared = Path("shared.kvx");
                TKVXLocalSession maker;
                maker.DatabaseFileName = shared;
                maker.MaxConnections = 10;
                maker.CreateDatabase();
                s->DatabaseFileName = shared;
                s->MultiUser = true;
            } else if (database != "TEMP" && database != "MEMORY") {
                s->DatabaseFileName = file_;
            }
            s->MaxConnections = 10;
            s->SetConnected(true);
        }
        return *s;
    }

    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = &Session(database);
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return Session(database).TableExists(table);
    }

    size_t TempTables() {
        std::vector<std::string> names;
        Session("TEMP").GetTableNames(names);
        return names.size();
    }

    // A table of integer columns (and the given indexes: fields, descending fields) filled with rows.
    void MakeTable(const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<std::vector<Value>>& rows,
                   const std::vector<std::pair<std::string, std::string>>& indexes = {},
                   const std::string& database = "db") {
        auto cursor = NewCursor(database, name, false);
        TKVXFieldDefs fields;
        for (const auto& c : columns) quortest::AddField(fields, c, kftInteger);
        TKVXIndexDefs indexDefs;
        for (const auto& [names, desc] : indexes) {
            TKVXIndexDef* index = indexDefs.Add();
            index->Name = "IX_" + std::to_string(indexDefs.Count());
            const TKVXStringList list = KVXSplitNames(names);
            const TKVXStringList descList = KVXSplitNames(desc);
            TKVXStringList dirs, cases;
            for (const auto& n : list) {
                dirs.push_back(std::find(descList.begin(), descList.end(), n) != descList.end() ? "DESC" : "ASC");
                cases.push_back("CASE");
            }
            index->SetColumns(list, dirs, cases);
        }
        TKVXConstraintDefs constraints;
        cursor->CreateTable(&fields, &indexDefs, &constraints);
        TKVXPlanTable table(std::move(cursor), database, false);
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

    std::unique_ptr<TKVXAO> Leaf(const std::string& table, const std::string& alias = "",
                                 const std::string& database = "db") {
        return std::make_unique<TKVXAOTable>(this, database, table, false, alias);
    }

    // A condition over plan columns (bound later by the operator it is given to).
    static std::unique_ptr<TKVXExpression> Condition(const std::string& text) {
        auto e = std::make_unique<TKVXExpression>();
        e->ParseFilter(nullptr, text, false, false);
        return e;
    }

    static TKVXFields Items(const std::string& names) {
        TKVXFields items;
        for (const auto& n : KVXSplitNames(names)) {
            TKVXSelectListItem item;
            const size_t dot = n.find('.');
            if (dot != std::string::npos) {
                item.Qualifier = n.substr(0, dot);
                item.FieldName = n.substr(dot + 1);
            } else {
                item.FieldName = n;
            }
            item.Star = item.FieldName == "*";
            items.push_back(item);
        }
        return items;
    }
    // A value expression (a select item).
    static std::unique_ptr<TKVXExpression> ValueOf(const std::string& text) {
        auto e = std::make_unique<TKVXExpression>();
        TKVXLexer lexer(text, nullptr);
        lexer.LexerNextCommand();
        e->ExpressionParseAt(nullptr, lexer);
        return e;
    }
    static TKVXSelectListItem ExpressionItem(const std::string& text, const std::string& alias = "") {
        TKVXSelectListItem item;
        item.IsExpression = true;
        item.Expression = std::shared_ptr<TKVXExpression>(ValueOf(text).release());
        item.Alias = alias;
        return item;
    }

    // The rows of a prepared operator's result, in the order they are read.
    static std::vector<Row> Rows(TKVXAO& op) {
        std::vector<Row> rows;
        const std::vector<int32_t> columns = op.ResultColumns();
        TKVXVariant v;
        for (op.ResultFirst(); !op.ResultEof(); op.ResultNext()) {
            Row row;
            for (int32_t c : columns) {
                op.AoReadValue(v, c, true);
                row.push_back(v.IsNull() ? "NULL" : v.GetAsString());
            }
            rows.push_back(row);
        }
        return rows;
    }
    static std::vector<Row> Sorted(std::vector<Row> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string file_;
    std::map<std::string, std::unique_ptr<TKVXLocalSession>> sessions_;
};

} // namespace plantest
