#pragma once
// The B-tree record index: every index of a table, stored or temporary, on disk, in "MEMORY" or
// in "TEMP", is one B+-tree of index pages whose leaf entries map a record's stored key to its
// 6-byte record ID, ordered by (key, record ID). The tree's root page number is the index
// definition's RootPageNo and stays the same for the tree's whole life.
//
// Positions in index order are key paths. Record numbers in index order count entries along
// the leaves (the nodes keep no counts). Moving on from a cursor's record uses the cursor's
// position cache instead of a search while the table's change counter is unchanged.
//
// No locks of its own: the table data holds its database's lock around index work.
#include "engine/storage/index/KVXBaseIndex.h"
#include "engine/storage/index/KVXSearchCondition.h"

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <memory>

class TKVXDiskPageManager;

// Native codes of the failures this unit adds to the catalogue.
constexpr int32_t kKVXErrIndexNotOpen = 20334;        // an operation before CreateIndex or OpenIndex
constexpr int32_t kKVXErrIndexBufferMissing = 20335;  // a record or key buffer that is nil
constexpr int32_t kKVXErrDeleteEntryNoRoot = 20336;   // DeleteEntry on an index without root
constexpr int32_t kKVXErrUpdateEntryNoRoot = 20337;   // UpdateEntry on an index without root
constexpr int32_t kKVXErrPathValueNoRoot = 20338;     // ReadPathValue on an index without root
constexpr int32_t kKVXErrRangeSeekNoRoot = 20339;     // a range search on an index without root

// A zeroed key of one index for the length of a call: on the stack when it fits, which is every
// usual key, so that a search or an entry change allocates nothing for it.
using TKVXScratchKey = TKVXScratchBytes<512>;

// Compares keys over fewer columns for the life of the object.
class TKVXActiveColumns {
public:
    TKVXActiveColumns(TKVXBTreeKeyRef& keyRef, int32_t count)
        : keyRef_(keyRef), saved_(static_cast<int32_t>(keyRef.Columns.size())) {
        keyRef_.ActiveColumnCount = std::clamp(count, 0, saved_);
    }
    ~TKVXActiveColumns() { keyRef_.ActiveColumnCount = saved_; }
    TKVXActiveColumns(const TKVXActiveColumns&) = delete;
    TKVXActiveColumns& operator=(const TKVXActiveColumns&) = delete;

private:
    TKVXBTreeKeyRef& keyRef_;
    int32_t saved_;
};

class TKVXBTreeRecordIndex : public TKVXIndex {
public:
    explicit TKVXBTreeRecordIndex(TKVXIndexOwner* owner) : TKVXIndex(owner) {}

    // The key layout of the index (LeafValueSize 6), made by CreateIndex and OpenIndex.
    std::unique_ptr<TKVXRecordKeyRef> KeyRef;

    // ---- TKVXIndex ---------------------------------------------------------------------------
    // Copies the definition, makes a new empty root (in the cursor's session, or the system
    // session without a cursor) whose page number goes into both definitions, and with a cursor
    // inserts an entry for every record of the table.
    void CreateIndex(TKVXCursor* cursor, TKVXIndexDef& definition) override;
    // Frees every page of the tree, the root included ("Invalid page number", native 20119,
    // without a root). The own definition's RootPageNo becomes -1.
    void DropIndex(int32_t sessionId) override;
    // Frees every page but the root, which becomes an empty leaf (native 20120 without a root).
    void EmptyIndex(int32_t sessionId) override;
    void OpenIndex(const TKVXIndexDef& definition) override;
    // Drops the tree and creates it again from the table: the root page number changes.
    void RebuildIndex(TKVXCursor& cursor) override;
    // Moves the request one entry in index order and reads the record there. Mode current raises
    // "Invalid get record mode for index: grmCurrent" (native 20053), an index without a root
    // native 20123. Before-first and after-last requests land on the first and last entry
    // without a step. Results: 0 found, 1 no prior, 2 no next, 3 the current record has no entry.
    void GetRecord(int32_t sessionId, KVXRecordRequest& request, int32_t stamp,
                   TKVXIndexPositionCache* cache) override;
    // One step of a walk in index order taken from the record IDs the cache copied of its leaf
    // (see StepInCachedLeaf), without visiting a page: when the cache stands on `id`'s entry
    // (for this index and change counter) and its leaf copy was taken in `view` (a view the page
    // manager vouches for now, not -1) and holds the neighbour in the direction, that
    // neighbour's ID and entry number. The cache is left as it is: CommitLeafCopyStep moves it
    // once the record was read. False when the general step is needed.
    bool LeafCopyStep(const TKVXIndexPositionCache& cache, int64_t view, int32_t stamp, const KVXRecordId& id,
                      bool forward, KVXRecordId& next, int32_t& entryNo) const;
    static void CommitLeafCopyStep(TKVXIndexPositionCache& cache, const KVXRecordId& next, int32_t entryNo);
    std::unique_ptr<TKVXKeyPath> NewKeyPath() override { return std::make_unique<TKVXKeyPath>(); }
    void FreeKeyPath(std::unique_ptr<TKVXKeyPath>& path) override { path.reset(); }
    // The path of that record's entry; the buffer must hold the record (native 20124 without a
    // root).
    bool FindRecordPath(int32_t sessionId, const KVXRecordId& id, TKVXKeyPath& path,
                        const uint8_t* recordBuffer) override;
    // "Nil pointer occured" (native 10384 for P, 10385 for Q).
    int32_t CompareKeyPaths(const TKVXKeyPath* p, const TKVXKeyPath* q) override;
    // 1-based position in index order; -1 when the record has no entry.
    int64_t GetRecordNo(int32_t sessionId, const KVXRecordId& id, const uint8_t* recordBuffer) override;
    // The record at a 1-based position. Below 1: "Cannot set RecNo less than 1" (native 20330);
    // empty index: "Cannot retreive record from empty index" (native 20074); beyond the last:
    // "Cannot set RecNo greater than RecordCount" (native 20075).
    void GotoRecordNo(int32_t sessionId, KVXRecordId& id, int64_t recordNo) override;
    // Keeps in the bitmap (bits by key path) only the first set entry of every run of equal
    // keys ("Pointer is nil", native 20076, without a bitmap).
    void RemoveDuplicates(int32_t sessionId, TKVXRecordBitmap* bitmap) override;
    // The position given back last, reset, when there is one: a look-up then allocates none.
    std::unique_ptr<TKVXRangePosition> NewRangePosition() override;
    void FreeRangePosition(std::unique_ptr<TKVXRangePosition>& position) override;
    // The next (or prior) entry between the start and the end condition. The ID and the buffer
    // hold the cursor's record on entry (a scan that does not restart continues after it); the
    // ID gets the entry's record. "Pointer is nil" (native 20077) without a position; "Index
    // error: invalid params" (native 20078) when a started position is restarted.
    bool GetNextInRange(int32_t sessionId, bool restart, TKVXRangePosition* position, KVXRecordId& id,
                        const uint8_t* recordBuffer, const TKVXScanSearchCondition* endCondition,
                        const TKVXScanSearchCondition* startCondition, bool forward) override;
    bool ResumeRange(int32_t sessionId, TKVXRangePosition& position, const TKVXKeyPath& path, const KVXRecordId& id,
                     const TKVXScanSearchCondition* endCondition, const TKVXScanSearchCondition* startCondition,
                     bool forward) override;
    // Over the first columnCount columns, with the columns' directions and case options.
    int32_t CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) override;
    // -1 for a lower bound (">", ">="), +1 for an upper bound ("<", "<="), 0 otherwise.
    int32_t ConditionSide(const TKVXScanSearchCondition& condition) override;
    // Asked at every look-up by a key: in line, from what the key layout told of its columns.
    bool SingleEntryCondition(const TKVXScanSearchCondition& condition) const override {
        if (!SingleEntryColumnsNoted) return SingleEntryRange(&condition, nullptr);
        return condition.Operator == ksoEqual && IndexDef && (IndexDef->Unique || IndexDef->Primary) &&
               SingleEntryColumns(condition.KeyFieldCount);
    }
    // Test switch: false has SingleEntryCondition and SingleEntryRange walk the key's columns at
    // every call, as before they read what the key layout noted of them.
    static inline bool SingleEntryColumnsNoted = true;
    // One descent to the entry (FindCondition), its record ID read from the leaf the descent
    // ended on; remembered for a removal that follows as GetNextInRange remembers it.
    int32_t FindSingleEntry(int32_t sessionId, const TKVXScanSearchCondition& condition, TKVXKeyPath& path,
                            KVXRecordId& id) override;
    // The same, remembering nothing (and dropping what an earlier look-up remembered).
    int32_t FindSingleEntryToRead(int32_t sessionId, const TKVXScanSearchCondition& condition, TKVXKeyPath& path,
                                  KVXRecordId& id) override;
    // (f2 - f1) x total rounded half to even and limited to 0 .. total, f1 the key-path fraction
    // of the first entry meeting the lower condition and f2 of the last meeting the upper one;
    // 0 when either finds nothing ("Invalid page number", native 20125, without a root).
    int64_t EstimateRangeCount(int32_t sessionId, const TKVXScanSearchCondition& a, const TKVXScanSearchCondition& b,
                               int64_t total) override;
    // True for an index that is neither unique nor primary; else whether no entry holds the
    // record's key (nulls count as equal). Native 20126 without a root.
    bool IsKeyFree(int32_t sessionId, const uint8_t* record) override;
    bool IsUpdateKeyFree(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) override;
    // The entry of the cursor's CurrentRecord and CurrentRecordId; no uniqueness test (native
    // 20127 without a root).
    void InsertEntry(TKVXCursor& cursor) override;
    // "Index error: cannot delete entry. Entry not found" (native 20027) when there is none.
    void DeleteEntry(TKVXCursor& cursor) override;
    // One descent finds the entry: the neighbour is read from its path and the entry removed
    // there. Failures as DeleteEntry.
    bool DeleteEntryBeside(TKVXCursor& cursor, KVXRecordId& neighbour) override;
    // Moves the entry from OldRecord's key to CurrentRecord's; touches no page when the keys
    // are equal (native 20250 when the old entry is missing).
    void UpdateEntry(TKVXCursor& cursor) override;
    // The page data size div (KeySize + 4): the radix of key-path numbers.
    int32_t EntriesPerPage() override;
    // The record ID at a path, walking from the root by entry numbers only (the levels' page
    // numbers are not used). A path that names no entry raises "Index error: invalid position"
    // (native 20331).
    void ReadPathValue(int32_t sessionId, const TKVXKeyPath& path, KVXRecordId& id) override;
    void ReleaseInsertHint() noexcept override;

    // ---- Positions ---------------------------------------------------------------------------
    // False for an empty tree (native 20121 / 20122 without a root).
    bool First(int32_t sessionId, TKVXKeyPath& path);
    bool Last(int32_t sessionId, TKVXKeyPath& path);
    // False at the end. "Index error: invalid position" (native 20069) for a path without
    // levels; "Index error: invalid page number" (native 20070 / 20071) for a missing neighbour.
    bool Next(int32_t sessionId, TKVXKeyPath& path);
    bool Prior(int32_t sessionId, TKVXKeyPath& path);
    bool Step(int32_t sessionId, bool fromEdge, TKVXKeyPath& path, bool forward);
    // "Index error: invalid position" (native 20068) for a path without levels.
    void ReadLeafValue(int32_t sessionId, const TKVXKeyPath& path, KVXRecordId& id);

    int32_t RootPageNo() const;
    TKVXPageManager* PageManager() const;

    // Test-only: true makes the first step of a range that holds one entry at most compare the
    // entry it found with the range's end, which it just set to that entry (tests compare both
    // ways).
    static inline bool CompareEveryRangeStart = false;
    // Test-only: true makes a step along the index from a cached position always visit the leaf
    // (StepInCachedLeaf), as before a step within the leaf's copied record IDs in an unchanged
    // view read the next record straight (tests compare both ways).
    static inline bool StepsThroughLeafPages = false;
    // Test-only: true makes every step of a range scan fetch its leaf for the entry's record ID
    // (and go through the general step), as before a step to a neighbour on the same leaf took
    // the ID from the leaf's record IDs copied into the range position in an unchanged view
    // (tests compare both ways).
    static inline bool RangeStepsFetchLeaf = false;
    // Range steps taken from a leaf copy without a page visit (read by tests).
    static inline int64_t RangeStepsFromLeafCopy = 0;
    // Test-only: true makes DeleteEntry always search for the entry from the root, as before it
    // removed the entry a look-up of one entry had just found where that look-up left it (tests
    // compare both ways).
    static inline bool DeletesSearchAgain = false;
    // Test-only: true makes DeleteEntry build the record's key before a removal where found and
    // compare it with the entry's, as before the entry's record ID alone told it (tests compare
    // both ways).
    static inline bool DeletesCompareFoundKey = false;
    // Test-only: true makes a removal where found check every level above the leaf against the
    // pages, as before it checked them only when the removal leaves the leaf underfull (tests
    // compare both ways).
    static inline bool LoadsLevelsAboveFound = false;
    // Removals of an entry where a look-up had found it (tests count them).
    static inline int64_t DeletesWhereFound = 0;
    // Look-ups of one entry that noted nothing for a removal (FindSingleEntryToRead; read by
    // tests).
    static inline int64_t LookUpsUnnoted = 0;
    // Test-only: true makes a removal where found fetch its leaf and release it again even when
    // the leaf is the transaction's changed copy that nothing holds, as before such a leaf was
    // changed where it lies (tests compare both ways).
    static inline bool FetchesChangedFoundLeaf = false;
    // Removals where found that changed their leaf where it lies, unfetched (read by tests).
    static inline int64_t FoundLeavesChangedInPlace = 0;
    // Test-only: true makes every removal where found that leaves its leaf underfull try the
    // merges with the neighbours, as before one whose leaf had been refused by unchanged
    // neighbours was known to stay as it is (tests compare both ways).
    static inline bool TriesEveryMergeAgain = false;
    // Removals where found that the remembered refusal of the neighbours spared the merge
    // attempt (read by tests).
    static inline int64_t MergesKnownRefused = 0;
    // Entries an insert put where its unique-key check found their place (read by tests).
    static inline int64_t InsertsWhereChecked = 0;
    // Test-only: true makes every insert that no unique-key check placed search for its place
    // from the root, as before one whose key follows the last entry went straight to the last
    // leaf where the previous insert had put that entry (tests compare both ways).
    static inline bool AppendsSearchFromRoot = false;
    // Entries an insert put at the end of the last leaf without a search (read by tests).
    static inline int64_t AppendsAtLastLeaf = 0;
    // Test-only: true keeps the leaf of the last insert for the next insert only when that
    // entry ended the tree's last leaf, as before the next insert whose key falls between the
    // first and the last entry of that leaf went straight into it too (tests compare both ways).
    static inline bool InsertsInsideLastLeafFromRoot = false;
    // Entries an insert put between the entries of the last insert's leaf, or of the leaf after
    // it, without a search from the root (read by tests).
    static inline int64_t InsertsInsideLastLeaf = 0;
    // Test-only: true looks into the leaf after the last insert's leaf also where that leaf is
    // not in memory and must be read from the file, as before (tests compare both ways).
    static inline bool ReadsLeafAfterToInsert = false;
    // Test-only: true takes every leaf after as out of memory, so that tests reach the search
    // from the root in its place on files small enough to stay in memory.
    static inline bool LeavesAfterCountAsOutOfMemory = false;
    // Inserts that left the leaf after unread because it was not in memory (read by tests).
    static inline int64_t LeavesAfterLeftUnread = 0;
    // Test-only: true trusts the last leaf for an append only while it is among the session's
    // changed pages, as before a committed one was trusted too where nothing else changed the
    // table since (tests compare both ways).
    static inline bool AppendsOnlyToChangedLeaf = false;
    // Test-only: true trusts a committed leaf for an append only where no other process writes
    // the file, as before a leaf of a file shared with other processes was trusted too where
    // none of them has committed since the entry went in (tests compare both ways).
    static inline bool AppendsToSharedLeafSearchFromRoot = false;
    // Committed leaves of a shared file not trusted for an append because another process has
    // committed since, though the table's change counter stood one on (read by tests).
    static inline int64_t SharedLeavesRefused = 0;
    // Test-only: true makes the search for the first entry equal to a key go down through the
    // page controllers' recursive search at every level, as before it went down level by level
    // in one loop (tests compare both ways).
    static inline bool EqualSearchThroughControllers = false;
    // Test-only: true makes FindSingleEntry leave every search to a range scan, as before a
    // look-up of one entry went down without a range position (tests compare both ways).
    static inline bool SingleEntriesThroughRange = false;
    // Test-only: true makes every search for the first entry equal to a key descend from the
    // root, as before one whose key falls inside the leaf the last such search ended on (or
    // inside a leaf after it under the same parent) was searched in that leaf alone, and as
    // before a descent over pages read in place that met a page not at hand started again from
    // the root over held pages instead of going on from that page (tests compare both ways).
    static inline bool EqualSearchesFromRoot = false;
    // Descents over pages read in place that went on from a page not at hand (read by tests).
    static inline int64_t EqualSearchesGoneOn = 0;
    // Equal searches answered from the remembered leaf or a leaf after it (read by tests).
    static inline int64_t EqualSearchesNearLeaf = 0;

protected:
    // One step of a started range scan to the neighbour of its entry on the same leaf, taken
    // from the leaf's record IDs copied into the position (copied now when the copy is not of
    // this leaf and view), and for a range that ends by a key, from the entries' keys copied
    // beside them: 1 found (the path moved and `id` set), 0 the range ended there, -1 when the
    // general step is needed (no unchanged view, the neighbour lies on another leaf, or the leaf
    // is not what the path says).
    int32_t StepInLeafCopy(int32_t sessionId, TKVXRangePosition& position, bool forward, KVXRecordId& id);
    bool SeekRangeStart(int32_t sessionId, bool restart, TKVXRangePosition& position, const KVXRecordId& id,
                        const uint8_t* recordBuffer, const TKVXScanSearchCondition* startCondition, bool forward);
    bool SeekRangeEnd(int32_t sessionId, TKVXRangePosition& position, const TKVXScanSearchCondition* endCondition,
                      const TKVXScanSearchCondition* startCondition, bool forward);
    // Whether at most one entry can meet the range's conditions: a lone equality on every
    // column of a unique index whose columns are stored whole.
    bool SingleEntryRange(const TKVXScanSearchCondition* startCondition,
                          const TKVXScanSearchCondition* endCondition) const;

private:
    // One position kept for the next range scan (index work runs under the table data's lock).
    std::unique_ptr<TKVXRangePosition> sparePosition_;

    void InitKeyRef();
    // Where each key column's null flag and the bytes its comparison reads lie in a record,
    // worked out with the key layout: an update asks twice whether two records' keys are alike
    // (KeyBytesAlike). None, with keyBytesTell_ false, when some column's type does not order
    // like bytes as equal.
    struct TKeyBytes {
        int32_t NullByte = 0;
        uint8_t NullMask = 0;
        int32_t Offset = 0;
        // 0: only the null flag is compared.
        int32_t Size = 0;
    };
    std::vector<TKeyBytes> keyBytes_;
    bool keyBytesTell_ = false;
    // The byte count of the one key column when the key is one column of 4 or 8 bytes (an
    // integer key, the usual primary key), whose bytes are compared in one load; else 0.
    int32_t oneWordKey_ = 0;
    // What SingleEntryRange asks of the key's columns, worked out with the key layout: how many
    // they are, whether each is stored whole, and whether each is whole or fits its kept part
    // (TKVXBTreeKeyRef::WholeInPart).
    int32_t keyColumnCount_ = 0;
    bool keyColumnsWhole_ = false;
    bool keyColumnsFit_ = false;
    // Whether a lone equality over `keyFieldCount` columns names every column, each stored whole.
    bool SingleEntryColumns(int32_t keyFieldCount) const {
        return keyFieldCount >= keyColumnCount_ &&
               (keyColumnsWhole_ || (keyColumnsFit_ && !TKVXBTreeKeyRef::FullPartsCompareAsCut));
    }
    // Whether every key column of the two records holds like bytes (both null, or both not null
    // with the bytes the comparison reads alike) in a type whose comparison orders like bytes as
    // equal. False says nothing: the comparison decides.
    bool KeyBytesAlike(const uint8_t* a, const uint8_t* b) const;

public:
    // Test switch: false compares a one-column key of 4 or 8 bytes through the general loop, as
    // before it was read in one load.
    static inline bool OneWordKeyInLoad = true;

private:
    // Whether the two records' keys are equal: alike bytes, else the comparison.
    bool KeysEqual(const uint8_t* a, const uint8_t* b) const {
        return KeyBytesAlike(a, b) || KeyRef->CompareRecords(a, b) == 0;
    }
    // What an update's unique-key check found, in an update window (TKVXIndexOwner::UpdateWindow),
    // for the move of the entry of the same new record in that window: whether the key stayed.
    struct TKeyChangeNote {
        uint64_t Window = 0; // 0: none
        const uint8_t* NewRecord = nullptr;
        bool Same = false;
    };
    TKeyChangeNote keyChangeNote_;

public:
    // Moves of an entry that took the answer of their check (read by tests).
    static inline int64_t MovesTakingCheck = 0;

private:
    // In line (every search asks it first); raises "Index is not open" through RaiseNotOpen.
    void CheckOpen() const {
        if (!IndexDef || !KeyRef || !IndexManager) RaiseNotOpen();
    }
    [[noreturn, gnu::cold, gnu::noinline]] static void RaiseNotOpen();
    // The root page; an index without a root raises "Invalid page number" with the code.
    TKVXBTreePagePtr LoadRoot(int32_t sessionId, int32_t noRootCode);
    void InsertRecordEntry(int32_t sessionId, const uint8_t* record, const KVXRecordId& id);

    // Where a unique-key check found its key free, kept for the insert of that key in the same
    // insert window (TKVXIndexOwner::InsertWindow): the levels of the descent, the last one the
    // leaf with the entry's position. Every other operation on the tree drops it.
    struct TInsertHint {
        uint64_t Window = 0; // 0: none
        int32_t SessionId = 0;
        int32_t RootPageNo = -1;
        TKVXKeyPath Path;
        std::vector<uint8_t> Key;
        // The leaf, held from the check to the insert so that the insert need not fetch it
        // again; let go with the hint.
        TKVXBTreePagePtr Leaf;
    };
    TInsertHint insertHint_;
    void DropInsertHint() {
        insertHint_.Window = 0;
        insertHint_.Leaf.reset();
        foundHint_.Set = false;
    }
    // Where the last look-up of a single entry (an equality on every column of a unique index)
    // found it, for the removal of that entry that mostly follows (a DELETE by key): the path
    // and the record ID, with the session, the root and the table's change counter of the
    // look-up. Good only while the counter shows no change of the table since; every operation
    // that changes the tree drops it, and DeleteEntry takes it.
    struct TFoundHint {
        bool Set = false;
        int32_t SessionId = 0;
        int32_t RootPageNo = -1;
        int32_t ChangeCounter = 0;
        uint8_t RecordId[KVXRecordId::Size] = {};
        TKVXKeyPath Path;
    };
    TFoundHint foundHint_;
    // Where the last insert put its entry, when no split followed: for the next insert whose key
    // follows it at the end of the tree's last leaf (every insert of a growing key, as the lines
    // of the newest sale, goes there), or falls between the first and the last entry of that
    // leaf or of the leaf after it (keys that come near each other, as the products or the dates
    // of consecutive sales): either goes straight into that leaf, the place a search from the
    // root would find.
    // Trusted only while the leaf is among the session's changed pages with no rollback since,
    // and holds as many entries as then with that entry still in its place: a page changed and not yet
    // committed changes only through this object (another process or session waits for the
    // commit, and a rollback takes the page from the session's list), and every change of the
    // tree through this object drops the hint or moves it on. Once committed (the next sale's
    // first line), the leaf is trusted where no other process writes the file and the table's
    // change counter moved on by the one record of the insert at hand alone: no other change of
    // the table came between, and this process changes the tree only through this object.
    struct TAppendHint {
        bool Set = false;
        int32_t SessionId = 0;
        int32_t RootPageNo = -1;
        int32_t LeafPageNo = -1;
        int32_t EntryCount = 0;
        // The entry's place in the leaf.
        int32_t EntryNo = -1;
        uint64_t Rollbacks = 0;
        // The table's change counter when the entry went in (CounterKnown: there was one).
        bool CounterKnown = false;
        int32_t ChangeCounter = 0;
        // The file's generation then (see TKVXDiskPageManager::FileGeneration), when the file's
        // change counter was known: on a file shared with other processes, the same generation
        // with the counter known now says that none of them has committed since.
        bool GenerationKnown = false;
        uint64_t FileGeneration = 0;
        uint8_t RecordId[KVXRecordId::Size] = {};
    };
    TAppendHint appendHint_;
    // The disk page manager behind PageManager() (none for another kind), worked out once for
    // the page manager it was worked out for (the table's data holds its page managers for as
    // long as it holds its indexes).
    const TKVXPageManager* diskManagerOf_ = nullptr;
    const TKVXDiskPageManager* diskManager_ = nullptr;
    const TKVXDiskPageManager* DiskManager(const TKVXPageManager* pm);
    // A leaf that a removal where found left underfull and whose neighbours refused the merge:
    // what they held then. A DELETE by key runs through the entries of one leaf, each removal
    // making it smaller while the neighbours stay as they are, so each would load them again
    // to be refused again. The refusal is answered from these counts by the rule of the merge
    // while the leaf keeps its neighbours and nothing else changed the tree: the session's,
    // with no rollback since, where no other process writes the file, and with the table's
    // change counter moved on by the removed record alone (this process changes the tree only
    // through this object, and every change of the tree through it but such a removal drops
    // the note).
    struct TMergeMemo {
        bool Set = false;
        int32_t SessionId = 0;
        int32_t RootPageNo = -1;
        int32_t LeafPageNo = -1;
        uint64_t Rollbacks = 0;
        int32_t ChangeCounter = 0;
        TKVXBTreePageController::TMergeRefusal Neighbours;
    };
    TMergeMemo mergeMemo_;
    // Whether the memo answers for a removal from `leaf` that leaves it `count` entries, at the
    // table's change counter `counter`: true when it does and no neighbour takes them.
    bool MergeKnownRefused(const TMergeMemo& memo, int32_t sessionId, TKVXBTreePage& leaf, int32_t count,
                           int32_t counter) const;
    // Every hint of this object goes: the tree is about to change otherwise than by an insert.
    void DropTreeHints() {
        DropInsertHint();
        appendHint_.Set = false;
        mergeMemo_.Set = false;
    }
    // Keeps the place of an insert that did not split its leaf; `path` as the insert left it.
    void NoteAppend(int32_t sessionId, const TKVXKeyPath& path, const uint8_t* recordId);
    // Puts the entry in the hint's leaf when its place is there, at the end of the tree's last
    // leaf or between the leaf's first and last entries, or between those of the leaf after it,
    // and that leaf has room; false (the hint dropped) when the general insert has to search.
    bool AppendAtLastLeaf(int32_t sessionId, const uint8_t* key, const uint8_t* recordId);
    // The rest of AppendAtLastLeaf for an entry whose order against the last entry of the hint's
    // leaf (checked as the tree's) is `order` and that does not end the tree's last leaf: into
    // that leaf or the one after it when it falls between their first and last entries.
    bool InsertNearHintLeaf(int32_t sessionId, TKVXBTreePage& leaf, int32_t order, const uint8_t* key,
                            const uint8_t* recordId);
    // The hint moved to an entry just put in leaf `leafPageNo` at `entryNo` of `entryCount`, with
    // the table's change counter as it stands after it.
    void NoteEntryAt(int32_t leafPageNo, int32_t entryCount, int32_t entryNo, const uint8_t* recordId);
    void RememberFound(int32_t sessionId, const TKVXKeyPath& path, const uint8_t* recordId);
    // RememberFound's work, in line in the look-up of one entry (every DELETE and UPDATE by key).
    [[gnu::always_inline]] inline void NoteFound(int32_t sessionId, const TKVXKeyPath& path, const uint8_t* recordId);
    // FindSingleEntry's work, remembering the entry found or not.
    template <bool Remember>
    int32_t FindSingleEntryOf(int32_t sessionId, const TKVXScanSearchCondition& condition, TKVXKeyPath& path,
                              KVXRecordId& id);
    // Removes the entry of (key, record ID) at the place the found hint names, checked against
    // the pages (the key too when given); false, with nothing changed, when the general deletion
    // has to search.
    bool DeleteAtFound(int32_t sessionId, const uint8_t* key, const uint8_t* recordId, const TMergeMemo& memo);
    // The search of IsKeyFree while it has a single child to follow at every node: 1 when the
    // key is free (the hint then names its place), 0 when an entry holds it, -1 when a node
    // leaves more than one child to search (or a page is empty) and the general search decides.
    int32_t ProbeKey(int32_t sessionId, TKVXBTreePagePtr& root, const uint8_t* key, uint64_t window);
    // Inserts the entry where the hint says, when the hint is this insert's; false (the hint
    // dropped either way) when the general insert has to search.
    bool InsertAtHint(int32_t sessionId, const uint8_t* key, const uint8_t* recordId);
    // Whether a cached path still leads to the record's entry.
    bool CachedPathHolds(int32_t sessionId, const TKVXKeyPath& path, const KVXRecordId& id);
    // When the cached path's leaf still holds the record's entry and its neighbour in the
    // direction: the neighbour's path and record ID. Keeps the leaf's record IDs in the cache
    // while the page manager vouches for an unchanged view, and steps through them then.
    bool StepInCachedLeaf(int32_t sessionId, TKVXIndexPositionCache& cache, int32_t stamp, const KVXRecordId& id,
                          bool forward, TKVXKeyPath& path, KVXRecordId& next);
    // The first (or last) entry meeting a key condition, its key compared over the condition's
    // columns, or over `columnCount` columns when that is not negative.
    bool FindCondition(int32_t sessionId, const TKVXScanSearchCondition& condition, bool first, TKVXKeyPath& path,
                       int32_t columnCount, int32_t noRootCode);
    // Where the last search for the first entry equal to a key found it: the levels from the
    // root to the leaf, read in the session's unchanged view (TKVXPageManager::UnchangedView)
    // under that root. While the view, the session and the root are the same, no page of the
    // tree has changed since, so the path still leads to that leaf and the leaves after it under
    // the same parent are still the parent's children in order. A join's look-ups come in key
    // order and mostly land in that leaf or one shortly after it: searched there, without the
    // descent from the root, whenever the entries alone prove the first equal entry lies there.
    // Look-ups whose keys come in no order (point statements) mostly miss: each miss not made up
    // for by a hit doubles the look-ups that pass before the next try (up to 63), so that they
    // pay for it seldom.
    struct TEqualLeafHint {
        int64_t View = -1; // -1: none
        int32_t SessionId = 0;
        int32_t RootPageNo = -1;
        const TKVXPageManager* Pages = nullptr;
        TKVXKeyPath Path;
        int32_t Misses = 0;
        int32_t Skips = 0;
        // The levels of the tree as the last search found them, and whether the remembered leaf
        // is worth a try there: not for a key of one whole integer column in a tree of two
        // levels, where the root's bisection costs less than making sure of the leaf.
        int32_t Depth = 0;
        bool Worth = true;
    };
    TEqualLeafHint equalLeaf_;
    // How a look-up by key orders its search key against the entries of the pages it reads in
    // place when the search key is not null and the first column alone is compared, settled from
    // that column once for the index (the column never changes while the key layout lasts): by
    // its whole-number values read straight from the entries' bytes (1: four bytes, no null
    // flag; 2: four bytes; 3: eight bytes), or 0 by the page controllers' search.
    uint8_t directDescent_ = 0;
    void ChooseDirectDescent();
    // The search for the first entry equal to `key` (built over the active columns, compared by
    // stored keys alone) in the hint's leaf or a leaf after it under the same parent, onto the
    // empty path: 1 found, 0 not there (nor anywhere in the tree), -1 where the entries cannot
    // prove the place and the search from the root decides, -2 where the hint is of another
    // view, session or tree (no page read).
    int32_t SearchNearEqualLeaf(TKVXPageManager* pm, int64_t view, int32_t sessionId, TKVXKeyPath& path,
                                const uint8_t* key);
    // The remembered leaf tried for a search, when its turn has come: 1 or 0 as above, else -1,
    // with `view` the view to note the search's leaf under (-1: none).
    int32_t TryNearEqualLeaf(TKVXPageManager* pm, int32_t sessionId, TKVXKeyPath& path, const uint8_t* key,
                             int64_t& view);
    // After a search that found its entry: the tree's levels (and so whether a try is worth it),
    // and the path under that view (-1: none) when the next try wants it.
    void NoteEqualLeaf(TKVXPageManager* pm, int32_t sessionId, const TKVXKeyPath& path, int64_t view);
};
