#pragma once
// The index manager of one table.
//
// TKVXBaseIndexManager owns a table's index definitions and the index objects that serve them:
// it adds, builds, opens, empties and drops indexes, makes a session's temporary indexes, keeps
// every index in step with each inserted, updated and deleted record, rebuilds temporary indexes
// that another process made stale, and reads records in the order of an index.
//
// The index manager is the owner its indexes reach the table through (TKVXIndexOwner): the page
// manager of their pages, the table's fields and its records. It makes the B-tree record index
// for every index it opens or builds.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/index/KVXBaseIndex.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TKVXCursor;
class TKVXIndexPositionCache;
class TKVXPageManager;
class TKVXRecordBitmap;
class TKVXScanSearchCondition;
class TKVXStream;
class TKVXTableData;
class TKVXBaseIndexManager;

// Native codes of the index manager.
constexpr int32_t kKVXErrIndexNotFound = 20018;

// Makes the index object for a definition of the manager (not yet opened or created).
using TKVXIndexFactory = std::function<std::unique_ptr<TKVXIndex>(TKVXBaseIndexManager&)>;

class TKVXBaseIndexManager : public TKVXIndexOwner {
public:
    // `temporaryPageManager` keeps the pages of temporary indexes (for tables of "MEMORY" and
    // "TEMP" the table's own page manager).
    TKVXBaseIndexManager(TKVXTableData* tableData, TKVXPageManager* temporaryPageManager);
    ~TKVXBaseIndexManager() override;
    TKVXBaseIndexManager(const TKVXBaseIndexManager&) = delete;
    TKVXBaseIndexManager& operator=(const TKVXBaseIndexManager&) = delete;

    TKVXTableData* TableData;
    TKVXIndexDefs IndexDefs;
    std::vector<std::unique_ptr<TKVXIndex>> OpenIndexes;
    TKVXPageManager* PageManager;
    TKVXPageManager* TemporaryPageManager;
    // Set while stale temporary indexes are rebuilt.
    bool Rebuilding = false;
    // Makes the index objects; by default the B-tree record index.
    TKVXIndexFactory IndexFactory;

    // ---- TKVXIndexOwner ----------------------------------------------------------------------
    TKVXPageManager* IndexPageManager(const TKVXIndexDef& definition) override;
    TKVXRecordKeySource* IndexKeySource() override;
    TKVXBaseRecordManager* IndexRecordManager() override;
    uint64_t InsertWindow() const override { return insertWindow_; }
    bool IndexChangeCounter(int32_t& counter) const override;

    // ---- virtual operations ------------------------------------------------------------------
    virtual void LoadIndexDefs(TKVXStream& stream);
    virtual void SaveIndexDefs(TKVXStream& stream);
    virtual void AssignIndexDefs(const TKVXIndexDefs& definitions);

    // The open index of that ID, opened when needed ("Index not found", native 20018, for an
    // ID without a definition).
    TKVXIndex* GetIndex(int32_t id);
    TKVXIndex* FindOpenIndex(int32_t id) const;
    // Test switch: a record's update and delete find each index through GetIndex, as before the
    // open indexes were looked over in line.
    static inline bool ChangesFindIndexesThroughCalls = false;
    TKVXIndex* OpenIndex(int32_t id);
    void CloseIndex(int32_t id);
    // A fresh ID, a new definition in the list, the index built; returns the ID. A failed build
    // removes the definition again.
    int32_t CreateIndex(TKVXCursor* cursor, TKVXIndexDef& definition);
    void CreateIndexStorage(TKVXCursor* cursor, TKVXIndexDef& definition);
    void CreateIndexStorages(TKVXCursor* cursor);
    void DropIndex(int32_t sessionId, int32_t id);
    void EmptyIndex(int32_t sessionId, int32_t id);
    void EmptyIndexes(int32_t sessionId);
    int32_t FindIndexForColumns(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                const TKVXFieldDefs& fieldDefs, int32_t sessionId, const TKVXStringList& cases) const;
    int32_t CreateTemporaryIndex(TKVXCursor* cursor, const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                 const TKVXStringList& cases);
    // An index of the table, or the session's own temporary one, whose leading columns fit;
    // else a new temporary index.
    int32_t FindOrCreateTemporaryIndex(TKVXCursor* cursor, const TKVXStringList& fieldNames,
                                       const TKVXStringList& directions, const TKVXStringList& cases);
    void InsertRecord(TKVXCursor* cursor);
    void UpdateRecord(TKVXCursor* cursor);
    // Nothing when the record is gone already. With a neighbour: the index of that ID (an
    // index of the table) also tells where the cursor goes next, the record ID that followed the
    // deleted one in its order, else the one before it; false when it has no other entry (or
    // the record was gone). The entries are found by the record as stored, which is read into
    // the cursor's buffer first, unless the caller put it there already (`storedInBuffer`).
    void DeleteRecord(TKVXCursor* cursor, bool storedInBuffer = false);
    bool DeleteRecord(TKVXCursor* cursor, int32_t neighbourIndexId, KVXRecordId& neighbour,
                      bool storedInBuffer = false);
    void GetRecordByIndex(int32_t sessionId, KVXRecordRequest& request, int32_t changeStamp,
                          TKVXIndexPositionCache* cache);
    void RenameColumns(const std::string& oldName, const std::string& newName);
    // Every open index lets go of what its unique-key check left for the insert (the pages it
    // holds): before the change is committed or rolled back, and when the window ends.
    void ReleaseInsertHints() noexcept {
        for (const std::unique_ptr<TKVXIndex>& index : OpenIndexes)
            if (index) index->ReleaseInsertHint();
    }

    // A number for a new insert or update window, none given before.
    uint64_t NewWindowNumber() noexcept { return ++lastInsertWindow_; }

private:
    friend class TKVXIndexInsertWindow;
    std::unique_ptr<TKVXIndex> NewIndexObject();
    int32_t RecordChangeCounter() const;
    // The open insert window (0: none) and the last number an insert or update window was given.
    uint64_t insertWindow_ = 0;
    uint64_t lastInsertWindow_ = 0;
};

// Opens an insert window on the manager for its lifetime: hold it around the unique-key checks
// of one record and the insert of that record, while the table's lock keeps every other
// change out (another session, another process, a rollback). A window ends with its holder, so
// a check whose insert never came leaves nothing behind for a later one. Nil manager: nothing.
// Opened for an update it is the update window (TKVXIndexOwner::UpdateWindow) instead, held
// around the unique-key checks of one changed record and the move of its index entries, where
// the record is updated only from a stored record whose fields are those of the old record the
// checks compared.
class TKVXIndexInsertWindow {
public:
    // Test only: a cursor's post of a new record checks its unique keys outside any window, so
    // that the insert searches each index again.
    static inline bool PostWithoutWindow = false;
    // Test only: a cursor's post of a changed record checks its unique keys outside any window,
    // so that the move of each index entry asks again whether its key changed.
    static inline bool UpdatePostWithoutWindow = false;

    explicit TKVXIndexInsertWindow(TKVXBaseIndexManager* manager, bool update = false) noexcept
        : manager_(manager), update_(update) {
        if (!manager_) return;
        (update_ ? manager_->updateWindow_ : manager_->insertWindow_) = manager_->NewWindowNumber();
    }
    ~TKVXIndexInsertWindow() {
        if (!manager_) return;
        if (update_) {
            // Positions are kept for inserts only: an update's checks leave none behind.
            manager_->updateWindow_ = 0;
            return;
        }
        manager_->insertWindow_ = 0;
        manager_->ReleaseInsertHints();
    }
    TKVXIndexInsertWindow(const TKVXIndexInsertWindow&) = delete;
    TKVXIndexInsertWindow& operator=(const TKVXIndexInsertWindow&) = delete;

private:
    TKVXBaseIndexManager* manager_;
    bool update_;
};

// Rebuilds the temporary indexes that went stale (their stamp differs from the table's change
// counter), each once; nothing while a rebuild runs.
void IndexManagerRebuildStale(TKVXBaseIndexManager& manager, TKVXCursor* cursor);
// Test-only: true makes IndexManagerRebuildStale read the change counter and look up each
// definition in turn also where the table has no temporary index (tests compare both ways).
inline bool KVXRebuildStaleAsksEveryDefinition = false;
// The temporary page manager for a temporary index, else the table's.
TKVXPageManager* IndexManagerPageManager(const TKVXBaseIndexManager& manager, const TKVXIndex& index);
