#pragma once
// Stand-ins for the engine's pieces in tests: a page manager that keeps its pages in memory, a
// session with no database behind it, a cursor whose operations do nothing, and a cursor that
// drives a table data directly.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "engine/storage/tabledata/KVXBaseEngineTable.h"
#include "engine/storage/tables/KVXBaseSession.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"
#include "support/TableDataCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace quortest {

// Stores pages in memory: committed pages are copied in and out as a file would hold them, and a
// page number handed out again starts zeroed.
class MemoryPageManager : public TKVXPageManager {
public:
    MemoryPageManager(uint16_t pageSize, uint16_t headerSize) {
        PageSize = pageSize;
        PageHeaderSize = headerSize;
        PageDataSize = static_cast<uint16_t>(pageSize - headerSize);
    }

    std::vector<std::vector<uint8_t>> Store;
    std::vector<bool> InUse;
    std::vector<int32_t> FreeList;

    void AllocatePageNo(TKVXPage* page) override {
        int32_t n;
        if (!FreeList.empty()) {
            n = FreeList.back();
            FreeList.pop_back();
        } else {
            n = static_cast<int32_t>(Store.size());
            Store.emplace_back(PageSize, 0);
            InUse.push_back(false);
        }
        InUse[static_cast<size_t>(n)] = true;
        std::fill(Store[static_cast<size_t>(n)].begin(), Store[static_cast<size_t>(n)].end(), 0);
        page->PageNo = n;
        page->AllocBuffer();
    }
    void FreePageNo(int32_t pageNo) override {
        ASSERT_TRUE(pageNo >= 0 && pageNo < static_cast<int32_t>(Store.size()) && InUse[static_cast<size_t>(pageNo)])
            << "page " << pageNo << " freed twice or never allocated";
        InUse[static_cast<size_t>(pageNo)] = false;
        FreeList.push_back(pageNo);
    }
    bool ReadPage(TKVXPage* page) override {
        if (page->PageNo < 0 || page->PageNo >= static_cast<int32_t>(Store.size())) return false;
        page->AllocBuffer();
        std::memcpy(page->Buffer, Store[static_cast<size_t>(page->PageNo)].data(), PageSize);
        return true;
    }
    void WritePage(TKVXPage* page) override {
        std::memcpy(Store[static_cast<size_t>(page->PageNo)].data(), page->Buffer, PageSize);
    }
    int32_t PageCount() override { return static_cast<int32_t>(Store.size()); }
    // What UnchangedView answers: none unless a test vouches for the pages itself.
    int64_t View = -1;
    int64_t UnchangedView(int32_t) const override { return View; }

    int32_t PagesInUse() const { return static_cast<int32_t>(std::count(InUse.begin(), InUse.end(), true)); }
    // The stored data area of a page (after its page header), for damaging it on purpose.
    uint8_t* StoredData(int32_t pageNo) { return Store[static_cast<size_t>(pageNo)].data() + PageHeaderSize; }
    // Drops every clean cached page, so that the next GetPage reads storage again.
    void DropCache() {
        while (CachedPages.Count() > 0) EvictFromCache(CachedPages.Keys(0));
    }
};

// A session with no database behind it: connected while it has a session number, its
// transaction only a flag; the rest does nothing.
class StubSession : public TKVXBaseSession {
public:
    explicit StubSession(int32_t sessionId = -1) { SessionId = sessionId; }
    explicit StubSession(const std::string& databaseName) { DatabaseName = databaseName; }

    bool IsConnected() override { return SessionId != -1; }
    void SetConnected(bool) override {}
    bool GetCopyMode() override { return false; }
    void SetCopyMode(bool) override {}
    void CreateDatabase() override {}
    void GetTableNames(std::vector<std::string>&) override {}
    bool TableExists(std::string_view) override { return false; }
    void StartTransaction() override { InTransaction = true; }
    void Commit(bool) override { InTransaction = false; }
    void Rollback() override { InTransaction = false; }
    void FlushFile() override {}
};

// A cursor over nothing: its operations do nothing and find nothing.
class StubCursor : public TKVXCursor {
public:
    void CreateTable(TKVXFieldDefs*, TKVXIndexDefs*, TKVXConstraintDefs*) override {}
    void DeleteTable() override {}
    void EmptyTable() override {}
    void RenameTable(const std::string&) override {}
    void LoadFieldDefs() override {}
    void OpenTable(TKVXFieldDefs*, TKVXIndexDefs*, TKVXConstraintDefs*) override {}
    void CloseTable() override {}
    void LockTableData() override {}
    void UnlockTableData() override {}
    bool LockTable(uint8_t, int32_t, int32_t) override { return true; }
    bool UnlockTable(uint8_t, bool) override { return true; }
    void CreateIndex(const TKVXIndexDef&) override {}
    void DropIndex(const std::string&) override {}
    void DropAllIndexes() override {}
    std::string CreateTemporaryIndex(const TKVXStringList&, const TKVXStringList&, const TKVXStringList&) override {
        return {};
    }
    void InitRecordBuffer(uint8_t*, bool) override {}
    int64_t GetRecordCount() override { return 0; }
    KVXRecordResult GetRecord(KVXRecordMode) override { return krrNoNext; }
    void GotoRecordNo(int64_t) override {}
    int64_t GetRecordNo() override { return -1; }
    void First() override {}
    void Last() override {}
    void BeginInsert() override {}
    void Edit() override {}
    void Cancel(bool) override {}
    void Post(bool) override {}
    void Delete() override {}
    void UseTemporaryIndex(const TKVXStringList&, const TKVXStringList&, const TKVXStringList&) override {}
    void SetFilter(const std::string&, bool, bool) override {}
    void ClearFilter() override {}
    bool FindByExpression(const std::string&, const fw::Variant&, bool, bool) override { return false; }
    bool FindKey(bool) override { return false; }
    bool LocateValue(const std::string&, uint8_t, const TKVXVariant&) override { return false; }
    TKVXStream* OpenBlob(bool, bool, uint8_t, int32_t) override { return nullptr; }
    void CloseBlob(int32_t) override {}
    void CloseBlobStream(TKVXStream*) override {}
    void FreeBlobStreams(bool) override {}
    int64_t LastAutoincValue(int32_t) override { return 0; }
    void BeginDeferredCommit() override {}
    void CommitDeferred() override {}
    void RollbackDeferred() override {}
    bool CheckConstraints(bool) override { return true; }
};

} // namespace quortest
