#pragma once
// Expression tests: a cursor over one record buffer laid out as the engine lays records out
// (null bitmap, then the fields at their offsets), short builders for trees, and the reading of
// a result as true / false / null.
#include "engine/sql/expr/KVXExpression.h"
#include "engine/sql/expr/KVXExprNode.h"
#include "engine/storage/tables/KVXBaseEngineFields.h"
#include "support/EngineDoubles.h"
#include "support/EngineErrors.h"
#include "support/TableDefs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace exprtest {

using quortest::EngineMessageOf;
using quortest::NativeErrorOf;

// A cursor whose current record is one buffer; fields are added before Open.
class RecordCursor : public quortest::StubCursor {
public:
    RecordCursor() { FieldDefs = std::make_unique<TKVXFieldDefs>(); }
    ~RecordCursor() override {
        if (CurrentRecord) EngineMemoryManager().FreeNoThrow(CurrentRecord);
    }
    RecordCursor& Field(const std::string& name, KVXFieldType type, int32_t size = 0) {
        quortest::AddField(*FieldDefs.Change(), name, type, size);
        return *this;
    }
    RecordCursor& Open() {
        FieldDefs.Change()->CalcOffsets();
        SetRecordSizes(FieldDefs->MemRecordSize(), FieldDefs->NullBitmapSize());
        CurrentRecord = NewRecordBuffer();
        ClearRecord(CurrentRecord);
        return *this;
    }
    uint8_t* NewRecord() {
        uint8_t* r = NewRecordBuffer();
        ClearRecord(r);
        return r;
    }
    void ClearRecord(uint8_t* record) {
        for (int32_t i = 0; i < FieldDefs->Count(); ++i) RecordSetFieldNull(record, i, true);
    }
    // Sets a field of the record (CurrentRecord when nil); a null value sets its null bit.
    void Set(const std::string& name, TKVXVariant value, uint8_t* record = nullptr) {
        const int32_t n = FieldDefs->IndexOf(name);
        ASSERT_GE(n, 0) << name;
        SetFieldValue(value, n, record ? record : CurrentRecord, true);
    }
};

inline TKVXVariant Int(int32_t v) {
    TKVXVariant x(btInteger);
    x.SetAsInteger(v);
    return x;
}
inline TKVXVariant Int64(int64_t v) {
    TKVXVariant x(btLargeInt);
    x.SetAsInt64(v);
    return x;
}
inline TKVXVariant Dbl(double v) {
    TKVXVariant x(btFloat);
    x.SetAsDouble(v);
    return x;
}
inline TKVXVariant Text(const std::string& s) {
    TKVXVariant x;
    kvxexpr::SetAnsi(x, s);
    return x;
}
inline TKVXVariant WText(const std::u16string& s) {
    TKVXVariant x;
    kvxexpr::SetWide(x, s);
    return x;
}
inline TKVXVariant Null(KVXBaseType t = btInteger) { return TKVXVariant(t); }
inline TKVXVariant Bool(bool b) {
    TKVXVariant x(btLogical);
    x.SetAsBoolean(b);
    return x;
}

using P = TKVXExprNodePtr;

inline P C(const TKVXVariant& v) { return std::make_unique<TKVXExprNodeConst>(v); }
inline P C(int32_t v) { return C(Int(v)); }
inline P C(double v) { return C(Dbl(v)); }
inline P C(const char* s) { return C(Text(s)); }
inline P CNull() { return C(Null()); }
inline P F(const std::string& name, const std::string& table = "") {
    return std::make_unique<TKVXExprNodeField>(table, name);
}
inline P Cmp(KVXExprOperator op, P l, P r, bool raw = true) {
    return std::make_unique<TKVXExprNodeComparison>(op, std::move(l), std::move(r), raw);
}
template <class... Ps> P Node(std::unique_ptr<TKVXExprNode> n, Ps&&... children) {
    (n->AddChild(std::forward<Ps>(children)), ...);
    return n;
}
template <class... Ps> P B(KVXExprOperator op, Ps&&... children) {
    return Node(std::make_unique<TKVXExprNodeBoolean>(op), std::forward<Ps>(children)...);
}
template <class... Ps> P A(KVXExprOperator op, Ps&&... children) {
    return Node(std::make_unique<TKVXExprNodeArithmetic>(op), std::forward<Ps>(children)...);
}
template <class... Ps> P S(KVXExprOperator op, Ps&&... children) {
    return Node(std::make_unique<TKVXExprNodeStringFunction>(op), std::forward<Ps>(children)...);
}

// The value of a tree with no fields.
inline TKVXVariant Eval(P node) {
    TKVXVariant v(node->GetValue());
    return v;
}

// "T", "F" or "N" for a boolean result.
inline std::string Truth(const TKVXVariant& v) {
    if (v.IsNull()) return "N";
    return v.GetAsBoolean() ? "T" : "F";
}

// A value as text for comparing with expected cases ("<null>" for a null).
inline std::string Shown(const TKVXVariant& v) {
    if (v.IsNull()) return "<null>";
    if (v.IsWideString()) {
        std::string s;
        for (char16_t c : v.GetAsWideString()) s += static_cast<char>(c);
        return s;
    }
    return v.GetAsString();
}

// A random text of at most `maxLength` bytes joined from `pieces` (the last one cut to fit).
template <size_t N>
std::string RandomTextOf(std::mt19937& random, size_t maxLength, const char* const (&pieces)[N]) {
    std::string s;
    const size_t length = random() % (maxLength + 1);
    while (s.size() < length) s += pieces[random() % N];
    if (s.size() > maxLength) s.resize(maxLength);
    return s;
}

} // namespace exprtest
