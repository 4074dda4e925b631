// The temporary table data and the "TEMP" database data.
#include "engine/storage/tempmem/KVXTempEngine.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/streams/KVXCompressedBlobStream.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

namespace {

const char* const kNilPointer = "Nil pointer occured";
const char* const kSetPositionMessage = "Cannot set stream position to %d. Position = %d, Size = %d";
const char* const kReadMessage =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
const char* const kWriteMessage =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";

} // namespace

// ---------------------------------------------------------------------------------------------
// Table data

TKVXTemporaryTableData::TKVXTemporaryTableData(TKVXDatabaseData* databaseData, int32_t writeBufferRecords,
                                               int32_t growthStep)
    : TKVXTableData(databaseData), WriteBufferRecords(writeBufferRecords), GrowthStep(growthStep) {}

TKVXTemporaryTableData::~TKVXTemporaryTableData() {
    // The managers reach the page manager and the records: they go first, in the base's order.
    FieldManager.reset();
    IndexManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
    BlobStream.reset();
    // PageManager only points at what pages_ owns, so it is cleared before that object is freed.
    PageManager = nullptr;
    pages_.reset();
}

int32_t TKVXTemporaryTableData::SessionOf(const TKVXCursor* cursor) const {
    return cursor && cursor->Session ? cursor->Session->SessionId : 0;
}

bool TKVXTemporaryTableData::InTransaction(const TKVXCursor* cursor) const {
    return cursor && cursor->Session && cursor->Session->InTransaction;
}

// Does nothing while the cursor's session is in a transaction, so its page changes stay
// uncommitted. Without a cursor or a session it commits for session 0.
void TKVXTemporaryTableData::CommitFor(TKVXCursor* cursor) {
    if (PageManager && !InTransaction(cursor)) PageManager->Commit(SessionOf(cursor));
}

bool TKVXTemporaryTableData::HasBlobFields() const {
    if (!FieldManager) return false;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBlobBaseType(fields.Items(i)->BaseType)) return true;
    return false;
}

// Starts an empty store for BLOB values. Offsets kept in records point into the old one, so
// whoever calls this must also empty or remake the records, as EmptyHeld and CreateTable do.
void TKVXTemporaryTableData::MakeBlobStream() {
    BlobStream.reset();
    if (TempsInMemory)
        BlobStream = std::make_unique<TKVXMemoryStream>();
    else
        BlobStream = std::make_unique<TKVXTemporaryStream>(false);
}

// The old manager is dropped before the new one is made, so the two never hold records at the same
// time.
void TKVXTemporaryTableData::CreateRecordManager() {
    Change();
    RecordManager.reset();
    RecordManager =
        std::make_unique<TKVXTemporaryRecordManager>(RecordSize(), WriteBufferRecords, GrowthStep, TempsInMemory);
}

void TKVXTemporaryTableData::CreateFields(const TKVXFieldDefs& definitions) {
    ++fieldsGeneration_;
    Change();
    FieldManager = std::make_unique<TKVXBaseFieldManager>(this);
    TKVXTableData::CreateFields(definitions);
    // Both flags are taken from the finished definitions: blobFields_ decides whether a BLOB store
    // is made, autoincFields_ whether EmptyHeld may skip the base's work.
    blobFields_ = HasBlobFields();
    autoincFields_ = false;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsAutoincFieldType(fields.Items(i)->FieldType)) autoincFields_ = true;
}

void TKVXTemporaryTableData::RenameField(const std::string& oldName, const std::string& newName) {
    TKVXTableDataLock lock(*this);
    // Counted before the change: a rename that fails half way has changed nothing a proof may
    // stand on.
    ++fieldsGeneration_;
    Change();
    TKVXTableData::RenameField(oldName, newName);
}

void TKVXTemporaryTableData::CreateIndexes(const TKVXIndexDefs& definitions) {
    Change();
    IndexManager = std::make_unique<TKVXBaseIndexManager>(this, PageManager);
    TKVXTableData::CreateIndexes(definitions);
}

void TKVXTemporaryTableData::CreateConstraints(const TKVXConstraintDefs& definitions) {
    Change();
    ConstraintManager = std::make_unique<TKVXBaseConstraintManager>(this);
    TKVXTableData::CreateConstraints(definitions);
}

void TKVXTemporaryTableData::CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs,
                                         const TKVXIndexDefs& indexDefs, const TKVXConstraintDefs& constraintDefs) {
    TKVXTableDataLock lock(*this);
    // Checked before anything is dropped, so a call without fields leaves an existing table as it
    // was.
    if (fieldDefs.Count() == 0) RaiseKVX(10132, "Error creating table - no fields were specified");
    if (cursor) TableName = cursor->TableName;
    Change();
    // Decided once for the table: the page store, the record manager, the BLOB store and the
    // working streams of opened BLOBs all follow it.
    TempsInMemory = (cursor && cursor->DisableTempFiles) || KVXTempFilesDisabled();
    // A table made again starts from nothing: what referred to the old page store goes first.
    IndexManager.reset();
    BlobStream.reset();
    // The order from here on matters: the page store comes first because the index manager takes a
    // pointer to it, the fields come before the record manager because they give the record size,
    // and the index storages come late because they need both the index manager and the page
    // store.
    pages_ = std::make_unique<TKVXTemporaryPageManager>(TempsInMemory);
    PageManager = pages_.get();
    CreateFields(fieldDefs);
    CreateIndexes(indexDefs);
    CreateConstraints(constraintDefs);
    CreateRecordManager();
    if (cursor) RecordSizes(cursor);
    if (blobFields_) MakeBlobStream();
    IndexManager->CreateIndexStorages(cursor);
    CommitFor(cursor);
}

// Ends the table object itself, so the caller must not touch it after a full delete. With
// ignoreOpenCursors and cursors still open, it stops after the base's step and the object lives on
// for them.
void TKVXTemporaryTableData::DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors) {
    {
        // Held in an inner block: the lock is on this object and must be let go before the object
        // is deleted. EmptyTable takes it again while it is held here, so it has to be one the
        // same thread can take twice.
        TKVXTableDataLock lock(*this);
        TKVXTableData::DeleteTable(cursor, ignoreOpenCursors);
        if (ignoreOpenCursors && !OpenCursors.empty()) return;
        EmptyTable(nullptr);
        DropAllIndexes(nullptr);
        if (PageManager) PageManager->Commit(SystemSession);
    }
    delete this;
}

void TKVXTemporaryTableData::EmptyTable(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    const bool withoutIndexes = FieldManager && IndexManager && IndexManager->IndexDefs.Count() == 0 &&
                                IndexManager->OpenIndexes.empty();
    EmptyHeld(cursor, withoutIndexes);
}

void TKVXTemporaryTableData::CommitHeldPages() {
    // A commit finding nothing changes nothing: no page to write, free or check.
    const TKVXPageManager::TSessionPages* entry = PageManager->FindSession(SystemSession);
    // The commit is skipped when the system session has no entry, or has one with no held pages
    // and no changes. CommitEveryEmpty turns this shortcut off. The caller has made sure that
    // PageManager is set.
    if (!CommitEveryEmpty && (!entry || (entry->HeldPages == 0 && !PageManager->SessionHasChanges(SystemSession)))) {
        ++EmptiedWithoutCommit;
        return;
    }
    PageManager->Commit(SystemSession);
}

void TKVXTemporaryTableData::EmptyHeld(TKVXCursor* cursor, bool withoutIndexes) {
    // The fields change only where they are made (CreateFields), which notes whether any holds
    // BLOBs: a result table emptied at every statement need not look again.
    if (blobFields_) MakeBlobStream();
    // The base's emptying is left out only for a table with no autoinc fields and no indexes, and
    // not while CommitEveryEmpty is set; records and pages are handled below in either case. The
    // caller holds the table lock.
    const bool bare = !CommitEveryEmpty && !autoincFields_ && withoutIndexes;
    if (!bare) TKVXTableData::EmptyTable(cursor);
    if (RecordManager) RecordManager->EmptyTable(SystemSession);
    if (PageManager) CommitHeldPages();
}

void TKVXTemporaryTableData::AddCursor(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (cursor) TableName = cursor->TableName;
    TKVXTableData::AddCursor(cursor);
}

void TKVXTemporaryTableData::RemoveCursor(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXTableData::RemoveCursor(cursor);
}

void TKVXTemporaryTableData::CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXTableData::CreateIndex(definition, cursor);
    if (cursor) CommitFor(cursor);
}

void TKVXTemporaryTableData::DropIndex(int32_t indexId, TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    TKVXTableData::DropIndex(indexId, cursor);
    if (!PageManager) return;
    if (!cursor)
        PageManager->Commit(SystemSession);
    else
        CommitFor(cursor);
}

int64_t TKVXTemporaryTableData::RecordNoLimit(int32_t) { return RecordManager ? RecordManager->RecordCount : 0; }

// The 48-bit number in the id is itself the record number, counted from 0, so no lookup is needed.
int64_t TKVXTemporaryTableData::RecordIdToRecordNo(const KVXRecordId& id) {
    return static_cast<int64_t>(id.Number48());
}

void TKVXTemporaryTableData::RecordNoToRecordId(KVXRecordId& id, int64_t number) {
    // Keeps the low 48 bits, the width of the number in an id: 2^48 + 5 becomes 5.
    id = KVXRecordId::FromNumber48(static_cast<uint64_t>(number) & 0xFFFFFFFFFFFFull);
}

// ---------------------------------------------------------------------------------------------
// BLOB values

void TKVXTemporaryTableData::SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) {
    // Appends the value to the shared BlobStream and puts its starting offset in the record: with
    // 500 bytes stored, the header goes to 500, the compressed data follow it and the field holds
    // 500. An earlier value of the field is not overwritten; its bytes stay until the store is
    // made anew. Streams not marked Modified are ignored.
    TKVXTableDataLock lock(*this);
    if (!blobStream || !blobStream->Modified) return;
    if (!BlobStream) RaiseKVX(10144, kNilPointer);
    auto* local = dynamic_cast<TKVXLocalBLOBStream*>(blobStream);
    if (!local || !cursor || !cursor->CurrentRecord) RaiseKVX(10144, kNilPointer);
    uint8_t* record = cursor->CurrentRecord;
    TKVXCompressedBLOBStream& compressed = local->Compressed();
    // An empty value is stored as null and takes no room in BlobStream.
    if (compressed.GetSize() == 0) {
        RecordSetFieldNull(record, fieldNo, true);
        return;
    }
    // Working() first stores the block the compressed stream still holds, so the length and the
    // header values are taken after it.
    TKVXStream& data = local->Working();
    const int64_t length = data.GetSize();
    const int64_t offset = BlobStream->Seek(0, soEnd);
    if (offset != BlobStream->GetSize())
        RaiseKVX(10422, kSetPositionMessage, {BlobStream->GetSize(), offset, BlobStream->GetSize()});
    uint8_t header[kBlobHeaderSize];
    // OpenBlobStream reads the same layout back: block count at 0, plain size at 4, compressed
    // length at 12.
    kvxle::PutI32(header, static_cast<int32_t>(compressed.Descriptor().BlockCount));
    kvxle::PutU64(header + 4, static_cast<uint64_t>(compressed.GetSize()));
    kvxle::PutU64(header + 12, static_cast<uint64_t>(length));
    const int32_t written = BlobStream->Write(header, kBlobHeaderSize);
    if (written != kBlobHeaderSize)
        RaiseKVX(10145, kWriteMessage, {offset, BlobStream->GetSize(), kBlobHeaderSize, written});
    // The whole compressed data, block by block of the engine's copy size.
    data.SetPosition(0);
    // The buffer has between 1 byte and 1 MiB: a value of 2.5 MiB is copied in pieces of 1, 1 and
    // 0.5 MiB, a small one in a single piece.
    std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 1), 1 << 20)));
    int64_t left = length;
    while (left > 0) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
        StreamReadExact(chunk.data(), n, data, 10145);
        StreamWriteExact(chunk.data(), n, *BlobStream, 10145);
        left -= n;
    }
    const TKVXFieldDef* field = FieldManager->FieldDefs.Items(fieldNo);
    // The record changes only now that every byte is stored, so an error during the copy leaves
    // the field's old reference in place.
    std::memset(record + field->MemOffset, 0, static_cast<size_t>(field->MemDataSize));
    kvxle::PutU64(record + field->MemOffset, static_cast<uint64_t>(offset));
    RecordSetFieldNull(record, fieldNo, false);
}

TKVXStream* TKVXTemporaryTableData::OpenBlobStream(TKVXCursor* cursor, bool newValue, int32_t fieldNo,
                                                   uint8_t openMode) {
    // Returns a new stream that the receiver must free. A stored value is copied into a working
    // stream of its own, so reads and writes on it leave BlobStream alone until SaveBlobStream
    // appends the result.
    TKVXTableDataLock lock(*this);
    if (!BlobStream || !FieldManager) RaiseKVX(10140, kNilPointer);
    const TKVXFieldDef* field = FieldManager->FieldDefs.Items(fieldNo);
    if (!IsBlobBaseType(field->BaseType)) RaiseKVX(10140, kNilPointer);
    auto working = std::make_unique<TKVXTemporaryStream>(TempsInMemory);
    KVXBlobStreamDescriptor descriptor;
    descriptor.BlockSize = field->BlobBlockSize;
    descriptor.Algorithm = field->BlobCompressionAlgorithm;
    descriptor.Level = field->BlobCompressionMode;
    uint8_t* record = cursor ? cursor->CurrentRecord : nullptr;
    // A new value, a write-only opening, no current record or a null field all start empty, and
    // nothing is then read from BlobStream.
    const bool empty = newValue || openMode == TKVXLocalBLOBStream::kOpenWrite || !record ||
                       RecordFieldIsNull(record, fieldNo);
    if (!empty) {
        const int64_t offset = static_cast<int64_t>(kvxle::GetU64(record + field->MemOffset));
        const int64_t size = BlobStream->GetSize();
        if (offset < 0 || offset > size || BlobStream->Seek(offset, soBeginning) != offset)
            RaiseKVX(10141, kSetPositionMessage, {offset, BlobStream->Position(), size});
        uint8_t header[kBlobHeaderSize];
        StreamReadExact(header, kBlobHeaderSize, *BlobStream, 10142);
        descriptor.BlockCount = kvxle::GetI32(header);
        descriptor.PlainSize = static_cast<int64_t>(kvxle::GetU64(header + 4));
        // With a store of 820 bytes, an offset of 500 and a 20-byte header, at most 300 bytes can
        // follow. The test below subtracts from the size, because adding a huge length to the
        // offset could overflow.
        const int64_t length = static_cast<int64_t>(kvxle::GetU64(header + 12));
        // A length the stream cannot hold is refused before anything is copied.
        if (length < 0 || length > size - offset - kBlobHeaderSize)
            RaiseKVX(10142, kReadMessage, {offset + kBlobHeaderSize, size, length, static_cast<int64_t>(0)});
        std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(length, 1), 1 << 20)));
        int64_t left = length;
        while (left > 0) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
            StreamReadExact(chunk.data(), n, *BlobStream, 10142);
            StreamWriteExact(chunk.data(), n, *working, 10142);
            left -= n;
        }
        working->SetPosition(0);
    }
    auto compressed = std::make_unique<TKVXCompressedBLOBStream>(*working, empty, descriptor);
    return new TKVXLocalBLOBStream(std::move(working), std::move(compressed), fieldNo, openMode, cursor);
}

// ---------------------------------------------------------------------------------------------
// Records

bool TKVXTemporaryTableData::InsertRecord(TKVXCursor* cursor) {
    // The record is stored first because the filter bitmap and the indexes need its id. A refused
    // insert returns before the cursor is changed.
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10134, kNilPointer);
    if (!cursor || !cursor->CurrentRecord) RaiseKVX(10135, kNilPointer);
    KVXRecordId id;
    if (!RecordManager->InsertRecord(SessionOf(cursor), cursor->CurrentRecord, id)) return false;
    cursor->CurrentRecordId = id;
    // A bitmap not yet complete is left alone. A complete one must be told about each new record,
    // since it is taken to cover the whole table.
    if (cursor->FilterBitmap && cursor->FilterBitmap->Complete) {
        if (RecordVisible(cursor))
            cursor->FilterBitmap->RecordBitmapSet(id);
        else
            cursor->FilterBitmap->RecordBitmapClear(id);
    }
    if (IndexManager) IndexManager->InsertRecord(cursor);
    cursor->Bof = false;
    cursor->Eof = false;
    CommitFor(cursor);
    return true;
}

// Offers memory where the caller can write records straight into the store, with the room in
// count. The tests refuse with null and count 0 when records need work one by one: BLOB fields,
// open indexes or a complete filter bitmap. RecordsThroughManager turns the shortcut off.
uint8_t* TKVXTemporaryTableData::GatherRooms(TKVXCursor* cursor, int32_t& count) {
    count = 0;
    TKVXTableDataLock lock(*this);
    if (RecordsThroughManager || !RecordManager || !cursor || blobFields_) return nullptr;
    if (IndexManager && !IndexManager->OpenIndexes.empty()) return nullptr;
    if (cursor->FilterBitmap && cursor->FilterBitmap->Complete) return nullptr;
    return TemporaryRecords()->RoomsInMemory(count);
}

// Second half of GatherRooms: the records written there become part of the table, and the cursor
// goes to the id the manager returns. Indexes and the bitmap need no step because GatherRooms
// gives no rooms where they would. The cursor must not be null when count is above 0.
void TKVXTemporaryTableData::KeepWrittenRecords(TKVXCursor* cursor, int32_t count) {
    if (count <= 0) return;
    TKVXTableDataLock lock(*this);
    KVXRecordId id;
    TemporaryRecords()->KeepWrittenInMemory(count, id);
    RecordsInPlace += count;
    cursor->CurrentRecordId = id;
    cursor->Bof = false;
    cursor->Eof = false;
}

// Records are added here but not removed one by one, so their numbers run without gaps and a
// position is simply the number plus 1. UpdateRecord refuses in the same way.
bool TKVXTemporaryTableData::DeleteRecord(TKVXCursor*) { return false; }

bool TKVXTemporaryTableData::UpdateRecord(TKVXCursor*) { return false; }

KVXRecordResult TKVXTemporaryTableData::GetRecord(TKVXCursor* cursor, KVXRecordMode mode) {
    // What the general move does for such a cursor, without the steps that do nothing for it: the
    // record manager moves from the cursor's place and reads into its buffer, and the cursor
    // takes the place the manager gives, found or not.
    if (!ReadsStraight(cursor)) return TKVXTableData::GetRecord(cursor, mode);
    TKVXBaseRecordManager* records = RecordManager.get();
    if (!records || records->RecordCount == 0) return krrNoNext;
    if (!RecordsThroughManager && (mode == krmNext || mode == krmCurrent) && (cursor->Bof || !cursor->Eof)) {
        // The first record from before the first, or the next or current one from a record: read
        // in place where it is stored in memory, as the manager's move would read it and leave
        // the cursor (only a start before the first is given up; an end after the last stays).
        // Anything else, a record past the last among them, goes to the manager, which tells.
        const bool fromStart = cursor->Bof;
        if (!fromStart || mode == krmNext) {
            // Before the first record the place counts as -1, so krmNext gives record 0. From
            // record 4, krmNext gives 5 and krmCurrent gives 4.
            const int64_t current = fromStart ? -1 : static_cast<int64_t>(cursor->CurrentRecordId.Number48());
            const int64_t target = mode == krmNext ? current + 1 : current;
            const uint8_t* stored =
                target < records->RecordCount ? TemporaryRecords()->StoredInMemory(target) : nullptr;
            if (stored) {
                std::memcpy(cursor->CurrentRecord, stored, static_cast<size_t>(records->MemRecordSize));
                cursor->CurrentRecordId = KVXRecordId::FromNumber48(static_cast<uint64_t>(target));
                cursor->Bof = false;
                ++StraightReads;
                ++RecordsInPlace;
                return krrFound;
            }
        }
    }
    KVXRecordRequest request;
    request.Mode = mode;
    request.RecordId = cursor->CurrentRecordId;
    request.RecordBuffer = cursor->CurrentRecord;
    request.BeforeFirst = cursor->Bof;
    request.AfterLast = cursor->Eof;
    records->GetRecord(cursor->Session ? cursor->Session->SessionId : SystemSession, request);
    cursor->CurrentRecordId = request.RecordId;
    cursor->Bof = request.BeforeFirst;
    cursor->Eof = request.AfterLast;
    ++StraightReads;
    return request.Result;
}

void TKVXTemporaryTableData::GetRecordAtPosition(TKVXCursor* cursor, int64_t n) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10136, kNilPointer);
    if (!cursor) return;
    // Positions start at 1 and record numbers at 0: 5 becomes 4, while 1, 0 and negative positions
    // become 0. Only the cursor's place changes; no record is read into its buffer.
    cursor->CurrentRecordId = KVXRecordId::FromNumber48(n < 2 ? 0 : static_cast<uint64_t>(n - 1));
}

int64_t TKVXTemporaryTableData::GetPositionOfRecord(TKVXCursor* cursor) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10137, kNilPointer);
    if (!cursor) return -1;
    return static_cast<int64_t>(cursor->CurrentRecordId.Number48()) + 1;
}

// Counts all records of the table, whatever filter the cursor has.
int64_t TKVXTemporaryTableData::GetRecordCount(TKVXCursor*) {
    TKVXTableDataLock lock(*this);
    if (!RecordManager) RaiseKVX(10133, kNilPointer);
    return RecordManager->RecordCount;
}

// ---------------------------------------------------------------------------------------------
// Database data

TKVXTemporaryDatabaseData::TKVXTemporaryDatabaseData() { Name = "TEMP"; }

// Always refuses, so a database without tables or cursors stays available; FreeBuiltIn is what
// ends it.
bool TKVXTemporaryDatabaseData::FreeIfUnused() { return false; }

TKVXTableDataLink* TKVXTemporaryDatabaseData::CreateTableData(TKVXCursor*, const std::string& tableName) {
    TKVXDatabaseDataLock lock(*this);
    // Held by a unique_ptr until AddTableData has returned, so a throw there frees the table.
    // Afterwards the raw pointer is passed on, and DeleteTable can end the object.
    auto table = std::make_unique<TKVXTemporaryTableData>(this, kWriteBufferRecords, kTableGrowthStep);
    table->TableName = tableName;
    AddTableData(table.get());
    return table.release();
}

int32_t TKVXTemporaryDatabaseData::NextObjectId() {
    TKVXDatabaseDataLock lock(*this);
    // Unsigned arithmetic makes the step past 2147483647 wrap to -2147483648 instead of
    // overflowing.
    LastObjectId = static_cast<int32_t>(static_cast<uint32_t>(LastObjectId) + 1u);
    return LastObjectId;
}

// ---------------------------------------------------------------------------------------------
// The built-in databases of a runtime

namespace {

// Enters the database in both lists: DatabaseDataList, from which FreeBuiltIn later takes it out,
// and BuiltInDatabases, together with the deleter that does so.
void RegisterBuiltIn(TKVXRuntime& runtime, TKVXDatabaseData* data, TKVXBuiltInDatabases::Deleter deleter) {
    std::lock_guard<std::recursive_mutex> guard(runtime.DatabaseDataList.Lock);
    runtime.DatabaseDataList.Items.push_back(data);
    runtime.BuiltInDatabases.Add(data, deleter);
}

// Frees a built-in database with its tables. Their buffers belong to the engine's memory
// manager, which a runtime that has gone no longer offers: tables are then left to the process's
// end rather than freed through nothing.
void FreeBuiltIn(TKVXRuntime& runtime, TKVXDatabaseData* data) {
    {
        std::lock_guard<std::recursive_mutex> guard(runtime.DatabaseDataList.Lock);
        std::erase(runtime.DatabaseDataList.Items, data);
    }
    if (!TKVXRuntime::Exists() && data->TableDataCount() > 0) return;
    delete data;
}

} // namespace

// Both databases are made before either is registered, so if the second cannot be made, the first
// is freed and the runtime is not left with half the set.
void KVXMakeBuiltInDatabases(TKVXRuntime& runtime) {
    auto memory = std::make_unique<TKVXMemoryDatabaseData>();
    auto temp = std::make_unique<TKVXTemporaryDatabaseData>();
    RegisterBuiltIn(runtime, memory.release(), &FreeBuiltIn);
    RegisterBuiltIn(runtime, temp.release(), &FreeBuiltIn);
}
