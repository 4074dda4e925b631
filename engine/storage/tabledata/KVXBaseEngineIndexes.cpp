/*
 * Manages the indexes of one table: their definitions, and the index objects opened from them on
 * first use. GetIndex searches the open objects by ID and opens one from its definition when there
 * is none; closing only drops the object. Inserting, updating or deleting a record passes through
 * the defined indexes and moves each one's change stamp by one. Comparing that stamp with the
 * record manager's change counter tells whether a temporary index must be rebuilt. Changes to the
 * definitions or to the set of open indexes are announced to the table through Change.
 */
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"

#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/base/KVXTypes.h"

#include <algorithm>

namespace {

// Only A to Z are folded; other bytes stay as they are, so names that differ in the case of an
// accented letter do not match.
std::string AsciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Without a cursor or a session the result is -2, which then also serves as the owner of a
// temporary index made that way.
int32_t SessionOf(const TKVXCursor* cursor) { return cursor && cursor->Session ? cursor->Session->SessionId : -2; }

// The index definitions or the open indexes are about to change: the table's make with them.
void MoveTableChanges(const TKVXBaseIndexManager& manager) noexcept {
    if (manager.TableData) manager.TableData->Change();
}

} // namespace

// The page manager is taken from the table once, here. IndexPageManager asks the table again when
// that pointer was null at construction.
TKVXBaseIndexManager::TKVXBaseIndexManager(TKVXTableData* tableData, TKVXPageManager* temporaryPageManager)
    : TableData(tableData), PageManager(tableData ? tableData->PageManager : nullptr),
      TemporaryPageManager(temporaryPageManager) {}

TKVXBaseIndexManager::~TKVXBaseIndexManager() {
    // Indexes hold no pages between operations: closing them only frees the objects.
    OpenIndexes.clear();
}

// ---------------------------------------------------------------------------------------------
// What the indexes ask of their table

TKVXPageManager* TKVXBaseIndexManager::IndexPageManager(const TKVXIndexDef& definition) {
    // Temporary indexes live in their own page manager, so their pages do not mix with those of
    // the table.
    if (definition.Temporary) return TemporaryPageManager;
    return PageManager ? PageManager : (TableData ? TableData->PageManager : nullptr);
}

TKVXRecordKeySource* TKVXBaseIndexManager::IndexKeySource() { return TableData; }

TKVXBaseRecordManager* TKVXBaseIndexManager::IndexRecordManager() {
    return TableData ? TableData->RecordManager.get() : nullptr;
}

// Unlike IndexPageManager, this does not fall back on the table's page manager. An index without a
// definition counts as not temporary.
TKVXPageManager* IndexManagerPageManager(const TKVXBaseIndexManager& manager, const TKVXIndex& index) {
    if (index.IndexDef && index.IndexDef->Temporary) return manager.TemporaryPageManager;
    return manager.PageManager;
}

// ---------------------------------------------------------------------------------------------
// Definitions

void TKVXBaseIndexManager::LoadIndexDefs(TKVXStream& stream) {
    MoveTableChanges(*this);
    IndexDefs.LoadFromStream(stream);
}

void TKVXBaseIndexManager::SaveIndexDefs(TKVXStream& stream) { IndexDefs.SaveToStream(stream); }

void TKVXBaseIndexManager::AssignIndexDefs(const TKVXIndexDefs& definitions) {
    MoveTableChanges(*this);
    IndexDefs.Assign(definitions);
}

// Gives 0 without a record manager, which cannot be told from a real count of 0;
// IndexChangeCounter reports that case by returning false.
int32_t TKVXBaseIndexManager::RecordChangeCounter() const {
    return TableData && TableData->RecordManager ? TableData->RecordManager->ChangeCounter : 0;
}

// On false the caller's counter is left untouched.
bool TKVXBaseIndexManager::IndexChangeCounter(int32_t& counter) const {
    if (!TableData || !TableData->RecordManager) return false;
    counter = TableData->RecordManager->ChangeCounter;
    return true;
}

// A factory, when set, decides the class of each index object, both for opening and for building
// storage.
std::unique_ptr<TKVXIndex> TKVXBaseIndexManager::NewIndexObject() {
    if (IndexFactory) return IndexFactory(*this);
    return std::make_unique<TKVXBTreeRecordIndex>(this);
}

// ---------------------------------------------------------------------------------------------
// Opening and closing

namespace {
// The open index of the definition with that ID; null when it is not open.
[[gnu::always_inline]] inline TKVXIndex* OpenIndexIn(const std::vector<std::unique_ptr<TKVXIndex>>& open, int32_t id) {
    // Objects without a definition are passed over, as they have no ID to compare. The pointer
    // returned stays owned by the list.
    for (const auto& index : open)
        if (index->IndexDef && index->IndexDef->ObjectId == id) return index.get();
    return nullptr;
}
// GetIndex's work, in line where a change of a record asks it once for each index.
[[gnu::always_inline]] inline TKVXIndex* OpenOrFoundIndex(TKVXBaseIndexManager& manager, int32_t id) {
    if (TKVXIndex* index = OpenIndexIn(manager.OpenIndexes, id)) return index;
    return manager.OpenIndex(id);
}
} // namespace

TKVXIndex* TKVXBaseIndexManager::GetIndex(int32_t id) { return OpenOrFoundIndex(*this, id); }

TKVXIndex* TKVXBaseIndexManager::FindOpenIndex(int32_t id) const { return OpenIndexIn(OpenIndexes, id); }

// Does not look whether the index is already open; GetIndex does that first, and a direct second
// call would add a second object. The object joins the list only after its own open succeeded, so
// a failure leaves nothing half open. Growth of the list moves the owning pointers, not the
// objects, so index pointers handed out earlier stay valid.
TKVXIndex* TKVXBaseIndexManager::OpenIndex(int32_t id) {
    const int32_t position = IndexDefs.IndexOfId(id);
    if (position == -1) RaiseKVX(kKVXErrIndexNotFound, "Index not found");
    std::unique_ptr<TKVXIndex> index = NewIndexObject();
    index->OpenIndex(*IndexDefs.Items(position));
    MoveTableChanges(*this);
    OpenIndexes.push_back(std::move(index));
    return OpenIndexes.back().get();
}

// Destroys the object, so pointers got from GetIndex for this ID must not be used afterwards. An
// index that is not open is left alone.
void TKVXBaseIndexManager::CloseIndex(int32_t id) {
    for (auto it = OpenIndexes.begin(); it != OpenIndexes.end(); ++it) {
        if ((*it)->IndexDef && (*it)->IndexDef->ObjectId == id) {
            MoveTableChanges(*this);
            OpenIndexes.erase(it);
            // The erase invalidates the iterator, so the loop must not go on.
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Creating

int32_t TKVXBaseIndexManager::CreateIndex(TKVXCursor* cursor, TKVXIndexDef& definition) {
    // The new ID is written into the caller's definition as well, and both the list entry and the
    // later lookups depend on it.
    definition.ObjectId = TableData->DatabaseData->NextObjectId();
    MoveTableChanges(*this);
    // The list holds a copy, added before the storage is built so that CreateIndexStorage can
    // complete it or take it out.
    IndexDefs.Add()->Assign(definition);
    CreateIndexStorage(cursor, definition);
    return definition.ObjectId;
}

void TKVXBaseIndexManager::CreateIndexStorage(TKVXCursor* cursor, TKVXIndexDef& definition) {
    // The object only builds the tree; the index is opened again on first use.
    std::unique_ptr<TKVXIndex> index = NewIndexObject();
    try {
        index->CreateIndex(cursor, definition);
        const int32_t position = IndexDefs.IndexOfId(definition.ObjectId);
        // Copies back what the build wrote into the definition. When called from
        // CreateIndexStorages the definition is the list entry itself, so Assign must bear its own
        // object as source.
        if (position != -1) IndexDefs.Items(position)->Assign(definition);
    } catch (...) {
        // The list never keeps an index without storage.
        const int32_t position = IndexDefs.IndexOfId(definition.ObjectId);
        MoveTableChanges(*this);
        if (position != -1) IndexDefs.Delete(position);
        throw;
    }
}

// Indexes built before a failing one keep their storage and definitions.
void TKVXBaseIndexManager::CreateIndexStorages(TKVXCursor* cursor) {
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TKVXIndexDef* definition = IndexDefs.Items(i);
        // A failed build takes its definition out of the list and ends the whole operation.
        CreateIndexStorage(cursor, *definition);
    }
}

// ---------------------------------------------------------------------------------------------
// Dropping and emptying

void TKVXBaseIndexManager::DropIndex(int32_t sessionId, int32_t id) {
    // The storage goes first, while the definition is still in the list, because GetIndex may need
    // it to open the index. If this step throws, the definition stays. An unknown ID raises here.
    GetIndex(id)->DropIndex(sessionId);
    CloseIndex(id);
    const int32_t position = IndexDefs.IndexOfId(id);
    MoveTableChanges(*this);
    if (position != -1) IndexDefs.Delete(position);
}

void TKVXBaseIndexManager::EmptyIndex(int32_t sessionId, int32_t id) {
    GetIndex(id)->EmptyIndex(sessionId);
    // The next use opens a fresh object from the definition in the list.
    CloseIndex(id);
}

void TKVXBaseIndexManager::EmptyIndexes(int32_t sessionId) {
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) EmptyIndex(sessionId, IndexDefs.Items(i)->ObjectId);
}

// ---------------------------------------------------------------------------------------------
// Temporary indexes

int32_t TKVXBaseIndexManager::FindIndexForColumns(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                                  const TKVXFieldDefs& fieldDefs, int32_t sessionId,
                                                  const TKVXStringList& cases) const {
    return IndexDefs.FindIndexForColumns(&fieldNames, &directions, &fieldDefs, sessionId, &cases);
}

int32_t TKVXBaseIndexManager::FindOrCreateTemporaryIndex(TKVXCursor* cursor, const TKVXStringList& fieldNames,
                                                         const TKVXStringList& directions,
                                                         const TKVXStringList& cases) {
    // The cursor's field definitions take precedence over the table's; with neither, the call
    // raises.
    const TKVXFieldDefs* fieldDefs = cursor && cursor->FieldDefs ? cursor->FieldDefs.get() : nullptr;
    if (!fieldDefs && TableData && TableData->FieldManager) fieldDefs = &TableData->FieldManager->FieldDefs;
    if (!fieldDefs) RaiseKVX(20058, "Pointer is nil");
    const int32_t id = FindIndexForColumns(fieldNames, directions, *fieldDefs, SessionOf(cursor), cases);
    // An index that already fits is shared, and -1 means that none does.
    if (id != -1) return id;
    return CreateTemporaryIndex(cursor, fieldNames, directions, cases);
}

int32_t TKVXBaseIndexManager::CreateTemporaryIndex(TKVXCursor* cursor, const TKVXStringList& fieldNames,
                                                   const TKVXStringList& directions, const TKVXStringList& cases) {
    TKVXIndexDef definition;
    // Draws names until one is free in the list.
    do {
        definition.Name = MakeRandomName("TEMPORARY_INDEX_");
    } while (IndexDefs.IndexOf(definition.Name) != -1);
    definition.Temporary = 1;
    definition.IndexKind = 0;
    definition.Unique = 0;
    definition.Primary = 0;
    definition.SetColumns(fieldNames, directions, cases);
    definition.OwnerSessionId = SessionOf(cursor);
    // The stamp starts at the current record counter, so the new index does not count as stale:
    // with the counter at 41 it gets 41, and the next stale check skips it.
    definition.ChangeStamp = RecordChangeCounter();
    return CreateIndex(cursor, definition);
}

// ---------------------------------------------------------------------------------------------
// Keeping indexes in step with the records

void TKVXBaseIndexManager::InsertRecord(TKVXCursor* cursor) {
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TKVXIndexDef* definition = IndexDefs.Items(i);
        TKVXIndex* index = GetIndex(definition->ObjectId);
        index->InsertEntry(*cursor);
        // The stale check tests for equality, so the stamp stays in step only while the record
        // counter also moves by one for each change.
        ++definition->ChangeStamp;
        // An insert can give the tree a new root. The open index has its own copy of the
        // definition, so the new page number is carried to the list, where a later open would
        // otherwise start from the old root.
        if (index->IndexDef && definition->RootPageNo != index->IndexDef->RootPageNo)
            definition->RootPageNo = index->IndexDef->RootPageNo;
    }
}

namespace {
// What GetIndex gives for the ID, found in line (the call kept for the tests' former way).
[[gnu::always_inline]] inline TKVXIndex* OpenIndexOf(TKVXBaseIndexManager& manager, int32_t id) {
    if (TKVXBaseIndexManager::ChangesFindIndexesThroughCalls) return manager.GetIndex(id);
    return OpenOrFoundIndex(manager, id);
}
} // namespace

// Every index gets the update and moves its stamp, whichever columns changed; what to do with the
// entry is left to UpdateEntry.
void TKVXBaseIndexManager::UpdateRecord(TKVXCursor* cursor) {
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TKVXIndexDef* definition = IndexDefs.Items(i);
        OpenIndexOf(*this, definition->ObjectId)->UpdateEntry(*cursor);
        ++definition->ChangeStamp;
    }
}

void TKVXBaseIndexManager::DeleteRecord(TKVXCursor* cursor, bool storedInBuffer) {
    KVXRecordId unused;
    // The -1 asks for no neighbour, so the plain DeleteEntry is used.
    DeleteRecord(cursor, -1, unused, storedInBuffer);
}

// The result tells whether a neighbour was found in the index asked for. With storedInBuffer set,
// the caller vouches that the cursor's buffer already holds the stored record.
bool TKVXBaseIndexManager::DeleteRecord(TKVXCursor* cursor, int32_t neighbourIndexId, KVXRecordId& neighbour,
                                        bool storedInBuffer) {
    // The entries are found by the record's key: read the record as it is stored now.
    if (!storedInBuffer) {
        KVXRecordRequest request;
        request.Mode = krmCurrent;
        request.RecordId = cursor->CurrentRecordId;
        // The read goes into the cursor's own buffer, since the cursor is what the delete calls
        // below receive.
        request.RecordBuffer = cursor->CurrentRecord;
        TableData->RecordManager->GetRecord(SessionOf(cursor), request);
        // The record is gone: no entry is removed and no stamp moves.
        if (request.Result == krrNoCurrent) return false;
    }
    bool found = false;
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TKVXIndexDef* definition = IndexDefs.Items(i);
        TKVXIndex* index = OpenIndexOf(*this, definition->ObjectId);
        if (definition->ObjectId == neighbourIndexId)
            found = index->DeleteEntryBeside(*cursor, neighbour);
        else
            index->DeleteEntry(*cursor);
        ++definition->ChangeStamp;
    }
    return found;
}

void IndexManagerRebuildStale(TKVXBaseIndexManager& manager, TKVXCursor* cursor) {
    // Rebuilding reads rows, and a row read can ask for this check again; the flag ends such a
    // nested call at once.
    if (manager.Rebuilding || !cursor) return;
    // Only a temporary index can be stale, and most tables have none: every row read of a shared
    // file asks, so the definitions are first looked over for one without a call per definition.
    if (!KVXRebuildStaleAsksEveryDefinition) {
        const TKVXIndexDefs& definitions = manager.IndexDefs;
        const TKVXMetaObjectDefs& list = definitions;
        const int32_t count = definitions.Count();
        int32_t k = 0;
        while (k < count && !static_cast<const TKVXIndexDef*>(list.Items(k))->Temporary) ++k;
        // Reaching the end of the list means no definition is temporary, so nothing can be stale.
        if (k == count) return;
    }
    for (int32_t i = 0; i < manager.IndexDefs.Count(); ++i) {
        TKVXIndexDef* definition = manager.IndexDefs.Items(i);
        // The counter is taken before the rebuild. With the counter at 57 and a stamp of 55 the
        // index is rebuilt and stamped 57; a change made meanwhile would leave the two unequal, so
        // the next call rebuilds again.
        const int32_t counter =
            manager.TableData && manager.TableData->RecordManager ? manager.TableData->RecordManager->ChangeCounter : 0;
        if (!definition->Temporary || definition->ChangeStamp == counter) continue;
        manager.Rebuilding = true;
        try {
            TKVXIndex* index = manager.GetIndex(definition->ObjectId);
            index->RebuildIndex(*cursor);
            definition->ChangeStamp = counter;
            // The rebuilt tree has a new root; the list must lead a later open to it.
            if (index->IndexDef) definition->RootPageNo = index->IndexDef->RootPageNo;
        } catch (...) {
            // Left set, the flag would make every later call return at once. When the rebuild
            // itself throws, the stamp is still the old one, so the next call tries again.
            manager.Rebuilding = false;
            throw;
        }
        manager.Rebuilding = false;
    }
}

// ---------------------------------------------------------------------------------------------
// Reading in index order

void TKVXBaseIndexManager::GetRecordByIndex(int32_t sessionId, KVXRecordRequest& request, int32_t changeStamp,
                                            TKVXIndexPositionCache* cache) {
    // The index finds the record's place by its key: read the record first, unless the cursor's
    // remembered position for it still holds (nothing in the table changed since).
    const bool vouched = cache && cache->Vouches(request.IndexId, request.RecordId, changeStamp);
    // Before the first or after the last record there is no current record to read.
    if (!request.BeforeFirst && !request.AfterLast && !vouched) {
        // The mode is changed in a copy, so the index still receives the mode the caller asked
        // for.
        KVXRecordRequest current = request;
        current.Mode = krmCurrent;
        TableData->RecordManager->GetRecord(sessionId, current);
        if (current.Result == krrNoCurrent) {
            request.Result = krrNoCurrent;
            return;
        }
    }
    GetIndex(request.IndexId)->GetRecord(sessionId, request, changeStamp, cache);
}

// Matches without regard to ASCII case but stores the new name exactly as given: renaming "Price"
// to "Cost" also changes a column written "PRICE".
void TKVXBaseIndexManager::RenameColumns(const std::string& oldName, const std::string& newName) {
    const std::string oldLower = AsciiLower(oldName);
    for (int32_t i = 0; i < IndexDefs.Count(); ++i) {
        TKVXIndexDef* definition = IndexDefs.Items(i);
        for (int32_t c = 0; c < definition->ColumnCount(); ++c) {
            TKVXIndexColumn& column = definition->Columns(c);
            if (AsciiLower(column.FieldName) == oldLower) column.FieldName = newName;
        }
    }
    // Open indexes keep their own copies: let them take the new names when opened again.
    MoveTableChanges(*this);
    // Frees every open index object, so index pointers obtained before a rename must be fetched
    // again through GetIndex.
    OpenIndexes.clear();
}
