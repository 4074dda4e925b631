#pragma once
// The table data: the engine's object for one open table of one database inside the process.
// Every cursor of the process that opens the table works on the same table data. It owns the
// table's field, index, constraint and record managers, keeps the list of the cursors that use
// it, and is the frame through which every cursor operation reaches the stored data: structure
// changes, navigation and visibility, record numbers and counts, and searches.
//
// TKVXTableData is abstract: the disk, temporary ("TEMP") and in-memory ("MEMORY") table data
// derive from it and supply the record manager, the storage and the record operations.
//
// Searches. Everything that restricts a cursor (an extra expression or key condition, its two
// filter expressions, its range and its distinct-key position) becomes a list of search
// conditions; the key conditions on one index are merged, the cheaper of an index range and a
// plain scan is chosen, and one of four scans runs. What an index range guarantees is taken out
// of the expressions for the scan, so that it is not tested twice.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseEngineBitmap.h"
#include "engine/storage/tabledata/KVXBaseEngineConstraints.h"
#include "engine/storage/dbdata/KVXBaseEngineDatabase.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tabledata/KVXBaseEngineIndexes.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/index/KVXSearchCondition.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TKVXPageManager;
class TKVXStream;

// What one scan is asked to do (see TKVXTableData::Scan).
struct KVXScanRequest {
    int32_t SessionId = 0;
    TKVXScanSearchConditionArray* Conditions = nullptr;
    // Set every visible record's bit and run to the end instead of stopping at the first match.
    bool Build = false;
    TKVXRecordBitmap* Bitmap = nullptr;
    bool Forward = true;
    // Start before the first record (forward) or after the last (backward).
    bool FromEdge = true;
    // The cursor's record, where a search that does not start from the edge starts.
    KVXRecordId StartId;
    const TKVXFilterCallback* Callback = nullptr;
    // The cursor's index; -1 for physical order.
    int32_t CursorIndexId = -1;
    // The chosen conditions: the scan starts at First and stops at Second (-1: none).
    int32_t First = -1;
    int32_t Second = -1;
    // The conditions are exactly the cursor's restrictions (no extra expression or key condition,
    // no distinct cursor's skip past its current key): a match is a record the cursor sees.
    bool CursorView = false;
    // Where the entry of the record the cursor's last search found lies in the index that search
    // walked (nil: nothing kept): a search of one key that goes on from that record steps on
    // from the entry instead of seeking it from the root again.
    TKVXIndexPositionCache* Resume = nullptr;
    // A range position of the first condition's index that the caller owns and keeps between
    // steps (nil: the scan takes its own). Once started it stands on the entry the last step
    // returned, and the scan goes on from there without seeking the start record again.
    TKVXRangePosition* Position = nullptr;
    // A distinct cursor's record that the scan moves on from: records whose key equals its key
    // over SkipKeyFields fields of the cursor's index are passed over (nil: none).
    const uint8_t* SkipKey = nullptr;
    int32_t SkipKeyFields = 0;
    // The cursor whose move the scan serves (nil: none): where its move takes the record as the
    // scan read it (see TKVXTableData::MoveCursor), the scan copies its match into the cursor's
    // record buffer.
    const TKVXCursor* Cursor = nullptr;
    // A zeroed buffer of ScanBufferSize bytes the caller keeps for the scan (nil: the scan makes
    // its own).
    uint8_t* ScanBuffer = nullptr;
    // The search reset Bitmap for no index just before the scan, and nothing touched it since: a
    // scan from the edge in physical order need not reset it again.
    bool BitmapJustReset = false;
};

// A walk over a range of a cursor's index that goes on from step to step (TKVXCursor::RangeWalk):
// the conditions the walk's first step built, merged and chose, and the index entry of the record
// the last step found. It stands for the next step only while the cursor's filters, index,
// direction and distinct key count are those it was made for, the cursor stands on the record
// the walk found last, and the table's change counter has not moved: then the next record in the
// cursor's order that the conditions pass is the next entry of the range that passes them, as a
// search that builds its conditions again would find it.
struct TKVXRangeWalk {
    TKVXScanSearchConditionArray Conditions;
    int32_t First = -1;
    int32_t Second = -1;
    std::unique_ptr<TKVXRangePosition> Position;
    TKVXIndex* Index = nullptr;
    const void* Filter = nullptr;
    const void* SecondFilter = nullptr;
    const void* Bitmap = nullptr;
    int32_t IndexId = -1;
    int32_t DistinctFieldCount = 0;
    int32_t ChangeCounter = 0;
    KVXRecordId RecordId;
    bool Forward = true;
    // The search that found RecordId chose an equality on every column of a unique index (one
    // that no second record can meet while the table is unchanged): a step on from that record
    // over the same filters finds nothing. Filter, SecondFilter, Bitmap, IndexId,
    // DistinctFieldCount, ChangeCounter and RecordId describe that search; Position may be empty.
    bool UniqueMatch = false;
    // The look-up of one key (LookUpUniqueKey) set UniqueMatch and found, as it went, the most of
    // what a step past the match asks of the cursor (a filter, no callback or range, no index,
    // the index one of this table's; KVXUniqueMatchStep::Noted asks the rest):
    // while the cursor stays on RecordId and the table is unchanged, that step finds nothing.
    // Cleared by every search that describes itself here, and by the caller before the search it
    // asks about; read only while RecordId is the cursor's (see KVXUniqueMatchStep).
    bool NotedAlone = false;
    int32_t UniqueIndexId = -1;
    TKVXIndex* UniqueIndex = nullptr;
    // A walk in record order (the cursor has no index) along an index range: Conditions, First
    // and Second are what its first step built, merged and chose, and the next step in the same
    // direction from RecordId scans with them again instead of building them anew. Position is
    // empty.
    bool KeptConditions = false;
    // The buffer the walk's steps read their records into where they cannot read into the
    // cursor's record buffer (ScanBufferSize bytes when made), zeroed at each step as a new one
    // would be.
    KVXBlock ScanBuffer;
    int32_t ScanBufferSize = 0;
    // What the in-place steps keep from the first of them: the record buffer the filters were
    // bound to there (none yet), and whether the conditions need each record read (-1 not yet
    // asked). Every search leaves the cursor's filters bound to the cursor's record, so while
    // that buffer stays where it was they need no binding again; and the conditions, the chosen
    // positions and the nodes the steps take out are those of the first step.
    uint8_t* BoundRecord = nullptr;
    int8_t ReadsRecords = -1;
    // Whether a chosen condition was made from a node of the filters, which the steps take out
    // and put back (-1 not yet asked): the chosen conditions are the first step's.
    int8_t MovesNodes = -1;
    // Where the conditions other than the chosen two are one condition with an expression: its
    // position, tested alone on each record read (-2 not yet asked, -1 none such).
    int8_t LoneTest = -2;
    // The entries a page of the walk's index holds (-1 not yet asked), which numbers a key path
    // of that index: fixed for the open index the walk keeps, and asked once for its steps.
    int32_t EntriesPerPage = -1;
};

// Outcome of merging two key conditions of one index.
enum class KVXMergeOutcome : uint8_t {
    Empty, // no record satisfies both
    KeepA, // A implies B: B is dropped
    TakeB, // B implies A: A becomes a copy of B
    Fewer, // the one with fewer key fields implies the other
    More,  // the one with more key fields implies the other
    Both,  // neither implies the other: both stay
};

class TKVXTableData : public TKVXTableDataLink, public TKVXRecordNumbering, public TKVXRecordKeySource {
public:
    explicit TKVXTableData(TKVXDatabaseData* databaseData);
    // Frees the field, index, constraint and record managers in that order and leaves the
    // database data's list.
    ~TKVXTableData() override;
    TKVXTableData(const TKVXTableData&) = delete;
    TKVXTableData& operator=(const TKVXTableData&) = delete;

    // Set by the subclass.
    TKVXPageManager* PageManager = nullptr;
    TKVXDatabaseData* DatabaseData;
    std::string TableName;
    std::unique_ptr<TKVXBaseFieldManager> FieldManager;
    std::unique_ptr<TKVXBaseConstraintManager> ConstraintManager;
    std::unique_ptr<TKVXBaseIndexManager> IndexManager;
    std::unique_ptr<TKVXBaseRecordManager> RecordManager;
    // The cursors attached to the table (not owned).
    std::vector<TKVXCursor*> OpenCursors;
    // The table's temporary streams and temporary page manager keep their data in memory.
    bool TempsInMemory = false;

    // The table data's change count. It moves at every call that may change how the table is
    // made: a field, index, constraint or record manager made or let go, the field definitions
    // made or a field renamed, an index or constraint definition added, dropped, assigned or
    // loaded, an index opened or closed, a cursor attached or detached (and at every write of a
    // caller into these members without such a call; there is none). Records written, read or
    // emptied leave it where it is. A caller proves something of the table's make once under
    // the table's lock, notes the count, and takes the proof back under the lock without proving
    // it again while the count has not moved (see TKVXResultTables::Renew). It never stands at
    // 0, which a note may take for "nothing noted".
    void Change() noexcept { ++changes_; }
    uint64_t Changes() const noexcept { return changes_; }

    // ---- virtual operations ------------------------------------------------------------------
    virtual void CreateRecordManager() = 0;
    // Fresh IDs; the field manager copies the definitions, lays out the record and resets its
    // counters.
    virtual void CreateFields(const TKVXFieldDefs& definitions);
    // Fresh IDs; the index manager copies the definitions (the subclass builds the trees).
    virtual void CreateIndexes(const TKVXIndexDefs& definitions);
    // Fresh IDs, the table's name; the constraint manager copies, resolves and names them.
    // "Not implemented yet" (native 30058) for an unknown constraint type.
    virtual void CreateConstraints(const TKVXConstraintDefs& definitions);
    // After the indexes and constraints of a new table: every permanent primary or unique index
    // that no PRIMARY KEY or UNIQUE constraint names yet brings its own, as an index added to
    // the table later does (nothing through a cursor of "TEMP", whose tables check no
    // constraint). A new table therefore refuses duplicate keys whether its indexes came with
    // it or were added one by one.
    // Requires: CreateIndexes and CreateConstraints ran.
    void CreateIndexConstraints(TKVXCursor* cursor);
    // The cursor's FirstFieldOffset and record sizes; returns the record size.
    virtual int32_t RecordSizes(TKVXCursor* cursor);
    // Outside a transaction: the page manager commits (or drops) the session's pages.
    virtual void Commit(int32_t sessionId, bool inTransaction);
    virtual void Rollback(int32_t sessionId, bool inTransaction);
    virtual void CreateTable(TKVXCursor* cursor, const TKVXFieldDefs& fieldDefs, const TKVXIndexDefs& indexDefs,
                             const TKVXConstraintDefs& constraintDefs) = 0;
    // Base: refuses while any cursor is attached (unless told to ignore them), native 20017.
    virtual void DeleteTable(TKVXCursor* cursor, bool ignoreOpenCursors);
    // Base: autoincrement counters back to their start, every index emptied.
    virtual void EmptyTable(TKVXCursor* cursor);
    // Base: refuses while any cursor is attached (native 10150), then takes the new name.
    virtual void RenameTable(const std::string& newName, TKVXCursor* cursor);
    virtual void AddCursor(TKVXCursor* cursor);
    virtual void RemoveCursor(TKVXCursor* cursor);
    // Renames the field and every index column that names it.
    virtual void RenameField(const std::string& oldName, const std::string& newName);
    // Builds the index and adds the constraint it implies; the cursor's position is kept.
    virtual void CreateIndex(TKVXIndexDef& definition, TKVXCursor* cursor);
    virtual void DropIndex(int32_t indexId, TKVXCursor* cursor);
    // The name of an index serving these columns for the cursor's session, made when needed.
    virtual std::string CreateTemporaryIndex(TKVXCursor* cursor, const TKVXStringList& fieldNames,
                                             const TKVXStringList& directions, const TKVXStringList& cases);
    // One above the highest physical record number the table can hold now.
    virtual int64_t RecordNoLimit(int32_t sessionId) = 0;
    int64_t RecordIdToRecordNo(const KVXRecordId& id) override = 0;
    void RecordNoToRecordId(KVXRecordId& id, int64_t number) override = 0;
    virtual void FreeRecordBlobs(uint8_t* recordBuffer);
    // Reads the cursor's current, next or prior visible record into its record buffer.
    virtual KVXRecordResult GetRecord(TKVXCursor* cursor, KVXRecordMode mode);
    // The first record of the cursor's order that the expression (and the cursor's own
    // restrictions) accept; the cursor stays where it was when there is none.
    virtual bool FindByExpression(TKVXCursor* cursor, TKVXBaseExpression* expression);
    // Positions the cursor by its search key on its current index (the caller reads the record).
    virtual bool FindKey(TKVXCursor* cursor, KVXSearchOperator op);
    virtual void SaveBlobStream(TKVXCursor* cursor, int32_t fieldNo, TKVXStream* blobStream) = 0;
    virtual void FreeFieldBlob(uint8_t* recordBuffer, int32_t fieldNo);
    virtual void FreeBlobs(uint8_t* recordBuffer);
    virtual TKVXStream* OpenBlobStream(TKVXCursor* cursor, bool newValue, int32_t fieldNo, uint8_t openMode) = 0;
    virtual bool InsertRecord(TKVXCursor* cursor) = 0;
    virtual bool DeleteRecord(TKVXCursor* cursor) = 0;
    virtual bool UpdateRecord(TKVXCursor* cursor) = 0;
    // Moves the cursor's record ID to the n-th visible record (the caller reads it).
    virtual void GotoRecordNo(TKVXCursor* cursor, int64_t n);
    // 1-based number of the cursor's record among the visible ones; -1 off the records.
    virtual int64_t GetRecordNo(TKVXCursor* cursor);
    // The record with that 1-based number in physical order, and the inverse.
    virtual void GetRecordAtPosition(TKVXCursor* cursor, int64_t n) = 0;
    virtual int64_t GetPositionOfRecord(TKVXCursor* cursor) = 0;
    virtual int64_t GetRecordCount(TKVXCursor* cursor) = 0;
    virtual int64_t LastAutoincValue(int32_t fieldNo, TKVXBaseSession* session);
    void RefreshHeader(int32_t sessionId) override {}

    // ---- structure ---------------------------------------------------------------------------
    // The database data's section (entered a score of times per statement: inline).
    void Lock() {
        if (DatabaseData) DatabaseData->Lock();
    }
    void Unlock() {
        if (DatabaseData) DatabaseData->Unlock();
    }
    // A fresh ObjectId for every definition of the list.
    void AssignIds(TKVXMetaObjectDefs& definitions);
    // "Error creating table - no fields were specified" (native 10131) for a table without fields.
    int32_t RecordSize();
    void DropAllIndexes(TKVXCursor* cursor);
    void EmptyIndexes(int32_t sessionId);
    // Whether another record already holds the key of a UNIQUE or PRIMARY index.
    bool HasDuplicateKey(int32_t sessionId, int32_t indexId, const KVXRecordId& id, bool inserting,
                         const uint8_t* oldRecord, const uint8_t* newRecord);

    // ---- navigation, visibility, record numbers ----------------------------------------------
    // The records the cursor sees: through its filter bitmap, built or rebuilt here when the
    // cursor is restricted, else the table's count. A table shared with other processes counts
    // under its read lock, the walk that builds the bitmap included.
    virtual int64_t VisibleRecordCount(TKVXCursor* cursor);
    // After the cursor inserted, updated (deleted false) or deleted its record: a complete
    // bitmap of the cursor takes the record's new visibility and, when it was current before
    // the change (`counterBefore`) and the cursor shows every record of a key, moves its stamp
    // on with the table, so that it stays valid. For the record operations of the subclasses.
    void KeepCursorBitmap(TKVXCursor* cursor, int32_t counterBefore, bool deleted);
    KVXRecordResult MoveCursor(TKVXCursor* cursor, KVXRecordMode mode, bool build);
    // A read in physical order or, when the request names an index and moves, in index order.
    void ReadRecord(int32_t sessionId, KVXRecordRequest& request, int32_t changeStamp, TKVXIndexPositionCache* cache);
    bool RecordInRange(TKVXCursor* cursor);
    bool RecordVisible(TKVXCursor* cursor);
    void ResetRecordBitmap(TKVXRecordBitmap& bitmap, int32_t indexId);
    void EnsureRecordBitmap(TKVXCursor* cursor);
    void RebuildRecordBitmap(TKVXCursor* cursor);
    bool NavigateBitmap(int32_t sessionId, bool fromEdge, int32_t indexId, TKVXRecordBitmap& bitmap, KVXRecordId& found,
                        const KVXRecordId& current, bool forward);
    int64_t KeyPathPosition(int32_t indexId, const TKVXKeyPath& path) override;
    void SetKeyPathPosition(int32_t indexId, TKVXKeyPath& path, int64_t number) override;
    int32_t RecordChangeCounter() override;
    // "Record not found" (native 20252), "Cannot retreive record for index" (native 20253).
    void FindKeyPathOfRecord(int32_t sessionId, int32_t indexId, TKVXKeyPath& path, const KVXRecordId& id);
    void RecordIdAtPath(int32_t sessionId, int32_t indexId, KVXRecordId& id, const TKVXKeyPath& path);

    // ---- search ------------------------------------------------------------------------------
    // Test-only: a search of one key that goes on from the cursor's record seeks that record's
    // entry from the index's root at every step (tests compare both ways).
    static inline bool SeekEveryRangeStep = false;
    // Test-only: false makes every step of a range walk over a cursor's filters build, merge and
    // choose its conditions and seek its start again (tests compare both ways).
    static inline bool KeepRangeWalks = true;
    // Test-only: false makes the step after a search's match of a unique key search again, and
    // merges conditions by copying them even where no two merge (tests compare both ways).
    static inline bool KeepUniqueMatches = true;
    static inline bool KeepMergingByCopies = false;
    // Test-only: false makes every step of a walk in record order along an index range build,
    // merge and choose its conditions again (tests compare both ways).
    static inline bool KeepSearchConditions = true;
    // Test-only: true makes a walk by an index in record order set the bitmap bit of every match
    // even where it leaves the bitmap incomplete (tests compare both ways).
    static inline bool SetBitsOfEveryMatch = false;
    // Steps answered by a kept unique match (tests see that their walks take that path).
    static inline int64_t UniqueMatchSteps = 0;
    // Test-only: true makes a cursor's move read the record its filter walk found again instead
    // of taking the walk's copy, and the walk read its records into a buffer of its own instead
    // of the cursor's record buffer (tests compare both ways).
    static inline bool ReadFoundRecordAgain = false;
    // Test-only: true makes every step of a filter walk in index order go through the index's
    // general read (ReadRecord), as before a step within the leaf's copied record IDs read the
    // next record straight (tests compare both ways).
    static inline bool WalkStepsThroughIndexRead = false;
    // Steps of filter walks taken within a leaf's copied record IDs (tests see that their walks
    // take that path).
    static inline int64_t LeafCopyWalkSteps = 0;
    // Test-only: true makes a filter walk ask the page manager's unchanged view at every step
    // instead of once for the walk (tests compare both ways).
    static inline bool AskViewAtEveryWalkStep = false;
    // Filter walks that read their match straight into the cursor's record buffer (tests see that
    // their walks take that path).
    static inline int64_t InPlaceWalkSteps = 0;
    // Test-only: true makes every step of a distinct cursor read its record and pass over the
    // records of its key, also along a unique index that holds no two equal keys (tests compare
    // both ways).
    static inline bool SkipPastEqualDistinctKeys = false;
    // Test-only: false makes a search set up as before: a scan buffer for every index walk (also
    // one that reads no record), and a record bitmap reset again by a scan in physical order
    // just after the search reset it (tests compare both ways).
    static inline bool LeanSearchSetUp = true;
    // Test-only: false makes every step of a walk over a bitmap by key paths find the key path of
    // the record it starts from by a search of the index, instead of taking the path the previous
    // step arrived by (tests compare both ways).
    static inline bool KeepNavigatedPaths = true;
    // Steps of such walks that took the path the previous step arrived by (tests see that their
    // walks take that path).
    static inline int64_t KeptPathSteps = 0;
    // Test-only: false makes a search from the edge by a filter that is one equality on the
    // single column of a unique index, and a search of a cursor's range of one key, build, merge
    // and choose their conditions as every other search does (tests compare both ways).
    static inline bool ShortKeyLookups = true;
    // Searches answered by the short key look-ups (tests see that their statements take them).
    static inline int64_t ShortKeyLookupCount = 0;
    // Test-only: true makes a short key look-up of a read-only cursor note the entry it finds for
    // a removal, as a look-up of any cursor did before, instead of dropping the index's note
    // (tests compare both ways).
    static inline bool ReadOnlyLookUpsNoteFound = false;
    // Test-only: true makes every step of a kept walk along the cursor's index read its records
    // into the walk's own zeroed buffer, with the filters bound to it and back to the cursor's
    // record at every step, as before a step read straight into the cursor's record buffer
    // (tests compare both ways).
    static inline bool RangeStepsInOwnBuffer = false;
    // Steps of kept walks along the cursor's index that read straight into the cursor's record
    // buffer (tests see that their walks take that path).
    static inline int64_t InPlaceRangeSteps = 0;
    // Test-only: false makes such a step take the nodes of its chosen conditions out of the
    // filters and put them back also where those conditions were made from no node (tests compare
    // both ways).
    static inline bool SkipNodelessMoves = true;
    // Test-only: true makes every step of a kept walk that reads into the cursor's record bind the
    // filters to that buffer again, ask again whether its conditions need the record read and
    // whether their nodes move, test a record by every condition in turn, look its index up again
    // and number a match's key path through the table, as before the walk kept these from its
    // first such step; and makes the step of a distinct cursor ask again whether its keys are
    // unique where the move had just asked (tests compare both ways).
    static inline bool RangeStepsSetUpEachStep = false;
    // Searches that chose conditions driving an index, planned in full (tests see that their
    // filters find their rows through an index).
    static inline int64_t IndexDrivenSearches = 0;
    // Whether no two records the cursor's index walks have equal distinct keys: a stored index
    // over no more columns than the distinct key whose unique or primary key constraint the
    // table checks on every write.
    bool DistinctKeysUnique(const TKVXCursor* cursor);
    // Test-only: false makes DistinctKeysUnique look through the index and constraint lists at
    // every call instead of testing first the two definitions its last true answer found
    // (tests compare both ways).
    static inline bool KeepDistinctWitness = true;
    // Whether the cursor's kept unique match (TKVXRangeWalk::UniqueMatch) stands for a step on
    // from its record with the cursor's filters and that bitmap.
    bool UniqueMatchHolds(TKVXCursor* cursor, TKVXRecordBitmap* bitmap);
    // Whether the index of every key condition of the list is open.
    bool KeyConditionIndexesOpen(const TKVXScanSearchConditionArray& list) const;
    // A kept walk's request for its next step, and that step's scan.
    KVXScanRequest KeptWalkRequest(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward);
    bool ScanKeptWalk(TKVXCursor* cursor, KVXScanRequest& request, bool alongCursorIndex, KVXRecordId& found);
    // The next step of a walk with kept conditions (TKVXRangeWalk::KeptConditions); false when
    // they do not stand for it (the caller searches the full way).
    bool StepKeptConditions(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward,
                            KVXRecordId& found, bool& result);
    bool SearchRecord(TKVXCursor* cursor, TKVXBaseExpression* expression, bool build, TKVXRecordBitmap* bitmap,
                      KVXRecordId* found, bool forward, bool fromEdge, const TKVXScanSearchCondition* keyCondition);
    // The search from the edge, forward, of a cursor in physical order whose one filter is one
    // equality on the single column of a unique index: the outcome, the cursor's kept match and
    // the bitmap as the full search leaves them, without its list of conditions. False when the
    // search is not of that kind (the caller searches the full way).
    bool LookUpUniqueKey(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool bitmapReset,
                         KVXRecordId& found, bool& result);
    void BuildSearchConditions(TKVXCursor* cursor, TKVXScanSearchConditionArray& list, bool forward,
                               TKVXBaseExpression* expression, const TKVXScanSearchCondition* keyCondition);
    // Merges the key conditions of each index; `empty` tells that no record can satisfy them all
    // (the list is then left as it was).
    void MergeConditions(TKVXScanSearchConditionArray& list, bool& empty);
    // A and B are key conditions of one index: replaces A by their intersection when one of the
    // two conditions expresses it.
    KVXMergeOutcome MergeConditionPair(TKVXScanSearchCondition& a, const TKVXScanSearchCondition& b);
    bool SameCondition(const TKVXScanSearchCondition& a, const TKVXScanSearchCondition& b);
    void RemoveDuplicateConditions(TKVXScanSearchConditionArray& list);
    // The conditions that drive the scan: the first starts it, the second (a bound on the other
    // side of the same index) ends it; -1 for none. `startId` is the record the search starts
    // after (before, backward), nil for a search from the edge.
    virtual void ChooseConditions(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t& second,
                                  int32_t& first, const TKVXFilterCallback* callback, bool forward,
                                  const KVXRecordId* startId, int32_t cursorIndexId);
    bool ChooseByRule(TKVXScanSearchConditionArray& list, int32_t& first, int32_t& second, int32_t cursorIndexId);
    bool IsUniqueIndex(int32_t indexId);
    // IsUniqueIndex of a definition found already.
    bool IsUniqueDefinition(const TKVXIndexDef& definition);
    void ChooseByCost(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t& first, int32_t& second,
                      const TKVXFilterCallback* callback, bool forward, const KVXRecordId* startId,
                      int32_t cursorIndexId);
    double IndexScanCost(int32_t sessionId, TKVXScanSearchConditionArray& list, int32_t i, int32_t j,
                         const TKVXFilterCallback* callback, int32_t cursorIndexId);
    // What reading on from the start record costs: the records still ahead in the search's
    // direction (every record from the edge), as page reads in physical order.
    double FullScanCost(int32_t sessionId, bool forward, const KVXRecordId* startId, int32_t cursorIndexId);
    bool Scan(KVXScanRequest& request, KVXRecordId& found);
    bool ScanTable(KVXScanRequest& request, KVXRecordId& found);
    // The next record after the cursor's that its filters pass, walking in the cursor's order
    // from the cursor's position cache (the step of a search that chose no index).
    bool WalkFilters(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward, KVXRecordId& found);
    // The next step of the cursor's kept range walk (TKVXCursor::RangeWalk), when the walk still
    // stands for it: true with `result` the search's outcome; false (the walk dropped) when the
    // search must build its conditions again.
    bool StepRangeWalk(TKVXCursor* cursor, int32_t sessionId, TKVXRecordBitmap* bitmap, bool forward,
                       KVXRecordId& found, bool& result);
    // That step's scan read straight into the cursor's record buffer (the cursor's move takes the
    // record found; see StepRangeWalk); the walk is dropped when the scan raises.
    bool ScanRangeStepInPlace(TKVXCursor* cursor, KVXScanRequest& request, int32_t recordCopySize,
                              KVXRecordId& found);
    bool ScanCursorIndex(KVXScanRequest& request, KVXRecordId& found);
    bool ScanForPhysicalOrder(KVXScanRequest& request, KVXRecordId& found);
    bool ScanForCursorOrder(KVXScanRequest& request, KVXRecordId& found);
    bool RecordMatches(TKVXScanSearchConditionArray& list, int32_t i, uint8_t* recordBuffer,
                       const TKVXFilterCallback* callback, int32_t j);
    bool NeedsRecordRead(TKVXScanSearchConditionArray& list, int32_t i, const TKVXFilterCallback* callback, int32_t j);
    bool KeyConditionHolds(const TKVXScanSearchCondition& condition, const uint8_t* recordBuffer);

    // ---- what the database data, record bitmaps and record indexes ask -----------------------
    const std::string& TableDataName() const override { return TableName; }
    bool HasFieldManager() const override { return FieldManager != nullptr; }
    bool HasFieldDefs() const override;
    bool FindKeyField(std::string_view fieldName, KVXKeyField& field) const override;
    int32_t MemRecordSize() const override;
    int32_t FetchRecord(int32_t sessionId, const uint8_t* recordId, uint8_t* buffer) override;

protected:
    // The index of that ID; "Pointer is nil" with the given code when there is no index manager.
    TKVXIndex* IndexOf(int32_t indexId, int32_t nilCode);
    // A buffer of the record manager's record size (at least the table's record size) with room
    // for the cursor trailer, from the engine memory manager.
    KVXBlock NewScanBuffer();
    int32_t ScanBufferSize();
    // Reads the record of that ID in current mode into the buffer; true when found. `view`: the
    // page manager's unchanged view where the caller asked it already (see KVXRecordRequest).
    bool ReadCurrent(int32_t sessionId, const KVXRecordId& id, uint8_t* buffer,
                     int64_t view = KVXRecordRequest::kViewNotAsked);
    // How many bytes of a record buffer a read of a record in current mode fills, every one from
    // the stored record alone, so that a copy of a buffer read so stands for another such read
    // under the same lock; 0: a read must be made again.
    virtual int32_t FoundRecordCopySize() const { return 0; }

private:
    uint64_t changes_ = 1;
    // Copies a record the scan buffer holds as read into the cursor's record buffer when the
    // cursor's move runs now and takes the copy (see MoveCursor).
    void CopyFoundRecord(const TKVXCursor* cursor, const uint8_t* buffer);
    // The cursor whose move runs now, into whose record buffer the filter walk copies the record
    // it found (MoveCursor), and whether it did; and whether the record was found by a look-up by
    // a unique key for it (LookUpUniqueKey).
    struct TFoundRecordCopy {
        TKVXCursor* Cursor = nullptr;
        bool Filled = false;
        bool Lone = false;
    } foundCopy_;
    // The key path a step over a bitmap by key paths arrived at last, and what it holds for: the
    // index (its object and number), the session, the record found there, the table's change
    // counter and the index pages' unchanged view (TKVXPageManager::UnchangedView, never -1).
    // While all of them still hold, the record's entry is still where the path says.
    struct TNavigatedPath {
        const TKVXIndex* Index = nullptr;
        int32_t IndexId = -1;
        int32_t SessionId = -1;
        int32_t ChangeCounter = 0;
        int64_t View = -1;
        KVXRecordId Id;
        TKVXKeyPath Path;
    } navigated_;
    // The unchanged view of that index's pages for the session (-1: none).
    int64_t IndexPagesView(int32_t sessionId, TKVXIndex* index);
    // The key of a short look-up (LookUpUniqueKey), its room kept between searches; busy while a
    // look-up uses it.
    std::vector<uint8_t> lookupKey_;
    bool lookupKeyBusy_ = false;
    // The bytes of a cursor's record that a filter walk reading into it keeps to put back when
    // no record passes (see WalkFilters), their room kept between walks; busy while a walk uses
    // them (a walk inside a filter's evaluation walks in a buffer of its own).
    std::vector<uint8_t> walkSaved_;
    bool walkSavedBusy_ = false;
    // The cursor whose move GetRecord runs now, having found its distinct keys unique (see
    // DistinctKeysUnique) just before the move: the move's search takes that answer instead of
    // asking again. Nil outside such a move.
    const TKVXCursor* distinctUniqueFor_ = nullptr;
    // Where DistinctKeysUnique last answered true: the index's ID, its place in the index list
    // and the place of the constraint that keeps its keys unique (-1: none yet).
    struct TDistinctWitness {
        int32_t IndexId = -1;
        int32_t IndexAt = -1;
        int32_t ConstraintAt = -1;
    } distinctWitness_;
};

// Saves a cursor's position (Bof, Eof, record ID) and restores it when the scope ends, unless
// told to keep the new one. A nil cursor is left alone.
class TKVXSavedCursorPosition {
public:
    explicit TKVXSavedCursorPosition(TKVXCursor* cursor);
    ~TKVXSavedCursorPosition();
    TKVXSavedCursorPosition(const TKVXSavedCursorPosition&) = delete;
    TKVXSavedCursorPosition& operator=(const TKVXSavedCursorPosition&) = delete;
    void Keep() { restore_ = false; }

private:
    TKVXCursor* cursor_;
    uint8_t saved_[TKVXCursor::kSavedPositionSize];
    bool restore_ = true;
};

// Holds a table data's lock for a scope.
class TKVXTableDataLock {
public:
    explicit TKVXTableDataLock(TKVXTableData& tableData) : tableData_(tableData) { tableData_.Lock(); }
    ~TKVXTableDataLock() { tableData_.Unlock(); }
    TKVXTableDataLock(const TKVXTableDataLock&) = delete;
    TKVXTableDataLock& operator=(const TKVXTableDataLock&) = delete;

private:
    TKVXTableData& tableData_;
};
