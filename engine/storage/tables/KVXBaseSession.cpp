/*
 * Keeps a session's named objects in a vector that owns them and is searched from the front, by ID
 * or by name; adding an object replaces the one it matches.
 */
#include "engine/storage/tables/KVXBaseSession.h"

#include "platform/fw/SysUtils.h"

#include <algorithm>

void TKVXBaseSession::AddNamedObject(std::unique_ptr<TKVXSessionNamedObject> object) {
    if (!object) return;
    // ObjectId -1 means no ID, so such an object is matched by name; with an ID the name is
    // ignored.
    const TKVXSessionNamedObject* existing =
        object->ObjectId == -1 ? FindNamedObject(object->Name) : FindNamedObjectById(object->ObjectId);
    if (existing) {
        auto it = std::find_if(namedObjects_.begin(), namedObjects_.end(),
                               [existing](const auto& p) { return p.get() == existing; });
        namedObjects_.erase(it);
    }
    namedObjects_.push_back(std::move(object));
}

TKVXSessionNamedObject* TKVXBaseSession::FindNamedObject(std::string_view name) const {
    for (const auto& p : namedObjects_)
        if (fw::SameText(p->Name, name)) return p.get();
    return nullptr;
}

TKVXSessionNamedObject* TKVXBaseSession::FindNamedObjectById(int32_t id) const {
    for (const auto& p : namedObjects_)
        if (p->ObjectId == id) return p.get();
    return nullptr;
}
