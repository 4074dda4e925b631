#pragma once
// Orders of a search key against the entries of a node page read straight from their bytes: the
// comparison of most primary keys and of every page index. Shared by the page search and by the
// descent of a look-up by key, which settles the order once for every page of its tree.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/base/KVXEndian.h"

#include <cstring>

namespace kvxbtree {

// The general comparison of the search key with an entry, for the entries a direct order
// cannot decide.
struct TGeneralOrder {
    TKVXBTreeKeyRef* KeyRef;
    const uint8_t* SearchKey;
    int32_t KeySize;
    bool UseFullKeys;
    int32_t SessionId;

    int32_t operator()(const uint8_t* entry) const {
        return KeyRef->CompareKeys(SearchKey, entry, UseFullKeys, SessionId, nullptr, entry + KeySize);
    }
};

// Orders the search key against entries of one whole integer column read straight from their
// bytes. An entry whose value is null goes to the general comparison.
template <class T, bool NullFlag> struct TDirectIntegerOrder {
    const uint8_t* Entries;
    int32_t EntrySize;
    T Key;
    bool Descending;
    TGeneralOrder General;

    static T Read(const uint8_t* p) {
        if constexpr (NullFlag) {
            T v;
            std::memcpy(&v, p + 1, sizeof v);
            return v;
        } else {
            return static_cast<T>(kvxle::GetI32(p));
        }
    }
    int32_t operator()(int32_t i) const {
        const uint8_t* entry = Entries + static_cast<ptrdiff_t>(i) * EntrySize;
        if (NullFlag && entry[0] != 0) return General(entry);
        const T v = Read(entry);
        const int32_t r = Key < v ? -1 : (v < Key ? 1 : 0);
        return Descending ? -r : r;
    }
};

} // namespace kvxbtree
