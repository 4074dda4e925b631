// Record pages and the record storage of a disk table.
#include "engine/storage/disktable/KVXDiskEngineRecords.h"
#include "engine/storage/disktable/KVXRecordPageClearing.h"

#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tables/KVXBaseExpression.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "engine/storage/index/KVXLookUpPaths.h"
#include "engine/storage/streams/KVXStreams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

constexpr const char* kRecordNotFound = "Record not found";
// Stamps above this mark freed or unreadable pages.
constexpr int32_t kHighestLiveStamp = 0x7FFFFFFD;

} // namespace

int32_t RecordSlotsPerPage(int32_t pageDataSize, int32_t storedRecordSize) {
    // The subtracted byte and the eighth of a byte per slot for the bitmap keep the bitmap and
    // the slots within the data area; the arithmetic is in floating point on purpose.
    const double slots = std::trunc((static_cast<double>(pageDataSize) - 1.0) / (storedRecordSize + 0.125));
    if (!(slots > 0)) return 0;
    // Slot numbers are 16-bit.
    return slots > 65535.0 ? 65535 : static_cast<int32_t>(slots);
}

// ---- Record page slots ------------------------------------------------------------------------
// The page's slot bitmap and slots as the view (TKVXSmallRecordPage) reads and changes them,
// written once for the view and for the changes of one record that go without it.

namespace {

// The bitmap's size when that many slots of that size fit the page's data; "Invalid number of
// records on page" (native 20140) otherwise.
[[gnu::always_inline]] inline int32_t FittingBitmapSize(const TKVXPage* page, int32_t slotsPerPage, int32_t recordSize) {
    const int32_t bitmapSize = RecordPageBitmapSize(slotsPerPage);
    if (slotsPerPage < 0 || recordSize < 0 ||
        bitmapSize + static_cast<int64_t>(slotsPerPage) * recordSize > page->DataSize())
        RaiseKVX(20140, "Invalid number of records on page");
    return bitmapSize;
}

[[gnu::always_inline]] inline bool SlotBit(const TKVXPage* page, int32_t slotsPerPage, int32_t slot) {
    if (slot < 0 || slot >= slotsPerPage) return false;
    return (page->Data()[slot >> 3] >> (slot & 7)) & 1;
}

[[gnu::always_inline]] inline void SetSlotBit(TKVXPage* page, int32_t slot, bool used) {
    uint8_t& byte = page->Data()[slot >> 3];
    const auto mask = static_cast<uint8_t>(1u << (slot & 7));
    byte = used ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
    page->Dirty = true;
}

[[gnu::always_inline]] inline uint8_t* SlotBytes(TKVXPage* page, int32_t bitmapSize, int32_t recordSize, int32_t slot) {
    return page->Data() + bitmapSize + static_cast<int64_t>(slot) * recordSize;
}

bool AnySlotBit(const TKVXPage* page, int32_t slotsPerPage) {
    if (slotsPerPage <= 0) return false;
    const uint8_t* bits = page->Data();
    const int32_t whole = slotsPerPage >> 3;
    int32_t b = 0;
    // Eight bytes of the bitmap at a time, then the bytes left, then the low bits of a last
    // partial byte; the first used slot ends the look.
    for (; b + 8 <= whole; b += 8) {
        uint64_t word;
        std::memcpy(&word, bits + b, sizeof word);
        if (word != 0) return true;
    }
    for (; b < whole; ++b)
        if (bits[b] != 0) return true;
    return (slotsPerPage & 7) != 0 && (bits[whole] & ((1u << (slotsPerPage & 7)) - 1u)) != 0;
}

} // namespace

// ---- TKVXSmallRecordPage ---------------------------------------------------------------------

TKVXSmallRecordPage::TKVXSmallRecordPage(TKVXPage* page, int32_t slotsPerPage, int32_t recordSize)
    : Page(page), RecordSize(recordSize), SlotsPerPage(slotsPerPage),
      BitmapSize(FittingBitmapSize(page, slotsPerPage, recordSize)) {}

uint8_t* TKVXSmallRecordPage::SlotData(int32_t slot) const { return SlotBytes(Page, BitmapSize, RecordSize, slot); }

bool TKVXSmallRecordPage::SlotUsed(int32_t slot) const { return SlotBit(Page, SlotsPerPage, slot); }

void TKVXSmallRecordPage::SetSlotUsed(int32_t slot, bool used) { SetSlotBit(Page, slot, used); }

bool TKVXSmallRecordPage::FindFreeSlot(int32_t& slot) const {
    // A byte of the bitmap at a time: the lowest clear bit of the first byte that has one.
    const uint8_t* bits = Page->Data();
    for (int32_t b = 0; b * 8 < SlotsPerPage; ++b) {
        if (bits[b] == 0xFF) continue;
        const int32_t i = b * 8 + std::countr_one(static_cast<unsigned>(bits[b]));
        if (i >= SlotsPerPage) return false;
        slot = i;
        return true;
    }
    return false;
}

void TKVXSmallRecordPage::AddRecord(const uint8_t* stored, KVXRecordId& id) {
    int32_t slot = 0;
    if (!FindFreeSlot(slot)) RaiseKVX(20141, "Cannot add record to page. Page is full");
    std::memcpy(SlotData(slot), stored, static_cast<size_t>(RecordSize));
    SetSlotUsed(slot, true);
    id.PageNo = Page->PageNo;
    id.Slot = static_cast<uint16_t>(slot);
}

bool TKVXSmallRecordPage::WriteRecord(const uint8_t* stored, const KVXRecordId& id) {
    if (!SlotUsed(id.Slot)) return false;
    std::memcpy(SlotData(id.Slot), stored, static_cast<size_t>(RecordSize));
    Page->Dirty = true;
    return true;
}

bool TKVXSmallRecordPage::RemoveRecord(const KVXRecordId& id) {
    if (!SlotUsed(id.Slot)) return false;
    SetSlotUsed(id.Slot, false);
    return true;
}

bool TKVXSmallRecordPage::ReadRecord(const KVXRecordId& id, uint8_t* stored) const {
    if (!SlotUsed(id.Slot)) return false;
    std::memcpy(stored, SlotData(id.Slot), static_cast<size_t>(RecordSize));
    return true;
}

void TKVXSmallRecordPage::FirstRecord(KVXRecordId& id) const {
    for (int32_t i = 0; i < SlotsPerPage; ++i) {
        if (SlotUsed(i)) {
            id.PageNo = Page->PageNo;
            id.Slot = static_cast<uint16_t>(i);
            return;
        }
    }
    RaiseKVX(20143, kRecordNotFound);
}

void TKVXSmallRecordPage::LastRecord(KVXRecordId& id) const {
    for (int32_t i = SlotsPerPage - 1; i >= 0; --i) {
        if (SlotUsed(i)) {
            id.PageNo = Page->PageNo;
            id.Slot = static_cast<uint16_t>(i);
            return;
        }
    }
    RaiseKVX(20144, kRecordNotFound);
}

bool TKVXSmallRecordPage::NextRecord(KVXRecordId& id) const {
    for (int32_t i = static_cast<int32_t>(id.Slot) + 1; i < SlotsPerPage; ++i) {
        if (SlotUsed(i)) {
            id.PageNo = Page->PageNo;
            id.Slot = static_cast<uint16_t>(i);
            return true;
        }
    }
    return false;
}

bool TKVXSmallRecordPage::PriorRecord(KVXRecordId& id) const {
    int32_t from = static_cast<int32_t>(id.Slot) - 1;
    if (from >= SlotsPerPage) from = SlotsPerPage - 1;
    for (int32_t i = from; i >= 0; --i) {
        if (SlotUsed(i)) {
            id.PageNo = Page->PageNo;
            id.Slot = static_cast<uint16_t>(i);
            return true;
        }
    }
    return false;
}

void TKVXSmallRecordPage::RecordAtIndex(int32_t n, KVXRecordId& id) const {
    if (n >= 0) {
        int32_t seen = 0;
        for (int32_t i = 0; i < SlotsPerPage; ++i) {
            if (!SlotUsed(i)) continue;
            if (seen == n) {
                id.PageNo = Page->PageNo;
                id.Slot = static_cast<uint16_t>(i);
                return;
            }
            ++seen;
        }
    }
    RaiseKVX(20146, kRecordNotFound);
}

int32_t TKVXSmallRecordPage::CountUsedBelow(int32_t end) const {
    // Whole bytes of the bitmap by their bit counts, then the low bits of a last partial byte.
    const uint8_t* bits = Page->Data();
    int32_t count = 0;
    const int32_t whole = end >> 3;
    for (int32_t b = 0; b < whole; ++b) count += std::popcount(static_cast<unsigned>(bits[b]));
    if (end & 7) count += std::popcount(static_cast<unsigned>(bits[whole]) & ((1u << (end & 7)) - 1u));
    return count;
}

int32_t TKVXSmallRecordPage::CountRecordsBefore(const KVXRecordId& id) const {
    const int32_t end = std::min<int32_t>(id.Slot, SlotsPerPage);
    return end > 0 ? CountUsedBelow(end) : 0;
}

int64_t TKVXSmallRecordPage::UsedSlotCount() const { return SlotsPerPage > 0 ? CountUsedBelow(SlotsPerPage) : 0; }

bool TKVXSmallRecordPage::AnySlotUsed() const { return AnySlotBit(Page, SlotsPerPage); }

// ---- TKVXDiskRecordManager -------------------------------------------------------------------

// A page fixed for one operation, released when the holder goes (also on failure).
class TKVXDiskRecordManager::PageRef {
public:
    PageRef(TKVXPageManager* manager, TKVXPage* page) : manager_(manager), page_(page) {}
    ~PageRef() { Release(); }
    PageRef(const PageRef&) = delete;
    PageRef& operator=(const PageRef&) = delete;
    TKVXPage* Get() const { return page_; }
    // The hold passes to the caller.
    void Forget() noexcept { page_ = nullptr; }
    // Takes the hold of a page fetched for it (none held before).
    void Hold(TKVXPage* page) noexcept { page_ = page; }
    void Release() noexcept {
        if (!page_) return;
        try {
            manager_->ReleasePage(page_);
        } catch (...) {
        }
        page_ = nullptr;
    }

private:
    TKVXPageManager* manager_;
    TKVXPage* page_;
};

TKVXDiskRecordManager::TKVXDiskRecordManager(TKVXDiskPageManager* pageManager, TKVXDiskTableData* tableData,
                                             TKVXInternalDBTransactedAccessFile* mostUpdatedFile,
                                             TKVXBaseFieldManager* fieldManager)
    : PageIndex(pageManager), PageManager(pageManager), FieldManager(fieldManager), MostUpdatedFile(mostUpdatedFile),
      TableData(tableData) {
    run_.Owner = this;
    ahead_.Run = &run_;
}

TKVXDiskRecordManager::~TKVXDiskRecordManager() = default;

int32_t TKVXDiskRecordManager::NextPagesRun::PagesFrom(int32_t pageNo, int32_t maxPages) {
    // Up to this many pages of other tables between two of the table's own are read with them:
    // a system call costs as much as copying several pages, and a table whose pages were placed
    // one by one among the others' has them a few pages apart. Pages placed together come in
    // clusters far apart, each read alone.
    constexpr int32_t kGapRead = 16;
    int32_t last = pageNo;
    for (int32_t at = pageNo;;) {
        int32_t next = -1;
        if (!Owner->PageIndex.NextPage(SessionId, at, next) || next <= at || next - pageNo >= maxPages ||
            next - at - 1 > kGapRead)
            break;
        last = at = next;
    }
    return last - pageNo + 1;
}

void TKVXDiskRecordManager::SetRecordLayout(int32_t memRecordSize, int32_t storedRecordSize, int32_t /*fieldCount*/) {
    const int32_t slots = RecordSlotsPerPage(PageManager->PageDataSize, storedRecordSize);
    if (slots == 0)
        RaiseKVX(20174, "Cannot create table. Record is too large to fit in current database page. Please increase "
                        "page size of database file or decrease record size");
    MemRecordSize = memRecordSize;
    StoredRecordSize = storedRecordSize;
    scratch_ = MakeKVXBlock(storedRecordSize > 0 ? storedRecordSize : 1);
    SlotsPerPage = slots;
    PageIndex.SlotsPerPage = slots;
    keptPageNo_ = -1;
    lastCurrentPage_ = -1;
    RecordCount = 0;
    ChangeCounter = 0;
}

void TKVXDiskRecordManager::CreateStorage() {
    CountRecordWrite();
    PageIndex.CreateTree(SystemSession);
}

void TKVXDiskRecordManager::DropStorage(int32_t sessionId) {
    CountRecordWrite();
    EmptyTable(sessionId);
    PageIndex.DropTree(sessionId);
}

void TKVXDiskRecordManager::LoadMetadataPart(TKVXStream& stream) {
    PageIndex.SetRootPageNo(StreamReadI32(stream, kKVXErrRecordPageIndexRootRead));
}

void TKVXDiskRecordManager::SaveMetadataPart(TKVXStream& stream) const {
    StreamWriteI32(stream, PageIndex.RootPageNo, kKVXErrRecordPageIndexRootWrite);
}

void TKVXDiskRecordManager::LoadHeaderPart(const uint8_t* buffer, int32_t bufferSize, int32_t& position) {
    if (position < 0 || static_cast<int64_t>(bufferSize) - position < 8) RaiseKVX(20164, "Invalid table header data");
    ChangeCounter = kvxle::GetI32(buffer + position);
    RecordCount = kvxle::GetI32(buffer + position + 4);
    position += 8;
}

void TKVXDiskRecordManager::SaveHeaderPart(uint8_t* buffer, int32_t bufferSize, int32_t& position) const {
    if (position < 0 || static_cast<int64_t>(bufferSize) - position < 8) RaiseKVX(20164, "Invalid table header data");
    kvxle::PutI32(buffer + position, ChangeCounter);
    kvxle::PutU32(buffer + position + 4, static_cast<uint32_t>(static_cast<uint64_t>(RecordCount)));
    position += 8;
}

// The checks of a page and of a page number that every record read makes: inline in the reads.
[[gnu::always_inline]] inline bool TKVXDiskRecordManager::OwnRecordPage(const TKVXPage* page) const {
    return page->PageStamp() <= kHighestLiveStamp && page->PageType() == static_cast<int16_t>(KVXPageType::TableRecord) &&
           page->TableId() == TableId;
}

[[gnu::always_inline]] inline bool TKVXDiskRecordManager::IsValidRecordPage(const TKVXPage* page) const {
    if (PageManager->FreeSpaceManager && PageManager->FreeSpaceManager->CopyMode) return true;
    if (PageManager->MainHeader.Version < TKVXMainHeader::kRepairBelowVersion) return true;
    return OwnRecordPage(page);
}

[[gnu::always_inline]] inline bool TKVXDiskRecordManager::NoRecordPage(int32_t pageNo) const {
    if (pageNo < 0) return true;
    const TKVXDatabaseFreeSpaceManager* maps = PageManager->FreeSpaceManager.get();
    if (!maps) return false;
    // Every record read asks: below the first multiple of either map's span the only map pages
    // are the first two, told without the call.
    if (pageNo < std::min(maps->P, maps->Q)) return pageNo <= 1;
    return maps->IsMapPage(pageNo);
}

void TKVXDiskRecordManager::EmptyTable(int32_t sessionId) {
    // Every page goes: none stays held.
    LetGoOfHeldPages();
    CountRecordWrite();
    int32_t pageNo = -1;
    if (PageIndex.FirstPage(sessionId, pageNo)) {
        do {
            PageManager->MarkPageFreed(sessionId, pageNo);
            int32_t next = -1;
            if (!PageIndex.NextPage(sessionId, pageNo, next)) break;
            pageNo = next;
        } while (true);
    }
    PageIndex.EmptyTree(sessionId);
    RecordCount = 0;
    ChangeCounter = 0;
}

bool TKVXDiskRecordManager::InsertRecord(int32_t sessionId, const uint8_t* record, KVXRecordId& id) {
    CountRecordWrite();
    LastInsertError.clear();
    int32_t newPageNo = -1;
    try {
        int32_t pageNo = -1;
        TKVXPage* page = nullptr;
        // The page's entry in the page index, which nothing changes before the record is counted.
        TKVXKeyPath slotPath;
        // That entry's leaf, held until the count changes so that it need not be fetched again.
        TKVXBTreePagePtr slotLeaf;
        if (PageIndex.FindPageWithFreeSlot(sessionId, pageNo, &slotPath, &slotLeaf)) {
            page = PageManager->GetPage(sessionId, pageNo, KVXPageType::TableRecord);
        } else {
            // The table's record pages together, after the one it made last.
            if (TKVXDatabaseFreeSpaceManager::ClusterRecordPages && TableId >= 0) {
                if (lastNewPage_ < 0 && !PageIndex.LastPage(sessionId, lastNewPage_)) lastNewPage_ = -1;
                PageManager->PlaceNextPage(TableId, lastNewPage_);
            }
            page = PageManager->NewPage(sessionId, KVXPageType::TableRecord);
            pageNo = newPageNo = page->PageNo;
            lastNewPage_ = pageNo;
        }
        PageRef ref(PageManager, page);
        if (newPageNo != -1) {
            // Its data bytes are zero already (see KVXRecordPageClearing.h).
            if (TKVXRecordPageClearing::ClearNewPagesAgain)
                std::memset(page->Data(), 0, static_cast<size_t>(page->DataSize()));
            page->SetTableId(TableId);
        }
        TKVXSmallRecordPage view(page, SlotsPerPage, StoredRecordSize);
        FieldManager->RecordToDiskLayout(record, scratch_.get());
        KVXRecordId added;
        view.AddRecord(scratch_.get(), added);
        try {
            if (newPageNo != -1)
                PageIndex.AddRecord(sessionId, pageNo);
            else
                PageIndex.AddRecordAt(sessionId, pageNo, slotPath, &slotLeaf);
        } catch (...) {
            // The page index does not know the record: it must not stay on the page.
            view.RemoveRecord(added);
            throw;
        }
        id = added;
        ++RecordCount;
        ++ChangeCounter;
        return true;
    } catch (const std::exception& e) {
        LastInsertError = e.what();
    } catch (...) {
        LastInsertError = "Unknown error";
    }
    // A page taken for this record and never entered in the index goes back at commit.
    if (newPageNo != -1) {
        try {
            PageManager->MarkPageFreed(sessionId, newPageNo);
        } catch (...) {
        }
    }
    return false;
}

bool TKVXDiskRecordManager::UpdateRecord(int32_t sessionId, const uint8_t* record, const KVXRecordId& id) {
    CountRecordWrite();
    if (NoRecordPage(id.PageNo)) return false;
    PageRef ref(PageManager, PageManager->GetPage(sessionId, id.PageNo, KVXPageType::Any));
    // A record id that points into a page of another kind or another table is no record here.
    if (!IsValidRecordPage(ref.Get())) return false;
    if (ChangesThroughSlotView) {
        TKVXSmallRecordPage view(ref.Get(), SlotsPerPage, StoredRecordSize);
        if (!view.SlotUsed(id.Slot)) return false;
        FieldManager->RecordToDiskLayout(record, scratch_.get());
        if (!view.WriteRecord(scratch_.get(), id)) return false;
    } else {
        // What the view decides and writes: the layout's fit, the slot's bit (which the layout
        // of the record, made in between, leaves as it is), the slot's bytes.
        TKVXPage* page = ref.Get();
        const int32_t bitmapSize = FittingBitmapSize(page, SlotsPerPage, StoredRecordSize);
        if (!SlotBit(page, SlotsPerPage, id.Slot)) return false;
        FieldManager->RecordToDiskLayout(record, scratch_.get());
        std::memcpy(SlotBytes(page, bitmapSize, StoredRecordSize, id.Slot), scratch_.get(),
                    static_cast<size_t>(StoredRecordSize));
        page->Dirty = true;
    }
    ++ChangeCounter;
    return true;
}

bool TKVXDiskRecordManager::DeleteRecord(int32_t sessionId, const KVXRecordId& id) {
    return DeleteRecord(sessionId, id, false);
}

bool TKVXDiskRecordManager::DeleteRecord(int32_t sessionId, const KVXRecordId& id, bool holdPages) {
    CountRecordWrite();
    if (NoRecordPage(id.PageNo)) return false;
    const bool holdPage = holdPages && HoldsChangedRecordPage;
    bool emptied = false;
    {
        // The page the last delete held is used when it is this record's (it is what the
        // fetch would give, and the hold stays with it); any other goes back.
        TKVXPage* held = heldPage_.Holds() ? heldPage_.Borrow(PageManager, sessionId, id.PageNo) : nullptr;
        if (held) ++DeletesOnHeldPage;
        PageRef ref(PageManager, held ? nullptr : PageManager->GetPage(sessionId, id.PageNo, KVXPageType::Any));
        TKVXPage* page = held ? held : ref.Get();
        if (!IsValidRecordPage(page)) return false;
        if (ChangesThroughSlotView) {
            TKVXSmallRecordPage view(page, SlotsPerPage, StoredRecordSize);
            if (!view.RemoveRecord(id)) return false;
            emptied = !view.AnySlotUsed();
        } else {
            // What the view decides and changes: the layout's fit, the slot's bit.
            FittingBitmapSize(page, SlotsPerPage, StoredRecordSize);
            if (!SlotBit(page, SlotsPerPage, id.Slot)) return false;
            SetSlotBit(page, id.Slot, false);
            emptied = !AnySlotBit(page, SlotsPerPage);
        }
        // An emptied page is freed: it goes back.
        if (emptied && held) heldPage_.LetGo();
        if (holdPage && !emptied && !held) {
            ref.Forget();
            try {
                heldPage_.Keep(PageManager, sessionId, page);
            } catch (...) {
                // Holding only spares the next delete a fetch.
            }
        }
    }
    --RecordCount;
    ++ChangeCounter;
    if (emptied) PageManager->MarkPageFreed(sessionId, id.PageNo);
    // A page that keeps records keeps a usage above zero: its removal can wait for the commit.
    PageIndex.RemoveRecord(sessionId, id.PageNo, holdPages, !emptied);
    return true;
}

bool TKVXDiskRecordManager::ReadFound(TKVXSmallRecordPage& view, KVXRecordRequest& request, const KVXRecordId& id,
                                      int32_t nativeError) {
    if (request.RecordBuffer) {
        // Straight from the page into the record buffer, which never is the page's.
        const uint8_t* stored = view.StoredRecord(id);
        if (!stored) RaiseKVX(nativeError, kRecordNotFound);
        FieldManager->RecordFromDiskLayout(stored, request.RecordBuffer);
    }
    request.RecordId = id;
    request.Result = krrFound;
    request.BeforeFirst = false;
    request.AfterLast = false;
    return true;
}

void TKVXDiskRecordManager::ReadCurrent(const TKVXPage* page, KVXRecordRequest& request) {
    if (!IsValidRecordPage(page)) {
        request.Result = krrNoCurrent;
        return;
    }
    TKVXSmallRecordPage view(const_cast<TKVXPage*>(page), SlotsPerPage, StoredRecordSize);
    const KVXRecordId current = request.RecordId;
    if (!view.SlotUsed(current.Slot)) {
        request.Result = krrNoCurrent;
        return;
    }
    ReadFound(view, request, current, 20145);
}

bool TKVXDiskRecordManager::ReadThroughKeptPageChecks = false;

void TKVXDiskRecordManager::ReadKept(KVXRecordRequest& request) {
    // What ReadCurrent decides on the kept copy, with what the copy fixed worked out once: its
    // header (read when it was kept) and its layout (the view over it was built then, and a new
    // layout drops the copy). Only the file-wide switches of IsValidRecordPage are asked again.
    const bool valid = keptOwned_ || (PageManager->FreeSpaceManager && PageManager->FreeSpaceManager->CopyMode) ||
                       PageManager->MainHeader.Version < TKVXMainHeader::kRepairBelowVersion;
    const int32_t slot = request.RecordId.Slot;
    const uint8_t* data = kept_->Data();
    if (!valid || slot >= SlotsPerPage || !((data[slot >> 3] >> (slot & 7)) & 1)) {
        request.Result = krrNoCurrent;
        return;
    }
    if (request.RecordBuffer) {
        const uint8_t* stored = data + RecordPageBitmapSize(SlotsPerPage) + static_cast<int64_t>(slot) * StoredRecordSize;
        // A walk's record its condition is false for, as the stored bytes tell, is not decoded.
        if (request.Condition && !DecodeBeforeCondition &&
            request.Condition->FalseOnStored(stored, FieldManager->FieldDefs)) {
            request.FailsCondition = true;
            ++RecordsLeftUndecoded;
        } else {
            FieldManager->RecordFromDiskLayout(stored, request.RecordBuffer);
        }
    }
    request.Result = krrFound;
    request.BeforeFirst = false;
    request.AfterLast = false;
}

bool TKVXDiskRecordManager::OutgrowsPageCache() const {
    const int32_t capacity = PageManager->CacheCapacity;
    return capacity > 0 && SlotsPerPage > 0 && RecordCount > static_cast<int64_t>(SlotsPerPage) * capacity;
}

bool TKVXDiskRecordManager::ReadBesideCache(int32_t sessionId, int64_t view, KVXRecordRequest& request) {
    // A walk through more record pages than the cache holds reads each page once per pass and
    // finds it gone at the next: a fetch would only move it through the cache (pushing out the
    // index pages that stay in use) and copy it into the kept copy. The page goes straight into
    // the kept copy instead, read in the view the copy is kept for: the session has no changes
    // of its own and no other process can write the page while the view holds, so the file
    // holds what a fetch would give.
    if (WalkPagesThroughCache || view == -1 || !OutgrowsPageCache()) return false;
    const int32_t pageNo = request.RecordId.PageNo;
    if (!kept_) kept_ = std::make_unique<TKVXPage>(PageManager);
    // The copy describes no page until the read has succeeded.
    keptPageNo_ = -1;
    run_.SessionId = sessionId;
    if (!PageManager->ReadPageBesideCache(sessionId, pageNo, kept_.get(), ahead_, view)) return false;
    keptPageNo_ = pageNo;
    keptView_ = view;
    keptOwned_ = OwnRecordPage(kept_.get());
    lastCurrentPage_ = pageNo;
    lastFromKept_ = true;
    // The checks a fetched page's read makes once: the page's own (ReadKept asks them of the
    // copy) and the layout's fit in the page.
    if (IsValidRecordPage(kept_.get()) &&
        (SlotsPerPage < 0 || StoredRecordSize < 0 ||
         RecordPageBitmapSize(SlotsPerPage) + static_cast<int64_t>(SlotsPerPage) * StoredRecordSize > kept_->DataSize()))
        RaiseKVX(20140, "Invalid number of records on page");
    if (ReadThroughKeptPageChecks)
        ReadCurrent(kept_.get(), request);
    else
        ReadKept(request);
    return true;
}

void TKVXDiskRecordManager::GetRecord(int32_t sessionId, KVXRecordRequest& request) {
    if (RecordCount == 0) {
        request.Result = krrNoNext;
        return;
    }
    const KVXRecordMode mode = request.Mode;
    // The view asked here, for the reads below to use.
    int64_t asked = request.View;
    // A record of the page whose copy is kept, in the view the copy was taken in: a walk's reads
    // mostly come here. The page was a record page when it was kept, and stays one in that
    // view, so the checks of its number are not made again.
    if (mode == krmCurrent && !request.BeforeFirst && !request.AfterLast && request.RecordId.PageNo >= 0 &&
        request.RecordId.PageNo == keptPageNo_ && !ReadThroughKeptPageChecks) {
        if (asked == KVXRecordRequest::kViewNotAsked) asked = PageManager->UnchangedView(sessionId);
        if (asked != -1 && asked == keptView_) {
            lastFromKept_ = true;
            ReadKept(request);
            return;
        }
    }
    auto fix = [&](int32_t pageNo) { return PageManager->GetPage(sessionId, pageNo, KVXPageType::Any); };

    if (request.BeforeFirst || request.AfterLast) {
        const bool fromStart = request.BeforeFirst;
        if (mode == krmCurrent) {
            request.Result = krrNoCurrent;
            return;
        }
        if (fromStart && mode == krmPrior) {
            request.Result = krrNoPrior;
            return;
        }
        if (!fromStart && mode == krmNext) {
            request.Result = krrNoNext;
            return;
        }
        int32_t pageNo = -1;
        const bool any = fromStart ? PageIndex.FirstPage(sessionId, pageNo) : PageIndex.LastPage(sessionId, pageNo);
        if (!any) {
            request.Result = krrNoCurrent;
            return;
        }
        PageRef ref(PageManager, fix(pageNo));
        ReadEdgeRecord(ref.Get(), fromStart, request, fromStart ? 20143 : 20144);
        return;
    }

    const KVXRecordId current = request.RecordId;
    // An ID that names no record page (the empty ID among them): no current record to read or
    // to move on from.
    if (NoRecordPage(current.PageNo)) {
        request.Result = krrNoCurrent;
        return;
    }
    if (mode == krmCurrent) {
        const int64_t unchanged = asked != KVXRecordRequest::kViewNotAsked ? asked : PageManager->UnchangedView(sessionId);
        if (unchanged != -1 && unchanged == keptView_ && current.PageNo == keptPageNo_) {
            lastFromKept_ = true;
            if (ReadThroughKeptPageChecks) {
                ReadCurrent(kept_.get(), request);
                return;
            }
            ReadKept(request);
            return;
        }
        // A walk's run goes on to the next page beside the cache where the table outgrows it.
        if (lastFromKept_ && !KeepOnlyAtSecondRecord && ReadBesideCache(sessionId, unchanged, request)) return;
        // A session without changes of its own reads the page in place where the page manager
        // lets it: nothing below fetches a page while it is read, and the end of the read moves
        // its recency as a release would. Otherwise (changes of its own, whose pages a peek's end
        // would hold and release again; a page not at hand, held, or in a map page's range) the
        // page is fetched and released.
        TKVXPage* peeked = KVXLookUpPaths::RecordPagesFetched || unchanged == -1
                               ? nullptr
                               : PageManager->PeekPage(sessionId, current.PageNo);
        // The page the session's last delete holds (its changed copy, what the fetch would
        // give) is read where it is held: the look-up of the next row to delete mostly finds it
        // on that page.
        TKVXPage* at = peeked;
        PageRef ref(PageManager, nullptr);
        if (!at) {
            at = heldPage_.Holds() ? heldPage_.Lend(PageManager, sessionId, current.PageNo) : nullptr;
            if (at) {
                ++ReadsOnHeldPage;
            } else {
                ref.Hold(fix(current.PageNo));
                at = ref.Get();
            }
        }
        struct PeekEnd {
            TKVXPageManager* Manager;
            TKVXPage* Page;
            ~PeekEnd() {
                if (!Page) return;
                try {
                    Manager->EndPeeks(&Page, 1);
                } catch (...) {
                }
            }
        } peekEnd{PageManager, peeked};
        // The second record in a row from one page, or the first after a run read from the copy
        // of another: more are likely to follow, from the copy. Not so the record a look-up by a
        // unique key found, mostly on a page of its own: its page is copied at its second record
        // in a row only.
        const bool inRun = lastFromKept_ && !KeepOnlyAtSecondRecord && (!request.Lone || LoneReadsKeepRunCopies);
        lastFromKept_ = false;
        if (unchanged != -1 && (current.PageNo == lastCurrentPage_ || inRun)) KeepCopyOf(at, unchanged);
        lastCurrentPage_ = current.PageNo;
        if (ReadsThroughSlotView) {
            ReadCurrent(at, request);
            return;
        }
        // What ReadCurrent decides, without a view over the slots: the page's checks, the
        // layout's fit in the page (as the view checks it), then the slot's bit.
        const TKVXPage* page = at;
        if (!IsValidRecordPage(page)) {
            request.Result = krrNoCurrent;
            return;
        }
        const int32_t bitmapSize = RecordPageBitmapSize(SlotsPerPage);
        if (SlotsPerPage < 0 || StoredRecordSize < 0 ||
            bitmapSize + static_cast<int64_t>(SlotsPerPage) * StoredRecordSize > page->DataSize())
            RaiseKVX(20140, "Invalid number of records on page");
        const int32_t slot = current.Slot;
        const uint8_t* data = page->Data();
        if (slot >= SlotsPerPage || !((data[slot >> 3] >> (slot & 7)) & 1)) {
            request.Result = krrNoCurrent;
            return;
        }
        if (request.RecordBuffer)
            FieldManager->RecordFromDiskLayout(data + bitmapSize + static_cast<int64_t>(slot) * StoredRecordSize,
                                               request.RecordBuffer);
        request.Result = krrFound;
        request.BeforeFirst = false;
        request.AfterLast = false;
        return;
    }

    const bool forward = mode == krmNext;
    if (!StepsFetchEveryPage) {
        const int64_t unchanged = asked != KVXRecordRequest::kViewNotAsked ? asked : PageManager->UnchangedView(sessionId);
        if (unchanged != -1) {
            StepInView(sessionId, unchanged, forward, request);
            return;
        }
    }
    {
        PageRef ref(PageManager, fix(current.PageNo));
        if (StepOnPage(ref.Get(), current, forward, request)) return;
    }
    int32_t neighbour = -1;
    const bool any = forward ? PageIndex.NextPage(sessionId, current.PageNo, neighbour)
                             : PageIndex.PriorPage(sessionId, current.PageNo, neighbour);
    if (!any) return;
    PageRef ref(PageManager, fix(neighbour));
    ReadEdgeRecord(ref.Get(), forward, request, forward ? 20146 : 20148);
}

void TKVXDiskRecordManager::ReadEdgeRecord(TKVXPage* page, bool first, KVXRecordRequest& request, int32_t nativeError,
                                           int64_t keepView) {
    if (!IsValidRecordPage(page)) {
        request.Result = krrNoCurrent;
        return;
    }
    TKVXSmallRecordPage view(page, SlotsPerPage, StoredRecordSize);
    KVXRecordId found;
    if (first)
        view.FirstRecord(found);
    else
        view.LastRecord(found);
    if (keepView != kKeepNoCopy) {
        KVXRecordId beyond = found;
        if (first ? view.NextRecord(beyond) : view.PriorRecord(beyond)) KeepCopyOf(page, keepView);
    }
    ReadFound(view, request, found, nativeError);
}

bool TKVXDiskRecordManager::StepOnPage(TKVXPage* page, const KVXRecordId& current, bool forward,
                                       KVXRecordRequest& request, int64_t keepView) {
    if (!IsValidRecordPage(page)) {
        request.Result = krrNoCurrent;
        return true;
    }
    request.Result = forward ? krrNoNext : krrNoPrior;
    TKVXSmallRecordPage view(page, SlotsPerPage, StoredRecordSize);
    KVXRecordId found = current;
    if (!(forward ? view.NextRecord(found) : view.PriorRecord(found))) return false;
    if (keepView != kKeepNoCopy) {
        KVXRecordId beyond = found;
        if (forward ? view.NextRecord(beyond) : view.PriorRecord(beyond)) KeepCopyOf(page, keepView);
    }
    ReadFound(view, request, found, forward ? 20145 : 20147);
    return true;
}

void TKVXDiskRecordManager::KeepCopyOf(const TKVXPage* page, int64_t view) {
    if (!kept_) kept_ = std::make_unique<TKVXPage>(PageManager);
    // The copy may point into the walk's read-ahead (see ReadPageBesideCache), whose bytes are
    // not its own to write.
    if (!kept_->Buffer || kept_->BufferSize < PageManager->PageSize || !kept_->OwnsBuffer) kept_->AllocBufferForRead();
    std::memcpy(kept_->Buffer, page->Buffer, PageManager->PageSize);
    kept_->PageNo = page->PageNo;
    keptPageNo_ = page->PageNo;
    keptView_ = view;
    keptOwned_ = OwnRecordPage(kept_.get());
}

void TKVXDiskRecordManager::StepInView(int32_t sessionId, int64_t view, bool forward, KVXRecordRequest& request) {
    const KVXRecordId current = request.RecordId;
    auto fix = [&](int32_t pageNo) { return PageManager->GetPage(sessionId, pageNo, KVXPageType::Any); };
    if (current.PageNo == keptPageNo_ && view == keptView_) {
        // The copy holds what a fetch of the page would give in this view; its header checks and
        // the layout's fit were made when it was taken, and only the file-wide switches of
        // IsValidRecordPage can have moved since.
        const bool valid = keptOwned_ || (PageManager->FreeSpaceManager && PageManager->FreeSpaceManager->CopyMode) ||
                           PageManager->MainHeader.Version < TKVXMainHeader::kRepairBelowVersion;
        if (!valid) {
            request.Result = krrNoCurrent;
            return;
        }
        request.Result = forward ? krrNoNext : krrNoPrior;
        if (!StepsThroughSlotView) {
            // What the view over the slots below does, worked out in place: the layout's fit in
            // the page, the next used slot by the bitmap's bits, the record read from its slot.
            const int32_t bitmapSize = RecordPageBitmapSize(SlotsPerPage);
            if (SlotsPerPage < 0 || StoredRecordSize < 0 ||
                bitmapSize + static_cast<int64_t>(SlotsPerPage) * StoredRecordSize > kept_->DataSize())
                RaiseKVX(20140, "Invalid number of records on page");
            const uint8_t* data = kept_->Data();
            auto used = [data](int32_t slot) { return ((data[slot >> 3] >> (slot & 7)) & 1) != 0; };
            int32_t slot = static_cast<int32_t>(current.Slot);
            if (forward) {
                for (++slot; slot < SlotsPerPage && !used(slot); ++slot) {
                }
                if (slot >= SlotsPerPage) slot = -1;
            } else {
                for (slot = std::min(slot - 1, SlotsPerPage - 1); slot >= 0 && !used(slot); --slot) {
                }
            }
            if (slot >= 0) {
                ++StepsFromKeptCopy;
                if (request.RecordBuffer)
                    FieldManager->RecordFromDiskLayout(data + bitmapSize + static_cast<int64_t>(slot) * StoredRecordSize,
                                                       request.RecordBuffer);
                request.RecordId.PageNo = kept_->PageNo;
                request.RecordId.Slot = static_cast<uint16_t>(slot);
                request.Result = krrFound;
                request.BeforeFirst = false;
                request.AfterLast = false;
                return;
            }
        } else {
            TKVXSmallRecordPage copy(kept_.get(), SlotsPerPage, StoredRecordSize);
            KVXRecordId found = current;
            if (forward ? copy.NextRecord(found) : copy.PriorRecord(found)) {
                ++StepsFromKeptCopy;
                ReadFound(copy, request, found, forward ? 20145 : 20147);
                return;
            }
        }
    } else {
        PageRef ref(PageManager, fix(current.PageNo));
        if (StepOnPage(ref.Get(), current, forward, request, view)) return;
    }
    int32_t neighbour = -1;
    const bool any = forward ? PageIndex.NextPage(sessionId, current.PageNo, neighbour)
                             : PageIndex.PriorPage(sessionId, current.PageNo, neighbour);
    if (!any) return;
    // A walk through more record pages than the cache holds reads the page beside the cache
    // straight into the kept copy (see ReadBesideCache), where no list holds it.
    if (!WalkPagesThroughCache && OutgrowsPageCache()) {
        if (!kept_) kept_ = std::make_unique<TKVXPage>(PageManager);
        keptPageNo_ = -1;
        run_.SessionId = sessionId;
        if (PageManager->ReadPageBesideCache(sessionId, neighbour, kept_.get(), ahead_, view)) {
            keptPageNo_ = neighbour;
            keptView_ = view;
            keptOwned_ = OwnRecordPage(kept_.get());
            ReadEdgeRecord(kept_.get(), forward, request, forward ? 20146 : 20148);
            return;
        }
    }
    PageRef ref(PageManager, fix(neighbour));
    ReadEdgeRecord(ref.Get(), forward, request, forward ? 20146 : 20148, view);
}

int32_t TKVXDiskRecordManager::CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) {
    return CompareKVXRecordIds(a, b);
}

int64_t TKVXDiskRecordManager::ApproximateRecordNo(int32_t /*sessionId*/, const KVXRecordId& /*id*/) {
    return RecordCount / 2;
}

void TKVXDiskRecordManager::GotoRecordNo(int32_t sessionId, int64_t recordNo, KVXRecordId& id) {
    int32_t pageNo = -1;
    int32_t rank = 0;
    RecordPageOfRecordNo(PageIndex, sessionId, pageNo, rank, recordNo - 1);
    PageRef ref(PageManager, PageManager->GetPage(sessionId, pageNo, KVXPageType::TableRecord));
    TKVXSmallRecordPage view(ref.Get(), SlotsPerPage, StoredRecordSize);
    view.RecordAtIndex(rank, id);
}

int64_t TKVXDiskRecordManager::GetRecordNo(int32_t sessionId, const KVXRecordId& id) {
    int32_t rank = 0;
    {
        PageRef ref(PageManager, PageManager->GetPage(sessionId, id.PageNo, KVXPageType::TableRecord));
        TKVXSmallRecordPage view(ref.Get(), SlotsPerPage, StoredRecordSize);
        rank = view.CountRecordsBefore(id);
    }
    int64_t number = 0;
    RecordNoOfPage(PageIndex, sessionId, id.PageNo, number, rank);
    return number + 1;
}
