#pragma once
// Fixture of the definition statement tests: the components started, a database file with a
// database component "d_test" on it, and a query over it that hands the statements a table
// component per statement (as the query component does) and plans cursors on "d_test" and
// "MEMORY". Structure is read back through a local session of its own: another connection.
#include "engine/components/ComponentsTestSupport.h"
#include "engine/components/table/KVXTableDefinition.h"
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/sql/statements/KVXSQLDefinition.h"
#include "../CursorRows.h"
#include "support/EngineErrors.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ddltest {

using Row = std::vector<std::string>;

class DefinitionTest : public comptest::ComponentsTest, public TKVXQueryContext, public TKVXPlanContext {
protected:
    DefinitionTest() : comptest::ComponentsTest("ddl") {
        file_ = Path("data.kvx");
        comptest::MakeDatabase(file_);
        database_ = std::make_unique<TKVXDatabase>(&owner_);
        database_->SetName("Database1");
        database_->SetDatabaseName("d_test");
        database_->SetDatabaseFileName(file_);
        database_->SilentMode = true;
        database_->Open();
    }
    ~DefinitionTest() override {
        database_->Close();
        database_.reset();
    }

    // ---- TKVXQueryContext
    TKVXBaseSession* Session() override { return database_->LocalSession(); }
    TKVXPlanContext* PlanContext() override { return this; }
    std::string DatabaseName() override { return "d_test"; }
    std::unique_ptr<TKVXDefinitionTable> NewDefinitionTable(const std::string& databaseFile,
                                                            const std::string& tableName, bool inMemory) override {
        return std::make_unique<TKVXTableDefinition>(&owner_, "", "d_test", databaseFile, false, tableName, inMemory);
    }

    // ---- TKVXPlanContext
    std::unique_ptr<TKVXCursor> NewCursor(const std::string& database, const std::string& table, bool) override {
        auto c = std::make_unique<TKVXLocalCursor>();
        c->Session = &SessionOf(database);
        c->TableName = table;
        return c;
    }
    bool TableExists(const std::string& database, const std::string& table, bool) override {
        return SessionOf(database).TableExists(table);
    }

    TKVXLocalSession& SessionOf(const std::string& database) {
        if (database == "MEMORY") {
            if (!memory_) {
                memory_ = std::make_unique<TKVXLocalSession>();
                memory_->DatabaseName = "MEMORY";
                memory_->SetConnected(true);
            }
            return *memory_;
        }
        return *database_->LocalSession();
    }

    // Runs the text; the rows of the last statement's result (texts, "NULL" for null).
    std::vector<Row> Sql(const std::string& text) {
        TKVXSQLProcessor processor(this);
        processor.SetSQL(text);
        TKVXCursor* cursor = processor.Execute();
        return sqlfixture::CursorRows(cursor);
    }
    // The native code the text fails with (0 when it runs), its message in `message`; a row the
    // table refuses gives the cursor's result code (negative).
    int32_t ErrorOf(const std::string& text, std::string* message = nullptr) {
        try {
            return quortest::NativeErrorOf([&] { Sql(text); }, message);
        } catch (const EKVXEngineError& e) {
            if (message) *message = e.what();
            return e.ErrorCode;
        }
    }

    // The stored structure of a table, read through a connection of its own.
    struct Structure {
        TKVXFieldDefs fields;
        TKVXIndexDefs indexes;
        TKVXConstraintDefs constraints;
        const TKVXFieldDef* Field(const std::string& name) const { return fields.FindByName(name); }
        const TKVXIndexDef* Index(const std::string& name) const { return indexes.FindByName(name); }
        std::vector<std::string> FieldNames() const {
            std::vector<std::string> names;
            for (int32_t i = 0; i < fields.Count(); ++i) names.push_back(fields.Items(i)->Name);
            return names;
        }
    };
    std::unique_ptr<Structure> StructureOf(const std::string& table, const std::string& file = "") {
        comptest::Cursor cursor(Other(file), table);
        cursor.c.OpenTable();
        auto s = std::make_unique<Structure>();
        s->fields.Assign(*cursor.c.FieldDefs);
        s->indexes.Assign(*cursor.c.IndexDefs);
        s->constraints.Assign(*cursor.c.ConstraintDefs);
        cursor.c.CloseTable();
        return s;
    }
    bool Exists(const std::string& table, const std::string& file = "") { return Other(file).TableExists(table); }

    // A second connection to the file (or to another file).
    TKVXLocalSession& Other(const std::string& file) {
        const std::string path = file.empty() ? file_ : file;
        auto& s = others_[path];
        if (!s) s = comptest::Connect(path);
        return *s;
    }

    fw::TComponent owner_;
    std::string file_;
    std::unique_ptr<TKVXDatabase> database_;
    std::unique_ptr<TKVXLocalSession> memory_;
    std::map<std::string, std::unique_ptr<TKVXLocalSession>> others_;
};

} // namespace ddltest
