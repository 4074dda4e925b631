#pragma once
// A dataset over rows held in memory, for tests of the dataset framework. It implements the
// record-buffer protocol the way an engine dataset does: buffers carry the field values, a
// row id as bookmark, the bookmark flag and the calculated-field area.
#include "platform/fw/DataSet.h"
#include "platform/fw/DataSource.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace fwtest {

class VectorDataSet : public fw::TDataSet {
public:
    explicit VectorDataSet(fw::TComponent* owner = nullptr);
    ~VectorDataSet() override;

    // The structure the dataset opens with.
    void AddFieldDef(const std::string& name, fw::TFieldType type, int size = 0, bool required = false);

    // Rows stored, counting every one (filters aside).
    int64_t StoredCount() const { return static_cast<int64_t>(rows_.size()); }
    // Successful record reads (GetRecord answering grOK).
    int64_t Reads = 0;
    bool ReadOnly = false;

    // A detail dataset's master (what circular-link checks follow).
    fw::TDataSource* MasterSource = nullptr;
    fw::TDataSource* GetDataSource() override { return MasterSource; }

    bool BookmarkValid(const fw::TBookmark& bookmark) override;
    int CompareBookmarks(const fw::TBookmark& a, const fw::TBookmark& b) override;
    bool GetFieldData(fw::TField* field, void* buffer) override;
    void SetFieldData(fw::TField* field, const void* buffer) override;
    using fw::TDataSet::GetFieldData;
    using fw::TDataSet::SetFieldData;
    std::unique_ptr<fw::TStream> CreateBlobStream(fw::TField* field, fw::TBlobStreamMode mode) override;
    void SetRecNo(int64_t value) override;

    std::string ClassName() const override { return "VectorDataSet"; }

protected:
    fw::TRecordBuffer AllocRecordBuffer() override;
    void FreeRecordBuffer(fw::TRecordBuffer& buffer) override;
    void GetBookmarkData(fw::TRecordBuffer buffer, void* data) override;
    fw::TBookmarkFlag GetBookmarkFlag(fw::TRecordBuffer buffer) override;
    void SetBookmarkData(fw::TRecordBuffer buffer, const void* data) override;
    void SetBookmarkFlag(fw::TRecordBuffer buffer, fw::TBookmarkFlag flag) override;
    fw::TGetResult GetRecord(fw::TRecordBuffer buffer, fw::TGetMode mode, bool doCheck) override;
    int GetRecordSize() override { return recordSize_; }
    void InternalAddRecord(fw::TRecordBuffer buffer, bool append) override;
    void InternalClose() override;
    void InternalDelete() override;
    void InternalFirst() override;
    void InternalLast() override;
    void InternalGotoBookmark(const void* bookmark) override;
    void InternalInitFieldDefs() override;
    void InternalOpen() override;
    void InternalPost() override;
    void InternalSetToRecord(fw::TRecordBuffer buffer) override;
    bool IsCursorOpen() const override { return open_; }
    void InternalInitRecord(fw::TRecordBuffer buffer) override;
    void ClearCalcFields(fw::TRecordBuffer buffer) override;
    bool GetCanModify() override { return !ReadOnly; }
    int64_t GetRecordCount() override;
    int64_t GetRecNo() override;

private:
    friend class VectorBlobStream;
    struct Def {
        std::string name;
        fw::TFieldType type;
        int size;
        bool required;
    };
    struct Row {
        int64_t id = 0;
        std::vector<uint8_t> data;
        std::vector<std::string> blobs;
    };
    // Each buffer starts with a pointer to its BLOB values.
    static constexpr int kBlobPtr = sizeof(void*);

    std::vector<std::string>& BlobsOf(fw::TRecordBuffer buffer) const;
    int64_t IdOf(fw::TRecordBuffer buffer) const;
    void SetId(fw::TRecordBuffer buffer, int64_t id) const;
    int IndexOfId(int64_t id);
    void StoreRow(Row& row, fw::TRecordBuffer buffer) const;
    void LoadRow(const Row& row, fw::TRecordBuffer buffer) const;
    void InsertRow(fw::TRecordBuffer buffer, bool append);

    std::vector<Def> defs_;
    std::vector<Row> rows_;
    std::unordered_map<int64_t, size_t> index_;
    bool indexValid_ = true;
    int64_t nextId_ = 1;
    bool open_ = false;
    int cursor_ = -1; // -1 before the first row, rows_.size() after the last
    std::vector<int> offsets_; // per field number: not-null byte then data, after the BLOB pointer
    std::vector<int> blobSlot_; // per field number: index among the BLOB values, or -1
    int dataSize_ = 0;         // bytes of field slots
    int recordSize_ = 0;       // kBlobPtr + field slots
    int blobCount_ = 0;
    int bufferSize_ = 0;       // record, id (8), flag (1), calculated fields
};

} // namespace fwtest
