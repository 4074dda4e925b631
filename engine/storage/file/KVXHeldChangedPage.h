// One page of a session's changes that its owner keeps hold of from one change to the next of
// the same transaction, instead of fetching the page and releasing it again at every change (a
// run of DELETEs by key changes the same record page and the same leaf of the record page index
// statement after statement).
//
// Held only while the page is among the session's changed pages in memory: only that session
// changes such a page until it commits or rolls back (no other session or process is given that
// copy, and the table's change lock keeps other writers out meanwhile), and every fetch of the
// session gives this same object, so the held object is what a fetch would give. What the page
// holds is the owner's to check again at each use (its entries may have moved); what the hold
// proves is only that the object still is the session's copy of that page.
//
// Let go of when the session commits (before its pages are checked and written), before a
// rollback drops its pages, when the owner changes the page otherwise than the hold allows (it
// says so by LetGo), and when the owner goes. Holding pins the page in memory (a held page is
// not spilled) and makes the session's peeks of it fetch it instead.
#pragma once

#include "engine/storage/file/KVXPage.h"

class TKVXHeldChangedPage final : public TKVXDeferredPageChanges {
public:
    TKVXHeldChangedPage() = default;
    ~TKVXHeldChangedPage() override { Forget(); }
    TKVXHeldChangedPage(const TKVXHeldChangedPage&) = delete;
    TKVXHeldChangedPage& operator=(const TKVXHeldChangedPage&) = delete;

    // The held page of that number for the session, when it is still the session's changed copy
    // of it in memory: lent to the caller, which uses it as a page it fetched but neither
    // releases it nor keeps it past the change at hand (the hold stays here). None otherwise; a
    // page held for anything else is let go of.
    TKVXPage* Borrow(TKVXPageManager* manager, int32_t sessionId, int32_t pageNo) noexcept {
        if (!page_) return nullptr;
        if (manager == manager_ && sessionId == session_ && page_->PageNo == pageNo && Current()) return page_;
        LetGo();
        return nullptr;
    }

    // Borrow without letting go: a reader's look at the held page (none when it is not that
    // page, or no longer the session's changed copy of it), the hold left as it is.
    TKVXPage* Lend(const TKVXPageManager* manager, int32_t sessionId, int32_t pageNo) const noexcept {
        return page_ && manager == manager_ && sessionId == session_ && page_->PageNo == pageNo && Current() ? page_
                                                                                                           : nullptr;
    }

    // Takes over the caller's hold of the page the session just changed (the caller no longer
    // releases it). Kept when the page is the session's changed copy in memory; a page changed
    // for the first time since the commit is still the cache's copy until its release would put
    // it among the session's changed pages, so it is moved there as it stays held. On an error
    // nothing stays held.
    void Keep(TKVXPageManager* manager, int32_t sessionId, TKVXPage* page) {
        LetGo();
        if (!page) return;
        manager_ = manager;
        session_ = sessionId;
        page_ = page;
        if (Current()) {
            List();
            return;
        }
        if (!KeepsThroughFetchAgain && page->SessionId == sessionId && manager->HoldAsChanged(page)) {
            if (!Current()) {
                LetGo();
                return;
            }
            ++KeptInOneFetch;
            List();
            return;
        }
        page_ = nullptr;
        const int32_t pageNo = page->PageNo;
        manager->ReleasePage(page);
        TKVXPage* again = manager->GetPage(sessionId, pageNo, KVXPageType::Any);
        page_ = again;
        if (!Current()) {
            LetGo();
            return;
        }
        List();
    }

    // The held page goes back to the page manager (never raises).
    void LetGo() noexcept {
        TKVXPage* page = page_;
        page_ = nullptr;
        if (!page) return;
        try {
            manager_->ReleasePage(page);
        } catch (...) {
        }
    }

    bool Holds() const { return page_ != nullptr; }

    // Test-only: true releases a page changed for the first time since the commit and fetches
    // it again from the session's changed pages (the path its move while held is compared with).
    static inline bool KeepsThroughFetchAgain = false;
    // Counted up by every page kept by that move.
    static inline int64_t KeptInOneFetch = 0;
    // The number of the page held (-1: none).
    int32_t HeldPageNo() const { return page_ ? page_->PageNo : -1; }

    void MakeDeferredChanges(int32_t sessionId) override {
        if (sessionId == session_) LetGo();
    }
    void DropDeferredChanges(int32_t sessionId) noexcept override {
        if (sessionId == session_) LetGo();
    }
    void LetGoOfPages(int32_t sessionId) noexcept override {
        if (sessionId == session_) LetGo();
    }

    // Lets go of the page and leaves every session's list of the page manager it was listed
    // with (before the page manager or the owner goes).
    void Forget() noexcept {
        LetGo();
        if (listedWith_) listedWith_->ForgetDeferredChanges(this);
        listedWith_ = nullptr;
    }

private:
    TKVXPageManager* manager_ = nullptr;
    TKVXPage* page_ = nullptr;
    int32_t session_ = -1;
    TKVXPageManager* listedWith_ = nullptr;

    // The held object is the session's changed copy of its page in memory: among the session's
    // changed pages (a page in that list is the one every fetch of the session gives), not
    // spilled, and changed.
    bool Current() const {
        if (!page_->Dirty || page_->SessionId != session_ || page_->RefCount <= 0) return false;
        const TKVXPageManager::TSessionPages* entry = manager_->FindSession(session_);
        return entry && page_->List == &entry->DirtyPages;
    }
    // Listed with the session, for its commit or rollback to let go of the page.
    void List() {
        if (listedWith_ && listedWith_ != manager_) listedWith_->ForgetDeferredChanges(this);
        listedWith_ = manager_;
        try {
            manager_->DeferChanges(session_, this);
        } catch (...) {
            LetGo();
            throw;
        }
    }
};
