#include "engine/storage/file/KVXSpillFile.h"

#include "engine/storage/base/KVXExcept.h"
#include "platform/os/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

void TKVXSpillFile::Open() {
    if (file_.IsOpen()) return;
    try {
        file_ = os::TempFile::Create("KVX");
    } catch (const os::OsError& e) {
        RaiseKVX(10469, "Cannot create the spill file: %s", {std::string(e.what())});
    }
}

int64_t TKVXSpillFile::Write(const uint8_t* bytes) {
    int64_t slot = -1;
    WritePages(bytes, 1, &slot);
    return slot;
}

int64_t TKVXSpillFile::TakeFreeRun(int32_t count) {
    if (free_.size() < static_cast<size_t>(count)) return -1;
    std::vector<int64_t> sorted(free_);
    std::sort(sorted.begin(), sorted.end());
    size_t first = 0;
    for (size_t i = 1; i <= sorted.size(); ++i) {
        if (i < sorted.size() && sorted[i] == sorted[i - 1] + 1) continue;
        if (i - first >= static_cast<size_t>(count)) {
            const int64_t start = sorted[first];
            // The rest, sorted, is a heap of its lowest slot already.
            sorted.erase(sorted.begin() + static_cast<std::ptrdiff_t>(first),
                         sorted.begin() + static_cast<std::ptrdiff_t>(first) + count);
            free_ = std::move(sorted);
            return start;
        }
        first = i;
    }
    return -1;
}

void TKVXSpillFile::WritePages(const uint8_t* bytes, int32_t count, int64_t* slots) {
    if (count <= 0) return;
    Open();
    if (!SpillsIntoLowestFreeSlots && static_cast<int64_t>(free_.size()) < kMaxLooseSlots) {
        const size_t size = static_cast<size_t>(pageSize_);
        const int64_t start = TakeFreeRun(count);
        const int64_t at = start >= 0 ? start : slots_;
        const size_t bytesInRun = size * static_cast<size_t>(count);
        const int64_t written = file_.WriteAt(at * pageSize_, bytes, bytesInRun);
        if (written != static_cast<int64_t>(bytesInRun)) {
            const int error = written < 0 ? errno : ENOSPC;
            // Nothing was taken: the run goes back to the free list.
            for (int32_t i = 0; start >= 0 && i < count; ++i) Free(start + i);
            RaiseKVX(10469, "Cannot write the spill file: %s", {std::string(std::strerror(error))});
        }
        for (int32_t i = 0; i < count; ++i) slots[i] = at + i;
        if (start < 0) slots_ += count;
        return;
    }
    // The lowest free slots first, then new ones at the end: the slots come out ascending, and a
    // batch that reuses nothing is one run. The free list is a heap of its lowest slot: a long
    // transaction frees a slot at every page it takes back and spills again and again, and
    // sorting the whole list at every batch cost more than the batch's writes.
    const size_t reused = std::min(free_.size(), static_cast<size_t>(count));
    for (size_t i = 0; i < reused; ++i) {
        std::pop_heap(free_.begin(), free_.end() - static_cast<std::ptrdiff_t>(i), std::greater<int64_t>());
        slots[i] = free_[free_.size() - 1 - i];
    }
    for (int32_t i = static_cast<int32_t>(reused); i < count; ++i) slots[i] = slots_ + (i - static_cast<int32_t>(reused));
    const size_t size = static_cast<size_t>(pageSize_);
    for (int32_t i = 0; i < count;) {
        int32_t n = 1;
        while (i + n < count && slots[i + n] == slots[i] + n) ++n;
        const size_t bytesInRun = size * static_cast<size_t>(n);
        const int64_t written = file_.WriteAt(slots[i] * pageSize_, bytes + size * static_cast<size_t>(i), bytesInRun);
        if (written != static_cast<int64_t>(bytesInRun)) {
            // Nothing was taken: the free list and the end stay as they were.
            const int error = written < 0 ? errno : ENOSPC;
            // The slots taken off the heap go back on it.
            for (size_t k = free_.size() - reused; k < free_.size(); ++k)
                std::push_heap(free_.begin(), free_.begin() + static_cast<std::ptrdiff_t>(k) + 1, std::greater<int64_t>());
            RaiseKVX(10469, "Cannot write the spill file: %s", {std::string(std::strerror(error))});
        }
        i += n;
    }
    free_.resize(free_.size() - reused);
    slots_ += count - static_cast<int64_t>(reused);
}

void TKVXSpillFile::Read(int64_t slot, uint8_t* bytes) const { ReadPages(slot, 1, bytes); }

void TKVXSpillFile::ReadPages(int64_t first, int32_t count, uint8_t* bytes) const {
    const int64_t want = static_cast<int64_t>(pageSize_) * count;
    const int64_t read = file_.ReadAt(first * pageSize_, bytes, static_cast<size_t>(want));
    if (read != want) RaiseKVX(20291, "Cannot read page from the spill file, slot %d", {first});
}

void TKVXSpillFile::Free(int64_t slot) {
    free_.push_back(slot);
    std::push_heap(free_.begin(), free_.end(), std::greater<int64_t>());
}
