#pragma once
// The result fields of an operator of many columns (a join of many tables), made apart from the
// operator's own code so that the plan's hot paths stay as they are compiled.
#include "engine/sql/plan/KVXAO.h"

#include <cstddef>
#include <vector>

// Up to this many columns, an operator's result field names are checked for clashes one by one.
inline constexpr size_t kKVXFewResultColumns = 16;

// The result's fields of the visible columns, each column noting its field, as an operator of a
// few columns makes them: a column's name (an empty one a random "Expr" name) or, where a field
// before has it (as fw::SameText compares), the name with the first free "_1", "_2" and so on.
// Whether every type and size is one a field definition takes.
bool KVXShapeOfManyColumns(std::vector<TKVXFieldLink>& columns, TKVXResultShape& shape);
