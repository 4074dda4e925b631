#pragma once
// A page manager that keeps its pages in memory and records what the cache asks of it (writes,
// frees, reads, the runs of each commit), with reads, writes and allocations that can be made to
// fail.
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXPage.h"

#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace filetest {

class RecordingPages : public TKVXPageManager {
public:
    RecordingPages() {
        PageSize = 256;
        PageHeaderSize = 40;
        PageDataSize = 216;
    }
    std::map<int32_t, std::vector<uint8_t>> stored;
    std::set<int32_t> used;
    std::vector<int32_t> written;
    std::vector<int32_t> freed;
    int failingReads = 0;
    // The allocation that fails (counting from 1), 0 for none.
    int failAllocAt = 0;

    void AllocatePageNo(TKVXPage* page) override {
        if (failAllocAt > 0 && --failAllocAt == 0) RaiseKVX(20231, "refused");
        int32_t n = 0;
        while (used.count(n)) ++n;
        used.insert(n);
        page->PageNo = n;
        page->AllocBuffer();
    }
    void FreePageNo(int32_t pageNo) override {
        freed.push_back(pageNo);
        used.erase(pageNo);
    }
    int reads = 0;
    bool ReadPage(TKVXPage* page) override {
        ++reads;
        if (!page->Buffer) page->AllocBuffer();
        if (failingReads > 0) {
            --failingReads;
            return false;
        }
        auto it = stored.find(page->PageNo);
        if (it != stored.end()) std::memcpy(page->Buffer, it->second.data(), PageSize);
        return true;
    }
    // The write that fails (counting from 1), 0 for none; the page numbers of each WritePages call.
    int failWriteAt = 0;
    std::vector<std::vector<int32_t>> runs;
    void WritePages(TKVXPage* const* pages, int32_t count, int32_t& done) override {
        runs.emplace_back();
        for (int32_t i = 0; i < count; ++i) runs.back().push_back(pages[i]->PageNo);
        TKVXPageManager::WritePages(pages, count, done);
    }
    void WritePage(TKVXPage* page) override {
        if (failWriteAt > 0 && --failWriteAt == 0) RaiseKVX(10469, "refused");
        written.push_back(page->PageNo);
        stored[page->PageNo].assign(page->Buffer, page->Buffer + PageSize);
    }

    // A committed page of the type with its first data byte set to `mark`.
    int32_t Committed(uint8_t mark, KVXPageType type = KVXPageType::TableRecord) {
        TKVXPage* p = NewPage(9, type);
        p->Data()[0] = mark;
        int32_t n = p->PageNo;
        ReleasePage(p);
        Commit(9);
        written.clear();
        return n;
    }
    uint8_t Read(int32_t session, int32_t pageNo) {
        TKVXPage* p = GetPage(session, pageNo, KVXPageType::Any);
        uint8_t v = p->Data()[0];
        ReleasePage(p);
        return v;
    }
    // Frees every cached page, as if the cache had never held them (a page parked there stays
    // with its session's changed pages).
    void DropCache() {
        for (int32_t i = 0; i < CachedPages.Count(); ++i)
            if (TKVXPage* page = CachedPages.Items(i); page->List == &CachedPages) delete page;
        CachedPages.Clear();
    }
    void Change(int32_t session, int32_t pageNo, uint8_t mark) {
        TKVXPage* p = GetPage(session, pageNo, KVXPageType::Any);
        p->Data()[0] = mark;
        p->Dirty = true;
        ReleasePage(p);
    }
};

} // namespace filetest
