#pragma once
// Fixtures for the dataset and table tests: the components started, a database file in a private
// folder with a database component "d_test" on it, and helpers that build tables through the
// table component.
#include "../ComponentsTestSupport.h"

#include "engine/components/table/KVXTable.h"
#include "platform/fw/Fields.h"

#include <memory>
#include <string>

namespace dstest {

class DataSetTest : public comptest::ComponentsTest {
protected:
    explicit DataSetTest(const std::string& prefix) : comptest::ComponentsTest(prefix) {
        file_ = Path("data.kvx");
        comptest::MakeDatabase(file_);
        database_ = std::make_unique<TKVXDatabase>(&owner_);
        database_->SetName("Database1");
        database_->SetDatabaseName("d_test");
        database_->SetDatabaseFileName(file_);
        database_->SilentMode = true;
    }

    // A closed table component of "d_test".
    std::unique_ptr<TKVXTable> Table(const std::string& name) {
        auto table = std::make_unique<TKVXTable>(&owner_);
        table->SetDatabaseName("d_test");
        table->SetTableName(name);
        return table;
    }

    // An open database component `name` on `file`, opened for several workstations.
    std::unique_ptr<TKVXDatabase> OpenDatabase(const std::string& file, const std::string& name) {
        auto database = std::make_unique<TKVXDatabase>(&owner_);
        database->SetDatabaseName(name);
        database->SetDatabaseFileName(file);
        database->MultiUser = true;
        database->SilentMode = true;
        database->Open();
        return database;
    }

    // The message of what body raises ("" when nothing).
    static std::string FailureOf(const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }

    fw::TComponent owner_;
    std::string file_;
    std::unique_ptr<TKVXDatabase> database_;
};

} // namespace dstest
