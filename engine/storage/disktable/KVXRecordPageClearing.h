#pragma once
// Whether a record page the page manager has just handed out is cleared once more before its
// first record goes in. A new page comes with every byte after its header zero (its buffer is
// allocated cleared, and only the header is set), so an insert that takes one does not clear it
// again: a few thousand instructions less for every new record page.
struct TKVXRecordPageClearing {
    // Test-only: true clears a new record page's data again, as inserts did before.
    static inline bool ClearNewPagesAgain = false;
};
