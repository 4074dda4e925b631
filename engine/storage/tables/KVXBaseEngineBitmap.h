#pragma once
// The record bitmap of a filtering cursor: one bit per record of its table, set for the records
// the cursor sees. Bits are numbered by physical record number (a cursor in physical order) or
// by the key-path number of the cursor's index (a cursor with an index), so that walking the set
// bits in order walks the records in the cursor's order. Once complete, the bitmap answers the
// cursor's counts, record numbers and moves without reading the table.
#include "engine/storage/tables/KVXBaseEngineRecords.h"
#include "engine/storage/base/KVXTypes.h"

#include <cstdint>
#include <vector>

class TKVXKeyPath;

// What a record bitmap asks of its table: the physical numbering of its records, the numbering
// of the key paths of its indexes, and the count of record changes. The table data provides it.
class TKVXRecordNumbering {
public:
    virtual ~TKVXRecordNumbering() = default;
    // 0-based physical record number, and its inverse.
    virtual int64_t RecordIdToRecordNo(const KVXRecordId& id) = 0;
    virtual void RecordNoToRecordId(KVXRecordId& id, int64_t number) = 0;
    // Number of the key path in the index's order, and its inverse.
    virtual int64_t KeyPathPosition(int32_t indexId, const TKVXKeyPath& path) = 0;
    virtual void SetKeyPathPosition(int32_t indexId, TKVXKeyPath& path, int64_t number) = 0;
    // The record manager's ChangeCounter.
    virtual int32_t RecordChangeCounter() = 0;
};

class TKVXRecordBitmap {
public:
    // "Nil pointer occured" (native 10425) without a table.
    explicit TKVXRecordBitmap(TKVXRecordNumbering* tableData);
    TKVXRecordBitmap(const TKVXRecordBitmap&) = delete;
    TKVXRecordBitmap& operator=(const TKVXRecordBitmap&) = delete;

    TKVXBitsArray Bits;
    TKVXRecordNumbering* TableData;
    // Test-only: false makes a search that meets its matches out of the bitmap's order set each
    // match's bit as it meets it (growing the bitmap at every number past its end) instead of
    // setting them together once it ends (tests compare both ways).
    static inline bool GrowOncePerWalk = true;
    // Set when the bits hold exactly the records the cursor sees.
    bool Complete = false;
    // Bits are key-path numbers of an index (else physical record numbers).
    bool IndexPositionMode = false;
    // The table's ChangeCounter when the bitmap was last reset.
    int32_t Stamp = -1;

    void RecordBitmapSetSize(int64_t n);
    // Incomplete and empty.
    void RecordBitmapReset();
    // Whether it is as a reset leaves it, holding no block: a reset would change nothing.
    bool RecordBitmapBare() const {
        return !Complete && Bits.Bits() == nullptr && Bits.BitCount() == 0 && Bits.SetBitCount() == 0;
    }
    bool RecordBitmapIsStale();
    int64_t RecordBitmapCount() const { return Bits.SetBitCount(); }
    void RecordBitmapSetAll() { Bits.BitsArraySetAll(); }
    // Setting by record ID in index-position mode resets the bitmap (it is rebuilt when needed).
    // A number beyond the bitmap grows it with clear bits.
    void RecordBitmapSet(const KVXRecordId& id);
    void RecordBitmapClear(const KVXRecordId& id);
    void RecordBitmapSetByPath(int32_t indexId, const TKVXKeyPath& path);
    // Sets the bit of a key path's number already worked out (what RecordBitmapSetByPath sets for
    // the path): a walk that knows its index's numbering sets its matches' bits without asking
    // the table for the index at each one.
    void RecordBitmapSetPosition(int64_t position) { SetBit(position, true); }
    // Sets the bits of key-path numbers (each within 0 .. INT32_MAX - 1) met in any order as
    // setting them one by one leaves the bitmap, but grows it once, to the largest number, instead
    // of at every number past its end.
    void RecordBitmapSetNumbers(const std::vector<int64_t>& numbers);
    void RecordBitmapClearByPath(int32_t indexId, const TKVXKeyPath& path);
    bool RecordBitmapTestByPath(int32_t indexId, const TKVXKeyPath& path);
    // Whether the record's bit is set (by physical record number); false past the bitmap.
    bool RecordBitmapTest(const KVXRecordId& id);
    // 1-based number of the record among the set bits; "Invalid bit no = %d, number of bits =
    // %d" (native 10429) beyond the bitmap.
    int64_t RecordBitmapNoOfRecord(const KVXRecordId& id);
    int64_t RecordBitmapNoOfPath(int32_t indexId, const TKVXKeyPath& path);
    // The record of the k-th set bit (k from 1); k outside 1 .. count raises "Invalid bit no"
    // (native 10428).
    void RecordBitmapGotoNo(KVXRecordId& id, int64_t k);
    void RecordBitmapGotoNoByPath(int32_t indexId, TKVXKeyPath& path, int64_t k);
    // The next (or prior) set bit from an edge or from the given record; false, with `found`
    // untouched, when there is none.
    bool RecordBitmapNextSet(bool fromEdge, bool forward, KVXRecordId& found, const KVXRecordId& current);
    bool RecordBitmapNextSetByPath(bool fromEdge, bool forward, int32_t indexId, TKVXKeyPath& found,
                                   const TKVXKeyPath& current);

private:
    void SetBit(int64_t n, bool value);
    int64_t CountUpTo(int64_t n) const;
    int32_t NthSetBit(int64_t k) const;
    bool Seek(bool fromEdge, bool forward, int64_t current, int32_t& position) const;
};
