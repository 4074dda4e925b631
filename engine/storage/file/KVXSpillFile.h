#pragma once
// The spill file of a page manager: dirty pages that a long transaction cannot keep in memory
// wait here for their commit or rollback. One temporary file of fixed-size slots that lives
// only as long as its descriptor (unlinked at creation, so a crash leaves nothing behind); the
// database file never sees it, so a commit that is cut short or a rollback loses nothing that
// was committed.
//
// Invariants: a slot holds one page from Write until Free; freed slots are reused before the
// file grows.
#include "platform/os/TempFile.h"

#include <cstdint>
#include <vector>

class TKVXSpillFile {
public:
    explicit TKVXSpillFile(int32_t pageSize) : pageSize_(pageSize) {}

    // Stores one page's bytes (page size) and returns its slot. Raises an engine error when the
    // temporary folder or the disk refuses.
    int64_t Write(const uint8_t* bytes);
    // Requires: `slot` came from Write and was not freed.
    void Read(int64_t slot, uint8_t* bytes) const;
    void Free(int64_t slot);
    // Slots in use.
    int64_t Used() const { return slots_ - static_cast<int64_t>(free_.size()); }

private:
    int32_t pageSize_;
    os::TempFile file_;
    int64_t slots_ = 0;
    std::vector<int64_t> free_;
};
