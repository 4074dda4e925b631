#pragma once
// A cursor that drives a table data directly, for tests and benchmarks that work below the
// database access components. Needs no test framework.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseCursor.h"

#include <cstring>
#include <string>

namespace quortest {

// A cursor that drives a table data directly, as the local cursor does: reads, positions and the
// table data's lock go to the table data it is bound to (tableData_), the operations the table
// data never calls raise.
class TableDataCursor : public TKVXCursor {
public:
    // A new record in the buffer (CurrentRecord when nil): every field null.
    void ClearRecord(uint8_t* buffer = nullptr) {
        uint8_t* record = buffer ? buffer : CurrentRecord;
        std::memset(record, 0, static_cast<size_t>(RecordBufferSize));
        for (int32_t i = 0; i < FieldDefs->Count(); ++i) RecordSetFieldNull(record, i, true);
    }

    void CreateTable(TKVXFieldDefs*, TKVXIndexDefs*, TKVXConstraintDefs*) override { NotUsed(); }
    void DeleteTable() override { NotUsed(); }
    void EmptyTable() override { NotUsed(); }
    void RenameTable(const std::string&) override { NotUsed(); }
    void LoadFieldDefs() override { NotUsed(); }
    void OpenTable(TKVXFieldDefs*, TKVXIndexDefs*, TKVXConstraintDefs*) override { NotUsed(); }
    void CloseTable() override { NotUsed(); }
    void LockTableData() override { tableData_->Lock(); }
    void UnlockTableData() override { tableData_->Unlock(); }
    bool LockTable(uint8_t, int32_t, int32_t) override { return true; }
    bool UnlockTable(uint8_t, bool) override { return true; }
    void CreateIndex(const TKVXIndexDef&) override { NotUsed(); }
    void DropIndex(const std::string&) override { NotUsed(); }
    void DropAllIndexes() override { NotUsed(); }
    std::string CreateTemporaryIndex(const TKVXStringList&, const TKVXStringList&, const TKVXStringList&) override {
        NotUsed();
    }
    void InitRecordBuffer(uint8_t* buffer, bool) override { ClearRecord(buffer); }
    int64_t GetRecordCount() override { return tableData_->VisibleRecordCount(this); }
    KVXRecordResult GetRecord(KVXRecordMode mode) override {
        TKVXTableDataLock lock(*tableData_);
        return tableData_->GetRecord(this, mode);
    }
    void GotoRecordNo(int64_t n) override { tableData_->GotoRecordNo(this, n); }
    int64_t GetRecordNo() override { return tableData_->GetRecordNo(this); }
    void First() override {
        Bof = true;
        Eof = false;
    }
    void Last() override {
        Bof = false;
        Eof = true;
    }
    void BeginInsert() override {}
    void Edit() override { NotUsed(); }
    void Cancel(bool) override { NotUsed(); }
    void Post(bool) override { NotUsed(); }
    void Delete() override { NotUsed(); }
    void UseTemporaryIndex(const TKVXStringList&, const TKVXStringList&, const TKVXStringList&) override { NotUsed(); }
    void SetFilter(const std::string&, bool, bool) override { NotUsed(); }
    void ClearFilter() override { NotUsed(); }
    bool FindByExpression(const std::string&, const fw::Variant&, bool, bool) override { NotUsed(); }
    bool FindKey(bool) override { NotUsed(); }
    bool LocateValue(const std::string&, uint8_t, const TKVXVariant&) override { NotUsed(); }
    TKVXStream* OpenBlob(bool, bool, uint8_t, int32_t) override { NotUsed(); }
    void CloseBlob(int32_t) override { NotUsed(); }
    void CloseBlobStream(TKVXStream*) override { NotUsed(); }
    void FreeBlobStreams(bool) override {}
    int64_t LastAutoincValue(int32_t) override { NotUsed(); }
    void BeginDeferredCommit() override {}
    void CommitDeferred() override {}
    void RollbackDeferred() override {}
    bool CheckConstraints(bool) override { NotUsed(); }

protected:
    [[noreturn]] static void NotUsed() { RaiseKVX(1, "not used by this cursor"); }

    TKVXTableData* tableData_ = nullptr;
};

} // namespace quortest
