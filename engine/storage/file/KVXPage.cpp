#include "engine/storage/file/KVXPage.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/file/KVXCommitWrites.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/file/KVXOwnPagePeeks.h"
#include "engine/storage/file/KVXSpillFile.h"
#include "platform/os/ProcessState.h"

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdint>
#include <exception>
#include <type_traits>

// ---------------------------------------------------------------------------------------------
// Page header

KVXPageHeader KVXPageHeader::Decode(const uint8_t* p) {
    KVXPageHeader h;
    std::memcpy(h.Magic, p + MagicOffset, 4);
    h.PageStamp = kvxle::GetI32(p + StampOffset);
    h.PageType = kvxle::GetI16(p + TypeOffset);
    h.NextPage = kvxle::GetI32(p + NextPageOffset);
    h.Checksum = kvxle::GetU32(p + ChecksumOffset);
    h.Reserved18 = p[Reserved18Offset];
    h.Reserved19 = p[Reserved19Offset];
    h.CipherId = p[CipherIdOffset];
    h.Reserved21 = p[Reserved21Offset];
    h.TableId = kvxle::GetI32(p + TableIdOffset);
    h.Reserved26 = kvxle::GetI32(p + Reserved26Offset);
    h.Reserved30 = kvxle::GetI16(p + Reserved30Offset);
    std::memcpy(h.Reserved32, p + Reserved32Offset, Reserved32Size);
    return h;
}

void KVXPageHeader::Encode(uint8_t* p) const {
    std::memcpy(p + MagicOffset, Magic, 4);
    kvxle::PutI32(p + StampOffset, PageStamp);
    kvxle::PutI16(p + TypeOffset, PageType);
    kvxle::PutI32(p + NextPageOffset, NextPage);
    kvxle::PutU32(p + ChecksumOffset, Checksum);
    p[Reserved18Offset] = Reserved18;
    p[Reserved19Offset] = Reserved19;
    p[CipherIdOffset] = CipherId;
    p[Reserved21Offset] = Reserved21;
    kvxle::PutI32(p + TableIdOffset, TableId);
    kvxle::PutI32(p + Reserved26Offset, Reserved26);
    kvxle::PutI16(p + Reserved30Offset, Reserved30);
    std::memcpy(p + Reserved32Offset, Reserved32, Reserved32Size);
}

// ---------------------------------------------------------------------------------------------
// TKVXPage

TKVXPage::TKVXPage(TKVXPageManager* owner) : Owner(owner) {}

TKVXPage::~TKVXPage() {
    if (Buffer && OwnsBuffer) EngineMemoryManager().FreeNoThrow(Buffer);
}

void TKVXPage::InitHeader() {
    if (!Buffer) RaiseKVX(20038, "Invalid page buffer. Buffer is Nil");
    if (HeaderSize() < KVXPageHeader::Size) return;
    KVXPageHeader().Encode(Buffer);
}

void TKVXPage::AllocBuffer() {
    FreeBuffer();
    Buffer = static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(PageSize()));
    BufferSize = PageSize();
    OwnsBuffer = true;
    InitHeader();
}

void TKVXPage::AllocBufferForRead() {
    FreeBuffer();
    Buffer = static_cast<uint8_t*>(EngineMemoryManager().GetMem(PageSize()));
    BufferSize = PageSize();
    OwnsBuffer = true;
}

void TKVXPage::FreeBuffer() {
    if (Buffer && OwnsBuffer) EngineMemoryManager().FreeAndNilMem(Buffer);
    Buffer = nullptr;
    BufferSize = 0;
    OwnsBuffer = true;
    HeaderCheckedFor = nullptr;
}

void TKVXPage::Resize(int32_t newSize) {
    if (!Buffer) RaiseKVX(20038, "Invalid page buffer. Buffer is Nil");
    if (newSize < PageSize()) RaiseKVX(20039, "Invalid page modification");
    if (newSize == BufferSize && OwnsBuffer) return;
    auto& memory = EngineMemoryManager();
    if (OwnsBuffer) {
        memory.ReallocMem(Buffer, newSize, true);
    } else {
        auto* copy = static_cast<uint8_t*>(memory.AllocZeroed(newSize));
        std::memcpy(copy, Buffer, static_cast<size_t>(std::min(BufferSize, newSize)));
        Buffer = copy;
        OwnsBuffer = true;
    }
    BufferSize = newSize;
}

void TKVXPage::RecheckStamp() { Owner->RecheckPageStamp(this); }

void TKVXPage::RaiseNoBuffer() { RaiseKVX(20038, "Invalid page buffer. Buffer is Nil"); }

// ---------------------------------------------------------------------------------------------
// TKVXSortedPageList

int32_t TKVXSortedPageList::SearchPosition(int32_t pageNo) const {
    // Halving without a branch on the comparison (it runs for every page fetch).
    if (count_ == 0) return 0;
    const int32_t* base = keys_.data();
    int32_t n = count_;
    while (n > 1) {
        const int32_t half = n / 2;
        base = base[half] < pageNo ? base + half : base;
        n -= half;
    }
    return static_cast<int32_t>(base - keys_.data()) + (*base < pageNo ? 1 : 0);
}

int32_t TKVXSortedPageList::IndexOf(int32_t pageNo) const {
    int32_t i = SearchPosition(pageNo);
    return i < count_ && keys_[static_cast<size_t>(i)] == pageNo ? i : -1;
}

TKVXPage* TKVXSortedPageList::Find(int32_t pageNo) const {
    int32_t i = IndexOf(pageNo);
    return i < 0 ? nullptr : entries_[static_cast<size_t>(i)].Page;
}

void TKVXSortedPageList::SetCount(int32_t n) {
    // Entries cut off leave the recency order with the list.
    if (n <= 0) {
        ClearRecency();
    } else {
        for (int32_t i = n; i < count_; ++i) Unlink(entries_[static_cast<size_t>(i)]);
    }
    const int32_t oldCount = count_;
    Resize(n);
    // Slots a growth exposes hold no page (and no place in the recency order).
    for (int32_t i = oldCount; i < count_; ++i) entries_[static_cast<size_t>(i)] = Entry{};
}

void TKVXSortedPageList::Unlink(Entry& e) {
    Recent* node = e.Node;
    if (!node) return;
    (node->Prev ? node->Prev->Next : oldest_) = node->Next;
    (node->Next ? node->Next->Prev : newest_) = node->Prev;
    delete node;
    e.Node = nullptr;
}

TKVXSortedPageList::Recent* TKVXSortedPageList::AppendRecent(int64_t tick, int32_t pageNo) {
    Recent* node = new Recent{newest_, nullptr, tick, pageNo};
    (newest_ ? newest_->Next : oldest_) = node;
    newest_ = node;
    return node;
}

void TKVXSortedPageList::ClearRecency() noexcept {
    for (Recent* node = oldest_; node;) {
        Recent* next = node->Next;
        delete node;
        node = next;
    }
    oldest_ = newest_ = nullptr;
    // Slots beyond the count may still name freed nodes: nothing reads them before an add or a
    // growth writes them again.
}

void TKVXSortedPageList::Resize(int32_t n) {
    if (n <= 0) {
        keys_.clear();
        keys_.shrink_to_fit();
        entries_.clear();
        entries_.shrink_to_fit();
        count_ = 0;
        capacity_ = 0;
        return;
    }
    if (n > capacity_) {
        growStep_ = std::min(growStep_ * 2, stepLimit_);
        capacity_ = n < capacity_ + growStep_ ? capacity_ + growStep_ : n;
        keys_.resize(static_cast<size_t>(capacity_));
        entries_.resize(static_cast<size_t>(capacity_));
    } else if (n < count_ && capacity_ - n > shrinkStep_) {
        shrinkStep_ = std::min(shrinkStep_ * 2, stepLimit_);
        capacity_ = n;
        keys_.resize(static_cast<size_t>(capacity_));
        entries_.resize(static_cast<size_t>(capacity_));
        keys_.shrink_to_fit();
        entries_.shrink_to_fit();
    }
    count_ = n;
}

void TKVXSortedPageList::MoveSlots(int32_t to, int32_t from, int32_t n) {
    static_assert(std::is_trivially_copyable_v<Entry>);
    if (n <= 0) return;
    std::memmove(keys_.data() + to, keys_.data() + from, static_cast<size_t>(n) * sizeof(int32_t));
    std::memmove(entries_.data() + to, entries_.data() + from, static_cast<size_t>(n) * sizeof(Entry));
}

void TKVXSortedPageList::Add(TKVXPage* page) {
    int32_t pos = SearchPosition(page->PageNo);
    int32_t oldCount = count_;
    Resize(count_ + 1);
    Recent* node;
    try {
        node = AppendRecent(tick_ + 1, page->PageNo);
    } catch (...) {
        Resize(oldCount);
        throw;
    }
    // One block move instead of an element loop: the list of a long transaction holds thousands.
    MoveSlots(pos + 1, pos, oldCount - pos);
    keys_[static_cast<size_t>(pos)] = page->PageNo;
    ++tick_;
    entries_[static_cast<size_t>(pos)] = Entry{page, node};
}

void TKVXSortedPageList::Delete(int32_t pageNo) {
    if (count_ == 0) RaiseKVX(20165, "TSortedPageList.Delete - no elements in array!");
    int32_t pos = IndexOf(pageNo);
    if (pos < 0)
        RaiseKVX(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", {pageNo, count_});
    Unlink(entries_[static_cast<size_t>(pos)]);
    MoveSlots(pos, pos + 1, count_ - pos - 1);
    Resize(count_ - 1);
}

void TKVXSortedPageList::DeleteFirst(int32_t n) {
    n = std::min(n, count_);
    if (n <= 0) return;
    // Only the recency nodes are looked at: the page objects may be gone already.
    for (int32_t i = 0; i < n; ++i) Unlink(entries_[static_cast<size_t>(i)]);
    MoveSlots(0, n, count_ - n);
    Resize(count_ - n);
}

void TKVXSortedPageList::Touch(TKVXPage* page) {
    int32_t pos = IndexOf(page->PageNo);
    if (pos < 0 || entries_[static_cast<size_t>(pos)].Page != page) RaiseKVX(20167, "Page not found");
    Entry& e = entries_[static_cast<size_t>(pos)];
    Recent* node = e.Node;
    if (!node) {
        e.Node = node = AppendRecent(tick_ + 1, page->PageNo);
    } else if (node != newest_) {
        // The node moves to the newest end: no allocation, no search.
        (node->Prev ? node->Prev->Next : oldest_) = node->Next;
        node->Next->Prev = node->Prev;
        node->Prev = newest_;
        node->Next = nullptr;
        newest_->Next = node;
        newest_ = node;
    }
    node->Tick = ++tick_;
}

TKVXPage* TKVXSortedPageList::LeastRecent() {
    if (count_ == 0 || !oldest_) return nullptr;
    // Ticks are unique, so the oldest one names a single page.
    const Recent& oldest = *oldest_;
    const int32_t pos = IndexOf(oldest.PageNo);
    if (pos < 0) return nullptr;
    rememberedTick_ = oldest.Tick;
    return entries_[static_cast<size_t>(pos)].Page;
}

TKVXPage* TKVXSortedPageList::NextOlder() {
    // Nothing is older than the remembered tick unless some entry's tick lies below it.
    if (!oldest_ || oldest_->Tick >= rememberedTick_) return nullptr;
    for (int32_t i = 0; i < count_; ++i) {
        const Entry& e = entries_[static_cast<size_t>(i)];
        const int64_t tick = e.Node ? e.Node->Tick : 0;
        if (tick < rememberedTick_) {
            rememberedTick_ = tick;
            return e.Page;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// TKVXEvictedPages

void TKVXEvictedPages::SetSize(int32_t count) {
    size_t n = 0;
    if (count > 0)
        for (n = 1; n < static_cast<size_t>(count); n *= 2) {
        }
    ring_.assign(n, kEmpty);
    next_ = 0;
    count_ = 0;
    buckets_.assign(n * 2, 0);
    shift_ = 32;
    for (size_t b = buckets_.size(); b > 1; b /= 2) --shift_;
}

size_t TKVXEvictedPages::Bucket(int32_t pageNo) const {
    const size_t mask = buckets_.size() - 1;
    for (size_t b = Home(pageNo);; b = (b + 1) & mask) {
        const int32_t at = buckets_[b];
        if (at == 0 || ring_[static_cast<size_t>(at - 1)] == pageNo) return b;
    }
}

void TKVXEvictedPages::EmptyBucket(size_t hole) {
    const size_t mask = buckets_.size() - 1;
    buckets_[hole] = 0;
    for (size_t b = (hole + 1) & mask; buckets_[b] != 0; b = (b + 1) & mask) {
        const size_t home = Home(ring_[static_cast<size_t>(buckets_[b] - 1)]);
        // The entry may fill the hole when its home does not lie cyclically in (hole, b].
        if (((b - home) & mask) >= ((b - hole) & mask)) {
            buckets_[hole] = buckets_[b];
            buckets_[b] = 0;
            hole = b;
        }
    }
}

void TKVXEvictedPages::Note(int32_t pageNo) {
    if (ring_.empty() || pageNo < 0) return;
    // Remembered already: it moves to the newest place.
    if (const size_t b = Bucket(pageNo); buckets_[b] != 0) {
        ring_[static_cast<size_t>(buckets_[b] - 1)] = kEmpty;
        EmptyBucket(b);
        --count_;
    }
    // The oldest number goes where the ring is full.
    if (const int32_t oldest = ring_[next_]; oldest != kEmpty) {
        const size_t b = Bucket(oldest);
        ring_[next_] = kEmpty;
        EmptyBucket(b);
        --count_;
    }
    ring_[next_] = pageNo;
    buckets_[Bucket(pageNo)] = static_cast<int32_t>(next_) + 1;
    ++count_;
    next_ = (next_ + 1) & (ring_.size() - 1);
}

bool TKVXEvictedPages::Take(int32_t pageNo) {
    if (ring_.empty() || pageNo < 0) return false;
    const size_t b = Bucket(pageNo);
    if (buckets_[b] == 0) return false;
    ring_[static_cast<size_t>(buckets_[b] - 1)] = kEmpty;
    EmptyBucket(b);
    --count_;
    return true;
}

void TKVXEvictedPages::Clear() {
    std::fill(ring_.begin(), ring_.end(), kEmpty);
    std::fill(buckets_.begin(), buckets_.end(), 0);
    next_ = 0;
    count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// TKVXPageCache

size_t TKVXPageCache::Bucket(int32_t pageNo) const {
    const size_t mask = buckets_.size() - 1;
    size_t b = Home(pageNo);
    for (;;) {
        const int32_t at = buckets_[b];
        if (at == 0 || slots_[static_cast<size_t>(at - 1)].PageNo == pageNo) return b;
        b = (b + 1) & mask;
    }
}


TKVXPage* TKVXPageCache::Find(int32_t pageNo) const {
    const int32_t at = PositionOf(pageNo);
    return at < 0 ? nullptr : slots_[static_cast<size_t>(at)].Page;
}


void TKVXPageCache::Grow() {
    std::vector<int32_t> old = std::move(buckets_);
    buckets_.assign(old.empty() ? 64 : old.size() * 2, 0);
    shift_ = 32;
    for (size_t n = buckets_.size(); n > 1; n /= 2) --shift_;
    for (size_t i = 0; i < slots_.size(); ++i) buckets_[Bucket(slots_[i].PageNo)] = static_cast<int32_t>(i) + 1;
}

// Inline (here only): every touch of a page moves it in the recency order.
inline void TKVXPageCache::Unlink(int32_t position) {
    Slot& s = slots_[static_cast<size_t>(position)];
    // The entries before the newest on probation are on probation too.
    if (position == probationNewest_) probationNewest_ = s.Older;
    (s.Older >= 0 ? slots_[static_cast<size_t>(s.Older)].Newer : oldest_) = s.Newer;
    (s.Newer >= 0 ? slots_[static_cast<size_t>(s.Newer)].Older : newest_) = s.Older;
    s.Older = s.Newer = -1;
}

inline void TKVXPageCache::LinkAfter(int32_t position, int32_t after) {
    Slot& s = slots_[static_cast<size_t>(position)];
    s.Older = after;
    s.Newer = after >= 0 ? slots_[static_cast<size_t>(after)].Newer : oldest_;
    (s.Newer >= 0 ? slots_[static_cast<size_t>(s.Newer)].Older : newest_) = position;
    (after >= 0 ? slots_[static_cast<size_t>(after)].Newer : oldest_) = position;
}

inline void TKVXPageCache::LinkNewest(int32_t position) {
    Slot& s = slots_[static_cast<size_t>(position)];
    s.Older = newest_;
    s.Newer = -1;
    (newest_ >= 0 ? slots_[static_cast<size_t>(newest_)].Newer : oldest_) = position;
    newest_ = position;
    s.Linked = ++linked_;
}

inline void TKVXPageCache::MoveProtectedNewest(int32_t position) {
    // Neither the newest on probation (it is protected) nor the newest: an entry follows it, and
    // the newest is another one.
    Slot& s = slots_[static_cast<size_t>(position)];
    const int32_t older = s.Older;
    const int32_t newer = s.Newer;
    (older >= 0 ? slots_[static_cast<size_t>(older)].Newer : oldest_) = newer;
    slots_[static_cast<size_t>(newer)].Older = older;
    s.Older = newest_;
    s.Newer = -1;
    slots_[static_cast<size_t>(newest_)].Newer = position;
    newest_ = position;
    s.Linked = ++linked_;
}

inline void TKVXPageCache::LinkProbation(int32_t position) {
    LinkAfter(position, probationNewest_);
    probationNewest_ = position;
}

void TKVXPageCache::RelinkByPosition() {
    oldest_ = newest_ = probationNewest_ = -1;
    protectedCount_ = 0;
    parked_ = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].Protected = false;
        slots_[i].Parked = false;
        slots_[i].Stamp = added_;
        LinkProbation(static_cast<int32_t>(i));
    }
}

void TKVXPageCache::DemoteOldestProtected() {
    // It lies right after probation: only the boundary moves.
    const int32_t first = probationNewest_ >= 0 ? slots_[static_cast<size_t>(probationNewest_)].Newer : oldest_;
    Slot& demoted = slots_[static_cast<size_t>(first)];
    demoted.Protected = false;
    demoted.Stamp = added_;
    --protectedCount_;
    probationNewest_ = first;
}

void TKVXPageCache::Add(TKVXPage* page) {
    if ((slots_.size() + 1) * 2 > buckets_.size()) Grow();
    const size_t b = Bucket(page->PageNo);
    if (buckets_[b] != 0) RaiseKVX(20165, "Page is cached twice, PageNo = %d", {page->PageNo});
    Enter(page, b);
}

TKVXPage* TKVXPageCache::Put(TKVXPage* page) {
    if ((slots_.size() + 1) * 2 > buckets_.size()) Grow();
    return Enter(page, Bucket(page->PageNo));
}

// Inline (here only): every page that comes in and every parked page that comes back links so.
inline void TKVXPageCache::LinkEntered(TKVXPage* page, int32_t position, bool returning) {
    page->CacheSlot = position;
    if (returning && protectedCount_ < protectedLimit_) [[unlikely]] {
        EnterProtected(position);
        return;
    }
    LinkProbation(position);
    if (protectedCount_ > 0 && protectedLimit_ > 0) {
        // The least recent protected page follows the new one, the newest on probation.
        const int32_t first = slots_[static_cast<size_t>(position)].Newer;
        const uint32_t stale = remembered_ > 0 && !ForgetsEvictedPages ? staleRemembering_ : stale_;
        if (added_ - slots_[static_cast<size_t>(first)].Stamp > stale) DemoteOldestProtected();
    }
}

TKVXPage* TKVXPageCache::Enter(TKVXPage* page, size_t b) {
    TKVXPage* replaced = nullptr;
    int32_t position = buckets_[b] - 1;
    // A page let go of for room and used again while its number is remembered (see the class).
    bool returning = false;
    if (position < 0) {
        position = static_cast<int32_t>(slots_.size());
        slots_.push_back(Slot{page, page->Buffer, page->PageNo, -1, -1, ++added_, false, false, 0});
        buckets_[b] = position + 1;
        if (countAlso_) ++*countAlso_;
        returning = TakeReturning(page->PageNo);
    } else {
        Slot& slot = slots_[static_cast<size_t>(position)];
        if (slot.Parked) {
            --parked_;
        } else {
            Unlink(position);
            if (slot.Protected) --protectedCount_;
        }
        if (slot.Page != page) replaced = slot.Page;
        slot = Slot{page, page->Buffer, page->PageNo, -1, -1, ++added_, false, false, 0};
    }
    LinkEntered(page, position, returning);
    return replaced;
}

// Inlined into the first change of every cached page (the page manager parks it there).
[[gnu::always_inline]] inline bool TKVXPageCache::Park(TKVXPage* page) {
    int32_t position = page->CacheSlot;
    if (static_cast<size_t>(position) >= slots_.size() || slots_[static_cast<size_t>(position)].Page != page) {
        position = PositionOf(page->PageNo);
        if (position < 0 || slots_[static_cast<size_t>(position)].Page != page) return false;
        page->CacheSlot = position;
    }
    Slot& slot = slots_[static_cast<size_t>(position)];
    if (slot.Parked) return true;
    Unlink(position);
    if (slot.Protected) --protectedCount_;
    slot.Protected = false;
    slot.Parked = true;
    ++parked_;
    return true;
}

bool TKVXPageCache::Unpark(TKVXPage* page) {
    // The slot the page was parked in, mostly where it remembers it (a list of few changed pages
    // keeps no slot of its own in the page). A slot that holds the page under its number is its
    // only entry.
    int32_t position = page->CacheSlot;
    if (static_cast<size_t>(position) >= slots_.size() || slots_[static_cast<size_t>(position)].Page != page ||
        slots_[static_cast<size_t>(position)].PageNo != page->PageNo) {
        position = PositionOf(page->PageNo);
        if (position < 0) return false;
    }
    Slot& slot = slots_[static_cast<size_t>(position)];
    if (slot.Page != page || !slot.Parked) return false;
    // As a new slot of its own: stamped as the newest page added. Its number is not among those
    // remembered as let go of for room (a number is remembered once its page left the cache, and
    // the page came in again since in a new slot, which took it), so it comes in on probation.
    --parked_;
    slot.Parked = false;
    slot.Buffer = page->Buffer;
    slot.Stamp = ++added_;
    LinkEntered(page, position, false);
    return true;
}

void TKVXPageCache::EnterProtected(int32_t position) {
    slots_[static_cast<size_t>(position)].Protected = true;
    ++protectedCount_;
    LinkNewest(position);
    ++PagesProtectedOnReturn;
    // The least recent protected page follows the newest on probation.
    const int32_t first = probationNewest_ >= 0 ? slots_[static_cast<size_t>(probationNewest_)].Newer : oldest_;
    if (added_ - slots_[static_cast<size_t>(first)].Stamp > staleRemembering_) DemoteOldestProtected();
}

void TKVXPageCache::Delete(int32_t pageNo) {
    // One search gives both the entry and its bucket.
    size_t hole = slots_.empty() ? 0 : Bucket(pageNo);
    const int32_t position = slots_.empty() ? -1 : buckets_[hole] - 1;
    if (position < 0)
        RaiseKVX(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", {pageNo, Count()});
    if (slots_[static_cast<size_t>(position)].Parked) {
        --parked_;
    } else {
        Unlink(position);
        if (slots_[static_cast<size_t>(position)].Protected) --protectedCount_;
    }
    if (countAlso_) --*countAlso_;
    // The bucket empties; the entries after it in its run move back where a search finds them
    // (no tombstones).
    const size_t mask = buckets_.size() - 1;
    buckets_[hole] = 0;
    for (size_t b = (hole + 1) & mask; buckets_[b] != 0; b = (b + 1) & mask) {
        const size_t home = Home(slots_[static_cast<size_t>(buckets_[b] - 1)].PageNo);
        // The entry may fill the hole when its home does not lie cyclically in (hole, b].
        if (((b - home) & mask) >= ((b - hole) & mask)) {
            buckets_[hole] = buckets_[b];
            buckets_[b] = 0;
            hole = b;
        }
    }
    // The last slot moves into the gap.
    const int32_t last = static_cast<int32_t>(slots_.size()) - 1;
    if (position != last) {
        Slot moved = slots_[static_cast<size_t>(last)];
        slots_[static_cast<size_t>(position)] = moved;
        buckets_[Bucket(moved.PageNo)] = position + 1;
        // A parked entry has no neighbours to tell.
        if (!moved.Parked) {
            (moved.Older >= 0 ? slots_[static_cast<size_t>(moved.Older)].Newer : oldest_) = position;
            (moved.Newer >= 0 ? slots_[static_cast<size_t>(moved.Newer)].Older : newest_) = position;
            if (probationNewest_ == last) probationNewest_ = position;
        }
    }
    slots_.pop_back();
}

[[gnu::always_inline]] inline void TKVXPageCache::TouchOne(TKVXPage* page) {
    // Every release touches the page it fetched a moment before: its slot is mostly where the
    // page remembers it. A slot that holds the page under its number is its only entry.
    int32_t position = page->CacheSlot;
    if (static_cast<size_t>(position) >= slots_.size() || slots_[static_cast<size_t>(position)].Page != page ||
        slots_[static_cast<size_t>(position)].PageNo != page->PageNo) {
        position = PositionOf(page->PageNo);
        if (position < 0 || slots_[static_cast<size_t>(position)].Page != page) RaiseKVX(20167, "Page not found");
        page->CacheSlot = position;
    }
    Slot& slot = slots_[static_cast<size_t>(position)];
    slot.Buffer = page->Buffer;
    if (slot.Protected) {
        slot.Stamp = added_;
        // Among the newest protected pages (the newest one too): it stays (see the class).
        if (linked_ - slot.Linked < keptInPlace_ && !MovesEveryTouchedPage) return;
        if (position == newest_) return;
        MoveProtectedNewest(position);
        return;
    }
    // On probation: a touch soon after the page came in belongs to the use that brought it
    // (an operation fetches its pages more than once) and only refreshes it there.
    if (protectedLimit_ <= 0 || added_ - slot.Stamp < correlated_) {
        if (position == probationNewest_) return;
        Unlink(position);
        LinkProbation(position);
        return;
    }
    Unlink(position);
    slot.Protected = true;
    slot.Stamp = added_;
    ++protectedCount_;
    LinkNewest(position);
    if (protectedCount_ > protectedLimit_) DemoteOldestProtected();
}

void TKVXPageCache::Touch(TKVXPage* page) { TouchOne(page); }

[[gnu::always_inline]] inline void TKVXPageCache::TouchAll(TKVXPage* const* pages, int32_t count) {
    for (int32_t i = 0; i < count; ++i) TouchOne(pages[i]);
}

TKVXPage* TKVXPageCache::Oldest() const { return oldest_ < 0 ? nullptr : slots_[static_cast<size_t>(oldest_)].Page; }

TKVXPage* TKVXPageCache::Newer(const TKVXPage* page) const {
    const int32_t position = PositionOf(page->PageNo);
    if (position < 0) return nullptr;
    const int32_t newer = slots_[static_cast<size_t>(position)].Newer;
    return newer < 0 ? nullptr : slots_[static_cast<size_t>(newer)].Page;
}

void TKVXPageCache::ZeroBuckets() {
    // The table keeps the size of its largest use (a big transaction's dirty pages): emptying
    // all of it for a few entries would cost every later commit as much as that one.
    if (slots_.size() * 8 >= buckets_.size()) {
        std::fill(buckets_.begin(), buckets_.end(), 0);
        return;
    }
    // Each entry lies in the run that starts at its home; entries already emptied may be in
    // the way, so the walk looks for its own position rather than for an empty bucket.
    const size_t mask = buckets_.size() - 1;
    for (size_t i = 0; i < slots_.size(); ++i) {
        const int32_t want = static_cast<int32_t>(i) + 1;
        size_t b = Home(slots_[i].PageNo);
        while (buckets_[b] != want) b = (b + 1) & mask;
        buckets_[b] = 0;
    }
}

void TKVXPageCache::Clear() {
    if (slots_.empty()) return;
    if (countAlso_) *countAlso_ -= Count();
    ZeroBuckets();
    slots_.clear();
    oldest_ = newest_ = probationNewest_ = -1;
    protectedCount_ = 0;
    parked_ = 0;
}

void TKVXPageCache::SortByPageNo() {
    ZeroBuckets();
    std::sort(slots_.begin(), slots_.end(), [](const Slot& a, const Slot& b) { return a.PageNo < b.PageNo; });
    for (size_t i = 0; i < slots_.size(); ++i) buckets_[Bucket(slots_[i].PageNo)] = static_cast<int32_t>(i) + 1;
    RelinkByPosition();
}

void TKVXPageCache::DeleteFirst(int32_t n) {
    n = std::min(n, Count());
    if (n <= 0) return;
    // Only the numbers are looked at: the page objects may be gone already.
    if (countAlso_) *countAlso_ -= n;
    ZeroBuckets();
    slots_.erase(slots_.begin(), slots_.begin() + n);
    for (size_t i = 0; i < slots_.size(); ++i) buckets_[Bucket(slots_[i].PageNo)] = static_cast<int32_t>(i) + 1;
    RelinkByPosition();
}

// ---------------------------------------------------------------------------------------------
// TKVXChangedPages

void TKVXChangedPages::Add(TKVXPage* page) {
    if (spread_ || few_ == kFew || !KeepsFewPagesFlat) {
        PutWide(page, true);
        return;
    }
    if (FewPosition(page->PageNo) >= 0) RaiseKVX(20165, "Page is cached twice, PageNo = %d", {page->PageNo});
    Append(page);
}

TKVXPage* TKVXChangedPages::PutWide(TKVXPage* page, bool adding) {
    if (!spread_) Spread();
    if (adding) {
        wide_.Add(page);
        return nullptr;
    }
    return wide_.Put(page);
}

void TKVXChangedPages::Spread() {
    // The table counts them again as they come in.
    if (countAlso_) *countAlso_ -= few_;
    try {
        // In position order, each keeping its position; then touched from the least recent on,
        // which leaves the recency order as it was.
        for (int32_t i = 0; i < few_; ++i) wide_.Add(pages_[i]);
        int32_t byAge[kFew];
        for (int32_t i = 0; i < few_; ++i) byAge[i] = i;
        std::sort(byAge, byAge + few_, [this](int32_t a, int32_t b) { return ticks_[a] < ticks_[b]; });
        for (int32_t i = 0; i < few_; ++i) wide_.Touch(pages_[byAge[i]]);
    } catch (...) {
        wide_.Clear();
        if (countAlso_) *countAlso_ += few_;
        throw;
    }
    spread_ = true;
    few_ = 0;
    filter_ = 0;    ++Spreads;
}

void TKVXChangedPages::Delete(int32_t pageNo) {
    if (spread_) {
        wide_.Delete(pageNo);
        return;
    }
    const int32_t at = FewPosition(pageNo);
    if (at < 0)
        RaiseKVX(20166, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d", {pageNo, Count()});
    // The last position moves into the gap, as in the table.
    const int32_t last = --few_;
    keys_[at] = keys_[last];
    pages_[at] = pages_[last];
    buffers_[at] = buffers_[last];
    ticks_[at] = ticks_[last];
    filter_ = 0;
    for (int32_t i = 0; i < few_; ++i) filter_ |= FilterBit(keys_[i]);
    if (countAlso_) --*countAlso_;
}

void TKVXChangedPages::Touch(TKVXPage* page) {
    if (spread_) {
        wide_.Touch(page);
        return;
    }
    const int32_t at = FewPosition(page->PageNo);
    if (at < 0 || pages_[at] != page) RaiseKVX(20167, "Page not found");
    buffers_[at] = page->Buffer;
    ticks_[at] = ++tick_;
}

TKVXPage* TKVXChangedPages::Oldest() const {
    if (spread_) return wide_.Oldest();
    int32_t oldest = -1;
    for (int32_t i = 0; i < few_; ++i)
        if (oldest < 0 || ticks_[i] < ticks_[oldest]) oldest = i;
    return oldest < 0 ? nullptr : pages_[oldest];
}

TKVXPage* TKVXChangedPages::Newer(const TKVXPage* page) const {
    if (spread_) return wide_.Newer(page);
    const int32_t at = FewPosition(page->PageNo);
    if (at < 0) return nullptr;
    int32_t newer = -1;
    for (int32_t i = 0; i < few_; ++i)
        if (ticks_[i] > ticks_[at] && (newer < 0 || ticks_[i] < ticks_[newer])) newer = i;
    return newer < 0 ? nullptr : pages_[newer];
}

void TKVXChangedPages::Clear() {
    if (spread_) {
        wide_.Clear();
        spread_ = false;
    } else if (countAlso_) {
        *countAlso_ -= few_;
    }
    few_ = 0;
    tick_ = 0;
    filter_ = 0;
}

void TKVXChangedPages::SortByPageNo() {
    if (spread_) {
        wide_.SortByPageNo();
        return;
    }
    // Insertion sort of a few entries; the recency order then follows the positions.
    for (int32_t i = 1; i < few_; ++i) {
        const int32_t key = keys_[i];
        TKVXPage* const page = pages_[i];
        const uint8_t* const buffer = buffers_[i];
        int32_t j = i;
        for (; j > 0 && keys_[j - 1] > key; --j) {
            keys_[j] = keys_[j - 1];
            pages_[j] = pages_[j - 1];
            buffers_[j] = buffers_[j - 1];
        }
        keys_[j] = key;
        pages_[j] = page;
        buffers_[j] = buffer;
    }
    for (int32_t i = 0; i < few_; ++i) ticks_[i] = static_cast<uint64_t>(i) + 1;
    tick_ = static_cast<uint64_t>(few_);
}

// ---------------------------------------------------------------------------------------------
// TKVXPageManager

namespace {

// Clean pages a page manager with a dirty-page budget keeps however many changed pages its
// sessions hold.
constexpr int32_t kMinCleanPages = 64;

// How many clean pages the cache keeps after a release. A page manager with a dirty-page budget
// (a database file's) counts its sessions' changed pages in memory against the cache's
// capacity: the pages in memory stay within the capacity in all (with kMinCleanPages clean ones
// at least), and a large transaction uses the room the clean pages leave. Others keep their
// capacity of clean pages. The room is compared with the cache's entries, which count its parked
// pages too: it holds them beside the clean pages' room.
// Inline: every end of peeks asks it.
[[gnu::always_inline]] inline int32_t CleanPageRoom(const TKVXPageManager& pm) {
    const int32_t parked = pm.CachedPages.ParkedCount();
    if (pm.DirtyPageBudget <= 0 || TKVXDiskPageManager::UnboundedPageMemory) return pm.CacheCapacity + parked;
    int32_t dirty = pm.ChangedPagesInMemory();
    if (TKVXPageManager::CountsChangedPagesEachAsk) {
        dirty = 0;
        for (const auto& entry : pm.SessionPages) dirty += entry->DirtyPages.Count();
    }
    return std::max(pm.CacheCapacity - dirty, std::min(pm.CacheCapacity, kMinCleanPages)) + parked;
}

} // namespace

TKVXPageManager::TKVXPageManager() {
    int64_t available = EngineMemoryManager().AvailableMemory() / 65536;
    CacheCapacity = static_cast<int32_t>(std::min<int64_t>(1000, std::max<int64_t>(available, 0)));
}

TKVXPageManager::~TKVXPageManager() {
    FreeAllPages();
    FreeSpareBuffers();
}

void TKVXPageManager::FreeSpareBuffers() noexcept {
    for (uint8_t* buffer : spareBuffers_) EngineMemoryManager().FreeNoThrow(buffer);
    spareBuffers_.clear();
}

void TKVXPageManager::RecyclePage(TKVXPage* page) noexcept {
    if (page->Buffer && page->OwnsBuffer && page->BufferSize == PageSize && PageSize > 0) {
        if (spareBufferSize_ != PageSize) {
            FreeSpareBuffers();
            spareBufferSize_ = PageSize;
        }
        // Only in the room the pages in memory leave under the cache's capacity: beside a full
        // cache a spare would sit idle above the page budget, and the arena hands a freed block
        // to the next read as well.
        const size_t inMemory = static_cast<size_t>(CleanCachedCount()) +
                                static_cast<size_t>(ChangedPagesInMemory()) + spareBuffers_.size();
        if (spareBuffers_.size() < kMaxSpareBuffers && inMemory < static_cast<size_t>(std::max(CacheCapacity, 0))) {
            try {
                spareBuffers_.push_back(page->Buffer);
                page->Buffer = nullptr;
                page->BufferSize = 0;
            } catch (...) {
                // No room to keep it: it goes with the page.
            }
        }
    }
    DeleteSettledPage(page);
}

void TKVXPageManager::FreeAllPages() noexcept {
    // Uncommitted pages are discarded: a destructor must not raise. Callers that need the
    // check call CheckNoUncommittedPages before they let the page manager go. The clean pages go
    // first: a parked page is a session's changed one, which goes with its list.
    for (int32_t i = 0; i < CachedPages.Count(); ++i)
        if (TKVXPage* page = CachedPages.Items(i); page->List == &CachedPages) delete page;
    CachedPages.Clear();
    for (auto& entry : SessionPages) {
        for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) delete entry->DirtyPages.Items(i);
        entry->DirtyPages.Clear();
        entry->SpilledPages.clear();
        ForgetSpillRounds(*entry);
        entry->Deferred.clear();
    }
    lastSession_ = nullptr;
    SessionPages.clear();
    changedPagesInMemory_ = 0;
    spill_.reset();
    ForgetRoundBytes();
}

void TKVXPageManager::CheckNoUncommittedPages() const {
    for (const auto& entry : SessionPages)
        if (entry->DirtyPages.Count() > 0 || !entry->SpilledPages.empty()) RaiseKVX(20097, "Cannot free not commited pages");
}

int32_t TKVXPageManager::PageCount() { return FPageCount; }
void TKVXPageManager::LoadFromStream(TKVXStream&) {}
void TKVXPageManager::SaveToStream(TKVXStream&) {}
void TKVXPageManager::RecheckPageStamp(TKVXPage*) {}

TKVXPageManager::TSessionPages* TKVXPageManager::SearchSession(int32_t sessionId) const {
    for (const auto& entry : SessionPages)
        if (entry->SessionId == sessionId) return lastSession_ = entry.get();
    return nullptr;
}

TKVXPageManager::TSessionPages* TKVXPageManager::AddSession(int32_t sessionId) {
    if (TSessionPages* found = SearchSession(sessionId)) return found;
    auto entry = std::make_unique<TSessionPages>();
    entry->SessionId = sessionId;
    entry->DirtyPages.CountAlsoIn(&changedPagesInMemory_);
    SessionPages.push_back(std::move(entry));
    return SessionPages.back().get();
}

void TKVXPageManager::DeferChanges(int32_t sessionId, TKVXDeferredPageChanges* owner) {
    std::vector<TKVXDeferredPageChanges*>& owners = SessionEntry(sessionId)->Deferred;
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) owners.push_back(owner);
}

void TKVXPageManager::ForgetDeferredChanges(TKVXDeferredPageChanges* owner) noexcept {
    for (auto& entry : SessionPages) std::erase(entry->Deferred, owner);
}

void TKVXPageManager::MakeDeferredChanges(int32_t sessionId) {
    TSessionPages* entry = FindSession(sessionId);
    if (!entry) return;
    // An owner leaves the list once its changes are made; one that fails stays listed, for the
    // next commit or the rollback.
    while (!entry->Deferred.empty()) {
        TKVXDeferredPageChanges* owner = entry->Deferred.front();
        owner->MakeDeferredChanges(sessionId);
        std::erase(entry->Deferred, owner);
    }
}

int32_t TKVXPageManager::SpilledPageCount(int32_t sessionId) const {
    TSessionPages* entry = FindSession(sessionId);
    return entry ? static_cast<int32_t>(entry->SpilledPages.size()) : 0;
}

void TKVXPageManager::SealSpilledData(uint8_t*, int32_t) {}
void TKVXPageManager::OpenSpilledData(uint8_t*, int32_t) {}

// Most pages one spill or commit step moves through the spill file in one batch.
constexpr int32_t kSpillBatchPages = 32;

void TKVXPageManager::SpillDirtyPages(TSessionPages& entry) {
    // Down to three quarters of the budget at once, so that spilling runs once in many
    // releases and writes its pages in a few large writes.
    const int32_t target = DirtyPageBudget - DirtyPageBudget / 4;
    if (!spill_) spill_ = std::make_unique<TKVXSpillFile>(PageSize);
    std::vector<TKVXPage*> victims;
    int32_t left = entry.DirtyPages.Count();
    for (TKVXPage* victim = entry.DirtyPages.Oldest(); victim && left > target; victim = entry.DirtyPages.Newer(victim)) {
        if (victim->RefCount == 0 && victim->Dirty) {
            victims.push_back(victim);
            --left;
        }
    }
    // In page order, so that the slots of neighbouring pages are neighbours too and a commit
    // reads them back in runs.
    std::sort(victims.begin(), victims.end(), [](const TKVXPage* a, const TKVXPage* b) { return a->PageNo < b->PageNo; });
    const size_t size = static_cast<size_t>(PageSize);
    std::vector<uint8_t> sealed(size * static_cast<size_t>(std::min<size_t>(victims.size(), kSpillBatchPages)));
    int64_t slots[kSpillBatchPages];
    const uint64_t round = ++spillRounds_;
    // Remembering the round only spares later reads: without room for it, its pages come back
    // one read each.
    TSpillRound* remembered = nullptr;
    try {
        const size_t limit = static_cast<size_t>(kRememberedSpillPages) * static_cast<size_t>(DirtyPageBudget);
        while (!entry.SpillRounds.empty() && entry.SpillRoundPages + victims.size() > limit) {
            entry.SpillRoundPages -= entry.SpillRounds.front().Pages.size();
            entry.SpillRounds.pop_front();
        }
        entry.SpillRounds.push_back(TSpillRound{round, {}});
        remembered = &entry.SpillRounds.back();
        remembered->Pages.reserve(victims.size());
    } catch (...) {
        remembered = nullptr;
    }
    for (size_t first = 0; first < victims.size(); first += kSpillBatchPages) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(kSpillBatchPages, victims.size() - first));
        for (int32_t i = 0; i < n; ++i) {
            uint8_t* bytes = sealed.data() + size * static_cast<size_t>(i);
            std::memcpy(bytes, victims[first + static_cast<size_t>(i)]->Buffer, size);
            SealSpilledData(bytes + PageHeaderSize, PageSize - PageHeaderSize);
        }
        // A page leaves memory only once its copy is written.
        spill_->WritePages(sealed.data(), n, slots);
        for (int32_t i = 0; i < n; ++i) {
            TKVXPage* victim = victims[first + static_cast<size_t>(i)];
            entry.SpilledPages[victim->PageNo] = TSpilledPage{slots[i], victim->Encryptable, round};
            if (remembered) {
                remembered->Pages.push_back(victim->PageNo);
                ++entry.SpillRoundPages;
            }
            entry.DirtyPages.Delete(victim->PageNo);
            UnparkChanged(victim);
            RecyclePage(victim);
        }
    }
}

std::unique_ptr<TKVXPage> TKVXPageManager::LoadSpilled(int32_t pageNo, const TSpilledPage& spilled,
                                                       const uint8_t* bytes) {
    auto page = std::make_unique<TKVXPage>(this);
    page->PageNo = pageNo;
    page->AllocBufferForRead();
    if (bytes)
        std::memcpy(page->Buffer, bytes, PageSize);
    else
        spill_->Read(spilled.Slot, page->Buffer);
    OpenSpilledData(page->Buffer + PageHeaderSize, PageSize - PageHeaderSize);
    page->Encryptable = spilled.Encryptable;
    page->Dirty = true;
    return page;
}

TKVXPage* TKVXPageManager::Unspill(TSessionPages& entry, int32_t pageNo) {
    auto found = entry.SpilledPages.find(pageNo);
    if (found == entry.SpilledPages.end()) return nullptr;
    const TSpilledPage& spilled = found->second;
    const uint8_t* bytes = RoundBytes(spilled.Round, spilled.Slot);
    if (!bytes && spilled.Round == entry.LastUnspilledRound && !UnspillsOnePageAtATime &&
        ReadRound(entry, spilled.Round, spilled.Slot))
        bytes = RoundBytes(spilled.Round, spilled.Slot);
    entry.LastUnspilledRound = spilled.Round;
    if (bytes) ++PagesTakenBackFromRound;
    std::unique_ptr<TKVXPage> page = LoadSpilled(pageNo, spilled, bytes);
    page->SessionId = entry.SessionId;
    page->List = &entry.DirtyPages;
    entry.DirtyPages.Add(page.get());
    spill_->Free(found->second.Slot);
    entry.SpilledPages.erase(found);
    return page.release();
}

const uint8_t* TKVXPageManager::RoundBytes(uint64_t round, int64_t slot) const {
    if (round != roundRead_ || roundRead_ == 0) return nullptr;
    auto at = std::lower_bound(roundSlots_.begin(), roundSlots_.end(), slot);
    if (at == roundSlots_.end() || *at != slot) return nullptr;
    return roundBytes_.data() + static_cast<size_t>(at - roundSlots_.begin()) * static_cast<size_t>(PageSize);
}

void TKVXPageManager::ForgetRoundBytes() noexcept {
    roundRead_ = 0;
    roundSlots_.clear();
    // The bytes go: a quarter of the budget is not kept idle between transactions.
    std::vector<uint8_t>().swap(roundBytes_);
}

bool TKVXPageManager::ReadRound(TSessionPages& entry, uint64_t round, int64_t slot) {
    // At most a quarter of the budget, as much as a spill writes out at once.
    const size_t most = static_cast<size_t>(DirtyPageBudget / 4);
    if (most < 2) return false;
    auto remembered = std::find_if(entry.SpillRounds.begin(), entry.SpillRounds.end(),
                                   [&](const TSpillRound& r) { return r.Id == round; });
    if (remembered == entry.SpillRounds.end()) return false;
    ForgetRoundBytes();
    try {
        for (int32_t pageNo : remembered->Pages) {
            auto it = entry.SpilledPages.find(pageNo);
            if (it != entry.SpilledPages.end() && it->second.Round == round) roundSlots_.push_back(it->second.Slot);
        }
        if (roundSlots_.size() < 2) {
            roundSlots_.clear();
            return false;
        }
        std::sort(roundSlots_.begin(), roundSlots_.end());
        if (roundSlots_.size() > most) {
            // The slots nearest the one asked for, from it on first.
            const size_t asked = static_cast<size_t>(
                std::lower_bound(roundSlots_.begin(), roundSlots_.end(), slot) - roundSlots_.begin());
            const size_t first = std::min(asked, roundSlots_.size() - most);
            roundSlots_.erase(roundSlots_.begin() + static_cast<std::ptrdiff_t>(first + most), roundSlots_.end());
            roundSlots_.erase(roundSlots_.begin(), roundSlots_.begin() + static_cast<std::ptrdiff_t>(first));
        }
        const size_t size = static_cast<size_t>(PageSize);
        roundBytes_.resize(size * roundSlots_.size());
        // Slots that follow one another come in one read.
        for (size_t k = 0; k < roundSlots_.size();) {
            size_t m = 1;
            while (k + m < roundSlots_.size() && roundSlots_[k + m] == roundSlots_[k] + static_cast<int64_t>(m)) ++m;
            spill_->ReadPages(roundSlots_[k], static_cast<int32_t>(m), roundBytes_.data() + size * k);
            k += m;
        }
    } catch (...) {
        // The round's bytes only spare reads: the page is read alone.
        ForgetRoundBytes();
        return false;
    }
    roundRead_ = round;
    return true;
}

void TKVXPageManager::DropSpilled(TSessionPages& entry, int32_t pageNo) noexcept {
    if (entry.SpilledPages.empty()) return;
    auto found = entry.SpilledPages.find(pageNo);
    if (found == entry.SpilledPages.end()) return;
    spill_->Free(found->second.Slot);
    entry.SpilledPages.erase(found);
}

void TKVXPageManager::DropAllSpilled(TSessionPages& entry) noexcept {
    for (const auto& [pageNo, spilled] : entry.SpilledPages) spill_->Free(spilled.Slot);
    entry.SpilledPages.clear();
    ForgetSpillRounds(entry);
    ForgetRoundBytes();
}

void TKVXPageManager::FreePageObject(TKVXPage* page) {
    if (page->RefCount > 0) {
        page->List = nullptr; // goes at its last release
        return;
    }
    delete page;
}

std::unique_ptr<TKVXPage> TKVXPageManager::SparePageObject() {
    // A full cache gives up its least recent page at the next release anyway: when nobody holds
    // it and it is unchanged, its object and buffers serve the page about to be read, instead of
    // being freed after the read has allocated new ones. A read replaces every byte of both.
    if (CacheCapacity > 0 && CleanCachedCount() >= CacheCapacity) {
        TKVXPage* oldest = CachedPages.Oldest();
        if (oldest && oldest->RefCount == 0 && !oldest->Dirty && oldest->OwnsBuffer && oldest->Buffer &&
            oldest->BufferSize == PageSize) {
            CachedPages.Delete(oldest->PageNo);
            CachedPages.NoteEvicted(oldest->PageNo);
            std::unique_ptr<TKVXPage> reused(oldest);
            reused->PageNo = -1;
            reused->List = nullptr;
            reused->SessionId = -1;
            reused->Encryptable = true;
            reused->WrittenOnce = false;
            // Listed with the commit that wrote the page it was, not with any for the next one:
            // a commit's write of it must ask the journal.
            reused->ListedInCommit = 0;
            reused->HeaderCheckedFor = nullptr;
            reused->StoredInBuffer = false;
            // A copy the page it was kept goes: the next page's would be taken without its number
            // (see copyOrder_).
            if (TKVXCommitWrites::MoveOldestCopy) reused->StoredBytes.reset();
            reused->StoredCopyUsed = false;
            // Whatever was known current of the page it was is not known of the next one.
            reused->TrustedIn = 0;
            reused->CurrentIn = 0;
            return reused;
        }
    }
    auto fresh = std::make_unique<TKVXPage>(this);
    if (!spareBuffers_.empty() && spareBufferSize_ == PageSize) {
        // A read replaces every byte of it, as of a victim's buffer.
        fresh->Buffer = spareBuffers_.back();
        fresh->BufferSize = PageSize;
        fresh->OwnsBuffer = true;
        spareBuffers_.pop_back();
    }
    return fresh;
}

void TKVXPageManager::DropCachedPages() noexcept {
    for (int32_t i = 0; i < CachedPages.Count(); ++i) {
        TKVXPage* page = CachedPages.Items(i);
        // A parked page stays among its session's changed pages.
        if (page->List != &CachedPages) continue;
        if (page->RefCount > 0)
            page->List = nullptr;
        else
            delete page;
    }
    CachedPages.Clear();
}

void TKVXPageManager::EvictFromCache(int32_t pageNo) {
    TKVXPage* cached = CachedPages.Find(pageNo);
    if (!cached) return;
    CachedPages.Delete(pageNo);
    if (cached->List == &CachedPages) FreePageObject(cached);
}

TKVXPage* TKVXPageManager::NewPage(int32_t sessionId, KVXPageType pageType) {
    TSessionPages* entry = SessionEntry(sessionId);
    auto page = std::make_unique<TKVXPage>(this);
    // The page manager may hand out numbers it keeps for the session's transaction.
    page->SessionId = sessionId;
    AllocatePageNo(page.get());
    if (page->PageNo == -1) RaiseKVX(20064, "Invalid page number");
    if (!page->Buffer) page->AllocBuffer();
    page->RefCount = 1;
    ++entry->HeldPages;
    page->Dirty = true;
    if (PageHeaderSize > 0) {
        page->SetPageType(pageType);
        page->SetPageStamp(static_cast<int32_t>(os::ProcessState::Current().Random(kKVXNewPageStampBound)));
    }
    page->List = &entry->DirtyPages;
    page->SessionId = sessionId;
    EvictFromCache(page->PageNo);
    if (TKVXPage* stale = entry->DirtyPages.Find(page->PageNo)) {
        // A page number freed and handed out again within one session: the old copy is dead.
        entry->DirtyPages.Delete(stale->PageNo);
        FreePageObject(stale);
    }
    DropSpilled(*entry, page->PageNo);
    entry->DirtyPages.Add(page.get());
    entry->NewPages.Append(page->PageNo);
    return page.release();
}

void TKVXPageManager::NewPages(int32_t sessionId, KVXPageType pageType, int32_t count, TKVXPage** pages) {
    int32_t taken = 0;
    try {
        for (; taken < count; ++taken) pages[taken] = NewPage(sessionId, pageType);
    } catch (...) {
        for (int32_t i = 0; i < taken; ++i) {
            const int32_t pageNo = pages[i]->PageNo;
            try {
                ReleasePage(pages[i]);
                MarkPageFreed(sessionId, pageNo);
            } catch (...) {
            }
            pages[i] = nullptr;
        }
        throw;
    }
}

TKVXPage* TKVXPageManager::GetPage(int32_t sessionId, int32_t pageNo, KVXPageType pageType) {
    return FetchPage(sessionId, pageNo, pageType, true);
}

TKVXPage* TKVXPageManager::FetchPage(int32_t sessionId, int32_t pageNo, KVXPageType pageType, bool checkStamp) {
    if (sessionId == -1) RaiseKVX(20186, "Invalid Session ID");
    TSessionPages* entry = SessionEntry(sessionId);
    // A session without changes (every look-up) has no dirty page to search.
    TKVXPage* page = entry->DirtyPages.Count() > 0 ? entry->DirtyPages.FindToUse(pageNo) : nullptr;
    if (!page && !entry->SpilledPages.empty()) page = Unspill(*entry, pageNo);
    if (!page) {
        page = CachedPages.FindToUse(pageNo);
        if (page && page->List != &CachedPages) [[unlikely]] {
            // Another session's changed page parked there: it leaves the cache, and the page is
            // read as one absent from it.
            CachedPages.Delete(pageNo);
            page = nullptr;
        }
        if (page) {
            if (page->RefCount > 0 && page->SessionId != sessionId)
                RaiseKVX(20090, "Page is used by other session");
            // A page changed by its holder and not yet released keeps its changes.
            if (checkStamp && !page->Dirty) RecheckOrEvict(page);
            page->List = &CachedPages;
        } else {
            std::unique_ptr<TKVXPage> fresh = SparePageObject();
            fresh->PageNo = pageNo;
            fresh->SessionId = sessionId;
            bool ok = ReadPage(fresh.get());
            if (!ok) RaiseKVX(20291, "Cannot read page. PageNo: %d", {pageNo});
            page = CacheReadPage(std::move(fresh), pageType);
        }
    }
    if (page->RefCount > 0 && page->SessionId != sessionId) RaiseKVX(20090, "Page is used by other session");
    page->SessionId = sessionId;
    if (page->RefCount++ == 0) ++entry->HeldPages;
    return page;
}

TKVXPage* TKVXPageManager::CacheReadPage(std::unique_ptr<TKVXPage> fresh, KVXPageType pageType) {
    if (PageHeaderSize > 0 && pageType != KVXPageType::Any && fresh->PageType() != static_cast<int16_t>(pageType))
        RaiseKVX(20153, "Invalid page type. Possibly data is corrupted. Expected type %d, but found %d",
                 {static_cast<int>(pageType), static_cast<int>(fresh->PageType())});
    // Cached only once it was read and checked, so a failed read leaves nothing behind.
    TKVXPage* page = fresh.release();
    page->List = &CachedPages;
    DropParked(page->PageNo);
    CachedPages.Add(page);
    return page;
}

bool TKVXPageManager::InAnyList(TSessionPages& entry, int32_t pageNo) const {
    return entry.DirtyPages.Find(pageNo) || entry.SpilledPages.count(pageNo) != 0 || CleanCached(pageNo);
}

bool TKVXPageManager::ReadPages(TKVXPage* const* pages, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (!ReadPage(pages[i])) return false;
    return true;
}

void TKVXPageManager::GetPages(int32_t sessionId, const int32_t* pageNos, int32_t count, KVXPageType pageType,
                               TKVXPage** pages) {
    if (sessionId == -1) RaiseKVX(20186, "Invalid Session ID");
    int32_t held = 0;
    try {
        while (held < count) {
            // The run of pages from here that a fetch would read: absent from every list, with
            // numbers that follow each other.
            TSessionPages* entry = SessionEntry(sessionId);
            int32_t run = 0;
            while (held + run < count && run < kMaxReadRun &&
                   (run == 0 || pageNos[held + run] == pageNos[held + run - 1] + 1) &&
                   !InAnyList(*entry, pageNos[held + run]))
                ++run;
            if (run < 2) {
                pages[held] = GetPage(sessionId, pageNos[held], pageType);
                ++held;
                continue;
            }
            std::unique_ptr<TKVXPage> fresh[kMaxReadRun];
            TKVXPage* reading[kMaxReadRun];
            for (int32_t i = 0; i < run; ++i) {
                fresh[i] = SparePageObject();
                fresh[i]->PageNo = pageNos[held + i];
                fresh[i]->SessionId = sessionId;
                reading[i] = fresh[i].get();
            }
            if (!ReadPages(reading, run)) {
                // The storage refused the run: each page is fetched alone, so that the error
                // names the page that cannot be read.
                for (int32_t i = 0; i < run; ++i) fresh[i].reset();
                pages[held] = GetPage(sessionId, pageNos[held], pageType);
                ++held;
                continue;
            }
            // In page order, as one fetch after the other would check and hold them.
            for (int32_t i = 0; i < run; ++i) {
                TKVXPage* page = CacheReadPage(std::move(fresh[i]), pageType);
                page->RefCount = 1;
                ++entry->HeldPages;
                pages[held++] = page;
            }
        }
    } catch (...) {
        for (int32_t i = 0; i < held; ++i) ReleasePage(pages[i]);
        throw;
    }
}

// Inlined into the release of every page, which it is a step of.
[[gnu::always_inline]] inline void TKVXPageManager::MoveToChanged(TSessionPages& entry, TKVXPage* page) {
    // It stays parked in the cache, where its commit finds it again (see ParksChangedPages).
    if (!ParksChangedPages || !CachedPages.Park(page)) CachedPages.Delete(page->PageNo);
    // It takes the place of an older copy among the session's changed pages, if there is one,
    // in one search.
    if (!entry.SpilledPages.empty()) DropSpilled(entry, page->PageNo);
    TKVXPage* other = entry.DirtyPages.Put(page);
    page->List = &entry.DirtyPages;
    if (other) {
        UnparkChanged(other);
        FreePageObject(other);
    }
}

// Inlined into the release of every changed page, which it is a step of (it only checks and
// marks, but where a spill is due).
[[gnu::always_inline]] inline void TKVXPageManager::ReleasedDirty(TSessionPages& entry, TKVXPage* page) {
    // A big transaction keeps the page without the copy of its stored bytes: the copy only
    // spares the commit's journal one read of the page, and it would double the memory of
    // every changed page that was read from storage. Small transactions, which change the same
    // pages again and again, keep it.
    if (!TKVXCommitWrites::FewChangedPages(DirtyPageBudget, entry.DirtyPages.Count())) page->StoredBytes.reset();
    // Changed: the buffer is no longer what the storage holds.
    page->StoredInBuffer = false;
    if (DirtyPageBudget <= 0 || entry.DirtyPages.Count() <= DirtyPageBudget || spillRefused_) return;
    try {
        SpillDirtyPages(entry);
    } catch (...) {
        // Spilling only saves memory: when the temporary folder refuses, the pages stay in
        // memory (a page leaves it only once its copy is written), and releasing a page never
        // fails for it. No more tries until the next commit or rollback.
        spillRefused_ = true;
    }
}

void TKVXPageManager::ReleasePage(TKVXPage* page) {
    if (!page) return;
    if (--page->RefCount > 0) return;
    // The holder's entry, found once for the count and for a page among its changed ones.
    TSessionPages* holder = nullptr;
    if (page->RefCount == 0) {
        holder = FindSession(page->SessionId);
        if (holder && holder->HeldPages > 0) --holder->HeldPages;
    } else {
        // Released once more than it was fetched.
        page->RefCount = 0;
    }
    if (page->List != &CachedPages) {
        if (!page->List) {
            // The page left its list while it was held.
            if (page->Dirty) {
                TSessionPages* entry = SessionEntry(page->SessionId);
                if (!entry->DirtyPages.Find(page->PageNo)) {
                    DropSpilled(*entry, page->PageNo);
                    page->List = &entry->DirtyPages;
                    entry->DirtyPages.Add(page);
                    ReleasedDirty(*entry, page);
                    return;
                }
            }
            delete page;
            return;
        }
        // One of the session's dirty pages: the most recently released now.
        TSessionPages* entry = holder ? holder : SessionEntry(page->SessionId);
        if (page->List == &entry->DirtyPages) {
            // Within a quarter of the budget nothing but the mark below can follow (see
            // ReleasedDirty); most transactions never go beyond it. Nor does the page's place in
            // the recency order matter there: that order only chooses the pages a spill writes
            // out, and spills begin at the whole budget, by when every page used since the
            // quarter was passed has been put back at the newest end. (Pages left untouched
            // since then keep the order they came in by, not that of their last use.)
            if (TKVXCommitWrites::FewChangedPages(DirtyPageBudget, entry->DirtyPages.Count())) {
                page->StoredInBuffer = false;
            } else {
                entry->DirtyPages.Touch(page);
                ReleasedDirty(*entry, page);
            }
        }
        return;
    }
    if (page->Dirty) {
        TSessionPages& entry = holder ? *holder : *SessionEntry(page->SessionId);
        MoveToChanged(entry, page);
        ReleasedDirty(entry, page);
        return;
    }
    ReleasedClean(page);
}

bool TKVXPageManager::HoldAsChanged(TKVXPage* page) {
    // Only its last holder's release would move it.
    if (!page || !page->Dirty || page->RefCount != 1 || page->List != &CachedPages) return false;
    TSessionPages& entry = *SessionEntry(page->SessionId);
    MoveToChanged(entry, page);
    ReleasedDirty(entry, page);
    return true;
}

void TKVXPageManager::ReleasedClean(TKVXPage* page) {
    if (PeeksThroughGeneralSteps) {
        KeepProtection();
        CachedPages.Touch(page);
    } else {
        if (CacheCapacity != protectionFor_) KeepProtection();
        CachedPages.TouchAll(&page, 1);
    }
    // The room is never below the smaller of the two: below it no session's pages need counting.
    if (CachedPages.Count() <= std::min(CacheCapacity, kMinCleanPages)) return;
    const int32_t room = CleanPageRoom(*this);
    if (CachedPages.Count() <= room) return;
    // The least recent pages that nobody holds go until the cache is within its room.
    for (TKVXPage* victim = CachedPages.Oldest(); victim && CachedPages.Count() > room;) {
        TKVXPage* newer = CachedPages.Newer(victim);
        if (victim->RefCount == 0) {
            CachedPages.Delete(victim->PageNo);
            CachedPages.NoteEvicted(victim->PageNo);
            RecyclePage(victim);
        }
        victim = newer;
    }
}

void TKVXPageManager::KeepProtection() {
    // Nine tenths of the cache may be protected; a page counts as used again once a twelfth of
    // the probation's pages (at most 8) came in after it, and stays protected while it is used
    // at least once in twice the cache's turnover. A small cache stays plain
    // least-recently-used: its probation would be too short to tell a page used again from one
    // an operation fetches a few times. The numbers of the last four cache-fulls of pages let
    // go of are remembered (12 bytes a number with its table): a page used again within that
    // stretch comes back protected, and a protected page stays so while it is used at least
    // once in that stretch.
    if (CacheCapacity != protectionFor_) {
        protectionFor_ = CacheCapacity;
        const int32_t probation = CacheCapacity / 10;
        if (probation >= kMinProbation) {
            CachedPages.SetProtection(CacheCapacity - probation, static_cast<uint32_t>(std::min(probation / 12, 8)),
                                      2 * static_cast<uint32_t>(CacheCapacity));
            CachedPages.RememberEvicted(kEvictedRemembered * CacheCapacity,
                                        static_cast<uint32_t>(kEvictedRemembered * CacheCapacity));
        } else {
            CachedPages.SetProtection(0, 0, 0);
            CachedPages.RememberEvicted(0, 0);
        }
    }
}

void TKVXPageManager::RecheckOrEvict(TKVXPage* page) {
    try {
        RecheckPageStamp(page);
    } catch (...) {
        EvictFromCache(page->PageNo);
        throw;
    }
}

TKVXPage* TKVXPageManager::PeekPage(int32_t sessionId, int32_t pageNo) {
    return PeekCached(sessionId, pageNo, true);
}

void TKVXPageManager::EndPeeks(TKVXPage* const* pages, int32_t count) {
    PagesPeeked += count;
    // A read that passed through pages the session changed itself (see KVXOwnPagePeeks.h):
    // every page a clean cached one or one of the session's changed pages in its list, which
    // has not outgrown a quarter of the budget (where a release of it touches nothing); a page
    // held since its peek is left to the releases.
    const auto EndOwnPagePeeks = [this](TKVXPage* const* peeked, int32_t n) {
        constexpr int32_t kMostPages = 8;
        if (n > kMostPages) return false;
        TKVXPage* clean[kMostPages];
        TKVXPage* own[kMostPages];
        int32_t cleanCount = 0, ownCount = 0;
        for (int32_t i = 0; i < n; ++i) {
            TKVXPage* page = peeked[i];
            if (page->RefCount != 0) return false;
            if (page->List == &CachedPages) {
                if (page->Dirty) return false;
                clean[cleanCount++] = page;
                continue;
            }
            const TSessionPages* entry = FindSession(page->SessionId);
            if (!page->Dirty || !entry || page->List != &entry->DirtyPages ||
                !TKVXCommitWrites::FewChangedPages(DirtyPageBudget, entry->DirtyPages.Count()))
                return false;
            own[ownCount++] = page;
        }
        // Releases of the clean ones evict nothing while the cache is within its room, which
        // none of the releases changes.
        if (cleanCount > 0) {
            if (CachedPages.Count() > CleanPageRoom(*this)) return false;
            CachedPages.TouchAll(clean, cleanCount);
        }
        for (int32_t i = 0; i < ownCount; ++i) own[i]->StoredInBuffer = false;
        ++KVXOwnPagePeeks::EndedInPlace;
        return true;
    };
    // Clean cached pages in a cache within its room: each release would only make its page the
    // most recent (the count of pages does not change on the way, so neither does the room).
    // Most ends come here with the protection set for the capacity: the pages are tested
    // without a branch each, and the room (never below the smaller of the capacity and
    // kMinCleanPages) is asked once.
    if (!PeeksThroughGeneralSteps && CacheCapacity == protectionFor_) {
        bool clean = true;
        for (int32_t i = 0; i < count; ++i) clean &= (pages[i]->List == &CachedPages) & !pages[i]->Dirty;
        if (clean && CachedPages.Count() <= CleanPageRoom(*this)) {
            CachedPages.TouchAll(pages, count);
            return;
        }
        if (!clean && !KVXOwnPagePeeks::EndThroughReleases && EndOwnPagePeeks(pages, count)) return;
    }
    EndPeeksOtherwise(pages, count);
}

void TKVXPageManager::EndPeeksOtherwise(TKVXPage* const* pages, int32_t count) {
    bool touchOnly = true;
    for (int32_t i = 0; i < count && touchOnly; ++i)
        touchOnly = pages[i]->List == &CachedPages && !pages[i]->Dirty;
    if (touchOnly) {
        if (PeeksThroughGeneralSteps || CacheCapacity != protectionFor_) KeepProtection();
        touchOnly = CachedPages.Count() <= std::min(CacheCapacity, kMinCleanPages) ||
                    CachedPages.Count() <= CleanPageRoom(*this);
    }
    if (touchOnly) {
        if (!PeeksThroughGeneralSteps) {
            CachedPages.TouchAll(pages, count);
            return;
        }
        for (int32_t i = 0; i < count; ++i) CachedPages.Touch(pages[i]);
        return;
    }
    // Otherwise held all, then released one by one as holds would end: a release that brings
    // the cache back within its room passes over the pages still held.
    for (int32_t i = 0; i < count; ++i)
        if (pages[i]->RefCount++ == 0) ++SessionEntry(pages[i]->SessionId)->HeldPages;
    for (int32_t i = 0; i < count; ++i) ReleasePage(pages[i]);
}

void TKVXPageManager::MarkPageFreed(int32_t sessionId, int32_t pageNo) {
    SessionEntry(sessionId)->FreedPages.Append(pageNo);
}

void TKVXPageManager::CommitCheck(int32_t sessionId) {
    ++commitCount_;
    // The changes put off until now belong to what is checked and written.
    MakeDeferredChanges(sessionId);
    TSessionPages* entry = FindSession(sessionId);
    // A session that holds no page has none held in the cache: the walk over the whole cache
    // (every commit of a memory table would pay for it) is left out.
    if (!entry || entry->HeldPages > 0) {
        for (int32_t i = 0; i < CachedPages.Count(); ++i) {
            TKVXPage* p = CachedPages.Items(i);
            // A parked page is among the session's changed pages, checked below.
            if (p->SessionId == sessionId && p->RefCount > 0 && p->List == &CachedPages)
                RaiseKVX(20152, "Some session pages are not released");
        }
    }
    if (!entry) return;
    // Sorted once, so the check does not cost dirty pages times freed pages.
    std::vector<int32_t> freed;
    freed.reserve(static_cast<size_t>(entry->FreedPages.Count()));
    for (int32_t i = 0; i < entry->FreedPages.Count(); ++i) freed.push_back(entry->FreedPages[i]);
    std::sort(freed.begin(), freed.end());
    for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) {
        TKVXPage* p = entry->DirtyPages.Items(i);
        if (std::binary_search(freed.begin(), freed.end(), p->PageNo)) continue;
        if (!p->Dirty) RaiseKVX(20085, "Invalid dirty page");
        if (p->RefCount > 0) RaiseKVX(20086, "Cannot write used page");
    }
}

// Most pages a commit writes in one call: enough for the pages of a BLOB value of a few hundred
// KiB, which a commit writes side by side.
constexpr int32_t kCommitRunPages = 64;

void TKVXPageManager::CommitPages(int32_t sessionId) {
    struct Counted {
        uint64_t& count;
        ~Counted() { ++count; }
    } const counted{commitCount_};
    TSessionPages* entry = FindSession(sessionId);
    if (!entry) return;
    // Each number leaves the list once it is free, so a commit that fails part-way and is tried
    // again never frees a page twice.
    while (entry->FreedPages.Count() > 0) {
        int32_t pageNo = entry->FreedPages[0];
        FreePageNo(pageNo);
        entry->FreedPages.Delete(0);
        if (TKVXPage* dirty = entry->DirtyPages.Find(pageNo)) {
            entry->DirtyPages.Delete(pageNo);
            UnparkChanged(dirty);
            FreePageObject(dirty);
        }
        DropSpilled(*entry, pageNo);
        EvictFromCache(pageNo);
    }
    entry->NewPages.SetCount(0);
    NewPagesCommitted(sessionId);
    // Pages in memory and spilled ones go in one ascending pass, in runs of consecutive numbers
    // (or with the gaps the page manager's writes may pass over) that may mix both. Written
    // pages in memory leave the table in one step at the end (or when a write fails); a spilled
    // page leaves the spill file once it is written. The table itself keeps its order: the
    // pages are put in page order in a list of their own, which the next commit uses again.
    TKVXChangedPages& dirtyPages = entry->DirtyPages;
    std::vector<std::pair<int32_t, TKVXPage*>>& order = commitOrder_;
    order.clear();
    order.reserve(static_cast<size_t>(dirtyPages.Count()));
    for (int32_t i = 0; i < dirtyPages.Count(); ++i) order.emplace_back(dirtyPages.Keys(i), dirtyPages.Items(i));
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<int32_t, TSpilledPage>> spilled(entry->SpilledPages.begin(), entry->SpilledPages.end());
    std::sort(spilled.begin(), spilled.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const int32_t inMemoryCount = static_cast<int32_t>(order.size());
    size_t nextSpilled = 0;
    int32_t written = 0;
    // The room of the clean pages while the commit runs: the session's changed pages still in
    // memory and not yet written keep theirs, as before the commit (see CleanPageRoom), so that
    // the pages written do not pile up beside them over the page budget.
    auto cleanRoom = [&] {
        if (DirtyPageBudget <= 0 || TKVXDiskPageManager::UnboundedPageMemory) return CacheCapacity;
        return std::max(CacheCapacity - (inMemoryCount - written), std::min(CacheCapacity, kMinCleanPages));
    };
    // settle's common end, inline where a run's pages are settled one after another: a page
    // parked in the cache (see ParksChangedPages) with room for it comes back where it would come
    // in as a new entry, without leaving the table. False (nothing done) otherwise.
    auto settleParked = [&](TKVXPage* page) __attribute__((always_inline)) {
        if (CachedPages.ParkedCount() == 0 || CleanCachedCount() >= cleanRoom() || !CachedPages.Unpark(page))
            return false;
        page->Dirty = false;
        page->List = &CachedPages;
        return true;
    };
    auto settle = [&](TKVXPage* page) {
        if (settleParked(page)) return;
        const int32_t room = cleanRoom();
        if (CachedPages.ParkedCount() > 0) {
            // Otherwise it leaves the cache and comes in below as one that had left; a page of
            // its number that another session parked there leaves it, as a clean copy there
            // would.
            DropParked(page->PageNo);
        }
        page->Dirty = false;
        page->List = &CachedPages;
        if (CleanCachedCount() < room) {
            // Room for it whether or not a copy of its number is cached: it takes that copy's
            // place, in one search of the cache.
            if (TKVXPage* stale = CachedPages.Put(page)) {
                // Its stored bytes are the page's before this write.
                stale->ForgetStored();
                FreePageObject(stale);
            }
            return;
        }
        if (TKVXPage* stale = CachedPages.Find(page->PageNo)) {
            CachedPages.Delete(page->PageNo);
            stale->ForgetStored();
            FreePageObject(stale);
        }
        // A full cache makes room by its least recent pages that nobody holds: the pages a
        // commit just wrote are the likeliest to be used next (a small transaction's next one
        // changes the same pages), and dropping them instead would read them back at once.
        while (room > 0 && CleanCachedCount() >= room) {
            TKVXPage* victim = CachedPages.Oldest();
            while (victim && victim->RefCount > 0) victim = CachedPages.Newer(victim);
            if (!victim) break;
            CachedPages.Delete(victim->PageNo);
            RecyclePage(victim);
        }
        if (CleanCachedCount() < room) {
            CachedPages.Add(page);
        } else {
            page->List = nullptr;
            RecyclePage(page);
        }
    };
    const size_t size = static_cast<size_t>(PageSize);
    const int32_t gap = std::max(0, CommitGapPages());
    std::vector<uint8_t> staging;
    struct Committing {
        bool& flag;
        explicit Committing(bool& f) : flag(f) { flag = true; }
        ~Committing() { flag = false; }
    } committing(committingPages_);
    try {
        // Without spilled pages (nearly every commit) the runs are of pages in memory alone,
        // found in fewer steps; each run is the one the steps below would find.
        while (spilled.empty() && !TKVXCommitWrites::RunsThroughSpillSteps && written < inMemoryCount) {
            TKVXPage* run[kCommitRunPages];
            int32_t n = 0;
            commitPassedOver_.clear();
            for (int32_t last = order[static_cast<size_t>(written)].first - 1;
                 n < kCommitRunPages && written + n < inMemoryCount;) {
                const auto& [pageNo, page] = order[static_cast<size_t>(written + n)];
                if (n > 0) {
                    if (static_cast<int64_t>(pageNo) - last - 1 > gap) break;
                    bool passable = true;
                    for (int32_t between = last + 1; passable && between < pageNo; ++between) {
                        const uint8_t* bytes = CommitPassOverBytes(between);
                        passable = bytes != nullptr;
                        if (passable) commitPassedOver_.emplace_back(between, bytes);
                    }
                    if (!passable) break;
                }
                if (!page->Dirty) RaiseKVX(20085, "Invalid dirty page");
                if (page->RefCount > 0) RaiseKVX(20086, "Cannot write used page");
                run[n++] = page;
                last = pageNo;
            }
            int32_t done = 0;
            try {
                WritePages(run, n, done);
            } catch (...) {
                for (int32_t i = 0; i < done; ++i) {
                    ++written;
                    settle(run[i]);
                }
                throw;
            }
            for (int32_t i = 0; i < n; ++i) {
                ++written;
                if (!settleParked(run[i])) settle(run[i]);
            }
        }
        while (written < inMemoryCount || nextSpilled < spilled.size()) {
            // The run of pages with consecutive numbers that starts here goes in one write.
            const bool memoryFirst = written < inMemoryCount &&
                                     (nextSpilled == spilled.size() || order[static_cast<size_t>(written)].first <
                                                                           spilled[nextSpilled].first);
            const int32_t first = memoryFirst ? order[static_cast<size_t>(written)].first : spilled[nextSpilled].first;
            TKVXPage* run[kCommitRunPages];
            // The spilled pages of the run, read back (their run index in `at`); those not
            // handed on to the cache yet go with the run when it fails.
            struct Loaded {
                TKVXPage* Pages[kCommitRunPages];
                int32_t Count = 0;
                int32_t Settled = 0;
                ~Loaded() {
                    for (int32_t k = Settled; k < Count; ++k) delete Pages[k];
                }
            } loaded;
            int32_t at[kCommitRunPages];
            int32_t n = 0, inMemory = 0, fromSpill = 0;
            commitPassedOver_.clear();
            // The run goes on with the next page to write, in memory or spilled, while at most
            // `gap` numbers lie between it and the run's last page and the write can pass over
            // each of them.
            for (int32_t last = first - 1; n < kCommitRunPages;) {
                const bool memoryLeft = written + inMemory < inMemoryCount;
                const bool spillLeft = nextSpilled + fromSpill < spilled.size();
                const int32_t memoryNo = memoryLeft ? order[static_cast<size_t>(written + inMemory)].first : INT32_MAX;
                const int32_t spillNo = spillLeft ? spilled[nextSpilled + fromSpill].first : INT32_MAX;
                const int32_t pageNo = std::min(memoryNo, spillNo);
                if (pageNo == INT32_MAX || static_cast<int64_t>(pageNo) - last - 1 > (n == 0 ? 0 : gap)) break;
                bool passable = true;
                for (int32_t between = last + 1; passable && n > 0 && between < pageNo; ++between) {
                    const uint8_t* bytes = CommitPassOverBytes(between);
                    passable = bytes != nullptr;
                    if (passable) commitPassedOver_.emplace_back(between, bytes);
                }
                if (!passable) break;
                if (memoryNo < spillNo) {
                    TKVXPage* page = order[static_cast<size_t>(written + inMemory)].second;
                    if (!page->Dirty) RaiseKVX(20085, "Invalid dirty page");
                    if (page->RefCount > 0) RaiseKVX(20086, "Cannot write used page");
                    run[n++] = page;
                    ++inMemory;
                } else {
                    at[fromSpill++] = n++;
                }
                last = pageNo;
            }
            // Spilled pages whose slots follow one another come back in one read.
            for (int32_t k = 0; k < fromSpill;) {
                int32_t m = 1;
                const int64_t firstSlot = spilled[nextSpilled + k].second.Slot;
                while (k + m < fromSpill && spilled[nextSpilled + k + m].second.Slot == firstSlot + m) ++m;
                // Room for this read exactly: resize's own growth would take up to twice the
                // longest run's pages, beside the page budget at its fullest.
                if (staging.size() < size * static_cast<size_t>(m))
                    std::vector<uint8_t>(size * static_cast<size_t>(m)).swap(staging);
                spill_->ReadPages(firstSlot, m, staging.data());
                for (int32_t j = 0; j < m; ++j) {
                    const auto& [pageNo, where] = spilled[nextSpilled + k + j];
                    TKVXPage* page = LoadSpilled(pageNo, where, staging.data() + size * static_cast<size_t>(j)).release();
                    loaded.Pages[loaded.Count++] = page;
                    page->SessionId = sessionId;
                    run[at[k + j]] = page;
                }
                k += m;
            }
            int32_t done = 0;
            auto settleDone = [&](int32_t upTo) {
                int32_t k = 0;
                for (int32_t i = 0; i < upTo; ++i) {
                    if (k < fromSpill && at[k] == i) {
                        auto found = entry->SpilledPages.find(run[i]->PageNo);
                        spill_->Free(found->second.Slot);
                        entry->SpilledPages.erase(found);
                        ++nextSpilled;
                        loaded.Settled = ++k;
                        settle(run[i]);
                    } else {
                        ++written;
                        settle(run[i]);
                    }
                }
            };
            try {
                WritePages(run, n, done);
            } catch (...) {
                settleDone(done);
                throw;
            }
            settleDone(n);
        }
    } catch (...) {
        // The pages written went to the cache (or were let go of): only their numbers are
        // looked at. Those left stay in page order, for the next try.
        for (int32_t i = 0; i < written; ++i) dirtyPages.Delete(order[static_cast<size_t>(i)].first);
        dirtyPages.SortByPageNo();
        throw;
    }
    dirtyPages.Clear();
    ForgetSpillRounds(*entry);
    ForgetRoundBytes();
    spillRefused_ = false;
    // A transaction that spilled was a large one: the heap memory its commit and its spills
    // took for a while (the rounds read back, the lists of spilled pages) goes back to the
    // system instead of staying resident, free, under what the next statements take.
#ifdef __GLIBC__
    if (!spilled.empty()) ::malloc_trim(0);
#endif
}

KVXBlock TKVXPageManager::TakeStoredBuffer() noexcept {
    if (storedSpareSize_ == PageSize && !storedSpare_.empty()) {
        KVXBlock spare = std::move(storedSpare_.back());
        storedSpare_.pop_back();
        return spare;
    }
    try {
        return MakeKVXBlock(PageSize, false);
    } catch (...) {
        return KVXBlock();
    }
}

KVXStoredCopy TKVXPageManager::TakeStoredCopy(int32_t pageNo) noexcept {
    KVXStoredCopy copy;
    if (!TKVXDiskPageManager::UnboundedPageMemory && storedCopies_ >= StoredCopyLimit()) {
        if (!TKVXCommitWrites::MoveOldestCopy) return copy;
        copy = MoveOldestStoredCopy();
    } else if (KVXBlock buffer = TakeStoredBuffer()) {
        ++storedCopies_;
        copy = KVXStoredCopy(buffer.release(), KVXStoredCopyDeleter{&storedCopies_});
    }
    if (copy && TKVXCommitWrites::MoveOldestCopy) {
        try {
            copyOrder_.push_back(pageNo);
        } catch (...) {
            // Without its number the copy is only never moved to another page.
        }
        TrimCopyOrder();
    }
    return copy;
}

KVXStoredCopy TKVXPageManager::MoveOldestStoredCopy() noexcept {
    // Past a page that used its copy again, or one that a session is changing, the look goes on
    // (the number goes to the back); a number whose page holds no copy goes.
    constexpr int32_t kLooked = 32;
    for (int32_t looked = 0; looked < kLooked && !copyOrder_.empty(); ++looked) {
        const int32_t pageNo = copyOrder_.front();
        copyOrder_.pop_front();
        TKVXPage* page = CleanCached(pageNo);
        bool busy = false;
        if (page && page->StoredBytes) {
            busy = page->Dirty || page->RefCount > 0 || page->StoredCopyUsed;
            page->StoredCopyUsed = false;
            if (!busy) return std::move(page->StoredBytes);
        }
        for (size_t i = 0; !busy && i < SessionPages.size(); ++i) {
            const TKVXPage* changed = SessionPages[i]->DirtyPages.Find(pageNo);
            busy = changed && changed->StoredBytes;
        }
        if (busy) {
            try {
                copyOrder_.push_back(pageNo);
            } catch (...) {
                // Without its number the copy is only never moved to another page.
            }
        }
    }
    return KVXStoredCopy();
}

void TKVXPageManager::TrimCopyOrder() noexcept {
    const size_t limit = 2 * static_cast<size_t>(std::max(StoredCopyLimit(), storedCopies_)) + 64;
    if (copyOrder_.size() <= limit) return;
    auto holds = [this](int32_t pageNo) {
        if (const TKVXPage* page = CachedPages.Find(pageNo); page && page->StoredBytes) return true;
        for (const auto& entry : SessionPages)
            if (const TKVXPage* page = entry->DirtyPages.Find(pageNo); page && page->StoredBytes) return true;
        return false;
    };
    // Each page that holds a copy once, where its number came last; no more numbers than
    // copies are left, so the next trim is as many numbers away.
    try {
        std::vector<std::pair<int32_t, size_t>> holders;
        holders.reserve(copyOrder_.size());
        for (size_t i = 0; i < copyOrder_.size(); ++i)
            if (holds(copyOrder_[i])) holders.emplace_back(copyOrder_[i], i);
        std::sort(holders.begin(), holders.end());
        size_t kept = 0;
        for (size_t i = 0; i < holders.size(); ++i)
            if (i + 1 == holders.size() || holders[i + 1].first != holders[i].first) holders[kept++] = holders[i];
        holders.resize(kept);
        std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        copyOrder_.clear();
        for (const auto& holder : holders) copyOrder_.push_back(holder.first);
    } catch (...) {
        // Without numbers the copies only stay with their pages until new ones come.
        copyOrder_.clear();
    }
}

void TKVXPageManager::DeleteSettledPage(TKVXPage* page) noexcept {
    // A few are enough: a small commit writes a few pages, a big one keeps no copies.
    constexpr size_t kSpareBuffers = 16;
    if (page->StoredBytes && storedSpare_.size() < kSpareBuffers) {
        if (storedSpareSize_ != PageSize) {
            storedSpare_.clear();
            storedSpareSize_ = PageSize;
        }
        try {
            storedSpare_.emplace_back();
            // Out of the count: a spare buffer is no page's copy.
            KVXStoredCopy copy = std::move(page->StoredBytes);
            if (int32_t* count = copy.get_deleter().Count) --*count;
            storedSpare_.back().reset(copy.release());
        } catch (...) {
            // No room to keep it: it goes with the page.
        }
    }
    delete page;
}

void TKVXPageManager::WritePages(TKVXPage* const* pages, int32_t count, int32_t& written) {
    for (written = 0; written < count; ++written) WritePage(pages[written]);
}

void TKVXPageManager::Commit(int32_t sessionId) {
    CommitCheck(sessionId);
    CommitPages(sessionId);
}

void TKVXPageManager::PageManagerRollback(int32_t sessionId) {
    ++rollbackCount_;
    TSessionPages* entry = FindSession(sessionId);
    if (!entry) return;
    for (TKVXDeferredPageChanges* owner : entry->Deferred) owner->LetGoOfPages(sessionId);
    for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) {
        TKVXPage* p = entry->DirtyPages.Items(i);
        if (!p->Dirty) RaiseKVX(20087, "Invalid index page");
        if (p->RefCount > 0) RaiseKVX(20088, "Cannot remove used page");
    }
    std::vector<TKVXDeferredPageChanges*> deferred;
    deferred.swap(entry->Deferred);
    for (TKVXDeferredPageChanges* owner : deferred) owner->DropDeferredChanges(sessionId);
    for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) {
        TKVXPage* page = entry->DirtyPages.Items(i);
        UnparkChanged(page);
        delete page;
    }
    entry->DirtyPages.Clear();
    DropAllSpilled(*entry);
    spillRefused_ = false;
    entry->FreedPages.SetCount(0);
    ReturnNewPages(sessionId, entry->NewPages);
}

void TKVXPageManager::ReturnNewPages(int32_t sessionId, TKVXIntegerArray& pages) {
    (void)sessionId;
    // The session lets go of every page it took even when one cannot be freed (it then stays in
    // use on the maps until a repair gives it back): a session left holding some would count
    // as having changes that no longer exist. The first failure is raised at the end.
    std::exception_ptr failure;
    while (pages.Count() > 0) {
        int32_t pageNo = pages[pages.Count() - 1];
        pages.SetCount(pages.Count() - 1);
        try {
            FreePageNo(pageNo);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}
