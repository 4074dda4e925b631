#pragma once
// What the plan and statement tests share: a database file ("db"), a second file opened for
// several workstations ("shared"), "TEMP" and "MEMORY", each reached through a local session of
// its own; the plan context over them; tables of integer columns (std::nullopt is null) built
// through the table API; rows compared as texts ("NULL" for null).
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "support/EngineFolderTest.h"
#include "support/TableDefs.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sqlfixture {

using Value = std::optional<int32_t>;
using Row = std::vector<std::string>;

inline std::string Text(const Value& v) { return v ? std::to_string(*v) : "NULL"; }

// One index of a test table: its fields and those of them that sort descending (both
// ";"- or ","-separated lists), and whether it is unique.
struct IndexColumns {
    std::string fields;
    std::string descending;
    bool unique = false;
};

class SqlTablesFixture : public quortest::EngineFolderTest, public TKVXPlanContext {
protected:
    explicit SqlTablesFixture(const std::string& folder) : quortest::EngineFolderTest(folder) {
        file_ = Path("data.kvx");
        CreateFile(file_);
        Db("db");
        Db("TEMP");
    }

    TKVXLocalSession& Db(const std::string& database) {
        auto& s = sessions_[database];
        if (!s) {
            s = std::make_unique<TKVXLocalSession>();
            s->DatabaseName = database;
            if (database == "shared") {
                const std::string shared = Path("shared.kvx");
                CreateFile(shared);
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

    // A table of integer columns with the given indexes, filled with rows.
    void MakeIndexedTable(const std::string& name, const std::vector<std::string>& columns,
                          const std::vector<std::vector<Value>>& rows, const std::vector<IndexColumns>& indexes,
                          const std::string& database) {
        auto cursor = NewCursor(database, name, false);
        TKVXFieldDefs fields;
        for (const auto& c : columns) quortest::AddField(fields, c, kftInteger);
        TKVXIndexDefs indexDefs;
        for (const IndexColumns& ix : indexes) {
            TKVXIndexDef* index = indexDefs.Add();
            index->Name = "IX_" + std::to_string(indexDefs.Count());
            const TKVXStringList list = KVXSplitNames(ix.fields);
            const TKVXStringList descList = KVXSplitNames(ix.descending);
            TKVXStringList dirs, cases;
            for (const auto& n : list) {
                dirs.push_back(std::find(descList.begin(), descList.end(), n) != descList.end() ? "DESC" : "ASC");
                cases.push_back("CASE");
            }
            index->SetColumns(list, dirs, cases);
            index->Unique = ix.unique;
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

    static std::vector<Row> Sorted(std::vector<Row> rows) {
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    std::string file_;
    std::map<std::string, std::unique_ptr<TKVXLocalSession>> sessions_;

private:
    static void CreateFile(const std::string& path) {
        TKVXLocalSession maker;
        maker.DatabaseFileName = path;
        maker.MaxConnections = 10;
        maker.CreateDatabase();
    }
};

} // namespace sqlfixture
