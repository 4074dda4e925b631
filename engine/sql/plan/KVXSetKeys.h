#pragma once
// How a set operation hands its operands the keys it merges them by: the test switch of the
// cheaper way, kept apart from the plan's classes so that a test can set it.
#include <cstdint>

struct TKVXSetKeys {
    // Test switch: the key names go to each operand's ORDER BY, and to the operation's own
    // DISTINCT, as one ";"-separated text split again there, as before a name the text would give
    // back unchanged was handed over as it is.
    static inline bool ThroughText = false;
    // How many set operations handed their keys over as names.
    static inline int64_t HandedAsNames = 0;
};
