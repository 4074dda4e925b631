// Range scans between two search conditions, removal of repeated keys from a record bitmap, and
// the estimates of a search's planning, over the B-tree record index.
#include "engine/storage/index/KVXBTreeIndex.h"

#include "engine/storage/btree/KVXBTreeDirectOrder.h"
#include "engine/storage/tables/KVXBaseEngineBitmap.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/index/KVXKeySearchLayers.h"
#include "engine/storage/index/KVXLookUpPaths.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

// A tree deeper than this (millions of entries) goes on below by the nodes' own search.
constexpr int32_t kHeldLevels = 4;

// FindFirstEqual's descent from `page`, the page at `depth` levels below the root, with the pages
// between held in `held` (the one at depth d in held[d - 1]): the levels it adds to the path go
// again when it fails.
bool FindFirstEqualBelow(TKVXBTreePage* page, TKVXBTreePagePtr (&held)[kHeldLevels], int32_t depth,
                         int32_t sessionId, TKVXKeyPath& path, const uint8_t* key) {
    const int32_t start = depth;
    bool found = false;
    for (;;) {
        if (page->IsLeaf()) {
            found = page->LeafController.FindKey(sessionId, true, path, ksoEqual, key);
            break;
        }
        const int32_t n = page->EntryCount();
        if (n == 0) break;
        int32_t i = 0;
        if (depth == kHeldLevels ||
            page->NodeController.FindInPage(false, -1, key, nullptr, 1, ksmFirst, i) == kfpFound) {
            found = page->NodeController.FindKey(sessionId, true, path, ksoEqual, key);
            break;
        }
        const int32_t only = std::clamp(i - 1, 0, n - 1);
        TKVXBTreePagePtr child = page->LoadPage(sessionId, page->NodeController.ChildAt(only));
        path.Push(page->PageNo(), only, n);
        held[depth++] = std::move(child);
        page = held[depth - 1].get();
        if (page->EntryCount() == 0) break;
    }
    if (!found)
        for (int32_t d = start; d < depth; ++d) path.Pop();
    return found;
}

// The first entry equal to the key, down from the root one level at a time: what the inner
// nodes' search (TKVXBTreeNodeController::FindKey and SearchChildren) does while no separator on
// the way equals the key, which is always so for a key that occurs once: the one child before
// the first greater separator is searched, its page loaded before the level is added to the path.
// A node whose separator equals the key (equal keys may then lie under several children) is
// searched by that node's own search from there. The pages stay held until the search ends and
// go back leaf first, as the recursive search gives them back; a failed search leaves the path as
// it found it.
bool FindFirstEqual(TKVXBTreePage& root, int32_t sessionId, TKVXKeyPath& path, const uint8_t* key) {
    TKVXBTreePagePtr held[kHeldLevels];
    // The array goes last element first: the leaf before its parents.
    return FindFirstEqualBelow(&root, held, 0, sessionId, path, key);
}

// FindFirstEqual from the root as it would go on where the reads in place stopped: the path holds
// the `levels` levels they chose from the root down (after `base` levels of the caller's), and
// `pageNo` is the page they could not read. The pages of those levels are fetched and held in
// the order the search from the root holds them, so that the cache comes out the same; the
// search goes on from that page. On failure the path is as it was before those levels.
bool GoOnFirstEqual(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
                    int32_t base, int32_t levels, int32_t pageNo, const uint8_t* key) {
    bool found = false;
    try {
        TKVXBTreePagePtr root = TKVXBTreePage::Load(pm, keyRef, sessionId, path.Levels[base].PageNo);
        TKVXBTreePagePtr held[kHeldLevels];
        int32_t depth = 0;
        for (int32_t d = 1; d < levels; ++d) held[depth++] = TKVXBTreePage::Load(pm, keyRef, sessionId, path.Levels[base + d].PageNo);
        held[depth++] = TKVXBTreePage::Load(pm, keyRef, sessionId, pageNo);
        TKVXBTreePage* page = held[depth - 1].get();
        if (page->EntryCount() != 0) found = FindFirstEqualBelow(page, held, depth, sessionId, path, key);
        // The held pages go leaf first, the root last.
        for (int32_t d = kHeldLevels - 1; d >= 0; --d) held[d].reset();
    } catch (...) {
        while (path.Count > base) path.Pop();
        throw;
    }
    if (!found)
        while (path.Count > base) path.Pop();
    return found;
}

// Whether comparisons of keys over the active columns read nothing but the keys: every such
// column holds its values whole in its part (TKVXBTreeKeyRef::WholeInPart: the stored parts
// always decide, and no comparison reads a record for the whole value), with no part that only
// the record's value can order.
bool ComparesStoredKeysOnly(const TKVXBTreeKeyRef& keyRef) {
    const int32_t active = std::min<int32_t>(keyRef.ActiveColumnCount, static_cast<int32_t>(keyRef.Columns.size()));
    for (int32_t i = 0; i < active; ++i) {
        const KVXKeyColumn& column = keyRef.Columns[static_cast<size_t>(i)];
        if (column.TermBytes != 0 && (KVXLookUpPaths::PeeksOnlyUncutParts || !TKVXBTreeKeyRef::WholeInPart(column)))
            return false;
    }
    return true;
}

// A page's entries where its header places them, read from the header once for the page's
// whole search (each accessor of the page reads the header again).
struct TEntryLayout {
    const uint8_t* Entries;
    int32_t EntrySize;
    int32_t KeySize;
    int32_t Count;
    bool Leaf;

    explicit TEntryLayout(const TKVXBTreePage& view)
        : Entries(view.EntryKey(0)), EntrySize(view.EntrySize()), KeySize(view.KeySize()), Count(view.EntryCount()),
          Leaf(view.IsLeaf() != 0) {}
    const uint8_t* Key(int32_t i) const { return Entries + static_cast<ptrdiff_t>(i) * EntrySize; }
    const uint8_t* Value(int32_t i) const { return Key(i) + KeySize; }
};

// The page searches of PeekFirstEqual through the page controllers: for any key.
struct TControllerSearch {
    const uint8_t* Key;
    int32_t SessionId;

    // Whether a separator of the node (past its first entry) equals the key; else `i` is the
    // first that lies after it.
    bool NodeHasEqual(TKVXBTreePage& view, const TEntryLayout& /*layout*/, int32_t& i) const {
        return view.NodeController.FindInPage(false, -1, Key, nullptr, 1, ksmFirst, i) == kfpFound;
    }
    bool Leaf(TKVXBTreePage& view, const TEntryLayout& /*layout*/, int32_t /*pageNo*/, TKVXKeyPath& path) const {
        return view.LeafController.FindKey(SessionId, true, path, ksoEqual, Key);
    }
};

// The same searches for a key of one whole integer column: the order of the key against an
// entry is settled once for the tree (not again on every page) and the entries are bisected
// straight to the first that does not lie before the key, which is where the page search ends
// (its order is exact). The leaf keeps the found entry's value as its search does.
template <class T, bool NullFlag> struct TDirectSearch {
    static constexpr bool NullFlagged = NullFlag;
    TKVXBTreeKeyRef* KeyRef;
    const uint8_t* Key;
    int32_t SessionId;
    T Value;
    bool Descending;

    // As the page searches compare: a node's without full keys and without a session.
    kvxbtree::TDirectIntegerOrder<T, NullFlag> OrderOf(const TEntryLayout& layout) const {
        const bool leaf = layout.Leaf;
        return {layout.Entries, layout.EntrySize, Value, Descending,
                kvxbtree::TGeneralOrder{KeyRef, Key, layout.KeySize, leaf, leaf ? SessionId : -1}};
    }
    // The first entry of lo .. n - 1 that does not lie before the key (n when every one does):
    // where the page search that goes out to the first of the equal entries ends, as the order
    // is exact, with one comparison per halving and none to go back over equal neighbours.
    template <bool Down>
    static int32_t FirstNotBefore(const kvxbtree::TDirectIntegerOrder<T, NullFlag>& order, int32_t lo, int32_t n) {
        const uint8_t* const entries = order.Entries;
        const ptrdiff_t entrySize = order.EntrySize;
        const T key = order.Key;
        int32_t count = n - lo;
        while (count > 0) {
            const int32_t half = count >> 1;
            const uint8_t* entry = entries + static_cast<ptrdiff_t>(lo + half) * entrySize;
            bool before;
            if (NullFlag && entry[0] != 0) {
                before = order.General(entry) > 0;
            } else {
                const T v = kvxbtree::TDirectIntegerOrder<T, NullFlag>::Read(entry);
                before = Down ? key < v : v < key;
            }
            lo = before ? lo + half + 1 : lo;
            count = before ? count - half - 1 : half;
        }
        return lo;
    }
    // Ranges shorter than this are halved at once: a guess saves nothing over three halvings.
    static constexpr int32_t kMinGuessedRange = 16;
    // Whether a value read from an entry lies before the key in the index's order.
    template <bool Down> [[gnu::always_inline]] static bool Before(T key, T v) { return Down ? key < v : v < key; }
    // How far apart two values are, whatever their sign and width (the first not below the second).
    [[gnu::always_inline]] static double Apart(T high, T low) {
        if constexpr (sizeof(T) <= 4)
            return static_cast<double>(static_cast<int64_t>(high) - static_cast<int64_t>(low));
        else
            return static_cast<double>(static_cast<uint64_t>(static_cast<int64_t>(high)) -
                                       static_cast<uint64_t>(static_cast<int64_t>(low)));
    }
    // One guess over lo .. n - 1: the values at the ends of the range place the key there or
    // tell its share of the way between them; the entry at that share and its neighbour on the
    // key's side are compared. True with `at` set when that places the key (the first entry not
    // before it); otherwise lo and n narrow to the entries still undecided (the answer lies in
    // lo .. n) and the halving goes on over them. An entry with a null value is never read here:
    // the halving decides it.
    template <bool Down>
    [[gnu::always_inline]] static bool Guess(const kvxbtree::TDirectIntegerOrder<T, NullFlag>& order, int32_t& lo,
                                             int32_t& n, int32_t& at) {
        const uint8_t* const entries = order.Entries;
        const ptrdiff_t entrySize = order.EntrySize;
        const T key = order.Key;
        auto entry = [&](int32_t i) { return entries + static_cast<ptrdiff_t>(i) * entrySize; };
        auto isNull = [&](int32_t i) { return NullFlag && entry(i)[0] != 0; };
        auto read = [&](int32_t i) { return kvxbtree::TDirectIntegerOrder<T, NullFlag>::Read(entry(i)); };
        if (isNull(lo) || isNull(n - 1)) return false;
        const T below = read(lo);
        if (!Before<Down>(key, below)) {
            at = lo;
            return true;
        }
        const T above = read(n - 1);
        if (Before<Down>(key, above)) {
            at = n;
            return true;
        }
        // Entry lo lies before the key and entry n - 1 does not: the answer lies in lo + 1 .. n - 1.
        const int32_t first = lo + 1;
        const int32_t last = n - 1;
        // The key's share of the way from `below` to `above` (above 0, at most 1), and the entry
        // at that share of the way from entry lo to entry n - 1.
        const double share = Down ? Apart(below, key) / Apart(below, above) : Apart(key, below) / Apart(above, below);
        const int32_t p =
            std::clamp(lo + static_cast<int32_t>(share * static_cast<double>(last - lo) + 0.5), first, last - 1);
        lo = first;
        n = last;
        if (isNull(p)) return false;
        if (Before<Down>(key, read(p))) {
            // The answer lies past p: p + 1 when that entry is not before the key.
            lo = p + 1;
            if (lo == n) {
                at = n;
                return true;
            }
            if (isNull(lo)) return false;
            if (!Before<Down>(key, read(lo))) {
                at = lo;
                return true;
            }
            ++lo;
            return false;
        }
        // The answer is p or lies before it: p when the entry before it lies before the key.
        n = p;
        if (lo == n) {
            at = n;
            return true;
        }
        if (isNull(n - 1)) return false;
        if (Before<Down>(key, read(n - 1))) {
            at = n;
            return true;
        }
        --n;
        return false;
    }
    int32_t FirstNotBefore(const kvxbtree::TDirectIntegerOrder<T, NullFlag>& order, int32_t lo, int32_t n) const {
        return Descending ? FirstNotBefore<true>(order, lo, n) : FirstNotBefore<false>(order, lo, n);
    }
    // FirstNotBefore over a leaf's entries, whose range is first narrowed by a guess (see Guess):
    // the keys of a table mostly spread evenly over their range (numbers handed out in turn,
    // dates), so the key's place is mostly where its value lies between the leaf's first and
    // last values. A guess only moves a bound past entries that the order puts on that side of
    // the key, so the entry found is the one the halving finds; the tree's GuessHint stops
    // guessing for a while where guesses keep missing (keys spread unevenly then cost about what
    // the halving costs).
    template <bool Down>
    static int32_t GuessedFirstNotBefore(const kvxbtree::TDirectIntegerOrder<T, NullFlag>& order, int32_t lo,
                                         int32_t n, TKVXBTreeKeyRef::TGuessHint& hint) {
        if (hint.Skips != 0 || n - lo < kMinGuessedRange || KVXLookUpPaths::BisectWithoutGuesses) {
            if (hint.Skips != 0) --hint.Skips;
            return FirstNotBefore<Down>(order, lo, n);
        }
        int32_t at = -1;
        if (Guess<Down>(order, lo, n, at)) {
            hint.Placed();
            if (KVXLookUpPaths::CountGuesses) ++KVXLookUpPaths::GuessesPlaced;
            return at;
        }
        hint.Missed();
        if (KVXLookUpPaths::CountGuesses) ++KVXLookUpPaths::GuessesMissed;
        return FirstNotBefore<Down>(order, lo, n);
    }
    bool NodeHasEqual(TKVXBTreePage& /*view*/, const TEntryLayout& layout, int32_t& i) const {
        const int32_t n = layout.Count;
        const auto order = OrderOf(layout);
        i = FirstNotBefore(order, 1, n);
        return i < n && order(i) == 0;
    }
    bool Leaf(TKVXBTreePage& /*view*/, const TEntryLayout& layout, int32_t pageNo, TKVXKeyPath& path) const {
        const int32_t n = layout.Count;
        if (n == 0) return false;
        const auto order = OrderOf(layout);
        TKVXBTreeKeyRef::TGuessHint& hint = KeyRef->GuessHint;
        const int32_t i = Descending ? GuessedFirstNotBefore<true>(order, 0, n, hint)
                                     : GuessedFirstNotBefore<false>(order, 0, n, hint);
        if (i >= n || order(i) != 0) return false;
        path.Push(pageNo, i, n);
        const int32_t valueSize = KeyRef->LeafValueSize;
        if (valueSize <= TKVXKeyPath::FoundValueCapacity) {
            if (valueSize == kKVXRecordIdSize)
                std::memcpy(path.FoundValue, layout.Value(i), kKVXRecordIdSize);
            else
                std::memcpy(path.FoundValue, layout.Value(i), static_cast<size_t>(valueSize));
            path.FoundAt = KVXKeyPathLevel{pageNo, i, n};
            path.HasFoundValue = true;
        }
        return true;
    }
};

// FindFirstEqual over pages read in place (TKVXPageManager::PeekPage) instead of held: for keys
// whose comparisons read no record, so that nothing fetches a page while the search has one.
// The pages go back at the end as FindFirstEqual's holds end, the leaf first and the root last.
// -1, with the path as it was and no page's recency changed, where that search would do more
// than read the pages one level at a time: a page that is not at hand to peek, one not yet
// checked for this tree, a node whose separator equals the key, or a deeper tree. Else 1 when
// found, 0 when not. With `goOn`, a page below the root that is not at hand (or not yet checked)
// leaves the levels chosen above it in the path, and -1 comes back with `goOn` set to its number:
// the held search goes on from there (GoOnFirstEqual), no page's recency changed.
template <class Search>
[[gnu::always_inline]] inline int32_t PeekFirstEqualBy(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t rootPageNo,
                                                       int32_t sessionId, TKVXKeyPath& path, const Search& search,
                                                       int32_t* goOn) {
    // FindFirstEqual's levels below the root, and the root.
    constexpr int32_t kLevels = 5;
    // Filled from the end, so that the pages read lie leaf first.
    TKVXPage* peeked[kLevels];
    int32_t depth = 0;
    TKVXBTreePage view(pm, keyRef, nullptr);
    // Ends the reads leaf first, as the held pages would go back.
    auto end = [&] { pm->EndPeeks(peeked + (kLevels - depth), depth); };
    int32_t pageNo = rootPageNo;
    int32_t pushed = 0;
    bool found = false;
    // The session's and the file's checks, made once with the root's for the whole descent.
    TKVXPageManager::TPeekRun run;
    try {
        for (;;) {
            TKVXPage* page = depth == 0        ? pm->PeekFirstOfRun(sessionId, pageNo, run)
                             : depth < kLevels ? pm->PeekInRun(run, pageNo)
                                               : nullptr;
            if (!page || page->HeaderCheckedFor != keyRef || !page->Buffer) {
                if (goOn && pushed > 0 && depth <= kHeldLevels) {
                    *goOn = pageNo;
                    return -1;
                }
                for (int32_t d = 0; d < pushed; ++d) path.Pop();
                return -1;
            }
            peeked[kLevels - 1 - depth++] = page;
            view.Page = page;
            const TEntryLayout layout(view);
            if (layout.Leaf) {
                found = search.Leaf(view, layout, page->PageNo, path);
                break;
            }
            const int32_t n = layout.Count;
            if (n == 0) break;
            int32_t i = 0;
            if (search.NodeHasEqual(view, layout, i)) {
                for (int32_t d = 0; d < pushed; ++d) path.Pop();
                return -1;
            }
            const int32_t only = std::clamp(i - 1, 0, n - 1);
            // The child's page number, as ChildAt reads it.
            pageNo = kvxle::GetI32(layout.Value(only));
            path.Push(page->PageNo, only, n);
            ++pushed;
        }
    } catch (...) {
        // A page that failed its check: those read before it go back as held ones would.
        end();
        throw;
    }
    if (!found)
        for (int32_t d = 0; d < pushed; ++d) path.Pop();
    end();
    return found ? 1 : 0;
}

// Whether the keys compared are of one column of whole numbers that the descent orders straight
// from the entries' bytes (PeekFirstEqual's direct searches, for a search key that is not null).
bool DirectIntegerKeys(const TKVXBTreeKeyRef& keyRef) {
    if (keyRef.Columns.empty() || (keyRef.ActiveColumnCount > 1 && keyRef.Columns.size() > 1)) return false;
    const KVXKeyColumn& c = keyRef.Columns[0];
    return c.TermBytes == 0 && (c.DataType == btInteger || c.DataType == btDate || c.DataType == btTime ||
                                c.DataType == btLargeInt);
}

// The direct search of PeekFirstEqual for keys of the layout (TKVXBTreeRecordIndex::
// directDescent_): a first column at the start of the key, stored whole, of the whole-number
// types and widths the page search orders straight from the entries' bytes; 0 for any other.
uint8_t DirectDescentOf(const TKVXBTreeKeyRef& keyRef) {
    if (keyRef.Columns.empty()) return 0;
    const KVXKeyColumn& c = keyRef.Columns[0];
    if (c.KeyOffset != 0 || c.TermBytes != 0) return 0;
    if (!keyRef.KeyHasNullFlag) return c.DataType == btInteger ? 1 : 0;
    if (c.DataType == btInteger || c.DataType == btDate || c.DataType == btTime) return 2;
    return c.DataType == btLargeInt ? 3 : 0;
}

// PeekFirstEqualBy out of line: for the searches other than the common one (a key of one
// four-byte whole-number column), which would only lengthen the look-up's code in line.
template <class Search>
[[gnu::noinline]] int32_t PeekFirstEqualApart(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t rootPageNo,
                                              int32_t sessionId, TKVXKeyPath& path, const Search& search,
                                              int32_t* goOn) {
    return PeekFirstEqualBy(pm, keyRef, rootPageNo, sessionId, path, search, goOn);
}

// PeekFirstEqual by the direct search `direct` (DirectDescentOf) where the first column alone
// orders the key, which is not null, else through the controllers.
[[gnu::always_inline]] inline int32_t PeekFirstEqual(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t rootPageNo,
                                                     int32_t sessionId, TKVXKeyPath& path, const uint8_t* key,
                                                     int32_t* goOn, uint8_t direct) {
    auto search = [&](auto kind, auto inLine) {
        using Search = decltype(kind);
        if (KVXLookUpPaths::CountDirectDescents) ++KVXLookUpPaths::DirectDescents;
        using Order = kvxbtree::TDirectIntegerOrder<decltype(Search::Value), Search::NullFlagged>;
        const Search by{keyRef, key, sessionId, Order::Read(key), keyRef->Columns[0].Descending != 0};
        if constexpr (decltype(inLine)::value)
            return PeekFirstEqualBy(pm, keyRef, rootPageNo, sessionId, path, by, goOn);
        else
            return PeekFirstEqualApart(pm, keyRef, rootPageNo, sessionId, path, by, goOn);
    };
    switch (direct) {
    case 1: return search(TDirectSearch<int32_t, false>{}, std::false_type{});
    case 2: return search(TDirectSearch<int32_t, true>{}, std::true_type{});
    case 3: return search(TDirectSearch<int64_t, true>{}, std::false_type{});
    default:
        return PeekFirstEqualApart(pm, keyRef, rootPageNo, sessionId, path, TControllerSearch{key, sessionId}, goOn);
    }
}

// The search key of `record`, which TKVXRecordKeyRef::BuildKey writes in place for an index of
// one column kept whole. Keys of a four- or eight-byte such column (the key a point statement
// mostly searches by) are counted for the tests that check that path is taken.
inline void BuildSearchKey(TKVXRecordKeyRef& ref, const uint8_t* record, uint8_t* key) {
    if (KVXKeySearchLayers::CountKeysInPlace && !KVXKeySearchLayers::KeysThroughGeneralBuilder &&
        ref.Columns.size() == 1) {
        const KVXKeyColumn& c = ref.Columns[0];
        if (c.KeyOffset == 0 && c.TermBytes == 0 && c.KeyPartSize == ref.KeySize &&
            (c.KeyPartSize == 5 || c.KeyPartSize == 9))
            ++KVXKeySearchLayers::KeysInPlace;
    }
    ref.BuildKeyInLine(record, key);
}

} // namespace

int32_t TKVXBTreeRecordIndex::SearchNearEqualLeaf(TKVXPageManager* pm, int64_t view, int32_t sessionId,
                                                  TKVXKeyPath& path, const uint8_t* key) {
    const TEqualLeafHint& hint = equalLeaf_;
    const TKVXKeyPath& known = hint.Path;
    if (hint.View != view || hint.SessionId != sessionId || hint.Pages != pm ||
        hint.RootPageNo != IndexDef->RootPageNo || known.Count < 2 || path.Count != 0)
        return -2;
    TKVXBTreeKeyRef* keyRef = KeyRef.get();
    // Pages are read in place while they are at hand; the last leaf the walk looks at is fetched
    // and held where it is not.
    TKVXPage* peeked[4];
    int32_t peeks = 0;
    TKVXBTreePagePtr held;
    bool ended = false;
    // Ends the reads in place so far, in the order they were taken (leaves before the parent).
    auto end = [&] {
        if (!ended && peeks > 0) pm->EndPeeks(peeked, peeks);
        ended = true;
        peeks = 0;
    };
    // A page read in place that has been checked for this tree's key layout; nil otherwise.
    auto peek = [&](int32_t pageNo) -> TKVXPage* {
        TKVXPage* page = pm->PeekPage(sessionId, pageNo);
        if (!page || page->HeaderCheckedFor != keyRef || !page->Buffer) return nullptr;
        // Reads in place after a fetch start a new run.
        ended = false;
        peeked[peeks++] = page;
        return page;
    };
    // The levels above the leaf as remembered, the parent's entry being `entryNo`, then the
    // leaf's own search (which keeps the found value as the search from the root does).
    auto searchLeaf = [&](TKVXBTreePage& leaf, int32_t entryNo) {
        for (int32_t d = 0; d + 2 < known.Count; ++d) {
            const KVXKeyPathLevel& l = known.Levels[d];
            path.Push(l.PageNo, l.EntryNo, l.EntryCount);
        }
        const KVXKeyPathLevel& up = known.Levels[known.Count - 2];
        path.Push(up.PageNo, entryNo, up.EntryCount);
        if (leaf.LeafController.FindKey(sessionId, true, path, ksoEqual, key)) return 1;
        path.Clear();
        return 0;
    };
    const KVXKeyPathLevel& at = known.Levels[known.Count - 1];
    const KVXKeyPathLevel& up = known.Levels[known.Count - 2];
    int32_t outcome = -1;
    try {
        TKVXBTreePage leaf(pm, keyRef, peek(at.PageNo));
        if (!leaf.Page) return -1;
        const int32_t n = leaf.EntryCount();
        if (!leaf.IsLeaf() || leaf.IsRoot() || n == 0 || n != at.EntryCount) return -1;
        // Entries are in key order along the leaves: when the leaf holds an entry before the key
        // and its last entry does not lie before it, the first entry equal to the key can be
        // nowhere but in this leaf.
        if (leaf.LeafController.OrderWithEntry(true, sessionId, key, n - 1) <= 0) {
            if (n > 1 && leaf.LeafController.OrderWithEntry(true, sessionId, key, 0) > 0)
                outcome = searchLeaf(leaf, up.EntryNo);
        } else {
            // Every entry of the leaf lies before the key: so does every entry of the leaves after
            // it that the walk passes, and the first leaf whose last entry does not lie before the
            // key holds the first equal entry if any does. The parent names those leaves in order:
            // the leaf after it first, where it is at hand; past that (or where it is not), in a
            // tree of more than two levels, the child the parent's separators name, checked by its
            // own entries: its last must not lie before the key, and its first must, unless the
            // leaf before it is one the walk passed. (Under a root parent that search is the
            // root's own: the search from the root costs no more.)
            TKVXBTreePage node(pm, keyRef, peek(up.PageNo));
            if (!node.Page || node.IsLeaf() || node.EntryCount() != up.EntryCount || up.EntryNo < 0 ||
                up.EntryNo >= up.EntryCount || node.NodeController.ChildAt(up.EntryNo) != at.PageNo)
                return -1;
            int32_t c = up.EntryNo + 1;
            if (c >= up.EntryCount) return -1;
            bool passedBefore = true;
            // Whether the child is a leaf whose last entry does not lie before the key; then
            // `outcome` is its search's when the leaf before it is known to lie before the key.
            auto tryLeaf = [&](TKVXBTreePage& next) {
                const int32_t m = next.EntryCount();
                if (!next.IsLeaf() || next.IsRoot() || m == 0) return true;
                if (next.LeafController.OrderWithEntry(true, sessionId, key, m - 1) > 0) return false;
                if (passedBefore || (m > 1 && next.LeafController.OrderWithEntry(true, sessionId, key, 0) > 0))
                    outcome = searchLeaf(next, c);
                return true;
            };
            TKVXBTreePage next(pm, keyRef, peek(node.NodeController.ChildAt(c)));
            if (next.Page) {
                if (tryLeaf(next)) {
                    if (outcome >= 0) end();
                    return outcome;
                }
                ++c;
            }
            if (c >= up.EntryCount || (next.Page && known.Count < 3)) return -1;
            if (known.Count >= 3) {
                int32_t i = 0;
                node.NodeController.FindInPage(false, -1, key, nullptr, c, ksmFirst, i);
                if (i - 1 > c) {
                    c = i - 1;
                    passedBefore = false;
                }
            }
            const int32_t childNo = node.NodeController.ChildAt(c);
            next.Page = peek(childNo);
            if (!next.Page) {
                // Fetched: the reads in place end first, as a fetch may take a page from the
                // cache; nothing read in place is used after it.
                end();
                held = TKVXBTreePage::Load(pm, keyRef, sessionId, childNo);
                next.Page = held->Page;
            }
            tryLeaf(next);
        }
    } catch (const EKVXException&) {
        // A page that failed its check: the search from the root meets it or not on its own.
        path.Clear();
        return -1;
    }
    // Where the search from the root decides, the pages read in place here leave the cache's
    // recency as it was (that search reads them again).
    if (outcome >= 0) end();
    return outcome;
}

int32_t TKVXBTreeRecordIndex::TryNearEqualLeaf(TKVXPageManager* pm, int32_t sessionId, TKVXKeyPath& path,
                                               const uint8_t* key, int64_t& view) {
    // The remembered leaf is tried when no look-ups are left to pass, and noted by the look-up
    // before that try.
    TEqualLeafHint& hint = equalLeaf_;
    const int32_t skips = hint.Skips;
    if (skips > 0) --hint.Skips;
    view = skips <= 1 && path.Count == 0 ? pm->UnchangedView(sessionId) : -1;
    if (skips != 0) return -1;
    // Without a view (pages of "MEMORY" or "TEMP", a session with changes of its own) a try
    // counts as a miss: such look-ups ask for the view seldom.
    const int32_t outcome = view != -1 ? SearchNearEqualLeaf(pm, view, sessionId, path, key) : -1;
    if (outcome >= 0) {
        // One hit makes up for one miss: look-ups in order stay tried every time, look-ups at
        // random (which land near the last now and then) seldom.
        if (hint.Misses > 0) --hint.Misses;
        ++EqualSearchesNearLeaf;
        return outcome;
    }
    // A leaf of another view (-2): nothing was read, and this search notes the next.
    if (outcome == -1) {
        hint.Misses = std::min(hint.Misses + 1, 6);
        hint.Skips = (1 << hint.Misses) - 1;
    }
    return -1;
}

void TKVXBTreeRecordIndex::ChooseDirectDescent() { directDescent_ = DirectDescentOf(*KeyRef); }

void TKVXBTreeRecordIndex::NoteEqualLeaf(TKVXPageManager* pm, int32_t sessionId, const TKVXKeyPath& path,
                                         int64_t view) {
    TEqualLeafHint& hint = equalLeaf_;
    if (path.Count != hint.Depth) {
        hint.Depth = path.Count;
        hint.Worth = path.Count >= 3 || !DirectIntegerKeys(*KeyRef);
    }
    if (view == -1 || hint.Skips > 1 || path.Count < 2 || path.Level != path.Count) return;
    for (int32_t i = 0; i < path.Count; ++i) hint.Path.Levels[i] = path.Levels[i];
    hint.Path.Count = hint.Path.Level = path.Count;
    hint.Path.HasFoundValue = false;
    hint.View = view;
    hint.SessionId = sessionId;
    hint.RootPageNo = IndexDef->RootPageNo;
    hint.Pages = pm;
}

bool TKVXBTreeRecordIndex::FindCondition(int32_t sessionId, const TKVXScanSearchCondition& condition, bool first,
                                         TKVXKeyPath& path, int32_t columnCount, int32_t noRootCode) {
    if (first && condition.Operator == ksoEqual && !EqualSearchThroughControllers && condition.KeyBuffer) {
        // The root's checks as LoadRoot makes them, before any page is read.
        CheckOpen();
        if (IndexDef->RootPageNo == -1) RaiseKVX(noRootCode, "Invalid page number");
        TKVXActiveColumns active(*KeyRef, columnCount >= 0 ? columnCount : condition.KeyFieldCount);
        // The direct search of the index's first column, while that column alone is compared
        // (its keys then compare by stored keys alone).
        uint8_t direct = KVXLookUpPaths::DescentThroughPageSearch || !KeyRef->FirstColumnAloneCompared() ? 0 : directDescent_;
        if (direct != 0 || ComparesStoredKeysOnly(*KeyRef)) {
            // Built whole just below.
            TKVXScratchKey key(KeyRef->KeySize, TKVXUnfilled{});
            TKVXPageManager* pm = nullptr;
            if (KVXKeySearchLayers::KeysThroughGeneralBuilder) {
                KeyRef->BuildKey(condition.KeyBuffer, key.get());
                pm = PageManager();
            } else {
                BuildSearchKey(*KeyRef, condition.KeyBuffer, key.get());
                // The index was found open just above: the accessor's own check would repeat it.
                pm = IndexManager->IndexPageManager(*IndexDef);
                if (!pm) RaiseKVX(kKVXErrIndexNotOpen, "Index is not open");
            }
            // The remembered leaf is tried where it is worth it (TEqualLeafHint::Worth).
            int64_t view = -1;
            int32_t outcome = -1;
            if (equalLeaf_.Worth && !EqualSearchesFromRoot)
                outcome = TryNearEqualLeaf(pm, sessionId, path, key.get(), view);
            if (outcome < 0) {
                // Pages in place while they are at hand; from the first that is not, held pages,
                // the levels above it as the reads in place chose them (the held search from the
                // root would choose the same).
                int32_t goOn = -1;
                const int32_t base = path.Count;
                // A null search key goes through the controllers.
                if (KeyRef->KeyHasNullFlag && key.get()[0] != 0) direct = 0;
                outcome = PeekFirstEqual(pm, KeyRef.get(), IndexDef->RootPageNo, sessionId, path, key.get(),
                                         EqualSearchesFromRoot ? nullptr : &goOn, direct);
                if (outcome < 0 && goOn != -1) {
                    ++EqualSearchesGoneOn;
                    outcome = GoOnFirstEqual(pm, KeyRef.get(), sessionId, path, base, path.Count - base, goOn, key.get())
                                  ? 1
                                  : 0;
                }
            }
            if (outcome == 1 && (view != -1 || path.Count != equalLeaf_.Depth))
                NoteEqualLeaf(pm, sessionId, path, view);
            if (outcome >= 0) return outcome == 1;
        }
    }
    TKVXBTreePagePtr root = LoadRoot(sessionId, noRootCode);
    if (!condition.KeyBuffer) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    TKVXActiveColumns active(*KeyRef, columnCount >= 0 ? columnCount : condition.KeyFieldCount);
    // Built whole just below.
    TKVXScratchKey key(KeyRef->KeySize, TKVXUnfilled{});
    if (KVXKeySearchLayers::KeysThroughGeneralBuilder)
        KeyRef->BuildKey(condition.KeyBuffer, key.get());
    else
        BuildSearchKey(*KeyRef, condition.KeyBuffer, key.get());
    if (first && condition.Operator == ksoEqual && !EqualSearchThroughControllers) {
        if (root->EntryCount() == 0) return false;
        return FindFirstEqual(*root, sessionId, path, key.get());
    }
    return root->FindKey(sessionId, first, path, condition.Operator, key.get());
}

// ---------------------------------------------------------------------------------------------
// Repeated keys

void TKVXBTreeRecordIndex::RemoveDuplicates(int32_t sessionId, TKVXRecordBitmap* bitmap) {
    if (!bitmap) RaiseKVX(20076, "Pointer is nil");
    CheckOpen();
    TKVXKeyPath path;
    if (!First(sessionId, path)) return;
    const int32_t indexId = IndexDef->ObjectId;
    TKVXScratchKey key(KeyRef->KeySize), remembered(KeyRef->KeySize);
    uint8_t rid[KVXRecordId::Size], rememberedRid[KVXRecordId::Size];
    bool haveKey = false;
    TKVXPageManager* pm = PageManager();
    do {
        if (bitmap->RecordBitmapTestByPath(indexId, path)) {
            BTreeReadEntry(pm, KeyRef.get(), sessionId, path, key.get(), rid, 20068);
            if (!haveKey ||
                KeyRef->CompareKeys(key.get(), remembered.get(), true, sessionId, rid, rememberedRid) != 0) {
                std::memcpy(remembered.get(), key.get(), static_cast<size_t>(KeyRef->KeySize));
                std::memcpy(rememberedRid, rid, sizeof rid);
                haveKey = true;
            } else {
                bitmap->RecordBitmapClearByPath(indexId, path);
            }
        }
    } while (Next(sessionId, path));
}

// ---------------------------------------------------------------------------------------------
// Range scans

std::unique_ptr<TKVXRangePosition> TKVXBTreeRecordIndex::NewRangePosition() {
    if (!sparePosition_) return std::make_unique<TKVXRangePosition>();
    std::unique_ptr<TKVXRangePosition> position = std::move(sparePosition_);
    position->Reset();
    return position;
}

void TKVXBTreeRecordIndex::FreeRangePosition(std::unique_ptr<TKVXRangePosition>& position) {
    if (position && !sparePosition_)
        sparePosition_ = std::move(position);
    else
        position.reset();
}

bool TKVXBTreeRecordIndex::SeekRangeStart(int32_t sessionId, bool restart, TKVXRangePosition& position,
                                          const KVXRecordId& id, const uint8_t* recordBuffer,
                                          const TKVXScanSearchCondition* startCondition, bool forward) {
    TKVXKeyPath& current = position.CurrentPath;
    current.Clear();
    if (!startCondition) {
        if (restart) return Step(sessionId, true, current, forward);
        return FindRecordPath(sessionId, id, current, recordBuffer);
    }
    if (!FindCondition(sessionId, *startCondition, forward, current, -1, kKVXErrRangeSeekNoRoot)) return false;
    if (restart) return true;
    // The scan goes on from the cursor's record: when that lies before the start, the path
    // steps back once from the start so that the following step lands on it; otherwise the
    // following step goes past the cursor's record.
    TKVXKeyPath recordPath;
    if (!FindRecordPath(sessionId, id, recordPath, recordBuffer)) return false;
    const int32_t c = KeyPathCompare(recordPath, current);
    if (forward ? c < 0 : c > 0) {
        // A record before the start is an entry before it, so the step back always succeeds in
        // a sound tree.
        if (!(forward ? Prior(sessionId, current) : Next(sessionId, current)))
            RaiseKVX(kKVXErrIndexChainDamaged, "Index page chain is damaged. PageNo=%d",
                     {current.Count > 0 ? current.Levels[current.Count - 1].PageNo : -1});
    } else {
        current.Assign(recordPath);
    }
    return true;
}

bool TKVXBTreeRecordIndex::SeekRangeEnd(int32_t sessionId, TKVXRangePosition& position,
                                        const TKVXScanSearchCondition* endCondition,
                                        const TKVXScanSearchCondition* startCondition, bool forward) {
    if (!startCondition) return true;
    const TKVXScanSearchCondition& condition = endCondition ? *endCondition : *startCondition;
    position.EndPath.Clear();
    position.HasEndPath = true;
    return FindCondition(sessionId, condition, !forward, position.EndPath, -1, kKVXErrRangeSeekNoRoot);
}

bool TKVXBTreeRecordIndex::SingleEntryRange(const TKVXScanSearchCondition* startCondition,
                                            const TKVXScanSearchCondition* endCondition) const {
    // Equality on every column of a unique index: insertion refuses a second entry that the same
    // search would call equal. Columns indexed by a prefix shorter than their values are left
    // out: their entries compare equal by prefix while their values differ.
    if (!startCondition || endCondition || startCondition->Operator != ksoEqual) return false;
    if (!IndexDef || (!IndexDef->Unique && !IndexDef->Primary)) return false;
    if (SingleEntryColumnsNoted) return SingleEntryColumns(startCondition->KeyFieldCount);
    if (startCondition->KeyFieldCount < static_cast<int32_t>(KeyRef->Columns.size())) return false;
    for (const KVXKeyColumn& column : KeyRef->Columns)
        if (!TKVXBTreeKeyRef::WholeInPart(column)) return false;
    return true;
}

bool TKVXBTreeRecordIndex::ResumeRange(int32_t sessionId, TKVXRangePosition& position, const TKVXKeyPath& path,
                                       const KVXRecordId& id, const TKVXScanSearchCondition* endCondition,
                                       const TKVXScanSearchCondition* startCondition, bool forward) {
    CheckOpen();
    position.Reset();
    if (path.Count <= 0 || path.Count > TKVXKeyPath::MaxLevels) return false;
    KVXRecordId at;
    try {
        ReadLeafValue(sessionId, path, at);
    } catch (const EKVXException&) {
        // A path of another shape of the tree: the caller seeks afresh.
        return false;
    }
    if (!(at == id)) return false;
    position.CurrentPath.Assign(path);
    // The end as GetNextInRange sets it for a range that starts now.
    if (startCondition && !endCondition && startCondition->Operator == ksoEqual) {
        if (!startCondition->KeyBuffer) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
        TKVXActiveColumns active(*KeyRef, startCondition->KeyFieldCount);
        position.EndKey.assign(static_cast<size_t>(KeyRef->KeySize), 0);
        KeyRef->BuildKey(startCondition->KeyBuffer, position.EndKey.data());
        position.EndKeyColumns = startCondition->KeyFieldCount;
    } else if (!SeekRangeEnd(sessionId, position, endCondition, startCondition, forward)) {
        position.Reset();
        return false;
    }
    position.Forward = forward ? 1 : 0;
    position.Started = 1;
    return true;
}

[[gnu::always_inline]] inline void TKVXBTreeRecordIndex::NoteFound(int32_t sessionId, const TKVXKeyPath& path,
                                                                   const uint8_t* recordId) {
    TFoundHint& hint = foundHint_;
    hint.Set = false;
    if (path.Count <= 0 || path.Level != path.Count || !IndexManager->IndexChangeCounter(hint.ChangeCounter)) return;
    hint.SessionId = sessionId;
    hint.RootPageNo = IndexDef->RootPageNo;
    std::memcpy(hint.RecordId, recordId, kKVXRecordIdSize);
    // The levels only (a path is mostly two or three of them long).
    const int32_t n = std::min(path.Count, TKVXKeyPath::MaxLevels);
    if (KVXKeySearchLayers::FoundNotedFieldByField || n > 4) {
        for (int32_t i = 0; i < n; ++i) hint.Path.Levels[i] = path.Levels[i];
    } else {
        // Four levels in one copy (the rest of the room is never read past Count).
        static_assert(TKVXKeyPath::MaxLevels >= 4);
        std::memcpy(hint.Path.Levels, path.Levels, 4 * sizeof(KVXKeyPathLevel));
    }
    hint.Path.Count = hint.Path.Level = n;
    hint.Path.HasFoundValue = false;
    hint.Set = true;
}

// Kept beside the range scan that calls it for every look-up of one entry.
void TKVXBTreeRecordIndex::RememberFound(int32_t sessionId, const TKVXKeyPath& path, const uint8_t* recordId) {
    NoteFound(sessionId, path, recordId);
}

template <bool Remember>
[[gnu::always_inline]] inline int32_t TKVXBTreeRecordIndex::FindSingleEntryOf(int32_t sessionId,
                                                                             const TKVXScanSearchCondition& condition,
                                                                             TKVXKeyPath& path, KVXRecordId& id) {
    if (SingleEntriesThroughRange || CompareEveryRangeStart) return -1;
    // What GetNextInRange does for a range that starts now on a condition of one entry: the
    // start search, then the value of the entry it found; the end it would set is that entry.
    // (The search checks that the index is open before it reads anything.)
    path.Clear();
    if (!FindCondition(sessionId, condition, true, path, -1, kKVXErrRangeSeekNoRoot)) return 0;
    const uint8_t* found = path.FoundLeafValue();
    if (found && KeyRef->LeafValueSize == KVXRecordId::Size) {
        id = KVXRecordId::Decode(found);
        // The one entry of a key: a DELETE by that key removes it next. A searcher that cannot
        // remove it leaves no note, and none of an earlier search (a removal checks a note
        // against the tree and searches where it does not hold, so only its cost differs).
        if constexpr (Remember) {
            NoteFound(sessionId, path, found);
        } else {
            foundHint_.Set = false;
            ++LookUpsUnnoted;
        }
    } else {
        ReadLeafValue(sessionId, path, id);
    }
    return 1;
}

int32_t TKVXBTreeRecordIndex::FindSingleEntry(int32_t sessionId, const TKVXScanSearchCondition& condition,
                                              TKVXKeyPath& path, KVXRecordId& id) {
    return FindSingleEntryOf<true>(sessionId, condition, path, id);
}

int32_t TKVXBTreeRecordIndex::FindSingleEntryToRead(int32_t sessionId, const TKVXScanSearchCondition& condition,
                                                    TKVXKeyPath& path, KVXRecordId& id) {
    return FindSingleEntryOf<false>(sessionId, condition, path, id);
}

int32_t TKVXBTreeRecordIndex::StepInLeafCopy(int32_t sessionId, TKVXRangePosition& position, bool forward,
                                             KVXRecordId& id) {
    TKVXKeyPath& path = position.CurrentPath;
    if (path.Count <= 0 || path.Count > TKVXKeyPath::MaxLevels || KeyRef->LeafValueSize != KVXRecordId::Size)
        return -1;
    // A range ended by a key compares each entry's key: its copy holds the keys as well.
    const bool keyed = !position.EndKey.empty();
    const size_t keySize = static_cast<size_t>(KeyRef->KeySize);
    KVXKeyPathLevel& leaf = path.Levels[path.Count - 1];
    const int32_t target = leaf.EntryNo + (forward ? 1 : -1);
    if (leaf.EntryNo < 0 || leaf.EntryNo >= leaf.EntryCount || target < 0 || target >= leaf.EntryCount) return -1;
    TKVXPageManager* pm = PageManager();
    const int64_t view = position.ViewOf == pm ? position.View : pm->UnchangedView(sessionId);
    if (view == -1) return -1;
    // What the general step does within a leaf: the path leaves the entry a search found, and a
    // step past the range's end ends the scan there, with no look at the leaf.
    const int32_t from = leaf.EntryNo;
    const bool hadFoundValue = path.HasFoundValue;
    path.HasFoundValue = false;
    leaf.EntryNo = target;
    if (position.HasEndPath) {
        const int32_t c = KeyPathCompare(path, position.EndPath);
        if (forward ? c > 0 : c < 0) return 0;
    }
    constexpr size_t kIdSize = KVXRecordId::Size;
    const bool sameLeaf = position.LeafView == view && position.LeafPageNo == leaf.PageNo &&
                          position.LeafEntryCount == leaf.EntryCount && (!keyed || position.LeafKeyed);
    if (!sameLeaf || target < position.LeafFirst || target >= position.LeafFirst + position.LeafCount) {
        // The entries from the target on in the step's direction, fetched from the leaf once.
        if (!sameLeaf) position.LeafGrow = 0;
        position.LeafView = -1;
        TKVXBTreePagePtr page = TKVXBTreePage::Load(pm, KeyRef.get(), sessionId, leaf.PageNo);
        if (!page->IsLeaf() || page->EntryCount() != leaf.EntryCount ||
            (keyed && static_cast<size_t>(page->KeySize()) != keySize)) {
            // What the page holds is not what the path says: the general step takes the step
            // from where the path stood, and raises as it does.
            leaf.EntryNo = from;
            path.HasFoundValue = hadFoundValue;
            return -1;
        }
        const int32_t grow = std::clamp(position.LeafGrow * 2, 8, 256);
        const int32_t n = forward ? std::min(grow, leaf.EntryCount - target) : std::min(grow, target + 1);
        const int32_t first = forward ? target : target - n + 1;
        if (position.LeafIds.size() < static_cast<size_t>(n) * kIdSize)
            position.LeafIds.resize(static_cast<size_t>(n) * kIdSize);
        uint8_t* out = position.LeafIds.data();
        for (int32_t e = first; e < first + n; ++e, out += kIdSize) std::memcpy(out, page->EntryValue(e), kIdSize);
        if (keyed) {
            if (position.LeafKeys.size() < static_cast<size_t>(n) * keySize)
                position.LeafKeys.resize(static_cast<size_t>(n) * keySize);
            uint8_t* keys = position.LeafKeys.data();
            for (int32_t e = first; e < first + n; ++e, keys += keySize) std::memcpy(keys, page->EntryKey(e), keySize);
        }
        position.LeafKeyed = keyed;
        position.LeafView = view;
        position.LeafPageNo = leaf.PageNo;
        position.LeafEntryCount = leaf.EntryCount;
        position.LeafFirst = first;
        position.LeafCount = n;
        position.LeafGrow = grow;
    }
    const size_t at = static_cast<size_t>(target - position.LeafFirst);
    const uint8_t* rid = position.LeafIds.data() + at * kIdSize;
    if (keyed && !position.HasEndPath) {
        // The entry's key against the range's, as the step through the leaf compares them.
        TKVXActiveColumns active(*KeyRef, position.EndKeyColumns);
        if (KeyRef->CompareKeys(position.EndKey.data(), position.LeafKeys.data() + at * keySize, true, sessionId,
                                nullptr, rid) != 0)
            return 0;
    }
    id = KVXRecordId::Decode(rid);
    ++RangeStepsFromLeafCopy;
    return 1;
}

bool TKVXBTreeRecordIndex::GetNextInRange(int32_t sessionId, bool restart, TKVXRangePosition* position,
                                          KVXRecordId& id, const uint8_t* recordBuffer,
                                          const TKVXScanSearchCondition* endCondition,
                                          const TKVXScanSearchCondition* startCondition, bool forward) {
    if (!position) RaiseKVX(20077, "Pointer is nil");
    if (restart && position->Started) RaiseKVX(20078, "Index error: invalid params");
    CheckOpen();
    // The range ends at the entry it starts on, and the position stands there still.
    bool onlyEntry = false;
    if (!position->Started) {
        if (!SeekRangeStart(sessionId, restart, *position, id, recordBuffer, startCondition, forward)) return false;
        if (restart && SingleEntryRange(startCondition, endCondition)) {
            // The entry found is the only one there can be: no second descent for the end.
            position->EndPath.Assign(position->CurrentPath);
            position->HasEndPath = true;
            onlyEntry = !CompareEveryRangeStart;
        } else if (restart && startCondition && !endCondition && startCondition->Operator == ksoEqual) {
            // Equal entries lie together: the range ends at the first entry that differs, which
            // each step tells by one comparison instead of a second descent now.
            if (!startCondition->KeyBuffer) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
            TKVXActiveColumns active(*KeyRef, startCondition->KeyFieldCount);
            position->EndKey.assign(static_cast<size_t>(KeyRef->KeySize), 0);
            KeyRef->BuildKey(startCondition->KeyBuffer, position->EndKey.data());
            position->EndKeyColumns = startCondition->KeyFieldCount;
        } else if (!SeekRangeEnd(sessionId, *position, endCondition, startCondition, forward)) {
            return false;
        }
    }
    if (!restart && position->Started && !RangeStepsFetchLeaf) {
        const int32_t stepped = StepInLeafCopy(sessionId, *position, forward, id);
        if (stepped >= 0) return stepped == 1;
    }
    if (!restart && !(forward ? Next(sessionId, position->CurrentPath) : Prior(sessionId, position->CurrentPath)))
        return false;
    if (position->HasEndPath && !onlyEntry) {
        const int32_t c = CompareKeyPaths(&position->CurrentPath, &position->EndPath);
        if (forward ? c > 0 : c < 0) return false;
    } else if (!position->EndKey.empty() && !restart) {
        // The entry the start search found is equal by that search; the later ones are compared
        // as that search compares them.
        TKVXScratchKey key(KeyRef->KeySize);
        uint8_t rid[KVXRecordId::Size];
        BTreeReadEntry(PageManager(), KeyRef.get(), sessionId, position->CurrentPath, key.get(), rid, 20068);
        TKVXActiveColumns active(*KeyRef, position->EndKeyColumns);
        if (KeyRef->CompareKeys(position->EndKey.data(), key.get(), true, sessionId, nullptr, rid) != 0) return false;
    }
    // A range that starts now stands on the entry its start search found, in this call: the
    // search kept that entry's value.
    const uint8_t* found = restart ? position->CurrentPath.FoundLeafValue() : nullptr;
    if (found && KeyRef->LeafValueSize == KVXRecordId::Size) {
        id = KVXRecordId::Decode(found);
        // The one entry of a key: a DELETE by that key removes it next.
        if (onlyEntry) RememberFound(sessionId, position->CurrentPath, found);
    } else
        ReadLeafValue(sessionId, position->CurrentPath, id);
    if (!position->Started) {
        position->Forward = forward ? 1 : 0;
        position->Started = 1;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Estimates

int32_t TKVXBTreeRecordIndex::ConditionSide(const TKVXScanSearchCondition& condition) {
    switch (condition.Operator) {
    case ksoGreater:
    case ksoGreaterOrEqual: return -1;
    case ksoLess:
    case ksoLessOrEqual: return 1;
    default: return 0;
    }
}

int64_t TKVXBTreeRecordIndex::EstimateRangeCount(int32_t sessionId, const TKVXScanSearchCondition& a,
                                                 const TKVXScanSearchCondition& b, int64_t total) {
    CheckOpen();
    if (IndexDef->RootPageNo == -1) RaiseKVX(20125, "Invalid page number");
    const bool aIsLower = ConditionSide(a) < 0;
    const TKVXScanSearchCondition& lower = aIsLower ? a : b;
    const TKVXScanSearchCondition& upper = aIsLower ? b : a;
    // Both searches compare as many columns as the lower condition holds.
    const int32_t columns = lower.KeyFieldCount;
    TKVXKeyPath path;
    if (!FindCondition(sessionId, lower, true, path, columns, 20125)) return 0;
    const double f1 = path.Fraction();
    path.Clear();
    if (!FindCondition(sessionId, upper, false, path, columns, 20125)) return 0;
    const double f2 = path.Fraction();
    if (total <= 0) return 0;
    // Rounded to the nearest integer, halves to even (the default rounding mode).
    const double estimate = std::nearbyint((f2 - f1) * static_cast<double>(total));
    if (!(estimate > 0)) return 0;
    if (estimate >= static_cast<double>(total)) return total;
    return static_cast<int64_t>(estimate);
}
