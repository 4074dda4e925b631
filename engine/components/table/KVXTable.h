#pragma once
// The table component: the dataset over one stored table named by TableName. It opens the table
// through a table cursor with a chosen index, offers key ranges and a master-detail link built on
// them, and carries the maintenance operations of a table: create, delete, empty, rename, rename
// a field, add and delete an index, import from another dataset, copy into another database file
// and restructure (through the record copier of the dataset core).
//
// Invariants:
// - A table operation holds the database component only for its duration (usage bit 3 or 5) and
//   always frees the cursor it made for it.
// - Operations that change the catalogue refuse to run inside a transaction, and CreateTable
//   checks the whole structure before the engine is asked to write anything.
// - A restructure either finishes (the new structure holds the old rows under the old name and
//   the backup is gone) or leaves the table as it was under its own name.
// - A copy never writes into the file and table it reads from, however the path is spelled.
#include "engine/components/dataset/KVXDataSet.h"
#include "platform/fw/DataSource.h"
#include "platform/fw/Params.h"

#include <cstdint>
#include <memory>
#include <string>

class TKVXLocalCursor;

class TKVXExportToSqlOptions : public fw::TPersistent {
public:
    bool Structure = true;
    bool AddDropTable = true;
    bool BlobSettings = false;
    bool Data = false;
    bool FieldNamesInInserts = false;
    bool QuotedNames = false;
    void Assign(const TKVXExportToSqlOptions& other) { *this = other; }
    std::string ClassName() const override { return "TKVXExportToSqlOptions"; }
};

class TKVXTable : public TKVXDataSet {
public:
    using TNotifyEvent = std::function<void(fw::TObject* sender)>;

    explicit TKVXTable(fw::TComponent* owner = nullptr);
    ~TKVXTable() override;

    // ---- properties --------------------------------------------------------------------------
    bool StoreDefs = false;
    const std::string& TableName() const { return tableName_; }
    void SetTableName(const std::string& value);
    std::string IndexName() const { return fieldsIndex_ ? std::string() : indexText_; }
    void SetIndexName(const std::string& value) { SetIndex(value, false); }
    std::string IndexFieldNames() const { return fieldsIndex_ ? indexText_ : std::string(); }
    void SetIndexFieldNames(const std::string& value) { SetIndex(value, !value.empty()); }
    bool Exclusive = false;
    bool Exists();
    std::string MasterFields() const { return masterLink_->FieldNames(); }
    void SetMasterFields(const std::string& value) { masterLink_->SetFieldNames(value); }
    fw::TDataSource* MasterSource() const { return masterLink_->DataSource(); }
    void SetMasterSource(fw::TDataSource* source);
    bool Temporary() const { return temporary_; }
    void SetTemporary(bool value);
    // The table cursor's no-temporary-files setting when the database component is temporary.
    bool NoTemporaryFiles = false;
    TKVXExportToSqlOptions& ExportToSqlOptions() { return *exportOptions_; }

    TNotifyEvent BeforeCopy, AfterCopy, BeforeImport, AfterImport, BeforeExport, AfterExport;
    TNotifyEvent BeforeRestructure, AfterRestructure, BeforeBatchMove, AfterBatchMove;
    TKVXProgressEvent OnCopyProgress, OnImportProgress, OnExportProgress, OnRestructureProgress,
        OnBatchMoveProgress;

    // ---- table operations --------------------------------------------------------------------
    void CreateTable();
    void DeleteTable();
    void EmptyTable();
    void RenameTable(const std::string& newName);
    void RenameField(const std::string& oldName, const std::string& newName);
    void AddIndex(const std::string& name, const std::string& fields, fw::TIndexOptions options,
                  const std::string& descFields = "", const std::string& caseInsFields = "");
    void DeleteIndex(const std::string& name);
    bool ImportTable(fw::TDataSet& source, std::string& log, const fw::TIndexDefs* indexDefs = nullptr);
    bool CopyTable(const std::string& newTableName, std::string& log, int32_t progressLow, int32_t progressHigh,
                   bool copyIndexes, bool overwrite, bool ignoreErrors, const std::string& destinationPassword,
                   const std::string& destinationFile, bool& doContinue);
    bool RestructureTable(std::string& log);

    // ---- ranges ------------------------------------------------------------------------------
    void SetRangeStart();
    void SetRangeEnd();
    void ApplyRange();
    void CancelRange();
    // The current key buffer's exclusive mark and key-field count (0: all index fields).
    void SetKeyExclusive(bool value);
    void SetKeyFieldCount(int32_t value);
    void SetRange(const std::vector<fw::Variant>& startValues, const std::vector<fw::Variant>& endValues);

    int64_t LastAutoincValue(const std::string& fieldName);
    void CreateTemporaryIndex(const std::string& fieldNames, const std::string& descFields,
                              const std::string& caseInsFields, std::string& name);
    void UseTemporaryIndex(const std::string& fieldNames, const std::string& descFields,
                           const std::string& caseInsFields);

    // ---- provider support --------------------------------------------------------------------
    std::string PSGetTableName() const { return tableName_; }
    void PSSetCommandText(const std::string& text) {
        if (!text.empty()) SetTableName(text);
    }
    // The definition of the current index (by name or field list), else of the first primary
    // index, else of the first unique index on fields of the table; empty Name when none.
    TKVXAdvIndexDef PSGetDefaultOrder();
    // The fields of the first unique index whose fields all exist, else every field name.
    std::string PSGetKeyFields();
    // With parameters: opens, sets the range from them (by name, or by position onto the index
    // fields) and applies it; without: cancels the range of an active table. The table is not
    // reopened afterwards (that would drop the range just applied).
    void PSSetParams(const fw::TParams& params);

    // ---- framework overrides -----------------------------------------------------------------
    void Post() override;
    void Cancel() override;
    void InitFieldDefs() override;
    void UpdateIndexDefs() override;
    fw::TDataSource* GetDataSource() override { return MasterSource(); }
    void DataEvent(fw::TDataEvent event, intptr_t info) override;
    TKVXCursor* CreateCursor() override;
    void AfterCursorOpen() override;

    std::string ClassName() const override { return "TKVXTable"; }

protected:
    void DoOnNewRecord() override;
    void DefChanged(fw::TDefCollection* sender) override;

private:
    // A new local cursor on the attached database for this table (not opened).
    std::unique_ptr<TKVXLocalCursor> NewTableCursor(bool exclusive, bool readOnly);
    // Runs a table operation with its own exclusive cursor under usage bit 3 (or the given bit).
    void RunTableOperation(const std::function<void(TKVXLocalCursor&)>& body, int32_t bit = kubTableOperation);
    void CheckTransaction(const char* operation, int32_t code);
    void CheckTableName();
    void AddPersistentFieldDefs();
    void NormaliseAdvFieldDefs();
    void CheckAdvFieldDefs();
    void CheckIndexKeySizes(const TKVXFieldDefs& fields, const TKVXIndexDefs& indexes);
    std::string ResolveIndexName(TKVXCursor& cursor);
    void SetIndex(const std::string& text, bool fieldList);
    void SetKeyBuffer(int32_t n);
    bool SetCursorRange();
    void ApplyMasterRange(bool moveFirst);
    void MasterChanged();
    void MasterDisabled();
    // The wait-window family of copy, import and restructure.
    void ProgressBefore(const TNotifyEvent& event, const char* caption);
    void ProgressStep(const TKVXProgressEvent& event, int32_t percent, bool& doContinue);
    void ProgressAfter(const TNotifyEvent& event);
    bool Silent() const;
    void UndoRestructureRename(const std::string& oldName);

    std::string tableName_;
    std::string indexText_;
    bool fieldsIndex_ = false;
    bool temporary_ = false;
    bool waitStarted_ = false;
    std::unique_ptr<fw::TMasterDataLink> masterLink_;
    std::unique_ptr<TKVXExportToSqlOptions> exportOptions_;
};
