// Read locks and page censuses for the whole-file check. Every walk is bounded by the census: a
// page is descended into only when its claim is new, so a damaged link that loops or points into
// another structure ends the walk with a problem instead of running on.
#include "engine/storage/disktable/KVXDiskEngineCheck.h"

#include "engine/storage/index/KVXBTreeIndex.h"
#include "engine/storage/base/KVXExcept.h"

#include <algorithm>
#include <functional>

// ---------------------------------------------------------------------------------------------
// Read lock

TKVXTableReadLock::TKVXTableReadLock(TKVXTableAccessCursor& cursor, int32_t delayMs, int32_t tries)
    : cursor_(cursor) {
    if (!cursor.LockTable(ktlRead, tries, delayMs))
        RaiseKVX(kKVXErrAccessTableLocked, "Table '%s' is locked", {cursor.TableName});
}

TKVXTableReadLock::~TKVXTableReadLock() {
    try {
        cursor_.UnlockTable(ktlRead, true);
    } catch (...) {
    }
}

// ---------------------------------------------------------------------------------------------
// Walks

namespace {

struct Walk {
    TKVXPageCensus& census;
    std::vector<std::string>& problems;
    std::string prefix;
    // The table check walks the same trees and reports what of them can't be read: a census
    // walk of a tree then only ends there, so that each damaged page is one problem.
    bool treesChecked = false;

    void Problem(const std::string& text) { problems.push_back(prefix + text); }
    void Guarded(const std::string& what, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            Problem(what + ": " + e.what());
        }
    }
    // A walk of a tree (or of what a tree lists): its pages claimed; a failure to read it a
    // problem unless the table check reports it.
    void Tree(const std::string& what, const std::function<void()>& body) {
        try {
            body();
        } catch (const std::exception& e) {
            if (!treesChecked) Problem(what + ": " + e.what());
        }
    }
};

// A page of the session, given back when the holder goes.
class FixedPage {
public:
    FixedPage(TKVXPageManager* pm, int32_t sessionId, int32_t pageNo, KVXPageType type)
        : pm_(pm), page_(pm->GetPage(sessionId, pageNo, type)) {}
    ~FixedPage() {
        try {
            pm_->ReleasePage(page_);
        } catch (...) {
        }
    }
    FixedPage(const FixedPage&) = delete;
    FixedPage& operator=(const FixedPage&) = delete;
    TKVXPage* operator->() const { return page_; }

private:
    TKVXPageManager* pm_;
    TKVXPage* page_;
};

// The pages of an internal file kept through the page cache: its stored size says how many
// there are, and the last one links nowhere.
void ClaimTransactedFile(Walk& w, TKVXInternalDBTransactedAccessFile* file, int32_t sessionId, const std::string& name) {
    const int32_t owner = w.census.Owner(w.prefix + name);
    w.Guarded(name, [&] {
        if (!file || !file->IsOpen()) {
            w.Problem(name + " is not open");
            return;
        }
        int32_t stored = 0;
        int32_t plain = 0;
        uint8_t algorithm = 0;
        file->GetSize(sessionId, stored, algorithm, plain);
        const int32_t expected = InternalFilePagesForSize(stored, file->PageManager->PageDataSize);
        int32_t p = file->FirstPage;
        for (int32_t i = 0; i < expected; ++i) {
            if (p == -1) {
                w.Problem(name + " ends after " + std::to_string(i) + " of its " + std::to_string(expected) + " pages");
                return;
            }
            if (!w.census.Claim(p, owner, w.problems)) return;
            FixedPage page(file->PageManager, sessionId, p, file->PageType);
            p = page->NextPage();
        }
        if (p != -1) w.Problem(name + " links to page " + std::to_string(p) + " behind its last page");
    });
}

// The pages of an internal file kept straight in the file, as it listed them when it opened.
void ClaimDirectFile(Walk& w, TKVXInternalDBDirectAccessFile* file, const std::string& name) {
    const int32_t owner = w.census.Owner(w.prefix + name);
    if (!file || !file->IsOpen()) {
        w.Problem(name + " is not open");
        return;
    }
    for (int32_t i = 0; i < file->PageList.Count(); ++i)
        if (!w.census.Claim(file->PageList[i], owner, w.problems)) return;
}

// Every page of a B-tree, root first; a page reached twice ends that branch, and so does one
// that can't be read.
void ClaimBTree(Walk& w, TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, int32_t sessionId, int32_t root,
                const std::string& name) {
    const int32_t owner = w.census.Owner(w.prefix + name);
    if (root == -1) {
        w.Problem(name + " has no root page");
        return;
    }
    w.Tree(name, [&] {
        std::vector<int32_t> pending{root};
        while (!pending.empty()) {
            const int32_t p = pending.back();
            pending.pop_back();
            if (!w.census.Claim(p, owner, w.problems)) continue;
            TKVXBTreePagePtr page = TKVXBTreePage::Load(pm, keyRef, sessionId, p);
            if (page->IsLeaf()) continue;
            for (int32_t n = page->EntryCount() - 1; n >= 0; --n) pending.push_back(page->NodeController.ChildAt(n));
        }
    });
}

// The pages a page index lists.
void ClaimListedPages(Walk& w, TKVXBTreePageIndex& index, int32_t sessionId, const std::string& name,
                      bool repeatsAllowed) {
    const int32_t owner = w.census.Owner(w.prefix + name);
    w.Tree(name, [&] {
        TKVXKeyPath path;
        if (!index.First(sessionId, path)) return;
        do {
            w.census.Claim(index.PageNoAt(sessionId, path), owner, w.problems, repeatsAllowed);
        } while (index.Next(sessionId, path));
    });
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Census

void CensusDiskTable(TKVXTableAccessCursor& cursor, TKVXPageCensus& census, std::vector<std::string>& problems) {
    TKVXDiskTableData* table = cursor.Table;
    if (!table) RaiseKVX(20221, "Pointer is nil");
    TKVXTableDataLock lock(*table);
    const int32_t sid = cursor.SessionId();
    Walk w{census, problems, cursor.TableName + ": ", true};
    TKVXPageManager* pm = table->PageManager;

    ClaimDirectFile(w, table->LocksFile ? table->LocksFile->File.get() : nullptr, "locks file");
    ClaimTransactedFile(w, table->MetadataFile.get(), sid, "metadata file");
    ClaimTransactedFile(w, table->HeaderFile.get(), sid, "header file");

    TKVXDiskRecordManager* rm = table->DiskRecordManager();
    ClaimBTree(w, pm, rm->PageIndex.KeyRef.get(), sid, rm->PageIndex.RootPageNo, "record page index");
    ClaimListedPages(w, rm->PageIndex, sid, "record pages", false);

    TKVXIndexDefs& defs = table->IndexManager->IndexDefs;
    for (int32_t i = 0; i < defs.Count(); ++i) {
        TKVXIndexDef* def = defs.Items(i);
        if (def->Temporary) continue;
        const std::string name = "index " + def->Name;
        w.Tree(name, [&] {
            auto* tree = dynamic_cast<TKVXBTreeRecordIndex*>(table->IndexManager->GetIndex(def->ObjectId));
            if (!tree || !tree->KeyRef) {
                w.Problem(name + " is not a B-tree index");
                return;
            }
            ClaimBTree(w, pm, tree->KeyRef.get(), sid, def->RootPageNo, name);
        });
    }

    // BLOB pages: the small-value pages the BLOB page index lists and the pages of every value a
    // record names. Two values on one page are the table check's to report.
    TKVXDiskBlobManager* blobs = table->BlobManager.get();
    if (!blobs) return;
    if (blobs->PageIndex.RootPageNo != -1) {
        ClaimBTree(w, pm, blobs->PageIndex.KeyRef.get(), sid, blobs->PageIndex.RootPageNo, "BLOB page index");
        ClaimListedPages(w, blobs->PageIndex, sid, "BLOB pages", true);
    }
    const TKVXFieldDefs& fields = table->FieldManager->FieldDefs;
    std::vector<int32_t> blobFields;
    for (int32_t f = 0; f < fields.Count(); ++f)
        if (IsBlobBaseType(fields.Items(f)->BaseType)) blobFields.push_back(f);
    if (blobFields.empty()) return;
    const int32_t owner = census.Owner(w.prefix + "BLOB pages");
    w.Tree("BLOB values", [&] {
        const int32_t bufferSize = std::max(table->MemRecordSize(), 1) + TKVXCursor::kRecordTrailerSize;
        KVXBlock buffer = MakeKVXBlock(bufferSize, true);
        KVXRecordRequest request;
        request.Mode = krmNext;
        request.BeforeFirst = true;
        request.RecordBuffer = buffer.get();
        for (int64_t n = 0;; ++n) {
            rm->GetRecord(sid, request);
            if (request.Result != krrFound) break;
            request.BeforeFirst = false;
            // Storage order visits each record once; a walk that loops is the table check's to
            // report, and ends here at the most records the file's pages can hold.
            if (n > static_cast<int64_t>(table->DiskPageManager()->MainHeader.TotalPages) *
                        std::max(rm->SlotsPerPage, 1))
                break;
            for (int32_t f : blobFields) {
                if (RecordFieldIsNull(buffer.get(), f)) continue;
                const KVXBlobRef ref = blobs->FieldRef(buffer.get(), f);
                if (!ref.HasStoredValue()) continue;
                try {
                    std::vector<int32_t> pages;
                    blobs->StoredPages(sid, ref, pages);
                    for (int32_t p : pages) census.Claim(p, owner, problems, true);
                } catch (const EKVXException&) {
                    // A value that can't be read is the table check's to report.
                }
            }
        }
    });
}

void CensusSystemFiles(TKVXDiskDatabaseData& database, int32_t sessionId, TKVXPageCensus& census,
                       std::vector<std::string>& problems) {
    Walk w{census, problems, "system files: "};
    ClaimTransactedFile(w, database.SystemDirectory ? database.SystemDirectory->File.get() : nullptr, sessionId,
                        "directory");
    ClaimDirectFile(w, database.SessionsFile ? database.SessionsFile->File.get() : nullptr, "sessions file");
    ClaimTransactedFile(w, database.TableListFile ? database.TableListFile->File.get() : nullptr, sessionId,
                        "table list");
}
