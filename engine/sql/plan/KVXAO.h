#pragma once
// The query-plan operator: a source of named, typed columns with a current value each, and a
// cursor over its rows (first, next, end, count). A SELECT runs as a tree of operators: table
// leaves, joins, set operations, projections, grouping and row limits. Every operator but the
// leaf is materialised while the plan is prepared: its rows are written once into a result table
// of its own (in "TEMP", or the INTO target), its children are freed, and from then on it reads
// only that table. A parent reads a child through ResultFirst / ResultNext / ResultEof /
// ResultRecordCount so that it sees the child's result table once the child is materialised.
// A row is written into the result table field by field: a column stored in a table field of the
// same type and size is copied byte for byte, any other goes through its value.
//
// Field references bound to operators (expressions) read values through FindColumns,
// AoColumnType/Size/Precision and AoGetValue; a FindColumns from an expression makes the column
// part of the operator's result.
//
// Invariants:
// - Every column starts hidden; only columns named by a select list, a join key, GROUP BY or an
//   expression become visible, and only visible columns are copied into a result table.
// - An operator is materialised at most once; afterwards its visible columns read their field of
//   the result table and its hidden columns can no longer be read.
// - The result table of a materialised operator goes with the operator (TEMP only), also when
//   preparing the plan failed midway: to the plan context, which deletes it or keeps it emptied
//   for a later operator of the same fields, never while anything still reads it.
#include "engine/sql/plan/KVXPlanTable.h"
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/values/KVXVariant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKVXExpression;
class TKVXAOGroupBy;

// One item of a select list, a GROUP BY list or a join's field list.
struct TKVXSelectListItem {
    std::string Qualifier;
    bool Star = false;
    std::string FieldName;
    bool IsExpression = false;
    // Owned by the item until an operator takes it over.
    std::shared_ptr<TKVXExpression> Expression;
    std::string Alias;
};
using TKVXFields = std::vector<TKVXSelectListItem>;
inline void FieldsAppend(TKVXFields& fields, const TKVXSelectListItem& item) { fields.push_back(item); }

class TKVXAO;

// One column of an operator and where its value comes from.
// A kept plan's run restores each part but Value one by one (RestoreColumn): a new part is
// restored there too.
struct TKVXFieldLink {
    std::string Name;
    std::string DisplayName;
    KVXFieldType FieldType = kftNone;
    int32_t Precision = 0;
    int32_t Size = 0;
    uint8_t Flag1 = 0;
    uint8_t Flag2 = 0;
    int32_t Extra = 0;
    TKVXAO* SourceOperator = nullptr;
    TKVXPlanTable* SourceTable = nullptr;
    bool Hidden = true;
    int32_t SourceColumn = -1;
    bool Computed = false;
    bool Aggregate = false;
    std::shared_ptr<TKVXExpression> Expression;
    // The field of the result table the column is written to (materialisation only).
    int32_t ResultField = -1;
    // The value last read for an expression.
    TKVXVariant Value;

    // A column that reads column `n` of `child`: its type, size and flags, named `name`
    // (the caller decides visibility).
    static TKVXFieldLink OfChild(TKVXAO* child, int32_t n, const std::string& name);
    // The same into `c`, whose name is left as it is.
    static void CopyOfChild(TKVXFieldLink& c, TKVXAO* child, int32_t n);
};

// Where a column's value lies in the current row, found once for reads repeated row by row (join
// keys, group keys): a field of a table's current record, reached through operators that only
// pass the column on, and the operators on the way whose row may lack the side it comes from.
struct TKVXValueRoute {
    TKVXPlanTable* Table = nullptr;
    int32_t Field = -1;
    const TKVXFieldDef* Def = nullptr;
    // (operator, child): the value is null while the operator's row has no row of that child.
    std::vector<std::pair<TKVXAO*, TKVXAO*>> NullWhen;
};

class TKVXAO {
public:
    // A bare operator (no columns, no children): what fakes in tests and expression bindings use.
    TKVXAO();
    // Shared initialisation: children owned; the result table is created at materialisation.
    TKVXAO(TKVXPlanContext* context, std::unique_ptr<TKVXAO> left, std::unique_ptr<TKVXAO> right,
           std::string alias, std::string tableName);
    virtual ~TKVXAO();
    TKVXAO(const TKVXAO&) = delete;
    TKVXAO& operator=(const TKVXAO&) = delete;

    // ---- what expressions read -----------------------------------------------------------------
    // The number of columns matching the name (and qualifier); `position` the first match, -1 when
    // none. Marks the matches visible.
    virtual int32_t FindColumns(std::string_view fieldName, std::string_view tableName, int32_t& position);
    virtual KVXFieldType AoColumnType(int32_t position);
    virtual int32_t AoColumnSize(int32_t position);
    virtual int32_t AoColumnPrecision(int32_t position);
    // The column's value in the current row (hidden columns allowed); valid until the operator
    // moves.
    virtual const TKVXVariant& AoGetValue(int32_t position);
    virtual bool IsGroupBy() const { return grouping_; }

    // ---- cursor ----------------------------------------------------------------------------------
    virtual void First() {}
    virtual void Next() {}
    virtual bool Eof() { return false; }
    virtual int64_t RecordCount();
    void ResultFirst();
    void ResultNext();
    bool ResultEof();
    int64_t ResultRecordCount();

    // ---- building the plan -----------------------------------------------------------------------
    // Columns found by name ("*" for all) and qualifier; appended once to `found`; with `mark` and
    // not `noMark` made visible.
    virtual int32_t FindColumnsEx(std::string_view name, std::string_view qualifier, bool noMark,
                                  std::vector<int32_t>* found, bool mark);
    virtual void NameResultColumns();
    // The names a qualified column reference can find a column of this operator by, as
    // FindColumnsEx tells them apart: each table's name (its alias where it has one) and each
    // derived table's alias below it, through the operators not yet materialised that pass their
    // children's columns on; `any` set where a materialised operator among them answers to a
    // qualifier it does not go by. A qualifier none of them is (with `any` left unset) finds no
    // column.
    void NamesAnswered(std::vector<std::string_view>& names, bool& any) const;
    // The same, a later clash in `order` (every column number once) taking the suffix: a join
    // whose inputs the planner put in another order names its columns as the written order would.
    void NameResultColumnsInOrder(const std::vector<int32_t>& order);
    // Prepares children, then materialises; `outerOperator` and `outerCursor` are what the
    // expressions may also refer to (correlated sub-selects).
    virtual void Prepare(bool topLevel, TKVXAO* outerOperator = nullptr, TKVXCursor* outerCursor = nullptr);
    // Prepare of a kept plan's root made ready for its next run (RestoreForRerun), with no outer
    // references: a projection over one table leaf that has no condition, limit or operator of
    // its own between the two, whose preparation comes down to the leaf's own steps and the
    // materialising. False, nothing done, for any other operator or state (Prepare then runs).
    bool PrepareKeptRerun(bool topLevel);
    // `lastItem` is the index of the last item taken (-1: all of them). Expressions are taken
    // over by the computed columns they create.
    virtual void SetSelectList(TKVXFields& items, int32_t lastItem, bool distinct);
    // ";"-separated field names, descending ones, case-insensitive ones.
    virtual void SetOrderBy(const std::string& fieldNames, const std::string& descFields,
                            const std::string& caseInsFields);

    void AoSetTop(int64_t firstRow, int64_t rowCount);
    void AoSetTableRef(bool inMemory, bool immediate, const std::string& databaseName, const std::string& tableName);
    void AoSetFilter(std::unique_ptr<TKVXExpression> filter);
    TKVXExpression* Filter() const { return filter_.get(); }
    void AoSetDistinct(const std::string& names);
    std::string AoOrderByField(int32_t n) const;
    std::string AoFieldName(int32_t column, bool resolve) const;

    // The value of a column; "Cannot access hidden field" unless `allowHidden`.
    void AoReadValue(TKVXVariant& value, int32_t column, bool allowHidden);
    // The route of a column whose value is a field of a table's current record (not computed,
    // not of a set operation, whose side changes row by row, not of the BLOB family); false
    // where there is none.
    bool FindValueRoute(int32_t column, TKVXValueRoute& route);
    // What AoReadValue(value, column, true) gives for the column of `route`, the value referring
    // to the record's bytes (valid until the table moves) unless `copy`; false, with `value`
    // untouched, where only AoReadValue can tell (no current record).
    static bool ReadByRoute(const TKVXValueRoute& route, TKVXVariant& value, bool copy = false);
    // The bytes of the non-null value ReadByRoute would read, in the table's current record;
    // nil where it would give null or cannot tell.
    static const uint8_t* RoutedBytes(const TKVXValueRoute& route);
    // The route of a column whose value is a field of a table's current record (any type), as
    // FindValueRoute without its switch and type limits; false where there is none.
    bool WalkToSourceField(int32_t column, TKVXValueRoute& route);
    // Whether an outer join on the route has no row of the route's side for its current row.
    static bool NulledByOuterJoin(const TKVXValueRoute& route);
    // Test switch: join and group keys are read through AoReadValue at every row, as before
    // they were read by their routes, which tests compare against.
    static inline bool ReadKeysThroughOperators = false;
    // The column's value in the current row (hidden columns allowed) copied straight into field
    // `fieldNo` (`target`) of a record buffer, as AoReadValue and the field's assignment would
    // leave it; false, with the record untouched, where only they can (a computed column, a
    // BLOB, graphic, memo or byte-string field, another type or size, a missing source).
    bool AoCopyValue(int32_t column, uint8_t* record, int32_t fieldNo, const TKVXFieldDef& target);
    // Where the column's value in the current row is, found by the walk AoReadValue makes from
    // operator to operator: stored in a table (`table`, its field `field`), a null the walk meets
    // (an outer join's missing side, an empty table), or unknown where only AoReadValue can tell
    // (a computed column, a column out of range, a leaf without a table).
    enum class TValueAt { Unknown, Null, Stored };
    TValueAt AoValueAt(int32_t column, TKVXPlanTable*& table, int32_t& field);
    // The ANSI text AoGetValue(column) would give, up to its terminator, as a view of the bytes
    // of the record it is read from; false, with nothing read or raised, for a null, another
    // type, or where only AoGetValue can tell. The view stays valid while the record does.
    virtual bool AoTextInPlace(int32_t column, std::string_view& text);
    // Test switch: result rows are written value by value (AoReadValue, then the field's
    // assignment) as before the direct copy, which tests compare against.
    static inline bool CopyRowsThroughValues = false;
    // Test switch: every result row is posted through the result table's cursor, as before rows
    // were gathered straight into a temporary result table.
    static inline bool PostResultRows = false;
    // Test switch: a leaf's ORDER BY always goes through an index, as before a leaf's rows were
    // sorted in memory, which tests compare against.
    static inline bool OrderByIndexes = false;
    // Test switch: off, a leaf's ORDER BY that an index of just its columns gives walks that
    // index also where the filter finds its rows through another index, as before such rows
    // were sorted in memory.
    static inline bool ListOverStoredIndex = true;
    // Leaves whose order was sorted in memory, and those that gave way to an index (tests).
    static inline int64_t OrderListedCount = 0;
    static inline int64_t OrderGaveWayCount = 0;
    // Top operators (not leaves) whose rows were sorted in memory and written again in the
    // order, and those that gave way to an index (tests). OrderByIndexes also keeps these on
    // the index.
    static inline int64_t ResultOrderListedCount = 0;
    static inline int64_t ResultOrderGaveWayCount = 0;
    // Test switch: every result table in "TEMP" is created for its operator and deleted with it,
    // as before the plan context kept emptied result tables for later statements.
    static inline bool FreshResultTables = false;
    // Test switch: a result's field definitions are made before a kept result table is looked
    // for, as before kept tables were matched by the result's shape alone.
    static inline bool ResultDefinitionsBeforeTake = false;
    // Test switch: the plan's per-run work on columns and its result table goes as before it was
    // cut (column lists allocated at each call, child columns linked through copies, every
    // operator on a value's way noted as one that may null it, a kept result table's bitmap made
    // anew, a kept plan's columns copied whole at every run), which tests compare against.
    static inline bool ResultWorkAsBefore = false;
    // Test switch: each result column's name is checked for a clash against every earlier
    // column in turn, as before the names taken were kept in a set, which tests compare against.
    static inline bool NameClashesPairwise = false;
    // Test switch: column references are resolved by walking the columns through their
    // accessors and comparing every name, and a join takes its children's columns one move at a
    // time, as before the walks went over the column array directly with names of another length
    // or first letter set aside unread, which tests compare against.
    static inline bool ResolveColumnsAsBefore = false;
    // Test switch: a kept plan's run gives its result table back and takes one, makes the fields
    // and projection again from the columns and reads the result up to its first row, as before
    // the run renewed its own table, used the first run's fields and left the row to its reader.
    static inline bool ResultRerunAsBefore = false;
    // Result tables a kept plan's run renewed for itself (tests).
    static inline int64_t RenewedResultTables = 0;
    // Test switch: a kept plan's renewal compares its result table with the noted shape at every
    // run, as before the shape had a stamp the renewal's definitions proof could answer for.
    static inline bool CheckResultShapeEveryRun = false;
    // Test switch: every run finds each result column's way to its bytes anew, as before a kept
    // plan kept the ways its last run found and only checked them again.
    static inline bool WalkRoutesEveryRun = false;
    // Runs that wrote their rows by the ways the last run found (tests).
    static inline int64_t RoutesKept = 0;
    // Test switch: a kept plan's run checks each kept way again column by column, as before the
    // check was answered by the definitions generations it last held under.
    static inline bool CheckKeptRoutesEveryRun = false;
    // Runs whose kept ways were taken on the generations of their last full check (tests).
    static inline int64_t RouteChecksKept = 0;
    // Test switch: a kept plan's run whose ways were taken on those generations still reads
    // each column's source record and the source's ends column by column, as before one read of
    // the one table every way reads served the row; a result of other ways (a join's) asks each
    // column's source whether a join leaves it out and whether it shows a record, as before each
    // source was asked once per row; and every copied field of 9 to 32 bytes goes in one library
    // copy, as before two fixed-width copies from its ends took it.
    static inline bool CopyEachRouteAsBefore = false;
    // Rows written from the one table every proven way reads (tests).
    static inline int64_t RowsCopiedFromOneTable = 0;
    // Test switch: a row written from the one table every proven way reads copies its fields one
    // by one, as before the fields that lie one after another alike in both records went as one
    // copy, which tests compare against.
    static inline bool CopyFieldsOneByOne = false;
    // Test switch: a row copied as runs of fields tests and sets each field's null bit on its
    // own and looks at every field for the null ones to zero, as before one look at the bytes
    // the fields' bits lie in told a row without a null (its bits then cleared a byte at a time,
    // and a row with one had only its null fields' bits set after), only the set bits led to
    // the fields to zero, and small rooms were zeroed in place, which tests compare against.
    static inline bool NullBitsFieldByField = false;
    // Rows whose fields went in runs (tests).
    static inline int64_t RowsCopiedByBlocks = 0;
    // Test switch: every result row goes through the result table's record buffer and is
    // appended from there, as before rows that plain fields of a table or of a join's tables make
    // up were written straight into the result table's rooms in memory, which tests compare
    // against.
    static inline bool WriteRowsThroughBuffer = false;
    // Test switch: a result's rows are stepped through the operators above its source at every
    // row, as before an operator that only passes on a leaf's rows stepped the leaf's table itself
    // once rooms took the rows, which tests compare against.
    static inline bool StepRowsThroughOperators = false;
    // Rows written into rooms as the leaf's table itself was stepped (tests).
    static inline int64_t RowsSteppedDirectly = 0;
    // Rows written straight into a result table's rooms (tests).
    static inline int64_t RowsWrittenInRooms = 0;
    // Of those, rows whose fields came from more than one table (tests).
    static inline int64_t RowsInRoomsFromTables = 0;
    // Runs of a kept plan that took the first renewed run's answer on whether the renewed table
    // shows the projection already, instead of comparing its shown fields again (tests).
    static inline int64_t ProjectionAnswersReused = 0;

    // ---- a result written in part --------------------------------------------------------------------
    // Set before Prepare on the plan's root (-1: every row at once). Where the rows come out of
    // the writing loop in their final order and each row's work is a copy of stored bytes (a
    // projection of plain columns over one table leaf, in whatever order the leaf walks, with
    // conditions that only compare), materialising stops once this many rows are written and
    // leaves the rest to FillRest: the leaf, its walk and its read lock stay until then.
    int64_t FirstRowsOnly = -1;
    // Whether the last Prepare left rows of the result to write.
    bool FillPending() const { return fillPending_; }
    // Writes the rest of the rows and finishes the result as materialising would have; the
    // reader's record buffer and place on the result stay as they were. After an error nothing
    // is left to write (the leaf stays, as after a failed materialisation).
    void FillRest();
    // Gives the rest up: the result keeps the rows written so far and is finished as after the
    // last row. Never raises.
    void DropRest() noexcept;
    // Test switch: every result is written whole while the plan is prepared, as before a
    // result's first rows could be read before the rest were written.
    static inline bool FillWholeResult = false;

    // ---- a plan kept for the next run of its statement ---------------------------------------------
    // Set before Prepare on an operator over one table leaf: materialising keeps the leaf (its
    // table closed, as freeing it would leave it) and the columns as they were before, so that
    // RestoreForRerun can make the operator as the plan built it, with no plan built again.
    bool KeepChildForRerun = false;
    // Whether the last Prepare kept the leaf (see KeepChildForRerun).
    bool KeptChildForRerun() const { return keptLeft_ != nullptr; }
    TKVXAO* KeptChild() const { return keptLeft_.get(); }
    // Makes the operator as it stood before Prepare, its leaf back under it (whose table the
    // caller opened again, see ReopenForRerun) and the last run's result table given back;
    // false where nothing was kept.
    bool RestoreForRerun();
    // Notes the ORDER BY the plan gave the operator, which a run uses up: RestoreForRerun (and a
    // leaf's ReopenForRerun) gives it back.
    void NoteOrderForRerun();
    // Test switch: the noting copies the ORDER BY's lists also where they are empty, as before
    // a plan without one only emptied what an earlier note left (the path compared with).
    static inline bool CopyEmptyOrderForRerun = false;
    // Test switch: giving the noted ORDER BY back looks at every noted list at every run, also
    // where the noting found them all empty (the path compared with).
    static inline bool LookAtNotedOrderEveryRun = false;
    // Runs that gave back an ORDER BY noted empty without looking at the noted lists (tests).
    static inline int64_t EmptyOrdersRestored = 0;
    // A leaf: closes its table as freeing the leaf would (its read lock given back first). Other
    // operators have nothing to close.
    virtual void ReleaseForRerun() {}
    // A leaf: opens its table again, as building the leaf did; false (nothing changed) where it
    // cannot be opened or its fields are no longer the ones the plan was built on (names, types,
    // sizes, order), so that only a new plan can tell what the statement does now.
    virtual bool ReopenForRerun() { return false; }

    // Source tables (plan root): open them, take and release their read locks.
    bool AoOpenSourceTables();
    bool AoLockSourceTables();
    bool AoUnlockSourceTables();
    // A leaf whose table is open with its read lock held (a kept plan's leaf whose resume took
    // the lock up): AoOpenSourceTables and AoLockSourceTables would change nothing and answer true.
    bool LeafOpenAndLocked() const { return leaf_ && readLockHeld_ && result_ && result_->IsOpen(); }
    // A leaf that holds no read lock: AoUnlockSourceTables would change nothing and answer true.
    bool LeafHoldsNoReadLock() const { return leaf_ && !readLockHeld_; }

    // ---- state ---------------------------------------------------------------------------------
    int32_t ColumnCount() const { return static_cast<int32_t>(columns_.size()); }
    TKVXFieldLink& Column(int32_t n) { return columns_[static_cast<size_t>(n)]; }
    const std::vector<int32_t>& SelectedColumns() const { return selected_; }
    bool SelectListApplied() const { return selectApplied_; }
    bool IsLeaf() const { return leaf_; }
    bool Materialized() const { return materialized_; }
    // The operator's rows: a leaf's source table or the result table (nil before materialising).
    TKVXPlanTable* ResultTable() const { return result_.get(); }
    TKVXAO* Left() const { return left_.get(); }
    TKVXAO* Right() const { return right_.get(); }
    const std::string& TableName() const { return tableName_; }
    const std::string& Alias() const { return alias_; }
    // The name a qualified column reference must use: the alias when the FROM item has one (the
    // table's own name is then hidden), else the table's name.
    const std::string& KnownAs() const { return alias_.empty() ? tableName_ : alias_; }
    // The name a derived table goes by in the query around it.
    void SetAlias(const std::string& alias) { alias_ = alias; }
    bool NoTemporaryFiles = false;
    // The operator is a derived table's: conditions of the query around it are tested on its
    // rows, never moved to the operators inside it (which may group, limit or drop rows).
    bool DerivedTable = false;

    // The operator's output columns: the selected columns in select-list order once a select
    // list named them, else every visible column (every column of a leaf).
    std::vector<int32_t> ResultColumns() const;

protected:
    friend class TKVXAOJoin;
    friend class TKVXAOUnion;
    friend class TKVXAOGroupBy;

    // NulledByOuterJoin, inline where a result's rows ask it row by row.
    static bool NulledAlongRoute(const TKVXValueRoute& route);

    // Column of a child matched by FindColumnsEx: the columns of this operator linked to it.
    void TranslateChildMatches(TKVXAO* child, const std::vector<int32_t>& childMatches, bool noMark, bool mark,
                               std::vector<int32_t>* found, int32_t& count);
    void AddMatch(int32_t column, bool noMark, bool mark, std::vector<int32_t>* found, int32_t& count);
    // What runs between preparing the children and materialising (join swap, GROUP BY start).
    virtual void BeforeMaterialize() {}
    // What runs right after a child is prepared, before the next one is (a join puts the child in
    // key order here, where preparing the child with its order would have).
    virtual void ChildPrepared(TKVXAO* /*child*/, TKVXAO* /*outerOperator*/, TKVXCursor* /*outerCursor*/) {}
    void Materialize();
    // The ORDER BY the operator still holds (orderNames_ not empty), put on its rows: Prepare's
    // last step.
    void ApplyHeldOrder();
    void CreateResultTable();
    void FillResultTable();
    void FinishResultTable();
    // Puts the table in the ORDER BY's order: through an index (stored, or made for it), or,
    // unless `mayList` is off, with its rows listed and sorted in memory: a leaf read by the
    // operator above it then walks them by record id (see ListOrderBy), the top operator's result
    // is written again in that order (see SortResultRows).
    void ApplyOrderBy(TKVXPlanTable& table, bool mayList = true);
    // The leaf's rows that pass its filter, range and bitmap listed once in the cursor's order
    // and their record ids sorted as the index the order would make walks them, then read by id:
    // only those rows are ordered, where the index would hold every row of the table. False,
    // with nothing changed but the bitmap reset, where the index must be made (a stored or
    // already made one fits, a column of a type compared only there, past the memory limit of
    // join inputs, or on an error, which the index then meets as it would have).
    bool ListOrderBy(TKVXPlanTable& table, const TKVXStringList& names);
    // The record ids of the table's rows (First to the end) in the order the index over `names`
    // with the order's directions and case rules would walk them; false, with `ids` empty, where
    // that index must be made (see ListOrderBy).
    bool ListRowsInOrder(TKVXPlanTable& table, const TKVXStringList& names, std::vector<KVXRecordId>& ids);
    // The top operator's rows (not a leaf's) written again into a result table of the same fields
    // in the order, which its cursor then reads in record order; false, nothing changed, where
    // the index must be made (see ListRowsInOrder; a BLOB, memo or graphic field; an INTO
    // target; DISTINCT).
    bool SortResultRows(const TKVXStringList& names);
    // A result table of these fields: taken from the plan context, or created ("TEMP", or the
    // INTO target where `useTarget`); `lookForKept` false where the caller looked already.
    std::unique_ptr<TKVXPlanTable> MakeResultTable(TKVXFieldDefs& fields, bool useTarget = false,
                                                  bool lookForKept = true);
    void CheckColumn(int32_t column, int32_t code) const;
    // One hidden column per column of `child`, linked to it.
    void LinkChildColumns(TKVXAO* child, const std::vector<int32_t>& childColumns, bool keepDisplayNames);

    TKVXPlanContext* context_ = nullptr;
    bool topLevel_ = false;
    bool leaf_ = false;
    // Set by the constructors of a set operation and of a join: what WalkToSourceField asks at
    // every step, cheaper than a type test (which compares type names when the types differ).
    bool setOperation_ = false;
    bool join_ = false;
    bool grouping_ = false;
    bool prepared_ = false;
    std::unique_ptr<TKVXExpression> filter_;
    int64_t rowLimit_ = -1;
    int64_t firstRow_ = -1;
    bool selectApplied_ = false;
    std::string targetTable_;
    bool targetInMemory_ = false;
    bool targetImmediate_ = false;
    std::string targetDatabase_;
    std::string tableName_;
    std::string alias_;
    bool materialized_ = true;
    std::unique_ptr<TKVXPlanTable> result_;
    std::vector<int32_t> selected_;
    bool leftNull_ = false;
    bool rightNull_ = false;
    bool distinct_ = false;
    std::string distinctText_;
    std::vector<int32_t> distinctColumns_;
    TKVXStringList orderNames_, orderDirections_, orderCases_;
    bool hasComputed_ = false;
    bool readLockHeld_ = false;
    // The grouping above that reads this operator's rows once as they come while the operator
    // materialises, and has it keep only the rows the groups show (see
    // TKVXAOGroupBy::StreamChildRows); nil: every row is written.
    TKVXAOGroupBy* streamedInto_ = nullptr;
    std::vector<TKVXFieldLink> columns_;
    std::unique_ptr<TKVXAO> left_;
    std::unique_ptr<TKVXAO> right_;
    // Projection of the result table: (field name, display name) of the selected columns.
    TKVXStringList projectionNames_, projectionDisplay_;
    // What KeepChildForRerun kept: the leaf, and the columns before materialising rewrote them.
    std::unique_ptr<TKVXAO> keptLeft_;
    std::vector<TKVXFieldLink> rerunColumns_;
    // A kept top projection over one leaf (see KVXKeptColumns.h): the columns as finishing a run
    // into finishedFor_ left them; while finishedSwapped_, the columns the last run started from
    // instead (the finished ones being in columns_), for the next run to take back in one swap.
    std::vector<TKVXFieldLink> finishedColumns_;
    const TKVXPlanTable* finishedFor_ = nullptr;
    bool finishedSwapped_ = false;
    // Whether this operator is a kept projection whose runs finish and restore only the parts
    // noted (the conditions of the part restore in RestoreForRerun).
    bool KeptProjectionOfLeaf() const;
    // FinishResultTable's parts: the columns made to read the result table `result`, and the
    // result's projection, the leaf kept (`keep`) and the children let go of.
    void FinishColumns(TKVXPlanTable* result);
    void FinishProjection(bool keep);
    TKVXStringList rerunOrderNames_, rerunOrderDirections_, rerunOrderCases_;
    // The result's fields and projection as the first run made them from the columns, which
    // every later run restores as they were (noted only where the result was looked for by its
    // shape); the last run's result table, which the next one renews for itself; and whether
    // the columns were just restored (RestoreForRerun) for a run that has not made its result.
    TKVXResultShape rerunShape_;
    bool rerunShapeNoted_ = false;
    // Some of the noted ORDER BY lists (rerunOrderNames_ and the two beside it) hold an item: set
    // with them, by NoteOrderForRerun alone.
    bool rerunOrderNoted_ = false;
    // The number rerunShape_ was given when noted: one per noted shape in the process, never
    // given again (see TKVXPlanContext::RenewResultTable).
    uint64_t rerunShapeStamp_ = 0;
    // Each written column's way to its bytes, as the last run found them, for a kept plan's next
    // run to check instead of finding again (see FillResultTable).
    struct TKVXResultRoutes;
    std::unique_ptr<TKVXResultRoutes> routes_;
    // Whether the ways routes_ keeps still hold for this run's columns, leaf and result table
    // `out`, each made current (its table and field definitions) where it does.
    bool KeptRoutesHold(const TKVXCursor& out);
    std::unique_ptr<TKVXPlanTable> rerunResult_;
    bool rerunning_ = false;
    // The table this run renewed (RerunResultTable), until FinishResultTable looks at it. A
    // renewed table's shown fields are its own in every part and its fields are the noted shape
    // (see TKVXResultTables::Renew), so whether it shows the projection already depends only on
    // that shape and the projection lists, both the same at every run: answered once (-1: not
    // yet, 0: no, 1: yes) and forgotten wherever the lists are made again.
    const TKVXPlanTable* renewedResult_ = nullptr;
    int8_t renewedShowsProjection_ = -1;
    // The next run's result from what the first run noted: renewed, taken or created. False,
    // nothing done, where a switch asks for the result to be made from the columns.
    bool RerunResultTable();
    // Gives the ORDER BY noted by NoteOrderForRerun back. Most kept plans have none, noted or
    // held: answered here, where every rerun asks, without a call.
    void RestoreOrderForRerun() {
        if (!LookAtNotedOrderEveryRun && !rerunOrderNoted_ && orderNames_.empty() && orderDirections_.empty() &&
            orderCases_.empty()) {
            ++EmptyOrdersRestored;
            return;
        }
        RestoreNotedOrder();
    }
    // RestoreOrderForRerun where an ORDER BY was noted or is held (or the lists are looked at).
    void RestoreNotedOrder();
    // A result written in part (see FirstRowsOnly): whether this plan may be; the rows the
    // writing loop stops at (-1: none); whether rows are left; the loop's counts where it
    // stopped; whether it wrote by the ways the last run found; the result cursor's own record
    // buffer, through which the rest is written.
    bool MayFillInPart() const;
    int64_t fillStop_ = -1;
    bool fillPending_ = false;
    int64_t fillRows_ = 0;
    int64_t fillWritten_ = 0;
    bool fillReuse_ = false;
    uint8_t* fillRecord_ = nullptr;
    // Finishes the result with the reader's record buffer and place kept.
    void FinishKeepingReader();
};

// Splits a ";"-separated list (trimmed, empty pieces dropped), keeping the case.
TKVXStringList KVXSplitNames(const std::string& text);
bool KVXSameName(std::string_view a, std::string_view b);
