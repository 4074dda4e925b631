#pragma once
// How a commit writes its pages and keeps what the file holds for the next commit's journal.
#include <cstdint>

struct TKVXCommitWrites {
    // Most page numbers one write of a commit passes over between two of its pages, rewriting
    // them with the bytes the file holds already (a file no other process writes). Every page
    // passed over costs a copy into the system's file cache and marks that page to be written
    // to the disk again: measured, a page passed over costs nearly half of what a write costs
    // beyond its bytes, so a gap of one page is the one cheaper than a second write. Test-only:
    // other values (up to TKVXDiskPageManager::kCommitGapPages).
    static inline int32_t GapPages = 1;
    // Test-only: false keeps no copy of a page's stored bytes beyond the page manager's limit,
    // instead of taking the one the cache has used least recently.
    static inline bool MoveOldestCopy = true;
    // Test switch: a page read while the copies are at the limit keeps none, also when the
    // session reading it is in a small transaction with changes (its commit's journal then reads
    // again from the file each such page it changes).
    static inline bool NoCopyForChangeAtLimit = false;
    // Test-only: every page a commit writes asks the journal whether it was saved, and every
    // other session's changed pages are searched for a copy of it, as at a write outside a
    // commit (instead of trusting the list the journal was given and a look, once per commit,
    // at whether any other session has changed pages).
    static inline bool ChecksAtEveryWrite = false;
    // Test-only: a commit without spilled pages finds its runs of pages through the steps that
    // mix spilled pages in, as a commit with some does.
    static inline bool RunsThroughSpillSteps = false;
    // Whether a session's changed pages are still few against the dirty-page budget (none set:
    // always): such a transaction keeps its pages' stored bytes and never spills.
    static bool FewChangedPages(int32_t budget, int32_t changed) { return budget <= 0 || changed <= budget / 4; }
};
