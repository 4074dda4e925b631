#pragma once
// What the planner does with a WHERE condition over a plan tree: its conjuncts go down to the
// lowest operator where all their references resolve (a leaf hands them on to its table's cursor,
// where indexes can answer them), and its equalities between two operators become the key lists
// of a join.
//
// Invariants:
// - A conjunct is either moved to exactly one operator's filter or stays in the expression.
// - An outer join's inputs receive nothing: a condition above an outer join must see the rows
//   the join adds with nulls.
#include "engine/sql/plan/KVXAO.h"

class TKVXExpression;

// Distributes the root's conjuncts over the tree below `planOperator` (inputs first); `second`
// and `cursor` are what an outer reference may also resolve to.
void ExpressionPushConditions(TKVXExpression& expression, TKVXAO* planOperator, TKVXAO* second, TKVXCursor* cursor);

// Moves the equalities between a column of `first` and a column of `second` out of the root into
// the two key lists (operands in the order written); the number of pairs moved.
int32_t ExpressionBindFields(TKVXExpression& expression, TKVXAO* first, TKVXAO* second, TKVXFields& firstKeys,
                             TKVXFields& secondKeys);
