// Noting expression trees for a later run and checking them again (see KVXSQLNotedTrees.h).
#include "engine/sql/statements/KVXSQLNotedTrees.h"

#include "engine/sql/text/KVXLexer.h"

#include <algorithm>
#include <utility>

namespace {

// A node's child count and, for a literal (a constant that is not a parameter), its value's type.
uint32_t NodeInfo(const TKVXExprNode& node, bool literal) {
    uint32_t info = static_cast<uint32_t>(node.Children.size());
    if (literal) info |= (static_cast<uint32_t>(node.Value.BaseType) + 1u) << 20;
    return info;
}

// The nodes a walk of expression trees has still to visit: the usual depth in place, a list of
// its own only past it.
class TPendingNodes {
public:
    void Push(TKVXExprNode* node) {
        if (more_.empty() && count_ < kInPlace) inPlace_[count_++] = node;
        else more_.push_back(node);
    }
    TKVXExprNode* Pop() {
        if (!more_.empty()) {
            TKVXExprNode* node = more_.back();
            more_.pop_back();
            return node;
        }
        return inPlace_[--count_];
    }
    bool Empty() const { return count_ == 0 && more_.empty(); }

private:
    static constexpr size_t kInPlace = 32;
    TKVXExprNode* inPlace_[kInPlace];
    size_t count_ = 0;
    std::vector<TKVXExprNode*> more_;
};

// Pending nodes in a list that grows node by node (the noting's former way, see
// TKVXNotedTrees::NoteInGrowingLists).
struct TGrowingNodes {
    void Push(TKVXExprNode* node) { nodes.push_back(node); }
    TKVXExprNode* Pop() {
        TKVXExprNode* node = nodes.back();
        nodes.pop_back();
        return node;
    }
    bool Empty() const { return nodes.empty(); }
    std::vector<TKVXExprNode*> nodes;
};

// Visits every node of the trees of `roots` (null roots skipped) in preorder, each node's children
// in their order, while `visit(node)` answers true.
template <class Pending = TPendingNodes, class Visit>
void WalkPreorder(const std::vector<TKVXExprNode*>& roots, Visit&& visit) {
    Pending pending;
    for (TKVXExprNode* root : roots) {
        if (!root) continue;
        pending.Push(root);
        while (!pending.Empty()) {
            TKVXExprNode* node = pending.Pop();
            if (!visit(node)) return;
            for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it) pending.Push(it->get());
        }
    }
}

} // namespace

bool TKVXNotedTrees::Note(const std::vector<TKVXExprNode*>& roots, TKVXExprNode* ordered, const TKVXLexer& lexer,
                          int32_t parameterCount) {
    nodes_.clear();
    parameters_.clear();
    parameterIndexes_.clear();
    parameterBound_ = 0;
    literals_.clear();
    shapeKnown_ = false;
    // Counted first, so that the list of nodes takes its room once (a statement's trees are a
    // few nodes: its growth one node at a time costs more than the walk). The parameters are
    // fewer, mostly one: their lists grow as they fill.
    if (!NoteInGrowingLists) {
        size_t count = 0;
        WalkPreorder(roots, [&count](TKVXExprNode*) {
            ++count;
            return true;
        });
        nodes_.reserve(count);
    }
    bool bound = true;
    auto note = [&](TKVXExprNode* node) {
        const std::type_info& nodeClass = typeid(*node);
        const bool parameter = nodeClass == typeid(TKVXExprNodeParam);
        const bool literal = !parameter && node->IsConstant();
        if (literal) literals_.push_back(nodes_.size());
        nodes_.push_back({node, NodeInfo(*node, literal), literal, &nodeClass, 0});
        if (parameter) {
            auto* p = static_cast<TKVXExprNodeParam*>(node);
            const int32_t index = lexer.BoundParameterIndex(p->Source.get());
            if (index < 0 || index >= parameterCount) return bound = false;
            parameters_.push_back(p);
            parameterIndexes_.push_back(index);
            parameterBound_ = std::max(parameterBound_, index + 1);
        }
        return true;
    };
    if (NoteInGrowingLists)
        WalkPreorder<TGrowingNodes>(roots, note);
    else
        WalkPreorder(roots, note);
    if (!bound) return false;
    // Each node's subtree ends where its last child's does (children follow their parent).
    for (size_t i = nodes_.size(); i-- > 0;) {
        size_t end = i + 1;
        for (size_t k = 0; k < nodes_[i].Node->Children.size(); ++k) end = nodes_[end].End;
        nodes_[i].End = end;
    }
    ordered_ = ordered;
    order_.clear();
    if (ordered) {
        if (!NoteInGrowingLists) order_.reserve(ordered->Children.size());
        for (const auto& child : ordered->Children) order_.push_back(child.get());
    }
    shapeEdits_ = TKVXExprShape::Edits();
    shapeKnown_ = true;
    return true;
}

// Inline in both renewals.
inline bool TKVXNotedTrees::ReadParameters(const TKVXSQLParams& params) {
    if (parameterBound_ > params.Count()) return false;
    // The values of this run, as a copy made now would take them (every index is below the
    // count, checked just above, and none below 0, as noted).
    bool inPlace = true;
    for (size_t i = 0; i < parameters_.size(); ++i) {
        TKVXVariant& value = parameters_[i]->Value;
        const TKVXVariant& given = params.At(parameterIndexes_[i]);
        if (!RereadEveryValue && value.OverwriteWithNumber(given)) {
            ++NumbersWrittenOver;
        } else {
            parameters_[i]->Reread(given);
            inPlace = false;
        }
    }
    valuesInPlace_ = inPlace;
    return true;
}

bool TKVXNotedTrees::Renew(const std::vector<TKVXExprNode*>& roots, TKVXExprNode* ordered,
                           const TKVXSQLParams& params) {
    valuesInPlace_ = false;
    if (ordered != ordered_) return false;
    if (shapeKnown_ && !CheckShapesEveryRun && shapeEdits_ == TKVXExprShape::Edits()) {
        // No node was made or freed and no child list changed since the trees were last found
        // as noted, in the noted order: only the roots (held outside the trees) and the literals'
        // types can differ.
        size_t at = 0;
        for (TKVXExprNode* root : roots) {
            if (!root) continue;
            if (at == nodes_.size() || nodes_[at].Node != root) return false;
            at = nodes_[at].End;
        }
        if (at != nodes_.size()) return false;
        for (const size_t i : literals_)
            if (nodes_[i].Info != NodeInfo(*nodes_[i].Node, true)) return false;
        ++ShapesKept;
        return ReadParameters(params);
    }
    return RenewNodeByNode(roots, ordered, params);
}

bool TKVXNotedTrees::RenewNodeByNode(const std::vector<TKVXExprNode*>& roots, TKVXExprNode* ordered,
                                     const TKVXSQLParams& params) {
    shapeKnown_ = false;
    if (ordered) {
        const auto& children = ordered->Children;
        if (children.size() != order_.size()) return false;
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i].get() == order_[i]) continue;
            size_t j = i + 1;
            while (j < children.size() && children[j].get() != order_[i]) ++j;
            if (j == children.size()) return false;
            auto& list = ordered->Children.Edit();
            std::swap(list[i], list[j]);
        }
    }
    // The roots are the noted ones; then each node (in preorder, so only after its parent found
    // it among its children) has the noted class and child count, and its children are the nodes
    // noted there.
    const size_t noted = nodes_.size();
    size_t at = 0;
    for (TKVXExprNode* root : roots) {
        if (!root) continue;
        if (at == noted || nodes_[at].Node != root) return false;
        at = nodes_[at].End;
    }
    if (at != noted) return false;
    for (size_t i = 0; i < noted; ++i) {
        const NodeNote& note = nodes_[i];
        const TKVXExprNode& node = *note.Node;
        // The very type_info object noted is the same class at once; another object is compared
        // by name. A literal or parameter stays one with its class.
        const std::type_info& nodeClass = typeid(node);
        if (&nodeClass != note.Class && nodeClass != *note.Class) return false;
        if (note.Info != NodeInfo(node, note.Literal)) return false;
        size_t child = i + 1;
        for (const auto& c : node.Children) {
            if (child >= noted || nodes_[child].Node != c.get()) return false;
            child = nodes_[child].End;
        }
    }
    // Found as noted: until the shape changes, that holds.
    shapeEdits_ = TKVXExprShape::Edits();
    shapeKnown_ = true;
    return ReadParameters(params);
}
