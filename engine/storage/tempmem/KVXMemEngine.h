#pragma once
// The process-wide database "MEMORY": tables that live only in the process, with the whole table
// abstraction (fields, indexes, constraints, BLOB values, inserts, updates and deletes) and
// nothing of it ever written to a file. Records live in one growable array of fixed-size slots,
// index pages in a memory page manager, BLOB values in blocks of the engine memory manager.
//
// The memory page manager is also the in-memory part of the temporary page manager of "TEMP".
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/base/KVXTypes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class TKVXRuntime;
class TKVXStream;

// ---------------------------------------------------------------------------------------------
// Page manager

// Pages of 4096 bytes without header, each kept in a buffer of its own that stays for reuse when
// the page is freed. A page object works directly on the stored buffer.
//
// Stream form (little-endian): i32 PageSlots, i32 HighestPage, i32 GrowthStep, u16 page size,
// u16 page header size, i32 page count, UsedPages in the bit-array form, then PageSlots page
// buffers in page-number order, allocated or not.
class TKVXMemoryPageManager : public TKVXPageManager {
public:
    static constexpr int32_t kPageSize = 4096;
    static constexpr int32_t kGrowthStep = 50;
    // Bytes of the fixed fields at the head of the stream form.
    static constexpr int32_t kStreamFieldsSize = 20;

    TKVXMemoryPageManager();
    ~TKVXMemoryPageManager() override;

    // Bit n set: page n is allocated.
    TKVXBitsArray UsedPages;
    // Page numbers that UsedPages covers.
    int32_t PageSlots = 0;
    int32_t GrowthStep = kGrowthStep;
    int32_t HighestPage = 0;
    // The stored buffers by page number (engine memory blocks of kPageSize bytes); a page number
    // never handed out has none yet (its stored bytes are zeros).
    std::vector<uint8_t*> PageBuffers;
    // Test-only switch: every growth makes its whole step of zeroed buffers at once (the old
    // way), instead of a buffer per page number as it is first handed out.
    static inline bool ZeroBuffersAhead = false;

    // Meant for a manager that holds no pages yet. Counts are checked against the bytes the
    // stream holds before anything is allocated.
    void LoadFromStream(TKVXStream& stream) override;
    void SaveToStream(TKVXStream& stream) override;
    // The first free page number; the page works on its stored buffer, cleared.
    void AllocatePageNo(TKVXPage* page) override;
    // The buffer stays for reuse.
    void FreePageNo(int32_t pageNo) override;
    // "Not released page is allocated" (native 10392) for a page that is not allocated.
    bool ReadPage(TKVXPage* page) override;
    // (native 10393) A page on its stored buffer needs no copy.
    void WritePage(TKVXPage* page) override;

    bool PageAllocated(int32_t pageNo) const;

private:
    void GrowBuffers(int32_t pageNo);
    void FreeBuffers() noexcept;
};

// ---------------------------------------------------------------------------------------------
// Record manager

// Records in slots of one growable array. The record ID holds the slot in its page part and 0 in
// its slot part. New records always go after every slot used since the table was last empty, so
// a slot is never handed out again while the table holds records.
class TKVXMemoryRecordManager : public TKVXBaseRecordManager {
public:
    // "Invalid record size = 0" (native 10011) for a record size of 0.
    TKVXMemoryRecordManager(int32_t recordSize, int32_t growthStep);
    ~TKVXMemoryRecordManager() override;

    // SlotCount x record size bytes; nil when empty.
    uint8_t* Records = nullptr;
    // Bit n set: slot n holds no record. ceil(SlotCount / 8) bytes.
    uint8_t* DeletedSlots = nullptr;
    int32_t SlotCount = 0;
    int32_t GrowthStep;
    // The lowest and highest slots holding a record (both 0 in an empty table).
    int32_t LowestSlot = 0;
    int32_t HighestSlot = 0;
    // One above the highest slot handed out since the table was last empty: where the next
    // record goes.
    int32_t SlotsUsed = 0;
    // Entry b: the number of 0 bits of the byte value b.
    std::array<uint8_t, 256> LiveCountTable{};
    // 255 until the first delete, 0 from then on.
    uint8_t NoDeletions = 255;

    void EmptyTable(int32_t sessionId) override;
    bool InsertRecord(int32_t sessionId, const uint8_t* record, KVXRecordId& id) override;
    // False for a slot that holds no record.
    bool UpdateRecord(int32_t sessionId, const uint8_t* record, const KVXRecordId& id) override;
    bool DeleteRecord(int32_t sessionId, const KVXRecordId& id) override;
    void GetRecord(int32_t sessionId, KVXRecordRequest& request) override;
    int32_t CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) override;
    // An estimate of the record's 1-based number in slot order, within 1 .. RecordCount; -1 for
    // an empty table or a slot outside LowestSlot .. HighestSlot.
    int64_t ApproximateRecordNo(int32_t sessionId, const KVXRecordId& id) override;

    // True when the slot holds a record.
    bool SlotLive(int32_t slot) const;
    // The record in a live slot (nil otherwise); valid until the next insert.
    const uint8_t* SlotRecord(int32_t slot) const;
    // 1-based number of the slot among the live slots (for a deleted slot: that of the live slot
    // before it); -1 for a slot outside the array.
    int64_t MemoryPositionOfSlot(int32_t slot) const;
    // The live slot with exactly n live slots before it; -1 for n outside 0 .. RecordCount - 1.
    int32_t MemorySlotOfPosition(int64_t n) const;

private:
    int32_t NextLiveAbove(int32_t slot) const;
    int32_t NextLiveBelow(int32_t slot) const;
    void ReadSlot(int32_t slot, KVXRecordRequest& request);
};

// ---------------------------------------------------------------------------------------------
// Table data

// An in-memory table. A BLOB field's memory data holds in its first 4 bytes the handle of the
// value's block (0 for none): a 12-byte header (i32 block count, i64 plain size) followed by the
// compressed BLOB data. Blocks belong to the stored record that holds their handle: a value
// written during an edit or an insert stays pending until the record is posted, is freed when
// the edit is given up, and the value it replaces is freed only once the update succeeded.
class TKVXMemoryTableData : public TKVXTableData {
public:
    static constexpr int32_t kBlobHeaderSize = 12;

    TKVXMemoryTableData(TKVXDatabaseData* databaseData, int32_t growthStep);
    ~TKVXMemoryTableData() override;

    int32_t GrowthStep;

    void CreateRecordManager() override;
    void CreateFields(const TKVXFieldDefs& definitions) override;
    void CreateIndexes(const TKVXIndexDefs& definitions) override;
    void CreateConstraints(const TKVXConstraintDefs& definitions) override;
    // "Error creating table - no fields were specified" (native 10025).
    void CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs, const TKVXIndexDefs& indexDefs,
                     const TKVXConstraintDefs& constraintDefs) override;
    // The base's check, then the table data frees itself when the flag is false or no cursor is
    // attached any more: the caller must not use it afterwards.
    void DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors) override;
    void EmptyTable(TKVXCursor* cursor) override;
    void AddCursor(TKVXCursor* cursor) override;
    // Also frees the BLOB values the cursor wrote and never posted.
    void RemoveCursor(TKVXCursor* cursor) override;
    void CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) override;
    void DropIndex(int32_t indexId, TKVXCursor* cursor) override;
    int64_t RecordNoLimit(int32_t sessionId) override;
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override;
    void RecordNoToRecordId(KVXRecordId& id, int64_t number) override;
    // Frees the pending BLOB values the buffer holds (an edit or insert given up); the values of
    // stored records are left alone.
    void FreeRecordBlobs(uint8_t* recordBuffer) override;
    void SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) override;
    // Frees a pending value and makes the field null; a value a stored record holds is not freed
    // here (it goes with its record's update or delete). A non-null field without a value raises
    // "Nil pointer occured" (native 10118).
    void FreeFieldBlob(uint8_t* recordBuffer, int32_t fieldNo) override;
    TKVXStream* OpenBlobStream(TKVXCursor* cursor, bool newValue, int32_t fieldNo, uint8_t openMode) override;
    bool InsertRecord(TKVXCursor* cursor) override;
    bool DeleteRecord(TKVXCursor* cursor) override;
    bool UpdateRecord(TKVXCursor* cursor) override;
    void GetRecordAtPosition(TKVXCursor* cursor, int64_t n) override;
    int64_t GetPositionOfRecord(TKVXCursor* cursor) override;
    int64_t GetRecordCount(TKVXCursor* cursor) override;
    int64_t LastAutoincValue(int32_t fieldNo, TKVXBaseSession* session) override;

    TKVXMemoryRecordManager* MemoryRecords() const;
    TKVXMemoryPageManager* MemoryPages() const { return pages_.get(); }
    // Frees every BLOB value the cursor wrote and never posted (its edit or insert was given up).
    void CancelPendingBlobs(TKVXCursor* cursor);
    // BLOB values alive: those of stored records and the pending ones.
    int32_t BlobValueCount() const;
    int32_t PendingBlobValueCount() const;

private:
    struct BlobEntry {
        uint8_t* Block = nullptr;
        uint8_t Generation = 0;
        bool Pending = false;
        TKVXCursor* Writer = nullptr;
    };

    // Whether a field holds BLOB values, as the table was last created: asked at every record
    // read (FreeRecordBlobs), while the fields change only when the table is created.
    bool HasBlobFields() const;
    bool FindBlobFields() const;
    bool blobFields_ = false;
    // The entry a field's handle names, or nil for 0 or a handle that names no live value.
    BlobEntry* EntryOfHandle(uint32_t handle);
    uint32_t FieldHandle(const uint8_t* record, int32_t fieldNo) const;
    void SetFieldHandle(uint8_t* record, int32_t fieldNo, uint32_t handle) const;
    uint32_t NewBlobHandle(uint8_t* block, TKVXCursor* writer);
    void FreeBlobHandle(uint32_t handle) noexcept;
    // Every BLOB handle of the record resolves to a live value.
    bool RecordBlobsValid(const uint8_t* record);
    // The pending values the record holds now belong to a stored record.
    void AdoptRecordBlobs(const uint8_t* record);
    // Frees the values of a stored record that the new version (nil: none) no longer holds.
    void ReleaseStoredBlobs(const uint8_t* stored, const uint8_t* replacement) noexcept;
    void FreeAllBlobs() noexcept;
    int32_t SessionOf(const TKVXCursor* cursor) const;
    bool InTransaction(const TKVXCursor* cursor) const;
    void CommitFor(TKVXCursor* cursor);

    std::unique_ptr<TKVXMemoryPageManager> pages_;
    std::vector<BlobEntry> blobs_;
    std::vector<uint32_t> freeBlobSlots_;
};

// ---------------------------------------------------------------------------------------------
// Database data

class TKVXMemoryDatabaseData : public TKVXDatabaseData {
public:
    static constexpr int32_t kTableGrowthStep = 1000;

    TKVXMemoryDatabaseData();

    int32_t LastObjectId = 0;

    void AddSession(TKVXBaseSession& session) override;
    // Never frees the database: it lives as long as the process.
    bool FreeIfUnused() override;
    TKVXTableDataLink* CreateTableData(TKVXCursor* cursor, const std::string& tableName) override;
    int32_t NextObjectId() override;
};

// The database data of the process whose name is "MEMORY" or "TEMP" (without regard to case), or
// nil.
TKVXDatabaseData* FindBuiltInDatabaseData(TKVXRuntime& runtime, std::string_view name);
