// B-tree deletion: removing the entry of a (key, record ID) pair, merging a page that falls
// below half filling into a neighbour, repairing the separators above it, collapsing a root
// left with one child; and the consistency check of a whole tree.
#include "engine/storage/btree/KVXBTree.h"

#include "engine/storage/base/KVXExcept.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------------------------
// Page-level operations

void TKVXBTreePageController::RemoveEntryAt(int32_t position) {
    const int32_t n = Page->EntryCount();
    if (n == 0) RaiseKVX(20025, "Index error: page is empty");
    if (position < 0 || position >= n)
        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {Page->PageNo()});
    const int32_t size = Page->EntrySize();
    std::memmove(Page->EntryKey(position), Page->EntryKey(position + 1),
                 static_cast<size_t>(n - position - 1) * static_cast<size_t>(size));
    Page->SetEntryCount(static_cast<uint16_t>(n - 1));
}

bool TKVXBTreePageController::LocateEntry(int32_t sessionId, const uint8_t* key, const uint8_t* recordId,
                                          int32_t& index) {
    const int32_t n = Page->EntryCount();
    if (key && !LocateByEqualKeyWalk) {
        // Equal keys stand in record ID order, and the page search breaks their ties by record
        // ID: it finds only the entry whose key and record ID both match, so that entry is the
        // one. (Walking out to the first equal key and back over the run finds the same entry
        // at a cost that grows with the run, and reads records for every cut key it passes.)
        int32_t i = 0;
        if (FindInPage(true, sessionId, key, recordId, 0, ksmAny, i) != kfpFound) return false;
        index = i;
        return true;
    }
    if (key) {
        int32_t i = 0;
        if (FindInPage(true, sessionId, key, recordId, 0, ksmFirst, i) != kfpFound) return false;
        while (CompareEntryValue(recordId, i) != 0) {
            ++i;
            if (i >= n || CompareWithEntry(false, -1, key, i) != 0) return false;
        }
        index = i;
        return true;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (CompareEntryValue(recordId, i) == 0) {
            index = i;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Merges

bool TKVXBTreePageController::TryMerge(int32_t sessionId, TKVXKeyPath& path, TMergeRefusal* refusal) {
    if (Page->IsRoot()) return false;
    TMergeRefusal seen;
    seen.PrevPageNo = Page->PrevPageNo();
    seen.NextPageNo = Page->NextPageNo();
    if (seen.PrevPageNo != -1 &&
        MergeWithSibling(sessionId, seen.PrevPageNo, path, &seen.PrevCount, &seen.PrevDataSize))
        return true;
    if (seen.NextPageNo != -1 &&
        MergeWithSibling(sessionId, seen.NextPageNo, path, &seen.NextCount, &seen.NextDataSize))
        return true;
    if (refusal) {
        seen.Known = true;
        *refusal = seen;
    }
    return false;
}

bool TKVXBTreePageController::MergeWithSibling(int32_t sessionId, int32_t siblingPageNo, TKVXKeyPath& path,
                                               int32_t* siblingCount, int32_t* siblingDataSize) {
    TKVXBTreePagePtr sibling = Page->LoadPage(sessionId, siblingPageNo);
    if (sibling->IsLeaf() != Page->IsLeaf() || sibling->PageNo() == Page->PageNo())
        RaiseKVX(kKVXErrIndexChainDamaged, "Index page chain is damaged. PageNo=%d", {Page->PageNo()});
    if (siblingCount) *siblingCount = sibling->EntryCount();
    if (siblingDataSize) *siblingDataSize = sibling->DataSize();
    if (!CanMergeWith(*sibling)) return false;
    if (siblingPageNo == Page->PrevPageNo())
        MergeIntoLeft(sessionId, *sibling, path);
    else
        MergeIntoRight(sessionId, *sibling, path);
    Page->FreePageNo(sessionId, Page->PageNo());
    return true;
}

void TKVXBTreePageController::MergeIntoLeft(int32_t sessionId, TKVXBTreePage& left, TKVXKeyPath& path) {
    if (Page->NextPageNo() != -1) {
        TKVXBTreePagePtr right = Page->LoadPage(sessionId, Page->NextPageNo());
        right->SetPrevPageNo(Page->PrevPageNo());
    }
    path.LevelUp();
    TKVXBTreePagePtr parent = Page->LoadPage(sessionId, path.CurrentPage());
    const int32_t n = Page->EntryCount();
    // Entry 0 of a node is no separator; in the left neighbour it becomes one.
    if (!Page->IsLeaf() && n > 0) {
        KVXBlock key = MakeKVXBlock(std::max<int32_t>(Page->KeySize(), 1));
        Page->GetFirstKey(sessionId, key.get());
        Page->SetEntryKey(0, key.get());
    }
    left.AppendFrom(*Page, 0, n);
    left.SetNextPageNo(Page->NextPageNo());
    left.SetDirty();
    parent->RemoveChildEntry(sessionId, path, true);
}

void TKVXBTreePageController::MergeIntoRight(int32_t sessionId, TKVXBTreePage& right, TKVXKeyPath& path) {
    if (Page->PrevPageNo() != -1) {
        TKVXBTreePagePtr left = Page->LoadPage(sessionId, Page->PrevPageNo());
        left->SetNextPageNo(Page->NextPageNo());
    }
    path.LevelUp();
    TKVXBTreePagePtr parent = Page->LoadPage(sessionId, path.CurrentPage());
    const int32_t n = Page->EntryCount();
    // The right neighbour's entry 0 moves behind this page's entries and becomes a separator.
    if (!right.IsLeaf() && n > 0) {
        KVXBlock key = MakeKVXBlock(std::max<int32_t>(right.KeySize(), 1));
        right.GetFirstKey(sessionId, key.get());
        right.SetEntryKey(0, key.get());
    }
    right.PrependFrom(*Page, 0, n);
    right.SetPrevPageNo(Page->PrevPageNo());
    right.SetDirty();
    parent->RemoveChildEntry(sessionId, path, false);
}

void TKVXBTreeNodeController::RemoveChildEntry(int32_t sessionId, TKVXKeyPath& path, bool mergedLeft) {
    const int32_t level = path.Level;
    const int32_t k = path.Current().EntryNo;
    const int32_t n = Page->EntryCount();
    if (k < 0 || k >= n) RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {Page->PageNo()});
    if (mergedLeft) {
        // The node loses its first child, so its lowest key is now that of entry 1: the
        // separator that bounds it from below, in the nearest ancestor whose path entry is not
        // its first, follows. A node left without children goes itself and needs none.
        if (k == 0 && n >= 2) {
            for (int32_t j = level - 1; j >= 0; --j) {
                const KVXKeyPathLevel& l = path.Levels[j];
                if (l.EntryNo > 0) {
                    TKVXBTreePagePtr ancestor = Page->LoadPage(sessionId, l.PageNo);
                    if (l.EntryNo >= ancestor->EntryCount())
                        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {l.PageNo});
                    ancestor->SetEntryKey(l.EntryNo, Page->EntryKey(1));
                    break;
                }
            }
        }
    } else {
        // The merged child's entries now begin its right neighbour: the separator in front of
        // that neighbour takes the merged child's lower bound.
        for (int32_t j = level; j >= 0; --j) {
            const KVXKeyPathLevel& l = path.Levels[j];
            if (l.EntryNo < l.EntryCount - 1) {
                if (j == level) {
                    if (k + 1 < n) Page->SetEntryKey(k + 1, Page->EntryKey(k));
                } else {
                    TKVXBTreePagePtr ancestor = Page->LoadPage(sessionId, l.PageNo);
                    if (l.EntryNo + 1 >= ancestor->EntryCount())
                        RaiseKVX(kKVXErrIndexPageDamaged, "Index page is damaged. PageNo=%d", {l.PageNo});
                    ancestor->SetEntryKey(l.EntryNo + 1, Page->EntryKey(k));
                }
                break;
            }
        }
    }
    RemoveEntryAt(k);
    Page->SetDirty();
    bool merged = false;
    if (IsUnderfull()) merged = TryMerge(sessionId, path);
    // A root left with one child gives way to it, underfull or not.
    if (!merged && Page->IsRoot() && Page->EntryCount() == 1) CollapseRoot(sessionId);
}

void TKVXBTreeNodeController::CollapseRoot(int32_t sessionId) {
    TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(0));
    Page->CopyFrom(*child, 0, child->EntryCount());
    Page->SetIsRoot(1);
    Page->SetDirty();
    Page->FreePageNo(sessionId, child->PageNo());
}

// ---------------------------------------------------------------------------------------------
// Deletion

bool TKVXBTreeLeafController::DeleteEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                          const uint8_t* recordId) {
    int32_t i = 0;
    if (!LocateEntry(sessionId, key, recordId, i)) return false;
    RemoveEntryAt(i);
    if (!IsUnderfull() || !TryMerge(sessionId, path)) Page->SetDirty();
    return true;
}

bool TKVXBTreeNodeController::DeleteEntry(int32_t sessionId, const uint8_t* key, TKVXKeyPath& path,
                                          const uint8_t* recordId) {
    const int32_t i = DescentChild(sessionId, key, recordId);
    path.Push(Page->PageNo(), i, Page->EntryCount());
    TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
    return child->DeleteEntry(sessionId, key, path, recordId);
}

bool BTreeDeleteAtPath(TKVXPageManager* pageManager, TKVXBTreeKeyRef* keyRef, int32_t sessionId, TKVXKeyPath& path,
                       const uint8_t* value) {
    if (path.Count <= 0 || path.Level != path.Count) return false;
    const KVXKeyPathLevel at = path.Levels[path.Count - 1];
    TKVXBTreePagePtr leaf = TKVXBTreePage::Load(pageManager, keyRef, sessionId, at.PageNo);
    // The levels above come from the same search; the leaf is checked all the same, so that a
    // path that does not name this entry changes nothing.
    if (!leaf->IsLeaf() || leaf->EntryCount() != at.EntryCount || at.EntryNo < 0 || at.EntryNo >= at.EntryCount ||
        std::memcmp(leaf->EntryValue(at.EntryNo), value, static_cast<size_t>(leaf->ValueSize())) != 0)
        return false;
    // A descent that deletes stands on the leaf with the levels above it recorded: the merges
    // climb from there.
    path.Pop();
    TKVXBTreeLeafController& leafController = leaf->LeafController;
    leafController.RemoveEntryAt(at.EntryNo);
    if (!leafController.IsUnderfull() || !leafController.TryMerge(sessionId, path)) leaf->SetDirty();
    return true;
}

// ---------------------------------------------------------------------------------------------
// Consistency check

namespace {

[[noreturn]] void RaiseViolation(int32_t code, int32_t pageNo, int32_t entryNo) {
    RaiseKVX(code, "Index integrity violated. PageNo=%d EntryNo=%d", {pageNo, entryNo});
}

} // namespace

void TKVXBTreeLeafController::CheckIntegrity(int32_t, TKVXKeyPath&) {
    const int32_t n = Page->EntryCount();
    if (n == 0 && !Page->IsRoot())
        RaiseKVX(kKVXErrIndexEmptyPage, "Index integrity violated. Empty page. PageNo=%d EntryNo=%d",
                 {Page->PageNo(), 0});
    const bool wholeKeys = !Page->KeyRef->TruncatesColumns();
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t c = CompareWithEntry(false, -1, Page->EntryKey(i), i + 1);
        const int32_t d = CompareEntryValue(Page->EntryValue(i), i + 1);
        if (c > 0 || (wholeKeys && c == 0 && d >= 0)) RaiseViolation(20028, Page->PageNo(), i);
    }
}

void TKVXBTreeNodeController::CheckIntegrity(int32_t sessionId, TKVXKeyPath& path) {
    const int32_t n = Page->EntryCount();
    const int32_t pageNo = Page->PageNo();
    if (n == 0)
        RaiseKVX(kKVXErrIndexEmptyPage, "Index integrity violated. Empty page. PageNo=%d EntryNo=%d", {pageNo, 0});
    for (int32_t i = 0; i < n; ++i) {
        if (path.ContainsPage(pageNo))
            RaiseKVX(20032, "Index integrity violated. Circular links. PageNo=%d EntryNo=%d", {pageNo, i});
        path.Push(pageNo, i, n);
        TKVXBTreePagePtr child = Page->LoadPage(sessionId, ChildAt(i));
        if (i > 0 && child->PrevPageNo() != ChildAt(i - 1))
            RaiseKVX(20033, "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, i});
        if (i < n - 1 && child->NextPageNo() != ChildAt(i + 1))
            RaiseKVX(20034, "Index integrity violated. Invlaid leaf link. PageNo=%d EntryNo=%d", {pageNo, i});
        child->CheckIntegrity(sessionId, path);
        child.reset();
        path.Pop();
    }
    if (n < 3) return;
    TKVXBTreeKeyRef* keyRef = Page->KeyRef;
    const bool wholeKeys = !keyRef->TruncatesColumns();
    const int32_t keySize = std::max(keyRef->KeySize, 1);
    const int32_t valueSize = std::max<int32_t>(keyRef->LeafValueSize, 1);
    KVXBlock lastKey = MakeKVXBlock(keySize), firstKey = MakeKVXBlock(keySize);
    KVXBlock lastValue = MakeKVXBlock(valueSize), firstValue = MakeKVXBlock(valueSize);
    for (int32_t i = 1; i <= n - 2; ++i) {
        if (keyRef->CompareKeys(Page->EntryKey(i), Page->EntryKey(i + 1), false, -1, nullptr, nullptr) > 0)
            RaiseViolation(20029, pageNo, i);
        {
            TKVXBTreePagePtr before = Page->LoadPage(sessionId, ChildAt(i - 1));
            before->GetLastEntry(sessionId, lastKey.get(), lastValue.get());
        }
        if (keyRef->CompareKeys(lastKey.get(), Page->EntryKey(i), false, -1, nullptr, nullptr) > 0)
            RaiseViolation(20030, pageNo, i);
        {
            TKVXBTreePagePtr after = Page->LoadPage(sessionId, ChildAt(i + 1));
            after->GetFirstEntry(sessionId, firstKey.get(), firstValue.get());
        }
        if (keyRef->CompareKeys(firstKey.get(), Page->EntryKey(i + 1), false, -1, nullptr, nullptr) < 0)
            RaiseViolation(20031, pageNo, i);
        if (wholeKeys && keyRef->CompareKeys(lastKey.get(), firstKey.get(), false, -1, nullptr, nullptr) == 0 &&
            CompareLeafValues(lastValue.get(), firstValue.get(), keyRef->LeafValueSize) >= 0)
            RaiseViolation(20194, pageNo, i);
    }
}
