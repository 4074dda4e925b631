#pragma once
// The extended field and index definitions of a dataset, and the conversions between the three
// forms a table's structure takes: the framework's FieldDefs / IndexDefs (what forms and callers
// use), the engine's TKVXFieldDefs / TKVXIndexDefs / TKVXConstraintDefs (what the cursor and the
// stored metadata use) and, between them, TKVXAdvFieldDefs / TKVXAdvIndexDefs, which carry
// everything the engine stores (field ids, defaults, value ranges, autoincrement settings, BLOB
// compression, key sizes).
//
// Invariants:
// - Every conversion clears its destination first, so a failed conversion never leaves half of
//   an old structure mixed with half of a new one in the destination's place of use: callers
//   build into scratch lists and commit only what converted whole.
// - A field id (FieldId) is the engine's and never invented here: -1 marks a field the engine
//   has not yet seen, which is how a restructure tells new fields from renamed ones.
#include "engine/storage/tables/KVXBaseDefs.h"
#include "engine/storage/values/KVXVariant.h"
#include "platform/fw/FieldDefs.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TKVXAdvFieldDef {
public:
    std::string Name;
    int32_t FieldId = -1;
    KVXFieldType FieldType = 0;
    bool Required = false;
    int32_t Size = 0;
    TKVXVariant DefaultValue;
    TKVXVariant MinValue;
    TKVXVariant MaxValue;
    int64_t AutoincIncrement = 1;
    int64_t AutoincInitialValue = 0;
    int64_t AutoincMinValue = 0;
    int64_t AutoincMaxValue = INT64_MAX;
    bool AutoincCycled = false;
    uint8_t BlobCompressionAlgorithm = 0;
    uint8_t BlobCompressionMode = 0;
    int32_t BlobBlockSize = kKVXDefaultBlobBlockSize;

    void Assign(const TKVXAdvFieldDef& source);
};

class TKVXAdvFieldDefs {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    // "List index out of bounds" for a position outside the list.
    TKVXAdvFieldDef* Items(int32_t index) const;
    TKVXAdvFieldDef* Add();
    // The first definition of that name, ignoring case; nullptr when none.
    TKVXAdvFieldDef* Find(std::string_view name) const;
    int32_t IndexOf(std::string_view name) const;
    // "Field '%s' not found" (native 30349) when none.
    void Delete(std::string_view name);
    void Clear() { items_.clear(); }
    void Assign(const TKVXAdvFieldDefs& other);
    void Swap(TKVXAdvFieldDefs& other) noexcept { items_.swap(other.items_); }

private:
    std::vector<std::unique_ptr<TKVXAdvFieldDef>> items_;
};

class TKVXAdvIndexDef {
public:
    std::string Name;
    std::string Fields;
    std::string DescFields;
    std::string CaseInsFields;
    fw::TIndexOptions Options = 0;
    std::string KeySizes;
    bool Temporary = false;

    void Assign(const TKVXAdvIndexDef& source);
    // Flagged temporary, or named with the word TEMPORARY in any case.
    bool IsTemporary() const;
};

class TKVXAdvIndexDefs {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    TKVXAdvIndexDef* Items(int32_t index) const;
    TKVXAdvIndexDef* Add();
    TKVXAdvIndexDef* AddIndexDef(const std::string& name, const std::string& fields, const std::string& keySizes,
                                 const std::string& caseInsFields, const std::string& descFields, bool temporary,
                                 fw::TIndexOptions options);
    void Clear() { items_.clear(); }
    void Assign(const TKVXAdvIndexDefs& other, bool skipTemporary);

private:
    std::vector<std::unique_ptr<TKVXAdvIndexDef>> items_;
};

// The names of a field list: commas count as semicolons; blanks around names are dropped.
std::vector<std::string> SplitFieldNames(std::string_view list);

// ---- conversions (each clears its destination first) -----------------------------------------

void FieldDefsToEngine(const fw::TFieldDefs& source, TKVXFieldDefs& dest);
void FieldDefsToAdv(const fw::TFieldDefs& source, TKVXAdvFieldDefs& dest);
void AdvToFieldDefs(const TKVXAdvFieldDefs& source, fw::TFieldDefs& dest);
void EngineToFieldDefs(const TKVXFieldDefs& fields, const TKVXConstraintDefs* constraints, fw::TFieldDefs& dest);
// Visible fields, table fields and constraints of a cursor: "Field #%d not found" (30032 NOT
// NULL, 30031 CHECK) for a constraint on a missing field, "Not implemented yet" (30039) for a
// constraint kind the extended form cannot carry.
void EngineToAdv(const TKVXFieldDefs& visible, const TKVXFieldDefs& tableFields, const TKVXConstraintDefs* constraints,
                 TKVXAdvFieldDefs& dest);
void AdvToEngine(const TKVXAdvFieldDefs& source, const TKVXIndexDefs& indexes, bool temporary, TKVXFieldDefs& fields,
                 TKVXConstraintDefs& constraints);
// IndexDefToConstraint (the storage engine's) adds an index's PRIMARY KEY ("C_PK$F1$F2...") or
// UNIQUE ("C_Unique$...") constraint.
// "Invalid index name '%s'" (20048), "Cannot find index field '%s'" (20049 empty list, 20050 a
// name that the field definitions lack).
void BuildIndexDef(TKVXIndexDef& dest, const std::string& name, const std::string& fields,
                   const fw::TFieldDefs& fieldDefs, const std::string& keySizes, const std::string& caseInsFields,
                   const std::string& descFields, bool temporary, fw::TIndexOptions options);
void AdvIndexDefsToEngine(const TKVXAdvIndexDefs& source, const fw::TFieldDefs& fieldDefs, TKVXIndexDefs& dest);
void EngineIndexDefsToAdv(const TKVXIndexDefs& source, TKVXAdvIndexDefs& dest);
void AdvIndexDefsToIndexDefs(const TKVXAdvIndexDefs& source, fw::TIndexDefs& dest);
void IndexDefsToAdv(const fw::TIndexDefs& source, TKVXAdvIndexDefs& dest);
bool FieldDefExists(const fw::TFieldDefs& fieldDefs, std::string_view name);
