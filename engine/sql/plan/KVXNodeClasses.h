#pragma once
// How the plan tells the classes of an expression's nodes apart where it walks a filter to
// weigh it: the test switch of the cheaper way, kept apart from the plan's classes so that a
// test can set it.
struct TKVXNodeClasses {
    // Test switch: each node is tried against the classes one cast after another, as before a
    // node of exactly one of them was taken for it by its type.
    static inline bool ByCasts = false;
};
