#pragma once
// Runs the application's SQL texts on a data folder's database file the way the program does:
// a database component on the file, opened for several workstations (the program's own mode)
// unless asked otherwise, and one query component per text, its parameters set by name with the
// types the program sets them with. A text with a result opens the query (the caller reads its
// fields and rows); one without runs through ExecSQL.
//
// Shared by the corpus run test and the sale road benchmark. Requires: the engine runtime and
// the components runtime exist while a runner lives.
#include "app/data/DataFolder.h"
#include "app/sql/AppSqlCorpus.h"
#include "engine/components/query/KVXQuery.h"
#include "engine/components/session/KVXDatabase.h"
#include "platform/fw/Fields.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace appsql {

class AppSqlRunner {
public:
    // The database name the program's datasets reach the folder's file by.
    static constexpr const char* kDatabase = "dp_p";

    explicit AppSqlRunner(const std::string& fileName, bool multiUser = true)
        : database_(std::make_unique<TKVXDatabase>(&owner_)) {
        database_->SetName("Database1");
        database_->SetDatabaseName(kDatabase);
        database_->SetDatabaseFileName(fileName);
        database_->MultiUser = multiUser;
        database_->MaxConnections = quordata::kDataFolderConnections;
        database_->SilentMode = true;
        database_->SetConnected(true);
    }
    ~AppSqlRunner() {
        query_.reset();
        database_->SetConnected(false);
    }
    AppSqlRunner(const AppSqlRunner&) = delete;
    AppSqlRunner& operator=(const AppSqlRunner&) = delete;

    TKVXDatabase& Database() { return *database_; }

    // A query of `sql` (the row's text or a part of it) with the row's parameters set by `bind`;
    // opened when `open`, else run through ExecSQL. The query lives until the next call (or the
    // runner). A part of a text takes only the parameters it names.
    TKVXQuery& Run(const std::string& sql, const CorpusText& text,
                   const std::function<void(const CorpusParam&, fw::TParam&)>& bind, bool open) {
        query_.reset();
        query_ = std::make_unique<TKVXQuery>(&owner_);
        query_->SetDatabaseName(kDatabase);
        query_->SetSQLText(sql);
        // Prepared first, as the screens that set their parameters after the text do.
        query_->Prepare();
        // ParamByName, as the screens do: a parameter the text lacks raises.
        for (const CorpusParam& p : text.Params)
            if (sql.size() == std::string(text.Sql).size() || query_->Params().FindParam(p.Name))
                bind(p, *query_->ParamByName(p.Name));
        if (open)
            query_->Open();
        else
            query_->ExecSQL();
        return *query_;
    }

private:
    fw::TComponent owner_;
    std::unique_ptr<TKVXDatabase> database_;
    std::unique_ptr<TKVXQuery> query_;
};

} // namespace appsql
