// BLOB pages and the disk BLOB manager.
#include "engine/storage/disktable/KVXDiskEngineBlobs.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/values/KVXDataTypes.h"
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/streams/KVXStreams.h"

#include <algorithm>
#include <functional>
#include <cstring>
#include <set>
#include <vector>

namespace {

constexpr const char* kPageDamaged = "BLOB page is damaged. PageNo: %d";
constexpr const char* kValueDamaged = "BLOB value is damaged. PageNo: %d";
constexpr int32_t kCountSize = 2;

// A page fixed for the scope; released (with its dirty flag) when the holder goes.
class PageHold {
public:
    PageHold(TKVXPageManager* manager, TKVXPage* page) : manager_(manager), page_(page) {}
    ~PageHold() { Release(); }
    PageHold(const PageHold&) = delete;
    PageHold& operator=(const PageHold&) = delete;
    TKVXPage* operator->() const { return page_; }
    TKVXPage* Get() const { return page_; }
    void Release() noexcept {
        if (!page_) return;
        try {
            manager_->ReleasePage(page_);
        } catch (...) {
        }
        page_ = nullptr;
    }
    void Reset(TKVXPage* page) {
        Release();
        page_ = page;
    }

private:
    TKVXPageManager* manager_;
    TKVXPage* page_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Codecs

KVXBlobRef KVXBlobRef::Decode(const uint8_t* p) {
    KVXBlobRef r;
    r.PageNo = kvxle::GetI32(p);
    r.EntryId = kvxle::GetI16(p + 4);
    r.CacheLink = kvxle::GetU32(p + 6);
    return r;
}

void KVXBlobRef::Encode(uint8_t* p) const {
    kvxle::PutI32(p, PageNo);
    kvxle::PutI16(p + 4, EntryId);
    kvxle::PutU32(p + 6, CacheLink);
}

KVXBlobEntryHeader KVXBlobEntryHeader::Decode(const uint8_t* p) {
    KVXBlobEntryHeader h;
    h.EntryId = kvxle::GetI16(p);
    h.BlockCount = kvxle::GetI32(p + 2);
    h.StoredLength = static_cast<int64_t>(kvxle::GetU64(p + 6));
    h.PlainSize = static_cast<int64_t>(kvxle::GetU64(p + 14));
    return h;
}

void KVXBlobEntryHeader::Encode(uint8_t* p) const {
    kvxle::PutI16(p, EntryId);
    kvxle::PutI32(p + 2, BlockCount);
    kvxle::PutU64(p + 6, static_cast<uint64_t>(StoredLength));
    kvxle::PutU64(p + 14, static_cast<uint64_t>(PlainSize));
}

KVXBlobPageListLocator KVXBlobPageListLocator::Decode(const uint8_t* p) {
    KVXBlobPageListLocator l;
    l.PageNo = kvxle::GetI32(p);
    l.Offset = kvxle::GetU16(p + 4);
    l.EntryCount = kvxle::GetI32(p + 6);
    return l;
}

void KVXBlobPageListLocator::Encode(uint8_t* p) const {
    kvxle::PutI32(p, PageNo);
    kvxle::PutU16(p + 4, Offset);
    kvxle::PutI32(p + 6, EntryCount);
}

// ---------------------------------------------------------------------------------------------
// Small-value pages

TKVXSmallBlobPage::TKVXSmallBlobPage(TKVXPage* page) : Page(page) {}

uint16_t TKVXSmallBlobPage::EntryCount() const { return kvxle::GetU16(Page->Data()); }

int32_t TKVXSmallBlobPage::EntriesEnd() const {
    const int32_t size = Page->DataSize();
    const uint8_t* data = Page->Data();
    const int32_t count = EntryCount();
    int64_t pos = kCountSize;
    for (int32_t k = 0; k < count; ++k) {
        if (pos + KVXBlobEntryHeader::Size > size) RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {Page->PageNo});
        const int64_t length = static_cast<int64_t>(kvxle::GetU64(data + pos + 6));
        if (length < 0 || length > size - pos - KVXBlobEntryHeader::Size)
            RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {Page->PageNo});
        pos += KVXBlobEntryHeader::Size + length;
    }
    return static_cast<int32_t>(pos);
}

int32_t TKVXSmallBlobPage::UsedBytes() const { return EntriesEnd(); }

int32_t TKVXSmallBlobPage::FindEntry(int16_t id) const {
    // The whole page is checked first, so that the walk below stays inside the data area.
    EntriesEnd();
    const uint8_t* data = Page->Data();
    const int32_t count = EntryCount();
    int32_t pos = kCountSize;
    for (int32_t k = 0; k < count; ++k) {
        if (kvxle::GetI16(data + pos) == id) return pos;
        pos += KVXBlobEntryHeader::Size + static_cast<int32_t>(kvxle::GetU64(data + pos + 6));
    }
    return -1;
}

namespace {

// The ids of a page's entries, sorted, without a heap allocation for the usual page: a page of
// small values holds a few dozen entries at most; a page of empty values can hold a few
// thousand, which go to the heap.
class SortedEntryIds {
public:
    void Add(int16_t id) {
        if (count_ < kInline) {
            inline_[count_++] = id;
            return;
        }
        if (count_ == kInline) spill_.assign(inline_, inline_ + kInline);
        spill_.push_back(id);
        ++count_;
    }
    void Sort() { std::sort(Begin(), Begin() + count_); }
    bool Contains(int16_t id) const { return std::binary_search(Begin(), Begin() + count_, id); }

private:
    static constexpr int32_t kInline = 128;
    int16_t* Begin() { return count_ > kInline ? spill_.data() : inline_; }
    const int16_t* Begin() const { return count_ > kInline ? spill_.data() : inline_; }
    int16_t inline_[kInline];
    std::vector<int16_t> spill_;
    int32_t count_ = 0;
};

} // namespace

int32_t TKVXSmallBlobPage::NewEntryIdAndEnd(int16_t& id) const {
    const int32_t size = Page->DataSize();
    const uint8_t* data = Page->Data();
    const int32_t count = EntryCount();
    SortedEntryIds taken;
    // The first candidate is the count; mostly no entry has it, and then no sort is needed.
    bool countTaken = count > INT16_MAX;
    // One walk checks the whole page (every entry inside the data area) and gathers the ids.
    int64_t pos = kCountSize;
    for (int32_t k = 0; k < count; ++k) {
        if (pos + KVXBlobEntryHeader::Size > size) RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {Page->PageNo});
        const int64_t length = static_cast<int64_t>(kvxle::GetU64(data + pos + 6));
        if (length < 0 || length > size - pos - KVXBlobEntryHeader::Size)
            RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {Page->PageNo});
        const int16_t entryId = kvxle::GetI16(data + pos);
        if (entryId == count) countTaken = true;
        taken.Add(entryId);
        pos += KVXBlobEntryHeader::Size + length;
    }
    if (!countTaken) {
        id = static_cast<int16_t>(count);
        return static_cast<int32_t>(pos);
    }
    taken.Sort();
    int32_t candidate = count;
    // At most count + 1 candidates can be tried before one is free (count ids are taken).
    for (int32_t tries = 0; tries <= count + 1; ++tries) {
        if (candidate > INT16_MAX) candidate = INT16_MIN;
        if (candidate == -2) candidate = 0;
        if (!taken.Contains(static_cast<int16_t>(candidate))) break;
        ++candidate;
    }
    if (candidate == -1 || taken.Contains(static_cast<int16_t>(candidate))) RaiseKVX(20172, "Invalid blob field ID");
    id = static_cast<int16_t>(candidate);
    return static_cast<int32_t>(pos);
}

int16_t TKVXSmallBlobPage::NewEntryId() const {
    int16_t id = 0;
    NewEntryIdAndEnd(id);
    return id;
}

KVXBlobRef TKVXSmallBlobPage::AddEntry(const KVXBlobCacheEntry& entry) {
    KVXBlobEntryHeader header;
    const int32_t end = NewEntryIdAndEnd(header.EntryId);
    const int64_t length = entry.StoredLength;
    if (EntryCount() == UINT16_MAX || end + KVXBlobEntryHeader::Size + length > Page->DataSize())
        RaiseKVX(20173, "Cannot add blob. Page is full");
    header.BlockCount = entry.BlockCount;
    header.StoredLength = length;
    header.PlainSize = entry.PlainSize;
    uint8_t* data = Page->Data();
    header.Encode(data + end);
    if (length > 0) std::memcpy(data + end + KVXBlobEntryHeader::Size, entry.StoredBytes.get(), static_cast<size_t>(length));
    kvxle::PutU16(data, static_cast<uint16_t>(EntryCount() + 1));
    Page->Dirty = true;
    KVXBlobRef ref;
    ref.PageNo = Page->PageNo;
    ref.EntryId = header.EntryId;
    return ref;
}

int32_t TKVXSmallBlobPage::RemoveEntry(int16_t id) {
    const int32_t pos = FindEntry(id);
    if (pos < 0) RaiseKVX(20171, "Cannot find blob field");
    uint8_t* data = Page->Data();
    const int32_t freed = KVXBlobEntryHeader::Size + static_cast<int32_t>(kvxle::GetU64(data + pos + 6));
    const int32_t size = Page->DataSize();
    std::memmove(data + pos, data + pos + freed, static_cast<size_t>(size - pos - freed));
    std::memset(data + size - freed, 0, static_cast<size_t>(freed));
    kvxle::PutU16(data, static_cast<uint16_t>(EntryCount() - 1));
    Page->Dirty = true;
    return freed;
}

int32_t TKVXSmallBlobPage::RemoveEntries(const int16_t* ids, int32_t count) {
    if (count == 1) return RemoveEntry(ids[0]);
    // The whole page is checked first, so that the walks below stay inside the data area.
    const int32_t end = EntriesEnd();
    uint8_t* data = Page->Data();
    const int32_t entries = EntryCount();
    const auto removed = [&](int32_t pos) { return std::binary_search(ids, ids + count, kvxle::GetI16(data + pos)); };
    const auto length = [&](int32_t pos) {
        return KVXBlobEntryHeader::Size + static_cast<int32_t>(kvxle::GetU64(data + pos + 6));
    };
    int32_t found = 0;
    for (int32_t k = 0, pos = kCountSize; k < entries; ++k, pos += length(pos))
        if (removed(pos)) ++found;
    // Each id names one entry: an id given twice, or one missing, leaves the page as it was.
    if (found != count || std::adjacent_find(ids, ids + count) != ids + count)
        RaiseKVX(20171, "Cannot find blob field");
    int32_t write = kCountSize;
    for (int32_t k = 0, pos = kCountSize; k < entries; ++k) {
        const int32_t n = length(pos);
        if (!removed(pos)) {
            if (write != pos) std::memmove(data + write, data + pos, static_cast<size_t>(n));
            write += n;
        }
        pos += n;
    }
    // What lies past the entries moves down with them and the freed bytes at the end are zero,
    // as each single removal leaves them.
    const int32_t size = Page->DataSize();
    const int32_t freed = end - write;
    std::memmove(data + write, data + end, static_cast<size_t>(size - end));
    std::memset(data + size - freed, 0, static_cast<size_t>(freed));
    kvxle::PutU16(data, static_cast<uint16_t>(entries - count));
    Page->Dirty = true;
    return freed;
}

void TKVXSmallBlobPage::ReadEntry(int16_t id, KVXBlobCacheEntry& entry) const {
    const int32_t pos = FindEntry(id);
    if (pos < 0) RaiseKVX(20171, "Cannot find blob field");
    const uint8_t* data = Page->Data();
    const KVXBlobEntryHeader header = KVXBlobEntryHeader::Decode(data + pos);
    if (header.BlockCount < 0 || header.PlainSize < 0)
        RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {Page->PageNo});
    entry.BlockCount = header.BlockCount;
    entry.PlainSize = header.PlainSize;
    entry.Modified = false;
    entry.StoredLength = static_cast<int32_t>(header.StoredLength);
    entry.StoredBytes.reset();
    if (header.StoredLength > 0) {
        entry.StoredBytes = MakeKVXBlock(entry.StoredLength, false);
        std::memcpy(entry.StoredBytes.get(), data + pos + KVXBlobEntryHeader::Size,
                    static_cast<size_t>(header.StoredLength));
    }
}

// ---------------------------------------------------------------------------------------------
// The manager

TKVXDiskBlobManager::TKVXDiskBlobManager(TKVXPageManager* pageManager, TKVXBaseRecordManager* recordManager,
                                         TKVXBaseFieldManager* fieldManager)
    : PageManager(pageManager), FieldManager(fieldManager), RecordManager(recordManager), PageIndex(pageManager) {}

TKVXDiskBlobManager::~TKVXDiskBlobManager() {
    if (!everDeferred_) return;
    // A table keeps its data while removals wait, so none should be left; any that are go now
    // where they can (the session may still commit), or stay on their pages.
    while (!deferred_.empty()) {
        const int32_t sessionId = deferred_.front().SessionId;
        try {
            MakeDeferredChanges(sessionId);
        } catch (...) {
            std::erase_if(deferred_, [&](const DeferredRemoval& r) { return r.SessionId == sessionId; });
        }
    }
    PageManager->ForgetDeferredChanges(this);
}

void TKVXDiskBlobManager::Close() {
    const bool left = !cache_.empty();
    cache_.clear();
    if (left) RaiseKVX(20150, "Blob cache not released");
}

bool TKVXDiskBlobManager::FitsInPage(int64_t storedLength) const {
    return storedLength + 24 < static_cast<int64_t>(PageManager->PageDataSize);
}

namespace {

// Pages a large value of that stored length takes in all (data page size d): its data pages,
// then the pages its list needs beyond them. The list starts right after the last byte, or at
// the start of a page of its own when the last data page is full, and goes on to a new page
// wherever fewer than 4 bytes are left.
int64_t LargeValuePages(int64_t dataPages, int64_t storedLength, int64_t d) {
    const int64_t first = d - kKVXLargeBlobDataOffset;
    const int64_t end =
        storedLength <= first ? kKVXLargeBlobDataOffset + storedLength : (storedLength - first - 1) % d + 1;
    const int64_t perPage = d / 4;
    int64_t pages = dataPages;
    int64_t room = (d - end) / 4;
    if (end == d) {
        ++pages;
        room = perPage;
    }
    if (dataPages > room) pages += (dataPages - room + perPage - 1) / perPage;
    return pages;
}

} // namespace

int64_t TKVXDiskBlobManager::LargeDataPages(int64_t storedLength) const {
    const int64_t d = PageManager->PageDataSize;
    const int64_t first = d - kKVXLargeBlobDataOffset;
    if (storedLength <= first) return 1;
    return 1 + (storedLength - first + d - 1) / d;
}

void TKVXDiskBlobManager::CheckRefPage(int32_t pageNo) const {
    // Below the count last seen the page was in the file, and a page in use stays there: the
    // file loses only free pages at its end. In a file that other processes share, asking the
    // current count takes the header lock and reads the header, so only a number beyond the
    // count seen asks it. (A damaged reference to a page cut off since still fails, when the
    // page is read or its type checked.)
    if (pageNo > 0 && pageNo < PageManager->PageCountSeen()) return;
    if (pageNo <= 0 || pageNo >= PageManager->PageCount())
        RaiseKVX(kKVXErrBlobRefInvalid, "Invalid blob reference. PageNo: %d", {pageNo});
}

TKVXPage* TKVXDiskBlobManager::FixBlobPage(int32_t sessionId, int32_t pageNo) {
    CheckRefPage(pageNo);
    TKVXPage* page = PageManager->GetPage(sessionId, pageNo, KVXPageType::TableBlob);
    // A page found in the cache was not checked against the wanted type.
    if (PageManager->PageHeaderSize > 0 && page->PageType() != static_cast<int16_t>(KVXPageType::TableBlob)) {
        PageManager->ReleasePage(page);
        RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {pageNo});
    }
    return page;
}

// ---- field references and the cache ---------------------------------------------------------

int32_t TKVXDiskBlobManager::BlobFieldOffset(int32_t fieldNo) const {
    const TKVXFieldDefs& defs = FieldManager->FieldDefs;
    if (fieldNo < 0 || fieldNo >= defs.Count())
        RaiseKVX(10118, "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, defs.Count()});
    return defs.Items(fieldNo)->MemOffset;
}

KVXBlobRef TKVXDiskBlobManager::FieldRef(const uint8_t* record, int32_t fieldNo) const {
    return KVXBlobRef::Decode(record + BlobFieldOffset(fieldNo));
}

void TKVXDiskBlobManager::SetFieldRef(uint8_t* record, int32_t fieldNo, const KVXBlobRef& ref) const {
    ref.Encode(record + BlobFieldOffset(fieldNo));
}

KVXBlobCacheEntry* TKVXDiskBlobManager::FieldCache(const uint8_t* record, int32_t fieldNo) const {
    const KVXBlobRef ref = FieldRef(record, fieldNo);
    if (ref.CacheLink == 0) return nullptr;
    auto it = cache_.find(ref.CacheLink);
    return it == cache_.end() ? nullptr : it->second.get();
}

uint32_t TKVXDiskBlobManager::AddCacheEntry(std::unique_ptr<KVXBlobCacheEntry> entry) {
    // Handles are not reused while the counter runs, so a stale copy of a buffer names nothing.
    while (nextHandle_ == 0 || cache_.count(nextHandle_)) ++nextHandle_;
    const uint32_t handle = nextHandle_++;
    if (spareNode_.empty()) {
        cache_.emplace(handle, std::move(entry));
    } else {
        spareNode_.key() = handle;
        spareNode_.mapped() = std::move(entry);
        cache_.insert(std::move(spareNode_));
    }
    return handle;
}

std::unique_ptr<KVXBlobCacheEntry> TKVXDiskBlobManager::NewCacheEntry(int32_t size, KVXBlock& bytes) {
    if (!spareEntry_) return std::make_unique<KVXBlobCacheEntry>();
    std::unique_ptr<KVXBlobCacheEntry> entry = std::move(spareEntry_);
    // The kept bytes hold at least their stored length.
    if (size > 0 && entry->StoredLength == size && entry->StoredBytes) bytes = std::move(entry->StoredBytes);
    *entry = KVXBlobCacheEntry{};
    return entry;
}

void TKVXDiskBlobManager::ReleaseCacheEntry(uint8_t* record, int32_t fieldNo, bool force) {
    KVXBlobRef ref = FieldRef(record, fieldNo);
    if (ref.CacheLink == 0) return;
    auto it = cache_.find(ref.CacheLink);
    if (it == cache_.end()) return;
    if (it->second->Modified && !force) return;
    cache_.erase(it);
    ref.CacheLink = 0;
    SetFieldRef(record, fieldNo, ref);
}

void TKVXDiskBlobManager::FreeFieldCache(uint8_t* record, int32_t fieldNo, bool force) {
    ReleaseCacheEntry(record, fieldNo, force);
}

void TKVXDiskBlobManager::CacheBlobStream(uint8_t* record, int32_t fieldNo, bool modified,
                                          const KVXBlobStreamDescriptor& descriptor, TKVXStream& underlying,
                                          bool takeBytes) {
    if (!modified) return;
    ReleaseCacheEntry(record, fieldNo, true);
    auto entry = std::make_unique<KVXBlobCacheEntry>();
    if (descriptor.BlockCount < 0 || descriptor.BlockCount > INT32_MAX || descriptor.PlainSize < 0)
        RaiseKVX(20248, "Invalid blob field size");
    entry->BlockCount = static_cast<int32_t>(descriptor.BlockCount);
    entry->PlainSize = descriptor.PlainSize;
    entry->Modified = true;
    const int64_t size = underlying.GetSize();
    if (size > INT32_MAX - static_cast<int64_t>(TKVXMemoryManager::kOverhead))
        RaiseKVX(kKVXErrBlobTooLarge, "BLOB value is too large: %d bytes", {size});
    // A memory buffer holds exactly the content: it can become the entry's stored bytes.
    TKVXMemoryStream* memory = nullptr;
    TKVXTemporaryStream* temporary = nullptr;
    if (takeBytes && size > 0) {
        // A cursor's BLOB stream writes into a temporary stream: asked about first, so that the
        // usual case costs one type test.
        temporary = dynamic_cast<TKVXTemporaryStream*>(&underlying);
        memory = temporary ? nullptr : dynamic_cast<TKVXMemoryStream*>(&underlying);
        if (temporary && !temporary->InMemory()) temporary = nullptr;
    }
    const bool take = memory || temporary;
    if (size > 0) entry->StoredLength = static_cast<int32_t>(size);
    if (size > 0 && !take) {
        entry->StoredBytes = MakeKVXBlock(entry->StoredLength, false);
        const int64_t saved = underlying.Position();
        underlying.SetPosition(0);
        StreamReadExact(entry->StoredBytes.get(), entry->StoredLength, underlying, 20161);
        underlying.SetPosition(saved);
    }
    KVXBlobRef ref = FieldRef(record, fieldNo);
    KVXBlobCacheEntry* cached = entry.get();
    ref.CacheLink = AddCacheEntry(std::move(entry));
    // The bytes leave the stream only once nothing can fail any more.
    if (take) cached->StoredBytes.reset(memory ? memory->TakeMemory() : temporary->TakeMemory());
    SetFieldRef(record, fieldNo, ref);
    RecordSetFieldNull(record, fieldNo, descriptor.PlainSize == 0);
}

void TKVXDiskBlobManager::CachePlainValue(uint8_t* record, int32_t fieldNo, const uint8_t* data, int32_t size) {
    ReleaseCacheEntry(record, fieldNo, true);
    if (size < 0) RaiseKVX(20248, "Invalid blob field size");
    if (static_cast<int64_t>(size) > INT32_MAX - static_cast<int64_t>(TKVXMemoryManager::kOverhead))
        RaiseKVX(kKVXErrBlobTooLarge, "BLOB value is too large: %d bytes", {static_cast<int64_t>(size)});
    KVXBlock kept;
    std::unique_ptr<KVXBlobCacheEntry> entry = NewCacheEntry(size, kept);
    entry->PlainSize = size;
    entry->Modified = true;
    if (size > 0) {
        entry->StoredLength = size;
        entry->StoredBytes = kept ? std::move(kept) : MakeKVXBlock(size, false);
        std::memcpy(entry->StoredBytes.get(), data, static_cast<size_t>(size));
    }
    KVXBlobRef ref = FieldRef(record, fieldNo);
    ref.CacheLink = AddCacheEntry(std::move(entry));
    SetFieldRef(record, fieldNo, ref);
    RecordSetFieldNull(record, fieldNo, size == 0);
}

void TKVXDiskBlobManager::LoadFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo) {
    KVXBlobRef ref = FieldRef(record, fieldNo);
    if (!ref.HasStoredValue()) return;
    std::unique_ptr<KVXBlobCacheEntry> entry = LoadStored(sessionId, ref);
    ref.CacheLink = AddCacheEntry(std::move(entry));
    SetFieldRef(record, fieldNo, ref);
}

void TKVXDiskBlobManager::ReadBlobIntoStream(int32_t sessionId, uint8_t* record, TKVXStream& stream,
                                             KVXBlobStreamDescriptor& descriptor, int32_t fieldNo) {
    BlobFieldOffset(fieldNo);
    if (RecordFieldIsNull(record, fieldNo)) {
        descriptor.BlockCount = 0;
        descriptor.PlainSize = 0;
        return;
    }
    KVXBlobCacheEntry* entry = FieldCache(record, fieldNo);
    if (!entry) {
        LoadFieldBlob(sessionId, record, fieldNo);
        entry = FieldCache(record, fieldNo);
    }
    if (!entry) RaiseKVX(20162, "Cannot read BLOB field value");
    if (entry->StoredLength > 0) StreamWriteExact(entry->StoredBytes.get(), entry->StoredLength, stream, 20163);
    descriptor.BlockCount = entry->BlockCount;
    descriptor.PlainSize = entry->PlainSize;
}

std::unique_ptr<TKVXStream> TKVXDiskBlobManager::LoadValueStream(int32_t sessionId, const uint8_t* record,
                                                              int32_t fieldNo, KVXBlobStreamDescriptor& descriptor) {
    BlobFieldOffset(fieldNo);
    if (RecordFieldIsNull(record, fieldNo) || FieldCache(record, fieldNo)) return nullptr;
    const KVXBlobRef ref = FieldRef(record, fieldNo);
    if (!ref.HasStoredValue()) RaiseKVX(20162, "Cannot read BLOB field value");
    std::unique_ptr<KVXBlobCacheEntry> entry = LoadStored(sessionId, ref);
    descriptor.BlockCount = entry->BlockCount;
    descriptor.PlainSize = entry->PlainSize;
    // The block is exactly the stored length long: the stream's size.
    return std::make_unique<TKVXMemoryStream>(entry->StoredBytes.release());
}

// ---- storing and loading values -------------------------------------------------------------

KVXBlobRef TKVXDiskBlobManager::StoreValue(int32_t sessionId, const KVXBlobCacheEntry& entry) {
    return FitsInPage(entry.StoredLength) ? StoreSmall(sessionId, entry) : StoreLarge(sessionId, entry);
}

KVXBlobRef TKVXDiskBlobManager::StoreSmall(int32_t sessionId, const KVXBlobCacheEntry& entry) {
    const int32_t needed = entry.StoredLength + KVXBlobEntryHeader::Size;
    int32_t pageNo = -1;
    bool isNew = false;
    TKVXPage* page = nullptr;
    // Where the page's usage stands in the page index: nothing changes the index until the
    // usage grows, so the entry need not be searched for again.
    TKVXKeyPath roomPath;
    // That entry's leaf, held until the usage changes so that it need not be fetched again.
    TKVXBTreePagePtr roomLeaf;
    if (PageIndex.FindPageWithRoom(sessionId, needed, pageNo, &roomPath, &roomLeaf)) {
        // FixBlobPage checks the number against the file's page count.
        page = FixBlobPage(sessionId, pageNo);
    } else {
        page = PageManager->NewPage(sessionId, KVXPageType::TableBlob);
        std::memset(page->Data(), 0, static_cast<size_t>(page->DataSize()));
        pageNo = page->PageNo;
        isNew = true;
    }
    PageHold hold(PageManager, page);
    TKVXSmallBlobPage view(page);
    KVXBlobRef ref;
    try {
        ref = view.AddEntry(entry);
    } catch (...) {
        if (isNew) {
            hold.Release();
            PageManager->MarkPageFreed(sessionId, pageNo);
        }
        throw;
    }
    try {
        if (isNew)
            PageIndex.AddUsage(sessionId, needed, pageNo);
        else
            PageIndex.AddUsageAt(sessionId, needed, pageNo, roomPath, &roomLeaf);
    } catch (...) {
        // The index does not know the entry: it must not stay on the page.
        view.RemoveEntry(ref.EntryId);
        if (isNew) {
            hold.Release();
            PageManager->MarkPageFreed(sessionId, pageNo);
        }
        throw;
    }
    return ref;
}

KVXBlobRef TKVXDiskBlobManager::StoreLarge(int32_t sessionId, const KVXBlobCacheEntry& entry) {
    const int32_t d = PageManager->PageDataSize;
    const int32_t length = entry.StoredLength;
    const uint8_t* bytes = entry.StoredBytes.get();
    const int64_t dataPageCount = LargeDataPages(length);
    int64_t pagesLeft = LargeValuePages(dataPageCount, length, d);
    std::vector<int32_t> taken;
    std::vector<int32_t> dataPages;
    taken.reserve(static_cast<size_t>(pagesLeft));
    dataPages.reserve(static_cast<size_t>(dataPageCount));
    // The pages come in batches: the page manager takes a batch's numbers in one step (one hold
    // of the header lock for all of them), and a batch bounds the new pages held at once (a
    // held page cannot leave memory, however large the value).
    constexpr int32_t kBatch = 32;
    TKVXPage* batch[kBatch];
    int32_t batchCount = 0;
    int32_t batchNext = 0;
    auto releaseBatch = [&]() noexcept {
        while (batchNext < batchCount) PageHold(PageManager, batch[batchNext++]).Release();
    };
    // Every byte of a page is written below, the bytes the value leaves unused with zeros.
    auto newPage = [&]() {
        if (batchNext == batchCount) {
            const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(pagesLeft, 1, kBatch));
            PageManager->NewPages(sessionId, KVXPageType::TableBlob, n, batch);
            batchCount = n;
            batchNext = 0;
            for (int32_t i = 0; i < n; ++i) taken.push_back(batch[i]->PageNo);
            pagesLeft -= n;
        }
        TKVXPage* p = batch[batchNext++];
        p->SetNextPage(-1);
        // A stored value's pages are never changed, only freed with it.
        p->WrittenOnce = true;
        return p;
    };
    try {
        PageHold header(PageManager, newPage());
        const int32_t headerPageNo = header->PageNo;
        dataPages.push_back(headerPageNo);
        KVXBlobEntryHeader h;
        h.EntryId = 0;
        h.BlockCount = entry.BlockCount;
        h.StoredLength = length;
        h.PlainSize = entry.PlainSize;
        h.Encode(header->Data());

        // The stored bytes: the rest of the header page, then whole pages.
        TKVXPage* cur = header.Get();
        PageHold curHold(PageManager, nullptr);
        int32_t offset = kKVXLargeBlobDataOffset;
        int32_t written = 0;
        while (written < length) {
            if (offset == d) {
                curHold.Reset(newPage());
                cur = curHold.Get();
                dataPages.push_back(cur->PageNo);
                offset = 0;
            }
            const int32_t n = std::min(length - written, d - offset);
            std::memcpy(cur->Data() + offset, bytes + written, static_cast<size_t>(n));
            cur->Dirty = true;
            offset += n;
            written += n;
        }

        // The page list: right after the last byte, or on a new page when that one is full.
        if (offset == d) {
            curHold.Reset(newPage());
            cur = curHold.Get();
            offset = 0;
        }
        KVXBlobPageListLocator locator;
        locator.PageNo = cur->PageNo;
        locator.Offset = static_cast<uint16_t>(offset);
        locator.EntryCount = static_cast<int32_t>(dataPages.size());
        for (int32_t pageNo : dataPages) {
            if (d - offset < 4) {
                std::memset(cur->Data() + offset, 0, static_cast<size_t>(d - offset));
                TKVXPage* next = newPage();
                cur->SetNextPage(next->PageNo);
                cur->Dirty = true;
                curHold.Reset(next);
                cur = next;
                offset = 0;
            }
            kvxle::PutI32(cur->Data() + offset, pageNo);
            cur->Dirty = true;
            offset += 4;
        }
        std::memset(cur->Data() + offset, 0, static_cast<size_t>(d - offset));
        locator.Encode(header->Data() + KVXBlobEntryHeader::Size);
        header->Dirty = true;
        curHold.Release();
        // Pages counted but not used (none, while the count above follows the layout) go back.
        for (int32_t i = batchNext; i < batchCount; ++i) PageManager->MarkPageFreed(sessionId, batch[i]->PageNo);
        releaseBatch();
        KVXBlobRef ref;
        ref.PageNo = headerPageNo;
        ref.EntryId = KVXBlobRef::LargeEntryId;
        return ref;
    } catch (...) {
        // Pages taken for a value that was not stored go back with the session's next commit.
        releaseBatch();
        for (int32_t p : taken) {
            try {
                PageManager->MarkPageFreed(sessionId, p);
            } catch (...) {
            }
        }
        throw;
    }
}

void TKVXDiskBlobManager::ReadLargeLayout(int32_t sessionId, int32_t headerPageNo, LargeLayout& layout) {
    CheckRefPage(headerPageNo);
    const int32_t d = PageManager->PageDataSize;
    const int32_t pageCount = PageManager->PageCount();
    {
        PageHold header(PageManager, FixBlobPage(sessionId, headerPageNo));
        if (header->DataSize() < kKVXLargeBlobDataOffset)
            RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
        layout.Header = KVXBlobEntryHeader::Decode(header->Data());
        layout.Locator = KVXBlobPageListLocator::Decode(header->Data() + KVXBlobEntryHeader::Size);
    }
    const KVXBlobEntryHeader& h = layout.Header;
    const KVXBlobPageListLocator& loc = layout.Locator;
    // Every number is checked against what the value's own length implies before it is used.
    if (h.StoredLength < 0 || h.StoredLength > INT32_MAX - static_cast<int64_t>(TKVXMemoryManager::kOverhead) ||
        h.BlockCount < 0 || h.PlainSize < 0)
        RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
    const int64_t n = LargeDataPages(h.StoredLength);
    if (n > pageCount || loc.EntryCount != n || loc.PageNo <= 0 || loc.PageNo >= pageCount || loc.Offset > d)
        RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
    // Where the last stored byte ends on the last data page.
    const int64_t first = d - kKVXLargeBlobDataOffset;
    const int64_t endOffset =
        h.StoredLength <= first ? kKVXLargeBlobDataOffset + h.StoredLength : (h.StoredLength - first - 1) % d + 1;
    const int64_t expectedOffset = endOffset == d ? 0 : endOffset;
    if (loc.Offset != expectedOffset) RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});

    layout.DataPages.clear();
    layout.ListPages.clear();
    // A page listed twice is damage. A list in increasing order (a value stored at once mostly
    // lies on pages in file order) repeats none; the set of pages seen is built only once the
    // list stops increasing.
    std::set<int32_t> seen;
    bool increasing = true;
    auto repeated = [&](int32_t listed) {
        if (increasing) {
            if (layout.DataPages.empty() || listed > layout.DataPages.back()) return false;
            increasing = false;
            seen.insert(layout.DataPages.begin(), layout.DataPages.end());
        }
        return !seen.insert(listed).second;
    };
    int32_t pageNo = loc.PageNo;
    int32_t offset = loc.Offset;
    // A list of n entries spans at most this many pages; a longer chain is damaged.
    const int64_t maxListPages = (n * 4) / d + 2;
    while (static_cast<int64_t>(layout.DataPages.size()) < n) {
        if (static_cast<int64_t>(layout.ListPages.size()) >= maxListPages || pageNo <= 0 || pageNo >= pageCount)
            RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
        layout.ListPages.push_back(pageNo);
        PageHold page(PageManager, FixBlobPage(sessionId, pageNo));
        const uint8_t* data = page->Data();
        while (offset + 4 <= d && static_cast<int64_t>(layout.DataPages.size()) < n) {
            const int32_t listed = kvxle::GetI32(data + offset);
            offset += 4;
            if (listed <= 0 || listed >= pageCount || repeated(listed))
                RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
            layout.DataPages.push_back(listed);
        }
        pageNo = page->NextPage();
        offset = 0;
    }
    if (layout.DataPages.front() != headerPageNo) RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
    // The list starts in the last data page exactly when that page has room after the bytes.
    const bool startsInLastDataPage = loc.Offset != 0;
    if (startsInLastDataPage != (layout.ListPages.front() == layout.DataPages.back()))
        RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
    std::vector<int32_t> listPagesSeen;
    for (size_t i = startsInLastDataPage ? 1 : 0; i < layout.ListPages.size(); ++i) {
        const int32_t listPage = layout.ListPages[i];
        bool again = false;
        if (increasing) {
            again = std::binary_search(layout.DataPages.begin(), layout.DataPages.end(), listPage) ||
                    std::find(listPagesSeen.begin(), listPagesSeen.end(), listPage) != listPagesSeen.end();
            listPagesSeen.push_back(listPage);
        } else {
            again = !seen.insert(listPage).second;
        }
        if (again) RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
    }
}

std::unique_ptr<KVXBlobCacheEntry> TKVXDiskBlobManager::LoadLarge(int32_t sessionId, int32_t headerPageNo) {
    LargeLayout layout;
    ReadLargeLayout(sessionId, headerPageNo, layout);
    auto entry = std::make_unique<KVXBlobCacheEntry>();
    entry->BlockCount = layout.Header.BlockCount;
    entry->PlainSize = layout.Header.PlainSize;
    entry->Modified = false;
    entry->StoredLength = static_cast<int32_t>(layout.Header.StoredLength);
    if (entry->StoredLength > 0) entry->StoredBytes = MakeKVXBlock(entry->StoredLength, false);
    uint8_t* to = entry->StoredBytes.get();
    ReadLargeBytes(sessionId, headerPageNo, layout, [&](const uint8_t* bytes, int32_t n) {
        std::memcpy(to, bytes, static_cast<size_t>(n));
        to += n;
    });
    return entry;
}

void TKVXDiskBlobManager::ReadLargeBytes(int32_t sessionId, int32_t headerPageNo, const LargeLayout& layout,
                                        const std::function<void(const uint8_t*, int32_t)>& take) {
    const int32_t d = PageManager->PageDataSize;
    const auto length = static_cast<int32_t>(layout.Header.StoredLength);
    int32_t read = 0;
    // The data pages are fetched in groups, so that those next to each other in the file (as a
    // value stored at once mostly lies) come with one read; each is checked as FixBlobPage does.
    const size_t total = layout.DataPages.size();
    for (size_t first = 0; first < total && read < length;) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(total - first, TKVXPageManager::kMaxReadRun));
        for (int32_t k = 0; k < n; ++k) CheckRefPage(layout.DataPages[first + static_cast<size_t>(k)]);
        TKVXPage* held[TKVXPageManager::kMaxReadRun];
        PageManager->GetPages(sessionId, layout.DataPages.data() + first, n, KVXPageType::TableBlob, held);
        struct HeldRun {
            TKVXPageManager* manager;
            TKVXPage** pages;
            int32_t count;
            ~HeldRun() {
                for (int32_t k = 0; k < count; ++k) PageHold(manager, pages[k]).Release();
            }
        } holds{PageManager, held, n};
        for (int32_t k = 0; k < n && read < length; ++k) {
            TKVXPage* page = held[k];
            // A page found in the cache was not checked against the wanted type.
            if (PageManager->PageHeaderSize > 0 && page->PageType() != static_cast<int16_t>(KVXPageType::TableBlob))
                RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {page->PageNo});
            const int32_t offset = first + static_cast<size_t>(k) == 0 ? kKVXLargeBlobDataOffset : 0;
            const int32_t bytes = std::min(length - read, d - offset);
            take(page->Data() + offset, bytes);
            read += bytes;
        }
        first += static_cast<size_t>(n);
    }
    if (read != length) RaiseKVX(kKVXErrBlobValueDamaged, kValueDamaged, {headerPageNo});
}

bool TKVXDiskBlobManager::AppendLargeValue(int32_t sessionId, const uint8_t* record, int32_t fieldNo,
                                           std::vector<uint8_t>& out, KVXBlobStreamDescriptor& descriptor) {
    BlobFieldOffset(fieldNo);
    if (RecordFieldIsNull(record, fieldNo) || FieldCache(record, fieldNo)) return false;
    const KVXBlobRef ref = FieldRef(record, fieldNo);
    if (!ref.HasStoredValue() || ref.EntryId != KVXBlobRef::LargeEntryId) return false;
    LargeLayout layout;
    ReadLargeLayout(sessionId, ref.PageNo, layout);
    descriptor.BlockCount = layout.Header.BlockCount;
    descriptor.PlainSize = layout.Header.PlainSize;
    // A value a stream over its bytes would refuse is left to the stream and its error.
    if (descriptor.PlainSize < 0 || layout.Header.StoredLength < descriptor.PlainSize) return false;
    const size_t start = out.size();
    out.reserve(start + static_cast<size_t>(layout.Header.StoredLength));
    ReadLargeBytes(sessionId, ref.PageNo, layout,
                   [&](const uint8_t* bytes, int32_t n) { out.insert(out.end(), bytes, bytes + n); });
    return true;
}

std::unique_ptr<KVXBlobCacheEntry> TKVXDiskBlobManager::LoadSmall(int32_t sessionId, const KVXBlobRef& ref) {
    CheckRefPage(ref.PageNo);
    PageHold page(PageManager, FixBlobPage(sessionId, ref.PageNo));
    auto entry = std::make_unique<KVXBlobCacheEntry>();
    TKVXSmallBlobPage(page.Get()).ReadEntry(ref.EntryId, *entry);
    return entry;
}

bool TKVXDiskBlobManager::LooksLarge(int32_t sessionId, const KVXBlobRef& ref) {
    try {
        CheckRefPage(ref.PageNo);
        PageHold page(PageManager, FixBlobPage(sessionId, ref.PageNo));
        if (page->DataSize() < kKVXLargeBlobDataOffset) return false;
        const KVXBlobEntryHeader h = KVXBlobEntryHeader::Decode(page->Data());
        const KVXBlobPageListLocator loc = KVXBlobPageListLocator::Decode(page->Data() + KVXBlobEntryHeader::Size);
        const int64_t n = loc.EntryCount;
        const int64_t d = PageManager->PageDataSize;
        return (n - 2) * d < h.StoredLength && h.StoredLength < n * d;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<KVXBlobCacheEntry> TKVXDiskBlobManager::LoadStored(int32_t sessionId, const KVXBlobRef& ref) {
    if (ref.EntryId == KVXBlobRef::LargeEntryId) return LoadLarge(sessionId, ref.PageNo);
    if (ref.EntryId != KVXBlobRef::AmbiguousEntryId) return LoadSmall(sessionId, ref);
    const bool large = LooksLarge(sessionId, ref);
    try {
        return large ? LoadLarge(sessionId, ref.PageNo) : LoadSmall(sessionId, ref);
    } catch (const EKVXException&) {
        return large ? LoadSmall(sessionId, ref) : LoadLarge(sessionId, ref.PageNo);
    }
}

// ---- deleting values ------------------------------------------------------------------------

void TKVXDiskBlobManager::DeleteSmall(int32_t sessionId, const KVXBlobRef& ref) {
    CheckRefPage(ref.PageNo);
    int32_t freed = 0;
    bool empty = false;
    {
        PageHold page(PageManager, FixBlobPage(sessionId, ref.PageNo));
        TKVXSmallBlobPage view(page.Get());
        freed = view.RemoveEntry(ref.EntryId);
        empty = view.EntryCount() == 0;
    }
    if (empty) PageManager->MarkPageFreed(sessionId, ref.PageNo);
    PageIndex.RemoveUsage(sessionId, freed, ref.PageNo);
}

void TKVXDiskBlobManager::DeleteLarge(int32_t sessionId, int32_t headerPageNo) {
    LargeLayout layout;
    ReadLargeLayout(sessionId, headerPageNo, layout);
    for (int32_t p : layout.DataPages) PageManager->MarkPageFreed(sessionId, p);
    for (size_t i = 0; i < layout.ListPages.size(); ++i) {
        // The first list page is freed already when it is the last data page.
        if (i == 0 && layout.ListPages[0] == layout.DataPages.back()) continue;
        PageManager->MarkPageFreed(sessionId, layout.ListPages[i]);
    }
}

void TKVXDiskBlobManager::DeleteStored(int32_t sessionId, KVXBlobRef& ref) {
    if (ref.EntryId == KVXBlobRef::LargeEntryId) {
        DeleteLarge(sessionId, ref.PageNo);
    } else if (ref.EntryId != KVXBlobRef::AmbiguousEntryId) {
        DeleteSmall(sessionId, ref);
    } else {
        const bool large = LooksLarge(sessionId, ref);
        try {
            if (large)
                DeleteLarge(sessionId, ref.PageNo);
            else
                DeleteSmall(sessionId, ref);
        } catch (const EKVXException&) {
            if (large)
                DeleteSmall(sessionId, ref);
            else
                DeleteLarge(sessionId, ref.PageNo);
        }
    }
    ref.PageNo = -1;
    ref.EntryId = -1;
}

void TKVXDiskBlobManager::StoredPages(int32_t sessionId, const KVXBlobRef& ref, std::vector<int32_t>& pages) {
    pages.clear();
    bool large = ref.EntryId == KVXBlobRef::LargeEntryId;
    if (ref.EntryId == KVXBlobRef::AmbiguousEntryId) large = LooksLarge(sessionId, ref);
    if (!large) {
        LoadSmall(sessionId, ref);
        pages.push_back(ref.PageNo);
        return;
    }
    LargeLayout layout;
    ReadLargeLayout(sessionId, ref.PageNo, layout);
    pages = layout.DataPages;
    for (size_t i = 0; i < layout.ListPages.size(); ++i) {
        if (i == 0 && layout.ListPages[0] == layout.DataPages.back()) continue;
        pages.push_back(layout.ListPages[i]);
    }
}

// ---- records --------------------------------------------------------------------------------

void TKVXDiskBlobManager::SaveFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo) {
    KVXBlobCacheEntry* entry = FieldCache(record, fieldNo);
    if (!entry || !entry->Modified) return;
    KVXBlobRef ref = FieldRef(record, fieldNo);
    if (ref.HasStoredValue()) DeleteStored(sessionId, ref);
    if (entry->PlainSize > 0) {
        const uint32_t link = ref.CacheLink;
        ref = StoreValue(sessionId, *entry);
        ref.CacheLink = link;
    }
    SetFieldRef(record, fieldNo, ref);
    entry->Modified = false;
    ReleaseCacheEntry(record, fieldNo, false);
}

void TKVXDiskBlobManager::SaveRecordBlobs(int32_t sessionId, uint8_t* record, std::vector<KVXBlobSavedField>* undo) {
    // Every insert and update asks: a table known to have no BLOB field is not looked through.
    if (!FieldManager->KnownWithoutBlobs()) SaveBlobFields(sessionId, record, undo);
}

void TKVXDiskBlobManager::SaveBlobFields(int32_t sessionId, uint8_t* record, std::vector<KVXBlobSavedField>* undo) {
    const TKVXFieldDefs& defs = FieldManager->FieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        if (!IsBlobBaseType(defs.Items(i)->BaseType)) continue;
        if (!undo) {
            SaveFieldBlob(sessionId, record, i);
            continue;
        }
        KVXBlobCacheEntry* entry = FieldCache(record, i);
        if (!entry || !entry->Modified) continue;
        const KVXBlobRef oldRef = FieldRef(record, i);
        KVXBlobRef ref = oldRef;
        if (ref.HasStoredValue()) DeleteStored(sessionId, ref);
        if (entry->PlainSize > 0) ref = StoreValue(sessionId, *entry);
        // The entry leaves the cache but is kept with what the field had, until FinishSave.
        KVXBlobSavedField saved;
        saved.FieldNo = i;
        saved.OldRef = oldRef;
        auto node = cache_.extract(oldRef.CacheLink);
        saved.Entry = std::move(node.mapped());
        spareNode_ = std::move(node);
        undo->push_back(std::move(saved));
        ref.CacheLink = 0;
        SetFieldRef(record, i, ref);
    }
}

void TKVXDiskBlobManager::FinishSave(uint8_t* record, std::vector<KVXBlobSavedField>& undo, bool succeeded) {
    if (!succeeded) {
        for (KVXBlobSavedField& saved : undo) {
            KVXBlobRef ref = saved.OldRef;
            saved.Entry->Modified = true;
            ref.CacheLink = AddCacheEntry(std::move(saved.Entry));
            SetFieldRef(record, saved.FieldNo, ref);
        }
    } else if (!undo.empty() && undo.back().Entry) {
        // The object serves the next value; its bytes too when they are few.
        spareEntry_ = std::move(undo.back().Entry);
        if (!FitsInPage(spareEntry_->StoredLength)) {
            spareEntry_->StoredBytes.reset();
            spareEntry_->StoredLength = 0;
        }
    }
    undo.clear();
}

void TKVXDiskBlobManager::DeleteFieldBlob(int32_t sessionId, uint8_t* record, int32_t fieldNo, bool deferSmall) {
    if (RecordFieldIsNull(record, fieldNo)) return;
    KVXBlobRef ref = FieldRef(record, fieldNo);
    if (ref.HasStoredValue()) {
        // Only where no other process writes the file: a commit there runs without the checks
        // and stamp windows that the changes of a post or delete get in a shared file.
        if (deferSmall && !PageManager->MultiUser && ref.EntryId != KVXBlobRef::LargeEntryId &&
            ref.EntryId != KVXBlobRef::AmbiguousEntryId) {
            CheckRefPage(ref.PageNo);
            deferred_.push_back({sessionId, ref.PageNo, ref.EntryId});
            PageManager->DeferChanges(sessionId, this);
            everDeferred_ = true;
            ref.PageNo = -1;
            ref.EntryId = -1;
        } else {
            DeleteStored(sessionId, ref);
        }
        SetFieldRef(record, fieldNo, ref);
    }
    if (KVXBlobCacheEntry* entry = FieldCache(record, fieldNo)) entry->Modified = false;
}

void TKVXDiskBlobManager::DeleteRecordBlobs(int32_t sessionId, uint8_t* record, bool deferSmall) {
    const TKVXFieldDefs& defs = FieldManager->FieldDefs;
    for (int32_t i = 0; i < defs.Count(); ++i)
        if (IsBlobBaseType(defs.Items(i)->BaseType)) DeleteFieldBlob(sessionId, record, i, deferSmall);
}

void TKVXDiskBlobManager::MakeDeferredChanges(int32_t sessionId) {
    const auto others = std::stable_partition(deferred_.begin(), deferred_.end(),
                                              [&](const DeferredRemoval& r) { return r.SessionId != sessionId; });
    if (others == deferred_.end()) return;
    std::vector<DeferredRemoval> mine(others, deferred_.end());
    deferred_.erase(others, deferred_.end());
    std::sort(mine.begin(), mine.end(), [](const DeferredRemoval& a, const DeferredRemoval& b) {
        return a.PageNo != b.PageNo ? a.PageNo < b.PageNo : a.EntryId < b.EntryId;
    });
    // Up to a read run of pages at a time: those next to each other in the file come in one read.
    constexpr int32_t kRun = TKVXPageManager::kMaxReadRun;
    std::vector<int16_t> ids;
    size_t done = 0;
    try {
        while (done < mine.size()) {
            int32_t pageNos[kRun];
            size_t ends[kRun];
            int32_t n = 0;
            for (size_t k = done; k < mine.size() && n < kRun; ++n) {
                pageNos[n] = mine[k].PageNo;
                while (k < mine.size() && mine[k].PageNo == pageNos[n]) ++k;
                ends[n] = k;
            }
            for (int32_t i = 0; i < n; ++i) CheckRefPage(pageNos[i]);
            TKVXPage* held[kRun];
            PageManager->GetPages(sessionId, pageNos, n, KVXPageType::TableBlob, held);
            struct HeldRun {
                TKVXPageManager* manager;
                TKVXPage** pages;
                int32_t next;
                int32_t count;
                ~HeldRun() {
                    for (; next < count; ++next) PageHold(manager, pages[next]).Release();
                }
            } holds{PageManager, held, 0, n};
            for (int32_t i = 0; i < n; ++i) {
                PageHold page(PageManager, held[i]);
                holds.next = i + 1;
                // A page found in the cache was not checked against the wanted type.
                if (PageManager->PageHeaderSize > 0 && page->PageType() != static_cast<int16_t>(KVXPageType::TableBlob))
                    RaiseKVX(kKVXErrBlobPageDamaged, kPageDamaged, {pageNos[i]});
                ids.clear();
                for (size_t k = done; k < ends[i]; ++k) ids.push_back(mine[k].EntryId);
                TKVXSmallBlobPage view(page.Get());
                const int32_t freed = view.RemoveEntries(ids.data(), static_cast<int32_t>(ids.size()));
                const bool empty = view.EntryCount() == 0;
                page.Release();
                if (empty) PageManager->MarkPageFreed(sessionId, pageNos[i]);
                PageIndex.RemoveUsage(sessionId, freed, pageNos[i]);
                done = ends[i];
            }
        }
    } catch (...) {
        // What is not done yet waits for the next commit, or the rollback.
        deferred_.insert(deferred_.end(), mine.begin() + static_cast<std::ptrdiff_t>(done), mine.end());
        throw;
    }
}

void TKVXDiskBlobManager::DropDeferredChanges(int32_t sessionId) noexcept {
    std::erase_if(deferred_, [&](const DeferredRemoval& r) { return r.SessionId == sessionId; });
}

// ---- table operations -----------------------------------------------------------------------

void TKVXDiskBlobManager::CreateStorage() { PageIndex.CreateTree(SystemSession); }

void TKVXDiskBlobManager::EmptyBlobs(int32_t sessionId) {
    // Entries waiting to leave their pages go first: the walk below frees only what records name.
    MakeDeferredChanges(sessionId);
    if (!FieldManager->FieldManagerCheckBlobs()) return;
    const int32_t size = std::max(FieldManager->MemRecordSize(), 1);
    KVXBlock buffer = MakeKVXBlock(size, true);
    KVXRecordRequest request;
    request.Mode = krmNext;
    request.BeforeFirst = true;
    request.RecordBuffer = buffer.get();
    for (;;) {
        RecordManager->GetRecord(sessionId, request);
        if (request.Result != krrFound) break;
        request.BeforeFirst = false;
        request.AfterLast = false;
        DeleteRecordBlobs(sessionId, buffer.get());
        request.Mode = krmNext;
    }
    if (PageIndex.RootPageNo != -1) PageIndex.EmptyTree(sessionId);
}

void TKVXDiskBlobManager::DropStorage(int32_t sessionId) {
    if (!FieldManager->FieldManagerCheckBlobs()) return;
    EmptyBlobs(sessionId);
    PageIndex.DropTree(sessionId);
}

void TKVXDiskBlobManager::LoadMetadata(TKVXStream& stream) {
    PageIndex.SetRootPageNo(StreamReadI32(stream, kKVXErrBlobIndexRootRead));
}

void TKVXDiskBlobManager::SaveMetadata(TKVXStream& stream) const {
    StreamWriteI32(stream, PageIndex.RootPageNo, kKVXErrBlobIndexRootWrite);
}
