// 1,000,000 inserts and lookups of integer keys: an engine B-tree of a record index (integer
// key, 6-byte record IDs, 4096-byte pages kept in memory as the MEMORY database keeps them)
// against an in-memory SQLite index of (key, record) in the same run. Prints the times and the
// ratios engine / SQLite.
#include "engine/storage/btree/KVXBTree.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/base/KVXRuntime.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

// Pages live in buffers that page objects work on directly, as in the memory database.
class InMemoryPages : public TKVXPageManager {
public:
    InMemoryPages() {
        PageSize = 4096;
        PageHeaderSize = 0;
        PageDataSize = 4096;
    }
    ~InMemoryPages() override {
        for (uint8_t* b : buffers_) EngineMemoryManager().FreeNoThrow(b);
    }
    void AllocatePageNo(TKVXPage* page) override {
        int32_t n;
        if (!free_.empty()) {
            n = free_.back();
            free_.pop_back();
            std::memset(buffers_[static_cast<size_t>(n)], 0, PageSize);
        } else {
            n = static_cast<int32_t>(buffers_.size());
            buffers_.push_back(static_cast<uint8_t*>(EngineMemoryManager().AllocZeroed(PageSize)));
        }
        Lend(page, n);
    }
    void FreePageNo(int32_t pageNo) override { free_.push_back(pageNo); }
    bool ReadPage(TKVXPage* page) override {
        if (page->PageNo < 0 || page->PageNo >= static_cast<int32_t>(buffers_.size())) return false;
        Lend(page, page->PageNo);
        return true;
    }
    void WritePage(TKVXPage* page) override {
        uint8_t* stored = buffers_[static_cast<size_t>(page->PageNo)];
        if (page->Buffer != stored) std::memcpy(stored, page->Buffer, PageSize);
    }
    int32_t PageCount() override { return static_cast<int32_t>(buffers_.size() - free_.size()); }

private:
    void Lend(TKVXPage* page, int32_t n) {
        page->PageNo = n;
        page->Buffer = buffers_[static_cast<size_t>(n)];
        page->BufferSize = PageSize;
        page->OwnsBuffer = false;
    }
    std::vector<uint8_t*> buffers_;
    std::vector<int32_t> free_;
};

// A table of one INTEGER column: a one-byte null bitmap, then the value.
class IntegerTable : public TKVXRecordKeySource {
public:
    bool HasFieldManager() const override { return true; }
    bool HasFieldDefs() const override { return true; }
    bool FindKeyField(std::string_view, KVXKeyField& field) const override {
        field = KVXKeyField{1, 0, 4, btInteger};
        return true;
    }
    int32_t MemRecordSize() const override { return 5; }
    int32_t FetchRecord(int32_t, const uint8_t*, uint8_t*) override { return 3; }
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    TKVXRuntime runtime;
    std::mt19937 rng(42);
    std::vector<int32_t> keys(static_cast<size_t>(n));
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), rng);
    std::vector<int32_t> probes = keys;
    std::shuffle(probes.begin(), probes.end(), rng);

    // Engine B-tree.
    double engineInsert = 0, engineLookup = 0;
    int64_t engineSum = 0;
    try {
        InMemoryPages pages;
        IntegerTable table;
        TKVXRecordKeyRef keyRef;
        keyRef.Init({KVXKeyColumnDef{"K", false, false, 20}}, &table);
        keyRef.LeafValueSize = 6;
        keyRef.CheckFitsPage(pages.PageDataSize);
        const int32_t session = 0;
        int32_t rootNo;
        {
            TKVXBTreePagePtr root = TKVXBTreePage::Create(&pages, &keyRef, session);
            root->InitRootLeaf();
            rootNo = root->PageNo();
        }
        pages.Commit(session);
        uint8_t record[5] = {0}, key[5], rid[6];
        auto start = Clock::now();
        for (int i = 0; i < n; ++i) {
            kvxle::PutI32(record + 1, keys[static_cast<size_t>(i)]);
            keyRef.BuildKey(record, key);
            PutRecordId(rid, i, 0);
            TKVXKeyPath path;
            TKVXBTreePagePtr root = TKVXBTreePage::Load(&pages, &keyRef, session, rootNo);
            root->InsertEntry(session, key, path, rid);
            if (i % 10000 == 9999) {
                root.reset();
                pages.Commit(session);
            }
        }
        pages.Commit(session);
        engineInsert = Seconds(start);

        start = Clock::now();
        for (int i = 0; i < n; ++i) {
            kvxle::PutI32(record + 1, probes[static_cast<size_t>(i)]);
            keyRef.BuildKey(record, key);
            TKVXKeyPath path;
            {
                TKVXBTreePagePtr root = TKVXBTreePage::Load(&pages, &keyRef, session, rootNo);
                if (!root->FindKey(session, true, path, ksoEqual, key)) {
                    std::fprintf(stderr, "engine lost key %d\n", probes[static_cast<size_t>(i)]);
                    return 1;
                }
            }
            BTreeReadEntry(&pages, &keyRef, session, path, nullptr, rid, 20068);
            engineSum += kvxle::GetI32(rid);
        }
        engineLookup = Seconds(start);
    } catch (const EKVXException& e) {
        std::fprintf(stderr, "engine: %s\n", e.what());
        return 1;
    }

    // SQLite: a table without row IDs is one B-tree on (key, record).
    double sqliteInsert = 0, sqliteLookup = 0;
    int64_t sqliteSum = 0;
    {
        sqlite3* db = nullptr;
        Check(sqlite3_open(":memory:", &db), db, "open");
        Check(sqlite3_exec(db, "CREATE TABLE t(k INTEGER NOT NULL, r INTEGER NOT NULL, PRIMARY KEY(k, r)) WITHOUT ROWID",
                           nullptr, nullptr, nullptr),
              db, "create");
        sqlite3_stmt* insert = nullptr;
        sqlite3_stmt* lookup = nullptr;
        Check(sqlite3_prepare_v2(db, "INSERT INTO t(k, r) VALUES(?1, ?2)", -1, &insert, nullptr), db, "prepare");
        Check(sqlite3_prepare_v2(db, "SELECT r FROM t WHERE k = ?1 LIMIT 1", -1, &lookup, nullptr), db, "prepare");
        auto start = Clock::now();
        Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(insert, 1, keys[static_cast<size_t>(i)]);
            sqlite3_bind_int(insert, 2, i);
            Check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
            if (i % 10000 == 9999) {
                Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
                Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
            }
        }
        Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
        sqliteInsert = Seconds(start);

        start = Clock::now();
        for (int i = 0; i < n; ++i) {
            sqlite3_bind_int(lookup, 1, probes[static_cast<size_t>(i)]);
            if (sqlite3_step(lookup) != SQLITE_ROW) {
                std::fprintf(stderr, "sqlite lost key %d\n", probes[static_cast<size_t>(i)]);
                return 1;
            }
            sqliteSum += sqlite3_column_int(lookup, 0);
            sqlite3_reset(lookup);
        }
        sqliteLookup = Seconds(start);
        sqlite3_finalize(insert);
        sqlite3_finalize(lookup);
        sqlite3_close(db);
    }

    if (engineSum != sqliteSum) {
        std::fprintf(stderr, "results differ: %lld vs %lld\n", static_cast<long long>(engineSum),
                     static_cast<long long>(sqliteSum));
        return 1;
    }
    std::printf("%d integer keys, random order, commit every 10,000 inserts\n", n);
    std::printf("%-10s %12s %12s %10s\n", "", "engine s", "SQLite s", "ratio");
    std::printf("%-10s %12.3f %12.3f %10.2f\n", "insert", engineInsert, sqliteInsert, engineInsert / sqliteInsert);
    std::printf("%-10s %12.3f %12.3f %10.2f\n", "lookup", engineLookup, sqliteLookup, engineLookup / sqliteLookup);
    return 0;
}
