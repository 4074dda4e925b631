#pragma once
// Fixture of the plan tests: the shared SQL test tables, with leaves, conditions and select
// items built directly, and plans read back as rows of texts ("NULL" for null).
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/components/session/KVXSession.h"
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/plan/KVXAOSet.h"
#include "engine/sql/plan/KVXAOTable.h"
#include "engine/sql/plan/KVXPlanConditions.h"
#include "engine/sql/text/KVXLexer.h"
#include "engine/sql/SqlTablesFixture.h"
#include "support/EngineErrors.h"
#include "platform/os/ByteLock.h"
#include "platform/os/ProcessState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace plantest {

using sqlfixture::Row;
using sqlfixture::Text;
using sqlfixture::Value;

class PlanTest : public sqlfixture::SqlTablesFixture {
protected:
    PlanTest() : SqlTablesFixture("plan") {}

    TKVXLocalSession& Session(const std::string& database) { return Db(database); }

    // A table of integer columns (and the given indexes: fields, descending fields) filled with rows.
    void MakeTable(const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<std::vector<Value>>& rows,
                   const std::vector<std::pair<std::string, std::string>>& indexes = {},
                   const std::string& database = "db") {
        std::vector<sqlfixture::IndexColumns> ix;
        for (const auto& [fields, desc] : indexes) ix.push_back({fields, desc});
        MakeIndexedTable(name, columns, rows, ix, database);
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
};

} // namespace plantest
