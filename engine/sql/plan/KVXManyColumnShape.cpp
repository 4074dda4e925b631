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
        auto fold = [](char ch) {
            return static_cast<uint64_t>(static_cast<uint8_t>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch));
        };
        const size_t n = name.size();
        uint64_t h = static_cast<uint64_t>(n) << 24;
        if (n > 0) h |= fold(name[0]) << 16 | fold(name[n / 2]) << 8 | fold(name[n - 1]);
        h *= 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 32);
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
        // An autoincrement column is stored as its plain type.
        const KVXFieldType type = BaseTypeToFieldType(FieldTypeToBaseType(c.FieldType));
        int32_t size = c.Size;
        if (IsStringFieldType(type) && size <= 0) size = 1;
        if (!IsStringFieldType(type) && type != kftBytes && type != kftVarBytes) size = 0;
        definable = definable && TKVXFieldDef::Definable(type, size);
        c.ResultField = static_cast<int32_t>(shape.size());
        shape.push_back(TKVXResultField{std::move(name), type, size});
    }
    return definable;
}
