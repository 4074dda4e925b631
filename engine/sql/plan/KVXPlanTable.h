#pragma once
// The tables a query plan reads and writes: a source table opened on its database, or a result
// table that an operator creates in "TEMP" (or an INTO target) and fills with its rows. Both are
// one engine cursor with its own record buffer, read forward from the first row and positioned
// again by record id. Where the tables come from is the caller's: the plan asks its context for
// cursors, so the plan layer needs no session or component of its own.
//
// A table's rows can also be put in an order in memory: their record ids listed once and sorted
// as an index over the order's columns would walk them, then visited by id (see ListInOrder and
// WalkRecordIds).
//
// Invariants:
// - The cursor's CurrentRecord and OldRecord are this object's buffers while the table is open.
// - A table this object created in "TEMP" is deleted when it goes (errors ignored), so a plan
//   never leaves a temporary table behind, also when it fails midway. A result table the plan
//   context keeps for a later statement is emptied first, and goes when the context lets it go.
// - While record ids are walked, First and Next visit exactly those rows, in their listed order.
#include "engine/storage/tables/KVXBaseCursor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Native codes of the plan layer's own refusals.
// A set operation that compares rows over a column of a type that has no order.
constexpr int32_t kKVXErrSetOperationColumnType = 30496;
// A row the result table refused.
constexpr int32_t kKVXErrResultRowRefused = 30497;

class TKVXPlanTable;
class TKVXBaseSession;

// A field of a result table as the table is made of it: name, field type and size, one for one
// with the field definitions the table would be created with (the shape of a result).
struct TKVXResultField {
    std::string Name;
    KVXFieldType FieldType = kftNone;
    int32_t Size = 0;
};
using TKVXResultShape = std::vector<TKVXResultField>;

// Where a plan gets its cursors: a closed cursor on the named table of the named database
// ("TEMP" for result tables), session and table name set. A database component, a query or a
// test implements it.
class TKVXPlanContext {
public:
    virtual ~TKVXPlanContext() = default;
    virtual std::unique_ptr<TKVXCursor> NewCursor(const std::string& databaseName, const std::string& tableName,
                                                  bool inMemory) = 0;
    virtual bool TableExists(const std::string& databaseName, const std::string& tableName, bool inMemory) = 0;
    // A result table in "TEMP" that an earlier statement was done with, of exactly these fields
    // and this temporary-files setting, open, emptied and as Create left it; nil when there is
    // none (the caller then creates one). The default keeps none.
    virtual std::unique_ptr<TKVXPlanTable> TakeResultTable(const TKVXFieldDefs& fields, bool disableTempFiles);
    // The same by the fields' shape, before any definition is made for them. The default keeps none.
    virtual std::unique_ptr<TKVXPlanTable> TakeResultTableOfShape(const TKVXResultShape& shape, bool disableTempFiles);
    // A result table in "TEMP" whose operator is done with it: kept for TakeResultTable where it
    // can be made as new, deleted otherwise. Never raises. The default deletes it.
    virtual void GiveResultTable(std::unique_ptr<TKVXPlanTable> table) noexcept;
    // A result table TakeResultTableOfShape or a create gave, which its operator takes again for
    // the next run of the same plan, of this shape and temporary-files setting: true with the
    // table emptied and as Create left it, where it can be kept (as GiveResultTable would keep it
    // and TakeResultTableOfShape would give it back); otherwise false with `table` nil, the table
    // gone as GiveResultTable would leave it. Never raises. The default gives it back.
    // `shapeStamp` (0: none) names `shape` for good: a number its plan took for it alone, never
    // given to another shape; a table found of that shape before, whose definitions are proven
    // unchanged since, need not be compared with it again.
    virtual bool RenewResultTable(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape& shape,
                                  bool disableTempFiles, uint64_t shapeStamp) noexcept;
    // A cursor NewCursor gave, its table still open, that a plan table is done with: the context
    // may take it (leaving `cursor` nil) to close it and keep it for a later NewCursor of the
    // same table; a cursor left in place is closed and freed by its plan table as usual. Never
    // raises. The default takes none.
    virtual void GiveCursor(std::unique_ptr<TKVXCursor>& cursor) noexcept;
    // A cursor NewCursor gave, its table still open, that a kept plan holds on to for its next
    // run on the same table: closed as GiveCursor closes a cursor it keeps, true; false where it
    // cannot be (the cursor is then closed and freed as usual). Never raises. The default keeps none.
    virtual bool CloseCursorToKeep(TKVXCursor& cursor) noexcept;
    // A cursor CloseCursorToKeep closed, made what NewCursor gives for this table of this
    // database (as a cursor taken out of the session's kept ones is made): true; false where it
    // cannot be (its session is not this database's connected one), the cursor to be freed.
    // Never raises. The default makes none.
    virtual bool ReadyKeptCursor(TKVXCursor& cursor, const std::string& databaseName, bool inMemory) noexcept;
    // The connected session the cursors NewCursor gives for this database work in (nil: none),
    // which alone may take back a cursor a plan kept open (TKVXPlanTable::ResumeKeptOpen). Never
    // raises. The default knows none.
    virtual const TKVXBaseSession* SessionOf(const std::string& databaseName, bool inMemory) noexcept;
};

// Texts made of digits and letters of one case only (a digit fits both classes): two texts of
// one such class compare in the collation as their bytes do, digits before letters, letters in
// alphabet order, a prefix first, so such keys (document and product numbers) are sorted by their
// bytes. The class (a mask; 0: compare through the collation) and the text's length.
uint8_t KVXTextByteClass(const TKVXVariant& v, uint32_t& length);
// The same of a stored text's bytes, up to `size` or a zero byte. Where the class is 0, `length`
// counts only the bytes looked at.
inline uint8_t KVXTextBytesClass(const uint8_t* bytes, uint32_t size, uint32_t& length) {
    constexpr uint8_t kDigitsAndUpper = 1, kDigitsAndLower = 2;
    uint8_t mask = kDigitsAndUpper | kDigitsAndLower;
    length = 0;
    while (length < size && bytes[length] != 0 && mask) {
        const uint8_t c = bytes[length++];
        if (c >= '0' && c <= '9') continue;
        if (c >= 'A' && c <= 'Z') mask &= kDigitsAndUpper;
        else if (c >= 'a' && c <= 'z') mask &= kDigitsAndLower;
        else mask = 0;
    }
    return mask;
}
// The whole number a value of type SmallInt, Integer, Date, Time or LargeInt holds (the value not
// null); false for a value of another type.
bool KVXWholeNumberOf(const TKVXVariant& v, int64_t& x);

// One column of an order kept in memory, as an index column orders: its direction and case rule.
struct TKVXOrderColumn {
    bool Descending = false;
    bool CaseBlind = false;
    // The column may hold texts: each value keeps its text class, so that texts of one class
    // compare by their bytes (off: every pair is compared through the collation, as the index
    // would; the listing then needs less memory per row).
    bool Text = true;
};
// Column `column`'s value of the current row of a listed table.
using TKVXOrderValueReader = std::function<void(size_t column, TKVXVariant& value)>;

class TKVXPlanTable {
public:
    TKVXPlanTable(std::unique_ptr<TKVXCursor> cursor, std::string databaseName, bool inMemory);
    ~TKVXPlanTable();
    TKVXPlanTable(const TKVXPlanTable&) = delete;
    TKVXPlanTable& operator=(const TKVXPlanTable&) = delete;

    TKVXCursor& Cursor() { return *cursor_; }
    const std::string& DatabaseName() const { return databaseName_; }
    const std::string& TableName() const { return cursor_->TableName; }
    bool InMemory() const { return inMemory_; }
    // The table was created here in "TEMP" and is deleted with this object.
    bool DropOnClose = false;
    // A result table its operator gives back to the plan context when done with it (a result in
    // "TEMP" that a later statement may take again).
    bool GiveBack = false;
    // The context whose NewCursor made the cursor, offered it when this object goes (see
    // TKVXPlanContext::GiveCursor); nil: the cursor is closed and freed here. A table this object
    // created (DropOnClose) is never offered. The context must outlive this object.
    TKVXPlanContext* CursorHome = nullptr;

    // Creates the table with these definitions (the cursor closed), then opens it (no row shown
    // until First).
    void Create(TKVXFieldDefs& fields, TKVXIndexDefs& indexes);
    // Opens the table (the cursor's own error when it cannot) and goes to the first row; without
    // `goFirst` it shows no row until First (a table about to be filtered, or only appended to,
    // needs no read).
    void Open(bool goFirst = true);
    bool IsOpen() const { return cursor_->TableOpen; }

    // The first and next row: in the cursor's order, or the next record id walked.
    void First();
    // First, noting besides whether its row was found by a look-up that noted it alone, for
    // EndAtNotedRow (asked only by a walk that would take that shortcut).
    void FirstNotingLoneRow();
    void Next();
    // Ends the walk as Next would where FirstNotingLoneRow found its row by a look-up that noted
    // it alone (KVXUniqueMatchStep::Noted); false, nothing done, otherwise. Asked only right after
    // FirstNotingLoneRow, by a caller that vouches that nothing since moved the cursor, changed
    // its filters, bitmap, index, range or distinct count, or changed the table.
    bool EndAtNotedRow();
    bool Eof() const { return eof_; }
    // The table shows no row at all (both ends at once).
    bool Empty() const { return empty_; }
    int64_t RecordCount() { return cursor_->GetRecordCount(); }
    KVXRecordId RecordId() const { return cursor_->CurrentRecordId; }
    // Back on a row seen before (its id).
    void GotoRecord(const KVXRecordId& id);
    // Back on a row seen before from a copy of its record as it was read then (the cursor's
    // RecordBufferSize bytes), not read again: for a reader whose read lock on the table has been
    // held since that read, so that the stored record is still the copy.
    // Requires: the table open; `record` made by this cursor's read of row `id`.
    void StandOnCopy(const KVXRecordId& id, const uint8_t* record);
    // Back on a row seen before that passed the cursor's filters when it was read, read again by
    // its id without testing them again: for a reader whose read lock on the table has been held
    // since, so that the row still passes them (as StandOnCopy takes a copy as it is). A cursor
    // with a filter callback (a dataset's) tests it as GotoRecord does.
    void GotoPassedRecord(const KVXRecordId& id);
    // Past the last row again (after a GotoRecord), as Next left it.
    void SetAtEnd() { eof_ = true; }
    // No row shown and none being appended, as right after Create (a result table taken again
    // once its table was emptied).
    // Closes the cursor of a source table (see TKVXPlanContext::CloseCursorToKeep) so that this
    // object, kept by a plan for its next run, can be opened again (ReadyKept, then Open): true,
    // no row shown and no record ids walked; false where the cursor cannot be kept (the object is
    // then freed as usual). Never raises.
    bool CloseToKeep() noexcept;
    // A table CloseToKeep closed, its cursor made as NewCursor makes one (the caller sets its own
    // settings again and opens it); false where it cannot be, the object to be freed. Never raises.
    bool ReadyKept() noexcept;
    // Leaves the table open for the next run of its statement inside a transaction (see
    // KVXOpenKeptCursors.h): true, no row shown and no record ids walked, the cursor kept open;
    // false where it cannot be (the caller closes it as usual). Never raises.
    bool KeepOpen() noexcept;
    // A table KeepOpen kept, taken back for a run in `session`: 1 when still open (ready for the
    // run as Open(false) leaves a table), 0 when closed meanwhile as CloseToKeep closes (ReadyKept
    // and Open may take it up), -1 when it is to be freed. Never raises.
    int32_t ResumeKeptOpen(const TKVXBaseSession* session) noexcept;
    // ResumeKeptOpen for a statement that takes the table's read lock right after: 2 when still
    // open with the read lock taken up (see KVXOpenKeptCursorHooks::ResumeWithParkedRead).
    int32_t ResumeKeptOpenWithRead(const TKVXBaseSession* session) noexcept;
    void Restart() {
        noted_ = false;
        eof_ = true;
        empty_ = true;
        appending_ = false;
    }

    // Field fieldNo (table numbering) of the current row; a BLOB, graphic or memo field gives its
    // bytes.
    void GetValue(TKVXVariant& value, int32_t fieldNo);
    int32_t FieldCount() const { return cursor_->FieldDefs ? cursor_->FieldDefs->Count() : 0; }

    // A new row: the values set with SetValue go in at Post; Post returns false (and cancels)
    // when `checkConstraints` is on and a unique index already holds the row's key. SetValue
    // writes into the row being appended, or else into the row the cursor is editing; a BLOB,
    // graphic or memo field gets a copy of the value's bytes of its own.
    void BeginAppend();
    // The same for a row that starts from the columns' defaults (a row a statement inserts): the
    // record buffer made empty and the defaults applied in one pass.
    void BeginAppendWithDefaults();
    // The same where the record buffer holds zeros in every byte (a renewed result table's, see
    // TKVXResultTables::Renew, before anything wrote into it): only the null bits to set.
    void BeginAppendOnCleared();
    void SetValue(TKVXVariant& value, int32_t fieldNo);
    // SetValue refuses an integer outside its column's range (statements that write rows);
    // off, the value is stored as the cursor converts it (result tables).
    bool CheckRanges = false;
    bool Post(bool checkConstraints);
    // The row being appended stored without a Post where the table only gathers rows (see
    // TKVXCursor::AppendGatheredRecord); false, the row still being appended, where the caller
    // must post it.
    bool AppendGathered();

    // A temporary index over the ";"-free lists, made the current index; the next First uses it.
    void OrderBy(const TKVXStringList& names, const TKVXStringList& directions, const TKVXStringList& cases);
    bool HasIndex() const { return cursor_->CursorHasIndex(); }
    // The index OrderBy would walk rather than make a temporary one: a stored index of exactly
    // these columns on a cursor that reads every record (`exact`), or an index of the table
    // (stored, or temporary of this session) that starts with them; nil when it would make one.
    const TKVXIndexDef* IndexForOrder(const TKVXStringList& names, const TKVXStringList& directions,
                                      const TKVXStringList& cases, bool& exact) const;
    // Whether `index` has just these columns, each with this direction and case rule: its walk
    // breaks ties by record id, as ListInOrder does.
    static bool IndexHasJustColumns(const TKVXIndexDef& index, const TKVXStringList& names,
                                    const TKVXStringList& directions, const TKVXStringList& cases);

    // Reads the rows from First to the end and sorts their record ids into the order an index over
    // `columns` walks them: column by column (a null before every value, texts in the collation,
    // each column with its direction and case rule), then by record id. `read` gives a column's
    // value of the row the table stands on. False, with `ids` empty, once the listed values would
    // pass `memoryLimit` bytes (estimated: per row its record id, its place in the sort, its
    // values, their bytes past a value's own space, and the text key of each text column); an
    // error of the walk or of `read` propagates. `onlyFoundThroughIndex`: false also when the
    // first row was not found along a range of an index (the filter walks the table).
    // `maySpill`: past `memoryLimit` the rows listed so far are sorted and written to a temporary
    // file as a run, and the runs merged at the end (see TKVXSpilledRuns), instead of giving up;
    // a refusal of the file then raises. `places` (where given): each listed row's place among the
    // rows as they were read (0 for the first).
    bool ListInOrder(const std::vector<TKVXOrderColumn>& columns, const TKVXOrderValueReader& read,
                     size_t memoryLimit, std::vector<KVXRecordId>& ids, bool onlyFoundThroughIndex = false,
                     bool maySpill = false, std::vector<uint32_t>* places = nullptr);
    // From now on First and Next visit these rows in this order, each by its record id.
    void WalkRecordIds(std::vector<KVXRecordId> ids);
    bool WalksRecordIds() const { return walkIds_; }

private:
    // A resume's answer, the table made ready for the run when it is still open.
    int32_t Resumed(int32_t resumed) noexcept;
    // First's work; `noteLoneRow` as FirstNotingLoneRow.
    void FirstRow(bool noteLoneRow);
    std::unique_ptr<TKVXCursor> cursor_;
    std::string databaseName_;
    bool inMemory_ = false;
    bool eof_ = true;
    bool empty_ = true;
    // A row is being appended (BeginAppend until Post or a move).
    bool appending_ = false;
    // FirstNotingLoneRow found its look-up noted its row alone (KVXUniqueMatchStep::Noted); read
    // by EndAtNotedRow alone, right after it (a later First or Next leaves it as it is).
    bool noted_ = false;
    // First and Next go through ids_ (at_: the row shown).
    bool walkIds_ = false;
    std::vector<KVXRecordId> ids_;
    size_t at_ = 0;
};
