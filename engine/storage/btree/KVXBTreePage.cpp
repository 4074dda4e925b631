// B-tree node pages: the node header, the entry array, moving runs of entries between pages,
// page objects over the page manager, and the walks along a tree's levels.
#include "engine/storage/btree/KVXBTree.h"

#include "engine/storage/base/KVXExcept.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Header fields. Every change marks the page dirty, so that it is never lost at its release.

void TKVXBTreePage::SetIsRoot(uint8_t v) {
    Data()[KVXBTreeNodeHeader::IsRootOffset] = v;
    SetDirty();
}
void TKVXBTreePage::SetIsLeaf(uint8_t v) {
    Data()[KVXBTreeNodeHeader::IsLeafOffset] = v;
    SetDirty();
}
void TKVXBTreePage::SetPrevPageNo(int32_t v) {
    kvxle::PutI32(Data() + KVXBTreeNodeHeader::PrevPageNoOffset, v);
    SetDirty();
}
void TKVXBTreePage::SetNextPageNo(int32_t v) {
    kvxle::PutI32(Data() + KVXBTreeNodeHeader::NextPageNoOffset, v);
    SetDirty();
}
void TKVXBTreePage::SetReserved(uint8_t v) {
    Data()[KVXBTreeNodeHeader::ReservedOffset] = v;
    SetDirty();
}
void TKVXBTreePage::SetHasRecordIds(uint8_t v) {
    Data()[KVXBTreeNodeHeader::HasRecordIdsOffset] = v;
    SetDirty();
}
void TKVXBTreePage::SetKeySize(uint16_t v) {
    kvxle::PutU16(Data() + KVXBTreeNodeHeader::KeySizeOffset, v);
    SetDirty();
}
void TKVXBTreePage::SetEntryCount(uint16_t v) {
    kvxle::PutU16(Data() + KVXBTreeNodeHeader::EntryCountOffset, v);
    SetDirty();
}
void TKVXBTreePage::SetEntriesOffset(uint16_t v) {
    kvxle::PutU16(Data() + KVXBTreeNodeHeader::EntriesOffsetOffset, v);
    SetDirty();
}

void TKVXBTreePage::SetEntryKey(int32_t n, const uint8_t* key) {
    std::memmove(EntryKey(n), key, KeySize());
    SetDirty();
}

void TKVXBTreePage::SetEntryValue(int32_t n, const uint8_t* value) {
    std::memmove(EntryValue(n), value, static_cast<size_t>(ValueSize()));
    SetDirty();
}

void TKVXBTreePage::InitEmpty() {
    SetIsRoot(0);
    SetIsLeaf(0);
    SetPrevPageNo(-1);
    SetNextPageNo(-1);
    SetReserved(0);
    SetHasRecordIds(0);
    SetKeySize(0);
    SetEntryCount(0);
    SetEntriesOffset(0);
}

void TKVXBTreePage::InitRootLeaf() {
    KeyRef->CheckFitsPage(DataSize());
    InitEmpty();
    SetIsRoot(1);
    SetIsLeaf(1);
    SetReserved(1);
    SetKeySize(static_cast<uint16_t>(KeyRef->KeySize));
}

// ---------------------------------------------------------------------------------------------
// Moving entries

void TKVXBTreePage::CheckRoom(int32_t entryCount) const {
    // The buffer must hold the entries, whatever a damaged header claims.
    const int64_t need = static_cast<int64_t>(HeaderBytes()) + static_cast<int64_t>(entryCount) * EntrySize();
    if (entryCount < 0 || entryCount > UINT16_MAX || need > BufferDataSize())
        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {PageNo()});
}

namespace {

// Copies n entries; entries of pages that differ in their record-ID extra keep key and value.
void CopyEntries(uint8_t* dest, int32_t destSize, const uint8_t* source, int32_t sourceSize, int32_t n,
                 int32_t keyAndValue) {
    if (destSize == sourceSize) {
        std::memmove(dest, source, static_cast<size_t>(n) * static_cast<size_t>(destSize));
        return;
    }
    const int32_t common = std::min({destSize, sourceSize, keyAndValue});
    for (int32_t i = 0; i < n; ++i) {
        std::memmove(dest + i * destSize, source + i * sourceSize, static_cast<size_t>(common));
        if (destSize > common) std::memset(dest + i * destSize + common, 0, static_cast<size_t>(destSize - common));
    }
}

} // namespace

void TKVXBTreePage::CopyFrom(const TKVXBTreePage& source, int32_t start, int32_t n) {
    source.CheckRoom(start + n);
    const int32_t headerBytes = source.HeaderBytes();
    if (headerBytes > BufferDataSize())
        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {source.PageNo()});
    std::memmove(Data(), source.Data(), static_cast<size_t>(headerBytes));
    CheckRoom(n);
    std::memmove(EntryKey(0), source.EntryKey(start), static_cast<size_t>(n) * static_cast<size_t>(EntrySize()));
    SetEntryCount(static_cast<uint16_t>(n));
}

void TKVXBTreePage::AppendFrom(const TKVXBTreePage& source, int32_t start, int32_t n) {
    source.CheckRoom(start + n);
    const int32_t count = EntryCount();
    CheckRoom(count + n);
    CopyEntries(EntryKey(count), EntrySize(), source.EntryKey(start), source.EntrySize(), n,
                KeySize() + ValueSize());
    SetEntryCount(static_cast<uint16_t>(count + n));
}

void TKVXBTreePage::PrependFrom(const TKVXBTreePage& source, int32_t start, int32_t n) {
    source.CheckRoom(start + n);
    const int32_t count = EntryCount();
    CheckRoom(count + n);
    std::memmove(EntryKey(n), EntryKey(0), static_cast<size_t>(count) * static_cast<size_t>(EntrySize()));
    CopyEntries(EntryKey(0), EntrySize(), source.EntryKey(start), source.EntrySize(), n, KeySize() + ValueSize());
    SetEntryCount(static_cast<uint16_t>(count + n));
}

// ---------------------------------------------------------------------------------------------
// Page objects

namespace {

// Page objects of this thread that were given back, for the next loads: every descent takes one
// per level and gives it back at once, and allocating each anew cost as much as a page search.
// A page object holds nothing of its page once it is back here. The store is plain data, so a
// load reaches it without the guard of a thread-local object with a destructor; the objects
// left in it go with the thread through a separate keeper, set up by the first allocation.
struct TKVXBTreePageStore {
    static constexpr size_t Capacity = 16;
    TKVXBTreePage* Free[Capacity];
    size_t Count;
    bool Kept;   // the keeper is set up
    bool Closed; // the thread is ending: objects given back go at once
};
thread_local TKVXBTreePageStore gPageStore{};

struct TKVXBTreePageStoreKeeper {
    ~TKVXBTreePageStoreKeeper() {
        TKVXBTreePageStore& store = gPageStore;
        for (size_t i = 0; i < store.Count; ++i) delete store.Free[i];
        store.Count = 0;
        store.Closed = true;
    }
};

// Sets up the keeper of this thread's store, before the store first holds an object.
[[gnu::noinline]] void KeepStore(TKVXBTreePageStore& store) noexcept {
    thread_local TKVXBTreePageStoreKeeper keeper;
    (void)keeper;
    store.Kept = true;
}

// A new page object over the page, which goes back to the page manager when none can be made.
[[gnu::noinline]] TKVXBTreePagePtr WrapNew(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, TKVXPage* page) {
    TKVXBTreePagePtr result;
    try {
        result.reset(new TKVXBTreePage(pageManager, keyRef, page));
    } catch (...) {
        pageManager->ReleasePage(page);
        throw;
    }
    return result;
}

TKVXBTreePagePtr Wrap(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, TKVXPage* page) {
    TKVXBTreePageStore& store = gPageStore;
    if (store.Count == 0) return WrapNew(pageManager, keyRef, page);
    TKVXBTreePage* object = store.Free[--store.Count];
    object->Page = page;
    object->KeyRef = keyRef;
    object->PageManager = pageManager;
    return TKVXBTreePagePtr(object);
}

} // namespace

void TKVXBTreePageReleaser::operator()(TKVXBTreePage* page) const noexcept {
    if (!page) return;
    try {
        if (page->Page) page->PageManager->ReleasePage(page->Page);
    } catch (...) {
        // A release only fails on a page manager that lost track of the page; nothing more
        // can be done for it here.
    }
    TKVXBTreePageStore& store = gPageStore;
    if (store.Count == TKVXBTreePageStore::Capacity || store.Closed) {
        delete page;
        return;
    }
    if (!store.Kept) KeepStore(store);
    page->Page = nullptr;
    page->KeyRef = nullptr;
    page->PageManager = nullptr;
    store.Free[store.Count++] = page;
}

TKVXBTreePagePtr TKVXBTreePage::Create(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId) {
    TKVXBTreePagePtr result = Wrap(pageManager, keyRef, pageManager->NewPage(sessionId, KVXPageType::TableIndex));
    result->InitEmpty();
    return result;
}

TKVXBTreePagePtr TKVXBTreePage::Load(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                                     int32_t pageNo) {
    TKVXBTreePagePtr result =
        Wrap(pageManager, keyRef, pageManager->GetPage(sessionId, pageNo, KVXPageType::TableIndex));
    // A page already checked for this key reference (the usual case) needs no call.
    const TKVXPage* page = result->Page;
    if (page->HeaderCheckedFor != keyRef || !page->Buffer) result->ValidateHeader();
    return result;
}

TKVXBTreePagePtr TKVXBTreePage::LoadHeld(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, TKVXPage* page) {
    TKVXBTreePagePtr result = Wrap(pageManager, keyRef, page);
    if (page->HeaderCheckedFor != keyRef || !page->Buffer) result->ValidateHeader();
    return result;
}

void TKVXBTreePage::ValidateHeader() const {
    // A page read from storage must describe entries of this tree's key that lie inside the
    // page (one more entry is possible while the page splits, in a buffer grown for it). Its
    // header changes after that only through this tree's own code, so a page that passed for
    // this key reference is not checked again until it is read anew.
    if (Page->HeaderCheckedFor == KeyRef && Page->Buffer) return;
    const int32_t bufferData = BufferDataSize();
    bool ok = Page->Buffer != nullptr && bufferData >= KVXBTreeNodeHeader::Size;
    if (ok) {
        const uint8_t* d = Data();
        const uint8_t isRoot = d[KVXBTreeNodeHeader::IsRootOffset], isLeaf = d[KVXBTreeNodeHeader::IsLeafOffset];
        const int32_t keySize = kvxle::GetU16(d + KVXBTreeNodeHeader::KeySizeOffset);
        const int32_t count = kvxle::GetU16(d + KVXBTreeNodeHeader::EntryCountOffset);
        const int32_t headerBytes = KVXBTreeNodeHeader::Size + kvxle::GetU16(d + KVXBTreeNodeHeader::EntriesOffsetOffset);
        const int32_t entrySize = keySize + (isLeaf ? KeyRef->LeafValueSize : kKVXBTreeChildSize) +
                                  (d[KVXBTreeNodeHeader::HasRecordIdsOffset] ? kKVXBTreeRecordIdExtra : 0);
        const int64_t used = static_cast<int64_t>(headerBytes) + static_cast<int64_t>(count) * entrySize;
        const int32_t dataSize = DataSize();
        ok = isRoot <= 1 && isLeaf <= 1 && keySize == KeyRef->KeySize && keySize > 0 && used <= bufferData &&
             used <= static_cast<int64_t>(dataSize) + entrySize && keySize <= KeyRef->MaxKeySizeFor(dataSize);
    }
    if (!ok) RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {Page->PageNo});
    Page->HeaderCheckedFor = KeyRef;
}

void TKVXBTreePage::InsertChildEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path, int32_t childPageNo) {
    if (IsLeaf()) RaiseKVX(20020, "Internal index error");
    NodeController.InsertChildEntry(sessionId, key, path, childPageNo);
}

void TKVXBTreePage::RemoveChildEntry(int32_t sessionId, TKVXKeyPath& path, bool mergedLeft) {
    if (IsLeaf()) RaiseKVX(20024, "Internal index error");
    NodeController.RemoveChildEntry(sessionId, path, mergedLeft);
}

// ---------------------------------------------------------------------------------------------
// Walks

namespace {

[[noreturn]] void RaiseChainDamaged(int32_t pageNo) {
    RaiseKVX(kKVXErrIndexChainDamaged, "Index page chain is damaged. PageNo=%d", {pageNo});
}

// Most page visits a walk may make before the tree counts as damaged: more than the file has
// pages means the walk goes round a loop. The bound is found lazily: a walk within the count of
// pages last seen needs no look at the header (and its lock); only one that goes past it asks for
// the file's count now (a loop still ends, at whichever bound is larger).
class TWalkLimit {
public:
    explicit TWalkLimit(TKVXPageManager* pageManager)
        : pageManager_(pageManager), limit_(static_cast<int64_t>(pageManager->PageCountSeen()) + 2) {}
    bool Exceeded(int64_t visited) {
        if (visited <= limit_) return false;
        if (!asked_) {
            asked_ = true;
            limit_ = std::max(limit_, static_cast<int64_t>(pageManager_->PageCount()) + 2);
        }
        return visited > limit_;
    }

private:
    TKVXPageManager* pageManager_;
    int64_t limit_;
    bool asked_ = false;
};

// Whether a neighbour reached through one link names the page it was reached from in the other.
bool LinksBack(const TKVXBTreePage& neighbour, int32_t from, bool forward) {
    return (forward ? neighbour.PrevPageNo() : neighbour.NextPageNo()) == from;
}

// Moves the path one entry on, without looking at what it lands on.
bool StepOnce(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path, bool forward,
              int32_t noNeighbourCode) {
    int32_t d = path.Count - 1;
    for (; d >= 0; --d) {
        const KVXKeyPathLevel& l = path.Levels[d];
        if (forward ? l.EntryNo < l.EntryCount - 1 : l.EntryNo >= 1) break;
    }
    if (d < 0) return false;
    // The path leaves the entry a search found (even one step back onto it may find it changed).
    path.HasFoundValue = false;
    path.Levels[d].EntryNo += forward ? 1 : -1;
    for (int32_t j = d + 1; j < path.Count; ++j) {
        TKVXBTreePagePtr page = TKVXBTreePage::Load(pm, keyRef, sessionId, path.Levels[j].PageNo);
        const int32_t neighbour = forward ? page->NextPageNo() : page->PrevPageNo();
        if (neighbour == -1) RaiseKVX(noNeighbourCode, "Index error: invalid page number");
        TKVXBTreePagePtr other = TKVXBTreePage::Load(pm, keyRef, sessionId, neighbour);
        if (other->IsLeaf() != page->IsLeaf() || !LinksBack(*other, page->PageNo(), forward))
            RaiseChainDamaged(neighbour);
        const int32_t n = other->EntryCount();
        path.Levels[j] = KVXKeyPathLevel{neighbour, forward ? 0 : n - 1, n};
    }
    return true;
}

bool Step(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path, bool forward,
          int32_t emptyPathCode, int32_t noNeighbourCode) {
    if (path.Count <= 0) RaiseKVX(emptyPathCode, "Index error: invalid position");
    TWalkLimit limit(pm);
    for (int64_t steps = 0;; ++steps) {
        if (limit.Exceeded(steps)) RaiseChainDamaged(path.Levels[path.Count - 1].PageNo);
        if (!StepOnce(pm, keyRef, sessionId, path, forward, noNeighbourCode)) return false;
        // An empty leaf holds no position: step over it.
        if (path.Levels[path.Count - 1].EntryCount > 0) return true;
    }
}

} // namespace

bool BTreeNext(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
               int32_t emptyPathCode, int32_t noNeighbourCode) {
    return Step(pageManager, keyRef, sessionId, path, true, emptyPathCode, noNeighbourCode);
}

bool BTreePrior(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
                int32_t emptyPathCode, int32_t noNeighbourCode) {
    return Step(pageManager, keyRef, sessionId, path, false, emptyPathCode, noNeighbourCode);
}

void BTreeReadEntry(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                    const TKVXKeyPath& path, uint8_t* key, uint8_t* value, int32_t emptyPathCode) {
    if (path.Count <= 0) RaiseKVX(emptyPathCode, "Index error: invalid position");
    const KVXKeyPathLevel& l = path.Levels[path.Count - 1];
    TKVXBTreePagePtr page = TKVXBTreePage::Load(pageManager, keyRef, sessionId, l.PageNo);
    if (l.EntryNo < 0 || l.EntryNo >= page->EntryCount() || !page->IsLeaf())
        RaiseKVX(emptyPathCode, "Index error: invalid position");
    if (key) std::memcpy(key, page->EntryKey(l.EntryNo), page->KeySize());
    if (value) std::memcpy(value, page->EntryValue(l.EntryNo), static_cast<size_t>(page->ValueSize()));
}

int64_t BTreeLeafRank(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                      const TKVXKeyPath& path) {
    if (path.Count <= 0) RaiseKVX(20068, "Index error: invalid position");
    const KVXKeyPathLevel& l = path.Levels[path.Count - 1];
    int64_t rank = static_cast<int64_t>(l.EntryNo) + 1;
    TKVXBTreePagePtr page = TKVXBTreePage::Load(pageManager, keyRef, sessionId, l.PageNo);
    TWalkLimit limit(pageManager);
    for (int64_t visited = 0; page->PrevPageNo() != -1; ++visited) {
        if (limit.Exceeded(visited)) RaiseChainDamaged(page->PageNo());
        TKVXBTreePagePtr prior = page->LoadPage(sessionId, page->PrevPageNo());
        if (!LinksBack(*prior, page->PageNo(), false)) RaiseChainDamaged(prior->PageNo());
        page = std::move(prior);
        rank += page->EntryCount();
    }
    return rank;
}

void BTreeValueAtRank(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId,
                      int32_t rootPageNo, int64_t n, uint8_t* value) {
    if (n < 1) n = 1;
    TKVXKeyPath path;
    {
        TKVXBTreePagePtr root = TKVXBTreePage::Load(pageManager, keyRef, sessionId, rootPageNo);
        if (!root->First(sessionId, path)) RaiseKVX(20074, "Cannot retreive record from empty index");
    }
    TKVXBTreePagePtr page = TKVXBTreePage::Load(pageManager, keyRef, sessionId, path.Levels[path.Count - 1].PageNo);
    int64_t before = 0;
    TWalkLimit limit(pageManager);
    for (int64_t visited = 0;; ++visited) {
        if (limit.Exceeded(visited)) RaiseChainDamaged(page->PageNo());
        const int32_t count = page->EntryCount();
        if (before + count >= n) {
            std::memcpy(value, page->EntryValue(static_cast<int32_t>(n - before - 1)),
                        static_cast<size_t>(page->ValueSize()));
            return;
        }
        before += count;
        if (page->NextPageNo() == -1) RaiseKVX(20075, "Cannot set RecNo greater than RecordCount");
        TKVXBTreePagePtr next = page->LoadPage(sessionId, page->NextPageNo());
        if (!LinksBack(*next, page->PageNo(), true)) RaiseChainDamaged(next->PageNo());
        page = std::move(next);
    }
}
