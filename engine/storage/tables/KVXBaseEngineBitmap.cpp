/*
 * Turns record IDs and key paths into bit numbers through TableData, then sets, tests, counts or
 * walks those bits in Bits. Each public operation comes in a record ID and a key path form, and
 * both share the private helpers SetBit, CountUpTo, NthSetBit and Seek, which do the range checks.
 * The same bit means a different record under each numbering, so one filling of the bitmap must
 * keep to one of them. A caller compares Stamp with the table's counter through
 * RecordBitmapIsStale before relying on the bits.
 */
#include "engine/storage/tables/KVXBaseEngineBitmap.h"

#include "engine/storage/base/KVXExcept.h"

namespace {

constexpr const char* kInvalidBit = "Invalid bit no = %d, number of bits = %d";

} // namespace

TKVXRecordBitmap::TKVXRecordBitmap(TKVXRecordNumbering* tableData) : TableData(tableData) {
    if (!tableData) RaiseKVX(10425, "Nil pointer occured");
}

void TKVXRecordBitmap::RecordBitmapSetSize(int64_t n) {
    if (n < 0 || n > INT32_MAX) RaiseKVX(10429, kInvalidBit, {static_cast<long long>(n), Bits.BitCount()});
    Bits.BitsArraySetSize(static_cast<int32_t>(n));
}

// Stamp and IndexPositionMode stay as they are, so whoever refills the bitmap has to set them to
// match the new bits.
void TKVXRecordBitmap::RecordBitmapReset() {
    Complete = false;
    Bits.BitsArraySetSize(0);
}

bool TKVXRecordBitmap::RecordBitmapIsStale() { return TableData->RecordChangeCounter() != Stamp; }

void TKVXRecordBitmap::SetBit(int64_t n, bool value) {
    // Bit numbers are 32-bit: a number beyond them is a position the bitmap cannot hold.
    if (n < 0 || n >= INT32_MAX) RaiseKVX(10429, kInvalidBit, {static_cast<long long>(n), Bits.BitCount()});
    // Growing to n + 1 is why INT32_MAX itself is refused above: the largest number let through,
    // INT32_MAX - 1, needs a size of exactly INT32_MAX. Clearing a bit past the end grows the
    // bitmap too.
    if (n >= Bits.BitCount()) Bits.BitsArraySetSize(static_cast<int32_t>(n + 1));
    Bits.BitsArraySet(static_cast<int32_t>(n), value);
}

void TKVXRecordBitmap::RecordBitmapSet(const KVXRecordId& id) {
    // A physical record number would mark the wrong bit among key-path numbers, so the contents
    // are dropped instead.
    if (IndexPositionMode) {
        RecordBitmapReset();
        return;
    }
    SetBit(TableData->RecordIdToRecordNo(id), true);
}

void TKVXRecordBitmap::RecordBitmapClear(const KVXRecordId& id) {
    if (IndexPositionMode) {
        RecordBitmapReset();
        return;
    }
    SetBit(TableData->RecordIdToRecordNo(id), false);
}

void TKVXRecordBitmap::RecordBitmapSetByPath(int32_t indexId, const TKVXKeyPath& path) {
    SetBit(TableData->KeyPathPosition(indexId, path), true);
}

void TKVXRecordBitmap::RecordBitmapSetNumbers(const std::vector<int64_t>& numbers) {
    if (numbers.empty()) return;
    int64_t top = numbers.front();
    for (int64_t n : numbers) top = n > top ? n : top;
    // Setting the largest number first does the single growth; for 3, 900 and 40 the bitmap
    // reaches 901 bits here and the loop finds room for the rest.
    SetBit(top, true);
    for (int64_t n : numbers) SetBit(n, true);
}

void TKVXRecordBitmap::RecordBitmapClearByPath(int32_t indexId, const TKVXKeyPath& path) {
    SetBit(TableData->KeyPathPosition(indexId, path), false);
}

bool TKVXRecordBitmap::RecordBitmapTestByPath(int32_t indexId, const TKVXKeyPath& path) {
    const int64_t n = TableData->KeyPathPosition(indexId, path);
    // The range test comes before the cast, so a 64-bit number cannot be cut down to some other
    // valid bit.
    if (n < 0 || n >= Bits.BitCount()) return false;
    return Bits.BitsArrayGet(static_cast<int32_t>(n));
}

bool TKVXRecordBitmap::RecordBitmapTest(const KVXRecordId& id) {
    const int64_t n = TableData->RecordIdToRecordNo(id);
    if (n < 0 || n >= Bits.BitCount()) return false;
    return Bits.BitsArrayGet(static_cast<int32_t>(n));
}

int64_t TKVXRecordBitmap::CountUpTo(int64_t n) const {
    if (n < 0 || n >= Bits.BitCount()) RaiseKVX(10429, kInvalidBit, {static_cast<long long>(n), Bits.BitCount()});
    // With every bit set the rank is the position itself: bit 4 is record number 5, and no bits
    // need counting.
    if (Bits.SetBitCount() == Bits.BitCount()) return n + 1;
    // The rank of the last set bit at or before n, counted from 0.
    return static_cast<int64_t>(Bits.BitsArraySetBitRank(static_cast<int32_t>(n))) + 1;
}

int64_t TKVXRecordBitmap::RecordBitmapNoOfRecord(const KVXRecordId& id) {
    return CountUpTo(TableData->RecordIdToRecordNo(id));
}

int64_t TKVXRecordBitmap::RecordBitmapNoOfPath(int32_t indexId, const TKVXKeyPath& path) {
    return CountUpTo(TableData->KeyPathPosition(indexId, path));
}

int32_t TKVXRecordBitmap::NthSetBit(int64_t k) const {
    // Numbers below 1 name no bit either.
    if (k < 1 || k - 1 >= Bits.SetBitCount())
        RaiseKVX(10428, kInvalidBit, {static_cast<long long>(k - 1), Bits.SetBitCount()});
    return Bits.BitsArrayNthSetBit(static_cast<int32_t>(k - 1));
}

void TKVXRecordBitmap::RecordBitmapGotoNo(KVXRecordId& id, int64_t k) {
    const int32_t n = NthSetBit(k);
    TableData->RecordNoToRecordId(id, n);
}

void TKVXRecordBitmap::RecordBitmapGotoNoByPath(int32_t indexId, TKVXKeyPath& path, int64_t k) {
    const int32_t n = NthSetBit(k);
    TableData->SetKeyPathPosition(indexId, path, n);
}

// Turns a 64-bit start into a 32-bit one for the search. With 10 bits, a start of 25 going
// backward becomes 10, so bit 9 can still be found; going forward it ends at once.
bool TKVXRecordBitmap::Seek(bool fromEdge, bool forward, int64_t current, int32_t& position) const {
    int32_t from = 0;
    if (!fromEdge) {
        // A start outside the bits finds nothing in that direction; keep it outside.
        if (current < 0) {
            if (!forward) return false;
            from = -1;
        } else if (current >= Bits.BitCount()) {
            if (forward) return false;
            from = Bits.BitCount();
        } else {
            from = static_cast<int32_t>(current);
        }
    }
    return Bits.BitsArraySeekSet(fromEdge, forward, position, from);
}

bool TKVXRecordBitmap::RecordBitmapNextSet(bool fromEdge, bool forward, KVXRecordId& found,
                                           const KVXRecordId& current) {
    // The start is worked out before found is written, so both may be the same record ID. From an
    // edge, current is not read.
    const int64_t start = fromEdge ? 0 : TableData->RecordIdToRecordNo(current);
    int32_t position = 0;
    if (!Seek(fromEdge, forward, start, position)) return false;
    TableData->RecordNoToRecordId(found, position);
    return true;
}

bool TKVXRecordBitmap::RecordBitmapNextSetByPath(bool fromEdge, bool forward, int32_t indexId, TKVXKeyPath& found,
                                                 const TKVXKeyPath& current) {
    const int64_t start = fromEdge ? 0 : TableData->KeyPathPosition(indexId, current);
    int32_t position = 0;
    if (!Seek(fromEdge, forward, start, position)) return false;
    TableData->SetKeyPathPosition(indexId, found, position);
    return true;
}
