// The definition statements' table: a table component per statement, with the column options a
// statement gave copied onto the component's extended field definitions.
#include "engine/components/table/KVXTableDefinition.h"

#include "engine/components/session/KVXDatabase.h"
#include "engine/components/table/KVXTable.h"
#include "engine/storage/base/KVXTypes.h"

namespace {

// The given options of `column` onto `field`; the others stay as they are.
void ApplyColumn(const TSQLFieldDef& column, TKVXAdvFieldDef& field) {
    // The name is copied without a flag, so ModifyField has to put the stored spelling back
    // afterwards.
    field.Name = column.Name;
    // Each option is copied only if the statement gave it. A change that gives just a size of 40
    // leaves the type, the default and the rest of the field untouched.
    if (column.TypeGiven) field.FieldType = column.FieldType;
    if (column.SizeGiven) field.Size = column.Size;
    if (column.NullabilityGiven) field.Required = column.NotNull;
    if (column.IncrementGiven) field.AutoincIncrement = column.Increment;
    if (column.InitialValueGiven) field.AutoincInitialValue = column.InitialValue;
    if (column.MinValueGiven) field.AutoincMinValue = column.MinValue;
    if (column.MaxValueGiven) field.AutoincMaxValue = column.MaxValue;
    if (column.CycledGiven) field.AutoincCycled = column.Cycled;
    if (column.BlobBlockSizeGiven) field.BlobBlockSize = column.BlobBlockSize;
    if (column.CompressionAlgorithmGiven) field.BlobCompressionAlgorithm = column.CompressionAlgorithm;
    if (column.CompressionModeGiven) field.BlobCompressionMode = column.CompressionMode;
    if (column.DefaultGiven) field.DefaultValue = column.DefaultValue;
    // These are the limits for the column's values; AutoincMinValue and AutoincMaxValue above
    // belong to the counter.
    if (column.MinimumGiven) field.MinValue = column.Minimum;
    if (column.MaximumGiven) field.MaxValue = column.Maximum;
}

} // namespace

// Binds a closed table component to the database a statement refers to. Structure changes follow a
// fixed order: LoadStructure, then the field and index edits, which touch only the pending
// definitions, then RestructureTable, which applies them to the stored table.
TKVXTableDefinition::TKVXTableDefinition(fw::TComponent* owner, const std::string& sessionName,
                                         const std::string& databaseName, const std::string& databaseFile,
                                         bool disableTempFiles, const std::string& tableName, bool inMemory) {
    std::string database = databaseName;
    // A database file takes precedence over databaseName. It gets a database component of its own
    // under a random name, and the table is attached through that name.
    if (!databaseFile.empty()) {
        external_ = std::make_unique<TKVXDatabase>(nullptr);
        external_->SetDatabaseName(MakeRandomName("ExternalDb"));
        external_->SetSessionName(sessionName);
        external_->SetDatabaseFileName(databaseFile);
        external_->DisableTempFiles = disableTempFiles;
        database = external_->DatabaseName();
    }
    table_ = std::make_unique<TKVXTable>(owner);
    table_->SetSessionName(sessionName);
    table_->SetTableName(tableName);
    table_->SetDatabaseName(database);
    // After the database name: a MEMORY table lives in "MEMORY" whatever the query's database.
    if (inMemory) table_->SetInMemory(true);
}

// The table goes before the external database it is attached to. Errors while closing are
// swallowed because an exception leaving a destructor would end the program.
TKVXTableDefinition::~TKVXTableDefinition() {
    try {
        if (table_->Active()) table_->Close();
    } catch (...) {
    }
    table_.reset();
    if (external_) {
        try {
            external_->Close();
        } catch (...) {
        }
    }
}

bool TKVXTableDefinition::Exists() { return table_->Exists(); }

// Replaces the whole list, so it must receive all the columns of the table at once.
void TKVXTableDefinition::SetFieldDefinitions(const TSQLFieldDefs& columns) {
    TKVXAdvFieldDefs& defs = table_->AdvFieldDefs();
    defs.Clear();
    for (int32_t i = 0; i < columns.Count(); ++i) ApplyColumn(columns.Items(i), *defs.Add());
}

void TKVXTableDefinition::ClearIndexDefinitions() { table_->IndexDefs().Clear(); }

// The index goes into both lists, so the same call serves a new table and a restructure, which
// takes its indexes from RestructureAdvIndexDefs.
void TKVXTableDefinition::AddIndexDefinition(const TKVXDefinitionIndex& index) {
    const auto options = static_cast<fw::TIndexOptions>(index.Options);
    table_->AdvIndexDefs().AddIndexDef(index.Name, index.Fields, "", index.CaseInsFields, index.DescFields, false,
                                       options);
    table_->RestructureAdvIndexDefs().AddIndexDef(index.Name, index.Fields, "", index.CaseInsFields,
                                                  index.DescFields, false, options);
}

void TKVXTableDefinition::CreateTable() { table_->CreateTable(); }
void TKVXTableDefinition::DeleteTable() { table_->DeleteTable(); }
void TKVXTableDefinition::EmptyTable() { table_->EmptyTable(); }
void TKVXTableDefinition::RenameTable(const std::string& newName) { table_->RenameTable(newName); }
void TKVXTableDefinition::RenameField(const std::string& oldName, const std::string& newName) {
    table_->RenameField(oldName, newName);
}

// Opening reads the stored structure into the definitions that HasField, AddField, ModifyField and
// DropField work on. The table is closed again because RestructureTable insists on an inactive
// one.
void TKVXTableDefinition::LoadStructure() {
    table_->Open();
    table_->IndexDefs().Update();
    table_->Close();
}

bool TKVXTableDefinition::HasField(const std::string& name) {
    // Looks at the pending structure, so fields added or dropped since LoadStructure are taken
    // into account.
    return table_->RestructureAdvFieldDefs().Find(name) != nullptr;
}

// Appends without looking for an existing field of that name; the caller can ask HasField first.
void TKVXTableDefinition::AddField(const TSQLFieldDef& column) {
    ApplyColumn(column, *table_->RestructureAdvFieldDefs().Add());
}

// Edits the definition in place, which keeps its field id, and the restructure uses that id to
// find the old data. For an unknown name it returns false and changes nothing.
bool TKVXTableDefinition::ModifyField(const TSQLFieldDef& column) {
    TKVXAdvFieldDef* field = table_->RestructureAdvFieldDefs().Find(column.Name);
    if (!field) return false;
    // The stored spelling of the name stays.
    const std::string name = field->Name;
    ApplyColumn(column, *field);
    field->Name = name;
    return true;
}

// Removes only the pending definition; the stored column and its data remain until
// RestructureTable runs.
void TKVXTableDefinition::DropField(const std::string& name) { table_->RestructureAdvFieldDefs().Delete(name); }

bool TKVXTableDefinition::RestructureTable(std::string& log) { return table_->RestructureTable(log); }

// Works on the stored table directly, without a restructure. The table is closed on success and on
// failure alike, so that later calls that need it inactive can run.
void TKVXTableDefinition::AddIndex(const std::string& name, const std::string& fields, uint8_t options,
                                   const std::string& descFields, const std::string& caseInsFields) {
    table_->Open();
    try {
        table_->AddIndex(name, fields, static_cast<fw::TIndexOptions>(options), descFields, caseInsFields);
    } catch (...) {
        table_->Close();
        throw;
    }
    table_->Close();
}

void TKVXTableDefinition::DeleteIndex(const std::string& name) {
    table_->Open();
    // As in AddIndex, the table is closed before the error is passed on.
    try {
        table_->DeleteIndex(name);
    } catch (...) {
        table_->Close();
        throw;
    }
    table_->Close();
}
