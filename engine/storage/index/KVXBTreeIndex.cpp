#include "engine/storage/index/KVXBTreeIndex.h"

#include "engine/storage/tables/KVXBaseCursor.h"
#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/file/KVXCommitWrites.h"
#include "engine/storage/file/KVXDiskEngine.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/index/KVXKeyBytesAlike.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "platform/fw/SameBytes.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr const char* kInvalidPageNumber = "Invalid page number";

// The record ID as the 6 bytes a leaf stores.
struct RidBytes {
    uint8_t Bytes[KVXRecordId::Size];
    explicit RidBytes(const KVXRecordId& id) { id.Encode(Bytes); }
};

// Whether two stored record IDs are the same bytes (compared in place: a library call costs more).
bool SameRidBytes(const uint8_t* a, const uint8_t* b) {
    static_assert(KVXRecordId::Size == 6);
    uint32_t p, q;
    uint16_t r, t;
    std::memcpy(&p, a, 4);
    std::memcpy(&q, b, 4);
    std::memcpy(&r, a + 4, 2);
    std::memcpy(&t, b + 4, 2);
    return p == q && r == t;
}

// The session's changed copy of a page of this tree in memory, when nothing holds it and the
// session's changed pages are still few (see TKVXCommitWrites::FewChangedPages): a change made
// to it where it lies leaves what a fetch, that change and the release would leave. The fetch
// would give this very object (a session's changed copy is what every fetch of it gives) and
// count a hold that the release takes back; the release of a changed page among few only marks
// its buffer as no longer the stored bytes, which the caller does. None otherwise: nothing is
// fetched, held or touched.
TKVXPage* UnheldChangedPage(TKVXPageManager& pm, int32_t sessionId, int32_t pageNo, const TKVXBTreeKeyRef* keyRef) {
    if (sessionId == -1) return nullptr;
    TKVXPageManager::TSessionPages* entry = pm.FindSession(sessionId);
    if (!entry) return nullptr;
    const int32_t changed = entry->DirtyPages.Count();
    if (changed == 0 || !TKVXCommitWrites::FewChangedPages(pm.DirtyPageBudget, changed)) return nullptr;
    TKVXPage* page = entry->DirtyPages.FindToUse(pageNo);
    // Read as this tree's page since it was last read (its header checked for this key).
    if (!page || page->RefCount != 0 || !page->Dirty || page->SessionId != sessionId ||
        page->List != &entry->DirtyPages || !page->Buffer || page->HeaderCheckedFor != keyRef)
        return nullptr;
    return page;
}

// Whether no other process writes the file the pages come from: then a page this process
// neither changed nor saw change stays as it was (the hints of committed pages rest on it).
bool OnlyThisProcessWrites(const TKVXPageManager* pm) {
    const auto* disk = dynamic_cast<const TKVXDiskPageManager*>(pm);
    return disk && disk->SoleWriter();
}

// The place of a new entry (key, record ID) that comes before the last of the leaf's n entries:
// when it also comes after the first, it lies between two entries of the leaf, so in that leaf,
// which a search from the root reaches, and there it takes the place the leaf's own search
// finds; -1 otherwise.
int32_t PlaceInsideLeaf(TKVXBTreeLeafController& controller, int32_t sessionId, const uint8_t* key,
                        const uint8_t* recordId, int32_t n) {
    if (n < 2) return -1;
    int32_t order = controller.CompareWithEntry(true, sessionId, key, 0);
    if (order == 0) order = controller.CompareTieBreak(true, sessionId, key, recordId, 0);
    if (order <= 0) return -1;
    int32_t position = -1;
    controller.FindInPage(true, sessionId, key, recordId, 0, ksmAny, position);
    return position >= 1 && position <= n - 1 ? position : -1;
}

// The place of a new entry (key, record ID) whose order against the last of the entries of
// `leaf`, a leaf of the tree, is `order`, when it is not at the end of the tree's last leaf: in
// `leaf` when it falls between the leaf's first and last entries, or in the leaf after it (then
// loaded into `after`) when it follows the leaf's last entry and falls between that leaf's first
// and last entries; -1 otherwise, or when the leaf after has no room left. The link to the leaf
// after is the tree's as the leaf holds it now.
int32_t PlaceNearLeaf(TKVXPageManager* pm, TKVXBTreeKeyRef* keyRef, TKVXBTreePage& leaf,
                      int32_t order, int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                      TKVXBTreePagePtr& after) {
    if (order < 0) return PlaceInsideLeaf(leaf.LeafController, sessionId, key, recordId, leaf.EntryCount());
    if (order == 0 || leaf.NextPageNo() == -1) return -1;
    // A key after the leaf's last entry mostly starts a run of its own further on (inserts in
    // key order of keys that each have many entries already, such as a product's sale lines):
    // the leaf after then holds the key's oldest entries, which the insert never needs, and a
    // long transaction has pushed it out of memory. The search from the root finds the place
    // without reading it.
    if (!TKVXBTreeRecordIndex::ReadsLeafAfterToInsert && dynamic_cast<const TKVXDiskPageManager*>(pm) &&
        (TKVXBTreeRecordIndex::LeavesAfterCountAsOutOfMemory || !pm->PageInMemory(sessionId, leaf.NextPageNo()))) {
        ++TKVXBTreeRecordIndex::LeavesAfterLeftUnread;
        return -1;
    }
    try {
        after = TKVXBTreePage::Load(pm, keyRef, sessionId, leaf.NextPageNo());
    } catch (const EKVXException&) {
        return -1;
    }
    if (!after->IsLeaf() || after->IsRoot() || after->KeySize() != leaf.KeySize() ||
        after->ValueSize() != leaf.ValueSize() || !after->LeafController.HasRoomForEntry())
        return -1;
    return PlaceInsideLeaf(after->LeafController, sessionId, key, recordId, after->EntryCount());
}

// Puts the mode of a request back however the read ends.
class ModeRestorer {
public:
    explicit ModeRestorer(KVXRecordRequest& request) : request_(request), mode_(request.Mode) {}
    ~ModeRestorer() { request_.Mode = mode_; }
    ModeRestorer(const ModeRestorer&) = delete;
    ModeRestorer& operator=(const ModeRestorer&) = delete;

private:
    KVXRecordRequest& request_;
    KVXRecordMode mode_;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Set-up

void TKVXBTreeRecordIndex::InitKeyRef() {
    std::vector<KVXKeyColumnDef> columns;
    columns.reserve(static_cast<size_t>(IndexDef->ColumnCount()));
    for (int32_t i = 0; i < IndexDef->ColumnCount(); ++i) {
        const TKVXIndexColumn& c = IndexDef->Columns(i);
        columns.push_back(KVXKeyColumnDef{c.FieldName, c.Descending != 0, c.CaseInsensitive != 0, c.MaxIndexedSize});
    }
    auto keyRef = std::make_unique<TKVXRecordKeyRef>();
    keyRef->Init(columns, IndexManager ? IndexManager->IndexKeySource() : nullptr);
    keyRef->LeafValueSize = KVXRecordId::Size;
    // The integers, compared as numbers, and texts, compared by collation up to their
    // terminator, order like bytes as equal.
    std::vector<TKeyBytes> keyBytes;
    bool tell = true;
    for (const KVXKeyColumn& c : keyRef->Columns) {
        switch (c.DataType) {
        case btShortInt:
        case btSmallInt:
        case btInteger:
        case btDate:
        case btTime:
        case btLargeInt:
        case btByte:
        case btWord:
        case btCardinal:
        case btChar:
        case btString: break;
        default: tell = false;
        }
        if (!tell) break;
        // The null flag as RecordFieldIsNull reads it.
        keyBytes.push_back({c.FieldNo >> 3, static_cast<uint8_t>(1u << (c.FieldNo & 7)), c.RecordOffset,
                            c.FullPartSize > 1 ? c.FullPartSize - 1 : 0});
    }
    if (!tell) keyBytes.clear();
    // The key layout and where its bytes lie change together.
    keyBytes_ = std::move(keyBytes);
    keyBytesTell_ = tell;
    oneWordKey_ = keyBytes_.size() == 1 && (keyBytes_[0].Size == 4 || keyBytes_[0].Size == 8) ? keyBytes_[0].Size : 0;
    keyColumnCount_ = static_cast<int32_t>(keyRef->Columns.size());
    keyColumnsWhole_ = true;
    keyColumnsFit_ = true;
    for (const KVXKeyColumn& c : keyRef->Columns) {
        keyColumnsWhole_ = keyColumnsWhole_ && c.TermBytes == 0;
        keyColumnsFit_ = keyColumnsFit_ && (c.TermBytes == 0 || c.FieldFitsPart != 0);
    }
    KeyRef = std::move(keyRef);
    ChooseDirectDescent();
}

void TKVXBTreeRecordIndex::RaiseNotOpen() { RaiseKVX(kKVXErrIndexNotOpen, "Index is not open"); }

int32_t TKVXBTreeRecordIndex::RootPageNo() const { return IndexDef ? IndexDef->RootPageNo : -1; }

TKVXPageManager* TKVXBTreeRecordIndex::PageManager() const {
    CheckOpen();
    TKVXPageManager* pm = IndexManager->IndexPageManager(*IndexDef);
    if (!pm) RaiseKVX(kKVXErrIndexNotOpen, "Index is not open");
    return pm;
}

TKVXBTreePagePtr TKVXBTreeRecordIndex::LoadRoot(int32_t sessionId, int32_t noRootCode) {
    CheckOpen();
    if (IndexDef->RootPageNo == -1) RaiseKVX(noRootCode, kInvalidPageNumber);
    return TKVXBTreePage::Load(PageManager(), KeyRef.get(), sessionId, IndexDef->RootPageNo);
}

// ---------------------------------------------------------------------------------------------
// Life of the tree

void TKVXBTreeRecordIndex::CreateIndex(TKVXCursor* cursor, TKVXIndexDef& definition) {
    DropTreeHints();
    TKVXIndex::CreateIndex(cursor, definition);
    InitKeyRef();
    const int32_t sessionId = cursor ? CursorSessionId(*cursor) : SystemSession;
    {
        TKVXBTreePagePtr root = TKVXBTreePage::Create(PageManager(), KeyRef.get(), sessionId);
        root->InitRootLeaf();
        root->SetDirty();
        definition.RootPageNo = root->PageNo();
        IndexDef->RootPageNo = root->PageNo();
    }
    if (!cursor) return;
    // Fill the tree from the table's records as the cursor's session sees them.
    std::unique_ptr<TKVXRecordIterator> records = IndexManager->NewRecordIterator(sessionId);
    KVXRecordId id;
    const uint8_t* record = nullptr;
    while (records->Next(id, record)) InsertRecordEntry(sessionId, record, id);
}

void TKVXBTreeRecordIndex::OpenIndex(const TKVXIndexDef& definition) {
    DropTreeHints();
    TKVXIndex::OpenIndex(definition);
    InitKeyRef();
}

void TKVXBTreeRecordIndex::DropIndex(int32_t sessionId) {
    DropTreeHints();
    {
        TKVXBTreePagePtr root = LoadRoot(sessionId, 20119);
        root->FreeTree(sessionId, false);
    }
    // The pages go at the session's commit; nothing may reach them through this index again.
    IndexDef->RootPageNo = -1;
}

void TKVXBTreeRecordIndex::EmptyIndex(int32_t sessionId) {
    DropTreeHints();
    TKVXBTreePagePtr root = LoadRoot(sessionId, 20120);
    root->FreeTree(sessionId, true);
    root->InitRootLeaf();
    root->SetDirty();
}

void TKVXBTreeRecordIndex::RebuildIndex(TKVXCursor& cursor) {
    DropIndex(CursorSessionId(cursor));
    CreateIndex(&cursor, *IndexDef);
}

// ---------------------------------------------------------------------------------------------
// Entries

void TKVXBTreeRecordIndex::InsertRecordEntry(int32_t sessionId, const uint8_t* record, const KVXRecordId& id) {
    foundHint_.Set = false;
    mergeMemo_.Set = false;
    if (!record) {
        DropInsertHint();
        RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    }
    CheckOpen();
    TKVXScratchKey key(KeyRef->KeySize);
    KeyRef->BuildKey(record, key.get());
    const RidBytes rid(id);
    if (InsertAtHint(sessionId, key.get(), rid.Bytes)) return;
    if (AppendAtLastLeaf(sessionId, key.get(), rid.Bytes)) return;
    TKVXBTreePagePtr root = LoadRoot(sessionId, 20127);
    TKVXKeyPath path;
    root->InsertEntry(sessionId, key.get(), path, rid.Bytes);
    NoteAppend(sessionId, path, rid.Bytes);
}

const TKVXDiskPageManager* TKVXBTreeRecordIndex::DiskManager(const TKVXPageManager* pm) {
    if (pm != diskManagerOf_) {
        diskManager_ = dynamic_cast<const TKVXDiskPageManager*>(pm);
        diskManagerOf_ = pm;
    }
    return diskManager_;
}

[[gnu::always_inline]] inline void TKVXBTreeRecordIndex::NoteEntryAt(int32_t leafPageNo, int32_t entryCount,
                                                                     int32_t entryNo, const uint8_t* recordId) {
    TAppendHint& hint = appendHint_;
    hint.LeafPageNo = leafPageNo;
    hint.EntryCount = entryCount;
    hint.EntryNo = entryNo;
    hint.CounterKnown = IndexManager->IndexChangeCounter(hint.ChangeCounter);
    const TKVXDiskPageManager* disk = DiskManager(PageManager());
    hint.GenerationKnown = disk && disk->FileCounterKnown();
    hint.FileGeneration = disk ? disk->FileGeneration() : 0;
    std::memcpy(hint.RecordId, recordId, KVXRecordId::Size);
    hint.Set = true;
}

void TKVXBTreeRecordIndex::NoteAppend(int32_t sessionId, const TKVXKeyPath& path, const uint8_t* recordId) {
    TAppendHint& hint = appendHint_;
    hint.Set = false;
    // An insert that did not split its leaf pushed that leaf last, with the entry's position
    // among the entries it holds now. (After a split the last level is a node's, which the
    // check of the page turns away.)
    if (path.Count <= 0 || path.Level != path.Count) return;
    const KVXKeyPathLevel& leaf = path.Levels[path.Count - 1];
    if (leaf.EntryCount <= 0 || leaf.EntryNo < 0 || leaf.EntryNo >= leaf.EntryCount) return;
    if (InsertsInsideLastLeafFromRoot && leaf.EntryNo != leaf.EntryCount - 1) return;
    hint.SessionId = sessionId;
    hint.RootPageNo = IndexDef->RootPageNo;
    hint.Rollbacks = PageManager()->RollbackCount();
    NoteEntryAt(leaf.PageNo, leaf.EntryCount, leaf.EntryNo, recordId);
}

bool TKVXBTreeRecordIndex::AppendAtLastLeaf(int32_t sessionId, const uint8_t* key, const uint8_t* recordId) {
    TAppendHint& hint = appendHint_;
    const bool set = hint.Set;
    hint.Set = false;
    if (!set || AppendsSearchFromRoot || hint.SessionId != sessionId || IndexDef->RootPageNo == -1 ||
        hint.RootPageNo != IndexDef->RootPageNo)
        return false;
    TKVXPageManager* pm = PageManager();
    if (pm->RollbackCount() != hint.Rollbacks) return false;
    TKVXBTreePagePtr leaf;
    try {
        leaf = TKVXBTreePage::Load(pm, KeyRef.get(), sessionId, hint.LeafPageNo);
    } catch (const EKVXException&) {
        return false;
    }
    // Among the session's changed pages, or committed with nothing else changed since (see
    // TAppendHint), the leaf as the insert left it: its entry in its place among as many
    // entries.
    const TKVXPage* page = leaf->Page;
    const int32_t n = leaf->EntryCount();
    const bool changedHere = page->Dirty && page->List && page->List != &pm->CachedPages;
    auto committedUnchanged = [&] {
        int32_t counter = 0;
        if (AppendsOnlyToChangedLeaf || page->Dirty || !hint.CounterKnown ||
            !IndexManager->IndexChangeCounter(counter) ||
            static_cast<uint32_t>(counter) != static_cast<uint32_t>(hint.ChangeCounter) + 1u)
            return false;
        const TKVXDiskPageManager* disk = DiskManager(pm);
        if (!disk) return false;
        if (disk->SoleWriter()) return true;
        // On a file shared with other processes: none of them has committed since the entry
        // went in. This process's own commit keeps the generation (it counts the file's change
        // counter on from where it knew it), and the lock this insert holds on the table was
        // granted after a look at the header, which starts a new generation where another
        // process's commit moved the counter; while the lock is held, no other process can
        // write the table's pages.
        if (AppendsToSharedLeafSearchFromRoot) return false;
        if (hint.GenerationKnown && disk->FileCounterKnown() && disk->FileGeneration() == hint.FileGeneration)
            return true;
        ++SharedLeavesRefused;
        return false;
    };
    if (!(changedHere || committedUnchanged()) || !leaf->IsLeaf() ||
        (leaf->IsRoot() != 0) != (hint.LeafPageNo == IndexDef->RootPageNo) || n != hint.EntryCount ||
        hint.EntryNo < 0 || hint.EntryNo >= n || leaf->KeySize() != KeyRef->KeySize ||
        leaf->ValueSize() != KVXRecordId::Size ||
        std::memcmp(leaf->EntryKey(hint.EntryNo) + KeyRef->KeySize, hint.RecordId, KVXRecordId::Size) != 0)
        return false;
    TKVXBTreeLeafController& controller = leaf->LeafController;
    // Room without a split (a split climbs the levels above, which the hint does not know).
    if (!controller.HasRoomForEntry()) return false;
    // After the last entry in the order of the leaf's search (the record ID breaks ties): the
    // place a search from the root finds when the leaf is the tree's last, as that leaf holds
    // the tree's last entry.
    int32_t order = controller.CompareWithEntry(true, sessionId, key, n - 1);
    if (order == 0) order = controller.CompareTieBreak(true, sessionId, key, recordId, n - 1);
    if (order <= 0 || leaf->NextPageNo() != -1) [[unlikely]]
        return !InsertsInsideLastLeafFromRoot && InsertNearHintLeaf(sessionId, *leaf, order, key, recordId);
    controller.InsertEntryAt(key, recordId, n);
    leaf->SetDirty();
    NoteEntryAt(hint.LeafPageNo, n + 1, n, recordId);
    ++AppendsAtLastLeaf;
    return true;
}

bool TKVXBTreeRecordIndex::InsertNearHintLeaf(int32_t sessionId, TKVXBTreePage& leaf, int32_t order,
                                              const uint8_t* key, const uint8_t* recordId) {
    TKVXBTreePagePtr after;
    const int32_t position = PlaceNearLeaf(PageManager(), KeyRef.get(), leaf, order, sessionId, key, recordId, after);
    if (position < 0) return false;
    TKVXBTreePage& target = after ? *after : leaf;
    const int32_t before = target.EntryCount();
    target.LeafController.InsertEntryAt(key, recordId, position);
    target.SetDirty();
    NoteEntryAt(target.PageNo(), before + 1, position, recordId);
    ++InsertsInsideLastLeaf;
    return true;
}

bool TKVXBTreeRecordIndex::InsertAtHint(int32_t sessionId, const uint8_t* key, const uint8_t* recordId) {
    TInsertHint& hint = insertHint_;
    const uint64_t window = hint.Window;
    hint.Window = 0;
    TKVXBTreePagePtr kept = std::move(hint.Leaf);
    // Only the insert that follows its own check in one window: nothing but this object has
    // touched the tree since, and every operation of this object drops the hint.
    if (window == 0 || window != IndexManager->InsertWindow() || hint.SessionId != sessionId ||
        hint.RootPageNo != IndexDef->RootPageNo || hint.Path.Count <= 0 ||
        hint.Key.size() != static_cast<size_t>(KeyRef->KeySize) ||
        std::memcmp(hint.Key.data(), key, hint.Key.size()) != 0)
        return false;
    const KVXKeyPathLevel leafLevel = hint.Path.Levels[hint.Path.Count - 1];
    TKVXBTreePagePtr leaf = kept && kept->PageNo() == leafLevel.PageNo
                                ? std::move(kept)
                                : TKVXBTreePage::Load(PageManager(), KeyRef.get(), sessionId, leafLevel.PageNo);
    // Cannot differ while the window holds; checked as a guard, not as a proof.
    if (!leaf->IsLeaf() || leaf->EntryCount() != leafLevel.EntryCount || leafLevel.EntryNo < 0 ||
        leafLevel.EntryNo > leafLevel.EntryCount)
        return false;
    // The levels above the leaf as the descent of an insert pushes them: a split of the leaf
    // climbs them.
    TKVXKeyPath path;
    for (int32_t d = 0; d + 1 < hint.Path.Count; ++d) {
        const KVXKeyPathLevel& level = hint.Path.Levels[d];
        path.Push(level.PageNo, level.EntryNo, level.EntryCount);
    }
    appendHint_.Set = false;
    leaf->LeafController.InsertEntryAtPosition(sessionId, key, path, recordId, leafLevel.EntryNo);
    NoteAppend(sessionId, path, recordId);
    ++InsertsWhereChecked;
    return true;
}

void TKVXBTreeRecordIndex::InsertEntry(TKVXCursor& cursor) {
    const int32_t sessionId = CursorSessionId(cursor);
    InsertRecordEntry(sessionId, cursor.CurrentRecord, cursor.CurrentRecordId);
}

void TKVXBTreeRecordIndex::DeleteEntry(TKVXCursor& cursor) {
    const bool hinted = foundHint_.Set && !DeletesSearchAgain;
    // Only a removal where found may keep the merge memo (it notes it again).
    const TMergeMemo memo = mergeMemo_;
    DropTreeHints();
    const int32_t sessionId = CursorSessionId(cursor);
    if (!cursor.CurrentRecord) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    CheckOpen();
    TKVXScratchKey key(KeyRef->KeySize);
    const RidBytes rid(cursor.CurrentRecordId);
    // Where found, the record ID alone tells the entry (see DeleteAtFound): the key is built
    // for the search.
    const bool keyFirst = hinted && DeletesCompareFoundKey;
    if (keyFirst) KeyRef->BuildKey(cursor.CurrentRecord, key.get());
    if (hinted && DeleteAtFound(sessionId, keyFirst ? key.get() : nullptr, rid.Bytes, memo)) return;
    if (!keyFirst) KeyRef->BuildKey(cursor.CurrentRecord, key.get());
    TKVXBTreePagePtr root = LoadRoot(sessionId, kKVXErrDeleteEntryNoRoot);
    TKVXKeyPath path;
    if (!root->DeleteEntry(sessionId, key.get(), path, rid.Bytes))
        RaiseKVX(20027, "Index error: cannot delete entry. Entry not found");
}

bool TKVXBTreeRecordIndex::MergeKnownRefused(const TMergeMemo& memo, int32_t sessionId, TKVXBTreePage& leaf,
                                             int32_t count, int32_t counter) const {
    if (TriesEveryMergeAgain || !memo.Set || !memo.Neighbours.Known || memo.SessionId != sessionId ||
        memo.RootPageNo != IndexDef->RootPageNo || memo.LeafPageNo != leaf.PageNo() ||
        static_cast<uint32_t>(counter) != static_cast<uint32_t>(memo.ChangeCounter) + 1u ||
        leaf.PrevPageNo() != memo.Neighbours.PrevPageNo || leaf.NextPageNo() != memo.Neighbours.NextPageNo)
        return false;
    TKVXPageManager* pm = PageManager();
    if (pm->RollbackCount() != memo.Rollbacks) return false;
    if (!OnlyThisProcessWrites(pm)) return false;
    const TKVXBTreeLeafController& controller = leaf.LeafController;
    const TKVXBTreePageController::TMergeRefusal& n = memo.Neighbours;
    if (n.PrevPageNo != -1 && controller.MergeFits(count, n.PrevCount, n.PrevDataSize)) return false;
    if (n.NextPageNo != -1 && controller.MergeFits(count, n.NextCount, n.NextDataSize)) return false;
    return true;
}

bool TKVXBTreeRecordIndex::DeleteAtFound(int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                                         const TMergeMemo& memo) {
    // The hint is the descent's result as long as nothing changed the table since the look-up,
    // which the change counter tells; the pages are checked all the same, so that a path that no
    // longer leads to the entry changes nothing: the leaf must hold the same entry (its record
    // ID, which names it) at the same place among as many entries, and be the root exactly when
    // the path has one level. A removal that leaves the leaf full enough changes that leaf alone
    // (no separator above follows the first entry of a child), so only one that leaves it
    // underfull, whose merges climb the levels above, needs them: then from the root down each
    // level must be the tree's page that leads to the next, with the entry count remembered. (A
    // leaf that left the tree since lost an entry on the way: the page that a merge frees is the
    // one that fell underfull, so its count tells.) A page that cannot be read leaves it to the
    // search.
    const TFoundHint& hint = foundHint_;
    int32_t counter = 0;
    const TKVXKeyPath& found = hint.Path;
    if (hint.SessionId != sessionId || IndexDef->RootPageNo == -1 || hint.RootPageNo != IndexDef->RootPageNo ||
        found.Count <= 0 || found.Level != found.Count || found.Levels[0].PageNo != IndexDef->RootPageNo ||
        !SameRidBytes(hint.RecordId, recordId) || !IndexManager->IndexChangeCounter(counter) ||
        counter != hint.ChangeCounter)
        return false;
    const KVXKeyPathLevel at = found.Levels[found.Count - 1];
    TKVXPageManager* pm = PageManager();
    // A leaf below the root that the transaction changed already, which nothing holds, is
    // changed where it lies unless the removal may merge (the merge fetches other pages and may
    // free this one): a run of DELETEs by key removes entry after entry from one such leaf.
    TKVXPage* unheld = found.Count > 1 && !FetchesChangedFoundLeaf && !LoadsLevelsAboveFound
                           ? UnheldChangedPage(*pm, sessionId, at.PageNo, KeyRef.get())
                           : nullptr;
    TKVXBTreePage unheldLeaf(pm, KeyRef.get(), unheld);
    TKVXBTreePagePtr fetched;
    const auto fetch = [&] {
        try {
            fetched = TKVXBTreePage::Load(pm, KeyRef.get(), sessionId, at.PageNo);
        } catch (const EKVXException&) {
            return false;
        }
        return true;
    };
    if (!unheld && !fetch()) return false;
    TKVXBTreePage* leaf = unheld ? &unheldLeaf : fetched.get();
    if (!leaf->IsLeaf() || (leaf->IsRoot() != 0) != (found.Count == 1) || leaf->EntryCount() != at.EntryCount ||
        at.EntryNo < 0 || at.EntryNo >= at.EntryCount || leaf->KeySize() != KeyRef->KeySize ||
        leaf->ValueSize() != KVXRecordId::Size)
        return false;
    // The entry's record ID, then its key when given (the key sizes agree). A record has one
    // entry in the index, and that entry's key is the record's: the ID names the entry.
    const uint8_t* entry = leaf->EntryKey(at.EntryNo);
    const size_t keySize = static_cast<size_t>(KeyRef->KeySize);
    if (!SameRidBytes(entry + keySize, recordId) ||
        (key && !fw::SameBytesOfEqualLength({reinterpret_cast<const char*>(entry), keySize},
                                            {reinterpret_cast<const char*>(key), keySize})))
        return false;
    // Underfull once the entry goes: the size rule of IsUnderfull for one entry fewer.
    const bool underfull = !leaf->IsRoot() && (at.EntryCount - 1) * leaf->EntrySize() <
                                                  (leaf->DataSize() - leaf->HeaderBytes()) / 2;
    // Neighbours that refused a merge and have not changed since refuse the smaller leaf too,
    // when the merge's own rule says so from what they held: then no merge climbs.
    const bool refused = underfull && MergeKnownRefused(memo, sessionId, *leaf, at.EntryCount - 1, counter);
    if (unheld && underfull && !refused) {
        // The merge may follow: the leaf is fetched (the same object, now held).
        unheld = nullptr;
        if (!fetch()) return false;
        leaf = fetched.get();
    }
    TKVXBTreeLeafController& controller = leaf->LeafController;
    if ((underfull && !refused) || LoadsLevelsAboveFound) {
        try {
            for (int32_t d = 0; d + 1 < found.Count; ++d) {
                const KVXKeyPathLevel& level = found.Levels[d];
                TKVXBTreePagePtr page = TKVXBTreePage::Load(pm, KeyRef.get(), sessionId, level.PageNo);
                if (page->IsLeaf() || page->EntryCount() != level.EntryCount || level.EntryNo < 0 ||
                    level.EntryNo >= level.EntryCount ||
                    page->NodeController.ChildAt(level.EntryNo) != found.Levels[d + 1].PageNo)
                    return false;
            }
        } catch (const EKVXException&) {
            return false;
        }
    }
    controller.RemoveEntryAt(at.EntryNo);
    TKVXBTreePageController::TMergeRefusal refusal;
    bool merged = false;
    if (refused) {
        refusal = memo.Neighbours;
        ++MergesKnownRefused;
    } else if (leaf->IsRoot() ? controller.IsUnderfull() : underfull) {
        // (Below the root the rule worked out above for one entry fewer is the leaf's now.)
        // As a descent that deletes leaves it at the leaf: the levels above it recorded.
        TKVXKeyPath path;
        path.Assign(found);
        path.Pop();
        merged = controller.TryMerge(sessionId, path, &refusal);
    }
    if (!merged) leaf->SetDirty();
    if (unheld) {
        // What its release would have done.
        unheld->StoredInBuffer = false;
        ++FoundLeavesChangedInPlace;
    }
    if (!merged && refusal.Known) {
        TMergeMemo& noted = mergeMemo_;
        noted.SessionId = sessionId;
        noted.RootPageNo = IndexDef->RootPageNo;
        noted.LeafPageNo = leaf->PageNo();
        noted.Rollbacks = pm->RollbackCount();
        noted.ChangeCounter = counter;
        noted.Neighbours = refusal;
        noted.Set = true;
    }
    ++DeletesWhereFound;
    return true;
}

bool TKVXBTreeRecordIndex::DeleteEntryBeside(TKVXCursor& cursor, KVXRecordId& neighbour) {
    DropTreeHints();
    const int32_t sessionId = CursorSessionId(cursor);
    if (!cursor.CurrentRecord) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    TKVXKeyPath path;
    const RidBytes rid(cursor.CurrentRecordId);
    {
        TKVXBTreePagePtr root = LoadRoot(sessionId, kKVXErrDeleteEntryNoRoot);
        TKVXScratchKey key(KeyRef->KeySize);
        KeyRef->BuildKey(cursor.CurrentRecord, key.get());
        if (!root->FindEntry(sessionId, key.get(), path, rid.Bytes))
            RaiseKVX(20027, "Index error: cannot delete entry. Entry not found");
    }
    // The neighbour is read while the path still names the entry; removing the entry changes
    // no other entry, so it stays valid.
    bool found = false;
    {
        TKVXKeyPath step;
        step.Assign(path);
        found = Next(sessionId, step);
        if (!found) {
            step.Assign(path);
            found = Prior(sessionId, step);
        }
        if (found) ReadLeafValue(sessionId, step, neighbour);
    }
    if (!BTreeDeleteAtPath(PageManager(), KeyRef.get(), sessionId, path, rid.Bytes))
        RaiseKVX(20027, "Index error: cannot delete entry. Entry not found");
    return found;
}

bool TKVXBTreeRecordIndex::KeyBytesAlike(const uint8_t* a, const uint8_t* b) const {
    if (KVXCompareUpdatedKeysAlways || !keyBytesTell_) return false;
    if (oneWordKey_ != 0 && OneWordKeyInLoad) {
        const TKeyBytes& k = keyBytes_.front();
        const uint8_t nullA = a[k.NullByte] & k.NullMask;
        if (nullA != (b[k.NullByte] & k.NullMask)) return false;
        if (nullA) return true;
        if (oneWordKey_ == 4) {
            uint32_t x, y;
            std::memcpy(&x, a + k.Offset, 4);
            std::memcpy(&y, b + k.Offset, 4);
            return x == y;
        }
        uint64_t x, y;
        std::memcpy(&x, a + k.Offset, 8);
        std::memcpy(&y, b + k.Offset, 8);
        return x == y;
    }
    for (const TKeyBytes& k : keyBytes_) {
        const uint8_t nullA = a[k.NullByte] & k.NullMask;
        if (nullA != (b[k.NullByte] & k.NullMask)) return false;
        if (nullA || k.Size == 0) continue;
        // Key parts are short: compared in place, without a library call.
        const auto size = static_cast<size_t>(k.Size);
        if (!fw::SameBytesOfEqualLength({reinterpret_cast<const char*>(a + k.Offset), size},
                                        {reinterpret_cast<const char*>(b + k.Offset), size}))
            return false;
    }
    return true;
}

void TKVXBTreeRecordIndex::UpdateEntry(TKVXCursor& cursor) {
    DropInsertHint();
    mergeMemo_.Set = false;
    const int32_t sessionId = CursorSessionId(cursor);
    if (!cursor.CurrentRecord || !cursor.OldRecord) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    // The check of this record's unique keys in the same update window told whether the key
    // changed; else it is asked here.
    const TKeyChangeNote note = keyChangeNote_;
    keyChangeNote_.Window = 0;
    const bool noted = note.Window != 0 && note.NewRecord == cursor.CurrentRecord &&
                       note.Window == IndexManager->UpdateWindow();
    MovesTakingCheck += noted;
    if (noted ? note.Same : (CheckOpen(), KeysEqual(cursor.OldRecord, cursor.CurrentRecord))) return;
    // The entry moves: the last leaf's end may change.
    appendHint_.Set = false;
    TKVXBTreePagePtr root = LoadRoot(sessionId, kKVXErrUpdateEntryNoRoot);
    TKVXScratchKey key(KeyRef->KeySize);
    const RidBytes rid(cursor.CurrentRecordId);
    TKVXKeyPath path;
    KeyRef->BuildKey(cursor.OldRecord, key.get());
    if (!root->DeleteEntry(sessionId, key.get(), path, rid.Bytes))
        RaiseKVX(20250, "Index error: cannot delete entry. Entry not found");
    path.Clear();
    KeyRef->BuildKey(cursor.CurrentRecord, key.get());
    root->InsertEntry(sessionId, key.get(), path, rid.Bytes);
}

int32_t TKVXBTreeRecordIndex::CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columnCount) {
    CheckOpen();
    if (!a || !b) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    TKVXActiveColumns active(*KeyRef, columnCount);
    return KeyRef->CompareRecords(a, b);
}

bool TKVXBTreeRecordIndex::IsKeyFree(int32_t sessionId, const uint8_t* record) {
    DropInsertHint();
    TKVXBTreePagePtr root = LoadRoot(sessionId, 20126);
    if (!IndexDef->Unique && !IndexDef->Primary) return true;
    if (!record) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    TKVXScratchKey key(KeyRef->KeySize);
    KeyRef->BuildKey(record, key.get());
    // Keys of cut columns are ordered by whole values read from the records; those are left
    // to the general search and insert.
    const uint64_t window = IndexManager->InsertWindow();
    const bool wholeKeys = std::all_of(KeyRef->Columns.begin(), KeyRef->Columns.end(),
                                       [](const KVXKeyColumn& c) { return c.TermBytes == 0; });
    if (window != 0 && wholeKeys && !KeyRef->TruncatesColumns()) {
        const int32_t probed = ProbeKey(sessionId, root, key.get(), window);
        if (probed >= 0) return probed == 1;
    }
    TKVXKeyPath path;
    return !root->FindKey(sessionId, true, path, ksoEqual, key.get());
}

int32_t TKVXBTreeRecordIndex::ProbeKey(int32_t sessionId, TKVXBTreePagePtr& root, const uint8_t* key,
                                       uint64_t window) {
    // The steps of FindKey for an equal key, first entry, as long as no separator compares
    // equal: at a node the page search then finds nothing and FindKey searches the one child
    // before its position, and at the leaf the entry's absence settles it. The insert's descent
    // makes the same comparisons in the same order (the record ID it adds breaks ties only, and
    // no comparison ties), so it reaches the same leaf and the same position.
    TKVXKeyPath path;
    TKVXBTreePagePtr held;
    TKVXBTreePage* page = root.get();
    for (;;) {
        const int32_t n = page->EntryCount();
        if (n == 0) return -1;
        int32_t i = 0;
        if (page->IsLeaf()) {
            if (page->LeafController.FindInPage(true, sessionId, key, nullptr, 0, ksmFirst, i) == kfpFound) return 0;
            path.Push(page->PageNo(), i, n);
            break;
        }
        if (page->NodeController.FindInPage(false, -1, key, nullptr, 1, ksmFirst, i) == kfpFound) return -1;
        const int32_t child = std::clamp(i - 1, 0, n - 1);
        path.Push(page->PageNo(), child, n);
        TKVXBTreePagePtr next = page->LoadPage(sessionId, page->NodeController.ChildAt(child));
        held = std::move(next);
        page = held.get();
    }
    TInsertHint& hint = insertHint_;
    hint.Path.Assign(path);
    hint.Key.assign(key, key + KeyRef->KeySize);
    hint.SessionId = sessionId;
    hint.RootPageNo = IndexDef->RootPageNo;
    hint.Window = window;
    // The leaf stays held for the insert (the root too, when it is the leaf).
    hint.Leaf = held ? std::move(held) : std::move(root);
    return 1;
}

void TKVXBTreeRecordIndex::ReleaseInsertHint() noexcept {
    try {
        DropInsertHint();
    } catch (...) {
        // Letting go of a page that nobody changed through the hint loses nothing.
    }
}

bool TKVXBTreeRecordIndex::IsUpdateKeyFree(int32_t sessionId, const uint8_t* oldRecord, const uint8_t* newRecord) {
    CheckOpen();
    bool same = oldRecord && newRecord && KeyBytesAlike(oldRecord, newRecord);
    bool free = true;
    if (!same) {
        same = CompareRecordKeys(oldRecord, newRecord, static_cast<int32_t>(KeyRef->Columns.size())) == 0;
        if (!same) free = IsKeyFree(sessionId, newRecord);
    }
    // Types whose key bytes the comparison reads alone (keyBytesTell_): no BLOB value written
    // into the record before the move can change the answer.
    if (const uint64_t window = IndexManager->UpdateWindow(); window != 0 && keyBytesTell_)
        keyChangeNote_ = {window, newRecord, same};
    return free;
}

// ---------------------------------------------------------------------------------------------
// Positions

bool TKVXBTreeRecordIndex::First(int32_t sessionId, TKVXKeyPath& path) {
    TKVXBTreePagePtr root = LoadRoot(sessionId, 20121);
    path.Clear();
    return root->First(sessionId, path);
}

bool TKVXBTreeRecordIndex::Last(int32_t sessionId, TKVXKeyPath& path) {
    TKVXBTreePagePtr root = LoadRoot(sessionId, 20122);
    path.Clear();
    return root->Last(sessionId, path);
}

bool TKVXBTreeRecordIndex::Next(int32_t sessionId, TKVXKeyPath& path) {
    if (path.Count <= 0) RaiseKVX(20069, "Index error: invalid position");
    return BTreeNext(PageManager(), KeyRef.get(), sessionId, path, 20069, 20070);
}

bool TKVXBTreeRecordIndex::Prior(int32_t sessionId, TKVXKeyPath& path) {
    if (path.Count <= 0) RaiseKVX(20069, "Index error: invalid position");
    return BTreePrior(PageManager(), KeyRef.get(), sessionId, path, 20069, 20071);
}

bool TKVXBTreeRecordIndex::Step(int32_t sessionId, bool fromEdge, TKVXKeyPath& path, bool forward) {
    if (fromEdge) return forward ? First(sessionId, path) : Last(sessionId, path);
    return forward ? Next(sessionId, path) : Prior(sessionId, path);
}

void TKVXBTreeRecordIndex::ReadLeafValue(int32_t sessionId, const TKVXKeyPath& path, KVXRecordId& id) {
    if (path.Count <= 0) RaiseKVX(20068, "Index error: invalid position");
    uint8_t value[KVXRecordId::Size];
    BTreeReadEntry(PageManager(), KeyRef.get(), sessionId, path, nullptr, value, 20068);
    id = KVXRecordId::Decode(value);
}

void TKVXBTreeRecordIndex::ReadPathValue(int32_t sessionId, const TKVXKeyPath& path, KVXRecordId& id) {
    TKVXBTreePagePtr page = LoadRoot(sessionId, kKVXErrPathValueNoRoot);
    if (path.Count <= 0 || path.Count > TKVXKeyPath::MaxLevels)
        RaiseKVX(kKVXErrPathValuePosition, "Index error: invalid position");
    for (int32_t level = 0; level < path.Count; ++level) {
        const int32_t entryNo = path.Levels[level].EntryNo;
        const bool last = level == path.Count - 1;
        // A path made from a number may name an entry the tree does not have.
        if (entryNo < 0 || entryNo >= page->EntryCount() || (page->IsLeaf() != 0) != last)
            RaiseKVX(kKVXErrPathValuePosition, "Index error: invalid position");
        if (last) {
            id = KVXRecordId::Decode(page->EntryValue(entryNo));
            return;
        }
        page = page->LoadPage(sessionId, page->NodeController.ChildAt(entryNo));
    }
}

bool TKVXBTreeRecordIndex::FindRecordPath(int32_t sessionId, const KVXRecordId& id, TKVXKeyPath& path,
                                          const uint8_t* recordBuffer) {
    TKVXBTreePagePtr root = LoadRoot(sessionId, 20124);
    if (!recordBuffer) RaiseKVX(kKVXErrIndexBufferMissing, "Pointer is nil");
    path.Clear();
    TKVXScratchKey key(KeyRef->KeySize);
    KeyRef->BuildKey(recordBuffer, key.get());
    const RidBytes rid(id);
    return root->FindEntry(sessionId, key.get(), path, rid.Bytes);
}

int32_t TKVXBTreeRecordIndex::CompareKeyPaths(const TKVXKeyPath* p, const TKVXKeyPath* q) {
    if (!p) RaiseKVX(10384, "Nil pointer occured");
    if (!q) RaiseKVX(10385, "Nil pointer occured");
    return KeyPathCompare(*p, *q);
}

int32_t TKVXBTreeRecordIndex::EntriesPerPage() {
    TKVXPageManager* pm = PageManager();
    return pm->PageDataSize / (KeyRef->KeySize + 4);
}

bool TKVXBTreeRecordIndex::StepInCachedLeaf(int32_t sessionId, TKVXIndexPositionCache& cache, int32_t stamp,
                                            const KVXRecordId& id, bool forward, TKVXKeyPath& path,
                                            KVXRecordId& next) {
    // The common step of a scan: the record's entry is where the cache says, and its neighbour
    // in the step's direction lies on the same leaf. One page visit checks the one and reads the
    // other; anything else is left to the general step.
    const TKVXKeyPath& cached = cache.KeyPath;
    if (cached.Count <= 0) return false;
    const KVXKeyPathLevel& leaf = cached.Levels[cached.Count - 1];
    const int32_t target = leaf.EntryNo + (forward ? 1 : -1);
    if (leaf.EntryNo < 0 || leaf.EntryNo >= leaf.EntryCount || target < 0 || target >= leaf.EntryCount) return false;
    constexpr size_t kIdSize = KVXRecordId::Size;
    const RidBytes rid(id);
    // While the page manager vouches that nothing the session sees has changed, the leaf's
    // record IDs copied at an earlier step are still the leaf's: no page visit at all.
    const int64_t view = KeyRef->LeafValueSize == KVXRecordId::Size ? PageManager()->UnchangedView(sessionId) : -1;
    if (view != -1 && cache.LeafView == view && cache.LeafIndexId == IndexDef->ObjectId &&
        cache.LeafPageNo == leaf.PageNo && cache.LeafEntryCount == leaf.EntryCount && cache.LeafChangeCounter == stamp) {
        const uint8_t* values = cache.LeafValues.data();
        if (std::memcmp(values + static_cast<size_t>(leaf.EntryNo) * kIdSize, rid.Bytes, kIdSize) != 0) return false;
        next = KVXRecordId::Decode(values + static_cast<size_t>(target) * kIdSize);
    } else {
        TKVXBTreePagePtr page = TKVXBTreePage::Load(PageManager(), KeyRef.get(), sessionId, leaf.PageNo);
        if (!page->IsLeaf() || page->EntryCount() != leaf.EntryCount) return false;
        if (std::memcmp(page->EntryValue(leaf.EntryNo), rid.Bytes, kIdSize) != 0) return false;
        next = KVXRecordId::Decode(page->EntryValue(target));
        cache.DropLeafCopy();
        if (view != -1) {
            const size_t n = static_cast<size_t>(leaf.EntryCount);
            if (cache.LeafValues.size() < n * kIdSize) cache.LeafValues.resize(n * kIdSize);
            uint8_t* out = cache.LeafValues.data();
            for (int32_t e = 0; e < leaf.EntryCount; ++e, out += kIdSize) std::memcpy(out, page->EntryValue(e), kIdSize);
            cache.LeafIndexId = IndexDef->ObjectId;
            cache.LeafPageNo = leaf.PageNo;
            cache.LeafEntryCount = leaf.EntryCount;
            cache.LeafChangeCounter = stamp;
            cache.LeafView = view;
        }
    }
    path.Assign(cached);
    path.Levels[path.Count - 1].EntryNo = target;
    return true;
}

bool TKVXBTreeRecordIndex::LeafCopyStep(const TKVXIndexPositionCache& cache, int64_t view, int32_t stamp,
                                        const KVXRecordId& id, bool forward, KVXRecordId& next,
                                        int32_t& entryNo) const {
    // The copy was taken from the leaf the cached path ends on, in this view, at this change
    // counter; the cache was stored for `id` at that counter on that path. Within the view no
    // page the session sees changes, so the copy's entries are the leaf's and the cached entry
    // holds `id`: nothing needs checking against the page.
    const TKVXKeyPath& cached = cache.KeyPath;
    if (view == -1 || cached.Count <= 0 || !cache.Vouches(IndexDef->ObjectId, id, stamp) ||
        KeyRef->LeafValueSize != KVXRecordId::Size)
        return false;
    const KVXKeyPathLevel& leaf = cached.Levels[cached.Count - 1];
    if (cache.LeafView != view || cache.LeafIndexId != IndexDef->ObjectId || cache.LeafPageNo != leaf.PageNo ||
        cache.LeafEntryCount != leaf.EntryCount || cache.LeafChangeCounter != stamp)
        return false;
    const int32_t target = leaf.EntryNo + (forward ? 1 : -1);
    if (leaf.EntryNo < 0 || leaf.EntryNo >= leaf.EntryCount || target < 0 || target >= leaf.EntryCount) return false;
    if (cache.LeafValues.size() < static_cast<size_t>(leaf.EntryCount) * KVXRecordId::Size) return false;
    next = KVXRecordId::Decode(cache.LeafValues.data() + static_cast<size_t>(target) * KVXRecordId::Size);
    entryNo = target;
    return true;
}

void TKVXBTreeRecordIndex::CommitLeafCopyStep(TKVXIndexPositionCache& cache, const KVXRecordId& next,
                                              int32_t entryNo) {
    // What GetRecord stores after a step within the leaf: the same path with the leaf's entry
    // moved, its found value dropped as every step drops it.
    cache.KeyPath.Levels[cache.KeyPath.Count - 1].EntryNo = entryNo;
    cache.KeyPath.HasFoundValue = false;
    cache.RecordId = next;
}

bool TKVXBTreeRecordIndex::CachedPathHolds(int32_t sessionId, const TKVXKeyPath& path, const KVXRecordId& id) {
    // The change counter vouches for the path; the leaf is still checked, so that a path that
    // no longer fits its page is searched for again instead of being followed. A step that
    // leaves the leaf climbs the levels above it, so at the leaf's edge they are checked too:
    // each must be the tree's page that leads to the next, with the entry counts remembered.
    if (path.Count <= 0) return false;
    const KVXKeyPathLevel& leaf = path.Levels[path.Count - 1];
    {
        TKVXBTreePagePtr page = TKVXBTreePage::Load(PageManager(), KeyRef.get(), sessionId, leaf.PageNo);
        if (!page->IsLeaf() || page->EntryCount() != leaf.EntryCount || leaf.EntryNo < 0 ||
            leaf.EntryNo >= leaf.EntryCount)
            return false;
        const RidBytes rid(id);
        if (std::memcmp(page->EntryValue(leaf.EntryNo), rid.Bytes, KVXRecordId::Size) != 0) return false;
    }
    if (leaf.EntryNo > 0 && leaf.EntryNo < leaf.EntryCount - 1) return true;
    if (path.Levels[0].PageNo != RootPageNo()) return false;
    for (int32_t d = 0; d + 1 < path.Count; ++d) {
        const KVXKeyPathLevel& level = path.Levels[d];
        TKVXBTreePagePtr page = TKVXBTreePage::Load(PageManager(), KeyRef.get(), sessionId, level.PageNo);
        if (page->IsLeaf() || page->EntryCount() != level.EntryCount || level.EntryNo < 0 ||
            level.EntryNo >= level.EntryCount ||
            page->NodeController.ChildAt(level.EntryNo) != path.Levels[d + 1].PageNo)
            return false;
    }
    return true;
}

void TKVXBTreeRecordIndex::GetRecord(int32_t sessionId, KVXRecordRequest& request, int32_t stamp,
                                     TKVXIndexPositionCache* cache) {
    if (request.Mode == krmCurrent) RaiseKVX(20053, "Invalid get record mode for index: grmCurrent");
    CheckOpen();
    if (IndexDef->RootPageNo == -1) RaiseKVX(20123, kInvalidPageNumber);
    const bool forward = request.Mode == krmNext;

    // A step within the record IDs copied of the cached leaf (see LeafCopyStep): the record is
    // read at once and the cache moves on to it, with no path to copy and no page to visit.
    KVXRecordId nextId;
    int32_t entryNo = 0;
    if (cache && !request.BeforeFirst && !request.AfterLast && !StepsThroughLeafPages &&
        LeafCopyStep(*cache, PageManager()->UnchangedView(sessionId), stamp, request.RecordId, forward, nextId,
                     entryNo)) {
        TKVXBaseRecordManager* records = IndexManager->IndexRecordManager();
        if (!records) RaiseKVX(kKVXErrIndexNotOpen, "Index is not open");
        request.Result = krrFound;
        request.BeforeFirst = false;
        request.AfterLast = false;
        request.RecordId = nextId;
        {
            ModeRestorer restore(request);
            request.Mode = krmCurrent;
            records->GetRecord(sessionId, request);
        }
        if (request.Result == krrFound) CommitLeafCopyStep(*cache, nextId, entryNo);
        return;
    }

    TKVXKeyPath path;
    bool moved = false;
    // Set when the step stayed in the cached leaf and read the next record's ID there.
    bool steppedInLeaf = false;
    if (request.BeforeFirst) {
        moved = First(sessionId, path);
    } else if (request.AfterLast) {
        moved = Last(sessionId, path);
    } else if (cache && cache->Vouches(IndexDef->ObjectId, request.RecordId, stamp) &&
               StepInCachedLeaf(sessionId, *cache, stamp, request.RecordId, forward, path, nextId)) {
        moved = steppedInLeaf = true;
    } else {
        bool positioned = false;
        if (cache && cache->Vouches(IndexDef->ObjectId, request.RecordId, stamp)) {
            path.Assign(cache->KeyPath);
            positioned = CachedPathHolds(sessionId, path, request.RecordId);
            if (!positioned) {
                // The caller trusted the cache and did not read the record: its key is needed now.
                TKVXBaseRecordManager* records = IndexManager->IndexRecordManager();
                if (!records) RaiseKVX(kKVXErrIndexNotOpen, "Index is not open");
                KVXRecordRequest current = request;
                current.Mode = krmCurrent;
                records->GetRecord(sessionId, current);
                if (current.Result == krrNoCurrent) {
                    request.Result = krrNoCurrent;
                    return;
                }
                path.Clear();
            }
        }
        if (!positioned) positioned = FindRecordPath(sessionId, request.RecordId, path, request.RecordBuffer);
        if (!positioned) {
            request.Result = krrNoCurrent;
            return;
        }
        moved = forward ? Next(sessionId, path) : Prior(sessionId, path);
    }

    if (!moved) {
        if (forward) {
            request.Result = krrNoNext;
            request.AfterLast = true;
            request.BeforeFirst = false;
        } else {
            request.Result = krrNoPrior;
            request.BeforeFirst = true;
            request.AfterLast = false;
        }
        return;
    }

    request.Result = krrFound;
    request.BeforeFirst = false;
    request.AfterLast = false;
    if (steppedInLeaf)
        request.RecordId = nextId;
    else
        ReadLeafValue(sessionId, path, request.RecordId);
    {
        TKVXBaseRecordManager* records = IndexManager->IndexRecordManager();
        if (!records) RaiseKVX(kKVXErrIndexNotOpen, "Index is not open");
        ModeRestorer restore(request);
        request.Mode = krmCurrent;
        records->GetRecord(sessionId, request);
    }
    if (cache && request.Result == krrFound) {
        cache->IndexId = IndexDef->ObjectId;
        cache->StoredChangeCounter = stamp;
        cache->RecordId = request.RecordId;
        cache->KeyPath.Assign(path);
    }
}

// ---------------------------------------------------------------------------------------------
// Record numbers in index order

int64_t TKVXBTreeRecordIndex::GetRecordNo(int32_t sessionId, const KVXRecordId& id, const uint8_t* recordBuffer) {
    TKVXKeyPath path;
    if (!FindRecordPath(sessionId, id, path, recordBuffer)) return -1;
    return BTreeLeafRank(PageManager(), KeyRef.get(), sessionId, path);
}

void TKVXBTreeRecordIndex::GotoRecordNo(int32_t sessionId, KVXRecordId& id, int64_t recordNo) {
    CheckOpen();
    if (IndexDef->RootPageNo == -1) RaiseKVX(20121, kInvalidPageNumber);
    if (recordNo < 1)
        RaiseKVX(kKVXErrRecordNoBelowOne, "Cannot set RecNo less than 1. RecNo = %d", {static_cast<long long>(recordNo)});
    uint8_t value[KVXRecordId::Size];
    BTreeValueAtRank(PageManager(), KeyRef.get(), sessionId, IndexDef->RootPageNo, recordNo, value);
    id = KVXRecordId::Decode(value);
}
