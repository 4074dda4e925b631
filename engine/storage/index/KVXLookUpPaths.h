#pragma once
#include <cstdint>

// Test switches of the read path of a look-up by key: each puts back the way the look-up read
// before, for the oracle tests that compare the two ways.
struct KVXLookUpPaths {
    // The descent to the first entry equal to a key reads its pages in place only where every
    // compared column keeps no terminator in its part (whole numbers, texts indexed with room to
    // spare), instead of wherever every compared column holds its values whole in its part (also
    // a text whose part is as long as the field).
    static inline bool PeeksOnlyUncutParts = false;
    // The descent for a key of one whole integer column searches each page through the page
    // controllers, instead of by the order settled once for the tree.
    static inline bool DescentThroughPageSearch = false;
    // A record read by its ID fetches its page and releases it again, instead of reading it in
    // place (TKVXPageManager::PeekPage) wherever the page manager lets it.
    static inline bool RecordPagesFetched = false;
    // The descent by the order settled once for the tree bisects each leaf's entries from the
    // first halving on, instead of first guessing the key's place from the values at the ends
    // of the leaf.
    static inline bool BisectWithoutGuesses = false;
    // While set (by a test, on one thread), every guess of such a leaf search is counted by
    // whether it placed the key or left a range to the halving.
    static inline bool CountGuesses = false;
    static inline int64_t GuessesPlaced = 0;
    static inline int64_t GuessesMissed = 0;
    // While set (by a test, on one thread), every descent by that settled order is counted.
    static inline bool CountDirectDescents = false;
    static inline int64_t DirectDescents = 0;
};
