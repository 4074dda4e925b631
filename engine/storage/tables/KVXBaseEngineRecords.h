#pragma once
// Records as the table layers see them: the 6-byte identity of a record, the request that moves
// through a table's records, and the abstract record storage of one table that the disk,
// temporary and in-memory tables implement.
#include "engine/storage/base/KVXEndian.h"

#include <cstdint>

class TKVXBaseExpression;

// A record's identity: the page number, then the slot on that page (6 bytes wherever stored).
// The temporary tables keep a 48-bit record number in the same 6 bytes, the in-memory tables a
// slot number in the page part and 0 in the slot part.
struct KVXRecordId {
    static constexpr int32_t Size = 6;

    int32_t PageNo = 0;
    uint16_t Slot = 0;

    // In line: every look-up and every row read or written decodes or encodes one.
    static KVXRecordId Decode(const uint8_t* p) {
        KVXRecordId id;
        id.PageNo = kvxle::GetI32(p);
        id.Slot = kvxle::GetU16(p + 4);
        return id;
    }
    void Encode(uint8_t* p) const {
        kvxle::PutI32(p, PageNo);
        kvxle::PutU16(p + 4, Slot);
    }

    // The little-endian 48-bit number held in the 6 bytes (temporary tables).
    static KVXRecordId FromNumber48(uint64_t number);
    uint64_t Number48() const;

    friend bool operator==(const KVXRecordId& a, const KVXRecordId& b) {
        return a.PageNo == b.PageNo && a.Slot == b.Slot;
    }
};

// -1, 0 or 1: by page number (signed) first, then by slot.
int32_t CompareKVXRecordIds(const KVXRecordId& a, const KVXRecordId& b);

// Result of a record read.
using KVXRecordResult = uint8_t;
enum : KVXRecordResult {
    krrFound = 0,
    krrNoPrior = 1,
    krrNoNext = 2, // also: the table is empty
    krrNoCurrent = 3,
};

// Which record a read asks for.
using KVXRecordMode = uint8_t;
enum : KVXRecordMode {
    krmCurrent = 0,
    krmNext = 1,
    krmPrior = 2,
};

// One read: where the reader stands, what it asks for, and what it got.
struct KVXRecordRequest {
    KVXRecordMode Mode = krmCurrent;
    // -1 for physical order; only the table data looks at it.
    int32_t IndexId = -1;
    // The current record on entry, the record found on return.
    KVXRecordId RecordId;
    // A memory-layout record buffer, or none when only the position is to move.
    uint8_t* RecordBuffer = nullptr;
    bool BeforeFirst = false;
    bool AfterLast = false;
    KVXRecordResult Result = krrFound;
    // The unchanged view of the table's page manager for the session
    // (TKVXPageManager::UnchangedView), when the caller asked it already and nothing can change
    // it before the read (a walk that only reads under the table's lock); kViewNotAsked makes a
    // record manager that needs it ask.
    static constexpr int64_t kViewNotAsked = -2;
    int64_t View = kViewNotAsked;
    // A condition the caller tests the record with next, which a record manager may first ask
    // of the record as stored (TKVXBaseExpression::FalseOnStored): a record it is false for is
    // found (Result krrFound) with FailsCondition set, and the record buffer is left as it was.
    TKVXBaseExpression* Condition = nullptr;
    bool FailsCondition = false;
    // The record is the one a look-up by a unique key found: no walk goes on from it to the
    // records after it.
    bool Lone = false;
};

// The record storage of one open table.
class TKVXBaseRecordManager {
public:
    TKVXBaseRecordManager() = default;
    virtual ~TKVXBaseRecordManager() = default;
    TKVXBaseRecordManager(const TKVXBaseRecordManager&) = delete;
    TKVXBaseRecordManager& operator=(const TKVXBaseRecordManager&) = delete;

    // Records in the table.
    int64_t RecordCount = 0;
    // Counted up by every insert, update and delete; temporary indexes and record bitmaps keep a
    // stamp of it to notice changes.
    int32_t ChangeCounter = 0;
    // Bytes of a record in the memory layout.
    int32_t MemRecordSize = 0;

    virtual void EmptyTable(int32_t sessionId) = 0;
    // False when the record could not be stored; nothing is raised.
    virtual bool InsertRecord(int32_t sessionId, const uint8_t* record, KVXRecordId& id) = 0;
    // False when the slot holds no record.
    virtual bool UpdateRecord(int32_t sessionId, const uint8_t* record, const KVXRecordId& id) = 0;
    virtual bool DeleteRecord(int32_t sessionId, const KVXRecordId& id) = 0;
    virtual void GetRecord(int32_t sessionId, KVXRecordRequest& request) = 0;
    virtual int32_t CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) = 0;
    virtual int64_t ApproximateRecordNo(int32_t sessionId, const KVXRecordId& id) = 0;
};
