// The temporary record manager: records of "TEMP" tables, in memory up to a budget and in a
// temporary file beyond it.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXMemory.h"
#include "engine/storage/base/KVXRuntime.h"
#include "engine/storage/tempmem/KVXTempEngine.h"
#include "platform/os/TempFile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <exception>
#include <limits>
#include <sys/mman.h>

namespace {

const char* const kSetPositionMessage = "Cannot set stream position to %d. Position = %d, Size = %d";

constexpr int64_t kMaxBlock = std::numeric_limits<int32_t>::max();

// Asks the system to back a large block of records with huge pages. A result table of a few
// hundred thousand wide rows fills hundreds of MiB of fresh memory in one go: on ordinary pages
// each 4 KiB is a fault of its own as the rows are first written (tens of thousands of faults,
// a third of a year-long report's time), on huge pages one per 2 MiB. Only the whole 2 MiB
// stretches inside the block are asked for, so nothing beyond the block changes; blocks that
// are filled record by record reach into at most one stretch not yet written. Where the system
// keeps huge pages off, the request does nothing.
void AdviseHugePages(uint8_t* block, int64_t bytes) {
    constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
    if (bytes < static_cast<int64_t>(2 * kHugePage)) return;
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t from = (start + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t to = (start + static_cast<uintptr_t>(bytes)) & ~(kHugePage - 1);
    if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

} // namespace

bool KVXTempFilesDisabled() {
    const TKVXRuntime* runtime = TKVXRuntime::InForce();
    return runtime && runtime->DisableTempFiles;
}

TKVXTemporaryRecordManager::TKVXTemporaryRecordManager(int32_t recordSize, int32_t writeBufferRecords,
                                                       int32_t growthStep, bool disableTempFiles)
    : WriteBufferRecords(writeBufferRecords > 0 ? writeBufferRecords : 1), WriteBufferSize(0),
      GrowthStep(growthStep > 0 ? growthStep : 1), DisableTempFiles(disableTempFiles || KVXTempFilesDisabled()) {
    if (recordSize <= 0) RaiseKVX(10124, "Invalid record size = 0");
    MemRecordSize = recordSize;
    const int64_t bufferSize = static_cast<int64_t>(WriteBufferRecords) * recordSize;
    if (bufferSize > kMaxBlock)
        RaiseKVX(10126, "Invalid record count = %d. Limit is %d",
                 {WriteBufferRecords, static_cast<int32_t>(kMaxBlock / recordSize)});
    WriteBufferSize = static_cast<int32_t>(bufferSize);
    // A tenth of the memory available now, as records; the records of one array must also fit
    // one engine block.
    const int64_t budget = EngineMemoryManager().AvailableMemory() / 10 / recordSize;
    MemoryRecordBudget = static_cast<int32_t>(std::clamp<int64_t>(budget, 0, kMaxBlock / recordSize));
    MemoryRecordLimit = MemoryRecordBudget;
    WriteBuffer = static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(WriteBufferSize));
    FirstBlockRecords = std::max(1, 16384 / recordSize);
}

uint8_t* TKVXTemporaryRecordManager::MemoryRecord(int64_t n) const {
    // Most result tables hold a row or a few, all in the first block: no division to find it.
    if (n < FirstBlockRecords) return MemoryBlocks[0] + static_cast<size_t>(n) * static_cast<size_t>(MemRecordSize);
    // Block k starts at FirstBlockRecords x (2^k - 1).
    const auto q = static_cast<uint64_t>(n / FirstBlockRecords + 1);
    const int k = std::bit_width(q) - 1;
    const int64_t start = static_cast<int64_t>(FirstBlockRecords) * ((int64_t{1} << k) - 1);
    return MemoryBlocks[static_cast<size_t>(k)] + static_cast<size_t>(n - start) * static_cast<size_t>(MemRecordSize);
}

TKVXTemporaryRecordManager::~TKVXTemporaryRecordManager() {
    auto& memory = EngineMemoryManager();
    for (uint8_t*& block : MemoryBlocks) memory.FreeNoThrow(block);
    memory.FreeNoThrow(WriteBuffer);
    memory.FreeNoThrow(ReadBuffer);
    SpillFile.reset();
}

void TKVXTemporaryRecordManager::EmptyTable(int32_t) {
    RecordCount = 0;
    WriteBufferCount = 0;
    MemoryRecordCount = 0;
    MemoryCapacity = 0;
    MemoryRecordLimit = MemoryRecordBudget;
    // The first block stays for the rows of a table filled again (a result table kept for the
    // next statement): it holds what it held when it was made.
    const int64_t firstBlock =
        DisableTempFiles ? FirstBlockRecords : std::min<int64_t>(FirstBlockRecords, MemoryRecordLimit);
    const size_t kept = firstBlock > 0 && !MemoryBlocks.empty() ? 1 : 0;
    for (size_t k = kept; k < MemoryBlocks.size(); ++k) EngineMemoryManager().FreeAndNilMem(MemoryBlocks[k]);
    MemoryBlocks.resize(kept);
    if (kept) MemoryCapacity = static_cast<int32_t>(firstBlock);
    ReadBufferCount = 0;
    SpillFile.reset();
    // Other cursors' bitmaps and cached positions describe the records that were.
    ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
}

void TKVXTemporaryRecordManager::FlushWriteBuffer() {
    if (WriteBufferCount <= 0) return;
    if (WriteBufferCount > WriteBufferRecords)
        RaiseKVX(10126, "Invalid record count = %d. Limit is %d", {WriteBufferCount, WriteBufferRecords});
    if (!SpillFile) RaiseKVX(10125, "Error writing to stream");
    const int64_t position = (RecordCount - MemoryRecordLimit - WriteBufferCount) * MemRecordSize;
    if (SpillFile->Seek(position, soBeginning) != position)
        RaiseKVX(10128, kSetPositionMessage, {position, SpillFile->Position(), SpillFile->GetSize()});
    const int32_t bytes = WriteBufferCount * MemRecordSize;
    if (SpillFile->Write(WriteBuffer, bytes) != bytes) RaiseKVX(10125, "Error writing to stream");
    WriteBufferCount = 0;
}

bool TKVXTemporaryRecordManager::InsertRecord(int32_t, const uint8_t* record, KVXRecordId& id) {
    try {
        if (!record) return false;
        const size_t size = static_cast<size_t>(MemRecordSize);
        bool toMemory = MemoryRecordCount < MemoryCapacity;
        if (!toMemory && (DisableTempFiles || MemoryCapacity < MemoryRecordLimit)) {
            // The next block, doubling the capacity (cut at the budget).
            const int64_t nominal = static_cast<int64_t>(FirstBlockRecords) << MemoryBlocks.size();
            int64_t capacity = static_cast<int64_t>(MemoryCapacity) + nominal;
            if (!DisableTempFiles) capacity = std::min<int64_t>(capacity, MemoryRecordLimit);
            if (capacity * MemRecordSize > kMaxBlock) return false;
            const int64_t bytes = (capacity - MemoryCapacity) * MemRecordSize;
            MemoryBlocks.reserve(MemoryBlocks.size() + 1);
            uint8_t* block = nullptr;
            try {
                block = static_cast<uint8_t*>(EngineMemoryManager().GetMem(static_cast<int32_t>(bytes)));
            } catch (const std::exception&) {
                // The budget was a tenth of the memory free when the table was made; other
                // tables may have taken the rest since. Where a file may take the records, the
                // records in memory so far are all there will be (none has gone to the file
                // yet, so the file's positions start right after them).
                if (DisableTempFiles) throw;
                MemoryRecordLimit = MemoryCapacity;
            }
            if (block) {
                MemoryBlocks.push_back(block);
                AdviseHugePages(block, bytes);
                MemoryCapacity = static_cast<int32_t>(capacity);
                toMemory = true;
            }
        }
        if (toMemory) {
            std::memcpy(MemoryRecord(RecordCount), record, size);
            MemoryRecordCount++;
        } else {
            if (!SpillFile) SpillFile = std::make_unique<TKVXFileStream>(os::TempFile::Create("KVX"));
            // A full buffer goes to the file before the record joins it.
            if (OneRecordPerWrite || WriteBufferCount >= WriteBufferRecords) FlushWriteBuffer();
            std::memcpy(WriteBuffer + static_cast<size_t>(WriteBufferCount) * size, record, size);
            WriteBufferCount++;
        }
        id = KVXRecordId::FromNumber48(static_cast<uint64_t>(RecordCount));
        RecordCount++;
        ChangeCounter = static_cast<int32_t>(static_cast<uint32_t>(ChangeCounter) + 1u);
        return true;
    } catch (...) {
        return false;
    }
}

bool TKVXTemporaryRecordManager::UpdateRecord(int32_t, const uint8_t*, const KVXRecordId&) { return false; }

bool TKVXTemporaryRecordManager::DeleteRecord(int32_t, const KVXRecordId&) { return false; }

void TKVXTemporaryRecordManager::ReadRecordNo(int64_t n, uint8_t* buffer) {
    if (InMemory(n)) {
        if (MemoryBlocks.empty() || n < 0 || n >= MemoryRecordCount) RaiseKVX(10127, "Error retreiving record");
        std::memcpy(buffer, MemoryRecord(n), static_cast<size_t>(MemRecordSize));
        return;
    }
    if (!SpillFile) RaiseKVX(10127, "Error retreiving record");
    const size_t size = static_cast<size_t>(MemRecordSize);
    if (!OneRecordPerWrite) {
        // A record still waiting to be written, or one read together with an earlier one.
        const int64_t waitingFirst = RecordCount - WriteBufferCount;
        if (n >= waitingFirst && n < RecordCount) {
            std::memcpy(buffer, WriteBuffer + static_cast<size_t>(n - waitingFirst) * size, size);
            return;
        }
        if (ReadBufferCount > 0 && n >= ReadBufferFirst && n < ReadBufferFirst + ReadBufferCount) {
            std::memcpy(buffer, ReadBuffer + static_cast<size_t>(n - ReadBufferFirst) * size, size);
            return;
        }
    }
    FlushWriteBuffer();
    if (!ReadBuffer && !OneRecordPerWrite) {
        // Without room for it the records are read one at a time.
        try {
            ReadBuffer = static_cast<uint8_t*>(EngineMemoryManager().GetMem(WriteBufferSize));
        } catch (const std::exception&) {
        }
    }
    if (ReadBuffer && !OneRecordPerWrite && n >= MemoryRecordLimit && n < RecordCount) {
        // The record and those after it in the file, as many as the buffer holds; a walk
        // backwards (the record just before the buffer's) takes those before it instead.
        const bool backwards = ReadBufferCount > 0 && n == ReadBufferFirst - 1;
        ReadBufferCount = 0;
        const int64_t first =
            backwards ? std::max<int64_t>(MemoryRecordLimit, n - WriteBufferRecords + 1) : n;
        const int32_t count = static_cast<int32_t>(std::min<int64_t>(WriteBufferRecords, RecordCount - first));
        const int64_t from = (first - MemoryRecordLimit) * MemRecordSize;
        if (SpillFile->Seek(from, soBeginning) != from)
            RaiseKVX(10129, kSetPositionMessage, {from, SpillFile->Position(), SpillFile->GetSize()});
        const int32_t want = count * MemRecordSize;
        if (SpillFile->Read(ReadBuffer, want) == want) {
            ReadBufferFirst = first;
            ReadBufferCount = count;
            std::memcpy(buffer, ReadBuffer + static_cast<size_t>(n - first) * size, size);
            return;
        }
        // A short read: the record alone, with the error it gives.
    }
    const int64_t position = (n - MemoryRecordLimit) * MemRecordSize;
    if (SpillFile->Seek(position, soBeginning) != position)
        RaiseKVX(10129, kSetPositionMessage, {position, SpillFile->Position(), SpillFile->GetSize()});
    const int32_t read = SpillFile->Read(buffer, MemRecordSize);
    if (read != MemRecordSize)
        RaiseKVX(10130, "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d",
                 {position, SpillFile->GetSize(), MemRecordSize, read});
}

void TKVXTemporaryRecordManager::GetRecord(int32_t, KVXRecordRequest& request) {
    if (RecordCount <= 0) {
        request.Result = krrNoNext;
        return;
    }
    const int64_t current = static_cast<int64_t>(request.RecordId.Number48());
    int64_t target = -1;
    if (request.BeforeFirst) {
        if (request.Mode != krmNext) {
            request.Result = request.Mode == krmPrior ? krrNoPrior : krrNoCurrent;
            return;
        }
        request.BeforeFirst = false;
        target = 0;
    } else if (request.AfterLast) {
        if (request.Mode != krmPrior) {
            request.Result = request.Mode == krmNext ? krrNoNext : krrNoCurrent;
            return;
        }
        request.AfterLast = false;
        target = RecordCount - 1;
    } else if (request.Mode == krmCurrent) {
        if (current >= RecordCount) {
            request.Result = krrNoCurrent;
            return;
        }
        target = current;
    } else if (request.Mode == krmNext) {
        if (current >= RecordCount - 1) {
            request.Result = krrNoNext;
            return;
        }
        target = current + 1;
    } else if (request.Mode == krmPrior) {
        if (current < 1) {
            request.Result = krrNoPrior;
            return;
        }
        target = std::min(current, RecordCount) - 1;
    } else {
        request.Result = krrNoCurrent;
        return;
    }
    if (request.RecordBuffer) {
        try {
            ReadRecordNo(target, request.RecordBuffer);
        } catch (const std::exception&) {
            request.Result = krrNoCurrent;
            return;
        }
    }
    request.RecordId = KVXRecordId::FromNumber48(static_cast<uint64_t>(target));
    request.Result = krrFound;
}

int32_t TKVXTemporaryRecordManager::CompareRecordIds(const KVXRecordId& a, const KVXRecordId& b) {
    const uint64_t x = a.Number48();
    const uint64_t y = b.Number48();
    if (x == y) return 0;
    return x > y ? 1 : -1;
}

int64_t TKVXTemporaryRecordManager::ApproximateRecordNo(int32_t, const KVXRecordId& id) {
    const int64_t n = static_cast<int64_t>(id.Number48());
    return n < RecordCount ? n + 1 : -1;
}
