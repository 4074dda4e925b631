// Values in and out of the fields of the tables SQL writes and reads (see KVXFieldValue.h).
#include "engine/sql/plan/KVXFieldValue.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXTypes.h"
#include "engine/storage/disktable/KVXDiskEngineBlobs.h"
#include "engine/storage/streams/KVXStreams.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tempmem/KVXMemEngineBlobStream.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace {

// Native codes the BLOB stream reports a short read or write with.
constexpr int32_t kBlobReadCode = 20161;
constexpr int32_t kBlobWriteCode = 20163;
// Bytes moved through a BLOB stream per call.
constexpr int64_t kChunk = 1 << 20;
// The largest value one engine memory block holds.
constexpr int64_t kLargestValue = std::numeric_limits<int32_t>::max() - static_cast<int64_t>(TKVXMemoryManager::kOverhead);

// The table field behind field `fieldNo` of the numbering asked for; nil when out of range (the
// cursor's own accessors then raise their range errors).
const TKVXFieldDef* TableField(const TKVXCursor& cursor, int32_t fieldNo, bool tableNumbering, int32_t& tableFieldNo) {
    tableFieldNo = -1;
    if (!cursor.FieldDefs) return nullptr;
    if (tableNumbering || !cursor.VisibleFieldDefs) {
        if (fieldNo < 0 || fieldNo >= cursor.FieldDefs->Count()) return nullptr;
        tableFieldNo = fieldNo;
    } else {
        if (fieldNo < 0 || fieldNo >= cursor.VisibleFieldDefs->Count()) return nullptr;
        tableFieldNo = cursor.VisibleFieldDefs->Items(fieldNo)->TableFieldNo;
        if (tableFieldNo < 0 || tableFieldNo >= cursor.FieldDefs->Count()) return nullptr;
    }
    return cursor.FieldDefs->Items(tableFieldNo);
}

// The cursor opens BLOB streams by the number of a field it shows.
int32_t ShownNumber(const TKVXCursor& cursor, int32_t tableFieldNo) {
    if (!cursor.VisibleFieldDefs) return tableFieldNo;
    for (int32_t i = 0; i < cursor.VisibleFieldDefs->Count(); ++i)
        if (cursor.VisibleFieldDefs->Items(i)->TableFieldNo == tableFieldNo) return i;
    RaiseKVX(kKVXErrFieldBlobAccess, "Cannot access BLOB field '%s' of table %s: the cursor does not show it",
             {cursor.FieldDefs->Items(tableFieldNo)->Name, cursor.TableName});
}

// Closes the stream opened here (no other stream of the field the cursor holds) on every path out.
struct BlobClose {
    TKVXCursor& cursor;
    TKVXStream* stream;
    ~BlobClose() {
        if (!stream) return;
        try {
            cursor.CloseBlobStream(stream);
        } catch (...) {
            // Closing a stream that failed: the statement's error is the one to report.
        }
    }
    void Close() {
        TKVXStream* closing = stream;
        stream = nullptr;
        cursor.CloseBlobStream(closing);
    }
};

void ReadBlobBytes(TKVXCursor& cursor, const TKVXFieldDef& field, int32_t tableFieldNo, TKVXVariant& value) {
    const int32_t shown = ShownNumber(cursor, tableFieldNo);
    TKVXStream* stream = cursor.OpenBlob(false, false, TKVXLocalBLOBStream::kOpenRead, shown);
    // A record another session deleted since it was read has no value to give.
    if (!stream) {
        value.SetNull(field.BaseType);
        return;
    }
    BlobClose guard{cursor, stream};
    const int64_t size = stream->GetSize();
    if (size <= 0) {
        guard.Close();
        value.SetNull(field.BaseType);
        return;
    }
    if (size > kLargestValue) RaiseKVX(kKVXErrBlobTooLarge, "BLOB value is too large: %d bytes", {size});
    // Bytes stored as they are go to the value at once, without a copy read out first.
    auto* blob = dynamic_cast<TKVXLocalBLOBStream*>(stream);
    if (const uint8_t* plain = blob ? blob->PlainBytes() : nullptr) {
        value.SetBuffer(plain, static_cast<int32_t>(size), field.BaseType, true);
        guard.Close();
        return;
    }
    KVXBlock bytes = MakeKVXBlock(static_cast<int32_t>(size), false);
    stream->SetPosition(0);
    for (int64_t done = 0; done < size;) {
        const auto n = static_cast<int32_t>(std::min(kChunk, size - done));
        StreamReadExact(bytes.get() + done, n, *stream, kBlobReadCode);
        done += n;
    }
    guard.Close();
    value.SetBuffer(bytes.get(), static_cast<int32_t>(size), field.BaseType, true);
}

// The bytes a BLOB-family or byte-string field takes for a value that is not null.
std::string ValueBytes(const TKVXVariant& value, const TKVXFieldDef& field) {
    const bool raw = IsBlobBaseType(value.BaseType) || value.BaseType == btBytes || value.BaseType == btVarBytes;
    if (raw && value.Buffer && value.Size > 0)
        return std::string(reinterpret_cast<const char*>(value.Buffer), static_cast<size_t>(value.Size));
    if (raw) return std::string();
    if (field.BaseType == btWideMemo) {
        // A wide memo holds UTF-16 code units, little-endian.
        const std::u16string wide = value.GetAsWideString();
        std::string bytes;
        bytes.reserve(wide.size() * 2);
        for (char16_t c : wide) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }
    // A text gives its characters (never its terminator), any other value its text form.
    return value.GetAsString();
}

void WriteBlobBytes(TKVXCursor& cursor, int32_t tableFieldNo, std::string_view bytes, bool inserting) {
    if (bytes.size() > static_cast<size_t>(kLargestValue))
        RaiseKVX(kKVXErrBlobTooLarge, "BLOB value is too large: %d bytes", {static_cast<int64_t>(bytes.size())});
    const int32_t shown = ShownNumber(cursor, tableFieldNo);
    TKVXStream* stream = cursor.OpenBlob(inserting, !inserting, TKVXLocalBLOBStream::kOpenWrite, shown);
    if (!stream)
        RaiseKVX(kKVXErrFieldBlobAccess, "Cannot open BLOB field '%s' of table %s for writing",
                 {cursor.FieldDefs->Items(tableFieldNo)->Name, cursor.TableName});
    BlobClose guard{cursor, stream};
    try {
        stream->SetPosition(0);
        stream->SetSize(0);
        for (size_t done = 0; done < bytes.size();) {
            const auto n = static_cast<int32_t>(std::min<size_t>(kChunk, bytes.size() - done));
            StreamWriteExact(bytes.data() + done, n, *stream, kBlobWriteCode);
            done += static_cast<size_t>(n);
        }
        // Also an empty value replaces what the field held (the field becomes null).
        stream->Modified = true;
    } catch (...) {
        // Nothing of a value written in part is kept.
        stream->Modified = false;
        throw;
    }
    guard.Close();
}

// A BYTES field holds exactly its size in bytes (zero-filled); a VARBYTES field a 16-bit length
// and then the bytes, as the dataset's fields lay them out.
void WriteByteString(TKVXCursor& cursor, const TKVXFieldDef& field, int32_t tableFieldNo, std::string_view bytes) {
    const bool varying = field.BaseType == btVarBytes;
    const size_t room = static_cast<size_t>(std::max(field.MemDataSize, 0)) - (varying ? std::min(field.MemDataSize, 2) : 0);
    if (bytes.size() > room)
        RaiseKVX(kKVXErrFieldBytesSize, "Value of %d bytes does not fit field '%s' of %d bytes",
                 {static_cast<int64_t>(bytes.size()), field.Name, static_cast<int64_t>(room)});
    if (field.MemDataSize <= 0) return;
    std::string layout(static_cast<size_t>(field.MemDataSize), '\0');
    if (varying) {
        const auto n = static_cast<uint16_t>(bytes.size());
        layout[0] = static_cast<char>(n & 0xFF);
        layout[1] = static_cast<char>(n >> 8);
        std::memcpy(layout.data() + 2, bytes.data(), bytes.size());
    } else {
        std::memcpy(layout.data(), bytes.data(), bytes.size());
    }
    TKVXVariant v;
    v.SetBuffer(layout.data(), field.MemDataSize, field.BaseType, true);
    cursor.SetFieldValue(v, tableFieldNo, nullptr, true);
}

// The range of an integer column's stored type; false for a type that needs no check.
bool IntegerRange(KVXBaseType type, int64_t& low, int64_t& high) {
    switch (type) {
    case btShortInt: low = INT8_MIN, high = INT8_MAX; return true;
    case btSmallInt: low = INT16_MIN, high = INT16_MAX; return true;
    case btInteger: low = INT32_MIN, high = INT32_MAX; return true;
    case btByte: low = 0, high = UINT8_MAX; return true;
    case btWord: low = 0, high = UINT16_MAX; return true;
    case btCardinal: low = 0, high = UINT32_MAX; return true;
    default: return false;
    }
}

// The bytes of a whole-number type whose range IntegerRange gives; 0 for every other type.
int32_t WholeTypeWidth(KVXBaseType type) {
    switch (type) {
    case btShortInt: case btByte: return 1;
    case btSmallInt: case btWord: return 2;
    case btInteger: case btCardinal: return 4;
    default: return 0;
    }
}

// A whole number held in a whole-number type, read from its bytes: the number its conversion to
// a large integer gives. False for every other value.
template <class T> int64_t ReadWhole(const uint8_t* bytes) {
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return static_cast<int64_t>(v);
}
bool WholeNumberOf(const TKVXVariant& value, int64_t& n) {
    if (value.IsNull() || !value.Buffer) return false;
    auto fits = [&](size_t size) { return static_cast<size_t>(value.Size) == size; };
    switch (value.BaseType) {
    case btShortInt: if (!fits(1)) return false; n = ReadWhole<int8_t>(value.Buffer); return true;
    case btSmallInt: if (!fits(2)) return false; n = ReadWhole<int16_t>(value.Buffer); return true;
    case btInteger: if (!fits(4)) return false; n = ReadWhole<int32_t>(value.Buffer); return true;
    case btLargeInt: if (!fits(8)) return false; n = ReadWhole<int64_t>(value.Buffer); return true;
    case btByte: if (!fits(1)) return false; n = ReadWhole<uint8_t>(value.Buffer); return true;
    case btWord: if (!fits(2)) return false; n = ReadWhole<uint16_t>(value.Buffer); return true;
    case btCardinal: if (!fits(4)) return false; n = ReadWhole<uint32_t>(value.Buffer); return true;
    default: return false;
    }
}

// A number outside the column's range is refused, never stored cut to the column's width. A
// value that is no whole number at all is left to the field's own conversion and its error.
void CheckIntegerRange(const TKVXVariant& value, const TKVXFieldDef& field) {
    int64_t low = 0, high = 0;
    if (!IntegerRange(field.BaseType, low, high)) return;
    if (!value.IsNumeric() && !value.IsString()) return;
    int64_t n = 0;
    if (!KVXRangeCheckByConversion && WholeNumberOf(value, n)) {
        if (n < low || n > high)
            RaiseKVX(kKVXErrFieldValueRange, "%s is not a valid value for field '%s'. The allowed range is %d to %d",
                     {value.GetAsString(), field.Name, low, high});
        return;
    }
    try {
        TKVXVariant copy(value);
        copy.SetDataType(btLargeInt);
        if (copy.IsNull()) return;
        n = copy.VariantAsInt64();
    } catch (const EKVXException&) {
        return;
    }
    if (n < low || n > high)
        RaiseKVX(kKVXErrFieldValueRange, "%s is not a valid value for field '%s'. The allowed range is %d to %d",
                 {value.GetAsString(), field.Name, low, high});
}

// A present value of the field's own stored type that fits its room: the cursor would store its
// bytes unconverted.
bool WritesAsItIs(const TKVXVariant& value, const TKVXFieldDef& field) {
    return !value.IsNull() && value.BaseType == field.BaseType && value.Size >= 0 &&
           value.Size <= field.MemDataSize;
}

// What SetTableFieldValue does with a value that needs no conversion and fits (WritesAsItIs): the
// field present, zero-filled, then the value's bytes (an empty text leaves only the zeros).
inline void WriteBytesAsTheyAre(uint8_t* record, const TKVXVariant& value, const TKVXFieldDef& field,
                                int32_t tableFieldNo) {
    BitAssign(false, tableFieldNo, record);
    uint8_t* p = record + field.MemOffset;
    const auto room = static_cast<size_t>(field.MemDataSize);
    const auto size = static_cast<size_t>(value.Size);
    if (IsStringBaseType(value.BaseType) && value.Size <= 1) {
        std::memset(p, 0, room);
        return;
    }
    // Whole numbers and doubles that fill their field, the usual values, without a library
    // call; the value may lie in the record itself (a column set to its own value).
    if (size == room && size == 4) {
        uint32_t v;
        std::memcpy(&v, value.Buffer, 4);
        std::memcpy(p, &v, 4);
    } else if (size == room && size == 8) {
        uint64_t v;
        std::memcpy(&v, value.Buffer, 8);
        std::memcpy(p, &v, 8);
    } else {
        std::memmove(p, value.Buffer, size);
        if (size < room) std::memset(p + size, 0, room - size);
    }
}

} // namespace

void KVXReadFieldValue(TKVXCursor& cursor, TKVXVariant& value, int32_t fieldNo, bool tableNumbering) {
    int32_t tableFieldNo = -1;
    const TKVXFieldDef* field = TableField(cursor, fieldNo, tableNumbering, tableFieldNo);
    if (field && !IsBlobBaseType(field->BaseType) && cursor.CurrentRecord &&
        (tableNumbering || cursor.VisibleFieldDefs) && !KVXReadFieldsThroughCursor) {
        // What the cursor's GetFieldValue gives, without finding the field a second time.
        if (RecordFieldIsNull(cursor.CurrentRecord, tableFieldNo)) value.SetNull(field->BaseType);
        else value.SetBuffer(cursor.CurrentRecord + field->MemOffset, field->MemDataSize, field->BaseType, true);
        return;
    }
    if (!field || !IsBlobBaseType(field->BaseType) || !cursor.CurrentRecord ||
        RecordFieldIsNull(cursor.CurrentRecord, tableFieldNo)) {
        cursor.GetFieldValue(value, fieldNo, tableNumbering);
        return;
    }
    ReadBlobBytes(cursor, *field, tableFieldNo, value);
}

void KVXAssignFieldValue(TKVXCursor& cursor, TKVXVariant& value, int32_t fieldNo, bool inserting, bool checkRange) {
    // Table numbering: the field is the definition at that place.
    const TKVXFieldDefs* defs = cursor.FieldDefs.get();
    const int32_t tableFieldNo = fieldNo;
    const TKVXFieldDef* field =
        defs && fieldNo >= 0 && fieldNo < defs->Count() ? defs->Items(fieldNo) : nullptr;
    if (!field) {
        cursor.SetFieldValue(value, fieldNo, nullptr, true);
        return;
    }
    if (IsBlobBaseType(field->BaseType)) {
        // A new row's field that holds nothing yet needs no stream to stay empty.
        if (value.IsNull() && inserting && cursor.CurrentRecord && RecordFieldIsNull(cursor.CurrentRecord, tableFieldNo))
            return;
        WriteBlobBytes(cursor, tableFieldNo, value.IsNull() ? std::string() : ValueBytes(value, *field), inserting);
        return;
    }
    if (value.IsNull()) {
        cursor.SetTableFieldValue(value, *field, tableFieldNo, nullptr);
        return;
    }
    if (field->BaseType == btBytes || field->BaseType == btVarBytes) {
        WriteByteString(cursor, *field, tableFieldNo, ValueBytes(value, *field));
        return;
    }
    if (checkRange) CheckIntegerRange(value, *field);
    if (WritesAsItIs(value, *field) && cursor.CurrentRecord && !KVXWriteFieldsThroughCursor) {
        WriteBytesAsTheyAre(cursor.CurrentRecord, value, *field, tableFieldNo);
        return;
    }
    cursor.SetTableFieldValue(value, *field, tableFieldNo, nullptr);
}

bool KVXWriteValueAsItIs(TKVXCursor& cursor, const TKVXVariant& value, const TKVXFieldDef& field, int32_t fieldNo,
                         bool checkRange) {
    // The values KVXAssignFieldValue writes as they are, checked in its order: never a BLOB-family
    // or byte-string field, never null (both fail WritesAsItIs or are tested here first).
    if (KVXWriteFieldsThroughCursor || !cursor.CurrentRecord || !WritesAsItIs(value, field) ||
        IsBlobBaseType(field.BaseType) || field.BaseType == btBytes || field.BaseType == btVarBytes)
        return false;
    // A whole number of the field's own type read from its bytes is within that type's range
    // (the range checked) by its very width; any other value is checked.
    if (checkRange && (KVXRangeCheckByConversion || !value.Buffer || value.Size != WholeTypeWidth(field.BaseType)))
        CheckIntegerRange(value, field);
    WriteBytesAsTheyAre(cursor.CurrentRecord, value, field, fieldNo);
    return true;
}
