#pragma once
// The table leaf and the join operators of a query plan. A leaf reads its source table directly,
// with the WHERE conditions placed on it handed to the table's cursor (which can answer them from
// indexes). A join combines its children's result tables as a cross product or, with key
// columns, as a sort-merge over both children read in key order. The join's rows stream to its
// own result table as the inputs are read forward: only an equal-key group whose right rows pair
// with more than one left row (or stay unmatched) goes back to them by record id.
//
// An input that no stored index gives in key order is listed once, as soon as it is prepared
// (its rows read in its table's order: the filter sees the rows when and as a temporary index
// over them would), sorted in memory by key and then by record id, which is the order a
// temporary index over the keys walks, and read back by record id. Past ListMemoryLimit the
// rows listed so far are sorted and spilled to a temporary file as a run and the runs merged at
// the end, where the table may make temporary files; where it may not, or on any error while
// listing, the input gets its temporary index instead (the error is then the index's own). The
// listed rows' records are copied as they are read, past ListedRecordsLimit into a temporary
// file put in the walk's order (see KVXSpilledCopies.h), so that a large table is read once in
// its stored order instead of page by page again in key order.
//
// Invariants:
// - A leaf is materialised from its creation: its result table is the source table itself.
// - Null keys never match: a null sorts before every value and two nulls are not equal.
// - An outer join's ON remainder decides, pair by pair, which equal-key pairs match; a preserved
//   row without a matching pair is returned once with the other side's columns null.
// - Swapping the inputs of an INNER or FULL join never changes the order of the join's columns.
// - A join read by lookups gives the rows of the merge in the merge's order: the looked-up input
//   holds at most one row per key, so each key's rows come in the other input's key order either
//   way.
#include "engine/sql/plan/KVXAO.h"
#include "engine/sql/plan/KVXDefinitionsProof.h"
#include "engine/sql/plan/KVXSpilledCopies.h"

// Join types.
enum KVXJoinType : uint8_t { kjtCross = 0, kjtInner = 1, kjtLeft = 2, kjtRight = 3, kjtFull = 4 };

class TKVXAOTable : public TKVXAO {
public:
    // Opens the table ("Cannot open table %s, InMemory = %d", 10303, when it cannot).
    TKVXAOTable(TKVXPlanContext* context, const std::string& databaseName, const std::string& tableName,
                bool inMemory, const std::string& alias, bool noTemporaryFiles = false);

    void Prepare(bool topLevel, TKVXAO* outerOperator = nullptr, TKVXCursor* outerCursor = nullptr) override;
    // Prepare(false) of a kept plan's leaf, not prepared since it was made ready for the next run
    // (ReopenForRerun), with no outer references: the filter bound, the range walk taken up.
    void PrepareForKeptRerun();
    void SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct) override;
    // The cursor's first filter does not count: only conditions the plan placed on the leaf.
    bool HasPushedFilter() const { return filter_ != nullptr; }
    void ReleaseForRerun() override;
    bool ReopenForRerun() override;
    // Test switch: a kept plan's leaf gives its cursor to the context when its run is done and
    // asks the context for one at the next run (the path keeping the closed cursor in the leaf
    // is compared with).
    static inline bool ReopenThroughContext = false;
    // Runs whose leaf opened the table it kept again (tests).
    static inline int64_t ReopenedKeptTables = 0;
    // Test switch: a kept plan's leaf checks its columns against the fields of the table it
    // opened again, and binds its filter to its cursor, at every run, also where the cursor is
    // the one it bound last and proves the same definitions, and its cursor's search makes its
    // range walk anew (the path keeping all three is compared with).
    static inline bool ReadyLeafEveryRun = false;
    // Runs whose leaf kept its columns' check, and its filter bound, from an earlier run (tests).
    static inline int64_t ColumnChecksKept = 0;
    static inline int64_t FilterBindingsKept = 0;
    // Test switch: a filter kept bound from an earlier run is set to read the cursor's record
    // buffer again at every run, as binding sets it (the path leaving it to the cursor's reads,
    // which set it before they evaluate it, is compared with).
    static inline bool SetKeptFilterRecordEveryRun = false;
    // Whether this run's renewal of the filter's trees wrote every parameter's value in place
    // (see TKVXNotedTrees::ValuesWrittenInPlace): set before the run prepares the leaf, taken by
    // its binding.
    void NoteConstantsInPlace(bool inPlace) { constantsInPlace_ = inPlace; }
    // Test switch: a filter kept bound from an earlier run is prepared again at every run, also
    // where its constants kept the form the last preparation gave them (the path leaving that
    // form is compared with).
    static inline bool PrepareKeptFilterEveryRun = false;
    // Runs whose kept filter kept its constants' form from the run before (tests).
    static inline int64_t KeptFilterFormsLeft = 0;
    // Runs whose leaf's cursor took the range walk object the last run's close would have freed
    // (tests).
    static inline int64_t RangeWalksKept = 0;
    // Test switch: false closes a kept plan's leaf after every run (to open it again at the next),
    // also where it could stay open until then (the path kept open tables are compared with).
    static inline bool KeepOpenBetweenRuns = true;
    // Runs whose leaf took up its table still open from the last run (tests).
    static inline int64_t ResumedOpenTables = 0;
    // Test switch: false moves a table left open between runs aside (as a closed kept table is)
    // and links the columns to it again when the next run takes it up, instead of leaving both
    // where the run had them (the path the table left in place is compared with).
    static inline bool KeptOpenTableInPlace = true;

private:
    // A read-only cursor on the leaf's table, not opened yet.
    std::unique_ptr<TKVXPlanTable> NewTable() const;
    // The leaf's own settings of its cursor (made or made again as new).
    void SetUpCursor(TKVXPlanTable& table) const;
    // Leaves the table of a run that is done open for the next run, its read lock given back
    // (see KVXOpenKeptCursors.h): true when kept so (in keptTable_); false where it cannot stay
    // open, to be closed as usual. Never raises.
    bool KeepOpenForRerun() noexcept;
    // Takes up the table the last run left open for this run (see TakeUpTable); `readTaken`: its
    // resume took up the statement's read lock, which the leaf then holds.
    bool ResumeOpenTable(std::unique_ptr<TKVXPlanTable> table, bool readTaken);
    // Takes up result_, left open in place by the last run (KeepOpenForRerun), for this run.
    bool TakeUpTableInPlace(bool readTaken);
    // ReopenForRerun of a table not left open in place: taken up open from keptTable_, or
    // opened again (apart, so that the taking up in place every kept run makes stays lean).
    [[gnu::noinline]] bool ReopenKeptTable();
    // ReleaseForRerun of a table not left open: closed to be kept, or closed (apart, as above).
    [[gnu::noinline]] void CloseForRerun(bool keepsCursor);
    // The columns are the fields of the table open now, as proven when they were last checked.
    bool ColumnsStillFields() const;
    // Moves result_ aside into keptTable_, the columns no longer linked to it.
    void MoveTableAside() noexcept;
    // Makes result_, taken up open or just opened again, this run's table: false where its
    // fields are no longer the plan's columns (the plan is then built anew).
    bool TakeUpTable();
    // keptTable_ (or result_, keptInPlace_) was left open (KeepOpenForRerun), not closed.
    bool keptOpen_ = false;
    // The table left open stayed in result_, the columns linked to it (KeptOpenTableInPlace).
    bool keptInPlace_ = false;
    // This run took up the table the last run left open: the statement runs again and again, so
    // that its read lock may wait at the run's end for the next run (KVXUnlockParksRead). A plan
    // run once leaves nothing waiting for a run that would not come.
    bool tookUpOpen_ = false;
    // The table of the last run, its cursor closed (TKVXPlanTable::CloseToKeep), opened again by
    // the next run (ReopenForRerun) instead of a cursor asked of the context.
    std::unique_ptr<TKVXPlanTable> keptTable_;
    // Binds the filter to the cursor, or keeps it bound as an earlier run bound it (see
    // boundProof_).
    void BindFilter(TKVXCursor& cursor, TKVXAO* outerOperator, TKVXCursor* outerCursor);
    // Gives the cursor, left by binding without a range walk, the one the last run kept.
    void TakeKeptWalk(TKVXCursor& cursor);
    // Notes what the cursor of result_, just opened, proves of its definitions (openProof_).
    void ProveOpenDefinitions();
    // The proof of the open of result_'s cursor (openProven_ false: none), and the count of
    // its projections then: a projection since changes the fields the cursor shows.
    TKVXDefinitionsProof openProof_;
    bool openProven_ = false;
    uint32_t openProjections_ = 0;
    // The proof under which the columns were last found to be the table's fields.
    TKVXDefinitionsProof columnsProof_;
    bool columnsProven_ = false;
    // The filter is bound to result_'s cursor (the same object since it was bound) under this
    // proof, with the cursor's record buffer then; false once the cursor is another.
    TKVXDefinitionsProof boundProof_;
    bool filterBound_ = false;
    const void* boundFilter_ = nullptr;
    const uint8_t* boundRecord_ = nullptr;
    // See NoteConstantsInPlace.
    bool constantsInPlace_ = false;
    // The range walk object of the last run's cursor, made as new, for this run's cursor.
    std::shared_ptr<TKVXRangeWalk> keptWalk_;
    // Where the table was opened from, to open it again for a kept plan.
    std::string databaseName_;
    bool inMemory_ = false;
    bool noTemporaryFiles_ = false;
};

class TKVXAOJoin : public TKVXAO {
public:
    // The key lists pair up entry by entry (a pair may name the right column first); the ON
    // remainder is bound to the join's columns. Natural joins pair the columns of equal names.
    TKVXAOJoin(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left, std::unique_ptr<TKVXExpression> onRemainder,
               const TKVXFields* rightKeys, const TKVXFields* leftKeys, bool natural, KVXJoinType joinType,
               std::unique_ptr<TKVXAO> right);
    ~TKVXAOJoin() override;

    void First() override;
    void Next() override;
    bool Eof() override;
    int64_t RecordCount() override;
    void Prepare(bool topLevel, TKVXAO* outerOperator = nullptr, TKVXCursor* outerCursor = nullptr) override;

    KVXJoinType JoinType() const { return joinType_; }
    // Whether Prepare exchanged the inputs (INNER and FULL, the smaller one on the left).
    bool Swapped() const { return swapped_; }
    // The inputs stay as written (an outer join the planner made inner keeps its row order).
    bool KeepInputOrder = false;
    // Test switch: the join lists every output row's pair of record ids first and goes back to
    // each pair by id as it is read (the way before the join streamed its rows), which tests
    // compare against.
    static inline bool JoinByRecordIds = false;
    // Test switch: every input is put in key order by the index its table is given (a stored one
    // or a temporary one), as before inputs were sorted in memory, which tests compare against.
    static inline bool SortInputsByIndexes = false;
    // Test switch: a filtered input whose table has an index of just the keys walks that index
    // for the records its filter passed instead of being listed, which tests compare against.
    static inline bool WalkFilteredKeyIndex = false;
    // Test switch: a join read by lookups takes its looked-up table to its first row when it
    // starts, also where that table's filter cannot fail (the walk then only costs time), which
    // tests compare against.
    static inline bool SeekLookedUpFirst = false;
    // Test switch: every join key is read into a value and compared through it, also where both
    // sides are non-null whole numbers of one type that their records hold (those are compared
    // from the records' bytes otherwise), which tests compare against.
    static inline bool CompareKeysThroughValues = false;
    // Test switch: a listed input's rows are read again by record id as the join walks them,
    // as before the listing kept a copy of each row's record, and so are the rows of an
    // equal-key group the merge goes back to, which tests compare against.
    static inline bool ReadListedRowsAgain = false;
    // What the copies of one input's listed records may hold in memory (bytes); past it, they
    // are spilled to a temporary file (see KVXSpilledCopies.h), or, where the table makes no
    // temporary files, the input's rows are read again by id.
    static inline size_t ListedRecordsLimit = size_t{4} << 20;
    // Listings whose copies were spilled to a file and walked from it (tests).
    static inline int64_t SpilledListings = 0;
    // Listed rows the join stood on from their copies (tests).
    static inline int64_t RowsFromCopies = 0;
    // Joins that started without seeking the looked-up table's first row (tests).
    static inline int64_t LookedUpFirstSkipped = 0;
    // Test switch: every lookup searches the looked-up table with its filter, also where the key
    // meets at most one record (found by the index alone, then tested), which tests compare against.
    static inline bool LookUpThroughFilter = false;
    // Lookups that found their record by the index alone and tested the filter on it (tests).
    static inline int64_t LookedUpByIndexAlone = 0;
    // What the listed keys and record ids of one input may hold (bytes, estimated).
    static inline size_t ListMemoryLimit = size_t{64} << 20;
    // Inputs sorted in memory, and those that gave way to an index (tests).
    static inline int64_t ListedCount = 0;
    static inline int64_t GaveWayCount = 0;

protected:
    void BeforeMaterialize() override;
    void ChildPrepared(TKVXAO* child, TKVXAO* outerOperator, TKVXCursor* outerCursor) override;

private:
    struct OutputRow {
        bool HasLeft;
        KVXRecordId LeftId;
        bool HasRight;
        KVXRecordId RightId;
    };
    // One input of the join as the merge and the lookups walk it: its table read in the order of
    // its own index, or (Listed) the record ids of its rows in key order, each row visited by id.
    struct TInput {
        TKVXAO* Child = nullptr;
        // The key order the join asked of the child, taken back from it before it was prepared.
        bool TookOrder = false;
        TKVXStringList Names, Directions, Cases;
        // The further columns of the index that would have ordered the input, which break ties
        // between equal keys before the record id does: table field, descending, case-blind.
        std::vector<int32_t> TieFields;
        std::vector<uint8_t> TieDescending, TieCaseBlind;
        bool Listed = false;
        std::vector<KVXRecordId> Ids;
        size_t At = 0;
        // The listed rows' records as the listing read them, RecordSize bytes each in the order
        // they were read, and the place there of each row of Ids: the walk stands the table on
        // a row's copy instead of reading the row again (the statement's read locks, held since
        // the listing, keep the stored rows as they were). Empty: each row is read again by id.
        // The copies lie in blocks of kRecordsPerBlock records: a block once filled is never
        // moved, where one buffer grown as the listing goes would copy them all again each time.
        static constexpr size_t kRecordsPerBlock = 64;
        std::vector<std::unique_ptr<uint8_t[]>> Records;
        std::vector<uint32_t> Places;
        size_t RecordSize = 0;
        // The copies spilled to a file instead (Records and Places empty), given in walk order.
        std::unique_ptr<TKVXSpilledCopies> Spilled;
        // The copy of the row at `place` among the records as read.
        const uint8_t* RecordAt(uint32_t place) const {
            return Records[place / kRecordsPerBlock].get() + size_t{place % kRecordsPerBlock} * RecordSize;
        }
    };
    TInput& InputOf(TKVXAO* child) { return inputs_[0].Child == child ? inputs_[0] : inputs_[1]; }
    // Before a child is prepared: takes its key order over when the child would sort through a
    // temporary index and the order can be had in memory instead.
    void TakeOrder(TKVXAO* child);
    // Prepares the child (once), then puts it in key order: listed and sorted, else as preparing
    // it with its order would have.
    void PrepareInput(TKVXAO* child, TKVXAO* outerOperator, TKVXCursor* outerCursor);
    // Lists and sorts the child's rows; false (nothing kept) past the memory limit or on an error.
    bool ListInput(TInput& input);
    // The ties of `index`'s columns past the keys; false where they cannot be compared here.
    static bool TakeTies(TInput& input, const TKVXIndexDef& index, const TKVXFieldDefs& fields, size_t keyCount);
    // The child's order applied as preparing it would have.
    void GiveOrderBack(TInput& input);
    int64_t InputRows(TKVXAO* child);
    // The walk of an input in key order.
    void InFirst(TKVXAO* child);
    void InNext(TKVXAO* child);
    bool InEof(TKVXAO* child);
    // A listed input's table on its row At: from the row's copy, else read by id.
    void InVisit(TInput& input);
    KVXRecordId InRecordId(TKVXAO* child);
    // Back on the row the walk stands on after the table visited other rows by id (`atEnd`,
    // `after`: where the walk stood, for an input read through its index).
    void InReturn(TKVXAO* child, bool atEnd, const KVXRecordId& after);

    // Whether the looked-up table's first row, sought when the join starts, is read by nothing:
    // lookups chosen, and the table's filter (if any) made only of comparisons, boolean
    // operators, SUBSTRING and text concatenation over fields and constants that compare without
    // a conversion, so that testing rows against it can raise no error.
    bool LookedUpFirstIsIdle();
    KVXCompareResult CompareKeys();
    // Sets the range of the looked-up table to the left row's key and tells whether its first row
    // there matches (whole keys and the rest of the ON condition); a null key matches nothing.
    bool LookUpRightRow();
    // Goes to the looked-up table's record of the key in the cursor's range, found by the index
    // with the table's filter set aside and then tested by it (at its end where the filter fails):
    // false, untouched, where a lookup cannot go so.
    bool LookUpOneRecord();
    // Whether the index refuses a second record of a key and keeps every column whole.
    static bool OneRecordPerKey(const TKVXCursor& cursor, const std::string& indexName);
    bool KeysEqualTo(const std::vector<TKVXVariant>& keys);
    void Emit(bool hasLeft, const KVXRecordId& l, bool hasRight, const KVXRecordId& r);
    void Merge();
    // The join as lookups: each row of the left input, read in key order, finds its partner in
    // the right input (a table leaf) through a unique index on exactly the key columns.
    void LookupMerge();
    // Chooses lookups over the merge before the inputs are prepared: when one input is a table
    // leaf with such an index and the other input has far fewer rows than that table. Prepares
    // the inputs; the looked-up table is then never sorted.
    void ChooseLookup(TKVXAO* outerOperator, TKVXCursor* outerCursor);
    // The table fields of `leaf` that a unique index holds exactly the join keys with, in key
    // order, and that index's name; false when no index fits.
    bool UniqueKeyIndex(TKVXAO* leaf, const std::vector<int32_t>& keys, const std::vector<int32_t>& otherKeys,
                        std::vector<int32_t>& fields, std::string& indexName);
    void PositionOn(size_t n);
    // The streaming join: the next output row with both inputs positioned on it (and the side
    // a row lacks read as nulls); false past the last. The rows and their order are the merge's
    // and the lookups' above, but each input is read forward and only an equal-key group whose
    // right rows pair with several left rows (or stay unmatched) goes back to them by id.
    bool StepMerge();
    bool StepLookup();
    // Whether the join type keeps a row with only these sides; positions the null flags if so.
    bool Show(bool hasLeft, bool hasRight);
    // The right input on row `g` of the current group (by id, unless it is there already).
    void RightOnGroupRow(size_t g);

    KVXJoinType joinType_;
    TInput inputs_[2];
    bool cross_ = false;
    bool outer_ = false;
    bool inner_ = false;
    bool swapped_ = false;
    std::vector<int32_t> leftKeys_, rightKeys_;
    std::unique_ptr<TKVXExpression> onRemainder_;
    bool atEnd_ = true;
    std::vector<OutputRow> rows_;
    size_t position_ = 0;
    // Lookups chosen: the right input's table fields of the keys and the key buffer its range
    // points to while the join reads.
    bool lookup_ = false;
    // The lookup index refuses a second record of a key and keeps each key column whole: a key
    // meets at most one record.
    bool lookupOneRecord_ = false;
    std::vector<int32_t> lookupFields_;
    std::vector<uint8_t> lookupKey_;
    // Streaming state: where StepMerge / StepLookup go on from, the current equal-key group
    // (its right rows' ids, which of them a pair matched, its key), whether the current left
    // row matched, which group row the right input holds (-1: none), and where the right input
    // stood after the group.
    enum class Step : uint8_t {
        Scan, AfterLeftOnly, AfterRightOnly, GroupFirst, GroupFirstNext, LeftDone, LeftNext, GroupLeft, RightRest,
        LookupRow, LookupNext, Done
    };
    Step step_ = Step::Done;
    bool streaming_ = false;
    std::vector<KVXRecordId> group_;
    std::vector<bool> groupMatched_;
    std::vector<TKVXVariant> groupKey_;
    size_t groupAt_ = 0;
    bool leftMatched_ = false;
    int64_t rightOn_ = -1;
    bool rightMoved_ = false;
    bool rightAtEnd_ = false;
    KVXRecordId rightAfter_;
    // Copies of the current group's first right rows' records, which RightOnGroupRow stands the
    // right input on instead of reading them again by id, and of the record of the listed row the
    // right input stood on after the group, which it goes back to so (the statement's read locks
    // keep the stored rows as they were, as for a listing's copies). rightCopySize_ 0: the right
    // input's records are not copied (a BLOB, memo or graphic field is read through streams of
    // the stored row).
    static constexpr size_t kGroupRowsCopied = 64;
    size_t rightCopySize_ = 0;
    std::vector<uint8_t> groupRecords_;
    std::vector<uint8_t> afterRecord_;
    bool afterCopied_ = false;
    // Whether this group's copies are taken: where the last group's right rows were gone back to
    // (the first group's are taken). Joins whose left keys are unique never go back, and copy
    // nothing after their first group.
    bool copyGroup_ = false;
    bool groupRevisited_ = true;
    void NoteRightCopies();
    TKVXVariant lookupValue_;
    // The key columns' routes, found when the join starts (both found, else none), and the
    // values read through them.
    std::vector<TKVXValueRoute> leftRoutes_, rightRoutes_;
    TKVXVariant leftKey_, rightKey_;
    void FindKeyRoutes();
    // Key k of one side as AoReadValue reads it.
    void ReadKey(TKVXVariant& value, size_t k, bool left);
};
