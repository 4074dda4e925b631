#pragma once
// The table and index definition statements: CREATE TABLE, DROP TABLE, TRUNCATE [TABLE], ALTER
// TABLE (ADD, DROP, MODIFY, RENAME [COLUMN], RENAME TO), RENAME [TABLE], CREATE [UNIQUE] INDEX
// and DROP INDEX. They only parse: the work is done by the table component, which the statement
// reaches through its query (TKVXQueryContext::NewDefinitionTable) as a TKVXDefinitionTable, fills
// with the parsed column and index definitions and asks to create, delete, empty, restructure or
// rename the table, or to add or delete an index.
//
// Invariants:
// - Only the options a column definition spells out reach the table's definition: every option
//   carries a given-flag, and an option not given leaves the table's value as it was (ALTER ...
//   MODIFY) or the engine's default (CREATE, ADD).
// - The definition table (and a temporary database component for a table of another file) is
//   freed when the statement has run, also on failure.
// - The statements' rows affected stay 0.
#include "engine/sql/statements/KVXSQLProcessor.h"
#include "engine/storage/values/KVXVariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Native codes of the definition statements.
constexpr int32_t kKVXErrCreateBlank = 30249;
constexpr int32_t kKVXErrCreateIfNot = 30486;
constexpr int32_t kKVXErrCreateIfExists = 30487;
constexpr int32_t kKVXErrTableNameKind = 30230;
constexpr int32_t kKVXErrMemoryTableName = 30231;
constexpr int32_t kKVXErrElementsParen = 30226;
constexpr int32_t kKVXErrElementName = 30227;
constexpr int32_t kKVXErrColumnIfNot = 30488;
constexpr int32_t kKVXErrColumnIfExists = 30489;
constexpr int32_t kKVXErrFieldTypeKind = 30228;
constexpr int32_t kKVXErrUnknownFieldType = 30232;
constexpr int32_t kKVXErrSizeParen = 30233;
constexpr int32_t kKVXErrSizeNumber = 30235;
constexpr int32_t kKVXErrSizeClose = 30236;
constexpr int32_t kKVXErrAutoincEnd = 30290;
constexpr int32_t kKVXErrAutoincToken = 30294;
constexpr int32_t kKVXErrAutoincType = 30295;
constexpr int32_t kKVXErrIntegerKind = 30292;
constexpr int32_t kKVXErrIntegerRange = 30291;
constexpr int32_t kKVXErrNotEnd = 30237;
constexpr int32_t kKVXErrNotNull = 2011;
constexpr int32_t kKVXErrDefaultTwice = 30299;
constexpr int32_t kKVXErrOptionFollow = 30229;
constexpr int32_t kKVXErrIndexKeywordKind = 30267;
constexpr int32_t kKVXErrIndexKeyword = 30268;
constexpr int32_t kKVXErrIndexName = 30269;
constexpr int32_t kKVXErrIndexColumn = 30274;
constexpr int32_t kKVXErrDefinitionLeftover = 30246;
constexpr int32_t kKVXErrTableExists = 30247;
constexpr int32_t kKVXErrCreateFailed = 30248;
constexpr int32_t kKVXErrDropBlank = 30251;
constexpr int32_t kKVXErrDropIfExists = 30485;
constexpr int32_t kKVXErrDropFailed = 30250;
constexpr int32_t kKVXErrTruncateBlank = 30490;
constexpr int32_t kKVXErrTruncateFailed = 30491;
constexpr int32_t kKVXErrAlterBlank = 30261;
constexpr int32_t kKVXErrAlterActionKind = 30253;
constexpr int32_t kKVXErrAlterAction = 30252;
constexpr int32_t kKVXErrRenameColumnTo = 30352;
constexpr int32_t kKVXErrAddFieldExists = 30351;
constexpr int32_t kKVXErrModifyFieldMissing = 30259;
constexpr int32_t kKVXErrRestructureFailed = 30347;
constexpr int32_t kKVXErrAlterFailed = 30265;
constexpr int32_t kKVXErrRenameTo = 30355;
constexpr int32_t kKVXErrOnKind = 30270;
constexpr int32_t kKVXErrOnKeyword = 30271;
constexpr int32_t kKVXErrIndexTableName = 30272;
constexpr int32_t kKVXErrIndexParen = 30273;
constexpr int32_t kKVXErrCreateIndexPassword = 30275;
constexpr int32_t kKVXErrIndexPasswordFollow = 30276;
constexpr int32_t kKVXErrDropIndexEndAfterIndex = 30278;
constexpr int32_t kKVXErrDropIndexEndAfterTable = 30279;
constexpr int32_t kKVXErrDropIndexDot = 30280;
constexpr int32_t kKVXErrDropIndexEndAfterDot = 30281;
constexpr int32_t kKVXErrDropIndexPassword = 30282;
// This engine's own: a query that cannot reach a table component for a definition statement.
constexpr int32_t kKVXErrNoDefinitionTable = 30506;

// The index records of the definition statements live in a namespace of their own: the
// storage engine has a class TKVXIndex of its own (the index object), and two classes of one
// name at global scope would be one program-wide name.
namespace kvxddl {

// One column of an index element or of CREATE INDEX.
struct TKVXIndexField {
    std::string Name;
    bool Descending = false;
    bool CaseInsensitive = false;
};

// One index element of a column list (PRIMARY KEY, [UNIQUE] INDEX, or a column's PRIMARY KEY /
// UNIQUE option).
struct TKVXIndex {
    // Empty when the statement gives none: the engine then makes one from the columns.
    std::string Name;
    bool Unique = false;
    bool Primary = false;
    std::vector<TKVXIndexField> Fields;
};

} // namespace kvxddl

// One column of a column list. Every option has a given-flag; only given options are copied into
// the table's definition.
class TSQLFieldDef {
public:
    std::string Name;
    bool IfNotExists = false;
    bool TypeGiven = false;
    KVXFieldType FieldType = kftNone;
    bool SizeGiven = false;
    int32_t Size = 0;
    bool NullabilityGiven = false;
    bool NotNull = false;
    bool IncrementGiven = false;
    int64_t Increment = 0;
    bool InitialValueGiven = false;
    int64_t InitialValue = 0;
    bool MinValueGiven = false;
    int64_t MinValue = 0;
    bool MaxValueGiven = false;
    int64_t MaxValue = 0;
    bool CycledGiven = false;
    bool Cycled = false;
    bool BlobBlockSizeGiven = false;
    int32_t BlobBlockSize = 0;
    bool CompressionAlgorithmGiven = false;
    uint8_t CompressionAlgorithm = 0;
    bool CompressionModeGiven = false;
    uint8_t CompressionMode = 0;
    bool DefaultGiven = false;
    TKVXVariant DefaultValue;
    // A column's own value range (MINVALUE / MAXVALUE as column options); null: no bound.
    bool MinimumGiven = false;
    TKVXVariant Minimum;
    bool MaximumGiven = false;
    TKVXVariant Maximum;
};

class TSQLFieldDefs {
public:
    TSQLFieldDef& Add() { return *items_.emplace_back(std::make_unique<TSQLFieldDef>()); }
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    const TSQLFieldDef& Items(int32_t i) const { return *items_.at(static_cast<size_t>(i)); }
    TSQLFieldDef& Items(int32_t i) { return *items_.at(static_cast<size_t>(i)); }

private:
    std::vector<std::unique_ptr<TSQLFieldDef>> items_;
};

// An index definition as the table component takes it: the column names, the descending columns
// and the case-insensitive columns each as one list, and the framework's index options (1
// primary, 2 unique).
struct TKVXDefinitionIndex {
    std::string Name;
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
    uint8_t Options = 0;
};

// What a definition statement asks of the table it works on. The database access components
// implement it over their table component; a table of this kind is made per statement and freed
// when the statement has run.
class TKVXDefinitionTable {
public:
    virtual ~TKVXDefinitionTable() = default;

    virtual bool Exists() = 0;
    // Creation: the table's extended field definitions become one per column (given options
    // only), then CreateTable.
    virtual void SetFieldDefinitions(const TSQLFieldDefs& columns) = 0;
    // The framework's index definitions cleared (the first call of a statement), then one extended
    // definition added to both the creation and the restructure index lists.
    virtual void ClearIndexDefinitions() = 0;
    virtual void AddIndexDefinition(const TKVXDefinitionIndex& index) = 0;
    virtual void CreateTable() = 0;
    virtual void DeleteTable() = 0;
    virtual void EmptyTable() = 0;
    virtual void RenameTable(const std::string& newName) = 0;
    virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;

    // Restructure: the table opened and closed again loads its current structure into its
    // restructure lists, which the calls below edit; RestructureTable then rebuilds the table.
    virtual void LoadStructure() = 0;
    // The restructure field list holds a column of that name (without regard to case).
    virtual bool HasField(const std::string& name) = 0;
    // A new column with the given options.
    virtual void AddField(const TSQLFieldDef& column) = 0;
    // The given options overwrite those of the column of that name; false when there is none.
    virtual bool ModifyField(const TSQLFieldDef& column) = 0;
    // The column leaves the restructure list; the list's own error for an unknown name.
    virtual void DropField(const std::string& name) = 0;
    // False with the failure written to `log` when the table could not be rebuilt.
    virtual bool RestructureTable(std::string& log) = 0;

    // An index of an existing table: the column lists are ";"-separated.
    virtual void AddIndex(const std::string& name, const std::string& fields, uint8_t options,
                          const std::string& descFields, const std::string& caseInsFields) = 0;
    virtual void DeleteIndex(const std::string& name) = 0;
};

// ---------------------------------------------------------------------------------------------
// Statements

// Base of CREATE TABLE, DROP TABLE, TRUNCATE, ALTER TABLE and RENAME TABLE.
class TKVXDDLTableManipulation : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;

    // The part before "." in a name of the form file.table.
    std::string DatabaseFile;
    std::string TableName;
    TSQLFieldDefs ColumnDefs;
    std::vector<kvxddl::TKVXIndex> Indexes;

protected:
    // The table name from the current token (MEMORY first sets InMemory; file.table sets
    // DatabaseFile); the token after the name becomes current.
    void ParseTableName();
    // "(" element {"," element} ")" with the current token on "("; the token after ")" becomes
    // current.
    void ParseElements();
    // Raises kKVXErrDefinitionLeftover when a token follows the statement.
    void CheckNothingFollows();
    // The table object of the statement, from the query; raises when the query has none.
    std::unique_ptr<TKVXDefinitionTable> OpenDefinitionTable(TKVXQueryContext* query);
    // Index elements to index definitions of the table.
    void AddIndexElements(TKVXDefinitionTable& table) const;

private:
    void ParseColumn();
    void ParseAutoincOptions(TSQLFieldDef& def);
    void ParseIndexElement();
    // Index columns from the current token (the first column's name) to ")"; the token after
    // ")" becomes current.
    void ParseIndexColumns(kvxddl::TKVXIndex& index, int32_t columnCode);
    // The lexer makes a sign a token of its own: a "-" or "+" directly before a number is taken
    // into it (the number becomes current, its text signed). False when the current token is
    // no such sign.
    bool ReadSign();
    // The next token (after a sign) as a signed 64-bit integer (30292 not an integer, 30291 out of range);
    // `endCode` at the end of the text.
    int64_t ReadInteger(int32_t endCode);
    // The token after an option must be a name, keyword, ")" or "," (30229).
    void NextOptionToken();
};

// CREATE TABLE [IF NOT EXISTS] table ( element {, element} )
class TKVXDDLCreateTable : public TKVXDDLTableManipulation {
public:
    using TKVXDDLTableManipulation::TKVXDDLTableManipulation;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    bool IfNotExists = false;
};

// DROP TABLE [IF EXISTS] table: a missing table is no error.
class TKVXDDLDropTable : public TKVXDDLTableManipulation {
public:
    using TKVXDDLTableManipulation::TKVXDDLTableManipulation;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
};

// TRUNCATE [TABLE] table
class TKVXDDLTruncateTable : public TKVXDDLTableManipulation {
public:
    using TKVXDDLTableManipulation::TKVXDDLTableManipulation;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;
};

// ALTER TABLE table ADD (...) | DROP COLUMN c {, c} | MODIFY (...) | RENAME [COLUMN] a TO b |
// RENAME TO u
class TKVXDDLAlterTable : public TKVXDDLTableManipulation {
public:
    using TKVXDDLTableManipulation::TKVXDDLTableManipulation;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    enum : uint8_t { kAdd = 0, kDrop = 1, kModify = 2, kRenameColumn = 3, kRenameTo = 4 };
    uint8_t Action = kAdd;
    TKVXStringList DropColumns;
    TKVXStringList RenameFrom;
    TKVXStringList RenameTo;
    std::string NewTableName;

private:
    void Run(TKVXDefinitionTable& table);
};

// RENAME [TABLE] table TO new: ALTER TABLE table RENAME TO new.
class TKVXDDLRenameTable : public TKVXDDLAlterTable {
public:
    using TKVXDDLAlterTable::TKVXDDLAlterTable;
    void Parse() override;
};

// CREATE [UNIQUE] INDEX name ON table ( column {, column} )
class TKVXDDLCreateIndex : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    bool Unique = false;
    std::string IndexName;
    std::string TableName;
    // Parsed and not used: it guards nothing.
    std::string Password;
    std::vector<kvxddl::TKVXIndexField> Fields;
};

// DROP INDEX table . index [PASSWORD 'password']
class TKVXDDLDropIndex : public TKVXSQLCommand {
public:
    using TKVXSQLCommand::TKVXSQLCommand;
    void Parse() override;
    void Execute(TKVXQueryContext* query, bool openResult, bool requestLive, bool& readOnly, TKVXAO* outerOperator,
                 bool outerFlag) override;

    std::string TableName;
    std::string IndexName;
    // Parsed and not used: it guards nothing.
    std::string Password;
};
