#pragma once
// Orders of a search key against the entries of a node page read straight from their bytes: the
// comparison of most primary keys and of every page index. Shared by the page search and by the
// descent of a look-up by key, which settles the order once for every page of its tree.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/base/KVXEndian.h"
#include "platform/os/Collation.h"

#include <cstring>
#include <string_view>

namespace kvxbtree {

// The order of two one-byte texts as os::CollateCompare gives it (-1, 0 or 1), answered in line
// from their bytes where the weights allow; false where only the full comparison can tell. Most
// keys of a series (a document's number, a product's code) are answered here. The same bytes
// are equal. Past a common head of at most sixteen bytes whose last byte pairs with nothing after
// it: two plain bytes of different base weights decide by their base weights (nothing after them
// can change the first base weights that differ), and where one text ends, the other one sorts
// last when its next byte is plain (it has a base weight of its own).
[[gnu::always_inline]] inline bool OrderOfShortTexts(std::string_view a, std::string_view b, int32_t& order) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n > 16) return false;
    const size_t p = os::detail::FirstOtherShortByte(a.data(), b.data(), n);
    if (p == n && a.size() == b.size()) {
        order = 0;
        return true;
    }
    if (p > 0 && os::detail::kPairsWithNextByte[static_cast<uint8_t>(a[p - 1])]) return false;
    if (p < n) {
        const uint32_t x = os::detail::kPlainBase[static_cast<uint8_t>(a[p])];
        const uint32_t y = os::detail::kPlainBase[static_cast<uint8_t>(b[p])];
        if (x == 0 || y == 0 || x == y) return false;
        order = x < y ? -1 : 1;
        return true;
    }
    const bool aLonger = a.size() > n;
    if (os::detail::kPlainBase[static_cast<uint8_t>(aLonger ? a[n] : b[n])] == 0) return false;
    order = aLonger ? 1 : -1;
    return true;
}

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

// OrderOfShortTexts of a text and the value a key part of `size` bytes holds (its bytes up to
// the first zero or the part's end), without measuring the value first: the bytes the text
// shares with the part are none of them zero, so the first byte that differs, or the byte
// after the text, tells where the value ends as far as the order needs it.
[[gnu::always_inline]] inline bool OrderOfShortTextAndPart(std::string_view text, const char* part, size_t size,
                                                           int32_t& order) {
    const size_t k = text.size();
    if (k > 16 || k > size) return false;
    const size_t p = os::detail::FirstOtherShortByte(text.data(), part, k);
    if (p == k && (k == size || part[k] == '\0')) {
        order = 0;
        return true;
    }
    if (p > 0 && os::detail::kPairsWithNextByte[static_cast<uint8_t>(text[p - 1])]) return false;
    if (p == k) {
        // The value goes on past the text.
        if (os::detail::kPlainBase[static_cast<uint8_t>(part[k])] == 0) return false;
        order = -1;
        return true;
    }
    const uint32_t x = os::detail::kPlainBase[static_cast<uint8_t>(text[p])];
    if (part[p] == '\0') {
        // The value ends inside the text.
        if (x == 0) return false;
        order = 1;
        return true;
    }
    const uint32_t y = os::detail::kPlainBase[static_cast<uint8_t>(part[p])];
    if (x == 0 || y == 0 || x == y) return false;
    order = x < y ? -1 : 1;
    return true;
}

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
