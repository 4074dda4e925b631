// The memory record manager: the record slots of an in-memory table.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Rounds up to whole bytes: 9 slots need 2. The sum is made in 64 bits, so a count near the
// int32_t limit cannot overflow.
int32_t BitmapBytes(int32_t slots) { return static_cast<int32_t>((static_cast<int64_t>(slots) + 7) / 8); }

} // namespace

TKVXMemoryRecordManager::TKVXMemoryRecordManager(int32_t recordSize, int32_t growthStep)
    : GrowthStep(growthStep > 0 ? growthStep : 1) {
    if (recordSize <= 0) RaiseKVX(10011, "Invalid record size = 0");
    MemRecordSize = recordSize;
    // Counts the clear bits of each byte value, because a clear bit in DeletedSlots marks a slot
    // that is not deleted: 5, with two bits set, gives 6.
    for (int b = 0; b < 256; ++b) {
        int live = 0;
        for (int bit = 0; bit < 8; ++bit) live += ((b >> bit) & 1) == 0 ? 1 : 0;
        LiveCountTable[static_cast<size_t>(b)] = static_cast<uint8_t>(live);
    }
    NoDeletions = 255;
}

TKVXMemoryRecordManager::~TKVXMemoryRecordManager() {
    auto& memory = EngineMemoryManager();
    memory.FreeNoThrow(Records);
    memory.FreeNoThrow(DeletedSlots);
}

// Frees both buffers, so the next insert allocates anew and starts at slot 0. The change counter
// goes up through unsigned arithmetic, where wrapping is defined, and a count remembered from
// before no longer matches.
void TKVXMemoryRecordManager::EmptyTable(int32_t) {
    auto& memory = EngineMemoryManager();
    memory.FreeAndNilMem(Records);
    memory.FreeAndNilMem(DeletedSlots);
    SlotCount = 0;
    RecordCount = 0;
    LowestSlot = 0;
    HighestSlot = 0;
    SlotsUsed = 0;
    ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
}

bool TKVXMemoryRecordManager::SlotLive(int32_t slot) const {
    return RecordCount > 0 && slot >= LowestSlot && slot <= HighestSlot && slot < SlotCount &&
           !BitTest(slot, DeletedSlots);
}

const uint8_t* TKVXMemoryRecordManager::SlotRecord(int32_t slot) const {
    if (!SlotLive(slot)) return nullptr;
    return Records + static_cast<size_t>(slot) * static_cast<size_t>(MemRecordSize);
}

// Appends the record and returns its slot in id.PageNo, with id.Slot 0. Slots of deleted records
// are not filled again while any record is left, so slot order stays insertion order. A null
// record, a table at its size limit and a failed allocation all return false, the last through the
// catch block.
bool TKVXMemoryRecordManager::InsertRecord(int32_t, const uint8_t* record, KVXRecordId& id) {
    try {
        if (!record) return false;
        // Once the last record is deleted, filling starts over at slot 0 in the buffers already
        // there.
        const int32_t slot = RecordCount == 0 ? 0 : SlotsUsed;
        if (slot < 0 || slot == std::numeric_limits<int32_t>::max()) return false;
        if (slot >= SlotCount) {
            // With 100 slots and a step of 10, the step gives 110 and half again gives 150, so 150
            // is taken if one block can hold it. The limit is tested on the step alone: near it,
            // the larger growth is cut down to what fits rather than refused.
            int64_t newCount = static_cast<int64_t>(SlotCount) + GrowthStep;
            constexpr int64_t kMost = std::numeric_limits<int32_t>::max();
            if (newCount > kMost || newCount * MemRecordSize > kMost) return false;
            // Grown by half again where that is more than the step (a bounded number of copies
            // of a table filled row by row), within what one block holds.
            const int64_t grown = std::min<int64_t>(static_cast<int64_t>(SlotCount) + SlotCount / 2,
                                                    kMost / std::max<int64_t>(MemRecordSize, 1));
            newCount = std::max(newCount, grown);
            const int64_t bytes = newCount * MemRecordSize;
            auto& memory = EngineMemoryManager();
            // Both buffers are grown before either is replaced, so a failure changes nothing.
            void* records = memory.GetMem(static_cast<int32_t>(bytes));
            void* deleted = nullptr;
            try {
                deleted = memory.AllocZeroed(BitmapBytes(static_cast<int32_t>(newCount)));
            } catch (...) {
                memory.FreeNoThrow(records);
                throw;
            }
            if (Records)
                std::memcpy(records, Records, static_cast<size_t>(SlotCount) * static_cast<size_t>(MemRecordSize));
            if (DeletedSlots) std::memcpy(deleted, DeletedSlots, static_cast<size_t>(BitmapBytes(SlotCount)));
            memory.FreeNoThrow(Records);
            memory.FreeNoThrow(DeletedSlots);
            Records = static_cast<uint8_t*>(records);
            DeletedSlots = static_cast<uint8_t*>(deleted);
            SlotCount = static_cast<int32_t>(newCount);
        }
        std::memcpy(Records + static_cast<size_t>(slot) * static_cast<size_t>(MemRecordSize), record,
                    static_cast<size_t>(MemRecordSize));
        // After a restart at slot 0 the slot can still carry the deleted mark of its earlier
        // record.
        BitAssign(false, slot, DeletedSlots);
        if (RecordCount == 0) {
            LowestSlot = slot;
            HighestSlot = slot;
        } else {
            LowestSlot = std::min(LowestSlot, slot);
            HighestSlot = std::max(HighestSlot, slot);
        }
        RecordCount++;
        SlotsUsed = slot + 1;
        ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
        id.PageNo = slot;
        id.Slot = 0;
        return true;
    } catch (...) {
        return false;
    }
}

bool TKVXMemoryRecordManager::UpdateRecord(int32_t, const uint8_t* record, const KVXRecordId& id) {
    // A deleted slot inside LowestSlot .. HighestSlot holds no record either.
    if (!record || !SlotLive(id.PageNo)) return false;
    std::memcpy(Records + static_cast<size_t>(id.PageNo) * static_cast<size_t>(MemRecordSize), record,
                static_cast<size_t>(MemRecordSize));
    ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
    return true;
}

// This search and NextLiveBelow leave the given slot itself out and return -1 when no live slot
// lies on that side.
int32_t TKVXMemoryRecordManager::NextLiveAbove(int32_t slot) const {
    for (int32_t s = slot + 1; s <= HighestSlot && s < SlotCount; ++s)
        if (!BitTest(s, DeletedSlots)) return s;
    return -1;
}

int32_t TKVXMemoryRecordManager::NextLiveBelow(int32_t slot) const {
    for (int32_t s = std::min(slot, SlotCount) - 1; s >= LowestSlot && s >= 0; --s)
        if (!BitTest(s, DeletedSlots)) return s;
    return -1;
}

bool TKVXMemoryRecordManager::DeleteRecord(int32_t, const KVXRecordId& id) {
    const int32_t slot = id.PageNo;
    if (!SlotLive(slot)) return false;
    BitAssign(true, slot, DeletedSlots);
    RecordCount--;
    if (RecordCount > 0) {
        // If an end of the span was deleted, it moves inward to the nearest live slot; with
        // records left there is one. LowestSlot goes first because NextLiveBelow stops at it.
        if (slot == LowestSlot) LowestSlot = NextLiveAbove(slot);
        if (slot == HighestSlot) HighestSlot = NextLiveBelow(slot);
    } else {
        LowestSlot = 0;
        HighestSlot = 0;
    }
    // From the first deletion on, slot and position can differ, and the two position methods must
    // count through the bitmap.
    NoDeletions = 0;
    ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
    return true;
}

void TKVXMemoryRecordManager::ReadSlot(int32_t slot, KVXRecordRequest& request) {
    // Without a buffer the request only moves: id and result are set and no bytes are copied. The
    // check covers bounds only, since GetRecord passes slots it knows to be live.
    if (request.RecordBuffer) {
        if (!Records || slot < 0 || slot >= SlotCount) RaiseKVX(10019, "Error retreiving record");
        std::memcpy(request.RecordBuffer, Records + static_cast<size_t>(slot) * static_cast<size_t>(MemRecordSize),
                    static_cast<size_t>(MemRecordSize));
    }
    request.RecordId.PageNo = slot;
    request.RecordId.Slot = 0;
    request.Result = krrFound;
}

// Moves from the request's place. Before the first record only krmNext succeeds, after the last
// only krmPrior, and each then clears its flag. A move that finds nothing sets Result and leaves
// the id and the flags as they were. An empty table answers krrNoNext in every mode.
void TKVXMemoryRecordManager::GetRecord(int32_t, KVXRecordRequest& request) {
    if (RecordCount <= 0) {
        request.Result = krrNoNext;
        return;
    }
    const int32_t slot = request.RecordId.PageNo;
    if (request.BeforeFirst) {
        if (request.Mode == krmNext) {
            request.BeforeFirst = false;
            ReadSlot(LowestSlot, request);
        } else {
            request.Result = request.Mode == krmPrior ? krrNoPrior : krrNoCurrent;
        }
        return;
    }
    if (request.AfterLast) {
        if (request.Mode == krmPrior) {
            request.AfterLast = false;
            ReadSlot(HighestSlot, request);
        } else {
            request.Result = request.Mode == krmNext ? krrNoNext : krrNoCurrent;
        }
        return;
    }
    switch (request.Mode) {
    case krmCurrent:
        if (!SlotLive(slot)) {
            request.Result = krrNoCurrent;
            return;
        }
        ReadSlot(slot, request);
        return;
    case krmNext: {
        if (slot >= SlotCount - 1 || slot >= HighestSlot) {
            request.Result = krrNoNext;
            return;
        }
        // An id below the span is raised to LowestSlot - 1, so the search starts at the first live
        // slot.
        const int32_t next = NextLiveAbove(std::max(slot, LowestSlot - 1));
        if (next < 0) {
            request.Result = krrNoNext;
            return;
        }
        ReadSlot(next, request);
        return;
    }
    case krmPrior: {
        if (slot < 1 || slot <= LowestSlot) {
            request.Result = krrNoPrior;
            return;
        }
        // An id above the span is lowered to HighestSlot + 1; the search starts one below that, at
        // the last live slot.
        const int32_t prior = NextLiveBelow(std::min(slot, HighestSlot + 1));
        if (prior < 0) {
            request.Result = krrNoPrior;
            return;
        }
        ReadSlot(prior, request);
        return;
    }
    default:
        request.Result = krrNoCurrent;
        return;
    }
}

int32_t TKVXMemoryRecordManager::CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) {
    if (a.PageNo == b.PageNo) return 0;
    return a.PageNo > b.PageNo ? 1 : -1;
}

int64_t TKVXMemoryRecordManager::ApproximateRecordNo(int32_t, const KVXRecordId& id) {
    const int32_t slot = id.PageNo;
    if (RecordCount <= 0 || slot < LowestSlot || slot > HighestSlot) return -1;
    if (RecordCount == 1 || HighestSlot == LowestSlot) return 1;
    // The slot's share of the used span, spread over the records (not the slots), so that the
    // estimate never leaves 1 .. RecordCount however sparse the slots are.
    const double share = static_cast<double>(slot - LowestSlot) / static_cast<double>(HighestSlot - LowestSlot);
    // With 4 records spread over slots 0 to 9, slot 5 has a share of 5/9; times 3 that is 1.67,
    // rounded to 2, and adding 1 gives 3.
    const double estimate = std::nearbyint(share * static_cast<double>(RecordCount - 1)) + 1.0;
    if (estimate < 1.0) return 1;
    if (estimate > static_cast<double>(RecordCount)) return RecordCount;
    return static_cast<int64_t>(estimate);
}

// Counts live slots up to and including this one, so positions start at 1. Whole bytes go through
// LiveCountTable and the rest bit by bit: with slots 1 and 3 deleted, slot 10 gets 6 from the
// first byte and 3 from slots 8 to 10, giving 9.
int64_t TKVXMemoryRecordManager::MemoryPositionOfSlot(int32_t slot) const {
    if (slot < 0 || slot >= SlotCount) return -1;
    if (NoDeletions) return static_cast<int64_t>(slot) + 1;
    const int32_t fullBytes = slot / 8;
    int64_t live = 0;
    for (int32_t i = 0; i < fullBytes; ++i) live += LiveCountTable[DeletedSlots[i]];
    for (int32_t s = fullBytes * 8; s <= slot; ++s) live += BitTest(s, DeletedSlots) ? 0 : 1;
    return live;
}

// The reverse lookup, with n counted from 0. With slots 1 and 3 deleted and n = 8, the first byte
// accounts for 6, bits 0 and 1 of the second bring the count to 8, and bit 2 is slot 10. Slots not
// yet used also have clear bits, but n < RecordCount ends the search before them.
int32_t TKVXMemoryRecordManager::MemorySlotOfPosition(int64_t n) const {
    if (n < 0 || n >= RecordCount) return -1;
    if (NoDeletions) return static_cast<int32_t>(n);
    const int32_t bytes = BitmapBytes(SlotCount);
    int64_t before = 0;
    for (int32_t i = 0; i < bytes; ++i) {
        const uint8_t bits = DeletedSlots[i];
        const int64_t here = LiveCountTable[bits];
        if (before + here > n) {
            for (int32_t bit = 0; bit < 8; ++bit) {
                if ((bits >> bit) & 1) continue;
                if (before == n) {
                    const int32_t slot = i * 8 + bit;
                    return slot < SlotCount ? slot : -1;
                }
                ++before;
            }
        }
        before += here;
    }
    return -1;
}
