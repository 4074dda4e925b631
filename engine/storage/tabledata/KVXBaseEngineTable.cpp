/*
 * Keeps a table's structure and its open cursors, and passes work on fields, indexes, constraints
 * and records to separate managers. The Create methods copy the definitions they get, number the
 * copies and give them to a manager made on first use; the record manager is not made here.
 * Lasting indexes and constraints are kept in step, matched by the index's ObjectId and the
 * constraint's TargetId. The session comes from the cursor, and Commit and Rollback reach the page
 * manager only outside a transaction. The later methods serve readers with field layout, record
 * bytes and scan buffers, and a guard object returns a cursor to its place after an index is
 * built.
 */
#include "engine/storage/tabledata/KVXBaseEngineTable.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/index/KVXSearchCondition.h"

#include <algorithm>

namespace {

std::string Cut(std::string s, size_t length) {
    if (s.size() > length) s.resize(length);
    return s;
}

// Work without a cursor, or with a cursor that has no session, runs under SystemSession.
int32_t SessionIdOf(const TKVXCursor* cursor) {
    return cursor && cursor->Session ? cursor->Session->SessionId : SystemSession;
}

// A missing cursor or session counts as no transaction, so Commit and Rollback then do go on to
// the page manager.
bool InTransactionOf(const TKVXCursor* cursor) { return cursor && cursor->Session && cursor->Session->InTransaction; }

} // namespace

TKVXTableData::TKVXTableData(TKVXDatabaseData* databaseData) : DatabaseData(databaseData) {}

TKVXTableData::~TKVXTableData() {
    // The managers are destroyed by hand, while the table's other members still exist, because
    // some were built with a pointer to this table. The table leaves the database's list last.
    FieldManager.reset();
    IndexManager.reset();
    ConstraintManager.reset();
    RecordManager.reset();
    OpenCursors.clear();
    if (DatabaseData) DatabaseData->RemoveTableData(this);
}

// Overwrites whatever ids the definitions carried, so callers pass their own copy. DatabaseData
// must be set.
void TKVXTableData::AssignIds(TKVXMetaObjectDefs& definitions) {
    for (int32_t i = 0; i < definitions.Count(); ++i) definitions.Items(i)->ObjectId = DatabaseData->NextObjectId();
}

// ---------------------------------------------------------------------------------------------
// Structure

void TKVXTableData::CreateFields(const TKVXFieldDefs& definitions) {
    // Counted before each change of the make: one that fails half way has moved the count too.
    Change();
    TKVXFieldDefs copy;
    copy.Assign(definitions);
    AssignIds(copy);
    // A later call keeps the existing manager and hands it the new definitions.
    if (!FieldManager) FieldManager = std::make_unique<TKVXBaseFieldManager>(this);
    FieldManager->FieldManagerCreate(copy);
}

void TKVXTableData::CreateIndexes(const TKVXIndexDefs& definitions) {
    Change();
    TKVXIndexDefs copy;
    copy.Assign(definitions);
    AssignIds(copy);
    if (!IndexManager) IndexManager = std::make_unique<TKVXBaseIndexManager>(this, PageManager);
    IndexManager->AssignIndexDefs(copy);
}

void TKVXTableData::CreateConstraints(const TKVXConstraintDefs& definitions) {
    // All types are checked before anything changes, so one unsupported constraint at the end of
    // the list leaves the table and its change count as they were.
    for (int32_t i = 0; i < definitions.Count(); ++i) {
        const KVXConstraintType type = definitions.Items(i)->ConstraintType;
        if (type != kctPrimaryKey && type != kctUnique && type != kctNotNull && type != kctCheck)
            RaiseKVX(30058, "Not implemented yet");
    }
    Change();
    // The caller's definitions stay as they are; the table keeps its own copies.
    TKVXConstraintDefs copy;
    copy.Assign(definitions);
    AssignIds(copy);
    for (int32_t i = 0; i < copy.Count(); ++i) copy.Items(i)->TableName = Cut(TableName, kKVXMaxNameLength);
    if (!ConstraintManager) ConstraintManager = std::make_unique<TKVXBaseConstraintManager>(this);
    ConstraintManager->ConstraintDefs.Assign(copy);
    ConstraintManagerResolveAll(*ConstraintManager);
    ConstraintManagerNameDefaults(*ConstraintManager);
}

// Gives each lasting primary or unique index a constraint if it has none. Both managers must
// exist, so this has an effect only after CreateIndexes and CreateConstraints.
void TKVXTableData::CreateIndexConstraints(TKVXCursor* cursor) {
    if ((cursor && cursor->Temporary) || !IndexManager || !ConstraintManager) return;
    const TKVXIndexDefs& indexes = IndexManager->IndexDefs;
    const TKVXConstraintDefs& constraints = ConstraintManager->ConstraintDefs;
    for (int32_t i = 0; i < indexes.Count(); ++i) {
        const TKVXIndexDef& index = *indexes.Items(i);
        if (index.Temporary || !(index.Primary || index.Unique)) continue;
        bool named = false;
        for (int32_t k = 0; k < constraints.Count() && !named; ++k) {
            const TKVXConstraintDef& c = *constraints.Items(k);
            // The type matters as well as the id: for a unique index with ObjectId 7, a check
            // constraint whose TargetId is 7 does not count, and the index still gets its own
            // constraint.
            named = (c.ConstraintType == kctPrimaryKey || c.ConstraintType == kctUnique) &&
                    c.TargetId == index.ObjectId;
        }
        if (!named) ConstraintManagerAddForIndex(*ConstraintManager, index);
    }
}

int32_t TKVXTableData::RecordSize() {
    if (!FieldManager || FieldManager->FieldDefs.Count() == 0)
        RaiseKVX(10131, "Error creating table - no fields were specified");
    return FieldManager->FieldDefs.MemRecordSize();
}

int32_t TKVXTableData::RecordSizes(TKVXCursor* cursor) {
    // Raises an error when there are no fields, so FieldManager can be used below without a test.
    const int32_t size = RecordSize();
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    const int32_t firstFieldOffset = fields.Count() > 0 ? fields.Items(0)->MemOffset : 0;
    cursor->SetRecordSizes(size, firstFieldOffset);
    return size;
}

// Inside a transaction this does nothing, and the pages stay pending until the transaction itself
// ends.
void TKVXTableData::Commit(int32_t sessionId, bool inTransaction) {
    if (!inTransaction && PageManager) PageManager->Commit(sessionId);
}

void TKVXTableData::Rollback(int32_t sessionId, bool inTransaction) {
    if (!inTransaction && PageManager) PageManager->PageManagerRollback(sessionId);
}

// Only tests for open cursors; nothing is removed here. With ignoreOpenCursors set, the call does
// nothing at all.
void TKVXTableData::DeleteTable(TKVXCursor*, bool ignoreOpenCursors) {
    if (!ignoreOpenCursors && !OpenCursors.empty())
        RaiseKVX(20017, "Cannot delete table '%s'. Table is open by another dataset", {TableName});
}

void TKVXTableData::EmptyTable(TKVXCursor* cursor) {
    if (FieldManager) FieldManager->FieldManagerResetAutoinc();
    EmptyIndexes(SessionIdOf(cursor));
}

void TKVXTableData::RenameTable(const std::string& newName, TKVXCursor*) {
    // The cursor passed in is not exempt: if it is registered on this table, it blocks the rename
    // too.
    if (!OpenCursors.empty())
        RaiseKVX(10150, "Cannot rename table '%s'. Table is open by another dataset", {TableName});
    TableName = newName;
    if (DatabaseData) DatabaseData->NoteTableListChange();
}

void TKVXTableData::AddCursor(TKVXCursor* cursor) {
    Change();
    OpenCursors.push_back(cursor);
    // Every cursor keeps where its record stands in its index, so that moving on needs no search
    // from the root; what it remembered of another table means nothing here.
    if (!cursor->PositionCache)
        cursor->PositionCache = std::make_shared<TKVXIndexPositionCache>();
    else
        cursor->PositionCache->Clear();
}

void TKVXTableData::RemoveCursor(TKVXCursor* cursor) {
    Change();
    auto it = std::find(OpenCursors.begin(), OpenCursors.end(), cursor);
    // Removes one entry, matching one AddCursor call. A cursor that was never registered is
    // accepted, though the change is still counted.
    if (it != OpenCursors.end()) OpenCursors.erase(it);
    if (cursor->PositionCache) cursor->PositionCache->Clear();
}

void TKVXTableData::RenameField(const std::string& oldName, const std::string& newName) {
    Change();
    if (!FieldManager) RaiseKVX(30343, "Field '%s' not found", {oldName});
    TKVXFieldDef* field = FieldManager->FieldDefs.FindByName(oldName);
    if (!field) RaiseKVX(30343, "Field '%s' not found", {oldName});
    // Also refuses a rename to the field's present name, since the lookup then finds the field
    // itself.
    if (FieldManager->FieldDefs.FindByName(newName))
        RaiseKVX(30344, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
    field->Name = Cut(newName, kKVXMaxNameLength);
    // Passes the shortened name, so that index columns carry exactly the name stored in the field
    // list.
    if (IndexManager) IndexManager->RenameColumns(oldName, field->Name);
}

void TKVXTableData::CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor) {
    // Restored when the method is left, by return or by exception.
    TKVXSavedCursorPosition position(cursor);
    IndexManager->CreateIndex(cursor, definition);
    // The constraint follows the index, so a build that throws leaves no constraint behind.
    if (!definition.Temporary && !(cursor && cursor->Temporary) && ConstraintManager)
        ConstraintManagerAddForIndex(*ConstraintManager, definition);
}

void TKVXTableData::DropIndex(int32_t indexId, TKVXCursor* cursor) {
    if (cursor && ConstraintManager && !cursor->Temporary) {
        // The constraint goes first, because the definition that tells whether the index is
        // temporary must still be in the list.
        const int32_t position = IndexManager->IndexDefs.IndexOfId(indexId);
        if (position != -1 && !IndexManager->IndexDefs.Items(position)->Temporary)
            ConstraintManagerDropForIndex(*ConstraintManager, indexId);
    }
    IndexManager->DropIndex(SessionIdOf(cursor), indexId);
}

std::string TKVXTableData::CreateTemporaryIndex(TKVXCursor* cursor, const TKVXStringList& fieldNames,
                                                const TKVXStringList& directions, const TKVXStringList& cases) {
    TKVXTableDataLock lock(*this);
    // Declared after the lock and so destroyed before it: the cursor is put back while the table
    // is still locked, and after the commit or rollback.
    TKVXSavedCursorPosition position(cursor);
    const int32_t sessionId = SessionIdOf(cursor);
    const bool inTransaction = InTransactionOf(cursor);
    try {
        const int32_t id = IndexManager->FindOrCreateTemporaryIndex(cursor, fieldNames, directions, cases);
        const int32_t at = IndexManager->IndexDefs.IndexOfId(id);
        if (at == -1) RaiseKVX(10324, "Cannot find index by ID = %d", {id});
        // Takes a copy, so the result does not depend on the definition list after the commit.
        std::string name = IndexManager->IndexDefs.Items(at)->Name;
        Commit(sessionId, inTransaction);
        return name;
    } catch (...) {
        Rollback(sessionId, inTransaction);
        throw;
    }
}

void TKVXTableData::DropAllIndexes(TKVXCursor* cursor) {
    // Takes the first index each time, as every drop shortens the list; a rising counter would
    // skip entries.
    while (IndexManager && IndexManager->IndexDefs.Count() > 0)
        DropIndex(IndexManager->IndexDefs.Items(0)->ObjectId, cursor);
}

void TKVXTableData::EmptyIndexes(int32_t sessionId) {
    if (IndexManager) IndexManager->EmptyIndexes(sessionId);
}

// An empty table has no duplicates, so the index is not even looked up. An insert tests the new
// record alone and does not use oldRecord; an update hands both to the index.
bool TKVXTableData::HasDuplicateKey(int32_t sessionId, int32_t indexId, const KVXRecordId&, bool inserting,
                                    const uint8_t* oldRecord, const uint8_t* newRecord) {
    if (!RecordManager || RecordManager->RecordCount <= 0) return false;
    TKVXIndex* index = IndexOf(indexId, 20058);
    if (inserting) return !index->IsKeyFree(sessionId, newRecord);
    return !index->IsUpdateKeyFree(sessionId, oldRecord, newRecord);
}

// ---------------------------------------------------------------------------------------------
// BLOBs and autoincrement values

void TKVXTableData::FreeRecordBlobs(uint8_t*) {}

void TKVXTableData::FreeFieldBlob(uint8_t*, int32_t) {}

void TKVXTableData::FreeBlobs(uint8_t* recordBuffer) {
    // Skips the walk through the fields when the field manager reports no BLOBs.
    if (!FieldManager || !FieldManager->FieldManagerCheckBlobs()) return;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    for (int32_t i = 0; i < fields.Count(); ++i)
        if (IsBlobBaseType(fields.Items(i)->BaseType)) FreeFieldBlob(recordBuffer, i);
}

int64_t TKVXTableData::LastAutoincValue(int32_t, TKVXBaseSession*) { return 0; }

// ---------------------------------------------------------------------------------------------
// What record indexes and bitmaps ask

bool TKVXTableData::HasFieldDefs() const { return FieldManager && FieldManager->FieldDefs.Count() > 0; }

// Fills the result only on success; on false the caller's structure is untouched. FieldNo is the
// position counted from zero, so the third field gives 2.
bool TKVXTableData::FindKeyField(std::string_view fieldName, KVXKeyField& field) const {
    if (!FieldManager) return false;
    const TKVXFieldDefs& fields = FieldManager->FieldDefs;
    const int32_t position = fields.IndexOf(fieldName);
    if (position == -1) return false;
    const TKVXFieldDef* definition = fields.Items(position);
    field.MemOffset = definition->MemOffset;
    field.FieldNo = position;
    field.MemDataSize = definition->MemDataSize;
    field.BaseType = definition->BaseType;
    return true;
}

// The record manager's size wins once it is above zero; before that the size comes from the field
// definitions. Without fields it gives 0, where RecordSize raises an error.
int32_t TKVXTableData::MemRecordSize() const {
    if (RecordManager && RecordManager->MemRecordSize > 0) return RecordManager->MemRecordSize;
    return FieldManager ? FieldManager->FieldDefs.MemRecordSize() : 0;
}

// Takes the record id in its encoded byte form and returns the result code, so callers can tell
// the outcomes apart. Without a record manager the answer is krrNoCurrent and the buffer is not
// written.
int32_t TKVXTableData::FetchRecord(int32_t sessionId, const uint8_t* recordId, uint8_t* buffer) {
    if (!RecordManager) return krrNoCurrent;
    KVXRecordRequest request;
    request.Mode = krmCurrent;
    request.RecordId = KVXRecordId::Decode(recordId);
    request.RecordBuffer = buffer;
    RecordManager->GetRecord(sessionId, request);
    return request.Result;
}

int32_t TKVXTableData::RecordChangeCounter() { return RecordManager ? RecordManager->ChangeCounter : 0; }

// The caller chooses the error number for a missing index manager, which shows where the request
// came from.
TKVXIndex* TKVXTableData::IndexOf(int32_t indexId, int32_t nilCode) {
    if (!IndexManager) RaiseKVX(nilCode, "Pointer is nil");
    return IndexManager->GetIndex(indexId);
}

int32_t TKVXTableData::ScanBufferSize() {
    int32_t size = MemRecordSize();
    if (RecordManager) size = std::max(size, RecordManager->MemRecordSize);
    // Room for the trailer of a cursor's record buffer, which some readers fill.
    return size + TKVXCursor::kRecordTrailerSize;
}

// Sized for the structure at the time of the call; a buffer kept across a change of fields may no
// longer fit.
KVXBlock TKVXTableData::NewScanBuffer() { return MakeKVXBlock(ScanBufferSize()); }

// Needs a record manager, which it does not test for. Every result other than krrFound becomes
// false.
bool TKVXTableData::ReadCurrent(int32_t sessionId, const KVXRecordId& id, uint8_t* buffer, int64_t view) {
    KVXRecordRequest request;
    request.Mode = krmCurrent;
    request.RecordId = id;
    request.RecordBuffer = buffer;
    request.View = view;
    RecordManager->GetRecord(sessionId, request);
    return request.Result == krrFound;
}

// ---------------------------------------------------------------------------------------------
// Saved cursor positions

TKVXSavedCursorPosition::TKVXSavedCursorPosition(TKVXCursor* cursor) : cursor_(cursor), saved_{} {
    // Without a cursor, both saving and restoring are skipped, so callers may pass null.
    if (cursor_) cursor_->SavePositionTo(saved_);
}

TKVXSavedCursorPosition::~TKVXSavedCursorPosition() {
    // Runs during exception unwinding too, unless restore_ has been cleared. The cursor must
    // outlive this object.
    if (cursor_ && restore_) cursor_->RestorePosition(saved_);
}
