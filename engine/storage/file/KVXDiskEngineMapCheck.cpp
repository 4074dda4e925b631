// Checking the free-space maps against the pages in use. The map pages are read straight from
// the file under the header lock, never through the free-space manager's own copies, so that
// the check sees exactly what the next allocation of any process would see.
#include "engine/storage/file/KVXDiskEngineMapCheck.h"

#include "engine/storage/base/KVXExcept.h"

#include <algorithm>

// ---------------------------------------------------------------------------------------------
// Census

int32_t TKVXPageCensus::Owner(const std::string& name) {
    auto it = ownerNumbers_.find(name);
    if (it != ownerNumbers_.end()) return it->second;
    const int32_t n = static_cast<int32_t>(owners_.size());
    owners_.push_back(name);
    ownerNumbers_.emplace(name, n);
    return n;
}

bool TKVXPageCensus::Claim(int32_t pageNo, int32_t owner, std::vector<std::string>& problems, bool repeatsAllowed) {
    auto [it, fresh] = pages_.emplace(pageNo, owner);
    if (fresh) return true;
    if (it->second != owner)
        problems.push_back("page " + std::to_string(pageNo) + " is used by " + OwnerName(it->second) + " and by " +
                           OwnerName(owner));
    else if (!repeatsAllowed)
        problems.push_back("page " + std::to_string(pageNo) + " is used twice by " + OwnerName(owner));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Maps

namespace {

// The data area of a map page as the file holds it; empty when it can't be used (a problem was
// reported).
std::vector<uint8_t> ReadMapPage(TKVXDiskPageManager& pm, int32_t pageNo, KVXPageType type, const char* kind,
                                 std::vector<std::string>& problems) {
    const std::string what = std::string(kind) + " page " + std::to_string(pageNo);
    if (pageNo >= pm.MainHeader.TotalPages) {
        problems.push_back(what + " lies beyond the file's " + std::to_string(pm.MainHeader.TotalPages) + " pages");
        return {};
    }
    TKVXPage page(&pm);
    page.PageNo = pageNo;
    page.SessionId = SystemSession;
    page.Encryptable = false;
    if (!pm.ReadPage(&page)) {
        problems.push_back(what + " cannot be read");
        return {};
    }
    if (page.PageType() != static_cast<int16_t>(type)) {
        problems.push_back(what + " has page type " + std::to_string(page.PageType()));
        return {};
    }
    return std::vector<uint8_t>(page.Data(), page.Data() + pm.PageDataSize);
}

} // namespace

void CheckFreeSpaceMaps(TKVXDiskPageManager& pm, const TKVXPageCensus& census, std::vector<std::string>& problems,
                        TKVXFreeSpaceMapSummary& summary) {
    if (!pm.FreeSpaceManager) RaiseKVX(10459, "Error - database file is not opened.");
    TKVXHeaderLockGuard lock(pm, kKVXErrMapCheckLocked);
    pm.ReadMainHeader();
    TKVXDatabaseFreeSpaceManager& fsm = *pm.FreeSpaceManager;
    fsm.RefreshFromHeader();
    const int32_t total = pm.MainHeader.TotalPages;
    const int32_t last = pm.MainHeader.LastUsedPage;
    const int64_t P = fsm.P;
    const int64_t Q = fsm.Q;
    const int64_t X = fsm.X;
    const int64_t extentPages = fsm.ExtentPages;
    summary = TKVXFreeSpaceMapSummary{};
    summary.TotalPages = total;
    summary.LastUsedPage = last;

    const int64_t expectedSize = pm.FirstPagePos + static_cast<int64_t>(total) * pm.PageSize;
    const int64_t size = pm.DatabaseFile.GetSize();
    if (size < expectedSize)
        problems.push_back("the file ends at byte " + std::to_string(size) + ", but its header counts " +
                           std::to_string(total) + " pages, which end at byte " + std::to_string(expectedSize));
    else if (size > expectedSize)
        summary.Notes.push_back("the file holds " + std::to_string(size - expectedSize) + " bytes behind its " +
                                std::to_string(total) + " pages");

    // The map pages that exist: every PFS page and EAM page up to the last used page.
    const int64_t pfsCount = last < 0 ? 0 : last / P + 1;
    const int64_t groupCount = last < 0 ? 0 : last / Q + 1;
    std::vector<std::vector<uint8_t>> pfs(static_cast<size_t>(pfsCount));
    std::vector<std::vector<uint8_t>> eam(static_cast<size_t>(groupCount));
    for (int64_t i = 0; i < pfsCount; ++i)
        pfs[static_cast<size_t>(i)] = ReadMapPage(pm, static_cast<int32_t>(i * P), KVXPageType::PFS, "PFS", problems);
    for (int64_t g = 0; g < groupCount; ++g)
        eam[static_cast<size_t>(g)] =
            ReadMapPage(pm, fsm.EamPageNo(static_cast<int32_t>(g)), KVXPageType::EAM, "EAM", problems);

    // 1 in use, 0 free, -1 unknown (its PFS page could not be used). As the allocator sees it: a
    // page whose PFS page lies beyond the last used page is free.
    auto used = [&](int64_t p) -> int {
        const int64_t i = p / P;
        if (i >= pfsCount) return 0;
        const std::vector<uint8_t>& bits = pfs[static_cast<size_t>(i)];
        if (bits.empty()) return -1;
        const int64_t bit = p % P;
        return (bits[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1;
    };
    auto isExistingMapPage = [&](int64_t p) {
        if (!fsm.IsMapPage(static_cast<int32_t>(p))) return false;
        if (p % P == 0 && p / P < pfsCount) return true;
        for (int64_t g = p / Q; g >= 0 && g >= p / Q - 1; --g)
            if (g < groupCount && fsm.EamPageNo(static_cast<int32_t>(g)) == p) return true;
        return false;
    };

    // Pages marked in use that no structure claims, and map pages not marked in use.
    int64_t mapNotMarked = 0;
    int64_t beyondEnd = 0;
    int32_t highestInUse = -1;
    const int64_t covered = pfsCount * P;
    for (int64_t p = 0; p < covered; ++p) {
        const int u = used(p);
        if (u < 0) {
            p = (p / P + 1) * P - 1;
            continue;
        }
        if (p < total && isExistingMapPage(p)) {
            ++summary.MapPages;
            if (u == 0) ++mapNotMarked;
            continue;
        }
        if (u == 0) continue;
        if (p >= total) {
            ++beyondEnd;
            continue;
        }
        ++summary.PagesInUse;
        highestInUse = static_cast<int32_t>(p);
        if (!census.Claimed(static_cast<int32_t>(p))) {
            if (summary.Unclaimed++ == 0) summary.FirstUnclaimed = static_cast<int32_t>(p);
        }
    }
    if (mapNotMarked > 0)
        summary.Notes.push_back(std::to_string(mapNotMarked) + " map pages are not marked in use");
    if (beyondEnd > 0)
        summary.Notes.push_back(std::to_string(beyondEnd) + " pages behind the file's end are marked in use");
    if (last >= 0 && used(last) == 0)
        summary.Notes.push_back("the header's last used page " + std::to_string(last) + " is marked free");
    if (highestInUse > last)
        summary.Notes.push_back("page " + std::to_string(highestInUse) + " is in use behind the header's last used page " +
                                std::to_string(last));

    // Every claimed page must be a page of the file, not a map page, and marked in use.
    std::vector<std::pair<int32_t, int32_t>> claimed(census.Pages().begin(), census.Pages().end());
    std::sort(claimed.begin(), claimed.end());
    for (const auto& [pageNo, owner] : claimed) {
        const std::string what = "page " + std::to_string(pageNo) + " of " + census.OwnerName(owner);
        if (pageNo < 0 || pageNo >= total) {
            problems.push_back(what + " lies outside the file's " + std::to_string(total) + " pages");
        } else if (fsm.IsMapPage(pageNo)) {
            problems.push_back(what + " is a free-space map page");
        } else if (used(pageNo) == 0) {
            problems.push_back(what + " is marked free");
        }
    }

    // The full bit of every extent of the file against its pages (only that bit is ever read).
    int64_t fullWithFree = 0;
    int64_t fullNotMarked = 0;
    const int64_t extents = (static_cast<int64_t>(total) + extentPages - 1) / extentPages;
    for (int64_t g = 0; g < groupCount; ++g) {
        const std::vector<uint8_t>& states = eam[static_cast<size_t>(g)];
        if (states.empty()) continue;
        for (int64_t e = g * X; e < std::min(extents, (g + 1) * X); ++e) {
            bool full = true;
            bool known = true;
            for (int64_t p = e * extentPages; p < (e + 1) * extentPages && full; ++p) {
                const int u = p < total ? used(p) : 0;
                if (u < 0) known = false;
                if (u != 1) full = false;
            }
            if (!known) continue;
            const int64_t index = e - g * X;
            const bool markedFull = (states[static_cast<size_t>(index / 4)] >> (2 * (index % 4))) & 2;
            if (markedFull && !full) ++fullWithFree;
            if (!markedFull && full) ++fullNotMarked;
        }
    }
    if (fullWithFree > 0)
        summary.Notes.push_back(std::to_string(fullWithFree) + " extents are marked full but have free pages");
    if (fullNotMarked > 0)
        summary.Notes.push_back(std::to_string(fullNotMarked) + " extents have no free page but are not marked full");
}
