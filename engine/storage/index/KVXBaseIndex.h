#pragma once
// The engine's index interface: one index of one table, kept in step with the table's records,
// moved through in key order, numbered, scanned between two search conditions and asked for
// unique keys. The B-tree record index is its only implementation. An index reaches its table
// through TKVXIndexOwner, which the table's index manager implements: the page manager that
// holds the index's pages, the table's fields and records, and a walk over the table's records
// for filling a new index.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/base/KVXMemory.h"

#include <cstdint>
#include <memory>
#include <vector>

class TKVXCursor;
class TKVXIndexPositionCache;
class TKVXRecordBitmap;
class TKVXScanSearchCondition;

// Native codes of the failures the index layer adds to the catalogue.
constexpr int32_t kKVXErrRecordNoBelowOne = 20330;   // a record number below 1
constexpr int32_t kKVXErrPathValuePosition = 20331;  // a key path that names no entry of the tree
constexpr int32_t kKVXErrCursorWithoutSession = 20333; // a cursor handed to an index without session

// A walk over a table's records in storage order.
class TKVXRecordIterator {
public:
    virtual ~TKVXRecordIterator() = default;
    // The next record: its ID and its memory-layout buffer (valid until the next call); false
    // after the last.
    virtual bool Next(KVXRecordId& id, const uint8_t*& record) = 0;
};

// Walks the records of a record manager from the first to the last, as one session sees them.
class TKVXRecordManagerIterator : public TKVXRecordIterator {
public:
    TKVXRecordManagerIterator(TKVXBaseRecordManager* recordManager, int32_t sessionId, int32_t bufferSize);
    bool Next(KVXRecordId& id, const uint8_t*& record) override;

private:
    TKVXBaseRecordManager* recordManager_;
    int32_t sessionId_;
    KVXBlock buffer_;
    KVXRecordRequest request_;
    bool done_ = false;
};

// What an index needs of its table; the index manager provides it.
class TKVXIndexOwner {
public:
    virtual ~TKVXIndexOwner() = default;
    // The page manager of the index's pages: a temporary index's own, else the table's.
    virtual TKVXPageManager* IndexPageManager(const TKVXIndexDef& definition) = 0;
    // The table's fields and its records as index keys see them.
    virtual TKVXRecordKeySource* IndexKeySource() = 0;
    // The table's record storage, which reads the record an index entry names.
    virtual TKVXBaseRecordManager* IndexRecordManager() = 0;
    // Every record of the table, as the session of the cursor sees it, for filling a new index.
    // By default a walk over IndexRecordManager().
    virtual std::unique_ptr<TKVXRecordIterator> NewRecordIterator(int32_t sessionId);
    // Nonzero, and the same number throughout, while one record's insert runs from the check of
    // its unique keys to the insert of its index entries with nothing else in between that
    // could change an index (TKVXIndexInsertWindow); 0 outside. Within one such window a
    // check may leave the position it found for the insert that follows.
    virtual uint64_t InsertWindow() const { return 0; }
    // The same for one record's update, from the check of its unique keys to the move of its
    // index entries (TKVXIndexInsertWindow opened for an update): besides nothing changing an index, the record's key
    // bytes stay as checked and the stored record the entries move from holds the same fields as
    // the old record the check compared. Within one such window the check's answer whether an
    // index's key changed stands for the move of its entry. Read at every update: no call.
    uint64_t UpdateWindow() const noexcept { return updateWindow_; }
    // The table's record change counter, which moves with every change of its records (and so
    // of its index entries): false where the owner keeps none.
    virtual bool IndexChangeCounter(int32_t& /*counter*/) const { return false; }

protected:
    friend class TKVXIndexInsertWindow;
    uint64_t updateWindow_ = 0;
};

// A range scan's position, owned by its caller between NewRangePosition and FreeRangePosition.
// An index may hand out again a position given back: Reset makes it as new (the end key keeps
// only its capacity).
struct TKVXRangePosition {
    // The direction, set when the scan returns its first record.
    uint8_t Forward = 0;
    // 0 until the scan has returned a record.
    uint8_t Started = 0;
    // Whether EndPath holds the last entry in scan direction; false until the end was
    // searched, and for a scan without conditions.
    bool HasEndPath = false;
    TKVXKeyPath EndPath;
    // In place of EndPath for a range of one equality: the key every entry returned must equal
    // over its first EndKeyColumns columns (empty when unused).
    std::vector<uint8_t> EndKey;
    int32_t EndKeyColumns = 0;
    // The entry returned last.
    TKVXKeyPath CurrentPath;
    // Record IDs of the entries LeafFirst .. LeafFirst + LeafCount - 1 of the leaf CurrentPath
    // ends on (page LeafPageNo of LeafEntryCount entries), copied in the page manager's unchanged
    // view LeafView (-1: no copy): while that view holds, no page the session fetches changes,
    // so a step to a neighbour among them takes its record ID from the copy instead of fetching
    // the leaf again. Each copy of one leaf takes twice as many entries as the one before it
    // (LeafGrow), so that a short range copies little and a long one fetches a leaf rarely.
    std::vector<uint8_t> LeafIds;
    // A range of one equality (EndKey) compares each entry's key as it steps: its copy holds
    // the same entries' keys too, KeySize bytes each, in LeafKeys (LeafKeyed).
    std::vector<uint8_t> LeafKeys;
    bool LeafKeyed = false;
    int32_t LeafPageNo = -1;
    int32_t LeafEntryCount = 0;
    int32_t LeafFirst = 0;
    int32_t LeafCount = 0;
    int32_t LeafGrow = 0;
    int64_t LeafView = -1;
    // The unchanged view of page manager ViewOf as the caller asked it for the steps it takes
    // now, in which nothing is written (none: the index asks its page manager itself). The caller
    // takes it back when those steps end.
    const void* ViewOf = nullptr;
    int64_t View = -1;

    void Reset() {
        Forward = 0;
        Started = 0;
        HasEndPath = false;
        EndPath.Clear();
        EndKey.clear();
        EndKeyColumns = 0;
        CurrentPath.Clear();
        // The rest of the copy is read only under a view, and ViewOf is taken back by whoever
        // set it before the position is given back.
        LeafView = -1;
    }
};

class TKVXIndex {
public:
    explicit TKVXIndex(TKVXIndexOwner* owner) : IndexManager(owner) {}
    virtual ~TKVXIndex() = default;
    TKVXIndex(const TKVXIndex&) = delete;
    TKVXIndex& operator=(const TKVXIndex&) = delete;

    // The index's own copy of its definition; none until created or opened.
    std::unique_ptr<TKVXIndexDef> IndexDef;
    // Not owned.
    TKVXIndexOwner* IndexManager;

    // Virtual operations, in slot order. The base implements only CreateIndex and OpenIndex,
    // which take a copy of the definition.
    virtual void CreateIndex(TKVXCursor* cursor, TKVXIndexDef& definition);
    virtual void DropIndex(int32_t sessionId) = 0;
    virtual void EmptyIndex(int32_t sessionId) = 0;
    virtual void OpenIndex(const TKVXIndexDef& definition);
    virtual void RebuildIndex(TKVXCursor& cursor) = 0;
    virtual void GetRecord(int32_t sessionId, KVXRecordRequest& request, int32_t stamp,
                           TKVXIndexPositionCache* cache) = 0;
    virtual std::unique_ptr<TKVXKeyPath> NewKeyPath() = 0;
    virtual void FreeKeyPath(std::unique_ptr<TKVXKeyPath>& path) = 0;
    virtual bool FindRecordPath(int32_t sessionId, const KVXRecordId& id, TKVXKeyPath& path,
                                const uint8_t* recordBuffer) = 0;
    virtual int32_t CompareKeyPaths(const TKVXKeyPath* p, const TKVXKeyPath* q) = 0;
    virtual int64_t GetRecordNo(int32_t sessionId, const KVXRecordId& id, const uint8_t* recordBuffer) = 0;
    virtual void GotoRecordNo(int32_t sessionId, KVXRecordId& id, int64_t recordNo) = 0;
    virtual void RemoveDuplicates(int32_t sessionId, TKVXRecordBitmap* bitmap) = 0;
    virtual std::unique_ptr<TKVXRangePosition> NewRangePosition() = 0;
    virtual void FreeRangePosition(std::unique_ptr<TKVXRangePosition>& position) = 0;
    virtual bool GetNextInRange(int32_t sessionId, bool restart, TKVXRangePosition* position, KVXRecordId& id,
                                const uint8_t* recordBuffer, const TKVXScanSearchCondition* endCondition,
                                const TKVXScanSearchCondition* startCondition, bool forward) = 0;
    // Sets a new position on the entry of record `id` at `path`, which a scan of the same range
    // returned last while the table has not changed since, with the range's end set as a scan
    // that starts afresh sets it: the next GetNextInRange (restart false) steps past that entry
    // as one that sought the record from the range's start would. False, with the position as
    // new, when the path does not name the record's entry (or the index keeps no paths).
    virtual bool ResumeRange(int32_t /*sessionId*/, TKVXRangePosition& /*position*/, const TKVXKeyPath& /*path*/,
                             const KVXRecordId& /*id*/, const TKVXScanSearchCondition* /*endCondition*/,
                             const TKVXScanSearchCondition* /*startCondition*/, bool /*forward*/) {
        return false;
    }
    virtual int32_t CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) = 0;
    virtual int32_t ConditionSide(const TKVXScanSearchCondition& condition) = 0;
    // Whether no two records can meet the key condition at once (the index refuses a second
    // entry that the condition's search would call equal).
    virtual bool SingleEntryCondition(const TKVXScanSearchCondition& /*condition*/) const { return false; }
    // For a condition on which SingleEntryCondition holds: its one entry, found without a range
    // position, in the state a range scan that starts on it leaves (the path that scan's current
    // path holds, and the record ID). 1 when found, 0 when no entry meets the condition, -1
    // when the index leaves the search to a range scan.
    virtual int32_t FindSingleEntry(int32_t /*sessionId*/, const TKVXScanSearchCondition& /*condition*/,
                                    TKVXKeyPath& /*path*/, KVXRecordId& /*id*/) {
        return -1;
    }
    // FindSingleEntry for a searcher through which no removal can follow (a read-only cursor's):
    // the index need keep nothing of the entry for one.
    virtual int32_t FindSingleEntryToRead(int32_t sessionId, const TKVXScanSearchCondition& condition,
                                          TKVXKeyPath& path, KVXRecordId& id) {
        return FindSingleEntry(sessionId, condition, path, id);
    }
    virtual int64_t EstimateRangeCount(int32_t sessionId, const TKVXScanSearchCondition& a,
                                       const TKVXScanSearchCondition& b, int64_t total) = 0;
    virtual bool IsKeyFree(int32_t sessionId, const uint8_t* record) = 0;
    virtual bool IsUpdateKeyFree(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) = 0;
    virtual void InsertEntry(TKVXCursor& cursor) = 0;
    virtual void DeleteEntry(TKVXCursor& cursor) = 0;
    // DeleteEntry, and from the same search the record ID of the entry that followed the
    // removed one in index order, else of the one before it: false when no entry is left.
    virtual bool DeleteEntryBeside(TKVXCursor& cursor, KVXRecordId& neighbour) = 0;
    virtual void UpdateEntry(TKVXCursor& cursor) = 0;
    virtual int32_t EntriesPerPage() = 0;
    virtual void ReadPathValue(int32_t sessionId, const TKVXKeyPath& path, KVXRecordId& id) = 0;
    // Lets go of what a unique-key check left for the insert of its window (a page it holds):
    // due when the window ends and before the change it belongs to is committed or rolled back,
    // neither of which may find a page held. Never raises.
    virtual void ReleaseInsertHint() noexcept {}

protected:
    // Replaces the own copy by a copy of the definition (nothing when it is the own copy).
    void TakeDefinition(const TKVXIndexDef& definition);
};

// The session ID of the cursor's session; a cursor without a session raises "Pointer is nil"
// (native 20333).
int32_t CursorSessionId(const TKVXCursor& cursor);
