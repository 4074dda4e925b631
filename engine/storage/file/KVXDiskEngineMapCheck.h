#pragma once
// Checking the free-space maps of a database file against the pages its structures use.
//
//  - TKVXPageCensus: which structure uses which page. Whoever walks a structure claims its
//    pages; a page claimed by two structures is a problem on its own.
//  - CheckFreeSpaceMaps: compares the PFS and EAM pages with a census of every structure of the
//    file. A page in use by a structure must be marked in use, lie inside the file and not be a
//    map page, or the maps would hand it out again and a later write would overwrite it: those
//    are problems. What the engine leaves behind by design when a writer ends without finishing
//    (pages marked in use that no structure names, an extent state one step behind its pages, a
//    file grown before its header said so) is harmless and only reported as a note: repair or
//    compaction gives that space back.
#include "engine/storage/file/KVXDiskEngine.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// The header lock could not be had for the check.
constexpr int32_t kKVXErrMapCheckLocked = 20470;

class TKVXPageCensus {
public:
    // The number of a structure's name (the same name gives the same number).
    int32_t Owner(const std::string& name);
    const std::string& OwnerName(int32_t owner) const { return owners_[static_cast<size_t>(owner)]; }

    // Records that the owner uses the page. A page that another owner already claimed is a
    // problem; so is a second claim by the same owner unless `repeatsAllowed` (an owner whose
    // own check reports repeats itself). False when the page was claimed before.
    bool Claim(int32_t pageNo, int32_t owner, std::vector<std::string>& problems, bool repeatsAllowed = false);

    // Page number -> owner.
    const std::unordered_map<int32_t, int32_t>& Pages() const { return pages_; }
    bool Claimed(int32_t pageNo) const { return pages_.count(pageNo) != 0; }

private:
    std::vector<std::string> owners_;
    std::unordered_map<std::string, int32_t> ownerNumbers_;
    std::unordered_map<int32_t, int32_t> pages_;
};

struct TKVXFreeSpaceMapSummary {
    int32_t TotalPages = 0;
    int32_t LastUsedPage = -1;
    // Pages marked in use that are not map pages, and how many of them no structure claims.
    int64_t PagesInUse = 0;
    int64_t Unclaimed = 0;
    int32_t FirstUnclaimed = -1;
    int64_t MapPages = 0;
    // Harmless disagreements (see above), one line each.
    std::vector<std::string> Notes;
};

// Compares the maps with the census. Problems are added to `problems`, the counts and notes go
// into the summary. Takes the header lock (nested when the caller holds it) and reads the main
// header and the map pages straight from the file, so that no process allocates or frees pages
// meanwhile; "Database is locked" (kKVXErrMapCheckLocked) when the lock can't be had.
// Requires: the census holds every page of every structure the file has (the system files and
// every table), taken while no process could commit.
void CheckFreeSpaceMaps(TKVXDiskPageManager& pageManager, const TKVXPageCensus& census,
                        std::vector<std::string>& problems, TKVXFreeSpaceMapSummary& summary);
