// Definition classes, their copies, lookups and stream forms.
#include "engine/storage/tables/KVXBaseDefs.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/streams/KVXStreams.h"
#include "platform/fw/Exception.h"
#include "platform/fw/SysUtils.h"

#include <algorithm>
#include <cstring>

namespace {

// Holds schema definitions for fields, indexes and constraints in memory, copies them, looks them
// up, and converts them to and from a stream. A list owns its definitions: saving writes a count
// and then the definitions, and loading empties the list, reads the count into LoadedCount and
// builds definitions in the same order. Reads must mirror writes item by item, because the stream
// carries no field tags. Each stream item passes its own numeric code, so a failure tells which
// item was being handled. Record layout is a separate step: data sizes are recomputed on load, but
// offsets are filled in by CalcOffsets.
constexpr const char* kNameTooLong = "Cannot write to stream. Name '%s' is longer than %d characters";
constexpr const char* kListsLength = "Error - different lists length. L1 = %d, L2 = %d";
constexpr const char* kNilPointer = "Nil pointer occured";
constexpr const char* kBadCount = "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";

// Declared sizes beyond this are damage: no column is that large, and (L + 1) x 2 must not
// overflow.
constexpr int32_t kMaxDeclaredSize = 0x3FFFFFFE;

// A count or size that cannot be right: reported as a failed read of that item.
[[noreturn]] void RaiseBadCount(TKVXStream& s, int32_t code, int32_t value) {
    // The offending value takes the block size place in the message and bytes read is reported as
    // 0, so a bad count reads like a block that could not be fetched.
    RaiseKVX(code, kBadCount, {static_cast<long long>(s.Position()), static_cast<long long>(s.Size()), value, 0});
}

// Savers call this before they write, because the writers below narrow the length to a byte and
// copy into a fixed buffer without checking again.
void CheckNameFits(const std::string& name, int32_t limit, int32_t code) {
    // Compared as 64-bit, so a huge length cannot wrap to a small or negative number and pass.
    if (static_cast<int64_t>(name.size()) > limit) RaiseKVX(code, kNameTooLong, {name, limit});
}

// u8 length, then the characters.
void WriteShortName(TKVXStream& s, const std::string& name, int32_t lengthCode, int32_t textCode) {
    // The cast keeps only the low 8 bits of the length, so the caller must have checked the name
    // first. An empty name is stored as the length byte 0 alone.
    StreamWriteU8(s, static_cast<uint8_t>(name.size()), lengthCode);
    if (!name.empty()) StreamWriteExact(name.data(), static_cast<int32_t>(name.size()), s, textCode);
}
std::string ReadShortName(TKVXStream& s, int32_t lengthCode, int32_t textCode) {
    // One byte bounds the length at 255, so the allocation below stays small even when the stream
    // is damaged.
    const uint8_t length = StreamReadU8(s, lengthCode);
    std::string name(length, '\0');
    if (length > 0) StreamReadExact(name.data(), length, s, textCode);
    return name;
}

// A count n = L + 1, then n bytes: the length byte L and the L characters. The NOT NULL and
// CHECK forms keep the count in a byte, the UNIQUE forms in an i32.
void WriteCountedName(TKVXStream& s, const std::string& name, bool wideCount, int32_t countCode, int32_t textCode) {
    // For "ID" n is 3: the count 3 is written, then the bytes 2, 'I', 'D'. An empty name still
    // gives n = 1, a count followed by the single length byte 0.
    const int32_t n = static_cast<int32_t>(name.size()) + 1;
    if (wideCount)
        StreamWriteI32(s, n, countCode);
    else
        StreamWriteU8(s, static_cast<uint8_t>(n), countCode);
    // Sized for the longest permitted name plus its length byte; a longer name would run past the
    // end, which is why the savers check the slots and column names beforehand.
    uint8_t buffer[kKVXMaxNameLength + 1];
    buffer[0] = static_cast<uint8_t>(name.size());
    if (!name.empty()) std::memcpy(buffer + 1, name.data(), name.size());
    // Length byte and characters go out as one block, so a failure in either is reported under
    // textCode.
    StreamWriteExact(buffer, n, s, textCode);
}
std::string ReadCountedName(TKVXStream& s, bool wideCount, int32_t countCode, int32_t textCode) {
    // wideCount must match the value used when writing; otherwise the count is read with the wrong
    // width and everything after it is out of step.
    const int32_t n = wideCount ? StreamReadI32(s, countCode) : StreamReadU8(s, countCode);
    // Keeps the read below inside the fixed buffer. The wide form can also deliver a negative
    // count, which is refused here.
    if (n < 0 || n > kKVXMaxNameLength + 1) RaiseBadCount(s, countCode, n);
    // The writer stores at least 1, but a count of 0 is accepted as an empty name with no length
    // byte to read.
    if (n == 0) return std::string();
    uint8_t buffer[kKVXMaxNameLength + 1];
    StreamReadExact(buffer, n, s, textCode);
    // The length byte must lie within the bytes that were counted.
    if (buffer[0] > n - 1) RaiseBadCount(s, textCode, buffer[0]);
    // The length byte decides the result, not the count: with a count of 5 and a length byte of 2,
    // two characters are returned and the other two bytes are consumed but dropped.
    return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

// Guards code that walks several lists with one index: names, directions and cases describe the
// same column at the same position.
void CheckListsLength(const TKVXStringList& a, const TKVXStringList& b, int32_t code) {
    if (a.size() != b.size())
        RaiseKVX(code, kListsLength, {static_cast<long long>(a.size()), static_cast<long long>(b.size())});
}

// NameSignature must agree with this comparison: if names that are equal here could have different
// signatures, the list Assign would miss duplicates.
bool SameName(std::string_view a, std::string_view b) { return fw::SameText(a, b); }

// Native codes of the NOT NULL and CHECK forms, write then read.
struct SlotCodes {
    // The tables below fill these members by position, so reordering the members without
    // reordering the tables would silently attach codes to the wrong items.
    int32_t reservedIdW, reservedIdR, tableIdW, tableIdR, targetIdW, targetIdR;
    int32_t reservedCountW, reservedCountR, reservedNameW, reservedNameR;
    int32_t tableCountW, tableCountR, tableNameW, tableNameR;
    int32_t targetCountW, targetCountR, targetNameW, targetNameR;
};
constexpr SlotCodes kNotNullCodes{10240, 10249, 10241, 10250, 10242, 10251, 10243, 10252, 10244,
                                  10253, 10245, 10254, 10246, 10255, 10247, 10256, 10248, 10257};
constexpr SlotCodes kCheckCodes{10227, 10230, 10228, 10231, 10229, 10232, 10221, 10233, 10222,
                                10234, 10223, 10235, 10224, 10236, 10225, 10237, 10226, 10238};
// The UNIQUE and PRIMARY KEY forms.
constexpr SlotCodes kUniqueCodes{30313, 30303, 30314, 30304, 30318, 30317, 30315, 30305, 30316,
                                 30306, 30317, 30307, 30318, 30308, 30323, 30321, 30324, 30322};

// Writes the three ids first, then the three names, in the order reserved, table, target.
// LoadSlots depends on exactly this order. Name lengths are not checked here, so CheckSlotsFit has
// to run before it.
void SaveSlots(TKVXStream& s, const TKVXConstraintDef& d, bool wideCount, const SlotCodes& c) {
    StreamWriteI32(s, d.ReservedId, c.reservedIdW);
    StreamWriteI32(s, d.TableId, c.tableIdW);
    StreamWriteI32(s, d.TargetId, c.targetIdW);
    WriteCountedName(s, d.ReservedName, wideCount, c.reservedCountW, c.reservedNameW);
    WriteCountedName(s, d.TableName, wideCount, c.tableCountW, c.tableNameW);
    WriteCountedName(s, d.TargetName, wideCount, c.targetCountW, c.targetNameW);
}
// Counterpart of SaveSlots. The slots are assigned one at a time, so a failed read leaves the
// earlier ones already replaced.
void LoadSlots(TKVXStream& s, TKVXConstraintDef& d, bool wideCount, const SlotCodes& c) {
    d.ReservedId = StreamReadI32(s, c.reservedIdR);
    d.TableId = StreamReadI32(s, c.tableIdR);
    d.TargetId = StreamReadI32(s, c.targetIdR);
    d.ReservedName = ReadCountedName(s, wideCount, c.reservedCountR, c.reservedNameR);
    d.TableName = ReadCountedName(s, wideCount, c.tableCountR, c.tableNameR);
    d.TargetName = ReadCountedName(s, wideCount, c.targetCountR, c.targetNameR);
}
// Reports an oversized name under the code of its count, the item that could not hold it. The
// limit is a parameter because the forms with a byte count and those with an i32 count use
// different ones.
void CheckSlotsFit(const TKVXConstraintDef& d, int32_t limit, const SlotCodes& c) {
    CheckNameFits(d.ReservedName, limit, c.reservedCountW);
    CheckNameFits(d.TableName, limit, c.tableCountW);
    CheckNameFits(d.TargetName, limit, c.targetCountW);
}

} // namespace

// ---- TKVXMetaObjectDef -----------------------------------------------------------------------

void TKVXMetaObjectDef::CheckSameClass(const TKVXMetaObjectDef& source) const {
    // The Assign overrides downcast their source with static_cast, which checks nothing at run
    // time. Comparing class names first makes a mismatch an exception instead of a read through
    // the wrong type.
    if (source.ClassName() != ClassName())
        throw fw::EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

// Copies just the shared part and does not compare classes; the overrides do that before they call
// it.
void TKVXMetaObjectDef::Assign(const TKVXMetaObjectDef& source) {
    Name = source.Name;
    ObjectId = source.ObjectId;
}

void TKVXMetaObjectDef::LoadFromStream(TKVXStream& stream) {
    Name = ReadShortName(stream, 10166, 10167);
    ObjectId = StreamReadI32(stream, 10169);
}

void TKVXMetaObjectDef::SaveToStream(TKVXStream& stream) const {
    // Checked before the first byte is written, so an oversized name leaves no half-written
    // definition in the stream.
    CheckNameFits(Name, kKVXMaxNameLength, 10164);
    WriteShortName(stream, Name, 10164, 10165);
    StreamWriteI32(stream, ObjectId, 10168);
}

// ---- TKVXFieldDef ----------------------------------------------------------------------------

void TKVXFieldDef::Assign(const TKVXMetaObjectDef& source) {
    // Runs before any member changes, so a source of another class leaves this definition as it
    // was.
    CheckSameClass(source);
    const auto& s = static_cast<const TKVXFieldDef&>(source);
    if (&s == this) return;
    TKVXMetaObjectDef::Assign(s);
    BaseType = s.BaseType;
    FieldType = s.FieldType;
    Size = s.Size;
    DiskDataSize = s.DiskDataSize;
    MemDataSize = s.MemDataSize;
    DiskOffset = s.DiskOffset;
    MemOffset = s.MemOffset;
    DefaultValue.Assign(s.DefaultValue, true);
    BlobCompressionAlgorithm = s.BlobCompressionAlgorithm;
    BlobCompressionMode = s.BlobCompressionMode;
    BlobBlockSize = s.BlobBlockSize;
    Increment = s.Increment;
    InitialValue = s.InitialValue;
    MinValue = s.MinValue;
    MaxValue = s.MaxValue;
    Cycled = s.Cycled;
}

// Same conditions as SetDataType, but answered with a bool instead of an exception. The two must
// be kept in step, or a type reported as definable could still be refused.
bool TKVXFieldDef::Definable(KVXFieldType fieldType, int32_t size) {
    return FieldTypeToBaseType(fieldType) != btNone && size >= 0 && size <= kMaxDeclaredSize;
}

void TKVXFieldDef::SetDataType(KVXFieldType fieldType, int32_t size) {
    // Both checks come before the assignments, so a refused type or size leaves the field's
    // previous type, size and derived sizes in place.
    const KVXBaseType base = FieldTypeToBaseType(fieldType);
    if (base == btNone) RaiseKVX(30007, "Unsupported data type '%s'", {FieldTypeName(fieldType)});
    if (size < 0 || size > kMaxDeclaredSize) RaiseKVX(20056, "Buffer size exceeded");
    FieldType = fieldType;
    BaseType = base;
    Size = size;
    // The data sizes depend on BaseType and Size, so they are recomputed here. Offsets are not,
    // and go stale until the owning list runs CalcOffsets again.
    CalcDataSizes();
}

void TKVXFieldDef::CalcDataSizes() {
    MemDataSize = DataTypeSize(BaseType, Size);
    // A blob takes 6 bytes of the disk record whatever its Size, while its memory size still comes
    // from DataTypeSize. Other types take the same number of bytes in both, which is why disk and
    // memory offsets drift apart only after a blob.
    DiskDataSize = IsBlobBaseType(BaseType) ? 6 : MemDataSize;
}

void TKVXFieldDef::SaveToStream(TKVXStream& stream) const {
    TKVXMetaObjectDef::SaveToStream(stream);
    StreamWriteU8(stream, BaseType, 10170);
    StreamWriteU8(stream, FieldType, 10171);
    StreamWriteI32(stream, Size, 10172);
    // These three items exist in the stream only for blob types. The loader decides by the
    // BaseType it has just read, so BaseType has to be written ahead of them.
    if (IsBlobBaseType(BaseType)) {
        StreamWriteU8(stream, BlobCompressionAlgorithm, 10175);
        StreamWriteU8(stream, BlobCompressionMode, 10176);
        StreamWriteI32(stream, BlobBlockSize, 10177);
    }
    StreamWriteI64(stream, Increment, 30412);
    StreamWriteI64(stream, InitialValue, 30413);
    StreamWriteI64(stream, MinValue, 30414);
    StreamWriteI64(stream, MaxValue, 30415);
    StreamWriteU8(stream, Cycled, 30416);
    // The derived data sizes and the offsets are not written: loading recomputes the former, and
    // CalcOffsets supplies the latter.
    DefaultValue.SaveToStream(stream);
}

void TKVXFieldDef::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDef::LoadFromStream(stream);
    BaseType = StreamReadU8(stream, 10187);
    FieldType = StreamReadU8(stream, 10188);
    Size = StreamReadI32(stream, 10189);
    // Checked before CalcDataSizes uses it, since a larger value could overflow the size
    // calculation.
    if (Size < 0 || Size > kMaxDeclaredSize) RaiseBadCount(stream, 10189, Size);
    // For a type that is not a blob nothing is read here, and the three blob members keep the
    // values they had.
    if (IsBlobBaseType(BaseType)) {
        BlobCompressionAlgorithm = StreamReadU8(stream, 10192);
        BlobCompressionMode = StreamReadU8(stream, 10193);
        BlobBlockSize = StreamReadI32(stream, 10194);
    }
    Increment = StreamReadI64(stream, 30407);
    InitialValue = StreamReadI64(stream, 30408);
    MinValue = StreamReadI64(stream, 30409);
    MaxValue = StreamReadI64(stream, 30410);
    Cycled = StreamReadU8(stream, 30411);
    // Drops any default the object held and gives the value the base type just read, before its
    // own stream form is loaded.
    DefaultValue.SetNull(BaseType);
    DefaultValue.LoadFromStream(stream);
    CalcDataSizes();
}

// ---- TKVXIndexDef ----------------------------------------------------------------------------

void TKVXIndexDef::RaiseColumnOutOfBounds(int32_t n) {
    throw fw::EListError("List index out of bounds (" + std::to_string(n) + ")");
}

// A negative count is treated as 0. Growing keeps the existing columns and appends default ones;
// shrinking drops columns from the end.
void TKVXIndexDef::SetColumnCount(int32_t n) { columns_.resize(static_cast<size_t>(std::max(n, 0))); }

void TKVXIndexDef::SetColumns(const TKVXStringList& names, const TKVXStringList& directions,
                              const TKVXStringList& cases) {
    // Both comparisons come before the resize, so lists of unequal length leave the present
    // columns untouched.
    CheckListsLength(names, directions, 10278);
    CheckListsLength(names, cases, 10279);
    SetColumnCount(static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        TKVXIndexColumn& c = columns_[i];
        c.FieldName = names[i];
        // The match is exact and case-sensitive: any text other than "DESC" gives an ascending
        // column, and any text other than "NO_CASE" a case-sensitive one.
        c.Descending = directions[i] == "DESC";
        c.CaseInsensitive = cases[i] == "NO_CASE";
        c.MaxIndexedSize = 20;
    }
}

void TKVXIndexDef::Assign(const TKVXMetaObjectDef& source) {
    CheckSameClass(source);
    const auto& s = static_cast<const TKVXIndexDef&>(source);
    if (&s == this) return;
    TKVXMetaObjectDef::Assign(s);
    IndexKind = s.IndexKind;
    Unique = s.Unique;
    Primary = s.Primary;
    RootPageNo = s.RootPageNo;
    Temporary = s.Temporary;
    OwnerSessionId = s.OwnerSessionId;
    ChangeStamp = s.ChangeStamp;
    // Replaces the whole column list, so columns this index had beyond the source's count
    // disappear. Temporary and OwnerSessionId are copied too, although the stream form does not
    // carry them.
    columns_ = s.columns_;
}

void TKVXIndexDef::SaveToStream(TKVXStream& stream) const {
    // All column names are checked before anything is written, so a bad name in the last column
    // cannot leave the earlier ones in the stream.
    for (const auto& c : columns_) CheckNameFits(c.FieldName, kKVXMaxNameLength, 10354);
    TKVXMetaObjectDef::SaveToStream(stream);
    StreamWriteU8(stream, IndexKind, 10344);
    StreamWriteU8(stream, Unique, 10345);
    StreamWriteU8(stream, Primary, 10346);
    // The column count precedes RootPageNo, and the columns come after both; the loader holds the
    // count while it reads the page number.
    StreamWriteI32(stream, ColumnCount(), 10347);
    StreamWriteI32(stream, RootPageNo, 10348);
    for (const auto& c : columns_) {
        WriteShortName(stream, c.FieldName, 10354, 10355);
        StreamWriteU8(stream, c.Descending, 10356);
        StreamWriteU8(stream, c.CaseInsensitive, 10357);
        StreamWriteI32(stream, c.MaxIndexedSize, 20169);
    }
}

void TKVXIndexDef::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDef::LoadFromStream(stream);
    IndexKind = StreamReadU8(stream, 10349);
    Unique = StreamReadU8(stream, 10350);
    Primary = StreamReadU8(stream, 10351);
    const int32_t count = StreamReadI32(stream, 10352);
    // A negative count would simply skip the loop and pass for an index without columns, so it is
    // refused explicitly.
    if (count < 0) RaiseBadCount(stream, 10352, count);
    RootPageNo = StreamReadI32(stream, 10353);
    // The list writes only indexes that are not temporary, so a loaded one is permanent. Resetting
    // the flag matters when the object being loaded was temporary before.
    Temporary = 0;
    // Columns are added as they are read, so a damaged count costs no more memory than the
    // stream holds.
    columns_.clear();
    for (int32_t i = 0; i < count; ++i) {
        TKVXIndexColumn c;
        c.FieldName = ReadShortName(stream, 10358, 10359);
        c.Descending = StreamReadU8(stream, 10360);
        c.CaseInsensitive = StreamReadU8(stream, 10361);
        c.MaxIndexedSize = StreamReadI32(stream, 20168);
        columns_.push_back(std::move(c));
    }
}

// ---- Constraints -----------------------------------------------------------------------------

void TKVXConstraintDef::Assign(const TKVXMetaObjectDef& source) {
    // The overrides for the CHECK and UNIQUE forms rely on this call: once it has returned, their
    // own downcast of the source is valid.
    CheckSameClass(source);
    const auto& s = static_cast<const TKVXConstraintDef&>(source);
    if (&s == this) return;
    TKVXMetaObjectDef::Assign(s);
    ConstraintType = s.ConstraintType;
    ReservedName = s.ReservedName;
    ReservedId = s.ReservedId;
    TableName = s.TableName;
    TableId = s.TableId;
    TargetName = s.TargetName;
    TargetId = s.TargetId;
}

void TKVXConstraintDefNotNull::SaveToStream(TKVXStream& stream) const {
    // Runs ahead of the base save, so no byte of this definition is written when a slot name is
    // too long. ConstraintType is not part of the record; the list writes it in front.
    CheckSlotsFit(*this, kKVXMaxConstraintSlotNameLength, kNotNullCodes);
    TKVXMetaObjectDef::SaveToStream(stream);
    SaveSlots(stream, *this, false, kNotNullCodes);
}

void TKVXConstraintDefNotNull::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDef::LoadFromStream(stream);
    LoadSlots(stream, *this, false, kNotNullCodes);
}

void TKVXConstraintDefCheck::Assign(const TKVXMetaObjectDef& source) {
    TKVXConstraintDef::Assign(source);
    const auto& s = static_cast<const TKVXConstraintDefCheck&>(source);
    // The self test is repeated because the one in the base method returns only from that method.
    if (&s == this) return;
    MinValue.Assign(s.MinValue, true);
    MaxValue.Assign(s.MaxValue, true);
}

void TKVXConstraintDefCheck::SaveToStream(TKVXStream& stream) const {
    CheckSlotsFit(*this, kKVXMaxConstraintSlotNameLength, kCheckCodes);
    TKVXMetaObjectDef::SaveToStream(stream);
    SaveSlots(stream, *this, false, kCheckCodes);
    // The two bounds come last, minimum before maximum, and are loaded in that order.
    MinValue.SaveToStream(stream);
    MaxValue.SaveToStream(stream);
}

void TKVXConstraintDefCheck::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDef::LoadFromStream(stream);
    LoadSlots(stream, *this, false, kCheckCodes);
    MinValue.LoadFromStream(stream);
    MaxValue.LoadFromStream(stream);
}

void TKVXConstraintDefUnique::Assign(const TKVXMetaObjectDef& source) {
    TKVXConstraintDef::Assign(source);
    const auto& s = static_cast<const TKVXConstraintDefUnique&>(source);
    if (&s == this) return;
    Columns = s.Columns;
}

void TKVXConstraintDefUnique::SaveToStream(TKVXStream& stream) const {
    // The i32 counts of this form go with kKVXMaxNameLength as the limit, not the slot limit used
    // with the byte counts.
    CheckSlotsFit(*this, kKVXMaxNameLength, kUniqueCodes);
    for (const auto& c : Columns) CheckNameFits(c.FieldName, kKVXMaxNameLength, 30321);
    TKVXMetaObjectDef::SaveToStream(stream);
    SaveSlots(stream, *this, true, kUniqueCodes);
    // The column count follows the slots. Each column is then an id followed by a counted name,
    // again with an i32 count.
    StreamWriteI32(stream, static_cast<int32_t>(Columns.size()), 30319);
    for (const auto& c : Columns) {
        StreamWriteI32(stream, c.FieldId, 30320);
        WriteCountedName(stream, c.FieldName, true, 30321, 30322);
    }
}

void TKVXConstraintDefUnique::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDef::LoadFromStream(stream);
    LoadSlots(stream, *this, true, kUniqueCodes);
    const int32_t count = StreamReadI32(stream, 30309);
    if (count < 0) RaiseBadCount(stream, 30309, count);
    // Old columns are removed before the new ones are appended, so loading into a used object does
    // not mix the two. Columns are added as they are read, with no allocation made from the count.
    Columns.clear();
    for (int32_t i = 0; i < count; ++i) {
        TKVXConstraintColumn c;
        c.FieldId = StreamReadI32(stream, 30310);
        c.FieldName = ReadCountedName(stream, true, 30311, 30312);
        Columns.push_back(std::move(c));
    }
}

// ---- TKVXMetaObjectDefs ----------------------------------------------------------------------

void TKVXMetaObjectDefs::CheckPosition(int32_t position) const {
    if (position < 0 || position >= Count())
        throw fw::EListError("List index out of bounds (" + std::to_string(position) + ")");
}

// Takes ownership and returns the new position. The object itself stays put when the vector grows,
// so pointers to definitions remain valid until they are deleted or replaced; positions shift with
// Insert, Delete and Move.
int32_t TKVXMetaObjectDefs::Add(std::unique_ptr<TKVXMetaObjectDef> definition) {
    items_.push_back(std::move(definition));
    return Count() - 1;
}

TKVXMetaObjectDef* TKVXMetaObjectDefs::InternalAddCreated() {
    std::unique_ptr<TKVXMetaObjectDef> definition = CreateItem();
    // CreateItem supplies the concrete class for this list. A null result means the class has none
    // to offer, and this is raised before the list changes.
    if (!definition)
        RaiseKVX(30339, "The method '%s' not overrided in class '%s'", {"InternalAddCreated", ClassName()});
    TKVXMetaObjectDef* p = definition.get();
    items_.push_back(std::move(definition));
    // The list keeps ownership; the caller gets the pointer to fill the definition in.
    return p;
}

// Reads the count alone. The derived loader must read the items straight afterwards, using
// LoadedCount, or the stream is left standing at the first item.
void TKVXMetaObjectDefs::LoadFromStream(TKVXStream& stream) {
    Clear();
    LoadedCount = StreamReadI32(stream, 10159);
    if (LoadedCount < 0) RaiseBadCount(stream, 10159, LoadedCount);
}

// Writes the count alone; derived lists write their items after it. A list that leaves items out
// must write its own count instead, as the index list does.
void TKVXMetaObjectDefs::SaveToStream(TKVXStream& stream) const { StreamWriteI32(stream, Count(), 10158); }

void TKVXMetaObjectDefs::LoadItems(TKVXStream& stream) {
    for (int32_t i = 0; i < LoadedCount; ++i) {
        std::unique_ptr<TKVXMetaObjectDef> definition = CreateItem();
        if (!definition)
            RaiseKVX(30339, "The method '%s' not overrided in class '%s'", {"InternalAddCreated", ClassName()});
        // The definition joins the list only after it has been read completely, so a failed read
        // leaves just the whole definitions before it.
        definition->LoadFromStream(stream);
        items_.push_back(std::move(definition));
    }
}

namespace {

// What two names that compare the same (ASCII case-blind, equal length) must share: the length and
// the case-folded first and last letters. Names of a list are told apart by it without comparing
// their letters, which keeps copying a list of many columns from costing the square of its length.
uint64_t NameSignature(std::string_view name) {
    // Maps a-z to upper case by subtracting 32. The unsigned cast keeps bytes above 127 from
    // sign-extending into the higher bits.
    auto fold = [](char c) -> uint64_t {
        return static_cast<unsigned char>((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    };
    // Any other name has a length of at least 1 in bits 16 and up, so 0 belongs to the empty name
    // alone.
    if (name.empty()) return 0;
    // "Id" and "ID" both give 0x24944: length 2, then 0x49 and 0x44. Equal signatures do not prove
    // equal names: "Cost" and "Cart" both give 0x44354, so the caller still compares the letters.
    return (static_cast<uint64_t>(name.size()) << 16) | (fold(name.front()) << 8) | fold(name.back());
}

} // namespace

void TKVXMetaObjectDefs::Assign(const TKVXMetaObjectDefs& other) {
    // Without this test, assigning a list to itself would empty it before the copy began.
    if (&other == this) return;
    Clear();
    std::vector<uint64_t> signatures;
    signatures.reserve(static_cast<size_t>(std::max(other.Count(), 0)));
    for (int32_t i = 0; i < other.Count(); ++i) {
        const TKVXMetaObjectDef* source = other.Items(i);
        const uint64_t signature = NameSignature(source->Name);
        // Only the copies made so far can hold the name (the list was emptied above).
        for (size_t j = 0; j < signatures.size(); ++j) {
            // Most differing names are meant to be dismissed by this integer comparison, without
            // touching the definition or its letters.
            if (signatures[j] != signature) continue;
            // Each copy adds one item and one signature, so the signatures line up with the last
            // items of the list. With three of each, j = 1 gives items_[1].
            const TKVXMetaObjectDef* made = items_[items_.size() - signatures.size() + j].get();
            if (made && SameName(made->Name, source->Name))
                RaiseKVX(10424, "Duplicate field name %s", {source->Name});
        }
        // The new item comes from this list's CreateItem, and its Assign then refuses a source of
        // a different class.
        InternalAddCreated()->Assign(*source);
        // Added only after the copy, so a name is compared with earlier ones and not with itself.
        signatures.push_back(signature);
    }
}

// Destroys the definition, which invalidates pointers to it, and moves later ones down by one
// position.
void TKVXMetaObjectDefs::Delete(int32_t position) {
    CheckPosition(position);
    items_.erase(items_.begin() + position);
}

void TKVXMetaObjectDefs::Insert(int32_t position, std::unique_ptr<TKVXMetaObjectDef> definition) {
    // Has its own test because position == Count() is valid here and appends, whereas
    // CheckPosition would refuse it.
    if (position < 0 || position > Count())
        throw fw::EListError("List index out of bounds (" + std::to_string(position) + ")");
    items_.insert(items_.begin() + position, std::move(definition));
}

void TKVXMetaObjectDefs::Move(int32_t from, int32_t to) {
    // Equal positions return before the range checks, so that call does nothing even when the
    // position is out of range.
    if (from == to) return;
    CheckPosition(from);
    CheckPosition(to);
    std::unique_ptr<TKVXMetaObjectDef> moving = std::move(items_[static_cast<size_t>(from)]);
    items_.erase(items_.begin() + from);
    // After the erase, to is the final position. From A B C D, Move(0, 2) leaves B C D and then
    // gives B C A D; Move(3, 1) gives A D B C.
    items_.insert(items_.begin() + to, std::move(moving));
}

void TKVXMetaObjectDefs::Clear() {
    while (!items_.empty()) Delete(0);
}

// Replaces and destroys the definition at an existing position. It cannot extend the list.
void TKVXMetaObjectDefs::SetItem(int32_t position, std::unique_ptr<TKVXMetaObjectDef> definition) {
    CheckPosition(position);
    items_[static_cast<size_t>(position)] = std::move(definition);
}

// Linear search, ignoring case, that returns the first match or -1. Empty slots are skipped rather
// than dereferenced.
int32_t TKVXMetaObjectDefs::IndexOf(std::string_view name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        const TKVXMetaObjectDef* d = items_[static_cast<size_t>(i)].get();
        if (d && SameName(d->Name, name)) return i;
    }
    return -1;
}

TKVXMetaObjectDef* TKVXMetaObjectDefs::FindByName(std::string_view name) const {
    const int32_t i = IndexOf(name);
    return i < 0 ? nullptr : items_[static_cast<size_t>(i)].get();
}

// Ids are looked up by scanning, since an ObjectId is independent of the position in the list. The
// first match wins, and -1 means none.
int32_t TKVXMetaObjectDefs::IndexOfId(int32_t id) const {
    for (int32_t i = 0; i < Count(); ++i) {
        const TKVXMetaObjectDef* d = items_[static_cast<size_t>(i)].get();
        if (d && d->ObjectId == id) return i;
    }
    return -1;
}

// Compares position by position, so the same fields in another order count as different. The
// answer is strict: false may also mean that equality was not established.
bool KVXSameFieldDefinitions(const TKVXFieldDefs& a, const TKVXFieldDefs& b) {
    if (a.Count() != b.Count()) return false;
    for (int32_t i = 0; i < a.Count(); ++i) {
        const TKVXFieldDef& x = *a.Items(i);
        const TKVXFieldDef& y = *b.Items(i);
        // Default values are never compared. Any field with a default that is not null makes the
        // answer false, even when both sides hold the same one.
        if (!x.DefaultValue.IsNull() || !y.DefaultValue.IsNull() || x.DefaultValue.BaseType != y.DefaultValue.BaseType)
            return false;
        // Names are compared exactly here, unlike in the lookups: "Id" and "ID" are different.
        if (x.Name != y.Name || x.ObjectId != y.ObjectId || x.BaseType != y.BaseType || x.FieldType != y.FieldType ||
            x.Size != y.Size || x.DiskDataSize != y.DiskDataSize || x.MemDataSize != y.MemDataSize ||
            x.DiskOffset != y.DiskOffset || x.MemOffset != y.MemOffset || x.TableFieldNo != y.TableFieldNo ||
            x.BlobCompressionAlgorithm != y.BlobCompressionAlgorithm || x.BlobCompressionMode != y.BlobCompressionMode ||
            x.BlobBlockSize != y.BlobBlockSize || x.Increment != y.Increment || x.InitialValue != y.InitialValue ||
            x.MinValue != y.MinValue || x.MaxValue != y.MaxValue || x.Cycled != y.Cycled)
            return false;
    }
    return true;
}

TKVXMetaObjectDef* MetaObjectDefsFindById(const TKVXMetaObjectDefs& list, int32_t id) {
    const int32_t i = list.IndexOfId(id);
    return i < 0 ? nullptr : list.Items(i);
}

// ---- TKVXFieldDefs ---------------------------------------------------------------------------

TKVXFieldDef* TKVXFieldDefs::Add() {
    auto d = std::make_unique<TKVXFieldDef>();
    TKVXFieldDef* p = d.get();
    items_.push_back(std::move(d));
    return p;
}

TKVXFieldDef* TKVXFieldDefs::FindByName(std::string_view name) const {
    // The downcast relies on this list holding nothing but TKVXFieldDef objects.
    return static_cast<TKVXFieldDef*>(TKVXMetaObjectDefs::FindByName(name));
}

void TKVXFieldDefs::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDefs::LoadFromStream(stream);
    LoadItems(stream);
}

void TKVXFieldDefs::SaveToStream(TKVXStream& stream) const {
    TKVXMetaObjectDefs::SaveToStream(stream);
    for (const auto& d : items_) d->SaveToStream(stream);
}

// Lays fields out in list order, behind the null bitmap, for the disk and memory records at once.
// Must run again after fields are added, removed, moved or resized.
void TKVXFieldDefs::CalcOffsets() {
    // With a bitmap of 1 byte and fields of disk/memory sizes 4/4, 6/8 and 4/4, the disk offsets
    // are 1, 5, 11 and the memory offsets 1, 5, 13.
    int64_t disk = NullBitmapSize();
    int64_t mem = disk;
    for (const auto& p : items_) {
        auto* d = static_cast<TKVXFieldDef*>(p.get());
        // Tests the end of the field, not just its start, so both the offsets and the total still
        // fit an int32_t. Fields before the failing one have already received their new offsets.
        if (disk > INT32_MAX - static_cast<int64_t>(d->DiskDataSize) ||
            mem > INT32_MAX - static_cast<int64_t>(d->MemDataSize))
            RaiseKVX(20174, "Cannot create table. Record is too large to fit in current database page. Please "
                            "increase page size of database file or decrease record size");
        d->DiskOffset = static_cast<int32_t>(disk);
        disk += d->DiskDataSize;
        d->MemOffset = static_cast<int32_t>(mem);
        mem += d->MemDataSize;
    }
}

// Recomputed from the field sizes on each call, so it does not depend on CalcOffsets having run. A
// total above INT32_MAX is returned as INT32_MAX instead of raising.
int32_t TKVXFieldDefs::MemRecordSize() const {
    int64_t size = NullBitmapSize();
    for (const auto& p : items_) size += static_cast<const TKVXFieldDef*>(p.get())->MemDataSize;
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// Same sum over the disk sizes, in which a blob counts for 6 bytes.
int32_t TKVXFieldDefs::DiskRecordSize() const {
    int64_t size = NullBitmapSize();
    for (const auto& p : items_) size += static_cast<const TKVXFieldDef*>(p.get())->DiskDataSize;
    return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
}

// ---- TKVXIndexDefs ---------------------------------------------------------------------------

TKVXIndexDef* TKVXIndexDefs::Add() {
    auto d = std::make_unique<TKVXIndexDef>();
    TKVXIndexDef* p = d.get();
    items_.push_back(std::move(d));
    return p;
}

// Accepting only a TKVXIndexDef keeps the downcasts in this class valid.
void TKVXIndexDefs::SetItem(int32_t position, std::unique_ptr<TKVXIndexDef> definition) {
    TKVXMetaObjectDefs::SetItem(position, std::move(definition));
}

TKVXIndexDef* TKVXIndexDefs::FindByName(std::string_view name) const {
    return static_cast<TKVXIndexDef*>(TKVXMetaObjectDefs::FindByName(name));
}

void TKVXIndexDefs::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDefs::LoadFromStream(stream);
    LoadItems(stream);
}

void TKVXIndexDefs::SaveToStream(TKVXStream& stream) const {
    // Temporary indexes are left out, so the count has to be taken first. With five indexes, two
    // of them temporary, 3 is written; writing Count() would make the loader look for two records
    // that do not follow.
    int32_t stored = 0;
    for (const auto& d : items_)
        if (!static_cast<const TKVXIndexDef*>(d.get())->Temporary) ++stored;
    StreamWriteI32(stream, stored, 10343);
    for (const auto& d : items_)
        if (!static_cast<const TKVXIndexDef*>(d.get())->Temporary) d->SaveToStream(stream);
}

// Returns the ObjectId, not the position, of the first index whose leading columns meet the
// request, or -1. An index on A, B, C serves a request for A, B but not one for B, C.
int32_t TKVXIndexDefs::FindIndexForColumns(const TKVXStringList* names, const TKVXStringList* directions,
                                           const TKVXFieldDefs* fieldDefs, int32_t sessionId,
                                           const TKVXStringList* cases) const {
    // The three lists are required, each with its own code for a null pointer. fieldDefs may be
    // null, which only switches off the string type test further down.
    if (!names) RaiseKVX(10389, kNilPointer);
    if (!directions) RaiseKVX(10390, kNilPointer);
    if (!cases) RaiseKVX(10391, kNilPointer);
    CheckListsLength(*names, *directions, 10276);
    CheckListsLength(*names, *cases, 10277);
    // With empty lists the column loop does not run, so the first index visible to the session is
    // returned.
    const size_t wanted = names->size();
    for (const auto& p : items_) {
        const auto* index = static_cast<const TKVXIndexDef*>(p.get());
        if (static_cast<size_t>(index->ColumnCount()) < wanted) continue;
        // A temporary index can be used only by the session that owns it.
        if (index->Temporary && index->OwnerSessionId != sessionId) continue;
        bool fits = true;
        for (size_t i = 0; i < wanted && fits; ++i) {
            const TKVXIndexColumn& column = index->Columns(static_cast<int32_t>(i));
            if (fw::UpperCase(column.FieldName) != fw::UpperCase((*names)[i])) {
                fits = false;
                break;
            }
            const std::string& direction = (*directions)[i];
            // Text other than "ASC" or "DESC" places no demand on the direction, so either kind of
            // column fits.
            if (direction == "ASC" && column.Descending) fits = false;
            if (direction == "DESC" && !column.Descending) fits = false;
            const std::string& caseOption = (*cases)[i];
            const TKVXFieldDef* field = fieldDefs ? fieldDefs->FindByName((*names)[i]) : nullptr;
            // Asking for "CASE" rules out a case-insensitive column only when the field is found
            // and is a string; for other types the option makes no difference.
            if (field && IsStringBaseType(field->BaseType) && caseOption == "CASE" && column.CaseInsensitive)
                fits = false;
            // "NO_CASE" is enforced whatever the field's type, and without needing fieldDefs.
            if (caseOption == "NO_CASE" && !column.CaseInsensitive) fits = false;
        }
        if (fits) return index->ObjectId;
    }
    return -1;
}

// ---- TKVXConstraintDefs ----------------------------------------------------------------------

TKVXConstraintDefNotNull* TKVXConstraintDefs::AddNotNull() {
    auto d = std::make_unique<TKVXConstraintDefNotNull>();
    auto* p = d.get();
    items_.push_back(std::move(d));
    return p;
}

TKVXConstraintDefCheck* TKVXConstraintDefs::AddCheck() {
    auto d = std::make_unique<TKVXConstraintDefCheck>();
    auto* p = d.get();
    items_.push_back(std::move(d));
    return p;
}

TKVXConstraintDefUnique* TKVXConstraintDefs::AddUnique() {
    auto d = std::make_unique<TKVXConstraintDefUnique>();
    auto* p = d.get();
    items_.push_back(std::move(d));
    return p;
}

TKVXConstraintDefPrimary* TKVXConstraintDefs::AddPrimary() {
    auto d = std::make_unique<TKVXConstraintDefPrimary>();
    auto* p = d.get();
    items_.push_back(std::move(d));
    return p;
}

TKVXConstraintDef* TKVXConstraintDefs::Items(int32_t position) const {
    return static_cast<TKVXConstraintDef*>(TKVXMetaObjectDefs::Items(position));
}

// Replaces the general copy because the class to create depends on each source's ConstraintType.
// Names are not tested for duplicates here.
void TKVXConstraintDefs::Assign(const TKVXMetaObjectDefs& other) {
    if (&other == this) return;
    Clear();
    for (int32_t i = 0; i < other.Count(); ++i) {
        const auto* source = static_cast<const TKVXConstraintDef*>(other.Items(i));
        TKVXConstraintDef* copy = nullptr;
        switch (source->ConstraintType) {
        case kctPrimaryKey: copy = AddPrimary(); break;
        case kctUnique: copy = AddUnique(); break;
        case kctNotNull: copy = AddNotNull(); break;
        case kctCheck: copy = AddCheck(); break;
        default: RaiseKVX(30035, "Not implemented yet");
        }
        // Assign compares class names, so a source whose ConstraintType does not match its class
        // is refused.
        copy->Assign(*source);
    }
}

void TKVXConstraintDefs::SaveToStream(TKVXStream& stream) const {
    TKVXMetaObjectDefs::SaveToStream(stream);
    for (const auto& p : items_) {
        const auto* d = static_cast<const TKVXConstraintDef*>(p.get());
        // The type byte goes in front of each record, because the loader needs it to choose which
        // class will read the rest.
        StreamWriteU8(stream, d->ConstraintType, 10219);
        d->SaveToStream(stream);
    }
}

void TKVXConstraintDefs::LoadFromStream(TKVXStream& stream) {
    TKVXMetaObjectDefs::LoadFromStream(stream);
    for (int32_t i = 0; i < LoadedCount; ++i) {
        const uint8_t type = StreamReadU8(stream, 10220);
        TKVXConstraintDef* d = nullptr;
        switch (type) {
        case kctPrimaryKey: d = AddPrimary(); break;
        case kctUnique: d = AddUnique(); break;
        case kctNotNull: d = AddNotNull(); break;
        case kctCheck: d = AddCheck(); break;
        // Without a known type the layout of the record is unknown, so the loader cannot skip it
        // and go on to the next.
        default: RaiseKVX(30316, "Unknown Constraint Type: '%d'", {static_cast<int>(type)});
        }
        // Reads the rest of the record with the layout of the class just created; the type byte
        // has already been consumed.
        d->LoadFromStream(stream);
    }
}
