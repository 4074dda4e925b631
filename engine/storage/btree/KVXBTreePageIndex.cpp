// Page indexes: small B-trees from a table's page numbers to their usage (records on a record
// page, bytes taken on a BLOB page). The record and BLOB managers use them to find a page with
// room, to keep usages current, to visit their pages in page-number order and to turn physical
// record numbers into pages and back.
#include "engine/storage/btree/KVXBTree.h"

#include "engine/storage/base/KVXExcept.h"

#include <algorithm>

namespace {
// The entry of page `pageNo` in a page index leaf (its keys are page numbers in order), or -1.
// Entry `guess`, when it is the page's, is taken without a search (a page has one entry).
int32_t FindPageEntry(const TKVXBTreePage& leaf, int32_t pageNo, int32_t guess = -1) {
    const int32_t n = leaf.EntryCount();
    if (!leaf.IsLeaf() || n <= 0) return -1;
    const uint8_t* keys = leaf.EntryKey(0);
    const int32_t stride = leaf.EntrySize();
    if (guess >= 0 && guess < n && kvxle::GetI32(keys + static_cast<ptrdiff_t>(guess) * stride) == pageNo)
        return guess;
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t k = kvxle::GetI32(keys + static_cast<ptrdiff_t>(mid) * stride);
        if (k < pageNo)
            lo = mid + 1;
        else if (k > pageNo)
            hi = mid - 1;
        else
            return mid;
    }
    return -1;
}
} // namespace

TKVXBTreePageIndex::TKVXBTreePageIndex(TKVXPageManager* pageManager)
    : KeyRef(std::make_unique<TKVXPageKeyRef>()), PageManager(pageManager) {}

TKVXBTreePagePtr TKVXBTreePageIndex::LoadRoot(int32_t sessionId) {
    return TKVXBTreePage::Load(PageManager, KeyRef.get(), sessionId, RootPageNo);
}

// ---------------------------------------------------------------------------------------------
// Tree life

void TKVXBTreePageIndex::CreateTree(int32_t sessionId) {
    MakePendingRemovals();
    LetGoOfLeaf();
    TKVXBTreePagePtr root = TKVXBTreePage::Create(PageManager, KeyRef.get(), sessionId);
    root->InitRootLeaf();
    root->SetDirty();
    RootPageNo = root->PageNo();
}

void TKVXBTreePageIndex::DropTree(int32_t sessionId) {
    MakePendingRemovals();
    LetGoOfLeaf();
    if (RootPageNo == -1) return; // no tree: nothing to free
    {
        TKVXBTreePagePtr root = LoadRoot(sessionId);
        root->FreeTree(sessionId, false);
    }
    RootPageNo = -1;
}

void TKVXBTreePageIndex::EmptyTree(int32_t sessionId) {
    MakePendingRemovals();
    LetGoOfLeaf();
    if (RootPageNo == -1) return;
    TKVXBTreePagePtr root = LoadRoot(sessionId);
    root->FreeTree(sessionId, true);
    root->InitRootLeaf();
    root->SetDirty();
}

// ---------------------------------------------------------------------------------------------
// Positions

bool TKVXBTreePageIndex::First(int32_t sessionId, TKVXKeyPath& path) {
    MakePendingRemovals();
    if (RootPageNo == -1) RaiseKVX(20115, "Index error: invalid page number");
    path.Clear();
    TKVXBTreePagePtr root = LoadRoot(sessionId);
    return root->First(sessionId, path);
}

bool TKVXBTreePageIndex::Last(int32_t sessionId, TKVXKeyPath& path) {
    MakePendingRemovals();
    if (RootPageNo == -1) RaiseKVX(20116, "Index error: invalid page number");
    path.Clear();
    TKVXBTreePagePtr root = LoadRoot(sessionId);
    return root->Last(sessionId, path);
}

bool TKVXBTreePageIndex::Next(int32_t sessionId, TKVXKeyPath& path) {
    MakePendingRemovals();
    return BTreeNext(PageManager, KeyRef.get(), sessionId, path, 20099, 20100);
}

bool TKVXBTreePageIndex::Prior(int32_t sessionId, TKVXKeyPath& path) {
    MakePendingRemovals();
    return BTreePrior(PageManager, KeyRef.get(), sessionId, path, 20101, 20102);
}

TKVXBTreePagePtr TKVXBTreePageIndex::DescendToPage(int32_t sessionId, int32_t pageNo, TKVXKeyPath& path) {
    // Every page has one entry, so below each node one child can hold it: the one after the
    // last separator under the number. A separator equal to the number is left to the general
    // search, which also looks into the child before it; so is a page that is not there.
    path.Clear();
    TKVXBTreePagePtr page = LoadRoot(sessionId);
    for (int32_t depth = 0; depth < TKVXKeyPath::MaxLevels; ++depth) {
        const int32_t n = page->EntryCount();
        if (n == 0) return nullptr;
        const uint8_t* keys = page->EntryKey(0);
        const int32_t stride = page->EntrySize();
        auto keyAt = [&](int32_t i) { return kvxle::GetI32(keys + static_cast<ptrdiff_t>(i) * stride); };
        if (page->IsLeaf()) {
            int32_t lo = 0, hi = n - 1;
            while (lo <= hi) {
                int32_t mid = lo + (hi - lo) / 2;
                const int32_t k = keyAt(mid);
                if (k < pageNo) {
                    lo = mid + 1;
                } else if (k > pageNo) {
                    hi = mid - 1;
                } else {
                    while (mid > 0 && keyAt(mid - 1) == pageNo) --mid;
                    path.Push(page->PageNo(), mid, n);
                    return page;
                }
            }
            return nullptr;
        }
        // Entry 0 of a node is no separator.
        int32_t child = 0, lo = 1, hi = n - 1;
        while (lo <= hi) {
            const int32_t mid = lo + (hi - lo) / 2;
            if (keyAt(mid) <= pageNo) {
                child = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        if (child > 0 && keyAt(child) == pageNo) return nullptr;
        path.Push(page->PageNo(), child, n);
        const int32_t childPageNo = page->NodeController.ChildAt(child);
        page = page->LoadPage(sessionId, childPageNo);
    }
    return nullptr;
}

bool TKVXBTreePageIndex::FindPage(int32_t sessionId, int32_t pageNo, TKVXKeyPath& path) {
    MakePendingRemovals();
    if (RootPageNo == -1) RaiseKVX(20117, "Index error: invalid page number");
    if (DescendToPage(sessionId, pageNo, path)) return true;
    path.Clear();
    uint8_t key[4];
    kvxle::PutI32(key, pageNo);
    TKVXBTreePagePtr root = LoadRoot(sessionId);
    return root->FindKey(sessionId, true, path, ksoEqual, key);
}

uint16_t TKVXBTreePageIndex::UsageAt(int32_t sessionId, const TKVXKeyPath& path) {
    MakePendingRemovals();
    uint8_t value[2];
    BTreeReadEntry(PageManager, KeyRef.get(), sessionId, path, nullptr, value, 20107);
    return kvxle::GetU16(value);
}

void TKVXBTreePageIndex::SetUsageAt(int32_t sessionId, const TKVXKeyPath& path, uint16_t usage) {
    MakePendingRemovals();
    TKVXBTreePagePtr page = LoadPathLeaf(sessionId, path, 20108);
    uint8_t value[2];
    kvxle::PutU16(value, usage);
    page->SetEntryValue(path.Levels[path.Count - 1].EntryNo, value);
    page->SetDirty();
}

int32_t TKVXBTreePageIndex::PageNoAt(int32_t sessionId, const TKVXKeyPath& path) {
    MakePendingRemovals();
    uint8_t key[4];
    BTreeReadEntry(PageManager, KeyRef.get(), sessionId, path, key, nullptr, 20103);
    return kvxle::GetI32(key);
}

// ---------------------------------------------------------------------------------------------
// Usage

void TKVXBTreePageIndex::AddUsage(int32_t sessionId, int32_t amount, int32_t pageNo) {
    MakePendingRemovals();
    if (RootPageNo == -1) RaiseKVX(20118, "Index error: invalid page number");
    TKVXKeyPath path;
    if (!FindPage(sessionId, pageNo, path)) {
        if (amount < 0 || amount > UINT16_MAX) RaiseKVX(20106, "Cannot add data item to page. Page is full");
        uint8_t key[4], value[2];
        kvxle::PutI32(key, pageNo);
        kvxle::PutU16(value, static_cast<uint16_t>(amount));
        TKVXKeyPath insertPath;
        LetGoOfLeaf();
        TKVXBTreePagePtr root = LoadRoot(sessionId);
        root->InsertEntry(sessionId, key, insertPath, value);
        return;
    }
    // The entry's leaf, loaded once to read the usage and to change it.
    TKVXBTreePagePtr leaf = LoadPathLeaf(sessionId, path, 20107);
    uint8_t* value = leaf->EntryValue(path.Levels[path.Count - 1].EntryNo);
    const uint16_t usage = kvxle::GetU16(value);
    if (!HasRoom(usage, amount) || amount < 0 || usage + amount > UINT16_MAX)
        RaiseKVX(20106, "Cannot add data item to page. Page is full");
    kvxle::PutU16(value, static_cast<uint16_t>(usage + amount));
    leaf->SetDirty();
}

TKVXBTreePagePtr TKVXBTreePageIndex::LoadPathLeaf(int32_t sessionId, const TKVXKeyPath& path, int32_t code) {
    if (path.Count <= 0) RaiseKVX(code, "Index error: invalid position");
    const KVXKeyPathLevel& l = path.Levels[path.Count - 1];
    TKVXBTreePagePtr page = TKVXBTreePage::Load(PageManager, KeyRef.get(), sessionId, l.PageNo);
    if (l.EntryNo < 0 || l.EntryNo >= page->EntryCount() || !page->IsLeaf())
        RaiseKVX(code, "Index error: invalid position");
    return page;
}

TKVXBTreePagePtr TKVXBTreePageIndex::HeldLeafWith(int32_t sessionId, int32_t pageNo, TKVXKeyPath& path) {
    TKVXPage* page =
        heldRoot_ == RootPageNo ? heldLeaf_.Borrow(PageManager, sessionId, heldLeaf_.HeldPageNo()) : nullptr;
    if (!page) {
        LetGoOfLeaf();
        return nullptr;
    }
    TKVXBTreePagePtr leaf = TKVXBTreePage::LoadHeld(PageManager, KeyRef.get(), page);
    if (const int32_t at = FindPageEntry(*leaf, pageNo); at >= 0) {
        path.Clear();
        path.Push(leaf->PageNo(), at, leaf->EntryCount());
        ++RemovalsInHeldLeaf;
        return leaf;
    }
    // Not this page's leaf: the page object goes without the hold, which goes on its own.
    leaf->Page = nullptr;
    leaf.reset();
    LetGoOfLeaf();
    return nullptr;
}

void TKVXBTreePageIndex::KeepLeaf(int32_t sessionId, TKVXBTreePagePtr& leaf) noexcept {
    // The page's hold passes from the page object to the held leaf.
    TKVXPage* page = leaf->Page;
    leaf->Page = nullptr;
    leaf.reset();
    try {
        heldLeaf_.Keep(PageManager, sessionId, page);
        heldRoot_ = heldLeaf_.Holds() ? RootPageNo : -1;
    } catch (...) {
        // Holding only spares the next removal a descent.
        LetGoOfLeaf();
    }
}

void TKVXBTreePageIndex::RemoveOrPutOff(int32_t sessionId, int32_t amount, int32_t pageNo, bool holdLeaf, bool putOff) {
    if (RootPageNo == -1) RaiseKVX(20110, "Invalid page number");
    if (putOff && holdLeaf && PutsOffRemovals && amount > 0 && pending_.Note(sessionId, amount, pageNo)) return;
    MakePendingRemovals();
    holdLeaf = holdLeaf && HoldsChangedLeaf;
    // Most removals of a run of deletes find their page's entry in the held leaf and leave its
    // usage above zero: that leaf is read and changed through a view of it on the stack (the
    // hold stays as it is). Anything else is left to the way below, which looks again.
    if (holdLeaf && heldRoot_ == RootPageNo && amount > 0) {
        TKVXPage* page = heldLeaf_.Borrow(PageManager, sessionId, heldLeaf_.HeldPageNo());
        if (page && page->Buffer && page->HeaderCheckedFor == KeyRef.get()) {
            TKVXBTreePage leaf(PageManager, KeyRef.get(), page);
            if (const int32_t at = FindPageEntry(leaf, pageNo, heldEntry_); at >= 0) {
                uint8_t* value = leaf.EntryValue(at);
                const uint16_t usage = kvxle::GetU16(value);
                if (amount < usage) {
                    kvxle::PutU16(value, static_cast<uint16_t>(usage - amount));
                    leaf.SetDirty();
                    heldEntry_ = at;
                    ++RemovalsInHeldLeaf;
                    return;
                }
            }
        }
    }
    TKVXKeyPath path;
    uint16_t usage = 0;
    {
        // The entry's leaf, loaded once to read the usage and, unless the page empties, to
        // change it: the held one when the entry is there (lent: its page object gives the page
        // back to the hold, not to the page manager), else mostly the one the descent ends on.
        TKVXBTreePagePtr leaf = holdLeaf ? HeldLeafWith(sessionId, pageNo, path) : nullptr;
        struct Lent {
            TKVXBTreePagePtr& leaf;
            bool lent;
            ~Lent() {
                if (lent && leaf) leaf->Page = nullptr;
            }
        } const lent{leaf, leaf != nullptr};
        if (!leaf) leaf = DescendToPage(sessionId, pageNo, path);
        if (!leaf) {
            if (!FindPage(sessionId, pageNo, path)) RaiseKVX(20111, "Invalid page number");
            leaf = LoadPathLeaf(sessionId, path, 20107);
        }
        uint8_t* value = leaf->EntryValue(path.Levels[path.Count - 1].EntryNo);
        usage = kvxle::GetU16(value);
        if (usage == 0) RaiseKVX(20112, "Index error: page is empty");
        // A usage below zero would wrap around and make a full page look empty.
        if (amount < 0 || amount > usage)
            RaiseKVX(kKVXErrUsageUnderflow, "Index error: cannot remove %d from usage %d. PageNo=%d",
                     {amount, static_cast<int32_t>(usage), pageNo});
        const uint16_t rest = static_cast<uint16_t>(usage - amount);
        if (rest != 0) {
            kvxle::PutU16(value, rest);
            leaf->SetDirty();
            if (holdLeaf && !lent.lent) KeepLeaf(sessionId, leaf);
            return;
        }
    }
    // The entry goes: the tree may merge its leaves.
    LetGoOfLeaf();
    uint8_t key[4], value[2];
    kvxle::PutI32(key, pageNo);
    kvxle::PutU16(value, usage);
    TKVXKeyPath deletePath;
    TKVXBTreePagePtr root = LoadRoot(sessionId);
    root->DeleteEntry(sessionId, key, deletePath, value);
}

void TKVXBTreePageIndex::AddUsageAt(int32_t sessionId, int32_t amount, int32_t pageNo, const TKVXKeyPath& path,
                                    TKVXBTreePagePtr* leaf) {
    MakePendingRemovals();
    TKVXBTreePagePtr held;
    if (leaf) held = std::move(*leaf);
    if (path.Count <= 0) RaiseKVX(20108, "Index error: invalid position");
    const KVXKeyPathLevel& l = path.Levels[path.Count - 1];
    {
        TKVXBTreePagePtr page = held && held->PageNo() == l.PageNo
                                    ? std::move(held)
                                    : TKVXBTreePage::Load(PageManager, KeyRef.get(), sessionId, l.PageNo);
        held.reset();
        if (page->IsLeaf() && l.EntryNo >= 0 && l.EntryNo < page->EntryCount() &&
            kvxle::GetI32(page->EntryKey(l.EntryNo)) == pageNo) {
            const uint16_t usage = kvxle::GetU16(page->EntryValue(l.EntryNo));
            if (!HasRoom(usage, amount) || amount < 0 || usage + amount > UINT16_MAX)
                RaiseKVX(20106, "Cannot add data item to page. Page is full");
            kvxle::PutU16(page->EntryValue(l.EntryNo), static_cast<uint16_t>(usage + amount));
            page->SetDirty();
            return;
        }
    }
    AddUsage(sessionId, amount, pageNo);
}

bool TKVXBTreePageIndex::TPendingRemovals::Note(int32_t sessionId, int32_t amount, int32_t pageNo) {
    // Another session's or another tree's removals are made first: one list, one owner.
    if (!pages_.empty() && (session_ != sessionId || root_ != owner_.RootPageNo)) MakeAll();
    if (pages_.empty()) {
        if (pages_.capacity() == 0) pages_.reserve(kMaxPages);
        // Listed once per transaction: the commit takes the owner off the list.
        owner_.PageManager->DeferChanges(sessionId, this);
        listedWith_ = owner_.PageManager;
        session_ = sessionId;
        root_ = owner_.RootPageNo;
    }
    // Mostly the page of the last one.
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it) {
        if (it->PageNo != pageNo) continue;
        // A page's total stays within a usage (the caller knows the page keeps records).
        if (it->Amount + amount > UINT16_MAX) return false;
        it->Amount += amount;
        ++RemovalsPutOff;
        return true;
    }
    if (pages_.size() >= kMaxPages) return false;
    pages_.push_back({pageNo, amount});
    ++RemovalsPutOff;
    return true;
}

void TKVXBTreePageIndex::TPendingRemovals::MakeAll() {
    // Taken off the list first: the removals go through the tree's own steps, which make the
    // pending ones first. What a failure leaves unmade stays noted, the failed one made as far
    // as it went.
    std::vector<TPage> pages;
    pages.swap(pages_);
    const int32_t sessionId = session_;
    size_t made = 0;
    try {
        for (; made < pages.size(); ++made) owner_.MakeRemovals(sessionId, pages[made].Amount, pages[made].PageNo);
    } catch (...) {
        if (pages_.empty()) {
            pages_.assign(pages.begin() + static_cast<ptrdiff_t>(made) + 1, pages.end());
            session_ = sessionId;
        }
        throw;
    }
    // The list's room is kept for the next transaction.
    pages.clear();
    if (pages_.empty()) pages_.swap(pages);
}

void TKVXBTreePageIndex::TPendingRemovals::Settle() noexcept {
    try {
        MakeAll();
    } catch (...) {
    }
    Forget();
}

void TKVXBTreePageIndex::MakeRemovals(int32_t sessionId, int32_t amount, int32_t pageNo) {
    {
        TKVXKeyPath path;
        TKVXBTreePagePtr leaf = DescendToPage(sessionId, pageNo, path);
        if (!leaf && FindPage(sessionId, pageNo, path)) leaf = LoadPathLeaf(sessionId, path, 20107);
        if (leaf) {
            uint8_t* value = leaf->EntryValue(path.Levels[path.Count - 1].EntryNo);
            const uint16_t usage = kvxle::GetU16(value);
            if (usage > amount) {
                kvxle::PutU16(value, static_cast<uint16_t>(usage - amount));
                leaf->SetDirty();
                return;
            }
        }
    }
    // A usage that does not cover them (a damaged tree): each removal as it would have gone.
    for (int32_t i = 0; i < amount; ++i) RemoveUsage(sessionId, 1, pageNo);
}

TKVXBTreePagePtr TKVXBTreePageIndex::EdgeLeaf(int32_t sessionId, bool last, TKVXKeyPath& path) {
    if (RootPageNo == -1) RaiseKVX(last ? 20116 : 20115, "Index error: invalid page number");
    path.Clear();
    // Down the outermost children, each page released once its child is loaded; the path
    // refuses a 33rd level, so a damaged tree cannot hold the walk.
    TKVXBTreePagePtr page = LoadRoot(sessionId);
    while (!page->IsLeaf()) {
        const int32_t n = page->EntryCount();
        if (n == 0) return nullptr;
        const int32_t i = last ? n - 1 : 0;
        path.Push(page->PageNo(), i, n);
        page = page->LoadPage(sessionId, page->NodeController.ChildAt(i));
    }
    const int32_t n = page->EntryCount();
    if (n == 0) return nullptr;
    path.Push(page->PageNo(), last ? n - 1 : 0, n);
    return page;
}

bool TKVXBTreePageIndex::FindPageWithRoom(int32_t sessionId, int32_t amount, int32_t& pageNo, TKVXKeyPath* found,
                                          TKVXBTreePagePtr* foundLeaf) {
    MakePendingRemovals();
    // Two leaves only, the last and the first, so that the cost does not grow with the table.
    TKVXKeyPath path;
    // The entries the first pass examined, on which leaf: while the index has one leaf the
    // second pass would read the same entries again, and nothing has changed them since.
    int32_t seenPage = -1, seenLow = 0, seenHigh = -1;
    for (int pass = 0; pass < 2; ++pass) {
        const bool fromEnd = pass == 0;
        // Every examined entry lies in the edge leaf: read them in place from the leaf the
        // descent leaves loaded, instead of stepping the path and loading the page again for
        // each entry. A full leaf is read through to its other end at every insert that finds
        // no room, so the entries are walked by their stride against one usage limit.
        TKVXBTreePagePtr leaf = EdgeLeaf(sessionId, fromEnd, path);
        if (!leaf) {
            // An empty leaf at the edge: the general walk steps over it.
            if (!(fromEnd ? Last(sessionId, path) : First(sessionId, path))) continue;
            leaf = TKVXBTreePage::Load(PageManager, KeyRef.get(), sessionId, path.Levels[path.Count - 1].PageNo);
        }
        const KVXKeyPathLevel& level = path.Levels[path.Count - 1];
        const int32_t count = level.EntryCount;
        const int32_t examine = count >= 2 ? count - 1 : 1;
        const int32_t lastExamined = fromEnd ? level.EntryNo - (examine - 1) : level.EntryNo + (examine - 1);
        if (!leaf->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= leaf->EntryCount() || lastExamined < 0 ||
            lastExamined >= leaf->EntryCount())
            RaiseKVX(20107, "Index error: invalid position");
        const int64_t limit = UsageLimit(amount);
        const int32_t stride = leaf->EntrySize();
        int32_t low = fromEnd ? lastExamined : level.EntryNo;
        int32_t high = fromEnd ? level.EntryNo : lastExamined;
        if (!fromEnd && level.PageNo == seenPage) {
            // Only the part of this range the first pass did not read (the ranges both run
            // from an edge of the same leaf, so what is left is one run).
            if (low >= seenLow && low <= seenHigh) low = seenHigh + 1;
            if (high >= seenLow && high <= seenHigh) high = seenLow - 1;
        }
        if (fromEnd) {
            seenPage = level.PageNo;
            seenLow = low;
            seenHigh = high;
        }
        const int32_t examined = high - low + 1;
        if (examined <= 0) continue;
        const int32_t first = fromEnd ? high : low;
        // The usages in the direction of the walk, one step apart: the entry's number is worked
        // out for the one that has room only.
        const uint8_t* value = leaf->EntryValue(first);
        const ptrdiff_t step = fromEnd ? -static_cast<ptrdiff_t>(stride) : static_cast<ptrdiff_t>(stride);
        int32_t hit = -1;
        for (int32_t k = 0; k < examined; ++k, value += step) {
            if (kvxle::GetU16(value) < limit) {
                hit = k;
                break;
            }
        }
        if (hit >= 0) {
            const int32_t entryNo = fromEnd ? first - hit : first + hit;
            pageNo = kvxle::GetI32(leaf->EntryKey(entryNo));
            if (found) {
                found->Assign(path);
                found->Levels[found->Count - 1].EntryNo = entryNo;
            }
            if (foundLeaf) *foundLeaf = std::move(leaf);
            return true;
        }
    }
    return false;
}

void TKVXBTreePageIndex::CheckIntegrity(int32_t sessionId) {
    MakePendingRemovals();
    if (RootPageNo == -1) RaiseKVX(20117, "Index error: invalid page number");
    TKVXKeyPath path;
    TKVXBTreePagePtr root = LoadRoot(sessionId);
    root->CheckIntegrity(sessionId, path);
}

// ---------------------------------------------------------------------------------------------
// The two kinds

int64_t TKVXBTreeRecordPageIndex::UsageLimit(int32_t) const { return SlotsPerPage; }

int64_t TKVXBTreeBlobPageIndex::UsageLimit(int32_t amount) const {
    return static_cast<int64_t>(PageManager->PageDataSize) - 2 - amount;
}

bool TKVXBTreeRecordPageIndex::FirstPage(int32_t sessionId, int32_t& pageNo) {
    TKVXKeyPath path;
    if (!First(sessionId, path)) return false;
    pageNo = PageNoAt(sessionId, path);
    return true;
}

bool TKVXBTreeRecordPageIndex::LastPage(int32_t sessionId, int32_t& pageNo) {
    TKVXKeyPath path;
    if (!Last(sessionId, path)) return false;
    pageNo = PageNoAt(sessionId, path);
    return true;
}

bool TKVXBTreeRecordPageIndex::StepInKeptLeaf(int32_t sessionId, int32_t pageNo, bool forward, int32_t& neighbour,
                                              int64_t& view) {
    view = -1;
    if (DescendsAtEveryStep) return false;
    view = PageManager->UnchangedView(sessionId);
    if (view == -1 || view != stepView_ || RootPageNo != stepRoot_) return false;
    const int32_t n = static_cast<int32_t>(stepLeaf_.size());
    const int32_t at = stepAt_;
    // The search from the root finds the first entry of the number; one at the leaf's start may
    // have an equal one in the leaf before, and the neighbour of one at its end lies in another.
    if (at <= 0 || at >= n || stepLeaf_[at] != pageNo || stepLeaf_[at - 1] == pageNo) return false;
    const int32_t to = forward ? at + 1 : at - 1;
    if (to >= n) return false;
    neighbour = stepLeaf_[to];
    stepAt_ = to;
    ++StepsFromKeptLeaf;
    return true;
}

void TKVXBTreeRecordPageIndex::KeepStepLeaf(int32_t sessionId, const TKVXKeyPath& path, int32_t arrivedPageNo,
                                            int64_t view) {
    stepView_ = -1;
    if (view == -1 || path.Count <= 0) return;
    const KVXKeyPathLevel& level = path.Levels[path.Count - 1];
    TKVXBTreePagePtr leaf = TKVXBTreePage::Load(PageManager, KeyRef.get(), sessionId, level.PageNo);
    const int32_t n = leaf->EntryCount();
    if (!leaf->IsLeaf() || level.EntryNo < 0 || level.EntryNo >= n ||
        kvxle::GetI32(leaf->EntryKey(level.EntryNo)) != arrivedPageNo)
        return;
    stepLeaf_.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) stepLeaf_[static_cast<size_t>(i)] = kvxle::GetI32(leaf->EntryKey(i));
    stepAt_ = level.EntryNo;
    stepRoot_ = RootPageNo;
    stepView_ = view;
}

bool TKVXBTreeRecordPageIndex::NextPage(int32_t sessionId, int32_t pageNo, int32_t& nextPageNo) {
    int64_t view = -1;
    if (StepInKeptLeaf(sessionId, pageNo, true, nextPageNo, view)) return true;
    TKVXKeyPath path;
    if (!FindPage(sessionId, pageNo, path)) RaiseKVX(20104, "Invalid page number");
    if (!Next(sessionId, path)) return false;
    nextPageNo = PageNoAt(sessionId, path);
    KeepStepLeaf(sessionId, path, nextPageNo, view);
    return true;
}

bool TKVXBTreeRecordPageIndex::PriorPage(int32_t sessionId, int32_t pageNo, int32_t& priorPageNo) {
    int64_t view = -1;
    if (StepInKeptLeaf(sessionId, pageNo, false, priorPageNo, view)) return true;
    TKVXKeyPath path;
    if (!FindPage(sessionId, pageNo, path)) RaiseKVX(20105, "Invalid page number");
    if (!Prior(sessionId, path)) return false;
    priorPageNo = PageNoAt(sessionId, path);
    KeepStepLeaf(sessionId, path, priorPageNo, view);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Physical record numbers

void RecordPageOfRecordNo(TKVXBTreeRecordPageIndex& index, int32_t sessionId, int32_t& pageNo, int32_t& rank,
                          int64_t n) {
    if (n < 0) n = 0;
    TKVXKeyPath path;
    if (!index.First(sessionId, path)) RaiseKVX(20113, "Cannot set RecNo greater than RecordCount");
    int64_t before = 0;
    for (;;) {
        const uint16_t usage = index.UsageAt(sessionId, path);
        if (before + usage > n) {
            pageNo = index.PageNoAt(sessionId, path);
            rank = static_cast<int32_t>(n - before);
            return;
        }
        before += usage;
        if (!index.Next(sessionId, path)) RaiseKVX(20113, "Cannot set RecNo greater than RecordCount");
    }
}

void RecordNoOfPage(TKVXBTreeRecordPageIndex& index, int32_t sessionId, int32_t pageNo, int64_t& number,
                    int32_t rank) {
    TKVXKeyPath path;
    if (!index.FindPage(sessionId, pageNo, path)) RaiseKVX(20114, "Invalid page number");
    int64_t before = 0;
    while (index.Prior(sessionId, path)) before += index.UsageAt(sessionId, path);
    number = before + rank;
}
