// The in-memory table data and the "MEMORY" database data.
#include "engine/storage/tempmem/KVXMemEngine.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/streams/KVXStreams.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const char* const kNilPointer = "Nil pointer occured";

// A handle: the entry's index + 1 in the low 24 bits, the entry's generation in the high 8, so
// that a handle of a freed value is not taken for the value that reuses its entry.
constexpr uint32_t kHandleIndexBits = 24;
// 24 index bits give the mask 0xFFFFFF, so at most 16777215 entries can exist; index 0 is kept for
// "no value".
constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;

} // namespace

// ---------------------------------------------------------------------------------------------
// Table data

TKVXMemoryTableData::TKVXMemoryTableData(TKVXDatabaseData* databaseData, int32_t growthStep)
    : TKVXTableData(databaseData), GrowthStep(growthStep > 0 ? growthStep : 1),
      pages_(std::make_unique<TKVXMemoryPageManager>()) {
    PageManager = pages_.get();
    TempsInMemory = true;
}

TKVXMemoryTableData::~TKVXMemoryTableData() {
    // The managers reach the page manager and the records: they go first, in the base's order.
    FieldManager.reset();
    IndexManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
    FreeAllBlobs();
    PageManager = nullptr;
    pages_.reset();
}

// The cast holds because CreateRecordManager stores an object of this class. The result is null
// until then, so callers test it or RecordManager first.
TKVXMemoryRecordManager* TKVXMemoryTableData::MemoryRecords() const {
    return static_cast<TKVXMemoryRecordManager*>(RecordManager.get());
}

// Falls back to 0 without a cursor or session, the same ID the in-memory database gives its
// sessions.
int32_t TKVXMemoryTableData::SessionOf(const TKVXCursor* cursor) const {
    return cursor && cursor->Session ? cursor->Session->SessionId : 0;
}

bool TKVXMemoryTableData::InTransaction(const TKVXCursor* cursor) const {
    return cursor && cursor->Session && cursor->Session->InTransaction;
}

void TKVXMemoryTableData::CommitFor(TKVXCursor* cursor) {
    if (!InTransaction(cursor)) PageManager->Commit(SessionOf(cursor));
}

// Answers from blobFields_, worked out once in CreateFields, which spares inserts, updates and
// deletes a walk over the definitions. Code that changes the fields some other way must refresh
// it.
bool TKVXMemoryTableData::HasBlobFields() const { return FieldManager && blobFields_; }

bool TKVXMemoryTableData::FindBlobFields() const {
    if (!FieldManager) return false;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBlobBaseType(fields.Items(i)->BaseType)) return true;
    return false;
}

void TKVXMemoryTableData::CreateRecordManager() {
    Change();
    RecordManager.reset();
    RecordManager = std::make_unique<TKVXMemoryRecordManager>(RecordSize(), GrowthStep);
}

// The manager must exist before the base call, which works on it; FindBlobFields runs last, as it
// reads the finished FieldDefs.
void TKVXMemoryTableData::CreateFields(const TKVXFieldDefs& definitions) {
    Change();
    FieldManager = std::make_unique<TKVXBaseFieldManager>(this);
    TKVXTableData::CreateFields(definitions);
    blobFields_ = FindBlobFields();
}

void TKVXMemoryTableData::CreateIndexes(const TKVXIndexDefs& definitions) {
    Change();
    IndexManager = std::make_unique<TKVXBaseIndexManager>(this, PageManager);
    TKVXTableData::CreateIndexes(definitions);
}

void TKVXMemoryTableData::CreateConstraints(const TKVXConstraintDefs& definitions) {
    Change();
    ConstraintManager = std::make_unique<TKVXBaseConstraintManager>(this);
    TKVXTableData::CreateConstraints(definitions);
}

void TKVXMemoryTableData::CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs,
                                      const TKVXIndexDefs& indexDefs, const TKVXConstraintDefs& constraintDefs) {
    TKVXTableDataLock lock(*this);
    // Checked before TableName or a manager is touched, so a refused call leaves the table as it
    // was.
    if (fieldDefs.Count() == 0) RaiseKVX(10025, "Error creating table - no fields were specified");
    if (cursor) TableName = cursor->TableName;
    CreateFields(fieldDefs);
    CreateIndexes(indexDefs);
    CreateConstraints(constraintDefs);
    CreateIndexConstraints(cursor);
    CreateRecordManager();
    if (cursor) RecordSizes(cursor);
    IndexManager->CreateIndexStorages(cursor);
    CommitFor(cursor);
}

void TKVXMemoryTableData::DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors) {
    {
        TKVXTableDataLock lock(*this);
        TKVXTableData::DeleteTable(cursor, ignoreOpenCursors);
        // With cursors still open the object has to outlive this call, so neither its contents nor
        // the object itself is freed.
        if (ignoreOpenCursors && !OpenCursors.empty()) return;
        // What a dropped table leaves behind: its records and values, its indexes and their pages.
        EmptyTable(nullptr);
        DropAllIndexes(nullptr);
        PageManager->Commit(SystemSession);
    }
    // Stands outside the block above so that the lock is released while the table still exists;
    // unlocking later would touch freed memory. The table must have been made with new, and a
    // caller must not use it after a drop that got this far.
    delete this;
}

// BLOB values are found through the handles in the stored records, so they are released slot by
// slot before the record manager forgets the records. The final commit is made for SystemSession
// even when the cursor's session is in a transaction.
void TKVXMemoryTableData::EmptyTable(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXTableData::EmptyTable(cursor);
    TKVXMemoryRecordManager* records = MemoryRecords();
    if (records) {
        if (records->RecordCount > 0 && HasBlobFields()) {
            for (int32_t slot = records->LowestSlot; slot <= records->HighestSlot; ++slot)
                if (const uint8_t* stored = records->SlotRecord(slot)) ReleaseStoredBlobs(stored, nullptr);
        }
        records->EmptyTable(SystemSession);
    }
    PageManager->Commit(SystemSession);
}

void TKVXMemoryTableData::AddCursor(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (cursor) TableName = cursor->TableName;
    TKVXTableData::AddCursor(cursor);
}

// Values this cursor wrote but did not post are freed while Writer still names a living cursor;
// left behind, they would linger as pending with a dangling pointer.
void TKVXMemoryTableData::RemoveCursor(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    CancelPendingBlobs(cursor);
    TKVXTableData::RemoveCursor(cursor);
}

void TKVXMemoryTableData::CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXTableData::CreateIndex(definition, cursor);
    if (cursor) CommitFor(cursor);
}

void TKVXMemoryTableData::DropIndex(int32_t indexId, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXTableData::DropIndex(indexId, cursor);
    if (!cursor)
        PageManager->Commit(SystemSession);
    else
        CommitFor(cursor);
}

int64_t TKVXMemoryTableData::RecordNoLimit(int32_t) { return RecordManager ? RecordManager->RecordCount : 0; }

// The page part is the slot number, so a record number is taken straight from it and the Slot part
// plays no role: slot 7 is record number 7 both ways.
int64_t TKVXMemoryTableData::RecordIdToRecordNo(const KVXRecordId& id) { return id.PageNo; }

void TKVXMemoryTableData::RecordNoToRecordId(KVXRecordId& id, int64_t number) {
    id.PageNo = static_cast<int32_t>(number);
    id.Slot = 0;
}

// ---------------------------------------------------------------------------------------------
// BLOB values

uint32_t TKVXMemoryTableData::FieldHandle(const uint8_t* record, int32_t fieldNo) const {
    const TKVXFieldDef* field = FieldManager->FieldDefs.Items(fieldNo);
    return kvxle::GetU32(record + field->MemOffset);
}

// Clears the field's whole MemDataSize before writing the 4 handle bytes, so nothing of older
// content stays behind them. Handle 0 stands for no value.
void TKVXMemoryTableData::SetFieldHandle(uint8_t* record, int32_t fieldNo, uint32_t handle) const {
    const TKVXFieldDef* field = FieldManager->FieldDefs.Items(fieldNo);
    std::memset(record + field->MemOffset, 0, static_cast<size_t>(field->MemDataSize));
    kvxle::PutU32(record + field->MemOffset, handle);
}

// Gives null for index 0, an index past the table, a freed entry or a different generation. For
// 0x02000003 the entry is blobs_[2] and its generation must be 2. Do not keep the pointer across
// NewBlobHandle, which may grow blobs_.
TKVXMemoryTableData::BlobEntry* TKVXMemoryTableData::EntryOfHandle(uint32_t handle) {
    const uint32_t index = handle & kHandleIndexMask;
    if (index == 0 || index > blobs_.size()) return nullptr;
    BlobEntry& entry = blobs_[index - 1];
    if (!entry.Block || entry.Generation != static_cast<uint8_t>(handle >> kHandleIndexBits)) return nullptr;
    return &entry;
}

// Takes the block over on return; if it raises, the block is still the caller's. The new value
// starts as pending, tied to the edit of `writer`, until AdoptRecordBlobs hands it to a stored
// record.
uint32_t TKVXMemoryTableData::NewBlobHandle(uint8_t* block, TKVXCursor* writer) {
    uint32_t index;
    if (!freeBlobSlots_.empty()) {
        index = freeBlobSlots_.back();
        freeBlobSlots_.pop_back();
    } else {
        if (blobs_.size() >= kHandleIndexMask) RaiseKVX(10117, "Too many BLOB values");
        blobs_.emplace_back();
        index = static_cast<uint32_t>(blobs_.size());
    }
    BlobEntry& entry = blobs_[index - 1];
    entry.Block = block;
    entry.Pending = true;
    entry.Writer = writer;
    return index | (static_cast<uint32_t>(entry.Generation) << kHandleIndexBits);
}

// Frees the block and moves the entry on to its next generation, so that handles still lying in
// record buffers stop matching. The generation is 8 bits wide and goes from 255 to 0. A handle
// that finds no entry is ignored, so a second call with it does nothing.
void TKVXMemoryTableData::FreeBlobHandle(uint32_t handle) noexcept {
    BlobEntry* entry = EntryOfHandle(handle);
    if (!entry) return;
    EngineMemoryManager().FreeNoThrow(entry->Block);
    entry->Block = nullptr;
    entry->Pending = false;
    entry->Writer = nullptr;
    entry->Generation = static_cast<uint8_t>(entry->Generation + 1);
    freeBlobSlots_.push_back(handle & kHandleIndexMask);
}

void TKVXMemoryTableData::FreeAllBlobs() noexcept {
    auto& memory = EngineMemoryManager();
    for (BlobEntry& entry : blobs_) memory.FreeNoThrow(entry.Block);
    blobs_.clear();
    freeBlobSlots_.clear();
}

int32_t TKVXMemoryTableData::BlobValueCount() const {
    return static_cast<int32_t>(std::count_if(blobs_.begin(), blobs_.end(), [](const BlobEntry& e) { return e.Block; }));
}

int32_t TKVXMemoryTableData::PendingBlobValueCount() const {
    return static_cast<int32_t>(
        std::count_if(blobs_.begin(), blobs_.end(), [](const BlobEntry& e) { return e.Block && e.Pending; }));
}

// One handle that no longer finds its value makes the whole record invalid. Null fields are passed
// over, since their handle bytes mean nothing.
bool TKVXMemoryTableData::RecordBlobsValid(const uint8_t* record) {
    if (!HasBlobFields()) return true;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        if (!IsBlobBaseType(fields.Items(i)->BaseType) || RecordFieldIsNull(record, i)) continue;
        if (!EntryOfHandle(FieldHandle(record, i))) return false;
    }
    return true;
}

// Ends the pending state of the record's values, so that CancelPendingBlobs and FreeRecordBlobs
// leave them alone from now on. Call it only once the record is stored, or a failed insert would
// leave values that neither a record nor a cursor frees.
void TKVXMemoryTableData::AdoptRecordBlobs(const uint8_t* record) {
    if (!HasBlobFields()) return;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        if (!IsBlobBaseType(fields.Items(i)->BaseType) || RecordFieldIsNull(record, i)) continue;
        if (BlobEntry* entry = EntryOfHandle(FieldHandle(record, i))) {
            entry->Pending = false;
            entry->Writer = nullptr;
        }
    }
}

// Frees the values of a record version that is gone: those `replacement` no longer refers to, or
// all adopted ones when it is null. If the stored record holds handles A and B and the new one A
// and C, only B is freed. On an update `stored` must be a copy, since the slot already holds the
// new version.
void TKVXMemoryTableData::ReleaseStoredBlobs(const uint8_t* stored, const uint8_t* replacement) noexcept {
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        if (!IsBlobBaseType(fields.Items(i)->BaseType) || RecordFieldIsNull(stored, i)) continue;
        const uint32_t handle = FieldHandle(stored, i);
        if (replacement && !RecordFieldIsNull(replacement, i) && FieldHandle(replacement, i) == handle) continue;
        BlobEntry* entry = EntryOfHandle(handle);
        if (entry && !entry->Pending) FreeBlobHandle(handle);
    }
}

void TKVXMemoryTableData::CancelPendingBlobs(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    for (size_t i = 0; i < blobs_.size(); ++i) {
        BlobEntry& entry = blobs_[i];
        // The handle is put together as NewBlobHandle made it: i = 4 with generation 1 gives
        // 0x01000005. Freeing does not change the size of blobs_, so the loop may go on.
        if (entry.Block && entry.Pending && entry.Writer == cursor)
            FreeBlobHandle(static_cast<uint32_t>(i + 1) | (static_cast<uint32_t>(entry.Generation) << kHandleIndexBits));
    }
}

// For a buffer that is given up: frees the values still pending in it and keeps those a stored
// record holds. The buffer itself is not changed, so its freed handles stop matching and
// RecordBlobsValid refuses it afterwards.
void TKVXMemoryTableData::FreeRecordBlobs(uint8_t* recordBuffer) {
    TKVXTableDataLock lock(*this);
    if (!recordBuffer || !HasBlobFields()) return;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i) {
        if (!IsBlobBaseType(fields.Items(i)->BaseType) || RecordFieldIsNull(recordBuffer, i)) continue;
        const uint32_t handle = FieldHandle(recordBuffer, i);
        BlobEntry* entry = EntryOfHandle(handle);
        if (entry && entry->Pending) FreeBlobHandle(handle);
    }
}

void TKVXMemoryTableData::FreeFieldBlob(uint8_t* recordBuffer, int32_t fieldNo) {
    TKVXTableDataLock lock(*this);
    if (!recordBuffer || !HasBlobFields()) return;
    if (RecordFieldIsNull(recordBuffer, fieldNo)) return;
    const uint32_t handle = FieldHandle(recordBuffer, fieldNo);
    BlobEntry* entry = EntryOfHandle(handle);
    if (!entry) RaiseKVX(10118, kNilPointer);
    // A value a stored record holds goes with that record's update or delete, never from a
    // buffer that may be given up.
    if (!entry->Pending) return;
    FreeBlobHandle(handle);
    SetFieldHandle(recordBuffer, fieldNo, 0);
    RecordSetFieldNull(recordBuffer, fieldNo, true);
}

// Turns the stream's data into a new pending value and puts its handle into the cursor's record
// buffer; the stored record keeps its old value until the update. An unmodified stream changes
// nothing, and a modified but empty one leaves the field null.
void TKVXMemoryTableData::SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) {
    TKVXTableDataLock lock(*this);
    if (!blobStream || !blobStream->Modified) return;
    auto* local = dynamic_cast<TKVXLocalBLOBStream*>(blobStream);
    if (!local || !cursor || !cursor->CurrentRecord) RaiseKVX(10117, kNilPointer);
    uint8_t* record = cursor->CurrentRecord;
    // The old value: a pending one of this edit goes now; one a stored record holds stays until
    // the update succeeds.
    if (!RecordFieldIsNull(record, fieldNo)) {
        const uint32_t old = FieldHandle(record, fieldNo);
        BlobEntry* entry = EntryOfHandle(old);
        if (entry && entry->Pending) FreeBlobHandle(old);
    }
    SetFieldHandle(record, fieldNo, 0);
    // The field stays null until the new value is complete, so an error further down does not
    // leave a handle to a freed value in the buffer.
    RecordSetFieldNull(record, fieldNo, true);

    TKVXCompressedBLOBStream& compressed = local->Compressed();
    const KVXBlobStreamDescriptor& descriptor = compressed.Descriptor();
    if (compressed.GetSize() == 0) return;
    TKVXStream& data = local->Working();
    const int64_t length = data.GetSize();
    // Header and data together must fit an int32_t block size, so the data may reach 2147483647
    // less kBlobHeaderSize bytes.
    if (length < 0 || length > std::numeric_limits<int32_t>::max() - kBlobHeaderSize ||
        descriptor.BlockCount > std::numeric_limits<int32_t>::max())
        RaiseKVX(10117, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                 {static_cast<int64_t>(0), length, length, static_cast<int64_t>(0)});
    KVXBlock block = MakeKVXBlock(static_cast<int32_t>(length) + kBlobHeaderSize, false);
    // The layout OpenBlobStream reads back: the block count in bytes 0 to 3, the plain size in
    // bytes 4 to 11, and the working stream's bytes from kBlobHeaderSize on.
    kvxle::PutI32(block.get(), static_cast<int32_t>(descriptor.BlockCount));
    kvxle::PutU64(block.get() + 4, static_cast<uint64_t>(compressed.GetSize()));
    data.SetPosition(0);
    StreamReadExact(block.get() + kBlobHeaderSize, static_cast<int32_t>(length), data, 10117);
    const uint32_t handle = NewBlobHandle(block.get(), cursor);
    // Given up only once the table owns the block; until then `block` frees it if NewBlobHandle
    // raises.
    block.release();
    SetFieldHandle(record, fieldNo, handle);
    RecordSetFieldNull(record, fieldNo, false);
}

// Hands the caller a new stream that works on a copy of the value, so writes to it reach the table
// only through SaveBlobStream.
TKVXStream* TKVXMemoryTableData::OpenBlobStream(TKVXCursor* cursor, bool, int32_t fieldNo, uint8_t openMode) {
    TKVXTableDataLock lock(*this);
    if (!FieldManager) RaiseKVX(10112, kNilPointer);
    const TKVXFieldDef* field = FieldManager->FieldDefs.Items(fieldNo);
    if (!IsBlobBaseType(field->BaseType)) RaiseKVX(10112, kNilPointer);
    if (field->BlobBlockSize == 0) RaiseKVX(10420, "Stream block size = 0 is not allowed");
    auto working = std::make_unique<TKVXTemporaryStream>(true);
    KVXBlobStreamDescriptor descriptor;
    descriptor.BlockSize = field->BlobBlockSize;
    descriptor.Algorithm = field->BlobCompressionAlgorithm;
    descriptor.Level = field->BlobCompressionMode;
    uint8_t* record = cursor ? cursor->CurrentRecord : nullptr;
    const bool empty = openMode == TKVXLocalBLOBStream::kOpenWrite || !record || RecordFieldIsNull(record, fieldNo);
    if (!empty) {
        BlobEntry* entry = EntryOfHandle(FieldHandle(record, fieldNo));
        if (!entry) RaiseKVX(10112, kNilPointer);
        // The data length is not in the header but follows from the block's size, so the memory
        // manager has to report the size asked for, not a rounded one.
        const int32_t size = EngineMemoryManager().BlockSize(entry->Block);
        descriptor.BlockCount = kvxle::GetI32(entry->Block);
        descriptor.PlainSize = static_cast<int64_t>(kvxle::GetU64(entry->Block + 4));
        StreamWriteExact(entry->Block + kBlobHeaderSize, size - kBlobHeaderSize, *working, 10112);
        working->SetPosition(0);
    }
    // The compressed stream goes on referring to the temporary stream after the next line moves
    // its pointer: moving a unique_ptr leaves the object where it is.
    auto compressed = std::make_unique<TKVXCompressedBLOBStream>(*working, empty, descriptor);
    return new TKVXLocalBLOBStream(std::move(working), std::move(compressed), fieldNo, openMode, cursor);
}

// ---------------------------------------------------------------------------------------------
// Record changes

bool TKVXMemoryTableData::InsertRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10010, kNilPointer);
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(10018, kNilPointer);
    const int32_t sessionId = SessionOf(cursor);
    // A value that was freed in the meantime must not get into a stored record.
    if (!RecordBlobsValid(cursor->CurrentRecord)) return false;
    KVXRecordId id;
    if (!RecordManager->InsertRecord(sessionId, cursor->CurrentRecord, id)) return false;
    cursor->CurrentRecordId = id;
    try {
        if (IndexManager) IndexManager->InsertRecord(cursor);
    } catch (...) {
        // Take the record out again, so that no index and no record disagree.
        try {
            // Some indexes may already hold an entry for the record. Errors here are swallowed so
            // that the record is still deleted and the first error reaches the caller; the BLOB
            // values stay pending and so still belong to the edit.
            if (IndexManager) IndexManager->DeleteRecord(cursor);
        } catch (...) {
        }
        RecordManager->DeleteRecord(sessionId, id);
        throw;
    }
    AdoptRecordBlobs(cursor->CurrentRecord);
    // A complete bitmap is kept in step by setting or clearing one bit, without filtering the
    // table again.
    if (cursor->FilterBitmap && cursor->FilterBitmap->Complete) {
        if (RecordVisible(cursor))
            cursor->FilterBitmap->RecordBitmapSet(id);
        else
            cursor->FilterBitmap->RecordBitmapClear(id);
    }
    cursor->Bof = false;
    cursor->Eof = false;
    CommitFor(cursor);
    return true;
}

bool TKVXMemoryTableData::UpdateRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10014, kNilPointer);
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(10017, kNilPointer);
    TKVXMemoryRecordManager* records = MemoryRecords();
    const int32_t slot = cursor->CurrentRecordId.PageNo;
    // Refused before anything changes: a slot without a record, or a value freed meanwhile.
    if (!records->SlotLive(slot) || !RecordBlobsValid(cursor->CurrentRecord)) return false;
    const int32_t size = records->MemRecordSize;
    // The record manager's update overwrites the slot, so the old bytes are copied first; their
    // handles tell afterwards which values were replaced.
    KVXBlock previous = MakeKVXBlock(size, false);
    std::memcpy(previous.get(), records->SlotRecord(slot), static_cast<size_t>(size));
    if (IndexManager) IndexManager->UpdateRecord(cursor);
    if (!RecordManager->UpdateRecord(SessionOf(cursor), cursor->CurrentRecord, cursor->CurrentRecordId)) return false;
    // The new version's values now belong to the record; those it replaced are freed.
    AdoptRecordBlobs(cursor->CurrentRecord);
    if (HasBlobFields()) ReleaseStoredBlobs(previous.get(), cursor->CurrentRecord);
    if (cursor->FilterBitmap && cursor->FilterBitmap->Complete) {
        if (RecordVisible(cursor))
            cursor->FilterBitmap->RecordBitmapSet(cursor->CurrentRecordId);
        else
            cursor->FilterBitmap->RecordBitmapClear(cursor->CurrentRecordId);
    }
    CommitFor(cursor);
    return true;
}

// Works out where the cursor goes first, then removes the index entries, the record and its
// values, in that order. Returns false with nothing changed when the slot holds no record.
bool TKVXMemoryTableData::DeleteRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10013, kNilPointer);
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(10013, kNilPointer);
    TKVXMemoryRecordManager* records = MemoryRecords();
    const int32_t sessionId = SessionOf(cursor);
    const KVXRecordId id = cursor->CurrentRecordId;
    if (!records->SlotLive(id.PageNo)) return false;

    // Where the cursor stands afterwards: the next visible record, else the prior one, else
    // before the first.
    bool found = false;
    KVXRecordId target;
    {
        // The search moves the cursor and reads into a scratch buffer. Position and own buffer are
        // put back afterwards, because the index manager is given the cursor and must find the
        // record to delete on it.
        uint8_t* saved = cursor->SavePosition();
        uint8_t* ownBuffer = cursor->CurrentRecord;
        uint8_t* fresh = nullptr;
        try {
            fresh = cursor->NewRecordBuffer();
            cursor->CurrentRecord = fresh;
            if (GetRecord(cursor, krmNext) == krrFound) {
                found = true;
                target = cursor->CurrentRecordId;
            } else {
                // The failed step may have moved the cursor, so it returns to the record being
                // deleted before looking the other way.
                cursor->RestorePosition(saved);
                if (GetRecord(cursor, krmPrior) == krrFound) {
                    found = true;
                    target = cursor->CurrentRecordId;
                }
            }
        } catch (...) {
            cursor->CurrentRecord = ownBuffer;
            cursor->RestorePosition(saved);
            cursor->FreePosition(saved);
            EngineMemoryManager().FreeNoThrow(fresh);
            throw;
        }
        cursor->CurrentRecord = ownBuffer;
        cursor->RestorePosition(saved);
        cursor->FreePosition(saved);
        EngineMemoryManager().FreeNoThrow(fresh);
    }

    const int32_t size = records->MemRecordSize;
    KVXBlock stored = MakeKVXBlock(size, false);
    std::memcpy(stored.get(), records->SlotRecord(id.PageNo), static_cast<size_t>(size));
    const int32_t stampBefore = RecordManager->ChangeCounter;
    if (IndexManager) IndexManager->DeleteRecord(cursor);
    const bool deleted = RecordManager->DeleteRecord(sessionId, id);
    if (!deleted) return false;
    // The record's values go with it, now that it is gone.
    if (HasBlobFields()) ReleaseStoredBlobs(stored.get(), nullptr);
    if (TKVXRecordBitmap* bitmap = cursor->FilterBitmap.get(); bitmap && bitmap->Complete) {
        bitmap->RecordBitmapClear(id);
        // A stamp equal to the count before the delete means the bitmap was up to date, and the
        // cleared bit keeps it so: with 41 before and 42 after, the stamp moves to 42. With
        // DistinctFieldCount above 0 the old stamp stays and the bitmap shows as outdated.
        if (bitmap->Stamp == stampBefore && cursor->DistinctFieldCount <= 0) bitmap->Stamp = RecordManager->ChangeCounter;
    }
    if (found) {
        cursor->CurrentRecordId = target;
        cursor->Bof = false;
        cursor->Eof = false;
        KVXRecordRequest request;
        request.Mode = krmCurrent;
        request.RecordId = target;
        request.RecordBuffer = cursor->CurrentRecord;
        // Fills the cursor's own buffer, which until now held the deleted record.
        RecordManager->GetRecord(sessionId, request);
    } else {
        cursor->Bof = true;
        cursor->Eof = false;
    }
    CommitFor(cursor);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Positions and counts

void TKVXMemoryTableData::GetRecordAtPosition(TKVXCursor* cursor, int64_t n) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10074, kNilPointer);
    // Positions count from 1 here and from 0 in the record manager, so n = 1 asks for position 0.
    // Where there is no record the cursor stays put; otherwise its ID moves, but CurrentRecord is
    // not read.
    const int32_t slot = MemoryRecords()->MemorySlotOfPosition(n - 1);
    if (slot == -1 || !cursor) return;
    cursor->CurrentRecordId.PageNo = slot;
    cursor->CurrentRecordId.Slot = 0;
}

int64_t TKVXMemoryTableData::GetPositionOfRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10033, kNilPointer);
    if (!cursor) return -1;
    return MemoryRecords()->MemoryPositionOfSlot(cursor->CurrentRecordId.PageNo);
}

int64_t TKVXMemoryTableData::GetRecordCount(TKVXCursor*) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10009, kNilPointer);
    return RecordManager->RecordCount;
}

int64_t TKVXMemoryTableData::LastAutoincValue(int32_t fieldNo, TKVXBaseSession* session) {
    if (!FieldManager || !session) return 0;
    return FieldManager->GetSequenceLastValue(*session, fieldNo);
}

// ---------------------------------------------------------------------------------------------
// Database data

TKVXMemoryDatabaseData::TKVXMemoryDatabaseData() { Name = "MEMORY"; }

// Sessions here share ID 0, so calls that take a session ID do not tell the connections apart.
void TKVXMemoryDatabaseData::AddSession(TKVXBaseSession& session) {
    session.SessionId = 0;
    TKVXDatabaseData::AddSession(session);
}

bool TKVXMemoryDatabaseData::FreeIfUnused() { return false; }

TKVXTableDataLink* TKVXMemoryDatabaseData::CreateTableData(TKVXCursor*, const std::string& tableName) {
    TKVXDatabaseDataLock lock(*this);
    auto table = std::make_unique<TKVXMemoryTableData>(this, kTableGrowthStep);
    table->TableName = tableName;
    // Until release() the unique_ptr still owns the table and frees it if this call raises.
    AddTableData(table.get());
    return table.release();
}

int32_t TKVXMemoryDatabaseData::NextObjectId() {
    TKVXDatabaseDataLock lock(*this);
    // Added as unsigned because signed overflow is undefined: 2147483647 is followed by
    // -2147483648.
    LastObjectId = static_cast<int32_t>(static_cast<uint32_t>(LastObjectId) + 1u);
    return LastObjectId;
}

// A name other than the two built-in ones gives null without taking the lock. The lock covers the
// search alone, so the pointer comes back without it, and the caller does not own the object.
TKVXDatabaseData* FindBuiltInDatabaseData(TKVXRuntime& runtime, std::string_view name) {
    if (!fw::SameText(name, "MEMORY") && !fw::SameText(name, "TEMP")) return nullptr;
    std::lock_guard<std::recursive_mutex> guard(runtime.DatabaseDataList.Lock);
    for (TKVXDatabaseData* data : runtime.DatabaseDataList.Items)
        if (data && fw::SameText(data->Name, name)) return data;
    return nullptr;
}
