#pragma once
// Rows listed to be put in an order (a join's input, a set operation's operand) mostly come in
// that order already: a table whose rows were appended in the order of their numbers (documents,
// their lines) read in record order. A listing whose rows already stand in order keeps them as
// they are instead of sorting them; the order is total (ties go by record id), so a sort could
// only have left them where they were.
#include <cstdint>

struct TKVXListedOrder {
    // Test switch: every listing is sorted, also one whose rows came in order, as before.
    static inline bool SortsEveryListing = false;
    // Test switch: a listing whose first column is a text sorts the rows' places through the
    // whole row comparison alone, without their first texts' heads beside them, as before.
    static inline bool SortsWithoutHeads = false;
    // Test switch: every listing is sorted by comparing its rows' values pair by pair, never by
    // the words that stand for them, as before.
    static inline bool SortsThroughComparison = false;
    // Test switch: every listed value is kept as a value of its own, also where the rows' values
    // are all nulls and numbers that are kept packed otherwise, as before.
    static inline bool KeepsValuesWhole = false;
    // Listings found in order and left unsorted, and listings sorted (tests).
    static inline int64_t FoundInOrder = 0;
    static inline int64_t Sorted = 0;
    // Listings (and spilled runs) put in order by their values' words (tests).
    static inline int64_t ByWords = 0;
    // Listings past their memory limit sorted in runs spilled to a file and merged (tests).
    static inline int64_t Merged = 0;
};
