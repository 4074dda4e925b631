// What the searches that read index pages in place are checked with: a page manager that counts
// the pages read in place, the entries, path and kept value a range search finds, the cache's
// state as the next fetches and evictions see it, and one table with its index per way searched.
#pragma once

#include "IndexTestSupport.h"

#include <string>
#include <tuple>
#include <vector>

namespace peekedsearch {

using namespace indextest;

// Counts the pages a search read in place.
class CountingPages : public MemoryPageManager {
public:
    CountingPages() : MemoryPageManager(512, 40) {}
    int64_t Peeked = 0;
    TKVXPage* PeekPage(int32_t sessionId, int32_t pageNo) override {
        TKVXPage* page = MemoryPageManager::PeekPage(sessionId, pageNo);
        if (page) ++Peeked;
        return page;
    }
};

class PeekTable : public TestTable {
public:
    CountingPages Counted;
    TKVXPageManager* IndexPageManager(const TKVXIndexDef&) override { return &Counted; }
};

// The cache as the next fetches and evictions see it: page numbers least recent first, the
// count of protected pages, and the pages held.
struct CacheState {
    std::vector<int32_t> Order;
    int32_t Protected = 0;
    int32_t Held = 0;
    bool operator==(const CacheState& other) const {
        return Order == other.Order && Protected == other.Protected && Held == other.Held;
    }
};

inline CacheState StateOf(TKVXPageManager& pages) {
    CacheState state;
    for (TKVXPage* p = pages.CachedPages.Oldest(); p; p = pages.CachedPages.Newer(p)) {
        state.Order.push_back(p->PageNo);
        state.Held += p->RefCount > 0;
    }
    state.Protected = pages.CachedPages.ProtectedCount();
    return state;
}

// One table and its index, filled the same way for the same case.
struct Side {
    PeekTable Table;
    TestSession Session{kSession};
    TestCursor Cursor{&Session};
    TKVXIndexDef Def;
    TKVXBTreeRecordIndex Index{&Table};
    std::vector<std::pair<Record, KVXRecordId>> Rows;

    // An empty index over the column, its pages in a cache of `cache` pages.
    void Ready(int32_t cache, const char* column, bool unique) { Ready(cache, std::vector<std::string>{column}, unique); }
    // The same over several columns.
    void Ready(int32_t cache, const std::vector<std::string>& columns, bool unique) {
        Table.Counted.CacheCapacity = cache;
        FillIndexDef(Def, 2, columns, unique);
        Index.CreateIndex(&Cursor, Def);
    }
    // The record as the n-th row: in the table at a place of its own, and in the index.
    void Add(Record r, int32_t n) {
        const KVXRecordId id{1 + n / 50, static_cast<uint16_t>(n % 50)};
        Table.Add(r, id);
        Cursor.Point(r, id);
        Index.InsertEntry(Cursor);
        Rows.emplace_back(r, id);
    }
    // The row's entry out, in this session only.
    void Drop(std::pair<Record, KVXRecordId>& row) {
        Cursor.Point(row.first, row.second);
        Index.DeleteEntry(Cursor);
    }
};

} // namespace peekedsearch
