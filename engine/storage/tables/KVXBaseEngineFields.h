#pragma once
// The field manager of one table: its field definitions and everything that follows from them at
// run time: the memory and stored record layouts and the conversion between them, the byte
// comparison of two records, the defaults of a new record, the autoincrement counters with their
// limits, the session's last sequence values and the BLOB block-size check. Beside it, the
// routines that move one field's value between a memory record buffer and a framework field
// buffer.
//
// Record layouts: a null bitmap of ceil(N / 8) bytes for N fields (bit i of the bitmap set means
// field i is null), then the fields in definition order without alignment. The two layouts
// differ only for BLOB fields: the stored record holds the 6-byte BLOB reference, the memory
// record that reference and a 4-byte handle of the cached value, which is never stored.
#include "engine/storage/base/KVXTypes.h"
#include "engine/storage/tables/KVXBaseDefs.h"

#include <cstdint>
#include <vector>

class TKVXStream;
class TKVXBaseSession;
class TKVXTableData;

class TKVXBaseFieldManager {
public:
    explicit TKVXBaseFieldManager(TKVXTableData* tableData);
    virtual ~TKVXBaseFieldManager() = default;
    TKVXBaseFieldManager(const TKVXBaseFieldManager&) = delete;
    TKVXBaseFieldManager& operator=(const TKVXBaseFieldManager&) = delete;

    TKVXFieldDefs FieldDefs;
    TKVXTableData* TableData;
    // One counter per field in field order; fields that are not autoincrement keep 0.
    std::vector<int64_t> AutoincCounters;

    // The next value of field i's counter: the step is Increment (1 when it is 0). Beyond a
    // non-zero MaxValue, or beyond what the column's type can hold, a Cycled counter wraps to
    // MinValue and any other raises "Autoinc max value exceeded for field '%s'" (native 20160),
    // keeping the value that went beyond. i outside the fields or the counters raises "Field #%d
    // not found" (30402, 30403).
    virtual int64_t NextAutoincValue(int32_t fieldNo);
    // Copies each non-null default, converted to its field's type, into the record and clears
    // the field's null bit; a default larger than its field raises "Buffer size exceeded"
    // (native 20056). BLOB fields take no default. The session may be nil.
    virtual void InitRecordDefaults(TKVXBaseSession* session, uint8_t* record);
    // Before an insert: null autoincrement fields get the next value (remembered by the session);
    // explicit ones push the counter forward. Values of signed types are read with their sign.
    virtual void AssignAutoincValues(TKVXBaseSession& session, uint8_t* record);
    virtual int64_t StoreSequenceLastValue(TKVXBaseSession& session, int32_t fieldNo);
    // "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first" (native 30012)
    // when the session generated no value for the field.
    virtual int64_t GetSequenceLastValue(TKVXBaseSession& session, int32_t fieldNo);

    // The definitions from the table's metadata stream, then the layout and fresh counters.
    void FieldManagerLoad(TKVXStream& stream);
    void FieldManagerSave(TKVXStream& stream) const;
    // The counter section of the table header at `offset` of the buffer: i32 count, then one i64
    // per counter; `offset` moves past it. A section that does not fit the buffer raises
    // "Invalid table header data" (native 20164).
    void FieldManagerLoadAutoinc(const uint8_t* buffer, int32_t bufferSize, int32_t& offset);
    void FieldManagerSaveAutoinc(uint8_t* buffer, int32_t bufferSize, int32_t& offset) const;
    int32_t AutoincSectionSize() const { return 4 + 8 * static_cast<int32_t>(AutoincCounters.size()); }
    void FieldManagerCalcLayout();
    // Counters of autoincrement fields back to their InitialValue, others 0.
    void FieldManagerResetAutoinc();
    // Defaults must convert to their field's type and fit it ("Buffer size exceeded", native
    // 20056): run when a table is created, so that no default can overrun a record later.
    void FieldManagerCheckDefaults() const;
    // The structure of a new table: copies the definitions, checks their defaults, computes the
    // layout and starts the counters.
    void FieldManagerCreate(const TKVXFieldDefs& definitions);

    // The memory record of a stored one: every byte of the memory record is written (bytes
    // that the stored form lacks are zero).
    void RecordFromDiskLayout(const uint8_t* stored, uint8_t* memory) const;
    // The same, zeroing the whole record and copying field by field. Test-only switch: every
    // RecordFromDiskLayout takes this way (tests compare both ways).
    void RecordFromDiskLayoutByField(const uint8_t* stored, uint8_t* memory) const;
    static inline bool PlainLayoutCopy = false;
    void RecordToDiskLayout(const uint8_t* memory, uint8_t* stored) const;
    // Equal null bitmaps and equal stored bytes of every field (a BLOB field's reference only).
    bool RecordsEqual(const uint8_t* a, const uint8_t* b) const;
    // True when the table has a BLOB field; the first one must have a block size above 0 ("BLOB
    // block size should be > 0 for field %s", native 10421).
    bool FieldManagerCheckBlobs() const;
    // True when the definitions are known to hold no BLOB field without looking through them:
    // the layout, worked out at every change of the definitions (FieldManagerCreate and
    // FieldManagerLoad), noted it for the field count it had. False says nothing. Asked at every
    // change of a record: the count is read as the list keeps it, without a virtual call (no
    // list of fields counts its own way).
    bool KnownWithoutBlobs() const {
        return !ScansForBlobsAlways && countWithoutBlobs_ >= 0 &&
               countWithoutBlobs_ == FieldDefs.TKVXMetaObjectDefs::Count();
    }
    // Test-only: true looks through the definitions for BLOB fields at every ask (the path the
    // noted answer is compared with).
    static inline bool ScansForBlobsAlways = false;
    void FieldManagerRaiseAutoinc(TKVXBaseSession& session, int32_t fieldNo, int64_t value);

    // The definitions' MemRecordSize, kept with the copy runs of a packed layout (a read of
    // every record asks for it).
    int32_t MemRecordSize() const;

private:
    // The runs of a packed layout, worked out once per layout: each copies Copy stored bytes
    // from Stored to Memory and zeroes the Zero bytes after them.
    struct TLayoutRun {
        int32_t Memory = 0;
        int32_t Stored = 0;
        int32_t Copy = 0;
        int32_t Zero = 0;
    };
    // What the runs were made for: the field count and where the last field lies in both
    // layouts (any change of the definitions moves one of them or goes through the calls that
    // make the runs again).
    struct TLayoutShape {
        int32_t Count = -1;
        const void* Last = nullptr;
        int32_t MemEnd = 0;
        int32_t DiskEnd = 0;
        bool operator==(const TLayoutShape&) const = default;
    };
    // The field count the layout was last worked out for, when none of the fields was a BLOB;
    // -1 otherwise.
    int32_t countWithoutBlobs_ = -1;
    TLayoutShape LayoutShape() const;
    // Whether the runs were made for the current layout: runsShape_ == LayoutShape().
    bool RunsShapeHolds() const;
    // Makes the runs of the current layout; Packed false for a layout of another shape.
    void MakeLayoutRuns() const;
    mutable std::vector<TLayoutRun> layoutRuns_;
    mutable TLayoutShape runsShape_;
    mutable bool runsPacked_ = false;

public:
    int32_t DiskRecordSize() const { return FieldDefs.DiskRecordSize(); }

private:
    const TKVXFieldDef* CheckedField(int32_t fieldNo) const;
};

// The range of values an autoincrement column of this base type can hold.
void AutoincTypeRange(KVXBaseType baseType, int64_t& lowest, int64_t& highest);

// RecordFieldIsNull and RecordSetFieldNull: see KVXTypes.h.
// Marks fields 0 .. fieldCount − 1 null at once.
void RecordSetFieldsNull(uint8_t* record, int32_t fieldCount);

// Field n of a memory record into a framework field buffer: false when the field is null (and
// nothing is copied); with a nil destination only the null test is made. SHORTINT becomes a
// 16-bit value, CARDINAL a 64-bit one, SINGLE and EXTENDED a double; BLOB fields copy nothing.
// "Invalid field number - FieldNo = %d, FieldCount = %d" (native 10000) for a field number outside
// the list, "Nil pointer occured" (10003) for a nil record.
bool GetRecordFieldData(int32_t fieldNo, const TKVXFieldDefs& definitions, void* dest, const uint8_t* record);
// The reverse; a nil source or an empty text makes the field null ("Invalid field number",
// native 10004).
void SetRecordFieldData(int32_t fieldNo, const TKVXFieldDefs& definitions, const void* source, uint8_t* record);
// "Nil pointer occured" (10122, 10123) for a nil buffer.
bool BuffersEqual(const void* a, const void* b, int32_t count);
