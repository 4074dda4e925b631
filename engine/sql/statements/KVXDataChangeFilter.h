// How an UPDATE's or DELETE's row collection clears the target cursor's filters.
#pragma once

struct TKVXChangeFilter {
    // Test switch: true clears the target's filters through the cursor's own setter each time
    // (the path the clearing in place is compared with).
    static inline bool ClearedThroughCursorCall = false;
};
