#pragma once
// A fixture for statements on a database file opened for several workstations, so that forked
// processes can share it: the file `file_` in a fresh folder, and, once Connect is called, this
// process's connection to it and a TEMP session, which the statements' plans open their cursors
// on.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLData.h"

#include <memory>
#include <string>

namespace sqlfixture {

class SharedFileSqlTest : public quortest::EngineFolderTest, public TKVXQueryContext, public TKVXPlanContext {
protected:
    explicit SharedFileSqlTest(const char* folder) : quortest::EngineFolderTest(folder) {
        file_ = Path("shared.kvx");
        comptest::MakeDatabase(file_);
    }

    // Opens this process's connection to the file, and the TEMP session.
    void Connect() {
        shared_ = comptest::Connect(file_, true);
        temp_ = std::make_unique<TKVXLocalSession>();
        temp_->DatabaseName = "TEMP";
        temp_->SetConnected(true);
    }

    TKVXBaseSession* Session() override { return shared_.get(); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return "db"; }
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = database == "TEMP" ? temp_.get() : shared_.get();
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return (database == "TEMP" ? *temp_ : *shared_).TableExists(table);
    }

    std::string file_;
    std::unique_ptr<TKVXLocalSession> shared_;
    std::unique_ptr<TKVXLocalSession> temp_;
};

} // namespace sqlfixture
