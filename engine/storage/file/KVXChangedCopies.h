#pragma once
// Which sessions' changed pages a write looks through for copies of the page's stored bytes
// that the write makes stale (see TKVXDiskPageManager::ForgetChangedCopies).
struct TKVXChangedCopies {
    // Test-only: every session's table of changed pages is searched, also the one that holds
    // the page being written and empty ones.
    static inline bool SearchAll = false;
};
