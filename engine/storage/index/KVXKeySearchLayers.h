#pragma once
// Test switches of the steps between a statement's search by key and the descent of the
// B-tree: each puts back the way those steps went before, for the oracle tests that compare the
// two ways.
struct KVXKeySearchLayers {
    // The search key of an equality is built by the key reference's general builder (a cleared
    // key, then every column in turn) also where the index has one whole-number column, instead
    // of being written straight from the condition's record; the page manager is asked through
    // the index's checked accessor again.
    static inline bool KeysThroughGeneralBuilder = false;
    // The look-up of one entry notes where it found it field by field, as before, instead of in
    // one copy of the levels it went down.
    static inline bool FoundNotedFieldByField = false;
    // While set (by a test, on one thread), every search key written in place is counted.
    static inline bool CountKeysInPlace = false;
    static inline int64_t KeysInPlace = 0;
};
