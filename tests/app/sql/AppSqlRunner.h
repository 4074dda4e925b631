#pragma once
// Runs the application's SQL texts on a data folder's database file the way the program's
// queries do: the file opened for several workstations (the program's own open mode), the
// built-in "TEMP" database for the statements' work tables and "MEMORY" for the tables a screen
// makes at run time, each reached through a local session of its own. The runner is both the
// query the statements run for and the context their plans take tables from.
//
// Shared by the corpus run test and the sale road benchmark.
#include "engine/components/local/KVXLocalCursor.h"
#include "engine/components/local/KVXLocalSession.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLProcessor.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace appsql {

class AppSqlRunner : public TKVXQueryContext, public TKVXPlanContext {
public:
    // The database name texts without a database prefix reach.
    static constexpr const char* kDatabase = "dp_p";

    explicit AppSqlRunner(std::string fileName, bool multiUser = true)
        : fileName_(std::move(fileName)), multiUser_(multiUser) {
        Db(kDatabase);
        Db("TEMP");
        Db("MEMORY");
    }

    TKVXLocalSession& Db(const std::string& database) {
        auto& s = sessions_[database];
        if (!s) {
            s = std::make_unique<TKVXLocalSession>();
            s->DatabaseName = database;
            if (database != "TEMP" && database != "MEMORY") {
                s->DatabaseFileName = fileName_;
                s->MultiUser = multiUser_;
            }
            s->MaxConnections = 100;
            s->SetConnected(true);
        }
        return *s;
    }
    TKVXLocalSession& Main() { return Db(kDatabase); }

    // ---- TKVXQueryContext
    TKVXBaseSession* Session() override { return &Main(); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return kDatabase; }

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

private:
    std::string fileName_;
    bool multiUser_;
    std::map<std::string, std::unique_ptr<TKVXLocalSession>> sessions_;
};

} // namespace appsql
