// The result fields of an operator of many columns (see KVXManyColumnShape.h).
#include "engine/sql/plan/KVXManyColumnShape.h"

#include "engine/storage/base/KVXTypes.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/values/KVXDataTypes.h"
#include "platform/fw/SysUtils.h"

#include <cstdint>
#include <string>

bool KVXShapeOfManyColumns(std::vector<TKVXFieldLink>& columns, TKVXResultShape& shape) {
    // The names taken are kept in an open-addressed table of their fields beside their hashes,
    // which read the length and three bytes (the first, the middle and the last) with ASCII
    // letters upper-cased, so that names fw::SameText finds the same always hash alike: a name is
    // compared only with names of the same hash, not with every field before it.
    auto hashOf = [](const std::string& name) {
        return KVXNameHashOfThreeBytes(name, [](unsigned char ch) {
            return static_cast<uint64_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
        });
    };
    struct TNamed {
        uint64_t Hash = 0;
        int32_t Field = -1;
    };
    size_t capacity = 16;
    while (capacity < 2 * columns.size()) capacity <<= 1;
    const size_t mask = capacity - 1;
    std::vector<TNamed> named(capacity);
    bool definable = true;
    for (TKVXFieldLink& c : columns) {
        if (c.Hidden) continue;
        std::string name = c.Name.empty() ? MakeRandomName("Expr") : c.Name;
        uint64_t h = hashOf(name);
        size_t slot = 0;
        auto taken = [&] {
            for (slot = h & mask; named[slot].Field >= 0; slot = (slot + 1) & mask)
                if (named[slot].Hash == h && fw::SameText(shape[static_cast<size_t>(named[slot].Field)].Name, name))
                    return true;
            return false;
        };
        for (int32_t k = 1; taken(); ++k) {
            name = c.Name + "_" + std::to_string(k);
            h = hashOf(name);
        }
        named[slot] = TNamed{h, static_cast<int32_t>(shape.size())};
        KVXAddResultField(c, std::move(name), shape, definable);
    }
    return definable;
}
