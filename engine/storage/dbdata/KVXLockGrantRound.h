#pragma once
// A round of read-lock grants that looks at the file's main header once, after the last grant.
//
// Every grant of a table's read lock in the locks file is followed by a look at the main header
// (TKVXDiskPageManager::SettleInterruptedCommit): a writer that died inside its commit may have
// left the table half written, and its locks went with it, so the commit is undone before the
// session reads. A statement takes the read locks of its source tables one after another and
// reads nothing between the grants; one look after the last grant settles all that the look after
// each grant would. Each lock of the round is held from its grant through that look, and a commit
// that writes a table needs its post lock, which a read lock refuses: a commit touching one of the
// tables either ended before that table's grant (the look finds the file consistent, or finds it
// marked as being written and waits for the writer or undoes what it left) or cannot start
// before the lock goes. The stamp windows the grants open (BeginStampTrust) begin after the look,
// as they began after each grant's own look: no page is fetched in the round, so a window begun
// later trusts nothing that one begun at the grant would not.
//
// Invariants: a round is per thread; a round opened while another is open on the thread joins it
// (the outer one looks); End (or the destructor) looks once for every page manager owed a look and
// then begins every window owed, so the windows always match the read locks held.
#include "engine/storage/file/KVXDiskEngine.h"

#include <array>
#include <cstdint>
#include <exception>

// A shared open (lock type 0) keeps no writer out: its grant makes no look of its own (see
// TKVXDatabaseTableLockManager::LockDecided). Test-only: true looks after it too (the path
// compared with).
inline bool KVXLookAtSharedOpenGrant = false;

class KVXLockGrantRound {
public:
    // Test-only: true looks at the header after every grant and begins each window at its
    // grant (the path the round is compared with).
    static inline bool LookAfterEveryGrant = false;

    KVXLockGrantRound() : outer_(current_) {
        if (!LookAfterEveryGrant && !current_) {
            current_ = this;
            open_ = true;
        }
    }
    ~KVXLockGrantRound() {
        if (!open_) return;
        try {
            End();
        } catch (...) {
            // The windows are begun all the same; the look is owed to the next grant or read.
        }
    }
    KVXLockGrantRound(const KVXLockGrantRound&) = delete;
    KVXLockGrantRound& operator=(const KVXLockGrantRound&) = delete;

    // The one look for the round's grants, then their windows. Requires: nothing was read since
    // the round opened. Raises what the look raises, after the windows are begun.
    void End() {
        if (!open_) return;
        open_ = false;
        current_ = outer_;
        const int32_t count = count_;
        count_ = 0;
        if (count == 0) return;
        std::exception_ptr failure;
        for (int32_t i = 0; i < count; ++i) {
            const Owed& o = owed_[static_cast<size_t>(i)];
            if (!o.Look) continue;
            try {
                o.Manager->SettleInterruptedCommit();
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            const Owed& o = owed_[static_cast<size_t>(i)];
            for (int32_t w = 0; w < o.Windows; ++w) o.Manager->BeginStampTrust();
        }
        if (failure) std::rethrow_exception(failure);
    }

    // A read-lock grant's look, owed to the thread's open round: true when one took it. A file
    // that no other process writes is never looked at, and its windows trust nothing more: it
    // is left out. So is a manager beyond the round's room (its look and windows come at once).
    static bool DeferLook(TKVXDiskPageManager* manager) {
        Owed* o = current_ ? current_->Find(manager) : nullptr;
        if (!o) return false;
        o->Look = true;
        ++DeferredLooks;
        return true;
    }
    // A read lock's stamp window, begun when the round ends: true when a round took it.
    static bool DeferWindow(TKVXDiskPageManager* manager) {
        Owed* o = current_ ? current_->Find(manager) : nullptr;
        if (!o) return false;
        ++o->Windows;
        return true;
    }
    // A window given up before the round began it (its lock went inside the round): true when
    // the round owed it, and no longer does. (A round owes none for a file no other process
    // writes: callers on hot paths ask SoleWriter first.) Only a read lock's own unlock can
    // meet a round: a cursor's close, and a read that went alone, come after the round.
    static bool DropWindow(TKVXDiskPageManager* manager) noexcept {
        if (!current_) return false;
        for (int32_t i = 0; i < current_->count_; ++i) {
            Owed& o = current_->owed_[static_cast<size_t>(i)];
            if (o.Manager == manager && o.Windows > 0) {
                --o.Windows;
                return true;
            }
        }
        return false;
    }

    // Looks left to a round (tests).
    static inline uint64_t DeferredLooks = 0;

private:
    struct Owed {
        TKVXDiskPageManager* Manager;
        bool Look;
        int32_t Windows;
    };
    Owed* Find(TKVXDiskPageManager* manager) {
        if (!manager || manager->SoleWriter()) return nullptr;
        for (int32_t i = 0; i < count_; ++i)
            if (owed_[static_cast<size_t>(i)].Manager == manager) return &owed_[static_cast<size_t>(i)];
        if (count_ == kRoom) return nullptr;
        owed_[static_cast<size_t>(count_)] = Owed{manager, false, 0};
        return &owed_[static_cast<size_t>(count_++)];
    }

    // Database files one statement reads at once: nearly always one.
    static constexpr int32_t kRoom = 4;
    static inline thread_local KVXLockGrantRound* current_ = nullptr;
    KVXLockGrantRound* outer_;
    bool open_ = false;
    int32_t count_ = 0;
    std::array<Owed, kRoom> owed_;
};
