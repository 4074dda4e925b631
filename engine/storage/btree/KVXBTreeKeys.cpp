// Key paths and key references: positions inside a tree, and the layout and order of its keys.
#include "engine/storage/btree/KVXBTree.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/os/Collation.h"

#include <algorithm>
#include <cstring>
#include <string_view>

// ---------------------------------------------------------------------------------------------
// Key paths

void TKVXKeyPath::Assign(const TKVXKeyPath& other) {
    Count = other.Count;
    Level = other.Level;
    HasFoundValue = false;
    std::copy(other.Levels, other.Levels + std::clamp(other.Count, 0, MaxLevels), Levels);
}

void TKVXKeyPath::RaiseTooDeep(int32_t pageNo) const {
    RaiseKVX(kKVXErrKeyPathTooDeep, "Index key path too deep. Level = %d, PageNo = %d", {Level, pageNo});
}

void TKVXKeyPath::Pop() {
    HasFoundValue = false;
    if (Level > 0) --Level;
    if (Count > 0) --Count;
}

KVXKeyPathLevel& TKVXKeyPath::Current() {
    if (Level < 0 || Level >= Count)
        RaiseKVX(kKVXErrKeyPathLevel, "Invalid index key path level. Level = %d, Count = %d", {Level, Count});
    return Levels[Level];
}

bool TKVXKeyPath::ContainsPage(int32_t pageNo) const {
    for (int32_t i = 0; i < Count; ++i)
        if (Levels[i].PageNo == pageNo) return true;
    return false;
}

double TKVXKeyPath::Fraction() const {
    // Exact in 128 bits for every realistic depth; a product that would not fit ends the sum
    // (the deeper levels it leaves out change nothing a double can show).
    using u128 = unsigned __int128;
    const u128 limit = static_cast<u128>(1) << 120;
    u128 n = 0, d = 1;
    for (int32_t i = std::min(Count, MaxLevels) - 1; i >= 0; --i) {
        const KVXKeyPathLevel& l = Levels[i];
        if (l.EntryCount <= 0) return 0.0;
        if (d > limit / static_cast<u128>(l.EntryCount)) {
            // Start again from this level with the deeper levels dropped.
            n = 0;
            d = 1;
        }
        n += static_cast<u128>(std::max(l.EntryNo, 0)) * d;
        d *= static_cast<u128>(l.EntryCount);
    }
    return static_cast<double>(static_cast<long double>(n) / static_cast<long double>(d));
}

int32_t KeyPathCompare(const TKVXKeyPath& p, const TKVXKeyPath& q) {
    if (p.Count != q.Count) RaiseKVX(20051, "Invalid index key path");
    for (int32_t i = 0; i < p.Count; ++i) {
        if (p.Levels[i].PageNo != q.Levels[i].PageNo) RaiseKVX(20052, "Invalid index key path");
        if (p.Levels[i].EntryNo < q.Levels[i].EntryNo) return -1;
        if (p.Levels[i].EntryNo > q.Levels[i].EntryNo) return 1;
    }
    return 0;
}

int64_t KeyPathToPosition(const TKVXKeyPath& path, int32_t entriesPerPage) {
    if (entriesPerPage < 1)
        RaiseKVX(kKVXErrKeyPathPosition, "Invalid index key path position. Entries per page = %d", {entriesPerPage});
    const int64_t radix = static_cast<int64_t>(entriesPerPage) + 1;
    int64_t position = 0;
    for (int32_t j = 0; j < path.Count; ++j) {
        const int64_t digit = static_cast<int64_t>(path.Levels[j].EntryNo) + 1;
        if (digit < 0 || digit >= radix)
            RaiseKVX(kKVXErrKeyPathPosition, "Invalid index key path position. EntryNo = %d",
                     {path.Levels[j].EntryNo});
        if (__builtin_mul_overflow(position, radix, &position) || __builtin_add_overflow(position, digit, &position))
            RaiseKVX(kKVXErrKeyPathPosition, "Invalid index key path position. Levels = %d", {path.Count});
    }
    return position;
}

void KeyPathFromPosition(TKVXKeyPath& path, int64_t position, int32_t entriesPerPage) {
    path.Clear();
    if (position < 1) return;
    if (entriesPerPage < 1)
        RaiseKVX(kKVXErrKeyPathPosition, "Invalid index key path position. Entries per page = %d", {entriesPerPage});
    const int64_t radix = static_cast<int64_t>(entriesPerPage) + 1;
    int32_t digits = 0;
    for (int64_t p = position; p > 0; p /= radix) ++digits;
    if (digits > TKVXKeyPath::MaxLevels)
        RaiseKVX(kKVXErrKeyPathTooDeep, "Index key path too deep. Level = %d, PageNo = %d", {digits, -1});
    path.Count = digits;
    path.Level = digits;
    path.HasFoundValue = false;
    int64_t p = position;
    for (int32_t j = digits - 1; j >= 0; --j) {
        path.Levels[j] = KVXKeyPathLevel{-1, static_cast<int32_t>(p % radix) - 1, 0};
        p /= radix;
    }
}

// ---------------------------------------------------------------------------------------------
// Leaf values

int32_t CompareLeafValues(const uint8_t* a, const uint8_t* b, int32_t size) {
    if (size == kKVXRecordIdSize) {
        const int32_t pa = kvxle::GetI32(a), pb = kvxle::GetI32(b);
        if (pa != pb) return pa < pb ? -1 : 1;
        const uint16_t sa = kvxle::GetU16(a + 4), sb = kvxle::GetU16(b + 4);
        if (sa != sb) return sa < sb ? -1 : 1;
        return 0;
    }
    for (int32_t i = 0; i < size; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Key references

int32_t TKVXBTreeKeyRef::MaxKeySizeFor(int32_t pageDataSize) const {
    // Two entries of the larger kind (leaf or node) and the node header.
    const int32_t value = std::max<int32_t>(LeafValueSize, kKVXBTreeChildSize);
    return (pageDataSize - KVXBTreeNodeHeader::Size) / 2 - value;
}

void TKVXBTreeKeyRef::CheckFitsPage(int32_t pageDataSize) const {
    const int32_t max = MaxKeySizeFor(pageDataSize);
    if (KeySize > max || KeySize > UINT16_MAX)
        RaiseKVX(kKVXErrIndexKeyTooLong, "Index key is too long. KeySize = %d, MaxKeySize = %d", {KeySize, max});
}

namespace {

bool IsNullFlag(uint8_t flag) { return flag != 0; }

template <class T> int32_t OrderOf(const uint8_t* a, const uint8_t* b) {
    T x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (y < x ? 1 : 0);
}

// The order of two non-null values of a fixed-size integer type, as CompareColumn gives it;
// false for every other type. Inlined into the key comparison: most keys are one such column,
// and the calls around the comparison cost more than the comparison itself.
[[gnu::always_inline]] inline bool IntegerOrder(KVXBaseType type, const uint8_t* a, const uint8_t* b,
                                                int32_t& order) {
    switch (type) {
    case btShortInt: order = OrderOf<int8_t>(a, b); return true;
    case btSmallInt: order = OrderOf<int16_t>(a, b); return true;
    case btInteger:
    case btDate:
    case btTime: order = OrderOf<int32_t>(a, b); return true;
    case btLargeInt: order = OrderOf<int64_t>(a, b); return true;
    case btByte: order = OrderOf<uint8_t>(a, b); return true;
    case btWord: order = OrderOf<uint16_t>(a, b); return true;
    case btCardinal: order = OrderOf<uint32_t>(a, b); return true;
    default: return false;
    }
}

// Whether n bytes are the same, the last compared first: keys of one length that differ mostly
// differ at their end (numbered codes), where no call is needed to tell.
inline bool SameBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    return n == 0 || (a[n - 1] == b[n - 1] && std::memcmp(a, b, n - 1) == 0);
}

// The order of two values of a column (valueSize bytes each, read only when not null).
int32_t CompareColumnValues(const KVXKeyColumn& c, bool nullA, const uint8_t* a, bool nullB, const uint8_t* b,
                            int32_t valueSize) {
    // The integer types, the bulk of all keys, are ordered here directly, exactly as the value
    // comparison orders them; everything else goes through it.
    if (!nullA && !nullB) {
        int32_t order = 0;
        if (IntegerOrder(c.DataType, a, b, order)) return order;
        switch (c.DataType) {
        case btChar:
        case btString: {
            // Texts, the other common key, straight to the collation the value comparison uses
            // (a value ends at its terminator or at the end of its part).
            const size_t max = static_cast<size_t>(std::max(valueSize, 0));
            const char* x = reinterpret_cast<const char*>(a);
            const char* y = reinterpret_cast<const char*>(b);
            const int r = os::CollateCompare(std::string_view(x, strnlen(x, max)), std::string_view(y, strnlen(y, max)),
                                             c.CaseInsensitive != 0);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        default: break;
        }
    }
    return VariantCompareOrder(a, valueSize, b, valueSize, c.DataType, c.DataType, nullA, nullB, -1,
                               c.CaseInsensitive != 0);
}

// The order of two parts of a column: a null flag, then the value.
int32_t CompareColumn(const KVXKeyColumn& c, const uint8_t* a, const uint8_t* b, int32_t partSize) {
    return CompareColumnValues(c, IsNullFlag(a[0]), a + 1, IsNullFlag(b[0]), b + 1, partSize - 1);
}

} // namespace

void TKVXRecordKeyRef::Init(const std::vector<KVXKeyColumnDef>& columns, TKVXRecordKeySource* tableData) {
    TableData = tableData;
    Columns.assign(columns.size(), KVXKeyColumn{});
    ActiveColumnCount = static_cast<int32_t>(columns.size());
    KeySize = 0;
    FullKeySize = 0;
    if (!tableData || !tableData->HasFieldManager()) RaiseKVX(20044, "Pointer is nil");
    if (!tableData->HasFieldDefs()) RaiseKVX(20045, "Pointer is nil");
    for (size_t i = 0; i < columns.size(); ++i) {
        const KVXKeyColumnDef& def = columns[i];
        KVXKeyColumn& c = Columns[i];
        c.KeyOffset = KeySize;
        c.FullOffset = FullKeySize;
        KVXKeyField field;
        if (!tableData->FindKeyField(def.FieldName, field))
            RaiseKVX(20043, "Cannot find index field '%s'", {def.FieldName});
        c.RecordOffset = field.MemOffset;
        c.FieldNo = field.FieldNo;
        if (def.MaxIndexedSize < field.MemDataSize) {
            c.TermBytes = 2;
            c.KeyPartSize = def.MaxIndexedSize + 3;
        } else {
            c.TermBytes = 0;
            c.KeyPartSize = field.MemDataSize + 1;
        }
        c.FullPartSize = field.MemDataSize + 1;
        // A one-byte text field of L characters keeps L + 1 bytes in the record, the terminator
        // always among them: a kept part of L bytes holds any of its values whole.
        c.FieldFitsPart = c.TermBytes != 0 && (field.BaseType == btChar || field.BaseType == btString) &&
                                  def.MaxIndexedSize >= field.MemDataSize - 1
                              ? 1
                              : 0;
        KeySize += c.KeyPartSize;
        FullKeySize += c.FullPartSize;
        c.DataType = field.BaseType;
        c.Descending = def.Descending ? 1 : 0;
        c.CaseInsensitive = def.CaseInsensitive ? 1 : 0;
    }
}

void TKVXRecordKeyRef::BuildKey(const uint8_t* record, uint8_t* key) { BuildKeyInLine(record, key); }

void TKVXRecordKeyRef::BuildKeyOfColumns(const uint8_t* record, uint8_t* key) {
    std::memset(key, 0, static_cast<size_t>(KeySize));
    for (const KVXKeyColumn& c : Columns) {
        if (RecordFieldIsNull(record, c.FieldNo)) {
            key[c.KeyOffset] = 1;
            continue;
        }
        key[c.KeyOffset] = 0;
        uint8_t* to = key + c.KeyOffset + 1;
        const uint8_t* from = record + c.RecordOffset;
        // Whole numbers and dates, most key columns, without a call.
        switch (const int32_t n = c.KeyPartSize - c.TermBytes - 1) {
        case 4: std::memcpy(to, from, 4); break;
        case 8: std::memcpy(to, from, 8); break;
        default: std::memcpy(to, from, static_cast<size_t>(n)); break;
        }
    }
}

void TKVXRecordKeyRef::BuildFullKey(const uint8_t* record, uint8_t* fullKey) const {
    std::memset(fullKey, 0, static_cast<size_t>(FullKeySize));
    for (const KVXKeyColumn& c : Columns) {
        if (RecordFieldIsNull(record, c.FieldNo)) {
            fullKey[c.FullOffset] = 1;
        } else {
            fullKey[c.FullOffset] = 0;
            std::memcpy(fullKey + c.FullOffset + 1, record + c.RecordOffset, static_cast<size_t>(c.FullPartSize - 1));
        }
    }
}

void TKVXRecordKeyRef::FetchFullKey(const uint8_t* recordId, uint8_t* fullKey, int32_t sessionId) {
    if (!TableData) RaiseKVX(20044, "Pointer is nil");
    // Records of most tables fit on the stack: a comparison of whole keys makes no allocation.
    TKVXScratchBytes<4096> record(std::max(TableData->MemRecordSize(), 1));
    if (TableData->FetchRecord(sessionId, recordId, record.get()) != 0)
        RaiseKVX(20170, "Cannot retreive record for index");
    BuildFullKey(record.get(), fullKey);
}

uint8_t* TKVXRecordKeyRef::AllocKey() const {
    return static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(std::max(KeySize, 1)));
}

uint8_t* TKVXRecordKeyRef::AllocFullKey() const {
    return static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(std::max(FullKeySize, 1)));
}

void TKVXRecordKeyRef::FreeKey(uint8_t*& key) { EngineMemoryManager().FreeAndNilMem(key); }

int32_t TKVXRecordKeyRef::CompareWholeKeys(int32_t sessionId, const uint8_t* recordId1, const uint8_t* recordId2,
                                           int32_t firstColumn) {
    if (CompareWholeKeysThroughFullKeys) {
        TKVXScratchBytes<512> first(std::max(FullKeySize, 1));
        TKVXScratchBytes<512> second(std::max(FullKeySize, 1));
        if (recordId1) {
            FetchFullKey(recordId1, first.get(), sessionId);
        } else {
            if (!SourceRecord) RaiseKVX(20044, "Pointer is nil");
            BuildFullKey(SourceRecord, first.get());
        }
        FetchFullKey(recordId2, second.get(), sessionId);
        return CompareFullKeys(first.get(), second.get());
    }
    // The columns before firstColumn tie as whole values (their stored parts decided equal), so
    // the whole values are compared from that column on, straight from the two records.
    if (!TableData) RaiseKVX(20044, "Pointer is nil");
    const int32_t recordSize = std::max(TableData->MemRecordSize(), 1);
    TKVXScratchBytes<4096> firstRecord(recordId1 ? recordSize : 1);
    TKVXScratchBytes<4096> secondRecord(recordSize);
    const uint8_t* first = SourceRecord;
    if (recordId1) {
        if (TableData->FetchRecord(sessionId, recordId1, firstRecord.get()) != 0)
            RaiseKVX(20170, "Cannot retreive record for index");
        first = firstRecord.get();
    } else if (!SourceRecord) {
        RaiseKVX(20044, "Pointer is nil");
    }
    if (TableData->FetchRecord(sessionId, recordId2, secondRecord.get()) != 0)
        RaiseKVX(20170, "Cannot retreive record for index");
    return CompareRecords(first, secondRecord.get(), firstColumn);
}

int32_t TKVXRecordKeyRef::CompareRecords(const uint8_t* first, const uint8_t* second, int32_t firstColumn) const {
    const int32_t active = std::min<int32_t>(ActiveColumnCount, static_cast<int32_t>(Columns.size()));
    for (int32_t i = std::max(firstColumn, 0); i < active; ++i) {
        const KVXKeyColumn& c = Columns[static_cast<size_t>(i)];
        int32_t r = CompareColumnValues(c, RecordFieldIsNull(first, c.FieldNo), first + c.RecordOffset,
                                        RecordFieldIsNull(second, c.FieldNo), second + c.RecordOffset,
                                        c.FullPartSize - 1);
        if (c.Descending) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

bool TKVXRecordKeyRef::CompareStoredParts(const KVXKeyColumn& c, const uint8_t* a, const uint8_t* b,
                                          int32_t& order) const {
    if (c.TermBytes == 0 || IsNullFlag(a[0]) || IsNullFlag(b[0])) {
        order = CompareColumn(c, a, b, c.KeyPartSize);
        return true;
    }
    const int32_t stored = c.KeyPartSize - c.TermBytes - 1;
    const uint8_t* va = a + 1;
    const uint8_t* vb = b + 1;
    int order0 = 0;
    bool decided = false;
    // One scan of each value finds both its length and whether its terminator is stored (the
    // value ends inside the part).
    if (IsWideStringBaseType(c.DataType)) {
        auto units = [&](const uint8_t* v) {
            size_t n = 0;
            while (2 * n + 1 < static_cast<size_t>(stored) && (v[2 * n] != 0 || v[2 * n + 1] != 0)) ++n;
            return n;
        };
        const size_t na = units(va), nb = units(vb);
        const bool completeA = 2 * na + 1 < static_cast<size_t>(stored);
        const bool completeB = 2 * nb + 1 < static_cast<size_t>(stored);
        if (na == nb && SameBytes(va, vb, 2 * na)) {
            // The same units: the same whole value when both end inside their parts, else only
            // the whole values can tell (no base weight differs within the parts).
            order = 0;
            return completeA;
        }
        decided = os::CollatePartOrderUtf16LE(va, na, completeA, vb, nb, completeB, c.CaseInsensitive != 0, order0);
    } else if (IsStringBaseType(c.DataType)) {
        const size_t na = strnlen(reinterpret_cast<const char*>(va), static_cast<size_t>(stored));
        const size_t nb = strnlen(reinterpret_cast<const char*>(vb), static_cast<size_t>(stored));
        // A part that fills its room holds the whole value where the field is no longer.
        const bool whole = c.FieldFitsPart != 0 && WholeInPart(c);
        if (na == nb && SameBytes(va, vb, na)) {
            // The same bytes (the common case of a search among the entries of one value): the
            // same whole value when both end inside their parts, else only the whole values can
            // tell (no base weight differs within the parts).
            order = 0;
            return whole || na < static_cast<size_t>(stored);
        }
        if (whole || (na < static_cast<size_t>(stored) && nb < static_cast<size_t>(stored))) {
            // Both values end inside their parts: they are whole, and the plain collation
            // orders them (as CollatePartOrder does for complete texts).
            const int r = os::CollateCompare(std::string_view(reinterpret_cast<const char*>(va), na),
                                             std::string_view(reinterpret_cast<const char*>(vb), nb),
                                             c.CaseInsensitive != 0);
            order = r < 0 ? -1 : (r > 0 ? 1 : 0);
            return true;
        }
        decided = os::CollatePartOrder(std::string_view(reinterpret_cast<const char*>(va), na),
                                       na < static_cast<size_t>(stored),
                                       std::string_view(reinterpret_cast<const char*>(vb), nb),
                                       nb < static_cast<size_t>(stored), c.CaseInsensitive != 0, order0);
    } else {
        // Other values keep no terminator: a difference in the leading bytes decides, equal
        // leading bytes leave it to the whole values.
        order0 = CompareColumn(c, a, b, c.KeyPartSize);
        decided = order0 != 0;
    }
    order = order0 < 0 ? -1 : (order0 > 0 ? 1 : 0);
    return decided;
}

int32_t TKVXRecordKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, bool useFullKeys, int32_t sessionId,
                                      const uint8_t* recordId1, const uint8_t* recordId2) {
    const int32_t active = std::min<int32_t>(ActiveColumnCount, static_cast<int32_t>(Columns.size()));
    for (int32_t i = 0; i < active; ++i) {
        const KVXKeyColumn& c = Columns[static_cast<size_t>(i)];
        const uint8_t* a = key1 + c.KeyOffset;
        const uint8_t* b = key2 + c.KeyOffset;
        int32_t r = 0;
        if (c.TermBytes == 0 && !IsNullFlag(a[0]) && !IsNullFlag(b[0]) && IntegerOrder(c.DataType, a + 1, b + 1, r)) {
            // Whole integer values, ordered here (CompareStoredParts would give the same).
        } else if (!CompareStoredParts(c, a, b, r)) {
            // The stored parts cannot tell, and neither can the later columns: without the
            // whole values the keys count as equal (callers that compare stored parts only
            // treat an equal separator as a child that may hold either side).
            if (!useFullKeys || recordId2 == nullptr) return 0;
            return CompareWholeKeys(sessionId, recordId1, recordId2, i); // already in index order
        }
        if (c.Descending) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

int32_t TKVXRecordKeyRef::CompareFullKeys(const uint8_t* a, const uint8_t* b) {
    const int32_t active = std::min<int32_t>(ActiveColumnCount, static_cast<int32_t>(Columns.size()));
    for (int32_t i = 0; i < active; ++i) {
        const KVXKeyColumn& c = Columns[static_cast<size_t>(i)];
        int32_t r = CompareColumn(c, a + c.FullOffset, b + c.FullOffset, c.FullPartSize);
        if (c.Descending) r = -r;
        if (r != 0) return r;
    }
    return 0;
}

TKVXPageKeyRef::TKVXPageKeyRef() {
    KVXKeyColumn c;
    c.KeyOffset = 0;
    c.FullOffset = 0;
    c.KeyPartSize = 4;
    c.FullPartSize = 4;
    c.TermBytes = 0;
    c.DataType = btInteger;
    Columns.push_back(c);
    ActiveColumnCount = 1;
    KeySize = 4;
    FullKeySize = 4;
    LeafValueSize = 2;
    KeyHasNullFlag = false;
}

int32_t TKVXPageKeyRef::CompareKeys(const uint8_t* key1, const uint8_t* key2, bool, int32_t, const uint8_t*,
                                    const uint8_t*) {
    const int32_t a = kvxle::GetI32(key1), b = kvxle::GetI32(key2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

int32_t TKVXPageKeyRef::CompareFullKeys(const uint8_t* a, const uint8_t* b) {
    return CompareKeys(a, b, false, -1, nullptr, nullptr);
}
