#pragma once
// The table component as the SQL definition statements use it: one table component (and, for a
// table of another database file, a database component of its own on that file) made for one
// statement, filled with the statement's column and index definitions and asked to create,
// delete, empty, restructure or rename its table, or to add or delete an index.
//
// Invariants:
// - The table goes before the temporary database component it may be bound to.
// - A column definition changes only the options the statement gave; the others keep the
//   table's value (MODIFY) or the engine's default (CREATE, ADD).
#include "engine/sql/statements/KVXSQLDefinition.h"

#include <memory>
#include <string>

namespace fw {
class TComponent;
}
class TKVXDatabase;
class TKVXTable;

class TKVXTableDefinition : public TKVXDefinitionTable {
public:
    // The table `tableName` of the database `databaseName` in session `sessionName`, owned for
    // name resolution by `owner` (may be null). A non-empty `databaseFile` binds the table to a
    // database component made for that file (name "ExternalDb" and a random number) whose
    // DisableTempFiles is `disableTempFiles`. `inMemory` puts the table in "MEMORY".
    TKVXTableDefinition(fw::TComponent* owner, const std::string& sessionName, const std::string& databaseName,
                        const std::string& databaseFile, bool disableTempFiles, const std::string& tableName,
                        bool inMemory);
    ~TKVXTableDefinition() override;

    TKVXTable& Table() { return *table_; }

    bool Exists() override;
    void SetFieldDefinitions(const TSQLFieldDefs& columns) override;
    void ClearIndexDefinitions() override;
    void AddIndexDefinition(const TKVXDefinitionIndex& index) override;
    void CreateTable() override;
    void DeleteTable() override;
    void EmptyTable() override;
    void RenameTable(const std::string& newName) override;
    void RenameField(const std::string& oldName, const std::string& newName) override;
    void LoadStructure() override;
    bool HasField(const std::string& name) override;
    void AddField(const TSQLFieldDef& column) override;
    bool ModifyField(const TSQLFieldDef& column) override;
    void DropField(const std::string& name) override;
    bool RestructureTable(std::string& log) override;
    void AddIndex(const std::string& name, const std::string& fields, uint8_t options, const std::string& descFields,
                  const std::string& caseInsFields) override;
    void DeleteIndex(const std::string& name) override;

private:
    // Declared first: destroyed after the table bound to it.
    std::unique_ptr<TKVXDatabase> external_;
    std::unique_ptr<TKVXTable> table_;
};
