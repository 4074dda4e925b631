// The free-space maps of a database file. PFS pages hold one bit a page (set: in use); EAM pages
// hold two bits an extent of ExtentPages pages (3 full, 1 partly used, 0 unused). Both live in
// the file itself and change under the header lock, outside any transaction. Beside other
// writers they are written at once, so every process reads the state the last one stored.
// When no other process can write the file, changed map pages stay in memory and are written
// when a commit begins (before any page that a new allocation holds is written, so the file's
// maps never call a page free that committed data uses) and again after the commit freed its
// pages, when the file's maps are forgotten, and when the file closes. A crash in between
// leaves the file's maps behind memory: pages of the unfinished transaction read as free,
// which they are once it is undone, or pages freed since the last commit read as used, which
// repair reclaims.
//
// Beside other writers, a process takes its new pages from a reserve of pages it marked in use
// a handful at a time (see the reserve in KVXDiskEngine.h): one map operation, with its header
// lock round, for many pages instead of one for each.
#include "engine/storage/file/KVXDiskEngine.h"

#include "engine/storage/base/KVXExcept.h"
#include "platform/os/ByteLock.h"
#include "platform/os/ProcessState.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace {
constexpr uint8_t kExtentFull = 3;
constexpr uint8_t kExtentPartial = 1;
constexpr uint8_t kExtentUnused = 0;

// The offset of the first 8-byte word at or after which some byte of the map may hold what a
// search looks for: a word is stepped over when all the bits of `mask` are set in it. The
// result is a multiple of 8, or the size when every whole word is stepped over (the bytes of a
// last short word are then left to the caller's byte loop).
int32_t SkipWords(const uint8_t* data, int32_t size, uint64_t mask) {
    int32_t k = 0;
    for (; k + 8 <= size; k += 8) {
        uint64_t w;
        std::memcpy(&w, data + k, 8);
        if ((w & mask) != mask) return k;
    }
    return k;
}
} // namespace

TKVXDatabaseFreeSpaceManager::TKVXDatabaseFreeSpaceManager(TKVXDiskPageManager* owner)
    : Owner(owner),
      ExtentPages(owner->MainHeader.ExtentPages),
      P(owner->PageDataSize * 8),
      X(owner->PageDataSize * 4),
      Q(X * ExtentPages),
      LastUsedPage(owner->MainHeader.LastUsedPage),
      TotalPages(owner->MainHeader.TotalPages),
      reserveGeneration_(os::ForkGeneration()) {}

TKVXDatabaseFreeSpaceManager::~TKVXDatabaseFreeSpaceManager() {
    // The file closes: the reserve goes back to the maps (a failure leaves it marked in use,
    // which repair gives back).
    try {
        ReleaseReserve();
    } catch (...) {
    }
    // Map and header changes kept in memory go out first, under the header lock as every
    // allocation's.
    try {
        if (Owner->IsOpen() && Owner->SoleWriter()) {
            TKVXHeaderLockGuard lock(*Owner, 20231);
            FlushMapPages();
            Owner->WritePendingMainHeader();
        }
    } catch (...) {
    }
    DropMapPages();
}

// One operation on the maps: the map pages it reads are kept until it ends, then the changed
// ones are written back (also when it failed: what changed in the file must be on the maps).
// When no other process can write the file, the written-back pages stay for the next operation
// instead of being read again; otherwise each operation starts from the file.
struct TKVXDatabaseFreeSpaceManager::MapOperation {
    explicit MapOperation(TKVXDatabaseFreeSpaceManager& m) : m_(m) {
        if (m_.depth_++ == 0 && !m_.Owner->SoleWriter()) {
            // Changes kept while this process wrote alone go out before the file is read again.
            try {
                m_.FlushMapPages();
            } catch (...) {
                --m_.depth_;
                throw;
            }
            m_.DropMapPages();
        }
    }
    ~MapOperation() {
        if (--m_.depth_ > 0) return;
        if (finished_ && m_.Owner->SoleWriter()) return;
        if (!finished_) {
            try {
                m_.FlushMapPages();
            } catch (...) {
            }
        }
        m_.DropMapPages();
    }
    void Finish() {
        if (m_.depth_ == 1 && !m_.Owner->SoleWriter()) m_.FlushMapPages();
        finished_ = true;
    }

private:
    TKVXDatabaseFreeSpaceManager& m_;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------------------------
// Map pages

TKVXPage* TKVXDatabaseFreeSpaceManager::MapPage(int32_t pageNo, KVXPageType type, int32_t nativeError) {
    auto it = mapPages_.find(pageNo);
    TKVXPage* page;
    if (it != mapPages_.end()) {
        page = it->second.get();
    } else {
        auto fresh = std::make_unique<TKVXPage>(Owner);
        fresh->PageNo = pageNo;
        fresh->SessionId = SystemSession;
        fresh->Encryptable = false;
        Owner->ReadPage(fresh.get());
        page = fresh.get();
        mapPages_[pageNo] = std::move(fresh);
    }
    TKVXDiskPageManager::CheckPageType(page->PageType(), static_cast<int32_t>(type), nativeError);
    return page;
}

TKVXPage* TKVXDatabaseFreeSpaceManager::NewMapPage(int32_t pageNo, KVXPageType type) {
    auto page = std::make_unique<TKVXPage>(Owner);
    page->PageNo = pageNo;
    page->SessionId = SystemSession;
    page->Encryptable = false;
    page->AllocBuffer();
    page->SetPageType(type);
    page->Data()[0] = 1;
    TKVXPage* result = page.get();
    mapPages_[pageNo] = std::move(page);
    MarkMapChanged(result);
    return result;
}

void TKVXDatabaseFreeSpaceManager::MarkMapChanged(TKVXPage* page) {
    page->Dirty = true;
    mapsChanged_ = true;
}

void TKVXDatabaseFreeSpaceManager::FlushMapPages() { WriteDirtyMapPages(INT32_MAX); }

void TKVXDatabaseFreeSpaceManager::WriteDirtyMapPages(int32_t below) {
    if (!mapsChanged_ && !LooksForChangedMapsAlways) return;
    // The first PFS and EAM pages are neighbours (pages 0 and 1), and so are the later pairs
    // that share a multiple of both spans: a run of neighbours goes out in one write.
    std::vector<TKVXPage*> run;
    // Changed pages from `below` on stay changed (writing map pages changes none).
    bool left = false;
    auto writeRun = [&] {
        if (run.empty()) return;
        int32_t written = 0;
        Owner->WritePages(run.data(), static_cast<int32_t>(run.size()), written);
        for (TKVXPage* page : run) page->Dirty = false;
        run.clear();
    };
    for (auto& [pageNo, page] : mapPages_) {
        if (!page->Dirty) continue;
        if (pageNo >= below) {
            left = true;
            continue;
        }
        if (!run.empty() && run.back()->PageNo + 1 != pageNo) writeRun();
        run.push_back(page.get());
    }
    writeRun();
    // A write that failed left its pages changed, and the note with them.
    mapsChanged_ = left;
}

void TKVXDatabaseFreeSpaceManager::DropMapPages() noexcept { mapPages_.clear(); }

void TKVXDatabaseFreeSpaceManager::ForgetMapPages() noexcept {
    // Pages held by a running operation stay until it ends (it drops them itself).
    if (depth_ != 0) return;
    // Changes kept in memory are written first, as they would have been at once beside other
    // writers: what the file gets back from a journal or loses at its end does not undo them.
    // A map page past the file's end went with the pages it describes.
    try {
        WriteDirtyMapPages(Owner->MainHeader.TotalPages);
    } catch (...) {
    }
    DropMapPages();
}

void TKVXDatabaseFreeSpaceManager::DiscardMapPages() noexcept {
    if (depth_ == 0) DropMapPages();
}

void TKVXDatabaseFreeSpaceManager::WritePendingMaps() {
    if (depth_ == 0) FlushMapPages();
}

// ---------------------------------------------------------------------------------------------
// Geometry

bool TKVXDatabaseFreeSpaceManager::IsMapPage(int32_t pageNo) const {
    if (pageNo < 0) return false;
    // Every page fetch asks: below the first multiple of P or Q the only map pages are 0 and 1
    // (the first PFS and EAM pages), and most files never grow past it; no division there.
    if (pageNo < (P < Q ? P : Q)) return pageNo <= 1;
    if (pageNo % P == 0 || pageNo % Q == 0) return true;
    int32_t below = pageNo - 1;
    return below % P == 0 && below % Q == 0;
}

void TKVXDatabaseFreeSpaceManager::CheckNotMapPage(int32_t pageNo) const {
    if (IsMapPage(pageNo)) RaiseKVX(30434, "Cannot delete PFS or EAM page. PageNo=%d", {pageNo});
}

int32_t TKVXDatabaseFreeSpaceManager::EamPageNo(int32_t group) const {
    int64_t at = static_cast<int64_t>(group) * Q;
    return static_cast<int32_t>(at % P == 0 ? at + 1 : at);
}

int32_t TKVXDatabaseFreeSpaceManager::GrowthStep() const {
    if (TotalPages == 0) return 6;
    return std::max(TotalPages / 10, ExtentPages);
}

void TKVXDatabaseFreeSpaceManager::RefreshFromHeader() {
    // Another process may have allocated or freed pages, unless none can write the file.
    if (!Owner->HeaderCopyCurrent()) Owner->ReadMainHeader();
    LastUsedPage = Owner->MainHeader.LastUsedPage;
    TotalPages = Owner->MainHeader.TotalPages;
}

void TKVXDatabaseFreeSpaceManager::StoreToHeader() {
    TKVXMainHeader& h = Owner->MainHeader;
    if (Owner->SoleWriter()) {
        // Kept in memory (the copy is the current header even after the file grew); written
        // with the next commit's header, like the maps.
        h.LastUsedPage = LastUsedPage;
        h.TotalPages = TotalPages;
        Owner->StoreMainHeaderLater();
        return;
    }
    if (h.LastUsedPage == LastUsedPage && h.TotalPages == TotalPages) return;
    h.LastUsedPage = LastUsedPage;
    h.TotalPages = TotalPages;
    Owner->WriteMainHeader();
}

// ---------------------------------------------------------------------------------------------
// Bits

void TKVXDatabaseFreeSpaceManager::SetPageState(int32_t pageNo, bool used) {
    MapOperation op(*this);
    SetPFSBit(pageNo, used);
    UpdateExtentState(pageNo);
    op.Finish();
}

void TKVXDatabaseFreeSpaceManager::SetPFSBit(int32_t pageNo, bool used) {
    if (pageNo < 0 || pageNo >= TotalPages)
        RaiseKVX(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, TotalPages});
    MapOperation op(*this);
    TKVXPage* pfs = MapPage(PfsPageNo(pageNo / P), KVXPageType::PFS, 30424);
    int32_t bit = pageNo % P;
    uint8_t& byte = pfs->Data()[bit / 8];
    uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
    if (used) {
        if (byte & mask) RaiseKVX(30425, "Page: %d already used", {pageNo});
        byte = static_cast<uint8_t>(byte | mask);
    } else {
        if (!(byte & mask)) RaiseKVX(30427, "Page: %d already free", {pageNo});
        byte = static_cast<uint8_t>(byte & ~mask);
    }
    MarkMapChanged(pfs);
    op.Finish();
}

bool TKVXDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
    if (pageNo < 0) return false;
    int32_t pfsNo = PfsPageNo(pageNo / P);
    if (pfsNo > LastUsedPage) return false;
    MapOperation op(*this);
    TKVXPage* pfs = MapPage(pfsNo, KVXPageType::PFS, 30424);
    int32_t bit = pageNo % P;
    bool used = (pfs->Data()[bit / 8] >> (bit % 8)) & 1;
    op.Finish();
    return used;
}

uint8_t TKVXDatabaseFreeSpaceManager::ExtentState(int32_t extent) {
    MapOperation op(*this);
    int32_t group = extent / X;
    int32_t index = extent % X;
    TKVXPage* eam = MapPage(EamPageNo(group), KVXPageType::EAM, 30428);
    uint8_t state = static_cast<uint8_t>((eam->Data()[index / 4] >> (2 * (index % 4))) & 3);
    op.Finish();
    return state;
}

void TKVXDatabaseFreeSpaceManager::UpdateExtentState(int32_t pageNo) {
    if (pageNo < 0 || pageNo >= TotalPages)
        RaiseKVX(30431, "Page: %d cannot be addressed. TotalPageCount=%d", {pageNo, TotalPages});
    MapOperation op(*this);
    int32_t extent = pageNo / ExtentPages;
    int32_t group = extent / X;
    int32_t index = extent % X;
    TKVXPage* eam = MapPage(EamPageNo(group), KVXPageType::EAM, 30428);
    int64_t first = static_cast<int64_t>(extent) * ExtentPages;
    int32_t used = 0;
    int32_t free = 0;
    for (int64_t p = first; p < first + ExtentPages && (used == 0 || free == 0); ++p) {
        if (p <= INT32_MAX && IsPageUsed(static_cast<int32_t>(p)))
            ++used;
        else
            ++free;
    }
    uint8_t state = free == 0 ? kExtentFull : used == 0 ? kExtentUnused : kExtentPartial;
    uint8_t& byte = eam->Data()[index / 4];
    int shift = 2 * (index % 4);
    uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (state << shift));
    if (updated != byte) {
        byte = updated;
        MarkMapChanged(eam);
    }
    op.Finish();
}

// ---------------------------------------------------------------------------------------------
// Search

int32_t TKVXDatabaseFreeSpaceManager::FindFreePageInGroup(int32_t eamPageNo) {
    MapOperation op(*this);
    int32_t group = eamPageNo / Q;
    TKVXPage* eam = MapPage(eamPageNo, KVXPageType::EAM, 30423);
    const uint8_t* data = eam->Data();
    int64_t extent = -1;
    // A file fills from its start: whole words of full extents are stepped over at once.
    const int32_t k0 = SkipWords(data, Owner->PageDataSize, 0xAAAAAAAAAAAAAAAAull);
    for (int32_t k = k0; k < Owner->PageDataSize && extent < 0; ++k) {
        if (data[k] == 0xFF) continue;
        for (int j = 0; j < 4; ++j) {
            if (!(data[k] & (2u << (2 * j)))) {
                extent = static_cast<int64_t>(group) * X + 4 * k + j;
                break;
            }
        }
    }
    if (extent < 0) return -1;
    int64_t firstPfs = extent * ExtentPages / P;
    int64_t lastPfs = ((extent + 1) * ExtentPages - 1) / P;
    int64_t candidate = -1;
    for (int64_t i = firstPfs; i <= lastPfs; ++i) {
        int64_t pfsNo = i * P;
        if (pfsNo >= LastUsedPage) break;
        TKVXPage* pfs = MapPage(static_cast<int32_t>(pfsNo), KVXPageType::PFS, 30423);
        const uint8_t* bits = pfs->Data();
        for (int32_t k = SkipWords(bits, Owner->PageDataSize, ~0ull); k < Owner->PageDataSize; ++k) {
            if (bits[k] == 0xFF) continue;
            int bit = std::countr_one(static_cast<unsigned>(bits[k]));
            candidate = pfsNo + 8 * k + bit;
            break;
        }
    }
    op.Finish();
    return candidate >= 0 && candidate < TotalPages ? static_cast<int32_t>(candidate) : -1;
}

int32_t TKVXDatabaseFreeSpaceManager::FindFreePage() {
    if (LastUsedPage == -1) return -1;
    MapOperation op(*this);
    int32_t r = FindFreePageInGroup(EamPageNo(LastUsedPage / Q));
    int32_t n = LastUsedPage / Q;
    if (r == -1 && n > 0) {
        // One other group, any of the ones before the last.
        int32_t g = static_cast<int32_t>(os::ProcessState::Current().Random(static_cast<uint32_t>(n)));
        r = FindFreePageInGroup(EamPageNo(g));
    }
    // A map page that does not exist yet is never a free page.
    if (r != -1 && IsMapPage(r)) r = -1;
    if (r != -1) SetPageState(r, true);
    op.Finish();
    return r;
}

int32_t TKVXDatabaseFreeSpaceManager::FindLastUsedPage() {
    if (LastUsedPage < 0) return -1;
    MapOperation op(*this);
    for (int32_t i = LastUsedPage / P; i >= 0; --i) {
        TKVXPage* pfs = MapPage(PfsPageNo(i), KVXPageType::PFS, 30432);
        const uint8_t* bits = pfs->Data();
        // The pages past the last used one are free: their bytes are passed over eight at a time.
        int32_t k = Owner->PageDataSize - 1;
        for (uint64_t word = 0; k >= 7; k -= 8) {
            std::memcpy(&word, bits + k - 7, sizeof word);
            if (word != 0) break;
        }
        for (; k >= 0; --k) {
            if (bits[k] == 0) continue;
            for (int b = 7; b >= 0; --b) {
                if (!((bits[k] >> b) & 1)) continue;
                int64_t pageNo = static_cast<int64_t>(i) * P + 8 * k + b;
                if (!IsMapPage(static_cast<int32_t>(pageNo))) {
                    op.Finish();
                    return static_cast<int32_t>(pageNo);
                }
            }
        }
    }
    op.Finish();
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Growing and shrinking

int32_t TKVXDatabaseFreeSpaceManager::AllocateAtEnd() {
    MapOperation op(*this);
    auto pastMapPages = [this](int64_t p) {
        while (p <= INT32_MAX && IsMapPage(static_cast<int32_t>(p))) ++p;
        return p;
    };
    auto growTo = [this](int64_t pages) {
        if (pages > TotalPages) {
            Owner->GrowFile(static_cast<int32_t>(pages - TotalPages));
            TotalPages = Owner->MainHeader.TotalPages;
        }
    };
    for (bool first = true;; first = false) {
        bool wasEmpty = LastUsedPage == -1;
        int32_t oldPfs = wasEmpty ? -1 : LastUsedPage / P;
        int32_t oldEam = wasEmpty ? -1 : LastUsedPage / Q;
        int64_t r = pastMapPages(static_cast<int64_t>(LastUsedPage) + 1);
        if (r > INT32_MAX) RaiseKVX(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {r, TotalPages});
        if (first) {
            Owner->GrowFile(GrowthStep());
            TotalPages = Owner->MainHeader.TotalPages;
        }
        growTo(r + 1);
        std::vector<int32_t> newPfs;
        std::vector<int32_t> newEam;
        for (int64_t i = oldPfs + 1; i <= r / P; ++i) {
            NewMapPage(static_cast<int32_t>(i * P), KVXPageType::PFS);
            newPfs.push_back(static_cast<int32_t>(i * P));
        }
        for (int64_t g = oldEam + 1; g <= r / Q; ++g) {
            int32_t at = EamPageNo(static_cast<int32_t>(g));
            NewMapPage(at, KVXPageType::EAM);
            newEam.push_back(at);
        }
        int64_t last = r;
        for (int32_t p : newPfs) last = std::max<int64_t>(last, p);
        for (int32_t p : newEam) last = std::max<int64_t>(last, p);
        last = pastMapPages(last);
        if (last > INT32_MAX) RaiseKVX(30430, "Page: %d cannot be addressed. TotalPageCount=%d", {last, TotalPages});
        growTo(last + 1);
        LastUsedPage = static_cast<int32_t>(last);
        // The bit of an EAM page may still be set from a time when the file went further and
        // was cut back: it is in use either way.
        for (int32_t p : newEam)
            if (!IsPageUsed(p)) SetPFSBit(p, true);
        for (int32_t p : newPfs) UpdateExtentState(p);
        for (int32_t p : newEam) UpdateExtentState(p);
        if (!IsPageUsed(LastUsedPage)) {
            SetPageState(LastUsedPage, true);
            op.Finish();
            return LastUsedPage;
        }
        // Marked in use by an allocation that a process never finished storing in the header:
        // it stays in use (repair reclaims it), and the search goes on past it.
    }
}

void TKVXDatabaseFreeSpaceManager::ShrinkByGrowthSteps() {
    int32_t s = GrowthStep();
    int64_t spare = static_cast<int64_t>(TotalPages) - LastUsedPage - 1;
    if (spare < s) return;
    // Changed map pages go out before the file is cut, and the header says where the last
    // used page is before it says that the file got shorter.
    FlushMapPages();
    DropMapPages();
    StoreToHeader();
    Owner->ShrinkFile(static_cast<int32_t>(spare / s * s));
    TotalPages = Owner->MainHeader.TotalPages;
}

// ---------------------------------------------------------------------------------------------
// Allocate and free

template <class Change>
void TKVXDatabaseFreeSpaceManager::MapRound(int32_t nativeError, Change&& change, bool allocation) {
    TKVXHeaderLockGuard lock(*Owner, nativeError, allocation);
    RefreshFromHeader();
    try {
        MapOperation op(*this);
        change();
        op.Finish();
    } catch (...) {
        try {
            StoreToHeader();
        } catch (...) {
        }
        throw;
    }
    StoreToHeader();
}

int32_t TKVXDatabaseFreeSpaceManager::AllocatePage() {
    int32_t r = -1;
    MapRound(20231, [&] {
        // Pages of no stream keep off the extents that streams hold.
        if (ClusterRecordPages && !claimed_.empty()) {
            r = FreePageOutsideClaims();
            if (r != -1) SetPageState(r, true);
        }
        if (r == -1) r = FindFreePage();
        if (r == -1) r = AllocateAtEnd();
        if (r > LastUsedPage) LastUsedPage = r;
    }, true);
    return r;
}

int32_t TKVXDatabaseFreeSpaceManager::AllocatePageFor(int32_t stream, int32_t near) {
    if (stream < 0 || !ClusterRecordPages) return AllocatePage();
    int32_t r = -1;
    MapRound(20231, [&] {
        // The rest of the cluster the table's last page lies in; else the next free page past
        // it clear of other tables' clusters (which it claims), so that a table filled in order
        // keeps its pages in rising order, the order a walk in storage order gives; else a free
        // page below, of its own clusters (pages its deleted rows freed) or of none, before the
        // file grows. No page is skipped on the way, so none is left behind below the table.
        r = FreeAfterInCluster(near);
        if (r == -1) r = FreePageOutsideClaims(static_cast<int64_t>(near) + 1, stream);
        if (r == -1) r = FreePageOutsideClaims(0, stream);
        if (r != -1) SetPageState(r, true);
        if (r == -1) r = AllocateAtEnd();
        if (r > LastUsedPage) LastUsedPage = r;
        claimed_[r / ClusterPages()] = stream;
    }, true);
    return r;
}

bool TKVXDatabaseFreeSpaceManager::Placeable(int64_t pageNo) const {
    // The page's PFS and EAM pages exist: none lies past the last used page's (the file made
    // them when it grew that far).
    return pageNo >= 0 && pageNo < TotalPages && LastUsedPage >= 0 && pageNo / P <= LastUsedPage / P &&
           pageNo / Q <= LastUsedPage / Q && !IsMapPage(static_cast<int32_t>(pageNo));
}

int32_t TKVXDatabaseFreeSpaceManager::FreeAfterInCluster(int32_t near) {
    if (near < 0) return -1;
    MapOperation op(*this);
    const int64_t end = (static_cast<int64_t>(near) / ClusterPages() + 1) * ClusterPages();
    int32_t r = -1;
    for (int64_t p = static_cast<int64_t>(near) + 1; p < end && r == -1; ++p)
        if (Placeable(p) && !IsPageUsed(static_cast<int32_t>(p))) r = static_cast<int32_t>(p);
    op.Finish();
    return r;
}

int32_t TKVXDatabaseFreeSpaceManager::WhollyFreeCluster(int32_t near) {
    if (LastUsedPage < 0) return -1;
    MapOperation op(*this);
    // Every page of the span inside the file, free and no map page (the EAM page's bits are
    // checked against the pages' own).
    auto whollyFree = [&](int64_t first, int64_t count) {
        if (!Placeable(first) || !Placeable(first + count - 1)) return false;
        for (int64_t p = first; p < first + count; ++p)
            if (IsMapPage(static_cast<int32_t>(p)) || IsPageUsed(static_cast<int32_t>(p))) return false;
        return true;
    };
    const int32_t span = ClusterPages();
    // Only spans past near's cluster, so that a table filled in order keeps its pages in rising
    // order (the order of a walk in storage order); below it the reserve's own refill serves.
    const int64_t above = near >= 0 ? (static_cast<int64_t>(near) / span + 1) * span : 0;
    int64_t found = -1;
    // A cluster is the four extents of one byte of an EAM page: all unused is a zero byte. A
    // single unused extent (a two-bit state of 0) does where no cluster is free.
    auto scan = [&](bool clusters, int64_t from) {
        for (int32_t g = static_cast<int32_t>(from / Q); found == -1 && g <= LastUsedPage / Q; ++g) {
            const uint8_t* data = MapPage(EamPageNo(g), KVXPageType::EAM, 30423)->Data();
            const int32_t k0 = g == from / Q ? static_cast<int32_t>((from % Q) / span) : 0;
            for (int32_t k = k0; k < Owner->PageDataSize && found == -1; ++k) {
                const int64_t firstExtent = static_cast<int64_t>(g) * X + 4 * k;
                if (firstExtent * ExtentPages >= TotalPages) return;
                if (clusters) {
                    if (data[k] == 0 && whollyFree(firstExtent * ExtentPages, span)) found = firstExtent * ExtentPages;
                    continue;
                }
                if (((data[k] | (data[k] >> 1)) & 0x55) == 0x55) continue;
                for (int j = 0; j < 4 && found == -1; ++j)
                    if (((data[k] >> (2 * j)) & 3) == 0 && whollyFree((firstExtent + j) * ExtentPages, ExtentPages))
                        found = (firstExtent + j) * ExtentPages;
            }
        }
    };
    scan(true, above);
    if (found == -1) scan(false, above);
    op.Finish();
    return static_cast<int32_t>(found);
}

int32_t TKVXDatabaseFreeSpaceManager::FreePageOutsideClaims(int64_t from, int32_t stream) {
    if (LastUsedPage < 0) return -1;
    MapOperation op(*this);
    int32_t r = -1;
    from = std::max<int64_t>(from, 0);
    for (int32_t i = static_cast<int32_t>(from / P); r == -1 && i <= LastUsedPage / P; ++i) {
        const uint8_t* bits = MapPage(PfsPageNo(i), KVXPageType::PFS, 30424)->Data();
        const int32_t first = i == from / P ? static_cast<int32_t>((from % P) / 8) : 0;
        bool past = false;
        for (int32_t k = first + SkipWords(bits + first, Owner->PageDataSize - first, ~0ull);
             k < Owner->PageDataSize && r == -1 && !past; ++k) {
            if (bits[k] == 0xFF) continue;
            for (int b = 0; b < 8; ++b) {
                if ((bits[k] >> b) & 1) continue;
                const int64_t p = static_cast<int64_t>(i) * P + 8 * k + b;
                if (p < from) continue;
                if (p >= TotalPages) {
                    past = true;
                    break;
                }
                if (!Placeable(p)) continue;
                const auto claim = claimed_.find(static_cast<int32_t>(p / ClusterPages()));
                if (claim != claimed_.end() && (stream < 0 || claim->second != stream)) continue;
                r = static_cast<int32_t>(p);
                break;
            }
        }
    }
    op.Finish();
    return r;
}

void TKVXDatabaseFreeSpaceManager::FreePage(int32_t pageNo) {
    MapRound(20232, [&] {
        SetPageState(pageNo, false);
        LastUsedPage = FindLastUsedPage();
        ShrinkByGrowthSteps();
    });
}

// ---------------------------------------------------------------------------------------------
// The reserve

bool TKVXDatabaseFreeSpaceManager::Reserving() const {
    return !AllocateOneByOne && !Owner->SoleWriter() && !Owner->IsReadOnly();
}

void TKVXDatabaseFreeSpaceManager::ForgetInheritedReserve() noexcept {
    // A reserve made under another fork count is a parent's.
    const uint64_t now = os::ForkGeneration();
    if (now == reserveGeneration_) return;
    reserve_.clear();
    reservedBy_.clear();
    heldFor_.clear();
    reserveGeneration_ = now;
}

int32_t TKVXDatabaseFreeSpaceManager::TakeReservedPage(int32_t sessionId) {
    ForgetInheritedReserve();
    if (!heldFor_.empty()) {
        int32_t r = -1;
        if (!TakeUnheld(r)) {
            Refill(1, sessionId);
            if (!TakeUnheld(r)) RaiseKVX(20064, "Invalid page number");
        }
        return r;
    }
    if (reserve_.empty()) Refill(1, sessionId);
    const int32_t r = reserve_.back();
    reserve_.pop_back();
    return r;
}

bool TKVXDatabaseFreeSpaceManager::TakeUnheld(int32_t& pageNo) {
    for (auto it = reserve_.rbegin(); it != reserve_.rend(); ++it) {
        if (heldFor_.count(*it) != 0) continue;
        pageNo = *it;
        reserve_.erase(std::next(it).base());
        return true;
    }
    return false;
}

int32_t TKVXDatabaseFreeSpaceManager::TakeReservedPageFor(int32_t sessionId, int32_t stream, int32_t near) {
    if (stream < 0 || !ClusterRecordPages) return TakeReservedPage(sessionId);
    ForgetInheritedReserve();
    auto takeHeld = [&]() -> int32_t {
        for (auto it = reserve_.rbegin(); it != reserve_.rend(); ++it) {
            auto held = heldFor_.find(*it);
            if (held == heldFor_.end() || held->second != stream) continue;
            const int32_t r = *it;
            reserve_.erase(std::next(it).base());
            heldFor_.erase(held);
            return r;
        }
        return -1;
    };
    int32_t r = takeHeld();
    if (r != -1) return r;
    // The rest of near's extent, or else a wholly free extent, for the stream alone. Only free
    // pages inside the file: this never grows it.
    std::vector<int32_t> taken;
    MapRound(20231, [&] {
        const int32_t after = FreeAfterInCluster(near);
        if (after != -1) {
            const int64_t end = (static_cast<int64_t>(near) / ClusterPages() + 1) * ClusterPages();
            for (int64_t p = after; p < end; ++p)
                if (Placeable(p) && !IsPageUsed(static_cast<int32_t>(p))) taken.push_back(static_cast<int32_t>(p));
        } else if (const int32_t first = WhollyFreeCluster(near); first != -1) {
            // The span found and the free pages after it in its cluster.
            const int64_t end = (static_cast<int64_t>(first) / ClusterPages() + 1) * ClusterPages();
            for (int64_t p = first; p < end; ++p)
                if (Placeable(p) && !IsPageUsed(static_cast<int32_t>(p))) taken.push_back(static_cast<int32_t>(p));
        }
        // Nothing free past the table's last page: the reserve's own refill gives the page (a
        // free page below it, as every page always took, before the file grows).
        for (int32_t p : taken) {
            SetPageState(p, true);
            if (p > LastUsedPage) LastUsedPage = p;
        }
    });
    if (taken.empty()) return TakeReservedPage(sessionId);
    std::vector<int32_t>& mine = reservedBy_[sessionId];
    mine.insert(mine.end(), taken.begin(), taken.end());
    reserve_.insert(reserve_.end(), taken.begin(), taken.end());
    std::sort(reserve_.begin(), reserve_.end(), std::greater<>());
    for (int32_t p : taken) heldFor_[p] = stream;
    r = takeHeld();
    return r != -1 ? r : TakeReservedPage(sessionId);
}

void TKVXDatabaseFreeSpaceManager::PruneHolds() {
    for (auto it = heldFor_.begin(); it != heldFor_.end();) {
        if (std::binary_search(reserve_.begin(), reserve_.end(), it->first, std::greater<>()))
            ++it;
        else
            it = heldFor_.erase(it);
    }
}

void TKVXDatabaseFreeSpaceManager::FillReserve(int32_t count, int32_t sessionId) {
    ForgetInheritedReserve();
    // Pages held for streams are not the caller's to take.
    const int32_t held = static_cast<int32_t>(reserve_.size() - heldFor_.size());
    if (held < count) Refill(count - held, sessionId);
}

void TKVXDatabaseFreeSpaceManager::Refill(int32_t need, int32_t sessionId) {
    std::vector<int32_t> taken;
    const int32_t want = std::max(need, kReserveBatch);
    // On a failure what reached the maps stays in use there (repair gives it back), as with a
    // single allocation that fails.
    MapRound(20231, [&] {
        while (static_cast<int32_t>(taken.size()) < want) {
            int32_t r = FindFreePage();
            if (r == -1) {
                // The file grows only for the pages asked for.
                if (static_cast<int32_t>(taken.size()) >= need) break;
                r = AllocateAtEnd();
            }
            if (r > LastUsedPage) LastUsedPage = r;
            taken.push_back(r);
        }
    });
    std::vector<int32_t>& mine = reservedBy_[sessionId];
    mine.insert(mine.end(), taken.begin(), taken.end());
    reserve_.insert(reserve_.end(), taken.begin(), taken.end());
    std::sort(reserve_.begin(), reserve_.end(), std::greater<>());
}

void TKVXDatabaseFreeSpaceManager::TakeBack(int32_t sessionId, const int32_t* pages, int32_t count) {
    ForgetInheritedReserve();
    reserve_.insert(reserve_.end(), pages, pages + count);
    std::sort(reserve_.begin(), reserve_.end(), std::greater<>());
    auto own = reservedBy_.find(sessionId);
    if (own == reservedBy_.end()) return;
    std::vector<int32_t> reserved = std::move(own->second);
    reservedBy_.erase(own);
    // Of what the transaction reserved, the pages nobody took since (or that came back now)
    // leave the reserve for the maps.
    std::sort(reserved.begin(), reserved.end(), std::greater<>());
    std::vector<int32_t> going;
    std::vector<int32_t> staying;
    std::set_intersection(reserve_.begin(), reserve_.end(), reserved.begin(), reserved.end(),
                          std::back_inserter(going), std::greater<>());
    std::set_difference(reserve_.begin(), reserve_.end(), reserved.begin(), reserved.end(),
                        std::back_inserter(staying), std::greater<>());
    if (going.empty()) return;
    FreeUnwritten(going);
    reserve_ = std::move(staying);
    PruneHolds();
}

void TKVXDatabaseFreeSpaceManager::SessionCommitted(int32_t sessionId) noexcept {
    if (!reservedBy_.empty()) reservedBy_.erase(sessionId);
}

void TKVXDatabaseFreeSpaceManager::ReleaseReserve() {
    ForgetInheritedReserve();
    reservedBy_.clear();
    heldFor_.clear();
    if (reserve_.empty() || !Owner->IsOpen() || Owner->IsReadOnly()) {
        reserve_.clear();
        return;
    }
    std::vector<int32_t> going;
    going.swap(reserve_);
    FreeUnwritten(going);
}

void TKVXDatabaseFreeSpaceManager::FreeUnwritten(const std::vector<int32_t>& pages) {
    MapRound(20232, [&] {
        for (int32_t p : pages) SetPageState(p, false);
        LastUsedPage = FindLastUsedPage();
        ShrinkByGrowthSteps();
    });
}
