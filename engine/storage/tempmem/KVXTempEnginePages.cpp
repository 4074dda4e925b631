// The temporary page manager: index pages of "TEMP" tables and temporary indexes, in memory up to
// a budget and in a temporary file beyond it.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/os/TempFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const char* const kNotReleasedMessage = "Not released page is allocated";
const char* const kSetPositionMessage = "Cannot set stream position to %d. Position = %d, Size = %d";

} // namespace

TKVXTemporaryPageManager::TKVXTemporaryPageManager(bool disableTempFiles)
    : DisableTempFiles(disableTempFiles || KVXTempFilesDisabled()) {
    PageSize = kPageSize;
    PageHeaderSize = 0;
    PageDataSize = kPageSize;
    // A tenth of the memory available when the manager is made, counted in pages. The clamp keeps
    // the quotient within int32_t before the cast; a result of 0 sends even the first page to the
    // file, unless temporary files are disabled.
    const int64_t budget = EngineMemoryManager().AvailableMemory() / 10 / kPageSize;
    MemoryPageLimit = static_cast<int32_t>(std::clamp<int64_t>(budget, 0, std::numeric_limits<int32_t>::max()));
    MemoryPages = std::make_unique<TKVXMemoryPageManager>();
}

TKVXTemporaryPageManager::~TKVXTemporaryPageManager() {
    // Page objects that work on the memory pages' buffers go before those buffers do.
    DropCachedPages();
    MemoryPages.reset();
    SpillFile.reset();
}

void TKVXTemporaryPageManager::CreateSpillFile() {
    if (!SpillFile) SpillFile = std::make_unique<TKVXFileStream>(os::TempFile::Create("KVX"));
}

// The range test comes before the bit lookup, so a negative number or one past the bitmap raises
// instead of being looked up. Callers pass their own code: 10396 for a read, 10397 for a write.
void TKVXTemporaryPageManager::CheckAllocated(const TKVXPage* page, int32_t nativeCode) const {
    const int32_t pageNo = page->PageNo;
    if (pageNo < 0 || pageNo >= UsedPages.BitCount() || !UsedPages.BitsArrayGet(pageNo))
        RaiseKVX(nativeCode, kNotReleasedMessage);
}

// PageSlots is one past the highest page number handed out so far and a free does not lower it, so
// it, rather than FPageCount, decides between memory and file.
void TKVXTemporaryPageManager::AllocatePageNo(TKVXPage* page) {
    if (DisableTempFiles || PageSlots < MemoryPageLimit) {
        MemoryPages->AllocatePageNo(page);
        const int32_t pageNo = page->PageNo;
        PageSlots = std::max(PageSlots, pageNo + 1);
        if (UsedPages.BitCount() < PageSlots) UsedPages.BitsArraySetSize(PageSlots);
        UsedPages.BitsArraySet(pageNo, true);
        FPageCount++;
        return;
    }
    if (PageSlots == std::numeric_limits<int32_t>::max()) RaiseKVX(20064, "Invalid page number");
    CreateSpillFile();
    const int32_t pageNo = PageSlots;
    // The file must reach the end of this page, worked out in 64 bits because the product can pass
    // int32_t. Page 9 needs 10 pages and grows the file to 15, so pages 10 to 14 then fit without
    // another resize.
    const int64_t needed = static_cast<int64_t>(kPageSize) * (static_cast<int64_t>(pageNo) + 1);
    // The file grows by half again of what it needs at a time.
    if (SpillFile->GetSize() < needed) SpillFile->SetSize(needed * 3 / 2);
    // Counters and bitmap change after the file is made and sized, so a failure there leaves them
    // as they were.
    PageSlots = pageNo + 1;
    UsedPages.BitsArraySetSize(PageSlots);
    UsedPages.BitsArraySet(pageNo, true);
    FPageCount++;
    page->PageNo = pageNo;
    page->AllocBuffer();
}

// Freeing clears the bit, so a second free of the same number raises. A page in the file gives
// back no space, and its number is not handed out again, as file pages are taken at PageSlots.
void TKVXTemporaryPageManager::FreePageNo(int32_t pageNo) {
    if (pageNo < 0 || pageNo >= UsedPages.BitCount() || !UsedPages.BitsArrayGet(pageNo))
        RaiseKVX(10396, kNotReleasedMessage);
    FPageCount--;
    UsedPages.BitsArraySet(pageNo, false);
    if (IsMemoryPage(pageNo)) MemoryPages->FreePageNo(pageNo);
}

bool TKVXTemporaryPageManager::ReadPage(TKVXPage* page) {
    CheckAllocated(page, 10396);
    if (IsMemoryPage(page->PageNo)) return MemoryPages->ReadPage(page);
    if (!SpillFile) RaiseKVX(30482, "Invalid pointer");
    // The read fills Buffer in place, so a page without a buffer of its own gets one first;
    // otherwise it would overwrite bytes owned elsewhere.
    if (!page->Buffer || !page->OwnsBuffer) page->AllocBuffer();
    const int64_t position = static_cast<int64_t>(page->PageNo) * kPageSize;
    if (SpillFile->Seek(position, soBeginning) != position)
        RaiseKVX(10396, kSetPositionMessage, {position, SpillFile->Position(), SpillFile->GetSize()});
    // A negative result counts as no bytes read, which keeps the offset and length of the zero
    // fill below in range.
    const int32_t read = std::max(SpillFile->Read(page->Buffer, kPageSize), 0);
    // The file is sized ahead of its pages: a page never written reads as zeros.
    if (read < kPageSize) std::memset(page->Buffer + read, 0, static_cast<size_t>(kPageSize - read));
    return true;
}

void TKVXTemporaryPageManager::WritePage(TKVXPage* page) {
    CheckAllocated(page, 10397);
    if (IsMemoryPage(page->PageNo)) {
        MemoryPages->WritePage(page);
        return;
    }
    CreateSpillFile();
    const int64_t position = static_cast<int64_t>(page->PageNo) * kPageSize;
    if (SpillFile->Seek(position, soBeginning) != position)
        RaiseKVX(10397, kSetPositionMessage, {position, SpillFile->Position(), SpillFile->GetSize()});
    StreamWriteExact(page->Buffer, kPageSize, *SpillFile, 10397);
}
