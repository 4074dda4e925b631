#pragma once
// How an operator's result columns are laid out and named while its plan is built: the test
// switches of the cheaper ways, kept apart from the plan's classes so that a test can set them.
#include <cstddef>
#include <cstdint>

struct TKVXJoinColumns {
    // Room a join leaves in its column array past its children's columns, for the computed
    // items a select list adds to it (a link is large, and a full array moves every link it
    // holds to grow by one).
    static constexpr size_t kComputedRoom = 4;
    // Test switch: a join's column array holds exactly its children's columns, as before room
    // was left for computed items.
    static inline bool ExactColumnRoom = false;
    // Test switch: each result column's name is copied from its source level by level, as
    // before the source's name was read where it stands and written only where it differs.
    static inline bool NamesThroughCopies = false;
    // Test switch: a match in a join's child is looked for among all the join's columns, as
    // before the join's column at the child column's place was taken as the only one.
    static inline bool TranslateByScan = false;
    // Test switch: whether a renewed result table shows its projection already is proven by
    // looking each named field up by name and comparing each shown name with every earlier one,
    // as before the field after the last one found was tried first.
    static inline bool ProjectionNameByName = false;
    // Test switch: a result column's name is hashed byte by byte for the clash check, as before
    // the hash read its length and three of its bytes.
    static inline bool NamesHashedWhole = false;
    // How many times a result table was asked whether it shows its projection already.
    static inline int64_t ProjectionChecks = 0;
};
