#pragma once
// The abstract cursor over one table: what belongs to one reader of a table and not to the
// table itself: the record buffer it works on, its position, its current index, range, filters
// and visible fields, and its copies of the table's definitions. The table data navigates,
// filters and updates through these fields; the local engine's cursor implements the virtual
// operations over a table data.
//
// Buffers: a record buffer holds RecordDataSize bytes of record data in the memory layout, then
// at BookmarkOffset (= RecordDataSize) the record's 6-byte KVXRecordId and one bookmark-flag
// byte. A key buffer holds the record data, one byte for the dataset, an exclusive flag (u8) at
// RecordDataSize + 1 and a key field count (i32) at RecordDataSize + 2: KeyBufferSize =
// RecordDataSize + 6 bytes. Every buffer comes from the engine memory manager.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/tables/KVXBaseEngineBitmap.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/tables/KVXBaseExpression.h"
#include "engine/storage/streams/KVXStreams.h"
#include "engine/storage/values/KVXVariant.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {
class Variant;
}
class TKVXBaseSession;
class TKVXIndexPositionCache;
struct TKVXRangeWalk;

// A cursor's own list of field definitions, read by everyone and changed only through the calls
// below, each of which gives the list a new generation: a number taken from one count of the
// whole process, so no list ever has a generation another list had or this list had before. A
// reader that noted a list's generation knows, while the number stays, that neither the list nor
// any definition in it was changed, replaced or dropped since, on this cursor or any other.
// (Items of a list read through here are not for changing: the list hands out its items as it
// holds them, so the one who changes them asks for Change first.)
class TKVXCursorFieldDefs {
public:
    TKVXCursorFieldDefs() noexcept : generation_(NextGeneration()) {}
    TKVXCursorFieldDefs(const TKVXCursorFieldDefs&) = delete;
    TKVXCursorFieldDefs& operator=(const TKVXCursorFieldDefs&) = delete;

    const TKVXFieldDefs* get() const noexcept { return defs_.get(); }
    const TKVXFieldDefs* operator->() const noexcept { return defs_.get(); }
    const TKVXFieldDefs& operator*() const noexcept { return *defs_; }
    explicit operator bool() const noexcept { return defs_ != nullptr; }
    uint64_t Generation() const noexcept { return generation_; }

    // The list to change in place (a new generation even if the caller then leaves it as it is).
    TKVXFieldDefs* Change() noexcept {
        Renew();
        return defs_.get();
    }
    TKVXCursorFieldDefs& operator=(std::unique_ptr<TKVXFieldDefs> defs) noexcept {
        defs_ = std::move(defs);
        Renew();
        return *this;
    }
    void reset() noexcept {
        defs_.reset();
        Renew();
    }
    // The list leaves the cursor (to be kept aside, or handed back later as a new generation).
    std::unique_ptr<TKVXFieldDefs> Take() noexcept {
        Renew();
        return std::move(defs_);
    }

    // Test switch: false makes the readers that trust an unchanged generation compare the
    // definitions again as they did before.
    static inline bool TrustGenerations = true;
    // The generations given out so far (tests see whether a change took one).
    static uint64_t GenerationsGiven() noexcept { return counter_.load(std::memory_order_relaxed); }

private:
    static uint64_t NextGeneration() noexcept { return counter_.fetch_add(1, std::memory_order_relaxed) + 1; }
    void Renew() noexcept { generation_ = NextGeneration(); }

    static inline std::atomic<uint64_t> counter_{0};
    std::unique_ptr<TKVXFieldDefs> defs_;
    uint64_t generation_;
};

// Asked last whether the record in the buffer is visible.
using TKVXFilterCallback = std::function<bool(uint8_t* recordBuffer)>;
// The current index's comparison of a record's key with a key buffer over the leading
// `fieldCount` fields: below 0, 0 or above 0.
using TKVXKeyCompare = std::function<int32_t(const uint8_t* record, const uint8_t* key, int32_t fieldCount)>;

class TKVXCursor {
public:
    // A record buffer's trailer: the record ID and one bookmark-flag byte.
    static constexpr int32_t kRecordTrailerSize = KVXRecordId::Size + 1;
    // A key buffer's trailer: a dataset byte, an exclusive flag and an i32 key field count.
    static constexpr int32_t kKeyTrailerSize = 6;
    // A saved position: Bof, Eof, then the record ID's page (i32) and slot (u16).
    static constexpr int32_t kSavedPositionSize = 8;

    TKVXCursor();
    virtual ~TKVXCursor();
    TKVXCursor(const TKVXCursor&) = delete;
    TKVXCursor& operator=(const TKVXCursor&) = delete;

    bool KeepVisibleFields = false;
    std::string TableName;
    std::string IndexName;
    int32_t IndexId = -1;
    bool ReadOnly = false;
    bool Exclusive = false;
    bool InMemory = false;
    // A table of "TEMP": new records get no column defaults.
    bool Temporary = false;
    TKVXBaseSession* Session = nullptr;
    bool TableOpen = false;
    uint8_t* CurrentRecord = nullptr;
    uint8_t* ScratchRecord = nullptr;
    uint8_t* OldRecord = nullptr;
    // Copies of the table's definitions; none while the cursor is closed.
    std::unique_ptr<TKVXConstraintDefs> ConstraintDefs;
    TKVXCursorFieldDefs FieldDefs;
    // The fields the cursor shows, each a copy of a table field whose TableFieldNo is that
    // field's position in FieldDefs.
    TKVXCursorFieldDefs VisibleFieldDefs;
    std::unique_ptr<TKVXIndexDefs> IndexDefs;
    std::vector<std::unique_ptr<TKVXStream>> BlobStreams;
    std::unique_ptr<TKVXRecordBitmap> FilterBitmap;
    // Made and used by the implementations (the B-tree record index reads and writes it).
    std::shared_ptr<TKVXIndexPositionCache> PositionCache;
    // Made and used by the table data's searches: where the record a search found last lies in
    // the index it walked (KVXScanRequest::Resume).
    std::shared_ptr<TKVXIndexPositionCache> SearchResume;
    // Counts the calls of SetProjection, which remakes VisibleFieldDefs in place: whoever noted
    // the shown fields as they were sees by it whether they may have been remade since.
    uint32_t Projections = 0;
    bool TableLockHeld = false;
    bool DeferredCommit = false;
    // False while the caller places the cursor again itself after each delete (an SQL DELETE
    // goes to each row it chose by its ID): a delete then leaves the cursor before the first
    // record instead of looking for the deleted record's neighbour to stand on.
    bool PlaceAfterDelete = true;
    bool DisableTempFiles = false;
    // Result of the last record operation (KVXCursorResult) and, for -8, the message behind it.
    int32_t LastResult = 0;
    std::string ResultMessage;
    int32_t RecordBufferSize = kRecordTrailerSize;
    int32_t RecordDataSize = 0;
    int32_t KeyBufferSize = kKeyTrailerSize;
    int32_t SearchKeyFieldCount = 0;
    int32_t FirstFieldOffset = 0;
    int32_t BookmarkOffset = 0;
    std::unique_ptr<TKVXBaseExpression> FilterExpression;
    // Given by a query-plan operator; not owned.
    TKVXBaseExpression* SecondFilterExpression = nullptr;
    uint8_t* SearchKey = nullptr;
    // The caller's key buffers; nil for an open end.
    uint8_t* RangeStart = nullptr;
    uint8_t* RangeEnd = nullptr;
    bool RangeStartExclusive = false;
    bool RangeEndExclusive = false;
    int32_t RangeStartFieldCount = 0;
    int32_t RangeEndFieldCount = 0;
    int32_t DistinctFieldCount = 0;
    KVXRecordId CurrentRecordId;
    // The last search over this cursor's filters alone (no range, distinct keys or callback)
    // chose to walk the records in the cursor's order: the filters and index it chose that for.
    // The next step of that search walks on the same way without choosing again. Cleared
    // whenever the filters or the bitmap are reset.
    struct TKVXFilterWalk {
        const void* Filter = nullptr;
        const void* SecondFilter = nullptr;
        int32_t IndexId = -1;
        bool Valid = false;
    } FilterWalk;
    // The last search over this cursor's filters alone walked a range of the cursor's index: its
    // chosen conditions and where it stands in the index (the table data's searches make and
    // read it). Dropped with FilterWalk.
    std::shared_ptr<TKVXRangeWalk> RangeWalk;
    // A range walk that was dropped, made as new (no conditions, position, index or buffer), for
    // the next search to take instead of making one (NewRangeWalk); it holds nothing of a table.
    std::shared_ptr<TKVXRangeWalk> SpareRangeWalk;
    // Test switch: false frees every dropped range walk and makes each anew (the path the spare
    // is compared with).
    static inline bool KeepSpareRangeWalk = true;
    // Searches that took the spare (tests see it used).
    static inline uint64_t SpareRangeWalksTaken = 0;
    // A walk for a search to fill: the spare when there is one, else a new one.
    std::shared_ptr<TKVXRangeWalk> NewRangeWalk();
    // The range walk goes: kept as the spare, made as new, when nothing else holds it.
    void DropRangeWalk() noexcept {
        if (RangeWalk) KeepRangeWalkAsSpare();
    }
    void KeepRangeWalkAsSpare() noexcept;
    bool Bof = false;
    bool Eof = false;
    TKVXFilterCallback FilterCallback;

    // The cursor's change mark. It moves at every call, and at every write of a caller into the
    // cursor's fields, that may leave the cursor other than as a plain walk over its table's rows
    // leaves it: a filter, range, distinct count or filter callback set, an index or its name
    // chosen, definitions loaded, copied or changed, a BLOB stream opened, a lock taken, an edit,
    // post, cancel or delete, a deferred commit begun or ended, an open, close or table
    // operation. Reads in the table's order, appends of gathered rows, a proven load of the
    // definitions and a return to the first row leave it where it is, and so do steps that only
    // take back what was set (a cancelled range or freed streams where there were none).
    // A caller proves something of the cursor once, notes it with the mark where it stands
    // (NoteUntouched), and takes the note back (UntouchedNote) without proving it again while the
    // mark has not moved since.
    void Touch() noexcept { ++touches_; }
    uint64_t Touches() const noexcept { return touches_; }
    // `note` (nil: none) holds as long as the mark stays where it stands now.
    void NoteUntouched(void* note) noexcept {
        untouchedNote_ = note;
        notedAt_ = touches_;
    }
    // The note left by NoteUntouched where the mark has not moved since; nil otherwise.
    void* UntouchedNote() const noexcept { return notedAt_ == touches_ ? untouchedNote_ : nullptr; }

    // ---- virtual operations ------------------------------------------------------------------
    virtual void CreateTable(TKVXFieldDefs* fieldDefs, TKVXIndexDefs* indexDefs, TKVXConstraintDefs* constraintDefs) = 0;
    virtual void DeleteTable() = 0;
    virtual void EmptyTable() = 0;
    virtual void RenameTable(const std::string& newName) = 0;
    virtual void LoadFieldDefs() = 0;
    virtual void OpenTable(TKVXFieldDefs* fieldDefs, TKVXIndexDefs* indexDefs, TKVXConstraintDefs* constraintDefs) = 0;
    virtual void CloseTable() = 0;
    virtual void LockTableData() = 0;
    virtual void UnlockTableData() = 0;
    virtual bool LockTable(uint8_t lockType, int32_t tries, int32_t delayBase) = 0;
    virtual bool UnlockTable(uint8_t lockType, bool onlyIfHeld) = 0;
    // Renames the field in FieldDefs: "Field '%s' not found" (native 30345), "Cannot rename
    // field '%s'. Field '%s' already exists" (native 30346); the new name is cut to 255.
    virtual void RenameField(const std::string& oldName, const std::string& newName);
    virtual TKVXIndexDefs* GetIndexDefs();
    virtual void CreateIndex(const TKVXIndexDef& definition) = 0;
    virtual void DropIndex(const std::string& indexName) = 0;
    virtual void DropAllIndexes() = 0;
    virtual std::string CreateTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                             const TKVXStringList& cases) = 0;
    // Every null bit set, field bytes zero, then (unless Temporary) the defaults when asked.
    virtual void InitRecordBuffer(uint8_t* buffer, bool applyDefaults) = 0;
    // Frees through the engine memory manager and clears the reference.
    virtual void FreeRecordBuffer(uint8_t*& buffer);
    virtual int64_t GetRecordCount() = 0;
    virtual KVXRecordResult GetRecord(KVXRecordMode mode) = 0;
    virtual void GotoRecordNo(int64_t recordNo) = 0;
    virtual int64_t GetRecordNo() = 0;
    virtual void First() = 0;
    virtual void Last() = 0;
    virtual void BeginInsert() = 0;
    virtual void Edit() = 0;
    virtual void Cancel(bool wasInserting) = 0;
    virtual void Post(bool isInsert) = 0;
    virtual void Delete() = 0;
    virtual void UseTemporaryIndex(const TKVXStringList& fieldNames, const TKVXStringList& directions,
                                   const TKVXStringList& cases) = 0;
    virtual void SetFilter(const std::string& filterText, bool caseInsensitive, bool partialCompare) = 0;
    virtual void ClearFilter() = 0;
    virtual bool FindByExpression(const std::string& fieldNames, const fw::Variant& keyValues, bool caseInsensitive,
                                  bool partialKey) = 0;
    virtual bool FindKey(bool nearest) = 0;
    virtual bool LocateValue(const std::string& fieldName, uint8_t comparison, const TKVXVariant& value) = 0;
    virtual TKVXStream* OpenBlob(bool inserting, bool editing, uint8_t mode, int32_t fieldNo) = 0;
    virtual void CloseBlob(int32_t fieldNo) = 0;
    // Closes that one stream of the cursor (as CloseBlob closes each of its field's): other
    // streams of the same field, held open by someone else, stay open.
    virtual void CloseBlobStream(TKVXStream* stream) = 0;
    virtual void FreeBlobStreams(bool writingOnly) = 0;
    virtual int64_t LastAutoincValue(int32_t fieldNo) = 0;
    virtual void BeginDeferredCommit() = 0;
    virtual void CommitDeferred() = 0;
    virtual void RollbackDeferred() = 0;
    virtual bool CheckConstraints(bool isInsert) = 0;
    // Stores CurrentRecord as a new record of a table that only gathers rows (a statement's
    // result in "TEMP" without index, BLOB field or filter) without the steps of a Post, which
    // such a table does not need; the record id becomes current as after a Post. False, with
    // nothing stored, where that does not apply: the caller then posts.
    virtual bool AppendGatheredRecord() { return false; }
    // Rooms for the next rows of the same kind of table, each `recordSize` bytes, that the caller
    // writes whole (null bitmap, every field, a null field's bytes zero) as the record a Post
    // would store: the first and, in `count`, how many follow one another. Nil and count 0 where
    // the next row must go through AppendGatheredRecord or a Post.
    virtual uint8_t* GatherRooms(int32_t& count, int32_t& recordSize) {
        count = 0;
        recordSize = 0;
        return nullptr;
    }
    // Keeps the first `count` rows written into the rooms GatherRooms gave; CurrentRecord, the
    // record id and the result are then as AppendGatheredRecord leaves them after the last one,
    // whose room is `last`.
    virtual void KeepGatheredRows(int32_t /*count*/, const uint8_t* /*last*/) {}

    // ---- operations of the base --------------------------------------------------------------
    // IndexId becomes the ObjectId of the index of that name in IndexDefs, or -1.
    void SetIndexName(const std::string& name);
    // RecordDataSize and everything derived from it: the record and key buffer sizes and the
    // bookmark offset; FirstFieldOffset is the null bitmap's size.
    void SetRecordSizes(int32_t recordDataSize, int32_t firstFieldOffset);

    // Visible field `fieldNo` of the record buffer into a framework buffer; false when null.
    // "Invalid field number - FieldNo = %d, FieldCount = %d" (native 10005).
    bool GetFieldData(int32_t fieldNo, void* frameworkBuffer, const uint8_t* recordBuffer) const;
    // (native 10006) A nil buffer or an empty text stores null.
    void SetFieldData(int32_t fieldNo, const void* frameworkBuffer, uint8_t* recordBuffer) const;
    // The field of CurrentRecord as a value; null when its null bit is set. With table numbering
    // the number counts FieldDefs (out of range: native 20191), else VisibleFieldDefs (10317).
    void GetFieldValue(TKVXVariant& value, int32_t fieldNo, bool tableNumbering) const;
    // A null value only sets the null bit; any other is converted to the field's type and must
    // fit it ("Buffer size exceeded", native 20056). Range codes 20192 (table numbering) and
    // 20193 (visible numbering). A nil record buffer means CurrentRecord.
    void SetFieldValue(TKVXVariant& value, int32_t fieldNo, uint8_t* recordBuffer, bool tableNumbering) const;
    // SetFieldValue of the table field numbered `tableFieldNo`, whose definition in FieldDefs
    // the caller has at hand (every value of an inserted row would otherwise look it up twice).
    void SetTableFieldValue(TKVXVariant& value, const TKVXFieldDef& field, int32_t tableFieldNo,
                            uint8_t* recordBuffer) const;

    // A zero-filled buffer of RecordBufferSize bytes.
    uint8_t* NewRecordBuffer() const;
    // A buffer of KeyBufferSize bytes, not initialised.
    uint8_t* NewKeyBuffer() const;
    // Zero-fills KeyBufferSize bytes and marks every field null (the null bitmap set).
    void InitKeyBuffer(uint8_t* buffer);
    // The bytes of a key buffer's null bitmap that InitKeyBuffer sets.
    int32_t KeyNullBitmapSize() const;
    // Fills a key buffer of `size` bytes as InitKeyBuffer does, its first `bitmap` bytes set
    // (for a caller that set the buffer up from a cursor's sizes noted earlier).
    static void FillNewKeyBuffer(uint8_t* buffer, int32_t size, int32_t bitmap);

    uint8_t* SavePosition() const;
    // The same into kSavedPositionSize bytes of the caller's.
    void SavePositionTo(uint8_t* saved) const;
    void RestorePosition(const uint8_t* saved);
    void FreePosition(uint8_t*& saved) const;

    void ResetRecordBitmap();
    // CancelRange's whole step.
    void CancelSetRange();
    // "Error - different lists length. L1 = %d, L2 = %d" (native 10321), "No fields were
    // specified while setting projection" (10322), "Cannot find field %s" (10323). A result name
    // already shown gets "_1", "_2", ... appended.
    void SetProjection(const TKVXStringList& fieldNames, const TKVXStringList& resultNames);
    void SetRange(uint8_t* startKey, uint8_t* endKey, bool endExclusive, bool startExclusive, int32_t endFieldCount,
                  int32_t startFieldCount);
    // Every open of a dataset takes back a range mostly never set: in line, where no range, walk
    // or bitmap bits are there, only the filter walk's note is dropped (what the whole step
    // leaves of such a cursor).
    void CancelRange() {
        if (CancelsBareRangeInLine && !RangeStart && !RangeEnd && !RangeWalk &&
            (!FilterBitmap || FilterBitmap->RecordBitmapBare())) {
            FilterWalk = {};
            return;
        }
        CancelSetRange();
    }
    // Test switch: false takes every range back through the whole step, as before a cursor with
    // nothing set was passed over in line.
    static inline bool CancelsBareRangeInLine = true;
    // The second filter; bound to this cursor when not nil (a previous one is not freed).
    void SetFilterExpression(TKVXBaseExpression* expression, TKVXAO* planOperator, TKVXCursor* otherCursor);

    // CurrentRecord against the range, with the current index's key comparison: the start
    // passes when the comparison is > 0 (exclusive) or >= 0 (inclusive), the end when it is < 0
    // (exclusive) or <= 0; an open end passes.
    bool RecordInRange(const TKVXKeyCompare& compareRecordKeys) const;

    bool CursorHasIndex() const { return IndexId != -1; }
    bool CursorHasDistinct() const { return DistinctFieldCount > 0; }
    bool CursorHasFilter() const {
        return FilterExpression != nullptr || SecondFilterExpression != nullptr || static_cast<bool>(FilterCallback);
    }
    bool CursorHasRangeSet() const { return RangeStart != nullptr || RangeEnd != nullptr; }
    // Asked at every record change and read of a plain cursor: always in line.
    [[gnu::always_inline]] bool CursorIsRestricted() const {
        return CursorHasFilter() || CursorHasRangeSet() || CursorHasDistinct();
    }

private:
    uint64_t touches_ = 0;
    uint64_t notedAt_ = 0;
    void* untouchedNote_ = nullptr;
    const TKVXFieldDef* TableFieldFor(int32_t fieldNo, bool tableNumbering, int32_t tableCode, int32_t visibleCode,
                                      int32_t& tableFieldNo) const;
};
