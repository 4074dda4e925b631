// The operations the cursor base implements itself.
#include "engine/storage/tables/KVXBaseCursor.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"
#include "engine/storage/tables/KVXRangeWalkAsNew.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"

#include <algorithm>
#include <cstring>

// Implements what a cursor does by itself, without its table's data: its position, range, index
// choice, second filter, projection, key and record buffers, and the reading and writing of field
// values. Two pieces of shared state tie the methods together: the change mark moved by Touch,
// which voids a caller's note about the cursor, and the remembered walks and record bitmap, which
// hold results for the filters and range they were made under. Setters therefore move the mark and
// drop the remembered walks. Field access goes from a visible number through TableFieldNo to the
// table's own definition, which gives the offset and size in the record.
KVXOpenKeptCursorHooks KVXOpenKept;
std::atomic<int32_t> KVXOpenKeptCount{0};

namespace {

constexpr const char* kInvalidFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";

// A closed cursor has no definitions; counting them as 0 makes every field number fail the
// callers' range check before the missing list is dereferenced.
int32_t CountOf(const TKVXCursorFieldDefs& defs) { return defs ? defs->Count() : 0; }

// The bytes of a non-null text value up to and with its terminator (its whole size when it has
// none within it).
int32_t TextBytes(const TKVXVariant& value) {
    // Wide text is searched two bytes at a time, since a single zero byte is an ordinary half of
    // many characters. "ab" followed by its terminator gives 2 * (2 + 1) = 6 bytes.
    if (value.IsWideString()) {
        const int32_t units = value.Size / 2;
        for (int32_t i = 0; i < units; ++i) {
            // Copied out rather than read through a char16_t pointer, because the byte buffer need
            // not be aligned for one.
            char16_t c;
            std::memcpy(&c, value.Buffer + 2 * i, 2);
            if (c == 0) return 2 * (i + 1);
        }
        return value.Size;
    }
    const void* end = std::memchr(value.Buffer, 0, static_cast<size_t>(value.Size));
    return end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - value.Buffer) + 1 : value.Size;
}

} // namespace

// Puts a used walk into the state NewRangeWalk's callers get from a freshly made one, so a spare
// carries nothing from its earlier search. The "unset" values differ between members (-1, -2,
// null, false), so zeroing them all alike would not do.
void KVXMakeRangeWalkAsNew(TKVXRangeWalk& walk) {
    // A member added to the walk must be made as new here too.
    static_assert(sizeof(TKVXRangeWalk) == 152, "every member of the range walk is made as new below");
    if (!walk.Conditions.Items.empty()) {
        // Swapping into a local releases the list's storage at the end of the block; clearing it
        // in place could keep the capacity for as long as the spare lives.
        TKVXScanSearchConditionArray gone;
        gone.Items.swap(walk.Conditions.Items);
    }
    walk.First = -1;
    walk.Second = -1;
    walk.Position.reset();
    walk.Index = nullptr;
    walk.Filter = nullptr;
    walk.SecondFilter = nullptr;
    walk.Bitmap = nullptr;
    walk.IndexId = -1;
    walk.DistinctFieldCount = 0;
    walk.ChangeCounter = 0;
    walk.RecordId = KVXRecordId();
    walk.Forward = true;
    walk.UniqueMatch = false;
    walk.NotedAlone = false;
    walk.UniqueIndexId = -1;
    walk.UniqueIndex = nullptr;
    walk.KeptConditions = false;
    walk.ScanBuffer.reset();
    walk.ScanBufferSize = 0;
    walk.BoundRecord = nullptr;
    walk.ReadsRecords = -1;
    walk.MovesNodes = -1;
    walk.LoneTest = -2;
    walk.EntriesPerPage = -1;
}

TKVXCursor::TKVXCursor() = default;

TKVXCursor::~TKVXCursor() = default;

std::shared_ptr<TKVXRangeWalk> TKVXCursor::NewRangeWalk() {
    if (SpareRangeWalk && KeepSpareRangeWalk) {
        ++SpareRangeWalksTaken;
        // Moving from the shared pointer leaves SpareRangeWalk empty, so one spare is never handed
        // out twice.
        return std::move(SpareRangeWalk);
    }
    return std::make_shared<TKVXRangeWalk>();
}

// Ends with RangeWalk empty on both paths. A walk is recycled only when this cursor is its sole
// owner, since making it as new would otherwise change it under the other holder; a second spare
// is not kept.
void TKVXCursor::KeepRangeWalkAsSpare() noexcept {
    // Shared with someone else, or not to be kept: it goes as before.
    if (!KeepSpareRangeWalk || SpareRangeWalk || RangeWalk.use_count() != 1) {
        RangeWalk.reset();
        return;
    }
    // Its conditions, position and buffer go now, as they would with the walk.
    KVXMakeRangeWalkAsNew(*RangeWalk);
    SpareRangeWalk = std::move(RangeWalk);
}

// Both names are checked before the mark moves, so a refused rename leaves the cursor and its
// notes untouched. Renaming a field to the name it already has is refused too, because the lookup
// of the new name finds the field itself.
void TKVXCursor::RenameField(const std::string& oldName, const std::string& newName) {
    const TKVXFieldDef* found = FieldDefs ? FieldDefs->FindByName(oldName) : nullptr;
    if (!found) RaiseKVX(30345, "Field '%s' not found", {oldName});
    if (FieldDefs->FindByName(newName))
        RaiseKVX(30346, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
    Touch();
    // The field is looked up again through Change, which gives the list a new generation; writing
    // through the earlier read-only pointer would leave readers trusting the old one.
    FieldDefs.Change()->FindByName(oldName)->Name = newName.substr(0, kKVXMaxNameLength);
}

TKVXIndexDefs* TKVXCursor::GetIndexDefs() {
    // The caller may change the definitions it is given.
    Touch();
    return IndexDefs.get();
}

void TKVXCursor::FreeRecordBuffer(uint8_t*& buffer) { EngineMemoryManager().FreeAndNilMem(buffer); }

// An unknown name is not an error: it stays in IndexName while IndexId becomes -1, which
// CursorHasIndex reports as no index.
void TKVXCursor::SetIndexName(const std::string& name) {
    Touch();
    IndexName = name;
    const TKVXIndexDef* index = IndexDefs ? IndexDefs->FindByName(name) : nullptr;
    IndexId = index ? index->ObjectId : -1;
}

// With 100 bytes of record data, a record buffer is 100 + 7 = 107 bytes, a key buffer 100 + 6 =
// 106, and the record ID starts at offset 100. Buffers allocated before a change of sizes keep
// their old length, so they must not be used with the new ones.
void TKVXCursor::SetRecordSizes(int32_t recordDataSize, int32_t firstFieldOffset) {
    RecordDataSize = recordDataSize;
    FirstFieldOffset = firstFieldOffset;
    RecordBufferSize = recordDataSize + kRecordTrailerSize;
    KeyBufferSize = recordDataSize + kKeyTrailerSize;
    BookmarkOffset = recordDataSize;
}

// The caller counts the fields as shown, while the record is laid out by the table's fields, so
// the number is translated before the record is read.
bool TKVXCursor::GetFieldData(int32_t fieldNo, void* frameworkBuffer, const uint8_t* recordBuffer) const {
    const int32_t count = CountOf(VisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count) RaiseKVX(10005, kInvalidFieldNo, {fieldNo, count});
    const int32_t tableFieldNo = VisibleFieldDefs->Items(fieldNo)->TableFieldNo;
    return GetRecordFieldData(tableFieldNo, *FieldDefs, frameworkBuffer, recordBuffer);
}

void TKVXCursor::SetFieldData(int32_t fieldNo, const void* frameworkBuffer, uint8_t* recordBuffer) const {
    const int32_t count = CountOf(VisibleFieldDefs);
    if (fieldNo < 0 || fieldNo >= count) RaiseKVX(10006, kInvalidFieldNo, {fieldNo, count});
    const int32_t tableFieldNo = VisibleFieldDefs->Items(fieldNo)->TableFieldNo;
    SetRecordFieldData(tableFieldNo, *FieldDefs, frameworkBuffer, recordBuffer);
}

// Resolves a field number in either numbering, giving the definition as the result and its
// position in FieldDefs through tableFieldNo, which the null bitmap is indexed by. The two codes
// let each caller report its own error number.
const TKVXFieldDef* TKVXCursor::TableFieldFor(int32_t fieldNo, bool tableNumbering, int32_t tableCode,
                                              int32_t visibleCode, int32_t& tableFieldNo) const {
    if (tableNumbering) {
        const int32_t count = CountOf(FieldDefs);
        if (fieldNo < 0 || fieldNo >= count) RaiseKVX(tableCode, kInvalidFieldNo, {fieldNo, count});
        tableFieldNo = fieldNo;
    } else {
        const int32_t count = CountOf(VisibleFieldDefs);
        if (fieldNo < 0 || fieldNo >= count) RaiseKVX(visibleCode, kInvalidFieldNo, {fieldNo, count});
        tableFieldNo = VisibleFieldDefs->Items(fieldNo)->TableFieldNo;
        // A visible field always shows a table field; a damaged mapping is caught here.
        const int32_t tableCount = CountOf(FieldDefs);
        if (tableFieldNo < 0 || tableFieldNo >= tableCount)
            RaiseKVX(visibleCode, kInvalidFieldNo, {tableFieldNo, tableCount});
    }
    return FieldDefs->Items(tableFieldNo);
}

void TKVXCursor::GetFieldValue(TKVXVariant& value, int32_t fieldNo, bool tableNumbering) const {
    int32_t tableFieldNo = 0;
    const TKVXFieldDef* field = TableFieldFor(fieldNo, tableNumbering, 20191, 10317, tableFieldNo);
    if (!CurrentRecord) RaiseKVX(10003, "Nil pointer occured");
    // The null bit decides alone: the field's bytes may still hold an earlier value, as
    // SetTableFieldValue leaves them in place when it stores a null.
    if (RecordFieldIsNull(CurrentRecord, tableFieldNo)) {
        value.SetNull(field->BaseType);
        return;
    }
    value.SetBuffer(CurrentRecord + field->MemOffset, field->MemDataSize, field->BaseType, true);
}

void TKVXCursor::SetFieldValue(TKVXVariant& value, int32_t fieldNo, uint8_t* recordBuffer, bool tableNumbering) const {
    int32_t tableFieldNo = 0;
    const TKVXFieldDef* field = TableFieldFor(fieldNo, tableNumbering, 20192, 20193, tableFieldNo);
    SetTableFieldValue(value, *field, tableFieldNo, recordBuffer);
}

// The conversion happens in the caller's value itself, which therefore comes back with the field's
// type.
void TKVXCursor::SetTableFieldValue(TKVXVariant& value, const TKVXFieldDef& field, int32_t tableFieldNo,
                                    uint8_t* recordBuffer) const {
    uint8_t* record = recordBuffer ? recordBuffer : CurrentRecord;
    if (!record) RaiseKVX(10003, "Nil pointer occured");
    if (value.IsNull()) {
        RecordSetFieldNull(record, tableFieldNo, true);
        return;
    }
    // Converted and measured before the record is touched, so a refused value changes nothing.
    value.SetDataType(field.BaseType);
    int32_t size = value.Size;
    if (!value.IsNull() && size > field.MemDataSize) {
        // A text read from a wider field (or a result column) comes with that field's whole
        // buffer: only its characters and their terminator have to fit.
        if (value.IsString()) size = TextBytes(value);
        // A wide text "abc" in a 200-byte buffer needs only 2 * (3 + 1) = 8 bytes, so it fits a
        // 20-byte field; a value that is not text must fit with its full size.
        if (size > field.MemDataSize)
            RaiseKVX(20056, "Buffer size exceeded: field '%s' is of size %d, the value's is %d",
                     {field.Name, field.Size,
                      value.IsString() ? size / (value.IsWideString() ? 2 : 1) - 1 : value.Size});
    }
    RecordSetFieldNull(record, tableFieldNo, false);
    uint8_t* p = record + field.MemOffset;
    // Clears the whole field first, so that a shorter text leaves no tail of the previous one
    // behind its terminator.
    std::memset(p, 0, static_cast<size_t>(field.MemDataSize));
    // A trimmed text is copied by its measured bytes, because its full buffer is larger than the
    // field.
    if (size == value.Size) value.ReadBuffer(p, field.MemDataSize);
    else std::memcpy(p, value.Buffer, static_cast<size_t>(size));
}

uint8_t* TKVXCursor::NewRecordBuffer() const {
    return static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(RecordBufferSize));
}

uint8_t* TKVXCursor::NewKeyBuffer() const { return static_cast<uint8_t*>(EngineMemoryManager().GetMem(KeyBufferSize)); }

void TKVXCursor::InitKeyBuffer(uint8_t* buffer) {
    // A key buffer is shorter than a record buffer (its trailer is one byte smaller): only the
    // null bitmap is set here, never the record trailer that InitRecordBuffer would clear.
    FillNewKeyBuffer(buffer, KeyBufferSize, KeyNullBitmapSize());
}

int32_t TKVXCursor::KeyNullBitmapSize() const {
    // Capped at the record data so that setting the null bits cannot run into the key buffer's
    // trailer.
    return FieldDefs ? std::min(FieldDefs->NullBitmapSize(), RecordDataSize) : 0;
}

void TKVXCursor::FillNewKeyBuffer(uint8_t* buffer, int32_t size, int32_t bitmap) {
    std::memset(buffer, 0, static_cast<size_t>(size));
    if (bitmap > 0) std::memset(buffer, 0xFF, static_cast<size_t>(bitmap));
}

uint8_t* TKVXCursor::SavePosition() const {
    auto* saved = static_cast<uint8_t*>(EngineMemoryManager().GetMem(kSavedPositionSize));
    SavePositionTo(saved);
    return saved;
}

// Byte 0 is Bof, byte 1 is Eof and the encoded record ID fills bytes 2 to 7; RestorePosition reads
// the same layout.
void TKVXCursor::SavePositionTo(uint8_t* saved) const {
    saved[0] = Bof ? 1 : 0;
    saved[1] = Eof ? 1 : 0;
    CurrentRecordId.Encode(saved + 2);
}

// Only the flags and the record ID come back. CurrentRecord still holds whatever was read last, so
// a caller that needs the row's contents has to read it again.
void TKVXCursor::RestorePosition(const uint8_t* saved) {
    Touch();
    Bof = saved[0] != 0;
    Eof = saved[1] != 0;
    CurrentRecordId = KVXRecordId::Decode(saved + 2);
}

void TKVXCursor::FreePosition(uint8_t*& saved) const { EngineMemoryManager().FreeAndNilMem(saved); }

// The mark is not moved here; SetRange and CancelSetRange do that themselves where it is due.
void TKVXCursor::ResetRecordBitmap() {
    FilterWalk = {};
    DropRangeWalk();
    if (FilterBitmap) FilterBitmap->RecordBitmapReset();
}

void TKVXCursor::SetProjection(const TKVXStringList& fieldNames, const TKVXStringList& resultNames) {
    if (fieldNames.size() != resultNames.size())
        RaiseKVX(10321, "Error - different lists length. L1 = %d, L2 = %d",
                 {static_cast<long long>(fieldNames.size()), static_cast<long long>(resultNames.size())});
    if (fieldNames.empty()) RaiseKVX(10322, "No fields were specified while setting projection");
    Touch();
    ++Projections;
    if (!VisibleFieldDefs) VisibleFieldDefs = std::make_unique<TKVXFieldDefs>();
    TKVXFieldDefs* const shown = VisibleFieldDefs.Change();
    shown->Clear();
    for (size_t i = 0; i < fieldNames.size(); ++i) {
        const int32_t position = FieldDefs ? FieldDefs->IndexOf(fieldNames[i]) : -1;
        if (position < 0) RaiseKVX(10323, "Cannot find field %s", {fieldNames[i]});
        TKVXFieldDef* visible = shown->Add();
        visible->Assign(*FieldDefs->Items(position));
        // Overwrites the number copied with the definition: this position is what GetFieldData and
        // the other accessors use to find the table field.
        visible->TableFieldNo = position;
        const std::string& resultName = resultNames[i];
        if (resultName.empty()) continue;
        // The new entry is already in the list under its table name, so it is blanked to keep the
        // search below from finding the entry itself. Showing two fields as "id" gives "id" and
        // then "id_1".
        visible->Name.clear();
        std::string candidate = resultName;
        // With n entries at most n - 1 other names can be taken, and the loop can test n
        // candidates (the plain name, then "_1" to "_(n-1)"), so a free one is found in time.
        const int32_t tries = shown->Count();
        for (int32_t n = 1; n <= tries && shown->IndexOf(candidate) != -1; ++n)
            candidate = resultName + "_" + std::to_string(n);
        visible->Name = candidate.substr(0, kKVXMaxNameLength);
    }
}

// The key buffers are kept by address, not copied, so they must outlive the range.
void TKVXCursor::SetRange(uint8_t* startKey, uint8_t* endKey, bool endExclusive, bool startExclusive,
                          int32_t endFieldCount, int32_t startFieldCount) {
    Touch();
    RangeStart = startKey;
    RangeEnd = endKey;
    RangeEndExclusive = endExclusive;
    RangeStartExclusive = startExclusive;
    RangeEndFieldCount = endFieldCount;
    RangeStartFieldCount = startFieldCount;
    ResetRecordBitmap();
}

void TKVXCursor::CancelSetRange() {
    // Taking back a range that was set moves the mark: its walks and bitmap may have been used.
    if (RangeStart || RangeEnd) Touch();
    // The exclusive flags and field counts may stay as they are, since RecordInRange reads each
    // only when its bound is set.
    RangeStart = nullptr;
    RangeEnd = nullptr;
    ResetRecordBitmap();
}

void TKVXCursor::SetFilterExpression(TKVXBaseExpression* expression, TKVXAO* planOperator, TKVXCursor* otherCursor) {
    Touch();
    SecondFilterExpression = expression;
    FilterWalk = {};
    // Walks remember filters by address, so a new expression placed where a freed one lay would
    // otherwise pass for the old filter.
    DropRangeWalk();
    if (expression) expression->BindCursor(this, planOperator, otherCursor);
}

// Each bound is compared over its own number of leading fields, so a bound may cover just a prefix
// of the key. With an exclusive start of 5, a record with 5 compares as 0 and is refused, while 6
// passes on to the end test.
bool TKVXCursor::RecordInRange(const TKVXKeyCompare& compareRecordKeys) const {
    if (RangeStart) {
        const int32_t c = compareRecordKeys(CurrentRecord, RangeStart, RangeStartFieldCount);
        if (RangeStartExclusive ? c <= 0 : c < 0) return false;
    }
    if (RangeEnd) {
        const int32_t c = compareRecordKeys(CurrentRecord, RangeEnd, RangeEndFieldCount);
        if (RangeEndExclusive ? c >= 0 : c > 0) return false;
    }
    return true;
}
