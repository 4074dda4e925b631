// The statement's catalogue hold over the tables it opens (see KVXCatalogueHold.h).
#include "engine/storage/dbdata/KVXCatalogueHold.h"

#include "engine/storage/dbdata/KVXDiskEngineData.h"

KVXCatalogueHold::KVXCatalogueHold() noexcept { ++scopes_; }

KVXCatalogueHold::~KVXCatalogueHold() {
    if (--scopes_ > 0) return;
    // Spans left open by an exception end with the scope.
    spans_ = 0;
    LetGo();
}

void KVXCatalogueHold::BeginSpan() noexcept {
    if (scopes_ > 0) ++spans_;
}

void KVXCatalogueHold::EndSpan() noexcept {
    if (spans_ <= 0) return;
    if (--spans_ == 0) LetGo();
}

bool KVXCatalogueHold::Keep(TKVXDiskDatabaseData* database) noexcept {
    if (!KeepOverStatement || scopes_ <= 0 || spans_ <= 0 || !database) return false;
    for (int32_t i = 0; i < keptCount_; ++i)
        if (kept_[static_cast<size_t>(i)] == database) return true;
    if (keptCount_ == kRoom) return false;
    kept_[static_cast<size_t>(keptCount_++)] = database;
    return true;
}

void KVXCatalogueHold::Forget(const TKVXDiskDatabaseData* database) noexcept {
    for (int32_t i = 0; i < keptCount_; ++i) {
        if (kept_[static_cast<size_t>(i)] != database) continue;
        kept_[static_cast<size_t>(i)] = kept_[static_cast<size_t>(keptCount_ - 1)];
        kept_[static_cast<size_t>(--keptCount_)] = nullptr;
        return;
    }
}

void KVXCatalogueHold::LetGoAll() noexcept {
    // Each gives its byte back and leaves the list (Forget).
    while (keptCount_ > 0) {
        TKVXDiskDatabaseData* database = kept_[static_cast<size_t>(keptCount_ - 1)];
        database->GiveBackKeptCatalogue();
        Forget(database);
    }
}
