#pragma once
// The spill file of a page manager: dirty pages that a long transaction cannot keep in memory
// wait here for their commit or rollback. One temporary file of fixed-size slots that lives
// only as long as its descriptor (unlinked at creation, so a crash leaves nothing behind); the
// database file never sees it, so a commit that is cut short or a rollback loses nothing that
// was committed.
//
// Pages go in and come out in batches: each run of consecutive slots is one system call, so a
// spilled page costs a share of a write and of a read rather than one of each.
//
// Invariants: a slot holds one page from Write until Free; freed slots are reused (lowest first)
// before the file grows.
#include "platform/os/TempFile.h"

#include <cstdint>
#include <vector>

class TKVXSpillFile {
public:
    explicit TKVXSpillFile(int32_t pageSize) : pageSize_(pageSize) {}

    // Stores one page's bytes (page size) and returns its slot. Raises an engine error when the
    // temporary folder or the disk refuses.
    int64_t Write(const uint8_t* bytes);
    // Stores `count` pages laid back to back in `bytes`; slots[i] receives the slot of page i, in
    // ascending order, so that pages given in page order can be read back in runs. On an error
    // no slot is taken.
    void WritePages(const uint8_t* bytes, int32_t count, int64_t* slots);
    // Requires: `slot` came from Write and was not freed.
    void Read(int64_t slot, uint8_t* bytes) const;
    // Reads `count` pages of the consecutive slots from `first` on, back to back.
    // Requires: every slot came from Write and was not freed.
    void ReadPages(int64_t first, int32_t count, uint8_t* bytes) const;
    void Free(int64_t slot);
    // Slots in use.
    int64_t Used() const { return slots_ - static_cast<int64_t>(free_.size()); }
    // Slots the file has grown to (used or free).
    int64_t Size() const { return slots_; }

    // A batch goes into the lowest run of free slots that holds it whole, or else into new slots
    // at the end while the free slots number fewer than kMaxLooseSlots: one write for the batch.
    // A transaction that brings pages back one at a time frees single slots all over the file,
    // and a batch spread over them would take one write per slot. Beyond kMaxLooseSlots the
    // lowest free slots wherever they lie: the file grows only while fewer are free, so it
    // stays within that many slots of the most pages it held at once.
    static constexpr int64_t kMaxLooseSlots = 4096;
    // Test-only switch: every batch takes the lowest free slots wherever they lie, as it always
    // did.
    static inline bool SpillsIntoLowestFreeSlots = false;

private:
    void Open();

    int32_t pageSize_;
    os::TempFile file_;
    int64_t slots_ = 0;
    // Freed slots, a min-heap (std::greater) of slot numbers.
    std::vector<int64_t> free_;
    // The first of the lowest `count` consecutive free slots, which leave the free list; -1 (the
    // list unchanged) when there is no such run.
    int64_t TakeFreeRun(int32_t count);
};
