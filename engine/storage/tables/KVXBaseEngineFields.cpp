// The field manager: record layouts, defaults and autoincrement counters.
#include "engine/storage/tables/KVXBaseEngineFields.h"

#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/values/KVXExtended.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/base/KVXTypes.h"

#include <cstring>

namespace {

constexpr const char* kFieldNotFound = "Field #%d not found";
constexpr const char* kInvalidFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";
constexpr const char* kInvalidHeader = "Invalid table header data";

// Decides whether the top bit of a stored counter value is a sign when AssignAutoincValues reads
// it back.
bool IsSignedBaseType(KVXBaseType t) { return t == btShortInt || t == btSmallInt || t == btInteger || t == btLargeInt; }

// The low `size` bytes of a little-endian integer, sign-extended or zero-extended.
int64_t ReadIntegerBytes(const uint8_t* p, int32_t size, bool isSigned) {
    const int32_t n = size < 8 ? size : 8;
    uint64_t v = 0;
    for (int32_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    // Fills the bytes above the value with ones when its top bit is set: the bytes FE FF give -2
    // when signed and 65534 when not. The n < 8 test also keeps the shift below 64, where it would
    // be undefined.
    if (isSigned && n > 0 && n < 8 && (p[n - 1] & 0x80)) v |= ~uint64_t{0} << (8 * n);
    return static_cast<int64_t>(v);
}

void WriteIntegerBytes(uint8_t* p, int32_t size, int64_t value) {
    // Keeps the low bytes and drops the rest without a check, so the value must already fit the
    // field. NextAutoincValue sees to that for generated values by testing the range of the type.
    const int32_t n = size < 8 ? size : 8;
    const auto v = static_cast<uint64_t>(value);
    for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// ---- record buffers --------------------------------------------------------------------------

void RecordSetFieldsNull(uint8_t* record, int32_t fieldCount) {
    if (fieldCount <= 0) return;
    // The flags lead the record, a bit a field from the lowest bit of its first byte on: whole
    // bytes of ones, then the low bits of one more.
    std::memset(record, 0xFF, static_cast<size_t>(fieldCount >> 3));
    // For 10 fields one byte of ones is written above, then (1 << 2) - 1 = 3 in the second byte.
    // When the count is a multiple of 8 there is no partial byte, and writing one would overrun
    // the bitmap into the first field.
    if ((fieldCount & 7) != 0) record[fieldCount >> 3] = static_cast<uint8_t>((1u << (fieldCount & 7)) - 1u);
}

// Gives the limits NextAutoincValue holds a counter to. A base type not listed gets the full
// 64-bit range, which no counter can leave.
void AutoincTypeRange(KVXBaseType baseType, int64_t& lowest, int64_t& highest) {
    switch (baseType) {
    case btShortInt: lowest = INT8_MIN; highest = INT8_MAX; break;
    case btSmallInt: lowest = INT16_MIN; highest = INT16_MAX; break;
    case btInteger: lowest = INT32_MIN; highest = INT32_MAX; break;
    case btByte: lowest = 0; highest = UINT8_MAX; break;
    case btWord: lowest = 0; highest = UINT16_MAX; break;
    case btCardinal: lowest = 0; highest = UINT32_MAX; break;
    default: lowest = INT64_MIN; highest = INT64_MAX; break;
    }
}

bool GetRecordFieldData(int32_t fieldNo, const TKVXFieldDefs& definitions, void* dest, const uint8_t* record) {
    // The field number is checked before its null bit is read, so that no number can make the
    // test read outside the record's bitmap.
    if (fieldNo < 0 || fieldNo >= definitions.Count())
        RaiseKVX(10000, kInvalidFieldNo, {fieldNo, definitions.Count()});
    if (!record) RaiseKVX(10003, "Nil pointer occured");
    // The null test precedes the destination test, so a call without a destination still learns
    // whether the field holds a value.
    if (RecordFieldIsNull(record, fieldNo)) return false;
    if (!dest) return true;
    const TKVXFieldDef* field = definitions.Items(fieldNo);
    // A BLOB field that is not null reports true, yet dest is left unwritten; the caller has to
    // get the contents another way.
    if (IsBlobFieldType(field->FieldType)) return true;
    const uint8_t* p = record + field->MemOffset;
    switch (field->FieldType) {
    case kftShortInt: {
        // Going through int8_t first carries the sign along: the byte FF becomes -1 in 16 bits,
        // not 255.
        const auto v = static_cast<int16_t>(static_cast<int8_t>(p[0]));
        kvxle::PutI16(static_cast<uint8_t*>(dest), v);
        break;
    }
    case kftCardinal: kvxle::PutU64(static_cast<uint8_t*>(dest), kvxle::GetU32(p)); break;
    case kftSingle: {
        float f;
        // Fields lie in the record without alignment, so the float is copied out bytewise rather
        // than read through a float pointer.
        std::memcpy(&f, p, 4);
        kvxle::PutF64(static_cast<uint8_t*>(dest), static_cast<double>(f));
        break;
    }
    case kftExtended:
        kvxle::PutF64(static_cast<uint8_t*>(dest), static_cast<double>(DecodeExtended80(p)));
        break;
    // Other types keep their memory form, and dest must have room for all MemDataSize bytes,
    // whatever the length of a text inside them.
    default: std::memcpy(dest, p, static_cast<size_t>(field->MemDataSize)); break;
    }
    return true;
}

void SetRecordFieldData(int32_t fieldNo, const TKVXFieldDefs& definitions, const void* source, uint8_t* record) {
    if (fieldNo < 0 || fieldNo >= definitions.Count())
        RaiseKVX(10004, kInvalidFieldNo, {fieldNo, definitions.Count()});
    if (!record) RaiseKVX(10003, "Nil pointer occured");
    const TKVXFieldDef* field = definitions.Items(fieldNo);
    const auto* s = static_cast<const uint8_t*>(source);
    bool makeNull = s == nullptr;
    // A narrow text is empty when its first byte is 0. Wide types are left out because a character
    // such as U+0100 is stored as 00 01 and would pass for an empty text; the next test looks at
    // both bytes.
    if (!makeNull && IsStringFieldType(field->FieldType) && !IsWideStringFieldType(field->FieldType))
        makeNull = s[0] == 0;
    if (!makeNull && IsWideStringFieldType(field->FieldType)) makeNull = s[0] == 0 && s[1] == 0;
    if (makeNull) {
        // Marks the field null and leaves its old data bytes in the record.
        RecordSetFieldNull(record, fieldNo, true);
        return;
    }
    // The null bit is cleared before the conversion, which is the reverse of GetRecordFieldData:
    // the wider framework value is narrowed to the field's own size.
    RecordSetFieldNull(record, fieldNo, false);
    uint8_t* p = record + field->MemOffset;
    switch (field->FieldType) {
    // The low byte of the 16-bit value is kept without a range check, so 300 would be stored as
    // 44.
    case kftShortInt: p[0] = s[0]; break;
    case kftCardinal: std::memcpy(p, s, 4); break;
    case kftSingle: {
        const float f = static_cast<float>(kvxle::GetF64(s));
        std::memcpy(p, &f, 4);
        break;
    }
    case kftExtended: EncodeExtended80(static_cast<long double>(kvxle::GetF64(s)), p); break;
    default: std::memcpy(p, s, static_cast<size_t>(field->MemDataSize)); break;
    }
}

bool BuffersEqual(const void* a, const void* b, int32_t count) {
    // Both pointers are checked before the count, so a nil buffer raises even when there is
    // nothing to compare.
    if (!a) RaiseKVX(10122, "Nil pointer occured");
    if (!b) RaiseKVX(10123, "Nil pointer occured");
    return count <= 0 || std::memcmp(a, b, static_cast<size_t>(count)) == 0;
}

// ---- TKVXBaseFieldManager --------------------------------------------------------------------

TKVXBaseFieldManager::TKVXBaseFieldManager(TKVXTableData* tableData) : TableData(tableData) {}

// Checks against two lists, because FieldManagerLoadAutoinc sizes the counters from the table
// header and not from the definitions. A number that is a valid field but has no counter raises
// 30403 instead of 30402.
const TKVXFieldDef* TKVXBaseFieldManager::CheckedField(int32_t fieldNo) const {
    if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) RaiseKVX(30402, kFieldNotFound, {fieldNo});
    if (static_cast<size_t>(fieldNo) >= AutoincCounters.size()) RaiseKVX(30403, kFieldNotFound, {fieldNo});
    return FieldDefs.Items(fieldNo);
}

int64_t TKVXBaseFieldManager::NextAutoincValue(int32_t fieldNo) {
    const TKVXFieldDef* field = CheckedField(fieldNo);
    // A reference, so the steps below change the stored counter directly, even when the call then
    // raises.
    int64_t& counter = AutoincCounters[static_cast<size_t>(fieldNo)];
    const int64_t step = field->Increment == 0 ? 1 : field->Increment;
    // Two's-complement addition: a 64-bit counter wraps around.
    counter = static_cast<int64_t>(static_cast<uint64_t>(counter) + static_cast<uint64_t>(step));
    int64_t lowest = INT64_MIN;
    int64_t highest = INT64_MAX;
    if (IsAutoincFieldType(field->FieldType)) AutoincTypeRange(field->BaseType, lowest, highest);
    // Beyond the column's type a value would be cut when stored, and cut values repeat.
    const bool beyond = (field->MaxValue != 0 && counter > field->MaxValue) || counter > highest || counter < lowest;
    if (beyond) {
        if (!field->Cycled) RaiseKVX(20160, "Autoinc max value exceeded for field '%s'", {field->Name});
        counter = field->MinValue;
    }
    return counter;
}

// Advances the counter first and tells the session after, so a counter that raises leaves the
// session's last value as it was. The value is filed under the field's ObjectId, the key
// GetSequenceLastValue looks it up by.
int64_t TKVXBaseFieldManager::StoreSequenceLastValue(TKVXBaseSession& session, int32_t fieldNo) {
    const int64_t v = NextAutoincValue(fieldNo);
    session.AddNamedObject(
        std::make_unique<TKVXSessionNamedObjectSequenceValue>(FieldDefs.Items(fieldNo)->ObjectId, v));
    return v;
}

int64_t TKVXBaseFieldManager::GetSequenceLastValue(TKVXBaseSession& session, int32_t fieldNo) {
    // The counters are not consulted here: the answer comes from the session alone, so the
    // definitions are the one list the number is checked against.
    if (fieldNo < 0 || fieldNo >= FieldDefs.Count()) RaiseKVX(30402, kFieldNotFound, {fieldNo});
    const TKVXFieldDef* field = FieldDefs.Items(fieldNo);
    // The cast gives null both when the session has no object with this ID and when the object is
    // of another kind; either way the error below is raised.
    auto* value = dynamic_cast<TKVXSessionNamedObjectSequenceValue*>(session.FindNamedObjectById(field->ObjectId));
    if (!value)
        RaiseKVX(30012, "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first", {field->Name});
    return value->LastValue;
}

void TKVXBaseFieldManager::FieldManagerRaiseAutoinc(TKVXBaseSession& session, int32_t fieldNo, int64_t value) {
    const TKVXFieldDef* field = CheckedField(fieldNo);
    int64_t& counter = AutoincCounters[static_cast<size_t>(fieldNo)];
    // A counter moves upward here or not at all. From 10, an explicit 25 makes it 25, and a step
    // of 1 then gives 26; an explicit 7 changes neither the counter nor the session.
    if (counter >= value) return;
    counter = value;
    session.AddNamedObject(std::make_unique<TKVXSessionNamedObjectSequenceValue>(field->ObjectId, value));
}

// Handles every autoincrement field of a memory record, so the record's null bits must be final
// before the call: they decide between generating a value and taking the one given.
void TKVXBaseFieldManager::AssignAutoincValues(TKVXBaseSession& session, uint8_t* record) {
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* field = FieldDefs.Items(i);
        if (!IsAutoincFieldType(field->FieldType)) continue;
        uint8_t* p = record + field->MemOffset;
        if (RecordFieldIsNull(record, i)) {
            // The value is obtained before the record is touched, so a counter past its limit
            // leaves this field null. Counters of earlier fields in the record have moved by then
            // and are not put back.
            const int64_t v = StoreSequenceLastValue(session, i);
            WriteIntegerBytes(p, field->MemDataSize, v);
            RecordSetFieldNull(record, i, false);
        } else {
            // Reading with the right sign matters here: the byte FF in a signed field is -1 and
            // leaves a counter at 0 alone, while read as 255 it would push the counter to the end
            // of the type.
            FieldManagerRaiseAutoinc(session, i,
                                     ReadIntegerBytes(p, field->MemDataSize, IsSignedBaseType(field->BaseType)));
        }
    }
}

void TKVXBaseFieldManager::InitRecordDefaults(TKVXBaseSession* /*session*/, uint8_t* record) {
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* field = FieldDefs.Items(i);
        // Skipped fields keep their null bit and bytes as they came in, so the caller must have
        // marked the record's fields null beforehand, for instance with RecordSetFieldsNull.
        if (field->DefaultValue.IsNull() || IsBlobBaseType(field->BaseType)) continue;
        uint8_t* p = record + field->MemOffset;
        if (field->DefaultValue.BaseType == field->BaseType) {
            field->DefaultValue.ReadBuffer(p, field->MemDataSize);
        } else {
            // The conversion works on a copy, since the definition's own default must keep its
            // type for the next record.
            TKVXVariant value(field->DefaultValue);
            value.SetDataType(field->BaseType);
            value.ReadBuffer(p, field->MemDataSize);
        }
        RecordSetFieldNull(record, i, false);
    }
}

void TKVXBaseFieldManager::FieldManagerCheckDefaults() const {
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* field = FieldDefs.Items(i);
        if (field->DefaultValue.IsNull() || IsBlobBaseType(field->BaseType)) continue;
        TKVXVariant value(field->DefaultValue);
        // Measures the converted value, because that is the form InitRecordDefaults writes: a
        // default can fit in its own type and be too large in the field's.
        value.SetDataType(field->BaseType);
        if (value.Size > field->MemDataSize) RaiseKVX(20056, "Buffer size exceeded");
    }
}

void TKVXBaseFieldManager::FieldManagerCreate(const TKVXFieldDefs& definitions) {
    FieldDefs.Assign(definitions);
    // The definitions are already replaced when a default fails this check, while the layout and
    // counters still belong to the old ones. After a failure the manager needs another create or
    // load before use.
    FieldManagerCheckDefaults();
    FieldManagerCalcLayout();
    FieldManagerResetAutoinc();
}

void TKVXBaseFieldManager::FieldManagerLoad(TKVXStream& stream) {
    FieldDefs.LoadFromStream(stream);
    FieldManagerCalcLayout();
    // Puts the counters at their initial values. Saved counters must be read with
    // FieldManagerLoadAutoinc after this call, or they would be overwritten.
    FieldManagerResetAutoinc();
}

void TKVXBaseFieldManager::FieldManagerSave(TKVXStream& stream) const { FieldDefs.SaveToStream(stream); }

void TKVXBaseFieldManager::FieldManagerLoadAutoinc(const uint8_t* buffer, int32_t bufferSize, int32_t& offset) {
    if (offset < 0 || bufferSize - offset < 4) RaiseKVX(20164, kInvalidHeader);
    const int32_t count = kvxle::GetI32(buffer + offset);
    // The count must fit the bytes that follow it before anything is sized by it.
    if (count < 0 || static_cast<int64_t>(count) * 8 > static_cast<int64_t>(bufferSize) - offset - 4)
        RaiseKVX(20164, kInvalidHeader);
    offset += 4;
    AutoincCounters.assign(static_cast<size_t>(count), 0);
    for (int32_t i = 0; i < count; ++i) {
        AutoincCounters[static_cast<size_t>(i)] = static_cast<int64_t>(kvxle::GetU64(buffer + offset));
        offset += 8;
    }
}

void TKVXBaseFieldManager::FieldManagerSaveAutoinc(uint8_t* buffer, int32_t bufferSize, int32_t& offset) const {
    // The whole section is measured before the first byte is written, so a buffer that is too
    // small stays untouched; three counters need 4 + 24 = 28 bytes.
    if (offset < 0 || static_cast<int64_t>(bufferSize) - offset < AutoincSectionSize())
        RaiseKVX(20164, kInvalidHeader);
    kvxle::PutI32(buffer + offset, static_cast<int32_t>(AutoincCounters.size()));
    offset += 4;
    for (int64_t v : AutoincCounters) {
        kvxle::PutU64(buffer + offset, static_cast<uint64_t>(v));
        offset += 8;
    }
}

void TKVXBaseFieldManager::FieldManagerCalcLayout() {
    // Offsets come first, because the runs are built from each field's MemOffset and DiskOffset.
    FieldDefs.CalcOffsets();
    MakeLayoutRuns();
    const int32_t count = FieldDefs.Count();
    countWithoutBlobs_ = count;
    // A single BLOB field turns the noted count into -1, which makes KnownWithoutBlobs answer
    // false and sends FieldManagerCheckBlobs through the definitions.
    for (int32_t i = 0; i < count; ++i)
        if (IsBlobBaseType(FieldDefs.Items(i)->BaseType)) countWithoutBlobs_ = -1;
}

void TKVXBaseFieldManager::FieldManagerResetAutoinc() {
    AutoincCounters.assign(static_cast<size_t>(FieldDefs.Count()), 0);
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* field = FieldDefs.Items(i);
        if (IsAutoincFieldType(field->FieldType)) AutoincCounters[static_cast<size_t>(i)] = field->InitialValue;
    }
}

namespace {

// Whether a packed layout's runs were made for the definitions as they are: the field count and
// where the last field lies in both layouts (see TLayoutShape). Read at every record read, so it
// is worked out here in place rather than through a call.
template <class Shape>
[[gnu::always_inline]] inline bool ShapeHoldsFor(const TKVXFieldDefs& defs, const Shape& shape) {
    // Shape is a template parameter because the layout shape is a private type of the manager,
    // which a free function cannot name. Before the first runs are made its Count is -1, so the
    // comparison fails and they get built.
    const int32_t count = defs.Count();
    if (count != shape.Count) return false;
    if (count <= 0) return shape.Last == nullptr && shape.MemEnd == 0 && shape.DiskEnd == 0;
    const TKVXFieldDef* last = defs.Items(count - 1);
    // Looks at the last field alone, so a change inside the list that leaves the last field and
    // both its ends in place goes unseen. Such a change must be followed by
    // FieldManagerCalcLayout.
    return last == shape.Last && last->MemOffset + last->MemDataSize == shape.MemEnd &&
           last->DiskOffset + last->DiskDataSize == shape.DiskEnd;
}

// Copies a stored record into the memory layout by the runs of a packed layout.
template <class Runs>
[[gnu::always_inline]] inline void CopyLayoutRuns(const Runs& runs, const uint8_t* stored, uint8_t* memory) {
    for (const auto& run : runs) {
        // Memory and Stored advance separately from run to run, since the memory record pulls
        // ahead of the stored one after each field that is longer in memory.
        if (run.Copy > 0) std::memcpy(memory + run.Memory, stored + run.Stored, static_cast<size_t>(run.Copy));
        if (run.Zero > 0) std::memset(memory + run.Memory + run.Copy, 0, static_cast<size_t>(run.Zero));
    }
}

} // namespace

void TKVXBaseFieldManager::RecordFromDiskLayout(const uint8_t* stored, uint8_t* memory) const {
    // Every record read of a table comes here: the packed copy is taken without a call of its own.
    if (!PlainLayoutCopy) {
        // The runs are mutable members, so this const method may rebuild them when the definitions
        // have changed since they were made.
        if (!ShapeHoldsFor(FieldDefs, runsShape_)) MakeLayoutRuns();
        if (runsPacked_) {
            CopyLayoutRuns(layoutRuns_, stored, memory);
            return;
        }
    }
    RecordFromDiskLayoutByField(stored, memory);
}

int32_t TKVXBaseFieldManager::MemRecordSize() const {
    // A packed layout ends with its last field's memory bytes.
    if (!PlainLayoutCopy && runsPacked_ && RunsShapeHolds())
        return runsShape_.Count > 0 ? runsShape_.MemEnd : FieldDefs.NullBitmapSize();
    return FieldDefs.MemRecordSize();
}

bool TKVXBaseFieldManager::RunsShapeHolds() const {
    // runsShape_ == LayoutShape(), read in place: every record read asks.
    return ShapeHoldsFor(FieldDefs, runsShape_);
}

TKVXBaseFieldManager::TLayoutShape TKVXBaseFieldManager::LayoutShape() const {
    TLayoutShape shape;
    shape.Count = FieldDefs.Count();
    // An empty list keeps a null Last and zero ends, the very values ShapeHoldsFor expects for a
    // count of 0.
    if (shape.Count > 0) {
        const TKVXFieldDef* last = FieldDefs.Items(shape.Count - 1);
        shape.Last = last;
        shape.MemEnd = last->MemOffset + last->MemDataSize;
        shape.DiskEnd = last->DiskOffset + last->DiskDataSize;
    }
    return shape;
}

void TKVXBaseFieldManager::MakeLayoutRuns() const {
    // The memory record of a table is its null bitmap followed by each field's MemDataSize bytes
    // in field order, and the stored record mostly the same: neighbours in both are copied as
    // one run, and only the bytes a field's memory form has beyond its stored form are zeroed.
    // A layout of any other shape (a hole, an overlap) is left to the field-by-field copy.
    layoutRuns_.clear();
    // The shape is noted before the layout is judged. A layout that is then refused still counts
    // as examined, so later reads go straight to the field-by-field copy without trying again.
    runsShape_ = LayoutShape();
    runsPacked_ = false;
    const int32_t bitmap = FieldDefs.NullBitmapSize();
    // The first run starts with the null bitmap, which sits at the front of both records, and
    // grows over the fields that follow it.
    TLayoutRun run{0, 0, bitmap, 0};
    int32_t filled = bitmap;
    auto flush = [&] {
        if (run.Copy > 0 || run.Zero > 0) layoutRuns_.push_back(run);
        run = TLayoutRun{};
    };
    // Take a 4-byte field, a BLOB field with 6 bytes stored and 10 in memory, and another 4-byte
    // field, after a 1-byte bitmap. The first run copies 1 + 4 + 6 = 11 bytes and zeroes 4. The
    // second goes from stored offset 11 to memory offset 15 and copies 4. Together they copy 15
    // bytes and fill a memory record of 19.
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* f = FieldDefs.Items(i);
        // Each field must begin exactly where the one before it ended in memory, so that the runs
        // together write every byte of the record. A stored form longer than the memory form would
        // spill into the next field.
        if (f->MemOffset != filled || f->DiskDataSize < 0 || f->DiskDataSize > f->MemDataSize) {
            layoutRuns_.clear();
            return;
        }
        if (run.Zero > 0 || run.Memory + run.Copy != f->MemOffset || run.Stored + run.Copy != f->DiskOffset) {
            flush();
            run.Memory = f->MemOffset;
            run.Stored = f->DiskOffset;
        }
        run.Copy += f->DiskDataSize;
        filled = f->MemOffset + f->MemDataSize;
        // The bytes the stored form lacks end the run.
        if (f->MemDataSize > f->DiskDataSize) {
            run.Zero = f->MemDataSize - f->DiskDataSize;
            flush();
            // flush has emptied the run, so the next one is placed after the zeroed bytes in
            // memory but directly after the copied bytes in the stored record.
            run.Memory = filled;
            run.Stored = f->DiskOffset + f->DiskDataSize;
        }
    }
    flush();
    runsPacked_ = true;
}

void TKVXBaseFieldManager::RecordFromDiskLayoutByField(const uint8_t* stored, uint8_t* memory) const {
    // Clearing the whole record first covers any gap between fields and the bytes that a field has
    // in memory but not in storage, such as the handle of a BLOB value.
    std::memset(memory, 0, static_cast<size_t>(FieldDefs.MemRecordSize()));
    const int32_t bitmap = FieldDefs.NullBitmapSize();
    std::memcpy(memory, stored, static_cast<size_t>(bitmap));
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* f = FieldDefs.Items(i);
        std::memcpy(memory + f->MemOffset, stored + f->DiskOffset, static_cast<size_t>(f->DiskDataSize));
    }
}

void TKVXBaseFieldManager::RecordToDiskLayout(const uint8_t* memory, uint8_t* stored) const {
    // A packed layout goes in the runs a read copies back (the bytes a field's memory form has
    // beyond its stored form stay behind).
    if (!PlainLayoutCopy) {
        // Writing shares the runs with reading, so both directions follow one layout and a record
        // survives the way out and back, except for the bytes that are not stored.
        if (!RunsShapeHolds()) MakeLayoutRuns();
        if (runsPacked_) {
            // The runs copy the null bitmap and every field's stored bytes once: together as many
            // as the stored record has, counted without a walk over the definitions.
            int64_t size = 0;
            // Zero is left out of the sum because those bytes exist in the memory record alone;
            // counting them would clear past the end of the stored record.
            for (const TLayoutRun& run : layoutRuns_) size += run.Copy;
            std::memset(stored, 0, static_cast<size_t>(std::min<int64_t>(size, INT32_MAX)));
            for (const TLayoutRun& run : layoutRuns_)
                if (run.Copy > 0) std::memcpy(stored + run.Stored, memory + run.Memory, static_cast<size_t>(run.Copy));
            return;
        }
    }
    std::memset(stored, 0, static_cast<size_t>(FieldDefs.DiskRecordSize()));
    const int32_t bitmap = FieldDefs.NullBitmapSize();
    std::memcpy(stored, memory, static_cast<size_t>(bitmap));
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* f = FieldDefs.Items(i);
        // Copies DiskDataSize and not MemDataSize bytes, so a BLOB field's handle is not carried
        // into the next field's place.
        std::memcpy(stored + f->DiskOffset, memory + f->MemOffset, static_cast<size_t>(f->DiskDataSize));
    }
}

// Compares two memory records, so MemOffset applies to both sides. Measuring by DiskDataSize keeps
// cached BLOB handles out of it. The data bytes of null fields count as well: two records with the
// same null field but different bytes left in it are unequal.
bool TKVXBaseFieldManager::RecordsEqual(const uint8_t* a, const uint8_t* b) const {
    const int32_t bitmap = FieldDefs.NullBitmapSize();
    if (std::memcmp(a, b, static_cast<size_t>(bitmap)) != 0) return false;
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* f = FieldDefs.Items(i);
        if (std::memcmp(a + f->MemOffset, b + f->MemOffset, static_cast<size_t>(f->DiskDataSize)) != 0) return false;
    }
    return true;
}

bool TKVXBaseFieldManager::FieldManagerCheckBlobs() const {
    // Spares the walk over the fields when the layout has already noted that there is no BLOB
    // among them.
    if (KnownWithoutBlobs()) return false;
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
        const TKVXFieldDef* f = FieldDefs.Items(i);
        if (!IsBlobBaseType(f->BaseType)) continue;
        // The walk ends at the first BLOB field, by raising or by returning true, so later BLOB
        // fields are not examined.
        if (f->BlobBlockSize == 0) RaiseKVX(10421, "BLOB block size should be > 0 for field %s", {f->Name});
        return true;
    }
    return false;
}
