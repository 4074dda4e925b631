// The expression as a whole: binding, evaluation as a value or a condition, aggregates, type and
// size, the conditions of Locate, and the hand-over of comparisons to the storage engine's index
// searches (taking the nodes a scan covers out of the tree and giving them back afterwards).
#include "engine/sql/expr/KVXExpression.h"

#include "engine/storage/base/KVXExcept.h"
#include "engine/storage/index/KVXSearchCondition.h"
#include "engine/storage/tables/KVXBaseCursor.h"

#include <algorithm>
#include <cctype>
#include <typeinfo>

TKVXExpression::~TKVXExpression() = default;

void TKVXExpression::Clear() { Root.reset(); }

void TKVXExpression::SetRoot(TKVXExprNodePtr root) {
    Root = std::move(root);
    if (Root && Cursor) {
        Root->BindToCursor(Cursor, nullptr, nullptr);
        Root->PrepareAfterBind();
    }
}

const TKVXVariant* TKVXExpression::ExpressionEvaluate(bool keepNull) {
    if (!Root) return nullptr;
    const TKVXVariant& v = Root->GetValue();
    if (!keepNull && v.IsNull()) {
        // A null condition reads as false.
        Root->Value.Clear(btLogical);
        Root->Value.SetAsBoolean(false);
        return &Root->Value;
    }
    return &v;
}

bool TKVXExpression::EvaluateBoolean() {
    if (!Root) RaiseKVX(30110, "Value is Null");
    // A condition answers as one (an AND of texts read in place without making its value).
    if (!TKVXExprNodeBoolean::ConjunctsThroughCalls) return Root->Truth() > 0;
    const TKVXVariant& v = Root->GetValue();
    if (v.IsNull()) return false;
    return kvxexpr::AsBool(v);
}

bool TKVXExpression::FalseOnStored(const uint8_t* stored, const TKVXFieldDefs& fields) {
    // Only an AND answering in its own pass (as EvaluateBoolean asks it) is asked.
    if (!Root || !Root->IsConjunctionNode || TKVXExprNodeBoolean::ConjunctsThroughCalls) return false;
    return static_cast<TKVXExprNodeBoolean*>(Root.get())->StoredConjunctionFalse(stored, fields);
}

bool TKVXExpression::IsEmpty() {
    if (!Root) return true;
    // Asked for every row a walk tests: the cheap test first.
    return Root->ChildCount() == 0 && dynamic_cast<TKVXExprNodeBoolean*>(Root.get()) != nullptr;
}

bool TKVXExpression::ExpressionHasAggregates() { return Root && Root->HasAggregates(); }

void TKVXExpression::AggregateStart() {
    if (Root) Root->AggregateStart();
}

void TKVXExpression::AggregateAccumulate() {
    if (Root) Root->AggregateAccumulate();
}

void TKVXExpression::BindToOperators(TKVXAO* first, TKVXAO* second, TKVXCursor* outer) {
    if (!Root) return;
    Root->BindToOperators(first, second, outer);
    Root->PrepareAfterBind();
}

void TKVXExpression::BindCursor(TKVXCursor* cursor, TKVXAO* planOperator, TKVXCursor* otherCursor) {
    if (!Root) return;
    Root->BindToCursor(cursor, planOperator, otherCursor);
    Root->PrepareAfterBind();
}

void TKVXExpression::SetRecordBuffer(uint8_t* recordBuffer, bool outer) {
    // Runs once per record: what PrepareAfterBind adjusts depends on the fields' types, which a
    // new buffer does not change, so the tree was prepared when it was bound.
    if (!Root || !Root->ReadsRecordBuffer) return;
    // The nodes found for a shape stand as long as no node was made or freed and no child list
    // changed since. They are looked for at the second record of a shape: a tree evaluated for
    // one record only (a point statement planned anew) descends as it always did.
    const uint64_t edits = TKVXExprShape::Edits();
    if (readersRoot_ == Root.get() && readersEdits_ == edits && !RecordBufferThroughTree) {
        // Handed to the same nodes before, and no node's record written since: they hold it.
        if (handed_.Moves == TKVXExprBuffers::Moves() && handed_.Buffer == recordBuffer && handed_.Outer == outer &&
            readersFound_ && KeepsHandedBuffer)
            return;
        SetBufferReaders(recordBuffer, outer);
        handed_ = {recordBuffer, outer, TKVXExprBuffers::Moves()};
        return;
    }
    readersRoot_ = Root.get();
    readersEdits_ = edits;
    readersFound_ = false;
    Root->SetRecordBuffer(recordBuffer, outer);
}

void TKVXExpression::SetBufferReaders(uint8_t* recordBuffer, bool outer) {
    if (!readersFound_) {
        readers_.clear();
        FindBufferReaders(Root.get());
        readersFound_ = true;
    }
    TKVXExprBuffers::NoteMove();
    for (const TBufferReader& reader : readers_) {
        if (reader.Field) {
            // What TKVXExprNodeField::SetRecordBuffer does.
            auto* field = static_cast<TKVXExprNodeField*>(reader.Node);
            if (outer == field->IsOuterReference) field->RecordBuffer = recordBuffer;
        } else {
            reader.Node->SetRecordBuffer(recordBuffer, outer);
        }
    }
}

void TKVXExpression::FindBufferReaders(TKVXExprNode* node) {
    // The nodes the tree's own descent reaches (children that read a record, from the root),
    // descended as deep as it descends: a field reference is set by the loop; a node of a kind
    // that passes the record to its children as the base does is looked into; any other kind is
    // handed the record itself.
    if (typeid(*node) == typeid(TKVXExprNodeField)) {
        readers_.push_back({node, true});
        return;
    }
    const std::type_info& kind = typeid(*node);
    const bool passesDown = kind == typeid(TKVXExprNodeComparison) || kind == typeid(TKVXExprNodeBoolean) ||
                            kind == typeid(TKVXExprNodeArithmetic) || kind == typeid(TKVXExprNodeStringFunction) ||
                            kind == typeid(TKVXExprNodeAggregated) || kind == typeid(TKVXExprNodeDateFunction) ||
                            kind == typeid(TKVXExprNodeCast) || kind == typeid(TKVXExprNodeCase) ||
                            kind == typeid(TKVXExprNodeConst) || kind == typeid(TKVXExprNodeParam);
    if (!passesDown) {
        readers_.push_back({node, false});
        return;
    }
    for (const auto& c : node->Children)
        if (c->ReadsRecordBuffer) FindBufferReaders(c.get());
}

KVXFieldType TKVXExpression::GetDataType() { return Root ? Root->GetDataType() : KVXFieldType{kftNone}; }
int32_t TKVXExpression::GetDataSize() { return Root ? Root->GetDataSize() : 0; }
int32_t TKVXExpression::GetDataPrecision() { return Root ? Root->GetDataPrecision() : 0; }

bool TKVXExpression::ExpressionIsField() const { return Root && Root->IsField(); }

void TKVXExpression::ExpressionFieldName(std::string& tableName, std::string& fieldName) const {
    if (!ExpressionIsField()) RaiseKVX(30198, "Node is not field");
    const auto* field = static_cast<const TKVXExprNodeField*>(Root.get());
    tableName = field->TableName;
    fieldName = field->FieldName;
}

void TKVXExpression::ExpressionCopyFields(const std::vector<KVXSelectAlias>& items) {
    if (Root) Root->RebindToSelectList(items);
}

std::string TKVXExpression::UnresolvedField(TKVXAO* first, TKVXAO* second, TKVXCursor* cursor) {
    // Walked with a stack of its own: a tree may be as deep as the parser lets it be.
    std::vector<TKVXExprNode*> pending;
    if (Root) pending.push_back(Root.get());
    while (!pending.empty()) {
        TKVXExprNode* node = pending.back();
        pending.pop_back();
        if (node->IsField()) {
            auto* field = static_cast<TKVXExprNodeField*>(node);
            const bool outer = field->IsOuterReference;
            const bool found = field->CanEvaluateWith(first, second, cursor);
            TKVXExprBuffers::NoteMove();
            field->IsOuterReference = outer;
            if (!found) return field->TableName.empty() ? field->FieldName : field->TableName + "." + field->FieldName;
        }
        for (auto it = node->Children.rbegin(); it != node->Children.rend(); ++it) pending.push_back(it->get());
    }
    return std::string();
}

void SplitFieldNames(std::vector<std::string>& list, const std::string& text) {
    list.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        size_t b = 0, e = piece.size();
        while (b < e && static_cast<unsigned char>(piece[b]) <= ' ') ++b;
        while (e > b && static_cast<unsigned char>(piece[e - 1]) <= ' ') --e;
        piece = piece.substr(b, e - b);
        for (char& c : piece) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        list.push_back(piece);
        start = end + 1;
    }
}

void TKVXExpression::BuildLocateCondition(TKVXCursor* cursor, const std::string& fieldNames,
                                          const std::vector<TKVXVariant>& keyValues, bool caseInsensitive,
                                          bool partialKey) {
    std::vector<std::string> names;
    SplitFieldNames(names, fieldNames);
    if (names.size() != keyValues.size())
        RaiseKVX(30112, "Count of FieldNames (%d) not equal counts of KeyValues (%d)",
                 {static_cast<int32_t>(names.size()), static_cast<int32_t>(keyValues.size())});
    Clear();
    Cursor = cursor;
    RawNullCompare = false;
    auto comparison = [&](size_t i) {
        return std::make_unique<TKVXExprNodeComparison>(
            keoEqual, std::make_unique<TKVXExprNodeField>("", names[i], cursor),
            std::make_unique<TKVXExprNodeConst>(keyValues[i]), false, caseInsensitive, partialKey);
    };
    TKVXExprNodePtr root;
    if (names.size() == 1) {
        root = comparison(0);
    } else {
        root = std::make_unique<TKVXExprNodeBoolean>(keoAnd);
        for (size_t i = 0; i < names.size(); ++i) root->AddChild(comparison(i));
    }
    SetRoot(std::move(root));
}

void TKVXExpression::BuildLocateCondition(TKVXCursor* cursor, const std::string& fieldNames,
                                          const fw::Variant& keyValues, bool caseInsensitive, bool partialKey) {
    std::vector<TKVXVariant> keys;
    auto add = [&](const fw::Variant& v) {
        keys.emplace_back();
        keys.back().AssignVariant(v);
    };
    if (keyValues.IsArray()) {
        for (const fw::Variant& v : keyValues.Elements()) add(v);
    } else {
        add(keyValues);
    }
    BuildLocateCondition(cursor, fieldNames, keys, caseInsensitive, partialKey);
}

void TKVXExpression::BuildComparison(TKVXCursor* cursor, const std::string& fieldName, const TKVXVariant& value,
                                     KVXExprOperator op) {
    Clear();
    Cursor = cursor;
    RawNullCompare = false;
    SetRoot(std::make_unique<TKVXExprNodeComparison>(op, std::make_unique<TKVXExprNodeField>("", fieldName, cursor),
                                                     std::make_unique<TKVXExprNodeConst>(value), false));
}

// ---- index searches --------------------------------------------------------------------------

void TKVXExpression::CollectFrom(TKVXExprNode* node, const TKVXIndexDefs& indexDefs,
                                 TKVXScanSearchConditionArray& conditions, int32_t sessionId) {
    node->CollectScanConditions(indexDefs, conditions, sessionId, this);
}

void TKVXExpression::CollectScanConditions(const TKVXIndexDefs& indexDefs, TKVXScanSearchConditionArray& conditions,
                                           int32_t sessionId) {
    if (!Root) return;
    // The root, or the conjuncts of a root AND: the nodes a scan can take out and give back.
    if (Root->Operator == keoAnd && dynamic_cast<TKVXExprNodeBoolean*>(Root.get())) {
        for (int32_t i = 0; i < Root->ChildCount(); ++i) CollectFrom(Root->Child(i), indexDefs, conditions, sessionId);
    } else {
        CollectFrom(Root.get(), indexDefs, conditions, sessionId);
    }
}

namespace {

// LoneEqualityKey for a root whose type record was not found to be the comparison's own: the
// types' identities compared the whole way (their names, where the records are others). Apart,
// and among the code seldom run, so that the common call does not keep its arguments through
// this one's string compare.
[[gnu::noinline, gnu::cold]] bool LoneEqualityKeyOfAnyRecord(TKVXExprNode& root, const TKVXIndexDef& index,
                                                             int32_t sessionId, std::vector<uint8_t>& keyRoom,
                                                             TKVXScanSearchCondition& condition) {
    if (typeid(root) != typeid(TKVXExprNodeComparison)) return false;
    return static_cast<TKVXExprNodeComparison&>(root).EqualityKey(index, sessionId, keyRoom, condition);
}

} // namespace

bool TKVXExpression::LoneEqualityKey(const TKVXIndexDef& index, int32_t sessionId, std::vector<uint8_t>& keyRoom,
                                     TKVXScanSearchCondition& condition) {
    // The root alone: a conjunct among others would be taken out and given back at the end of
    // the root's children, which a search without that step must not change either.
    // Only an equality makes a key; a comparison node is of that class itself (no class derives
    // from it), which the type's identity tells more cheaply than a cast. Asked at every point
    // statement: the root's type record is mostly the comparison's very own, and that address
    // alone tells it; any other record is compared the whole way.
    if (!Root || Root->Operator != keoEqual) return false;
    TKVXExprNode& root = *Root;
    if (!LoneKindThroughNames && &typeid(root) == &typeid(TKVXExprNodeComparison))
        return static_cast<TKVXExprNodeComparison&>(root).EqualityKey(index, sessionId, keyRoom, condition);
    return LoneEqualityKeyOfAnyRecord(root, index, sessionId, keyRoom, condition);
}

bool TKVXExpression::ExtendFrom(TKVXExprNode* node, TKVXScanSearchCondition& condition, const TKVXIndexDef& index) {
    if (condition.KeyFieldCount >= index.ColumnCount()) return false;
    if (std::find(condition.SourceNodes.begin(), condition.SourceNodes.end(), node) != condition.SourceNodes.end())
        return false;
    if (!node->MatchesIndexColumn(condition.KeyFieldCount, condition.Operator, -1, index)) return false;
    node->AppendKeyColumn(condition, index, this);
    return true;
}

bool TKVXExpression::ExtendScanCondition(TKVXScanSearchCondition& condition, const TKVXIndexDef& index) {
    if (!Root) return false;
    if (Root->Operator == keoAnd && dynamic_cast<TKVXExprNodeBoolean*>(Root.get())) {
        for (int32_t i = 0; i < Root->ChildCount(); ++i)
            if (ExtendFrom(Root->Child(i), condition, index)) return true;
        return false;
    }
    return ExtendFrom(Root.get(), condition, index);
}

void TKVXExpression::RemoveUsedConditions(TKVXScanSearchConditionArray& conditions, int32_t first, int32_t second) {
    for (int32_t position : {first, second}) {
        if (position < 0 || position > 255 || position >= conditions.Count()) continue;
        if (position == second && second == first) continue;
        const TKVXScanSearchCondition& condition = *conditions[position];
        const size_t n = std::min(condition.SourceNodes.size(), condition.SourceExpressions.size());
        for (size_t k = 0; k < n; ++k) {
            if (condition.SourceExpressions[k] != this) continue;
            TKVXExprNode* node = condition.SourceNodes[k];
            if (Root.get() == node) {
                // Owned by nobody until AddCondition gives it back.
                (void)Root.release();
                continue;
            }
            if (!Root) continue; // taken out already (one node can drive two chosen conditions)
            auto& children = Root->Children.Edit();
            auto it = std::find_if(children.begin(), children.end(), [&](const TKVXExprNodePtr& c) { return c.get() == node; });
            if (it == children.end()) {
                if (IsTakenOut(node)) continue;
                RaiseKVX(20059, "Invalid index No (IndexOf)");
            }
            (void)it->release();
            children.erase(it);
            takenOut_.push_back(node);
        }
    }
}

void TKVXExpression::AddCondition(TKVXExprNode* node) {
    if (!node) return;
    auto taken = std::find(takenOut_.begin(), takenOut_.end(), node);
    if (!Root) {
        Root.reset(node);
        if (taken != takenOut_.end()) takenOut_.erase(taken);
        return;
    }
    if (Root.get() == node) return; // given back already
    if (taken == takenOut_.end()) {
        // Not one this expression took out: accept it only once.
        for (const auto& c : Root->Children)
            if (c.get() == node) return;
    } else {
        takenOut_.erase(taken);
    }
    Root->AddChild(TKVXExprNodePtr(node));
}
