#pragma once
// What a statement notes of its expression trees so that a later run can use them again without
// parsing them anew: every node in preorder with its class, its child count and, for a literal,
// its value's type; the parameter nodes with the processor parameters they read; and the children
// of one node whose order a search changes (a search gives the conditions it took back at the end
// of the list). A later run may use the trees only when every noted fact still holds: the same
// nodes, classes, children and literal types.
#include "engine/sql/expr/KVXExprNode.h"

#include <cstddef>
#include <cstdint>
#include <typeinfo>
#include <vector>

class TKVXLexer;
class TKVXSQLParams;

class TKVXNotedTrees {
public:
    // Notes the trees of `roots` (null roots are skipped) and the order of `ordered`'s children
    // (null: none). False when a parameter node reads no processor parameter of `lexer` below
    // `parameterCount`; then nothing is to be used again.
    bool Note(const std::vector<TKVXExprNode*>& roots, TKVXExprNode* ordered, const TKVXLexer& lexer,
              int32_t parameterCount);

    // Puts the children of `ordered` (which must be the node noted) back in their noted order,
    // checks that the trees of `roots` are the noted ones, node for node, and reads this run's
    // values from `params` into the parameter nodes. False when anything differs from what was
    // noted; the trees may then have been reordered and must not be used again.
    bool Renew(const std::vector<TKVXExprNode*>& roots, TKVXExprNode* ordered, const TKVXSQLParams& params);
    // Whether the last renewal found the trees as noted and wrote every parameter's new value as
    // a number over one of the same type and size: every node then has the children, and every
    // constant the type, size and buffer, it had when the run before renewed them (a literal's
    // type is checked; only a parameter's value is written between runs).
    bool ValuesWrittenInPlace() const { return valuesInPlace_; }

    // Test switch: Renew checks the trees node for node at every run, also where no tree's shape
    // can have changed since they were last found as noted (the path compared with).
    static inline bool CheckShapesEveryRun = false;
    // Renewals that found the trees as noted by the count of shape changes alone (tests).
    static inline int64_t ShapesKept = 0;
    // Test switch: the noting walks the trees with a list of pending nodes that grows node by
    // node and lets its own lists grow as they fill, as before it counted the nodes first and
    // took each list's room once (the path compared with).
    static inline bool NoteInGrowingLists = false;
    // Test switch: every parameter node's value is copied whole from the processor parameter at
    // every renewal, also a number of the type and size the node holds already, whose bytes alone
    // are written over otherwise (the path compared with).
    static inline bool RereadEveryValue = false;
    // Parameter values renewed by writing a number's bytes over the last run's (tests).
    static inline int64_t NumbersWrittenOver = 0;

private:
    // Checks that `params` holds every parameter the trees read and reads this run's values into
    // the parameter nodes.
    [[gnu::always_inline]] inline bool ReadParameters(const TKVXSQLParams& params);
    // Renew's check node for node, where the count of shape changes cannot tell (apart, so that
    // the renewal a kept statement makes at every run stays lean).
    [[gnu::noinline]] bool RenewNodeByNode(const std::vector<TKVXExprNode*>& roots, TKVXExprNode* ordered,
                                           const TKVXSQLParams& params);
    // The count of shape changes (TKVXExprShape) when the trees were last found as noted (at
    // the noting or at the end of a renewal); shapeKnown_ is false where they never were.
    uint64_t shapeEdits_ = 0;
    bool shapeKnown_ = false;
    // See ValuesWrittenInPlace.
    bool valuesInPlace_ = false;
    // The positions in nodes_ of the literals, whose value types are checked at every renewal
    // (binding may change a literal's type without changing the shape).
    std::vector<size_t> literals_;

    struct NodeNote {
        TKVXExprNode* Node;
        uint32_t Info;
        bool Literal;
        const std::type_info* Class;
        // The position just past the node's subtree.
        size_t End;
    };
    std::vector<NodeNote> nodes_;
    TKVXExprNode* ordered_ = nullptr;
    std::vector<TKVXExprNode*> order_;
    std::vector<TKVXExprNodeParam*> parameters_;
    // For each of parameters_, the position of the processor parameter it reads.
    std::vector<int32_t> parameterIndexes_;
    // One past the highest of parameterIndexes_ (0: none): the processor parameters a renewal
    // needs at least.
    int32_t parameterBound_ = 0;
};
