// The memory page manager: index pages of in-memory and temporary tables.
#include "engine/storage/base/KVXEndian.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/tempmem/KVXMemEngine.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/streams/KVXStreams.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

const char* const kNotReleasedMessage = "Not released page is allocated";
const char* const kInvalidStoreMessage = "Invalid page store data";

} // namespace

TKVXMemoryPageManager::TKVXMemoryPageManager() {
    PageSize = kPageSize;
    PageHeaderSize = 0;
    PageDataSize = kPageSize;
}

TKVXMemoryPageManager::~TKVXMemoryPageManager() {
    // The page objects of the base lend the stored buffers: drop them before the buffers go.
    DropCachedPages();
    // Pages that sessions still hold as dirty may lend a stored buffer as well, so their pointers
    // are cleared before FreeBuffers; otherwise they would be left pointing at freed memory. A
    // page that owns its buffer keeps it.
    for (auto& entry : SessionPages) {
        for (int32_t i = 0; i < entry->DirtyPages.Count(); ++i) {
            TKVXPage* page = entry->DirtyPages.Items(i);
            if (!page->OwnsBuffer) page->Buffer = nullptr;
        }
    }
    FreeBuffers();
}

void TKVXMemoryPageManager::FreeBuffers() noexcept {
    auto& memory = EngineMemoryManager();
    for (uint8_t*& buffer : PageBuffers) {
        memory.FreeNoThrow(buffer);
        buffer = nullptr;
    }
    PageBuffers.clear();
}

bool TKVXMemoryPageManager::PageAllocated(int32_t pageNo) const {
    return pageNo >= 0 && pageNo < UsedPages.BitCount() && UsedPages.BitsArrayGet(pageNo);
}

// Makes sure PageBuffers has a buffer for pageNo. The vector grows by at least GrowthStep: with 10
// entries and a step of 8, page 10 gives 18. With ZeroBuffersAhead each new entry gets a zeroed
// buffer at once; otherwise new entries start null and only pageNo gets a buffer.
void TKVXMemoryPageManager::GrowBuffers(int32_t pageNo) {
    const size_t have = PageBuffers.size();
    auto& memory = EngineMemoryManager();
    if (static_cast<size_t>(pageNo) >= have) {
        const size_t wanted = std::max(static_cast<size_t>(pageNo) + 1, have + static_cast<size_t>(GrowthStep));
        if (ZeroBuffersAhead) {
            // Reserved up front so that push_back cannot throw for lack of room and lose the
            // buffer just allocated.
            PageBuffers.reserve(wanted);
            while (PageBuffers.size() < wanted)
                PageBuffers.push_back(static_cast<uint8_t*>(memory.AllocZeroed(kPageSize)));
            return;
        }
        PageBuffers.resize(wanted, nullptr);
    }
    // A page's buffer is made when its number is first handed out, which clears it anyway.
    uint8_t*& buffer = PageBuffers[static_cast<size_t>(pageNo)];
    if (!buffer) buffer = static_cast<uint8_t*>(memory.GetMem(kPageSize));
}

// Takes a free number from the map if there is one; otherwise the number after HighestPage, with
// the map grown by GrowthStep when that lies past its end. With 16 slots all in use HighestPage is
// 15, so page 16 is taken and, at a step of 8, the map grows to 24.
void TKVXMemoryPageManager::AllocatePageNo(TKVXPage* page) {
    int32_t pageNo = -1;
    if (!UsedPages.BitsArrayFindValue(false, pageNo)) {
        pageNo = PageSlots == 0 ? 0 : HighestPage + 1;
        if (pageNo >= PageSlots) {
            if (PageSlots > std::numeric_limits<int32_t>::max() - GrowthStep)
                RaiseKVX(20037, kNotReleasedMessage);
            UsedPages.BitsArraySetSize(PageSlots + GrowthStep);
            PageSlots += GrowthStep;
        }
    }
    if (UsedPages.BitsArrayGet(pageNo)) RaiseKVX(20037, kNotReleasedMessage);
    // The buffer is made before the bit is set: if memory runs out, the number stays free and the
    // page count stays right.
    GrowBuffers(pageNo);
    UsedPages.BitsArraySet(pageNo, true);
    FPageCount++;
    HighestPage = std::max(HighestPage, pageNo);
    uint8_t* buffer = PageBuffers[static_cast<size_t>(pageNo)];
    // A page number handed out again starts clean, as a page of a new file would.
    std::memset(buffer, 0, kPageSize);
    // The page object now borrows the stored buffer, so a buffer of its own is given back first,
    // and OwnsBuffer is turned off to keep it from freeing the store's.
    if (page->Buffer && page->OwnsBuffer) page->FreeBuffer();
    page->PageNo = pageNo;
    page->Buffer = buffer;
    page->BufferSize = kPageSize;
    page->OwnsBuffer = false;
}

// Only the bit and the count change. The buffer stays in PageBuffers for the next use of the
// number, and HighestPage is not lowered.
void TKVXMemoryPageManager::FreePageNo(int32_t pageNo) {
    if (!PageAllocated(pageNo)) RaiseKVX(10392, kNotReleasedMessage);
    FPageCount--;
    UsedPages.BitsArraySet(pageNo, false);
}

// Lends the stored buffer instead of copying it, so changes made through page->Buffer are at once
// changes to the stored page.
bool TKVXMemoryPageManager::ReadPage(TKVXPage* page) {
    if (!PageAllocated(page->PageNo)) RaiseKVX(10392, kNotReleasedMessage);
    if (page->Buffer && page->OwnsBuffer) page->FreeBuffer();
    page->Buffer = PageBuffers[static_cast<size_t>(page->PageNo)];
    page->BufferSize = kPageSize;
    page->OwnsBuffer = false;
    return true;
}

void TKVXMemoryPageManager::WritePage(TKVXPage* page) {
    if (!PageAllocated(page->PageNo)) RaiseKVX(10393, kNotReleasedMessage);
    uint8_t* stored = PageBuffers[static_cast<size_t>(page->PageNo)];
    // A lent buffer is the stored page itself; only a page with a buffer of its own has bytes to
    // copy.
    if (page->OwnsBuffer && page->Buffer && page->Buffer != stored) std::memcpy(stored, page->Buffer, kPageSize);
}

// The order here is the format LoadFromStream reads: six header numbers, the bitmap, then
// kPageSize bytes for every slot, free ones included.
void TKVXMemoryPageManager::SaveToStream(TKVXStream& stream) {
    StreamWriteI32(stream, PageSlots, 10362);
    StreamWriteI32(stream, HighestPage, 10363);
    StreamWriteI32(stream, GrowthStep, 10364);
    StreamWriteU16(stream, static_cast<uint16_t>(kPageSize), 10365);
    StreamWriteU16(stream, 0, 10366);
    StreamWriteI32(stream, FPageCount, 10367);
    UsedPages.BitsArraySave(stream);
    static const uint8_t kZeroPage[kPageSize] = {};
    for (int32_t i = 0; i < PageSlots; ++i) {
        // Slots can be counted before their buffers exist, since the map grows by GrowthStep while
        // buffers may be made on first use; such slots are written as zeros.
        const uint8_t* buffer = static_cast<size_t>(i) < PageBuffers.size() && PageBuffers[static_cast<size_t>(i)]
                                    ? PageBuffers[static_cast<size_t>(i)]
                                    : kZeroPage;
        StreamWriteExact(buffer, kPageSize, stream, 10368);
    }
}

// Everything is read and checked in local variables first, so bad or short data raises while the
// current pages are still untouched.
void TKVXMemoryPageManager::LoadFromStream(TKVXStream& stream) {
    const int32_t pageSlots = StreamReadI32(stream, 10369);
    const int32_t highestPage = StreamReadI32(stream, 10370);
    const int32_t growthStep = StreamReadI32(stream, 10371);
    const uint16_t pageSize = StreamReadU16(stream, 10372);
    const uint16_t headerSize = StreamReadU16(stream, 10373);
    const int32_t pageCount = StreamReadI32(stream, 10374);
    if (pageSlots < 0) RaiseKVX(10369, kInvalidStoreMessage);
    if (highestPage < 0 || (pageSlots > 0 && highestPage >= pageSlots)) RaiseKVX(10370, kInvalidStoreMessage);
    if (growthStep <= 0) RaiseKVX(10371, kInvalidStoreMessage);
    if (pageSize != kPageSize) RaiseKVX(10372, kInvalidStoreMessage);
    if (headerSize != 0) RaiseKVX(10373, kInvalidStoreMessage);
    if (pageCount < 0 || pageCount > pageSlots) RaiseKVX(10374, kInvalidStoreMessage);

    TKVXBitsArray used;
    used.BitsArrayLoad(stream);
    if (used.BitCount() != pageSlots || used.SetBitCount() != pageCount) RaiseKVX(10374, kInvalidStoreMessage);
    // Every page must be there before a buffer is made for it.
    const int64_t remaining = stream.GetSize() - stream.Position();
    if (remaining < static_cast<int64_t>(pageSlots) * kPageSize) RaiseKVX(10375, kInvalidStoreMessage);

    std::vector<uint8_t*> buffers;
    auto& memory = EngineMemoryManager();
    try {
        buffers.reserve(static_cast<size_t>(pageSlots));
        for (int32_t i = 0; i < pageSlots; ++i) {
            buffers.push_back(static_cast<uint8_t*>(memory.AllocZeroed(kPageSize)));
            StreamReadExact(buffers.back(), kPageSize, stream, 10375);
        }
    } catch (...) {
        for (uint8_t* b : buffers) memory.FreeNoThrow(b);
        throw;
    }

    DropCachedPages();
    FreeBuffers();
    PageBuffers = std::move(buffers);
    PageSlots = pageSlots;
    HighestPage = highestPage;
    GrowthStep = growthStep;
    FPageCount = pageCount;
    // The loop below only sets bits, so the old map is shrunk to nothing before it takes the new
    // size.
    UsedPages.BitsArraySetSize(0);
    UsedPages.BitsArraySetSize(pageSlots);
    for (int32_t i = 0; i < pageSlots; ++i)
        if (used.BitsArrayGet(i)) UsedPages.BitsArraySet(i, true);
}
