// The session's kept cursor definitions.
#include "engine/components/local/KVXCursorDefinitions.h"

#include <algorithm>

// Passes whole definition sets between cursors through one small vector, matched first by table
// data and then by the full key. Take moves a set out, so one set never serves two cursors at
// once, and Give puts one in at the back. Nothing here locks: callers hold the database data lock.
bool TKVXCursorDefinitionsCache::Take(const TKVXDefinitionsKey& key, TKVXTableDefinitions& into) {
    const auto it = std::find_if(sets_.begin(), sets_.end(),
                                 [&](const TKVXTableDefinitions& d) { return d.Key.Table == key.Table; });
    if (it == sets_.end()) return false;
    const bool current = it->Key == key;
    if (current) into = std::move(*it);
    sets_.erase(it);
    return current;
}

void TKVXCursorDefinitionsCache::Give(TKVXTableDefinitions definitions) noexcept {
    std::erase_if(sets_, [&](const TKVXTableDefinitions& d) { return d.Key.Table == definitions.Key.Table; });
    try {
        // The same table's old set is gone by now, so replacing it evicts nothing; only a 17th
        // table drops the front set, the one given longest ago.
        if (sets_.size() >= Limit) sets_.erase(sets_.begin());
        sets_.push_back(std::move(definitions));
    } catch (...) {
        // Not kept: the next open copies the definitions again.
    }
}

bool SameIndexStructure(const TKVXIndexDef& a, const TKVXIndexDef& b) {
    if (a.ObjectId != b.ObjectId || a.IndexKind != b.IndexKind || a.Unique != b.Unique || a.Primary != b.Primary ||
        a.Temporary != b.Temporary || a.OwnerSessionId != b.OwnerSessionId || a.ColumnCount() != b.ColumnCount() ||
        a.Name != b.Name)
        return false;
    // The counts are equal by now, so i fits both lists.
    for (int32_t i = 0; i < a.ColumnCount(); ++i) {
        const TKVXIndexColumn& x = a.Columns(i);
        const TKVXIndexColumn& y = b.Columns(i);
        if (x.Descending != y.Descending || x.CaseInsensitive != y.CaseInsensitive ||
            x.MaxIndexedSize != y.MaxIndexedSize || x.FieldName != y.FieldName)
            return false;
    }
    return true;
}
