#pragma once
// The test switch of the engine dataset's open over definitions it took back from its last
// close (TKVXDataSet::InternalInitFieldDefs and InternalOpen), apart from the dataset's header so
// that the files reading the dataset need not know it.
struct TKVXKeptShape {
    // Test switch: an open that takes back the definitions the last close kept, as the same
    // generation of shown fields made them, finds again whether any has a default value, and an
    // open of a cursor without a current index looks its index fields up all the same (the path
    // before these steps were cut).
    static inline bool Rechecked = false;
};
