// The tables a query plan reads and writes (see KVXPlanTable.h).
#include "engine/sql/plan/KVXPlanTable.h"

#include "engine/sql/plan/KVXClosedCursorKeep.h"
#include "engine/sql/plan/KVXListedOrder.h"
#include "engine/sql/plan/KVXSpilledCopies.h"
#include "engine/sql/plan/KVXFieldValue.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/tables/KVXOpenKeptCursors.h"
#include "engine/storage/tabledata/KVXUniqueMatchStep.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

std::unique_ptr<TKVXPlanTable> TKVXPlanContext::TakeResultTable(const TKVXFieldDefs&, bool) { return nullptr; }

std::unique_ptr<TKVXPlanTable> TKVXPlanContext::TakeResultTableOfShape(const TKVXResultShape&, bool) { return nullptr; }

void TKVXPlanContext::GiveResultTable(std::unique_ptr<TKVXPlanTable> table) noexcept { table.reset(); }

bool TKVXPlanContext::RenewResultTable(std::unique_ptr<TKVXPlanTable>& table, const TKVXResultShape&, bool,
                                       uint64_t) noexcept {
    GiveResultTable(std::move(table));
    table.reset();
    return false;
}

void TKVXPlanContext::GiveCursor(std::unique_ptr<TKVXCursor>&) noexcept {}

bool TKVXPlanContext::CloseCursorToKeep(TKVXCursor&) noexcept { return false; }

bool TKVXPlanContext::ReadyKeptCursor(TKVXCursor&, const std::string&, bool) noexcept { return false; }
const TKVXBaseSession* TKVXPlanContext::SessionOf(const std::string&, bool) noexcept { return nullptr; }

TKVXPlanTable::TKVXPlanTable(std::unique_ptr<TKVXCursor> cursor, std::string databaseName, bool inMemory)
    : cursor_(std::move(cursor)), databaseName_(std::move(databaseName)), inMemory_(inMemory) {}

TKVXPlanTable::~TKVXPlanTable() {
    // A cursor closed to be kept is offered too (see KVXClosedCursorKeep.h).
    if (CursorHome && !DropOnClose && (cursor_->TableOpen || !KVXFreeClosedKeptCursors)) {
        CursorHome->GiveCursor(cursor_);
        if (!cursor_) return;
    }
    try {
        if (cursor_->TableOpen) cursor_->CloseTable();
    } catch (...) {
    }
    if (cursor_->CurrentRecord) cursor_->FreeRecordBuffer(cursor_->CurrentRecord);
    if (cursor_->OldRecord) cursor_->FreeRecordBuffer(cursor_->OldRecord);
    if (DropOnClose) {
        try {
            cursor_->DeleteTable();
        } catch (...) {
            // A temporary table that cannot be deleted goes with the process's "TEMP" database.
        }
    }
}

bool TKVXPlanTable::CloseToKeep() noexcept {
    if (!CursorHome || DropOnClose || !cursor_->TableOpen || !CursorHome->CloseCursorToKeep(*cursor_)) return false;
    walkIds_ = false;
    ids_.clear();
    at_ = 0;
    Restart();
    return true;
}

bool TKVXPlanTable::ReadyKept() noexcept {
    return CursorHome && !DropOnClose && !cursor_->TableOpen &&
           CursorHome->ReadyKeptCursor(*cursor_, databaseName_, inMemory_);
}

bool TKVXPlanTable::KeepOpen() noexcept {
    if (DropOnClose || !cursor_->TableOpen || !KVXOpenKept.Keep || !KVXOpenKept.Keep(*cursor_)) return false;
    walkIds_ = false;
    ids_.clear();
    at_ = 0;
    Restart();
    return true;
}

// Inline in the two resumes.
[[gnu::always_inline]] inline int32_t TKVXPlanTable::Resumed(int32_t resumed) noexcept {
    if (resumed > 0) {
        appending_ = false;
        eof_ = true;
        empty_ = true;
    }
    return resumed;
}

int32_t TKVXPlanTable::ResumeKeptOpen(const TKVXBaseSession* session) noexcept {
    return Resumed(KVXOpenKept.Resume ? KVXOpenKept.Resume(*cursor_, session) : -1);
}

int32_t TKVXPlanTable::ResumeKeptOpenWithRead(const TKVXBaseSession* session) noexcept {
    return Resumed(KVXOpenKept.ResumeWithParkedRead ? KVXOpenKept.ResumeWithParkedRead(*cursor_, session) : -1);
}

void TKVXPlanTable::Create(TKVXFieldDefs& fields, TKVXIndexDefs& indexes) {
    TKVXConstraintDefs constraints;
    cursor_->CreateTable(&fields, &indexes, &constraints);
    // A new table has no row to go to.
    Open(false);
}

void TKVXPlanTable::Open(bool goFirst) {
    cursor_->OpenTable(nullptr, nullptr, nullptr);
    if (!cursor_->CurrentRecord) cursor_->CurrentRecord = cursor_->NewRecordBuffer();
    if (!cursor_->OldRecord) cursor_->OldRecord = cursor_->NewRecordBuffer();
    if (goFirst) {
        First();
    } else {
        eof_ = true;
        empty_ = true;
    }
}

[[gnu::always_inline]] inline void TKVXPlanTable::FirstRow(bool noteLoneRow) {
    if (walkIds_) {
        at_ = 0;
        if (ids_.empty()) {
            eof_ = true;
            empty_ = true;
        } else {
            GotoRecord(ids_.front());
        }
        return;
    }
    cursor_->First();
    if (noteLoneRow) KVXUniqueMatchStep::ForgetNote(*cursor_);
    eof_ = cursor_->GetRecord(krmNext) != krrFound;
    empty_ = eof_;
    // A row its look-up found alone by a unique key (see EndAtNotedRow).
    if (noteLoneRow) noted_ = !eof_ && KVXUniqueMatchStep::Noted(*cursor_);
}

void TKVXPlanTable::First() { FirstRow(false); }

void TKVXPlanTable::FirstNotingLoneRow() {
    noted_ = false;
    FirstRow(true);
}

void TKVXPlanTable::Next() {
    if (eof_) return;
    if (walkIds_) {
        if (++at_ < ids_.size()) GotoRecord(ids_[at_]);
        else eof_ = true;
        return;
    }
    // A row matched by a unique key has no next one (the walk's tables are locked throughout).
    if (KVXUniqueMatchStep::EndsAfterMatch(*cursor_)) {
        eof_ = true;
        return;
    }
    eof_ = cursor_->GetRecord(krmNext) != krrFound;
}

bool TKVXPlanTable::EndAtNotedRow() {
    if (!noted_) return false;
    // Next would find EndsAfterMatch true: the note holds its terms, and the caller kept the rest.
    noted_ = false;
    eof_ = true;
    ++KVXUniqueMatchStep::EndedByNote;
    return true;
}

void TKVXPlanTable::GotoRecord(const KVXRecordId& id) {
    appending_ = false;
    cursor_->CurrentRecordId = id;
    cursor_->Bof = false;
    cursor_->Eof = false;
    eof_ = cursor_->GetRecord(krmCurrent) != krrFound;
    empty_ = false;
}

void TKVXPlanTable::StandOnCopy(const KVXRecordId& id, const uint8_t* record) {
    appending_ = false;
    // What the cursor noted of its buffer's last read (a record read under a lock, a row as
    // stored) is not said of the copy.
    cursor_->InitRecordBuffer(cursor_->CurrentRecord, false);
    std::memcpy(cursor_->CurrentRecord, record, static_cast<size_t>(cursor_->RecordBufferSize));
    cursor_->CurrentRecordId = id;
    cursor_->Bof = false;
    cursor_->Eof = false;
    eof_ = false;
    empty_ = false;
}

void TKVXPlanTable::GotoPassedRecord(const KVXRecordId& id) {
    TKVXCursor& cursor = *cursor_;
    bool plain = cursor.FilterCallback || (!cursor.FilterExpression && !cursor.SecondFilterExpression);
    // A temporary index of the table that a read finds stale is made again through the reading
    // cursor, whose filters then decide what it holds: such a table is read with them.
    for (int32_t i = 0; !plain && cursor.IndexDefs && i < cursor.IndexDefs->Count(); ++i)
        plain = cursor.IndexDefs->Items(i)->Temporary;
    if (plain) {
        GotoRecord(id);
        return;
    }
    // The filters set aside for the read, and given back however it ends.
    struct TAside {
        TKVXCursor& Cursor;
        std::unique_ptr<TKVXBaseExpression> Filter;
        TKVXBaseExpression* Second;
        explicit TAside(TKVXCursor& c)
            : Cursor(c), Filter(std::move(c.FilterExpression)), Second(std::exchange(c.SecondFilterExpression, nullptr)) {}
        ~TAside() {
            Cursor.Touch();
            Cursor.FilterExpression = std::move(Filter);
            Cursor.SecondFilterExpression = Second;
        }
    } aside(cursor);
    GotoRecord(id);
}

void TKVXPlanTable::GetValue(TKVXVariant& value, int32_t fieldNo) {
    if (eof_ && empty_) {
        value.SetNull();
        return;
    }
    KVXReadFieldValue(*cursor_, value, fieldNo, true);
}

void TKVXPlanTable::BeginAppend() {
    cursor_->BeginInsert();
    cursor_->InitRecordBuffer(cursor_->CurrentRecord, false);
    appending_ = true;
}

void TKVXPlanTable::BeginAppendOnCleared() {
    cursor_->BeginInsert();
    // What making the buffer empty leaves: every null bit set, zeros after them (there already).
    // (The bits of a few fields, the most, lie in one byte: set without the library's call.)
    const int32_t bitmap = cursor_->FieldDefs ? cursor_->FieldDefs->NullBitmapSize() : 0;
    if (bitmap == 1)
        cursor_->CurrentRecord[0] = 0xFF;
    else
        std::memset(cursor_->CurrentRecord, 0xFF, static_cast<size_t>(bitmap));
    appending_ = true;
}

void TKVXPlanTable::BeginAppendWithDefaults() {
    cursor_->BeginInsert();
    cursor_->InitRecordBuffer(cursor_->CurrentRecord, true);
    appending_ = true;
}

void TKVXPlanTable::SetValue(TKVXVariant& value, int32_t fieldNo) {
    KVXAssignFieldValue(*cursor_, value, fieldNo, appending_, CheckRanges);
}

bool TKVXPlanTable::Post(bool checkConstraints) {
    appending_ = false;
    if (checkConstraints && !cursor_->CheckConstraints(true)) {
        cursor_->Cancel(true);
        return false;
    }
    cursor_->Post(true);
    if (cursor_->LastResult != 0)
        RaiseKVX(kKVXErrResultRowRefused, "Cannot write a row into table %s (result %d)",
                 {cursor_->TableName, cursor_->LastResult});
    return true;
}

bool TKVXPlanTable::AppendGathered() {
    if (!cursor_->AppendGatheredRecord()) return false;
    appending_ = false;
    return true;
}

namespace {

// A stored index of the table that orders the records exactly as a temporary index over these
// columns would: the very columns, each with the same direction and case rule. Both kinds of
// index order whole values under the same collation and break ties by record, so the rows come
// in the same order; the stored one is kept up to date already. Only for a cursor that reads
// every record: a filtered one would walk the whole stored index for the few records a
// temporary index holds.
const TKVXIndexDef* StoredIndexFor(const TKVXCursor& cursor, const TKVXStringList& names,
                                   const TKVXStringList& directions, const TKVXStringList& cases) {
    if (!cursor.IndexDefs || cursor.CursorIsRestricted() || names.empty() || directions.size() != names.size() ||
        cases.size() != names.size())
        return nullptr;
    for (int32_t i = 0; i < cursor.IndexDefs->Count(); ++i) {
        const TKVXIndexDef* index = cursor.IndexDefs->Items(i);
        if (index && !index->Temporary && index->IndexKind == 0 &&
            TKVXPlanTable::IndexHasJustColumns(*index, names, directions, cases))
            return index;
    }
    return nullptr;
}

} // namespace

void TKVXPlanTable::OrderBy(const TKVXStringList& names, const TKVXStringList& directions,
                            const TKVXStringList& cases) {
    if (const TKVXIndexDef* stored = StoredIndexFor(*cursor_, names, directions, cases)) {
        cursor_->SetIndexName(stored->Name);
    } else {
        const std::string index = cursor_->CreateTemporaryIndex(names, directions, cases);
        cursor_->SetIndexName(index);
    }
    First();
}

bool TKVXPlanTable::IndexHasJustColumns(const TKVXIndexDef& index, const TKVXStringList& names,
                                        const TKVXStringList& directions, const TKVXStringList& cases) {
    if (index.ColumnCount() != static_cast<int32_t>(names.size()) || directions.size() != names.size() ||
        cases.size() != names.size())
        return false;
    for (size_t c = 0; c < names.size(); ++c) {
        const TKVXIndexColumn& column = index.Columns(static_cast<int32_t>(c));
        if (!fw::SameText(column.FieldName, names[c]) || (column.Descending != 0) != (directions[c] == "DESC") ||
            (column.CaseInsensitive != 0) != (cases[c] == "NO_CASE"))
            return false;
    }
    return true;
}

const TKVXIndexDef* TKVXPlanTable::IndexForOrder(const TKVXStringList& names, const TKVXStringList& directions,
                                                 const TKVXStringList& cases, bool& exact) const {
    exact = false;
    if (const TKVXIndexDef* stored = StoredIndexFor(*cursor_, names, directions, cases)) {
        exact = true;
        return stored;
    }
    // A temporary index is not made where an index of the table already starts with these
    // columns (the storage takes that one, its further columns breaking ties).
    if (!cursor_->IndexDefs || names.empty() || directions.size() != names.size() || cases.size() != names.size())
        return nullptr;
    const int32_t session = cursor_->Session ? cursor_->Session->SessionId : SystemSession;
    const int32_t id =
        cursor_->IndexDefs->FindIndexForColumns(&names, &directions, cursor_->FieldDefs.get(), session, &cases);
    if (id == -1) return nullptr;
    const int32_t at = cursor_->IndexDefs->IndexOfId(id);
    return at == -1 ? nullptr : cursor_->IndexDefs->Items(at);
}

uint8_t KVXTextByteClass(const TKVXVariant& v, uint32_t& length) {
    length = 0;
    if (v.IsNull() || v.BaseType != btString || !v.Buffer) return 0;
    return KVXTextBytesClass(v.Buffer, static_cast<uint32_t>(v.Size), length);
}

namespace {

// The whole number that `bytes` hold as a value of `type` holds it; false for other types.
bool WholeNumberOfBytes(KVXBaseType type, const uint8_t* bytes, int64_t& x) {
    switch (type) {
    case btSmallInt: {
        int16_t s;
        std::memcpy(&s, bytes, sizeof s);
        x = s;
        return true;
    }
    case btInteger:
    case btDate:
    case btTime: {
        int32_t i;
        std::memcpy(&i, bytes, sizeof i);
        x = i;
        return true;
    }
    case btLargeInt: std::memcpy(&x, bytes, sizeof x); return true;
    default: return false;
    }
}

} // namespace

bool KVXWholeNumberOf(const TKVXVariant& v, int64_t& x) { return WholeNumberOfBytes(v.BaseType, v.Buffer, x); }

namespace {

template <class T> int32_t OrderOf(const uint8_t* a, const uint8_t* b) {
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : y < x ? 1 : 0;
}

// Two non-null values of one whole-number or floating-point type ordered as their Compare orders
// them (unordered floating-point values equal), without its call: false for other values.
inline bool SameTypeNumbers(const TKVXVariant& a, const TKVXVariant& b, int32_t& c) {
    if (a.BaseType != b.BaseType || a.IsNull() || b.IsNull() || !a.Buffer || !b.Buffer) return false;
    switch (a.BaseType) {
    case btSmallInt: c = OrderOf<int16_t>(a.Buffer, b.Buffer); return true;
    case btInteger:
    case btDate:
    case btTime: c = OrderOf<int32_t>(a.Buffer, b.Buffer); return true;
    case btLargeInt: c = OrderOf<int64_t>(a.Buffer, b.Buffer); return true;
    case btFloat:
    case btCurrency: c = OrderOf<double>(a.Buffer, b.Buffer); return true;
    default: return false;
    }
}

// Per text value: its class (0: compared through the collation), its text's length and, of a
// text with a class, its first sixteen bytes as two numbers of eight, the first byte highest
// and zeros past the text's end. Such a text holds no zero byte, so the heads order as the
// texts' first bytes do, a text that ends first coming first: most pairs (numbers of a
// document series share their first eight bytes) are told apart by their heads alone,
// without reading their bytes.
struct TTextKey {
    uint64_t Head[2];
    uint32_t Length;
    uint8_t Class;
};

TTextKey TextKeyOf(const TKVXVariant& value) {
    uint32_t length = 0;
    const uint8_t textClass = KVXTextByteClass(value, length);
    TTextKey key{{0, 0}, length, textClass};
    if (textClass) {
        // The first sixteen bytes, zeros past the end, read as two big-endian numbers.
        uint8_t bytes[16] = {};
        std::memcpy(bytes, value.Buffer, std::min<uint32_t>(length, 16));
        for (size_t h = 0; h < 2; ++h) {
            uint64_t head;
            std::memcpy(&head, bytes + 8 * h, sizeof head);
            if constexpr (std::endian::native == std::endian::little) head = __builtin_bswap64(head);
            key.Head[h] = head;
        }
    }
    return key;
}

// A record id as a number that orders as CompareKVXRecordIds orders ids: the page number made
// unsigned above the slot.
inline uint64_t RecordIdWord(const KVXRecordId& id) {
    return (uint64_t{static_cast<uint32_t>(id.PageNo) ^ 0x80000000u} << 16) | id.Slot;
}

// A floating-point value's bits made to order as unsigned numbers order (minus zero as zero):
// never 0, which only a value that is not a number would give.
inline uint64_t FloatWord(double d) {
    if (d == 0) d = 0;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits >> 63 ? ~bits : bits | (uint64_t{1} << 63);
}

// One value of a listing as the sort by words reads it: null or not, its type and its bytes.
struct TValueView {
    bool Null;
    KVXBaseType Type;
    const uint8_t* Bytes;
};

// The values of a listing's rows, `count` a row, kept in blocks of rows that stay where they are:
// a single array of them would move every value each time it grew. The first block is small, for
// the many listings of a few rows. While every value read is null or a whole or floating-point
// number of its type's own size, the rows are kept packed (its type, null flag and bytes, a
// sixth of a value's room): a long listing of number keys then touches that much less fresh
// memory. The first value that does not pack turns the packed rows into values, which are kept
// from then on (Unpack).
class TRowValues {
public:
    TRowValues(size_t count, bool pack) : count_(count), packing_(pack && count > 0) {}
    // The values of row i: rows not packed only.
    TKVXVariant* Row(size_t i) { return const_cast<TKVXVariant*>(std::as_const(*this).Row(i)); }
    const TKVXVariant* Row(size_t i) const { return blocks_.Row(i, count_); }
    TValueView View(size_t i, size_t k) const {
        if (packing_) {
            const TPacked& p = packed_.Row(i, count_)[k];
            return {p.Null != 0, p.Type, p.Bytes};
        }
        const TKVXVariant& v = Row(i)[k];
        return {v.IsNull(), v.BaseType, v.Buffer};
    }
    // The row the next row's values are read into, of null values; Keep adds it to the rows.
    TKVXVariant* Append() {
        if (!packing_) return blocks_.Append(count_);
        // Each value as a new one is: null, of no type, holding nothing.
        if (!scratch_) scratch_ = std::make_unique<TKVXVariant[]>(count_);
        else
            for (size_t k = 0; k < count_; ++k) scratch_[k].Clear(btNone);
        return scratch_.get();
    }
    void Keep() {
        if (!packing_) return;
        TPacked packed[kMostPackedColumns];
        bool packs = count_ <= kMostPackedColumns;
        for (size_t k = 0; packs && k < count_; ++k) packs = Pack(scratch_[k], packed[k]);
        if (packs) {
            std::copy_n(packed, count_, packed_.Append(count_));
            return;
        }
        Unpack();
        TKVXVariant* row = blocks_.Append(count_);
        for (size_t k = 0; k < count_; ++k) row[k] = std::move(scratch_[k]);
    }
    // The packed rows made values, and every row kept as values from now on.
    void Unpack() {
        if (!packing_) return;
        packing_ = false;
        for (size_t i = 0; i < packed_.Rows(); ++i) {
            const TPacked* p = packed_.Row(i, count_);
            TKVXVariant* row = blocks_.Append(count_);
            for (size_t k = 0; k < count_; ++k) {
                if (p[k].Null) row[k].SetNull(p[k].Type);
                else row[k].SetBuffer(p[k].Bytes, p[k].Size, p[k].Type, true);
            }
        }
        packed_.Clear();
    }
    // `rows` rows of null values, those there were gone (rows not packed only).
    void Renew(size_t rows) {
        Clear();
        while (blocks_.Rows() < rows) blocks_.Append(count_);
    }
    void Clear() {
        blocks_.Clear();
        packed_.Clear();
    }

private:
    struct TPacked {
        uint8_t Bytes[8];
        KVXBaseType Type;
        uint8_t Null;
        uint8_t Size;
    };
    static constexpr size_t kMostPackedColumns = 16;
    // A null, or a number of its type's own size (as the sort by words reads them).
    static bool Pack(const TKVXVariant& v, TPacked& p) {
        p.Type = v.BaseType;
        p.Null = v.IsNull() ? 1 : 0;
        p.Size = 0;
        if (p.Null) return true;
        int32_t size = 0;
        switch (v.BaseType) {
        case btSmallInt: size = 2; break;
        case btInteger:
        case btDate:
        case btTime: size = 4; break;
        case btLargeInt:
        case btFloat:
        case btCurrency: size = 8; break;
        default: return false;
        }
        if (v.Size != size) return false;
        p.Size = static_cast<uint8_t>(size);
        std::memcpy(p.Bytes, v.Buffer, static_cast<size_t>(size));
        return true;
    }
    // Rows of `count` items in blocks that stay where they are.
    template <class T> class TBlocks {
    public:
        T* Row(size_t i, size_t count) {
            return const_cast<T*>(std::as_const(*this).Row(i, count));
        }
        const T* Row(size_t i, size_t count) const {
            if (i < kFirstRows) return blocks_[0].get() + i * count;
            i -= kFirstRows;
            return blocks_[1 + i / kRowsPerBlock].get() + (i % kRowsPerBlock) * count;
        }
        T* Append(size_t count) {
            if (rows_ == room_) {
                const size_t rows = blocks_.empty() ? kFirstRows : kRowsPerBlock;
                // Packed rows are written whole as they are added; values start null.
                if constexpr (std::is_trivial_v<T>) blocks_.push_back(std::make_unique_for_overwrite<T[]>(rows * count));
                else blocks_.push_back(std::make_unique<T[]>(rows * count));
                room_ += rows;
            }
            return Row(rows_++, count);
        }
        size_t Rows() const { return rows_; }
        void Clear() {
            blocks_.clear();
            rows_ = 0;
            room_ = 0;
        }

    private:
        static constexpr size_t kFirstRows = 16, kRowsPerBlock = 256;
        size_t rows_ = 0;
        size_t room_ = 0;
        std::vector<std::unique_ptr<T[]>> blocks_;
    };
    size_t count_;
    bool packing_;
    TBlocks<TKVXVariant> blocks_;
    TBlocks<TPacked> packed_;
    std::unique_ptr<TKVXVariant[]> scratch_;
};

// Listings of at least this many rows are put in order by a radix sort of their words; fewer by
// comparing the words.
constexpr size_t kRadixSortFrom = 256;

// One stable pass of a radix sort: the `n` items of `from` into `to` by the digit of
// kRadixDigitBits bits at `shift` of each item's key (`keyOf`), each item put there as `put`
// gives it (the item itself, or on the last pass only what the sort hands on); `counts` has one
// entry a digit.
constexpr uint32_t kRadixDigitBits = 11, kRadixDigits = 1u << kRadixDigitBits;
template <class T, class U, class KeyOf, class Put>
inline void RadixPass(const T* from, U* to, size_t n, int32_t shift, std::vector<uint32_t>& counts, KeyOf keyOf,
                      Put put) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (size_t i = 0; i < n; ++i) ++counts[(keyOf(from[i]) >> shift) & (kRadixDigits - 1)];
    uint32_t sum = 0;
    for (uint32_t& c : counts) sum += std::exchange(c, sum);
    for (size_t i = 0; i < n; ++i) to[counts[(keyOf(from[i]) >> shift) & (kRadixDigits - 1)]++] = put(from[i]);
}

// The places of `n` rows (0 .. n-1, as read) put in the listing's order (see ListInOrder: the
// columns, then the record id) through unsigned words that order as the columns' values do,
// instead of comparing the values of each pair: per column of whole numbers a word (the value's
// distance from the column's least, a null below them all at 0), of floating-point numbers one
// (see FloatWord; a null at 0), of texts whose bytes decide (see TTextKey) and that end within
// their heads the two heads after a word that puts a null first, of nulls alone none; a
// descending column's words inverted; then the record id's word, unless the rows came in
// record id order (both sorts keep the order of rows with equal words). False, `order` left
// as it was, where a column's values do not all fit: values of two types or of another type, a
// floating-point value that is not a number, a text compared through the collation or longer
// than its heads, whole numbers that span every word with a null among them. `checkOrder`: rows
// whose words come in order already are left as they came (`foundInOrder`).
bool SortPlacesByWords(const std::vector<TKVXOrderColumn>& columns, const std::vector<int32_t>& textSlot,
                       size_t textCount, const TRowValues& values, const TTextKey* texts,
                       const KVXRecordId* ids, size_t n, bool checkOrder, std::vector<uint32_t>& order,
                       bool& foundInOrder) {
    enum : uint8_t { kNulls, kWhole, kFloat, kText };
    struct TColumnWords {
        uint8_t Kind = kNulls;
        bool Nulls = false;
        int64_t Least = 0;
    };
    const size_t count = columns.size();
    std::vector<TColumnWords> kinds(count);
    size_t width = 0;
    for (size_t k = 0; k < count; ++k) {
        TColumnWords& kind = kinds[k];
        KVXBaseType type = btNone;
        int64_t least = 0, most = 0;
        uint8_t classes = 0xFF;
        for (size_t i = 0; i < n; ++i) {
            const TValueView v = values.View(i, k);
            if (v.Null) {
                kind.Nulls = true;
                continue;
            }
            if (type == btNone) {
                type = v.Type;
                int64_t x;
                if (WholeNumberOfBytes(v.Type, v.Bytes, x)) {
                    kind.Kind = kWhole;
                    least = most = x;
                } else if (type == btFloat || type == btCurrency) {
                    kind.Kind = kFloat;
                } else if (type == btString && textSlot[k] >= 0) {
                    kind.Kind = kText;
                } else {
                    return false;
                }
            } else if (v.Type != type) {
                return false;
            }
            switch (kind.Kind) {
            case kWhole: {
                int64_t x = 0;
                WholeNumberOfBytes(v.Type, v.Bytes, x);
                least = std::min(least, x);
                most = std::max(most, x);
                break;
            }
            case kFloat: {
                double d;
                std::memcpy(&d, v.Bytes, sizeof d);
                if (d != d) return false;
                break;
            }
            default: {
                const TTextKey& key = texts[i * textCount + static_cast<size_t>(textSlot[k])];
                classes &= key.Class;
                if (!classes || key.Length > 16) return false;
                break;
            }
            }
        }
        if (kind.Kind == kWhole && kind.Nulls &&
            static_cast<uint64_t>(most) - static_cast<uint64_t>(least) == ~uint64_t{0})
            return false;
        kind.Least = least;
        width += kind.Kind == kNulls ? 0 : kind.Kind == kText ? 3 : 1;
    }
    bool idOrder = true;
    for (size_t i = 1; i < n && idOrder; ++i) idOrder = RecordIdWord(ids[i - 1]) < RecordIdWord(ids[i]);
    if (!idOrder) ++width;
    // Each row's words, most significant first.
    const std::unique_ptr<uint64_t[]> words = std::make_unique_for_overwrite<uint64_t[]>(n * width);
    for (size_t i = 0; i < n; ++i) {
        uint64_t* w = words.get() + i * width;
        for (size_t k = 0; k < count; ++k) {
            const TColumnWords& kind = kinds[k];
            const TValueView v = values.View(i, k);
            const bool null = v.Null;
            const uint64_t flip = columns[k].Descending ? ~uint64_t{0} : 0;
            switch (kind.Kind) {
            case kWhole: {
                int64_t x = 0;
                if (!null) WholeNumberOfBytes(v.Type, v.Bytes, x);
                *w++ = (null ? 0 : static_cast<uint64_t>(x) - static_cast<uint64_t>(kind.Least) + kind.Nulls) ^ flip;
                break;
            }
            case kFloat: {
                double d = 0;
                if (!null) std::memcpy(&d, v.Bytes, sizeof d);
                *w++ = (null ? 0 : FloatWord(d)) ^ flip;
                break;
            }
            case kText: {
                const TTextKey& key = texts[i * textCount + static_cast<size_t>(textSlot[k])];
                *w++ = uint64_t{!null} ^ flip;
                *w++ = (null ? 0 : key.Head[0]) ^ flip;
                *w++ = (null ? 0 : key.Head[1]) ^ flip;
                break;
            }
            default: break;
            }
        }
        if (!idOrder) *w = RecordIdWord(ids[i]);
    }
    const auto wordsBefore = [&](uint32_t a, uint32_t b) {
        const uint64_t* x = words.get() + size_t{a} * width;
        const uint64_t* y = words.get() + size_t{b} * width;
        for (size_t w = 0; w < width; ++w)
            if (x[w] != y[w]) return x[w] < y[w];
        return a < b;
    };
    order.resize(n);
    for (uint32_t i = 0; i < n; ++i) order[i] = i;
    foundInOrder = false;
    if (checkOrder) {
        foundInOrder = true;
        for (uint32_t i = 1; i < n && foundInOrder; ++i) foundInOrder = wordsBefore(i - 1, i);
        if (foundInOrder) {
            ++TKVXListedOrder::ByWords;
            return true;
        }
    }
    ++TKVXListedOrder::ByWords;
    if (n < kRadixSortFrom) {
        std::sort(order.begin(), order.end(), wordsBefore);
        return true;
    }
    // A stable radix sort, the least significant word first, of each word only the bits that
    // differ between rows, eleven at a time.
    std::vector<uint32_t> counts(kRadixDigits);
    if (width == 1) {
        // One word a row whose bits that differ between rows number 32 or fewer (most often a
        // whole-number key of one column, the rows read in id order): each row's word made those
        // bits above its place, and those numbers sorted, half the bytes of word and place apart.
        uint64_t differ = 0;
        for (size_t i = 0; i < n; ++i) differ |= words[i] ^ words[0];
        const int32_t low = differ ? std::countr_zero(differ) : 0;
        const int32_t bits = differ ? 64 - std::countl_zero(differ) - low : 0;
        if (bits <= 32) {
            uint64_t* packed = words.get();
            for (size_t i = 0; i < n; ++i) packed[i] = (((packed[i] >> low) & 0xFFFFFFFFu) << 32) | i;
            const auto key = [](uint64_t item) { return item; };
            const auto place = [](uint64_t item) { return static_cast<uint32_t>(item); };
            // The last pass puts the places straight into `order`: a second array of numbers is
            // made only for a sort of more than one pass.
            const int32_t last = 32 + (bits > 0 ? (bits - 1) / static_cast<int32_t>(kRadixDigitBits) : 0) *
                                          static_cast<int32_t>(kRadixDigitBits);
            std::unique_ptr<uint64_t[]> spare;
            if (last > 32) spare = std::make_unique_for_overwrite<uint64_t[]>(n);
            uint64_t* from = packed;
            uint64_t* to = spare.get();
            for (int32_t shift = 32; shift < last; shift += kRadixDigitBits) {
                RadixPass(from, to, n, shift, counts, key, key);
                std::swap(from, to);
            }
            if (bits > 0) RadixPass(from, order.data(), n, last, counts, key, place);
            else for (size_t i = 0; i < n; ++i) order[i] = place(from[i]);
            return true;
        }
    }
    struct TKeyed {
        uint64_t Key;
        uint32_t Row;
    };
    std::unique_ptr<TKeyed[]> keyed = std::make_unique_for_overwrite<TKeyed[]>(n);
    std::unique_ptr<TKeyed[]> spare = std::make_unique_for_overwrite<TKeyed[]>(n);
    for (size_t w = width; w-- > 0;) {
        const uint64_t first = words[size_t{order[0]} * width + w];
        uint64_t differ = 0;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t key = words[size_t{order[i]} * width + w];
            keyed[i] = TKeyed{key, order[i]};
            differ |= key ^ first;
        }
        if (!differ) continue;
        const int32_t high = 64 - std::countl_zero(differ);
        for (int32_t shift = std::countr_zero(differ); shift < high; shift += kRadixDigitBits) {
            RadixPass(keyed.get(), spare.get(), n, shift, counts, [](const TKeyed& item) { return item.Key; },
                      [](const TKeyed& item) { return item; });
            keyed.swap(spare);
        }
        for (size_t i = 0; i < n; ++i) order[i] = keyed[i].Row;
    }
    return true;
}

// `items` put in `order` where they lie (item i becomes the one at order[i]), cycle by cycle: each
// place is written once, after the item it held was moved on. The places written are marked in
// `order` by its top bit meanwhile (false, nothing changed, for as many items as that bit could
// number).
bool PutInOrder(std::vector<KVXRecordId>& items, std::vector<uint32_t>& order) {
    constexpr uint32_t kDone = uint32_t{1} << 31;
    if (items.size() >= kDone) return false;
    for (size_t start = 0; start < items.size(); ++start) {
        if (order[start] & kDone) continue;
        const KVXRecordId first = items[start];
        for (size_t j = start;;) {
            const size_t k = order[j];
            order[j] |= kDone;
            if (k == start) {
                items[j] = first;
                break;
            }
            items[j] = items[k];
            j = k;
        }
    }
    for (uint32_t& place : order) place &= ~kDone;
    return true;
}

} // namespace

bool TKVXPlanTable::ListInOrder(const std::vector<TKVXOrderColumn>& columns, const TKVXOrderValueReader& read,
                                size_t memoryLimit, std::vector<KVXRecordId>& ids, bool onlyFoundThroughIndex,
                                bool maySpill, std::vector<uint32_t>* places) {
    ids.clear();
    if (places) places->clear();
    First();
    if (onlyFoundThroughIndex && !Eof()) {
        // The search that found the first row tells how the filter finds its rows: along a range
        // of an index (kept for the steps after it) or by a walk over the table.
        const TKVXRangeWalk* walk = cursor_->RangeWalk.get();
        if (!walk || !(walk->KeptConditions || walk->UniqueMatch)) return false;
    }
    const size_t count = columns.size();
    // The columns whose values keep a text class, and the slot of each among them.
    std::vector<int32_t> textSlot(count, -1);
    size_t textCount = 0;
    for (size_t c = 0; c < count; ++c)
        if (columns[c].Text && !columns[c].CaseBlind) textSlot[c] = static_cast<int32_t>(textCount++);
    TRowValues values(count, !TKVXListedOrder::KeepsValuesWhole);
    // The text keys of the rows (textCount a row), made once they are read (see keepTexts).
    std::vector<TTextKey> texts;
    // A text read in a column of text keys.
    bool textRead = false;
    std::vector<KVXRecordId> listed;
    // The text keys of the rows read, made in one go.
    const auto keepTexts = [&]() {
        values.Unpack();
        texts.resize(listed.size() * textCount);
        for (size_t i = 0; i < listed.size(); ++i)
            for (size_t c = 0; c < count; ++c)
                if (textSlot[c] >= 0)
                    texts[i * textCount + static_cast<size_t>(textSlot[c])] = TextKeyOf(values.Row(i)[c]);
    };
    // Two rows given by their values, text keys and record ids, in the order (see `before`).
    const auto rowBefore = [&](const TKVXVariant* va, const TTextKey* ta, const KVXRecordId& ia, const TKVXVariant* vb,
                               const TTextKey* tb, const KVXRecordId& ib) {
        for (size_t k = 0; k < count; ++k) {
            int32_t c;
            const int32_t slot = textSlot[k];
            if (slot >= 0 && (ta[slot].Class & tb[slot].Class)) {
                const TTextKey& ka = ta[slot];
                const TTextKey& kb = tb[slot];
                if (ka.Head[0] != kb.Head[0]) {
                    c = ka.Head[0] < kb.Head[0] ? -1 : 1;
                } else if (ka.Head[1] != kb.Head[1]) {
                    c = ka.Head[1] < kb.Head[1] ? -1 : 1;
                } else {
                    // Equal heads: the same first bytes, up to the sixteenth or the end of both.
                    const uint32_t li = ka.Length, lj = kb.Length;
                    const uint32_t common = std::min(li, lj);
                    c = common > 16 ? std::memcmp(va[k].Buffer + 16, vb[k].Buffer + 16, common - 16) : 0;
                    if (c == 0) c = li < lj ? -1 : li > lj ? 1 : 0;
                }
            } else if (int32_t n; SameTypeNumbers(va[k], vb[k], n)) {
                c = n;
            } else {
                switch (va[k].Compare(vb[k], true, columns[k].CaseBlind, false)) {
                case kcrEqual:
                case kcrBothNull: c = 0; break;
                case kcrLess:
                case kcrFirstNull: c = -1; break;
                default: c = 1; break;
                }
            }
            if (c != 0) return columns[k].Descending ? c > 0 : c < 0;
        }
        return CompareKVXRecordIds(ia, ib) < 0;
    };
    // Rows listed so far, by their places in the arrays (which stand still while it is used).
    const auto placesBefore = [&](const TTextKey* text) {
        return [&rowBefore, &listed, &values, textCount, text](uint32_t a, uint32_t b) {
            return rowBefore(values.Row(a), text + size_t{a} * textCount, listed[a], values.Row(b),
                             text + size_t{b} * textCount, listed[b]);
        };
    };
    // Past the memory limit, where allowed: the rows listed so far sorted and spilled as a run.
    std::unique_ptr<TKVXSpilledRuns> runs;
    // Rows read before the rows listed now (spilled in runs).
    size_t spilledRows = 0;
    const auto spillRun = [&]() {
        if (!runs) runs = std::make_unique<TKVXSpilledRuns>();
        keepTexts();
        std::vector<uint32_t> order;
        bool inOrder = false;
        if (TKVXListedOrder::SortsThroughComparison ||
            !SortPlacesByWords(columns, textSlot, textCount, values, texts.data(), listed.data(), listed.size(),
                               false, order, inOrder)) {
            order.resize(listed.size());
            for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
            std::sort(order.begin(), order.end(), placesBefore(texts.data()));
        }
        for (const uint32_t i : order)
            runs->Add(listed[i], static_cast<uint32_t>(spilledRows + i), values.Row(i), count);
        runs->EndRun();
        spilledRows += listed.size();
        values.Clear();
        texts.clear();
        listed.clear();
    };
    size_t memory = 0;
    // The record id, its place in the sort, the values and the text keys of one row.
    const size_t rowBytes =
        sizeof(KVXRecordId) + sizeof(uint32_t) + count * sizeof(TKVXVariant) + textCount * sizeof(TTextKey);
    for (; !Eof(); Next()) {
        listed.push_back(RecordId());
        TKVXVariant* const row = values.Append();
        for (size_t c = 0; c < count; ++c) {
            // Read in place: a copy of each value would cost as much as the reading.
            TKVXVariant& value = row[c];
            read(c, value);
            if (textSlot[c] >= 0 && !value.IsNull() && value.BaseType == btString) textRead = true;
            if (!value.IsNull() && value.Size > TKVXVariant::kInlineSize) memory += static_cast<size_t>(value.Size);
        }
        values.Keep();
        memory += rowBytes;
        if (memory > memoryLimit) {
            if (!maySpill) return false;
            spillRun();
            memory = 0;
        }
    }
    if (runs) {
        // The runs merged: the head row of each kept in the arrays at the run's place, the
        // smallest taken and replaced by its run's next row. The order is total, so the merge
        // gives the rows exactly as one sort of them all would.
        if (!listed.empty()) spillRun();
        const size_t runCount = runs->Runs();
        values.Renew(runCount);
        texts.resize(runCount * textCount);
        listed.resize(runCount);
        // Each head row's place among the rows as read.
        std::vector<uint32_t> headPlaces(runCount);
        const auto readHead = [&](uint32_t r) {
            if (!runs->Next(r, listed[r], headPlaces[r], values.Row(r), count)) return false;
            for (size_t c = 0; c < count; ++c)
                if (textSlot[c] >= 0)
                    texts[size_t{r} * textCount + static_cast<size_t>(textSlot[c])] =
                        TextKeyOf(values.Row(r)[c]);
            return true;
        };
        std::vector<uint32_t> heap;
        for (uint32_t r = 0; r < runCount; ++r)
            if (readHead(r)) heap.push_back(r);
        const auto before = placesBefore(texts.data());
        const auto after = [&](uint32_t a, uint32_t b) { return before(b, a); };
        std::make_heap(heap.begin(), heap.end(), after);
        while (!heap.empty()) {
            std::pop_heap(heap.begin(), heap.end(), after);
            const uint32_t r = heap.back();
            ids.push_back(listed[r]);
            if (places) places->push_back(headPlaces[r]);
            if (readHead(r)) std::push_heap(heap.begin(), heap.end(), after);
            else heap.pop_back();
        }
        ++TKVXListedOrder::Merged;
        return true;
    }
    if (textRead) {
        keepTexts();
    } else {
        // No text to keep a key of: every pair of values of those columns is compared as their
        // keys' lacking class would have it compared.
        std::fill(textSlot.begin(), textSlot.end(), -1);
        textCount = 0;
    }
    const TTextKey* const text = texts.data();
    const auto before = placesBefore(text);
    // Rows read in their order already (see KVXListedOrder.h) stay as they came: the check stops
    // at the first row out of order, so a listing that needs the sort pays little for it.
    if (!TKVXListedOrder::SortsThroughComparison) {
        std::vector<uint32_t> order;
        bool inOrder = false;
        if (SortPlacesByWords(columns, textSlot, textCount, values, text, listed.data(), listed.size(),
                              !TKVXListedOrder::SortsEveryListing, order, inOrder)) {
            ++(inOrder ? TKVXListedOrder::FoundInOrder : TKVXListedOrder::Sorted);
            // The listed ids put in order where they lie and handed over: no second array of them.
            if (inOrder || PutInOrder(listed, order)) {
                ids.swap(listed);
            } else {
                ids.resize(listed.size());
                for (size_t i = 0; i < order.size(); ++i) ids[i] = listed[order[i]];
            }
            if (places) *places = std::move(order);
            return true;
        }
    }
    ids.resize(listed.size());
    // The comparisons below read the values themselves.
    values.Unpack();
    if (count > 0 && textSlot[0] >= 0 && !TKVXListedOrder::SortsWithoutHeads) {
        // The first column a text with classes: each row's place sorted beside that column's
        // head, which decides most pairs as `before` would (see TTextKey) without its look-ups
        // into the rows' values; a pair of equal heads, or of texts compared through the
        // collation, goes to `before`. The order is the same total order.
        struct TLead {
            uint64_t Head[2];
            uint32_t Row;
            uint32_t Length;
            uint8_t Class;
        };
        const bool descending = columns[0].Descending;
        // The order's only column: two texts of sixteen bytes or fewer with equal heads are equal
        // where their lengths are, and the record ids decide.
        const bool alone = count == 1;
        std::vector<TLead> leads(listed.size());
        for (uint32_t i = 0; i < leads.size(); ++i) {
            const TTextKey& key = text[size_t{i} * textCount + static_cast<size_t>(textSlot[0])];
            leads[i] = TLead{{key.Head[0], key.Head[1]}, i, key.Length, key.Class};
        }
        const auto leadBefore = [&](const TLead& a, const TLead& b) {
            if (a.Class & b.Class) {
                if (a.Head[0] != b.Head[0]) return (a.Head[0] < b.Head[0]) != descending;
                if (a.Head[1] != b.Head[1]) return (a.Head[1] < b.Head[1]) != descending;
                if (alone && a.Length <= 16 && b.Length <= 16) {
                    if (a.Length != b.Length) return (a.Length < b.Length) != descending;
                    return CompareKVXRecordIds(listed[a.Row], listed[b.Row]) < 0;
                }
            }
            return before(a.Row, b.Row);
        };
        if (TKVXListedOrder::SortsEveryListing || !std::is_sorted(leads.begin(), leads.end(), leadBefore)) {
            std::sort(leads.begin(), leads.end(), leadBefore);
            ++TKVXListedOrder::Sorted;
        } else {
            ++TKVXListedOrder::FoundInOrder;
        }
        for (size_t i = 0; i < leads.size(); ++i) ids[i] = listed[leads[i].Row];
        if (places) {
            places->resize(leads.size());
            for (size_t i = 0; i < leads.size(); ++i) (*places)[i] = leads[i].Row;
        }
        return true;
    }
    std::vector<uint32_t> order(listed.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    if (TKVXListedOrder::SortsEveryListing || !std::is_sorted(order.begin(), order.end(), before)) {
        std::sort(order.begin(), order.end(), before);
        ++TKVXListedOrder::Sorted;
    } else {
        ++TKVXListedOrder::FoundInOrder;
    }
    for (size_t i = 0; i < order.size(); ++i) ids[i] = listed[order[i]];
    if (places) *places = std::move(order);
    return true;
}

void TKVXPlanTable::WalkRecordIds(std::vector<KVXRecordId> ids) {
    ids_ = std::move(ids);
    walkIds_ = true;
    at_ = 0;
}
