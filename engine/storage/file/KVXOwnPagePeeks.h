#pragma once
// The end of a short read in place (a key's descent) that passed through pages the session has
// changed itself: each such page goes back as its release would, without being held first.
//
// A release of one of the session's changed pages, in a transaction whose changed pages stay
// within a quarter of the budget, only marks the buffer as no longer what the storage holds
// (see TKVXPageManager::ReleasePage); the hold the general end takes first and the release
// that gives it back cancel out. The clean pages among them are touched in the cache in the
// order given, as their releases would touch them, where the cache is within its room (no
// release could then evict a page). Anything else ends through holds and releases.
#include <cstdint>

struct KVXOwnPagePeeks {
    // Test switch: every end of peeks that met a changed page of the session holds the pages
    // and releases them one by one, as before, instead of ending them in place.
    static inline bool EndThroughReleases = false;
    // Ends of peeks made in place over at least one changed page (read by tests).
    static inline int64_t EndedInPlace = 0;
};
