#pragma once
// The result fields of an operator of many columns (a join of many tables), made apart from the
// operator's own code so that the plan's hot paths stay as they are compiled.
#include "engine/sql/plan/KVXAO.h"
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/values/KVXDataTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Up to this many columns, an operator's result field names are checked for clashes one by one.
inline constexpr size_t kKVXFewResultColumns = 16;

// The result's fields of the visible columns, each column noting its field, as an operator of a
// few columns makes them: a column's name (an empty one a random "Expr" name) or, where a field
// before has it (as fw::SameText compares), the name with the first free "_1", "_2" and so on.
// Whether every type and size is one a field definition takes.
bool KVXShapeOfManyColumns(std::vector<TKVXFieldLink>& columns, TKVXResultShape& shape);

// A column name's hash for the tables of names taken: its length and three bytes folded by
// `fold` (the first, the middle and the last). A suffix changes the last, and names of one
// length mostly differ in one of the three; names alike in all of them are told apart by the
// comparison. `fold` must fold as the comparison does, so that names found equal hash alike.
template <class Fold> inline uint64_t KVXNameHashOfThreeBytes(const std::string& name, Fold fold) {
    const size_t n = name.size();
    uint64_t h = static_cast<uint64_t>(n) << 24;
    if (n > 0)
        h |= fold(static_cast<unsigned char>(name[0])) << 16 | fold(static_cast<unsigned char>(name[n / 2])) << 8 |
             fold(static_cast<unsigned char>(name[n - 1]));
    h *= 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 32);
}

// Appends column `c`'s result field under `name`: its type as stored (an autoincrement column
// as its plain type), a text at least one character long, a size only for texts and bytes; notes
// the field on the column, and whether a field definition takes that type and size.
inline void KVXAddResultField(TKVXFieldLink& c, std::string name, TKVXResultShape& shape, bool& definable) {
    const KVXFieldType type = BaseTypeToFieldType(FieldTypeToBaseType(c.FieldType));
    int32_t size = c.Size;
    if (IsStringFieldType(type) && size <= 0) size = 1;
    if (!IsStringFieldType(type) && type != kftBytes && type != kftVarBytes) size = 0;
    definable = definable && TKVXFieldDef::Definable(type, size);
    c.ResultField = static_cast<int32_t>(shape.size());
    shape.push_back(TKVXResultField{std::move(name), type, size});
}
