// B-tree controllers: page searches, descent, insertion with splits, navigation to the first and
// last entries, searches by operator and freeing a whole tree.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/btree/KVXBTreeDirectOrder.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "platform/os/Collation.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Page-level operations

bool TKVXBTreePageController::HasRoomForEntry() const {
    return (Page->EntryCount() + 1) * Page->EntrySize() + Page->HeaderBytes() <= Page->DataSize();
}

bool TKVXBTreePageController::IsOverfull() const {
    return Page->EntryCount() * Page->EntrySize() + Page->HeaderBytes() > Page->DataSize();
}

bool TKVXBTreePageController::IsUnderfull() const {
    return Page->EntryCount() * Page->EntrySize() < (Page->DataSize() - Page->HeaderBytes()) / 2;
}

bool TKVXBTreePageController::CanMergeWith(const TKVXBTreePage& other) const {
    return MergeFits(Page->EntryCount(), other.EntryCount(), other.DataSize());
}

bool TKVXBTreePageController::MergeFits(int32_t count, int32_t otherCount, int32_t otherDataSize) const {
    // An empty page always goes, even into a neighbour that is exactly full: an empty page
    // left in a level holds no position and no separator.
    if (count == 0) return true;
    return (count + otherCount) * Page->EntrySize() + Page->HeaderBytes() < otherDataSize;
}

void TKVXBTreePageController::GrowForEntry() { Page->Resize(Page->PageSize() + Page->EntrySize()); }

int32_t TKVXBTreePageController::CompareWithEntry(bool useFullKeys, int32_t sessionId, const uint8_t* key,
                                                  int32_t n) {
    return Page->KeyRef->CompareKeys(key, Page->EntryKey(n), useFullKeys, sessionId, nullptr, Page->EntryValue(n));
}

int32_t TKVXBTreePageController::CompareEntryValue(const uint8_t* value, int32_t n) const {
    return CompareLeafValues(value, Page->EntryValue(n), Page->ValueSize());
}

namespace {

// The bisection of a page search over entries lo .. n - 1, with `compare(i)` ordering the search
// key against entry i as CompareKeys does.
template <class Compare>
uint8_t SearchEntries(TKVXBTreePageController& controller, const Compare& compare, bool useFullKeys,
                      int32_t sessionId, const uint8_t* key, const uint8_t* recordId, int32_t lo, int32_t n,
                      KVXScanMode mode, int32_t& index) {
    const int32_t lowest = lo;
    int32_t hi = n - 1;
    // In a node, a separator equal to the key is settled by the first entry of its child, read
    // from that child's subtree. A run of such separators (a key under many record IDs, spread
    // over many leaves) is mostly met by an insert whose record ID is the run's newest: the
    // pair is tried first against the run's last child, the one it goes under then, and the
    // children before it are never read. The order found is the bisection's.
    // Asked once, at the first separator equal to the key (most searches meet none).
    bool runEndProbed = !recordId || mode != ksmAny || TKVXBTreePageController::BisectTiesWithoutRunEndProbe;
    while (lo <= hi) {
        int32_t mid = (lo + hi) / 2;
        int32_t c = compare(mid);
        if (c == 0 && !runEndProbed) {
            runEndProbed = true;
            // The run's last separator within the search window, by the key alone; a leaf settles
            // its ties in place, without a read.
            int32_t end = mid;
            if (!controller.Page->IsLeaf()) {
                for (int32_t top = hi; end < top;) {
                    const int32_t m = end + (top - end + 1) / 2;
                    if (compare(m) == 0)
                        end = m;
                    else
                        top = m - 1;
                }
            }
            if (end > mid) {
                const int32_t t = controller.CompareTieBreak(useFullKeys, sessionId, key, recordId, end);
                if (t > 0) {
                    lo = end + 1;
                    continue;
                }
                if (t == 0) {
                    index = end;
                    return kfpFound;
                }
                hi = end - 1;
            }
        }
        if (c == 0 && recordId) c = controller.CompareTieBreak(useFullKeys, sessionId, key, recordId, mid);
        if (c < 0) {
            hi = mid - 1;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            // Out to the first entry known to lie before the key (or after it): with exact
            // comparisons these are the equal neighbours; where stored parts cannot tell, an
            // entry that merely looks equal may stand on either side of one that is known.
            if (mode == ksmFirst) {
                while (mid - 1 >= lowest && compare(mid - 1) <= 0) --mid;
            } else if (mode == ksmLast) {
                while (mid + 1 <= n - 1 && compare(mid + 1) >= 0) ++mid;
            }
            index = mid;
            return kfpFound;
        }
    }
    index = lo;
    return kfpNotFound;
}

using kvxbtree::TDirectIntegerOrder;
using kvxbtree::TGeneralOrder;

// Orders the search key against entries of one text column (of one-byte characters) with the
// collation that CompareKeys uses, the search key measured once: where the column keeps only a
// leading part, an entry whose value does not end inside it (so that its stored part alone may
// not tell), like an entry that is null, goes to the general comparison.
struct TDirectTextOrder {
    const uint8_t* Entries;
    int32_t EntrySize;
    std::string_view Key;
    size_t MaxLength; // bytes of the part that hold characters
    bool Truncated;
    bool Descending;
    bool IgnoreCase;
    TGeneralOrder General;

    int32_t operator()(int32_t i) const {
        const uint8_t* entry = Entries + static_cast<ptrdiff_t>(i) * EntrySize;
        const char* value = reinterpret_cast<const char*>(entry + 1);
        int32_t r;
        // Most entries of a whole value are ordered from their bytes, not measured first.
        if (entry[0] == 0 && !Truncated && kvxbtree::OrderOfShortTextAndPart(Key, value, MaxLength, r))
            return Descending ? -r : r;
        const size_t length = entry[0] != 0 ? MaxLength : strnlen(value, MaxLength);
        if (entry[0] != 0 || (Truncated && length == MaxLength)) return General(entry);
        const std::string_view text(value, length);
        if (!kvxbtree::OrderOfShortTexts(Key, text, r)) {
            const int c = os::CollateCompare(Key, text, IgnoreCase);
            r = c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        return Descending ? -r : r;
    }
};

// Calls `visit(order, integers)` with the order of the search key against the page's entries that
// the page search uses, `integers` telling a whole integer column's exact order: by the bytes of
// one text or integer column where the key allows it, else through CompareKeys.
template <class Visit>
decltype(auto) VisitPageOrder(TKVXBTreePage& page, bool useFullKeys, int32_t sessionId, const uint8_t* key,
                              Visit&& visit) {
    TKVXBTreeKeyRef* keyRef = page.KeyRef;
    const uint8_t* entries = page.EntryKey(0);
    const int32_t entrySize = page.EntrySize();
    const int32_t keySize = page.KeySize();
    const KVXKeyColumn* c = keyRef->SingleSearchColumn(key);
    if (c && keyRef->KeyHasNullFlag && (c->DataType == btChar || c->DataType == btString) &&
        (c->TermBytes == 0 || c->TermBytes == 2) && c->KeyPartSize - 1 - c->TermBytes > 0) {
        // A search key whose value fills a stored part that may be cut is left to the general
        // comparison.
        const size_t maxLength = static_cast<size_t>(c->KeyPartSize - 1 - c->TermBytes);
        const char* value = reinterpret_cast<const char*>(key + 1);
        const size_t length = strnlen(value, maxLength);
        const bool whole = TKVXBTreeKeyRef::WholeInPart(*c);
        if (whole || length < maxLength) {
            const TDirectTextOrder order{entries,
                                         entrySize,
                                         std::string_view(value, length),
                                         maxLength,
                                         !whole,
                                         c->Descending != 0,
                                         c->CaseInsensitive != 0,
                                         TGeneralOrder{keyRef, key, keySize, useFullKeys, sessionId}};
            return visit(order, std::false_type{});
        }
    }
    if (c && c->TermBytes == 0) {
#define KVX_VISIT_INTEGERS(T, FLAG)                                                                              \
    return visit(TDirectIntegerOrder<T, FLAG>{entries, entrySize, TDirectIntegerOrder<T, FLAG>::Read(key),      \
                                              c->Descending != 0,                                                \
                                              TGeneralOrder{keyRef, key, keySize, useFullKeys, sessionId}},     \
                 std::true_type{})
        if (!keyRef->KeyHasNullFlag) {
            if (c->DataType == btInteger) KVX_VISIT_INTEGERS(int32_t, false);
        } else {
            switch (c->DataType) {
            case btShortInt: KVX_VISIT_INTEGERS(int8_t, true);
            case btSmallInt: KVX_VISIT_INTEGERS(int16_t, true);
            case btInteger:
            case btDate:
            case btTime: KVX_VISIT_INTEGERS(int32_t, true);
            case btLargeInt: KVX_VISIT_INTEGERS(int64_t, true);
            case btByte: KVX_VISIT_INTEGERS(uint8_t, true);
            case btWord: KVX_VISIT_INTEGERS(uint16_t, true);
            case btCardinal: KVX_VISIT_INTEGERS(uint32_t, true);
            default: break;
            }
        }
#undef KVX_VISIT_INTEGERS
    }
    const TGeneralOrder general{keyRef, key, keySize, useFullKeys, sessionId};
    auto compare = [general, entries, entrySize](int32_t i) {
        return general(entries + static_cast<ptrdiff_t>(i) * entrySize);
    };
    return visit(compare, std::false_type{});
}

} // namespace

uint8_t TKVXBTreePageController::FindInPage(bool useFullKeys, int32_t sessionId, const uint8_t* key,
                                            const uint8_t* recordId, int32_t lo, KVXScanMode mode, int32_t& index) {
    const int32_t n = Page->EntryCount();
    if (n == 0) {
        index = 0;
        return kfpEmptyPage;
    }
    // Comparisons read records and other pages, never this page's buffer: its entries stay
    // where they are for the whole search.
    return VisitPageOrder(*Page, useFullKeys, sessionId, key, [&](const auto& order, auto integers) -> uint8_t {
        if constexpr (decltype(integers)::value) {
            // An insert's key mostly grows (numbers given in order, a document's lines under its
            // header): its pair is tried against the last entry before the bisection. The integer
            // order is exact, so a pair after the last entry is where the bisection would end too.
            if (recordId && mode == ksmAny && lo <= n - 1 && !TKVXBTreePageController::BisectWithoutEndProbe) {
                int32_t c = order(n - 1);
                if (c == 0) c = CompareTieBreak(useFullKeys, sessionId, key, recordId, n - 1);
                if (c > 0) {
                    index = n;
                    return kfpNotFound;
                }
            }
        }
        return SearchEntries(*this, order, useFullKeys, sessionId, key, recordId, lo, n, mode, index);
    });
}

int32_t TKVXBTreePageController::OrderWithEntry(bool useFullKeys, int32_t sessionId, const uint8_t* key, int32_t n) {
    return VisitPageOrder(*Page, useFullKeys, sessionId, key,
                          [n](const auto& order, auto) -> int32_t { return order(n); });
}

void TKVXBTreePageController::InsertEntryAt(const uint8_t* key, const uint8_t* value, int32_t position) {
    const int32_t n = Page->EntryCount();
    if (position < 0 || position > n)
        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {Page->PageNo()});
    // The layout read from the header once (every insert passes here): the key, the value, then
    // the record ID's room, zeroed like a missing key.
    const int32_t keySize = Page->KeySize();
    const int32_t valueSize = Page->ValueSize();
    const int32_t size = keySize + valueSize + (Page->HasRecordIds() ? kKVXBTreeRecordIdExtra : 0);
    const int32_t headerBytes = Page->HeaderBytes();
    // A page without room for one more grows for it (a split follows); the buffer must hold the
    // entries whatever a damaged header claims (as CheckRoom).
    const int64_t need = static_cast<int64_t>(headerBytes) + static_cast<int64_t>(n + 1) * size;
    if (need > Page->DataSize()) GrowForEntry();
    if (n + 1 > UINT16_MAX || need > Page->BufferDataSize())
        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {Page->PageNo()});
    uint8_t* entry = Page->Data() + headerBytes + static_cast<ptrdiff_t>(position) * size;
    std::memmove(entry + size, entry, static_cast<size_t>(n - position) * static_cast<size_t>(size));
    if (key)
        std::memcpy(entry, key, static_cast<size_t>(keySize));
    else
        std::memset(entry, 0, static_cast<size_t>(keySize));
    std::memcpy(entry + keySize, value, static_cast<size_t>(valueSize));
    if (size > keySize + valueSize)
        std::memset(entry + keySize + valueSize, 0, static_cast<size_t>(size - keySize - valueSize));
    Page->SetEntryCount(static_cast<uint16_t>(n + 1));
}

// ---------------------------------------------------------------------------------------------
// Splits

void TKVXBTreePageController::Split(int32_t sessionId, TKVXKeyPath& path) {
    if (Page->IsRoot())
        SplitRoot(sessionId, path);
    else
        SplitPage(sessionId, path);
}

void TKVXBTreePageController::SplitRoot(int32_t sessionId, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    const int32_t m = n / 2;
    TKVXBTreePagePtr left = Page->NewPage(sessionId);
    TKVXBTreePagePtr right = Page->NewPage(sessionId);
    left->CopyFrom(*Page, 0, m);
    right->CopyFrom(*Page, m, n - m);
    left->SetIsRoot(0);
    right->SetIsRoot(0);
    left->SetNextPageNo(right->PageNo());
    right->SetPrevPageNo(left->PageNo());
    // The root becomes an inner node over the two halves and keeps its page number.
    Page->SetIsLeaf(0);
    Page->SetEntryCount(0);
    Page->NodeController.InsertChildEntry(sessionId, nullptr, path, left->PageNo());
    Page->NodeController.InsertChildEntry(sessionId, right->EntryKey(0), path, right->PageNo());
    Page->SetDirty();
}

void TKVXBTreePageController::SplitPage(int32_t sessionId, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    const int32_t m = n / 2;
    TKVXBTreePagePtr right = Page->NewPage(sessionId);
    right->CopyFrom(*Page, m, n - m);
    right->SetNextPageNo(Page->NextPageNo());
    right->SetPrevPageNo(Page->PageNo());
    if (right->NextPageNo() != -1) {
        TKVXBTreePagePtr neighbour = Page->LoadPage(sessionId, right->NextPageNo());
        neighbour->SetPrevPageNo(right->PageNo());
    }
    Page->SetNextPageNo(right->PageNo());
    Page->SetEntryCount(static_cast<uint16_t>(m));
    path.LevelUp();
    TKVXBTreePagePtr parent = Page->LoadPage(sessionId, path.CurrentPage());
    parent->InsertChildEntry(sessionId, right->EntryKey(0), path, right->PageNo());
    parent->SetDirty();
    path.LevelDown();
}

// ---------------------------------------------------------------------------------------------
// Leaf controller

int32_t TKVXBTreeLeafController::CompareTieBreak(bool, int32_t, const uint8_t*, const uint8_t* recordId, int32_t n) {
    return CompareEntryValue(recordId, n);
}

void TKVXBTreeLeafController::InsertEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                          const uint8_t* value) {
    int32_t p = 0;
    FindInPage(true, sessionId, key, value, 0, ksmAny, p);
    InsertEntryAtPosition(sessionId, key, path, value, p);
}

void TKVXBTreeLeafController::InsertEntryAtPosition(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                                    const uint8_t* value, int32_t position) {
    InsertEntryAt(key, value, position);
    if (IsOverfull()) {
        Split(sessionId, path);
    } else {
        Page->SetDirty();
        path.Push(Page->PageNo(), position, Page->EntryCount());
    }
}

void TKVXBTreeLeafController::FreeTree(int32_t sessionId, bool keepRoot) {
    if (Page->PageNo() == -1) return;
    if (!(Page->IsRoot() && keepRoot)) Page->FreePageNo(sessionId, Page->PageNo());
}

bool TKVXBTreeLeafController::FindEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                        const uint8_t* recordId) {
    int32_t i = 0;
    if (!LocateEntry(sessionId, key, recordId, i)) return false;
    path.Push(Page->PageNo(), i, Page->EntryCount());
    return true;
}

bool TKVXBTreeLeafController::First(int32_t, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    if (n == 0) return false;
    path.Push(Page->PageNo(), 0, n);
    return true;
}

bool TKVXBTreeLeafController::Last(int32_t, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    if (n == 0) return false;
    path.Push(Page->PageNo(), n - 1, n);
    return true;
}

int32_t TKVXBTreeLeafController::FindFirstMatch(int32_t sessionId, KVXSearchOperator op, const uint8_t* key) {
    const int32_t n = Page->EntryCount();
    int32_t i = 0;
    uint8_t outcome = 0;
    switch (op) {
    case ksoNone: return n > 0 ? 0 : -1;
    case ksoEqual:
        outcome = FindInPage(true, sessionId, key, nullptr, 0, ksmFirst, i);
        return outcome == kfpFound ? i : -1;
    case ksoLess:
        FindInPage(true, sessionId, key, nullptr, 0, ksmFirst, i);
        return i - 1 >= 0 ? 0 : -1;
    case ksoGreater:
        outcome = FindInPage(true, sessionId, key, nullptr, 0, ksmLast, i);
        if (outcome == kfpFound) ++i;
        return i < n ? i : -1;
    case ksoLessOrEqual:
        outcome = FindInPage(true, sessionId, key, nullptr, 0, ksmFirst, i);
        if (outcome != kfpFound) --i;
        return i >= 0 ? 0 : -1;
    case ksoGreaterOrEqual:
        FindInPage(true, sessionId, key, nullptr, 0, ksmFirst, i);
        return i < n ? i : -1;
    default: return -1;
    }
}

int32_t TKVXBTreeLeafController::FindLastMatch(int32_t sessionId, KVXSearchOperator op, const uint8_t* key) {
    const int32_t n = Page->EntryCount();
    int32_t i = 0;
    uint8_t outcome = 0;
    switch (op) {
    case ksoNone: return n - 1;
    case ksoEqual:
        outcome = FindInPage(true, sessionId, key, nullptr, 0, ksmLast, i);
        return outcome == kfpFound ? i : -1;
    case ksoLess:
        FindInPage(true, sessionId, key, nullptr, 0, ksmFirst, i);
        return i - 1 >= 0 ? i - 1 : -1;
    case ksoGreater:
        outcome = FindInPage(true, sessionId, key, nullptr, 0, ksmLast, i);
        if (outcome == kfpFound) ++i;
        return i < n ? n - 1 : -1;
    case ksoLessOrEqual:
        outcome = FindInPage(true, sessionId, key, nullptr, 0, ksmLast, i);
        if (outcome != kfpFound) --i;
        return i >= 0 ? i : -1;
    case ksoGreaterOrEqual:
        FindInPage(true, sessionId, key, nullptr, 0, ksmAny, i);
        return i < n ? n - 1 : -1;
    default: return -1;
    }
}

bool TKVXBTreeLeafController::FindKey(int32_t sessionId, bool first, TKVXKeyPath& path, KVXSearchOperator op,
                                      const uint8_t* key) {
    const int32_t n = Page->EntryCount();
    if (n == 0) return false;
    const int32_t i = first ? FindFirstMatch(sessionId, op, key) : FindLastMatch(sessionId, op, key);
    if (i < 0 || i >= n) return false;
    path.Push(Page->PageNo(), i, n);
    // The search ends here: its caller mostly wants this entry's value next, and the leaf is
    // at hand now.
    const int32_t valueSize = Page->ValueSize();
    if (valueSize <= TKVXKeyPath::FoundValueCapacity) {
        // A record ID, the usual value, is copied without a call.
        if (valueSize == kKVXRecordIdSize)
            std::memcpy(path.FoundValue, Page->EntryValue(i), kKVXRecordIdSize);
        else
            std::memcpy(path.FoundValue, Page->EntryValue(i), static_cast<size_t>(valueSize));
        path.FoundAt = KVXKeyPathLevel{Page->PageNo(), i, n};
        path.HasFoundValue = true;
    }
    return true;
}

namespace {

[[noreturn]] void RaiseEmptySubtree(int32_t pageNo) {
    RaiseKVX(kKVXErrIndexEmptySubtree, "Index error: subtree is empty. PageNo=%d", {pageNo});
}

void CopyEntry(const TKVXBTreePage& page, int32_t n, uint8_t* key, uint8_t* value) {
    if (key) std::memcpy(key, page.EntryKey(n), page.KeySize());
    if (value) std::memcpy(value, page.EntryValue(n), static_cast<size_t>(page.ValueSize()));
}

} // namespace

void TKVXBTreeLeafController::GetFirstKey(int32_t, uint8_t* key) {
    if (Page->EntryCount() == 0) RaiseEmptySubtree(Page->PageNo());
    CopyEntry(*Page, 0, key, nullptr);
}

void TKVXBTreeLeafController::GetLastKey(int32_t, uint8_t* key) {
    if (Page->EntryCount() == 0) RaiseEmptySubtree(Page->PageNo());
    CopyEntry(*Page, Page->EntryCount() - 1, key, nullptr);
}

void TKVXBTreeLeafController::GetFirstEntry(int32_t, uint8_t* key, uint8_t* value) {
    if (Page->EntryCount() == 0) RaiseEmptySubtree(Page->PageNo());
    CopyEntry(*Page, 0, key, value);
}

void TKVXBTreeLeafController::GetLastEntry(int32_t, uint8_t* key, uint8_t* value) {
    if (Page->EntryCount() == 0) RaiseEmptySubtree(Page->PageNo());
    CopyEntry(*Page, Page->EntryCount() - 1, key, value);
}

// ---------------------------------------------------------------------------------------------
// Node controller

int32_t TKVXBTreeNodeController::ChildAt(int32_t n) const { return kvxle::GetI32(Page->EntryValue(n)); }

void TKVXBTreeNodeController::EdgeEntry(int32_t sessionId, bool first, uint8_t* key, uint8_t* value) {
    // Down the leftmost or rightmost children to a leaf, holding one page at a time; an empty
    // child is passed over for its neighbour.
    if (Page->EntryCount() == 0) RaiseEmptySubtree(Page->PageNo());
    const int32_t n = Page->EntryCount();
    TKVXBTreePagePtr page = Page->LoadPage(sessionId, ChildAt(first ? 0 : n - 1));
    for (int32_t depth = 1;; ++depth) {
        if (depth > TKVXKeyPath::MaxLevels)
            RaiseKVX(kKVXErrKeyPathTooDeep, "Index key path too deep. Level = %d, PageNo = %d",
                     {depth, page->PageNo()});
        const int32_t count = page->EntryCount();
        if (count == 0) RaiseEmptySubtree(page->PageNo());
        if (page->IsLeaf()) {
            CopyEntry(*page, first ? 0 : count - 1, key, value);
            return;
        }
        TKVXBTreePagePtr child = page->LoadPage(sessionId, page->NodeController.ChildAt(first ? 0 : count - 1));
        page = std::move(child);
    }
}

void TKVXBTreeNodeController::GetFirstKey(int32_t sessionId, uint8_t* key) { EdgeEntry(sessionId, true, key, nullptr); }
void TKVXBTreeNodeController::GetLastKey(int32_t sessionId, uint8_t* key) { EdgeEntry(sessionId, false, key, nullptr); }
void TKVXBTreeNodeController::GetFirstEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
    EdgeEntry(sessionId, true, key, value);
}
void TKVXBTreeNodeController::GetLastEntry(int32_t sessionId, uint8_t* key, uint8_t* value) {
    EdgeEntry(sessionId, false, key, value);
}

int32_t TKVXBTreeNodeController::CompareTieBreak(bool, int32_t sessionId, const uint8_t* key,
                                                 const uint8_t* recordId, int32_t n) {
    // Equal keys under different children: the first entry of child n's subtree decides.
    // The entry's bytes on the stack for keys of a usual size (an insert's descent asks here at
    // every separator its key equals).
    TKVXBTreeKeyRef* keyRef = Page->KeyRef;
    TKVXScratchBytes<512> firstKey(keyRef->KeySize);
    TKVXScratchBytes<64> firstValue(keyRef->LeafValueSize);
    {
        TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(n));
        child->GetFirstEntry(sessionId, firstKey.get(), firstValue.get());
    }
    int32_t r = keyRef->CompareKeys(key, firstKey.get(), true, sessionId, nullptr, firstValue.get());
    if (r == 0) r = CompareLeafValues(recordId, firstValue.get(), keyRef->LeafValueSize);
    return r;
}

int32_t TKVXBTreeNodeController::DescentChild(int32_t sessionId, const uint8_t* key, const uint8_t* recordId) {
    if (Page->EntryCount() == 0)
        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {Page->PageNo()});
    int32_t i = 0;
    if (FindInPage(false, sessionId, key, recordId, 1, ksmAny, i) == kfpNotFound) --i;
    return i;
}

void TKVXBTreeNodeController::InsertEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                          const uint8_t* value) {
    const int32_t i = DescentChild(sessionId, key, value);
    path.Push(Page->PageNo(), i, Page->EntryCount());
    TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
    child->InsertEntry(sessionId, key, path, value);
}

bool TKVXBTreeNodeController::FindEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                        const uint8_t* recordId) {
    const int32_t i = DescentChild(sessionId, key, recordId);
    path.Push(Page->PageNo(), i, Page->EntryCount());
    TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
    return child->FindEntry(sessionId, key, path, recordId);
}

void TKVXBTreeNodeController::InsertChildEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                               int32_t childPageNo) {
    const int32_t n = Page->EntryCount();
    const int32_t position = n > 1 ? path.Current().EntryNo + 1 : n;
    uint8_t child[kKVXBTreeChildSize];
    kvxle::PutI32(child, childPageNo);
    InsertEntryAt(key, child, position);
    if (IsOverfull())
        Split(sessionId, path);
    else
        Page->SetDirty();
}

void TKVXBTreeNodeController::FreeTree(int32_t sessionId, bool keepRoot) {
    if (Page->PageNo() == -1) return;
    // Depth first without recursion, with the route of nodes kept so that a child pointing
    // back up ends the walk with an error instead of running on.
    struct Frame {
        TKVXBTreePagePtr Page;
        int32_t Next = 0;
    };
    std::vector<Frame> stack;
    TKVXKeyPath route;
    route.Push(Page->PageNo(), 0, Page->EntryCount());
    auto enter = [&](TKVXBTreePagePtr page) {
        if (!page->IsLeaf()) {
            if (route.ContainsPage(page->PageNo()))
                RaiseKVX(20032, "Index integrity violated. Circular links. PageNo=%d EntryNo=%d",
                         {page->PageNo(), 0});
            route.Push(page->PageNo(), 0, page->EntryCount());
        }
        stack.push_back(Frame{std::move(page), 0});
    };
    const int32_t n = Page->EntryCount();
    for (int32_t i = 0; i < n; ++i) {
        enter(Page->LoadPage(sessionId, ChildAt(i)));
        while (!stack.empty()) {
            Frame& top = stack.back();
            TKVXBTreePage& page = *top.Page;
            if (page.IsLeaf() || top.Next >= page.EntryCount()) {
                if (page.PageNo() != -1) page.FreePageNo(sessionId, page.PageNo());
                if (!page.IsLeaf()) route.Pop();
                stack.pop_back();
                continue;
            }
            const int32_t childNo = page.NodeController.ChildAt(top.Next++);
            enter(page.LoadPage(sessionId, childNo));
        }
    }
    if (!(Page->IsRoot() && keepRoot)) Page->FreePageNo(sessionId, Page->PageNo());
}

bool TKVXBTreeNodeController::First(int32_t sessionId, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    for (int32_t i = 0; i < n; ++i) {
        path.Push(Page->PageNo(), i, n);
        TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
        if (child->First(sessionId, path)) return true;
        path.Pop(); // an empty subtree: its neighbour holds the first entry
    }
    return false;
}

bool TKVXBTreeNodeController::Last(int32_t sessionId, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    for (int32_t i = n - 1; i >= 0; --i) {
        path.Push(Page->PageNo(), i, n);
        TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
        if (child->Last(sessionId, path)) return true;
        path.Pop();
    }
    return false;
}

void TKVXBTreeNodeController::ChildRange(const uint8_t* key, KVXSearchOperator op, int32_t& from, int32_t& to) {
    const int32_t n = Page->EntryCount();
    from = 0;
    to = n - 1;
    if (!key || op == ksoNone) return;
    // Separators are compared by their stored parts only.
    const bool truncated = Page->KeyRef->TruncatesColumns();
    int32_t i = 0;
    uint8_t outcome = 0;
    switch (op) {
    case ksoEqual:
        outcome = FindInPage(false, -1, key, nullptr, 1, ksmFirst, i);
        if (outcome == kfpFound) {
            from = std::max(i - 1, 0);
            FindInPage(false, -1, key, nullptr, 1, ksmLast, to);
        } else {
            from = to = i - 1;
        }
        break;
    case ksoLess:
        if (truncated) {
            // A separator whose stored part equals the key may stand for a greater value, so
            // smaller entries can lie in its child too.
            outcome = FindInPage(false, -1, key, nullptr, 1, ksmLast, i);
            to = outcome == kfpFound ? i : i - 1;
        } else {
            FindInPage(false, -1, key, nullptr, 1, ksmFirst, i);
            to = i - 1;
        }
        break;
    case ksoGreater:
        if (truncated) {
            // Likewise greater entries can lie before a separator that looks equal.
            FindInPage(false, -1, key, nullptr, 1, ksmFirst, i);
            from = i - 1;
        } else {
            outcome = FindInPage(false, -1, key, nullptr, 1, ksmLast, i);
            from = outcome == kfpFound ? i : i - 1;
        }
        break;
    case ksoLessOrEqual:
        outcome = FindInPage(false, -1, key, nullptr, 1, ksmLast, i);
        to = outcome == kfpFound ? i : i - 1;
        break;
    case ksoGreaterOrEqual:
        FindInPage(false, -1, key, nullptr, 1, ksmFirst, i);
        from = i - 1;
        break;
    default: break;
    }
    from = std::max(from, 0);
    to = std::min(to, n - 1);
}

bool TKVXBTreeNodeController::SearchChildren(int32_t sessionId, bool first, int32_t from, int32_t to,
                                             KVXSearchOperator op, const uint8_t* key, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    const int32_t step = first ? 1 : -1;
    for (int32_t i = first ? from : to; first ? i <= to : i >= from; i += step) {
        TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
        path.Push(Page->PageNo(), i, n);
        if (child->FindKey(sessionId, first, path, op, key)) return true;
        path.Pop();
    }
    return false;
}

bool TKVXBTreeNodeController::FindKey(int32_t sessionId, bool first, TKVXKeyPath& path, KVXSearchOperator op,
                                      const uint8_t* key) {
    const int32_t n = Page->EntryCount();
    if (n == 0) return false;
    if (key && op == ksoEqual) {
        // The children that can hold an equal key are those ChildRange gives, searched in the
        // same order; but the search mostly ends in the first of them (always, for a key that
        // occurs once), so the page search for the far end of the range waits until that
        // child has failed.
        int32_t i = 0;
        if (FindInPage(false, -1, key, nullptr, 1, first ? ksmFirst : ksmLast, i) != kfpFound) {
            const int32_t only = std::clamp(i - 1, 0, n - 1);
            return SearchChildren(sessionId, first, only, only, op, key, path);
        }
        if (first) {
            const int32_t from = std::clamp(i - 1, 0, n - 1);
            if (SearchChildren(sessionId, true, from, from, op, key, path)) return true;
            int32_t to = 0;
            FindInPage(false, -1, key, nullptr, 1, ksmLast, to);
            to = std::min(to, n - 1);
            return from < to && SearchChildren(sessionId, true, from + 1, to, op, key, path);
        }
        const int32_t to = std::clamp(i, 0, n - 1);
        if (SearchChildren(sessionId, false, to, to, op, key, path)) return true;
        int32_t from = 0;
        FindInPage(false, -1, key, nullptr, 1, ksmFirst, from);
        from = std::max(from - 1, 0);
        return from < to && SearchChildren(sessionId, false, from, to - 1, op, key, path);
    }
    int32_t from = 0, to = 0;
    ChildRange(key, op, from, to);
    return SearchChildren(sessionId, first, from, to, op, key, path);
}
