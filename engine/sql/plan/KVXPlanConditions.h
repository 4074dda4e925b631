#pragma once
// What the planner does with a WHERE condition over a plan tree: its conjuncts go down to the
// lowest operator where all their references resolve (a leaf hands them on to its table's cursor,
// where indexes can answer them), and its equalities between two operators become the key lists
// of a join.
//
// Invariants:
// - A conjunct is either moved to exactly one operator's filter or stays in the expression.
// - The input an outer join pads with nulls receives nothing: a condition above the join must
//   see the rows the join adds with nulls. The input it keeps whole may receive conditions on
//   its own columns (they filter the same rows below the join as above it).
#include "engine/sql/plan/KVXAO.h"

class TKVXExpression;

// Test switch: conjuncts taken out one erase at a time (quadratic in their number), the former
// way, as the oracle of the single pass.
inline bool PushConditionsOneByOne = false;

// Distributes the root's conjuncts over the tree below `planOperator` (inputs first); `second`
// and `cursor` are what an outer reference may also resolve to.
void ExpressionPushConditions(TKVXExpression& expression, TKVXAO* planOperator, TKVXAO* second, TKVXCursor* cursor);

// Moves the equalities between a column of `first` and a column of `second` out of the root into
// the two key lists (operands in the order written); the number of pairs moved.
int32_t ExpressionBindFields(TKVXExpression& expression, TKVXAO* first, TKVXAO* second, TKVXFields& firstKeys,
                             TKVXFields& secondKeys);

// Test switch: every equality tested for a join's keys counts its columns by walking both
// operators, as before a reference qualified by a name neither operator goes by was counted as
// none without a walk.
inline bool NamesAnsweredPerTest = false;

// Test switch: no equality is derived (the oracle of the derived ones).
inline bool DeriveEqualities = true;

// For conjuncts `a.x = b.y` and `a.x = v` (v a literal or parameter that is not null, either
// operand order), adds the conjunct `b.y = v` when no conjunct compares b.y with a value yet:
// every row the WHERE accepts satisfies it, and it lets b's index or a filter on b narrow b's
// rows before the join. Only qualified columns of one source each, of one field type, and plain
// equalities (no case folding, no partial compare) take part, so that equality stays transitive.
void ExpressionAddImpliedEqualities(TKVXExpression& expression, const std::vector<TKVXAO*>& sources);
